#include "data/db/whole_page_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace bovira::db {

namespace {

sqlite3_int64 memoryPageSize()
{
    static const sqlite3_int64 size = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? sqlite3_int64(page) : sqlite3_int64(4096);
    }();
    return size;
}

// What this process has written to one log file since the log last started
// from its beginning.
struct LogState
{
    std::mutex mutex;
    // Whether `end` and `tail` hold. Unknown for a log that this process
    // found already written, and after anything that may have changed the
    // file behind the layer's back (a truncation, a failed write).
    bool known = false;
    // Where the furthest write ended.
    sqlite3_int64 end = 0;
    // The bytes from the start of the memory page that holds `end` up to
    // `end`: what a write continuing the log puts in front of its own.
    std::vector<char> tail;
    // The widened write, kept from write to write.
    std::vector<char> buffer;
    // A short write at the furthest point, not issued yet: SQLite writes a
    // frame's header and, at once, the frame's page (and the log's header
    // just before its first frame). It goes out with the write that
    // continues it, as one, or before anything else touches the log.
    std::vector<char> held;
    sqlite3_int64 heldOffset = 0;
    // Whether `held` holds anything; read without the lock by a reader on
    // another thread, which only reads frames already committed.
    std::atomic<bool> holding = false;
};

// Writes shorter than this at the furthest point are held back.
constexpr int kHeldBackBelow = 64;

// The states of the logs open in this process, by file identity: every
// connection's handle on one log shares one state.
class LogStates
{
public:
    static LogStates &instance()
    {
        // Never destroyed: a connection may close after static destruction.
        static auto *states = new LogStates;
        return *states;
    }

    std::shared_ptr<LogState> acquire(dev_t device, ino_t inode)
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_states.begin(); it != m_states.end();) {
            if (it->second.expired())
                it = m_states.erase(it);
            else
                ++it;
        }
        std::weak_ptr<LogState> &slot = m_states[{device, inode}];
        std::shared_ptr<LogState> state = slot.lock();
        if (!state) {
            state = std::make_shared<LogState>();
            slot = state;
        }
        return state;
    }

private:
    std::mutex m_mutex;
    std::map<std::pair<dev_t, ino_t>, std::weak_ptr<LogState>> m_states;
};

// A log opened through the layer: the layer's handle, then the file of the
// layer below.
struct LogFile
{
    sqlite3_file base;
    sqlite3_file *real;
    // Null where the file's identity could not be read: every write then
    // passes through.
    std::shared_ptr<LogState> state;
};

constexpr int kRealOffset = int((sizeof(LogFile) + 15) / 16 * 16);

LogFile *logOf(sqlite3_file *file)
{
    return reinterpret_cast<LogFile *>(file);
}

sqlite3_file *realOf(sqlite3_file *file)
{
    return logOf(file)->real;
}

// Writes `front` then `back` at `offset`, which continues the log from its
// furthest point or starts it again, widened to whole pages. The caller holds
// the state's lock.
int writeWidened(LogState &state, sqlite3_file *real, sqlite3_int64 offset, const char *front, std::size_t frontSize,
                 const char *back, std::size_t backSize)
{
    const sqlite3_int64 page = memoryPageSize();
    const sqlite3_int64 start = offset - offset % page;
    const auto head = std::size_t(offset - start);
    const sqlite3_int64 stop = offset + sqlite3_int64(frontSize + backSize);
    const sqlite3_int64 padded = (stop + page - 1) / page * page;
    state.buffer.resize(std::size_t(padded - start));
    char *buffer = state.buffer.data();
    if (head > 0)
        std::memcpy(buffer, state.tail.data(), head);
    if (frontSize > 0)
        std::memcpy(buffer + head, front, frontSize);
    std::memcpy(buffer + head + frontSize, back, backSize);
    std::memset(buffer + (stop - start), 0, std::size_t(padded - stop));
    const int rc = real->pMethods->xWrite(real, buffer, int(padded - start), start);
    if (rc != SQLITE_OK) {
        state.known = false;
        return rc;
    }
    const sqlite3_int64 tailStart = stop - stop % page;
    state.tail.assign(buffer + (tailStart - start), buffer + (stop - start));
    state.end = stop;
    state.known = true;
    return SQLITE_OK;
}

// Issues the write held back, if any. The caller holds the state's lock.
int issueHeld(LogState &state, sqlite3_file *real)
{
    if (!state.holding.load(std::memory_order_relaxed))
        return SQLITE_OK;
    state.holding.store(false, std::memory_order_relaxed);
    return writeWidened(state, real, state.heldOffset, nullptr, 0, state.held.data(), state.held.size());
}

