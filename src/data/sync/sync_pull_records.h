#pragma once

#include "data/db/tables/all_tables.h"
#include "data/sync/pull_writes.h"
#include "util/json.h"

namespace bovira::db {
class AppDatabase;
}

namespace bovira::sync {

struct PulledTransaction
{
    QString id;
    db::LivestockTransactionsCompanion row;
    QList<db::LivestockTransactionItemsCompanion> items;
    std::exception_ptr failure;
};

// Livestock transactions with their lines, expenses, holding-cost rates,
// feed products, programmes, supply events, season settings and gain
// corrections; map features, the medication catalogue, chute sessions and
// chute records of a pull answer, as local rows.
struct PulledRecords
{
    QList<PulledTransaction> transactions;
    QList<Pulled<db::FarmExpensesCompanion>> expenses;
    QList<Pulled<db::FarmCostParamsLocalCompanion>> costParams;
    QList<Pulled<db::FeedProductsCompanion>> feedProducts;
    QList<Pulled<db::LotSupplementProgramsCompanion>> programs;
    QList<Pulled<db::FeedSupplyEventsCompanion>> supplies;
    QList<Pulled<db::FarmSeasonConfigsCompanion>> seasons;
    QList<Pulled<db::CattleGmdBiasesCompanion>> gainCorrections;
    QList<Pulled<db::MapFeaturesLocalCompanion>> mapFeatures;
    QList<Pulled<db::FarmVaccinesCompanion>> vaccines;
    QList<Pulled<db::ChuteSessionsLocalCompanion>> chuteSessions;
    QList<Pulled<db::ChuteRecordsLocalCompanion>> chuteRecords;
};

// Reads those rows of a pull answer (any thread), noting their failures in
// the order of the writes.
PulledRecords readPulledRecords(const Json &envelope, PullFailures &failures);

// Adds their writes, in this order: finance and feed, then map and chute.
// Rows whose own change waits in the queue keep their local version (gain
// corrections and chute rows are never queued). `records` must outlive the
// writes.
void addRecordWrites(PullWrites &writes, db::AppDatabase &database, const PulledRecords &records);

} // namespace bovira::sync
