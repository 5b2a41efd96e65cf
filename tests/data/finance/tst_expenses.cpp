/*
 * Tests saves and reads of farm expenses and daily cost rates through the repository, and checks
 * the results through the database object. init() gives each data row a new database with four
 * farms that differ in role, so queue ids start again at 1 and no finance rows are left over.
 * Tests that apply to both kinds of save carry the save as a function value, built by expense() or
 * costParams() and run later against the repository. Refused, failed and waiting saves are judged
 * by comparing a text snapshot taken before with one taken after.
 */
#include "data/db/app_database.h"
#include "data/db/database_error.h"
#include "data/finance/expense_repository.h"
#include "support/database_fixture.h"
#include "support/run_task.h"

#include <QTest>

#include <functional>
#include <limits>
#include <memory>

using namespace bovira;
using namespace bovira::db;
using finance::ExpenseRepository;
using finance::FinanceException;

namespace {

// One save of the repository, its result dropped.
using FinanceWrite = std::function<QCoro::Task<>(ExpenseRepository &)>;

// Saves of expenses and of rates give back different row types; awaiting the task here and
// dropping its value makes both fit the one FinanceWrite signature. The task is taken by value, so
// the coroutine keeps it alive until it has finished, and an exception thrown in the save still
// reaches the caller.
template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// Qt::UTC keeps these times independent of the time zone of the machine that runs the tests.
QDateTime utc(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

// The expected rows and queue entries carry this time as their created and updated stamps, which
// allows an exact comparison of whole rows.
const QDateTime kNow = utc(2024, 3, 10, 14, 0);
// NaN is not less than zero, so a check of the form "amount < 0" would let it pass; the refusal
// tests use it for that reason.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

const QString kOwnerFarm = QStringLiteral("F-owner");
const QString kManagerFarm = QStringLiteral("F-manager");
const QString kViewerFarm = QStringLiteral("F-viewer");
const QString kCapitalFarm = QStringLiteral("F-capital"); // role "Owner": case counts
// init() adds no farm with this id, so a save for it meets a farm that does not exist.
const QString kMissingFarm = QStringLiteral("F-missing");

// Describes a save without running it; only the farm, amount, scope and animal vary. Data
// functions run before init(), when there is no repository yet, so the repository comes in as an
// argument at the time of the call.
FinanceWrite expense(QString farmId, double amount, QString scope = "farm",
                     std::optional<QString> cattleId = std::nullopt)
{
    // Captured by value, because the function is stored in the test table and called long after
    // the arguments of expense() are gone.
    return [=](ExpenseRepository &repository) {
        return discard(repository.saveExpense(finance::NewExpense{.farmId = farmId,
                                                                  .category = "feed",
                                                                  .amount = amount,
                                                                  .expenseDate = QDate(2024, 3, 8),
                                                                  .scope = scope,
                                                                  .cattleId = cattleId,
                                                                  .notes = ""}));
    };
}

// The counterpart of expense() for a daily rate; the effective date is fixed, so that a refusal
// can only come from the farm or the rate.
FinanceWrite costParams(QString farmId, double rate)
{
    return [=](ExpenseRepository &repository) {
        return discard(repository.saveCostParams(finance::NewCostParams{
            .farmId = farmId, .effectiveFrom = QDate(2024, 3, 1), .dailyHoldingCostPerHead = rate, .notes = ""}));
    };
}

// Takes the write lock as a pull does, into `guard`.
QCoro::Task<> holdWriteLock(AppDatabase &database, std::optional<AsyncMutex::Guard> &guard)
{
    // The guard lives in the caller's optional and not in this coroutine, so the lock stays held
    // after the coroutine ends, until the caller resets the optional.
    guard.emplace(co_await database.writeLock());
}

// The entry expected right after a save: a create that has not been tried yet, with no error and
// both times at kNow. The first save in a new database gets id 1.
SyncQueueRow queueEntry(qint64 id, const QString &entity, const QString &entityId, const QString &farmId,
                        const QString &payload)
{
    return SyncQueueRow{.id = id,
                        .entity = entity,
                        .entityId = entityId,
                        .op = "create",
                        .payloadJson = payload,
                        .clientUpdatedAt = kNow,
                        .createdAt = kNow,
                        .retries = 0,
                        .lastError = std::nullopt,
                        .farmId = farmId};
}

} // namespace

// Lets Qt Test store the function type in a data column and fetch it again. The macro specialises
// a Qt template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FinanceWrite)

class TestExpenses : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::DatabaseFixture> m_fixture;
    std::shared_ptr<AppDatabase> m_db;
    std::shared_ptr<ExpenseRepository> m_repository;

