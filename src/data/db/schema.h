#pragma once

#include "data/db/table.h"
#include "data/db/tables/table_list.h"

#include <array>

namespace bovira::db {

class Connection;

namespace schema {

inline constexpr int kVersion = 11;
inline constexpr int kTableCount = table_index::count;

// The tables of BOVIRA_TABLES, in the order in which a new file creates them.
const std::array<const TableSchema *, kTableCount> &allTables();

// At the opening of a file: creates the schema of a new file (user_version 0)
// or upgrades an older one step by step, then records version 11, all in one
// transaction. A failing statement rolls everything back: the file keeps its
// tables and its user_version as they were.
void migrate(Connection &connection);

// The names of the tables that a file of this schema version holds.
QStringList tablesAtVersion(int version);

int userVersion(Connection &connection);
// The column names of a table as SQLite reports them; empty when the table
// does not exist.
QList<QString> columnNames(Connection &connection, const QString &table);

} // namespace schema

} // namespace bovira::db
