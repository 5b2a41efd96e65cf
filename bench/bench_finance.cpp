// Times the per-animal cost estimate over a large herd, and compares the save
// of a large sale (transaction row, one item and one animal mirror per
// animal, one queue entry, in one transaction) with the same rows written by
// raw prepared statements in one transaction.

#include "bench_args.h"
#include "bench_support.h"
#include "data/db/app_database.h"
#include "data/finance/cost_estimate.h"
#include "data/finance/finance_repository.h"
#include "support/fixed_clock.h"
#include "support/run_task.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>

using namespace bovira;
using namespace bovira::finance;

namespace {

// The herd size; "--animals N" sets another.
int s_estimateAnimals = 20000;
constexpr int kExpenses = 200;
// Each row takes effect nine days after the one before, so 100 rows span 891 days, from 2022-01-01
// to 2024-06-10.
constexpr int kCostParams = 100;
constexpr int kSaleAnimals = 2000;
constexpr int kRounds = 3;
constexpr double kRatioTarget = 2.0;
const QString kFarm = QStringLiteral("farm-1");

// The single source of animal ids: the prepared database, the sale lines and the raw statements
// must agree on them, or the lookups and updates would miss their rows.
QString animalId(int i)
{
    return QStringLiteral("animal-%1").arg(i);
}

// --- cost estimate --------------------------------------------------------------

double estimateHerd(double &checksum)
{
    const QDate first(2022, 1, 1);
    QList<db::CattleRow> herd;
    herd.reserve(s_estimateAnimals);
    for (int i = 0; i < s_estimateAnimals; ++i) {
        db::CattleRow animal;
        animal.id = animalId(i);
        animal.farmId = kFarm;
        animal.uid = QString::number(i);
        // Every fifth animal has no acquisition date and carries only its createdAt, so the herd
        // mixes both kinds of input.
        if (i % 5 != 0)
            animal.acquisitionDate = first.addDays(i % 700).toString(Qt::ISODate);
        animal.createdAt = QDateTime(first.addDays(i % 600), QTime(10, 0), Qt::UTC);
        // Every fourth animal is sold, 700 to 849 days after the first date. Acquisitions end at
        // day 699, so a sale never comes before its purchase.
        if (i % 4 == 0) {
            animal.soldAt = first.addDays(700 + i % 150).toString(Qt::ISODate);
            animal.salePrice = 4000.0 + i % 300;
        }
        animal.purchasePrice = 2500.0 + i % 200;
        herd.append(animal);
    }
    QList<db::FarmExpenseRow> expenses;
    for (int i = 0; i < kExpenses; ++i) {
        db::FarmExpenseRow expense;
        expense.id = QStringLiteral("e%1").arg(i);
        expense.amount = 10.0 + i;
        expenses.append(expense);
    }
    // As the query gives them: latest effective date first.
    QList<db::FarmCostParamsRow> params;
    // Counting down puts the newest row first: p99 starts at day 891 with 5.95 a day, and p0 comes
    // last at day 0 with 1.00.
    for (int i = kCostParams - 1; i >= 0; --i) {
        db::FarmCostParamsRow param;
        param.id = QStringLiteral("p%1").arg(i);
        param.effectiveFrom = first.addDays(i * 9).toString(Qt::ISODate);
        param.dailyHoldingCostPerHead = 1.0 + i * 0.05;
        params.append(param);
    }

    // Starts only after herd, expenses and cost rows are built, so the time holds the estimates
    // alone.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < s_estimateAnimals; ++i) {
        // Every seventh animal gets an explicit exit at day 650. Multiples of 28 have both this
        // exit and a sale date, so that combination is exercised too.
        const std::optional<QDate> exit = i % 7 == 0 ? std::optional(first.addDays(650)) : std::nullopt;
        const CattleCostEstimate estimate = estimateCattleCost(herd.at(i), expenses, params, exit);
        // Using each result keeps the calls from being optimized away. The caller's sum is never
        // reset, so the printed checksum covers all rounds together.
        checksum += estimate.totalCost + double(estimate.holdingDays);
    }
    return msSince(timer);
}

// --- the save of a sale -------------------------------------------------------------

