#include "data/db/local_database.h"
#include "data/db/whole_page_log.h"
#include "support/recording_sleeper.h"
#include "support/run_task.h"
#include "support/temp_data_root.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QElapsedTimer>
#include <QCryptographicHash>
#include <QtEndian>

#include <memory>
#include <mutex>
#include <vector>
#include <atomic>
#include <thread>

#include <sqlite3.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bovira;
using namespace bovira::db;

namespace {

// A file opened through one of the test layers below: the layer's handle,
// then the file of the layer beneath it.
struct WrappedFile
{
    sqlite3_file base;
    sqlite3_file *real;
};

sqlite3_file *realOf(sqlite3_file *file)
{
    return reinterpret_cast<WrappedFile *>(file)->real;
}

// A file system layer over SQLite's own that counts the syncs asked of it,
// apart for the thread that opened it (the interface thread of a test) and
// for every other thread, and the reads of the thread that opened it.
class SyncCountingVfs
{
public:
    SyncCountingVfs()
        : m_owner(std::this_thread::get_id())
    {
        s_self = this;
        // Stands in for the layer the database's connections ask for by
        // name: registered under the same name, it is found first.
        m_real = sqlite3_vfs_find(db::processLocalVfs());
        m_vfs = *m_real;
        m_vfs.szOsFile = int(sizeof(WrappedFile)) + m_real->szOsFile;
        m_vfs.xOpen = &SyncCountingVfs::open;
        m_isDefault = db::processLocalVfs() == nullptr;
        sqlite3_vfs_register(&m_vfs, m_isDefault);
    }
    ~SyncCountingVfs()
    {
        sqlite3_vfs_unregister(&m_vfs);
        if (m_isDefault)
            sqlite3_vfs_register(m_real, 1);
        s_self = nullptr;
    }

    int onOwnerThread() const { return m_ownerSyncs; }
    int elsewhere() const { return m_otherSyncs; }
    int readsOnOwnerThread() const { return m_ownerReads; }
    void reset()
    {
        m_ownerSyncs = 0;
        m_otherSyncs = 0;
        m_ownerReads = 0;
    }

private:
    static int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
    {
        auto *wrapper = reinterpret_cast<WrappedFile *>(file);
        wrapper->real = reinterpret_cast<sqlite3_file *>(wrapper + 1);
        wrapper->base.pMethods = nullptr;
        const int rc = s_self->m_real->xOpen(s_self->m_real, name, wrapper->real, flags, outFlags);
        if (wrapper->real->pMethods) {
            s_self->m_methods = *wrapper->real->pMethods;
            s_self->m_methods.xClose = [](sqlite3_file *f) { return realOf(f)->pMethods->xClose(realOf(f)); };
            s_self->m_methods.xRead = [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) {
                if (std::this_thread::get_id() == s_self->m_owner)
                    ++s_self->m_ownerReads;
                return realOf(f)->pMethods->xRead(realOf(f), b, n, o);
            };
            s_self->m_methods.xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
                return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
            };
            s_self->m_methods.xTruncate = [](sqlite3_file *f, sqlite3_int64 n) {
                return realOf(f)->pMethods->xTruncate(realOf(f), n);
            };
            s_self->m_methods.xSync = [](sqlite3_file *f, int flags) {
                if (std::this_thread::get_id() == s_self->m_owner)
                    ++s_self->m_ownerSyncs;
                else
                    ++s_self->m_otherSyncs;
                return realOf(f)->pMethods->xSync(realOf(f), flags);
            };
            s_self->m_methods.xFileSize = [](sqlite3_file *f, sqlite3_int64 *n) {
                return realOf(f)->pMethods->xFileSize(realOf(f), n);
            };
            s_self->m_methods.xLock = [](sqlite3_file *f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); };
            s_self->m_methods.xUnlock = [](sqlite3_file *f, int l) {
                return realOf(f)->pMethods->xUnlock(realOf(f), l);
            };
            s_self->m_methods.xCheckReservedLock = [](sqlite3_file *f, int *r) {
                return realOf(f)->pMethods->xCheckReservedLock(realOf(f), r);
            };
            s_self->m_methods.xFileControl = [](sqlite3_file *f, int op, void *a) {
                return realOf(f)->pMethods->xFileControl(realOf(f), op, a);
            };
            s_self->m_methods.xSectorSize = [](sqlite3_file *f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); };
            s_self->m_methods.xDeviceCharacteristics = [](sqlite3_file *f) {
                return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
            };
            s_self->m_methods.xShmMap = [](sqlite3_file *f, int i, int size, int extend, void volatile **p) {
                return realOf(f)->pMethods->xShmMap(realOf(f), i, size, extend, p);
            };
            s_self->m_methods.xShmLock = [](sqlite3_file *f, int offset, int n, int flags) {
                return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
            };
            s_self->m_methods.xShmBarrier = [](sqlite3_file *f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); };
            s_self->m_methods.xShmUnmap = [](sqlite3_file *f, int remove) {
                return realOf(f)->pMethods->xShmUnmap(realOf(f), remove);
            };
            s_self->m_methods.xFetch = [](sqlite3_file *f, sqlite3_int64 o, int n, void **p) {
                return realOf(f)->pMethods->xFetch(realOf(f), o, n, p);
            };
            s_self->m_methods.xUnfetch = [](sqlite3_file *f, sqlite3_int64 o, void *p) {
                return realOf(f)->pMethods->xUnfetch(realOf(f), o, p);
            };
            wrapper->base.pMethods = &s_self->m_methods;
        }
        return rc;
    }

    static inline SyncCountingVfs *s_self = nullptr;
    std::thread::id m_owner;
    sqlite3_vfs *m_real = nullptr;
    sqlite3_vfs m_vfs{};
    bool m_isDefault = false;
    sqlite3_io_methods m_methods{};
    std::atomic<int> m_ownerSyncs{0};
    std::atomic<int> m_otherSyncs{0};
    std::atomic<int> m_ownerReads{0};
};


// A file layer over SQLite's one-process Unix layer that records where each
// write to a write-ahead log lands, as the layer below sees it.
class LogWriteRecorder
{
public:
    struct Write
    {
        sqlite3_int64 offset;
        int amount;
    };

    LogWriteRecorder()
    {
        s_self = this;
        m_real = sqlite3_vfs_find("unix-excl");
        if (!m_real)
            return;
        m_vfs = *m_real;
        m_vfs.zName = "test-log-write-recorder";
        m_vfs.pNext = nullptr;
        m_vfs.szOsFile = int(sizeof(WrappedFile)) + m_real->szOsFile;
        m_vfs.xOpen = &LogWriteRecorder::open;
        sqlite3_vfs_register(&m_vfs, 0);
    }
    ~LogWriteRecorder()
    {
        if (m_real)
            sqlite3_vfs_unregister(&m_vfs);
        s_self = nullptr;
    }

