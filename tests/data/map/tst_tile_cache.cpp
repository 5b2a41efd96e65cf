#include "data/map/tile_cache.h"
#include "support/file_size_quota.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtEndian>

#include <chrono>
#include <future>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace bovira::map;

namespace {

constexpr int kTileBytes = 1000;

QString keyOf(QChar letter)
{
    return QStringLiteral("tile-") + letter;
}

QByteArray bytesOf(QChar letter, int size = kTileBytes)
{
    return QByteArray(size, char(letter.toLatin1()));
}

QString tileFile(const QString &directory, const QString &key)
{
    return directory + QLatin1Char('/') + key.left(2) + QLatin1Char('/') + key + QStringLiteral(".tile");
}

QStringList filesUnder(const QString &directory)
{
    QStringList files;
    QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(directory).relativeFilePath(it.next());
    files.sort();
    return files;
}

// A whole tile file of the cache's format, written by hand: "BVT1", the
// length (8 bytes, little-endian), the MD5, the tile.
QByteArray tileFileOf(const QByteArray &payload)
{
    char length[8];
    qToLittleEndian<quint64>(quint64(payload.size()), length);
    return QByteArray("BVT1") + QByteArray(length, 8) + QCryptographicHash::hash(payload, QCryptographicHash::Md5)
           + payload;
}

bool writeWhole(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#ifdef Q_OS_UNIX
// Gives a FIFO a writer when it goes out of scope, so that a reader that
// opened it in the blocking way (a fault under test) ends.
class FifoRelease
{
public:
    explicit FifoRelease(QString path)
        : m_path(std::move(path))
    {
    }
    ~FifoRelease()
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }

private:
    QString m_path;
};
#endif

// What a test does to a stored tile's file.
enum class Damage { Truncated, CutInHeader, Emptied, PayloadByteFlipped, WrongMagic, BytesAppended };


} // namespace

Q_DECLARE_METATYPE(Damage)

class TestTileCache : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    QString dir() const { return m_dir->path() + QStringLiteral("/tiles"); }

