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

// The schema version in which a table was created, or a column of it added
// (1 for those of the first version).
int tableIntroducedIn(const TableSchema &table);
int columnIntroducedIn(const TableSchema &table, const QString &column);

// The tables of the file, among those of BOVIRA_TABLES, whose definition is
// not the one this application gives them at schema `version`: a column
// missing, one too many, or one written otherwise (its type, NOT NULL,
// default, key, CHECK, collation, AUTOINCREMENT), other table constraints or
// table options. What SQLite reports for each table (its columns and their
// facts, and the text of its definition, words and white space normalised)
// is compared with a table that this application makes. A table or column
// of a newer version than `version` may be there (an upgrade that stopped
// half-way) and then must be ours as well; it may also be missing.
QStringList tablesDifferingFrom(Connection &connection, int version);

int userVersion(Connection &connection);
// The column names of a table as SQLite reports them; empty when the table
// does not exist.
QList<QString> columnNames(Connection &connection, const QString &table);

} // namespace schema

} // namespace bovira::db
