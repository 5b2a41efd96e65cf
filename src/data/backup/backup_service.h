#pragma once

#include "data/backup/backup_exception.h"
#include "data/backup/backup_manifest.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace bovira::db {
class AppDatabase;
}

namespace bovira::backup {

// Writes the user's database and photos into one ".hbx" archive and puts such
// an archive back. Holds no state between calls.
class BackupService
{
public:
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    // The waits between retries go through `sleeper` (real waits when empty).
    explicit BackupService(Sleeper sleeper = {});

    // Writes the archive of the open database to `targetPath`, replacing a
    // file there only once the archive is complete. Gives the written path.
    QCoro::Task<QString> exportHbx(std::shared_ptr<db::AppDatabase> database, QString targetPath,
                                   std::optional<QString> username);
    // Replaces the current user's database file with the archive's and writes
    // its photos into the photo folder. The caller closes the database before
    // and reopens it after. Everything that can be checked is checked before
    // the current files are touched.
    QCoro::Task<BackupManifest> restoreHbx(QString archivePath);
    // Points each animal at its photo file in the photo folder, if one is
    // there. Gives the number of animals pointed at a file.
    int relinkLocalPhotos(db::AppDatabase &database);
    static QString photosDirectory();

    static constexpr int kWriteAttempts = 20;
    static constexpr int kDeleteAttempts = 40;
    static std::chrono::milliseconds retryWait(int attempt) { return std::chrono::milliseconds(50 + 25 * attempt); }

    // Limits on what a restore unpacks.
    static constexpr quint64 kMaxManifestBytes = 1u << 20;
    static constexpr quint64 kMaxEntryBytes = 8ull << 30;
    static constexpr quint64 kMaxTotalBytes = 16ull << 30;

private:
    QCoro::Task<> sleep(std::chrono::milliseconds duration);
    QCoro::Task<> writeWithRetry(QString path, QByteArray bytes);
    QCoro::Task<> deleteWithRetry(QString path);
    QCoro::Task<> replaceDatabase(QString target, QString temporary);

    Sleeper m_sleeper;
};

} // namespace bovira::backup
