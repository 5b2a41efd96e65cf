// What a power cut can leave of the database, rebuilt from the writes and
// syncs that the application's own code asked of the disk.
//
// A recording layer stands under everything SQLite writes (under the log's
// whole-page layer too), so it sees the bytes the kernel got, in order, and
// every sync with the moment it was asked and the moment it returned. A
// second layer, over the log's, marks where each commit ended. From the
// record, the disk states a cut at some moment can leave are rebuilt: every
// write that a finished sync covered, plus any of the later ones, block by
// block (512 B and 4 KB, so that a write can be torn), in their order. Each
// state must open with the stock SQLite, pass its integrity check and hold
// exactly what some commit left, no older than the last commit synced before
// the cut.

#include "data/db/local_database.h"
#include "data/db/sqlite_handle.h"
#include "data/db/wal_keeper.h"
#include "data/sync/sync_repository.h"
#include "support/herd_answer.h"
#include "support/run_task.h"
#include "support/schema_template.h"
#include "support/server_fixture.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentMap>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace bovira;

namespace {

enum FileIndex { DatabaseFile = 0, LogFile = 1, JournalFile = 2, kFileCount = 3 };

struct DiskEvent
{
    enum Kind { Write, Truncate, SyncBegin, SyncEnd, Delete, CommitEnd };
    Kind kind;
    int file = -1;
    qint64 offset = 0; // a write's place, a truncation's size; 1 for a removal synced
    QByteArray data;
    qsizetype begin = -1; // a SyncEnd's SyncBegin; the write that ended a commit
};

// A file opened through one of the layers below: the layer's handle, then
// the file of the layer beneath it.
struct WrappedFile
{
    sqlite3_file base;
    sqlite3_file *real;
    int tracked;
};

sqlite3_file *realOf(sqlite3_file *file)
{
    return reinterpret_cast<WrappedFile *>(file)->real;
}

int trackedOf(sqlite3_file *file)
{
    return reinterpret_cast<WrappedFile *>(file)->tracked;
}

// The record of one run: both layers write into it.
class DiskRecord
{
public:
    static DiskRecord &instance()
    {
        static DiskRecord record;
        return record;
    }

    void start(const QString &databaseFile)
    {
        const std::lock_guard lock(m_mutex);
        m_paths = {QFile::encodeName(databaseFile), QFile::encodeName(databaseFile + QStringLiteral("-wal")),
                   QFile::encodeName(databaseFile + QStringLiteral("-journal"))};
        for (int i = 0; i < kFileCount; ++i) {
            QFile file(QFile::decodeName(m_paths[std::size_t(i)]));
            m_baseExists[std::size_t(i)] = file.open(QIODevice::ReadOnly);
            m_base[std::size_t(i)] = m_baseExists[std::size_t(i)] ? file.readAll() : QByteArray();
        }
        m_events.clear();
        m_recording = true;
    }
    void stop()
    {
        const std::lock_guard lock(m_mutex);
        m_recording = false;
    }

    int track(const char *path) const
    {
        if (!path)
            return -1;
        const std::lock_guard lock(m_mutex);
        if (!m_recording)
            return -1;
        for (int i = 0; i < kFileCount; ++i) {
            if (m_paths[std::size_t(i)] == path)
                return i;
        }
        return -1;
    }
    qsizetype add(DiskEvent event)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_recording)
            return -1;
        m_events.push_back(std::move(event));
        return qsizetype(m_events.size()) - 1;
    }

    const std::vector<DiskEvent> &events() const { return m_events; }
    // A sync of the log that began after the last commit ended has returned.
    bool lastCommitSynced() const
    {
        const std::lock_guard lock(m_mutex);
        qsizetype lastCommit = -1;
        for (const DiskEvent &event : m_events) {
            if (event.kind == DiskEvent::CommitEnd)
                lastCommit = event.begin;
        }
        return std::any_of(m_events.begin(), m_events.end(), [lastCommit](const DiskEvent &event) {
            return event.kind == DiskEvent::SyncEnd && event.file == LogFile && event.begin > lastCommit;
        });
    }
    const QByteArray &base(int file) const { return m_base[std::size_t(file)]; }
    bool baseExists(int file) const { return m_baseExists[std::size_t(file)]; }

