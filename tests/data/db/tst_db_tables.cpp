/*
 * Checks the table layer of AppDatabase from the SQL text up to live queries, with plain SQL or a
 * second whole read as the measure. Live query tests share a pattern: fill a table, watch a select
 * or count, write, then turn the event loop and compare what the listener received. A step budget
 * of 0 makes a run take one step per turn, so turn counts show whether a result was updated in
 * place or read whole. Transactions in slices, notification holds and closing are tested for what
 * listeners and waiting writers see of them.
 */
#include "data/db/app_database.h"
#include "data/db/row_sequence.h"
#include "data/db/schema.h"
#include "data/db/sort_keys.h"
#include "data/db/table_macros.h"
#include "support/run_task.h"
#include "support/schema_template.h"
#include "support/temp_data_root.h"
#include "util/async_mutex.h"

#include <QDir>

#include <algorithm>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <memory>

namespace bovira::db {

// A table as wide as a column mask allows; it exists only in these tests.
#define TEST_WIDE_COLUMNS(X) \
    X(id,  "id",  Text,    NotNull,  none) \
    X(c1, "c1", Integer, Nullable, none)   \
    X(c2, "c2", Integer, Nullable, none)   \
    X(c3, "c3", Integer, Nullable, none)   \
    X(c4, "c4", Integer, Nullable, none)   \
    X(c5, "c5", Integer, Nullable, none)   \
    X(c6, "c6", Integer, Nullable, none)   \
    X(c7, "c7", Integer, Nullable, none)   \
    X(c8, "c8", Integer, Nullable, none)   \
    X(c9, "c9", Integer, Nullable, none)   \
    X(c10, "c10", Integer, Nullable, none) \
    X(c11, "c11", Integer, Nullable, none) \
    X(c12, "c12", Integer, Nullable, none) \
    X(c13, "c13", Integer, Nullable, none) \
    X(c14, "c14", Integer, Nullable, none) \
    X(c15, "c15", Integer, Nullable, none) \
    X(c16, "c16", Integer, Nullable, none) \
    X(c17, "c17", Integer, Nullable, none) \
    X(c18, "c18", Integer, Nullable, none) \
    X(c19, "c19", Integer, Nullable, none) \
    X(c20, "c20", Integer, Nullable, none) \
    X(c21, "c21", Integer, Nullable, none) \
    X(c22, "c22", Integer, Nullable, none) \
    X(c23, "c23", Integer, Nullable, none) \
    X(c24, "c24", Integer, Nullable, none) \
    X(c25, "c25", Integer, Nullable, none) \
    X(c26, "c26", Integer, Nullable, none) \
    X(c27, "c27", Integer, Nullable, none) \
    X(c28, "c28", Integer, Nullable, none) \
    X(c29, "c29", Integer, Nullable, none) \
    X(c30, "c30", Integer, Nullable, none) \
    X(c31, "c31", Integer, Nullable, none) \
    X(c32, "c32", Integer, Nullable, none) \
    X(c33, "c33", Integer, Nullable, none) \
    X(c34, "c34", Integer, Nullable, none) \
    X(c35, "c35", Integer, Nullable, none) \
    X(c36, "c36", Integer, Nullable, none) \
    X(c37, "c37", Integer, Nullable, none) \
    X(c38, "c38", Integer, Nullable, none) \
    X(c39, "c39", Integer, Nullable, none) \
    X(c40, "c40", Integer, Nullable, none) \
    X(c41, "c41", Integer, Nullable, none) \
    X(c42, "c42", Integer, Nullable, none) \
    X(c43, "c43", Integer, Nullable, none) \
    X(c44, "c44", Integer, Nullable, none) \
    X(c45, "c45", Integer, Nullable, none) \
    X(c46, "c46", Integer, Nullable, none) \
    X(c47, "c47", Integer, Nullable, none) \
    X(c48, "c48", Integer, Nullable, none) \
    X(c49, "c49", Integer, Nullable, none) \
    X(c50, "c50", Integer, Nullable, none) \
    X(c51, "c51", Integer, Nullable, none) \
    X(c52, "c52", Integer, Nullable, none) \
    X(c53, "c53", Integer, Nullable, none) \
    X(c54, "c54", Integer, Nullable, none) \
    X(c55, "c55", Integer, Nullable, none) \
    X(c56, "c56", Integer, Nullable, none) \
    X(c57, "c57", Integer, Nullable, none) \
    X(c58, "c58", Integer, Nullable, none) \
    X(c59, "c59", Integer, Nullable, none) \
    X(c60, "c60", Integer, Nullable, none) \
    X(c61, "c61", Integer, Nullable, none) \
    X(c62, "c62", Integer, Nullable, none) \
    X(c63, "c63", Integer, Nullable, none)

// The column list is expanded by both macros, so the row, the change set and the SQL can't drift
// apart. It has id and c1 to c63, which are 64 columns with indexes 0 to 63, as many as a 64-bit
// mask has bits. The table number 31 is likewise the highest bit of a 32-bit mask.
BOVIRA_DECLARE_TABLE_AT(31, Wide, WideRow, WideCompanion, "wide", TEST_WIDE_COLUMNS, id, WithRowid)
BOVIRA_IMPLEMENT_TABLE(Wide, WideRow, WideCompanion, TEST_WIDE_COLUMNS, WithRowid)

} // namespace bovira::db

using namespace bovira;
using namespace bovira::db;

namespace {

// Gives the fixture's statements in file order, one per line. If the file can't be opened the list
// is empty, and the callers' size comparisons fail instead of passing with nothing compared.
QStringList fixtureStatements()
{
    QFile file(QStringLiteral(BOVIRA_TEST_FIXTURES "/schema_v11.sql"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A farm with each column but the rowid set. City and update time are the same for all farms made
// here, so tests that filter by "Sinop" or sort by updatedAt can rely on equal values.
FarmsCompanion fullFarm(const QString &id, const QString &name)
{
    return FarmsCompanion{.id = id,
                          .name = name,
                          .code = QStringLiteral("C1"),
                          .state = QStringLiteral("MT"),
                          .city = QStringLiteral("Sinop"),
                          .isActive = true,
                          .updatedAt = std::optional(QDateTime::fromSecsSinceEpoch(1700000000)),
                          .myRole = QStringLiteral("owner")};
}

// The steps of a transaction in slices: each writes one farm "s<i>"; step
// `failAt` throws instead.
std::function<bool()> farmSteps(AppDatabase &database, int count, int failAt = -1)
{
    // The counter is shared because std::function may be copied; copies then continue one sequence
    // rather than starting again at 0. The database is held by reference and has to outlive the
    // returned function.
    auto next = std::make_shared<int>(0);
    return [&database, count, failAt, next] {
        // Returning false ends the transaction's work. With a count of 6 the first six calls write
        // s0 to s5 and the seventh reports that nothing is left.
        if (*next >= count)
            return false;
        const int i = (*next)++;
        if (i == failAt)
            throw StateError(QStringLiteral("step %1 failed").arg(i));
        database.upsertFarm(fullFarm(QStringLiteral("s%1").arg(i), QStringLiteral("Slice")));
        return true;
    };
}

// Each step is a slice of its own.
constexpr std::chrono::microseconds kStepPerSlice{0};

// A writer that waits for the write lock, then writes the farm `id` named
// after the number of farms it found; `sawTransaction` tells whether a
// transaction was open when it wrote.
QCoro::Task<> writeWhenLocked(AppDatabase &database, QString id, bool &sawTransaction)
{
    // The guard lives until the coroutine ends, so counting the farms and writing the new one
    // happen under one lock. The id is taken by value because the coroutine may be suspended after
    // its caller moved on; `sawTransaction` is a reference, so the caller's variable must live
    // until the coroutine has finished.
    const AsyncMutex::Guard writing = co_await database.writeLock();
    sawTransaction = database.inTransaction();
    const QString found = QString::number(database.listFarms().size());
    database.upsertFarm(fullFarm(id, found));
}

// The value that column `index` of row `id` is given.
qint64 wideValue(const QString &id, int index)
{
    // Makes a value that names its row and its column: "a" with column 48 gives 1048, "bb" with
    // column 49 gives 2049. A value bound to the wrong column or row is then visible in the
    // comparison.
    return qint64(id.size()) * 1000 + index;
}

// The overloads let one macro fill both kinds of record: a change set wraps its fields in Value, a
// row holds the plain optional. The text versions do nothing, because the macro also expands for
// the key, which wideRecord() has already set.
void assignWide(Value<std::optional<qint64>> &field, qint64 value)
{
    field = value;
}
void assignWide(std::optional<qint64> &field, qint64 value)
{
    field = value;
}
void assignWide(Value<QString> &, qint64)
{
}
void assignWide(QString &, qint64)
{
}

// A change set or a row of the wide table with these columns set (column 0,
// the key, always).
template <typename Record>
Record wideRecord(const QString &id, const QList<int> &columns)
{
    // Starts with nothing set: absent values in a change set, nulls in a row. A row built from the
    // same columns is therefore what the database should return for a change set.
    Record record{};
    record.id = id;
// Expands to one `if` per column. The position comes from the table's own Idx, so the list of
// columns to set uses the same numbers as the column mask.
#define TEST_WIDE_ASSIGN(field, sql, type, null, dflt)                                           \
    if (columns.contains(int(Wide::Idx::field)))                                                  \
        assignWide(record.field, wideValue(id, Wide::Idx::field));
    TEST_WIDE_COLUMNS(TEST_WIDE_ASSIGN)
#undef TEST_WIDE_ASSIGN
    return record;
}

// Both ends are included: columnRange(0, 63) gives all 64 columns of the wide table.
QList<int> columnRange(int first, int last)
{
    QList<int> columns;
    for (int i = first; i <= last; ++i)
        columns << i;
    return columns;
}

} // namespace

class TestDbTables : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::TempDataRoot> m_root;
    std::unique_ptr<AppDatabase> m_db;

    QString dbPath() const { return m_root->filePath(QStringLiteral("test.sqlite")); }

    // `count` farms "f00000", "f00001"... all named "F", and the live select
    // of the farms by name.
    SelectQuery<Farms> farmsByName(int count)
    {
        // The number is padded to five digits, so the text order of the ids is their number order.
        // With equal names the id decides, which puts farm f01023 at position 1023 of the result.
        // Tests can thus aim a write at a chosen place in it.
        m_db->transaction([&] {
            for (int i = 0; i < count; ++i)
                m_db->upsertFarm(fullFarm(QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("F")));
        });
        return m_db->select<Farms>().orderBy({asc(Farms::name), asc(Farms::id)});
    }

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<test::TempDataRoot>();
        // Building the object does not open the file yet; that happens at the first query. Some
        // tests below put something else at this path before they use the database.
        m_db = std::make_unique<AppDatabase>(test::pathFromTemplate(dbPath()));
    }

    void cleanup()
    {
        // The database goes first, so that its file is closed before the folder is removed.
        m_db.reset();
        m_root.reset();
    }

    void createStatementsMatchTheFileFormat_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        // Line i of the fixture belongs to table i of allTables(), so the order of the two lists
        // is part of what is checked. The size is compared first, since the loop uses the
        // fixture's length to index the tables.
        const QStringList expected = fixtureStatements();
        QCOMPARE(expected.size(), schema::kTableCount);
        for (int i = 0; i < expected.size(); ++i)
            QTest::newRow(schema::allTables()[std::size_t(i)]->sqlName.data()) << i << expected.at(i);
    }

    void createStatementsMatchTheFileFormat()
    {
        QFETCH(int, index);
        QFETCH(QString, expected);
        QCOMPARE(schema::allTables()[std::size_t(index)]->createTableSql(), expected);
    }

