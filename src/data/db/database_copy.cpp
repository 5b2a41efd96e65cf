#include "data/db/database.h"

#include <QCoroTimer>
#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <memory>

namespace bovira::db {

namespace {

struct BackupFinisher
{
    void operator()(sqlite3_backup *backup) const { sqlite3_backup_finish(backup); }
};

// Why the copy failed, in words, with the system's reason when a write or
// read failed (`systemError`, the error number of that call). A failed step
// leaves no error message on either connection, so the words come from the
// code.
QString copyError(int code, int systemError)
{
    return sqliteFailureReason(code, systemError);
}

} // namespace

QCoro::Task<> Database::copyTo(QString path, int pagesPerStep)
{
    sqlite3 *source = connection().handle();
    QFile::remove(path);
    auto target = std::make_unique<Connection>(path);
    // The copy is a scratch file: no journal, no waiting for the disk.
    target->exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");

    std::unique_ptr<sqlite3_backup, BackupFinisher> backup(
        sqlite3_backup_init(target->handle(), "main", source, "main"));
    if (!backup)
        throw DatabaseException(copyError(sqlite3_extended_errcode(target->handle()), sqlite3_system_errno(target->handle())),
                                sqlite3_extended_errcode(target->handle()));
    for (;;) {
        errno = 0;
        const int rc = sqlite3_backup_step(backup.get(), pagesPerStep);
        const int systemError = errno;
        if (rc == SQLITE_DONE)
            break;
        // Busy or locked: this connection is inside a write; try again on a
        // later turn.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            throw DatabaseException(copyError(rc, systemError), rc);
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // Closing released the source connection: the copy cannot go on.
        if (m_closed)
            throw DatabaseException(QStringLiteral("o banco local foi fechado durante a cópia"));
    }
    errno = 0;
    const int rc = sqlite3_backup_finish(backup.release());
    if (rc != SQLITE_OK)
        throw DatabaseException(copyError(rc, errno), rc);
    target.reset();
    // The copy took the source's header, which names a write-ahead log: a
    // copy is a file of its own and keeps the rollback journal.
    Connection copy(path);
    try {
        copy.exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE;");
    } catch (const DatabaseException &error) {
        throw DatabaseException(copyError(error.sqliteCode(), 0), error.sqliteCode());
    }
}

} // namespace bovira::db
