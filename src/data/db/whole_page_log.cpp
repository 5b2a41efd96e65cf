#include "data/db/whole_page_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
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

    // Writes and truncations so far: the keeper retires a generation only
    // when none came since before its checkpoint began.
    std::uint64_t writes = 0;
    // The log's header on the disk has been zeroed (see retireLog):
    // `firstPage` keeps the log's first page as it was, and the next write
    // that is not a new header puts it back first. Read without the lock
    // by readers, which then take it.
    std::atomic<bool> retired = false;
    // The zeroed header has been synced: a new generation may start over
    // the old frames (see the database file's lock below).
    bool retiredDurable = false;
    std::vector<char> firstPage;
};

// Writes shorter than this at the furthest point are held back.
constexpr int kHeldBackBelow = 64;

// A log's header, ahead of its first frame.
constexpr sqlite3_int64 kLogHeaderBytes = 32;

// The locks SQLite takes of a database file's index, all at once and
// exclusive, to start its log again from the beginning (the readers' slots
// but the first).
constexpr int kFirstReaderSlot = 4;
constexpr int kOtherReaderSlots = 4;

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

    // The state of the log open as that file, if any.
    std::shared_ptr<LogState> find(dev_t device, ino_t inode)
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_states.find({device, inode});
        return it == m_states.end() ? nullptr : it->second.lock();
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

// A database file opened through the layer: the layer's handle, the file of
// the layer below, and where its log lies.
struct DatabaseFile
{
    sqlite3_file base;
    sqlite3_file *real;
    std::string logPath;
};

constexpr int kRealOffset = int((std::max(sizeof(LogFile), sizeof(DatabaseFile)) + 15) / 16 * 16);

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

// Puts the retired generation's header back, before a write that continues
// it: SQLite appends to the generation it knows. The caller holds the
// state's lock.
int unretire(LogState &state, sqlite3_file *real)
{
    if (!state.retired.load(std::memory_order_relaxed))
        return SQLITE_OK;
    state.retired.store(false, std::memory_order_relaxed);
    state.retiredDurable = false;
    const int rc = real->pMethods->xWrite(real, state.firstPage.data(), int(state.firstPage.size()), 0);
    if (rc != SQLITE_OK)
        state.known = false;
    return rc;
}

// A write or truncation at `offset` comes: a retired generation stays so
// only for a new header, which starts the next one over it.
int beforeChange(LogState &state, sqlite3_file *real, sqlite3_int64 offset)
{
    ++state.writes;
    if (offset == 0 && state.retired.load(std::memory_order_relaxed)) {
        state.retired.store(false, std::memory_order_relaxed);
        state.retiredDurable = false;
        return SQLITE_OK;
    }
    return unretire(state, real);
}

