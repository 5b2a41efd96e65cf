#pragma once

#include "data/db/database_error.h"
#include "data/db/expression.h"
#include "data/db/live_query.h"
#include "data/db/row_sequence.h"
#include "data/db/sort_keys.h"
#include "data/db/sqlite_handle.h"
#include "data/db/table.h"
#include "data/db/table_notifier.h"
#include "data/db/wal_keeper.h"
#include "util/async_mutex.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <array>
#include <chrono>
#include <coroutine>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <type_traits>
#include <unordered_map>

namespace bovira::db {

class Database;

// A select over one table: filter, ordering and limit, run once or live.
template <typename Def>
class SelectQuery
{
public:
    using Row = typename Def::Row;

    explicit SelectQuery(Database &database) : m_database(database) {}

    SelectQuery &where(Expr filter)
    {
        m_where = m_where.isEmpty() ? std::move(filter) : (m_where && filter);
        return *this;
    }
    SelectQuery &orderBy(QList<OrderTerm> terms)
    {
        m_order = std::move(terms);
        return *this;
    }
    SelectQuery &limit(qint64 count)
    {
        m_limit = count;
        return *this;
    }

    // `expectedRows` only reserves room (live queries pass their last count).
    QList<Row> get(qsizetype expectedRows = 0) const;
    // None for no row, the row for one; fails when several rows match.
    std::optional<Row> getSingleOrNull() const;
    // Exactly one row; fails otherwise.
    Row getSingle() const;
    // A live query of the rows. Its results share their rows: a run after a
    // few writes shares every unchanged row with the result before it.
    LiveQuery<RowSequence<Row>> *watch(QObject *parent) const;
    // A live query whose every result passes through `transform` first (a
    // function from RowSequence<Row> to RowSequence<Row>).
    template <typename F>
    LiveQuery<RowSequence<Row>> *watch(QObject *parent, F transform) const;

private:
    // Up to this many sorted rows are read one by one; more are read in one scan.
    static constexpr std::size_t kLookupLimit = 64;
    // A live run reads at most this many written rows again; more, and it
    // reads everything.
    static constexpr std::size_t kPatchLimit = 2048;
    QByteArray sql(bool rowIdsOnly) const;

    Database &m_database;
    Expr m_where;
    QList<OrderTerm> m_order;
    std::optional<qint64> m_limit;
};

// The typed query layer over one SQLite file. The file is opened by the first
// statement (a lazy connection); everything runs on the calling thread.
class Database : public TableNotifier
{
    Q_OBJECT
public:
    // Gives the file to open; called once, at the first statement.
    using PathResolver = std::function<QString()>;

    explicit Database(PathResolver resolvePath, QObject *parent = nullptr);
    ~Database() override;

    // Plain SQL without parameters; notifies no live query. One that writes
    // is refused like every other stray write (see transactionInSlices).
    void customStatement(const QString &sql);
    QList<SqlRow> customSelect(const QString &sql);

    template <typename Def>
    SelectQuery<Def> select() { return SelectQuery<Def>(*this); }

    // Inserts one row; gives its SQLite row id.
    template <typename Def>
    qint64 insert(const typename Def::Companion &companion);
    // Inserts, or updates the present columns of the row with the same key.
    template <typename Def>
    void upsert(const typename Def::Companion &companion);
    // Writes the present columns on every row that matches; gives the count.
    template <typename Def>
    int update(const typename Def::Companion &companion, const Expr &where);
    // Removes every row that matches; gives the count.
    template <typename Def>
    int deleteWhere(const Expr &where);
    template <typename Def, typename T>
    qint64 count(const ColumnRef<T> &column, const Expr &where = {});
    template <typename Def, typename T>
    LiveQuery<qint64> *watchCount(const ColumnRef<T> &column, const Expr &where, QObject *parent);

    // Runs `body` as one transaction: committed when it returns, rolled back
    // when it throws (the exception passes on). A transaction started inside
    // another joins it. Live queries hear of the writes after the commit.
    template <typename F>
    std::invoke_result_t<F> transaction(F &&body);
    bool inTransaction() const { return m_transactionDepth > 0; }

    // Gathers the notifications of the writes made through `gather` and
    // announces them together when the hold ends, on the next event-loop
    // turn: a long task that writes in many turns (each entry of a push)
    // runs the live queries once. The writes themselves land at once, and
    // writes made outside `gather` meanwhile are announced as usual. A hold
    // that ends inside another's `gather` passes its tables to that one; a
    // transaction announces its writes at its commit as always. A database
    // closed or destroyed meanwhile announces nothing.
    class NotificationHold
    {
    public:
        explicit NotificationHold(Database &database) : m_database(&database) {}
        ~NotificationHold();
        NotificationHold(const NotificationHold &) = delete;
        NotificationHold &operator=(const NotificationHold &) = delete;

