/*
 * Redirects the application's Documents directory to a temporary folder for the object's lifetime
 * and holds the data folder's lock there.
 */
#include "support/temp_data_root.h"

#include "data/db/data_folder_lock.h"
#include "util/bovira_paths.h"

#include <QDir>

namespace bovira::test {

TempDataRoot::TempDataRoot(Lock lock)
{
    BoviraPaths::setDocumentsDirectory(m_dir.path());
    if (lock == Lock::Held)
        holdLock();
}

TempDataRoot::~TempDataRoot()
{
    // The lock goes first; m_dir removes the folder only after this body.
    releaseLock();
    BoviraPaths::setDocumentsDirectory({});
}

QString TempDataRoot::dataFolder() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("Bovira"));
}

QString TempDataRoot::filePath(const QString &relative) const
{
    return QDir(dataFolder()).filePath(relative);
}

void TempDataRoot::holdLock()
{
    // A second call keeps the lock already held.
    if (m_lock)
        return;
    // A fresh Documents folder has no data folder yet.
    QDir().mkpath(dataFolder());
    db::DataFolderLock::Attempt attempt = db::DataFolderLock::tryHold(dataFolder());
    if (!attempt.lock)
        qFatal("the test cannot hold the lock of its data folder: %s", qPrintable(attempt.error));
    m_lock = std::move(attempt.lock);
}

void TempDataRoot::releaseLock()
{
    m_lock.reset();
}

} // namespace bovira::test
