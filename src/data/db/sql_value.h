#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <variant>
#include <vector>

namespace bovira::db {

// One raw value as SQLite holds it.
using SqlValue = std::variant<std::monostate, qint64, double, QString>;

inline bool isNull(const SqlValue &value) { return std::holds_alternative<std::monostate>(value); }

// One result row of a select: column names with their raw values.
struct SqlRow
{
    QList<QString> names;
    std::vector<SqlValue> values;

    // The value under this column name; NULL when the row has no such column.
    const SqlValue &value(QStringView name) const;
    bool contains(QStringView name) const;
};

} // namespace bovira::db