        // Runs `body` (which must not suspend); its writes are held.
        template <typename F>
        std::invoke_result_t<F> gather(F &&body);

    private:
        friend class Database;
        QPointer<Database> m_database;
        quint32 m_tables = 0;
    };

    // --- the write lock and transactions in slices ---------------------------

    // Waits for the write lock: `AsyncMutex::Guard guard = co_await
    // database.writeLock();` holds it until the guard goes out of scope. A
    // writer that waits for something between its writes (a transaction in
    // slices, a farm created on the server, the push, closing) takes it, and
    // so never writes into an open transaction in slices. The caller keeps the
    // database alive while it waits.
    class WriteLockAwaiter
    {
    public:
        explicit WriteLockAwaiter(AsyncMutex &mutex) : m_mutex(mutex), m_awaiter(mutex) {}
        bool await_ready() noexcept { return m_awaiter.await_ready(); }
        void await_suspend(std::coroutine_handle<> handle) { m_awaiter.await_suspend(handle); }
        AsyncMutex::Guard await_resume() const noexcept { return AsyncMutex::Guard(m_mutex); }

    private:
        AsyncMutex &m_mutex;
        AsyncMutex::Awaiter m_awaiter;
    };
    WriteLockAwaiter writeLock() { return WriteLockAwaiter(m_writeLock); }
    bool isWriteLocked() const { return m_writeLock.isLocked(); }

    // Runs one transaction in slices: `step` is called again and again, each
    // call writing a small part (a row) and giving false once nothing was
    // left to write; after `budget` the event loop runs before the next
    // slice (a budget of 0 makes every step a slice of its own, a negative
    // one makes everything one slice). Takes the write lock first and holds
    // it to the end. While the transaction is open, a write on this
    // connection outside its slices fails with DatabaseException and changes
    // nothing; reads still run.
    // Committed after the last step; rolled back when a step throws (the
    // exception passes on) or the database is closed meanwhile (closing
    // rolls it back; the task fails with DatabaseException). Live queries
    // hear of the writes after the commit, and of nothing while it is open.
    QCoro::Task<> transactionInSlices(std::function<bool()> step,
                                      std::chrono::microseconds budget = kSliceBudget);
    static constexpr std::chrono::microseconds kSliceBudget{10000};
    // A transaction in slices is open (whether or not a slice runs now).
    bool inSlicedTransaction() const override { return m_slicedTransaction; }

    // The time per event-loop turn that the live queries read in steps get
    // when they have no budget of their own (LiveQueryBase::setStepBudget):
    // LiveQueryBase::kStepBudgetNs unless set. 0 gives one step per turn,
    // LiveQueryBase::kWholeRun each run whole in the turn it starts (a test
    // that is not about the steps sees every result one turn after a write).
    void setLiveQueryStepBudget(qint64 nanoseconds) { m_liveQueryStepBudgetNs = nanoseconds; }
    qint64 liveQueryStepBudget() const override { return m_liveQueryStepBudgetNs; }

    // How many writes these tables have had on this connection (counted when
    // made, committed or not; plain SQL that writes counts for every table): a reader that spans several event-loop turns
    // compares it to know whether what it read so far still holds.
    quint64 writeCount(quint32 tables) const override;

    // The row ids written in a table, kept from the first call of
    // trackRowChanges on: a live query whose result has few changed rows
    // reads those again instead of all. A mark is a position in the table's
    // log; the ids written since a mark (each once, ascending) are none when
    // they are no longer known (too many, or written by plain SQL), and the
    // reader reads everything.
    void trackRowChanges(const TableSchema &schema);
    quint64 rowChangeMark(const TableSchema &schema) const;
    std::optional<std::vector<qint64>> rowChangesSince(const TableSchema &schema, quint64 mark) const;
    static constexpr std::size_t kRowChangeLogLimit = 8192;

    // Writes a copy of the whole database to a new file at `path` through
    // SQLite's online backup, `pagesPerStep` pages at a time with the event
    // loop running between steps. Writes made on this connection meanwhile
    // reach the copy as well, so the file holds one consistent state. Fails
    // when the database is closed before the copy is complete.
    QCoro::Task<> copyTo(QString path, int pagesPerStep = kCopyPagesPerStep);
    static constexpr int kCopyPagesPerStep = 256;

    // Checkpoints what was committed so far, off the interface thread.
    QCoro::Task<> checkpoint();

