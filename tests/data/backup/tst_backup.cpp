/*
 * Exercises backup export and restore end to end, on a temporary data root that init fills with
 * one user's database and photos and cleanup takes down again. Helpers build archives and SQLite
 * files as bytes, edit them at ZIP or SQL level, and read results back without the code under test
 * where they can. Failure tests compare the data folder before and after, since a refused or
 * interrupted restore must leave either the old data or the restored data. Tests that touch
 * database files dispose the open instance first. Notices and retry waits are collected in fields
 * and checked.
 */
#include "data/backup/backup_service.h"
#include "data/backup/restore_workflow.h"
#include "data/backup/zip_archive.h"
#include "data/db/data_folder_files.h"
#include "data/db/data_folder_lock.h"
#include "data/db/local_database.h"
#include "data/db/sqlite_handle.h"
#include "support/file_size_quota.h"
#include "support/fixed_clock.h"
#include "support/recording_sleeper.h"
#include "support/run_task.h"
#include "support/schema_template.h"
#include "support/temp_data_root.h"
#include "data/db/old_schema_files.h"
#include "data/db/schema.h"
#include "util/bovira_paths.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QtEndian>

#include <memory>

using namespace bovira;
using namespace bovira::backup;
using namespace bovira::db;

namespace {

// What the next opening tells of a restore cut short.
const QString kRestoreUndone = QStringLiteral(
    "A última restauração foi interrompida antes de terminar e não teve efeito: os dados de antes dela foram mantidos.");
// The two notices are alternatives: the one above goes with data from before the restore, this one
// with data from the archive. Tests compare them whole, so a change of wording in the application
// has to be repeated here.
const QString kRestoreKept = QStringLiteral("A última restauração foi interrompida depois de pôr os dados do backup "
                                            "no lugar: os dados restaurados estão em uso.");

using Entries = QList<QPair<QString, QByteArray>>;

// Entries are written in list order and duplicates are kept, because a list of pairs is used and
// no map. Rows that address an entry by index, or that test which of two databases wins, depend on
// this.
QByteArray makeArchive(const Entries &entries)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ZipWriter zip(&buffer);
    for (const auto &[name, bytes] : entries)
        zip.addBytes(name, bytes, QDateTime::currentDateTime());
    // The central directory is written at the end of a ZIP, so the buffer is a complete archive
    // only after this call.
    zip.finish();
    return buffer.data();
}

QByteArray readFile(const QString &path)
{
    // A file that cannot be opened reads as empty, the same as a file of no bytes. Tests that must
    // tell the two apart check for existence separately.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Missing parent folders are made first, which lets a test write "nested/skip.jpg" or a file
    // in a staging folder in one call. An existing file is truncated by WriteOnly.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// A file made by running `sql` on a new SQLite database, as bytes.
QByteArray sqliteBytes(const QByteArray &sql)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("made.sqlite"));
    {
        // The inner scope closes the connection before the file is read, so that the bytes are
        // those of a finished database.
        Connection connection(path);
        connection.exec(sql);
    }
    return readFile(path);
}

// A database of this application holding one farm named `marker`.
QByteArray databaseBytes(const QString &marker, int userVersion = 0)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fixture.sqlite"));
    {
        // The inner scope ends the database's life before the file is read. A userVersion of 0
        // leaves the version as it was made; another number changes the stamp alone, so
        // databaseBytes("Future", 12) has today's tables under a version of 12.
        AppDatabase database(test::pathFromTemplate(path));
        database.upsertFarm(FarmsCompanion{.id = "fx", .name = marker});
        if (userVersion)
            database.customStatement(QStringLiteral("PRAGMA user_version = %1;").arg(userVersion));
        database.close();
    }
    return readFile(path);
}

// Bytes that deflate cannot shrink.
QByteArray noiseBytes(qsizetype size)
{
    // A linear congruential generator with a fixed seed gives the same bytes at each run, and
    // unsigned arithmetic makes its overflow wrap. The top 8 of the 32 bits are used, as the low
    // bits of such a generator repeat in short cycles.
    QByteArray noise(size, Qt::Uninitialized);
    quint32 seed = 7;
    for (char &c : noise)
        c = char((seed = seed * 1103515245u + 12345u) >> 24);
    return noise;
}

// The offsets of the end record and of the central directory's records.
struct ZipLayout
{
    // Position of the end record's signature. With no archive comment the record runs from here to
    // the end of the file, 22 bytes.
    qsizetype end;
    QList<qsizetype> records;
};

ZipLayout zipLayout(const QByteArray &zip)
{
    // The end record is found from the back, by the last place its signature occurs. The number of
    // directory records is at its byte 10 and the directory's offset at byte 16, both
    // little-endian. The archive must hold an end record, since a result of -1 is not handled.
    ZipLayout layout{zip.lastIndexOf(QByteArray("PK\x05\x06", 4)), {}};
    const auto *data = reinterpret_cast<const uchar *>(zip.constData());
    qsizetype offset = qFromLittleEndian<quint32>(data + layout.end + 16);
    for (int i = 0; i < qFromLittleEndian<quint16>(data + layout.end + 10); ++i) {
        layout.records.append(offset);
        // A directory record is 46 fixed bytes followed by name, extra field and comment, whose
        // lengths stand at bytes 28, 30 and 32. For "media/a.jpg" with neither extra nor comment
        // the next record starts 46 + 11 = 57 bytes on.
        offset += 46 + qFromLittleEndian<quint16>(data + offset + 28) + qFromLittleEndian<quint16>(data + offset + 30)
                  + qFromLittleEndian<quint16>(data + offset + 32);
    }
    return layout;
}

// The archive with the uncompressed size that the directory states for
// entry `index` set to `size` (the data stays as it is).
QByteArray withStatedSize(QByteArray zip, int index, quint32 size)
{
    // Byte 24 of a directory record is the uncompressed size. The local header in front of the
    // data keeps the true size, so a reader that trusts the directory sees the false one.
    qToLittleEndian<quint32>(size, zip.data() + zipLayout(zip).records.at(index) + 24);
    return zip;
}

// The archive with `copies` more directory records of entry `index`, all
// pointing at its one stream of data; the copies' names differ in their last
// character.
QByteArray withSharedStream(const QByteArray &zip, int index, int copies)
{
    const ZipLayout layout = zipLayout(zip);
    const qsizetype start = layout.records.at(index);
    // The last record has no successor, so it ends where the end record begins. This holds because
    // the two lie back to back in the archives made here.
    const qsizetype stop = index + 1 < layout.records.size() ? layout.records.at(index + 1) : layout.end;
    const QByteArray record = zip.mid(start, stop - start);
    const quint16 nameLength = qFromLittleEndian<quint16>(record.constData() + 28);
    QByteArray added;
    for (int i = 0; i < copies; ++i) {
        QByteArray copy = record;
        // The name starts at byte 46 and the letters count up from 'A', so 20 copies of
        // "media/a.jpg" end in "media/a.jpA" to "media/a.jpT". Names of one length keep the
        // record's length field right.
        copy[46 + nameLength - 1] = char('A' + i);
        added += copy;
    }
    // The copies go between the directory and the end record. The directory's offset stays valid,
    // because nothing in front of it moves.
    QByteArray result = zip.left(layout.end) + added + zip.mid(layout.end);
    char *end = result.data() + layout.end + added.size();
    const quint16 count = qFromLittleEndian<quint16>(end + 10) + quint16(copies);
    // The end record has the entry count twice, at bytes 8 and 10, and the directory's size at
    // byte 12. They are all raised, so that the archive is consistent and can be refused for its
    // overlapping data alone: 2 entries and 20 copies give 22.
    qToLittleEndian<quint16>(count, end + 8);
    qToLittleEndian<quint16>(count, end + 10);
    qToLittleEndian<quint32>(qFromLittleEndian<quint32>(end + 12) + quint32(added.size()), end + 12);
    return result;
}

// Copies a folder with everything in it, as it stands.
void copyFolder(const QString &from, const QString &to)
{
    // The target should be new or empty, because QFile::copy does not overwrite a file. Subfolders
    // are copied by recursion, and Hidden takes in names that start with a dot, such as staging
    // folders.
    QDir().mkpath(to);
    const QDir source(from);
    for (const QFileInfo &entry :
         source.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isDir())
            copyFolder(entry.filePath(), target);
        else
            QFile::copy(entry.filePath(), target);
    }
}

// The files directly in a folder, by name, with their contents.
QMap<QString, QByteArray> filesIn(const QString &folder)
{
    // A map keyed by name makes two states comparable with ==, whatever order the folder lists its
    // files in. Subfolders are left out.
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
        files.insert(name, readFile(dir.filePath(name)));
    return files;
}

// Everything directly in a folder, by name, but the application's lock
// file, which the data folder holds while the application (here the test)
// runs.
QStringList entriesOf(const QString &folder)
{
    // Folders are listed too, so a forgotten staging folder shows up as well as a forgotten file.
    // Hidden is needed for names that start with a dot.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot);
    names.removeAll(DataFolderLock::kFileName);
    // The write-ahead log and its index lie beside a database while it is open.
    names.removeIf([all = names](const QString &name) {
        // Both suffixes are four characters long, so chopping four gives the database's name:
        // "bovira_user_ana.sqlite-wal" is dropped when "bovira_user_ana.sqlite" is there. A log
        // without its database stays in the list and makes the test fail. The lambda looks in a
        // copy of the list, as the list itself is changing.
        return (name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm")))
            && all.contains(name.chopped(4));
    });
    return names;
}

// `bytes` of a database file after `sql` ran on it.
QByteArray withSql(const QByteArray &bytes, const QByteArray &sql)
{
    // The bytes go through a temporary file, because SQLite works on files. The inner scope below
    // closes the connection before the result is read back, so the argument stays unchanged and
    // one sound database can serve many rows.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("changed.sqlite"));
    writeFile(path, bytes);
    {
        Connection connection(path);
        connection.exec(sql);
    }
    return readFile(path);
}

// What a database file holds, read through SQLite: its integrity check, its
// farm names, and `extra` (one value a row).
struct DatabaseContent
{
    // SQLite answers a single row "ok" for a sound file and one row for each problem otherwise;
    // several rows are joined with line breaks.
    QString integrity;
    QStringList farms;
    QStringList extra;
};

QStringList column(Connection &connection, const QString &sql)
{
    // Takes the first column of each row as text, in the order the query gives, so a query that is
    // to be compared with a list needs an ORDER BY unless it gives one row.
    QStringList values;
    Statement statement(connection, sql.toUtf8(), false);
    while (statement.step())
        values.append(statement.text(0));
    return values;
}

DatabaseContent contentOf(const QByteArray &bytes, const QString &extra = {})
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("read.sqlite"));
    writeFile(path, bytes);
    // The file is a private copy opened read-only, so looking into an archive's database cannot
    // change what the test compares later.
    Connection connection(path, Connection::Mode::ReadOnlySnapshot);
    // SQLite orders names by their bytes, so "Boa Vista" comes before "Água Limpa", whose first
    // letter is encoded as two bytes above the ASCII range. The expected lists follow that order.
    return {column(connection, QStringLiteral("PRAGMA integrity_check;")).join(QLatin1Char('\n')),
            column(connection, QStringLiteral("SELECT name FROM farms ORDER BY name;")),
            extra.isEmpty() ? QStringList() : column(connection, extra)};
}

QStringList sorted(QStringList names)
{
    // Takes the list by value, so the caller's list keeps its order. It serves to compare folder
    // contents when the listing order does not matter.
    std::sort(names.begin(), names.end());
    return names;
}

// One central-directory record, read straight from the bytes.
struct CentralRecord
{
    // The fields stand in the order of the aggregate initialisation in centralDirectory; a field
    // put between them shifts the values that follow.
    quint16 versionMadeBy, versionNeeded, flags, method, extraLength, commentLength;
    quint32 externalAttributes;
    QString name;
};

QList<CentralRecord> centralDirectory(const QByteArray &zip, quint16 *archiveCommentLength)
{
    // Parses the directory by hand and not with ZipReader, so that the export is checked against
    // the ZIP layout itself and an error shared by writer and reader would still be seen.
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    const auto *data = reinterpret_cast<const uchar *>(zip.constData());
    const quint16 count = qFromLittleEndian<quint16>(data + end + 10);
    quint32 offset = qFromLittleEndian<quint32>(data + end + 16);
    *archiveCommentLength = qFromLittleEndian<quint16>(data + end + 20);
    QList<CentralRecord> records;
    for (int i = 0; i < count; ++i) {
        const uchar *h = data + offset;
        // The numbers are the field offsets within a central-directory record: versions at 4 and
        // 6, flags at 8, method at 10, extra and comment lengths at 30 and 32, external attributes
        // at 38. The name is filled in below, when its length is known.
        CentralRecord r{qFromLittleEndian<quint16>(h + 4), qFromLittleEndian<quint16>(h + 6),
                        qFromLittleEndian<quint16>(h + 8), qFromLittleEndian<quint16>(h + 10),
                        qFromLittleEndian<quint16>(h + 30), qFromLittleEndian<quint16>(h + 32),
                        qFromLittleEndian<quint32>(h + 38), {}};
        const quint16 nameLength = qFromLittleEndian<quint16>(h + 28);
        r.name = QString::fromUtf8(reinterpret_cast<const char *>(h + 46), nameLength);
        records.append(r);
        // The step covers the 46 fixed bytes and the three variable parts. A wrong length in one
        // record makes the next ones read from the wrong place, so the checks on names would fail
        // too.
        offset += 46 + nameLength + r.extraLength + r.commentLength;
    }
    return records;
}

