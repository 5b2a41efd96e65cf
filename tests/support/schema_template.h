#pragma once

#include "data/db/app_database.h"

#include <QString>

namespace bovira::test {

// A database file of the current schema version, made by AppDatabase once per
// process in a folder that lives as long as the process. A copy is byte for
// byte what AppDatabase makes in an empty place, without creating the 22
// tables again for every test.
QString schemaTemplateFile();

// Puts a copy of the template at `path`, making its folder, unless something
// is there already (a test's own file, or a folder that stands in the way on
// purpose). When the copy cannot be made the place is left alone, and the
// database makes its file itself when it opens.
void copySchemaTemplate(const QString &path);

// A path resolver for AppDatabase that copies the template to `path` when the
// database opens its file: a test that never touches its database copies
// nothing.
db::Database::PathResolver pathFromTemplate(const QString &path);

// Puts a copy of the template where LocalDatabase will open the database of
// `userName` in the current data folder, as if that user had used this
// installation before.
void seedUserDatabase(const QString &userName);

// An AppDatabase over a scratch file that need not survive a power cut: the
// file is copied from the template when it is first opened, SQLite skips the
// disk syncs and, with Journal::InMemory, keeps its rollback journal in
// memory. For tests with many small writes.
class ScratchDatabase : public db::AppDatabase
{
    Q_OBJECT
public:
    enum class Journal { OnDisk, InMemory };

    explicit ScratchDatabase(const QString &path, Journal journal = Journal::OnDisk);

protected:
    void prepareSchema(db::Connection &connection) override;

private:
    Journal m_journal;
};

} // namespace bovira::test