    // Ends the live queries, releases the statements and closes the file.
    // Every later statement fails. The file's last checkpoint runs here and
    // waits for the disk: a closing that must not wait is closeAndSettle.
    void close();
    // Closes like close(), then checkpoints everything, truncates the log
    // and sets the rollback journal back, off the interface thread; never
    // fails.
    QCoro::Task<> closeAndSettle();
    // The disk work of the open file, for tests; none before the opening.
    const WalKeeper *walKeeper() const { return m_walKeeper.get(); }
    bool isClosed() const override { return m_closed; }
    // The file has been opened (by a first statement).
    bool isOpened() const { return m_connection != nullptr; }

    // --- used by the typed templates ---------------------------------------

    enum class WriteKind : quint8 { Insert = 1, Upsert = 2 };

    // A prepared statement from the cache, reset when the lease ends.
    class Lease
    {
    public:
        explicit Lease(Statement &statement) : m_statement(statement) {}
        ~Lease() { m_statement.reset(); }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Statement *operator->() const { return &m_statement; }
        Statement &operator*() const { return m_statement; }

    private:
        Statement &m_statement;
    };

    Statement &writeStatement(const TableSchema &schema, WriteKind kind, quint64 mask);
    Statement &statement(const QByteArray &sql);
    static void bindAll(Statement &statement, const std::vector<SqlValue> &values, int first = 1);
    // Runs a select of one integer column with these arguments.
    std::vector<qint64> selectRowIds(const QByteArray &sql, const std::vector<SqlValue> &args);
    // The values of one text column over the rows that match, in row-id order.
    template <typename Def>
    QStringList selectTexts(const ColumnRef<QString> &column, const Expr &where);
    // Fails with DatabaseException when a write now would land inside an open
    // transaction in slices from outside its slices.
    void checkWritable() const
    {
        if (m_slicedTransaction && !m_insideSlice)
            refuseStrayWrite();
    }
    // Records a write to these tables; live queries hear of it on the next
    // event-loop turn, or after the commit inside a transaction.
    void notifyWritten(quint32 tables);
    int lastChanges();
    qint64 lastInsertRowId();

protected:
    // Runs once at the opening, after the opening pragmas: creates or upgrades
    // the schema. A failure here fails this and every later statement.
    virtual void prepareSchema(Connection &connection);
    Connection &connection();

private:
    void open();
    void closeConnection(bool checkpointHere);
    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();
    void flushNotifications();
    [[noreturn]] static void refuseStrayWrite();

    // The shape of a cached insert or upsert: the table, the kind and every
    // present column.
    struct WriteShape
    {
        quint64 mask;
        int tableIndex;
        WriteKind kind;
        bool operator==(const WriteShape &) const = default;
    };
    struct WriteShapeHash
    {
        std::size_t operator()(const WriteShape &shape) const noexcept;
    };

    PathResolver m_resolvePath;
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<WalKeeper> m_walKeeper;
    // The log's header, and each frame's: a page and its own header.
    static constexpr std::int64_t kLogHeaderBytes = 32;
    static constexpr std::int64_t kLogFrameHeaderBytes = 24;
    std::int64_t m_logFrameBytes = 0;
    std::unique_ptr<DatabaseException> m_failure;
    std::unordered_map<WriteShape, std::unique_ptr<Statement>, WriteShapeHash> m_writeStatements;
    QHash<QByteArray, std::shared_ptr<Statement>> m_statements;
    bool m_closed = false;
    int m_transactionDepth = 0;
    quint32 m_transactionTables = 0;
    quint32 m_pendingTables = 0;
    bool m_flushScheduled = false;
    std::array<quint64, kMaxTables> m_writeCounts{};
    struct RowChangeLog
    {
        std::string_view table;
        quint64 first = 0; // the mark of rowIds.front()
        std::vector<qint64> rowIds;
    };
    std::vector<RowChangeLog> m_rowChangeLogs;
    const RowChangeLog *rowChangeLog(const TableSchema &schema) const;
    // After each commit in the write-ahead log, with the frames it holds:
    // the keeper syncs them, and checkpoints a long log, even for a caller
    // that writes on without giving the event loop a turn.
    static int onCommitted(void *database, sqlite3 *connection, const char *databaseName, int frames);
    static void onRowChanged(void *database, int operation, const char *databaseName, const char *table,
                             long long rowId);
    // Nothing is known of what changed before now.
    void forgetRowChanges();
    // The hold whose gather is running: writes outside a transaction go to it.
    NotificationHold *m_gathering = nullptr;

    qint64 m_liveQueryStepBudgetNs = LiveQueryBase::kStepBudgetNs;