private Q_SLOTS:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { m_dir.reset(); }

    void storedTileIsFound()
    {
        TileCache cache(dir());
        QVERIFY(!cache.lookup(keyOf('a')));
        cache.store(keyOf('a'), bytesOf('a'));
        QVERIFY(cache.waitForWrites(5000));
        QCOMPARE(cache.lookup(keyOf('a')), std::optional(bytesOf('a')));
        QCOMPARE(cache.totalBytes(), TileCache::fileBytes(kTileBytes));
        QVERIFY(cache.isEnabled());

        // Another cache over the same folder finds it too.
        TileCache again(dir());
        QCOMPARE(again.lookup(keyOf('a')), std::optional(bytesOf('a')));
        QVERIFY(again.waitForWrites(5000));
        QCOMPARE(again.totalBytes(), TileCache::fileBytes(kTileBytes));
    }

    // store() returns before the file is written: the write waits for the
    // worker, which is busy here.
    void writesRunOnTheWorker()
    {
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        QSemaphore gate;
        pool.start([&gate] { gate.acquire(); });
        {
            TileCache cache(dir(), BoviraTileCache::kMaxBytes, &pool);
            cache.store(keyOf('a'), bytesOf('a'));
            QVERIFY(!QFile::exists(tileFile(dir(), keyOf('a'))));
            QVERIFY(!cache.lookup(keyOf('a')));
            QVERIFY(!cache.waitForWrites(50));

            gate.release();
            QVERIFY(cache.waitForWrites(5000));
            QCOMPARE(cache.lookup(keyOf('a')), std::optional(bytesOf('a')));
        }
        pool.waitForDone();
    }

    // Steps: "s" + letter stores a tile (of kTileBytes, or of the size after
    // ":"), "l" + letter reads one. The limit holds three tiles.
    void leastRecentlyUsedGoFirst_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("kept");
        QTest::newRow("below the limit") << "sa sb sc" << "abc";
        QTest::newRow("oldest out first") << "sa sb sc sd" << "bcd";
        QTest::newRow("a read keeps a tile") << "sa sb sc la sd" << "acd";
        QTest::newRow("reads in turn") << "sa sb sc lb la sd se" << "ade";
        QTest::newRow("a large tile pushes out two") << "sa sb sc sx:2000" << "cx";
        QTest::newRow("larger than the limit is not stored") << "sa sb sy:4000" << "ab";
        QTest::newRow("a tile written again counts once") << "sa sa sa sb sc" << "abc";
        QTest::newRow("a missing tile read changes nothing") << "sa sb sc lz sd" << "bcd";
    }

    void leastRecentlyUsedGoFirst()
    {
        QFETCH(QString, steps);
        QFETCH(QString, kept);
        const qint64 limit = 3 * TileCache::fileBytes(kTileBytes);
        TileCache cache(dir(), limit);
        QHash<QChar, int> sizes;
        for (const QString &step : steps.split(QLatin1Char(' '))) {
            const QChar letter = step.at(1);
            if (step.at(0) == QLatin1Char('s')) {
                const int size = step.contains(QLatin1Char(':')) ? step.section(QLatin1Char(':'), 1).toInt()
                                                                 : kTileBytes;
                sizes[letter] = size;
                cache.store(keyOf(letter), bytesOf(letter, size));
            } else {
                cache.lookup(keyOf(letter));
            }
            QVERIFY(cache.waitForWrites(5000));
            QVERIFY(cache.totalBytes() <= limit);
        }
        QString found;
        qint64 expectedBytes = 0;
        for (const QChar letter : QStringLiteral("abcdexyz")) {
            if (const std::optional<QByteArray> bytes = cache.lookup(keyOf(letter))) {
                QCOMPARE(*bytes, bytesOf(letter, sizes.value(letter)));
                found += letter;
                expectedBytes += TileCache::fileBytes(sizes.value(letter));
            }
        }
        QVERIFY(cache.waitForWrites(5000));
        QCOMPARE(found, kept);
        QCOMPARE(cache.totalBytes(), expectedBytes);
        QCOMPARE(filesUnder(dir()).size(), kept.size());
    }

    // A new cache over an old folder counts what is there, oldest use first
    // by modification time, removes what a cut-short write left and keeps
    // to its own (smaller) limit; files it does not know are left alone.
    void startReadsTheFolder()
    {
        {
            TileCache first(dir());
            for (const QChar letter : QStringLiteral("abcd"))
                first.store(keyOf(letter), bytesOf(letter));
            QVERIFY(first.waitForWrites(5000));
        }
        const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
        const QList<QPair<QChar, int>> ages{{'d', 0}, {'a', 10}, {'b', 20}, {'c', 30}}; // d used longest ago
        for (const auto &[letter, minutes] : ages) {
            QFile file(tileFile(dir(), keyOf(letter)));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(base.addSecs(60 * minutes), QFileDevice::FileModificationTime));
        }
        QFile leftover(dir() + QStringLiteral("/ti/tile-q.tile.Xy12Ab"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.write("half a tile");
        leftover.close();
        QFile foreign(dir() + QStringLiteral("/LEIA-ME.txt"));
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.close();

        TileCache second(dir(), 3 * TileCache::fileBytes(kTileBytes));
        QVERIFY(second.waitForWrites(5000));
        QCOMPARE(second.totalBytes(), 3 * TileCache::fileBytes(kTileBytes));
        QCOMPARE(filesUnder(dir()), (QStringList{"LEIA-ME.txt", "ti/tile-a.tile", "ti/tile-b.tile", "ti/tile-c.tile"}));
    }

    // A damaged file is a miss, is removed, and the tile fetched again is
    // stored anew.
    void damagedFileIsFetchedAgain_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::newRow("truncated") << Damage::Truncated;
        QTest::newRow("cut inside the header") << Damage::CutInHeader;
        QTest::newRow("emptied") << Damage::Emptied;
        QTest::newRow("a payload byte flipped") << Damage::PayloadByteFlipped;
        QTest::newRow("wrong magic") << Damage::WrongMagic;
        QTest::newRow("bytes appended") << Damage::BytesAppended;
    }

    void damagedFileIsFetchedAgain()
    {
        QFETCH(Damage, damage);
        TileCache cache(dir());
        cache.store(keyOf('a'), bytesOf('a'));
        QVERIFY(cache.waitForWrites(5000));
        const QString path = tileFile(dir(), keyOf('a'));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray data = file.readAll();
        file.close();
        switch (damage) {
        case Damage::Truncated:
            data.chop(10);
            break;
        case Damage::CutInHeader:
            data.truncate(10);
            break;
        case Damage::Emptied:
            data.clear();
            break;
        case Damage::PayloadByteFlipped:
            data[data.size() - 5] = char(data[data.size() - 5] ^ 0x40);
            break;
        case Damage::WrongMagic:
            data[0] = 'X';
            break;
        case Damage::BytesAppended:
            data.append("!!");
            break;
        }
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
        file.close();

        QVERIFY(!cache.lookup(keyOf('a')));
        QVERIFY(cache.waitForWrites(5000));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(cache.totalBytes(), qint64(0));

        cache.store(keyOf('a'), bytesOf('b'));
        QVERIFY(cache.waitForWrites(5000));
        QCOMPARE(cache.lookup(keyOf('a')), std::optional(bytesOf('b')));
    }

    // A write that fails (a full quota, a folder that cannot be made) stops
    // caching; tiles stored before are still read, nothing else is written.
    void failedWriteStopsCaching_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("size");
