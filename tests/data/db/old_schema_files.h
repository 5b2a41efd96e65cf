#pragma once

#include <QString>

namespace bovira::test {

// Writes a database file as an installation of schema `version` (1 to 11)
// left it: the tables of that version with the columns they had then, and
// user_version set to `version`.
void writeFileAtVersion(const QString &path, int version);

// The version in which a table was created, or a column added.
int tableIntroducedIn(const QString &table);
int columnIntroducedIn(const QString &table, const QString &column);

} // namespace bovira::test
