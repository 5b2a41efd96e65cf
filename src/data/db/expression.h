#pragma once

#include "data/db/column.h"
#include "data/db/sql_value.h"

#include <QByteArray>
#include <QList>

#include <initializer_list>
#include <vector>

namespace bovira::db {

// A filter: SQL text with `?` placeholders and the values bound to them.
// An empty filter matches every row.
struct Expr
{
    QByteArray sql;
    std::vector<SqlValue> args;

    bool isEmpty() const { return sql.isEmpty(); }
};

Expr operator&&(const Expr &left, const Expr &right);
Expr operator||(const Expr &left, const Expr &right);

namespace detail {
// Longer lists are bound as one JSON array.
inline constexpr std::size_t kMaxInlineListValues = 200;
QByteArray quotedName(std::string_view name);
Expr compare(std::string_view column, const char *op, SqlValue value);
Expr in(std::string_view column, std::vector<SqlValue> values);
} // namespace detail

template <typename T>
Expr eq(const ColumnRef<T> &column, const typename ColumnRef<T>::ValueType &value)
{
    return detail::compare(column.name, "=", codec::toSql(value));
}

// For nullable columns: compare with the value inside.
template <typename T>
Expr eq(const ColumnRef<std::optional<T>> &column, const T &value)
{
    return detail::compare(column.name, "=", codec::toSql(value));
}

template <typename T, typename V>
Expr isIn(const ColumnRef<T> &column, const QList<V> &values)
{
    std::vector<SqlValue> raw;
    raw.reserve(values.size());
    for (const V &value : values)
        raw.push_back(codec::toSql(value));
    return detail::in(column.name, std::move(raw));
}

template <typename T>
Expr isNull(const ColumnRef<T> &column)
{
    return {detail::quotedName(column.name) + " IS NULL", {}};
}

template <typename T>
Expr isNotNull(const ColumnRef<T> &column)
{
    return {detail::quotedName(column.name) + " IS NOT NULL", {}};
}

// One ordering term: a column, ascending or descending.
struct OrderTerm
{
    QByteArray column;
    bool descending = false;
};

template <typename T>
OrderTerm asc(const ColumnRef<T> &column)
{
    return {detail::quotedName(column.name), false};
}

template <typename T>
OrderTerm desc(const ColumnRef<T> &column)
{
    return {detail::quotedName(column.name), true};
}

} // namespace bovira::db
