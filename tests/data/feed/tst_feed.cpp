#include "data/db/app_database.h"
#include "data/db/database_error.h"
#include "data/feed/cocho_repository.h"
#include "support/database_fixture.h"
#include "support/run_task.h"

#include <QTest>

#include <ctime>
#include <functional>
#include <limits>
#include <memory>

using namespace bovira;
using namespace bovira::db;
using feed::CochoRepository;

namespace {

// One write of the repository, its result dropped.
using FeedWrite = std::function<QCoro::Task<>(CochoRepository &)>;

template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

QDateTime utc(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

// 22:30 on 9 March 2024 in the test's time zone (UTC-3): already the 10th in UTC.
const QDateTime kNow = utc(2024, 3, 10, 1, 30);
const QDateTime kEarlier = utc(2024, 1, 2, 12, 0);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

const QString kOwnerFarm = QStringLiteral("F-owner");
const QString kManagerFarm = QStringLiteral("F-manager");
const QString kViewerFarm = QStringLiteral("F-viewer");
const QString kCapitalFarm = QStringLiteral("F-capital"); // role "Owner": case counts
const QString kMissingFarm = QStringLiteral("F-missing");

FeedWrite product(QString farmId, QString name, double price = 1.0, double expected = 100.0)
{
    return [=](CochoRepository &repository) {
        return discard(repository.saveProduct(feed::NewFeedProduct{.farmId = farmId,
                                                                   .name = name,
                                                                   .defaultPricePerKg = price,
                                                                   .defaultConsumptionMode = "fixed_per_head",
                                                                   .defaultExpectedValue = expected}));
    };
}

FeedWrite program(QString farmId, QString productId, double expected = 100.0)
{
    return [=](CochoRepository &repository) {
        return discard(repository.saveProgram(feed::NewLotProgram{.farmId = farmId,
                                                                  .productId = productId,
                                                                  .consumptionMode = "fixed_per_head",
                                                                  .expectedValue = expected,
                                                                  .costAllocation = "equal",
                                                                  .startedOn = QDate(2024, 3, 1)}));
    };
}

FeedWrite status(QString programId, QString newStatus)
{
    return [=](CochoRepository &repository) { return repository.setProgramStatus(programId, newStatus); };
}

FeedWrite supply(QString programId, double quantityKg, std::optional<double> price = std::nullopt)
{
    return [=](CochoRepository &repository) {
        return repository.recordSupply(programId, QDate(2024, 3, 8), quantityKg, price);
    };
}

FeedWrite season(QString farmId, double baseGmdDry = 0.2)
{
    return [=](CochoRepository &repository) {
        return discard(repository.saveSeason(feed::SeasonSettings{.farmId = farmId,
                                                                  .dryStartMonth = 10,
                                                                  .dryEndMonth = 3,
                                                                  .baseGmdDry = baseGmdDry,
                                                                  .baseGmdWet = 0.5,
                                                                  .cochoFactorActive = 1.4,
                                                                  .cochoFactorPaused = 1.1,
                                                                  .cochoFactorNone = 1.0}));
    };
}

SyncQueueRow queueEntry(qint64 id, const QString &entity, const QString &entityId, const QString &farmId,
                        const QString &op, const QString &payload, const QDateTime &at = kNow)
{
    return SyncQueueRow{.id = id,
                        .entity = entity,
                        .entityId = entityId,
                        .op = op,
                        .payloadJson = payload,
                        .clientUpdatedAt = at,
                        .createdAt = at,
                        .retries = 0,
                        .lastError = std::nullopt,
                        .farmId = farmId};
}

// Takes the write lock as a pull does, into `guard`.
QCoro::Task<> holdWriteLock(AppDatabase &database, std::optional<AsyncMutex::Guard> &guard)
{
    guard.emplace(co_await database.writeLock());
}

} // namespace

Q_DECLARE_METATYPE(FeedWrite)

class TestFeed : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::DatabaseFixture> m_fixture;
    std::shared_ptr<AppDatabase> m_db;
    std::shared_ptr<CochoRepository> m_repository;

