#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <optional>

#include <array>

namespace bovira::db {

// Scratch files that backups and restores keep in the data folder while they
// run. A run that is cut short (a kill, a power cut) leaves them behind;
// `tidyDataFolder` deals with them the next time a database there is opened.
namespace scratch {
// A folder that a restore unpacks the archive into before anything is replaced.
inline constexpr QLatin1String kStagingPrefix(".restore_staging_");
// The consistent copy of the open database that an export archives.
inline constexpr QLatin1String kSnapshotPrefix(".backup_snapshot_");
// The previous database and its companions while a restore puts the new one in place.
inline constexpr QLatin1String kAsideSuffix(".restore_old");
// Written by earlier versions of the restore beside the database.
inline constexpr QLatin1String kOldTemporarySuffix(".restore_tmp");
} // namespace scratch

// A database file and the companions that belong with it, in that order.
inline constexpr std::array<const char *, 4> kDatabaseFileSuffixes{"", "-wal", "-shm", "-journal"};

// What a restore writes down, beside the database, before it swaps the
// database and its photos. While the journal is there the swap is not done:
// a restore cut short (a kill, a power cut) is turned back at the next
// opening, so the database and the photos are both those from before. The
// restore removes the journal once the new pair is in use; from then on both
// are those from the archive, and what it moved aside is only tidied away.
//
// The swap moves each previous database file to its path plus
// scratch::kAsideSuffix, puts the new database in place, then moves each
// previous photo that an archive photo replaces into the staging folder's
// "previous" folder and puts the archive photo in its place.
struct RestoreJournal
{
    // The database file and the photo folder being replaced, and the
    // staging folder that the restore unpacked into.
    QString database;
    QString photos;
    QString staging;
    // The database files (kDatabaseFileSuffixes) there before the swap.
    QStringList previousDatabaseSuffixes;
    // The photos that the swap puts in the photo folder, and those of them
    // whose name was taken by a previous photo.
    QStringList photoNames;
    QStringList replacedPhotos;

    static constexpr QLatin1String kSuffix{".restore_journal"};
    // The journal of a database file.
    static QString pathFor(const QString &databasePath);
    QString path() const { return pathFor(database); }
    // Where the previous photos that the swap replaces wait meanwhile.
    QString previousPhotosFolder() const;
    QString previousPhotoPath(const QString &name) const;

    // Writes the journal through the checked writer; false, with the reason
    // in `error`, when it is not on disk whole.
    bool write(QString *error) const;
    // The journal at `path`; none when it cannot be read.
    static std::optional<RestoreJournal> read(const QString &path);
    // Takes the restored files away and puts the previous ones back, as far
    // as the swap had come: the database first, then, once it is back, the
    // photos. True when everything is as before the swap. Taking it back
    // again after a failure does no harm.
    bool rollBack() const;
};

// Marks a backup or restore of this process as running while it lives; the
// tidying leaves the scratch files alone meanwhile.
class DataFolderWork
{
public:
    DataFolderWork();
    ~DataFolderWork();
    DataFolderWork(const DataFolderWork &) = delete;
    DataFolderWork &operator=(const DataFolderWork &) = delete;

    static bool running();
};

// Runs before the database file at `databasePath` is opened. A restore of any
// database in the folder that was cut short during its swap is turned back
// (RestoreJournal). When a restore moved the previous database aside and
// never put the new one in place, the previous one goes back; when the new
// one is in place, the aside copies go. Scratch folders and files of backups
// and restores that were cut short are removed. Failures are reported on the
// debug console, and what a journal still needs stays; a DatabaseException
// when the database's own restore cannot be turned back (it must not be
// opened half turned back).
void tidyDataFolder(const QString &databasePath);

} // namespace bovira::db
