#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <array>

namespace bovira::db {

class Connection;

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
// The copy of an archive that a restore reads, in the exports folder:
// the prefix, the time in milliseconds, ".hbx".
inline constexpr QLatin1String kExportsFolder("exports");
inline constexpr QLatin1String kWorkingCopyPrefix("_restore_");
} // namespace scratch

// A database file and the companions that belong with it, in that order.
inline constexpr std::array<const char *, 4> kDatabaseFileSuffixes{"", "-wal", "-shm", "-journal"};

// The names of a user key's files in the data folder: its database file
// ("bovira_user_" + key + ".sqlite", "bovira_local.sqlite" for the empty
// key) and its photo folder below "photos" (the key itself, "_default" for
// the empty key, underscores for "." and "..").
QString databaseFileName(const QString &key);
QString photoFolderName(const QString &key);
// The key whose database file bears `fileName`; none for any other name.
std::optional<QString> keyOfDatabaseFile(const QString &fileName);

// What a restore writes down, beside the database, before it swaps the
// database and its photos. While the journal is there the swap is not done:
// a restore cut short (a kill, a power cut) is turned back at the next
// opening, so the database and the photos are both those from before. The
// restore removes the journal once the new pair is in use; from then on both
// are those from the archive, and what it moved aside is only tidied away.
//
// The swap moves each previous database file to its path plus
// scratch::kAsideSuffix (the database itself first; a restore always has one,
// made empty when the user had none), puts the new database in place, then
// moves each previous photo that an archive photo replaces into the staging
// folder's "previous" folder and puts the archive photo, unpacked in the
// staging folder's "media" folder, in its place.
//
// A journal is read back only when it is one that a restore writes: beside
// its own database, naming that user's photo folder and a staging folder of
// the data folder that is still there, with suffixes and photo names of
// that restore's kind. The roll-back moves nothing it has no sign of having
// been moved: nothing at all unless the previous database is aside, a placed
// photo only when it left the staging folder. SQLite's own journal files
// beside a database that stays are never touched.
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
    // What the journal becomes when its restore is kept, until the restore
    // has tidied up after itself: it tells the next opening that a restore
    // cut short after that took effect.
    static constexpr QLatin1String kKeptSuffix{".restore_kept"};
    static QString keptMarkerFor(const QString &databasePath) { return databasePath + kKeptSuffix; }
    QString path() const { return pathFor(database); }
    // Where the archive's photos wait before the swap.
    QString stagedPhotosFolder() const;
    QString stagedPhotoPath(const QString &name) const;
    // Where the previous photos that the swap replaces wait meanwhile.
    QString previousPhotosFolder() const;
    QString previousPhotoPath(const QString &name) const;

    // Writes the journal through the checked writer, its paths made
    // absolute and kept relative to the data folder; false, with the reason
    // in `error`, when it is not on disk whole.
    bool write(QString *error) const;
    // The journal at `path`; none, with why in `refusal`, when it cannot be
    // read or is not one that a restore writes.
    static std::optional<RestoreJournal> read(const QString &path, QString *refusal = nullptr);
    // Takes the restored files away and puts the previous ones back, as far
    // as the swap had come, and only while the previous database is aside:
    // the restored database's files first, then the photos, then the
    // previous companions and, last, the previous database. True when
    // everything is as before the swap. Taking it back again after a
    // failure does no harm.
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

// What the tidying did that the user must hear of (a journal set aside).
// The interface sets a sink that shows the text; without one it is only
// written to the debug console. Called on the thread that opens the database.
using DataFolderNoticeSink = std::function<void(const QString &)>;
void setDataFolderNoticeSink(DataFolderNoticeSink sink);

// Runs before the database file at `databasePath` is opened, and only in the
// process that holds the data folder's lock (DataFolderLock), while no
// backup or restore of this process runs; otherwise it touches nothing. A
// restore of any database in the folder that was cut short during its swap
// is turned back (RestoreJournal); a journal that is not one a restore
// writes, or cannot be read, is set aside (renamed, never obeyed) with a
// notice, and the database opens as it is. When a restore moved the previous
// database aside and never put the new one in place, the previous one goes
// back; when the new one is in place, the aside copies go. Scratch folders
// and files of backups and restores that were cut short are removed, the
// archive copies of restores in the exports folder among them. Failures are
// reported on the debug console, and what a journal still needs stays; a
// DatabaseException when the database's own restore cannot be turned back
// (it must not be opened half turned back).
void tidyDataFolder(const QString &databasePath);

// Runs once the database at `databasePath` is open, under the same
// conditions as tidyDataFolder: removes from `photoFolder` the files of an
// animal of the database under a name the photo store writes (its id, or
// its id, a dot and eight hexadecimal digits, then ".jpg") that neither an
// animal nor a queued photo upload names, by file name: those a photo's
// writing left when it was cut short before its row was committed. Other
// files stay. Failures are only logged.
void removeUnnamedPhotos(Connection &connection, const QString &databasePath, const QString &photoFolder);

} // namespace bovira::db