    // Every row of the feed tables and of the queue, as text.
    QStringList snapshot()
    {
        QStringList rows;
        for (const auto &row : m_db->select<FeedProducts>().get())
            rows << row.toString();
        for (const auto &row : m_db->select<LotSupplementPrograms>().get())
            rows << row.toString();
        for (const auto &row : m_db->select<FeedSupplyEvents>().get())
            rows << row.toString();
        for (const auto &row : m_db->select<FarmSeasonConfigs>().get())
            rows << row.toString();
        for (const auto &row : m_db->select<SyncQueue>().get())
            rows << row.toString();
        return rows;
    }

    void addProgram(const QString &id, const QString &farmId, const QString &status,
                    const std::optional<QString> &pausedOn = std::nullopt)
    {
        m_db->upsertLotProgram(LotSupplementProgramsCompanion{.id = id,
                                                              .farmId = farmId,
                                                              .productId = "P-sal",
                                                              .productName = "Sal proteinado",
                                                              .mapLotId = std::optional<QString>("LOT-1"),
                                                              .paddockId = std::optional<QString>("PD-1"),
                                                              .consumptionMode = "pct_live_weight",
                                                              .expectedValue = 0.1,
                                                              .costAllocation = "proportional_weight",
                                                              .status = status,
                                                              .startedOn = "2024-01-15",
                                                              .pausedOn = pausedOn,
                                                              .notes = "do servidor",
                                                              .createdAt = kEarlier,
                                                              .updatedAt = kEarlier,
                                                              .dirty = false});
    }

    // One write of each kind that succeeds on the fixture.
    static void addSuccessfulWrites()
    {
        QTest::addColumn<FeedWrite>("write");
        QTest::newRow("product") << product(kOwnerFarm, "Sal");
        QTest::newRow("programme") << program(kOwnerFarm, "P-sal");
        QTest::newRow("pause") << status("PR-active", "paused");
        QTest::newRow("resume") << status("PR-paused", "active");
        QTest::newRow("supply") << supply("PR-active", 2.0);
        QTest::newRow("season, created") << season(kManagerFarm);
        QTest::newRow("season, updated") << season(kOwnerFarm);
    }

    void compareQueue(const QList<SyncQueueRow> &expected)
    {
        QStringList actual;
        for (const SyncQueueRow &row : m_db->pendingQueue())
            actual << row.toString();
        QStringList wanted;
        for (const SyncQueueRow &row : expected)
            wanted << row.toString();
        QCOMPARE(actual, wanted);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The fixture's instant falls on different calendar days here and in UTC.
        QCOMPARE(kNow.toLocalTime().date(), QDate(2024, 3, 9));
    }

    void init()
    {
        m_fixture = std::make_unique<test::DatabaseFixture>(kNow, QStringLiteral("feed.sqlite"));
        m_db = m_fixture->database();
        m_repository = std::make_shared<CochoRepository>(m_db);

        m_db->transaction([&] {
            m_db->upsertFarm(FarmsCompanion{.id = kOwnerFarm, .name = "Boa Vista", .myRole = "owner"});
            m_db->upsertFarm(FarmsCompanion{.id = kManagerFarm, .name = "Santa Rita", .myRole = "manager"});
            m_db->upsertFarm(FarmsCompanion{.id = kViewerFarm, .name = "Água Limpa", .myRole = "viewer"});
            m_db->upsertFarm(FarmsCompanion{.id = kCapitalFarm, .name = "Capim", .myRole = "Owner"});
            m_db->upsertFeedProduct(FeedProductsCompanion{.id = "P-sal",
                                                          .farmId = kOwnerFarm,
                                                          .name = "Sal proteinado",
                                                          .defaultPricePerKg = 12.5,
                                                          .createdAt = kEarlier,
                                                          .updatedAt = kEarlier});
            addProgram("PR-active", kOwnerFarm, "active");
            addProgram("PR-paused", kOwnerFarm, "paused", QStringLiteral("2024-02-01"));
            addProgram("PR-viewer", kViewerFarm, "active");
            addProgram("PR-viewer-paused", kViewerFarm, "paused");
            // A programme whose product was removed meanwhile.
            m_db->upsertLotProgram(LotSupplementProgramsCompanion{.id = "PR-orphan",
                                                                  .farmId = kOwnerFarm,
                                                                  .productId = "P-gone",
                                                                  .productName = "Ração antiga",
                                                                  .startedOn = "2024-01-01"});
            m_db->upsertSeasonConfig(FarmSeasonConfigsCompanion{.id = "S-owner",
                                                                .farmId = kOwnerFarm,
                                                                .notes = "do servidor",
                                                                .createdAt = kEarlier,
                                                                .updatedAt = kEarlier,
                                                                .dirty = false});
        });
    }

