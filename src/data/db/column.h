#pragma once

#include "data/db/sql_value.h"
#include "data/db/sqlite_handle.h"
#include "util/json.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <string_view>
#include <type_traits>

namespace bovira::db {

// The five column types of the schema.
enum class ColumnType : quint8 { Text, Integer, Real, Boolean, Timestamp };

enum class Nullability : quint8 {
    NotNull,
    Nullable,
    // The integer key that SQLite numbers itself ("PRIMARY KEY AUTOINCREMENT").
    AutoIncrementKey,
};

// The constant that SQLite applies when an insert leaves the column out.
struct DefaultValue
{
    enum class Kind : quint8 { None, Text, Integer, Real, Boolean };
    Kind kind = Kind::None;
    std::string_view text{};
    qint64 integer = 0;
    double real = 0.0;
    bool boolean = false;

    constexpr bool exists() const { return kind != Kind::None; }
    // The default as an SQL literal: 'text', 5, 0.15, 1.
    QString sqlLiteral() const;
};

namespace def {
constexpr DefaultValue none{};
constexpr DefaultValue text(std::string_view value) { return {DefaultValue::Kind::Text, value}; }
constexpr DefaultValue integer(qint64 value) { return {DefaultValue::Kind::Integer, {}, value}; }
constexpr DefaultValue real(double value) { return {DefaultValue::Kind::Real, {}, 0, value}; }
constexpr DefaultValue boolean(bool value) { return {DefaultValue::Kind::Boolean, {}, 0, 0.0, value}; }
} // namespace def

// One column of a table, as declared.
struct ColumnSpec
{
    std::string_view name;  // SQL name, snake_case
    std::string_view field; // field name of rows and change sets, lowerCamelCase
    ColumnType type;
    Nullability nullability;
    DefaultValue defaultValue;

    constexpr bool nullable() const { return nullability == Nullability::Nullable; }
    constexpr bool autoIncrementKey() const { return nullability == Nullability::AutoIncrementKey; }
    // Must be present in a change set that inserts a row.
    constexpr bool requiredOnInsert() const
    {
        return nullability == Nullability::NotNull && !defaultValue.exists();
    }
    QString sqlName() const { return QString::fromLatin1(name.data(), qsizetype(name.size())); }
    QString fieldName() const { return QString::fromLatin1(field.data(), qsizetype(field.size())); }
    // `"name" TYPE NOT NULL DEFAULT x CHECK (...)`, as written into the schema.
    QString definitionSql() const;
};

template <ColumnType T> struct ColumnValueType;
template <> struct ColumnValueType<ColumnType::Text> { using type = QString; };
template <> struct ColumnValueType<ColumnType::Integer> { using type = qint64; };
template <> struct ColumnValueType<ColumnType::Real> { using type = double; };
template <> struct ColumnValueType<ColumnType::Boolean> { using type = bool; };
template <> struct ColumnValueType<ColumnType::Timestamp> { using type = QDateTime; };

// The C++ type of a field: the column's value type, optional where NULL is allowed.
template <ColumnType T, Nullability N>
using FieldType = std::conditional_t<N == Nullability::Nullable,
                                     std::optional<typename ColumnValueType<T>::type>,
                                     typename ColumnValueType<T>::type>;

// One value of a change set: absent (not written) or present.
template <typename T>
class Value
{
public:
    Value() = default;
    template <typename U>
        requires std::is_constructible_v<T, U &&>
    Value(U &&value) : m_present(true), m_value(std::forward<U>(value)) {}

    static Value absent() { return {}; }
    bool present() const { return m_present; }
    const T &value() const { return m_value; }

