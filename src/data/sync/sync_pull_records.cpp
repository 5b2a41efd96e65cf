// The pull's finance, feed, map feature, medication and chute rows.

#include "data/sync/sync_pull_records.h"

#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "data/sync/pull_answer.h"
#include "data/sync/pull_values.h"

namespace bovira::sync {

namespace {

namespace entity = queue::entity;
using pull::dateTime;
using pull::number;
using pull::text;
using pull::textOrNull;

// A transaction's own row, and its lines.
void writeTransaction(db::AppDatabase &database, const Json &tx, const QString &id)
{
    // The row and its lines are read in full before the first write, so a number that cannot be
    // read fails before anything of this transaction is touched. A missing total becomes 0.0,
    // while a missing unit price stays none: unknown is kept apart from zero.
    const db::LivestockTransactionsCompanion row = db::LivestockTransactionsCompanion{
                .id = id, .farmId = text(tx, "farm"), .type = text(tx, "type"), .occurredAt = text(tx, "occurred_at"),
                .counterparty = text(tx, "counterparty"), .totalAmount = number(tx, "total_amount", 0.0),
                .currency = text(tx, "currency", QStringLiteral("BRL")),
                .pricingUnit = text(tx, "pricing_unit", QStringLiteral("head")), .unitPrice = number(tx, "unit_price"),
                .saleStatus = text(tx, "sale_status"), .documentRef = text(tx, "document_ref"), .notes = text(tx, "notes"),
                .createdAt = dateTime(tx, "created_at"), .updatedAt = dateTime(tx, "updated_at"), .dirty = false};
    QList<db::LivestockTransactionItemsCompanion> items;
    pull::forEachObject(tx, "items", [&](const Json &item) {
        const std::optional<QString> itemId = pull::rowId(item);
        // This return leaves the callback for one item only: a line without a usable id is
        // dropped, and the transaction and its other lines are still written.
        if (!itemId)
            return;
        // The parent's id comes from the transaction being written, not from the item, so a line
        // cannot end up under another transaction.
        items.append(db::LivestockTransactionItemsCompanion{
                    .id = *itemId, .transactionId = id, .cattleId = text(item, "cattle"),
                    .cattleUid = text(item, "cattle_uid"), .amount = number(item, "amount", 0.0),
                    .weightKg = number(item, "weight_kg"), .notes = text(item, "notes")});
    });
    // The parent goes in before the lines that carry its id.
    database.upsertLivestockTx(row);
    // The lines become exactly the pulled ones.
    database.deleteLivestockTxItems(id);
    // With lines A and B stored and only B pulled, just B is left; upserts alone would have kept
    // A. If no line was collected, the transaction ends up with none.
    for (const db::LivestockTransactionItemsCompanion &item : std::as_const(items))
        database.upsertLivestockTxItem(item);
}

// Nothing is written during this call: it only adds steps to `writes`, which run later inside the
// pull's transaction, in the order added here. Products therefore come before the programs that
// name them, and programs before their supply events. Each addQueueableWrites call names the
// answer's array and the queue's entity for it, which need not be spelled alike, so a new table
// needs both.
void addFinanceAndFeedWrites(PullWrites &writes, db::AppDatabase &database, const PullAnswer &answer,
                             const WaitingCreatesPtr &creates)
{
    // One record fills two tables here, so a single callback does both the reading and the
    // writing. The calls below pass two: one that builds the row and one that stores it.
    addQueueableWrites(writes, database, answer, "livestock_transactions", entity::kLivestockTransaction, creates,
                       writeTransaction);
    addQueueableWrites(writes, database, answer, "farm_expenses", entity::kFarmExpense, creates,
                       [](const Json &e, const QString &id) {
        // The links to an animal, module, paddock, lot, supply or vaccine are read with
        // textOrNull, so a missing one is stored as none and not as an empty id. An expense
        // without a scope counts for the whole farm.
        return db::FarmExpensesCompanion{
            .id = id, .farmId = text(e, "farm"), .category = text(e, "category", QStringLiteral("other")),
            .amount = number(e, "amount", 0.0), .currency = text(e, "currency", QStringLiteral("BRL")),
            .expenseDate = text(e, "expense_date"), .scope = text(e, "scope", QStringLiteral("farm")),
            .cattleId = textOrNull(e, "cattle"), .moduleId = textOrNull(e, "module"),
            .paddockId = textOrNull(e, "paddock"), .mapLotId = textOrNull(e, "map_lot_id"),
            .feedSupplyId = textOrNull(e, "feed_supply"), .chuteVaccineId = textOrNull(e, "chute_vaccine"),
            .allocatedKg = number(e, "allocated_kg"), .notes = text(e, "notes"),
            .createdAt = dateTime(e, "created_at"), .updatedAt = dateTime(e, "updated_at"), .dirty = false};
    }, [](db::AppDatabase &db, const db::FarmExpensesCompanion &row) { db.upsertFarmExpense(row); });
    addQueueableWrites(writes, database, answer, "farm_cost_params", entity::kFarmCostParams, creates,
                       [](const Json &p, const QString &id) {
        // "effective_from" is kept as text, while the two timestamps are parsed into date-times.
        return db::FarmCostParamsLocalCompanion{
            .id = id, .farmId = text(p, "farm"),
            .dailyHoldingCostPerHead = number(p, "daily_holding_cost_per_head", 0.0),
            .currency = text(p, "currency", QStringLiteral("BRL")), .effectiveFrom = text(p, "effective_from"),
            .notes = text(p, "notes"), .createdAt = dateTime(p, "created_at"), .updatedAt = dateTime(p, "updated_at"),
            .dirty = false};
    }, [](db::AppDatabase &db, const db::FarmCostParamsLocalCompanion &row) { db.upsertFarmCostParams(row); });
    addQueueableWrites(writes, database, answer, "feed_products", entity::kFeedProduct, creates,
                       [](const Json &p, const QString &id) {
        // A product without "is_active" counts as active; only an explicit false switches it off.
        return db::FeedProductsCompanion{
            .id = id, .farmId = text(p, "farm"), .name = text(p, "name"),
            .defaultPricePerKg = number(p, "default_price_per_kg", 0.0),
            .defaultConsumptionMode = text(p, "default_consumption_mode", QStringLiteral("fixed_per_head")),
            .defaultExpectedValue = number(p, "default_expected_value", 0.0),
            .isActive = pull::flagTrueUnlessFalse(p, "is_active"), .notes = text(p, "notes"),
            .createdAt = dateTime(p, "created_at"), .updatedAt = dateTime(p, "updated_at"), .dirty = false};
    }, [](db::AppDatabase &db, const db::FeedProductsCompanion &row) { db.upsertFeedProduct(row); });
    addQueueableWrites(writes, database, answer, "lot_supplement_programs", entity::kLotSupplementProgram, creates,
                       [](const Json &p, const QString &id) {
        // The lot and the paddock may each be none, and nothing here demands that one of them is
        // set. The product's name is taken from this record, not looked up among the feed
        // products.
        return db::LotSupplementProgramsCompanion{
            .id = id, .farmId = text(p, "farm"), .productId = text(p, "product"), .productName = text(p, "product_name"),
            .mapLotId = textOrNull(p, "map_lot_id"), .paddockId = textOrNull(p, "paddock"),
            .consumptionMode = text(p, "consumption_mode", QStringLiteral("fixed_per_head")),
            .expectedValue = number(p, "expected_value", 0.0),
            .costAllocation = text(p, "cost_allocation", QStringLiteral("equal")),
            .status = text(p, "status", QStringLiteral("active")), .startedOn = text(p, "started_on"),
            .pausedOn = textOrNull(p, "paused_on"), .notes = text(p, "notes"), .createdAt = dateTime(p, "created_at"),
            .updatedAt = dateTime(p, "updated_at"), .dirty = false};
    }, [](db::AppDatabase &db, const db::LotSupplementProgramsCompanion &row) { db.upsertLotProgram(row); });
    addQueueableWrites(writes, database, answer, "feed_supply_events", entity::kFeedSupplyEvent, creates,
                       [](const Json &e, const QString &id) {
        // Amounts are stored as sent and never worked out here: a record with 120 kg at 2.5 per kg
        // but no "total_amount" gets a total of 0.0, not 300. A missing head count has no
        // fallback, so it is not turned into zero.
        return db::FeedSupplyEventsCompanion{
            .id = id, .farmId = text(e, "farm"), .programId = text(e, "program"), .productId = textOrNull(e, "product"),
            .productName = text(e, "product_name"), .mapLotId = textOrNull(e, "map_lot_id"),
            .paddockId = textOrNull(e, "paddock"), .supplyDate = text(e, "supply_date"),
            .quantityKg = number(e, "quantity_kg", 0.0), .pricePerKg = number(e, "price_per_kg", 0.0),
            .totalAmount = number(e, "total_amount", 0.0), .currency = text(e, "currency", QStringLiteral("BRL")),
            .headCount = pull::integer(e, "head_count"), .notes = text(e, "notes"),
            .createdAt = dateTime(e, "created_at"), .updatedAt = dateTime(e, "updated_at"), .dirty = false};
    }, [](db::AppDatabase &db, const db::FeedSupplyEventsCompanion &row) { db.upsertFeedSupply(row); });
    addQueueableWrites(writes, database, answer, "farm_season_configs", entity::kFarmSeasonConfig, creates,
                       [](const Json &s, const QString &id) {
        // Each fallback applies to its own key: a record that sends only "dry_start_month": 6 gets
        // a dry season from month 6 to month 9. The months are not checked against each other or
        // for range.
        return db::FarmSeasonConfigsCompanion{
            .id = id, .farmId = text(s, "farm"), .dryStartMonth = pull::integer(s, "dry_start_month", 5),
            .dryEndMonth = pull::integer(s, "dry_end_month", 9), .baseGmdDry = number(s, "base_gmd_dry", 0.15),
            .baseGmdWet = number(s, "base_gmd_wet", 0.4), .cochoFactorActive = number(s, "cocho_factor_active", 1.3),
            .cochoFactorPaused = number(s, "cocho_factor_paused", 1.05),
            .cochoFactorNone = number(s, "cocho_factor_none", 1.0), .notes = text(s, "notes"),
            .createdAt = dateTime(s, "created_at"), .updatedAt = dateTime(s, "updated_at"), .dirty = false};
    }, [](db::AppDatabase &db, const db::FarmSeasonConfigsCompanion &row) { db.upsertSeasonConfig(row); });
    // Gain corrections are the server's alone: no queue check.
    const PullAnswer::Rows biases = answer.rows("cattle_gmd_biases");
    // Each correction is a step of its own and is decoded only when that step runs, so a large
    // array is never held decoded as a whole.
    writes.add(biases.size(), [&database, biases](qsizetype i) {
        const Json b = biases.at(i);
        const std::optional<QString> id = pull::rowId(b);
        const QString cattleId = text(b, "cattle");
        // A correction that names no animal has nothing to apply to and is skipped without failing
        // the pull.
        if (!id || cattleId.isEmpty())
            return;
        // The bias and the sample count fall back to zero, but a missing last error stays none, so
        // "not known" differs from "no error".
        database.upsertGmdBias([&] {
            return db::CattleGmdBiasesCompanion{
                .id = *id, .cattleId = cattleId, .biasKgDay = number(b, "bias_kg_day", 0.0),
                .lastErrorKgDay = number(b, "last_error_kg_day"), .sampleCount = pull::integer(b, "sample_count", 0),
                .updatedAt = dateTime(b, "updated_at")};
        }());
    });
}

// Gives a nested value as compact JSON text for a text column. A list [1, 2] is stored as [1,2]; a
// plain text keeps its quotes, because the value is encoded and not read.
QString encodedOr(const Json &row, const char *key, const QString &fallback)
{
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return fallback;
    return QString::fromStdString(it->dump());
}

// As with the finance rows, this only adds steps. Sessions come before the chute records that name
// them. The tables treat the queue differently: map features go through addQueueableWrites,
// vaccines do the same kind of check by hand, sessions do not consult the queue, and chute records
// only settle their waiting create.
void addMapAndChuteWrites(PullWrites &writes, db::AppDatabase &database, const PullAnswer &answer,
                          const WaitingCreatesPtr &creates)
{
    addQueueableWrites(writes, database, answer, "map_features", entity::kMapFeature, creates,
                       [](const Json &f, const QString &id) {
        // A pulled feature is always stored as active; the record is not asked. Without a geometry
        // the column gets an empty text and not none.
        return db::MapFeaturesLocalCompanion{
            .id = id, .farmId = text(f, "farm"), .name = text(f, "name"),
            .featureType = text(f, "feature_type", QStringLiteral("point")),
            .geometryJson = pull::geometry(f, "geometry").value_or(QString()),
            .color = text(f, "color", QStringLiteral("#FF9800")), .notes = text(f, "notes"), .isActive = true,
            .updatedAt = dateTime(f, "updated_at")};
    }, [](db::AppDatabase &db, const db::MapFeaturesLocalCompanion &row) { db.upsertMapFeature(row); });
    // An entry of the catalogue without a farm is skipped.
    const PullAnswer::Rows vaccines = answer.rows("farm_vaccines");
    writes.add(vaccines.size(), [&database, vaccines, creates](qsizetype i) {
        const Json v = vaccines.at(i);
        const std::optional<QString> id = pull::rowId(v);
        if (!id)
            return;
        // Settling comes before the queue is asked. A create the server already holds would
        // otherwise still count as pending below, and the pulled row would be skipped. It also
        // comes before the farm check, so an entry without a farm still settles its create.
        creates->settle(database, entity::kFarmVaccine, *id);
        const QString farmId = text(v, "farm");
        // A change still waiting for this vaccine keeps the local version until a push has sent
        // it.
        if (farmId.isEmpty() || database.hasPendingForEntity(entity::kFarmVaccine, *id))
            return;
        database.upsertFarmVaccine([&] {
            return db::FarmVaccinesCompanion{
                .id = *id, .farmId = farmId, .name = text(v, "name"), .kind = text(v, "kind", QStringLiteral("vaccine")),
                .doseBasis = text(v, "dose_basis", QStringLiteral("per_head")), .doseAmount = number(v, "dose_amount", 0.0),
                .volumeUnit = text(v, "volume_unit", QStringLiteral("ml")), .weightPerDoseKg = number(v, "weight_per_dose_kg"),
                .costBasis = text(v, "cost_basis", QStringLiteral("per_application")), .costAmount = number(v, "cost_amount"),
                .createdAt = dateTime(v, "created_at"), .updatedAt = dateTime(v, "updated_at"), .dirty = false};
        }());
    });
    const PullAnswer::Rows sessions = answer.rows("chute_sessions");
    writes.add(sessions.size(), [&database, sessions](qsizetype i) {
        const Json s = sessions.at(i);
        const std::optional<QString> id = pull::rowId(s);
        if (!id)
            return;
        // A session without a status counts as active, and a missing "completed_at" leaves the end
        // time unset. The two encoded columns fall back to an empty list and an empty object, so
        // whoever parses them finds JSON of the expected shape even when the server sent nothing.
        database.upsertChuteSession([&] {
            return db::ChuteSessionsLocalCompanion{
                .id = *id, .farmId = text(s, "farm"), .name = text(s, "name"),
                .status = text(s, "status", QStringLiteral("active")), .startedAt = dateTime(s, "started_at"),
                .completedAt = dateTime(s, "completed_at"), .recordCount = pull::integer(s, "record_count", 0),
                .separationsJson = encodedOr(s, "separations", QStringLiteral("[]")),
                .assignmentsJson = encodedOr(s, "separation_assignments", QStringLiteral("{}"))};
        }());
    });
    const PullAnswer::Rows records = answer.rows("chute_records");
    writes.add(records.size(), [&database, records, creates](qsizetype i) {
        const Json r = records.at(i);
        const std::optional<double> weight = number(r, "weight_kg"); // read first: bad text fails
        const std::optional<QString> id = pull::rowId(r);
        // The create is settled as soon as the id is known, before the other fields are checked: a
        // record skipped below for lack of a session or an animal is still one the server holds,
        // and must not be sent again as new.
        if (id)
            creates->settle(database, entity::kChuteRecord, *id);
        const QString sessionId = text(r, "session");
        const QString cattleId = text(r, "cattle");
        // The test is for a missing weight, not for zero: a weight of 0 is stored, while a record
        // without one is skipped and not given a made-up 0.
        if (!id || sessionId.isEmpty() || cattleId.isEmpty() || !weight)
            return;
        // Sequence falls back to 0, and "was_created" counts only when it is explicitly true.
        database.upsertChuteRecord(db::ChuteRecordsLocalCompanion{
                .id = *id, .sessionId = sessionId, .cattleId = cattleId, .sequence = pull::integer(r, "sequence", 0),
                .weightKg = *weight, .recordedAt = dateTime(r, "recorded_at"),
                .pregnancyStatus = text(r, "pregnancy_status"), .notes = text(r, "notes"),
                .wasCreated = pull::flagTrueOnlyIfTrue(r, "was_created")});
    });
}

} // namespace

// The pull calls this after adding its animal and weight steps and before the step that collects
// the settled queue entries. That order matters: the steps added here settle creates too, and any
// that ran after the collecting step would be left out of the result.
void addRecordWrites(PullWrites &writes, db::AppDatabase &database, const PullAnswer &answer,
                     const WaitingCreatesPtr &creates)
{
    addFinanceAndFeedWrites(writes, database, answer, creates);
    addMapAndChuteWrites(writes, database, answer, creates);
}

} // namespace bovira::sync