    void cleanup()
    {
        m_repository.reset();
        m_db.reset();
        m_fixture.reset();
    }

    // --- the rows and queue entries of each write ------------------------------

    void saveProductStoresTheRowAndItsEntry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("price");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("expected");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("payload"); // %1: the new id
        QTest::newRow("trimmed name, percent of live weight")
            << "  Sal mineral  " << 2.5 << "pct_live_weight" << 0.1 << "Sal mineral"
            << R"({"id":"%1","farm":"F-owner","name":"Sal mineral","default_price_per_kg":2.5,)"
               R"("default_consumption_mode":"pct_live_weight","default_expected_value":0.1,"notes":""})";
        QTest::newRow("price 0, grams per head")
            << "Ração" << 0.0 << "fixed_per_head" << 150.0 << "Ração"
            << R"({"id":"%1","farm":"F-owner","name":"Ração","default_price_per_kg":0.0,)"
               R"("default_consumption_mode":"fixed_per_head","default_expected_value":150.0,"notes":""})";
    }

    void saveProductStoresTheRowAndItsEntry()
    {
        QFETCH(QString, name);
        QFETCH(double, price);
        QFETCH(QString, mode);
        QFETCH(double, expected);
        QFETCH(QString, storedName);
        QFETCH(QString, payload);

        const FeedProductRow saved = test::runTask(m_repository->saveProduct(feed::NewFeedProduct{
            .farmId = kOwnerFarm, .name = name, .defaultPricePerKg = price, .defaultConsumptionMode = mode,
            .defaultExpectedValue = expected}));
        QVERIFY(!QUuid::fromString(saved.id).isNull());
        const FeedProductRow wanted{.id = saved.id,
                                    .farmId = kOwnerFarm,
                                    .name = storedName,
                                    .defaultPricePerKg = price,
                                    .defaultConsumptionMode = mode,
                                    .defaultExpectedValue = expected,
                                    .isActive = true,
                                    .notes = "",
                                    .createdAt = kNow,
                                    .updatedAt = kNow,
                                    .dirty = true};
        QCOMPARE(saved.toString(), wanted.toString());
        QCOMPARE(m_db->getFeedProduct(saved.id)->toString(), wanted.toString());
        QCOMPARE(m_db->listFeedProducts(kOwnerFarm).size(), 2);
        compareQueue({queueEntry(1, "feed_product", saved.id, kOwnerFarm, "create", payload.arg(saved.id))});
    }

    void saveProgramStoresTheRowAndItsEntry_data()
    {
        QTest::addColumn<std::optional<QString>>("mapLotId");
        QTest::addColumn<std::optional<QString>>("paddockId");
        QTest::addColumn<QString>("payload"); // %1: the new id
        QTest::newRow("lot and paddock")
            << std::optional<QString>("LOT-9") << std::optional<QString>("PD-2")
            << R"({"id":"%1","farm":"F-manager","product":"P-sal","map_lot_id":"LOT-9","paddock":"PD-2",)"
               R"("consumption_mode":"pct_live_weight","expected_value":0.15,"cost_allocation":"proportional_weight",)"
               R"("started_on":"2024-03-01","notes":""})";
        QTest::newRow("neither")
            << std::optional<QString>() << std::optional<QString>()
            << R"({"id":"%1","farm":"F-manager","product":"P-sal",)"
               R"("consumption_mode":"pct_live_weight","expected_value":0.15,"cost_allocation":"proportional_weight",)"
               R"("started_on":"2024-03-01","notes":""})";
        QTest::newRow("empty ids stay in the row, not in the entry")
            << std::optional<QString>("") << std::optional<QString>("")
            << R"({"id":"%1","farm":"F-manager","product":"P-sal",)"
               R"("consumption_mode":"pct_live_weight","expected_value":0.15,"cost_allocation":"proportional_weight",)"
               R"("started_on":"2024-03-01","notes":""})";
    }

    void saveProgramStoresTheRowAndItsEntry()
    {
        QFETCH(std::optional<QString>, mapLotId);
        QFETCH(std::optional<QString>, paddockId);
        QFETCH(QString, payload);

        // The product of another farm is taken as it is.
        const LotSupplementProgramRow saved = test::runTask(m_repository->saveProgram(
            feed::NewLotProgram{.farmId = kManagerFarm,
                                .productId = "P-sal",
                                .mapLotId = mapLotId,
                                .paddockId = paddockId,
                                .consumptionMode = "pct_live_weight",
                                .expectedValue = 0.15,
                                .costAllocation = "proportional_weight",
                                .startedOn = QDate(2024, 3, 1)}));
        QVERIFY(!QUuid::fromString(saved.id).isNull());
        const LotSupplementProgramRow wanted{.id = saved.id,
                                             .farmId = kManagerFarm,
                                             .productId = "P-sal",
                                             .productName = "Sal proteinado",
                                             .mapLotId = mapLotId,
                                             .paddockId = paddockId,
                                             .consumptionMode = "pct_live_weight",
                                             .expectedValue = 0.15,
                                             .costAllocation = "proportional_weight",
                                             .status = "active",
                                             .startedOn = "2024-03-01",
                                             .pausedOn = std::nullopt,
                                             .notes = "",
                                             .createdAt = kNow,
                                             .updatedAt = kNow,
                                             .dirty = true};
        QCOMPARE(saved.toString(), wanted.toString());
        QCOMPARE(m_db->getLotProgram(saved.id)->toString(), wanted.toString());
        compareQueue({queueEntry(1, "lot_supplement_program", saved.id, kManagerFarm, "create", payload.arg(saved.id))});
    }

    // Pausing stamps the local calendar day (the 9th here, while UTC is on
    // the 10th); resuming clears it; both keep the other columns and
    // `created_at`, and each call is queued, even a second pause.
    void pauseAndResume()
    {
        const LotSupplementProgramRow before = *m_db->getLotProgram("PR-active");
        test::runTask(m_repository->setProgramStatus("PR-active", "paused"));
        LotSupplementProgramRow paused = before;
        paused.status = "paused";
        paused.pausedOn = QStringLiteral("2024-03-09");
        paused.updatedAt = kNow;
        paused.dirty = true;
        QCOMPARE(m_db->getLotProgram("PR-active")->pausedOn.value_or("none"), QStringLiteral("2024-03-09"));
        QCOMPARE(m_db->getLotProgram("PR-active")->toString(), paused.toString());

        m_fixture->clock().set(utc(2024, 3, 12, 2, 59)); // 23:59 on the 11th, local time
        test::runTask(m_repository->setProgramStatus("PR-active", "paused"));
        paused.pausedOn = QStringLiteral("2024-03-11");
        paused.updatedAt = utc(2024, 3, 12, 2, 59);
        QCOMPARE(m_db->getLotProgram("PR-active")->pausedOn.value_or("none"), QStringLiteral("2024-03-11"));
        QCOMPARE(m_db->getLotProgram("PR-active")->toString(), paused.toString());

        m_fixture->clock().set(utc(2024, 3, 12, 3, 0)); // midnight starting the 12th
        test::runTask(m_repository->setProgramStatus("PR-active", "active"));
        LotSupplementProgramRow resumed = paused;
        resumed.status = "active";
        resumed.pausedOn = std::nullopt;
        resumed.updatedAt = utc(2024, 3, 12, 3, 0);
        QCOMPARE(m_db->getLotProgram("PR-active")->toString(), resumed.toString());

        const QString notes = QStringLiteral(R"({"notes":""})");
        compareQueue({queueEntry(1, "lot_supplement_program", "PR-active", kOwnerFarm, "pause", notes),
                      queueEntry(2, "lot_supplement_program", "PR-active", kOwnerFarm, "pause", notes,
                                 utc(2024, 3, 12, 2, 59)),
                      queueEntry(3, "lot_supplement_program", "PR-active", kOwnerFarm, "resume", notes,
                                 utc(2024, 3, 12, 3, 0))});
    }

    void recordSupplyStoresTheRowAndItsEntry_data()
    {
        QTest::addColumn<QString>("programId");
        QTest::addColumn<double>("quantity");
        QTest::addColumn<std::optional<double>>("givenPrice");
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("total");
        QTest::addColumn<QString>("payload"); // %1: the new id, %2: the programme
        const QString withoutPrice = R"({"id":"%1","program":"%2","quantity_kg":%3,"supply_date":"2024-03-08","notes":""})";
        const QString withPrice =
            R"({"id":"%1","program":"%2","quantity_kg":%3,"supply_date":"2024-03-08","price_per_kg_input":%4,"notes":""})";
        QTest::newRow("the product's default price")
            << "PR-active" << 3.0 << std::optional<double>() << 12.5 << 37.5 << withoutPrice.arg("%1", "%2", "3.0");
        QTest::newRow("a given price, half a cent up")
            << "PR-active" << 1.0 << std::optional<double>(0.125) << 0.125 << 0.13
            << withPrice.arg("%1", "%2", "1.0", "0.125");
        QTest::newRow("the product as computed: 1.005 x 100 is below 100.5")
            << "PR-active" << 1.0 << std::optional<double>(1.005) << 1.005 << 1.0
            << withPrice.arg("%1", "%2", "1.0", "1.005");
        QTest::newRow("10.005 x 100 is above 1000.5")
            << "PR-active" << 1.0 << std::optional<double>(10.005) << 10.005 << 10.01
            << withPrice.arg("%1", "%2", "1.0", "10.005");
        QTest::newRow("a given price of 0 wins over the default")
            << "PR-active" << 2.0 << std::optional<double>(0.0) << 0.0 << 0.0
            << withPrice.arg("%1", "%2", "2.0", "0.0");
        QTest::newRow("no price and the product gone")
            << "PR-orphan" << 1.5 << std::optional<double>() << 0.0 << 0.0 << withoutPrice.arg("%1", "%2", "1.5");
    }

    void recordSupplyStoresTheRowAndItsEntry()
    {
        QFETCH(QString, programId);
        QFETCH(double, quantity);
        QFETCH(std::optional<double>, givenPrice);
        QFETCH(double, price);
        QFETCH(double, total);
        QFETCH(QString, payload);

        test::runTask(m_repository->recordSupply(programId, QDate(2024, 3, 8), quantity, givenPrice));
        const QList<FeedSupplyEventRow> rows = m_repository->supplies(kOwnerFarm);
        QCOMPARE(rows.size(), 1);
        const LotSupplementProgramRow program = *m_db->getLotProgram(programId);
        const FeedSupplyEventRow wanted{.id = rows.first().id,
                                        .farmId = kOwnerFarm,
                                        .programId = programId,
                                        .productId = program.productId,
                                        .productName = program.productName,
                                        .mapLotId = program.mapLotId,
                                        .paddockId = program.paddockId,
                                        .supplyDate = "2024-03-08",
                                        .quantityKg = quantity,
                                        .pricePerKg = price,
                                        .totalAmount = total,
                                        .currency = "BRL",
                                        .headCount = std::nullopt,
                                        .notes = "",
                                        .createdAt = kNow,
                                        .updatedAt = kNow,
                                        .dirty = true};
        QCOMPARE(rows.first().toString(), wanted.toString());
        compareQueue({queueEntry(1, "feed_supply_event", wanted.id, kOwnerFarm, "create",
                                 payload.arg(wanted.id, programId))});
    }

    // The first save of a farm creates its row; the next one updates the same
    // id, keeps `created_at` and replaces the notes. A row that came from the
    // server is updated likewise.
    void saveSeasonCreatesThenUpdates()
    {
        const QString payload = R"({"id":"%1","farm":"%2","dry_start_month":10,"dry_end_month":3,"base_gmd_dry":%3,)"
                                R"("base_gmd_wet":0.5,"cocho_factor_active":1.4,"cocho_factor_paused":1.1,)"
                                R"("cocho_factor_none":1.0,"notes":""})";
        const auto save = [&](const QString &farmId, double dry) {
            return test::runTask(m_repository->saveSeason(feed::SeasonSettings{.farmId = farmId,
                                                                                .dryStartMonth = 10,
                                                                                .dryEndMonth = 3,
                                                                                .baseGmdDry = dry,
                                                                                .baseGmdWet = 0.5,
                                                                                .cochoFactorActive = 1.4,
                                                                                .cochoFactorPaused = 1.1,
                                                                                .cochoFactorNone = 1.0}));
        };
        FarmSeasonConfigRow wanted{.farmId = kManagerFarm,
                                   .dryStartMonth = 10,
                                   .dryEndMonth = 3,
                                   .baseGmdDry = 0.2,
                                   .baseGmdWet = 0.5,
                                   .cochoFactorActive = 1.4,
                                   .cochoFactorPaused = 1.1,
                                   .cochoFactorNone = 1.0,
                                   .notes = "",
                                   .createdAt = kNow,
                                   .updatedAt = kNow,
                                   .dirty = true};

        const FarmSeasonConfigRow first = save(kManagerFarm, 0.2);
        QVERIFY(!QUuid::fromString(first.id).isNull());
        wanted.id = first.id;
        QCOMPARE(first.toString(), wanted.toString());

        const QDateTime later = kNow.addSecs(3600);
        m_fixture->clock().set(later);
        const FarmSeasonConfigRow second = save(kManagerFarm, 0.25);
        wanted.baseGmdDry = 0.25;
        wanted.updatedAt = later;
        QCOMPARE(second.toString(), wanted.toString());
        QCOMPARE(m_db->getSeasonConfig(kManagerFarm)->toString(), wanted.toString());

        const FarmSeasonConfigRow server = save(kOwnerFarm, 0.3);
        FarmSeasonConfigRow fromServer = wanted;
        fromServer.id = "S-owner";
        fromServer.farmId = kOwnerFarm;
        fromServer.baseGmdDry = 0.3;
        fromServer.createdAt = kEarlier;
        QCOMPARE(server.toString(), fromServer.toString());

        QCOMPARE(m_db->select<FarmSeasonConfigs>().get().size(), 2);
        compareQueue({queueEntry(1, "farm_season_config", first.id, kManagerFarm, "create",
                                 payload.arg(first.id, kManagerFarm, "0.2")),
                      queueEntry(2, "farm_season_config", first.id, kManagerFarm, "update",
                                 payload.arg(first.id, kManagerFarm, "0.25"), later),
                      queueEntry(3, "farm_season_config", "S-owner", kOwnerFarm, "update",
                                 payload.arg("S-owner", kOwnerFarm, "0.3"), later)});
    }

    // --- refusals ----------------------------------------------------------------

    void refusedWritesLeaveNothing_data()
    {
        QTest::addColumn<FeedWrite>("write");
        QTest::addColumn<QString>("message");
        const QString noProductRight = QStringLiteral("Sem permissão para cadastrar produto.");
        QTest::newRow("product, farm missing") << product(kMissingFarm, "Sal") << noProductRight;
        QTest::newRow("product, viewer") << product(kViewerFarm, "Sal") << noProductRight;
        QTest::newRow("product, role in capitals") << product(kCapitalFarm, "Sal") << noProductRight;
        QTest::newRow("product, viewer without a name") << product(kViewerFarm, "  ") << noProductRight;
        QTest::newRow("product, blank name") << product(kOwnerFarm, " \t ") << "Informe o nome do produto.";
        QTest::newRow("product, price below 0") << product(kOwnerFarm, "Sal", -0.01) << "Preço inválido.";
        QTest::newRow("product, price NaN") << product(kOwnerFarm, "Sal", kNaN) << "Preço inválido.";
        QTest::newRow("product, price infinite") << product(kOwnerFarm, "Sal", kInfinity) << "Preço inválido.";
        QTest::newRow("product, expected value NaN")
            << product(kOwnerFarm, "Sal", 1.0, kNaN) << "Valor esperado inválido.";
        QTest::newRow("programme, viewer") << program(kViewerFarm, "P-sal") << "Sem permissão para criar programa.";
        QTest::newRow("programme, farm missing")
            << program(kMissingFarm, "P-sal") << "Sem permissão para criar programa.";
        QTest::newRow("programme, product missing") << program(kOwnerFarm, "P-gone") << "Produto não encontrado.";
        QTest::newRow("programme, expected value infinite")
            << program(kOwnerFarm, "P-sal", -kInfinity) << "Valor esperado inválido.";
        QTest::newRow("status, programme missing") << status("PR-gone", "paused") << "Programa não encontrado.";
        QTest::newRow("status, viewer") << status("PR-viewer", "paused") << "Sem permissão.";
        QTest::newRow("supply, programme missing") << supply("PR-gone", 1.0) << "Programa não encontrado.";
        QTest::newRow("supply, paused") << supply("PR-paused", 1.0) << "Programa pausado — retome para lançar.";
        QTest::newRow("supply, paused, viewer")
            << supply("PR-viewer-paused", 1.0) << "Programa pausado — retome para lançar.";
        QTest::newRow("supply, viewer") << supply("PR-viewer", 1.0) << "Sem permissão.";
        QTest::newRow("supply, no quantity") << supply("PR-active", 0.0) << "Informe os kg fornecidos.";
        QTest::newRow("supply, negative quantity") << supply("PR-active", -1.0) << "Informe os kg fornecidos.";
        QTest::newRow("supply, quantity NaN") << supply("PR-active", kNaN) << "Informe os kg fornecidos.";
        QTest::newRow("supply, quantity infinite") << supply("PR-active", kInfinity) << "Informe os kg fornecidos.";
        QTest::newRow("supply, price NaN") << supply("PR-active", 1.0, kNaN) << "Preço inválido.";
        QTest::newRow("supply, price infinite") << supply("PR-active", 1.0, kInfinity) << "Preço inválido.";
        QTest::newRow("supply, total beyond a double") << supply("PR-active", 1e200, 1e200) << "Valor total inválido.";
        QTest::newRow("season, viewer") << season(kViewerFarm) << "Sem permissão para alterar estação.";
        QTest::newRow("season, farm missing") << season(kMissingFarm) << "Sem permissão para alterar estação.";
        QTest::newRow("season, gain NaN") << season(kOwnerFarm, kNaN) << "Valores da estação inválidos.";
    }

    void refusedWritesLeaveNothing()
    {
        QFETCH(FeedWrite, write);
        QFETCH(QString, message);
        const QStringList before = snapshot();
        QCOMPARE(test::failureOf<feed::CochoException>(write(*m_repository)), message);
        QCOMPARE(snapshot(), before);
    }

    // --- one transaction under the write lock --------------------------------------

    // A queue entry that cannot be added takes its row with it.
    void aFailedEntryLeavesNoRow_data() { addSuccessfulWrites(); }
    void aFailedEntryLeavesNoRow()
    {
        QFETCH(FeedWrite, write);
        m_db->customStatement(QStringLiteral(
            "CREATE TRIGGER refuse_queue BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'fila cheia'); END"));
        const QStringList before = snapshot();
        QVERIFY_THROWS_EXCEPTION(DatabaseException, test::runTask(write(*m_repository)));
        QCOMPARE(snapshot(), before);

        m_db->customStatement(QStringLiteral("DROP TRIGGER refuse_queue"));
        test::runTask(write(*m_repository));
        QCOMPARE(m_db->pendingQueue().size(), 1);
    }

    // While a pull holds the write lock, a write waits and writes nothing.
    void writesWaitForTheWriteLock_data() { addSuccessfulWrites(); }
    void writesWaitForTheWriteLock()
    {
        QFETCH(FeedWrite, write);
        std::optional<AsyncMutex::Guard> pull;
        test::runTask(holdWriteLock(*m_db, pull));
        const QStringList before = snapshot();

        QCoro::Task<> waiting = write(*m_repository);
        QCoreApplication::processEvents();
        QVERIFY(!waiting.isReady());
        QCOMPARE(snapshot(), before);

        pull.reset();
        test::runTask(std::move(waiting));
        QCOMPARE(m_db->pendingQueue().size(), 1);
    }

    // --- reads -------------------------------------------------------------------------

    void productsByNameActiveOrNot()
    {
        m_db->upsertFeedProduct(FeedProductsCompanion{.id = "P-b", .farmId = kOwnerFarm, .name = "Bloco", .isActive = false});
        m_db->upsertFeedProduct(FeedProductsCompanion{.id = "P-z", .farmId = kOwnerFarm, .name = "Zinco"});
        m_db->upsertFeedProduct(FeedProductsCompanion{.id = "P-o", .farmId = kManagerFarm, .name = "Aveia"});
        QStringList ids;
        for (const FeedProductRow &row : m_repository->products(kOwnerFarm))
            ids << row.id;
        QCOMPARE(ids, (QStringList{"P-b", "P-sal", "P-z"}));
    }

    void programsLatestStartFirst()
    {
        m_db->upsertLotProgram(LotSupplementProgramsCompanion{.id = "PR-new", .farmId = kOwnerFarm, .productId = "P-sal", .startedOn = "2024-03-05"});
        m_db->upsertLotProgram(LotSupplementProgramsCompanion{.id = "PR-old", .farmId = kOwnerFarm, .productId = "P-sal", .startedOn = "2023-12-31"});
        QStringList dates;
        QStringList ids;
        for (const LotSupplementProgramRow &row : m_repository->programs(kOwnerFarm)) {
            dates << row.startedOn;
            ids << row.id;
        }
        QCOMPARE(dates, (QStringList{"2024-03-05", "2024-01-15", "2024-01-15", "2024-01-01", "2023-12-31"}));
        QCOMPARE(ids.first(), QStringLiteral("PR-new"));
        QCOMPARE(ids.last(), QStringLiteral("PR-old"));
        QVERIFY(!ids.contains("PR-viewer"));
    }

    // At most 80 events, latest supply date first; the empty id reads every farm.
    void suppliesLatestEightyFirst()
    {
        m_db->transaction([&] {
            for (int i = 0; i < 85; ++i) {
                const QString day = QDate(2024, 1, 1).addDays(i).toString(Qt::ISODate);
                m_db->upsertFeedSupply(FeedSupplyEventsCompanion{.id = "E" + QString::number(i), .farmId = kOwnerFarm, .programId = "PR-active", .supplyDate = day, .quantityKg = 1.0});
            }
            m_db->upsertFeedSupply(FeedSupplyEventsCompanion{.id = "E-other", .farmId = kManagerFarm, .programId = "X", .supplyDate = "2025-01-01", .quantityKg = 1.0});
        });
        const QList<FeedSupplyEventRow> owner = m_repository->supplies(kOwnerFarm);
        QCOMPARE(owner.size(), 80);
        QCOMPARE(owner.first().id, QStringLiteral("E84"));
        QCOMPARE(owner.last().id, QStringLiteral("E5"));
        const QList<FeedSupplyEventRow> all = m_repository->supplies(QString());
        QCOMPARE(all.size(), 80);
        QCOMPARE(all.first().id, QStringLiteral("E-other"));
        QCOMPARE(all.last().id, QStringLiteral("E6"));
    }
};

int main(int argc, char *argv[])
{
    // UTC-3 all year (no tzdata needed): late evening is the next day in UTC.
    qputenv("TZ", "<-03>3");
    tzset();
    QCoreApplication app(argc, argv);
    TestFeed test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_feed.moc"
