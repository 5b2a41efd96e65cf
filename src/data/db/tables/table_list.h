#pragma once

#include "data/db/table.h"

// The tables of the local database, each once, in the order in which a new
// file creates them: (definition, AppDatabase accessor). A table's place in
// this list is its index, and so its bit in write notifications. Adding a
// table: a line here, its declaration under tables/ (BOVIRA_DECLARE_TABLE),
// its creation in an upgrade step of schema.cpp, its source in CMake.
#define BOVIRA_TABLES(X)                                   \
    X(Farms, farms)                                        \
    X(Modules, modules)                                    \
    X(Paddocks, paddocks)                                  \
    X(Cattle, cattle)                                      \
    X(SyncMeta, syncMeta)                                  \
    X(SyncQueue, syncQueue)                                \
    X(SyncConflicts, syncConflicts)                        \
    X(ChuteSessionsLocal, chuteSessionsLocal)              \
    X(ChuteRecordsLocal, chuteRecordsLocal)                \
    X(MapFeaturesLocal, mapFeaturesLocal)                  \
    X(SavedReports, savedReports)                          \
    X(LivestockTransactions, livestockTransactions)        \
    X(LivestockTransactionItems, livestockTransactionItems) \
    X(FarmExpenses, farmExpenses)                          \
    X(FarmCostParamsLocal, farmCostParamsLocal)            \
    X(WeightRecords, weightRecords)                        \
    X(FarmVaccines, farmVaccines)                          \
    X(FeedProducts, feedProducts)                          \
    X(LotSupplementPrograms, lotSupplementPrograms)        \
    X(FeedSupplyEvents, feedSupplyEvents)                  \
    X(FarmSeasonConfigs, farmSeasonConfigs)                \
    X(CattleGmdBiases, cattleGmdBiases)

namespace bovira::db {

// Each table's index, by the name of its definition: table_index::Cattle.
namespace table_index {
#define BOVIRA_TABLE_INDEX(TableClass, accessor) TableClass,
enum : int { BOVIRA_TABLES(BOVIRA_TABLE_INDEX) count };
#undef BOVIRA_TABLE_INDEX
} // namespace table_index

static_assert(table_index::count <= kMaxTables, "write notifications hold one bit per table in a quint32");

} // namespace bovira::db
