/*
 * Compares the tables of an open file with those this application makes, and names the ones that
 * differ. The reference tables are created in a database in memory, so that SQLite reports on both
 * sides in the same way. The text of each definition goes through SqlTokens and definitionText()
 * into columns, constraints and options, while columnFacts() collects what SQLite itself
 * understood of each column. sameDefinition() needs both to agree: the text shows CHECK and
 * collation, which the facts leave out. It also allows for columns newer than the file's version.
 */
#include "data/db/schema.h"

#include "data/db/sqlite_handle.h"

#include <QMap>
#include <QSet>

#include <algorithm>

namespace bovira::db::schema {

namespace {

// A table's definition as SQLite keeps its text: the column definitions by
// column name, the table constraints, and what follows the closing bracket.
// Words and quoted names are compared case-folded and without their quotes,
// strings as written, white space and comments not at all.
struct DefinitionText
{
    // Keyed by name, so the order of columns does not count: one added by an upgrade stands after
    // the others in the file, while a new table has it where the schema lists it.
    QMap<QString, QString> columns;
    QStringList constraints;
    QString options;
    // Turns true only when the whole text was understood; sameDefinition() takes anything else as
    // a difference.
    bool readable = false;
};

// Splits SQL text into normalised tokens.
class SqlTokens
{
public:
    // Goes through the text once. For example, "Name" TEXT DEFAULT 'A''b' gives the four tokens
    // name, text, default and 'A''b'.
    explicit SqlTokens(const QString &sql)
    {
        qsizetype i = 0;
        const qsizetype n = sql.size();
        while (i < n) {
            const QChar c = sql.at(i);
            if (c.isSpace()) {
                ++i;
            } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
                while (i < n && sql.at(i) != QLatin1Char('\n'))
                    ++i;
            } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
                // A block comment that is never closed runs to the end of the text and does not
                // count as broken.
                const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
                i = end < 0 ? n : end + 2;
            } else if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('[')) {
                // A name in square brackets ends at the first closing bracket; in the other two
                // forms a doubled quote stands for one, so "a""b" is read as a"b.
                const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
                QString name;
                ++i;
                for (; i < n; ++i) {
                    if (sql.at(i) != close) {
                        name += sql.at(i);
                    } else if (close != QLatin1Char(']') && i + 1 < n && sql.at(i + 1) == close) {
                        name += close; // a doubled quote
                        ++i;
                    } else {
                        break;
                    }
                }
                if (i >= n)
                    m_broken = true;
                ++i;
                m_tokens.append(name.toCaseFolded());
            } else if (c == QLatin1Char('\'')) {
                // The literal keeps its quotes and its case: 'A' and 'a' are different defaults,
                // and neither can be mistaken for a name.
                const qsizetype start = i++;
                for (; i < n; ++i) {
                    if (sql.at(i) == QLatin1Char('\'')) {
                        if (i + 1 < n && sql.at(i + 1) == QLatin1Char('\'')) {
                            ++i;
                            continue;
                        }
                        break;
                    }
                }
                if (i >= n)
                    m_broken = true;
                m_tokens.append(sql.mid(start, i + 1 - start));
                ++i;
            } else if (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char('.')) {
                // The dot belongs to a word so that a number such as 0.5 stays one token.
                const qsizetype start = i;
                while (i < n
                       && (sql.at(i).isLetterOrNumber() || sql.at(i) == QLatin1Char('_') || sql.at(i) == QLatin1Char('$')
                           || sql.at(i) == QLatin1Char('.')))
                    ++i;
                m_tokens.append(sql.mid(start, i - start).toCaseFolded());
            } else {
                // Operators are split into single characters, so >= becomes two tokens. Both sides
                // are split alike, which is enough for comparing.
                m_tokens.append(QString(c));
                ++i;
            }
        }
    }

    const QStringList &tokens() const { return m_tokens; }
    bool broken() const { return m_broken; }

private:
    QStringList m_tokens;
    bool m_broken = false;
};

bool startsTableConstraint(const QString &token)
{
    static const QSet<QString> words{QStringLiteral("constraint"), QStringLiteral("primary"), QStringLiteral("unique"),
                                     QStringLiteral("check"), QStringLiteral("foreign")};
    return words.contains(token);
}

// What stands before the first bracket, the table's name included, is not compared. CREATE TABLE t
// (a INTEGER, b REAL CHECK (b > 0), UNIQUE (a, b)) STRICT gives column a as "integer", column b as
// "real check ( b > 0 )", the constraint "unique ( a , b )" and the options "strict".
DefinitionText definitionText(const QString &sql)
{
    DefinitionText text;
    const SqlTokens tokens(sql);
    if (tokens.broken())
        return text;
    const QStringList &all = tokens.tokens();
    const qsizetype open = all.indexOf(QStringLiteral("("));
    if (open < 0)
        return text;
    QList<QStringList> items{QStringList()};
    int depth = 0;
    qsizetype i = open + 1;
    for (; i < all.size(); ++i) {
        const QString &token = all.at(i);
        if (token == QLatin1String("(")) {
            ++depth;
        } else if (token == QLatin1String(")")) {
            // A closing bracket at depth 0 ends the column list; a deeper one belongs to a CHECK,
            // a key or a type and stays in its item.
            if (depth == 0)
                break;
            --depth;
        } else if (token == QLatin1String(",") && depth == 0) {
            items.append(QStringList());
            continue;
        }
        items.last().append(token);
    }
    // The tokens ran out before the list was closed.
    if (i >= all.size())
        return text;
    text.options = all.mid(i + 1).join(QLatin1Char(' '));
    for (const QStringList &item : std::as_const(items)) {
        if (item.isEmpty())
            return text;
        if (startsTableConstraint(item.first())) {
            text.constraints.append(item.join(QLatin1Char(' ')));
            continue;
        }
        // A second column of the same folded name would silently replace the first in the map.
        if (text.columns.contains(item.first()))
            return text;
        text.columns.insert(item.first(), item.mid(1).join(QLatin1Char(' ')));
    }
    // Sorted so that the same constraints in another order compare equal.
    text.constraints.sort();
    text.readable = true;
    return text;
}