// A database file with the farm and its animals, ready before the clock runs.
std::shared_ptr<db::AppDatabase> preparedDatabase(const QString &path)
{
    // The path is captured by value, so the callback does not depend on the caller's string
    // staying alive.
    auto database = std::make_shared<db::AppDatabase>([path] { return path; });
    database->transaction([&] {
        database->upsertFarm(db::FarmsCompanion{.id = kFarm, .name = QStringLiteral("Boa Vista"),
                                                .myRole = QStringLiteral("owner")});
        for (int i = 0; i < kSaleAnimals; ++i) {
            // The uid is padded to five digits, as U00007 for i = 7. rawSave builds the same
            // strings itself, so the two formats must change together.
            database->upsertCattle(db::CattleCompanion{.id = animalId(i), .farmId = kFarm,
                                                       .uid = QStringLiteral("U%1").arg(i, 5, 10, QLatin1Char('0')),
                                                       .currentWeightKg = 400.0 + i % 100});
        }
    });
    return database;
}

// Repeats the formula for currentWeightKg in preparedDatabase, so both saves sell each animal at
// its stored weight, between 400 and 499 kg.
double weightOf(int i)
{
    return 400.0 + i % 100;
}

// Builds a fresh database and the whole draft, including one read per animal, before the clock
// starts. The time therefore covers saveTransaction and the wait for its result, not the
// preparation.
double ourSave(const QString &path)
{
    const std::shared_ptr<db::AppDatabase> database = preparedDatabase(path);
    auto repository = std::make_shared<FinanceRepository>(database);
    TransactionDraft draft;
    draft.farmId = kFarm;
    draft.type = txtype::kSale;
    draft.occurredAt = QDateTime::currentDateTime();
    draft.counterparty = QStringLiteral("Frigorífico");
    draft.pricingUnit = unit::kKg;
    draft.unitPrice = 12.5;
    for (int i = 0; i < kSaleAnimals; ++i)
        draft.lines.append(TxLineInput{database->getCattle(animalId(i)).value(), weightOf(i), std::nullopt, true});

    QElapsedTimer timer;
    timer.start();
    // The draft is moved in, so its 2,000 lines are not copied for the call; it must not be read
    // afterwards.
    const db::LivestockTxRow stored = test::runTask(repository->saveTransaction(std::move(draft)));
    const double ms = msSince(timer);
    if (database->listLivestockTxItems(stored.id).size() != kSaleAnimals)
        std::fprintf(stderr, "our save wrote the wrong number of items\n");
    return ms;
}

// The length is in bytes, two per UTF-16 unit, so "sold" is passed as 8. SQLITE_TRANSIENT makes
// SQLite copy the text at once, which lets callers pass temporaries. Indexes start at 1.
void bindText(sqlite3_stmt *statement, int index, const QString &value)
{
    sqlite3_bind_text16(statement, index, value.utf16(), int(value.size() * 2), SQLITE_TRANSIENT);
}