private:
    mutable std::mutex m_mutex;
    bool m_recording = false;
    std::array<QByteArray, kFileCount> m_paths;
    std::array<QByteArray, kFileCount> m_base;
    std::array<bool, kFileCount> m_baseExists{};
    std::vector<DiskEvent> m_events;
};

// Copies every method of the layer below into `methods`, each forwarding to
// the wrapped file; the caller replaces the ones it watches.
void forwardAll(sqlite3_io_methods &methods, int version)
{
    methods.iVersion = version;
    methods.xClose = [](sqlite3_file *f) {
        const int rc = realOf(f)->pMethods ? realOf(f)->pMethods->xClose(realOf(f)) : SQLITE_OK;
        return rc;
    };
    methods.xRead = [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) {
        return realOf(f)->pMethods->xRead(realOf(f), b, n, o);
    };
    methods.xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
        return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
    };
    methods.xTruncate = [](sqlite3_file *f, sqlite3_int64 n) { return realOf(f)->pMethods->xTruncate(realOf(f), n); };
    methods.xSync = [](sqlite3_file *f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); };
    methods.xFileSize = [](sqlite3_file *f, sqlite3_int64 *n) { return realOf(f)->pMethods->xFileSize(realOf(f), n); };
    methods.xLock = [](sqlite3_file *f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); };
    methods.xUnlock = [](sqlite3_file *f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); };
    methods.xCheckReservedLock = [](sqlite3_file *f, int *r) {
        return realOf(f)->pMethods->xCheckReservedLock(realOf(f), r);
    };
    methods.xFileControl = [](sqlite3_file *f, int op, void *a) {
        return realOf(f)->pMethods->xFileControl(realOf(f), op, a);
    };
    methods.xSectorSize = [](sqlite3_file *f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); };
    methods.xDeviceCharacteristics = [](sqlite3_file *f) {
        return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
    };
    if (version < 2)
        return;
    methods.xShmMap = [](sqlite3_file *f, int i, int size, int extend, void volatile **p) {
        return realOf(f)->pMethods->xShmMap(realOf(f), i, size, extend, p);
    };
    methods.xShmLock = [](sqlite3_file *f, int offset, int n, int flags) {
        return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
    };
    methods.xShmBarrier = [](sqlite3_file *f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); };
    methods.xShmUnmap = [](sqlite3_file *f, int remove) { return realOf(f)->pMethods->xShmUnmap(realOf(f), remove); };
    if (version < 3)
        return;
    methods.xFetch = [](sqlite3_file *f, sqlite3_int64 o, int n, void **p) {
        return realOf(f)->pMethods->xFetch(realOf(f), o, n, p);
    };
    methods.xUnfetch = [](sqlite3_file *f, sqlite3_int64 o, void *p) {
        return realOf(f)->pMethods->xUnfetch(realOf(f), o, p);
    };
}

// A layer registered under the name of the one it wraps, so that it is found
// first by that name. `watch` fills in the methods of a file it watches.
class NamedLayer
{
public:
    using Watch = void (*)(sqlite3_io_methods &methods);

