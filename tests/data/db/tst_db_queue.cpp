/*
 * Checks the sync queue, the sync times, the conflict notes and the farm cascade of AppDatabase
 * against a SQLite file in a temporary folder. init() gives a test a new folder, a clock fixed at
 * second 1700000000 and a database, and cleanup() drops them in reverse, so no rows pass between
 * tests. Tests write through the database's own methods and read back rows, plain SQL counts and
 * the values a live count hands to its listener. Later live values arrive from the event loop, so
 * a test turns it with processEvents() between a write and the check.
 */
#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "support/fixed_clock.h"
#include "support/schema_template.h"
#include "support/temp_data_root.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace bovira;
using namespace bovira::db;

namespace {

// Builds a UTC time from whole seconds. Queue times come back without their milliseconds, so
// values made here compare equal to stored ones.
QDateTime at(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

// Keeps the order of the rows, so comparing its result checks the order of the queue as well as
// its content.
QStringList entityIdsOf(const QList<SyncQueueRow> &rows)
{
    QStringList ids;
    for (const SyncQueueRow &row : rows)
        ids << row.entityId;
    return ids;
}

} // namespace

class TestDbQueue : public QObject
{
    Q_OBJECT

private:
    // The order of these members matters: they are destroyed from last to first, so the database
    // lets go of its file before the folder is removed.
    std::unique_ptr<test::TempDataRoot> m_root;
    std::unique_ptr<test::FixedClock> m_clock;
    std::unique_ptr<AppDatabase> m_db;

    // Queues an update with an empty payload and a fixed client time, for tests that care about
    // the entity id, the farm and the order alone. Returns the id of the new queue row. A farm of
    // std::nullopt stores an entry that belongs to no farm, which is not the same as the empty
    // text.
    qint64 enqueueFor(const QString &entityId, const std::optional<QString> &farm)
    {
        return m_db->enqueue(at(1), queue::entity::kCattle, entityId, farm, queue::op::kUpdate, Json::object());
    }

    qint64 rowsIn(const char *table)
    {
        // SQL cannot bind a table name as a parameter, so the name is joined into the text; pass
        // literals from the tests. COUNT(*) gives one row even for an empty table, so first() has
        // something to read.
        const QList<SqlRow> rows = m_db->customSelect(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table));
        return std::get<qint64>(rows.first().values.front());
    }