    void newFileHoldsAllTablesInCreationOrder()
    {
        // Rows of sqlite_master get their ids as the tables are created, so ordering by rowid
        // gives the order of creation.
        const QList<SqlRow> rows = m_db->customSelect(QStringLiteral(
            "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"));
        const QStringList expected = fixtureStatements();
        QCOMPARE(rows.size(), expected.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // SQLite keeps the statement without IF NOT EXISTS and the semicolon.
            QString stored = expected.at(i);
            stored.replace(QStringLiteral("CREATE TABLE IF NOT EXISTS "), QStringLiteral("CREATE TABLE "));
            stored.chop(1);
            QCOMPARE(std::get<QString>(rows.at(i).value(u"sql")), stored);
        }
        const QList<SqlRow> version = m_db->customSelect(QStringLiteral("PRAGMA user_version"));
        QCOMPARE(std::get<qint64>(version.first().values.front()), qint64(11));
    }

    void changeSetToString()
    {
        QCOMPARE(FarmsCompanion{.id = QStringLiteral("A1")}.toString(),
                 QStringLiteral("FarmsCompanion(id: Value(A1), name: Value.absent(), code: Value.absent(), "
                                "state: Value.absent(), city: Value.absent(), isActive: Value.absent(), "
                                "updatedAt: Value.absent(), myRole: Value.absent(), rowid: Value.absent())"));
        // The queue has no rowid.
        const SyncQueueCompanion entry{.retries = qint64(2), .farmId = std::nullopt};
        // Shows the difference between an absent value and a null one: farmId was set to
        // std::nullopt and prints as Value(null), while the columns left alone print as
        // Value.absent(). The first is written as NULL, the second is left out of the write.
        QCOMPARE(entry.toString(),
                 QStringLiteral("SyncQueueCompanion(id: Value.absent(), entity: Value.absent(), "
                                "entityId: Value.absent(), op: Value.absent(), payloadJson: Value.absent(), "
                                "clientUpdatedAt: Value.absent(), createdAt: Value.absent(), retries: Value(2), "
                                "lastError: Value.absent(), farmId: Value(null))"));
    }