// Passes every write on to the file and, when it is dropped, loses or
// garbles the file's last bytes: a disk that took the writes and then lost
// the end of them, without a word.
class DamagingDevice : public QIODevice
{
public:
    // Lose cuts bytes off the end, Garble overwrites them with 0xff and keeps the file's length.
    enum class Damage { Lose, Garble };

    // The filter hands over a plain QIODevice, but resize exists on QFileDevice, hence the
    // unchecked cast: the object passed in must be a QFileDevice.
    DamagingDevice(QIODevice *file, Damage damage, qint64 bytes)
        : m_file(static_cast<QFileDevice *>(file))
        , m_damage(damage)
        , m_bytes(bytes)
    {
        open(QIODevice::WriteOnly);
    }

    // The damage happens on destruction, after the archive has been written through this device.
    // The file must still be open at that moment, and `bytes` must not exceed its size.
    ~DamagingDevice() override
    {
        const qint64 size = m_file->size();
        if (m_damage == Damage::Lose) {
            m_file->resize(size - m_bytes);
        } else {
            m_file->seek(size - m_bytes);
            m_file->write(QByteArray(m_bytes, char(0xff)));
        }
    }

    // A random-access device may be written out of order, so a writer can go back to fill in sizes
    // it learned later. The size is asked of the real file, as this object stores no data.
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_file->size(); }

protected:
    // Nothing can be read through this device; whoever wants to verify the archive has to read the
    // file behind it.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        // This device keeps its own position, so the file is moved there before the write. Without
        // it, a write after a seek would land where the file's last write ended.
        return m_file->seek(pos()) ? m_file->write(data, size) : -1;
    }

private:
    // Not owned: the destructor uses it and leaves it open.
    QFileDevice *m_file;
    Damage m_damage;
    qint64 m_bytes;
};


// A crash in the middle of a write transaction on the database `bytes`: the
// file with some of the transaction's pages written, and the hot journal
// that holds what they were. SQLite puts the file back from the journal at
// its next opening; without the journal the file keeps the half-written
// pages.
struct CrashedPair
{
    // Read while the transaction was still open, with spilled pages in it.
    QByteArray database;
    // Put beside the database under its name with "-journal", this lets SQLite undo the spilled
    // pages at the next opening.
    QByteArray journal;
};

CrashedPair crashedInTheMiddleOfAWrite(const QByteArray &bytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("crashed.sqlite"));
    writeFile(path, bytes);
    Connection connection(path);
    // A small page cache spills the changed pages into the file long before
    // the commit.
    connection.exec("PRAGMA journal_mode=DELETE; PRAGMA cache_size=10; BEGIN;"
                    "UPDATE farms SET name = 'Meio escrito';");
    // 400 rows of 2000 characters are about 800,000 bytes, far more than a cache of 10 pages can
    // hold. SQLite must therefore write changed pages to the file, and sync their old contents to
    // the journal first, long before any commit.
    const QByteArray notes(2000, 'n');
    for (int i = 0; i < 400; ++i)
        connection.exec("INSERT INTO cattle (id, farm_id, uid, notes) VALUES ('x" + QByteArray::number(i)
                        + "', 'f1', 'x', '" + notes + "');");
    // Both files are read before the rollback, which would restore the database and delete the
    // journal. The braces evaluate from left to right.
    CrashedPair pair{readFile(path), readFile(path + QStringLiteral("-journal"))};
    connection.exec("ROLLBACK;");
    return pair;
}

// The database file of `bytes` with `table` made again from its CREATE
// text as this application writes it, edited by `edit`, its rows kept.
QByteArray withTableDefinition(const QByteArray &bytes, const TableSchema &table,
                               const std::function<void(QString &)> &edit)
{
    // The CREATE text ends with a semicolon, on which the joined SQL below relies; an edit has to
    // keep it.
    QString create = table.createTableSql();
    edit(create);
    const QByteArray name = table.name().toUtf8();
    return withSql(bytes, "PRAGMA foreign_keys=OFF; BEGIN; ALTER TABLE \"" + name + "\" RENAME TO old_copy; "
                              + create.toUtf8() + " INSERT INTO \"" + name
                              + "\" SELECT * FROM old_copy; DROP TABLE old_copy; COMMIT;");
}

} // namespace

class TestBackup : public QObject
{
    Q_OBJECT

private:
    // The temporary folders that the whole test works in. Made first in init and released last in
    // cleanup, because database and photos lie in it.
    std::unique_ptr<test::TempDataRoot> m_root;
    std::unique_ptr<test::RecordingSleeper> m_dbSleeper;
    std::unique_ptr<test::FixedClock> m_clock;
    // The waits, in milliseconds, that a service from service() asked for between attempts. An
    // empty list proves that nothing was tried again.
    QList<int> m_backupWaits;
    // What the application told the user through the notice sink, oldest first.
    QStringList m_notices;

    BackupService service()
    {
        // The wait function notes the length and returns at once, so retries cost the tests no
        // time. It captures this object, so the service must not outlive the test object.
        return BackupService([this](std::chrono::milliseconds wait) -> QCoro::Task<> {
            m_backupWaits.append(int(wait.count()));
            co_return;
        });
    }

    std::shared_ptr<AppDatabase> openAna()
    {
        // Runs the coroutine to its end and gives back the shared database. A file is touched only
        // when a query follows, which is why some tests call listFarms on the result.
        return test::runTask(LocalDatabase::openForUser(QStringLiteral("ana")));
    }

    QString archivePath(const QString &name = QStringLiteral("in.hbx")) const
    {
        return QDir(m_root->documents()).filePath(name);
    }