    sqlite3_vfs *vfs() { return m_real ? &m_vfs : nullptr; }
    std::vector<Write> writes() const
    {
        const std::lock_guard lock(m_mutex);
        return m_writes;
    }

private:
    static int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
    {
        sqlite3_vfs *real = s_self->m_real;
        if (!(flags & SQLITE_OPEN_WAL))
            return real->xOpen(real, name, file, flags, outFlags);
        auto *wrapper = reinterpret_cast<WrappedFile *>(file);
        wrapper->real = reinterpret_cast<sqlite3_file *>(wrapper + 1);
        wrapper->base.pMethods = nullptr;
        const int rc = real->xOpen(real, name, wrapper->real, flags, outFlags);
        if (!wrapper->real->pMethods)
            return rc;
        static const sqlite3_io_methods methods = {
            1,
            [](sqlite3_file *f) { return realOf(f)->pMethods->xClose(realOf(f)); },
            [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) { return realOf(f)->pMethods->xRead(realOf(f), b, n, o); },
            [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
                {
                    const std::lock_guard lock(s_self->m_mutex);
                    s_self->m_writes.push_back({o, n});
                }
                return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
            },
            [](sqlite3_file *f, sqlite3_int64 n) { return realOf(f)->pMethods->xTruncate(realOf(f), n); },
            [](sqlite3_file *f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); },
            [](sqlite3_file *f, sqlite3_int64 *n) { return realOf(f)->pMethods->xFileSize(realOf(f), n); },
            [](sqlite3_file *f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); },
            [](sqlite3_file *f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); },
            [](sqlite3_file *f, int *r) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), r); },
            [](sqlite3_file *f, int op, void *a) { return realOf(f)->pMethods->xFileControl(realOf(f), op, a); },
            [](sqlite3_file *f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); },
            [](sqlite3_file *f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); },
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        };
        wrapper->base.pMethods = &methods;
        return rc;
    }

    static inline LogWriteRecorder *s_self = nullptr;
    sqlite3_vfs *m_real = nullptr;
    sqlite3_vfs m_vfs{};
    mutable std::mutex m_mutex;
    std::vector<Write> m_writes;
};

// Runs SQL on a connection of a test's own; false, with SQLite's message
// told, when it fails.
bool runSql(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK)
        qWarning() << sql << message;
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

// Checkpoints the connection's log as the keeper does; the frames the log
// held, or -1 when not all of them were copied.
int checkpointWhole(sqlite3 *db)
{
    int logFrames = -1;
    int copied = -1;
    if (sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied) != SQLITE_OK
        || logFrames != copied)
        return -1;
    return logFrames;
}

// Writes to a log, each an offset and a length; a length of -1 truncates the
// file to the offset.
using LogWrites = QList<QPair<qint64, qint64>>;

// The bytes this process has had read from storage so far; -1 where the
// kernel does not count them.
qint64 bytesReadFromStorage()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("read_bytes:"))
            return line.mid(11).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