int writeLog(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    LogFile *log = logOf(file);
    sqlite3_file *real = log->real;
    if (!log->state)
        return real->pMethods->xWrite(real, data, amount, offset);

    LogState &state = *log->state;
    const std::lock_guard lock(state.mutex);
    const auto *bytes = static_cast<const char *>(data);
    if (state.holding.load(std::memory_order_relaxed)) {
        if (amount > 0 && offset == state.heldOffset + sqlite3_int64(state.held.size())) {
            if (state.held.size() + std::size_t(amount) < std::size_t(kHeldBackBelow)) {
                state.held.insert(state.held.end(), bytes, bytes + amount);
                return SQLITE_OK;
            }
            state.holding.store(false, std::memory_order_relaxed);
            return writeWidened(state, real, state.heldOffset, state.held.data(), state.held.size(), bytes,
                                std::size_t(amount));
        }
        if (const int rc = issueHeld(state, real); rc != SQLITE_OK)
            return rc;
    }
    // The log's header, written at its start, begins it again: whatever the
    // file holds past it belongs to no frame.
    if (amount > 0 && (offset == 0 || (state.known && offset == state.end))) {
        if (amount < kHeldBackBelow) {
            state.held.assign(bytes, bytes + amount);
            state.heldOffset = offset;
            state.holding.store(true, std::memory_order_relaxed);
            return SQLITE_OK;
        }
        return writeWidened(state, real, offset, nullptr, 0, bytes, std::size_t(amount));
    }

    const int rc = real->pMethods->xWrite(real, data, amount, offset);
    if (!state.known)
        return rc;
    if (rc != SQLITE_OK || offset + amount > state.end) {
        state.known = false;
        return rc;
    }
    // A frame rewritten below the furthest point: where it overlaps the
    // kept bytes, they must change with it.
    const sqlite3_int64 page = memoryPageSize();
    const sqlite3_int64 tailStart = state.end - state.end % page;
    const sqlite3_int64 from = std::max(offset, tailStart);
    const sqlite3_int64 to = std::min(offset + amount, state.end);
    if (from < to)
        std::memcpy(state.tail.data() + (from - tailStart), bytes + (from - offset), std::size_t(to - from));
    return rc;
}

// Runs `step` on the file below once the write held back, if any, is out.
template<typename Step>
int afterHeld(sqlite3_file *file, Step &&step)
{
    LogFile *log = logOf(file);
    if (!log->state || !log->state->holding.load(std::memory_order_relaxed))
        return step(log->real);
    const std::lock_guard lock(log->state->mutex);
    if (const int rc = issueHeld(*log->state, log->real); rc != SQLITE_OK)
        return rc;
    return step(log->real);
}

int closeLog(sqlite3_file *file)
{
    LogFile *log = logOf(file);
    int rc = SQLITE_OK;
    if (log->state) {
        const std::lock_guard lock(log->state->mutex);
        rc = issueHeld(*log->state, log->real);
    }
    const int closed = log->real->pMethods ? log->real->pMethods->xClose(log->real) : SQLITE_OK;
    log->~LogFile();
    return rc != SQLITE_OK ? rc : closed;
}

int truncateLog(sqlite3_file *file, sqlite3_int64 size)
{
    LogFile *log = logOf(file);
    if (log->state) {
        const std::lock_guard lock(log->state->mutex);
        if (const int rc = issueHeld(*log->state, log->real); rc != SQLITE_OK)
            return rc;
        const int rc = log->real->pMethods->xTruncate(log->real, size);
        if (rc != SQLITE_OK || size < log->state->end)
            log->state->known = false;
        return rc;
    }
    return log->real->pMethods->xTruncate(log->real, size);
}

