#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace bovira::db {
class DataFolderLock;
}

namespace bovira::test {

// A fresh, empty Documents folder for one test; the data folder lives in it
// and goes away with it. The test plays the running application: it holds
// the data folder's lock, unless told not to.
class TempDataRoot
{
public:
    enum class Lock { Held, NotHeld };

    explicit TempDataRoot(Lock lock = Lock::Held);
    ~TempDataRoot();

    QString documents() const { return m_dir.path(); }
    // Documents/Bovira, where the data files are written.
    QString dataFolder() const;
    QString filePath(const QString &relative) const;

    // Takes or lets go of the data folder's lock.
    void holdLock();
    void releaseLock();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<db::DataFolderLock> m_lock;
};

} // namespace bovira::test
