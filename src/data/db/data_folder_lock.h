#pragma once

#include <QLatin1String>
#include <QLockFile>
#include <QString>

#include <memory>

namespace bovira::db {

// One running application per data folder: the process that holds a
// folder's lock file is the only one that tidies, rolls back, restores or
// sweeps anything in it. The lock goes with the object (or with the process,
// when it is killed: the next start finds the lock file stale and takes it).
class DataFolderLock
{
public:
    static constexpr QLatin1String kFileName{".bovira.lock"};

    enum class Outcome {
        Held,           // this process holds the folder now
        HeldByAnother,  // a running process holds it; nothing was touched
        Failed,         // the lock file cannot be made (see `error`)
    };

    struct Attempt
    {
        Outcome outcome = Outcome::Failed;
        std::unique_ptr<DataFolderLock> lock; // set when Held
        QString error;                        // set when Failed
    };

    // Tries once, without waiting, to take the lock of `folder`, which must
    // exist. A lock file left by a process that no longer runs is taken over;
    // one held by a running process is only read.
    static Attempt tryHold(const QString &folder);

    // Whether this process holds the lock of `folder` now.
    static bool holds(const QString &folder);

    ~DataFolderLock();
    DataFolderLock(const DataFolderLock &) = delete;
    DataFolderLock &operator=(const DataFolderLock &) = delete;

    const QString &folder() const { return m_folder; }

private:
    DataFolderLock(const QString &lockPath, QString folder);

    QLockFile m_file;
    QString m_folder;
};

} // namespace bovira::db
