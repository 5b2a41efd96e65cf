#include "data/db/database.h"

#include <QCoroTimer>
#include <QFile>

#include <sqlite3.h>

#include <memory>

namespace bovira::db {

namespace {

struct BackupFinisher
{
    void operator()(sqlite3_backup *backup) const { sqlite3_backup_finish(backup); }
};

QString copyError(sqlite3 *target, int code)
{
    return QStringLiteral("SQLite error %1 while copying the database: %2")
        .arg(code)
        .arg(QString::fromUtf8(sqlite3_errmsg(target)));
}

} // namespace

QCoro::Task<> Database::copyTo(QString path, int pagesPerStep)
{
    sqlite3 *source = connection().handle();
    QFile::remove(path);
    Connection target(path);
    // The copy is a scratch file: no journal, no waiting for the disk.
    target.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");

    std::unique_ptr<sqlite3_backup, BackupFinisher> backup(
        sqlite3_backup_init(target.handle(), "main", source, "main"));
    if (!backup)
        throw DatabaseException(copyError(target.handle(), sqlite3_errcode(target.handle())),
                                sqlite3_extended_errcode(target.handle()));
    for (;;) {
        const int rc = sqlite3_backup_step(backup.get(), pagesPerStep);
        if (rc == SQLITE_DONE)
            break;
        // Busy or locked: this connection is inside a write; try again on a
        // later turn.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            throw DatabaseException(copyError(target.handle(), rc), rc);
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // Closing released the source connection: the copy cannot go on.
        if (m_closed)
            throw DatabaseException(QStringLiteral("The database was closed while it was being copied."));
    }
    const int rc = sqlite3_backup_finish(backup.release());
    if (rc != SQLITE_OK)
        throw DatabaseException(copyError(target.handle(), rc), rc);
}

} // namespace bovira::db
