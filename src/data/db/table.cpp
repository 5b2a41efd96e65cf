/*
 * Builds the SQL text for a table from its fixed column list, and the error text for inserts that
 * lack required values. Inserts and updates pick columns by a quint64 mask, bit i standing for
 * columns[i], and walk them in list order, so values must be bound in that same order. No
 * connection is used here. An incomplete insert is reported by integrity::fail, which throws the
 * text that check and message put together.
 */
#include "data/db/table.h"

#include "data/db/database_error.h"
#include "data/db/expression.h"

namespace bovira::db {

namespace {

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QByteArray quotedBytes(std::string_view name)
{
    return detail::quotedName(name);
}

} // namespace

int TableSchema::columnIndex(QStringView sqlName) const
{
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (sqlName == QLatin1String(columns[i].name.data(), qsizetype(columns[i].name.size())))
            return int(i);
    }
    return -1;
}

QString TableSchema::createTableSql() const
{
    QString sql = QLatin1String("CREATE TABLE IF NOT EXISTS ") + quoted(name()) + QLatin1String(" (");
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0)
            sql += QLatin1String(", ");
        sql += columns[i].definitionSql();
    }
    // SQLite accepts AUTOINCREMENT only inside the column's own definition and rejects a second
    // primary key, so such a key gets no table-level clause.
    if (!key().autoIncrementKey())
        sql += QLatin1String(", PRIMARY KEY (") + quoted(key().sqlName()) + QLatin1Char(')');
    sql += QLatin1String(");");
    return sql;
}

// `column` must be a valid index: the -1 that columnIndex gives for an unknown name would read
// outside the span.
QString TableSchema::addColumnSql(int column) const
{
    return QLatin1String("ALTER TABLE ") + quoted(name()) + QLatin1String(" ADD COLUMN ")
           + columns[std::size_t(column)].definitionSql() + QLatin1Char(';');
}

QByteArray TableSchema::columnListSql() const
{
    QByteArray sql;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0)
            sql += ", ";
        sql += quotedBytes(columns[i].name);
    }
    return sql;
}

// With columns a, b, c, mask 5 (binary 101) gives ("a", "c") VALUES (?, ?): a binds at position 1,
// c at 2.
QByteArray TableSchema::insertSql(quint64 mask, bool upsert) const
{
    QByteArray sql = "INSERT INTO " + quotedBytes(sqlName);
    // SQLite takes no empty column list; with nothing to assign, no conflict clause follows
    // either, whatever `upsert` says.
    if (mask == 0)
        return sql + " DEFAULT VALUES";
    QByteArray names;
    QByteArray values;
    QByteArray assignments;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!(mask & (quint64(1) << i)))
            continue;
        const QByteArray column = quotedBytes(columns[i].name);
        if (!names.isEmpty()) {
            names += ", ";
            values += ", ";
            assignments += ", ";
        }
        names += column;
        values += '?';
        assignments += column + " = excluded." + column;
    }
    sql += " (" + names + ") VALUES (" + values + ')';
    if (upsert)
        sql += " ON CONFLICT (" + quotedBytes(key().name) + ") DO UPDATE SET " + assignments;
    return sql;
}

// The SET placeholders come first, so parameters in `whereSql` are numbered after them: with two
// mask bits set, its first `?` is position 3. The mask needs at least one column's bit, and an
// empty `whereSql` updates every row.
QByteArray TableSchema::updateSql(quint64 mask, const QByteArray &whereSql) const
{
    QByteArray sql = "UPDATE " + quotedBytes(sqlName) + " SET ";
    bool first = true;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!(mask & (quint64(1) << i)))
            continue;
        if (!first)
            sql += ", ";
        first = false;
        sql += quotedBytes(columns[i].name) + " = ?";
    }
    if (!whereSql.isEmpty())
        sql += " WHERE " + whereSql;
    return sql;
}

namespace integrity {

QList<IntegrityProblem> check(const TableSchema &schema, quint64 presentMask, bool isInserting)
{
    QList<IntegrityProblem> problems;
    if (!isInserting)
        return problems;
    // Required 6 (110) with present 2 (010) leaves 4 (100): only columns[2] is reported.
    const quint64 missing = schema.requiredMask() & ~presentMask;
    for (std::size_t i = 0; missing && i < schema.columns.size(); ++i) {
        if (missing & (quint64(1) << i))
            problems.append({schema.columns[i].fieldName(), QString::fromLatin1(kRequired)});
    }
    return problems;
}

QString message(const QString &companionText, const QList<IntegrityProblem> &problems)
{
    QString text = QLatin1String("Sorry, ") + companionText
                   + QLatin1String(" cannot be used for that because: \n");
    for (const IntegrityProblem &problem : problems)
        text += QStringLiteral("• ") + problem.field + QLatin1String(": ") + problem.message
                + QLatin1Char('\n');
    return text;
}

// Throws even when check finds nothing missing, so call it only once an insert is known to be
// incomplete.
void fail(const TableSchema &schema, quint64 presentMask, const QString &companionText)
{
    throw InvalidDataException(message(companionText, check(schema, presentMask, true)));
}

} // namespace integrity

namespace detail {

// The caller starts `first` as true and passes the same variable for each field; it decides where
// commas go.
void appendField(QString &out, bool &first, const char *field, const QString &text)
{
    if (!first)
        out += QLatin1String(", ");
    first = false;
    out += QLatin1String(field) + QLatin1String(": ") + text;
}

QString prefixedKey(const QString &prefix, const char *sqlName)
{
    if (prefix.isEmpty())
        return QLatin1String(sqlName);
    return prefix + QLatin1Char('.') + QLatin1String(sqlName);
}

} // namespace detail

} // namespace bovira::db
