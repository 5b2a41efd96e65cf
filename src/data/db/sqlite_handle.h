#pragma once

#include "data/db/database_error.h"
#include "data/db/sql_value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace bovira::db {

class Connection;

// Why SQLite failed, in the user's words, for the failures of the disk, the
// file or memory: a full disk, a file past the size the system allows, no
// permission, a corrupt file. `systemError` is the error number of the call
// that failed, 0 when unknown. Ends with SQLite's code.
QString sqliteFailureReason(int code, int systemError);
// Whether `code` is one of those failures.
bool isDiskFailure(int code);

// The file layer every connection that reads and writes a database file
// opens it with: SQLite's Unix layer in its one-process form, which keeps
// the write-ahead log's index in this process's memory instead of a mapped
// "-shm" file beside the database. A mapped file's pages are written back by
// the kernel, and a thread that touches a page while its write-back waits
// behind another process's writes waits with it, the interface thread
// included. The index is shared by every connection of this process, and
// while one is open the file is locked against every other process (which
// gets "database is locked"), so that no second index can exist. Over it,
// the log is written in whole memory pages (see WholePageLogVfs), so that a
// commit never waits to read back a page of the log that the kernel dropped.
// Null (the platform's default layer) where SQLite has no such form.
const char *processLocalVfs();

// A prepared statement. Values are bound by position (1-based); reading uses
// 0-based column indexes as SQLite does.
class Statement
{
public:
    Statement(Connection &connection, const QByteArray &sql, bool persistent);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void bindNull(int position);
    void bind(int position, qint64 value);
    void bind(int position, double value);
    // A short text is bound as a copy of its own; a long one must stay
    // alive until the statement has been stepped.
    void bind(int position, const QString &value);
    void bind(int position, const SqlValue &value);

    // Advances to the next row; false when there is none. Throws on errors.
    bool step();
    // Runs a statement that returns no rows, then resets it.
    void execute();
    // Ready for the next use: rewound, bindings cleared.
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    // The UTF-8 bytes of a text column, without a copy; valid until the
    // statement steps or is reset. A null view for NULL (an empty text gives
    // an empty view that is not null).
    QByteArrayView utf8(int column) const;
    // Reads a text column; false, leaving `out` alone, when it is NULL.
    bool readText(int column, QString &out) const;
    SqlValue value(int column) const;
    SqlRow row() const;
    // A column's storage class in this row, and its text or blob as stored.
    enum class StorageClass : quint8 { Null, Integer, Real, Text, Blob };
    StorageClass storageClass(int column) const;
    QByteArray bytes(int column) const;

    const QByteArray &sql() const { return m_sql; }

private:
    Connection &m_connection;
    sqlite3_stmt *m_statement = nullptr;
    QByteArray m_sql;
    // The UTF-8 form of the short texts bound, one buffer per position, kept
    // from bind to bind: the file stores UTF-8, and so SQLite converts and
    // allocates nothing for them. Sized once, when prepared: a bound buffer
    // must not move.
    std::vector<std::string> m_utf8;
};

// An open SQLite connection.
class Connection
{
public:
    enum class Mode {
        ReadWriteCreate, // reading and writing, the file created when missing
        ReadOnlySnapshot, // reading a file that nothing else changes meanwhile
    };

    // Opens the file for reading and writing, creating it when missing.
    explicit Connection(const QString &path, Mode mode = Mode::ReadWriteCreate);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs one or more statements without parameters.
    void exec(const QByteArray &sql);
    // None of the statements in `sql` writes to the database (SQLite's own
    // verdict; an unreadable text counts as writing).
    bool isReadOnly(const QByteArray &sql) const;
    qint64 lastInsertRowId() const;
    int changes() const;

    sqlite3 *handle() const { return m_db; }
    [[noreturn]] void throwLastError(int code, const QByteArray &context = {}) const;

private:
    sqlite3 *m_db = nullptr;
};

} // namespace bovira::db
