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
    using Renamer = std::function<bool(const QString &from, const QString &to)>;

    // The waits between retries go through `sleeper` (real waits when empty).
    explicit BackupService(Sleeper sleeper = {});

    // Every rename of a database file goes through `renamer` (QFile::rename
    // when empty), so a file that another program holds can be played.
    void setRenamer(Renamer renamer) { m_renamer = std::move(renamer); }
    // How many database pages the export copies between two event-loop turns.
    void setCopyPagesPerStep(int pages) { m_copyPagesPerStep = pages; }

    // Writes the archive of the open database to `targetPath`, replacing a
    // file there only once the archive is complete. The database goes in as
    // one consistent copy taken while the user may go on writing. Gives the
    // written path.
    QCoro::Task<QString> exportHbx(std::shared_ptr<db::AppDatabase> database, QString targetPath,
                                   std::optional<QString> username);
    // Replaces the current user's database file with the archive's and writes
    // its photos into the photo folder. The caller closes the database before
    // and reopens it after. Everything is unpacked and checked (the database
    // must be a sound file of this application) before the current files are
    // touched; the previous database is moved aside and put back when the new
    // one cannot be put in place.
    QCoro::Task<BackupManifest> restoreHbx(QString archivePath);
    // Points each animal at its photo file in the photo folder, if one is
    // there. Gives the number of animals pointed at a file.
    int relinkLocalPhotos(db::AppDatabase &database);
    static QString photosDirectory();

    static constexpr int kDeleteAttempts = 40;
    static std::chrono::milliseconds retryWait(int attempt) { return std::chrono::milliseconds(50 + 25 * attempt); }

    // Limits on what a restore unpacks. A photo's file name may hold at most
    // this many characters (and UTF-8 bytes), as file systems allow.
    static constexpr int kMaxPhotoNameLength = 255;
    static constexpr quint64 kMaxManifestBytes = 1u << 20;
    static constexpr quint64 kMaxEntryBytes = 8ull << 30;
    static constexpr quint64 kMaxTotalBytes = 16ull << 30;

private:
    QCoro::Task<> sleep(std::chrono::milliseconds duration);
    QCoro::Task<> deleteWithRetry(QString path);
    QCoro::Task<> renameWithRetry(QString from, QString to, QString failure);
    QCoro::Task<> replaceDatabase(QString target, QString restored);
    bool rename(const QString &from, const QString &to) const;

    Sleeper m_sleeper;
    Renamer m_renamer;
    int m_copyPagesPerStep = 256;
};

} // namespace bovira::backup
