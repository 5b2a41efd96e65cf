/*
 * Builds SQL conditions as text with `?` placeholders, together with the values to bind. The
 * functions in `detail` each make a condition on one column, and the `&&` and `||` operators join
 * such conditions through `combine`. Only position ties a value to its placeholder, so `sql` and
 * `args` must stay in the same order.
 */
#include "data/db/expression.h"

#include "util/json.h"

namespace bovira::db {

namespace {

// An empty side counts as no condition, for OR too: joining empty with `a` gives just `a`.
Expr combine(const Expr &left, const Expr &right, const char *op)
{
    if (left.isEmpty())
        return right;
    if (right.isEmpty())
        return left;
    Expr result;
    // The parentheses keep the grouping when results are joined again: `a || b`, then `&& c`,
    // gives `((a) OR (b)) AND (c)`.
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
    // A constant false rather than an empty expression, which `combine` would drop, losing the
    // restriction.
    if (values.empty()) {
        // Nothing is in the empty list.
        e.sql = "0";
        return e;
    }
    if (values.size() > kMaxInlineListValues) {
        // SQLite caps the number of bound values of one statement: a long
        // list travels as one JSON array instead.
        Json list = Json::array();
        for (const SqlValue &value : values) {
            std::visit(
                [&list](const auto &v) {
                    using T = std::decay_t<decltype(v)>;
                    // A JSON null comes back from `json_each` as SQL NULL.
                    if constexpr (std::is_same_v<T, std::monostate>)
                        list.push_back(nullptr);
                    else if constexpr (std::is_same_v<T, QString>)
                        list.push_back(v.toStdString());
                    else
                        list.push_back(v);
                },
                value);
        }
        e.sql = quotedName(column) + " IN (SELECT value FROM json_each(?))";
        e.args.push_back(QString::fromStdString(list.dump()));
        return e;
    }
    e.sql = quotedName(column) + " IN (";
    // Three values give `IN (?, ?, ?)`.
    for (std::size_t i = 0; i < values.size(); ++i)
        e.sql += i == 0 ? "?" : ", ?";
    e.sql += ')';
    e.args = std::move(values);
    return e;
}

} // namespace detail

} // namespace bovira::db
