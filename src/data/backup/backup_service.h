#pragma once

#include "data/backup/backup_exception.h"
#include "data/backup/backup_manifest.h"
#include "data/db/data_folder_files.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QTemporaryDir;

namespace bovira::db {
class AppDatabase;
}

namespace bovira::backup {

class PlacedRestore;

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
    // Called before each change that a restore makes to the user's files
    // (each move and removal, the journal's writing and removal), so that a
    // test can look at every state that a kill could leave behind.
    using StepObserver = std::function<void()>;
    void setStepObserver(StepObserver observer) { m_stepObserver = std::move(observer); }
    // Every byte of an exported archive goes through the device that the
    // filter puts over the file (the file itself when empty); the filter's
    // device is dropped before the file is kept. A disk that loses or garbles
    // what it was given can be played.
    using ArchiveFilter = std::function<std::unique_ptr<QIODevice>(QIODevice *file)>;
    void setArchiveFilter(ArchiveFilter filter) { m_archiveFilter = std::move(filter); }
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
    // The same restore, with the database and photos it replaced kept aside
    // until the caller keeps the result (commit) or turns it back (rollBack):
    // a caller that still has work to do on the restored files (reopening
    // the database, relinking the photos) can leave everything as it was
    // when that work fails.
    QCoro::Task<std::unique_ptr<PlacedRestore>> placeRestore(QString archivePath);
    // Reads and checks an archive as a restore would before it changes
    // anything, and gives its manifest; changes nothing on disk.
    QCoro::Task<BackupManifest> readManifest(QString archivePath);
    // Points each animal at its photo file in the photo folder, if one is
    // there. Gives the number of animals pointed at a file.
    int relinkLocalPhotos(db::AppDatabase &database);
    static QString photosDirectory();
    // Waits through the service's sleeper (real waits when it has none).
    QCoro::Task<> pause(std::chrono::milliseconds duration);

    static constexpr int kDeleteAttempts = 40;
    static std::chrono::milliseconds retryWait(int attempt) { return std::chrono::milliseconds(50 + 25 * attempt); }

    // Limits on what a restore unpacks. A photo's file name may hold at most
    // this many characters (and UTF-8 bytes), as file systems allow.
    static constexpr int kMaxPhotoNameLength = 255;
    static constexpr quint64 kMaxManifestBytes = 1u << 20;
    static constexpr quint64 kMaxEntryBytes = 8ull << 30;
    // A photo holds at most this many bytes, and its entry is compressed at
    // most this many times: photo formats are compressed already, so a
    // photo that shrinks far more is a bomb, not a photo.
    static constexpr quint64 kMaxPhotoBytes = 32ull << 20;
    static constexpr quint64 kMaxPhotoCompression = 100;
    static constexpr quint64 kMaxTotalBytes = 16ull << 30;

private:
    friend class PlacedRestore;

    QCoro::Task<> sleep(std::chrono::milliseconds duration);
    QCoro::Task<> deleteWithRetry(QString path);
    QCoro::Task<> renameWithRetry(QString from, QString to, QString failure);
    // Moves the previous database files aside and the restored one into
    // place, as the journal says.
    QCoro::Task<> replaceDatabase(db::RestoreJournal journal, QString restored);
    bool rename(const QString &from, const QString &to) const;
    bool remove(const QString &path) const;
    void step() const;

    Sleeper m_sleeper;
    Renamer m_renamer;
    StepObserver m_stepObserver;
    ArchiveFilter m_archiveFilter;
    int m_copyPagesPerStep = 256;
};

// A restore whose database and photos are in place while the files they
// replaced wait aside, its journal on disk. commit() lets those go; rollBack()
// puts them back. Dropped without either, it puts them back as well as it
// can at once; a kill leaves the journal, and the next opening puts them
// back. While it lives, opening a database does not tidy the data folder.
class PlacedRestore
{
public:
    ~PlacedRestore();
    PlacedRestore(const PlacedRestore &) = delete;
    PlacedRestore &operator=(const PlacedRestore &) = delete;

    const BackupManifest &manifest() const { return m_manifest; }
    // Keeps the restored files: turns the journal into the mark of a restore
    // kept, then removes what was moved aside. Throws a BackupException, with
    // everything still in place to be rolled back, when the journal cannot
    // be turned.
    void commit();
    // The restore kept is over, its scratch files gone: removes the mark
    // (left in place, the next opening tells the user the restore took
    // effect, and removes it).
    void finish();
    // Removes the restored files and puts the previous ones back. The
    // caller closes the database first.
    QCoro::Task<> rollBack();

private:
    friend class BackupService;
    PlacedRestore(BackupService service, BackupManifest manifest, QString target, QString photos);

    // The staging folder and the journal go once everything is back.
    void settleRolledBack(bool back);

    BackupService m_service;
    BackupManifest m_manifest;
    QString m_target;
    QString m_photos;
    std::unique_ptr<QTemporaryDir> m_staging;
    db::RestoreJournal m_journal;
    bool m_journalWritten = false;
    db::DataFolderWork m_work;
    bool m_settled = false;
};

} // namespace bovira::backup