int writeLog(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    LogFile *log = logOf(file);
    sqlite3_file *real = log->real;
    if (!log->state)
        return real->pMethods->xWrite(real, data, amount, offset);

    LogState &state = *log->state;
    const std::lock_guard lock(state.mutex);
    if (const int rc = beforeChange(state, real, offset); rc != SQLITE_OK)
        return rc;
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

int readLog(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset)
{
    const int rc = afterHeld(file, [&](sqlite3_file *real) { return real->pMethods->xRead(real, data, amount, offset); });
    LogFile *log = logOf(file);
    if (offset >= kLogHeaderBytes || !log->state || !log->state->retired.load(std::memory_order_relaxed))
        return rc;
    // What the log holds is the header the disk has lost for now.
    const std::lock_guard lock(log->state->mutex);
    if (log->state->retired.load(std::memory_order_relaxed) && (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ)) {
        const auto to = std::min<sqlite3_int64>(kLogHeaderBytes, offset + amount);
        std::memcpy(static_cast<char *>(data), log->state->firstPage.data() + offset, std::size_t(to - offset));
    }
    return rc;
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
        if (const int rc = beforeChange(*log->state, log->real, size); rc != SQLITE_OK)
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
    &readLog,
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
        if (op == WholePageLogVfs::kLogRequest)
            return WholePageLogVfs::answer(f, arg);
        if (op == SQLITE_FCNTL_LAST_ERRNO) // asked after a failure: nothing goes out for it
            return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
        return afterHeld(f, [&](sqlite3_file *real) { return real->pMethods->xFileControl(real, op, arg); });
    },
    [](sqlite3_file *f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); },
    [](sqlite3_file *f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

DatabaseFile *databaseOf(sqlite3_file *file)
{
    return reinterpret_cast<DatabaseFile *>(file);
}

sqlite3_file *realDatabaseOf(sqlite3_file *file)
{
    return databaseOf(file)->real;
}

// Whether the log beside the database may start again from its beginning
// now: only over a generation whose header the disk has durably lost. SQLite
// writes a new header without a sync and new frames over the old ones: were
// the old header still valid on the disk, a power cut could leave it over a
// part of the old frames, which the next opening would copy over the newer
// file. Refused, SQLite goes on writing after the frames it has.
bool mayStartLogAgain(const DatabaseFile &database)
{
    struct stat status{};
    if (::stat(database.logPath.c_str(), &status) != 0)
        return true;
    const std::shared_ptr<LogState> state = LogStates::instance().find(status.st_dev, status.st_ino);
    if (!state)
        return true;
    const std::lock_guard lock(state->mutex);
    return state->retired.load(std::memory_order_relaxed) && state->retiredDurable;
}

const sqlite3_io_methods kDatabaseMethods = {
    3,
    [](sqlite3_file *f) {
        sqlite3_file *real = realDatabaseOf(f);
        const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
        databaseOf(f)->~DatabaseFile();
        return rc;
    },
    [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) {
        return realDatabaseOf(f)->pMethods->xRead(realDatabaseOf(f), b, n, o);
    },
    [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
        return realDatabaseOf(f)->pMethods->xWrite(realDatabaseOf(f), b, n, o);
    },
    [](sqlite3_file *f, sqlite3_int64 n) { return realDatabaseOf(f)->pMethods->xTruncate(realDatabaseOf(f), n); },
    [](sqlite3_file *f, int flags) { return realDatabaseOf(f)->pMethods->xSync(realDatabaseOf(f), flags); },
    [](sqlite3_file *f, sqlite3_int64 *n) { return realDatabaseOf(f)->pMethods->xFileSize(realDatabaseOf(f), n); },
    [](sqlite3_file *f, int l) { return realDatabaseOf(f)->pMethods->xLock(realDatabaseOf(f), l); },
    [](sqlite3_file *f, int l) { return realDatabaseOf(f)->pMethods->xUnlock(realDatabaseOf(f), l); },
    [](sqlite3_file *f, int *r) { return realDatabaseOf(f)->pMethods->xCheckReservedLock(realDatabaseOf(f), r); },
    [](sqlite3_file *f, int op, void *a) { return realDatabaseOf(f)->pMethods->xFileControl(realDatabaseOf(f), op, a); },
    [](sqlite3_file *f) { return realDatabaseOf(f)->pMethods->xSectorSize(realDatabaseOf(f)); },
    [](sqlite3_file *f) { return realDatabaseOf(f)->pMethods->xDeviceCharacteristics(realDatabaseOf(f)); },
    [](sqlite3_file *f, int region, int size, int extend, void volatile **p) {
        return realDatabaseOf(f)->pMethods->xShmMap(realDatabaseOf(f), region, size, extend, p);
    },
    [](sqlite3_file *f, int offset, int n, int flags) {
        if (offset == kFirstReaderSlot && n == kOtherReaderSlots
            && flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE) && !mayStartLogAgain(*databaseOf(f)))
            return SQLITE_BUSY;
        return realDatabaseOf(f)->pMethods->xShmLock(realDatabaseOf(f), offset, n, flags);
    },
    [](sqlite3_file *f) { realDatabaseOf(f)->pMethods->xShmBarrier(realDatabaseOf(f)); },
    [](sqlite3_file *f, int remove) { return realDatabaseOf(f)->pMethods->xShmUnmap(realDatabaseOf(f), remove); },
    [](sqlite3_file *f, sqlite3_int64 o, int n, void **p) {
        return realDatabaseOf(f)->pMethods->xFetch(realDatabaseOf(f), o, n, p);
    },
    [](sqlite3_file *f, sqlite3_int64 o, void *p) {
        return realDatabaseOf(f)->pMethods->xUnfetch(realDatabaseOf(f), o, p);
    },
};

} // namespace