    void rowToStringAndJson()
    {
        FarmRow row{.id = QStringLiteral("A1"),
                    .name = QStringLiteral("Boa Vista"),
                    .code = {},
                    .state = QStringLiteral("MT"),
                    .city = {},
                    .isActive = true,
                    .updatedAt = std::nullopt,
                    .myRole = QStringLiteral("owner")};
        QCOMPARE(row.toString(), QStringLiteral("FarmRow(id: A1, name: Boa Vista, code: , state: MT, city: , "
                                                "isActive: true, updatedAt: null, myRole: owner)"));
        // This row never went through the database, so its milliseconds are still there, and JSON
        // gives the time in milliseconds. The stored form keeps whole seconds.
        row.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000000123);
        QCOMPARE(QString::fromStdString(row.toJson().dump()),
                 QStringLiteral(R"({"id":"A1","name":"Boa Vista","code":"","state":"MT","city":"",)"
                                R"("isActive":true,"updatedAt":1700000000123,"myRole":"owner"})"));
    }

    void upsertWritesOnlyPresentColumns()
    {
        m_db->upsertFarm(fullFarm(QStringLiteral("A1"), QStringLiteral("Boa Vista")));
        // The second write carries the id and the name alone. On a row that exists, the absent
        // columns have to keep what they hold and must not fall back to their defaults.
        m_db->upsertFarm(FarmsCompanion{.id = QStringLiteral("A1"), .name = QStringLiteral("Nova")});
        const FarmRow changed = m_db->getFarm(QStringLiteral("A1")).value();
        QCOMPARE(changed.name, QStringLiteral("Nova"));
        QCOMPARE(changed.code, QStringLiteral("C1"));
        QCOMPARE(changed.state, QStringLiteral("MT"));
        QCOMPARE(changed.myRole, QStringLiteral("owner"));
        QCOMPARE(changed.updatedAt, std::optional(QDateTime::fromSecsSinceEpoch(1700000000)));

        // The same shape of change set now meets no row, so it inserts one, and the absent columns
        // take the table's defaults: active, empty texts and no update time.
        m_db->upsertFarm(FarmsCompanion{.id = QStringLiteral("B2"), .name = QStringLiteral("Nova")});
        const FarmRow inserted = m_db->getFarm(QStringLiteral("B2")).value();
        QCOMPARE(inserted.code, QString());
        QCOMPARE(inserted.isActive, true);
        QCOMPARE(inserted.updatedAt, std::nullopt);
        QCOMPARE(inserted.myRole, QString());
    }

    void writeWithoutRequiredColumnFailsBeforeSql()
    {
        m_db->upsertFarm(fullFarm(QStringLiteral("A1"), QStringLiteral("Boa Vista")));
        // The row exists, so an update could do without the name. An upsert may also have to
        // insert, so its required columns are checked regardless, before any SQL runs; the stored
        // code is still C1 afterwards.
        const FarmsCompanion partial{.id = QStringLiteral("A1"), .code = QStringLiteral("X")};
        try {
            m_db->upsertFarm(partial);
            QFAIL("the upsert should have failed");
        } catch (const InvalidDataException &error) {
            QCOMPARE(error.message(), QStringLiteral("Sorry, ") + partial.toString()
                                          + QStringLiteral(" cannot be used for that because: \n"
                                                           "• name: This value was required, but isn't present\n"));
        }
        QCOMPARE(m_db->getFarm(QStringLiteral("A1"))->code, QStringLiteral("C1"));

        // Every missing column is named, in column order.
        const auto problems = m_db->cattle().validateIntegrity(CattleCompanion{.name = QStringLiteral("x")}, true);
        QStringList fields;
        for (const IntegrityProblem &problem : problems)
            fields << problem.field;
        QCOMPARE(fields, QStringList({"id", "farmId", "uid"}));
        QVERIFY(m_db->cattle().validateIntegrity(CattleCompanion{}, false).isEmpty());
        QVERIFY_THROWS_EXCEPTION(InvalidDataException, m_db->insert<Cattle>(CattleCompanion{}));
        QCOMPARE(m_db->count<Cattle>(Cattle::id), qint64(0));
    }

    void sqliteErrorsReachTheCaller()
    {
        // Uses insert() and not an upsert, because an upsert would turn the duplicate key into an
        // update. The first row must keep its name after the error.
        m_db->insert<Farms>(fullFarm(QStringLiteral("A1"), QStringLiteral("Boa Vista")));
        try {
            m_db->insert<Farms>(fullFarm(QStringLiteral("A1"), QStringLiteral("Outra")));
            QFAIL("a duplicate key should fail");
        } catch (const DatabaseException &error) {
            QCOMPARE(error.sqliteCode(), 1555); // SQLITE_CONSTRAINT_PRIMARYKEY
        }
        QCOMPARE(m_db->getFarm(QStringLiteral("A1"))->name, QStringLiteral("Boa Vista"));
    }

    void timestampsKeepWholeSeconds()
    {
        auto farm = fullFarm(QStringLiteral("A1"), QStringLiteral("Boa Vista"));
        // The 999 milliseconds tell cutting from rounding: the time read back ends in second
        // 1700000000, not 1700000001.
        farm.updatedAt = std::optional(QDateTime::fromMSecsSinceEpoch(1700000000999, Qt::UTC));
        m_db->upsertFarm(farm);
        const FarmRow row = m_db->getFarm(QStringLiteral("A1")).value();
        QCOMPARE(row.updatedAt->toMSecsSinceEpoch(), qint64(1700000000000));
    }

    void everyCattleColumnRoundTrips()
    {
        // The values are chosen so that a mix-up shows. The three times lie one second apart, the
        // texts differ where columns are neighbours, and some nullable columns stay null. The
        // expected row is the source of the change set as well, so a new column has to be added in
        // both places below.
        const QDateTime when = QDateTime::fromSecsSinceEpoch(1710000000);
        CattleRow expected{};
        expected.id = QStringLiteral("c1");
        expected.farmId = QStringLiteral("f1");
        expected.uid = QStringLiteral("OFF-C1");
        expected.name = QStringLiteral("Mimosa");
        expected.electronicTag = QStringLiteral("982000");
        expected.visualTagLeft = QStringLiteral("L1");
        expected.visualTagRight = QStringLiteral("R1");
        expected.tattoo = QStringLiteral("T");
        expected.branding = QStringLiteral("B");
        expected.sex = QStringLiteral("F");
        expected.category = QStringLiteral("vaca");
        expected.breed = QStringLiteral("nelore");
        expected.birthDate = QStringLiteral("2020-01-31");
        expected.status = QStringLiteral("active");
        expected.pregnancyStatus = QStringLiteral("pregnant");
        expected.currentWeightKg = 412.5;
        expected.currentPaddockId = QStringLiteral("p1");
        expected.paddockName = QStringLiteral("Piquete 1");
        expected.moduleId = QStringLiteral("m1");
        expected.moduleName = QStringLiteral("Módulo");
        // The cow lies outside the 16-bit range of characters: Qt holds it as two units and UTF-8
        // as four bytes, so the text checks the conversion both ways.
        expected.notes = QStringLiteral("açaí 🐄");
        expected.photoUrl = std::nullopt;
        expected.localPhotoPath = QStringLiteral("/tmp/c1.jpg");
        expected.mapLng = -55.5;
        expected.mapLat = -11.25;
        expected.mapLotId = QStringLiteral("lot");
        expected.mapLotLocked = true;
        expected.paddockEnteredAt = when;
        expected.updatedAt = when.addSecs(1);
        expected.createdAt = when.addSecs(-1);
        expected.dirty = true;
        expected.acquisitionDate = QStringLiteral("2021-02-03");
        expected.acquisitionWeightKg = 200.0;
        expected.purchasePrice = 3000.1;
        expected.purchasePricingUnit = QStringLiteral("head");
        expected.purchaseCurrency = QStringLiteral("BRL");
        expected.salePrice = std::nullopt;
        // The column can't be null, so an unset unit is an empty text. Qt treats a null QString
        // and an empty one as equal, so the comparison holds for either.
        expected.salePricingUnit = QString();
        expected.saleCurrency = QString();
        expected.soldAt = std::nullopt;
        expected.saleWeightKg = std::nullopt;
        expected.sireId = QStringLiteral("s1");
        expected.damId = QStringLiteral("d1");

        CattleCompanion companion{
            .id = expected.id, .farmId = expected.farmId, .uid = expected.uid, .name = expected.name,
            .electronicTag = expected.electronicTag, .visualTagLeft = expected.visualTagLeft,
            .visualTagRight = expected.visualTagRight, .tattoo = expected.tattoo,
            .branding = expected.branding, .sex = expected.sex, .category = expected.category,
            .breed = expected.breed, .birthDate = expected.birthDate, .status = expected.status,
            .pregnancyStatus = expected.pregnancyStatus, .currentWeightKg = expected.currentWeightKg,
            .currentPaddockId = expected.currentPaddockId, .paddockName = expected.paddockName,
            .moduleId = expected.moduleId, .moduleName = expected.moduleName, .notes = expected.notes,
            .photoUrl = expected.photoUrl, .localPhotoPath = expected.localPhotoPath,
            .mapLng = expected.mapLng, .mapLat = expected.mapLat, .mapLotId = expected.mapLotId,
            .mapLotLocked = expected.mapLotLocked, .paddockEnteredAt = expected.paddockEnteredAt,
            .updatedAt = expected.updatedAt, .createdAt = expected.createdAt, .dirty = expected.dirty,
            .acquisitionDate = expected.acquisitionDate, .acquisitionWeightKg = expected.acquisitionWeightKg,
            .purchasePrice = expected.purchasePrice, .purchasePricingUnit = expected.purchasePricingUnit,
            .purchaseCurrency = expected.purchaseCurrency, .salePrice = expected.salePrice,
            .salePricingUnit = expected.salePricingUnit, .saleCurrency = expected.saleCurrency,
            .soldAt = expected.soldAt, .saleWeightKg = expected.saleWeightKg, .sireId = expected.sireId,
            .damId = expected.damId};
        m_db->upsert<Cattle>(companion);
        const auto rows = m_db->select<Cattle>().get();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first(), expected);
        QVERIFY(rows.first().toString().startsWith(QStringLiteral("CattleRow(id: c1, farmId: f1, uid: OFF-C1,")));
        // The count of JSON fields catches a column that is missing from toJson(), which comparing
        // the rows would not reveal.
        QCOMPARE(rows.first().toJson().size(), std::size_t(43));
    }

    // Writes of different shapes never share a prepared statement, whatever
    // columns they carry: one key holds the full column mask, the kind and
    // the table.
    void writesOfEveryShapeKeepTheirColumns_data()
    {
        QTest::addColumn<bool>("firstUpserts");
        QTest::addColumn<QList<int>>("firstColumns");
        QTest::addColumn<bool>("secondUpserts");
        QTest::addColumn<QList<int>>("secondColumns");
        // The pairs are shapes that would be taken for each other if a key let the kind of write
        // or the table number overlap the high columns of the mask. Here the single difference is
        // column 48.
        QTest::newRow("column 48 beside an insert") << false << QList<int>{0} << false << QList<int>{0, 48};
        QTest::newRow("column 49 beside an upsert") << true << QList<int>{0, 48} << false << QList<int>{0, 49};
        // The table number 31 is 11111 in binary, five set bits in a row, and columns 52 to 56 are
        // five adjacent bits as well. A key that laid one over the other would lose these columns.
        QTest::newRow("columns 52 to 56 beside table 31")
            << false << QList<int>{0} << false << QList<int>{0, 52, 53, 54, 55, 56};
        // The full mask comes first and the smallest second. If the second write took over the
        // first statement, it would touch columns that its change set does not carry.
        QTest::newRow("all 64 columns, then the key alone") << true << columnRange(0, 63) << true << QList<int>{0};
    }

    void writesOfEveryShapeKeepTheirColumns()
    {
        QFETCH(bool, firstUpserts);
        QFETCH(QList<int>, firstColumns);
        QFETCH(bool, secondUpserts);
        QFETCH(QList<int>, secondColumns);
        // The wide table is not part of the application's schema, so each data row creates it in
        // its own new file.
        m_db->customStatement(Wide::schema.createTableSql());

        const QString firstId = QStringLiteral("a");
        const QString secondId = QStringLiteral("bb");
        const auto write = [this](bool upserts, const WideCompanion &companion) {
            if (upserts)
                m_db->upsert<Wide>(companion);
            else
                m_db->insert<Wide>(companion);
        };
        // The two writes follow each other on one database, so a statement kept from the first is
        // there for the second to pick up by mistake. Ids of different length give the rows
        // different values in the same column.
        write(firstUpserts, wideRecord<WideCompanion>(firstId, firstColumns));
        write(secondUpserts, wideRecord<WideCompanion>(secondId, secondColumns));

        const QList<WideRow> rows = m_db->select<Wide>().orderBy({asc(Wide::id)}).get();
        QCOMPARE(rows.size(), 2);
        // Compares the text forms, which name each column with its value, so a failure shows which
        // column went wrong.
        QCOMPARE(rows[0].toString(), wideRecord<WideRow>(firstId, firstColumns).toString());
        QCOMPARE(rows[1].toString(), wideRecord<WideRow>(secondId, secondColumns).toString());
    }

    void tableDefinitionsCompareByAlias()
    {
        // A table and its alias share the SQL table but not the name used in expressions, so they
        // must not count as equal. Two separate objects for the plain table are equal.
        const FarmsTable plain;
        const FarmsTable excluded = plain.createAlias(QStringLiteral("excluded"));
        QVERIFY(plain == FarmsTable());
        QVERIFY(!(plain == excluded));
        QCOMPARE(excluded.aliasedName(), QStringLiteral("excluded"));
        QCOMPARE(excluded.actualTableName(), QStringLiteral("farms"));
        QCOMPARE(m_db->syncMeta().primaryKey(), QList<QString>{QStringLiteral("farm_id")});
    }

    void mapReadsPrefixedRowsAndRejectsNull()
    {
        SqlRow row;
        row.names = {QStringLiteral("f.id"), QStringLiteral("f.name"), QStringLiteral("f.code"),
                     QStringLiteral("f.state"), QStringLiteral("f.city"), QStringLiteral("f.is_active"),
                     QStringLiteral("f.updated_at"), QStringLiteral("f.my_role"), QStringLiteral("unrelated")};
        // Values as SQLite hands them over: a boolean is the integer 0 and a time is a number of
        // seconds. The column "unrelated" has no prefix and has to be ignored.
        row.values = {QStringLiteral("A1"), QStringLiteral("Boa"), QString(), QString(), QString(),
                      qint64(0), qint64(1700000000), QString(), qint64(5)};
        const FarmRow farm = m_db->farms().map(row, QStringLiteral("f"));
        QCOMPARE(farm.id, QStringLiteral("A1"));
        QCOMPARE(farm.isActive, false);
        QCOMPARE(farm.updatedAt, std::optional(QDateTime::fromSecsSinceEpoch(1700000000)));

        // std::monostate is a NULL. The name can't be null, so map() throws rather than hand out a
        // row with a made-up empty name.
        row.values[1] = std::monostate{};
        QVERIFY_THROWS_EXCEPTION(DatabaseException, m_db->farms().map(row, QStringLiteral("f")));
    }

    void filtersUpdateAndDelete()
    {
        for (const char *id : {"a", "b", "c"})
            m_db->upsertFarm(fullFarm(QLatin1String(id), QLatin1String(id)));
        // Farm d is written without an update time. It is thereby the one row that isNull() finds
        // and the one that the update below leaves alone.
        m_db->upsertFarm(FarmsCompanion{.id = QStringLiteral("d"), .name = QStringLiteral("d")});

        QCOMPARE(m_db->select<Farms>().where(isNull(Farms::updatedAt)).get().size(), 1);
        QCOMPARE(m_db->select<Farms>().where(isIn(Farms::id, QStringList{"a", "c", "zz"})).get().size(), 2);
        // An empty list matches no row. It must not become a condition that is dropped, which
        // would match all of them.
        QCOMPARE(m_db->select<Farms>().where(isIn(Farms::id, QStringList{})).get().size(), 0);
        QCOMPARE(m_db->select<Farms>().where(eq(Farms::id, QStringLiteral("a")) || isNull(Farms::updatedAt)).get().size(), 2);

        // update() returns the number of rows it changed: a, b and c have an update time, d has
        // none.
        QCOMPARE(m_db->update<Farms>(FarmsCompanion{.city = QStringLiteral("Cuiabá")}, isNotNull(Farms::updatedAt)), 3);
        QCOMPARE(m_db->getFarm(QStringLiteral("b"))->city, QStringLiteral("Cuiabá"));
        QCOMPARE(m_db->getFarm(QStringLiteral("d"))->city, QString());

        // Both parts of the condition hold for farm a, which the update above moved to Cuiabá.
        // Farms b, c and d remain, so the count is 3 and the highest id is d.
        QCOMPARE(m_db->deleteWhere<Farms>(eq(Farms::id, QStringLiteral("a")) && eq(Farms::city, QStringLiteral("Cuiabá"))), 1);
        QCOMPARE(m_db->count<Farms>(Farms::id), qint64(3));
        QCOMPARE(m_db->select<Farms>().orderBy({desc(Farms::id)}).limit(1).getSingle().id, QStringLiteral("d"));
    }

    void transactionCommitsOrRollsBack()
    {
        m_db->transaction([&] { m_db->upsertFarm(fullFarm(QStringLiteral("A1"), QStringLiteral("Boa"))); });
        QVERIFY(m_db->getFarm(QStringLiteral("A1")));

        QVERIFY_THROWS_EXCEPTION(InvalidDataException, m_db->transaction([&] {
            m_db->upsertFarm(fullFarm(QStringLiteral("B2"), QStringLiteral("Outra")));
            // The name is missing, so this write throws after B2 was already written. The
            // exception leaves the function, which rolls B2 back and then reaches the caller
            // unchanged.
            m_db->upsertFarm(FarmsCompanion{.id = QStringLiteral("C3")});
        }));
        QVERIFY(!m_db->getFarm(QStringLiteral("B2")));
        QVERIFY(!m_db->inTransaction());
    }

    void transactionInSlicesLetsTheLoopRun_data()
    {
        QTest::addColumn<int>("failAt");
        QTest::addColumn<qint64>("budgetUs");
        // A budget of 0 ends a slice after each step, so the event loop turns in between. A budget
        // of -1 stands for no limit and runs the whole transaction in one slice. Step 5 is the
        // last of six, so a failure there has five written farms to undo.
        QTest::newRow("every step commits") << -1 << qint64(kStepPerSlice.count());
        QTest::newRow("a late step fails: everything rolls back") << 5 << qint64(kStepPerSlice.count());
        QTest::newRow("without a budget: one slice") << -1 << qint64(-1);
        QTest::newRow("without a budget, a late step fails") << 5 << qint64(-1);
    }

    void transactionInSlicesLetsTheLoopRun()
    {
        QFETCH(int, failAt);
        QFETCH(qint64, budgetUs);
        m_db->upsertFarm(fullFarm(QStringLiteral("before"), QStringLiteral("Antes")));
        auto *count = m_db->watchCount<Farms>(Farms::id, {}, this);
        QList<qint64> counts;
        count->listen([&](qint64 n) { counts.append(n); });
        int turnsInside = 0;
        QTimer ticker;
        // The timer fires once per turn of the event loop and counts the turns in which the
        // transaction was open. Without a budget the loop can't turn inside it, so the number has
        // to stay 0.
        connect(&ticker, &QTimer::timeout, this, [&] { turnsInside += m_db->inSlicedTransaction() ? 1 : 0; });
        ticker.start(0);

        const QString failure = test::failureOf<StateError>(
            m_db->transactionInSlices(farmSteps(*m_db, 6, failAt), std::chrono::microseconds(budgetUs)));
        ticker.stop();
        // A step per slice: the loop turns between the slices.
        if (budgetUs == 0)
            QVERIFY2(turnsInside >= 3, qPrintable(QString::number(turnsInside)));
        else
            QCOMPARE(turnsInside, 0);
        // The flags and the write lock have to be released after a failure as well as after a
        // commit, or later writes would wait or be refused.
        QVERIFY(!m_db->inTransaction());
        QVERIFY(!m_db->inSlicedTransaction());
        QVERIFY(!m_db->isWriteLocked());
        QCoreApplication::processEvents();
        if (failAt < 0) {
            QCOMPARE(failure, QString());
            // The farm from before the transaction and the six of its steps make 7.
            QCOMPARE(m_db->listFarms().size(), 7);
            // The write before goes out before the transaction opens; then
            // nothing until the commit.
            QCOMPARE(counts, QList<qint64>({1, 1, 7}));
        } else {
            QCOMPARE(failure, QStringLiteral("step 5 failed"));
            QCOMPARE(m_db->listFarms().size(), 1);
            // The first 1 comes from listen(), the second from the write made before the
            // transaction. The five farms that were rolled back are not announced.
            QCOMPARE(counts, QList<qint64>({1, 1}));
        }
        delete count;
    }

    void strayWritesAreRefusedAndLockedWritesWait()
    {
        bool tried = false;
        QStringList refused;
        qsizetype readDuring = -1;
        // Starts as true so that the final check proves something: the coroutine must have run and
        // found no open transaction to turn it to false.
        bool sawTransaction = true;
        std::optional<QCoro::Task<>> waiting;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            // The timer keeps firing, so this makes the attempts happen once, and in a turn
            // between two slices. In that turn other code runs while the transaction is open on
            // the same connection; a stray write would become part of it and share its fate.
            if (tried || !m_db->inSlicedTransaction())
                return;
            tried = true;
            // Records the name of each write that the database refuses. Another kind of exception
            // is not caught here, so it can't pass for a refusal.
            const auto attempt = [&](const QString &name, const std::function<void()> &write) {
                try {
                    write();
                } catch (const DatabaseException &) {
                    refused << name;
                }
            };
            attempt("upsert", [&] { m_db->upsertFarm(fullFarm(QStringLiteral("stray"), QStringLiteral("Stray"))); });
            attempt("update", [&] { m_db->update<Farms>(FarmsCompanion{.city = QStringLiteral("x")}, {}); });
            attempt("delete", [&] { m_db->deleteWhere<Farms>({}); });
            attempt("statement", [&] { m_db->customStatement(QStringLiteral("UPDATE farms SET city = 'y';")); });
            attempt("transaction", [&] {
                m_db->transaction([&] { m_db->upsertFarm(fullFarm(QStringLiteral("t"), QStringLiteral("T"))); });
            });
            // Reads go on.
            attempt("pragma", [&] { m_db->customStatement(QStringLiteral("PRAGMA user_version;")); });
            readDuring = m_db->listFarms().size();
            // The coroutine starts at once, finds the lock taken and is suspended. It is kept in
            // `waiting`, since destroying the task would be no way to let it finish; it is run to
            // its end after the transaction.
            waiting.emplace(writeWhenLocked(*m_db, QStringLiteral("late"), sawTransaction));
        });
        ticker.start(0);
        test::runTask(m_db->transactionInSlices(farmSteps(*m_db, 6), kStepPerSlice));
        ticker.stop();

        QVERIFY(tried);
        QCOMPARE(refused, QStringList({"upsert", "update", "delete", "statement", "transaction"}));
        QVERIFY(readDuring > 0);
        QVERIFY(waiting);
        test::runTask(std::move(*waiting));
        QVERIFY(!sawTransaction);
        QCOMPARE(m_db->getFarm(QStringLiteral("stray")), std::nullopt);
        QCOMPARE(m_db->getFarm(QStringLiteral("t")), std::nullopt);
        // The name is the number of farms the writer found. It is 6, the farms s0 to s5, so the
        // writer ran after the commit and not between two slices.
        QCOMPARE(m_db->getFarm(QStringLiteral("late"))->name, QStringLiteral("6")); // after the commit
        // The refused update and plain statement would have changed the city of the rows, so an
        // unchanged city in each row shows that they had no effect.
        for (const FarmRow &farm : m_db->listFarms())
            QCOMPARE(farm.city, QStringLiteral("Sinop"));
        QVERIFY(!m_db->isWriteLocked());
    }

    void closingRollsATransactionInSlicesBack()
    {
        m_db->upsertFarm(fullFarm(QStringLiteral("before"), QStringLiteral("Antes")));
        bool sawTransaction = false;
        std::optional<QCoro::Task<>> waiting;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (waiting || !m_db->inSlicedTransaction())
                return;
            // The writer queues for the lock before the database is closed, so closing has to wake
            // it with an error and not leave it waiting. `waiting` also marks that this was done,
            // so the block runs once.
            waiting.emplace(writeWhenLocked(*m_db, QStringLiteral("late"), sawTransaction));
            m_db->close();
        });
        ticker.start(0);
        const QString failure = test::failureOf<DatabaseException>(
            m_db->transactionInSlices(farmSteps(*m_db, 1000), kStepPerSlice));
        ticker.stop();
        QCOMPARE(failure, QStringLiteral("The database was closed while a transaction was applied."));
        QVERIFY(waiting);
        QCOMPARE(test::failureOf<DatabaseException>(std::move(*waiting)), QStringLiteral("The database is closed."));

        const QString path = dbPath();
        // Opens the same file through a second object, which sees what was committed. Of the farms
        // there is just the one written before the transaction.
        AppDatabase again([path] { return path; });
        QStringList ids;
        for (const FarmRow &farm : again.listFarms())
            ids << farm.id;
        QCOMPARE(ids, QStringList({"before"}));
    }

    void listFarmsOrdersByNameBytes()
    {
        QVERIFY(m_db->listFarms().isEmpty());
        m_db->upsertFarm(fullFarm(QStringLiteral("1"), QStringLiteral("beta")));
        m_db->upsertFarm(fullFarm(QStringLiteral("2"), QStringLiteral("Alpha")));
        auto inactive = fullFarm(QStringLiteral("3"), QStringLiteral("Água Limpa"));
        inactive.isActive = false;
        m_db->upsertFarm(inactive);

        QStringList names;
        for (const FarmRow &farm : m_db->listFarms())
            names << farm.name;
        // The names are ordered by their UTF-8 bytes, not as a dictionary would: A is 0x41, b is
        // 0x62, and Á starts with 0xC3, so it comes last. The farm that is not active is listed
        // too.
        QCOMPARE(names, QStringList({"Alpha", "beta", "Água Limpa"}));
        QCOMPARE(m_db->getFarm(QStringLiteral("3"))->isActive, false);
        QCOMPARE(m_db->getFarm(QStringLiteral("missing")), std::nullopt);
    }

    void orderedReadsMatchSqlite_data()
    {
        QTest::addColumn<int>("farms");
        QTest::addColumn<int>("limit");
        // The data rows cover both ways of reading named in them, and the limit has to cut the
        // sorted result, not the rows before sorting.
        QTest::newRow("few rows, read one by one") << 20 << 0;
        QTest::newRow("many rows, read in one scan") << 300 << 0;
        QTest::newRow("many rows with a limit") << 300 << 150;
    }

    void orderedReadsMatchSqlite()
    {
        QFETCH(int, farms);
        QFETCH(int, limit);
        m_db->transaction([&] {
            for (int i = 0; i < farms; ++i) {
                // Repeated names, capitals, accents and missing times.
                const QString name = QStringList{"beta", "Alpha", "Água", "alpha"}.at(i % 4);
                // Multiplying by 7919, a prime that divides neither 20 nor 300, gives each id once
                // but in scattered order: with 300 farms, i = 1 gives id0119. The order of
                // insertion then can't pass for the order asked for.
                FarmsCompanion farm{.id = QStringLiteral("id%1").arg((i * 7919) % farms, 4, 10, QLatin1Char('0')),
                                    .name = name,
                                    .updatedAt = i % 3 == 0 ? std::optional<QDateTime>()
                                                            : std::optional(QDateTime::fromSecsSinceEpoch(i % 5))};
                m_db->upsertFarm(farm);
            }
        });
        auto query = m_db->select<Farms>().where(isNotNull(Farms::id)).orderBy(
            {asc(Farms::name), desc(Farms::updatedAt), asc(Farms::id)});
        // The same question as plain SQL, which leaves the sorting to SQLite. Missing times come
        // last under DESC, because SQLite takes NULL as smaller than other values.
        QString sql = QStringLiteral(
            "SELECT id FROM farms WHERE id IS NOT NULL ORDER BY name ASC, updated_at DESC, id ASC");
        if (limit > 0) {
            query.limit(limit);
            sql += QStringLiteral(" LIMIT %1").arg(limit);
        }
        QStringList expected;
        for (const SqlRow &row : m_db->customSelect(sql))
            expected << std::get<QString>(row.values.front());
        QStringList actual;
        for (const FarmRow &farm : query.get())
            actual << farm.id;
        QCOMPARE(actual.size(), limit > 0 ? limit : farms);
        QCOMPARE(actual, expected);
    }

    void liveQueryFollowsWritesToItsTable()
    {
        // Each run whole, in the turn that hears of the write.
        m_db->setLiveQueryStepBudget(LiveQueryBase::kWholeRun);
        auto *query = m_db->select<Farms>().orderBy({asc(Farms::name)}).watch(this);
        QList<int> sizes;
        query->listen([&](const RowSequence<FarmRow> &rows) { sizes.append(int(rows.size())); });
        // listen() itself delivers the first result, before the event loop turns, so the empty
        // table gives a 0 here.
        QCOMPARE(sizes, QList<int>({0}));

        m_db->upsertFarm(fullFarm(QStringLiteral("A1"), QStringLiteral("Boa")));
        QCOMPARE(sizes, QList<int>({0})); // delivered on the event loop
        QCoreApplication::processEvents();
        QCOMPARE(sizes, QList<int>({0, 1}));

        // Another table: nothing.
        m_db->upsert<Cattle>(CattleCompanion{.id = QStringLiteral("c"), .farmId = QStringLiteral("A1"), .uid = QStringLiteral("1")});
        QCoreApplication::processEvents();
        QCOMPARE(sizes, QList<int>({0, 1}));

        // Writes in one turn run the query once.
        m_db->upsertFarm(fullFarm(QStringLiteral("B2"), QStringLiteral("B")));
        m_db->upsertFarm(fullFarm(QStringLiteral("C3"), QStringLiteral("C")));
        QCoreApplication::processEvents();
        QCOMPARE(sizes, QList<int>({0, 1, 3}));

        // An update that matches nothing writes nothing.
        m_db->update<Farms>(FarmsCompanion{.city = QStringLiteral("x")}, eq(Farms::id, QStringLiteral("none")));
        QCoreApplication::processEvents();
        QCOMPARE(sizes, QList<int>({0, 1, 3}));
        delete query;
    }

    void liveQueryHearsOfTransactionsOnlyAfterCommit()
    {
        auto *count = m_db->watchCount<Farms>(Farms::id, {}, this);
        QList<qint64> counts;
        count->listen([&](qint64 n) { counts.append(n); });

        m_db->transaction([&] {
            m_db->upsertFarm(fullFarm(QStringLiteral("A1"), QStringLiteral("Boa")));
            // The loop turns inside the open transaction on purpose: the new row is already
            // visible to this connection, and a query that ran now would report something not yet
            // committed.
            QCoreApplication::processEvents();
            QCOMPARE(counts, QList<qint64>({0}));
        });
        QCoreApplication::processEvents();
        QCOMPARE(counts, QList<qint64>({0, 1}));

        try {
            m_db->transaction([&] {
                m_db->upsertFarm(fullFarm(QStringLiteral("B2"), QStringLiteral("B")));
                throw StateError(QStringLiteral("stop"));
            });
        } catch (const StateError &) {
        }
        QCoreApplication::processEvents();
        // The second transaction was rolled back, so it announces nothing and the last count stays
        // 1.
        QCOMPARE(counts, QList<qint64>({0, 1}));
        delete count;
    }

    // Sort keys ordered in memory agree with SQLite's ORDER BY over every
    // storage class (numbers of both kinds, texts byte by byte, blobs, NULL),
    // in both directions, on one run and on many runs merged.
    void sortKeysOrderAsSqlite_data()
    {
        QTest::addColumn<int>("extraRows");
        QTest::newRow("one run") << 0;
        // Two full runs and 123 rows more, so that at least three runs have to be merged and the
        // last is not full.
        QTest::newRow("runs merged") << int(SortKeys::kRunRows * 2 + 123);
    }

    void sortKeysOrderAsSqlite()
    {
        QFETCH(int, extraRows);
        // Columns without a type keep each value as it was given, so integers, reals, texts and
        // blobs can stand side by side in one column.
        m_db->customStatement(QStringLiteral("CREATE TABLE t (v, w);"));
        // U+FF5E sorts before U+1F600 as UTF-8 bytes, after it as UTF-16.
        m_db->customStatement(QStringLiteral(
            "INSERT INTO t VALUES (NULL, 1), (3, 1), (2.5, 2), (-1, 1), (9223372036854775807, 1), "
            "(9.2e18, 2), ('b', 1), ('a', 2), ('a', 1), ('\uFF5E', 1), ('\U0001F600', 2), (x'00', 1), "
            "(x'0001', 2), ('', 1), (3, 2), (NULL, 2), (2, 1), (2.0, 2), ('B', 1);"));
        if (extraRows > 0)
            m_db->customStatement(QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                "INSERT INTO t SELECT CASE i % 5 WHEN 0 THEN NULL WHEN 1 THEN (i * 7919) % 97 "
                "WHEN 2 THEN ((i * 31) % 89) / 4.0 WHEN 3 THEN printf('k%%d', (i * 13) % 101) "
                "ELSE CAST(printf('%%x', i % 7) AS BLOB) END, i % 3 FROM n;").arg(extraRows));

        const struct
        {
            QList<bool> descending;
            const char *order;
        } cases[] = {{{false}, "v ASC"}, {{true}, "v DESC"}, {{true, false}, "w DESC, v ASC"}};
        for (const auto &c : cases) {
            // Takes one direction per sort column. The rows added below carry the row id first and
            // then the values to sort by, in the same order as the directions.
            SortKeys keys(c.descending);
            const QByteArray columns = c.descending.size() == 1 ? "rowid, v" : "rowid, w, v";
            // The rows are read in row-id order. Ties have to come out in that order too, which is
            // why the plain SQL below ends its ORDER BY with rowid.
            Database::Lease read(m_db->statement("SELECT " + columns + " FROM t ORDER BY rowid"));
            while (read->step())
                keys.add(*read);
            std::vector<qint64> expected;
            for (const SqlRow &row :
                 m_db->customSelect(QStringLiteral("SELECT rowid FROM t ORDER BY %1, rowid").arg(QLatin1String(c.order))))
                expected.push_back(std::get<qint64>(row.values.front()));
            QVERIFY2(keys.sortedRowIds(std::nullopt) == expected, c.order);
        }
    }

    // A live select updates its result in place after a few written rows
    // and reads everything again, over many turns, after many; each result
    // it gives is the table as it stands, in SQLite's order (rows whose keys
    // tie in row-id order).
    void liveSelectFollowsWritesInPlaceOrWhole_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<bool>("whole");
        // The second value tells how the result should come: false for a few turns, true for a
        // read of the whole table over many turns.
        QTest::newRow("insert") << "insert" << false;
        QTest::newRow("a row moves to the front") << "front" << false;
        QTest::newRow("a row moves to the end") << "end" << false;
        QTest::newRow("delete") << "delete" << false;
        QTest::newRow("a row leaves the filter") << "leave" << false;
        QTest::newRow("a row enters the filter") << "enter" << false;
        QTest::newRow("a row ties with others") << "tie" << false;
        QTest::newRow("a write that changes nothing shown") << "unshown" << false;
        QTest::newRow("many rows") << "many" << true;
        QTest::newRow("plain SQL") << "sql" << true;
        QTest::newRow("every row deleted (read whole, quickly: nothing is left)") << "clear" << false;
    }

    void liveSelectFollowsWritesInPlaceOrWhole()
    {
        QFETCH(QString, write);
        QFETCH(bool, whole);
        constexpr int kFarms = 3000;
        m_db->transaction([&] {
            // 7919 shares no factor with 3000, so each id appears once, in an order unlike that of
            // the row ids. Four names for 3000 farms and one common time leave long groups of
            // ties, which makes the order by row id count.
            for (int i = 0; i < kFarms; ++i)
                m_db->upsertFarm(fullFarm(QStringLiteral("f%1").arg((i * 7919) % kFarms, 5, 10, QLatin1Char('0')),
                                          QStringList{"beta", "Alpha", "Água", "alpha"}.at(i % 4)));
            for (int i = 0; i < 100; ++i) {
                FarmsCompanion other = fullFarm(QStringLiteral("c%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("beta"));
                // These hundred farms lie outside the filter. One of them can enter it, and a
                // change to another must leave the result as it is.
                other.city = QStringLiteral("Cuiabá");
                m_db->upsertFarm(other);
            }
        });
        // Asks SQLite for the ids as the table stands at the moment of the call, so it gives the
        // right answer both before and after a write. The rowid at the end spells out how ties are
        // ordered.
        const auto expected = [this] {
            QStringList ids;
            for (const SqlRow &row : m_db->customSelect(QStringLiteral(
                     "SELECT id FROM farms WHERE city = 'Sinop' ORDER BY name ASC, updated_at DESC, rowid ASC")))
                ids << std::get<QString>(row.values.front());
            return ids;
        };
        auto *query = m_db->select<Farms>()
                          .where(eq(Farms::city, QStringLiteral("Sinop")))
                          .orderBy({asc(Farms::name), desc(Farms::updatedAt)})
                          .watch(this);
        query->setStepBudget(0); // one step per turn
        QList<QStringList> results;
        query->listen([&](const RowSequence<FarmRow> &rows) {
            QStringList ids;
            for (const FarmRow &row : rows)
                ids << row.id;
            results.append(ids);
        });
        // The first result is read inside listen() even though the budget allows one step per
        // turn.
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0], expected());

        const auto rename = [this](const char *id, const QString &name) {
            m_db->update<Farms>(FarmsCompanion{.name = name}, eq(Farms::id, QLatin1String(id)));
        };
        const auto moveTo = [this](const char *id, const QString &city) {
            m_db->update<Farms>(FarmsCompanion{.city = city}, eq(Farms::id, QLatin1String(id)));
        };
        if (write == "insert")
            m_db->upsertFarm(fullFarm(QStringLiteral("new"), QStringLiteral("Beta")));
        else if (write == "front")
            rename("f00007", QStringLiteral("Aaa"));
        else if (write == "end")
            rename("f00007", QStringLiteral("ÿ"));
        else if (write == "delete")
            m_db->deleteWhere<Farms>(eq(Farms::id, QStringLiteral("f00011")));
        else if (write == "leave")
            moveTo("f00012", QStringLiteral("Cuiabá"));
        else if (write == "enter")
            moveTo("c00003", QStringLiteral("Sinop"));
        else if (write == "tie")
            rename("f00001", QStringLiteral("beta"));
        else if (write == "unshown")
            rename("c00004", QStringLiteral("Aaa"));
        else if (write == "many")
            m_db->update<Farms>(FarmsCompanion{.name = QStringLiteral("gama")}, detail::compare(Farms::id.name, "<", SqlValue(QStringLiteral("f01700"))));
        else if (write == "sql") {
            // Plain SQL does not say which rows it changed, so the live query can't correct its
            // result in place and has to read the table again.
            m_db->customStatement(QStringLiteral("UPDATE farms SET name = 'Aaa' WHERE id = 'f00002';"));
            rename("f00003", QStringLiteral("Aab")); // the announcement
        } else if (write == "clear")
            m_db->deleteWhere<Farms>({});

        int turns = 0;
        // Counts the turns until the next result. The limit of 10000 keeps a query that gives
        // nothing from hanging the test; the size check below then fails.
        while (results.size() < 2 && turns < 10000) {
            QCoreApplication::processEvents();
            ++turns;
        }
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[1], expected());
        // A whole read of 3000 rows in single steps needs more than ten turns, while a change in
        // place fits in four. The wide space between the two numbers keeps the check free of exact
        // turn counts.
        if (whole)
            QVERIFY2(turns > 10, qPrintable(QString::number(turns)));
        else
            QVERIFY2(turns <= 4, qPrintable(QString::number(turns)));
        // A later small write goes in place again.
        m_db->upsertFarm(fullFarm(QStringLiteral("later"), QStringLiteral("Beta")));
        turns = 0;
        while (results.size() < 3 && turns < 10000) {
            QCoreApplication::processEvents();
            ++turns;
        }
        QCOMPARE(results.size(), 3);
        QCOMPARE(results[2], expected());
        QVERIFY2(turns <= 4, qPrintable(QString::number(turns)));
        delete query;
    }

    // A list of rows in shared chunks: reading, runs shared across chunk
    // borders, and compaction, which keeps the content and shares long runs.
    void rowSequenceSharesItsRuns()
    {
        using Strings = RowSequence<QString>;
        QList<QString> list;
        for (int i = 0; i < 3000; ++i)
            list << QString::number(i);
        // A sequence cuts its rows into chunks of at most 1024. Positions 1023 and 1024 below are
        // the last row of one chunk and the first of the next.
        const Strings whole(list);
        QCOMPARE(whole.size(), 3000);
        QCOMPARE(whole.slices().size(), std::size_t(3)); // 1024, 1024, 952
        QCOMPARE(whole.toList(), list);
        QVERIFY(whole == list);
        QCOMPARE(whole.at(1023), QStringLiteral("1023"));
        QCOMPARE(whole.at(1024), QStringLiteral("1024"));
        QCOMPARE(whole.last(), QStringLiteral("2999"));
        QVERIFY(Strings().isEmpty());
        QVERIFY(Strings().begin() == Strings().end());

        // A run over a chunk border is shared row by row.
        Strings::Builder builder;
        builder.append(QStringLiteral("own"));
        // Shares rows 1000 to 1099 of `whole`. The border at 1024 splits them into 24 and 76 rows,
        // so with the two rows added singly there are four slices.
        builder.appendShared(whole, 1000, 100);
        builder.append(QStringLiteral("own 2"));
        const Strings made = builder.finish();
        QCOMPARE(made.size(), 102);
        QCOMPARE(made.slices().size(), std::size_t(4)); // own, two shared parts, own
        // Compares addresses, not values: a shared row is the same object in both sequences.
        // Position 0 is the builder's own row, hence the shift by one.
        for (int i = 0; i < 100; ++i)
            QCOMPARE(&made.at(1 + i), &whole.at(1000 + i));
        QCOMPARE(made.first(), QStringLiteral("own"));
        QCOMPARE(made.last(), QStringLiteral("own 2"));
        const Strings copy = made; // shares everything
        QCOMPARE(&copy.at(50), &made.at(50));

        // Many short runs make a fragmented list; its compaction, a part at
        // a time, gives the same rows.
        QList<QString> expected;
        Strings::Builder pieces;
        // Makes 600 runs of one row, scattered over `whole`, and puts a new row after every third
        // of them, 200 in all. These 800 rows in tiny slices are what makes the list fragmented.
        for (int i = 0; i < 600; ++i) {
            pieces.appendShared(whole, (i * 7) % 3000, 1);
            expected << whole.at((i * 7) % 3000);
            if (i % 3 == 0) {
                pieces.append(QStringLiteral("n%1").arg(i));
                expected << QStringLiteral("n%1").arg(i);
            }
        }
        pieces.appendShared(whole, 0, 1024); // a whole chunk: kept shared
        for (int i = 0; i < 1024; ++i)
            expected << whole.at(i);
        const Strings fragmented = pieces.finish();
        QVERIFY(fragmented == expected);
        QVERIFY(fragmented.isFragmented());
        RowCompaction<QString> compaction(fragmented);
        int steps = 1;
        // step() returns true when the work is done, and take() may be called after that. The
        // argument limits the work of one call, so 1824 rows at 100 take more than three calls.
        while (!compaction.step(100))
            ++steps;
        QVERIFY2(steps > 3, qPrintable(QString::number(steps)));
        const Strings compacted = compaction.take();
        QCOMPARE(compacted.toList(), expected);
        QVERIFY(!compacted.isFragmented());
        QVERIFY(compacted.slices().size() <= std::size_t(3));
        // The last 1024 rows were a whole chunk to begin with. Compaction keeps such a chunk
        // instead of copying it, so the address is still that of the first row of `whole`.
        QCOMPARE(&compacted.at(compacted.size() - 1024), &whole.at(0));
    }

    // A live select updated in place shares every unchanged row with the
    // result before it (the same rows, at the same addresses), and gives
    // the same rows in the same order as a whole read, whatever the writes
    // and wherever they fall against the chunks' borders.
    void liveSelectSharesUnchangedRows_data()
    {
        QTest::addColumn<QStringList>("writes");
        // "name id value" renames, "add id name" inserts, "del id" deletes;
        // the rows are ordered by name, then id, all named "F" at first.
        QTest::newRow("a rename in place") << QStringList{"name f00500 F"};
        // Chunks hold 1024 rows and farm i stands at position i, so f01023 ends the first chunk,
        // f01024 begins the second and f02048 the third. Changes there test the cuts at the edge
        // of a chunk.
        QTest::newRow("the last row of a chunk to the front") << QStringList{"name f01023 A"};
        QTest::newRow("the first row of a chunk to the end") << QStringList{"name f01024 Z"};
        QTest::newRow("a row over a border") << QStringList{"name f00003 F2"};
        QTest::newRow("an insert at a border") << QStringList{"add f01023x F"};
        QTest::newRow("an insert at the front") << QStringList{"add a0 F"};
        QTest::newRow("the last row of a chunk deleted") << QStringList{"del f01023"};
        QTest::newRow("the first row of a chunk deleted") << QStringList{"del f02048"};
        QTest::newRow("the last row deleted") << QStringList{"del f02999"};
        QTest::newRow("writes in every chunk") << QStringList{"name f00000 Z", "del f01024", "add f02047x F",
                                                              "name f02999 A", "name f01500 F"};
        QTest::newRow("two rows swap chunks") << QStringList{"name f00010 F", "name f02990 A", "name f00020 Z"};
    }

    void liveSelectSharesUnchangedRows()
    {
        QFETCH(QStringList, writes);
        constexpr int kFarms = 3000;
        const auto select = farmsByName(kFarms);
        auto *query = select.watch(this);
        query->setStepBudget(0);
        QList<RowSequence<FarmRow>> results;
        // Keeps a copy of each result. The copies hold on to the shared chunks, so the rows of the
        // first result stay alive and their addresses can be compared with those of the second.
        query->listen([&](const RowSequence<FarmRow> &rows) { results.append(rows); });
        QCOMPARE(results.size(), 1);
        QVERIFY(results[0] == select.get());

        QSet<QString> written;
        for (const QString &write : writes) {
            const QStringList parts = write.split(QLatin1Char(' '));
            written.insert(parts[1]);
            if (parts[0] == "name")
                m_db->update<Farms>(FarmsCompanion{.name = parts[2]}, eq(Farms::id, parts[1]));
            else if (parts[0] == "add")
                m_db->upsertFarm(fullFarm(parts[1], parts[2]));
            else
                m_db->deleteWhere<Farms>(eq(Farms::id, parts[1]));
        }
        // Turns the event loop until the second result is there. The writes were made in one turn,
        // so they arrive together as one result.
        QTRY_COMPARE(results.size(), 2);
        const QList<FarmRow> expected = select.get();
        QCOMPARE(results[1].size(), expected.size());
        QVERIFY(results[1] == expected);

        // Notes where each row of the first result lies in memory. For a farm added since then the
        // lookup gives a null pointer, which differs from the address of the new row.
        QHash<QString, const FarmRow *> before;
        for (const FarmRow &row : results[0])
            before.insert(row.id, &row);
        int shared = 0;
        for (const FarmRow &row : results[1]) {
            // A written row must be a new object, or the holder of the first result would see it
            // change. An unwritten one counts as shared if its address is unchanged.
            if (written.contains(row.id))
                QVERIFY(before.value(row.id) != &row);
            else if (before.value(row.id) == &row)
                ++shared;
        }
        int unchanged = 0;
        for (const FarmRow &row : expected)
            unchanged += written.contains(row.id) ? 0 : 1;
        // The rows of the expected result that were not written, counted from a separate read,
        // must all have kept their address. One copied row would make the numbers differ.
        QCOMPARE(shared, unchanged);
        delete query;
    }

    // Row after row moved by single writes, a live select's result falls
    // into ever smaller runs until it is compacted; every result is the
    // table as a whole read gives it.
    void liveSelectCompactsItsRuns()
    {
        constexpr int kFarms = 3000;
        const auto select = farmsByName(kFarms);
        auto *query = select.watch(this);
        query->setStepBudget(0);
        int delivered = 0;
        query->listen([&](const RowSequence<FarmRow> &) { ++delivered; });
        std::size_t most = 0;
        bool compacted = false;
        for (int round = 0; round < 60; ++round) {
            const std::size_t before = query->latest()->slices().size();
            // 997 shares no factor with 3000, so the sixty rounds pick sixty different farms,
            // spread over the list. The new names E000, E001 and so on sort before "F" and in the
            // order of the rounds. A farm thus leaves the middle for the front and splits the run
            // it was in.
            const QString id = QStringLiteral("f%1").arg((round * 997) % kFarms, 5, 10, QLatin1Char('0'));
            m_db->update<Farms>(FarmsCompanion{.name = QStringLiteral("E%1").arg(round, 3, 10, QLatin1Char('0'))},
                                eq(Farms::id, id));
            // One delivery came from listen() and one from each round so far, so round 0 waits for
            // the second.
            QTRY_COMPARE(delivered, round + 2);
            const RowSequence<FarmRow> &rows = *query->latest();
            QVERIFY2(rows == select.get(), qPrintable(QString::number(round)));
            // A result that is handed out must not be fragmented already; compaction has to come
            // before that point.
            QVERIFY(!rows.isFragmented());
            most = std::max(most, rows.slices().size());
            // An update in place tends to add slices, so a drop in their number is the sign that
            // compaction took place.
            compacted = compacted || rows.slices().size() < before;
        }
        // Makes sure that the runs did pile up before they were joined. Without this the test
        // could pass on a query that copies its result each time.
        QVERIFY2(most > 20, qPrintable(QString::number(most)));
        QVERIFY(compacted);
        delete query;
    }

    // A staged first run hands over its first rows, then the whole result
    // over later turns; a write meanwhile starts it over, and the whole
    // result holds the write. Later runs give whole results only.
    void stagedFirstRunGivesItsFirstRowsFirst_data()
    {
        QTest::addColumn<QString>("write");
        QTest::newRow("no write") << "";
        QTest::newRow("a write after the first rows") << "after";
        QTest::newRow("a write before the first rows") << "before";
    }

    void stagedFirstRunGivesItsFirstRowsFirst()
    {
        QFETCH(QString, write);
        constexpr int kFarms = 3000;
        constexpr int kFirst = 40;
        m_db->transaction([&] {
            for (int i = 0; i < kFarms; ++i)
                m_db->upsertFarm(fullFarm(QStringLiteral("f%1").arg((i * 7919) % kFarms, 5, 10, QLatin1Char('0')),
                                          QStringList{"beta", "Alpha", "Água", "alpha"}.at(i % 4)));
        });
        const auto select = m_db->select<Farms>().orderBy({asc(Farms::name), asc(Farms::id)});
        auto *query = select.watch(this);
        query->setStepBudget(0); // one step per turn
        // Set before listen(), since it concerns the first run. Unlike an ordinary first run, a
        // staged one delivers nothing inside listen().
        query->setStagedFirstRun(kFirst);
        QList<RowSequence<FarmRow>> results;
        QList<bool> complete;
        query->listen([&](const RowSequence<FarmRow> &rows) {
            results.append(rows);
            // Records at each delivery whether the query calls its result complete, so that a part
            // can be told from the whole afterwards.
            complete.append(query->isComplete());
        });
        QCOMPARE(results.size(), 0); // nothing in the turn it starts
        QVERIFY(!query->isComplete());
        if (write == "before") {
            // One turn starts the run, and the write then falls between its steps before the first
            // rows were given. The part delivered later must already hold the renamed farm.
            QCoreApplication::processEvents();
            m_db->update<Farms>(FarmsCompanion{.name = QStringLiteral("Aaa")}, eq(Farms::id, QStringLiteral("f00007")));
        }
        // One turn at a time: the first rows come alone, some turns before
        // the rest.
        for (int turns = 0; results.isEmpty() && turns < 10000; ++turns)
            QCoreApplication::processEvents();
        QCOMPARE(results.size(), 1);
        QCOMPARE(complete, QList<bool>{false});
        // The first part has to be the first 40 rows of the sorted table, not the first 40 that
        // were read.
        QCOMPARE(results[0].toList(), select.get().mid(0, kFirst));
        // Now the write comes after the first rows were handed over. The listener may get a part
        // again as the run starts over, which is why the checks below look at the last result.
        if (write == "after")
            m_db->update<Farms>(FarmsCompanion{.name = QStringLiteral("Aaa")}, eq(Farms::id, QStringLiteral("f00007")));
        int turns = 0;
        while (!query->isComplete() && turns < 10000) {
            QCoreApplication::processEvents();
            ++turns;
        }
        // The rest has to take several turns; a result that came at once would have held up the
        // event loop.
        QVERIFY2(turns > 3, qPrintable(QString::number(turns)));
        QVERIFY(complete.last());
        QVERIFY(results.last() == select.get());
        QCOMPARE(results.last().size(), kFarms);
        // "Aaa" sorts before "Alpha", so the renamed farm stands first in the whole result if the
        // write was taken in.
        if (!write.isEmpty())
            QCOMPARE(results.last().first().id, QStringLiteral("f00007"));
        // Every part given before the whole one was the head of the table
        // as it stood.
        for (qsizetype i = 0; i + 1 < results.size(); ++i) {
            // Whatever came before the last result was marked as incomplete and had exactly 40
            // rows.
            QVERIFY(!complete[i]);
            QCOMPARE(results[i].size(), kFirst);
        }

        // A later write: in place, whole at once.
        const qsizetype before = results.size();
        m_db->update<Farms>(FarmsCompanion{.name = QStringLiteral("Aab")}, eq(Farms::id, QStringLiteral("f00008")));
        QTRY_COMPARE(results.size(), before + 1);
        QVERIFY(complete.last());
        QVERIFY(results.last() == select.get());
        delete query;
    }

    // A farm's animals as choices: every status but the excluded, the id,
    // uid, name and status of each, in the herd list's order (newest change
    // first, then uid). The first run reads nothing in the turn it starts and
    // comes whole, over later turns; a write meanwhile starts it over.
    void cattleChoicesComeInStepsAsTheHerdListOrdersThem()
    {
        constexpr int kAnimals = 3000;
        const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
        m_db->transaction([&] {
            for (int i = 0; i < kAnimals; ++i) {
                // Farm F2 gets every third animal, so F1 has 2000 of the 3000. The uid numbers are
                // scattered by the prime 7919, so their order differs from that of the ids.
                CattleCompanion animal{.id = QStringLiteral("c%1").arg(i, 5, 10, QLatin1Char('0')),
                                       .farmId = i % 3 ? QStringLiteral("F1") : QStringLiteral("F2"),
                                       .uid = QStringLiteral("BR-%1").arg((i * 7919) % kAnimals, 5, 10,
                                                                          QLatin1Char('0')),
                                       .name = i % 4 ? QStringLiteral("Animal %1").arg(i) : QString()};
                // One animal in ten is excluded and one in ten is sold. Of F1's 2000 animals 200
                // are excluded, which leaves 1800 choices, sold ones among them.
                animal.status = i % 10 == 3 ? QStringLiteral("excluded") : i % 10 == 4 ? QStringLiteral("sold")
                                                                                      : QStringLiteral("active");
                // Some animals share their change time: the uid orders them.
                animal.updatedAt = std::optional<QDateTime>(start.addSecs(i / 3));
                m_db->upsertCattle(animal);
            }
        });
        // Builds the expected list from full rows and drops the excluded animals here in the test,
        // so it does not rely on the query under test. It reads the table when called, and so
        // includes the rename made below.
        const auto expected = [&] {
            QList<CattleChoiceRow> choices;
            for (const CattleRow &row : m_db->select<Cattle>()
                                            .where(eq(Cattle::farmId, QStringLiteral("F1")))
                                            .orderBy({desc(Cattle::updatedAt), asc(Cattle::uid)})
                                            .get()) {
                if (row.status != QLatin1String("excluded"))
                    choices.append({row.id, row.uid, row.name, row.status});
            }
            return choices;
        };
        auto *query = m_db->watchCattleChoices(QStringLiteral("F1"), AppDatabase::ChoiceOrder::Recent, this);
        QVERIFY(query->firstRunInSteps());
        query->setStepBudget(0); // one step per turn
        QList<RowSequence<CattleChoiceRow>> results;
        query->listen([&](const RowSequence<CattleChoiceRow> &rows) { results.append(rows); });
        QCOMPARE(results.size(), 0); // nothing in the turn it starts
        QCoreApplication::processEvents();
        // A write between two steps: the run starts over and holds it.
        m_db->update<Cattle>(CattleCompanion{.name = QStringLiteral("Renomeado")},
                             eq(Cattle::id, QStringLiteral("c00001")));
        int turns = 0;
        while (results.isEmpty() && turns < 10000) {
            QCoreApplication::processEvents();
            ++turns;
        }
        // More than three turns show that the result was read in steps and not in one go.
        QVERIFY2(turns > 3, qPrintable(QString::number(turns)));
        QCOMPARE(results.size(), 1);
        QVERIFY(query->isComplete());
        const QList<CattleChoiceRow> whole = expected();
        QCOMPARE(results.first().toList(), whole);
        QVERIFY(whole.size() > kAnimals / 2);
        QVERIFY(std::any_of(whole.begin(), whole.end(),
                            [](const CattleChoiceRow &row) { return row.name == QLatin1String("Renomeado"); }));
        delete query;

        // By uid: the same animals, in uid order.
        auto *byUid = m_db->watchCattleChoices(QStringLiteral("F1"), AppDatabase::ChoiceOrder::Uid, this);
        std::optional<RowSequence<CattleChoiceRow>> sorted;
        byUid->listen([&](const RowSequence<CattleChoiceRow> &rows) { sorted = rows; });
        QVERIFY(!sorted);
        QTRY_VERIFY(sorted.has_value());
        QList<CattleChoiceRow> expectedByUid = whole;
        // The uids are unique and their digits are padded, so sorting them as Qt strings gives the
        // same order as SQLite's bytes, and there are no ties that std::sort could shuffle.
        std::sort(expectedByUid.begin(), expectedByUid.end(),
                  [](const CattleChoiceRow &a, const CattleChoiceRow &b) { return a.uid < b.uid; });
        QCOMPARE(sorted->toList(), expectedByUid);
        delete byUid;
    }

    // A read once hands over its first result alone, then the query goes:
    // a write after it brings nothing more.
    void readOnceHandsOverOneResultAndLetsTheQueryGo()
    {
        m_db->upsertCattle(CattleCompanion{.id = QStringLiteral("a1"), .farmId = QStringLiteral("F1"),
                                           .uid = QStringLiteral("BR-1")});
        // QPointer becomes null when the query is destroyed, which is how the test sees the query
        // go without deleting it itself.
        QPointer<LiveQuery<RowSequence<CattleChoiceRow>>> query(
            m_db->watchCattleChoices(QStringLiteral("F1"), AppDatabase::ChoiceOrder::Uid, this));
        QList<QStringList> results;
        int failures = 0;
        query->readOnce(
            [&](const RowSequence<CattleChoiceRow> &rows) {
                QStringList uids;
                for (const CattleChoiceRow &row : rows)
                    uids.append(row.uid);
                results.append(uids);
            },
            [&](const QString &) { ++failures; });
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.first(), QStringList{QStringLiteral("BR-1")});
        // Written after the one result was delivered. A query that was still listening would
        // report both animals, so the list of results must stay at one.
        m_db->upsertCattle(CattleCompanion{.id = QStringLiteral("a2"), .farmId = QStringLiteral("F1"),
                                           .uid = QStringLiteral("BR-2")});
        QTRY_VERIFY(query.isNull());
        QCoreApplication::processEvents();
        QCOMPARE(results.size(), 1);
        QCOMPARE(failures, 0);
    }

    // A query without a step budget of its own reads in steps as its
    // database says, even when the database's budget changes after the
    // query was made; its own budget wins.
    void liveQueryTakesItsDatabasesStepBudget_data()
    {
        QTest::addColumn<qint64>("databaseBudget");
        QTest::addColumn<std::optional<qint64>>("queryBudget");
        QTest::addColumn<bool>("inOneTurn");
        // The database's budget and the query's own are combined with each other: a missing query
        // budget takes the database's value, and a given one decides in either direction.
        QTest::newRow("a step per turn") << qint64(0) << std::optional<qint64>() << false;
        QTest::newRow("whole runs") << LiveQueryBase::kWholeRun << std::optional<qint64>() << true;
        QTest::newRow("the query's own whole runs")
            << qint64(0) << std::optional<qint64>(LiveQueryBase::kWholeRun) << true;
        QTest::newRow("the query's own step per turn")
            << LiveQueryBase::kWholeRun << std::optional<qint64>(0) << false;
    }

    void liveQueryTakesItsDatabasesStepBudget()
    {
        QFETCH(qint64, databaseBudget);
        QFETCH(std::optional<qint64>, queryBudget);
        QFETCH(bool, inOneTurn);
        constexpr int kFarms = 3000;
        m_db->transaction([&] {
            for (int i = 0; i < kFarms; ++i)
                m_db->upsertFarm(fullFarm(QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("F")));
        });
        // Before anything is set, the database has the default budget.
        QCOMPARE(m_db->liveQueryStepBudget(), LiveQueryBase::kStepBudgetNs);
        auto *query = m_db->select<Farms>().orderBy({asc(Farms::name), asc(Farms::id)}).watch(this);
        if (queryBudget)
            query->setStepBudget(*queryBudget);
        // Changed after the query was made. The query therefore has to ask for the database's
        // budget when it needs it and can't keep a copy from its creation.
        m_db->setLiveQueryStepBudget(databaseBudget);
        QCOMPARE(query->stepBudget(), queryBudget.value_or(databaseBudget));
        QList<qsizetype> sizes;
        query->listen([&](const RowSequence<FarmRow> &rows) { sizes.append(rows.size()); });
        // The first result comes inside listen() in all four cases; the budget shows in the runs
        // that follow.
        QCOMPARE(sizes, QList<qsizetype>({kFarms}));

        // Every row written: the next run reads everything again.
        m_db->update<Farms>(FarmsCompanion{.city = QStringLiteral("Sorriso")}, {});
        int turns = 0;
        while (sizes.size() < 2 && turns < 10000) {
            QCoreApplication::processEvents();
            ++turns;
        }
        QCOMPARE(sizes, QList<qsizetype>({kFarms, kFarms}));
        QCOMPARE(query->latest()->first().city, QStringLiteral("Sorriso"));
        // With whole runs, the turn that hears of the write also delivers the result. With one
        // step per turn, 3000 rows take more than ten.
        if (inOneTurn)
            QCOMPARE(turns, 1);
        else
            QVERIFY2(turns > 10, qPrintable(QString::number(turns)));
        delete query;
    }

    // A run over many turns gives only whole results: a write between two of
    // its steps, even one whose announcement is held back (as a push holds
    // them), starts it over; holders of earlier results keep them intact.
    void liveQueryReadInStepsGivesWholeResults()
    {
        constexpr int kFarms = 3000;
        m_db->transaction([&] {
            for (int i = 0; i < kFarms; ++i)
                m_db->upsertFarm(fullFarm(QStringLiteral("f%1").arg((i * 7919) % kFarms, 5, 10, QLatin1Char('0')),
                                          QStringList{"beta", "Alpha", "Água", "alpha"}.at(i % 4)));
        });
        const auto select = m_db->select<Farms>().orderBy({asc(Farms::name), desc(Farms::updatedAt), asc(Farms::id)});
        auto *query = select.watch(this);
        query->setStepBudget(0); // one step per turn
        QList<RowSequence<FarmRow>> results;
        QStringList mismatches;
        query->listen([&](const RowSequence<FarmRow> &rows) {
            // Reads the table again at the moment of delivery and compares. A result that mixes
            // rows from before and after a write would not equal that read. The mismatches are
            // gathered and checked at the end, since a QCOMPARE here would merely leave the
            // listener.
            if (rows != select.get())
                mismatches << QStringLiteral("result %1").arg(results.size());
            results.append(rows);
        });
        QCOMPARE(results.size(), 1); // the first run reads at once

        // Every row written: the run reads everything, over many turns, and
        // the earlier result stays until it ends.
        m_db->update<Farms>(FarmsCompanion{.city = QStringLiteral("Sorriso")}, {});
        // Six turns into the new run the query is still reading, and latest() must go on giving
        // the old result with the old city, not a half-read one.
        for (int i = 0; i < 6; ++i) {
            QCoreApplication::processEvents();
            QVERIFY(query->isRunning());
            QCOMPARE(query->latest()->size(), kFarms);
            QCOMPARE(query->latest()->first().city, QStringLiteral("Sinop"));
        }
        // The hold keeps the announcement back, so the running query is not told of this write. It
        // has to notice by itself that the table changed between two of its steps.
        auto hold = std::make_unique<Database::NotificationHold>(*m_db);
        hold->gather([&] {
            m_db->update<Farms>(FarmsCompanion{.name = QStringLiteral("Aaa")}, eq(Farms::id, QStringLiteral("f00007")));
        });
        QTRY_COMPARE(results.size(), 2);
        hold.reset();
        // Ending the hold announces the write after all, and that gives a third result. The second
        // one already held the rename, as the empty list of mismatches shows.
        QTRY_COMPARE(results.size(), 3);
        QCOMPARE(results[2].first().id, QStringLiteral("f00007"));
        QCOMPARE(mismatches, QStringList());
        // Earlier results are whole still.
        QCOMPARE(results[0].size(), kFarms);
        QCOMPARE(results[0].first().city, QStringLiteral("Sinop"));
        QCOMPARE(results[1].last().city, QStringLiteral("Sorriso"));
        delete query;
    }

    // A run read in steps waits while a transaction in slices is open: it
    // never gives rows that are not committed, and it ends after the commit
    // or the rollback.
    void liveQueryReadInStepsWaitsForATransactionInSlices_data()
    {
        QTest::addColumn<int>("failAt");
        QTest::newRow("committed") << -1;
        QTest::newRow("rolled back") << 4;
    }

    void liveQueryReadInStepsWaitsForATransactionInSlices()
    {
        QFETCH(int, failAt);
        m_db->transaction([&] {
            for (int i = 0; i < 600; ++i)
                m_db->upsertFarm(fullFarm(QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("F")));
        });
        auto *query = m_db->select<Farms>().orderBy({asc(Farms::id)}).watch(this);
        query->setStepBudget(0);
        QList<qsizetype> sizes;
        int deliveredInside = 0;
        query->listen([&](const RowSequence<FarmRow> &rows) {
            sizes.append(rows.size());
            deliveredInside += m_db->inSlicedTransaction() ? 1 : 0;
        });
        m_db->upsertFarm(fullFarm(QStringLiteral("a"), QStringLiteral("A")));
        // The query hears of the write and takes its first step. It must be under way when the
        // transaction opens, or there would be nothing to wait.
        QCoreApplication::processEvents(); // the run begins
        QVERIFY(query->isRunning());

        const QString failure =
            test::failureOf<StateError>(m_db->transactionInSlices(farmSteps(*m_db, 6, failAt), kStepPerSlice));
        QTRY_VERIFY(!query->isRunning());
        // The listener counts deliveries made while the transaction was open. The run has to pause
        // for its whole length, since the connection would also read rows that may still be rolled
        // back.
        QCOMPARE(deliveredInside, 0);
        if (failAt < 0) {
            QCOMPARE(failure, QString());
            // The 600 farms of the setup, the one written after them and the six of the
            // transaction make 607.
            QCOMPARE(sizes.last(), 607);
        } else {
            QCOMPARE(failure, QStringLiteral("step 4 failed"));
            // Step 4 fails after four farms were written. They are undone, so the waiting run ends
            // with 601 rows and no number in between appears.
            QCOMPARE(sizes, QList<qsizetype>({600, 601}));
        }
        QCOMPARE(sizes.last(), m_db->select<Farms>().get().size());
        delete query;
    }

    // However the writes of one event-loop turn come (plain, committed,
    // to other tables as well), a live query runs once for them.
    void writesOfOneTurnRunALiveQueryOnce_data()
    {
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<qint64>("farms");
        // "farm" is a plain write, "commit" a farm in a transaction of its own and "cattle" a
        // write to another table. The number is how many farms there are at the end.
        QTest::newRow("plain writes") << QStringList{"farm", "farm", "farm"} << qint64(3);
        QTest::newRow("a commit between plain writes") << QStringList{"farm", "commit", "farm"} << qint64(3);
        QTest::newRow("two commits") << QStringList{"commit", "commit"} << qint64(2);
        QTest::newRow("another table as well") << QStringList{"cattle", "farm", "cattle", "commit"} << qint64(2);
    }

    void writesOfOneTurnRunALiveQueryOnce()
    {
        QFETCH(QStringList, writes);
        QFETCH(qint64, farms);
        auto *count = m_db->watchCount<Farms>(Farms::id, {}, this);
        QList<qint64> counts;
        count->listen([&](qint64 n) { counts.append(n); });

        // One counter serves farms and cattle, so each id is used once and each farm write adds a
        // row.
        int next = 0;
        const auto farm = [&] {
            const QString id = QStringLiteral("F%1").arg(next++);
            m_db->upsertFarm(fullFarm(id, id));
        };
        for (const QString &write : writes) {
            if (write == QLatin1String("farm"))
                farm();
            else if (write == QLatin1String("commit"))
                m_db->transaction([&] { farm(); });
            else
                m_db->upsert<Cattle>(CattleCompanion{.id = QStringLiteral("c%1").arg(next++), .farmId = QStringLiteral("F0"),
                                                     .uid = QStringLiteral("1")});
        }
        // The first turn delivers the count. The second gives a surplus run the chance to show
        // itself as a third value.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(counts, (QList<qint64>{0, farms}));
        delete count;
    }

    // Writes gathered by a hold land at once; live queries hear of them
    // once, on the turn after the hold ends, while other writes meanwhile
    // are announced as usual.
    void notificationHoldGathersWritesUntilItEnds()
    {
        auto *count = m_db->watchCount<Farms>(Farms::id, {}, this);
        QList<qint64> counts;
        count->listen([&](qint64 n) { counts.append(n); });
        const auto farm = [this](const char *id) { m_db->upsertFarm(fullFarm(QLatin1String(id), QLatin1String(id))); };

        auto hold = std::make_unique<Database::NotificationHold>(*m_db);
        // Only writes made inside gather() belong to the hold; those made beside it while the hold
        // exists do not.
        hold->gather([&] { farm("A"); });
        QCoreApplication::processEvents();
        hold->gather([&] { m_db->transaction([&] { farm("B"); }); });
        QCoreApplication::processEvents();
        QCOMPARE(counts, QList<qint64>({0}));
        QCOMPARE(m_db->count<Farms>(Farms::id), 2); // the writes have landed

        // A write outside the hold is announced on the next turn.
        farm("C");
        QCoreApplication::processEvents();
        // The count is 3 although one write was announced: A and B are in the table already, and
        // the query reads what is there.
        QCOMPARE(counts, QList<qint64>({0, 3}));

        // A gather that throws keeps what it wrote for the hold.
        try {
            // The exception leaves gather() with D written and not rolled back. The hold must
            // still remember the table, and gathering must have ended, so that farm E counts as an
            // ordinary write.
            hold->gather([&] {
                farm("D");
                throw StateError(QStringLiteral("stop"));
            });
        } catch (const StateError &) {
        }
        farm("E"); // outside again
        QCoreApplication::processEvents();
        QCOMPARE(counts, QList<qint64>({0, 3, 5}));
        hold->gather([&] { farm("F"); });
        QCoreApplication::processEvents();
        QCOMPARE(counts, QList<qint64>({0, 3, 5}));

        // Ending the hold announces what it gathered, here farm F, but through the event loop, so
        // nothing changes until the next turn.
        hold.reset();
        QCOMPARE(counts, QList<qint64>({0, 3, 5})); // announced on the next turn
        QCoreApplication::processEvents();
        QCOMPARE(counts, QList<qint64>({0, 3, 5, 6}));

        // A hold that gathered nothing announces nothing.
        {
            Database::NotificationHold idle(*m_db);
            idle.gather([] {});
        }
        QCoreApplication::processEvents();
        QCOMPARE(counts, QList<qint64>({0, 3, 5, 6}));
        delete count;
    }

    // A hold that ends inside another's gather hands its tables to that one;
    // a hold that ends inside a transaction is announced at the commit.
    void notificationHoldEndingInsideAnotherPassesItsTablesOn()
    {
        auto *count = m_db->watchCount<Farms>(Farms::id, {}, this);
        QList<qint64> counts;
        count->listen([&](qint64 n) { counts.append(n); });
        const auto farm = [this](const char *id) { m_db->upsertFarm(fullFarm(QLatin1String(id), QLatin1String(id))); };

        auto outer = std::make_unique<Database::NotificationHold>(*m_db);
        outer->gather([&] {
            // The inner hold ends while the outer one is still gathering. If it announced the
            // table itself, the outer hold would have kept nothing back, so the count stays 0
            // until the outer one ends.
            Database::NotificationHold inner(*m_db);
            inner.gather([&] { farm("A"); });
        });
        QCoreApplication::processEvents();
        QCOMPARE(counts, QList<qint64>({0}));
        outer.reset();
        QCoreApplication::processEvents();
        QCOMPARE(counts, QList<qint64>({0, 1}));

        m_db->transaction([&] {
            // This hold ends before the transaction does. An announcement at that point would come
            // ahead of the commit, so it waits for it.
            Database::NotificationHold inner(*m_db);
            inner.gather([&] { farm("B"); });
        });
        QCoreApplication::processEvents();
        QCOMPARE(counts, QList<qint64>({0, 1, 2}));
        delete count;
    }

    void notificationHoldOutlivingItsDatabaseAnnouncesNothing_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("closed") << false;
        QTest::newRow("destroyed") << true;
    }

    void notificationHoldOutlivingItsDatabaseAnnouncesNothing()
    {
        QFETCH(bool, destroy);
        auto *count = m_db->watchCount<Farms>(Farms::id, {}, this);
        QList<qint64> counts;
        count->listen([&](qint64 n) { counts.append(n); });
        quint32 announced = 0;
        // Listens to the database's own signal as well. The live count ends with the database and
        // could not tell whether an announcement went out late.
        connect(m_db.get(), &Database::tablesUpdated, this, [&](quint32 tables) { announced |= tables; });

        auto hold = std::make_unique<Database::NotificationHold>(*m_db);
        hold->gather([&] { m_db->upsertFarm(fullFarm(QStringLiteral("A"), QStringLiteral("A"))); });
        // Both ways leave the hold with a table to announce and no open database to do it with.
        // Ending the hold must then do nothing, even when the database object itself is gone.
        if (destroy)
            m_db.reset();
        else
            m_db->close();
        hold.reset();
        QCoreApplication::processEvents();
        QCOMPARE(announced, 0u);
        QCOMPARE(counts, QList<qint64>({0}));
        // The live count belongs to the test object, so it can still be asked after the database
        // was destroyed, and it has to know that it is finished.
        QVERIFY(count->isFinished());
        delete count;
    }

    void closeEndsLiveQueriesAndStatements()
    {
        auto *query = m_db->select<Farms>().watch(this);
        int emissions = 0;
        query->listen([&](const RowSequence<FarmRow> &) { ++emissions; });
        bool finished = false;
        connect(query, &LiveQueryBase::finished, this, [&] { finished = true; });

        // The announcement of this write is still waiting for the event loop when the database
        // closes. It must be dropped: the listener keeps its one result from listen().
        m_db->upsertFarm(fullFarm(QStringLiteral("A1"), QStringLiteral("Boa")));
        m_db->close();
        // Checked before the loop turns, so finished() has to be emitted inside close().
        QVERIFY(finished);
        QCoreApplication::processEvents();
        QCOMPARE(emissions, 1);
        QVERIFY_THROWS_EXCEPTION(DatabaseException, m_db->listFarms());

        // The row written before the close is in the file.
        const QString path = dbPath();
        AppDatabase again([path] { return path; });
        QCOMPARE(again.listFarms().size(), 1);
        delete query;
    }

    void fileThatIsNotADatabaseIsLeftAlone()
    {
        const QByteArray garbage("this is not a database, only some text that fills a page.");
        QDir().mkpath(m_root->dataFolder());
        // Written after init() made the database object but before its first query, so the first
        // open finds this text in place of a database.
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
        file.close();

        try {
            m_db->listFarms();
            QFAIL("opening should have failed");
        } catch (const DatabaseException &error) {
            QVERIFY2(error.message().contains(QStringLiteral("o arquivo não é um banco de dados")), qPrintable(error.message()));
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The failed open must not replace or repair the file. It may be something the user can
        // still save, so its bytes have to be unchanged.
        QCOMPARE(file.readAll(), garbage);
    }

    void directoryAtThePathFails()
    {
        // Makes a folder with the very name of the database file. Opening has to fail with the
        // usual exception and leave the folder in place.
        QVERIFY(QDir().mkpath(dbPath()));
        QVERIFY_THROWS_EXCEPTION(DatabaseException, m_db->listFarms());
        QVERIFY(QFileInfo(dbPath()).isDir());
    }
};

// A QCoreApplication is enough here: the timers, the coroutines and the live queries need its
// event loop, not a display.
QTEST_GUILESS_MAIN(TestDbTables)
#include "tst_db_tables.moc"
