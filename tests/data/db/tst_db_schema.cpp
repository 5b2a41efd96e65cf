/*
 * Checks that opening a database file creates the schema or brings an older file up to version 11,
 * and that a failure part way leaves the file as it was. Tests prepare the file through a raw
 * Connection or writeFileAtVersion(), then let AppDatabase open it; the work happens at the first
 * query, not in the constructor. FileView then looks at the result through a separate connection
 * that runs no upgrade. The scoped blocks matter: they close a raw connection before the next one
 * opens the file.
 */
#include "old_schema_files.h"

#include "data/db/app_database.h"
#include "data/db/schema.h"
#include "support/schema_template.h"
#include "support/temp_data_root.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace bovira;
using namespace bovira::db;

namespace {

// What SQLite keeps in sqlite_master for each table of a new file.
QHash<QString, QString> storedCreateStatements()
{
    QFile file(QStringLiteral(BOVIRA_TEST_FIXTURES "/schema_v11.sql"));
    file.open(QIODevice::ReadOnly);
    QHash<QString, QString> statements;
    // The fixture holds one statement per line. IF NOT EXISTS and the closing semicolon are taken
    // off because SQLite does not keep them, and the table's name is the text between the first
    // pair of double quotes.
    for (QString line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line.replace(QStringLiteral("CREATE TABLE IF NOT EXISTS "), QStringLiteral("CREATE TABLE "));
        line.chop(1);
        const QString name = line.section(QLatin1Char('"'), 1, 1);
        statements.insert(name, line);
    }
    return statements;
}

// Inspects a file through a connection of its own.
struct FileView
{
    explicit FileView(const QString &path) : connection(path) {}

    int userVersion() { return schema::userVersion(connection); }
    QStringList columns(const QString &table)
    {
        QStringList names = schema::columnNames(connection, table);
        // Sorted because a column added by ALTER TABLE goes to the end of its table. An upgraded
        // file can therefore hold the same columns in another order than a new one.
        names.sort();
        return names;
    }
    QHash<QString, QString> tables()
    {
        // Leaves out SQLite's internal tables, such as sqlite_sequence, which no table definition
        // describes.
        Statement statement(connection,
                            "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
                            false);
        QHash<QString, QString> result;
        while (statement.step())
            result.insert(statement.text(0), statement.text(1));
        return result;
    }
    Connection connection;
};

QStringList sortedColumnsOf(const TableSchema &table)
{
    QStringList names;
    for (const ColumnSpec &column : table.columns)
        names << column.sqlName();
    names.sort();
    return names;
}

} // namespace