std::uint64_t WholePageLogVfs::changesOf(sqlite3_file *log)
{
    LogRequest request{LogRequest::Changes, 0, false};
    if (!log || !log->pMethods || log->pMethods->xFileControl(log, kLogRequest, &request) != SQLITE_OK)
        return 0;
    return request.changes;
}

bool WholePageLogVfs::retireLog(sqlite3_file *log, std::uint64_t changesBefore, int frames)
{
    LogRequest request{LogRequest::Retire, changesBefore, false, frames};
    if (!log || !log->pMethods || log->pMethods->xFileControl(log, kLogRequest, &request) != SQLITE_OK)
        return false;
    return request.retired;
}

namespace {

std::uint32_t bigEndian32(const char *bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]);
}

// The log's running checksum over `bytes` (a whole number of 8-byte
// pairs), on from `s0` and `s1`: words in the byte order the log's magic
// number names.
void logChecksum(const char *bytes, std::size_t size, bool bigEndianWords, std::uint32_t &s0, std::uint32_t &s1)
{
    const auto word = [&](std::size_t at) {
        std::uint32_t value = bigEndian32(bytes + at);
        if (!bigEndianWords)
            value = (value >> 24) | ((value >> 8) & 0xff00u) | ((value << 8) & 0xff0000u) | (value << 24);
        return value;
    };
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        s0 += word(at) + s1;
        s1 += word(at + 4) + s0;
    }
}