    NamedLayer(const char *name, Watch watch, bool logsOnly)
        : m_watch(watch)
        , m_logsOnly(logsOnly)
    {
        m_real = sqlite3_vfs_find(name);
        if (!m_real)
            return;
        m_vfs = *m_real;
        m_vfs.pNext = nullptr;
        m_vfs.szOsFile = int(sizeof(WrappedFile)) + m_real->szOsFile;
        m_vfs.pAppData = this;
        m_vfs.xOpen = &NamedLayer::open;
        m_vfs.xDelete = [](sqlite3_vfs *v, const char *path, int syncDir) {
            auto *self = static_cast<NamedLayer *>(v->pAppData);
            const int file = self->m_logsOnly ? -1 : DiskRecord::instance().track(path);
            const int rc = self->m_real->xDelete(self->m_real, path, syncDir);
            // With `syncDir`, the folder was synced after the removal.
            if (file >= 0 && rc == SQLITE_OK)
                DiskRecord::instance().add({DiskEvent::Delete, file, syncDir & 1, {}, -1});
            return rc;
        };
        // Every other call goes to the layer below with its own handle.
        m_vfs.xAccess = [](sqlite3_vfs *v, const char *path, int flags, int *result) {
            sqlite3_vfs *real = static_cast<NamedLayer *>(v->pAppData)->m_real;
            return real->xAccess(real, path, flags, result);
        };
        m_vfs.xFullPathname = [](sqlite3_vfs *v, const char *path, int size, char *out) {
            sqlite3_vfs *real = static_cast<NamedLayer *>(v->pAppData)->m_real;
            return real->xFullPathname(real, path, size, out);
        };
        m_vfs.xRandomness = [](sqlite3_vfs *v, int size, char *out) {
            sqlite3_vfs *real = static_cast<NamedLayer *>(v->pAppData)->m_real;
            return real->xRandomness(real, size, out);
        };
        m_vfs.xSleep = [](sqlite3_vfs *v, int micros) {
            sqlite3_vfs *real = static_cast<NamedLayer *>(v->pAppData)->m_real;
            return real->xSleep(real, micros);
        };
        m_vfs.xCurrentTime = [](sqlite3_vfs *v, double *now) {
            sqlite3_vfs *real = static_cast<NamedLayer *>(v->pAppData)->m_real;
            return real->xCurrentTime(real, now);
        };
        m_vfs.xGetLastError = [](sqlite3_vfs *v, int size, char *out) {
            sqlite3_vfs *real = static_cast<NamedLayer *>(v->pAppData)->m_real;
            return real->xGetLastError(real, size, out);
        };
        m_vfs.xCurrentTimeInt64 = [](sqlite3_vfs *v, sqlite3_int64 *now) {
            sqlite3_vfs *real = static_cast<NamedLayer *>(v->pAppData)->m_real;
            return real->xCurrentTimeInt64(real, now);
        };
        m_vfs.xDlOpen = nullptr;
        m_vfs.xDlError = nullptr;
        m_vfs.xDlSym = nullptr;
        m_vfs.xDlClose = nullptr;
        m_vfs.iVersion = std::min(m_vfs.iVersion, 2);
        sqlite3_vfs_register(&m_vfs, 0);
    }

    bool ready() const { return m_real != nullptr; }

private:
    static int open(sqlite3_vfs *v, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
    {
        auto *self = static_cast<NamedLayer *>(v->pAppData);
        sqlite3_vfs *real = self->m_real;
        if (self->m_logsOnly && !(flags & SQLITE_OPEN_WAL))
            return real->xOpen(real, name, file, flags, outFlags);
        auto *wrapper = reinterpret_cast<WrappedFile *>(file);
        wrapper->real = reinterpret_cast<sqlite3_file *>(wrapper + 1);
        wrapper->real->pMethods = nullptr;
        wrapper->base.pMethods = nullptr;
        wrapper->tracked = DiskRecord::instance().track(name);
        const int rc = real->xOpen(real, name, wrapper->real, flags, outFlags);
        if (!wrapper->real->pMethods)
            return rc;
        const int version = wrapper->real->pMethods->iVersion;
        auto &methods = self->m_methods[std::size_t(std::clamp(version, 1, 3) - 1)];
        {
            const std::lock_guard lock(self->m_methodsMutex);
            if (!methods.xClose) {
                forwardAll(methods, std::clamp(version, 1, 3));
                self->m_watch(methods);
            }
        }
        wrapper->base.pMethods = &methods;
        return rc;
    }

    Watch m_watch;
    bool m_logsOnly;
    sqlite3_vfs *m_real = nullptr;
    sqlite3_vfs m_vfs{};
    std::mutex m_methodsMutex;
    std::array<sqlite3_io_methods, 3> m_methods{};
};

// The record of this thread's last write.
thread_local qsizetype t_lastWrite = -1;

// Under everything: the bytes and syncs the kernel is asked for.
void watchDisk(sqlite3_io_methods &methods)
{
    methods.xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
        const int rc = realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
        if (trackedOf(f) >= 0 && rc == SQLITE_OK)
            t_lastWrite = DiskRecord::instance().add(
                {DiskEvent::Write, trackedOf(f), o, QByteArray(static_cast<const char *>(b), n), -1});
        return rc;
    };
    methods.xTruncate = [](sqlite3_file *f, sqlite3_int64 size) {
        const int rc = realOf(f)->pMethods->xTruncate(realOf(f), size);
        if (trackedOf(f) >= 0 && rc == SQLITE_OK)
            DiskRecord::instance().add({DiskEvent::Truncate, trackedOf(f), size, {}, -1});
        return rc;
    };
    methods.xSync = [](sqlite3_file *f, int flags) {
        const qsizetype begin = trackedOf(f) >= 0
            ? DiskRecord::instance().add({DiskEvent::SyncBegin, trackedOf(f), 0, {}, -1})
            : -1;
        // The states are rebuilt from this record, not from the disk: the
        // files it tracks need no sync of the machine's own disk, which a
        // loaded machine may take seconds over.
        const int rc = begin >= 0 ? SQLITE_OK : realOf(f)->pMethods->xSync(realOf(f), flags);
        if (begin >= 0 && rc == SQLITE_OK)
            DiskRecord::instance().add({DiskEvent::SyncEnd, trackedOf(f), 0, {}, begin});
        return rc;
    };
}

