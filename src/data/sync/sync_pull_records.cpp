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

// The rows of an array whose own change does not wait in the queue.
template <typename Apply>
void forEachUnqueued(db::AppDatabase &database, const Json &envelope, const char *array, QLatin1String queueEntity,
                     Apply apply)
{
    for (const Json &row : pull::asList(envelope, array)) {
        const std::optional<QString> id = pull::rowId(row);
        if (!id || database.hasPendingForEntity(queueEntity, *id))
            continue;
        apply(row, *id);
    }
}

void applyTransactions(db::AppDatabase &database, const Json &envelope)
{
    forEachUnqueued(database, envelope, "livestock_transactions", entity::kLivestockTransaction,
                    [&database](const Json &tx, const QString &id) {
        database.upsertLivestockTx(db::LivestockTransactionsCompanion{
            .id = id, .farmId = text(tx, "farm"), .type = text(tx, "type"), .occurredAt = text(tx, "occurred_at"),
            .counterparty = text(tx, "counterparty"), .totalAmount = number(tx, "total_amount", 0.0),
            .currency = text(tx, "currency", QStringLiteral("BRL")),
            .pricingUnit = text(tx, "pricing_unit", QStringLiteral("head")), .unitPrice = number(tx, "unit_price"),
            .saleStatus = text(tx, "sale_status"), .documentRef = text(tx, "document_ref"), .notes = text(tx, "notes"),
            .createdAt = dateTime(tx, "created_at"), .updatedAt = dateTime(tx, "updated_at"), .dirty = false});
        // The lines become exactly the pulled ones.
        database.deleteLivestockTxItems(id);
        for (const Json &item : pull::asList(tx, "items")) {
            const std::optional<QString> itemId = pull::rowId(item);
            if (!itemId)
                continue;
            database.upsertLivestockTxItem(db::LivestockTransactionItemsCompanion{
                .id = *itemId, .transactionId = id, .cattleId = text(item, "cattle"),
                .cattleUid = text(item, "cattle_uid"), .amount = number(item, "amount", 0.0),
                .weightKg = number(item, "weight_kg"), .notes = text(item, "notes")});
        }
    });
}

void applyExpenses(db::AppDatabase &database, const Json &envelope)
{
    forEachUnqueued(database, envelope, "farm_expenses", entity::kFarmExpense, [&database](const Json &e, const QString &id) {
        database.upsertFarmExpense(db::FarmExpensesCompanion{
            .id = id, .farmId = text(e, "farm"), .category = text(e, "category", QStringLiteral("other")),
            .amount = number(e, "amount", 0.0), .currency = text(e, "currency", QStringLiteral("BRL")),
            .expenseDate = text(e, "expense_date"), .scope = text(e, "scope", QStringLiteral("farm")),
            .cattleId = textOrNull(e, "cattle"), .moduleId = textOrNull(e, "module"),
            .paddockId = textOrNull(e, "paddock"), .mapLotId = textOrNull(e, "map_lot_id"),
            .feedSupplyId = textOrNull(e, "feed_supply"), .chuteVaccineId = textOrNull(e, "chute_vaccine"),
            .allocatedKg = number(e, "allocated_kg"), .notes = text(e, "notes"),
            .createdAt = dateTime(e, "created_at"), .updatedAt = dateTime(e, "updated_at"), .dirty = false});
    });
}

void applyCostParams(db::AppDatabase &database, const Json &envelope)
{
    forEachUnqueued(database, envelope, "farm_cost_params", entity::kFarmCostParams, [&database](const Json &p, const QString &id) {
        database.upsertFarmCostParams(db::FarmCostParamsLocalCompanion{
            .id = id, .farmId = text(p, "farm"),
            .dailyHoldingCostPerHead = number(p, "daily_holding_cost_per_head", 0.0),
            .currency = text(p, "currency", QStringLiteral("BRL")), .effectiveFrom = text(p, "effective_from"),
            .notes = text(p, "notes"), .createdAt = dateTime(p, "created_at"), .updatedAt = dateTime(p, "updated_at"),
            .dirty = false});
    });
}

