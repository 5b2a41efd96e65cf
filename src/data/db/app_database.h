#pragma once

#include "data/db/database.h"
#include "data/db/tables/all_tables.h"

#include <optional>

namespace bovira::db {

// The local database of one user: the 22 tables and their named queries.
class AppDatabase : public Database
{
    Q_OBJECT
public:
    explicit AppDatabase(PathResolver resolvePath, QObject *parent = nullptr);

    static constexpr int kSchemaVersion = 11;

    // Table definitions.
    const FarmsTable &farms() const { return m_farms; }
    const ModulesTable &modules() const { return m_modules; }
    const PaddocksTable &paddocks() const { return m_paddocks; }
    const CattleTable &cattle() const { return m_cattle; }
    const SyncMetaTable &syncMeta() const { return m_syncMeta; }
    const SyncQueueTable &syncQueue() const { return m_syncQueue; }
    const SyncConflictsTable &syncConflicts() const { return m_syncConflicts; }
    const ChuteSessionsLocalTable &chuteSessionsLocal() const { return m_chuteSessionsLocal; }
    const ChuteRecordsLocalTable &chuteRecordsLocal() const { return m_chuteRecordsLocal; }
    const MapFeaturesLocalTable &mapFeaturesLocal() const { return m_mapFeaturesLocal; }
    const SavedReportsTable &savedReports() const { return m_savedReports; }
    const LivestockTransactionsTable &livestockTransactions() const { return m_livestockTransactions; }
    const LivestockTransactionItemsTable &livestockTransactionItems() const { return m_livestockTransactionItems; }
    const FarmExpensesTable &farmExpenses() const { return m_farmExpenses; }
    const FarmCostParamsLocalTable &farmCostParamsLocal() const { return m_farmCostParamsLocal; }
    const WeightRecordsTable &weightRecords() const { return m_weightRecords; }
    const FarmVaccinesTable &farmVaccines() const { return m_farmVaccines; }
    const FeedProductsTable &feedProducts() const { return m_feedProducts; }
    const LotSupplementProgramsTable &lotSupplementPrograms() const { return m_lotSupplementPrograms; }
    const FeedSupplyEventsTable &feedSupplyEvents() const { return m_feedSupplyEvents; }
    const FarmSeasonConfigsTable &farmSeasonConfigs() const { return m_farmSeasonConfigs; }
    const CattleGmdBiasesTable &cattleGmdBiases() const { return m_cattleGmdBiases; }

    // Farms.
    // Every farm, active or not, by name in byte order.
    QList<FarmRow> listFarms();
    std::optional<FarmRow> getFarm(const QString &farmId);
    void upsertFarm(const FarmsCompanion &farm);

protected:
    void prepareSchema(Connection &connection) override;

private:
    FarmsTable m_farms;
    ModulesTable m_modules;
    PaddocksTable m_paddocks;
    CattleTable m_cattle;
    SyncMetaTable m_syncMeta;
    SyncQueueTable m_syncQueue;
    SyncConflictsTable m_syncConflicts;
    ChuteSessionsLocalTable m_chuteSessionsLocal;
    ChuteRecordsLocalTable m_chuteRecordsLocal;
    MapFeaturesLocalTable m_mapFeaturesLocal;
    SavedReportsTable m_savedReports;
    LivestockTransactionsTable m_livestockTransactions;
    LivestockTransactionItemsTable m_livestockTransactionItems;
    FarmExpensesTable m_farmExpenses;
    FarmCostParamsLocalTable m_farmCostParamsLocal;
    WeightRecordsTable m_weightRecords;
    FarmVaccinesTable m_farmVaccines;
    FeedProductsTable m_feedProducts;
    LotSupplementProgramsTable m_lotSupplementPrograms;
    FeedSupplyEventsTable m_feedSupplyEvents;
    FarmSeasonConfigsTable m_farmSeasonConfigs;
    CattleGmdBiasesTable m_cattleGmdBiases;
};

} // namespace bovira::db
