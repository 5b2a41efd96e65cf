/*
 * Makes one database file with the full schema per process and copies it to wherever a test needs
 * a database, so the schema is not built anew each time. The copy is made either when a path
 * resolver runs or directly for a user's database file.
 */
#include "support/schema_template.h"

#include "data/db/local_database.h"
#include "data/db/sqlite_handle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace bovira::test {

namespace {

struct SchemaTemplate
{
    SchemaTemplate()
    {
        if (!dir.isValid())
            qFatal("Could not make a folder for the schema template: %s", qPrintable(dir.errorString()));
        file = dir.filePath(QStringLiteral("template.sqlite"));
        try {
            const QString path = file;
            db::AppDatabase database([path] { return path; });
            database.customSelect(QStringLiteral("SELECT 1")); // opens the file: the schema is made
            // Closed before the constructor ends, so copies are taken from a file that no
            // connection of this object holds open.
            database.close();
        } catch (const BoviraException &error) {
            qFatal("Could not make the schema template: %s", qPrintable(error.message()));
        }
    }

    // Owns the folder: the template is deleted with it when the static object is destroyed at
    // exit.
    QTemporaryDir dir;
    QString file;
};

} // namespace

QString schemaTemplateFile()
{
    // Built on the first call only; later calls, from other threads too, get the finished file.
    static const SchemaTemplate made;
    return made.file;
}

void copySchemaTemplate(const QString &path)
{
    const QFileInfo target(path);
    // exists() follows links and is false for a dangling one, hence the second test. Whatever is
    // at the path already stays untouched.
    if (target.exists() || target.isSymLink())
        return;
    const QString source = schemaTemplateFile();
    if (QDir().mkpath(target.absolutePath()))
        QFile::copy(source, path);
}

db::Database::PathResolver pathFromTemplate(const QString &path)
{
    // The copy waits until the database asks for its path, so a test can still put its own file
    // there first.
    return [path] {
        copySchemaTemplate(path);
        return path;
    };
}

void seedUserDatabase(const QString &userName)
{
    copySchemaTemplate(db::LocalDatabase::databaseFile(db::LocalDatabase::resolveUserKey(userName)));
}

ScratchDatabase::ScratchDatabase(const QString &path, Journal journal)
    : AppDatabase(pathFromTemplate(path))
    , m_journal(journal)
{
}

void ScratchDatabase::prepareSchema(db::Connection &connection)
{
    AppDatabase::prepareSchema(connection);
    // Skips waiting for the disk: scratch data need not survive a power failure.
    connection.exec("PRAGMA synchronous=OFF;");
    if (m_journal == Journal::InMemory)
        connection.exec("PRAGMA journal_mode=MEMORY;");
}

} // namespace bovira::test
