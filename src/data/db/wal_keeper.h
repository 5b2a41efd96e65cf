#pragma once

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>

struct sqlite3;

namespace bovira::db {

// The disk work of one database file in write-ahead-log mode, done on a
// worker thread of its own so that the interface thread never waits for the
// disk. The interface thread's connection commits into the log without
// syncing and never checkpoints; this keeper, over a connection of its own:
//   - syncs the log after commits, so that they survive a power loss a
//     moment later (a kill loses nothing either way: the log is written
//     before the commit returns);
//   - checkpoints the log into the database file once what is committed in
//     it has grown past checkpointBytes(). Once all of it is copied, it
//     retires the log's generation (zeroes its header and syncs that, see
//     WholePageLogVfs::retireLog), and the interface thread's next write
//     starts the log again from its beginning, with no sync of its own;
//   - at the closing, checkpoints everything, removes the log and puts the
//     file back in the rollback-journal mode that other readers of the file
//     expect.
// The keeper never writes to the database itself: a write of its own would
// take the write lock from the interface thread while it syncs, and would
// make a transaction that read before it wrote fail. Every step goes
// through SQLite and its locks: a checkpoint never takes a frame that is not
// committed and never waits for the interface thread.
class WalKeeper
{
public:
    explicit WalKeeper(QString path);
    ~WalKeeper();
    WalKeeper(const WalKeeper &) = delete;
    WalKeeper &operator=(const WalKeeper &) = delete;

    // Commits were made, leaving `logBytes` committed in the log: sync them
    // on the worker, checkpointing when the log is long. Calls that come
    // while one is waiting to run join it.
    void syncSoon(std::int64_t logBytes);
    // Checkpoints what was committed so far; completes when done (or failed:
    // a checkpoint that cannot run now is a later one's work).
    QCoro::Task<> checkpoint();
    // For after the interface thread's connection has closed: checkpoints
    // everything, removes the log, sets the rollback journal back and
    // closes the worker's connection. Failures are ignored; never fails.
    QCoro::Task<> settle();
    // Stops the worker's use of the file at once, waiting for a step that
    // runs now: later steps do nothing. For a closing that cannot wait.
    void stop();

    // The length of committed log past which a sync checkpoints it.
    static constexpr std::int64_t kCheckpointBytes = 4 * 1024 * 1024;
    // The length in force for every keeper (kCheckpointBytes unless a test
    // shortened it); zero or less puts kCheckpointBytes back.
    static void setCheckpointBytes(std::int64_t bytes);
    static std::int64_t checkpointBytes();
    // Counts of the worker's own steps, for tests: log syncs, checkpoints
    // that ran, those of them that copied the whole log, and the log's
    // generations retired after them.
    struct Counts
    {
        int syncs = 0;
        int checkpoints = 0;
        int wholeCheckpoints = 0;
        int retirements = 0;
    };
    Counts counts() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace bovira::db