// Over the log's layer: SQLite writes a frame's 24-byte header, then its
// page; a header with a database size in it ends a commit once its page is
// written. A transaction that wrote some page twice rewrites the headers of
// its frames at its commit, the commit frame's last: that rewrite ends it.
struct CommitWatch
{
    std::mutex mutex;
    std::map<sqlite3_file *, sqlite3_int64> pagesOfCommits;
    std::map<sqlite3_file *, sqlite3_int64> furthest;
};

CommitWatch &commitWatch()
{
    static CommitWatch watch;
    return watch;
}

void watchCommits(sqlite3_io_methods &methods)
{
    methods.xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
        const auto *bytes = static_cast<const unsigned char *>(b);
        bool endsCommit = false;
        {
            const std::lock_guard lock(commitWatch().mutex);
            auto &pending = commitWatch().pagesOfCommits;
            sqlite3_int64 &furthest = commitWatch().furthest[f];
            if (o == 0)
                furthest = 0; // the log starts again
            if (auto it = pending.find(f); it != pending.end()) {
                endsCommit = it->second == o;
                pending.erase(it);
            }
            if (n == 24 && (bytes[4] | bytes[5] | bytes[6] | bytes[7])) {
                if (o < furthest)
                    endsCommit = true;
                else
                    pending[f] = o + 24;
            }
            furthest = std::max(furthest, o + n);
        }
        const int rc = realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
        if (rc == SQLITE_OK && endsCommit && trackedOf(f) >= 0)
            DiskRecord::instance().add({DiskEvent::CommitEnd, LogFile, 0, {}, t_lastWrite});
        return rc;
    };
}

// The files of one rebuilt state; a missing file is null.
using Files = std::array<std::optional<QByteArray>, kFileCount>;

void applyEvent(Files &files, const DiskEvent &event, qint64 blockStart = -1, qint64 blockEnd = -1)
{
    std::optional<QByteArray> &file = files[std::size_t(event.file)];
    switch (event.kind) {
    case DiskEvent::Write: {
        if (!file)
            file = QByteArray();
        const qint64 from = blockStart < 0 ? event.offset : blockStart;
        const qint64 to = blockEnd < 0 ? event.offset + event.data.size() : blockEnd;
        if (file->size() < to)
            file->append(QByteArray(to - file->size(), '\0'));
        std::memcpy(file->data() + from, event.data.constData() + (from - event.offset), std::size_t(to - from));
        break;
    }
    case DiskEvent::Truncate:
        if (file && file->size() > event.offset)
            file->truncate(event.offset);
        else if (file)
            file->append(QByteArray(event.offset - file->size(), '\0'));
        break;
    case DiskEvent::Delete:
        file.reset();
        break;
    default:
        break;
    }
}

bool changesDisk(const DiskEvent &event)
{
    return event.kind == DiskEvent::Write || event.kind == DiskEvent::Truncate || event.kind == DiskEvent::Delete;
}

// What the database holds, row by row: the same for equal content whatever
// the journal mode or the pages' layout.
QByteArray contentDigest(sqlite3 *db, QString *error)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<QByteArray> tables;
    {
        sqlite3_stmt *list = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                                   "ORDER BY name",
                               -1, &list, nullptr)
            != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(db));
            return {};
        }
        while (sqlite3_step(list) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(list, 0)));
        sqlite3_finalize(list);
    }
    for (const QByteArray &table : tables) {
        hash.addData(table);
        sqlite3_stmt *rows = nullptr;
        const QByteArray sql = "SELECT * FROM \"" + table + "\"";
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &rows, nullptr) != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(db));
            return {};
        }
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(rows); ++c) {
                const int type = sqlite3_column_type(rows, c);
                hash.addData(QByteArrayView(reinterpret_cast<const char *>(&type), sizeof type));
                const auto *blob = static_cast<const char *>(sqlite3_column_blob(rows, c));
                hash.addData(QByteArrayView(blob, sqlite3_column_bytes(rows, c)));
            }
        }
        sqlite3_finalize(rows);
        if (rc != SQLITE_DONE) {
            *error = QString::fromUtf8(sqlite3_errmsg(db));
            return {};
        }
    }
    return hash.result();
}