void applyFeed(db::AppDatabase &database, const Json &envelope)
{
    forEachUnqueued(database, envelope, "feed_products", entity::kFeedProduct, [&database](const Json &p, const QString &id) {
        database.upsertFeedProduct(db::FeedProductsCompanion{
            .id = id, .farmId = text(p, "farm"), .name = text(p, "name"),
            .defaultPricePerKg = number(p, "default_price_per_kg", 0.0),
            .defaultConsumptionMode = text(p, "default_consumption_mode", QStringLiteral("fixed_per_head")),
            .defaultExpectedValue = number(p, "default_expected_value", 0.0),
            .isActive = pull::flagTrueUnlessFalse(p, "is_active"), .notes = text(p, "notes"),
            .createdAt = dateTime(p, "created_at"), .updatedAt = dateTime(p, "updated_at"), .dirty = false});
    });
    forEachUnqueued(database, envelope, "lot_supplement_programs", entity::kLotSupplementProgram,
                    [&database](const Json &p, const QString &id) {
        database.upsertLotProgram(db::LotSupplementProgramsCompanion{
            .id = id, .farmId = text(p, "farm"), .productId = text(p, "product"), .productName = text(p, "product_name"),
            .mapLotId = textOrNull(p, "map_lot_id"), .paddockId = textOrNull(p, "paddock"),
            .consumptionMode = text(p, "consumption_mode", QStringLiteral("fixed_per_head")),
            .expectedValue = number(p, "expected_value", 0.0),
            .costAllocation = text(p, "cost_allocation", QStringLiteral("equal")),
            .status = text(p, "status", QStringLiteral("active")), .startedOn = text(p, "started_on"),
            .pausedOn = textOrNull(p, "paused_on"), .notes = text(p, "notes"), .createdAt = dateTime(p, "created_at"),
            .updatedAt = dateTime(p, "updated_at"), .dirty = false});
    });
    forEachUnqueued(database, envelope, "feed_supply_events", entity::kFeedSupplyEvent, [&database](const Json &e, const QString &id) {
        database.upsertFeedSupply(db::FeedSupplyEventsCompanion{
            .id = id, .farmId = text(e, "farm"), .programId = text(e, "program"), .productId = textOrNull(e, "product"),
            .productName = text(e, "product_name"), .mapLotId = textOrNull(e, "map_lot_id"),
            .paddockId = textOrNull(e, "paddock"), .supplyDate = text(e, "supply_date"),
            .quantityKg = number(e, "quantity_kg", 0.0), .pricePerKg = number(e, "price_per_kg", 0.0),
            .totalAmount = number(e, "total_amount", 0.0), .currency = text(e, "currency", QStringLiteral("BRL")),
            .headCount = pull::integer(e, "head_count"), .notes = text(e, "notes"),
            .createdAt = dateTime(e, "created_at"), .updatedAt = dateTime(e, "updated_at"), .dirty = false});
    });
    forEachUnqueued(database, envelope, "farm_season_configs", entity::kFarmSeasonConfig, [&database](const Json &s, const QString &id) {
        database.upsertSeasonConfig(db::FarmSeasonConfigsCompanion{
            .id = id, .farmId = text(s, "farm"), .dryStartMonth = pull::integer(s, "dry_start_month", 5),
            .dryEndMonth = pull::integer(s, "dry_end_month", 9), .baseGmdDry = number(s, "base_gmd_dry", 0.15),
            .baseGmdWet = number(s, "base_gmd_wet", 0.4), .cochoFactorActive = number(s, "cocho_factor_active", 1.3),
            .cochoFactorPaused = number(s, "cocho_factor_paused", 1.05),
            .cochoFactorNone = number(s, "cocho_factor_none", 1.0), .notes = text(s, "notes"),
            .createdAt = dateTime(s, "created_at"), .updatedAt = dateTime(s, "updated_at"), .dirty = false});
    });
    // Gain corrections are the server's alone: no queue check.
    for (const Json &b : pull::asList(envelope, "cattle_gmd_biases")) {
        const std::optional<QString> id = pull::rowId(b);
        const QString cattleId = text(b, "cattle");
        if (!id || cattleId.isEmpty())
            continue;
        database.upsertGmdBias(db::CattleGmdBiasesCompanion{
            .id = *id, .cattleId = cattleId, .biasKgDay = number(b, "bias_kg_day", 0.0),
            .lastErrorKgDay = number(b, "last_error_kg_day"), .sampleCount = pull::integer(b, "sample_count", 0),
            .updatedAt = dateTime(b, "updated_at")});
    }
}

