#pragma once

#include <QLatin1String>
#include <QString>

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

// Runs before the database file at `databasePath` is opened. When a restore
// moved the previous database aside and never put the new one in place, the
// previous one goes back; when the new one is in place, the aside copies go.
// Scratch folders and files of backups and restores that were cut short are
// removed. Failures are only reported on the debug console.
void tidyDataFolder(const QString &databasePath);

} // namespace bovira::db