    // Farm F with a row in every table that belongs to it, and farm G with a few.
    void addTwoFarms()
    {
        // Ids start with the farm's letter, so "F-c" and "G-c" are the same kind of row on either
        // side and a test can tell from an id who owned it. After this the queue holds three
        // entries: F-c, G-c and no-farm.
        m_db->transaction([&] {
            for (const char *farm : {"F", "G"}) {
                const QString f = QLatin1String(farm);
                m_db->upsertFarm(FarmsCompanion{.id = f, .name = f});
                m_db->upsertModule(ModulesCompanion{.id = f + "-m", .farmId = f, .name = "M"});
                m_db->upsertPaddock(PaddocksCompanion{.id = f + "-p", .moduleId = f + "-m", .farmId = f, .name = "P"});
                m_db->upsertCattle(CattleCompanion{.id = f + "-c", .farmId = f, .uid = "1"});
                m_db->upsertCattle(CattleCompanion{.id = f + "-sold", .farmId = f, .uid = "2", .status = "sold"});
                m_db->setSyncMeta(f, at(5), true);
                m_db->upsertChuteSession(ChuteSessionsLocalCompanion{.id = f + "-s", .farmId = f, .name = "S"});
                m_db->upsertMapFeature(MapFeaturesLocalCompanion{.id = f + "-mf", .farmId = f, .featureType = "point", .geometryJson = "{}"});
                m_db->upsertLivestockTx(LivestockTransactionsCompanion{.id = f + "-t", .farmId = f, .type = "sale", .occurredAt = "2024-01-01", .totalAmount = 1.0});
                m_db->upsertFarmExpense(FarmExpensesCompanion{.id = f + "-e", .farmId = f, .category = "x", .amount = 1.0, .expenseDate = "2024-01-01"});
                m_db->upsertFarmCostParams(FarmCostParamsLocalCompanion{.id = f + "-cp", .farmId = f, .effectiveFrom = "2024-01-01"});
                m_db->upsertFeedProduct(FeedProductsCompanion{.id = f + "-fp", .farmId = f, .name = "Sal"});
                m_db->upsertLotProgram(LotSupplementProgramsCompanion{.id = f + "-lp", .farmId = f, .productId = f + "-fp", .startedOn = "2024-01-01"});
                m_db->upsertFeedSupply(FeedSupplyEventsCompanion{.id = f + "-fs", .farmId = f, .programId = f + "-lp", .supplyDate = "2024-01-01", .quantityKg = 1.0});
                m_db->upsertSeasonConfig(FarmSeasonConfigsCompanion{.id = f + "-sc", .farmId = f});
                m_db->upsertFarmVaccine(FarmVaccinesCompanion{.id = f + "-v", .farmId = f, .name = "V"});
                m_db->upsertSavedReport(SavedReportsCompanion{.id = f + "-r", .farmId = f, .farmName = f, .name = "R", .referenceDate = "2024-01-01", .payloadJson = "{}", .createdAt = at(1)});
                enqueueFor(f + "-c", f);
            }
            // Rows that name F's session and animals from elsewhere go with F.
            m_db->upsertChuteRecord(ChuteRecordsLocalCompanion{.id = "rec", .sessionId = "F-s", .cattleId = "G-c", .weightKg = 1.0});
            // This weight hangs on an animal that is already sold, so the cascade has to look up
            // the farm's animals whatever their status. The next one belongs to G's animal and
            // must survive.
            m_db->upsertWeightRecord(WeightRecordsCompanion{.id = "w-sold", .cattleId = "F-sold", .weightKg = 1.0, .recordedAt = at(1)});
            m_db->upsertWeightRecord(WeightRecordsCompanion{.id = "w-g", .cattleId = "G-c", .weightKg = 1.0, .recordedAt = at(1)});
            m_db->upsertGmdBias(CattleGmdBiasesCompanion{.id = "b", .cattleId = "F-c"});
            // The two items tell deletion by transaction from deletion by animal. Both name F's
            // animal, but item-g is part of G's sale, so it has to stay when F goes.
            m_db->upsertLivestockTxItem(LivestockTransactionItemsCompanion{.id = "item-f", .transactionId = "F-t", .cattleId = "F-c", .amount = 1.0});
            m_db->upsertLivestockTxItem(LivestockTransactionItemsCompanion{.id = "item-g", .transactionId = "G-t", .cattleId = "F-c", .amount = 1.0});
            enqueueFor("no-farm", std::nullopt);
            m_db->addConflict(queue::entity::kCattle, "F-c", queue::conflictSummary("1", true));
        });
    }

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<test::TempDataRoot>();
        // The clock is not handed to the database, yet rows created while it lives carry its time:
        // the tests expect createdAt to be at(1700000000). It must therefore exist before the
        // first write.
        m_clock = std::make_unique<test::FixedClock>(at(1700000000));
        const QString path = m_root->filePath(QStringLiteral("queue.sqlite"));
        m_db = std::make_unique<AppDatabase>(test::pathFromTemplate(path));
    }

    void cleanup()
    {
        m_db.reset();
        m_clock.reset();
        m_root.reset();
    }

    void enqueueStoresCompactJsonInTheWritersOrder()
    {
        // The keys are deliberately not in alphabetical order, so a JSON type that sorts its keys
        // would fail the comparison. The other values cover a double that must stay 350.0 and not
        // become 350, quotes that need escaping, letters outside ASCII, a null and an array.
        Json payload = Json::object();
        payload["id"] = "a1";
        payload["farm"] = "F";
        payload["weight_kg"] = 350.0;
        payload["notes"] = "açaí \"x\"";
        payload["current_paddock"] = nullptr;
        payload["cattle_ids"] = Json::array({"a", "b"});
        // The time ends in 999 milliseconds to tell cutting from rounding: 1700000123999 ms must
        // be stored as second 1700000123, not 1700000124.
        const qint64 id = m_db->enqueue(QDateTime::fromMSecsSinceEpoch(1700000123999, Qt::UTC), queue::entity::kCattle,
                                        "a1", QStringLiteral("F"), queue::op::kCreate, payload);
        const SyncQueueRow row = m_db->pendingQueue().value(0);
        QCOMPARE(row.id, id);
        QCOMPARE(row.payloadJson, QStringLiteral("{\"id\":\"a1\",\"farm\":\"F\",\"weight_kg\":350.0,"
                                                 "\"notes\":\"açaí \\\"x\\\"\",\"current_paddock\":null,"
                                                 "\"cattle_ids\":[\"a\",\"b\"]}"));
        QCOMPARE(row.entity, QStringLiteral("cattle"));
        QCOMPARE(row.op, QStringLiteral("create"));
        // The two times have different sources: clientUpdatedAt is the writer's argument,
        // createdAt is read from the clock.
        QCOMPARE(row.clientUpdatedAt, at(1700000123));
        QCOMPARE(row.createdAt, at(1700000000));
        QCOMPARE(row.retries, qint64(0));
        QCOMPARE(row.lastError, std::nullopt);
        QCOMPARE(row.farmId, std::optional<QString>("F"));

        m_db->enqueue(at(1), queue::entity::kModule, "m1", QStringLiteral("F"), queue::op::kDelete, Json::object());
        QCOMPARE(m_db->pendingQueue().last().payloadJson, QStringLiteral("{}"));
    }

    void enqueueRefusesWhatJsonCannotHold()
    {
        m_db->upsertCattle(CattleCompanion{.id = "a1", .farmId = "F", .uid = "1"});
        Json payload = Json::object();
        // JSON has no NaN or infinity. The bad number sits one level down, so the check has to go
        // into nested values and not stop at the top level.
        payload["nested"] = Json::object({{"weight_kg", std::numeric_limits<double>::quiet_NaN()}});
        QVERIFY_THROWS_EXCEPTION(ArgumentError, m_db->enqueue(at(1), queue::entity::kCattle, "a1", QStringLiteral("F"),
                                                              queue::op::kUpdate, payload));
        // An array is valid JSON but not a valid payload: an entry has to carry an object, even an
        // empty one.
        QVERIFY_THROWS_EXCEPTION(ArgumentError, m_db->enqueue(at(1), queue::entity::kCattle, "a1", QStringLiteral("F"),
                                                              queue::op::kUpdate, Json::array()));
        // Both refusals came before anything was written, so the queue is empty. The animal stays
        // because it was saved by a separate write outside a transaction.
        QCOMPARE(rowsIn("sync_queue"), qint64(0));
        QVERIFY(m_db->getCattle("a1")); // the writer's row stays

        // Inside a transaction the row write goes with the failed entry.
        QVERIFY_THROWS_EXCEPTION(ArgumentError, m_db->transaction([&] {
            m_db->upsertCattle(CattleCompanion{.id = "a2", .farmId = "F", .uid = "2"});
            Json bad = Json::object({{"x", std::numeric_limits<double>::infinity()}});
            m_db->enqueue(at(1), queue::entity::kCattle, "a2", QStringLiteral("F"), queue::op::kCreate, bad);
        }));
        QCOMPARE(m_db->getCattle("a2"), std::nullopt);
    }

    void pendingQueueByFarm_data()
    {
        // A null QString stands for "no filter" and the empty text for a farm whose id is empty;
        // the test turns the first into std::nullopt. Entries without a farm appear in each
        // filtered list: for F the five entries give f1, none and f2, in the order they were
        // queued.
        QTest::addColumn<QString>("farm");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("every entry") << QString() << QStringList({"f1", "none", "g1", "empty", "f2"});
        QTest::newRow("a farm, with those without one") << "F" << QStringList({"f1", "none", "f2"});
        QTest::newRow("the empty text is a farm id") << "" << QStringList({"none", "empty"});
        QTest::newRow("a farm without entries") << "Z" << QStringList({"none"});
    }

    void pendingQueueByFarm()
    {
        QFETCH(QString, farm);
        QFETCH(QStringList, expected);
        enqueueFor("f1", QStringLiteral("F"));
        enqueueFor("none", std::nullopt);
        enqueueFor("g1", QStringLiteral("G"));
        enqueueFor("empty", QStringLiteral(""));
        enqueueFor("f2", QStringLiteral("F"));
        const std::optional<QString> filter = farm.isNull() ? std::nullopt : std::optional(farm);
        QCOMPARE(entityIdsOf(m_db->pendingQueue(filter)), expected);

        auto *count = m_db->watchPendingCount(filter, this);
        // The start value of -1 can't be a count, so it shows whether listen() called back at all.
        // The first count has to come inside listen(), since no event loop turns before the
        // comparison.
        qint64 last = -1;
        count->listen([&](qint64 n) { last = n; });
        QCOMPARE(last, qint64(expected.size()));
        // The live count has the test object as its parent and would outlive this function, while
        // its listener holds references to locals. It is deleted before they go.
        delete count;
    }

    void queueIdsNeverComeBack()
    {
        enqueueFor("first", std::nullopt);
        // The deleted row has the highest id. A plain SQLite rowid table would give that number
        // out again: after ids 1 and 2, deleting 2 makes the next insert 2. The queue must move on
        // to a larger id, so that an old id can't come to mean another entry.
        const qint64 second = enqueueFor("second", std::nullopt);
        m_db->deleteQueueItem(second);
        const qint64 third = enqueueFor("third", std::nullopt);
        QVERIFY(third > second);
        QCOMPARE(entityIdsOf(m_db->pendingQueue()), QStringList({"first", "third"}));
    }

    void retriesAndLookups()
    {
        QVERIFY(!m_db->hasPendingForEntity("cattle", "a1"));
        const qint64 id = m_db->enqueue(at(1), queue::entity::kCattle, "a1", QStringLiteral("F"), queue::op::kUpdate, Json::object());
        m_db->enqueue(at(1), queue::entity::kPhotoUpload, "a2", QStringLiteral("F"), queue::op::kCreate, Json::object());
        QVERIFY(m_db->hasPendingForEntity("cattle", "a1"));
        // The entry for a2 is a photo upload, so a lookup by id alone would wrongly find it.
        // Entity and id have to match together.
        QVERIFY(!m_db->hasPendingForEntity("cattle", "a2"));

        m_db->bumpQueueRetry(id, QStringLiteral("first"));
        m_db->bumpQueueRetry(id, QStringLiteral("second"));
        // An id that is not in the queue is passed over without an error, and the existing row
        // keeps its two retries.
        m_db->bumpQueueRetry(9999, QStringLiteral("ignored"));
        const SyncQueueRow row = m_db->pendingQueue().first();
        QCOMPARE(row.retries, qint64(2));
        QCOMPARE(row.lastError, std::optional<QString>("second"));
        // Passing std::nullopt clears the stored error; it does not mean "keep the last one".
        m_db->bumpQueueRetry(id, std::nullopt);
        QCOMPARE(m_db->pendingQueue().first().lastError, std::nullopt);
    }

    void pendingCountFollowsTheQueue()
    {
        auto *count = m_db->watchPendingCount(QStringLiteral("F"), this);
        QList<qint64> counts;
        count->listen([&](qint64 n) { counts << n; });
        const qint64 id = enqueueFor("a", QStringLiteral("F"));
        QCoreApplication::processEvents();
        enqueueFor("b", QStringLiteral("G"));
        QCoreApplication::processEvents();
        m_db->deleteQueueItem(id);
        QCoreApplication::processEvents();
        // The values in order: 0 from listen(), 1 after entry a, 1 again after entry b, 0 after
        // the delete. Entry b belongs to G and leaves F's count unchanged, yet the write to the
        // shared table runs the query again and the equal value is delivered too.
        QCOMPARE(counts, QList<qint64>({0, 1, 1, 0}));
        delete count;
    }

    void syncMetaAndConflicts()
    {
        QCOMPARE(m_db->getSyncMeta("F"), std::nullopt);
        m_db->setSyncMeta("F", at(10), true);
        // The second call replaces the whole entry: std::nullopt writes NULL over the earlier
        // time, and the farm still has a single row.
        m_db->setSyncMeta("F", std::nullopt, false);
        const SyncMetaRow meta = m_db->getSyncMeta("F").value();
        QCOMPARE(meta.lastSyncAt, std::nullopt);
        QCOMPARE(meta.lastWasFull, false);
        QCOMPARE(rowsIn("sync_meta"), qint64(1));

        QCOMPARE(queue::conflictSummary(QStringLiteral("OFF-1"), true),
                 QStringLiteral("Conflito LWW em OFF-1: mantida versão local (pendente de push)."));
        QCOMPARE(queue::conflictSummary(QStringLiteral("B2"), false),
                 QStringLiteral("Conflito LWW em B2: aplicada versão do servidor (mais recente)."));
        m_db->addConflict(queue::entity::kCattle, "a1", queue::conflictSummary("1", true));
        // A second conflict about the same animal is a row of its own and does not replace the
        // first.
        m_db->addConflict(queue::entity::kCattle, "a1", queue::conflictSummary("1", false));
        const QList<SyncConflictRow> conflicts = m_db->select<SyncConflicts>().orderBy({asc(SyncConflicts::id)}).get();
        QCOMPARE(conflicts.size(), 2);
        QCOMPARE(conflicts.first().createdAt, at(1700000000));
        QCOMPARE(conflicts.first().dismissed, false);
    }

    void deleteFarmCascadeRemovesTheFarmAndWhatBelongsToIt()
    {
        addTwoFarms();
        auto *count = m_db->watchPendingCount(std::nullopt, this);
        QList<qint64> counts;
        count->listen([&](qint64 n) { counts << n; });

        m_db->deleteFarmCascade("F");
        QCOMPARE(counts, QList<qint64>({3})); // nothing before the event loop runs
        QCoreApplication::processEvents();
        QCOMPARE(counts, QList<qint64>({3, 2}));

        QCOMPARE(m_db->getFarm("F"), std::nullopt);
        QVERIFY(m_db->getFarm("G"));
        // Counts left after F is gone. Two animals are G-c and G-sold, two queue entries are G-c
        // and no-farm, and one weight is w-g. The chute record went with F's session although it
        // names G's animal.
        const QList<std::pair<const char *, qint64>> expected{
            {"modules", 1}, {"paddocks", 1}, {"cattle", 2}, {"sync_meta", 1}, {"sync_queue", 2},
            {"chute_sessions_local", 1}, {"chute_records_local", 0}, {"map_features_local", 1},
            {"livestock_transactions", 1}, {"livestock_transaction_items", 1}, {"farm_expenses", 1},
            {"farm_cost_params_local", 1}, {"feed_products", 1}, {"lot_supplement_programs", 1},
            {"feed_supply_events", 1}, {"farm_season_configs", 1}, {"weight_records", 1},
            {"cattle_gmd_biases", 0},
            // These stay with the farm gone.
            {"saved_reports", 2}, {"farm_vaccines", 2}, {"sync_conflicts", 1}};
        for (const auto &[table, rows] : expected)
            QVERIFY2(rowsIn(table) == rows, table);
        QCOMPARE(m_db->listLivestockTxItems("G-t").first().cattleId, QStringLiteral("F-c"));
        QCOMPARE(entityIdsOf(m_db->pendingQueue()), QStringList({"G-c", "no-farm"}));

        // An unknown farm id is no error, and farm G is still there afterwards.
        m_db->deleteFarmCascade("missing");
        QCOMPARE(rowsIn("farms"), qint64(1));
        delete count;
    }

    void cascadeOfAFarmWithoutRows()
    {
        m_db->upsertFarm(FarmsCompanion{.id = "E", .name = "Vazia"});
        m_db->deleteFarmCascade("E");
        QCOMPARE(rowsIn("farms"), qint64(0));
    }

    void cascadeTakesManyAnimals()
    {
        m_db->transaction([&] {
            m_db->upsertFarm(FarmsCompanion{.id = "F", .name = "F"});
            // With 40000 animals, a statement that bound one parameter per animal id would pass
            // SQLite's usual limit of 32766 variables. Every hundredth animal gets a weight, 400
            // in all, and the weight named "other" checks that the cascade takes no more than the
            // farm's own.
            for (int i = 0; i < 40000; ++i) {
                const QString id = QStringLiteral("c%1").arg(i);
                m_db->upsertCattle(CattleCompanion{.id = id, .farmId = "F", .uid = id});
                if (i % 100 == 0)
                    m_db->upsertWeightRecord(WeightRecordsCompanion{.id = id, .cattleId = id, .weightKg = 1.0, .recordedAt = at(1)});
            }
            m_db->upsertWeightRecord(WeightRecordsCompanion{.id = "other", .cattleId = "x", .weightKg = 1.0, .recordedAt = at(1)});
        });
        m_db->deleteFarmCascade("F");
        QCOMPARE(rowsIn("cattle"), qint64(0));
        QCOMPARE(rowsIn("weight_records"), qint64(1));
    }

    void failingCascadeLeavesEverything()
    {
        addTwoFarms();
        // Lets the announcements of the setup go out before the live count exists. Otherwise a
        // late one could add a second 3 and hide what the failed cascade does.
        QCoreApplication::processEvents();
        // A statement late in the cascade fails.
        m_db->customStatement(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE DELETE ON cattle BEGIN SELECT RAISE(ABORT, 'locked'); END;"));
        auto *count = m_db->watchPendingCount(std::nullopt, this);
        QList<qint64> counts;
        count->listen([&](qint64 n) { counts << n; });

        QVERIFY_THROWS_EXCEPTION(DatabaseException, m_db->deleteFarmCascade("F"));
        QCoreApplication::processEvents();
        // A rolled back cascade announces nothing, so the count from listen() stays the one value.
        // The row counts that follow cover tables beside cattle, which would have lost rows if the
        // cascade were not one transaction.
        QCOMPARE(counts, QList<qint64>({3}));
        QVERIFY(m_db->getFarm("F"));
        QCOMPARE(rowsIn("sync_queue"), qint64(3));
        QCOMPARE(rowsIn("chute_records_local"), qint64(1));
        QCOMPARE(rowsIn("farm_expenses"), qint64(2));
        QCOMPARE(rowsIn("weight_records"), qint64(2));
        QVERIFY(!m_db->inTransaction());
        delete count;
    }
};

// Runs with a QCoreApplication, which provides the event loop that live counts need without a
// display.
QTEST_GUILESS_MAIN(TestDbQueue)
#include "tst_db_queue.moc"