class TestLocalDatabase : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TempDataRoot> m_root;
    std::unique_ptr<test::RecordingSleeper> m_sleeper;

    QStringList filesInDataFolder() const
    {
        QStringList names = QDir(m_root->dataFolder()).entryList(QDir::Files, QDir::Name);
        // The write-ahead log and its index lie beside a database while it is open.
        names.removeIf([all = names](const QString &name) {
            return (name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm")))
                && all.contains(name.chopped(4));
        });
        return names;
    }

    static FarmsCompanion farmNamed(const QString &id, const QString &name)
    {
        FarmsCompanion farm;
        farm.id = id;
        farm.name = name;
        return farm;
    }

    // The header's write and read versions: 1 for a rollback journal, 2 for
    // a write-ahead log.
    static QByteArray headerVersions(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.read(20).mid(18) : QByteArray();
    }

    // How many times the write-ahead log was started again from its
    // beginning: the checkpoint sequence in its header.
    static quint32 logStarts(const QString &databaseFile)
    {
        QFile file(databaseFile + QStringLiteral("-wal"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray header = file.read(16);
        return header.size() < 16 ? 0 : qFromBigEndian<quint32>(header.constData() + 12);
    }

    static QByteArray fileContents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    static bool recordOwner(const QString &key, const QString &userName)
    {
        QDir().mkpath(QFileInfo(LocalDatabase::ownerFile(key)).absolutePath());
        QFile file(LocalDatabase::ownerFile(key));
        return file.open(QIODevice::WriteOnly) && file.write(userName.toUtf8()) >= 0;
    }

    static QStringList farmIds(AppDatabase &database)
    {
        QStringList ids;
        for (const FarmRow &farm : database.listFarms())
            ids << farm.id;
        ids.sort();
        return ids;
    }

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<test::TempDataRoot>();
        m_sleeper = std::make_unique<test::RecordingSleeper>();
    }

    void cleanup()
    {
        test::runTask(LocalDatabase::disposeInstance());
        m_sleeper.reset();
        m_root.reset();
    }

    // Runs first: no user has been opened in this process yet.
    void instanceBeforeSignInUsesTheSharedFile()
    {
        QCOMPARE(LocalDatabase::currentUserKey(), QString());
        QCOMPARE(LocalDatabase::photosDirectory(), m_root->filePath(QStringLiteral("photos/_default")));
        QVERIFY(QFileInfo(LocalDatabase::photosDirectory()).isDir());

        auto database = LocalDatabase::instance();
        QCOMPARE(LocalDatabase::instance(), database);
        QVERIFY(!QFile::exists(m_root->filePath(QStringLiteral("bovira_local.sqlite"))));
        QVERIFY(database->listFarms().isEmpty());
        QVERIFY(QFile::exists(m_root->filePath(QStringLiteral("bovira_local.sqlite"))));
    }

    void userKey_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("key");
        QTest::newRow("accents and signs") << QStringLiteral("  Retiro Ação+2  ") << QStringLiteral("retiro_a_o_2");
        QTest::newRow("blanks only") << QStringLiteral("   ") << QStringLiteral("user");
        QTest::newRow("signs only") << QStringLiteral("***") << QStringLiteral("_");
        QTest::newRow("accented capital") << QStringLiteral("ÁRVORE") << QStringLiteral("_rvore");
        QTest::newRow("kept signs") << QStringLiteral("a.b_c-d") << QStringLiteral("a.b_c-d");
        QTest::newRow("astral character") << QStringLiteral("x🐄y") << QStringLiteral("x_y");
        QTest::newRow("60 letters") << QString(60, QLatin1Char('A')) << QString(48, QLatin1Char('a'));
        QTest::newRow("48 letters") << QString(48, QLatin1Char('b')) << QString(48, QLatin1Char('b'));
        QTest::newRow("49 letters") << QString(49, QLatin1Char('c')) << QString(48, QLatin1Char('c'));
    }

    void userKey()
    {
        QFETCH(QString, raw);
        QFETCH(QString, key);
        QCOMPARE(LocalDatabase::userKey(raw), key);
    }

    void filesOfAKey()
    {
        QCOMPARE(LocalDatabase::databaseFile(QString()), m_root->filePath(QStringLiteral("bovira_local.sqlite")));
        QCOMPARE(LocalDatabase::databaseFile(QStringLiteral("ana")), m_root->filePath(QStringLiteral("bovira_user_ana.sqlite")));
        QVERIFY(!QFile::exists(LocalDatabase::databaseFile(QStringLiteral("ana"))));

        test::runTask(LocalDatabase::openForUser(QStringLiteral(" Ana ")));
        QCOMPARE(LocalDatabase::currentUserKey(), QStringLiteral("ana"));
        QCOMPARE(LocalDatabase::currentDatabaseFile(), m_root->filePath(QStringLiteral("bovira_user_ana.sqlite")));
        QCOMPARE(LocalDatabase::photosDirectory(), m_root->filePath(QStringLiteral("photos/ana")));

        // A key of dots must not name a folder above the photo folder.
        test::runTask(LocalDatabase::openForUser(QStringLiteral("..")));
        QCOMPARE(LocalDatabase::photosDirectory(), m_root->filePath(QStringLiteral("photos/__")));
    }

    // Each step signs a user in, checks the files it gets and the farms it
    // sees (those written by earlier steps on the same key), then writes one.
    void accountsSharingAKeyGetFilesOfTheirOwn_data()
    {
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<QStringList>("keys");
        const QString a48(48, QLatin1Char('a'));
        QTest::newRow("two names of one key")
            << QStringList{"a+b@x.com", "a_b@x.com"} << QStringList{"a_b_x.com", "a_b_x.com_b6ee04c797"};
        QTest::newRow("equal in the first 48 characters")
            << QStringList{a48 + "1", a48 + "2"} << QStringList{a48, a48 + "_adbcc279e3"};
        QTest::newRow("one owner in other cases and blanks")
            << QStringList{"Ana", " ana ", "ANA"} << QStringList{"ana", "ana", "ana"};
        QTest::newRow("the second account in other cases")
            << QStringList{"a+b@x.com", "A_B@x.com", " a_b@X.COM "}
            << QStringList{"a_b_x.com", "a_b_x.com_b6ee04c797", "a_b_x.com_b6ee04c797"};
        QTest::newRow("back and forth") << QStringList{"a+b", "a_b", "a+b", "a_b"}
                                        << QStringList{"a_b", "a_b_648fa9b31b", "a_b", "a_b_648fa9b31b"};
        QTest::newRow("three names of one key")
            << QStringList{"a+b", "a_b", "a b"} << QStringList{"a_b", "a_b_648fa9b31b", "a_b_c8687a08aa"};
    }

    void accountsSharingAKeyGetFilesOfTheirOwn()
    {
        QFETCH(QStringList, users);
        QFETCH(QStringList, keys);
        for (int i = 0; i < users.size(); ++i) {
            const QString &key = keys[i];
            auto database = test::runTask(LocalDatabase::openForUser(users[i]));
            QCOMPARE(LocalDatabase::resolveUserKey(users[i]), key);
            QCOMPARE(LocalDatabase::currentUserKey(), key);
            QCOMPARE(LocalDatabase::currentDatabaseFile(), m_root->filePath("bovira_user_" + key + ".sqlite"));
            QCOMPARE(LocalDatabase::photosDirectory(), m_root->filePath("photos/" + key));

            QStringList expected;
            for (int j = 0; j < i; ++j) {
                if (keys[j] == key)
                    expected << QStringLiteral("f%1").arg(j);
            }
            QCOMPARE(farmIds(*database), expected);
            database->upsertFarm(FarmsCompanion{.id = QStringLiteral("f%1").arg(i), .name = users[i]});
            test::runTask(LocalDatabase::disposeInstance());
        }
        // Each key names its first user as typed, without the blanks.
        for (int i = 0; i < users.size(); ++i) {
            if (keys.indexOf(keys[i]) == i)
                QCOMPARE(fileContents(LocalDatabase::ownerFile(keys[i])), users[i].trimmed().toUtf8());
        }
    }

    // A file from before owners were recorded goes to the first user who
    // opens it and keeps its name; another name of its key gets a new file.
    void aFileWithoutOwnerGoesToItsFirstUser_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("secondKey");
        QTest::newRow("the name that is the key first") << "a_b" << "a+b" << "a_b_300273daf0";
        QTest::newRow("another name of the key first") << "A+B" << "a_b" << "a_b_648fa9b31b";
    }

    void aFileWithoutOwnerGoesToItsFirstUser()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, secondKey);
        const QString oldFile = LocalDatabase::databaseFile(QStringLiteral("a_b"));
        {
            AppDatabase old([oldFile] { return oldFile; });
            old.upsertFarm(FarmsCompanion{.id = QStringLiteral("old"), .name = QStringLiteral("Velha")});
        }
        QCOMPARE(filesInDataFolder(), QStringList({"bovira_user_a_b.sqlite"}));

        auto database = test::runTask(LocalDatabase::openForUser(first));
        QCOMPARE(LocalDatabase::currentDatabaseFile(), oldFile);
        QCOMPARE(farmIds(*database), QStringList({"old"}));
        QCOMPARE(fileContents(LocalDatabase::ownerFile(QStringLiteral("a_b"))), first.toUtf8());

        database = test::runTask(LocalDatabase::openForUser(second));
        QCOMPARE(LocalDatabase::currentUserKey(), secondKey);
        QCOMPARE(farmIds(*database), QStringList());
        database.reset();

        test::runTask(LocalDatabase::disposeInstance());
        database = test::runTask(LocalDatabase::openForUser(first.toLower()));
        QCOMPARE(LocalDatabase::currentDatabaseFile(), oldFile);
        QCOMPARE(farmIds(*database), QStringList({"old"}));
        QStringList files{"bovira_user_a_b.owner", "bovira_user_a_b.sqlite", "bovira_user_" + secondKey + ".owner",
                          "bovira_user_" + secondKey + ".sqlite"};
        files.sort();
        QCOMPARE(filesInDataFolder(), files);
    }

    void resolvingReadsTheRecordedOwners_data()
    {
        QTest::addColumn<QStringList>("owners"); // key, user name, key, user name...
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("nothing recorded") << QStringList() << "a+b" << "a_b";
        QTest::newRow("recorded in other cases") << QStringList{"a_b", "A+B\n"} << " a+B " << "a_b";
        QTest::newRow("key taken") << QStringList{"a_b", "a_b"} << "a+b" << "a_b_300273daf0";
        QTest::newRow("key taken, short digest ours")
            << QStringList{"a_b", "a_b", "a_b_300273daf0", "a+b"} << "A+B" << "a_b_300273daf0";
        QTest::newRow("key and short digest taken")
            << QStringList{"a_b", "a_b", "a_b_300273daf0", "outra"} << "a+b"
            << "a_b_300273daf0bb57c239f83585d71ced54ce6b3b5fb81615abbeeb3f9cf5fae92f";
    }

    void resolvingReadsTheRecordedOwners()
    {
        QFETCH(QStringList, owners);
        QFETCH(QString, name);
        QFETCH(QString, key);
        for (qsizetype i = 0; i + 1 < owners.size(); i += 2)
            QVERIFY(recordOwner(owners[i], owners[i + 1]));
        const QStringList before = filesInDataFolder();
        QCOMPARE(LocalDatabase::resolveUserKey(name), key);
        QCOMPARE(filesInDataFolder(), before);
    }

    // A key whose owner is recorded after it was resolved, by another copy
    // of the application, is not opened.
    void aKeyClaimedMeanwhileIsLeftAlone()
    {
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("a+b")));
        QVERIFY(recordOwner(QStringLiteral("a_b"), QStringLiteral("a_b")));
        QVERIFY_THROWS_EXCEPTION(DatabaseException, database->listFarms());
        QCOMPARE(filesInDataFolder(), QStringList({"bovira_user_a_b.owner"}));
        QCOMPARE(fileContents(LocalDatabase::ownerFile(QStringLiteral("a_b"))), QByteArray("a_b"));
    }

    // An owner file that records no readable name (a write cut short on a
    // full disk, zeros left by a power cut) keeps the key with its database:
    // the user finds the herd again and is written down as its owner.
    void aBrokenOwnerFileKeepsTheDatabase_data()
    {
        QTest::addColumn<QByteArray>("ownerBytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blanks") << QByteArray(" \n\t");
        QTest::newRow("zeros") << QByteArray(512, '\0');
        QTest::newRow("not utf-8") << QByteArray("\xff\xfe\x80" "ana");
    }

    void aBrokenOwnerFileKeepsTheDatabase()
    {
        QFETCH(QByteArray, ownerBytes);
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("ana")));
        database->upsertFarm(FarmsCompanion{.id = QStringLiteral("f1"), .name = QStringLiteral("Boa")});
        database.reset();
        test::runTask(LocalDatabase::disposeInstance());
        {
            QFile owner(LocalDatabase::ownerFile(QStringLiteral("ana")));
            QVERIFY(owner.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(owner.write(ownerBytes), ownerBytes.size());
        }

        QCOMPARE(LocalDatabase::resolveUserKey(QStringLiteral("Ana")), QStringLiteral("ana"));
        database = test::runTask(LocalDatabase::openForUser(QStringLiteral("Ana")));
        QCOMPARE(LocalDatabase::currentUserKey(), QStringLiteral("ana"));
        QCOMPARE(farmIds(*database), QStringList({"f1"}));
        QCOMPARE(fileContents(LocalDatabase::ownerFile(QStringLiteral("ana"))), QByteArray("Ana"));
        QCOMPARE(filesInDataFolder(), QStringList({"bovira_user_ana.owner", "bovira_user_ana.sqlite"}));
    }

    void openForUserKeepsReopensOrSwitches()
    {
        auto first = test::runTask(LocalDatabase::openForUser(QStringLiteral("ana")));
        first->upsertFarm(FarmsCompanion{.id = QStringLiteral("f1"), .name = QStringLiteral("Boa")});
        m_sleeper->clear();

        auto same = test::runTask(LocalDatabase::openForUser(QStringLiteral("ANA")));
        QCOMPARE(same, first);
        QVERIFY(!first->isClosed());
        QVERIFY(m_sleeper->waitsMs().isEmpty());

        auto forced = test::runTask(LocalDatabase::openForUser(QStringLiteral("ana"), true));
        QVERIFY(forced != first);
        QVERIFY(first->isClosed());
        QCOMPARE(m_sleeper->waitsMs(), QList<int>({150}));
        QCOMPARE(forced->listFarms().size(), 1); // the same file

        const QString anaFile = LocalDatabase::currentDatabaseFile();
        const QList<FarmRow> before = forced->listFarms();

        auto other = test::runTask(LocalDatabase::openForUser(QStringLiteral("bia")));
        QVERIFY(forced->isClosed());
        QVERIFY(other->listFarms().isEmpty());
        // Closed, Ana's file holds her rows by itself.
        QVERIFY(!QFileInfo::exists(anaFile + QStringLiteral("-wal")));
        Connection closed(anaFile);
        Statement names(closed, "SELECT id, name FROM farms;", false);
        QVERIFY(names.step());
        QCOMPARE(names.text(0), before.first().id);
        QCOMPARE(names.text(1), before.first().name);
        QVERIFY(!names.step());
        QVERIFY_THROWS_EXCEPTION(DatabaseException, forced->listFarms());
    }

    void disposeKeepsTheUserKey()
    {
        test::runTask(LocalDatabase::openForUser(QStringLiteral("carla")));
        test::runTask(LocalDatabase::disposeInstance());
        m_sleeper->clear();
        test::runTask(LocalDatabase::disposeInstance());
        QCOMPARE(m_sleeper->waitsMs(), QList<int>({50}));

        QCOMPARE(LocalDatabase::currentUserKey(), QStringLiteral("carla"));
        LocalDatabase::instance()->listFarms();
        QCOMPARE(filesInDataFolder(), QStringList({"bovira_user_carla.owner", "bovira_user_carla.sqlite"}));
    }

    // Commits go into the write-ahead log and the interface thread never
    // syncs: the worker does, and after a kill every commit is there.
    void commitsSurviveAKillWithoutWaitingForTheDisk()
    {
        const QString file = LocalDatabase::databaseFile(LocalDatabase::resolveUserKey(QStringLiteral("gil")));
        {
            auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("gil")));
            database->upsertFarm(farmNamed(QStringLiteral("f1"), QStringLiteral("Antes")));
            QCOMPARE(std::get<QString>(database->customSelect(QStringLiteral("PRAGMA journal_mode;")).first().values[0]),
                     QStringLiteral("wal"));
            // The interface thread's connection asks the disk for nothing
            // (synchronous=OFF); the keeper syncs.
            QCOMPARE(std::get<qint64>(database->customSelect(QStringLiteral("PRAGMA synchronous;")).first().values[0]),
                     0);
            QVERIFY(database->walKeeper());
            QTRY_VERIFY(database->walKeeper()->counts().syncs > 0);
            test::runTask(LocalDatabase::disposeInstance());
        }
        QCOMPARE(headerVersions(file), QByteArray("\x01\x01", 2));

        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Killed right after the commit: nothing closes, nothing syncs.
            AppDatabase database([file] { return file; });
            database.upsertFarm(farmNamed(QStringLiteral("f2"), QStringLiteral("Depois")));
            ::kill(::getpid(), SIGKILL);
            ::_exit(1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        QVERIFY(QFileInfo(file + QStringLiteral("-wal")).size() > 0);

        auto reopened = test::runTask(LocalDatabase::openForUser(QStringLiteral("gil"), true));
        QStringList names;
        for (const FarmRow &farm : reopened->listFarms())
            names << farm.name;
        QCOMPARE(names, QStringList({"Antes", "Depois"}));
        QCOMPARE(std::get<QString>(reopened->customSelect(QStringLiteral("PRAGMA integrity_check;")).first().values[0]),
                 QStringLiteral("ok"));
        // Closing checkpoints and sets the rollback journal back, so that the
        // file is whole by itself.
        test::runTask(LocalDatabase::disposeInstance());
        QCOMPARE(filesInDataFolder(), QStringList({"bovira_user_gil.owner", "bovira_user_gil.sqlite"}));
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-wal")));
        QCOMPARE(headerVersions(file), QByteArray("\x01\x01", 2));
    }

    void everyClosingLeavesTheRollbackJournal_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("the sign-out, a restore: the keeper settles the log") << true;
        QTest::newRow("the window's closing: the database goes with the program") << false;
    }

    // However the file closes, it is left whole by itself, in the rollback
    // journal's format: no log or index beside it, and a reader that may
    // only read (a copy's, the stock tool's) finds it so and leaves nothing.
    void everyClosingLeavesTheRollbackJournal()
    {
        QFETCH(bool, signOut);
        const QString file = LocalDatabase::databaseFile(LocalDatabase::resolveUserKey(QStringLiteral("olga")));
        if (signOut) {
            auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("olga")));
            database->upsertFarm(farmNamed(QStringLiteral("f1"), QStringLiteral("Fechada")));
            database.reset();
            test::runTask(LocalDatabase::disposeInstance());
        } else {
            AppDatabase database([file] { return file; });
            database.upsertFarm(farmNamed(QStringLiteral("f1"), QStringLiteral("Fechada")));
            QVERIFY(QFileInfo::exists(file + QStringLiteral("-wal")));
        }
        QCOMPARE(headerVersions(file), QByteArray("\x01\x01", 2));
        for (const char *suffix : {"-wal", "-shm", "-journal"})
            QVERIFY2(!QFileInfo::exists(file + QLatin1String(suffix)), suffix);

        sqlite3 *reader = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(file).constData(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt *names = nullptr;
        QCOMPARE(sqlite3_prepare_v2(reader, "SELECT name FROM farms", -1, &names, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(names), SQLITE_ROW);
        QCOMPARE(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(names, 0))),
                 QStringLiteral("Fechada"));
        sqlite3_finalize(names);
        sqlite3_close_v2(reader);
        for (const char *suffix : {"-wal", "-shm"})
            QVERIFY2(!QFileInfo::exists(file + QLatin1String(suffix)), suffix);
    }

    // The log's index lives in this process's memory, never in a mapped file
    // beside the database, and while the database is open the file is locked
    // against every other process: none can build an index of its own over
    // the same log.
    void theLogsIndexStaysInThisProcess()
    {
        const auto lockedElsewhere = [](const QString &file) {
            const QByteArray path = QFile::encodeName(file);
            const pid_t child = fork();
            if (child == 0) {
                // Asks the kernel, as another process, whether a reader's
                // lock on the bytes where SQLite locks its files would be
                // refused.
                const int fd = ::open(path.constData(), O_RDONLY);
                struct flock probe{};
                probe.l_type = F_RDLCK;
                probe.l_whence = SEEK_SET;
                probe.l_start = 0x40000000;
                probe.l_len = 512;
                const bool refused = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
                ::_exit(refused ? 0 : 1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("iara")));
        const QString file = LocalDatabase::currentDatabaseFile();
        database->upsertFarm(farmNamed(QStringLiteral("f1"), QStringLiteral("Aberta")));
        // The keeper's connection shares the index.
        QTRY_VERIFY(database->walKeeper()->counts().syncs > 0);
        database->upsertFarm(farmNamed(QStringLiteral("f2"), QStringLiteral("Depois")));
        QVERIFY(QFileInfo(file + QStringLiteral("-wal")).size() > 0);
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-shm")));
        QVERIFY(lockedElsewhere(file));

        test::runTask(LocalDatabase::disposeInstance());
        QVERIFY(!lockedElsewhere(file));
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-shm")));
    }

    // Every write that carries a log past its furthest point reaches the
    // disk in whole memory pages, whichever connection writes and whatever
    // SQLite writes in between: frames rewritten within a transaction whose
    // pages spilled, a transaction rolled back after spilling, a log started
    // again. The files hold what SQLite wrote, as a kill leaves them.
    void theLogIsWrittenInWholePages()
    {
        LogWriteRecorder recorder;
        if (!recorder.vfs())
            QSKIP("SQLite has no one-process Unix layer here");
        WholePageLogVfs layer(recorder.vfs(), "test-whole-page-log");
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("log.sqlite")));
        const auto exec = &runSql;
        const auto digest = [](sqlite3 *db) -> QByteArray {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            sqlite3_stmt *statement = nullptr;
            sqlite3_prepare_v2(db, "SELECT id, v FROM t ORDER BY id", -1, &statement, nullptr);
            int rows = 0;
            while (statement && sqlite3_step(statement) == SQLITE_ROW) {
                ++rows;
                hash.addData(QByteArray::number(sqlite3_column_int64(statement, 0)));
                hash.addData(QByteArrayView(static_cast<const char *>(sqlite3_column_blob(statement, 1)),
                                            sqlite3_column_bytes(statement, 1)));
            }
            sqlite3_finalize(statement);
            return QByteArray::number(rows) + ' ' + hash.result().toHex();
        };
        const auto integrity = [](sqlite3 *db) -> QByteArray {
            sqlite3_stmt *statement = nullptr;
            sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr);
            QByteArray verdict;
            if (statement && sqlite3_step(statement) == SQLITE_ROW)
                verdict = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
            sqlite3_finalize(statement);
            return verdict;
        };
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        sqlite3 *first = nullptr;
        sqlite3 *second = nullptr;
        QCOMPARE(sqlite3_open_v2(path.constData(), &first, flags, layer.name()), SQLITE_OK);
        // A page cache of 8 pages: a larger transaction spills into the log.
        QVERIFY(exec(first, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=0;"
                            "PRAGMA cache_size=8; CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB);"));
        for (int i = 0; i < 20; ++i)
            QVERIFY(exec(first, "INSERT INTO t(v) VALUES (randomblob(300 + abs(random()) % 3000));"));
        QVERIFY(exec(first, "BEGIN;"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                            " INSERT INTO t(v) SELECT randomblob(1500) FROM n;"
                            "UPDATE t SET v = randomblob(1400) WHERE id % 3 = 0;"
                            "COMMIT;"));
        QVERIFY(exec(first, "BEGIN;"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                            " INSERT INTO t(v) SELECT randomblob(2000) FROM n;"
                            "ROLLBACK;"));
        QVERIFY(exec(first, "INSERT INTO t(v) VALUES (randomblob(700));"));
        QCOMPARE(sqlite3_open_v2(path.constData(), &second, flags, layer.name()), SQLITE_OK);
        QVERIFY(exec(second, "PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=0;"));
        for (int i = 0; i < 10; ++i)
            QVERIFY(exec(second, "INSERT INTO t(v) VALUES (randomblob(100 + abs(random()) % 5000));"));
        QVERIFY(exec(first, "INSERT INTO t(v) VALUES (randomblob(900));"));
        // Everything copied and the generation retired: the next write
        // starts the log again.
        sqlite3_file *log = nullptr;
        QCOMPARE(sqlite3_file_control(first, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log), SQLITE_OK);
        const std::uint64_t changes = WholePageLogVfs::changesOf(log);
        QVERIFY(WholePageLogVfs::retireLog(log, changes, checkpointWhole(first)));
        for (int i = 0; i < 5; ++i)
            QVERIFY(exec(first, "INSERT INTO t(v) VALUES (randomblob(2500));"));
        for (int i = 0; i < 5; ++i)
            QVERIFY(exec(second, "UPDATE t SET v = randomblob(300) WHERE id = 7 * abs(random() % 50);"));

        const qint64 page = ::sysconf(_SC_PAGESIZE);
        sqlite3_int64 furthest = 0;
        int widened = 0;
        int rewrites = 0;
        for (const LogWriteRecorder::Write &write : recorder.writes()) {
            // The log's header: the log starts again (or, widened, the
            // first frame after it).
            if (write.offset == 0)
                furthest = 0;
            if (write.offset + write.amount > furthest) {
                QVERIFY2(write.offset % page == 0 && write.amount % page == 0,
                         qPrintable(QStringLiteral("%1 bytes at %2").arg(write.amount).arg(write.offset)));
                furthest = write.offset + write.amount;
                ++widened;
            } else {
                ++rewrites;
            }
        }
        QCOMPARE(logStarts(QFile::decodeName(path)), 1u);
        QVERIFY(widened > 100);
        QVERIFY(rewrites > 0);

        // What a kill would leave: the files as they stand, read elsewhere.
        const QString killed = dir.filePath(QStringLiteral("killed.sqlite"));
        QVERIFY(QFile::copy(QFile::decodeName(path), killed));
        QVERIFY(QFile::copy(QFile::decodeName(path) + QStringLiteral("-wal"), killed + QStringLiteral("-wal")));
        sqlite3 *copy = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(killed).constData(), &copy, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        const QByteArray expected = digest(first);
        QVERIFY(expected.startsWith("437 "));
        QCOMPARE(digest(copy), expected);
        QCOMPARE(integrity(copy), QByteArray("ok"));
        sqlite3_close(copy);

        sqlite3_close(second);
        sqlite3_close(first);
        QCOMPARE(sqlite3_open_v2(path.constData(), &first, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        QCOMPARE(digest(first), expected);
        QCOMPARE(integrity(first), QByteArray("ok"));
        sqlite3_close(first);
    }

    // The log starts again from its beginning only over a generation that
    // was copied whole and retired (its header zeroed and synced): never
    // over one whose header the disk may still hold. A write that continues
    // a retired generation instead (a reader kept it from starting again)
    // puts its header back first.
    void aLogStartsAgainOnlyOverARetiredGeneration()
    {
        sqlite3_vfs *excl = sqlite3_vfs_find("unix-excl");
        if (!excl)
            QSKIP("SQLite has no one-process Unix layer here");
        WholePageLogVfs layer(excl, "test-retired-generations");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("gate.sqlite"));
        const QByteArray file = QFile::encodeName(path);
        const auto exec = &runSql;
        const auto rows = [](sqlite3 *db) {
            sqlite3_stmt *statement = nullptr;
            sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &statement, nullptr);
            const qint64 count = statement && sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
            sqlite3_finalize(statement);
            return count;
        };
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        sqlite3 *writer = nullptr;
        QCOMPARE(sqlite3_open_v2(file.constData(), &writer, flags, layer.name()), SQLITE_OK);
        QVERIFY(exec(writer, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=0;"
                             "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB);"));
        for (int i = 0; i < 10; ++i)
            QVERIFY(exec(writer, "INSERT INTO t(v) VALUES (randomblob(3000));"));
        sqlite3_file *log = nullptr;
        QCOMPARE(sqlite3_file_control(writer, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log), SQLITE_OK);
        const quint32 first = logStarts(path);

        // Copied whole but not retired: the next write goes on after the
        // frames there, under the same header.
        QVERIFY(exec(writer, "PRAGMA wal_checkpoint(PASSIVE);"));
        const qint64 before = QFileInfo(path + QStringLiteral("-wal")).size();
        QVERIFY(exec(writer, "INSERT INTO t(v) VALUES (randomblob(3000));"));
        QCOMPARE(logStarts(path), first);
        QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > before);

        // A change after the checkpoint began keeps the generation.
        std::uint64_t changes = WholePageLogVfs::changesOf(log);
        int frames = checkpointWhole(writer);
        QVERIFY(frames > 0);
        QVERIFY(exec(writer, "INSERT INTO t(v) VALUES (randomblob(3000));"));
        QVERIFY(!WholePageLogVfs::retireLog(log, changes, frames));
        QCOMPARE(logStarts(path), first);

        // So does a commit whose frames were written before the checkpoint
        // began but which SQLite's index learnt of only after the checkpoint
        // took its view: the checkpoint copied fewer frames than the log
        // holds.
        changes = WholePageLogVfs::changesOf(log);
        QVERIFY(!WholePageLogVfs::retireLog(log, changes, frames));
        QCOMPARE(logStarts(path), first);

        // Retired: the header on the disk is gone, and the next write
        // starts the log again.
        changes = WholePageLogVfs::changesOf(log);
        frames = checkpointWhole(writer);
        QVERIFY(frames > 0);
        QVERIFY(WholePageLogVfs::retireLog(log, changes, frames));
        QCOMPARE(logStarts(path), 0u);
        QVERIFY(exec(writer, "INSERT INTO t(v) VALUES (randomblob(3000));"));
        QCOMPARE(logStarts(path), first + 1);

        // A reader that reads from the log keeps it from starting again: the
        // write after the retirement continues the generation, whose header
        // comes back.
        sqlite3 *reader = nullptr;
        QCOMPARE(sqlite3_open_v2(file.constData(), &reader, flags, layer.name()), SQLITE_OK);
        QVERIFY(exec(reader, "BEGIN; SELECT count(*) FROM t;"));
        changes = WholePageLogVfs::changesOf(log);
        QVERIFY(WholePageLogVfs::retireLog(log, changes, checkpointWhole(writer)));
        QCOMPARE(logStarts(path), 0u);
        QVERIFY(exec(writer, "INSERT INTO t(v) VALUES (randomblob(3000));"));
        QCOMPARE(logStarts(path), first + 1);
        QVERIFY(exec(reader, "COMMIT;"));
        QCOMPARE(rows(writer), qint64(14));

        // What a kill leaves now opens whole, with every commit.
        const QString killed = dir.filePath(QStringLiteral("killed.sqlite"));
        QVERIFY(QFile::copy(path, killed));
        QVERIFY(QFile::copy(path + QStringLiteral("-wal"), killed + QStringLiteral("-wal")));
        sqlite3 *copy = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(killed).constData(), &copy, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        QCOMPARE(rows(copy), qint64(14));
        sqlite3_close(copy);
        sqlite3_close(reader);
        sqlite3_close(writer);
    }

    // Whatever SQLite writes to a log, a reader finds it there: below the
    // furthest point written since the log last started, the file holds the
    // bytes as written, the kept bytes in front of a widened write included.
    void theLogHoldsWhatWasWritten_data()
    {
        // Each write: offset and length, or a length of -1 for a truncation
        // to that offset. Frames of 24 + 4096 bytes after a 32-byte header.
        QTest::addColumn<LogWrites>("writes");
        const LogWrites twoFrames{{0, 32}, {32, 24}, {56, 4096}, {4152, 24}, {4176, 4096}};
        QTest::newRow("appended") << twoFrames;
        QTest::newRow("last frame rewritten, then appended")
            << (twoFrames + LogWrites{{4176, 4096}, {8272, 24}, {8296, 4096}});
        QTest::newRow("header of the last frame rewritten")
            << (twoFrames + LogWrites{{4152, 24}, {8272, 24}});
        QTest::newRow("rewritten across a page's end")
            << (twoFrames + LogWrites{{4000, 200}, {8272, 24}, {8296, 4096}});
        QTest::newRow("started again, shorter")
            << (twoFrames + LogWrites{{0, 32}, {32, 24}, {56, 4096}, {4152, 24}});
        QTest::newRow("truncated, then started again")
            << (twoFrames + LogWrites{{0, -1}, {0, 32}, {32, 24}, {56, 4096}});
        QTest::newRow("a frame's header, then a rewrite below it, then its page")
            << (twoFrames + LogWrites{{8272, 24}, {4176, 4096}, {8296, 4096}});
        QTest::newRow("truncated within, then appended at the old end")
            << (twoFrames + LogWrites{{4152, -1}, {4152, 24}, {4176, 4096}, {8272, 24}});
    }

    void theLogHoldsWhatWasWritten()
    {
        QFETCH(LogWrites, writes);
        sqlite3_vfs *excl = sqlite3_vfs_find("unix-excl");
        if (!excl)
            QSKIP("SQLite has no one-process Unix layer here");
        WholePageLogVfs layer(excl, "test-whole-page-log");
        sqlite3_vfs *vfs = sqlite3_vfs_find(layer.name());
        QTemporaryDir dir;
        // Once as SQLite writes a frame (its header, then at once its page),
        // once read back through the layer after each write.
        for (const bool readEach : {false, true}) {
            const QString database = dir.filePath(readEach ? QStringLiteral("read.sqlite") : QStringLiteral("log.sqlite"));
            QFile(database).open(QIODevice::WriteOnly);
            const QByteArray logPath = QFile::encodeName(database + QStringLiteral("-wal"));
            std::vector<char> handle(std::size_t(vfs->szOsFile));
            auto *file = reinterpret_cast<sqlite3_file *>(handle.data());
            int outFlags = 0;
            QCOMPARE(vfs->xOpen(vfs, logPath.constData(), file,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_WAL, &outFlags),
                     SQLITE_OK);

            // What the file holds when written as asked, and up to where.
            QByteArray expected;
            qint64 furthest = 0;
            char fill = 0;
            for (const auto &[offset, length] : writes) {
                if (length < 0) {
                    QCOMPARE(file->pMethods->xTruncate(file, offset), SQLITE_OK);
                    expected.truncate(offset);
                    furthest = std::min(furthest, offset);
                    continue;
                }
                const QByteArray bytes(length, ++fill);
                QCOMPARE(file->pMethods->xWrite(file, bytes.constData(), int(length), offset), SQLITE_OK);
                if (offset == 0)
                    furthest = 0;
                if (expected.size() < offset + length)
                    expected.resize(offset + length, '\0');
                expected.replace(offset, length, bytes);
                furthest = std::max(furthest, offset + length);
                if (readEach) {
                    QByteArray back(length, '\0');
                    QCOMPARE(file->pMethods->xRead(file, back.data(), int(length), offset), SQLITE_OK);
                    QCOMPARE(back.toHex(), bytes.toHex());
                    sqlite3_int64 size = 0;
                    QCOMPARE(file->pMethods->xFileSize(file, &size), SQLITE_OK);
                    QVERIFY(size >= furthest);
                }
            }
            QCOMPARE(file->pMethods->xClose(file), SQLITE_OK);

            QFile written(QFile::decodeName(logPath));
            QVERIFY(written.open(QIODevice::ReadOnly));
            const QByteArray actual = written.readAll();
            QVERIFY(actual.size() >= furthest);
            QCOMPARE(actual.left(furthest).toHex(), expected.left(furthest).toHex());
        }
    }

    // A commit over pages of the log that the kernel has dropped from its
    // cache reads nothing back from the disk. Written as SQLite writes them,
    // its frames cover part of a page at each end, and the kernel first
    // reads the rest of such a page: the committing thread waits for that
    // read behind whatever else the disk is doing.
    void aCommitOverDroppedPagesOfTheLogReadsNothingBack()
    {
        if (bytesReadFromStorage() < 0)
            QSKIP("This kernel does not count the bytes a process reads from storage");
        if (!sqlite3_vfs_find("unix-excl"))
            QSKIP("SQLite has no one-process Unix layer here");
        const auto readBack = [](const char *vfs) -> qint64 {
            QTemporaryDir dir;
            const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("log.sqlite")));
            sqlite3 *db = nullptr;
            if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs) != SQLITE_OK)
                return -1;
            const auto exec = [db](const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
            qint64 read = -1;
            if (exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=0;"
                     "CREATE TABLE t(v BLOB);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)"
                     " INSERT INTO t SELECT randomblob(3000) FROM n;"
                     "PRAGMA wal_checkpoint(PASSIVE);")) {
                // The log's pages go to the disk and leave the cache; the
                // next commit starts the log again over them.
                const int log = ::open(QByteArray(path + "-wal").constData(), O_RDONLY);
                if (log >= 0 && ::fdatasync(log) == 0 && ::posix_fadvise(log, 0, 0, POSIX_FADV_DONTNEED) == 0) {
                    const qint64 before = bytesReadFromStorage();
                    if (exec("INSERT INTO t VALUES (randomblob(3000));"))
                        read = bytesReadFromStorage() - before;
                }
                if (log >= 0)
                    ::close(log);
            }
            sqlite3_close(db);
            return read;
        };
        // The file system must read back before a write over part of a page
        // for the layer to have anything to spare it.
        qint64 plain = 0;
        for (int attempt = 0; attempt < 2 && plain <= 0; ++attempt)
            plain = readBack("unix-excl");
        if (plain <= 0)
            QSKIP("This file system reads nothing back before a write over part of a page");
        // Anything else of this process read meanwhile (a page of its code
        // that the kernel dropped) counts too: the least of a few tries.
        qint64 layered = -1;
        for (int attempt = 0; attempt < 3 && layered != 0; ++attempt) {
            layered = readBack(processLocalVfs());
            QVERIFY(layered >= 0);
        }
        QCOMPARE(layered, 0);
    }

    // Once the file is open, the interface thread asks the disk for no sync:
    // not for single commits, a long transaction in slices, its checkpoint
    // and the log's restart, a copy, nor the closing. The log starts again
    // over a generation the keeper has retired.
    void theInterfaceThreadNeverSyncs()
    {
        SyncCountingVfs vfs;
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("ivo")));
        database->upsertFarm(farmNamed(QStringLiteral("f0"), QStringLiteral("Primeira")));
        QTRY_VERIFY(database->walKeeper()->counts().syncs > 0);
        vfs.reset();
        const quint32 starts = logStarts(LocalDatabase::currentDatabaseFile());

        for (int i = 1; i <= 20; ++i)
            database->upsertFarm(farmNamed(QStringLiteral("f%1").arg(i), QStringLiteral("Fazenda %1").arg(i)));
        const QString name(200 * 1024, QLatin1Char('x'));
        int written = 0;
        test::runTask(database->transactionInSlices([&] {
            database->upsertFarm(farmNamed(QStringLiteral("g%1").arg(written), name)); // 6 MB in all
            return ++written < 30;
        }));
        // The keeper copies the whole log and retires it; the next write
        // starts the log again, with no sync either.
        QTRY_VERIFY(database->walKeeper()->counts().retirements > 0);
        database->upsertFarm(farmNamed(QStringLiteral("h"), QStringLiteral("Depois da cópia")));
        QCOMPARE(logStarts(LocalDatabase::currentDatabaseFile()), starts + 1);
        QTemporaryDir copies;
        test::runTask(database->copyTo(copies.filePath(QStringLiteral("copy.sqlite"))));
        test::runTask(LocalDatabase::disposeInstance());

        QCOMPARE(vfs.onOwnerThread(), 0);
        QVERIFY(vfs.elsewhere() >= 3); // the log's syncs, the checkpoints', the closing's
        auto reopened = test::runTask(LocalDatabase::openForUser(QStringLiteral("ivo")));
        QCOMPARE(reopened->listFarms().size(), 52);
        // Closed while the counting layer still stands under its files.
        reopened.reset();
        test::runTask(LocalDatabase::disposeInstance());
    }

    // The interface thread works from pages in its own memory: a long
    // transaction's changes reach the log slice by slice, and reading them
    // back afterwards asks nothing of the file, whatever the keeper does to
    // it meanwhile.
    void theInterfaceThreadWorksFromItsOwnPages()
    {
        SyncCountingVfs vfs;
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("jana")));
        QVERIFY(database->listFarms().isEmpty()); // the file opens at its first statement
        const QString log = LocalDatabase::currentDatabaseFile() + QStringLiteral("-wal");
        const QString name(100 * 1024, QLatin1Char('x'));
        constexpr int kRows = 50; // about 5 MB
        int written = 0;
        qint64 logAtRow40 = 0;
        test::runTask(database->transactionInSlices(
            [&] {
                database->upsertFarm(farmNamed(QStringLiteral("f%1").arg(written), name));
                if (++written == 40)
                    logAtRow40 = QFileInfo(log).size();
                return written < kRows;
            },
            std::chrono::microseconds(0))); // a slice per row
        // The 39 rows of the slices before were in the log before the commit.
        QVERIFY2(logAtRow40 >= 39 * 100 * 1024, qPrintable(QString::number(logAtRow40)));

        QTRY_VERIFY(database->walKeeper()->counts().wholeCheckpoints > 0);
        vfs.reset();
        for (int pass = 0; pass < 2; ++pass)
            QCOMPARE(database->listFarms().size(), kRows);
        QCOMPARE(vfs.readsOnOwnerThread(), 0);
        database.reset();
        test::runTask(LocalDatabase::disposeInstance());
    }

    // A long log is checkpointed on the worker and started again from its
    // beginning by the next write: it does not grow with every write.
    void theLogStartsAgainOnceCheckpointed()
    {
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("hugo")));
        QVERIFY(database->listFarms().isEmpty()); // the file opens at its first statement
        const QString file = LocalDatabase::currentDatabaseFile();
        const QString log = file + QStringLiteral("-wal");
        qint64 largest = 0;
        for (int round = 0; round < 4; ++round) {
            const int retired = database->walKeeper()->counts().retirements;
            const QString name(200 * 1024, QLatin1Char(char('a' + round)));
            database->transaction([&] {
                for (int i = 0; i < 30; ++i) // about 6 MB
                    database->upsertFarm(farmNamed(QStringLiteral("f%1").arg(i), name));
            });
            largest = std::max(largest, QFileInfo(log).size());
            // Copied whole and retired: the next round starts the log again.
            QTRY_VERIFY2(database->walKeeper()->counts().retirements > retired,
                         qPrintable(QStringLiteral("%1 checkpoints, log of %2 bytes")
                                        .arg(database->walKeeper()->counts().checkpoints)
                                        .arg(QFileInfo(log).size())));
        }
        // Each round's 6 MB overwrite the last round's.
        QVERIFY2(largest < 3 * 6 * 1024 * 1024 / 2, qPrintable(QString::number(largest)));
        QCOMPARE(database->listFarms().size(), 30);
        QCOMPARE(database->listFarms().first().name.right(1), QStringLiteral("d"));
    }

    // Commits in a row that never give the event loop a turn still reach
    // the keeper: it checkpoints the log meanwhile.
    void commitsWithoutATurnAreCheckpointed()
    {
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("lia")));
        const QString name(200 * 1024, QLatin1Char('x'));
        for (int round = 0; round < 2; ++round) {
            database->transaction([&] {
                for (int i = 0; i < 30; ++i) // about 6 MB
                    database->upsertFarm(farmNamed(QStringLiteral("f%1").arg(i), name));
            });
        }
        // Waited for without running the event loop.
        QElapsedTimer waited;
        waited.start();
        while (database->walKeeper()->counts().checkpoints == 0 && waited.elapsed() < 10000)
            QThread::msleep(1);
        QVERIFY(database->walKeeper()->counts().checkpoints > 0);
    }

    // The keeper's work never breaks a transaction of the interface thread:
    // one that read before the keeper checkpointed the whole log still
    // writes and commits afterwards.
    void aCheckpointLeavesAnOpenTransactionWhole()
    {
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("iara")));
        for (int i = 0; i < 5; ++i)
            database->upsertFarm(farmNamed(QStringLiteral("f%1").arg(i), QStringLiteral("Fazenda %1").arg(i)));
        const int whole = database->walKeeper()->counts().wholeCheckpoints;
        database->transaction([&] {
            QCOMPARE(database->listFarms().size(), 5); // the transaction reads first
            test::runTask(database->checkpoint());
            QCOMPARE(database->walKeeper()->counts().wholeCheckpoints, whole + 1);
            database->upsertFarm(farmNamed(QStringLiteral("g"), QStringLiteral("Nova")));
        });
        QCOMPARE(database->listFarms().size(), 6);
        QCOMPARE(std::get<QString>(database->customSelect(QStringLiteral("PRAGMA integrity_check;")).first().values[0]),
                 QStringLiteral("ok"));
    }

    void closingAnUnusedDatabaseCreatesNoFile()
    {
        test::runTask(LocalDatabase::openForUser(QStringLiteral("dora")));
        test::runTask(LocalDatabase::disposeInstance());
        QVERIFY(filesInDataFolder().isEmpty());
    }

    void reopenWritableProvesTheFile()
    {
        test::runTask(LocalDatabase::openForUser(QStringLiteral("edu")));
        m_sleeper->clear();
        auto database = test::runTask(LocalDatabase::reopenWritableForUser(QStringLiteral("Edu")));
        QCOMPARE(LocalDatabase::instance(), database);
        QCOMPARE(m_sleeper->waitsMs(), QList<int>({150, 200}));
        const QList<SqlRow> probe = database->customSelect(
            QStringLiteral("SELECT name FROM sqlite_master WHERE name = '_restore_probe'"));
        QVERIFY(probe.isEmpty());
    }

    void reopenWritableGivesUpAfterFourAttempts()
    {
        QDir().mkpath(m_root->dataFolder());
        QFile file(LocalDatabase::databaseFile(QStringLiteral("fabi")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        m_sleeper->clear();

        try {
            test::runTask(LocalDatabase::reopenWritableForUser(QStringLiteral("fabi")));
            QFAIL("reopening a file that is not a database should fail");
        } catch (const StateError &error) {
            const QString prefix = QStringLiteral(
                "SQLite não ficou gravável após restore (tente fechar o app e abrir de novo). ");
            QVERIFY2(error.message().startsWith(prefix), qPrintable(error.message()));
            QVERIFY2(error.message().contains(QStringLiteral("o arquivo não é um banco de dados")), qPrintable(error.message()));
        }
        QList<int> attemptWaits;
        for (int wait : m_sleeper->waitsMs()) {
            if (wait >= 200)
                attemptWaits << wait;
        }
        QCOMPARE(attemptWaits, QList<int>({200, 350, 500, 650}));
        QCOMPARE(LocalDatabase::currentUserKey(), QStringLiteral("fabi"));
        QCOMPARE(file.size(), qint64(4096));
    }

    void openingAndClosingRunOneAtATime()
    {
        // A sleeper that really yields to the event loop, noting when each wait
        // begins and ends.
        QStringList events;
        LocalDatabase::setSleeper([&events](std::chrono::milliseconds duration) -> QCoro::Task<> {
            events << QStringLiteral("+%1").arg(duration.count());
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            events << QStringLiteral("-%1").arg(duration.count());
        });
        auto open = test::runTask(LocalDatabase::openForUser(QStringLiteral("gil")));
        open->listFarms();
        events.clear();

        auto closing = LocalDatabase::disposeInstance();
        auto reopening = LocalDatabase::openForUser(QStringLiteral("gil"));
        auto reopened = test::runTask(std::move(reopening));
        test::runTask(std::move(closing));
        QCOMPARE(events, QStringList({"+150", "-150", "+50", "-50"}));
        QVERIFY(reopened != open);
        QVERIFY(open->isClosed());
        QVERIFY(reopened->listFarms().isEmpty());
        LocalDatabase::setSleeper({});
    }
};

QTEST_GUILESS_MAIN(TestLocalDatabase)
#include "tst_local_database.moc"