class TestDbSchema : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TempDataRoot> m_root;

    QString path() const { return m_root->filePath(QStringLiteral("old.sqlite")); }
    std::unique_ptr<AppDatabase> openDatabase() const
    {
        // The path is copied into the function, so the database does not depend on this object
        // when it asks for its file later.
        const QString file = path();
        return std::make_unique<AppDatabase>([file] { return file; });
    }

    // Compares the version, the number of tables and the column names with the definitions in the
    // code. A failed QCOMPARE returns from this helper alone: the test is marked as failed, but
    // its caller goes on.
    void expectCurrentSchema()
    {
        FileView view(path());
        QCOMPARE(view.userVersion(), 11);
        const QHash<QString, QString> tables = view.tables();
        QCOMPARE(tables.size(), schema::kTableCount);
        for (const TableSchema *table : schema::allTables())
            QCOMPARE(view.columns(table->name()), sortedColumnsOf(*table));
    }

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<test::TempDataRoot>();
        // Tests write the file themselves before AppDatabase is involved, so the folder has to be
        // there first.
        QDir().mkpath(m_root->dataFolder());
    }

    void cleanup() { m_root.reset(); }

    void upgradesFromEveryOlderVersion_data()
    {
        QTest::addColumn<int>("version");
        for (int version = 1; version <= 10; ++version)
            QTest::addRow("from %d", version) << version;
    }

    void upgradesFromEveryOlderVersion()
    {
        QFETCH(int, version);
        test::writeFileAtVersion(path(), version);
        {
            Connection raw(path());
            // Names just the columns needed for a row, all present since version 1, so the same
            // statement works on a file of each older version.
            raw.exec("INSERT INTO farms (id, name) VALUES ('f1', 'Boa Vista');"
                     "INSERT INTO cattle (id, farm_id, uid) VALUES ('c1', 'f1', '001');");
        }

        auto database = openDatabase();
        const auto farm = database->getFarm(QStringLiteral("f1"));
        QVERIFY(farm);
        // The row was written without the columns that later steps add, so the values read here
        // are the defaults those steps gave it.
        QCOMPARE(farm->myRole, QString()); // added with its default
        const CattleRow animal = database->select<Cattle>().getSingle();
        QCOMPARE(animal.uid, QStringLiteral("001"));
        QCOMPARE(animal.dirty, false);
        QCOMPARE(animal.mapLotLocked, false);
        database->close();

        expectCurrentSchema();

        // Tables made by the upgrade are made whole: none of them was altered.
        FileView view(path());
        const QHash<QString, QString> stored = view.tables();
        const QHash<QString, QString> fresh = storedCreateStatements();
        for (const TableSchema *table : schema::allTables()) {
            const QString name = table->name();
            // A table newer than the file's version was created by the upgrade, so its stored SQL
            // must equal that of a new file. From version 3, for example, a table introduced in 7
            // is compared as text. Older tables may have been altered and are checked by column
            // names instead.
            if (test::tableIntroducedIn(name) > version)
                QCOMPARE(stored.value(name), fresh.value(name));
            else if (name == QLatin1String("farm_expenses"))
                QVERIFY(stored.value(name) != fresh.value(name)); // gained its column by ALTER
        }
    }

    void currentVersionRunsNoStep()
    {
        test::writeFileAtVersion(path(), 11);
        {
            Connection raw(path());
            // The missing table serves as a probe: if opening a file at version 11 ran a creation
            // step, the table would be back.
            raw.exec("DROP TABLE farm_vaccines;");
        }
        openDatabase()->listFarms();
        FileView view(path());
        QVERIFY(!view.tables().contains(QStringLiteral("farm_vaccines")));
        QCOMPARE(view.userVersion(), 11);
    }

    void newerVersionIsLeftAsItIsAndReadsEleven()
    {
        test::writeFileAtVersion(path(), 3);
        {
            Connection raw(path());
            raw.exec("PRAGMA user_version = 20;");
        }
        // The query touches no table, since this file has the layout of version 3 behind a higher
        // number. Opening it sets the number to 11 but runs no step: it still has its 8 tables,
        // and cattle has no local_photo_path.
        openDatabase()->customSelect(QStringLiteral("SELECT 1"));
        FileView view(path());
        QCOMPARE(view.userVersion(), 11);
        QCOMPARE(view.tables().size(), 8);
        QVERIFY(!view.columns(QStringLiteral("cattle")).contains(QStringLiteral("local_photo_path")));
    }

    void interruptedUpgradeResumesFromTheStoredVersion()
    {
        // A file at version 3 whose farms became a view: step 7 cannot add a
        // column to it, and steps 4 to 6 go back with it.
        test::writeFileAtVersion(path(), 3);
        {
            Connection raw(path());
            raw.exec("DROP TABLE farms; CREATE VIEW farms AS SELECT 'f1' AS id, 'Boa' AS name;");
        }

        auto database = openDatabase();
        QString firstError;
        try {
            database->listFarms();
            QFAIL("the upgrade should have failed");
        } catch (const DatabaseException &error) {
            firstError = error.message();
        }
        // Every later statement on the same object fails the same way.
        try {
            database->select<Cattle>().get();
            QFAIL("a failed database must stay failed");
        } catch (const DatabaseException &error) {
            QCOMPARE(error.message(), firstError);
        }
        database->close();

        {
            FileView view(path());
            // The version and the layout have to agree after the failure. Columns and tables from
            // steps 4 to 6 are absent, and no journal is left that would point to an unfinished
            // transaction.
            QCOMPARE(view.userVersion(), 3);
            QVERIFY(!view.columns(QStringLiteral("cattle")).contains(QStringLiteral("map_lot_id")));
            QVERIFY(!view.columns(QStringLiteral("cattle")).contains(QStringLiteral("paddock_entered_at")));
            QVERIFY(!view.tables().contains(QStringLiteral("saved_reports")));
            QVERIFY(!view.tables().contains(QStringLiteral("livestock_transactions")));
            QVERIFY(!QFile::exists(path() + QStringLiteral("-journal")));
            // The view is removed so that a real table can take its name; the next block creates
            // farms without my_role, as a file from before that column would have it.
            view.connection.exec("DROP VIEW farms;");
        }
        {
            Connection raw(path());
            raw.exec(FarmsTable::schema().createTableSql().replace(QStringLiteral(", \"my_role\" TEXT NOT NULL DEFAULT ''"), QString()).toUtf8());
            // What an earlier version, which upgraded one statement at a
            // time, left when it was stopped in step 5.
            raw.exec("ALTER TABLE cattle ADD COLUMN \"map_lot_id\" TEXT NULL;");
        }

        // The next object runs steps 4 to 11 again and skips what is there.
        QVERIFY(openDatabase()->listFarms().isEmpty());
        expectCurrentSchema();
    }

    void failedCreationLeavesNoTable_data()
    {
        QTest::addColumn<int>("blocked");
        // Blocks the first, a middle and the last table, so the failure comes before anything was
        // made, half way, and when all but one table exist.
        QTest::addRow("first table") << 0;
        QTest::addRow("half way") << schema::kTableCount / 2;
        QTest::addRow("last table") << schema::kTableCount - 1;
    }

    void failedCreationLeavesNoTable()
    {
        QFETCH(int, blocked);
        const QString name = schema::allTables()[std::size_t(blocked)]->name();
        // An index of that name stands in the way of the table (CREATE TABLE
        // IF NOT EXISTS passes over a table or view of the name, not an index).
        {
            Connection raw(path());
            raw.exec(QStringLiteral("CREATE TABLE scratch (x); CREATE INDEX \"%1\" ON scratch (x);").arg(name).toUtf8());
        }

        auto database = openDatabase();
        try {
            database->listFarms();
            QFAIL("making the schema should have failed");
        } catch (const DatabaseException &error) {
            QVERIFY2(error.message().contains(name), qPrintable(error.message()));
        }
        database->close();

        {
            FileView view(path());
            QCOMPARE(view.userVersion(), 0);
            // Only the table made by the test remains, so the tables created before the blocked
            // one were rolled back. Dropping scratch also drops its index, which frees the name.
            QCOMPARE(view.tables().keys(), QList<QString>({QStringLiteral("scratch")}));
            QVERIFY(!QFile::exists(path() + QStringLiteral("-journal")));
            view.connection.exec("DROP TABLE scratch;");
        }

        // With the way clear, the next object makes the whole schema.
        QVERIFY(openDatabase()->listFarms().isEmpty());
        expectCurrentSchema();
    }

    void testTemplateCopyIsANewFile()
    {
        // The tests copy this file instead of making the schema each time.
        QVERIFY(openDatabase()->listFarms().isEmpty());
        expectCurrentSchema();
        const QString copy = m_root->filePath(QStringLiteral("copy.sqlite"));
        test::copySchemaTemplate(copy);
        QFile made(path());
        QVERIFY(made.open(QIODevice::ReadOnly));
        QFile copied(copy);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        // The comparison is byte for byte, so the template must match what opening a new file
        // writes, not merely hold an equal schema.
        QCOMPARE(copied.readAll(), made.readAll());
    }
};

QTEST_GUILESS_MAIN(TestDbSchema)
#include "tst_db_schema.moc"
