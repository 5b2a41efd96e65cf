#include "data/db/wal_keeper.h"

#include "data/db/sqlite_handle.h"
#include "data/db/whole_page_log.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent>

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace bovira::db {

struct WalKeeper::State
{
    QString path;
    // Held by a step while it runs; guards everything below but the counts.
    std::mutex mutex;
    sqlite3 *db = nullptr;
    bool stopped = false;
    std::atomic<bool> syncQueued{false};
    // What the last commit left committed in the log.
    std::atomic<std::int64_t> logBytes{0};
    std::atomic<int> syncs{0};
    std::atomic<int> checkpoints{0};
    std::atomic<int> wholeCheckpoints{0};
    std::atomic<int> retirements{0};

    ~State()
    {
        if (db)
            sqlite3_close_v2(db);
    }
};

namespace {

// One thread for the disk work of every database, in the order asked.
QThreadPool &diskWorker()
{
    static QThreadPool *pool = [] {
        auto *worker = new QThreadPool;
        worker->setMaxThreadCount(1);
        worker->setObjectName(QStringLiteral("database disk"));
        return worker;
    }();
    return *pool;
}

using State = WalKeeper::State;

std::atomic<std::int64_t> checkpointThreshold{WalKeeper::kCheckpointBytes};

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The worker's connection, opened at its first use. The file must be there:
// the interface thread's connection made it.
bool openLocked(State &state)
{
    if (state.db)
        return true;
    if (state.stopped)
        return false;
    sqlite3 *db = nullptr;
    const QByteArray path = state.path.toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, processLocalVfs()) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return false;
    }
    // Its closing is no checkpoint: a closing that checkpoints is decided
    // by whoever closes last.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // A first read finds the log: until then the connection knows no mode.
    exec(db, "PRAGMA schema_version;");
    state.db = db;
    return true;
}

void closeLocked(State &state)
{
    if (state.db)
        sqlite3_close_v2(state.db);
    state.db = nullptr;
}

// The worker connection's own handle on the log; null when it has none.
sqlite3_file *logOf(State &state)
{
    sqlite3_file *log = nullptr;
    if (!openLocked(state) || sqlite3_file_control(state.db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK
        || !log || !log->pMethods)
        return nullptr;
    return log;
}

// Copies what is committed in the log into the database file. Once all of
// it is there, the generation is retired, so that the next write may start
// the log again (see WholePageLogVfs::retireLog). True when it copied every
// frame, and so synced the log first (SQLite syncs it before it copies).
bool checkpointLocked(State &state)
{
    if (!openLocked(state))
        return false;
    sqlite3_file *log = logOf(state);
    const std::uint64_t changesBefore = WholePageLogVfs::changesOf(log);
    int logFrames = -1;
    int copiedFrames = -1;
    if (sqlite3_wal_checkpoint_v2(state.db, "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copiedFrames) != SQLITE_OK)
        return false;
    ++state.checkpoints;
    if (logFrames != copiedFrames)
        return false;
    ++state.wholeCheckpoints;
    if (logFrames <= 0)
        return true;
    // SQLite syncs the database file only after a checkpoint that copied
    // every frame its index knew of by the end: the pages copied must be
    // durable before the log that holds them loses its header.
    sqlite3_file *database = nullptr;
    if (sqlite3_file_control(state.db, "main", SQLITE_FCNTL_FILE_POINTER, &database) != SQLITE_OK || !database
        || !database->pMethods || database->pMethods->xSync(database, SQLITE_SYNC_NORMAL) != SQLITE_OK)
        return true;
    if (WholePageLogVfs::retireLog(log, changesBefore, logFrames))
        ++state.retirements;
    return true;
}

// Syncs the log through SQLite's own handle on it, and so through the
// layers under it.
void syncLogLocked(State &state)
{
    sqlite3_file *log = logOf(state);
    if (log && log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) == SQLITE_OK)
        ++state.syncs;
}

// What was committed reaches the disk; a long log is checkpointed. The log
// is judged by what is committed in it: its file keeps the size of the
// longest generation it held.
void syncLocked(State &state)
{
    if (state.stopped)
        return;
    // A checkpoint that copied every frame synced the log before it
    // copied. One that stopped short (a read still sees an older state, or
    // a write is under way) may have copied nothing and synced nothing: the
    // commits are synced all the same.
    if (state.logBytes.load() >= WalKeeper::checkpointBytes() && checkpointLocked(state))
        return;
    syncLogLocked(state);
}

void settleLocked(State &state)
{
    if (state.stopped || !openLocked(state))
        return;
    // Nobody else writes now: whatever is left of a reader is waited for.
    // Leaving the log checkpoints it whole and removes it.
    sqlite3_busy_timeout(state.db, 5000);
    exec(state.db, "PRAGMA journal_mode=DELETE;");
    closeLocked(state);
    state.stopped = true;
}

} // namespace

WalKeeper::WalKeeper(QString path)
    : m_state(std::make_shared<State>())
{
    m_state->path = std::move(path);
}

WalKeeper::~WalKeeper() = default;

void WalKeeper::syncSoon(std::int64_t logBytes)
{
    m_state->logBytes = logBytes;
    if (m_state->syncQueued.exchange(true))
        return;
    diskWorker().start([state = m_state] {
        state->syncQueued = false;
        const std::lock_guard lock(state->mutex);
        syncLocked(*state);
    });
}

QCoro::Task<> WalKeeper::checkpoint()
{
    QFuture<void> done = QtConcurrent::run(&diskWorker(), [state = m_state] {
        const std::lock_guard lock(state->mutex);
        if (!state->stopped)
            checkpointLocked(*state);
    });
    co_await done;
}

QCoro::Task<> WalKeeper::settle()
{
    QFuture<void> done = QtConcurrent::run(&diskWorker(), [state = m_state] {
        const std::lock_guard lock(state->mutex);
        settleLocked(*state);
    });
    co_await done;
}

void WalKeeper::stop()
{
    const std::lock_guard lock(m_state->mutex);
    closeLocked(*m_state);
    m_state->stopped = true;
}

void WalKeeper::setCheckpointBytes(std::int64_t bytes)
{
    checkpointThreshold = bytes > 0 ? bytes : kCheckpointBytes;
}

std::int64_t WalKeeper::checkpointBytes()
{
    return checkpointThreshold.load();
}

WalKeeper::Counts WalKeeper::counts() const
{
    return {m_state->syncs.load(), m_state->checkpoints.load(), m_state->wholeCheckpoints.load(),
            m_state->retirements.load()};
}

} // namespace bovira::db