#ifdef Q_OS_LINUX
        QTest::newRow("file size quota") << "quota" << 64 * 1024;
        // All of it still in the writer's buffer when the file is put in
        // place: only the final flush fails.
        QTest::newRow("file size quota, small tile") << "quota" << 8 * 1024;
        if (geteuid() != 0)
            QTest::newRow("read-only folder") << "read-only" << 64 * 1024;
#endif
        QTest::newRow("folder cannot be made") << "no folder" << 64 * 1024;
    }

    void failedWriteStopsCaching()
    {
        QFETCH(QString, failure);
        QFETCH(int, size);
        TileCache cache(dir());
        cache.store(QStringLiteral("ab-kept"), bytesOf('k'));
        QVERIFY(cache.waitForWrites(5000));

        const QByteArray large(size, 'L');
        if (failure == QLatin1String("quota")) {
#ifdef Q_OS_LINUX
            // The system's reason, not "Unknown error".
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^map/tile-cache: gravação falhou, cache de "
                                                                                  "mapas desativado: ")
                                                                   + QRegularExpression::escape(bovira::test::FileSizeQuota::refusal())
                                                                   + QLatin1Char('$')));
            bovira::test::FileSizeQuota quota(4096);
            cache.store(keyOf('l'), large);
            QVERIFY(cache.waitForWrites(5000));
