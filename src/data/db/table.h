#pragma once

#include "data/db/column.h"
#include "data/db/sql_value.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QPair>
#include <QString>

#include <span>
#include <string_view>

namespace bovira::db {

// Column masks (present, required) hold one bit per column in a quint64.
inline constexpr int kMaxColumns = 64;
// Write notifications hold one bit per table in a quint32.
inline constexpr int kMaxTables = 32;

// Everything the query layer knows about one table, fixed at compile time.
struct TableSchema
{
    std::string_view sqlName;
    std::string_view rowName;
    std::string_view companionName;
    std::span<const ColumnSpec> columns;
    int keyIndex;
    // Position in BOVIRA_TABLES (tables/table_list.h), which is the creation
    // order of the schema; also the table's bit in write notifications.
    int tableIndex;
    // Change sets of tables keyed by text carry SQLite's rowid as well.
    bool hasRowid;

    constexpr quint32 notificationBit() const { return quint32(1) << tableIndex; }
    // The columns that an inserting change set must carry.
    constexpr quint64 requiredMask() const
    {
        quint64 mask = 0;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].requiredOnInsert())
                mask |= quint64(1) << i;
        }
        return mask;
    }

    QString name() const { return QString::fromLatin1(sqlName.data(), qsizetype(sqlName.size())); }
    const ColumnSpec &key() const { return columns[std::size_t(keyIndex)]; }
    // -1 when the table has no column of that SQL name.
    int columnIndex(QStringView sqlName) const;

    // CREATE TABLE IF NOT EXISTS "t" (...);
    QString createTableSql() const;
    // ALTER TABLE "t" ADD COLUMN ...;
    QString addColumnSql(int column) const;

    // Statements of the query layer; `mask` selects the present columns.
    QByteArray columnListSql() const;
    QByteArray insertSql(quint64 mask, bool upsert) const;
    QByteArray updateSql(quint64 mask, const QByteArray &whereSql) const;
};

// One problem found by validateIntegrity, under the column's field name.
struct IntegrityProblem
{
    QString field;
    QString message;
};

namespace integrity {
inline constexpr auto kNullInNotNull =
    "This column is not nullable and doesn't have a default value. Null fields thus can't be inserted.";
inline constexpr auto kRequired = "This value was required, but isn't present";

QList<IntegrityProblem> check(const TableSchema &schema, quint64 presentMask, bool isInserting);
// "Sorry, <change set> cannot be used for that because: ..." as thrown by writes.
QString message(const QString &companionText, const QList<IntegrityProblem> &problems);
[[noreturn]] void fail(const TableSchema &schema, quint64 presentMask, const QString &companionText);
} // namespace integrity

namespace detail {
void appendField(QString &out, bool &first, const char *field, const QString &text);
QString prefixedKey(const QString &prefix, const char *sqlName);
} // namespace detail

// A table definition: one table of the schema under its own name or an alias
// (the upsert speaks of the proposed row as "excluded").
template <typename Def>
class Table
{
public:
    using Row = typename Def::Row;
    using Companion = typename Def::Companion;

    Table() = default;
    explicit Table(QString alias) : m_alias(std::move(alias)) {}

    static constexpr const TableSchema &schema() { return Def::schema; }
    QString actualTableName() const { return Def::schema.name(); }
    QString aliasedName() const { return m_alias.isEmpty() ? actualTableName() : m_alias; }
    std::span<const ColumnSpec> columns() const { return Def::schema.columns; }
    QList<QString> primaryKey() const { return {Def::schema.key().sqlName()}; }

    QList<IntegrityProblem> validateIntegrity(const Companion &companion, bool isInserting) const
    {
        return integrity::check(Def::schema, Def::presentMask(companion), isInserting);
    }

    // Turns a result row, keyed by column name (or prefix + "." + name), into a row value.
    Row map(const SqlRow &row, const QString &tablePrefix = {}) const { return Def::map(row, tablePrefix); }

    Table createAlias(const QString &alias) const { return Table(alias); }

    bool operator==(const Table &other) const { return aliasedName() == other.aliasedName(); }

private:
    QString m_alias;
};

template <typename Def>
size_t qHash(const Table<Def> &table, size_t seed = 0)
{
    return qHashMulti(seed, table.aliasedName(), table.actualTableName());
}

} // namespace bovira::db