    AsyncMutex m_writeLock;
    bool m_slicedTransaction = false;
    bool m_insideSlice = false;
};

// --- templates ---------------------------------------------------------------

template <typename Def>
qint64 Database::insert(const typename Def::Companion &companion)
{
    const quint64 mask = Def::presentMask(companion);
    if (Def::schema.requiredMask() & ~mask)
        integrity::fail(Def::schema, mask, companion.toString());
    Lease lease(writeStatement(Def::schema, WriteKind::Insert, mask));
    Def::bindPresent(companion, *lease, 1);
    lease->step();
    notifyWritten(Def::schema.notificationBit());
    return lastInsertRowId();
}

template <typename Def>
void Database::upsert(const typename Def::Companion &companion)
{
    const quint64 mask = Def::presentMask(companion);
    if (Def::schema.requiredMask() & ~mask)
        integrity::fail(Def::schema, mask, companion.toString());
    Lease lease(writeStatement(Def::schema, WriteKind::Upsert, mask));
    Def::bindPresent(companion, *lease, 1);
    lease->step();
    notifyWritten(Def::schema.notificationBit());
}

template <typename Def>
int Database::update(const typename Def::Companion &companion, const Expr &where)
{
    const quint64 mask = Def::presentMask(companion);
    if (mask == 0)
        return 0;
    checkWritable();
    Lease lease(statement(Def::schema.updateSql(mask, where.sql)));
    const int next = Def::bindPresent(companion, *lease, 1);
    bindAll(*lease, where.args, next);
    lease->step();
    const int changed = lastChanges();
    if (changed > 0)
        notifyWritten(Def::schema.notificationBit());
    return changed;
}

template <typename Def>
int Database::deleteWhere(const Expr &where)
{
    checkWritable();
    // "WHERE 1" keeps SQLite from emptying the table without telling which
    // rows went (the row change log needs them).
    QByteArray sql = "DELETE FROM " + detail::quotedName(Def::schema.sqlName) + " WHERE ";
    sql += where.isEmpty() ? QByteArray("1") : where.sql;
    Lease lease(statement(sql));
    bindAll(*lease, where.args);
    lease->step();
    const int removed = lastChanges();
    if (removed > 0)
        notifyWritten(Def::schema.notificationBit());
    return removed;
}

template <typename Def, typename T>
qint64 Database::count(const ColumnRef<T> &column, const Expr &where)
{
    QByteArray sql = "SELECT COUNT(" + detail::quotedName(column.name) + ") FROM "
                     + detail::quotedName(Def::schema.sqlName);
    if (!where.isEmpty())
        sql += " WHERE " + where.sql;
    Lease lease(statement(sql));
    bindAll(*lease, where.args);
    return lease->step() ? lease->int64(0) : 0;
}

template <typename Def, typename T>
LiveQuery<qint64> *Database::watchCount(const ColumnRef<T> &column, const Expr &where, QObject *parent)
{
    return new LiveQuery<qint64>(
        this, Def::schema.notificationBit(), [this, column, where] { return count<Def>(column, where); },
        parent);
}

template <typename Def>
QStringList Database::selectTexts(const ColumnRef<QString> &column, const Expr &where)
{
    QByteArray sql = "SELECT " + detail::quotedName(column.name) + " FROM " + detail::quotedName(Def::schema.sqlName);
    if (!where.isEmpty())
        sql += " WHERE " + where.sql;
    Lease lease(statement(sql));
    bindAll(*lease, where.args);
    QStringList values;
    while (lease->step())
        values.append(lease->text(0));
    return values;
}

template <typename F>
std::invoke_result_t<F> Database::transaction(F &&body)
{
    if (m_transactionDepth > 0)
        return body();
    beginTransaction();
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            body();
            commitTransaction();
        } else {
            auto result = body();
            commitTransaction();
            return result;
        }
    } catch (...) {
        rollbackTransaction();
        throw;
    }
}

template <typename F>
std::invoke_result_t<F> Database::NotificationHold::gather(F &&body)
{
    if (!m_database)
        return body();
    struct Restore
    {
        QPointer<Database> database;
        NotificationHold *previous;
        ~Restore()
        {
            if (database)
                database->m_gathering = previous;
        }
    } restore{m_database, m_database->m_gathering};
    m_database->m_gathering = this;
    return body();
}

template <typename Def>
QByteArray SelectQuery<Def>::sql(bool rowIdsOnly) const
{
    QByteArray sql = "SELECT " + (rowIdsOnly ? QByteArray("rowid") : Def::schema.columnListSql()) + " FROM "
                     + detail::quotedName(Def::schema.sqlName);
    if (!m_where.isEmpty())
        sql += " WHERE " + m_where.sql;
    for (qsizetype i = 0; i < m_order.size(); ++i) {
        sql += i == 0 ? " ORDER BY " : ", ";
        sql += m_order.at(i).column + (m_order.at(i).descending ? " DESC" : " ASC");
    }
    if (m_limit)
        sql += " LIMIT " + QByteArray::number(*m_limit);
    return sql;
}

