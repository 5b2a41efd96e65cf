/*
 * Turns column descriptions into SQLite column definitions and carries field values between C++,
 * SQL, text and JSON. definitionSql fixes the stored form of a column and takes its default from
 * sqlLiteral. The codec overloads are picked by field type and keep to that form: booleans as 0 or
 * 1, timestamps as whole seconds since the epoch. bind and toSql lead towards the database; on the
 * way back, read takes values straight from a statement, while decode takes a raw SqlValue and
 * converts it if it holds another type.
 */
#include "data/db/column.h"

#include "util/number_format.h"

namespace bovira::db {

QString DefaultValue::sqlLiteral() const
{
    switch (kind) {
    case Kind::None:
        return {};
    case Kind::Text: {
        QString quoted = QString::fromUtf8(text.data(), qsizetype(text.size()));
        // A quote inside an SQL text is written twice: O'Brien becomes 'O''Brien'.
        quoted.replace(QLatin1Char('\''), QLatin1String("''"));
        return QLatin1Char('\'') + quoted + QLatin1Char('\'');
    }
    case Kind::Integer:
        return QString::number(integer);
    case Kind::Real:
        return shortestDouble(real);
    case Kind::Boolean:
        return boolean ? QStringLiteral("1") : QStringLiteral("0");
    }
    return {};
}

QString ColumnSpec::definitionSql() const
{
    const QString quoted = QLatin1Char('"') + sqlName() + QLatin1Char('"');
    QString sql = quoted;
    switch (type) {
    case ColumnType::Text:
        sql += QLatin1String(" TEXT");
        break;
    case ColumnType::Real:
        sql += QLatin1String(" REAL");
        break;
    case ColumnType::Integer:
    case ColumnType::Boolean:
    case ColumnType::Timestamp:
        sql += QLatin1String(" INTEGER");
        break;
    }
    sql += nullable() ? QLatin1String(" NULL") : QLatin1String(" NOT NULL");
    if (defaultValue.exists())
        sql += QLatin1String(" DEFAULT ") + defaultValue.sqlLiteral();
    // SQLite takes AUTOINCREMENT only on an INTEGER PRIMARY KEY, so the column type has to be one
    // that maps to INTEGER above. A boolean "active" with default true gives "active" INTEGER NOT
    // NULL DEFAULT 1 CHECK ("active" IN (0, 1)). In a nullable boolean, NULL passes the check,
    // because the comparison yields NULL and not false.
    if (autoIncrementKey())
        sql += QLatin1String(" PRIMARY KEY AUTOINCREMENT");
    else if (type == ColumnType::Boolean)
        sql += QLatin1String(" CHECK (") + quoted + QLatin1String(" IN (0, 1))");
    return sql;
}

namespace codec {

void bind(Statement &statement, int position, const QString &value)
{
    statement.bind(position, value);
}

void bind(Statement &statement, int position, qint64 value)
{
    statement.bind(position, value);
}

void bind(Statement &statement, int position, double value)
{
    statement.bind(position, value);
}

void bind(Statement &statement, int position, bool value)
{
    statement.bind(position, qint64(value ? 1 : 0));
}

void bind(Statement &statement, int position, const QDateTime &value)
{
    // Drops the milliseconds: an instant of 1700000000.750 s is stored as 1700000000 and comes
    // back without the fraction.
    statement.bind(position, value.toSecsSinceEpoch());
}

// These have to give the same stored form as bind, or a filter would compare with values the
// column does not hold.
SqlValue toSql(const QString &value) { return value; }
SqlValue toSql(qint64 value) { return value; }
SqlValue toSql(double value) { return value; }
SqlValue toSql(bool value) { return qint64(value ? 1 : 0); }
SqlValue toSql(const QDateTime &value) { return value.toSecsSinceEpoch(); }

namespace {

// A double loses its fraction (2.9 gives 2), and text that is no whole number, such as 1.5, gives
// 0. NULL would give 0 too, but mapField deals with it before decoding.
qint64 asInt(const SqlValue &raw)
{
    if (const auto *i = std::get_if<qint64>(&raw))
        return *i;
    if (const auto *d = std::get_if<double>(&raw))
        return qint64(*d);
    if (const auto *s = std::get_if<QString>(&raw))
        return s->toLongLong();
    return 0;
}

double asDouble(const SqlValue &raw)
{
    if (const auto *d = std::get_if<double>(&raw))
        return *d;
    if (const auto *i = std::get_if<qint64>(&raw))
        return double(*i);
    // Expects a decimal point whatever the system locale; text that is no number gives 0.
    if (const auto *s = std::get_if<QString>(&raw))
        return s->toDouble();
    return 0.0;
}

} // namespace

void decode(const SqlValue &raw, QString &out)
{
    if (const auto *s = std::get_if<QString>(&raw))
        out = *s;
    else if (const auto *i = std::get_if<qint64>(&raw))
        out = QString::number(*i);
    else if (const auto *d = std::get_if<double>(&raw))
        out = shortestDouble(*d);
    else
        out.clear();
}

void decode(const SqlValue &raw, qint64 &out) { out = asInt(raw); }
void decode(const SqlValue &raw, double &out) { out = asDouble(raw); }
// Goes through asInt, so a real 0.5 and the text "true" both decode as false.
void decode(const SqlValue &raw, bool &out) { out = asInt(raw) != 0; }
// Timestamps come back as UTC values of the stored instant: converting every
// one to local time costs a time-zone lookup per value, and pages show them
// through toLocalTime() anyway.
void decode(const SqlValue &raw, QDateTime &out) { out = QDateTime::fromSecsSinceEpoch(asInt(raw), Qt::UTC); }

void read(const Statement &statement, int column, QString &out) { out = statement.text(column); }
void read(const Statement &statement, int column, qint64 &out) { out = statement.int64(column); }
void read(const Statement &statement, int column, double &out) { out = statement.real(column); }
void read(const Statement &statement, int column, bool &out) { out = statement.int64(column) != 0; }
void read(const Statement &statement, int column, QDateTime &out)
{
    out = QDateTime::fromSecsSinceEpoch(statement.int64(column), Qt::UTC);
}

// Declared noreturn, so it has to throw on every path: readField and mapField go on to read the
// value right after the call.
void throwNullInNotNull(std::string_view table, std::string_view column)
{
    throw DatabaseException(QStringLiteral("Unexpected NULL in the NOT NULL column %1.%2")
                                .arg(QString::fromLatin1(table.data(), qsizetype(table.size())),
                                     QString::fromLatin1(column.data(), qsizetype(column.size()))));
}

QString format(const QString &value) { return value; }
QString format(qint64 value) { return QString::number(value); }
QString format(double value) { return shortestDouble(value); }
QString format(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
QString format(const QDateTime &value)
{
    // The text depends on the time zone of the machine, while json gives the same number
    // everywhere.
    return value.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

Json json(const QString &value) { return value.toStdString(); }
Json json(qint64 value) { return value; }
Json json(double value) { return value; }
Json json(bool value) { return value; }
// Milliseconds here, seconds in the database: a stored 1700000000 leaves as 1700000000000.
Json json(const QDateTime &value) { return value.toMSecsSinceEpoch(); }

} // namespace codec

} // namespace bovira::db