// What SQLite reports for one column.
struct ColumnFacts
{
    QString type;
    qint64 notNull = 0;
    // Unset when SQLite reports no default, which keeps that case apart from a default with an
    // empty text.
    std::optional<QString> defaultValue;
    // The column's place in the primary key, counted from 1, or 0 outside it; the order of a key
    // of several columns is thus compared too.
    qint64 key = 0;
    qint64 hidden = 0;

    bool operator==(const ColumnFacts &) const = default;
};

// Uses table_xinfo because table_info leaves out generated columns, and the count is held against
// the columns found in the text. Names are case-folded to match the keys of DefinitionText.
QMap<QString, ColumnFacts> columnFacts(Connection &connection, const QString &table)
{
    QMap<QString, ColumnFacts> facts;
    Statement info(connection, "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?);", false);
    info.bind(1, table);
    while (info.step()) {
        ColumnFacts column;
        column.type = info.text(1).toCaseFolded();
        column.notNull = info.int64(2);
        if (!info.isNull(3))
            column.defaultValue = info.text(3);
        column.key = info.int64(4);
        column.hidden = info.int64(5);
        facts.insert(info.text(0).toCaseFolded(), column);
    }
    return facts;
}

std::optional<QString> tableSql(Connection &connection, const QString &table)
{
    Statement sql(connection, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?;", false);
    sql.bind(1, table);
    if (!sql.step() || sql.isNull(0))
        return std::nullopt;
    return sql.text(0);
}

// Whether the file's `table` is ours as a file of schema `version` has it,
// compared with the same table made here (`reference`).
bool sameDefinition(Connection &file, Connection &reference, const TableSchema &table, int version)
{
    const QString name = table.name();
    const std::optional<QString> fileSql = tableSql(file, name);
    const std::optional<QString> ourSql = tableSql(reference, name);
    if (!fileSql || !ourSql)
        return false;
    const DefinitionText found = definitionText(*fileSql);
    const DefinitionText ours = definitionText(*ourSql);
    if (!found.readable || !ours.readable || found.constraints != ours.constraints || found.options != ours.options)
        return false;
    const QMap<QString, ColumnFacts> foundFacts = columnFacts(file, name);
    const QMap<QString, ColumnFacts> ourFacts = columnFacts(reference, name);
    // The text and SQLite must agree on how many columns there are, or the text was not read as
    // SQLite reads it.
    if (foundFacts.size() != found.columns.size())
        return false;
    for (auto column = found.columns.cbegin(); column != found.columns.cend(); ++column) {
        const auto own = ours.columns.constFind(column.key());
        // This loop goes from the file to our table, so it finds columns that are too many or
        // written otherwise; the loop after it finds the missing ones.
        if (own == ours.columns.cend() || *own != column.value())
            return false;
        const auto facts = foundFacts.constFind(column.key());
        if (facts == foundFacts.cend() || *facts != ourFacts.value(column.key()))
            return false;
    }
    // A table made by a later step than the file's version has at least the
    // columns of that step.
    const int made = std::max(version, tableIntroducedIn(table));
    // In a file of version 2 that already holds ChuteSessionsLocal from step 3, `made` is 3: its
    // columns of version 3 must be there, while separations_json, of version 9, may be missing.
    for (const ColumnSpec &column : table.columns) {
        if (columnIntroducedIn(table, column.sqlName()) <= made
            && !found.columns.contains(column.sqlName().toCaseFolded()))
            return false;
    }
    return true;
}

} // namespace

// A table the file lacks is not reported, nor is one that BOVIRA_TABLES does not know. The
// reference database goes away with its connection on return.
QStringList tablesDifferingFrom(Connection &connection, int version)
{
    Connection reference(QStringLiteral(":memory:"));
    for (const TableSchema *table : allTables())
        reference.exec(table->createTableSql().toUtf8());
    QStringList present;
    Statement tables(connection, "SELECT name FROM sqlite_master WHERE type = 'table';", false);
    while (tables.step())
        present.append(tables.text(0));
    QStringList differing;
    for (const TableSchema *table : allTables()) {
        if (present.contains(table->name()) && !sameDefinition(connection, reference, *table, version))
            differing.append(table->name());
    }
    return differing;
}

} // namespace bovira::db::schema