    // Every row of the two tables and of the queue, as text.
    QStringList snapshot()
    {
        // With the three tables in one list, a single comparison notices a row added, changed or
        // removed in any of them.
        QStringList rows;
        for (const auto &row : m_db->select<FarmExpenses>().get())
            rows << row.toString();
        for (const auto &row : m_db->select<FarmCostParamsLocal>().get())
            rows << row.toString();
        for (const auto &row : m_db->select<SyncQueue>().get())
            rows << row.toString();
        return rows;
    }

    // Compares count, order and text of the pending entries at once. A failed QCOMPARE returns
    // from this helper only and not from the test, so the tests call it as their last step.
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

    // Rows shared by the two transaction and lock tests. Both saves are valid for the owner's
    // farm, so when one fails or waits there, the cause is the trigger or the held lock.
    static void addSuccessfulWrites()
    {
        QTest::addColumn<FinanceWrite>("write");
        QTest::newRow("expense") << expense(kOwnerFarm, 10.0);
        QTest::newRow("daily cost") << costParams(kOwnerFarm, 1.5);
    }

    // Gives date and rate as one text, in the order the database lists them; QString::number
    // writes 3.0 as "3", hence "2025-03-01 3".
    QStringList costDates(const QString &farmId)
    {
        QStringList texts;
        for (const FarmCostParamsRow &row : m_db->listFarmCostParams(farmId))
            texts << row.effectiveFrom + " " + QString::number(row.dailyHoldingCostPerHead);
        return texts;
    }

private Q_SLOTS:
    // Runs before each data row and not once per test function. Adding the farms leaves the queue
    // empty, which the checks for exactly one pending entry rely on.
    void init()
    {
        m_fixture = std::make_unique<test::DatabaseFixture>(kNow, QStringLiteral("finance.sqlite"));
        m_db = m_fixture->database();
        m_repository = std::make_shared<ExpenseRepository>(m_db);
        m_db->upsertFarm(FarmsCompanion{.id = kOwnerFarm, .name = "Boa Vista", .myRole = "owner"});
        m_db->upsertFarm(FarmsCompanion{.id = kManagerFarm, .name = "Santa Rita", .myRole = "manager"});
        m_db->upsertFarm(FarmsCompanion{.id = kViewerFarm, .name = "Água Limpa", .myRole = "viewer"});
        m_db->upsertFarm(FarmsCompanion{.id = kCapitalFarm, .name = "Capim", .myRole = "Owner"});
    }

    // Released in the reverse order of init(): the repository was given a shared pointer to the
    // database, and the fixture that supplied the database goes last.
    void cleanup()
    {
        m_repository.reset();
        m_db.reset();
        m_fixture.reset();
    }

    // --- the row and queue entry of each save ------------------------------------

    void saveExpenseStoresTheRowAndItsEntry_data()
    {
        QTest::addColumn<QString>("farmId");
        QTest::addColumn<QString>("category");
        QTest::addColumn<double>("amount");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<std::optional<QString>>("cattleId");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("storedDate");
        QTest::addColumn<QString>("payload"); // %1: the new id
        // Expected payloads are compared as text, so key order and number format count too.
        // Without an animal the "cattle" key is left out altogether and not written as null.
        QTest::newRow("the farm")
            << kOwnerFarm << "feed" << 12.5 << QDate(2024, 3, 8) << "farm" << std::optional<QString>()
            << "Ração de março" << "2024-03-08"
            << R"({"id":"%1","farm":"F-owner","category":"feed","amount":12.5,"currency":"BRL",)"
               R"("expense_date":"2024-03-08","scope":"farm","notes":"Ração de março"})";
        // Shows that a manager may save as well. The "cattle" key now stands between scope and
        // notes, empty notes are still written, and 80 appears as 80.0.
        QTest::newRow("an animal, by a manager")
            << kManagerFarm << "health" << 80.0 << QDate(2024, 1, 5) << "cattle" << std::optional<QString>("C-1")
            << "" << "2024-01-05"
            << R"({"id":"%1","farm":"F-manager","category":"health","amount":80.0,"currency":"BRL",)"
               R"("expense_date":"2024-01-05","scope":"cattle","cattle":"C-1","notes":""})";
        // Zero is an accepted amount; the refusals begin below it. The year 999 is stored as
        // "0999", because unpadded years would not sort by date when compared as text.
        QTest::newRow("zero, year padded")
            << kOwnerFarm << "other" << 0.0 << QDate(999, 2, 3) << "farm" << std::optional<QString>() << ""
            << "0999-02-03"
            << R"({"id":"%1","farm":"F-owner","category":"other","amount":0.0,"currency":"BRL",)"
               R"("expense_date":"0999-02-03","scope":"farm","notes":""})";
    }

