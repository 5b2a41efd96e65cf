#pragma once

#include "data/db/app_database.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace bovira::db {

// The process-wide holder of the current user key and the one open
// AppDatabase. Opening, closing and reopening run one at a time: a call that
// arrives while another runs waits for it.
class LocalDatabase
{
public:
    LocalDatabase() = delete;

    // The file-name key of a user name: trimmed, lower-cased, every run of
    // characters outside a-z, 0-9, ".", "_" and "-" made one "_"; "user" when
    // nothing is left; at most 48 characters. Different names can share a key:
    // the files of a signed-in user are named by resolveUserKey.
    static QString userKey(const QString &rawUserName);
    // The key that names this user's database file, photo folder and
    // automatic backups. Each key's owner is recorded in its owner file; a
    // key with no owner yet (a new one, a file from before owners were
    // recorded, or one whose owner file is empty or unreadable) goes to the
    // first user who opens it. A user whose key belongs
    // to someone else gets the key with "_" and the first 10 hex digits of
    // the SHA-256 of the name (all 64 if even that one is taken). Names are
    // trimmed and compared, and digested, without regard to case: sign-in
    // takes a name in any case, and "Ana" must find the herd of "ana". Reads
    // only; the owner is recorded, as typed, when the file is first opened.
    static QString resolveUserKey(const QString &rawUserName);
    // The database file of a key (taken unchanged), in the data folder.
    static QString databaseFile(const QString &key);
    // The file beside a key's database that holds its owner's user name (UTF-8).
    static QString ownerFile(const QString &key);
    static QString currentDatabaseFile();
    // The current key's photo folder, created when missing.
    static QString photosDirectory();
    // The key of the last user opened; "" before any. Closing keeps it.
    static QString currentUserKey();
    // A database is held (open, or made and not yet used).
    static bool isOpen();

    // The open database; when none is open, a new one over a lazy connection
    // for the current key (no file is touched until its first statement).
    static std::shared_ptr<AppDatabase> instance();
    static QCoro::Task<std::shared_ptr<AppDatabase>> openForUser(QString rawUserName,
                                                                 bool forceReopen = false);
    // Closes the open database, if any. Never fails.
    static QCoro::Task<> disposeInstance();
    // Opens the user's file again after a restore and proves it writable; up
    // to four attempts, then a StateError.
    static QCoro::Task<std::shared_ptr<AppDatabase>> reopenWritableForUser(QString rawUserName);

    // Every wait of the holder goes through the sleeper; tests pass one that
    // records the durations and returns at once. Empty restores real waits.
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    static void setSleeper(Sleeper sleeper);

    static inline constexpr std::chrono::milliseconds kEmptyDisposeWait{50};
    static inline constexpr std::chrono::milliseconds kDisposeWait{150};
    static inline constexpr int kReopenAttempts = 4;
    static std::chrono::milliseconds reopenWait(int attempt);

private:
    // Whether the opening removes the photo files that no row names.
    enum class PhotoSweep { Run, Skip };
    // `owner` is recorded as the key's owner when the file is first opened;
    // none for the shared file of no user. The data folder is tidied before
    // the file opens (tidyDataFolder) and, with PhotoSweep::Run, the photo
    // folder after (removeUnnamedPhotos).
    static std::shared_ptr<AppDatabase> makeDatabase(const QString &key, const QString &owner,
                                                     PhotoSweep sweep = PhotoSweep::Run);
    static QCoro::Task<> disposeLocked();
    static QCoro::Task<> sleep(std::chrono::milliseconds duration);
};

} // namespace bovira::db
