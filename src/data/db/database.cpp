#include "data/db/database.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <bit>
#include <cstring>

namespace bovira::db {

namespace {

// Statements of one-off shapes beyond this many are dropped and prepared again.
constexpr qsizetype kStatementCacheLimit = 256;

// The journal mode a journal_mode pragma leaves, in small letters.
QByteArray journalModeOf(Connection &connection, const char *pragma)
{
    Statement statement(connection, pragma, false);
    return statement.step() ? statement.text(0).toUtf8().toLower() : QByteArray();
}

} // namespace

Database::Database(PathResolver resolvePath, QObject *parent)
    : TableNotifier(parent)
    , m_resolvePath(std::move(resolvePath))
{
}

Database::~Database()
{
    close();
}

void Database::prepareSchema(Connection &)
{
}

Connection &Database::connection()
{
    if (m_closed)
        throw DatabaseException(QStringLiteral("The database is closed."));
    if (m_failure)
        throw *m_failure;
    if (!m_connection)
        open();
    return *m_connection;
}

void Database::open()
{
    const QString path = m_resolvePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw DatabaseException(QStringLiteral("Could not create the folder %1.").arg(folder));

    auto connection = std::make_unique<Connection>(path);
    connection->exec("PRAGMA busy_timeout=5000;");
    // Commits go into a write-ahead log without waiting for the disk; the
    // keeper syncs and checkpoints the log on its worker. A kill loses no
    // commit, a power loss at most the last moment's, and neither leaves
    // half a transaction. The log's index lives in this process's memory
    // (see processLocalVfs). Where SQLite cannot keep a log, the rollback
    // journal stays, with its syncs.
    //
    // This connection never checkpoints (no automatic checkpoint, none at
    // its closing unless it closes last, see closeConnection), so it asks
    // the disk for nothing: synchronous=OFF. What that changes from NORMAL
    // is the one sync NORMAL makes outside checkpoints: of the log's new
    // header when a write starts the log again from its beginning, before
    // new frames overwrite old ones. The file layer makes that order
    // unnecessary instead: it lets a write start the log again only over a
    // generation that the keeper has copied whole and whose header it has
    // zeroed and synced (see WholePageLogVfs), so the disk never holds an
    // old header over a part of the old frames. The keeper does that
    // seldom: once what is committed in the log has passed its threshold.
    //
    // The switch to the log is a transaction in the rollback journal, whose
    // last step removes the journal: the folder is synced after it
    // (synchronous=EXTRA), so that no power loss can bring the journal back
    // to be played over what the log's checkpoints write later.
    sqlite3_db_config(connection->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    std::unique_ptr<WalKeeper> keeper;
    connection->exec("PRAGMA synchronous=EXTRA;");
    if (journalModeOf(*connection, "PRAGMA journal_mode=WAL;") == "wal") {
        connection->exec("PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=0;");
        // The pages this connection works on stay in its own memory (up to
        // 32 MB), so that it seldom reads the file: a read of a page that
        // the keeper is writing to the disk waits until the kernel has
        // queued that write, and on a disk that others keep busy the queue
        // holds it back for hundreds of milliseconds. Nothing but this
        // connection changes what the pages hold, so they stay valid.
        connection->exec("PRAGMA cache_size=-32768;");
        keeper = std::make_unique<WalKeeper>(path);
        Statement pageSize(*connection, "PRAGMA page_size;", false);
        m_logFrameBytes = pageSize.step() ? pageSize.int64(0) + kLogFrameHeaderBytes : 0;
        // After every commit, whatever ran it: the log's committed length
        // decides the keeper's checkpoints.
        sqlite3_wal_hook(connection->handle(), &Database::onCommitted, this);
    } else {
        connection->exec("PRAGMA synchronous=FULL;");
        sqlite3_db_config(connection->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    }
    try {
        prepareSchema(*connection);
    } catch (const DatabaseException &error) {
        m_failure = std::make_unique<DatabaseException>(error);
        m_connection = std::move(connection);
        throw;
    }
    sqlite3_update_hook(connection->handle(), &Database::onRowChanged, this);
    m_connection = std::move(connection);
    m_walKeeper = std::move(keeper);
}

QCoro::Task<> Database::checkpoint()
{
    if (!m_walKeeper || m_closed)
        co_return;
    co_await m_walKeeper->checkpoint();
}

int Database::onCommitted(void *database, sqlite3 *, const char *, int frames)
{
    auto *self = static_cast<Database *>(database);
    if (self->m_walKeeper)
        self->m_walKeeper->syncSoon(kLogHeaderBytes + std::int64_t(frames) * self->m_logFrameBytes);
    return SQLITE_OK;
}

void Database::onRowChanged(void *database, int, const char *, const char *table, long long rowId)
{
    auto *self = static_cast<Database *>(database);
    for (RowChangeLog &log : self->m_rowChangeLogs) {
        if (log.table.size() != std::strlen(table) || log.table.compare(table) != 0)
            continue;
        if (log.rowIds.size() >= kRowChangeLogLimit) {
            log.first += log.rowIds.size();
            log.rowIds.clear();
        }
        log.rowIds.push_back(rowId);
        return;
    }
}

void Database::trackRowChanges(const TableSchema &schema)
{
    if (!rowChangeLog(schema))
        m_rowChangeLogs.push_back({schema.sqlName, 0, {}});
}

const Database::RowChangeLog *Database::rowChangeLog(const TableSchema &schema) const
{
    for (const RowChangeLog &log : m_rowChangeLogs) {
        if (log.table == schema.sqlName)
            return &log;
    }
    return nullptr;
}

quint64 Database::rowChangeMark(const TableSchema &schema) const
{
    const RowChangeLog *log = rowChangeLog(schema);
    return log ? log->first + log->rowIds.size() : 0;
}

std::optional<std::vector<qint64>> Database::rowChangesSince(const TableSchema &schema, quint64 mark) const
{
    const RowChangeLog *log = rowChangeLog(schema);
    if (!log || mark < log->first || mark > log->first + log->rowIds.size())
        return std::nullopt;
    std::vector<qint64> ids(log->rowIds.begin() + std::ptrdiff_t(mark - log->first), log->rowIds.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void Database::forgetRowChanges()
{
    // Marks given out so far fall before every log's start.
    for (RowChangeLog &log : m_rowChangeLogs) {
        log.first += log.rowIds.size() + 1;
        log.rowIds.clear();
    }
}

void Database::customStatement(const QString &sql)
{
    Connection &db = connection();
    const QByteArray text = sql.toUtf8();
    const bool writes = !db.isReadOnly(text);
    if (m_slicedTransaction && !m_insideSlice && writes)
        refuseStrayWrite();
    if (writes) {
        // Plain SQL may have written any table: count a write for each.
        forgetRowChanges();
        for (quint64 &count : m_writeCounts)
            ++count;
    }
    db.exec(text);
}

QList<SqlRow> Database::customSelect(const QString &sql)
{
    Connection &db = connection();
    Statement statement(db, sql.toUtf8(), false);
    QList<SqlRow> rows;
    while (statement.step())
        rows.append(statement.row());
    return rows;
}

std::size_t Database::WriteShapeHash::operator()(const WriteShape &shape) const noexcept
{
    // The table and kind spread over the high bits, where narrow masks have none.
    const quint64 place = (quint64(quint32(shape.tableIndex)) << 2) | quint64(shape.kind);
    return std::size_t(shape.mask ^ (place * 0x9E3779B97F4A7C15ull));
}

Statement &Database::writeStatement(const TableSchema &schema, WriteKind kind, quint64 mask)
{
    Connection &db = connection();
    checkWritable();
    const WriteShape key{mask, schema.tableIndex, kind};
    auto it = m_writeStatements.find(key);
    if (it == m_writeStatements.end()) {
        auto prepared = std::make_unique<Statement>(db, schema.insertSql(mask, kind == WriteKind::Upsert), true);
        it = m_writeStatements.emplace(key, std::move(prepared)).first;
    }
    return *it->second;
}

Statement &Database::statement(const QByteArray &sql)
{
    Connection &db = connection();
    auto it = m_statements.constFind(sql);
    if (it != m_statements.cend())
        return **it;
    if (m_statements.size() >= kStatementCacheLimit)
        m_statements.clear();
    auto prepared = std::make_shared<Statement>(db, sql, true);
    m_statements.insert(sql, prepared);
    return *prepared;
}

void Database::bindAll(Statement &statement, const std::vector<SqlValue> &values, int first)
{
    int position = first;
    for (const SqlValue &value : values)
        statement.bind(position++, value);
}

std::vector<qint64> Database::selectRowIds(const QByteArray &sql, const std::vector<SqlValue> &args)
{
    Lease lease(statement(sql));
    bindAll(*lease, args);
    std::vector<qint64> ids;
    while (lease->step())
        ids.push_back(lease->int64(0));
    return ids;
}

int Database::lastChanges()
{
    return connection().changes();
}

qint64 Database::lastInsertRowId()
{
    return connection().lastInsertRowId();
}

quint64 Database::writeCount(quint32 tables) const
{
    quint64 count = 0;
    for (int i = 0; i < kMaxTables; ++i) {
        if (tables & (quint32(1) << i))
            count += m_writeCounts[std::size_t(i)];
    }
    return count;
}

void Database::notifyWritten(quint32 tables)
{
    // Each write of a row comes here: only the tables' own bits are visited.
    for (quint32 rest = tables; rest != 0; rest &= rest - 1)
        ++m_writeCounts[std::size_t(std::countr_zero(rest))];
    if (m_transactionDepth > 0) {
        m_transactionTables |= tables;
        return;
    }
    if (m_gathering) {
        m_gathering->m_tables |= tables;
        return;
    }
    m_pendingTables |= tables;
    if (!m_flushScheduled) {
        m_flushScheduled = true;
        QMetaObject::invokeMethod(this, &Database::flushNotifications, Qt::QueuedConnection);
    }
}

void Database::flushNotifications()
{
    m_flushScheduled = false;
    const quint32 tables = m_pendingTables;
    m_pendingTables = 0;
    if (tables && !m_closed)
        Q_EMIT tablesUpdated(tables);
}

Database::NotificationHold::~NotificationHold()
{
    if (m_database && !m_database->isClosed() && m_tables)
        m_database->notifyWritten(m_tables);
}

void Database::beginTransaction()
{
    connection().exec("BEGIN;");
    m_transactionDepth = 1;
    m_transactionTables = 0;
}

void Database::commitTransaction()
{
    connection().exec("COMMIT;");
    m_transactionDepth = 0;
    const quint32 tables = m_transactionTables;
    m_transactionTables = 0;
    if (tables)
        notifyWritten(tables);
}

void Database::rollbackTransaction()
{
    m_transactionDepth = 0;
    m_transactionTables = 0;
    if (m_connection && !m_closed) {
        try {
            m_connection->exec("ROLLBACK;");
        } catch (const DatabaseException &) {
            // SQLite may have rolled back on its own already.
        }
    }
}

void Database::close()
{
    closeConnection(true);
}

QCoro::Task<> Database::closeAndSettle()
{
    std::unique_ptr<WalKeeper> keeper = std::move(m_walKeeper);
    closeConnection(false);
    if (keeper)
        co_await keeper->settle();
}

void Database::closeConnection(bool checkpointHere)
{
    if (m_closed)
        return;
    m_closed = true;
    m_pendingTables = 0;
    Q_EMIT closed();
    m_writeStatements.clear();
    m_statements.clear();
    if (m_walKeeper) {
        m_walKeeper->stop();
        m_walKeeper.reset();
    }
    // Closed here, the connection checkpoints the log into the file,
    // removes it and sets the rollback journal back, syncing as a
    // checkpoint must; otherwise the keeper does that on its worker.
    if (m_connection && checkpointHere && m_logFrameBytes > 0) {
        try {
            m_connection->exec("PRAGMA synchronous=NORMAL; PRAGMA journal_mode=DELETE;");
        } catch (const DatabaseException &) {
            // The log stays for the next opening, which recovers from it.
        }
        sqlite3_db_config(m_connection->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    }
    m_connection.reset();
}

} // namespace bovira::db