template <typename Def>
QList<typename Def::Row> SelectQuery<Def>::get(qsizetype expectedRows) const
{
    QList<Row> rows;
    rows.reserve(expectedRows);
    if (m_order.isEmpty()) {
        Database::Lease lease(m_database.statement(sql(false)));
        Database::bindAll(*lease, m_where.args);
        while (lease->step())
            Def::read(*lease, 0, rows.emplaceBack());
        return rows;
    }
    // SQLite's sorter copies whole rows, which is slow on wide tables: sort
    // the row ids alone, then read the rows into their places, all in one
    // read transaction so that the file is locked and checked once.
    m_database.transaction([&] {
        const std::vector<qint64> ids = m_database.selectRowIds(sql(true), m_where.args);
        rows.resize(qsizetype(ids.size()));
        if (ids.size() <= kLookupLimit) {
            Database::Lease byId(m_database.statement("SELECT " + Def::schema.columnListSql() + " FROM "
                                                      + detail::quotedName(Def::schema.sqlName)
                                                      + " WHERE rowid = ?"));
            for (std::size_t i = 0; i < ids.size(); ++i) {
                byId->bind(1, ids[i]);
                if (byId->step())
                    Def::read(*byId, 0, rows[qsizetype(i)]);
                byId->reset();
            }
            return;
        }
        QHash<qint64, qsizetype> position;
        position.reserve(qsizetype(ids.size()));
        for (std::size_t i = 0; i < ids.size(); ++i)
            position.insert(ids[i], qsizetype(i));
        QByteArray scan = "SELECT rowid, " + Def::schema.columnListSql() + " FROM "
                          + detail::quotedName(Def::schema.sqlName);
        if (!m_where.isEmpty())
            scan += " WHERE " + m_where.sql;
        Database::Lease lease(m_database.statement(scan));
        Database::bindAll(*lease, m_where.args);
        while (lease->step()) {
            const auto found = position.constFind(lease->int64(0));
            if (found != position.cend())
                Def::read(*lease, 1, rows[*found]);
        }
    });
    return rows;
}

