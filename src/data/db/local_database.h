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
    // nothing is left; at most 48 characters.
    static QString userKey(const QString &rawUserName);
    // The database file of a key (taken unchanged), in the data folder.
    static QString databaseFile(const QString &key);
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
    static std::shared_ptr<AppDatabase> makeDatabase(const QString &key);
    static QCoro::Task<> disposeLocked();
    static QCoro::Task<> sleep(std::chrono::milliseconds duration);
};

} // namespace bovira::db
