// The pull's finance, feed, map feature, medication and chute rows.

#include "data/sync/sync_pull_records.h"

#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "data/sync/pull_values.h"

namespace bovira::sync {

namespace {

namespace entity = queue::entity;
using pull::dateTime;
using pull::number;
using pull::text;
using pull::textOrNull;

// The rows of an array that have an id; such a row is written unless its own
// change waits in the queue.
template <typename Row, typename Read>
QList<Pulled<Row>> readQueueable(const Json &envelope, const char *array, PullFailures &failures, Read read)
{
    QList<Pulled<Row>> rows;
    pull::forEachObject(envelope, array, [&](const Json &object) {
        const std::optional<QString> id = pull::rowId(object);
        if (!id)
            return;
        Pulled<Row> pulled{*id, {}, {}};
        readInto(pulled, [&] { return read(object, *id); });
        failures.note(pulled.failure, true);
        rows.append(std::move(pulled));
    });
    return rows;
}

// Writes each row whose own change does not wait in the queue.
template <typename Row, typename Write>
void addUnqueuedWrites(PullWrites &writes, db::AppDatabase &database, const QList<Pulled<Row>> &rows,
                       QLatin1String queueEntity, Write write)
{
    writes.add(rows.size(), [&database, &rows, queueEntity, write](qsizetype i) {
        const Pulled<Row> &pulled = rows.at(i);
        if (database.hasPendingForEntity(queueEntity, pulled.id))
            return;
        if (pulled.failure)
            std::rethrow_exception(pulled.failure);
        write(pulled.row);
    });
}

// Writes every row.
template <typename Row, typename Write>
void addWrites(PullWrites &writes, const QList<Pulled<Row>> &rows, Write write)
{
    writes.add(rows.size(), [&rows, write](qsizetype i) {
        const Pulled<Row> &pulled = rows.at(i);
        if (pulled.failure)
            std::rethrow_exception(pulled.failure);
        write(pulled.row);
    });
}

QList<PulledTransaction> readTransactions(const Json &envelope, PullFailures &failures)
{
    QList<PulledTransaction> transactions;
    pull::forEachObject(envelope, "livestock_transactions", [&](const Json &tx) {
        const std::optional<QString> txId = pull::rowId(tx);
        if (!txId)
            return;
        PulledTransaction pulled{*txId, {}, {}, {}};
        const QString &id = pulled.id;
        try {
            pulled.row = db::LivestockTransactionsCompanion{
                .id = id, .farmId = text(tx, "farm"), .type = text(tx, "type"), .occurredAt = text(tx, "occurred_at"),
                .counterparty = text(tx, "counterparty"), .totalAmount = number(tx, "total_amount", 0.0),
                .currency = text(tx, "currency", QStringLiteral("BRL")),
                .pricingUnit = text(tx, "pricing_unit", QStringLiteral("head")), .unitPrice = number(tx, "unit_price"),
                .saleStatus = text(tx, "sale_status"), .documentRef = text(tx, "document_ref"), .notes = text(tx, "notes"),
                .createdAt = dateTime(tx, "created_at"), .updatedAt = dateTime(tx, "updated_at"), .dirty = false};
            pull::forEachObject(tx, "items", [&](const Json &item) {
                const std::optional<QString> itemId = pull::rowId(item);
                if (!itemId)
                    return;
                pulled.items.append(db::LivestockTransactionItemsCompanion{
                    .id = *itemId, .transactionId = id, .cattleId = text(item, "cattle"),
                    .cattleUid = text(item, "cattle_uid"), .amount = number(item, "amount", 0.0),
                    .weightKg = number(item, "weight_kg"), .notes = text(item, "notes")});
            });
        } catch (...) {
            pulled.failure = std::current_exception();
        }
        failures.note(pulled.failure, true);
        transactions.append(std::move(pulled));
    });
    return transactions;
}

void readFinanceAndFeed(const Json &envelope, PullFailures &failures, PulledRecords &records)
{
    records.transactions = readTransactions(envelope, failures);
    records.expenses = readQueueable<db::FarmExpensesCompanion>(envelope, "farm_expenses", failures,
                                                                [](const Json &e, const QString &id) {
        return db::FarmExpensesCompanion{
            .id = id, .farmId = text(e, "farm"), .category = text(e, "category", QStringLiteral("other")),
            .amount = number(e, "amount", 0.0), .currency = text(e, "currency", QStringLiteral("BRL")),
            .expenseDate = text(e, "expense_date"), .scope = text(e, "scope", QStringLiteral("farm")),
            .cattleId = textOrNull(e, "cattle"), .moduleId = textOrNull(e, "module"),
            .paddockId = textOrNull(e, "paddock"), .mapLotId = textOrNull(e, "map_lot_id"),
            .feedSupplyId = textOrNull(e, "feed_supply"), .chuteVaccineId = textOrNull(e, "chute_vaccine"),
            .allocatedKg = number(e, "allocated_kg"), .notes = text(e, "notes"),
            .createdAt = dateTime(e, "created_at"), .updatedAt = dateTime(e, "updated_at"), .dirty = false};
    });
    records.costParams = readQueueable<db::FarmCostParamsLocalCompanion>(envelope, "farm_cost_params", failures,
                                                                         [](const Json &p, const QString &id) {
        return db::FarmCostParamsLocalCompanion{
            .id = id, .farmId = text(p, "farm"),
            .dailyHoldingCostPerHead = number(p, "daily_holding_cost_per_head", 0.0),
            .currency = text(p, "currency", QStringLiteral("BRL")), .effectiveFrom = text(p, "effective_from"),
            .notes = text(p, "notes"), .createdAt = dateTime(p, "created_at"), .updatedAt = dateTime(p, "updated_at"),
            .dirty = false};
    });
    records.feedProducts = readQueueable<db::FeedProductsCompanion>(envelope, "feed_products", failures,
                                                                    [](const Json &p, const QString &id) {
        return db::FeedProductsCompanion{
            .id = id, .farmId = text(p, "farm"), .name = text(p, "name"),
            .defaultPricePerKg = number(p, "default_price_per_kg", 0.0),
            .defaultConsumptionMode = text(p, "default_consumption_mode", QStringLiteral("fixed_per_head")),
            .defaultExpectedValue = number(p, "default_expected_value", 0.0),
            .isActive = pull::flagTrueUnlessFalse(p, "is_active"), .notes = text(p, "notes"),
            .createdAt = dateTime(p, "created_at"), .updatedAt = dateTime(p, "updated_at"), .dirty = false};
    });
    records.programs = readQueueable<db::LotSupplementProgramsCompanion>(envelope, "lot_supplement_programs", failures,
                                                                         [](const Json &p, const QString &id) {
        return db::LotSupplementProgramsCompanion{
            .id = id, .farmId = text(p, "farm"), .productId = text(p, "product"), .productName = text(p, "product_name"),
            .mapLotId = textOrNull(p, "map_lot_id"), .paddockId = textOrNull(p, "paddock"),
            .consumptionMode = text(p, "consumption_mode", QStringLiteral("fixed_per_head")),
            .expectedValue = number(p, "expected_value", 0.0),
            .costAllocation = text(p, "cost_allocation", QStringLiteral("equal")),
            .status = text(p, "status", QStringLiteral("active")), .startedOn = text(p, "started_on"),
            .pausedOn = textOrNull(p, "paused_on"), .notes = text(p, "notes"), .createdAt = dateTime(p, "created_at"),
            .updatedAt = dateTime(p, "updated_at"), .dirty = false};
    });
    records.supplies = readQueueable<db::FeedSupplyEventsCompanion>(envelope, "feed_supply_events", failures,
                                                                    [](const Json &e, const QString &id) {
        return db::FeedSupplyEventsCompanion{
            .id = id, .farmId = text(e, "farm"), .programId = text(e, "program"), .productId = textOrNull(e, "product"),
            .productName = text(e, "product_name"), .mapLotId = textOrNull(e, "map_lot_id"),
            .paddockId = textOrNull(e, "paddock"), .supplyDate = text(e, "supply_date"),
            .quantityKg = number(e, "quantity_kg", 0.0), .pricePerKg = number(e, "price_per_kg", 0.0),
            .totalAmount = number(e, "total_amount", 0.0), .currency = text(e, "currency", QStringLiteral("BRL")),
            .headCount = pull::integer(e, "head_count"), .notes = text(e, "notes"),
            .createdAt = dateTime(e, "created_at"), .updatedAt = dateTime(e, "updated_at"), .dirty = false};
    });
    records.seasons = readQueueable<db::FarmSeasonConfigsCompanion>(envelope, "farm_season_configs", failures,
                                                                    [](const Json &s, const QString &id) {
        return db::FarmSeasonConfigsCompanion{
            .id = id, .farmId = text(s, "farm"), .dryStartMonth = pull::integer(s, "dry_start_month", 5),
            .dryEndMonth = pull::integer(s, "dry_end_month", 9), .baseGmdDry = number(s, "base_gmd_dry", 0.15),
            .baseGmdWet = number(s, "base_gmd_wet", 0.4), .cochoFactorActive = number(s, "cocho_factor_active", 1.3),
            .cochoFactorPaused = number(s, "cocho_factor_paused", 1.05),
            .cochoFactorNone = number(s, "cocho_factor_none", 1.0), .notes = text(s, "notes"),
            .createdAt = dateTime(s, "created_at"), .updatedAt = dateTime(s, "updated_at"), .dirty = false};
    });
    // Gain corrections are the server's alone: no queue check.
    pull::forEachObject(envelope, "cattle_gmd_biases", [&](const Json &b) {
        const std::optional<QString> id = pull::rowId(b);
        const QString cattleId = text(b, "cattle");
        if (!id || cattleId.isEmpty())
            return;
        Pulled<db::CattleGmdBiasesCompanion> pulled{*id, {}, {}};
        readInto(pulled, [&] {
            return db::CattleGmdBiasesCompanion{
                .id = *id, .cattleId = cattleId, .biasKgDay = number(b, "bias_kg_day", 0.0),
                .lastErrorKgDay = number(b, "last_error_kg_day"), .sampleCount = pull::integer(b, "sample_count", 0),
                .updatedAt = dateTime(b, "updated_at")};
        });
        failures.note(pulled.failure, false);
        records.gainCorrections.append(std::move(pulled));
    });
}

QString encodedOr(const Json &row, const char *key, const QString &fallback)
{
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return fallback;
    return QString::fromStdString(it->dump());
}

void readMapAndChute(const Json &envelope, PullFailures &failures, PulledRecords &records)
{
    records.mapFeatures = readQueueable<db::MapFeaturesLocalCompanion>(envelope, "map_features", failures,
                                                                       [](const Json &f, const QString &id) {
        return db::MapFeaturesLocalCompanion{
            .id = id, .farmId = text(f, "farm"), .name = text(f, "name"),
            .featureType = text(f, "feature_type", QStringLiteral("point")),
            .geometryJson = pull::geometry(f, "geometry").value_or(QString()),
            .color = text(f, "color", QStringLiteral("#FF9800")), .notes = text(f, "notes"), .isActive = true,
            .updatedAt = dateTime(f, "updated_at")};
    });
    // An entry of the catalogue without a farm is skipped.
    pull::forEachObject(envelope, "farm_vaccines", [&](const Json &v) {
        const std::optional<QString> id = pull::rowId(v);
        if (!id)
            return;
        const QString farmId = text(v, "farm");
        if (farmId.isEmpty())
            return;
        Pulled<db::FarmVaccinesCompanion> pulled{*id, {}, {}};
        readInto(pulled, [&] {
            return db::FarmVaccinesCompanion{
                .id = *id, .farmId = farmId, .name = text(v, "name"), .kind = text(v, "kind", QStringLiteral("vaccine")),
                .doseBasis = text(v, "dose_basis", QStringLiteral("per_head")), .doseAmount = number(v, "dose_amount", 0.0),
                .volumeUnit = text(v, "volume_unit", QStringLiteral("ml")), .weightPerDoseKg = number(v, "weight_per_dose_kg"),
                .costBasis = text(v, "cost_basis", QStringLiteral("per_application")), .costAmount = number(v, "cost_amount"),
                .createdAt = dateTime(v, "created_at"), .updatedAt = dateTime(v, "updated_at"), .dirty = false};
        });
        failures.note(pulled.failure, true);
        records.vaccines.append(std::move(pulled));
    });
    pull::forEachObject(envelope, "chute_sessions", [&](const Json &s) {
        const std::optional<QString> id = pull::rowId(s);
        if (!id)
            return;
        Pulled<db::ChuteSessionsLocalCompanion> pulled{*id, {}, {}};
        readInto(pulled, [&] {
            return db::ChuteSessionsLocalCompanion{
                .id = *id, .farmId = text(s, "farm"), .name = text(s, "name"),
                .status = text(s, "status", QStringLiteral("active")), .startedAt = dateTime(s, "started_at"),
                .completedAt = dateTime(s, "completed_at"), .recordCount = pull::integer(s, "record_count", 0),
                .separationsJson = encodedOr(s, "separations", QStringLiteral("[]")),
                .assignmentsJson = encodedOr(s, "separation_assignments", QStringLiteral("{}"))};
        });
        failures.note(pulled.failure, false);
        records.chuteSessions.append(std::move(pulled));
    });
    pull::forEachObject(envelope, "chute_records", [&](const Json &r) {
        Pulled<db::ChuteRecordsLocalCompanion> pulled;
        try {
            const std::optional<double> weight = number(r, "weight_kg"); // read first: bad text fails
            const std::optional<QString> id = pull::rowId(r);
            const QString sessionId = text(r, "session");
            const QString cattleId = text(r, "cattle");
            if (!id || sessionId.isEmpty() || cattleId.isEmpty() || !weight)
                return;
            pulled.id = *id;
            pulled.row = db::ChuteRecordsLocalCompanion{
                .id = *id, .sessionId = sessionId, .cattleId = cattleId, .sequence = pull::integer(r, "sequence", 0),
                .weightKg = *weight, .recordedAt = dateTime(r, "recorded_at"),
                .pregnancyStatus = text(r, "pregnancy_status"), .notes = text(r, "notes"),
                .wasCreated = pull::flagTrueOnlyIfTrue(r, "was_created")};
        } catch (...) {
            pulled.failure = std::current_exception();
        }
        failures.note(pulled.failure, false);
        records.chuteRecords.append(std::move(pulled));
    });
}

} // namespace

PulledRecords readPulledRecords(const Json &envelope, PullFailures &failures)
{
    PulledRecords records;
    readFinanceAndFeed(envelope, failures, records);
    readMapAndChute(envelope, failures, records);
    return records;
}

void addRecordWrites(PullWrites &writes, db::AppDatabase &database, const PulledRecords &records)
{
    writes.add(records.transactions.size(), [&database, &records](qsizetype i) {
        const PulledTransaction &tx = records.transactions.at(i);
        if (database.hasPendingForEntity(entity::kLivestockTransaction, tx.id))
            return;
        if (tx.failure)
            std::rethrow_exception(tx.failure);
        database.upsertLivestockTx(tx.row);
        // The lines become exactly the pulled ones.
        database.deleteLivestockTxItems(tx.id);
        for (const db::LivestockTransactionItemsCompanion &item : tx.items)
            database.upsertLivestockTxItem(item);
    });
    const auto upsertExpense = [&database](const db::FarmExpensesCompanion &row) { database.upsertFarmExpense(row); };
    addUnqueuedWrites(writes, database, records.expenses, entity::kFarmExpense, upsertExpense);
    const auto upsertCostParams = [&database](const db::FarmCostParamsLocalCompanion &row) {
        database.upsertFarmCostParams(row);
    };
    addUnqueuedWrites(writes, database, records.costParams, entity::kFarmCostParams, upsertCostParams);
    const auto upsertProduct = [&database](const db::FeedProductsCompanion &row) { database.upsertFeedProduct(row); };
    addUnqueuedWrites(writes, database, records.feedProducts, entity::kFeedProduct, upsertProduct);
    const auto upsertProgram = [&database](const db::LotSupplementProgramsCompanion &row) {
        database.upsertLotProgram(row);
    };
    addUnqueuedWrites(writes, database, records.programs, entity::kLotSupplementProgram, upsertProgram);
    const auto upsertSupply = [&database](const db::FeedSupplyEventsCompanion &row) { database.upsertFeedSupply(row); };
    addUnqueuedWrites(writes, database, records.supplies, entity::kFeedSupplyEvent, upsertSupply);
    const auto upsertSeason = [&database](const db::FarmSeasonConfigsCompanion &row) {
        database.upsertSeasonConfig(row);
    };
    addUnqueuedWrites(writes, database, records.seasons, entity::kFarmSeasonConfig, upsertSeason);
    addWrites(writes, records.gainCorrections,
              [&database](const db::CattleGmdBiasesCompanion &row) { database.upsertGmdBias(row); });

    const auto upsertFeature = [&database](const db::MapFeaturesLocalCompanion &row) {
        database.upsertMapFeature(row);
    };
    addUnqueuedWrites(writes, database, records.mapFeatures, entity::kMapFeature, upsertFeature);
    const auto upsertVaccine = [&database](const db::FarmVaccinesCompanion &row) { database.upsertFarmVaccine(row); };
    addUnqueuedWrites(writes, database, records.vaccines, entity::kFarmVaccine, upsertVaccine);
    addWrites(writes, records.chuteSessions,
              [&database](const db::ChuteSessionsLocalCompanion &row) { database.upsertChuteSession(row); });
    addWrites(writes, records.chuteRecords,
              [&database](const db::ChuteRecordsLocalCompanion &row) { database.upsertChuteRecord(row); });
}

} // namespace bovira::sync