    bool operator==(const Value &other) const
    {
        if (m_present != other.m_present)
            return false;
        return !m_present || m_value == other.m_value;
    }

private:
    bool m_present = false;
    T m_value{};
};

// A typed column, used to build filters and orderings.
template <typename T>
struct ColumnRef
{
    using ValueType = T;
    int index;
    std::string_view name;
};

namespace codec {

// Binding a field to a statement.
void bind(Statement &statement, int position, const QString &value);
void bind(Statement &statement, int position, qint64 value);
void bind(Statement &statement, int position, double value);
void bind(Statement &statement, int position, bool value);
void bind(Statement &statement, int position, const QDateTime &value);
template <typename T>
void bind(Statement &statement, int position, const std::optional<T> &value)
{
    if (value)
        bind(statement, position, *value);
    else
        statement.bindNull(position);
}

// Field values as raw SQL values, for filters and toColumns.
SqlValue toSql(const QString &value);
SqlValue toSql(qint64 value);
SqlValue toSql(double value);
SqlValue toSql(bool value);
SqlValue toSql(const QDateTime &value);
template <typename T>
SqlValue toSql(const std::optional<T> &value)
{
    return value ? toSql(*value) : SqlValue{};
}

// Decoding raw values into fields.
void decode(const SqlValue &raw, QString &out);
void decode(const SqlValue &raw, qint64 &out);
void decode(const SqlValue &raw, double &out);
void decode(const SqlValue &raw, bool &out);
void decode(const SqlValue &raw, QDateTime &out);

void read(const Statement &statement, int column, QString &out);
void read(const Statement &statement, int column, qint64 &out);
void read(const Statement &statement, int column, double &out);
void read(const Statement &statement, int column, bool &out);
void read(const Statement &statement, int column, QDateTime &out);

[[noreturn]] void throwNullInNotNull(std::string_view table, std::string_view column);

// Reads a column into a field; NULL in a NOT NULL column fails the read.
template <typename T>
void readField(const Statement &statement, int column, T &out, std::string_view table,
               std::string_view name)
{
    if (statement.isNull(column))
        throwNullInNotNull(table, name);
    read(statement, column, out);
}
inline void readField(const Statement &statement, int column, QString &out, std::string_view table,
                      std::string_view name)
{
    if (!statement.readText(column, out))
        throwNullInNotNull(table, name);
}
inline void readField(const Statement &statement, int column, std::optional<QString> &out,
                      std::string_view, std::string_view)
{
    QString text;
    if (statement.readText(column, text))
        out = std::move(text);
    else
        out.reset();
}
template <typename T>
void readField(const Statement &statement, int column, std::optional<T> &out, std::string_view,
               std::string_view)
{
    if (statement.isNull(column)) {
        out.reset();
    } else {
        T value{};
        read(statement, column, value);
        out = std::move(value);
    }
}

template <typename T>
void mapField(const SqlRow &row, const QString &key, T &out, std::string_view table,
              std::string_view name)
{
    const SqlValue &raw = row.value(key);
    if (isNull(raw))
        throwNullInNotNull(table, name);
    decode(raw, out);
}
template <typename T>
void mapField(const SqlRow &row, const QString &key, std::optional<T> &out, std::string_view,
              std::string_view)
{
    const SqlValue &raw = row.value(key);
    if (isNull(raw)) {
        out.reset();
    } else {
        T value{};
        decode(raw, value);
        out = std::move(value);
    }
}

// The text of a value in toString: texts unchanged, none as null.
QString format(const QString &value);
QString format(qint64 value);
QString format(double value);
QString format(bool value);
QString format(const QDateTime &value);
template <typename T>
QString format(const std::optional<T> &value)
{
    return value ? format(*value) : QStringLiteral("null");
}

template <typename T>
QString format(const Value<T> &value)
{
    return value.present() ? QStringLiteral("Value(") + format(value.value()) + QLatin1Char(')')
                           : QStringLiteral("Value.absent()");
}

// The value in toJson: timestamps as milliseconds since the epoch.
Json json(const QString &value);
Json json(qint64 value);
Json json(double value);
Json json(bool value);
Json json(const QDateTime &value);
template <typename T>
Json json(const std::optional<T> &value)
{
    return value ? json(*value) : Json(nullptr);
}

} // namespace codec

} // namespace bovira::db