    // The current files, to prove that a failed restore left them alone.
    QByteArray fingerprint() const
    {
        // Names are taken in sorted order and hashed together with the contents, so a renamed
        // photo changes the result as much as an altered one. Subfolders are not covered. The
        // database should be closed before the call, since changes still in its write-ahead log
        // are not in the file that is read.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(readFile(LocalDatabase::currentDatabaseFile()));
        const QDir photos(LocalDatabase::photosDirectory());
        for (const QString &name : photos.entryList(QDir::Files, QDir::Name)) {
            hash.addData(name.toUtf8());
            hash.addData(readFile(photos.filePath(name)));
        }
        return hash.result();
    }

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<test::TempDataRoot>();
        m_dbSleeper = std::make_unique<test::RecordingSleeper>();
        // The manifest's creation time comes from this clock: 5:06:07 and 89 ms is expected as
        // "2026-03-04T05:06:07.089Z".
        m_clock = std::make_unique<test::FixedClock>(
            QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC));
        m_backupWaits.clear();
        m_notices.clear();
        // Set before the first opening, because an opening is what reports a restore cut short.
        // Tests that expect exact notices rely on a normal opening adding none.
        setDataFolderNoticeSink([this](const QString &text) { m_notices.append(text); });
        test::seedUserDatabase(QStringLiteral("ana"));
        auto database = openAna();
        database->transaction([&] {
            // The farms go in as f2, f1, while the manifest is expected to list f1, f2: its order
            // must not come from the order of insertion.
            database->upsertFarm(FarmsCompanion{.id = "f2", .name = "Água Limpa"});
            database->upsertFarm(FarmsCompanion{.id = "f1", .name = "Boa Vista"});
            database->upsertCattle(CattleCompanion{.id = "c1", .farmId = "f1", .uid = "1",
                                                   .localPhotoPath = std::optional(
                                                       QDir(LocalDatabase::photosDirectory()).filePath("c1.jpg"))});
            // The path points to a place that does not exist, but the file name matches a photo
            // written below. relinkLocalPhotos has to find it by name. The status differs from the
            // default, to show that relinking leaves other columns alone.
            database->upsertCattle(CattleCompanion{.id = "c2", .farmId = "f1", .uid = "2", .status = "dead",
                                                   .localPhotoPath = std::optional<QString>("/old/place/c2-photo.png")});
            // One waiting entry, which the manifest counts as "pending_sync": 1.
            database->enqueue(QDateTime::currentDateTimeUtc(), "cattle", "c1", QStringLiteral("f1"), "create",
                              Json::object());
        });
        const QDir photos(LocalDatabase::photosDirectory());
        writeFile(photos.filePath("c1.jpg"), "jpeg of c1");
        writeFile(photos.filePath("c2-photo.png"), "png of c2");
        // Lies in a subfolder of the photos, so the expected archive does not contain it.
        writeFile(photos.filePath("nested/skip.jpg"), "not archived");
    }

    void cleanup()
    {
        // The sink refers to this object and is taken away first, so the closing steps below
        // report nothing into it. The database is then disposed before the root is released, as
        // its open files lie there.
        setDataFolderNoticeSink({});
        test::runTask(LocalDatabase::disposeInstance());
        m_clock.reset();
        m_dbSleeper.reset();
        m_root.reset();
    }

    void exportWritesTheArchiveLayout()
    {
        auto database = LocalDatabase::instance();
        // The folders "out/sub" are not made by the test: the export has to create them.
        const QString target = QDir(m_root->documents()).filePath("out/sub/backup.hbx");
        QCOMPARE(test::runTask(service().exportHbx(database, target, QStringLiteral("ana@x"))), target);

        const QByteArray zip = readFile(target);
        // Starts at 1, so that the 0 expected below must have been read from the archive.
        quint16 commentLength = 1;
        const QList<CentralRecord> records = centralDirectory(zip, &commentLength);
        QStringList names;
        for (const CentralRecord &record : records) {
            names << record.name;
            QCOMPARE(record.versionMadeBy, quint16(20));
            QCOMPARE(record.versionNeeded, quint16(20));
            // Bit 11 marks names as UTF-8, which the application needs for photo names outside
            // ASCII.
            QVERIFY(record.flags & (1 << 11));
            QVERIFY(!(record.flags & (1 << 3))); // sizes in the headers, no data descriptor
            QCOMPARE(record.method, quint16(8));
            QCOMPARE(record.extraLength, quint16(0));
            QCOMPARE(record.commentLength, quint16(0));
            // The upper 16 bits carry the Unix mode, here 0644, so an unpacked file is readable
            // for everyone and writable for its owner.
            QCOMPARE(record.externalAttributes, quint32(0644) << 16);
        }
        QCOMPARE(commentLength, quint16(0));
        // The order matters as well as the set: the tests here take the manifest as the first
        // entry and the database as the second. "nested/skip.jpg" is absent.
        QCOMPARE(names, QStringList({"manifest.json", "database.sqlite", "media/c1.jpg", "media/c2-photo.png"}));

        QBuffer buffer;
        buffer.setData(zip);
        buffer.open(QIODevice::ReadOnly);
        ZipReader reader(&buffer);
        // The second argument is the most that may be unpacked: 1 MiB for the manifest, 1 GiB for
        // the database below.
        const QByteArray manifest = reader.readAll(reader.entries().first(), 1 << 20);
        QCOMPARE(QString::fromUtf8(manifest),
                 QStringLiteral("{\n  \"format\": \"bovira.hbx\",\n  \"format_version\": 1,\n  \"schema_version\": 11,\n"
                                "  \"created_at\": \"2026-03-04T05:06:07.089Z\",\n  \"app\": \"bovira_app\",\n"
                                "  \"username\": \"ana@x\",\n  \"farms\": [\n    {\n      \"id\": \"f1\",\n"
                                "      \"name\": \"Boa Vista\"\n    },\n    {\n      \"id\": \"f2\",\n"
                                "      \"name\": \"Água Limpa\"\n    }\n  ],\n  \"cattle_count\": 2,\n  \"pending_sync\": 1\n}"));
        const QByteArray archivedBytes = reader.readAll(reader.entries().at(1), 1 << 30);
        // A file of its own, in the rollback-journal format (header bytes 18
        // and 19 are 1), whatever journal the open database keeps.
        QCOMPARE(archivedBytes.mid(18, 2), QByteArray("\x01\x01", 2));
        // The ids prove that the cattle came along, and not just the farms that the helper reads
        // by itself.
        const DatabaseContent archived =
            contentOf(archivedBytes, QStringLiteral("SELECT id FROM cattle ORDER BY id;"));
        QCOMPARE(archived.integrity, QStringLiteral("ok"));
        QCOMPARE(archived.farms, QStringList({"Boa Vista", "Água Limpa"}));
        QCOMPARE(archived.extra, QStringList({"c1", "c2"}));
        // The copy is complete by itself and leaves nothing behind.
        QCOMPARE(entriesOf(m_root->dataFolder()),
                 QStringList({"bovira_user_ana.owner", "bovira_user_ana.sqlite", "photos"}));
    }

    void exportReadsBackWithStandardTools()
    {
        const QString target = archivePath("standard.hbx");
        test::runTask(service().exportHbx(LocalDatabase::instance(), target, std::nullopt));
        QProcess unzip;
        // "-t" tests the checksums without unpacking and "-q" keeps the output to problems. The
        // unzip program has to be on the path of the machine that runs the tests.
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), target});
        QVERIFY2(unzip.waitForFinished(30000), "unzip did not finish");
        // Both channels are joined, so the failure message shows the tool's complaint wherever it
        // wrote it.
        const QByteArray output = unzip.readAllStandardOutput() + unzip.readAllStandardError();
        QVERIFY2(unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0, output.constData());
    }

    void exportWithoutUserOrFarms()
    {
        auto database = LocalDatabase::instance();
        // Removing both farms with what hangs on them leaves a database that is valid but empty.
        database->deleteFarmCascade("f1");
        database->deleteFarmCascade("f2");
        const QString target = archivePath("bare.hbx");
        test::runTask(service().exportHbx(database, target, std::nullopt));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        ZipReader reader(&file);
        const QString manifest = QString::fromUtf8(reader.readAll(reader.entries().first(), 1 << 20));
        // Without a user the key is missing altogether, not null or empty, while an empty farm
        // list is still written as a list.
        QVERIFY(!manifest.contains(QStringLiteral("username")));
        QVERIFY(manifest.contains(QStringLiteral("\"farms\": [],")));
    }

    // An export that the disk cannot hold fails with the system's reason
    // (not "Unknown error"), and the earlier archive of that name stays.
    void anExportOnAFullDiskSaysWhy()
    {
#ifdef Q_OS_LINUX
        auto database = LocalDatabase::instance();
        const QString archive = archivePath();
        test::runTask(service().exportHbx(database, archive, QStringLiteral("ana")));
        const QByteArray earlier = readFile(archive);
        // 3 MiB of noise do not shrink in the archive, so the file is bound to pass the 2 MiB
        // limit set below. A photo of zeros would compress to a few kilobytes and fit.
        writeFile(QDir(LocalDatabase::photosDirectory()).filePath(QStringLiteral("big.jpg")), noiseBytes(3 << 20));
        QString failure;
        {
            // The limit holds for this block only; the comparisons after it work without it.
            const test::FileSizeQuota quota(2 << 20);
            failure = test::failureOf<BackupException>(service().exportHbx(database, archive, QStringLiteral("ana")));
        }
        QVERIFY2(failure.startsWith(QStringLiteral("Falha ao gravar o backup: ")), qPrintable(failure));
        QVERIFY2(failure.endsWith(QStringLiteral(": ") + test::FileSizeQuota::refusal()), qPrintable(failure));
        // A failed export must not have touched the file it was to replace, and the folder listing
        // below shows that no partial file stays beside it.
        QCOMPARE(readFile(archive), earlier);
        QCOMPARE(QDir(m_root->documents()).entryList(QDir::Files | QDir::Hidden), QStringList({"in.hbx"}));
#endif
    }

    void exportWithoutDatabaseFileFails()
    {
        // A user without any data: opening gives an object, and closing it before a query means
        // that SQLite never created the file.
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("nobody")));
        database->close(); // never opened: no file on disk
        try {
            test::runTask(service().exportHbx(database, archivePath(), std::nullopt));
            QFAIL("the export should fail");
        } catch (const BoviraException &error) {
            // The type caught is the general one and the text is left open; what counts is that
            // there is a reason and that no archive appears.
            QVERIFY(!error.message().isEmpty());
        }
        QVERIFY(!QFile::exists(archivePath()));
    }

    // The archive's end record and directory are read back before the new
    // file replaces an earlier archive of that name: when the disk lost or
    // garbled the end of what it was given, the export says so and the
    // earlier archive stays.
    void exportKeepsTheEarlierArchiveWhenTheEndIsLost_data()
    {
        // Lose shortens the file by this many bytes, Garble sets that many at the end to 0xff.
        QTest::addColumn<DamagingDevice::Damage>("damage");
        QTest::addColumn<qint64>("bytes");
        // The last byte is the upper half of the comment length, so the end record is cut to 21 of
        // its 22 bytes.
        QTest::newRow("last byte lost") << DamagingDevice::Damage::Lose << qint64(1);
        QTest::newRow("end record lost") << DamagingDevice::Damage::Lose << qint64(22);
        // The four directory records take 59 + 61 + 58 + 64 = 242 bytes and the end record 22,
        // together 264. Losing 258 leaves the first 6 bytes of the directory.
        QTest::newRow("258 bytes lost") << DamagingDevice::Damage::Lose << qint64(258);
        // The comment length 0 becomes 0xff00, which is 65280 bytes that the file does not have.
        QTest::newRow("comment length garbled") << DamagingDevice::Damage::Garble << qint64(1);
        // Six bytes from the end begin the directory's offset (4 bytes), followed by the comment
        // length (2 bytes); both are overwritten.
        QTest::newRow("directory offset garbled") << DamagingDevice::Damage::Garble << qint64(6);
        // Covers the 22 bytes of the end record and the last 38 of the 64 bytes of the record for
        // "media/c2-photo.png".
        QTest::newRow("last directory record garbled") << DamagingDevice::Damage::Garble << qint64(60);
    }

    void exportKeepsTheEarlierArchiveWhenTheEndIsLost()
    {
        QFETCH(DamagingDevice::Damage, damage);
        QFETCH(qint64, bytes);
        auto database = LocalDatabase::instance();
        const QString target = archivePath("kept.hbx");
        test::runTask(service().exportHbx(database, target, QStringLiteral("ana")));
        const QByteArray earlier = readFile(target);
        // One more farm changes the content, so the earlier archive and the new one cannot be
        // mistaken for each other.
        database->upsertFarm(FarmsCompanion{.id = "f3", .name = "Nova"});

        BackupService lossy = service();
        // The filter puts the damaging device between the ZIP writer and the file. Dropping the
        // returned device applies the damage, so the export meets it when it reads the end back.
        lossy.setArchiveFilter([damage, bytes](QIODevice *file) -> std::unique_ptr<QIODevice> {
            return std::make_unique<DamagingDevice>(file, damage, bytes);
        });
        const QString message = test::failureOf<BackupException>(lossy.exportHbx(database, target, QStringLiteral("ana")));
        // The target's path is part of the message, followed by the reason, which is left open
        // because it differs from row to row.
        QVERIFY2(message.startsWith(QStringLiteral("Falha ao gravar o backup: ") + target + QStringLiteral(": ")),
                 qPrintable(message));
        QCOMPARE(readFile(target), earlier);
        // One name in the listing shows that the rejected file was removed as well.
        QCOMPARE(QDir(m_root->documents()).entryList(QDir::Files | QDir::Hidden), QStringList({"kept.hbx"}));

        // The same export without the damage goes through.
        test::runTask(service().exportHbx(database, target, QStringLiteral("ana")));
        QVERIFY(readFile(target) != earlier);
    }

    void restoreBringsBackDatabaseAndPhotos()
    {
        auto database = LocalDatabase::instance();
        const QString archive = archivePath();
        test::runTask(service().exportHbx(database, archive, QStringLiteral("ana")));

        // Three changes after the export tell what a restore does: the added farm must go, the
        // deleted photo must return, and a photo unknown to the archive must stay, since photos
        // are merged and not replaced as a folder.
        database->upsertFarm(FarmsCompanion{.id = "f3", .name = "Nova"});
        QFile::remove(QDir(LocalDatabase::photosDirectory()).filePath("c1.jpg"));
        writeFile(QDir(LocalDatabase::photosDirectory()).filePath("extra.jpg"), "stays");
        test::runTask(LocalDatabase::disposeInstance());
        // Written after the database is closed, or the closing could interfere. A journal left
        // beside the restored file would belong to another database, and SQLite could try to roll
        // it back into the new one, so the restore has to remove it.
        writeFile(LocalDatabase::currentDatabaseFile() + "-journal", "stale");

        const BackupManifest manifest = test::runTask(service().restoreHbx(archive));
        QCOMPARE(manifest.format, QStringLiteral("bovira.hbx"));
        QCOMPARE(manifest.schemaVersion, qint64(11));
        QCOMPARE(manifest.createdAt, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC));
        QVERIFY(!QFile::exists(LocalDatabase::currentDatabaseFile() + "-journal"));
        QVERIFY(!QFile::exists(LocalDatabase::currentDatabaseFile() + ".restore_tmp"));
        const QDir photos(LocalDatabase::photosDirectory());
        QCOMPARE(readFile(photos.filePath("c1.jpg")), QByteArray("jpeg of c1"));
        QCOMPARE(readFile(photos.filePath("extra.jpg")), QByteArray("stays"));

        // The restore replaces files only; the database is opened afresh to see them. Two farms
        // are left, without f3.
        auto reopened = test::runTask(LocalDatabase::reopenWritableForUser(QStringLiteral("ana")));
        QCOMPARE(reopened->listFarms().size(), 2);
        // Both animals are relinked. The path of c2 pointed to "/old/place" and now leads into the
        // present photo folder under the same file name.
        QCOMPARE(service().relinkLocalPhotos(*reopened), 2);
        QCOMPARE(reopened->getCattle("c1")->localPhotoPath, std::optional(photos.absoluteFilePath("c1.jpg")));
        QCOMPARE(reopened->getCattle("c2")->localPhotoPath, std::optional(photos.absoluteFilePath("c2-photo.png")));
        QCOMPARE(reopened->getCattle("c2")->status, QStringLiteral("dead")); // other columns kept
        // A restore that meets no locked file must not wait at all.
        QVERIFY(m_backupWaits.isEmpty());
    }

    void restoreAcceptsOtherLayouts_data()
    {
        // `database` holds the bytes expected on disk afterwards, so a restore has to put the file
        // in place unchanged. `photos` lists the expected names in the photo folder, directly in
        // it.
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QByteArray>("database");
        QTest::addColumn<QStringList>("photos");
        const QByteArray db = databaseBytes(QStringLiteral("DB"));
        QTest::newRow("only the database") << Entries{{"database.sqlite", db}} << db << QStringList();
        QTest::newRow("under one top folder")
            << Entries{{"top/", ""}, {"top/manifest.json", R"({"format":"bovira.hbx","schema_version":9})"},
                       {"top/database.sqlite", db}, {"top/media/a.jpg", "A"}}
            << db << QStringList({"a.jpg"});
        // Both separators count as folders, so archives packed with backslashes are read like the
        // others.
        QTest::newRow("backslashes") << Entries{{"top\\database.sqlite", db}, {"top\\media\\b.jpg", "B"}}
                                     << db << QStringList({"b.jpg"});
        const QByteArray newer = databaseBytes(QStringLiteral("NEW"));
        // Of two entries for one target the later one is kept: the file under "x/" wins over the
        // first database, and folders under "media/" are dropped, so both photos are called
        // "a.jpg".
        QTest::newRow("last one wins") << Entries{{"database.sqlite", db}, {"x/database.sqlite", newer},
                                                  {"media/a.jpg", "1"}, {"media/deep/a.jpg", "2"}}
                                       << newer << QStringList({"a.jpg"});
        // The helper runs twice with the same arguments and has to give the same bytes for the
        // comparison to hold.
        QTest::newRow("older schema") << Entries{{"database.sqlite", databaseBytes(QStringLiteral("OLD"), 6)}}
                                      << databaseBytes(QStringLiteral("OLD"), 6) << QStringList();
        // This one additional table is tolerated, whereas a table such as "notes" is refused
        // further down.
        const QByteArray probed = withSql(db, "CREATE TABLE _restore_probe (x INTEGER);");
        QTest::newRow("probe table of a reopening cut short") << Entries{{"database.sqlite", probed}} << probed
                                                              << QStringList();
        // The name after the last separator is what counts, and a drive prefix is cut off:
        // "media/C:drive.jpg" becomes "drive.jpg". An entry that leaves no name, as "media/..", is
        // passed over, and a write-ahead log is not taken for a database.
        QTest::newRow("hostile names")
            << Entries{{"database.sqlite", db}, {"media/../../escape.jpg", "x"}, {"media/..\\..\\win.jpg", "x"},
                       {"media/..", "x"}, {"media/C:drive.jpg", "x"}, {"/abs/media/abs.jpg", "x"},
                       {"media/sub/dir/deep.jpg", "x"}, {"database.sqlite-wal", "ignored"}}
            << db << QStringList({"abs.jpg", "deep.jpg", "drive.jpg", "escape.jpg", "win.jpg"});
        // Reserved device names get an underscore in front, with or without an extension, but
        // "console.jpg" merely begins like one and is kept. A forbidden character becomes one
        // underscore: "a<b>|c?.jpg" gives "a_b__c_.jpg". Dots and blanks at the end are replaced
        // too: "dots. ." gives "dots___".
        QTest::newRow("names Windows refuses")
            << Entries{{"database.sqlite", db}, {"media/CON.jpg", "x"}, {"media/lpt1", "x"}, {"media/a<b>|c?.jpg", "x"},
                       {"media/tab\tname*.jpg", "x"}, {"media/quote\".jpg", "x"}, {"media/dots. .", "x"},
                       {"media/console.jpg", "x"}}
            << db
            << QStringList({"_CON.jpg", "_lpt1", "a_b__c_.jpg", "console.jpg", "dots___", "quote_.jpg", "tab_name_.jpg"});
    }

    void restoreAcceptsOtherLayouts()
    {
        QFETCH(Entries, entries);
        QFETCH(QByteArray, database);
        QFETCH(QStringList, photos);
        // The photos from init are deleted first, so that the listing afterwards shows what the
        // archive brought and nothing else.
        const QDir photoDir(LocalDatabase::photosDirectory());
        for (const QString &name : photoDir.entryList(QDir::Files))
            QFile::remove(photoDir.filePath(name));
        writeFile(archivePath(), makeArchive(entries));
        test::runTask(LocalDatabase::disposeInstance());

        // Most rows have no manifest, and the format is still reported as "bovira.hbx": a bare
        // database file is accepted as a backup.
        const BackupManifest manifest = test::runTask(service().restoreHbx(archivePath()));
        QCOMPARE(manifest.format, QStringLiteral("bovira.hbx"));
        QCOMPARE(readFile(LocalDatabase::currentDatabaseFile()), database);
        QCOMPARE(sorted(photoDir.entryList(QDir::Files)), sorted(photos));
        // Nothing landed outside the photo folder.
        QCOMPARE(QDir(m_root->dataFolder()).entryList(QDir::Files), QStringList({"bovira_user_ana.owner", "bovira_user_ana.sqlite"}));
        // The documents folder holds the archive itself and would be a place for a path with ".."
        // to come out.
        QVERIFY(!QFile::exists(QDir(m_root->documents()).filePath("escape.jpg")));
    }

    void restoreRefusesBadArchives_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("message");
        // The photo is much larger than the other entries and does not compress, so the middle of
        // the archive falls inside its data. The rows that cut or damage the archive at half its
        // size depend on that.
        QByteArray noise(20000, Qt::Uninitialized);
        quint32 seed = 7;
        for (char &c : noise)
            c = char((seed = seed * 1103515245u + 12345u) >> 24);
        // The database here is just "DB", which would be refused later. The rows for manifest
        // faults still get the manifest's message, which shows that the manifest is judged before
        // the database.
        const QByteArray good = makeArchive({{"manifest.json", R"({"format":"bovira.hbx"})"}, {"database.sqlite", "DB"},
                                             {"media/a.jpg", noise}});
        QTest::newRow("not a zip") << QByteArray("hello, this is not an archive") << "Backup inválido: ";
        QTest::newRow("empty file") << QByteArray() << "Backup inválido: ";
        // Half of the file has no end record, so there is no directory to read.
        QTest::newRow("truncated") << good.left(good.size() / 2) << "Backup inválido: ";
        // One changed byte leaves directory and headers intact; the fault appears when the photo's
        // data are unpacked or their checksum is compared.
        QByteArray corrupt = good;
        corrupt[corrupt.size() / 2] = char(corrupt.at(corrupt.size() / 2) ^ 0x55); // inside the photo's data
        QTest::newRow("corrupt data") << corrupt << "Backup inválido: ";
        QTest::newRow("no database") << makeArchive({{"manifest.json", R"({"format":"bovira.hbx"})"}})
                                     << "Backup inválido: falta database.sqlite.";
        // The entry's name must match in full, not merely begin with "database.sqlite".
        QTest::newRow("wal alone is no database") << makeArchive({{"database.sqlite-wal", "x"}})
                                                  << "Backup inválido: falta database.sqlite.";
        // The byte 0xff does not occur in UTF-8 at all, so the text is refused before it is read
        // as JSON.
        QTest::newRow("manifest not utf-8") << makeArchive({{"manifest.json", "{\"format\":\"\xff\"}"}, {"database.sqlite", "DB"}})
                                            << "Backup inválido: manifest.json não está em UTF-8.";
        QTest::newRow("manifest not json") << makeArchive({{"manifest.json", "{format"}, {"database.sqlite", "DB"}})
                                           << "Backup inválido: manifest.json ilegível";
        QTest::newRow("manifest not an object") << makeArchive({{"manifest.json", "[1]"}, {"database.sqlite", "DB"}})
                                                << "Backup inválido: manifest.json não é um objeto JSON.";
        QTest::newRow("schema version as text")
            << makeArchive({{"manifest.json", R"({"format":"bovira.hbx","schema_version":"11"})"}, {"database.sqlite", "DB"}})
            << "Backup inválido: \"schema_version\" do manifesto não é um número.";
        QTest::newRow("count as text")
            << makeArchive({{"manifest.json", R"({"format":"bovira.hbx","cattle_count":"2"})"}, {"database.sqlite", "DB"}})
            << "Backup inválido: \"cattle_count\" do manifesto não é um número.";
        QTest::newRow("other format") << makeArchive({{"manifest.json", R"({"format":"other"})"}, {"database.sqlite", "DB"}})
                                      << "Formato de backup desconhecido.";
        // A manifest that is there must state its format. That differs from an archive with no
        // manifest, which is accepted.
        QTest::newRow("missing format") << makeArchive({{"manifest.json", R"({"schema_version":11})"}, {"database.sqlite", "DB"}})
                                        << "Formato de backup desconhecido.";
        // 12 is one above the current schema, 11.
        QTest::newRow("newer schema")
            << makeArchive({{"manifest.json", R"({"format":"bovira.hbx","schema_version":12})"}, {"database.sqlite", "DB"}})
            << "Este backup vem de uma versão mais nova do Bovira (esquema 12)";

        // The database itself must be a sound file of this application.
        const auto withDatabase = [](const QByteArray &database) {
            return makeArchive({{"manifest.json", R"({"format":"bovira.hbx"})"}, {"database.sqlite", database}});
        };
        const QByteArray sound = databaseBytes(QStringLiteral("Restored"));
        QTest::newRow("database not sqlite") << withDatabase("DB")
                                             << "Backup inválido: database.sqlite está corrompido ou não é um banco SQLite.";
        // SQLite takes a file of no bytes for a new, empty database, so the complaint is that it
        // is not ours and not that it is damaged.
        QTest::newRow("database empty") << withDatabase({}) << "Backup inválido: database.sqlite não é um banco do Bovira.";
        // The rest of the message is left open here, as the row compares beginnings.
        QTest::newRow("database truncated") << withDatabase(sound.left(sound.size() / 2))
                                            << "Backup inválido: database.sqlite";
        // The first 4096 bytes, with SQLite's header, stay as they are. The file therefore still
        // looks like a database, and the damage, one byte in 97, is found only when the content
        // behind is checked.
        QByteArray damaged = sound;
        for (qsizetype i = 4096; i < damaged.size(); i += 97)
            damaged[i] = char(damaged.at(i) ^ 0x5a);
        QTest::newRow("database damaged") << withDatabase(damaged)
                                          << "Backup inválido: database.sqlite está corrompido ou não é um banco SQLite.";
        // The version 3 would be acceptable, so the missing tables must give it away. The row
        // below is the reverse: a table named farms, but a version of 0.
        QTest::newRow("another application's database")
            << withDatabase(sqliteBytes("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); PRAGMA user_version = 3;"))
            << "Backup inválido: database.sqlite não é um banco do Bovira (faltam as tabelas farms, modules, paddocks, "
               "cattle, sync_meta";
        QTest::newRow("database without a version") << withDatabase(sqliteBytes("CREATE TABLE farms (id TEXT);"))
                                                    << "Backup inválido: database.sqlite não é um banco do Bovira.";
        // The manifest states no version, so the 12 comes from the database file. A check of the
        // manifest alone would let this one through.
        QTest::newRow("database newer than the manifest says")
            << withDatabase(databaseBytes(QStringLiteral("Future"), 12))
            << "Este backup vem de uma versão mais nova do Bovira (esquema 12)";
        // Schema objects of its own would act on the restored data.
        const QString foreign = QStringLiteral("Backup inválido: database.sqlite tem objetos que não são do esquema 11 "
                                               "do Bovira (");
        // Such a trigger would run inside the application's own writes, emptying the queue of
        // changes still to be sent. That is why a sound file with an added object is refused and
        // not just cleaned.
        QTest::newRow("a trigger that empties the queue")
            << withDatabase(withSql(sound, "CREATE TRIGGER wipe AFTER INSERT ON sync_queue "
                                           "BEGIN DELETE FROM sync_queue; END;"))
            << foreign + QStringLiteral("gatilho \u201cwipe\u201d).");
        QTest::newRow("a view")
            << withDatabase(withSql(sound, "CREATE VIEW herd AS SELECT id FROM cattle;"))
            << foreign + QStringLiteral("visão \u201cherd\u201d).");
        QTest::newRow("an index")
            << withDatabase(withSql(sound, "CREATE INDEX by_uid ON cattle (uid);"))
            << foreign + QStringLiteral("índice \u201cby_uid\u201d).");
        // A unique index brings a rule of its own: two farms of one name would make an ordinary
        // write fail.
        QTest::newRow("a unique index")
            << withDatabase(withSql(sound, "CREATE UNIQUE INDEX one_farm ON farms (name);"))
            << foreign + QStringLiteral("índice \u201cone_farm\u201d).");
        QTest::newRow("a table")
            << withDatabase(withSql(sound, "CREATE TABLE notes (body TEXT);"))
            << foreign + QStringLiteral("tabela \u201cnotes\u201d).");
        // The message names three objects and counts the rest: a, b and c are shown and the
        // trigger d is the "mais 1". This keeps it short however many there are.
        QTest::newRow("many")
            << withDatabase(withSql(sound, "CREATE TABLE a (x); CREATE TABLE b (x); CREATE VIEW c AS SELECT 1;"
                                           "CREATE TRIGGER d AFTER DELETE ON farms BEGIN SELECT 1; END;"))
            << foreign + QStringLiteral("tabela \u201ca\u201d, tabela \u201cb\u201d, visão \u201cc\u201d e mais 1).");
        // A photo is no bomb: its size and its compression are bounded.
        QTest::newRow("photo beyond 32 MiB")
            << makeArchive({{"database.sqlite", sound}, {"media/big.jpg", noiseBytes((32 << 20) + 1)}})
            << QStringLiteral("Backup inválido: a foto \u201cbig.jpg\u201d é grande demais (mais de 32 MiB).");
        // 1 MiB of zeros shrinks to roughly a thousandth, well past 100 to 1, while its size is
        // far below 32 MiB.
        QTest::newRow("photo compressed more than 100 to 1")
            << makeArchive({{"database.sqlite", sound}, {"media/x/flat.jpg", QByteArray(1 << 20, '\0')}})
            << QStringLiteral("Backup inválido: a foto \u201cflat.jpg\u201d está comprimida demais para uma foto "
                              "(mais de 100 para 1).");
        // Entry 1 is the photo. The directory claims 2,147,483,648 bytes for 4096 real ones, so
        // the refusal must rest on the stated size. The number has its top bit set and would turn
        // negative in a signed 32-bit variable.
        QTest::newRow("photo that says it holds 2 GiB")
            << withStatedSize(makeArchive({{"database.sqlite", sound}, {"media/huge.jpg", noiseBytes(4096)}}), 1,
                              0x80000000u)
            << QStringLiteral("Backup inválido: a foto \u201chuge.jpg\u201d é grande demais (mais de 32 MiB).");
        // The 21 directory records lead to one stream of 200,000 bytes. Each photo is within the
        // limits by itself, yet together they would unpack to 4,200,000 bytes.
        QTest::newRow("photos sharing one stream")
            << withSharedStream(makeArchive({{"database.sqlite", sound}, {"media/a.jpg", noiseBytes(200000)}}), 1, 20)
            << QStringLiteral("Backup inválido: as entradas do ZIP se sobrepõem.");
        QTest::newRow("photo name too long")
            << makeArchive({{"database.sqlite", sound}, {"media/" + QString(300, QLatin1Char('a')) + ".jpg", "x"}})
            << "Backup inválido: o nome da foto \u201caaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\u2026\u201d é longo demais.";
    }

    void restoreRefusesBadArchives()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, message);
        writeFile(archivePath(), archive);
        test::runTask(LocalDatabase::disposeInstance());
        // Taken after the database is closed, since closing may still change the file.
        const QByteArray before = fingerprint();
        try {
            test::runTask(service().restoreHbx(archivePath()));
            QFAIL("the restore should fail");
        } catch (const BackupException &error) {
            // Beginnings are compared, so a row may leave out a tail that depends on SQLite or on
            // the parser. The bound on the length makes sure that names from the archive cannot
            // fill the message.
            QVERIFY2(error.message().startsWith(message), qPrintable(error.message()));
            QVERIFY2(error.message().size() < 300, qPrintable(error.message()));
        }
        QVERIFY(m_backupWaits.isEmpty()); // nothing here is worth a retry
        QCOMPARE(fingerprint(), before);
        QCOMPARE(entriesOf(m_root->dataFolder()),
                 QStringList({"bovira_user_ana.owner", "bovira_user_ana.sqlite", "photos"}));
    }

    void exportIsOneStateWhileWritesGoOn()
    {
        auto database = LocalDatabase::instance();
        // 3000 rows with 200 characters each make about 600,000 bytes of notes. At the 4 pages a
        // step set below, the copy takes many turns of the event loop, which gives the writer its
        // chances.
        database->transaction([&] {
            for (int i = 0; i < 3000; ++i)
                database->upsertCattle(CattleCompanion{.id = QStringLiteral("k%1").arg(i), .farmId = "f1",
                                                       .uid = QString::number(i), .notes = QString(200, 'n')});
        });
        // Every write rewrites the whole herd in one transaction: a copy that
        // catches part of one shows two generations.
        int generation = 0;
        int writesDuringExport = 0;
        bool exporting = true;
        QTimer writer;
        // A timer of 0 ms fires whenever the event loop is free, which is between two steps of the
        // copy. The flag makes later ticks do nothing once the export has ended.
        QObject::connect(&writer, &QTimer::timeout, [&] {
            if (!exporting)
                return;
            ++generation;
            ++writesDuringExport;
            database->customStatement(QStringLiteral("UPDATE cattle SET notes = 'generation %1';").arg(generation));
        });
        writer.start(0);
        BackupService slow = service();
        slow.setCopyPagesPerStep(4);
        const QString target = archivePath("busy.hbx");
        test::runTask(slow.exportHbx(database, target, std::nullopt));
        exporting = false;
        // Guards the test itself: with few or no writes in between, the single generation found
        // below would prove nothing.
        QVERIFY2(writesDuringExport > 5, "the writes should interleave with the copy");

        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        ZipReader reader(&file);
        // Entry 1 is the database. A single distinct value among the k rows means that the copy
        // holds one moment; text beginning with "generation " shows that this moment lies after
        // the first write.
        const DatabaseContent archived = contentOf(reader.readAll(reader.entries().at(1), 1 << 30),
                                                   QStringLiteral("SELECT DISTINCT notes FROM cattle WHERE id LIKE 'k%';"));
        QCOMPARE(archived.integrity, QStringLiteral("ok"));
        QCOMPARE(archived.extra.size(), 1);
        QVERIFY(archived.extra.first().startsWith(QStringLiteral("generation ")));
    }

    // A copy that runs while a transaction in slices is open copies the
    // state before it or after it, never a part: its steps wait while the
    // transaction is open, and pages that it spills to the file before the
    // commit are mended in the copy when it rolls back.
    void copyDuringATransactionInSlices_data()
    {
        // copyFirst decides which of the two operations is started at once; the other follows at
        // the third tick. commit decides whether the transaction ends well or throws at its last
        // row.
        QTest::addColumn<bool>("copyFirst");
        QTest::addColumn<bool>("commit");
        QTest::newRow("copy under way when the transaction opens; commit") << true << true;
        QTest::newRow("copy under way when the transaction opens; rollback") << true << false;
        QTest::newRow("copy started inside the transaction; commit") << false << true;
        QTest::newRow("copy started inside the transaction; rollback") << false << false;
    }

    void copyDuringATransactionInSlices()
    {
        QFETCH(bool, copyFirst);
        QFETCH(bool, commit);
        auto database = LocalDatabase::instance();
        // About 500,000 bytes of notes spread over 1000 rows give a one-page-a-step copy plenty to
        // do while the transaction runs.
        database->transaction([&] {
            for (int i = 0; i < 1000; ++i)
                database->upsertCattle(CattleCompanion{.id = QStringLiteral("k%1").arg(i), .farmId = "f1",
                                                       .uid = QString::number(i), .notes = QString(500, 'k')});
        });
        // A small page cache: the transaction writes pages to the file before
        // its end.
        database->customStatement(QStringLiteral("PRAGMA cache_size = 16;"));
        constexpr int kRows = 400;
        // Shared, because the step function is copied into the coroutine and the count has to
        // survive from slice to slice.
        auto next = std::make_shared<int>(0);
        // One call does one row and returns true while there is more to do. Without commit, the
        // call for row 399 throws, so 399 rows have been written by then and must all be undone.
        const auto step = [database, next, commit] {
            if (*next >= kRows)
                return false;
            const int i = (*next)++;
            if (!commit && i == kRows - 1)
                throw StateError(QStringLiteral("late failure"));
            database->upsertCattle(CattleCompanion{.id = QStringLiteral("n%1").arg(i), .farmId = "f1",
                                                   .uid = QString::number(i), .notes = QString(500, 'n')});
            // Changes an old row besides adding a new one, so both new pages and rewritten pages
            // occur in the transaction.
            database->update<Cattle>(CattleCompanion{.notes = QStringLiteral("changed %1").arg(i)},
                                     eq(Cattle::id, QStringLiteral("k%1").arg(i)));
            return true;
        };
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("copy.sqlite"));
        // Optional, because one of the two tasks does not exist until the third tick.
        std::optional<QCoro::Task<>> copying;
        std::optional<QCoro::Task<>> writing;
        int ticks = 0;
        int copyTurnsInside = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            ++ticks;
            // Counts the turns in which the copy is unfinished while the transaction is open. It
            // is the proof that the two overlapped.
            if (copying && !copying->isReady() && database->inSlicedTransaction())
                ++copyTurnsInside;
            // Exactly the third tick starts the second operation, so it is started once and the
            // first has had some turns before.
            if (ticks != 3)
                return;
            if (copyFirst)
                writing.emplace(database->transactionInSlices(step, std::chrono::microseconds(0)));
            else
                copying.emplace(database->copyTo(copy, 1));
        });
        ticker.start(0);
        if (copyFirst)
            copying.emplace(database->copyTo(copy, 1));
        else
            writing.emplace(database->transactionInSlices(step, std::chrono::microseconds(0)));
        // Runs the event loop until both tasks are done. The existence of each is asked first,
        // since one of them is empty for the first ticks.
        QTRY_VERIFY(copying && writing && copying->isReady() && writing->isReady());
        ticker.stop();
        // Takes the exception out of the finished task; an empty string means that it ended
        // without one.
        QCOMPARE(test::failureOf<StateError>(std::move(*writing)), commit ? QString() : QStringLiteral("late failure"));
        test::runTask(std::move(*copying));
        QVERIFY2(copyTurnsInside >= 3, qPrintable(QString::number(copyTurnsInside)));

        // The query puts two counts into one text: rows added and rows changed. "400 400" is the
        // state after the commit and "0 0" the one before it; a torn copy would show something in
        // between.
        const DatabaseContent copied = contentOf(readFile(copy), QStringLiteral(
            "SELECT (SELECT COUNT(*) FROM cattle WHERE id LIKE 'n%') || ' ' || "
            "(SELECT COUNT(*) FROM cattle WHERE notes LIKE 'changed %');"));
        QCOMPARE(copied.integrity, QStringLiteral("ok"));
        QCOMPARE(copied.extra, QStringList({commit ? QStringLiteral("400 400") : QStringLiteral("0 0")}));
    }

    void exportFailsWhenTheDatabaseClosesMeanwhile()
    {
        auto database = LocalDatabase::instance();
        database->transaction([&] {
            for (int i = 0; i < 500; ++i)
                database->upsertCattle(CattleCompanion{.id = QStringLiteral("k%1").arg(i), .farmId = "f1",
                                                       .uid = QString::number(i), .notes = QString(500, 'n')});
        });
        BackupService slow = service();
        // One page a step leaves the copy unfinished when the timer closes the database on the
        // next turn of the event loop.
        slow.setCopyPagesPerStep(1);
        QTimer::singleShot(0, database.get(), [database] { database->close(); });
        const QString message = test::failureOf<BackupException>(slow.exportHbx(database, archivePath(), std::nullopt));
        QVERIFY2(message.startsWith(QStringLiteral("Falha ao copiar o banco local: ")), qPrintable(message));
        // Neither an archive nor the temporary copy in the data folder may survive the failure.
        QVERIFY(!QFile::exists(archivePath()));
        QCOMPARE(entriesOf(m_root->dataFolder()),
                 QStringList({"bovira_user_ana.owner", "bovira_user_ana.sqlite", "photos"}));
    }

    void failedReplacementPutsThePreviousDatabaseBack_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("message");
        // The database itself has been moved aside when its journal is refused, so the restore
        // fails half-way through clearing the place.
        QTest::newRow("a companion held by another program")
            << QStringLiteral("bovira_user_ana.sqlite-journal")
            << QStringLiteral("Não foi possível liberar o banco local (ainda em uso).");
        // Here the old files are all aside already and the staged file is the one that cannot
        // move.
        QTest::newRow("the restored file cannot be moved in")
            << QStringLiteral("database.sqlite") << QStringLiteral("Falha ao gravar o banco restaurado: ");
    }

    void failedReplacementPutsThePreviousDatabaseBack()
    {
        QFETCH(QString, refused);
        QFETCH(QString, message);
        writeFile(archivePath(), makeArchive({{"database.sqlite", databaseBytes(QStringLiteral("Restored"))}}));
        test::runTask(LocalDatabase::disposeInstance());
        const QString current = LocalDatabase::currentDatabaseFile();
        // Gives the database a companion, so that there is a second file to move aside, which the
        // first row then refuses.
        writeFile(current + "-journal", "");
        const QByteArray before = fingerprint();

        BackupService held = service();
        QStringList renamed;
        // Refuses by the name of the source. Moving a file back starts from a name with a suffix,
        // so it is not caught by this rule and the undoing can succeed.
        held.setRenamer([&](const QString &from, const QString &to) {
            if (QFileInfo(from).fileName() == refused)
                return false;
            renamed << QFileInfo(from).fileName();
            return QFile::rename(from, to);
        });
        const QString failure = test::failureOf<BackupException>(held.restoreHbx(archivePath()));
        QVERIFY2(failure.startsWith(message), qPrintable(failure));
        // Without this check the test would also pass if the restore had given up before moving
        // anything.
        QVERIFY(renamed.contains(QStringLiteral("bovira_user_ana.sqlite"))); // it had been moved aside
        QCOMPARE(fingerprint(), before);
        QCOMPARE(entriesOf(m_root->dataFolder()),
                 QStringList({"bovira_user_ana.owner", "bovira_user_ana.sqlite", "bovira_user_ana.sqlite-journal", "photos"}));
        auto reopened = openAna();
        QCOMPARE(reopened->listFarms().size(), 2);
    }

    void interruptedWorkIsMendedAtTheNextOpening_data()
    {
        // Tells whether a database lies at the normal place when the next opening happens. That
        // decides between bringing the old one back and dropping it.
        QTest::addColumn<bool>("restoredInPlace");
        QTest::addColumn<QStringList>("farms");
        QTest::addColumn<QStringList>("files");
        // Before: the previous database and its journal come back (the
        // journal, empty, goes as the file opens with its write-ahead log).
        QTest::newRow("killed before the new database was in place")
            << false << QStringList({"Boa Vista", "Água Limpa"})
            << QStringList({"bovira_user_ana.owner", "bovira_user_ana.sqlite", "notes.txt", "photos"});
        // After: the aside copies go.
        QTest::newRow("killed after the new database was in place")
            << true << QStringList({"Restored"}) << QStringList({"bovira_user_ana.owner", "bovira_user_ana.sqlite", "notes.txt", "photos"});
    }

    void interruptedWorkIsMendedAtTheNextOpening()
    {
        QFETCH(bool, restoredInPlace);
        QFETCH(QStringList, farms);
        QFETCH(QStringList, files);
        test::runTask(LocalDatabase::disposeInstance());
        const QString current = LocalDatabase::currentDatabaseFile();
        // Builds by hand the state a kill would leave: the old database and its journal under the
        // aside suffix, with no restore journal to explain them.
        QVERIFY(QFile::rename(current, current + scratch::kAsideSuffix));
        writeFile(current + "-journal" + scratch::kAsideSuffix, "");
        if (restoredInPlace)
            writeFile(current, databaseBytes(QStringLiteral("Restored")));
        const QDir folder(m_root->dataFolder());
        // One of each kind of scratch: staging folder, snapshot of an export, temporary file of a
        // restore. They go in both rows, while "notes.txt" is nobody's scratch and stays.
        writeFile(folder.filePath(scratch::kStagingPrefix + QStringLiteral("abc123/database.sqlite")), "half");
        writeFile(folder.filePath(scratch::kStagingPrefix + QStringLiteral("abc123/media/c1.jpg")), "half");
        writeFile(folder.filePath(scratch::kSnapshotPrefix + QStringLiteral("1234.sqlite")), "copy");
        writeFile(current + scratch::kOldTemporarySuffix, "old temporary");
        writeFile(folder.filePath(QStringLiteral("notes.txt")), "not ours");

        auto reopened = openAna();
        QStringList names;
        for (const FarmRow &farm : reopened->listFarms())
            names << farm.name;
        QCOMPARE(names, farms);
        QCOMPARE(sorted(entriesOf(folder.path())), files);
    }

    // A restore killed at any step, in any of its moves and removals, leaves
    // at the next opening the database and the photos both from before or
    // both from the archive, and nothing of the restore behind.
    void aRestoreCutShortLeavesAConsistentPair()
    {
        // c1.jpg replaces a photo and n1.jpg is new, so going back must both return a file and
        // delete one. c2-photo.png is not in the archive and must survive either way.
        writeFile(archivePath(), makeArchive({{"database.sqlite", databaseBytes(QStringLiteral("Restored"))},
                                              {"media/c1.jpg", "archived c1"},
                                              {"media/n1.jpg", "archived n1"}}));
        const QString data = m_root->dataFolder();
        const QString photos = LocalDatabase::photosDirectory();
        const QMap<QString, QByteArray> photosBefore = filesIn(photos);
        QMap<QString, QByteArray> photosRestored = photosBefore;
        photosRestored.insert(QStringLiteral("c1.jpg"), "archived c1");
        photosRestored.insert(QStringLiteral("n1.jpg"), "archived n1");

        // Every state a kill could leave: one copy of the data folder before
        // each step, and one at the end.
        QTemporaryDir snapshots;
        int taken = 0;
        BackupService observed = service();
        // The observer is called in front of each step, so a copy made there is what a kill at
        // that point would leave on disk.
        observed.setStepObserver([&] { copyFolder(data, snapshots.filePath(QString::number(taken++))); });
        RestoreWorkflow workflow(observed, {});
        test::runTask(workflow.run(archivePath(), QStringLiteral("ana"), QStringLiteral("ana")));
        copyFolder(data, snapshots.filePath(QString::number(taken++)));
        // A lower bound on the number of states, so that the loop below cannot pass for want of
        // steps observed.
        QVERIFY2(taken >= 8, qPrintable(QString::number(taken)));

        int fromBefore = 0;
        int fromArchive = 0;
        for (int i = 0; i < taken; ++i) {
            const QByteArray state = QByteArray("killed before step ") + QByteArray::number(i);
            // The instance is disposed before its folder is deleted and replaced by the saved
            // state, so that no open file is pulled away.
            test::runTask(LocalDatabase::disposeInstance());
            QVERIFY(QDir(data).removeRecursively());
            copyFolder(snapshots.filePath(QString::number(i)), data);

            // Cleared for each state, since the check below wants exactly the notices of this one
            // opening.
            m_notices.clear();
            auto reopened = openAna();
            QStringList farms;
            for (const FarmRow &farm : reopened->listFarms())
                farms << farm.name;
            // The user is told which data are in use: those from before a
            // restore cut short (it has copied the archive before its first
            // step), or the archive's from a restore whose end was cut
            // short; nothing after it ended.
            const bool ended = i == taken - 1;
            // The farms decide which side the opening came out on, and the photos must then match
            // the same side. A mixture of the two fails in either branch.
            if (farms == QStringList({"Boa Vista", "Água Limpa"})) {
                ++fromBefore;
                QVERIFY2(filesIn(photos) == photosBefore, state.constData());
                QVERIFY2(m_notices == QStringList{kRestoreUndone},
                         qPrintable(state + ": " + m_notices.join(QLatin1Char('|'))));
            } else {
                ++fromArchive;
                QVERIFY2(farms == QStringList({"Restored"}), state.constData());
                QVERIFY2(filesIn(photos) == photosRestored, state.constData());
                QVERIFY2(m_notices == (ended ? QStringList() : QStringList{kRestoreKept}),
                         qPrintable(state + ": " + m_notices.join(QLatin1Char('|'))));
            }
            // Nor the copy of the archive that the restore read.
            QVERIFY2(QDir(QDir(data).filePath(QStringLiteral("exports"))).entryList(QDir::Files | QDir::Hidden).isEmpty(),
                     state.constData());
            // The exports folder was used for the restore's own copy of the archive and may
            // remain, but empty.
            QStringList left = entriesOf(data);
            left.removeAll(QStringLiteral("exports"));
            QVERIFY2(left == QStringList({"bovira_user_ana.owner", "bovira_user_ana.sqlite", "photos"}),
                     qPrintable(state + ": " + left.join(QLatin1Char(' '))));
            // Staged or previous photo folders must not be left next to the user's own.
            QCOMPARE(QDir(QFileInfo(photos).path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"ana"}));
        }
        // Both outcomes must occur among the states, or the steps would not span the moment at
        // which the restore takes effect.
        QVERIFY(fromBefore > 0);
        QVERIFY(fromArchive > 0);
    }

    // A restore cut short whose database cannot go back yet leaves the
    // restored pair as it is and refuses to open it half turned back; once
    // the database can go back, the photos follow it.
    void aPairThatCannotGoBackYetIsNotOpened()
    {
        test::runTask(LocalDatabase::disposeInstance());
        const QString current = LocalDatabase::currentDatabaseFile();
        const QDir photos(LocalDatabase::photosDirectory());
        // The journal states what a restore has moved: the database, the photos it placed, and
        // those of them that had a predecessor. Here c1.jpg had one and n1.jpg had not.
        RestoreJournal journal;
        journal.database = current;
        journal.photos = photos.path();
        journal.staging = QDir(m_root->dataFolder()).filePath(scratch::kStagingPrefix + QStringLiteral("cut"));
        journal.previousDatabaseSuffixes = QStringList({QString()});
        journal.photoNames = QStringList({"c1.jpg", "n1.jpg"});
        journal.replacedPhotos = QStringList({"c1.jpg"});
        QString error;
        QVERIFY(journal.write(&error));
        // From here on the disk is put into the state after a complete swap, except that a folder
        // blocks the place of the database. That the folder holds a file keeps it from being
        // removed like an empty one.
        QVERIFY(QFile::rename(current, current + scratch::kAsideSuffix));
        QVERIFY(QDir().mkpath(journal.stagedPhotosFolder()));
        writeFile(journal.previousPhotoPath("c1.jpg"), "jpeg of c1");
        writeFile(photos.filePath("c1.jpg"), "archived c1");
        writeFile(photos.filePath("n1.jpg"), "archived n1");
        // Something that is no file stands where the restored database was.
        writeFile(current + "/held", "x");

        // openForUser returns normally even now; the refusal comes from the first query, which is
        // when the file is really opened.
        auto held = test::runTask(LocalDatabase::openForUser(QStringLiteral("ana"), true));
        try {
            held->listFarms();
            QFAIL("a database half turned back should not open");
        } catch (const DatabaseException &failure) {
            QVERIFY2(failure.message().startsWith(QStringLiteral("Uma restauração interrompida não pôde ser desfeita")),
                     qPrintable(failure.message()));
        }
        // The photos stay as restored, because turning them back while the database cannot follow
        // would mix two states. Journal and aside copy stay too, as the next attempt needs them.
        QCOMPARE(readFile(photos.filePath("c1.jpg")), QByteArray("archived c1"));
        QCOMPARE(readFile(photos.filePath("n1.jpg")), QByteArray("archived n1"));
        QVERIFY(QFile::exists(journal.path()));
        QVERIFY(QFile::exists(current + scratch::kAsideSuffix));

        // The failed instance is let go before the obstacle is removed, so that the second opening
        // starts anew.
        held.reset();
        test::runTask(LocalDatabase::disposeInstance());
        QVERIFY(QDir(current).removeRecursively());
        auto reopened = test::runTask(LocalDatabase::openForUser(QStringLiteral("ana"), true));
        QCOMPARE(reopened->listFarms().size(), 2);
        // c1.jpg returns from the staging folder, while n1.jpg is deleted, having had no
        // predecessor.
        QCOMPARE(readFile(photos.filePath("c1.jpg")), QByteArray("jpeg of c1"));
        QVERIFY(!QFile::exists(photos.filePath("n1.jpg")));
        QCOMPARE(entriesOf(m_root->dataFolder()),
                 QStringList({"bovira_user_ana.owner", "bovira_user_ana.sqlite", "photos"}));
    }

    // A journal that is not one that a restore writes is never obeyed: it
    // is set aside (renamed, with a notice) or, shaped like one but with
    // nothing aside, turned back without a move, and the data open as they
    // are. {staging} stands for the staging folder of the row.
    void untrustedJournalsTouchNothing_data()
    {
        // The name the journal is written under, the text in it, whether a staging folder exists,
        // whether the database is left with SQLite's own journal, and whether the restore journal
        // is expected to be renamed and kept.
        QTest::addColumn<QString>("journalName");
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<bool>("staging");
        QTest::addColumn<bool>("hotJournal");
        QTest::addColumn<bool>("setAside");
        const QByteArray ana = "bovira_user_ana.sqlite.restore_journal";
        // Builds the JSON as plain text, not with the journal's own writer, so that rows can state
        // values which that writer might not produce. The last three arguments are inserted as raw
        // JSON, which allows a number where a list belongs.
        const auto journal = [](const QByteArray &database, const QByteArray &photos, const QByteArray &staging,
                                const QByteArray &previous, const QByteArray &placed,
                                const QByteArray &replaced) -> QByteArray {
            return "{\"database\":\"" + database + "\",\"photos\":\"" + photos + "\",\"staging\":\"" + staging
                   + "\",\"previous_database\":" + previous + ",\"photos_placed\":" + placed
                   + ",\"photos_replaced\":" + replaced + "}";
        };
        const QByteArray db = "bovira_user_ana.sqlite";
        const QByteArray photos = "photos/ana";
        QTest::newRow("no previous database")
            << QString(ana) << journal(db, photos, "{staging}", "[]", "[]", "[]") << true << false << true;
        // The journal has the right shape but no previous database lies aside. Obeying its list
        // would delete two of the user's photos; it is dropped without a rename.
        QTest::newRow("the user's photos as placed ones, nothing aside")
            << QString(ana) << journal(db, photos, "{staging}", "[\"\"]", "[\"c1.jpg\",\"c2-photo.png\"]", "[]")
            << true << false << false;
        // The staging folder is removed after a restore, so a journal that names the photo folder
        // there could have them all deleted.
        QTest::newRow("the photo folder as staging")
            << QString(ana) << journal(db, photos, "photos", "[\"\"]", "[]", "[]") << true << false << true;
        QTest::newRow("a staging folder outside the data folder")
            << QString(ana) << journal(db, photos, "../.restore_staging_x", "[\"\"]", "[]", "[]") << true << false << true;
        QTest::newRow("a staging folder that is not there")
            << QString(ana) << journal(db, photos, ".restore_staging_gone", "[\"\"]", "[\"c1.jpg\"]", "[]")
            << false << false << true;
        QTest::newRow("another user's journal without a previous database")
            << QStringLiteral("bovira_user_bia.sqlite.restore_journal")
            << journal("bovira_user_bia.sqlite", "photos/bia", "{staging}", "[]", "[]", "[]") << true << false << true;
        // File name and content disagree: the journal lies under ana's database but names bia's.
        QTest::newRow("another user's database in this user's journal")
            << QString(ana) << journal("bovira_user_bia.sqlite", photos, "{staging}", "[\"\"]", "[]", "[]") << true
            << false << true;
        QTest::newRow("another user's photo folder")
            << QString(ana) << journal(db, "photos/bia", "{staging}", "[\"\"]", "[\"b.jpg\"]", "[]") << true << false
            << true;
        QTest::newRow("a file that is no database's")
            << QStringLiteral("notes.txt.restore_journal") << journal("notes.txt", photos, "{staging}", "[\"\"]", "[]", "[]")
            << true << false << true;
        QTest::newRow("a suffix of another file")
            << QString(ana) << journal(db, photos, "{staging}", "[\"\",\"-x\"]", "[]", "[]") << true << false << true;
        // Joined to the photo folder, this name would lead out of it, so names with a path are not
        // accepted.
        QTest::newRow("a photo name with a path")
            << QString(ana) << journal(db, photos, "{staging}", "[\"\"]", "[\"../../escape.jpg\"]", "[]") << true
            << false << true;
        // Photos replaced must be a part of photos placed; a list that breaks this cannot come
        // from a restore.
        QTest::newRow("a replaced photo that was not placed")
            << QString(ana) << journal(db, photos, "{staging}", "[\"\"]", "[]", "[\"c1.jpg\"]") << true << false << true;
        QTest::newRow("an absolute path elsewhere")
            << QString(ana) << journal("/tmp/bovira_user_ana.sqlite", photos, "{staging}", "[\"\"]", "[]", "[]") << true
            << false << true;
        QTest::newRow("empty") << QString(ana) << QByteArray() << true << false << true;
        QTest::newRow("unreadable") << QString(ana) << QByteArray("{\"database\":") << true << false << true;
        QTest::newRow("not an object") << QString(ana) << QByteArray("[]") << true << false << true;
        QTest::newRow("a number for a list")
            << QString(ana) << journal(db, photos, "{staging}", "1", "[]", "[]") << true << false << true;
        // SQLite's own journal must be left for SQLite, which needs it to repair the database. The
        // restore journal disappears without being kept, as nothing lies aside.
        QTest::newRow("beside SQLite's hot journal")
            << QString(ana) << journal(db, photos, "{staging}", "[\"\"]", "[]", "[]") << true << true << false;
    }

    void untrustedJournalsTouchNothing()
    {
        QFETCH(QString, journalName);
        QFETCH(QByteArray, journal);
        QFETCH(bool, staging);
        QFETCH(bool, hotJournal);
        QFETCH(bool, setAside);
        test::runTask(LocalDatabase::disposeInstance());
        const QDir data(m_root->dataFolder());
        const QString current = LocalDatabase::currentDatabaseFile();
        const QString stagingFolder = data.filePath(scratch::kStagingPrefix + QStringLiteral("x1"));
        if (staging) {
            // "media" and "previous" are the subfolders that a staging folder of a restore has, so
            // the rows fail for the journal's content and not for a missing folder.
            QVERIFY(QDir().mkpath(QDir(stagingFolder).filePath(QStringLiteral("media"))));
            QVERIFY(QDir().mkpath(QDir(stagingFolder).filePath(QStringLiteral("previous"))));
        }
        // Another user's files, which no journal of ana's may touch.
        const QByteArray bia = databaseBytes(QStringLiteral("Bia"));
        writeFile(data.filePath(QStringLiteral("bovira_user_bia.sqlite")), bia);
        writeFile(data.filePath(QStringLiteral("photos/bia/b.jpg")), "bia's photo");
        if (hotJournal) {
            const CrashedPair crashed = crashedInTheMiddleOfAWrite(readFile(current));
            // Makes sure that the crash is a real one: there is a journal, and the file read
            // without it shows other farms than before.
            QVERIFY(!crashed.journal.isEmpty());
            QVERIFY(contentOf(crashed.database).farms != QStringList({"Boa Vista", "Água Limpa"}));
            writeFile(current, crashed.database);
            writeFile(current + QStringLiteral("-journal"), crashed.journal);
        }
        const QMap<QString, QByteArray> photosBefore = filesIn(LocalDatabase::photosDirectory());
        // The name alone is inserted, since the rows give paths relative to the data folder.
        journal.replace("{staging}", QFileInfo(stagingFolder).fileName().toUtf8());
        writeFile(data.filePath(journalName), journal);

        auto reopened = test::runTask(LocalDatabase::openForUser(QStringLiteral("ana"), true));
        QStringList farms;
        for (const FarmRow &farm : reopened->listFarms())
            farms << farm.name;
        QCOMPARE(farms, QStringList({"Boa Vista", "Água Limpa"}));
        // With the hot journal this shows that SQLite could roll back the half-written pages; the
        // other rows pass it with an untouched file.
        QCOMPARE(reopened->customSelect(QStringLiteral("PRAGMA integrity_check;")).first().values.front(),
                 SqlValue(QStringLiteral("ok")));
        // f1 has two animals, of which c2 is dead, and the count expected is 1. A row left over
        // from the crashed transaction would raise it.
        QCOMPARE(reopened->countCattle(QStringLiteral("f1")), 1);
        QCOMPARE(filesIn(LocalDatabase::photosDirectory()), photosBefore);
        QCOMPARE(readFile(data.filePath(QStringLiteral("bovira_user_bia.sqlite"))), bia);
        QCOMPARE(readFile(data.filePath(QStringLiteral("photos/bia/b.jpg"))), QByteArray("bia's photo"));
        QVERIFY(QFileInfo(data.filePath(QStringLiteral("photos"))).isDir());
        // Under its own name no journal may stay, or each opening would meet it again. Those set
        // aside have a longer name and do not match this pattern.
        QCOMPARE(data.entryList({QStringLiteral("*.restore_journal")}, QDir::Files | QDir::Hidden), QStringList());
        const QStringList kept = data.entryList({journalName + QStringLiteral("-set-aside-*")}, QDir::Files | QDir::Hidden);
        // A staging folder is a restore cut short before it took effect: the
        // user hears so, after the notice of a journal set aside.
        QStringList notices = m_notices;
        if (staging) {
            QVERIFY(!notices.isEmpty());
            // Taken off the end, so that what remains concerns the journal alone.
            QCOMPARE(notices.takeLast(), kRestoreUndone);
        }
        if (setAside) {
            QCOMPARE(kept.size(), 1);
            // The file is kept with its content unchanged, so that it can still be examined.
            QCOMPARE(readFile(data.filePath(kept.first())), journal);
            QCOMPARE(notices.size(), 1);
            QVERIFY2(notices.first().contains(journalName), qPrintable(notices.first()));
        } else {
            QCOMPARE(kept, QStringList());
            QCOMPARE(notices, QStringList());
        }
    }

    // The journal names the database, the photo folder and the staging
    // folder by where they are, even when the data folder was reached
    // through a relative path: a restore killed in its swap is turned back.
    void aJournalWrittenUnderARelativePathIsTurnedBack()
    {
        test::runTask(LocalDatabase::disposeInstance());
        const QString before = QDir::currentPath();
        // Returns to the earlier working folder even when a check leaves the function early;
        // otherwise the tests after it would run in a folder that is about to go.
        const auto restoreWorkingFolder = qScopeGuard([&] { QDir::setCurrent(before); });
        QVERIFY(QDir::setCurrent(m_root->documents()));
        const QString current = LocalDatabase::currentDatabaseFile();
        const QString photos = LocalDatabase::photosDirectory();
        RestoreJournal journal;
        // The three paths are relative to the documents folder, which is the working folder at
        // this point; the data folder is "Bovira" beneath it.
        journal.database = QDir::current().relativeFilePath(current);
        journal.photos = QDir::current().relativeFilePath(photos);
        journal.staging = QStringLiteral("Bovira/") + scratch::kStagingPrefix + QStringLiteral("rel");
        journal.previousDatabaseSuffixes = QStringList({QString()});
        journal.photoNames = QStringList({"c1.jpg", "n1.jpg"});
        journal.replacedPhotos = QStringList({"c1.jpg"});
        QVERIFY(QFileInfo(journal.database).isRelative());
        QVERIFY(QDir().mkpath(journal.stagedPhotosFolder()));
        QVERIFY(QDir().mkpath(journal.previousPhotosFolder()));
        QString error;
        // Written while the relative paths still resolve, so the writer can record where they
        // lead.
        QVERIFY2(journal.write(&error), qPrintable(error));
        // The swap as far as a kill let it come.
        QVERIFY(QFile::rename(current, current + scratch::kAsideSuffix));
        writeFile(current, databaseBytes(QStringLiteral("Restored")));
        QVERIFY(QFile::rename(QDir(photos).filePath("c1.jpg"), journal.previousPhotoPath("c1.jpg")));
        writeFile(QDir(photos).filePath("c1.jpg"), "archived c1");
        writeFile(QDir(photos).filePath("n1.jpg"), "archived n1");
        // Leaving the folder makes a path that was stored relative to it point elsewhere, so the
        // reading below can succeed only with locations that do not depend on it.
        QVERIFY(QDir::setCurrent(before));

        const std::optional<RestoreJournal> read = RestoreJournal::read(current + RestoreJournal::kSuffix);
        QVERIFY(read);
        // What is read back equals the absolute paths, although relative ones were given.
        QCOMPARE(read->database, current);
        QCOMPARE(read->photos, photos);
        auto reopened = openAna();
        QCOMPARE(reopened->listFarms().size(), 2);
        QCOMPARE(readFile(QDir(photos).filePath("c1.jpg")), QByteArray("jpeg of c1"));
        QVERIFY(!QFile::exists(QDir(photos).filePath("n1.jpg")));
        QCOMPARE(m_notices, QStringList{kRestoreUndone});
    }

    // Only the process that holds the data folder's lock tidies it: another
    // one opens its database and leaves every journal and scratch file of
    // the running one where it is.
    void nothingIsTidiedWithoutTheLock()
    {
        test::runTask(LocalDatabase::disposeInstance());
        const QDir data(m_root->dataFolder());
        const QString current = LocalDatabase::currentDatabaseFile();
        const QString staging = data.filePath(scratch::kStagingPrefix + QStringLiteral("busy"));
        RestoreJournal journal;
        journal.database = current;
        journal.photos = LocalDatabase::photosDirectory();
        journal.staging = staging;
        journal.previousDatabaseSuffixes = QStringList({QString()});
        QVERIFY(QDir().mkpath(journal.stagedPhotosFolder()));
        QVERIFY(QDir().mkpath(journal.previousPhotosFolder()));
        QString error;
        QVERIFY(journal.write(&error));
        // A copy and not a move: the database stays in its place, as the process without the lock
        // has to be able to open it.
        QVERIFY(QFile::copy(current, current + scratch::kAsideSuffix));
        writeFile(data.filePath(scratch::kSnapshotPrefix + QStringLiteral("5678.sqlite")), "an export's copy");
        writeFile(data.filePath(QStringLiteral("exports/_restore_1700000000000.hbx")), "a restore's copy");
        writeFile(QDir(journal.photos).filePath(QStringLiteral("c2.0a1b2c3d.jpg")), "a photo being written");
        // A function, because the same six paths are checked twice, first as present and then as
        // gone. They cover the journal, the aside copy, the staging folder, an export's snapshot,
        // a restore's archive copy and a photo half written.
        const auto scratchFiles = [&] {
            return QStringList({journal.path(), current + scratch::kAsideSuffix, staging,
                                data.filePath(scratch::kSnapshotPrefix + QStringLiteral("5678.sqlite")),
                                data.filePath(QStringLiteral("exports/_restore_1700000000000.hbx")),
                                QDir(journal.photos).filePath(QStringLiteral("c2.0a1b2c3d.jpg"))});
        };

        // Giving the lock back makes this process look like a second window on the same folder.
        m_root->releaseLock();
        QVERIFY(!DataFolderLock::holds(data.path()));
        auto database = test::runTask(LocalDatabase::openForUser(QStringLiteral("ana"), true));
        QCOMPARE(database->listFarms().size(), 2);
        for (const QString &path : scratchFiles())
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));

        // The same opening with the lock held now removes everything that was spared before. It
        // shows that the files were recognisable as leftovers and that the lock alone made the
        // difference.
        m_root->holdLock();
        test::runTask(LocalDatabase::openForUser(QStringLiteral("ana"), true))->listFarms();
        for (const QString &path : scratchFiles())
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    }

    // A restore does not run in a process that does not hold the folder.
    void aRestoreNeedsTheLock()
    {
        writeFile(archivePath(), makeArchive({{"database.sqlite", databaseBytes(QStringLiteral("Restored"))}}));
        test::runTask(LocalDatabase::disposeInstance());
        const QByteArray before = fingerprint();
        // The refusal has to come although the archive is good, so the lock is the one thing
        // missing.
        m_root->releaseLock();
        const QString failure = test::failureOf<BackupException>(service().restoreHbx(archivePath()));
        QVERIFY2(failure.contains(QStringLiteral("em uso por outra janela do Bovira")), qPrintable(failure));
        // Held again before the comparison, to leave the state that init made for the steps that
        // follow.
        m_root->holdLock();
        QCOMPARE(fingerprint(), before);
    }

    // What a restore cut short leaves in the exports folder goes at the next
    // opening; the user's own archives stay.
    void aRestoresCopyOfTheArchiveGoesAtTheNextOpening_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        // Prefix, digits and the extension ".hbx" together mark a restore's copy. The rows below
        // change one of them each, and the number of digits does not matter.
        QTest::newRow("a restore's copy") << "_restore_1700000000000.hbx" << true;
        QTest::newRow("an early copy") << "_restore_1.hbx" << true;
        QTest::newRow("a manual backup") << "bovira_backup_2026-03-04.hbx" << false;
        QTest::newRow("a name like it but not a time") << "_restore_ontem.hbx" << false;
        QTest::newRow("another extension") << "_restore_1700000000000.zip" << false;
    }

    void aRestoresCopyOfTheArchiveGoesAtTheNextOpening()
    {
        QFETCH(QString, name);
        QFETCH(bool, removed);
        test::runTask(LocalDatabase::disposeInstance());
        const QString path = QDir(BoviraPaths::exportsDir()).filePath(name);
        writeFile(path, "archive");
        // The query forces the real opening, and tidying takes place with it; openAna alone would
        // not be enough to rely on.
        openAna()->listFarms();
        QCOMPARE(QFileInfo::exists(path), !removed);
    }

    // A restored table that is not exactly ours is refused before anything
    // changes, with the archive's refusal: what SQLite would accept in it
    // (a row the application never writes) or refuse later (a column the
    // application names) is found now.
    void restoreRefusesTablesThatDifferFromOurs_data()
    {
        QTest::addColumn<QByteArray>("database");
        QTest::addColumn<QString>("table");
        const QByteArray db = databaseBytes(QStringLiteral("DB"));
        // Makes a database in which one table's CREATE text has `from` replaced by `to`. Rows are
        // kept, so the definition is the only difference.
        const auto edited = [&db](const TableSchema &table, const QString &from, const QString &to) {
            return withTableDefinition(db, table, [&](QString &create) {
                // If the schema's text changes and `from` no longer occurs, the replacement would
                // do nothing and the row would test an ordinary database. This check makes that
                // visible.
                QVERIFY2(create.contains(from), qPrintable(create));
                create.replace(from, to);
            });
        };
        QTest::newRow("a CHECK less") << edited(Cattle::schema, QStringLiteral(" CHECK (\"dirty\" IN (0, 1))"), QString())
                                      << "cattle";
        QTest::newRow("another CHECK")
            << edited(Cattle::schema, QStringLiteral("CHECK (\"dirty\" IN (0, 1))"), QStringLiteral("CHECK (\"dirty\" IN (0, 1, 2))"))
            << "cattle";
        // The application counts on a value being there; a NULL in a row of the archive would come
        // to light only later, when the queue is read.
        QTest::newRow("a NOT NULL less")
            << edited(SyncQueue::schema, QStringLiteral("\"payload_json\" TEXT NOT NULL"), QStringLiteral("\"payload_json\" TEXT NULL"))
            << "sync_queue";
        // Without AUTOINCREMENT SQLite may give the number of a deleted last row to a new one.
        QTest::newRow("AUTOINCREMENT less")
            << edited(SyncQueue::schema, QStringLiteral(" AUTOINCREMENT"), QString()) << "sync_queue";
        QTest::newRow("another default")
            << edited(Cattle::schema, QStringLiteral("\"status\" TEXT NOT NULL DEFAULT 'active'"),
                      QStringLiteral("\"status\" TEXT NOT NULL DEFAULT 'dead'"))
            << "cattle";
        QTest::newRow("another type")
            << edited(Cattle::schema, QStringLiteral("\"current_weight_kg\" REAL"), QStringLiteral("\"current_weight_kg\" TEXT"))
            << "cattle";
        QTest::newRow("a collation")
            << edited(Farms::schema, QStringLiteral("\"name\" TEXT NOT NULL"), QStringLiteral("\"name\" TEXT NOT NULL COLLATE NOCASE"))
            << "farms";
        QTest::newRow("another key")
            << edited(Farms::schema, QStringLiteral("PRIMARY KEY (\"id\")"), QStringLiteral("PRIMARY KEY (\"id\", \"name\")"))
            << "farms";
        // The text ends in "));", so the option can be put between the last bracket and the
        // semicolon.
        QTest::newRow("without rowid")
            << edited(SyncMeta::schema, QStringLiteral("));"), QStringLiteral(")) WITHOUT ROWID;")) << "sync_meta";
        // These rows use ALTER TABLE, because the helper copies rows by position and needs an
        // unchanged set of columns.
        QTest::newRow("a column more") << withSql(db, "ALTER TABLE cattle ADD COLUMN extra TEXT NULL;") << "cattle";
        QTest::newRow("a column dropped") << withSql(db, "ALTER TABLE cattle DROP COLUMN notes;") << "cattle";
        QTest::newRow("a column renamed") << withSql(db, "ALTER TABLE cattle RENAME COLUMN notes TO remarks;") << "cattle";
        // The file is marked as version 4, so it is measured against that version, and the message
        // has to name 4 and not 11.
        QTest::newRow("a column of an older file missing")
            << withSql(databaseBytes(QStringLiteral("DB"), 4), "ALTER TABLE cattle DROP COLUMN local_photo_path;")
            << "cattle";
    }

    void restoreRefusesTablesThatDifferFromOurs()
    {
        QFETCH(QByteArray, database);
        QFETCH(QString, table);
        writeFile(archivePath(), makeArchive({{"database.sqlite", database}}));
        test::runTask(LocalDatabase::disposeInstance());
        const QByteArray before = fingerprint();
        // The expected message names the version stamped in the file, which is read here through
        // SQLite and not taken from the row.
        const int version = contentOf(database, QStringLiteral("PRAGMA user_version;")).extra.first().toInt();
        const QString failure = test::failureOf<BackupException>(service().restoreHbx(archivePath()));
        // Compared in full, so neither a different table nor an additional one may be named.
        QCOMPARE(failure, QStringLiteral("Backup inválido: database.sqlite tem tabelas diferentes das do esquema %1 do "
                                         "Bovira (tabela \u201c%2\u201d).")
                              .arg(version)
                              .arg(table));
        QCOMPARE(fingerprint(), before);
        QCOMPARE(entriesOf(m_root->dataFolder()),
                 QStringList({"bovira_user_ana.owner", "bovira_user_ana.sqlite", "photos"}));
    }

    // Files of every earlier version, as those versions left them, restore
    // and open; so do ours written in other letter case and spacing, and a
    // file whose upgrade stopped half-way.
    void restoreAcceptsOurTablesOfEveryVersion_data()
    {
        QTest::addColumn<QByteArray>("database");
        // Runs up to the current version, so a new schema version is covered without a change
        // here, as long as the helper can write it.
        for (int version = 1; version <= schema::kVersion; ++version) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("old.sqlite"));
            test::writeFileAtVersion(path, version);
            QTest::addRow("version %d", version) << readFile(path);
        }
        const QByteArray db = databaseBytes(QStringLiteral("DB"));
        QTest::newRow("other case and spacing")
            << withTableDefinition(db, Cattle::schema, [](QString &create) {
                   // SQLite stores the CREATE text as it was typed, so the comparison must not
                   // depend on letter case or on line breaks after commas.
                   create = create.toLower().replace(QStringLiteral(", "), QStringLiteral(",\n   "));
               });
        QTemporaryDir dir;
        const QString halfway = dir.filePath(QStringLiteral("halfway.sqlite"));
        test::writeFileAtVersion(halfway, 5);
        {
            // Adds one table and one column of later versions and leaves the version at 5. The
            // upgrade must then cope with finding part of its work already done.
            Connection connection(halfway);
            connection.exec(WeightRecords::schema.createTableSql().toUtf8());
            connection.exec(Cattle::schema.addColumnSql(Cattle::schema.columnIndex(u"sire_id")).toUtf8());
        }
        QTest::newRow("an upgrade stopped half-way") << readFile(halfway);
    }

    void restoreAcceptsOurTablesOfEveryVersion()
    {
        QFETCH(QByteArray, database);
        // Read from the file before the restore, because the old files do not all need to hold the
        // same farms.
        const QStringList farms = contentOf(database).farms;
        writeFile(archivePath(), makeArchive({{"database.sqlite", database}}));
        test::runTask(LocalDatabase::disposeInstance());
        test::runTask(service().restoreHbx(archivePath()));
        auto reopened = test::runTask(LocalDatabase::reopenWritableForUser(QStringLiteral("ana")));
        QCOMPARE(reopened->listFarms().size(), farms.size());
        // Writes and reads a row through the current column set, which works only if the opening
        // has brought the old tables up to date.
        reopened->upsertCattle(CattleCompanion{.id = "n1", .farmId = "f1", .uid = "1", .notes = "nota"});
        QCOMPARE(reopened->getCattle("n1")->notes, QStringLiteral("nota"));
    }

    void leftoversStayWhileABackupRuns()
    {
        test::runTask(LocalDatabase::disposeInstance());
        const QString staging = QDir(m_root->dataFolder()).filePath(scratch::kStagingPrefix + QStringLiteral("busy"));
        QVERIFY(QDir().mkpath(staging));
        // Marks work in the data folder as under way for as long as it lives, here to the end of
        // the test. The opening inside that time must not tidy, or it would delete the staging
        // folder of a running restore.
        const DataFolderWork work;
        openAna()->listFarms();
        QVERIFY(QFileInfo::exists(staging));
    }

    void restoreOfAMissingFile()
    {
        // The message is compared whole: a missing file gets its own text and not the "Backup
        // inválido" of a file that cannot be read.
        try {
            test::runTask(service().restoreHbx(archivePath("none.hbx")));
            QFAIL("the restore should fail");
        } catch (const BackupException &error) {
            QCOMPARE(error.message(), QStringLiteral("Arquivo de backup não encontrado."));
        }
    }

    void readerStopsAtItsLimits()
    {
        QBuffer buffer;
        buffer.setData(makeArchive({{"big", QByteArray(100000, 'z')}}));
        buffer.open(QIODevice::ReadOnly);
        ZipReader reader(&buffer);
        // The entry unpacks to 100,000 bytes from very few, so the limit has to apply to the
        // unpacked size. The next line shows that a limit equal to the size is enough, and that
        // the reader still works after a refusal.
        QVERIFY_THROWS_EXCEPTION(ZipError, reader.readAll(reader.entries().first(), 1000));
        QCOMPARE(reader.readAll(reader.entries().first(), 100000).size(), 100000);
    }

    void readerRefusesDamagedDirectories_data()
    {
        QTest::addColumn<QByteArray>("archive");
        const QByteArray good = makeArchive({{"manifest.json", "{}"}, {"database.sqlite", "DB"}});
        const qsizetype end = good.lastIndexOf(QByteArray("PK\x05\x06", 4));
        // The directory's offset, from byte 16 of the end record, leads to its first record.
        const quint32 directory = qFromLittleEndian<quint32>(good.constData() + end + 16);
        // The end record is intact, so the archive opens; reading the
        // directory then fails.
        QByteArray badSignature = good;
        // The third of the signature's four bytes is changed, so the record no longer counts as
        // one.
        badSignature[directory + 2] = 'X';
        QTest::newRow("first record's signature") << badSignature;
        QByteArray moreEntries = good;
        // Both counts say 3 for two records, so the two fields agree and the fault shows only when
        // the third record is looked for, where the end record begins.
        qToLittleEndian<quint16>(3, moreEntries.data() + end + 8);
        qToLittleEndian<quint16>(3, moreEntries.data() + end + 10);
        QTest::newRow("more entries than records") << moreEntries;
    }

    // Under LeakSanitizer (the sanitizer build) this also proves that the
    // reader gives its handle back when its constructor fails.
    void readerRefusesDamagedDirectories()
    {
        QFETCH(QByteArray, archive);
        QBuffer buffer(&archive);
        buffer.open(QIODevice::ReadOnly);
        try {
            // The directory is read in the constructor, so no reader object comes into being and
            // its destructor does not run.
            ZipReader reader(&buffer);
            QFAIL("the archive should be refused");
        } catch (const ZipError &error) {
            QCOMPARE(error.message(), QStringLiteral("o diretório do ZIP está corrompido"));
        }
    }

    void manifestReading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("format");
        QTest::addColumn<qint64>("schema");
        QTest::addColumn<QDateTime>("createdAt");
        // The same moment as the clock in init. Rows without a readable creation date expect it,
        // since the present time is used in its place.
        const QDateTime now(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
        // A missing version is read as 0 and accepted, while a 0 that is written out is refused in
        // the table of refusals below.
        QTest::newRow("empty") << QByteArray("{}") << QString() << qint64(0) << now;
        QTest::newRow("oldest schema") << QByteArray(R"({"format":"bovira.hbx","schema_version":1})") << "bovira.hbx" << qint64(1) << now;
        // A number written with a fraction or exponent is accepted when its value is whole: 11.0
        // is 11 and 1e1 is 10.
        QTest::newRow("whole float") << QByteArray(R"({"schema_version":11.0})") << QString() << qint64(11) << now;
        QTest::newRow("exponent") << QByteArray(R"({"schema_version":1e1})") << QString() << qint64(10) << now;
        QTest::newRow("format as number") << QByteArray(R"({"format":7})") << "7" << qint64(0) << now;
        // 03:04:05.5 at two hours ahead of UTC is 01:04:05.500 in UTC.
        QTest::newRow("zone") << QByteArray(R"({"created_at":"2024-01-02T03:04:05.5+02:00"})") << QString() << qint64(0)
                              << QDateTime(QDate(2024, 1, 2), QTime(1, 4, 5, 500), Qt::UTC);
        // A date with no time means midnight in the local zone, so the expected value is computed
        // with the zone of the machine that runs the test.
        QTest::newRow("date alone") << QByteArray(R"({"created_at":"2024-01-02"})") << QString() << qint64(0)
                                    << QDateTime(QDate(2024, 1, 2), QTime(0, 0), Qt::LocalTime).toUTC();
        QTest::newRow("unreadable date") << QByteArray(R"({"created_at":"ontem"})") << QString() << qint64(0) << now;
        // A null counts as absent, which is not an error, unlike a text or a flag in the place of
        // a number.
        QTest::newRow("nulls") << QByteArray(R"({"format":null,"schema_version":null,"cattle_count":null})") << QString()
                               << qint64(0) << now;
    }

    void manifestReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, format);
        QFETCH(qint64, schema);
        QFETCH(QDateTime, createdAt);
        const BackupManifest manifest = BackupManifest::fromJson(Json::parse(json.toStdString()));
        QCOMPARE(manifest.format, format);
        QCOMPARE(manifest.schemaVersion, schema);
        QCOMPARE(manifest.createdAt, createdAt);
    }

    void manifestRefusals_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        // `shown` is the value as the message prints it, which can differ from what the manifest
        // has: 1e300 comes back as "1e+300".
        const auto invalid = [](const char *shown) {
            return QStringLiteral("Backup inválido: \"schema_version\" do manifesto não é uma versão de esquema válida (%1).")
                .arg(QLatin1String(shown));
        };
        const auto newer = [](const char *shown) {
            return QStringLiteral("Este backup vem de uma versão mais nova do Bovira (esquema %1) "
                                  "e não pode ser restaurado nesta versão.")
                .arg(QLatin1String(shown));
        };
        QTest::newRow("huge float") << QByteArray(R"({"schema_version":1e300})") << invalid("1e+300");
        // This is 2^64 - 1. Converted to a signed 64-bit number it would become -1, so the message
        // must be made from the unsigned value.
        QTest::newRow("largest unsigned") << QByteArray(R"({"schema_version":18446744073709551615})")
                                          << invalid("18446744073709551615");
        // 2^63, one more than the largest qint64; the row below has the same value as a
        // floating-point number.
        QTest::newRow("just past qint64") << QByteArray(R"({"schema_version":9223372036854775808})")
                                          << invalid("9223372036854775808");
        QTest::newRow("float at 2^63") << QByteArray(R"({"schema_version":9223372036854775808.0})")
                                       << invalid("9.223372036854776e+18");
        QTest::newRow("lowest qint64") << QByteArray(R"({"schema_version":-9223372036854775808})")
                                       << invalid("-9223372036854775808");
        // Cut to a whole number this would be 10, an acceptable version, so the fraction has to be
        // noticed before any conversion.
        QTest::newRow("fraction") << QByteArray(R"({"schema_version":10.5})") << invalid("10.5");
        QTest::newRow("zero") << QByteArray(R"({"schema_version":0})") << invalid("0");
        QTest::newRow("negative") << QByteArray(R"({"schema_version":-1})") << invalid("-1");
        QTest::newRow("negative fraction") << QByteArray(R"({"schema_version":-0.5})") << invalid("-0.5");
        QTest::newRow("next schema") << QByteArray(R"({"schema_version":12})") << newer("12");
        // 1.2e1 is 12, so a value in exponent form takes the same path as a plain 12.
        QTest::newRow("next schema as float") << QByteArray(R"({"schema_version":1.2e1})") << newer("12");
        // Fits a qint64 exactly and is whole, so it is a valid version that is merely too new, and
        // the other message applies.
        QTest::newRow("largest qint64") << QByteArray(R"({"schema_version":9223372036854775807})")
                                        << newer("9223372036854775807");
        QTest::newRow("schema as text") << QByteArray(R"({"schema_version":"11"})")
                                        << "Backup inválido: \"schema_version\" do manifesto não é um número.";
        QTest::newRow("schema as flag") << QByteArray(R"({"schema_version":true})")
                                        << "Backup inválido: \"schema_version\" do manifesto não é um número.";
        QTest::newRow("format version as text") << QByteArray(R"({"format_version":"1"})")
                                                << "Backup inválido: \"format_version\" do manifesto não é um número.";
        QTest::newRow("pending as object") << QByteArray(R"({"pending_sync":{}})")
                                           << "Backup inválido: \"pending_sync\" do manifesto não é um número.";
    }

    // A manifest nested far too deep is refused before it is parsed (the
    // parser's recursion would overflow the stack on it).
    void deeplyNestedManifestIsRefused()
    {
        const qsizetype depth = 200000;
        // The brackets match and a further key follows, so the text is correct JSON and nothing
        // but its depth of 200,000 can be the reason for the refusal.
        const QByteArray json = "{\"extra\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + ",\"after\":1}";
        try {
            BackupManifest::fromBytes(json);
            QFAIL("read");
        } catch (const BackupException &error) {
            QCOMPARE(error.message(), QStringLiteral("Backup inválido: manifest.json ilegível (aninhado fundo demais)."));
        }
    }

    // A version that is no whole number from 1 to the current schema is
    // refused before any conversion could overflow.
    void manifestRefusals()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        try {
            const BackupManifest manifest = BackupManifest::fromJson(Json::parse(json.toStdString()));
            // Reports the version that was read, which tells how a value slipped through if the
            // refusal does not come.
            QFAIL(qPrintable(QStringLiteral("read as schema %1").arg(manifest.schemaVersion)));
        } catch (const BackupException &error) {
            QCOMPARE(error.message(), message);
        }
    }
};

// Runs with a QCoreApplication and no window system, which is enough for the event loop that the
// timers and coroutines need.
QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