// Version 1: a log has no index or mapping of its own; SQLite asks those of
// the database file only.
const sqlite3_io_methods kLogMethods = {
    1,
    &closeLog,
    [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) {
        return afterHeld(f, [&](sqlite3_file *real) { return real->pMethods->xRead(real, b, n, o); });
    },
    &writeLog,
    &truncateLog,
    [](sqlite3_file *f, int flags) {
        return afterHeld(f, [&](sqlite3_file *real) { return real->pMethods->xSync(real, flags); });
    },
    [](sqlite3_file *f, sqlite3_int64 *size) {
        return afterHeld(f, [&](sqlite3_file *real) { return real->pMethods->xFileSize(real, size); });
    },
    [](sqlite3_file *f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); },
    [](sqlite3_file *f, int level) { return realOf(f)->pMethods->xUnlock(realOf(f), level); },
    [](sqlite3_file *f, int *reserved) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), reserved); },
    [](sqlite3_file *f, int op, void *arg) {
        return afterHeld(f, [&](sqlite3_file *real) { return real->pMethods->xFileControl(real, op, arg); });
    },
    [](sqlite3_file *f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); },
    [](sqlite3_file *f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

WholePageLogVfs::WholePageLogVfs(sqlite3_vfs *base, const char *name)
    : m_base(base)
    , m_name(name)
{
    m_vfs.iVersion = std::min(base->iVersion, 3);
    m_vfs.szOsFile = kRealOffset + base->szOsFile;
    m_vfs.mxPathname = base->mxPathname;
    m_vfs.zName = m_name.constData();
    m_vfs.pAppData = this;
    m_vfs.xOpen = &WholePageLogVfs::open;
    m_vfs.xDelete = [](sqlite3_vfs *v, const char *path, int syncDir) {
        return baseOf(v)->xDelete(baseOf(v), path, syncDir);
    };
    m_vfs.xAccess = [](sqlite3_vfs *v, const char *path, int flags, int *result) {
        return baseOf(v)->xAccess(baseOf(v), path, flags, result);
    };
    m_vfs.xFullPathname = [](sqlite3_vfs *v, const char *path, int size, char *out) {
        return baseOf(v)->xFullPathname(baseOf(v), path, size, out);
    };
    m_vfs.xDlOpen = [](sqlite3_vfs *v, const char *path) { return baseOf(v)->xDlOpen(baseOf(v), path); };
    m_vfs.xDlError = [](sqlite3_vfs *v, int size, char *out) { baseOf(v)->xDlError(baseOf(v), size, out); };
    m_vfs.xDlSym = [](sqlite3_vfs *v, void *handle, const char *symbol) {
        return baseOf(v)->xDlSym(baseOf(v), handle, symbol);
    };
    m_vfs.xDlClose = [](sqlite3_vfs *v, void *handle) { baseOf(v)->xDlClose(baseOf(v), handle); };
    m_vfs.xRandomness = [](sqlite3_vfs *v, int size, char *out) {
        return baseOf(v)->xRandomness(baseOf(v), size, out);
    };
    m_vfs.xSleep = [](sqlite3_vfs *v, int micros) { return baseOf(v)->xSleep(baseOf(v), micros); };
    m_vfs.xCurrentTime = [](sqlite3_vfs *v, double *now) { return baseOf(v)->xCurrentTime(baseOf(v), now); };
    m_vfs.xGetLastError = [](sqlite3_vfs *v, int size, char *out) {
        return baseOf(v)->xGetLastError(baseOf(v), size, out);
    };
    if (m_vfs.iVersion >= 2) {
        m_vfs.xCurrentTimeInt64 = [](sqlite3_vfs *v, sqlite3_int64 *now) {
            return baseOf(v)->xCurrentTimeInt64(baseOf(v), now);
        };
    }
    if (m_vfs.iVersion >= 3) {
        m_vfs.xSetSystemCall = [](sqlite3_vfs *v, const char *call, sqlite3_syscall_ptr pointer) {
            return baseOf(v)->xSetSystemCall(baseOf(v), call, pointer);
        };
        m_vfs.xGetSystemCall = [](sqlite3_vfs *v, const char *call) {
            return baseOf(v)->xGetSystemCall(baseOf(v), call);
        };
        m_vfs.xNextSystemCall = [](sqlite3_vfs *v, const char *call) {
            return baseOf(v)->xNextSystemCall(baseOf(v), call);
        };
    }
    sqlite3_vfs_register(&m_vfs, 0);
}

WholePageLogVfs::~WholePageLogVfs()
{
    sqlite3_vfs_unregister(&m_vfs);
}

sqlite3_vfs *WholePageLogVfs::baseOf(sqlite3_vfs *vfs)
{
    return static_cast<WholePageLogVfs *>(vfs->pAppData)->m_base;
}

int WholePageLogVfs::open(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    sqlite3_vfs *base = baseOf(vfs);
    if (!(flags & SQLITE_OPEN_WAL) || !name)
        return base->xOpen(base, name, file, flags, outFlags);

    auto *log = new (file) LogFile{};
    log->base.pMethods = nullptr;
    log->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + kRealOffset);
    log->real->pMethods = nullptr;
    const int rc = base->xOpen(base, name, log->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (log->real->pMethods)
            log->real->pMethods->xClose(log->real);
        log->~LogFile();
        file->pMethods = nullptr;
        return rc;
    }
    struct stat status{};
    if (::stat(name, &status) == 0)
        log->state = LogStates::instance().acquire(status.st_dev, status.st_ino);
    log->base.pMethods = &kLogMethods;
    return SQLITE_OK;
}

} // namespace bovira::db