    void saveExpenseStoresTheRowAndItsEntry()
    {
        QFETCH(QString, farmId);
        QFETCH(QString, category);
        QFETCH(double, amount);
        QFETCH(QDate, date);
        QFETCH(QString, scope);
        QFETCH(std::optional<QString>, cattleId);
        QFETCH(QString, notes);
        QFETCH(QString, storedDate);
        QFETCH(QString, payload);

        const FarmExpenseRow saved = test::runTask(m_repository->saveExpense(finance::NewExpense{
            .farmId = farmId, .category = category, .amount = amount, .expenseDate = date, .scope = scope,
            .cattleId = cattleId, .notes = notes}));
        // QUuid::fromString gives a null id for text it cannot read, so this checks that the new
        // id is a real UUID. Its value is not known beforehand, so the expected row and payload
        // take it from the saved row.
        QVERIFY(!QUuid::fromString(saved.id).isNull());
        // The links that a new expense has no field for, such as paddock or feed supply, are
        // expected to be empty, and the currency is filled in by the save.
        const FarmExpenseRow wanted{.id = saved.id,
                                    .farmId = farmId,
                                    .category = category,
                                    .amount = amount,
                                    .currency = "BRL",
                                    .expenseDate = storedDate,
                                    .scope = scope,
                                    .cattleId = cattleId,
                                    .moduleId = std::nullopt,
                                    .paddockId = std::nullopt,
                                    .mapLotId = std::nullopt,
                                    .feedSupplyId = std::nullopt,
                                    .chuteVaccineId = std::nullopt,
                                    .allocatedKg = std::nullopt,
                                    .notes = notes,
                                    .createdAt = kNow,
                                    .updatedAt = kNow,
                                    .dirty = true};
        QCOMPARE(saved.toString(), wanted.toString());
        // Reads the row again, so that the row handed back is shown to match what was stored.
        QCOMPARE(m_db->getFarmExpense(saved.id)->toString(), wanted.toString());
        QCOMPARE(m_db->listFarmExpenses().size(), 1);
        compareQueue({queueEntry(1, "farm_expense", saved.id, farmId, payload.arg(saved.id))});
    }

