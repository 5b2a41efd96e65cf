/*
 * Claims a folder for this process through a lock file inside it and remembers the claim in a
 * process-wide list. tryHold takes the file, lists the folder and hands the lock object to the
 * caller; holds consults that list, not the lock file. Destroying the object ends the claim, so
 * the caller must keep it as long as the folder is in use.
 */
#include "data/db/data_folder_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>

namespace bovira::db {

namespace {

struct HeldFolders
{
    QMutex mutex;
    // Entries come from folderIdentity, so plain string comparison is enough.
    QStringList folders;
};

HeldFolders &heldFolders()
{
    // Built on first use; C++ makes that initialisation thread-safe.
    static HeldFolders held;
    return held;
}

// One name for a folder however it is reached (links, "..", a trailing "/").
QString folderIdentity(const QString &folder)
{
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    // The canonical path is empty when nothing exists there; then "/a/x/../b" still becomes
    // "/a/b".
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

DataFolderLock::DataFolderLock(const QString &lockPath, QString folder)
    : m_file(lockPath)
    , m_folder(std::move(folder))
{
    // Held for the whole run: never taken for stale because of its age,
    // only when the process that made it is gone.
    m_file.setStaleLockTime(0);
}

DataFolderLock::Attempt DataFolderLock::tryHold(const QString &folder)
{
    Attempt attempt;
    const QString identity = folderIdentity(folder);
    if (!QFileInfo(identity).isDir()) {
        attempt.error = QStringLiteral("a pasta %1 não existe").arg(folder);
        return attempt;
    }
    std::unique_ptr<DataFolderLock> lock(new DataFolderLock(QDir(identity).filePath(kFileName), identity));
    // Zero means no waiting for another holder to let go.
    if (lock->m_file.tryLock(0)) {
        HeldFolders &held = heldFolders();
        const QMutexLocker locker(&held.mutex);
        held.folders.append(identity);
        attempt.outcome = Outcome::Held;
        attempt.lock = std::move(lock);
        return attempt;
    }
    switch (lock->m_file.error()) {
    case QLockFile::LockFailedError:
        // An expected outcome, so it carries no error text.
        attempt.outcome = Outcome::HeldByAnother;
        break;
    case QLockFile::PermissionError:
        attempt.error = QStringLiteral("sem permissão para criar %1").arg(lock->m_file.fileName());
        break;
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        attempt.error = QStringLiteral("não foi possível criar %1").arg(lock->m_file.fileName());
        break;
    }
    return attempt;
}

bool DataFolderLock::holds(const QString &folder)
{
    const QString identity = folderIdentity(folder);
    HeldFolders &held = heldFolders();
    const QMutexLocker locker(&held.mutex);
    return held.folders.contains(identity);
}

DataFolderLock::~DataFolderLock()
{
    {
        // Delisted before the unlock, so holds cannot answer yes once another process can take the
        // file.
        HeldFolders &held = heldFolders();
        const QMutexLocker locker(&held.mutex);
        held.folders.removeOne(m_folder);
    }
    m_file.unlock();
}

} // namespace bovira::db
