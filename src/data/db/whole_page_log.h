#pragma once

#include <sqlite3.h>

#include <QByteArray>

#include <cstdint>

namespace bovira::db {

// A file layer over another that writes every write-ahead log in whole pages
// of memory. SQLite writes the log in frames of a page and a 24-byte header,
// so nearly every write covers part of a memory page at one end or both.
// When the kernel has dropped such a page from its cache (memory pressure,
// proactive reclaim; a log that starts again from its beginning overwrites
// old frames that nothing has read for a while), the write must first read
// the rest of the page from the disk, and the thread that commits (the
// interface thread) waits for that read behind every other write queued on
// the disk. A write that covers whole pages reads nothing.
//
// So a write that continues the log from its furthest point is widened to
// whole pages: in front, the bytes of the log already written on that page
// (kept in memory, as this process wrote them); behind, zeros up to the
// page's end. Those zeros lie past everything written since the log last
// started, where SQLite reads nothing (a frame there is no frame: its header
// does not match the log's). Every other write (SQLite rewriting a frame of
// the transaction it is writing, or a log whose state this process does not
// know) passes through unchanged. The bytes written again in front are the
// ones the file already holds.
//
// SQLite writes a frame's header and, at once, the frame's page. The short
// header is held back and goes out with the page as one write (or before
// anything else touches the log), which saves a system call and a page's
// copy per frame. Nothing else is held back: a commit's last write is a
// page, and it reaches the kernel before it returns, as before, so a kill
// loses no commit.
//
// What each log holds is shared by every connection of this process, so the
// layer must sit over one that keeps other processes away from the file
// (SQLite's "unix-excl"): another process's writes would make it stale.
// Files other than logs go straight to the layer below.
class WholePageLogVfs
{
public:
    // Registers the layer under `name` (not as the default). `base` must
    // outlive it.
    WholePageLogVfs(sqlite3_vfs *base, const char *name);
    // Unregisters it; no file may be open through it any more.
    ~WholePageLogVfs();
    WholePageLogVfs(const WholePageLogVfs &) = delete;
    WholePageLogVfs &operator=(const WholePageLogVfs &) = delete;

    const char *name() const { return m_name.constData(); }

    // Retiring a generation of the log. SQLite starts its log again by
    // writing a new header, without a sync, and new frames over the old
    // ones; until the new header is on the disk, a power cut could leave the
    // old header over a part of the old frames. So the layer lets SQLite
    // start the log again (it takes the database index's readers' locks for
    // that, refused otherwise) only over a generation whose header the disk
    // has durably lost: the keeper, once it has copied the whole log into
    // the database file, zeroes the header and syncs it. A generation
    // retired so holds nothing the database file lacks, and its header
    // comes back, in the kernel's cache, before anything continues it.
    //
    // The writes and truncations of the log `log` (a file this layer opened)
    // so far.
    static std::uint64_t changesOf(sqlite3_file *log);
    // Retires the generation in `log` unless the log changed after
    // `changesBefore` (taken before the checkpoint that copied it whole) or
    // holds more than the `frames` frames that checkpoint copied (a commit
    // may write its frames before the checkpoint begins and tell SQLite's
    // index of them only after the checkpoint took its view); true once it
    // is retired and synced. The database file must hold those frames'
    // pages durably before.
    static bool retireLog(sqlite3_file *log, std::uint64_t changesBefore, int frames);

    // The file-control operation that carries those requests to the layer
    // through whatever layers stand over it (a number SQLite leaves free).
    static constexpr int kLogRequest = 0x426f7601;
    struct LogRequest
    {
        enum Kind { Changes, Retire } kind;
        std::uint64_t changes;
        bool retired;
        int frames = 0;
    };
    // Answers a request made of a log this layer opened.
    static int answer(sqlite3_file *log, void *request);

private:
    static int open(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags);
    static int openDatabase(sqlite3_vfs *base, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags);
    static sqlite3_vfs *baseOf(sqlite3_vfs *vfs);

    sqlite3_vfs *m_base;
    QByteArray m_name;
    sqlite3_vfs m_vfs{};
};

} // namespace bovira::db