QString encodedOr(const Json &row, const char *key, const QString &fallback)
{
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return fallback;
    return QString::fromStdString(it->dump());
}

} // namespace

void applyMapAndChutePull(db::AppDatabase &database, const Json &envelope)
{
    forEachUnqueued(database, envelope, "map_features", entity::kMapFeature, [&database](const Json &f, const QString &id) {
        database.upsertMapFeature(db::MapFeaturesLocalCompanion{
            .id = id, .farmId = text(f, "farm"), .name = text(f, "name"),
            .featureType = text(f, "feature_type", QStringLiteral("point")),
            .geometryJson = pull::geometry(f, "geometry").value_or(QString()),
            .color = text(f, "color", QStringLiteral("#FF9800")), .notes = text(f, "notes"), .isActive = true,
            .updatedAt = dateTime(f, "updated_at")});
    });
    forEachUnqueued(database, envelope, "farm_vaccines", entity::kFarmVaccine, [&database](const Json &v, const QString &id) {
        const QString farmId = text(v, "farm");
        if (farmId.isEmpty())
            return;
        database.upsertFarmVaccine(db::FarmVaccinesCompanion{
            .id = id, .farmId = farmId, .name = text(v, "name"), .kind = text(v, "kind", QStringLiteral("vaccine")),
            .doseBasis = text(v, "dose_basis", QStringLiteral("per_head")), .doseAmount = number(v, "dose_amount", 0.0),
            .volumeUnit = text(v, "volume_unit", QStringLiteral("ml")), .weightPerDoseKg = number(v, "weight_per_dose_kg"),
            .costBasis = text(v, "cost_basis", QStringLiteral("per_application")), .costAmount = number(v, "cost_amount"),
            .createdAt = dateTime(v, "created_at"), .updatedAt = dateTime(v, "updated_at"), .dirty = false});
    });
    for (const Json &s : pull::asList(envelope, "chute_sessions")) {
        const std::optional<QString> id = pull::rowId(s);
        if (!id)
            continue;
        database.upsertChuteSession(db::ChuteSessionsLocalCompanion{
            .id = *id, .farmId = text(s, "farm"), .name = text(s, "name"),
            .status = text(s, "status", QStringLiteral("active")), .startedAt = dateTime(s, "started_at"),
            .completedAt = dateTime(s, "completed_at"), .recordCount = pull::integer(s, "record_count", 0),
            .separationsJson = encodedOr(s, "separations", QStringLiteral("[]")),
            .assignmentsJson = encodedOr(s, "separation_assignments", QStringLiteral("{}"))});
    }
    for (const Json &r : pull::asList(envelope, "chute_records")) {
        const std::optional<double> weight = number(r, "weight_kg"); // read first: bad text fails
        const std::optional<QString> id = pull::rowId(r);
        const QString sessionId = text(r, "session");
        const QString cattleId = text(r, "cattle");
        if (!id || sessionId.isEmpty() || cattleId.isEmpty() || !weight)
            continue;
        database.upsertChuteRecord(db::ChuteRecordsLocalCompanion{
            .id = *id, .sessionId = sessionId, .cattleId = cattleId, .sequence = pull::integer(r, "sequence", 0),
            .weightKg = *weight, .recordedAt = dateTime(r, "recorded_at"),
            .pregnancyStatus = text(r, "pregnancy_status"), .notes = text(r, "notes"),
            .wasCreated = pull::flagTrueOnlyIfTrue(r, "was_created")});
    }
}

void applyFinanceAndFeedPull(db::AppDatabase &database, const Json &envelope)
{
    applyTransactions(database, envelope);
    applyExpenses(database, envelope);
    applyCostParams(database, envelope);
    applyFeed(database, envelope);
}

} // namespace bovira::sync