// Puts the state's files in `folder`; false when they cannot be written.
bool writeState(const Files &files, const QString &path)
{
    const std::array<QString, kFileCount> names = {path, path + QStringLiteral("-wal"), path + QStringLiteral("-journal")};
    QFile::remove(path + QStringLiteral("-shm"));
    for (int i = 0; i < kFileCount; ++i) {
        QFile::remove(names[std::size_t(i)]);
        if (!files[std::size_t(i)])
            continue;
        QFile out(names[std::size_t(i)]);
        if (!out.open(QIODevice::WriteOnly) || out.write(*files[std::size_t(i)]) != files[std::size_t(i)]->size())
            return false;
    }
    return true;
}

// Opens the file as the stock SQLite does (recovering from a log or a hot
// journal) and tells what it holds; empty with `error` set when it fails.
QByteArray stockOpen(const QString &path, QString *error)
{
    sqlite3 *db = nullptr;
    const QByteArray file = QFile::encodeName(path);
    QByteArray digest;
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, "unix") != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        sqlite3_stmt *check = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(db));
        } else {
            QStringList problems;
            while (sqlite3_step(check) == SQLITE_ROW)
                problems << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)));
            sqlite3_finalize(check);
            if (problems != QStringList{QStringLiteral("ok")})
                *error = QStringLiteral("integrity: ") + problems.join(QLatin1Char(';')).left(300);
            else
                digest = contentDigest(db, error);
        }
    }
    sqlite3_close_v2(db);
    return error->isEmpty() ? digest : QByteArray();
}

QByteArray openState(const Files &files, const QString &folder, QString *error)
{
    const QString path = QDir(folder).filePath(QStringLiteral("state.sqlite"));
    if (!writeState(files, path)) {
        *error = QStringLiteral("could not write the state");
        return {};
    }
    return stockOpen(path, error);
}

// Opens the state as the application does, checks it and closes it, then
// tells what the stock SQLite finds in what the closing left.
QByteArray openAndCloseAsTheApplication(const Files &files, const QString &folder, QString *error)
{
    const QString path = QDir(folder).filePath(QStringLiteral("ours.sqlite"));
    if (!writeState(files, path)) {
        *error = QStringLiteral("could not write the state");
        return {};
    }
    try {
        db::AppDatabase database([path] { return path; });
        const QList<db::SqlRow> check = database.customSelect(QStringLiteral("PRAGMA integrity_check"));
        if (check.size() != 1 || check.first().values[0] != db::SqlValue(QStringLiteral("ok")))
            *error = QStringLiteral("integrity, as the application opens it: not ok");
    } catch (const BoviraException &failure) {
        *error = QStringLiteral("the application's opening: ") + failure.message();
    }
    if (!error->isEmpty())
        return {};
    if (QFile::exists(path + QStringLiteral("-wal")) || QFile::exists(path + QStringLiteral("-journal"))) {
        *error = QStringLiteral("the application's closing left a log or a journal");
        return {};
    }
    return stockOpen(path, error);
}

// What one rebuilt state's files hold, as a key (two hashes of each file
// under different seeds).
QByteArray stateKey(const Files &files)
{
    QByteArray key;
    for (const std::optional<QByteArray> &file : files) {
        std::array<std::size_t, 3> parts{std::size_t(file ? file->size() + 1 : 0), 0, 0};
        if (file) {
            parts[1] = qHashBits(file->constData(), std::size_t(file->size()), 0x9e3779b97f4a7c15ULL);
            parts[2] = qHashBits(file->constData(), std::size_t(file->size()), 0x2545f4914f6cdd1dULL);
        }
        key.append(reinterpret_cast<const char *>(parts.data()), qsizetype(sizeof parts));
    }
    return key;
}

// What the stock SQLite found in a state.
struct OpenedState
{
    QByteArray digest;
    QString error;
};