#endif
        } else if (failure == QLatin1String("read-only")) {
            QVERIFY(QFile::setPermissions(dir(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            cache.store(keyOf('l'), large);
            QVERIFY(cache.waitForWrites(5000));
            QVERIFY(QFile::setPermissions(dir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     | QFileDevice::ExeOwner));
        } else {
            // "ti" is the folder of the next tile: a file stands in its place.
            QFile blocker(dir() + QStringLiteral("/ti"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            cache.store(keyOf('l'), large);
            QVERIFY(cache.waitForWrites(5000));
            QVERIFY(QFile::remove(dir() + QStringLiteral("/ti")));
        }

        QVERIFY(!cache.isEnabled());
        QVERIFY(!cache.lookup(keyOf('l')));
        QCOMPARE(filesUnder(dir()), QStringList{"ab/ab-kept.tile"});
        QCOMPARE(cache.lookup(QStringLiteral("ab-kept")), std::optional(bytesOf('k')));

        // Room again: caching stays off for the life of the cache.
        cache.store(keyOf('s'), bytesOf('s', 10));
        QVERIFY(cache.waitForWrites(5000));
        QVERIFY(!cache.lookup(keyOf('s')));
        QCOMPARE(cache.totalBytes(), TileCache::fileBytes(kTileBytes));
    }

    // Something other than a tile file under a key: the look-up is a miss at
    // once and reads no more than a tile can be; the next store of the tile
    // puts a file of ours in its place, never writing through a link, and
    // caching stays on. A folder keeps that one tile out.
    void plantedUnderAKey_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("storedAgain");
#ifdef Q_OS_UNIX
        QTest::newRow("FIFO") << "fifo" << true;
        QTest::newRow("link to a tile outside the cache") << "link" << true;
#endif
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("whole tile one byte over the bound") << "oversized" << true;
        QTest::newRow("1.5 GB file") << "huge" << true;
    }

    void plantedUnderAKey()
    {
        QFETCH(QString, planted);
        QFETCH(bool, storedAgain);
        const QString key = QStringLiteral("pl-anted");
        const QString path = tileFile(dir(), key);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QString outside = m_dir->filePath(QStringLiteral("outside.tile"));
        const QByteArray outsideBytes = tileFileOf(bytesOf('x'));
        QVERIFY(writeWhole(outside, outsideBytes));
#ifdef Q_OS_UNIX
        if (planted == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
        if (planted == QLatin1String("link"))
            QVERIFY(QFile::link(outside, path));
        else if (planted == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        else if (planted == QLatin1String("oversized"))
            QVERIFY(writeWhole(path, tileFileOf(QByteArray(TileCache::kMaxTileBytes + 1, 'o'))));
        else if (planted == QLatin1String("huge")) {
            QFile huge(path);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            QVERIFY(huge.resize(1'500'000'000)); // sparse: takes no room
        }

        TileCache cache(dir());
        std::future<std::optional<QByteArray>> lookingUp =
            std::async(std::launch::async, [&cache, &key] { return cache.lookup(key); });
#ifdef Q_OS_UNIX
        const FifoRelease release(path); // gone before the look-up is waited for
#endif
        QTRY_VERIFY_WITH_TIMEOUT(lookingUp.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 5000);
        QCOMPARE(lookingUp.get(), std::nullopt);

        cache.store(key, bytesOf('n'));
        cache.store(keyOf('o'), bytesOf('o'));
        QVERIFY(cache.waitForWrites(5000));
        QVERIFY(cache.isEnabled());
        QCOMPARE(cache.lookup(keyOf('o')), std::optional(bytesOf('o')));
        QCOMPARE(cache.lookup(key), storedAgain ? std::optional(bytesOf('n')) : std::nullopt);
        QCOMPARE(contentOf(outside), outsideBytes);
        if (storedAgain) {
            const QFileInfo stored(path);
            QVERIFY(stored.isFile() && !stored.isSymLink());
            QCOMPARE(stored.size(), TileCache::fileBytes(kTileBytes));
        }
    }

    // A tile larger than the bound is not stored.
    void tileOverTheBoundIsNotStored()
    {
        TileCache cache(dir());
        cache.store(keyOf('a'), QByteArray(TileCache::kMaxTileBytes, 'a'));
        cache.store(keyOf('b'), QByteArray(TileCache::kMaxTileBytes + 1, 'b'));
        QVERIFY(cache.waitForWrites(5000));
        QCOMPARE(cache.lookup(keyOf('a'))->size(), TileCache::kMaxTileBytes);
        QVERIFY(!cache.lookup(keyOf('b')));
        QVERIFY(!QFileInfo::exists(tileFile(dir(), keyOf('b'))));
        QVERIFY(cache.isEnabled());
    }

    // Keys name files: nothing outside the cache's folders is read or written.
    void keysThatCannotNameAFile_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << "";
        QTest::newRow("one character") << "a";
        QTest::newRow("parent folder") << "../escape";
        QTest::newRow("slash") << "ab/cd";
        QTest::newRow("dot") << "ab.cd";
        QTest::newRow("too long") << QString(101, QLatin1Char('a'));
    }

    void keysThatCannotNameAFile()
    {
        QFETCH(QString, key);
        QFile outside(m_dir->path() + QStringLiteral("/escape.tile"));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.close();
        TileCache cache(dir());
        cache.store(key, bytesOf('a'));
        QVERIFY(cache.waitForWrites(5000));
        QVERIFY(!cache.lookup(key));
        QVERIFY(filesUnder(dir()).isEmpty());
        QVERIFY(cache.isEnabled());
        QVERIFY(!TileCache::isValidKey(key));
    }
};

int runTileCacheTests(int argc, char **argv)
{
    TestTileCache test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tile_cache.moc"