double rawSave(const QString &path)
{
    // Prepares the same starting rows as ourSave, then gives up its handle on the database before
    // the raw connection opens the file.
    preparedDatabase(path).reset();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // Selects the rollback journal, which is removed at each commit. It is set before the clock
    // starts, so the switch itself is not timed.
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
    // The animals as the page holds them.
    QStringList uids;
    for (int i = 0; i < kSaleAnimals; ++i)
        uids << QStringLiteral("U%1").arg(i, 5, 10, QLatin1Char('0'));

    // Preparing the five statements and computing the amounts count towards the raw time; the uids
    // do not, as ourSave also has its animals loaded beforehand.
    QElapsedTimer timer;
    timer.start();
    const QString date = QDate::currentDate().toString(Qt::ISODate);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString txId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString sold = QStringLiteral("sold");
    const QString brl = QStringLiteral("BRL");
    const QString kg = QStringLiteral("kg");
    sqlite3_stmt *tx = nullptr;
    sqlite3_stmt *item = nullptr;
    sqlite3_stmt *mirror = nullptr;
    sqlite3_stmt *queue = nullptr;
    sqlite3_stmt *readBack = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO livestock_transactions (id, farm_id, type, occurred_at, counterparty, total_amount, "
                       "currency, pricing_unit, unit_price, sale_status, document_ref, notes, created_at, updated_at, "
                       "dirty) VALUES (?, ?, 'sale', ?, ?, ?, 'BRL', 'kg', ?, 'sold', '', '', ?, ?, 1)",
                       -1, &tx, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO livestock_transaction_items (id, transaction_id, cattle_id, cattle_uid, amount, "
                       "weight_kg) VALUES (?, ?, ?, ?, ?, ?)",
                       -1, &item, nullptr);
    sqlite3_prepare_v2(db,
                       "UPDATE cattle SET farm_id = ?, uid = ?, updated_at = ?, status = ?, sale_price = ?, "
                       "sale_pricing_unit = ?, sale_currency = ?, sold_at = ?, sale_weight_kg = ? WHERE id = ?",
                       -1, &mirror, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO sync_queue (entity, entity_id, op, payload_json, client_updated_at, created_at, "
                       "farm_id) VALUES ('livestock_transaction', ?, 'create', ?, ?, ?, ?)",
                       -1, &queue, nullptr);
    sqlite3_prepare_v2(db, "SELECT * FROM livestock_transactions WHERE id = ?", -1, &readBack, nullptr);

    // The amounts are worked out ahead of the inserts because the transaction row, written first,
    // already needs their total.
    double total = 0.0;
    std::vector<double> amounts;
    for (int i = 0; i < kSaleAnimals; ++i) {
        // Rounds to whole cents: 401 kg at 12.5 gives 5012.50. Over the 2,000 animals the weights
        // add up to 899,000 kg, so the total is 11,237,500.
        amounts.push_back(std::round(12.5 * weightOf(i) * 100.0) / 100.0);
        total += amounts.back();
    }
    total = std::round(total * 100.0) / 100.0;

    // Without an explicit transaction each of the 4,002 writes (one header, 2,000 items, 2,000
    // mirrors, one queue entry) would commit by itself, and the comparison would measure commits.
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    bindText(tx, 1, txId);
    bindText(tx, 2, kFarm);
    bindText(tx, 3, date);
    bindText(tx, 4, QStringLiteral("Frigorífico"));
    sqlite3_bind_double(tx, 5, total);
    sqlite3_bind_double(tx, 6, 12.5);
    sqlite3_bind_int64(tx, 7, now);
    sqlite3_bind_int64(tx, 8, now);
    if (sqlite3_step(tx) != SQLITE_DONE)
        std::fprintf(stderr, "raw transaction failed: %s\n", sqlite3_errmsg(db));
    // Filled alongside the item rows, because the queue entry written after the loop carries all
    // the items in its payload.
    Json items = Json::array();
    for (int i = 0; i < kSaleAnimals; ++i) {
        // One id serves both the item row and its payload entry, so the two describe the same
        // item.
        const QString itemId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString cattleId = animalId(i);
        bindText(item, 1, itemId);
        bindText(item, 2, txId);
        bindText(item, 3, cattleId);
        bindText(item, 4, uids.at(i));
        sqlite3_bind_double(item, 5, amounts[std::size_t(i)]);
        sqlite3_bind_double(item, 6, weightOf(i));
        if (sqlite3_step(item) != SQLITE_DONE)
            std::fprintf(stderr, "raw item failed: %s\n", sqlite3_errmsg(db));
        // A statement that has been stepped must be reset before it can be bound again; otherwise
        // the binds of the next animal are refused.
        sqlite3_reset(item);
        Json entry = Json::object();
        entry["id"] = itemId.toStdString();
        entry["cattle"] = cattleId.toStdString();
        entry["amount"] = amounts[std::size_t(i)];
        entry["weight_kg"] = weightOf(i);
        items.push_back(std::move(entry));

        bindText(mirror, 1, kFarm);
        bindText(mirror, 2, uids.at(i));
        sqlite3_bind_int64(mirror, 3, QDateTime::currentSecsSinceEpoch());
        bindText(mirror, 4, sold);
        sqlite3_bind_double(mirror, 5, amounts[std::size_t(i)]);
        bindText(mirror, 6, kg);
        bindText(mirror, 7, brl);
        bindText(mirror, 8, date);
        sqlite3_bind_double(mirror, 9, weightOf(i));
        // The tenth parameter is the key in the WHERE clause; the nine before it are the new
        // column values.
        bindText(mirror, 10, cattleId);
        if (sqlite3_step(mirror) != SQLITE_DONE)
            std::fprintf(stderr, "raw mirror failed: %s\n", sqlite3_errmsg(db));
        sqlite3_reset(mirror);
    }
    Json payload = Json::object();
    payload["id"] = txId.toStdString();
    payload["farm"] = kFarm.toStdString();
    payload["type"] = "sale";
    payload["occurred_at"] = date.toStdString();
    payload["counterparty"] = "Frigorífico";
    payload["total_amount"] = total;
    payload["currency"] = "BRL";
    payload["pricing_unit"] = "kg";
    payload["unit_price"] = 12.5;
    payload["sale_status"] = "sold";
    payload["document_ref"] = "";
    payload["notes"] = "";
    payload["split_mode"] = "custom";
    payload["items"] = std::move(items);
    const std::string text = payload.dump();
    bindText(queue, 1, txId);
    // SQLITE_STATIC makes no copy, so text must stay alive and unchanged until the statement has
    // run and is finalized. It is a local of this function, which outlasts both.
    sqlite3_bind_text(queue, 2, text.data(), int(text.size()), SQLITE_STATIC);
    sqlite3_bind_int64(queue, 3, now);
    sqlite3_bind_int64(queue, 4, now);
    bindText(queue, 5, kFarm);
    if (sqlite3_step(queue) != SQLITE_DONE)
        std::fprintf(stderr, "raw queue entry failed: %s\n", sqlite3_errmsg(db));
    // Kept inside the timed part, since the commit is where the changes become durable in the
    // file.
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    // Reads the stored transaction back before the clock stops, matching saveTransaction, which
    // hands back the stored row.
    bindText(readBack, 1, txId);
    if (sqlite3_step(readBack) != SQLITE_ROW)
        std::fprintf(stderr, "raw read back failed: %s\n", sqlite3_errmsg(db));
    const double ms = msSince(timer);

    // Statements are finalized before the close, because sqlite3_close_v2 keeps a connection alive
    // while it still has open statements.
    for (sqlite3_stmt *statement : {tx, item, mirror, queue, readBack})
        sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    s_estimateAnimals = herdSizeArg(argc, argv, s_estimateAnimals);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Pins the present to a day after all the generated dates: the last sale falls on 2024-04-29
    // and the last cost row starts on 2024-06-10. The estimates then do not shift with the day of
    // the run.
    test::FixedClock clock(QDateTime(QDate(2024, 6, 30), QTime(12, 0), Qt::UTC));

    double checksum = 0.0;
    // Larger than a real timing, so the first round always replaces it; from then on the fastest
    // round is kept.
    double estimate = 1e18;
    for (int round = 0; round < kRounds; ++round)
        estimate = std::min(estimate, estimateHerd(checksum));
    std::printf("estimateCattleCost for %d animals, %d expenses and %d daily-cost rows each (best of %d)\n",
                s_estimateAnimals, kExpenses, kCostParams, kRounds);
    std::printf("  total: %8.1f ms (%.2f us per animal; checksum %.0f)\n", estimate,
                estimate * 1000.0 / s_estimateAnimals, checksum);
    printFigure("estimateCattleCost", estimate, "ms");

    double ours = 1e18;
    double raw = 1e18;
    for (int round = 0; round < kRounds; ++round) {
        // The round number goes into the file name, so each save starts from a newly prepared file
        // and not from one that already holds a sale.
        const QString r = QString::number(round);
        ours = std::min(ours, ourSave(dir.filePath(QStringLiteral("ours") + r + QStringLiteral(".sqlite"))));
        raw = std::min(raw, rawSave(dir.filePath(QStringLiteral("raw") + r + QStringLiteral(".sqlite"))));
    }
    std::printf("save of a sale of %d animals: transaction, items, animal mirrors, one queue entry (best of %d)\n",
                kSaleAnimals, kRounds);
    std::printf("  saveTransaction:  %8.1f ms\n", ours);
    std::printf("  raw statements:   %8.1f ms\n", raw);
    std::printf("  ratio:            %8.2f (target <= %.2f)\n", ours / raw, kRatioTarget);
    // The exit code depends on the save ratio alone, and exactly 2.0 still passes; the estimate is
    // only reported.
    return ours / raw <= kRatioTarget ? 0 : 1;
}