db::FarmsCompanion farm(const QString &id, const QString &name)
{
    db::FarmsCompanion row;
    row.id = id;
    row.name = name;
    return row;
}

} // namespace

class TestPowerCut : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Before any database opens: the log's layer takes the Unix layer
        // below it once, by name, at its first use.
        static NamedLayer disk("unix-excl", &watchDisk, false);
        if (!disk.ready())
            QSKIP("SQLite has no one-process Unix layer here");
        static NamedLayer commits(db::processLocalVfs(), &watchCommits, true);
        QVERIFY(commits.ready());
    }

    // The application opens its file, commits in every way it does (single
    // rows, transactions of 40 and 1,500 rows, pulls in slices) while its
    // keeper syncs and checkpoints, and closes. Whatever moment the power
    // goes, the disk holds a database that opens whole, with exactly what
    // some commit left, and no commit synced before the cut is lost.
    void everyCutLeavesACommittedState()
    {
        DiskRecord &record = DiskRecord::instance();
        // A short log, so that it is checkpointed and started again often.
        db::WalKeeper::setCheckpointBytes(192 * 1024);
        {
            test::ServerFixture fx{QString()};
            QVERIFY(fx.ready());
            const QString user = QStringLiteral("rita");
            test::seedUserDatabase(user);
            record.start(db::LocalDatabase::databaseFile(db::LocalDatabase::resolveUserKey(user)));
            fx.db = test::runTask(db::LocalDatabase::openForUser(user));
            auto sync = std::make_shared<sync::SyncRepository>(fx.api, fx.db);
            sync->setPullSliceBudget(std::chrono::microseconds(300));
            fx.db->listFarms(); // the file opens at its first statement

            // After a long commit, or many, the keeper copies the whole log
            // into the file and retires it, and the next commit starts the
            // log again.
            const auto copiedWhole = [&](const std::function<void()> &commit) {
                const int retired = fx.db->walKeeper()->counts().retirements;
                commit();
                // Checkpoints as an export does, until one copied the whole
                // log and retired it (the keeper's syncs may wait long on a
                // busy disk).
                const QDeadlineTimer deadline(120000);
                while (fx.db->walKeeper()->counts().retirements <= retired && !deadline.hasExpired())
                    test::runTask(fx.db->checkpoint());
                QVERIFY(fx.db->walKeeper()->counts().retirements > retired);
            };
            // Generations of the log of many single commits each over the
            // same pages: of one page each, and of several.
            for (int round = 0; round < 4; ++round) {
                copiedWhole([&] {
                    for (int i = 0; i < 60; ++i) {
                        const QString name = round == 0 ? QString(3000, QLatin1Char('a')) + QString::number(i)
                                                        : QStringLiteral("Rodada %1, %2").arg(round).arg(i);
                        fx.db->upsertFarm(farm(QStringLiteral("s%1").arg(i % 6), name));
                    }
                });
            }
            copiedWhole([&] {
                fx.db->transaction([&] {
                    for (int i = 0; i < 1500; ++i)
                        fx.db->upsertFarm(
                            farm(QStringLiteral("m%1").arg(i), QStringLiteral("Mil e quinhentas %1").arg(i)));
                });
            });
            for (const QByteArray &name : {QByteArray("Primeira"), QByteArray("Segunda")}) {
                fx.server.onJson("GET", "/sync/pull/", 200, test::herdAnswer(2500, "2024-05-01T12:00:00Z", {}, name));
                copiedWhole([&] {
                    const sync::SyncResult pulled = test::runTask(sync->pullFarm(QStringLiteral("F"), true));
                    QCOMPARE(pulled.pulled, 2500);
                });
                for (int i = 0; i < 15; ++i)
                    fx.db->upsertFarm(farm(QStringLiteral("s%1").arg(i), QString::fromUtf8(name) + QString::number(i)));
            }
            // A read held open across commits: a checkpoint copies nothing
            // past what it sees, and the commits must reach the disk all
            // the same, each within the keeper's next step.
            {
                sqlite3 *reader = nullptr;
                const QByteArray file = QFile::encodeName(db::LocalDatabase::databaseFile(db::LocalDatabase::resolveUserKey(user)));
                QCOMPARE(sqlite3_open_v2(file.constData(), &reader, SQLITE_OPEN_READONLY, db::processLocalVfs()), SQLITE_OK);
                QCOMPARE(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr), SQLITE_OK);
                fx.db->transaction([&] {
                    for (int i = 0; i < 1500; ++i)
                        fx.db->upsertFarm(farm(QStringLiteral("m%1").arg(i), QStringLiteral("Lida aberta %1").arg(i)));
                });
                for (int i = 0; i < 12; ++i) {
                    fx.db->upsertFarm(farm(QStringLiteral("s%1").arg(i % 6), QStringLiteral("Com leitura %1").arg(i)));
                    QTRY_VERIFY_WITH_TIMEOUT(record.lastCommitSynced(), 60000);
                }
                sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
                sqlite3_close_v2(reader);
            }
            test::runTask(db::LocalDatabase::disposeInstance());
            fx.db.reset();
            record.stop();
        }
        db::WalKeeper::setCheckpointBytes(0);

        const std::vector<DiskEvent> &events = record.events();
        Files base;
        for (int i = 0; i < kFileCount; ++i) {
            if (record.baseExists(i))
                base[std::size_t(i)] = record.base(i);
        }

        // The state after each commit, as a kill right after it leaves it.
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        std::vector<qsizetype> commitEnds;
        std::vector<QByteArray> committed;
        {
            QString error;
            committed.push_back(openState(base, scratch.path(), &error)); // before the first commit
            QVERIFY2(error.isEmpty(), qPrintable(error));
            Files files = base;
            for (qsizetype i = 0; i < qsizetype(events.size()); ++i) {
                applyEvent(files, events[std::size_t(i)]);
                if (events[std::size_t(i)].kind != DiskEvent::CommitEnd)
                    continue;
                commitEnds.push_back(events[std::size_t(i)].begin);
                committed.push_back(openState(files, scratch.path(), &error));
                QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("after commit %1: %2").arg(commitEnds.size()).arg(error)));
            }
        }
        QVERIFY2(commitEnds.size() >= 250, qPrintable(QString::number(commitEnds.size())));

        // Where to cut: right after each write that starts the log again and
        // at the writes that follow it, and at random moments.
        std::vector<qsizetype> cuts;
        int restarts = 0;
        bool logStarted = false;
        for (qsizetype i = 0; i < qsizetype(events.size()); ++i) {
            const DiskEvent &event = events[std::size_t(i)];
            if (event.kind == DiskEvent::Delete && event.file == LogFile)
                logStarted = false;
            if (event.kind != DiskEvent::Write || event.file != LogFile || event.offset != 0)
                continue;
            if (logStarted) {
                ++restarts;
                for (qsizetype after = 1; after <= 8 && i + after <= qsizetype(events.size()); ++after)
                    cuts.push_back(i + after);
            }
            logStarted = true;
        }
        QVERIFY2(restarts >= 3, qPrintable(QString::number(restarts)));
        QRandomGenerator random(20261217);
        for (int i = 0; i < 30; ++i)
            cuts.push_back(qsizetype(random.bounded(quint32(events.size()))) + 1);

        int states = 0;
        std::map<QByteArray, OpenedState> openedStates;
        int appOpenings = 0;
        QStringList bad;
        for (const qsizetype cut : cuts) {
            // Per file, what its last finished sync before the cut covered.
            std::array<qsizetype, kFileCount> synced{-1, -1, -1};
            qsizetype lastSyncedLog = -1;
            for (qsizetype i = 0; i < cut; ++i) {
                const DiskEvent &event = events[std::size_t(i)];
                if (event.kind == DiskEvent::Delete && event.offset == 1)
                    synced[std::size_t(event.file)] = i + 1;
                if (event.kind == DiskEvent::SyncEnd) {
                    synced[std::size_t(event.file)] = std::max(synced[std::size_t(event.file)], event.begin);
                    if (event.file == LogFile)
                        lastSyncedLog = std::max(lastSyncedLog, event.begin);
                }
            }
            // The last commit whose end a finished sync of the log covered.
            int mustHave = 0;
            for (std::size_t k = 0; k < commitEnds.size(); ++k) {
                if (commitEnds[k] < lastSyncedLog)
                    mustHave = int(k) + 1;
            }
            int mayHave = 0;
            for (std::size_t k = 0; k < commitEnds.size(); ++k) {
                if (commitEnds[k] < cut)
                    mayHave = int(k) + 1;
            }

            Files durable = base;
            std::vector<qsizetype> pending;
            for (qsizetype i = 0; i < cut; ++i) {
                const DiskEvent &event = events[std::size_t(i)];
                if (!changesDisk(event))
                    continue;
                if (i < synced[std::size_t(event.file)])
                    applyEvent(durable, event);
                else
                    pending.push_back(i);
            }
            // None of the later writes and all of them; random subsets of
            // them, whole or by blocks of 512 B and 4 KB; and all but the
            // first one to four of them (the disk wrote the later ones
            // first).
            constexpr int kVariants = 10;
            std::array<Files, kVariants> variants;
            for (int variant = 0; variant < kVariants; ++variant) {
                Files &files = variants[std::size_t(variant)];
                files = durable;
                const qint64 block = variant == 2 ? 512 : variant == 3 ? 4096 : 0;
                int seen = 0;
                for (const qsizetype i : pending) {
                    const DiskEvent &event = events[std::size_t(i)];
                    const int index = seen++;
                    if (variant == 0 || (variant >= 6 && index < variant - 5))
                        continue;
                    if (block == 0 || event.kind != DiskEvent::Write) {
                        if (variant == 1 || variant >= 6 || random.bounded(2))
                            applyEvent(files, event);
                        continue;
                    }
                    const qint64 end = event.offset + event.data.size();
                    for (qint64 from = event.offset; from < end;) {
                        const qint64 to = std::min(end, (from / block + 1) * block);
                        if (random.bounded(2))
                            applyEvent(files, event, from, to);
                        from = to;
                    }
                }
            }
            // Many cuts leave the same files: each is opened once, the new
            // ones side by side.
            std::array<QByteArray, kVariants> keys;
            std::vector<int> fresh;
            for (int variant = 0; variant < kVariants; ++variant) {
                keys[std::size_t(variant)] = stateKey(variants[std::size_t(variant)]);
                if (openedStates.count(keys[std::size_t(variant)]) == 0
                    && std::none_of(fresh.begin(), fresh.end(), [&](int other) {
                           return keys[std::size_t(other)] == keys[std::size_t(variant)];
                       }))
                    fresh.push_back(variant);
            }
            std::array<OpenedState, kVariants> found;
            QtConcurrent::blockingMap(fresh, [&](int variant) {
                const QString folder = scratch.filePath(QString::number(variant));
                QDir().mkpath(folder);
                OpenedState &state = found[std::size_t(variant)];
                state.digest = openState(variants[std::size_t(variant)], folder, &state.error);
            });
            for (const int variant : fresh)
                openedStates.emplace(keys[std::size_t(variant)], found[std::size_t(variant)]);

            for (int variant = 0; variant < kVariants; ++variant) {
                ++states;
                const OpenedState &opened = openedStates.at(keys[std::size_t(variant)]);
                const bool firstSeen = std::find(fresh.begin(), fresh.end(), variant) != fresh.end();
                QString error = opened.error;
                const QByteArray digest = opened.digest;
                QString problem;
                if (!error.isEmpty()) {
                    problem = error;
                } else {
                    int match = -1;
                    for (int k = mayHave; k >= 0; --k) {
                        if (committed[std::size_t(k)] == digest) {
                            match = k;
                            break;
                        }
                    }
                    if (match < 0)
                        problem = QStringLiteral("holds what no commit left");
                    else if (match < mustHave)
                        problem = QStringLiteral("lost synced commits: holds commit %1, %2 was synced").arg(match).arg(mustHave);
                }
                // Every eighth state is opened as the application opens it,
                // too: it finds the same.
                if (problem.isEmpty() && firstSeen && ++appOpenings % 8 == 0) {
                    const QByteArray ours = openAndCloseAsTheApplication(variants[std::size_t(variant)], scratch.path(), &error);
                    if (!error.isEmpty())
                        problem = error;
                    else if (ours != digest)
                        problem = QStringLiteral("the application's opening holds what the stock one does not");
                }
                if (!problem.isEmpty())
                    bad << QStringLiteral("cut at event %1 of %2, variant %3: %4").arg(cut).arg(events.size()).arg(variant).arg(problem);
            }
        }
        qInfo("%d commits, %d restarts of the log, %d states", int(commitEnds.size()), restarts, states);
        QVERIFY2(bad.isEmpty(), qPrintable(QStringLiteral("%1 of %2 states bad:\n").arg(bad.size()).arg(states)
                                           + bad.mid(0, 12).join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestPowerCut)
#include "tst_power_cut.moc"
