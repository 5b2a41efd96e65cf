#include "data/db/expression.h"

namespace bovira::db {

namespace {

Expr combine(const Expr &left, const Expr &right, const char *op)
{
    if (left.isEmpty())
        return right;
    if (right.isEmpty())
        return left;
    Expr result;
    result.sql = '(' + left.sql + ") " + op + " (" + right.sql + ')';
    result.args = left.args;
    result.args.insert(result.args.end(), right.args.begin(), right.args.end());
    return result;
}

} // namespace

Expr operator&&(const Expr &left, const Expr &right)
{
    return combine(left, right, "AND");
}

Expr operator||(const Expr &left, const Expr &right)
{
    return combine(left, right, "OR");
}

namespace detail {

QByteArray quotedName(std::string_view name)
{
    QByteArray quoted;
    quoted.reserve(qsizetype(name.size()) + 2);
    quoted += '"';
    quoted.append(name.data(), qsizetype(name.size()));
    quoted += '"';
    return quoted;
}

Expr compare(std::string_view column, const char *op, SqlValue value)
{
    Expr e;
    e.sql = quotedName(column) + ' ' + op + " ?";
    e.args.push_back(std::move(value));
    return e;
}

Expr in(std::string_view column, std::vector<SqlValue> values)
{
    Expr e;
    if (values.empty()) {
        // Nothing is in the empty list.
        e.sql = "0";
        return e;
    }
    e.sql = quotedName(column) + " IN (";
    for (std::size_t i = 0; i < values.size(); ++i)
        e.sql += i == 0 ? "?" : ", ?";
    e.sql += ')';
    e.args = std::move(values);
    return e;
}

} // namespace detail

} // namespace bovira::db