    void saveCostParamsStoresTheRowAndItsEntry_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("payload"); // %1: the new id
        QTest::newRow("a rate")
            << 1.25 << "Nova diária"
            << R"({"id":"%1","farm":"F-owner","daily_holding_cost_per_head":1.25,"currency":"BRL",)"
               R"("effective_from":"2024-04-01","notes":"Nova diária"})";
        // A rate of zero is accepted like an amount of zero, and is sent as 0.0.
        QTest::newRow("zero")
            << 0.0 << ""
            << R"({"id":"%1","farm":"F-owner","daily_holding_cost_per_head":0.0,"currency":"BRL",)"
               R"("effective_from":"2024-04-01","notes":""})";
    }

    void saveCostParamsStoresTheRowAndItsEntry()
    {
        QFETCH(double, rate);
        QFETCH(QString, notes);
        QFETCH(QString, payload);

        // The effective date lies after kNow, 10 March 2024, so a rate may be entered ahead of
        // time.
        const FarmCostParamsRow saved = test::runTask(m_repository->saveCostParams(finance::NewCostParams{
            .farmId = kOwnerFarm, .effectiveFrom = QDate(2024, 4, 1), .dailyHoldingCostPerHead = rate, .notes = notes}));
        QVERIFY(!QUuid::fromString(saved.id).isNull());
        const FarmCostParamsRow wanted{.id = saved.id,
                                       .farmId = kOwnerFarm,
                                       .dailyHoldingCostPerHead = rate,
                                       .currency = "BRL",
                                       .effectiveFrom = "2024-04-01",
                                       .notes = notes,
                                       .createdAt = kNow,
                                       .updatedAt = kNow,
                                       .dirty = true};
        QCOMPARE(saved.toString(), wanted.toString());
        const QList<FarmCostParamsRow> stored = m_db->listFarmCostParams(kOwnerFarm);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().toString(), wanted.toString());
        compareQueue({queueEntry(1, "farm_cost_params", saved.id, kOwnerFarm, payload.arg(saved.id))});
    }

    // Every save adds a row, one on the same date as another included; the
    // latest effective date wins, one that lies ahead as well.
    void ratesAreAddedNeverReplaced()
    {
        // A farm without rates gives an empty result, not a rate of zero.
        QVERIFY(!m_repository->latestCostParams(kOwnerFarm));
        const auto save = [&](QDate date, double rate) {
            return test::runTask(m_repository->saveCostParams(
                finance::NewCostParams{.farmId = kOwnerFarm, .effectiveFrom = date, .dailyHoldingCostPerHead = rate}));
        };
        const FarmCostParamsRow first = save(QDate(2024, 3, 1), 1.0);
        const FarmCostParamsRow second = save(QDate(2024, 3, 1), 2.0);
        QVERIFY(first.id != second.id);
        QCOMPARE(second.dailyHoldingCostPerHead, 2.0);
        QCOMPARE(costDates(kOwnerFarm).size(), 2);
        // Two rows share this date; only the date is checked here, not which of the two is
        // returned.
        QCOMPARE(m_repository->latestCostParams(kOwnerFarm)->effectiveFrom, QStringLiteral("2024-03-01"));

        const FarmCostParamsRow ahead = save(QDate(2025, 3, 1), 3.0);
        QCOMPARE(m_repository->latestCostParams(kOwnerFarm)->toString(), ahead.toString());
        // Saved last but dated first: it must not displace the 2025 rate, which shows that the
        // effective date decides and not the order of saving.
        const FarmCostParamsRow earlier = save(QDate(2023, 1, 1), 0.5);
        QCOMPARE(m_repository->latestCostParams(kOwnerFarm)->toString(), ahead.toString());
        QCOMPARE(costDates(kOwnerFarm).first(), QStringLiteral("2025-03-01 3"));
        QCOMPARE(costDates(kOwnerFarm).last(), QStringLiteral("2023-01-01 0.5"));
        QCOMPARE(m_db->pendingQueue().size(), 4);
        QVERIFY(!m_repository->latestCostParams(kManagerFarm));
        Q_UNUSED(earlier);
    }

    // --- refusals ------------------------------------------------------------------

    void refusedSavesLeaveNothing_data()
    {
        // Rows with two faults fix the order of the checks: permission comes first, then the
        // amount, then the animal. A viewer with a negative amount is told about the permission,
        // and a negative amount without an animal about the amount.
        QTest::addColumn<FinanceWrite>("write");
        QTest::addColumn<QString>("message");
        const QString noExpenseRight = QStringLiteral("Sem permissão para lançar despesa nesta fazenda.");
        const QString noCostRight = QStringLiteral("Sem permissão para alterar custo diário.");
        QTest::newRow("expense, farm missing") << expense(kMissingFarm, 1.0) << noExpenseRight;
        QTest::newRow("expense, viewer") << expense(kViewerFarm, 1.0) << noExpenseRight;
        QTest::newRow("expense, role in capitals") << expense(kCapitalFarm, 1.0) << noExpenseRight;
        QTest::newRow("expense, viewer and a negative amount") << expense(kViewerFarm, -5.0) << noExpenseRight;
        QTest::newRow("expense, negative") << expense(kOwnerFarm, -5.0) << "Valor inválido.";
        QTest::newRow("expense, NaN") << expense(kOwnerFarm, kNaN) << "Valor inválido.";
        QTest::newRow("expense, infinite") << expense(kOwnerFarm, kInfinity) << "Valor inválido.";
        QTest::newRow("expense, negative and no animal")
            << expense(kOwnerFarm, -1.0, "cattle") << "Valor inválido.";
        QTest::newRow("expense, animal scope without an animal")
            << expense(kOwnerFarm, 1.0, "cattle") << "Selecione o animal.";
        // An animal id that is present but empty is refused just like a missing one.
        QTest::newRow("expense, animal scope with an empty animal")
            << expense(kOwnerFarm, 1.0, "cattle", QString()) << "Selecione o animal.";
        QTest::newRow("daily cost, farm missing") << costParams(kMissingFarm, 1.0) << noCostRight;
        QTest::newRow("daily cost, viewer") << costParams(kViewerFarm, 1.0) << noCostRight;
        QTest::newRow("daily cost, viewer and a negative rate") << costParams(kViewerFarm, -1.0) << noCostRight;
        QTest::newRow("daily cost, negative") << costParams(kOwnerFarm, -0.01) << "Taxa inválida.";
        QTest::newRow("daily cost, NaN") << costParams(kOwnerFarm, kNaN) << "Taxa inválida.";
        QTest::newRow("daily cost, infinite") << costParams(kOwnerFarm, kInfinity) << "Taxa inválida.";
    }

    void refusedSavesLeaveNothing()
    {
        QFETCH(FinanceWrite, write);
        QFETCH(QString, message);
        const QStringList before = snapshot();
        QCOMPARE(test::failureOf<FinanceException>(write(*m_repository)), message);
        QCOMPARE(snapshot(), before);
    }

    // --- one transaction under the write lock ---------------------------------------

    // A queue entry that cannot be added takes its row with it.
    void aFailedEntryLeavesNoRow_data() { addSuccessfulWrites(); }
    void aFailedEntryLeavesNoRow()
    {
        QFETCH(FinanceWrite, write);
        // The trigger makes each insert into the queue fail. The finance row belongs to the same
        // transaction, so it has to disappear with the failed entry; otherwise it would be stored
        // with nothing queued to send it.
        m_db->customStatement(QStringLiteral(
            "CREATE TRIGGER refuse_queue BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'fila cheia'); END"));
        const QStringList before = snapshot();
        QVERIFY_THROWS_EXCEPTION(DatabaseException, test::runTask(write(*m_repository)));
        QCOMPARE(snapshot(), before);

        m_db->customStatement(QStringLiteral("DROP TRIGGER refuse_queue"));
        // The same save succeeds once the trigger is gone, so the trigger was the cause, and the
        // failed attempt left no open transaction or held lock behind.
        test::runTask(write(*m_repository));
        QCOMPARE(m_db->pendingQueue().size(), 1);
    }

    // While a pull holds the write lock, a save waits and writes nothing.
    void savesWaitForTheWriteLock_data() { addSuccessfulWrites(); }
    void savesWaitForTheWriteLock()
    {
        QFETCH(FinanceWrite, write);
        std::optional<AsyncMutex::Guard> pull;
        test::runTask(holdWriteLock(*m_db, pull));
        const QStringList before = snapshot();

        // A QCoro task starts at once and runs up to its first wait, here the write lock. The
        // event loop then gets a turn, in which a save that ignored the lock could finish.
        QCoro::Task<> waiting = write(*m_repository);
        QCoreApplication::processEvents();
        QVERIFY(!waiting.isReady());
        // Reading needs no write lock, so the snapshot can be taken while the lock is held.
        QCOMPARE(snapshot(), before);

        // Gives the lock back; only then can the waiting save go on, and running it to its end
        // leaves one queue entry.
        pull.reset();
        test::runTask(std::move(waiting));
        QCOMPARE(m_db->pendingQueue().size(), 1);
    }

    // --- reads -------------------------------------------------------------------------

    // The farm's 80 latest: latest date first, then the latest booked.
    void expensesLatestFirst()
    {
        m_db->transaction([&] {
            // Two expenses share each date: E0 and E1 on 1 January, up to E82 and E83 on 11
            // February. The even one was booked 60 seconds later, so E82 comes before E83. Of the
            // 84, the limit of 80 drops E0 to E3, and the list ends with E6, E7, E4, E5.
            for (int i = 0; i < 84; ++i) {
                m_db->upsertFarmExpense(FarmExpensesCompanion{
                    .id = "E" + QString::number(i), .farmId = kOwnerFarm, .category = "feed", .amount = 1.0,
                    .expenseDate = QDate(2024, 1, 1).addDays(i / 2).toString(Qt::ISODate),
                    .createdAt = utc(2024, 6, 1, 0, 0).addSecs(i % 2 == 0 ? 60 : 0)});
            }
            // Dated later than the others but on another farm, so it would come first if the list
            // were not limited to the farm asked for.
            m_db->upsertFarmExpense(FarmExpensesCompanion{.id = "E-other", .farmId = kManagerFarm, .category = "feed",
                                                          .amount = 1.0, .expenseDate = "2025-01-01"});
        });
        QStringList ids;
        for (const FarmExpenseRow &row : m_repository->listExpenses(kOwnerFarm))
            ids << row.id;
        QCOMPARE(ids.size(), 80);
        QCOMPARE(ids.mid(0, 4), (QStringList{"E82", "E83", "E80", "E81"}));
        QCOMPARE(ids.mid(76), (QStringList{"E6", "E7", "E4", "E5"}));
    }
};

// Creates a QCoreApplication without a GUI, which processEvents needs. The moc file is included
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestExpenses)
#include "tst_expenses.moc"