template <typename Def>
std::optional<typename Def::Row> SelectQuery<Def>::getSingleOrNull() const
{
    const QList<Row> rows = get();
    if (rows.size() > 1)
        throw StateError(QStringLiteral("Expected at most one row of %1, got %2.")
                             .arg(Def::schema.name())
                             .arg(rows.size()));
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

template <typename Def>
typename Def::Row SelectQuery<Def>::getSingle() const
{
    const QList<Row> rows = get();
    if (rows.size() != 1)
        throw StateError(QStringLiteral("Expected exactly one row of %1, got %2.")
                             .arg(Def::schema.name())
                             .arg(rows.size()));
    return rows.first();
}

namespace detail {

// What a live select last gave, before its transform: the rows in order with
// their sort keys, and the row change mark of the table they reflect.
template <typename Row>
struct LiveSelectBase
{
    bool valid = false;
    quint64 mark = 0;
    RowSequence<Row> rows;
    KeyTable keys;
};

// The statements of a live select's runs: rows (with their keys after the
// row id) in row-id ranges, keys alone in row-id ranges, one row by row id.
struct LiveSelectSql
{
    QByteArray keysInRange;
    QByteArray rowsInRange;
    QByteArray rowById;
    QList<bool> descending;
};

// The statements over `table` that read `columnList` (quoted names joined
// by commas): all of a table's columns, or only some of them for a lighter
// row type.
inline LiveSelectSql liveSelectSql(std::string_view table, const QByteArray &columnList,
                                   const QList<OrderTerm> &order, const Expr &where)
{
    LiveSelectSql sql;
    QByteArray keys;
    for (const OrderTerm &term : order) {
        keys += ", " + term.column;
        sql.descending.append(term.descending);
    }
    const QByteArray from = " FROM " + quotedName(table) + " WHERE "
                            + (where.isEmpty() ? QByteArray() : "(" + where.sql + ") AND ");
    const QByteArray columns = "SELECT rowid" + keys + ", " + columnList;
    sql.keysInRange = "SELECT rowid" + keys + from + "rowid > ? ORDER BY rowid LIMIT ?";
    sql.rowsInRange = columns + from + "rowid > ? ORDER BY rowid LIMIT ?";
    sql.rowById = columns + from + "rowid = ?";
    return sql;
}

template <typename Def>
LiveSelectSql liveSelectSql(const QList<OrderTerm> &order, const Expr &where)
{
    return liveSelectSql(Def::schema.sqlName, Def::schema.columnListSql(), order, where);
}

// A whole run of a live select, read in steps: the sort keys of the matching
// rows in row-id ranges, then the sort, then (when asked for) the first rows
// in their order, then room for every row in its sorted place, a chunk at a
// time, then the rows in row-id ranges, each read into its place; each part
// is one step, so no step is long however many rows match. It leaves what
// it read as the new base. `Def` names the table (Def::schema) and reads a
// row of the statements' columns into a Def::Row (Def::read): a row type
// lighter than the table's reads only some of its columns.
template <typename Def, typename F>
class SelectSteps final : public StepwiseRead<RowSequence<typename Def::Row>>
{
public:
    using Row = typename Def::Row;
    using Rows = RowSequence<Row>;
    using Base = LiveSelectBase<Row>;
    static constexpr int kKeyChunkRows = 2048;
    static constexpr int kRowChunkRows = 256;

    SelectSteps(Database &database, const LiveSelectSql &sql, std::optional<qint64> limit,
                const std::vector<SqlValue> &args, std::shared_ptr<Base> base, F transform)
        : m_database(database), m_sql(sql), m_limit(limit), m_args(args), m_base(std::move(base)),
          m_transform(std::move(transform)), m_mark(database.rowChangeMark(Def::schema)), m_keys(sql.descending)
    {
    }

    void askForHead(qsizetype rows) override { m_headRows = std::max<qsizetype>(0, rows); }

    std::optional<Rows> takeHead() override { return std::exchange(m_head, std::nullopt); }

    bool step() override
    {
        switch (m_phase) {
        case Phase::Keys:
            if (readRange(m_sql.keysInRange, kKeyChunkRows, [this](const Statement &row) { m_keys.add(row); }))
                m_phase = Phase::Sort;
            return false;
        case Phase::Sort: {
            if (!m_keys.sortStep())
                return false;
            m_sorted = m_keys.sorted(m_limit);
            // Each row's place, in row-id order: the rows come in that order.
            m_places.reserve(m_sorted.size());
            for (std::size_t i = 0; i < m_sorted.size(); ++i)
                m_places.push_back({m_sorted.rowId(i), i});
            std::sort(m_places.begin(), m_places.end());
            m_rows.reserveOwn(qsizetype(m_places.size()));
            m_slots.reserve(m_places.size());
            m_lastRowid = std::numeric_limits<qint64>::min();
            // A result no longer than its first part comes whole.
            m_phase = m_headRows > 0 && m_sorted.size() > std::size_t(m_headRows) ? Phase::Head : Phase::Room;
            return false;
        }
        case Phase::Head:
            readHead();
            m_phase = Phase::Room;
            return false;
        case Phase::Room: {
            const std::size_t end = std::min(m_places.size(), m_slots.size() + std::size_t(Rows::kChunkRows));
            while (m_slots.size() < end)
                m_slots.push_back(&m_rows.appendDefault());
            if (end == m_places.size())
                m_phase = Phase::Rows;
            return false;
        }
        case Phase::Rows: {
            const int keyColumns = int(m_sql.descending.size());
            const bool done = readRange(m_sql.rowsInRange, kRowChunkRows, [&](const Statement &row) {
                // A row that matches but lies beyond the limit has no place.
                const qint64 rowid = row.int64(0);
                while (m_nextPlace < m_places.size() && m_places[m_nextPlace].first < rowid)
                    ++m_nextPlace;
                if (m_nextPlace < m_places.size() && m_places[m_nextPlace].first == rowid) {
                    Def::read(row, 1 + keyColumns, *m_slots[m_places[m_nextPlace].second]);
                    ++m_nextPlace;
                    ++m_readCount;
                }
            });
            if (!done)
                return false;
            if (m_readCount != m_places.size())
                throw StateError(QStringLiteral("The rows of %1 changed while they were read.").arg(Def::schema.name()));
            return true;
        }
        }
        return false;
    }

    Rows take() override
    {
        Rows rows = m_rows.finish();
        *m_base = Base{!m_limit, m_mark, m_limit ? Rows() : rows, std::move(m_sorted)};
        // (a limited result cannot be updated in place)
        return m_transform(std::move(rows));
    }

private:
    enum class Phase { Keys, Sort, Head, Room, Rows };

    // Reads the next range of rows after the last row id read; true when it
    // was the last range.
    template <typename Read>
    bool readRange(const QByteArray &sql, int chunkRows, Read read)
    {
        Database::Lease lease(m_database.statement(sql));
        Database::bindAll(*lease, m_args);
        lease->bind(int(m_args.size()) + 1, m_lastRowid);
        lease->bind(int(m_args.size()) + 2, qint64(chunkRows));
        int count = 0;
        while (lease->step()) {
            ++count;
            m_lastRowid = lease->int64(0);
            read(*lease);
        }
        return count < chunkRows;
    }

    // The first rows in their order, one by one (they are read again with
    // the others).
    void readHead()
    {
        const int keyColumns = int(m_sql.descending.size());
        const std::size_t count = std::min(m_sorted.size(), std::size_t(m_headRows));
        typename Rows::Builder head;
        head.reserveOwn(qsizetype(count));
        Database::Lease lease(m_database.statement(m_sql.rowById));
        for (std::size_t i = 0; i < count; ++i) {
            Database::bindAll(*lease, m_args);
            lease->bind(int(m_args.size()) + 1, m_sorted.rowId(i));
            if (!lease->step())
                throw StateError(QStringLiteral("The rows of %1 changed while they were read.").arg(Def::schema.name()));
            Row row;
            Def::read(*lease, 1 + keyColumns, row);
            head.append(std::move(row));
            lease->reset();
        }
        m_head = m_transform(head.finish());
    }

    Database &m_database;
    const LiveSelectSql &m_sql;
    std::optional<qint64> m_limit;
    std::vector<SqlValue> m_args;
    std::shared_ptr<Base> m_base;
    F m_transform;
    quint64 m_mark;
    Phase m_phase = Phase::Keys;
    qsizetype m_headRows = 0;
    std::optional<Rows> m_head;
    SortKeys m_keys;
    KeyTable m_sorted;
    std::vector<std::pair<qint64, std::size_t>> m_places; // (row id, place), by row id
    std::size_t m_nextPlace = 0;
    std::size_t m_readCount = 0;
    typename Rows::Builder m_rows; // the result, made in its order first
    std::vector<Row *> m_slots;    // each sorted place's row in it
    qint64 m_lastRowid = std::numeric_limits<qint64>::min();
};

// A run that updates the base in place: only the rows written since the
// base's mark are read again, then merged in order with the others, which
// the new result shares with the base (runs of them, not row by row). A
// result made of too many small runs is then compacted, a part at a time.
template <typename Def, typename F>
class SelectPatchSteps final : public StepwiseRead<RowSequence<typename Def::Row>>
{
public:
    using Row = typename Def::Row;
    using Rows = RowSequence<Row>;
    using Base = LiveSelectBase<Row>;
    static constexpr std::size_t kReadRows = 256;
    static constexpr std::size_t kMergeRows = 8192;
    static constexpr qsizetype kCompactRows = 4096;

    SelectPatchSteps(Database &database, const LiveSelectSql &sql, const std::vector<SqlValue> &args,
                     std::shared_ptr<Base> base, std::vector<qint64> changed, F transform)
        : m_database(database), m_sql(sql), m_args(args), m_base(std::move(base)), m_changed(std::move(changed)),
          m_transform(std::move(transform)), m_mark(database.rowChangeMark(Def::schema)),
          m_fresh(sql.descending), m_keys(sql.descending)
    {
    }

    bool step() override
    {
        if (m_changed.empty())
            return true; // the base stands as it is
        if (m_compaction) {
            if (!m_compaction->step(kCompactRows))
                return false;
            m_result = m_compaction->take();
            m_compaction.reset();
            return true;
        }
        if (m_readUpTo < m_changed.size()) {
            // The written rows as they stand (a row gone or no longer matching
            // reads nothing).
            const int keyColumns = int(m_sql.descending.size());
            Database::Lease lease(m_database.statement(m_sql.rowById));
            const std::size_t end = std::min(m_changed.size(), m_readUpTo + kReadRows);
            for (; m_readUpTo < end; ++m_readUpTo) {
                Database::bindAll(*lease, m_args);
                lease->bind(int(m_args.size()) + 1, m_changed[m_readUpTo]);
                if (lease->step()) {
                    m_fresh.add(*lease);
                    Def::read(*lease, 1 + keyColumns, m_freshRows.emplace_back());
                }
                lease->reset();
            }
            if (m_readUpTo < m_changed.size())
                return false;
            m_freshOrder.resize(m_fresh.size());
            std::iota(m_freshOrder.begin(), m_freshOrder.end(), std::size_t(0));
            std::sort(m_freshOrder.begin(), m_freshOrder.end(), [this](std::size_t a, std::size_t b) {
                return KeyTable::before(m_fresh, a, m_fresh, b);
            });
            m_rows.reserveOwn(qsizetype(m_fresh.size()));
            m_keys.reserve(m_base->keys.size() + m_fresh.size());
            return false;
        }
        // Merges the base's unchanged rows with the fresh ones, a part at a
        // time: the unchanged rows go over as shared runs.
        const KeyTable &old = m_base->keys;
        const std::size_t stop = m_keys.size() + kMergeRows;
        while (m_keys.size() < stop) {
            while (m_oldAt < old.size() && std::binary_search(m_changed.begin(), m_changed.end(), old.rowId(m_oldAt)))
                ++m_oldAt;
            const bool haveOld = m_oldAt < old.size();
            const bool haveFresh = m_freshAt < m_freshOrder.size();
            if (!haveOld && !haveFresh) {
                shareRun();
                m_result = m_rows.finish();
                if (!m_result.isFragmented())
                    return true;
                m_compaction.emplace(std::move(m_result));
                return false;
            }
            if (haveFresh && (!haveOld || KeyTable::before(m_fresh, m_freshOrder[m_freshAt], old, m_oldAt))) {
                const std::size_t fresh = m_freshOrder[m_freshAt++];
                m_keys.append(m_fresh, fresh);
                shareRun();
                m_rows.append(std::move(m_freshRows[fresh]));
            } else {
                m_keys.append(old, m_oldAt);
                if (m_runCount > 0 && m_runStart + m_runCount != qsizetype(m_oldAt))
                    shareRun();
                if (m_runCount == 0)
                    m_runStart = qsizetype(m_oldAt);
                ++m_runCount;
                ++m_oldAt;
            }
        }
        return false;
    }

    Rows take() override
    {
        if (m_changed.empty()) {
            m_base->mark = m_mark;
            return m_transform(m_base->rows);
        }
        *m_base = Base{true, m_mark, m_result, std::move(m_keys)};
        return m_transform(std::move(m_result));
    }

private:
    // The pending run of the base's rows goes over, shared.
    void shareRun()
    {
        if (m_runCount == 0)
            return;
        m_rows.appendShared(m_base->rows, m_runStart, m_runCount);
        m_runCount = 0;
    }

    Database &m_database;
    const LiveSelectSql &m_sql;
    std::vector<SqlValue> m_args;
    std::shared_ptr<Base> m_base;
    std::vector<qint64> m_changed; // ascending
    F m_transform;
    quint64 m_mark;
    std::size_t m_readUpTo = 0;
    KeyTable m_fresh;
    std::vector<Row> m_freshRows;
    std::vector<std::size_t> m_freshOrder;
    std::size_t m_oldAt = 0;
    std::size_t m_freshAt = 0;
    qsizetype m_runStart = 0; // the base's rows waiting to go over as one run
    qsizetype m_runCount = 0;
    typename Rows::Builder m_rows;
    Rows m_result;
    std::optional<RowCompaction<Row>> m_compaction;
    KeyTable m_keys;
};

} // namespace detail

template <typename Def>
template <typename F>
LiveQuery<RowSequence<typename Def::Row>> *SelectQuery<Def>::watch(QObject *parent, F transform) const
{
    using Rows = RowSequence<Row>;
    SelectQuery copy = *this;
    auto lastCount = std::make_shared<qsizetype>(0);
    // An unordered select with a limit is read at once.
    if (m_order.isEmpty() && m_limit) {
        return new LiveQuery<Rows>(&m_database, Def::schema.notificationBit(),
                                   [copy, lastCount, transform] {
                                       QList<Row> rows = copy.get(*lastCount);
                                       *lastCount = rows.size();
                                       return transform(Rows(std::move(rows)));
                                   },
                                   parent);
    }
    // Otherwise each run reads in steps: a few written rows again when the
    // table's row change log knows them, else everything.
    m_database.trackRowChanges(Def::schema);
    using Base = detail::LiveSelectBase<Row>;
    auto base = std::make_shared<Base>();
    auto sql = std::make_shared<detail::LiveSelectSql>(detail::liveSelectSql<Def>(m_order, m_where));
    typename LiveQuery<Rows>::StepwiseQuery begin = [copy, base, sql, transform]()
        -> std::unique_ptr<StepwiseRead<Rows>> {
        Database &database = copy.m_database;
        if (base->valid) {
            std::optional<std::vector<qint64>> changed = database.rowChangesSince(Def::schema, base->mark);
            if (changed && changed->size() <= kPatchLimit && changed->size() <= std::size_t(base->rows.size()) / 2 + 16)
                return std::make_unique<detail::SelectPatchSteps<Def, F>>(database, *sql, copy.m_where.args, base,
                                                                          std::move(*changed), transform);
        }
        return std::make_unique<detail::SelectSteps<Def, F>>(database, *sql, copy.m_limit, copy.m_where.args, base,
                                                             transform);
    };
    return new LiveQuery<Rows>(&m_database, Def::schema.notificationBit(), std::move(begin), parent);
}

template <typename Def>
LiveQuery<RowSequence<typename Def::Row>> *SelectQuery<Def>::watch(QObject *parent) const
{
    return watch(parent, [](RowSequence<Row> rows) { return rows; });
}

} // namespace bovira::db