// Whether the generation whose header is `header` holds a frame after its
// first `frames`: a frame there that carries the generation's salts and
// continues its checksums (what is left of a rolled-back transaction does
// not). Frames are written in order, so none lies further if that one is
// not there. The caller holds the state's lock.
bool holdsFramesAfter(sqlite3_file *real, const char *header, int frames)
{
    constexpr sqlite3_int64 kFrameHeaderBytes = 24;
    const std::uint32_t magic = bigEndian32(header);
    const std::uint32_t size = bigEndian32(header + 8);
    const sqlite3_int64 pageSize = size == 1 ? 65536 : sqlite3_int64(size);
    if ((magic & ~1u) != 0x377f0682u || pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        return true; // not a header SQLite wrote: nothing is known of it
    const sqlite3_int64 frameBytes = pageSize + kFrameHeaderBytes;
    const sqlite3_int64 at = kLogHeaderBytes + sqlite3_int64(frames) * frameBytes;
    // The checksums so far: the previous frame's, or the header's own.
    char previous[8];
    const sqlite3_int64 previousAt = frames > 0 ? at - frameBytes + 16 : 24;
    if (real->pMethods->xRead(real, previous, 8, previousAt) != SQLITE_OK)
        return true;
    std::vector<char> frame(static_cast<std::size_t>(frameBytes));
    const int rc = real->pMethods->xRead(real, frame.data(), int(frameBytes), at);
    // Past the file's end, the rest reads as zeros.
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
        return true;
    if (std::memcmp(frame.data() + 8, header + 16, 8) != 0)
        return false;
    std::uint32_t s0 = bigEndian32(previous);
    std::uint32_t s1 = bigEndian32(previous + 4);
    const bool bigEndianWords = magic & 1u;
    logChecksum(frame.data(), 8, bigEndianWords, s0, s1);
    logChecksum(frame.data() + kFrameHeaderBytes, std::size_t(pageSize), bigEndianWords, s0, s1);
    return s0 == bigEndian32(frame.data() + 16) && s1 == bigEndian32(frame.data() + 20);
}

bool retire(LogFile &log, std::uint64_t changesBefore, int frames)
{
    LogState &state = *log.state;
    sqlite3_file *real = log.real;
    {
        const std::lock_guard lock(state.mutex);
        if (state.retired.load(std::memory_order_relaxed))
            return state.retiredDurable;
    }
    // The first page as it stands, read without holding the writers up: a
    // write meanwhile is seen below, and the page then not trusted.
    const sqlite3_int64 page = memoryPageSize();
    sqlite3_int64 size = 0;
    if (real->pMethods->xFileSize(real, &size) != SQLITE_OK || size < page)
        return false;
    std::vector<char> first(static_cast<std::size_t>(page));
    if (real->pMethods->xRead(real, first.data(), int(page), 0) != SQLITE_OK)
        return false;
    std::vector<char> zeroed = first;
    std::memset(zeroed.data(), 0, std::size_t(kLogHeaderBytes));
    std::uint64_t retiredAt = 0;
    {
        const std::lock_guard lock(state.mutex);
        if (state.writes != changesBefore || state.holding.load(std::memory_order_relaxed)
            || holdsFramesAfter(real, first.data(), frames))
            return false;
        if (real->pMethods->xWrite(real, zeroed.data(), int(page), 0) != SQLITE_OK)
            return false;
        state.firstPage = std::move(first);
        state.retired.store(true, std::memory_order_relaxed);
        retiredAt = state.writes;
    }
    // Synced without the lock: the interface thread's writes go on
    // meanwhile, and one of them puts the header back.
    const int synced = real->pMethods->xSync(real, SQLITE_SYNC_NORMAL);
    const std::lock_guard lock(state.mutex);
    if (synced != SQLITE_OK || !state.retired.load(std::memory_order_relaxed) || state.writes != retiredAt)
        return false;
    state.retiredDurable = true;
    return true;
}

} // namespace

int WholePageLogVfs::answer(sqlite3_file *file, void *argument)
{
    LogFile *log = logOf(file);
    auto *request = static_cast<LogRequest *>(argument);
    if (!log->state)
        return SQLITE_NOTFOUND;
    if (request->kind == LogRequest::Changes) {
        const std::lock_guard lock(log->state->mutex);
        request->changes = log->state->writes;
    } else {
        request->retired = retire(*log, request->changes, request->frames);
    }
    return SQLITE_OK;
}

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
    if ((flags & SQLITE_OPEN_MAIN_DB) && name)
        return openDatabase(base, name, file, flags, outFlags);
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
    // A log left by a program that ended without closing may hold, in the
    // kernel's cache only, writes over a generation the disk still holds
    // whole: synced now, before anything is written over it.
    sqlite3_int64 size = 0;
    if (status.st_size > 0 && log->real->pMethods->xFileSize(log->real, &size) == SQLITE_OK && size > 0)
        log->real->pMethods->xSync(log->real, SQLITE_SYNC_NORMAL);
    return SQLITE_OK;
}

int WholePageLogVfs::openDatabase(sqlite3_vfs *base, sqlite3_filename name, sqlite3_file *file, int flags,
                                  int *outFlags)
{
    auto *database = new (file) DatabaseFile{};
    database->base.pMethods = nullptr;
    database->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + kRealOffset);
    database->real->pMethods = nullptr;
    const int rc = base->xOpen(base, name, database->real, flags, outFlags);
    if (rc != SQLITE_OK || !database->real->pMethods) {
        if (database->real->pMethods)
            database->real->pMethods->xClose(database->real);
        database->~DatabaseFile();
        file->pMethods = nullptr;
        return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
    }
    database->logPath = std::string(name) + "-wal";
    file->pMethods = &kDatabaseMethods;
    return SQLITE_OK;
}

} // namespace bovira::db
