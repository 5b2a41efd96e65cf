// The named queries of the map, chute, medication, finance, feed, season,
// weighing and report tables.

#include "data/db/app_database.h"
#include "util/text.h"

namespace bovira::db {

namespace {

} // namespace

// --- modules, paddocks, map features -----------------------------------------

QList<ModuleRow> AppDatabase::listModules(const QString &farmId)
{
    // Filters on the farm and on isActive together, so a module switched off by softDeleteModule
    // drops out of this list although its row is still stored.
    return select<Modules>()
        .where(eq(Modules::farmId, farmId) && eq(Modules::isActive, true))
        .orderBy({asc(Modules::name)})
        .get();
}

// Sorts by name alone, across farms: modules of different farms come out mixed, and a caller that
// wants them per farm has to group them by farmId.
QList<ModuleRow> AppDatabase::listAllModules()
{
    return select<Modules>().where(eq(Modules::isActive, true)).orderBy({asc(Modules::name)}).get();
}

// Doesn't look at isActive, unlike the lists: a soft-deleted module is still found by its id, and
// a caller that wants active ones only has to check the flag itself.
std::optional<ModuleRow> AppDatabase::getModule(const QString &moduleId)
{
    return select<Modules>().where(eq(Modules::id, moduleId)).getSingleOrNull();
}

void AppDatabase::upsertModule(const ModulesCompanion &module)
{
    upsert<Modules>(module);
}

void AppDatabase::softDeleteModule(const QString &moduleId)
{
    // The row is kept and the companion sets isActive alone. This writes the local row only; a
    // queue entry for the change is up to the caller, in the same transaction if both must hold or
    // fail together.
    update<Modules>(ModulesCompanion{.isActive = false}, eq(Modules::id, moduleId));
}

QList<PaddockRow> AppDatabase::listPaddocks(const QString &farmId)
{
    return select<Paddocks>()
        .where(eq(Paddocks::farmId, farmId) && eq(Paddocks::isActive, true))
        .orderBy({asc(Paddocks::name)})
        .get();
}

QList<PaddockRow> AppDatabase::listAllPaddocks()
{
    return select<Paddocks>().where(eq(Paddocks::isActive, true)).orderBy({asc(Paddocks::name)}).get();
}

std::optional<PaddockRow> AppDatabase::getPaddock(const QString &paddockId)
{
    return select<Paddocks>().where(eq(Paddocks::id, paddockId)).getSingleOrNull();
}

void AppDatabase::upsertPaddock(const PaddocksCompanion &paddock)
{
    // A companion that sets isActive to true brings a soft-deleted paddock back into the lists.
    upsert<Paddocks>(paddock);
}

void AppDatabase::softDeletePaddock(const QString &paddockId)
{
    // As for modules, the paddock leaves listPaddocks and listAllPaddocks but getPaddock still
    // finds it, so ids stored elsewhere can still be resolved.
    update<Paddocks>(PaddocksCompanion{.isActive = false}, eq(Paddocks::id, paddockId));
}

QList<MapFeatureRow> AppDatabase::listMapFeatures(const std::optional<QString> &farmId)
{
    // The query is built in steps because the farm condition is optional. It relies on a second
    // where() narrowing the first, so that a farm's list holds active features only.
    auto query = select<MapFeaturesLocal>().where(eq(MapFeaturesLocal::isActive, true));
    // isGiven has to come before the dereference of farmId. When it fails, no farm condition is
    // added and the active features of all farms are listed.
    if (isGiven(farmId))
        query.where(eq(MapFeaturesLocal::farmId, *farmId));
    return query.orderBy({asc(MapFeaturesLocal::name)}).get();
}

void AppDatabase::upsertMapFeature(const MapFeaturesLocalCompanion &feature)
{
    upsert<MapFeaturesLocal>(feature);
}

// --- chute sessions and records ----------------------------------------------

QList<ChuteSessionRow> AppDatabase::listAllChuteSessions()
{
    return select<ChuteSessionsLocal>().orderBy({desc(ChuteSessionsLocal::startedAt)}).get();
}

QList<ChuteSessionRow> AppDatabase::listChuteSessions(const QString &farmId)
{
    return select<ChuteSessionsLocal>()
        .where(eq(ChuteSessionsLocal::farmId, farmId))
        .orderBy({desc(ChuteSessionsLocal::startedAt)})
        .get();
}

void AppDatabase::upsertChuteSession(const ChuteSessionsLocalCompanion &session)
{
    upsert<ChuteSessionsLocal>(session);
}

QList<ChuteRecordRow> AppDatabase::listChuteRecords(const QString &sessionId)
{
    // Highest number first. Should two records of a session carry the same sequence, the one
    // recorded later comes first.
    return select<ChuteRecordsLocal>()
        .where(eq(ChuteRecordsLocal::sessionId, sessionId))
        .orderBy({desc(ChuteRecordsLocal::sequence), desc(ChuteRecordsLocal::recordedAt)})
        .get();
}

// Reads the top row of the descending order instead of counting: with records 1, 2 and 4 the
// result is 4, where a count would give 3 and a number derived from it could clash with record 4.
qint64 AppDatabase::lastChuteRecordSequence(const QString &sessionId)
{
    const QList<ChuteRecordRow> last = select<ChuteRecordsLocal>()
                                           .where(eq(ChuteRecordsLocal::sessionId, sessionId))
                                           .orderBy({desc(ChuteRecordsLocal::sequence)})
                                           .limit(1)
                                           .get();
    // The empty check must stay, since first() may not be called on an empty list. It also gives a
    // new session its 0.
    return last.isEmpty() ? 0 : last.first().sequence;
}

void AppDatabase::upsertChuteRecord(const ChuteRecordsLocalCompanion &record)
{
    upsert<ChuteRecordsLocal>(record);
}

// --- medication catalogue ----------------------------------------------------

QList<FarmVaccineRow> AppDatabase::listFarmVaccines(const QString &farmId)
{
    // Kind is the leading key, so the entries of one kind stand together and are in name order
    // within it.
    return select<FarmVaccines>()
        .where(eq(FarmVaccines::farmId, farmId))
        .orderBy({asc(FarmVaccines::kind), asc(FarmVaccines::name)})
        .get();
}

std::optional<FarmVaccineRow> AppDatabase::getFarmVaccine(const QString &vaccineId)
{
    return select<FarmVaccines>().where(eq(FarmVaccines::id, vaccineId)).getSingleOrNull();
}

void AppDatabase::upsertFarmVaccine(const FarmVaccinesCompanion &vaccine)
{
    upsert<FarmVaccines>(vaccine);
}

int AppDatabase::deleteFarmVaccine(const QString &vaccineId)
{
    // Removes the row itself, not just a flag as for modules and paddocks: getFarmVaccine finds
    // nothing afterwards.
    return deleteWhere<FarmVaccines>(eq(FarmVaccines::id, vaccineId));
}

// --- livestock transactions --------------------------------------------------

QList<LivestockTxRow> AppDatabase::listLivestockTx(const std::optional<QString> &farmId,
                                                   const std::optional<QString> &type)
{
    // The two filters are independent: neither, either or both may apply, and with both a row has
    // to match the farm and the type.
    auto query = select<LivestockTransactions>();
    if (isGiven(farmId))
        query.where(eq(LivestockTransactions::farmId, *farmId));
    if (isGiven(type))
        query.where(eq(LivestockTransactions::type, *type));
    // Filters and order take effect before the limit, so the result is the newest 80 of the
    // matching rows. With 95 matches the 15 oldest are left out. Transactions with the same
    // occurredAt are ordered by createdAt, newest first.
    return query.orderBy({desc(LivestockTransactions::occurredAt), desc(LivestockTransactions::createdAt)})
        .limit(kTransactionListLimit)
        .get();
}

qint64 AppDatabase::countLivestockTx(const QString &farmId)
{
    // Ignores both the list's limit and its type filter, so it can only be compared with a list
    // asked for by farm alone.
    return count<LivestockTransactions>(LivestockTransactions::id, eq(LivestockTransactions::farmId, farmId));
}

std::optional<LivestockTxRow> AppDatabase::getLivestockTx(const QString &transactionId)
{
    return select<LivestockTransactions>().where(eq(LivestockTransactions::id, transactionId)).getSingleOrNull();
}

void AppDatabase::upsertLivestockTx(const LivestockTransactionsCompanion &transaction)
{
    upsert<LivestockTransactions>(transaction);
}

QList<LivestockTxItemRow> AppDatabase::listLivestockTxItems(const QString &transactionId)
{
    return select<LivestockTransactionItems>()
        .where(eq(LivestockTransactionItems::transactionId, transactionId))
        .orderBy({asc(LivestockTransactionItems::cattleUid)})
        .get();
}

QList<LivestockTxItemRow> AppDatabase::listLivestockTxItemsForCattle(const QString &cattleId)
{
    // No order is set here, unlike in listLivestockTxItems; a caller that needs one has to sort
    // the rows.
    return select<LivestockTransactionItems>().where(eq(LivestockTransactionItems::cattleId, cattleId)).get();
}

// Removes the items and leaves the transaction row. An upsert doesn't remove items that are no
// longer wanted, so replacing a set means calling this first and then upserting the new items, in
// one transaction, or a failure in between leaves the set incomplete.
void AppDatabase::deleteLivestockTxItems(const QString &transactionId)
{
    deleteWhere<LivestockTransactionItems>(eq(LivestockTransactionItems::transactionId, transactionId));
}

void AppDatabase::upsertLivestockTxItem(const LivestockTransactionItemsCompanion &item)
{
    upsert<LivestockTransactionItems>(item);
}

// --- farm expenses -----------------------------------------------------------

QList<FarmExpenseRow> AppDatabase::listFarmExpenses(const std::optional<QString> &farmId,
                                                    const std::optional<QString> &cattleId, int limit)
{
    auto query = select<FarmExpenses>();
    if (isGiven(farmId))
        query.where(eq(FarmExpenses::farmId, *farmId));
    if (isGiven(cattleId))
        query.where(eq(FarmExpenses::cattleId, *cattleId));
    // The limit counts rows after both filters; expenses of the same date are ordered by
    // createdAt, newest first. A caller passing its own limit replaces the default of 80.
    return query.orderBy({desc(FarmExpenses::expenseDate), desc(FarmExpenses::createdAt)}).limit(limit).get();
}

qint64 AppDatabase::countFarmExpenses(const QString &farmId)
{
    return count<FarmExpenses>(FarmExpenses::id, eq(FarmExpenses::farmId, farmId));
}

std::optional<FarmExpenseRow> AppDatabase::getFarmExpense(const QString &expenseId)
{
    return select<FarmExpenses>().where(eq(FarmExpenses::id, expenseId)).getSingleOrNull();
}

void AppDatabase::upsertFarmExpense(const FarmExpensesCompanion &expense)
{
    upsert<FarmExpenses>(expense);
}

// --- feed --------------------------------------------------------------------

QList<FeedProductRow> AppDatabase::listFeedProducts(const QString &farmId)
{
    return select<FeedProducts>()
        .where(eq(FeedProducts::farmId, farmId))
        .orderBy({asc(FeedProducts::name)})
        .get();
}

std::optional<FeedProductRow> AppDatabase::getFeedProduct(const QString &productId)
{
    return select<FeedProducts>().where(eq(FeedProducts::id, productId)).getSingleOrNull();
}

void AppDatabase::upsertFeedProduct(const FeedProductsCompanion &product)
{
    upsert<FeedProducts>(product);
}

QList<LotSupplementProgramRow> AppDatabase::listLotPrograms(const QString &farmId)
{
    // Programs are not filtered by date or state, so ended ones are included; the latest started
    // comes first.
    return select<LotSupplementPrograms>()
        .where(eq(LotSupplementPrograms::farmId, farmId))
        .orderBy({desc(LotSupplementPrograms::startedOn)})
        .get();
}

std::optional<LotSupplementProgramRow> AppDatabase::getLotProgram(const QString &programId)
{
    return select<LotSupplementPrograms>().where(eq(LotSupplementPrograms::id, programId)).getSingleOrNull();
}

void AppDatabase::upsertLotProgram(const LotSupplementProgramsCompanion &program)
{
    upsert<LotSupplementPrograms>(program);
}

QList<FeedSupplyEventRow> AppDatabase::listFeedSupplies(const QString &farmId)
{
    auto query = select<FeedSupplyEvents>();
    // An empty id means all farms here, whereas listFeedProducts and listLotPrograms would compare
    // farmId with the empty text.
    if (!farmId.isEmpty())
        query.where(eq(FeedSupplyEvents::farmId, farmId));
    // For all farms the 80 rows are shared: a farm with many recent supplies can push another
    // farm's out of the result. A list of exactly 80 may therefore be cut short.
    return query.orderBy({desc(FeedSupplyEvents::supplyDate)}).limit(kSupplyListLimit).get();
}

void AppDatabase::upsertFeedSupply(const FeedSupplyEventsCompanion &supply)
{
    upsert<FeedSupplyEvents>(supply);
}

// --- season settings and holding costs -----------------------------------------

std::optional<FarmSeasonConfigRow> AppDatabase::getSeasonConfig(const QString &farmId)
{
    // One row per farm is the rule, but a pull from two devices can leave two.
    const QList<FarmSeasonConfigRow> rows = select<FarmSeasonConfigs>()
                                                .where(eq(FarmSeasonConfigs::farmId, farmId))
                                                .orderBy({desc(FarmSeasonConfigs::updatedAt), desc(FarmSeasonConfigs::id)})
                                                .limit(1)
                                                .get();
    // The id as second sort key makes the choice repeatable: of two rows with the same updatedAt,
    // the one with the greater id is taken on each read.
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

void AppDatabase::upsertSeasonConfig(const FarmSeasonConfigsCompanion &season)
{
    upsert<FarmSeasonConfigs>(season);
}

QList<FarmCostParamsRow> AppDatabase::listFarmCostParams(const QString &farmId)
{
    // No date is compared, so parameters that take effect in the future are listed too and stand
    // first. A caller looking for those in force on a day has to skip the later ones.
    return select<FarmCostParamsLocal>()
        .where(eq(FarmCostParamsLocal::farmId, farmId))
        .orderBy({desc(FarmCostParamsLocal::effectiveFrom)})
        .get();
}

void AppDatabase::upsertFarmCostParams(const FarmCostParamsLocalCompanion &params)
{
    upsert<FarmCostParamsLocal>(params);
}

// --- weighings and gain corrections ------------------------------------------------

QList<WeightRecordRow> AppDatabase::listWeightRecordsForCattle(const QString &cattleId)
{
    // Oldest first, the reverse of most lists here: the latest weighing is the last element, and
    // the list is empty for an animal never weighed.
    return select<WeightRecords>()
        .where(eq(WeightRecords::cattleId, cattleId))
        .orderBy({asc(WeightRecords::recordedAt)})
        .get();
}

QList<WeightRecordRow> AppDatabase::listWeightRecordsForCattleIds(const QStringList &cattleIds)
{
    // Without ids there is nothing to match, so the answer is given without running a query on an
    // empty set.
    if (cattleIds.isEmpty())
        return {};
    // One list in time order over all the animals, not grouped: if A was weighed on days 1 and 3
    // and B on day 2, the rows come as A, B, A. Splitting them by cattleId keeps each animal's own
    // rows in time order.
    return select<WeightRecords>()
        .where(isIn(WeightRecords::cattleId, cattleIds))
        .orderBy({asc(WeightRecords::recordedAt)})
        .get();
}

std::optional<CattleGmdBiasRow> AppDatabase::getGmdBias(const QString &cattleId)
{
    // As for the season row: the latest changed of several wins.
    const QList<CattleGmdBiasRow> rows = select<CattleGmdBiases>()
                                             .where(eq(CattleGmdBiases::cattleId, cattleId))
                                             .orderBy({desc(CattleGmdBiases::updatedAt), desc(CattleGmdBiases::id)})
                                             .limit(1)
                                             .get();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

void AppDatabase::upsertWeightRecord(const WeightRecordsCompanion &record)
{
    upsert<WeightRecords>(record);
}

void AppDatabase::upsertGmdBias(const CattleGmdBiasesCompanion &bias)
{
    upsert<CattleGmdBiases>(bias);
}

// --- saved reports -----------------------------------------------------------------

LiveQuery<RowSequence<SavedReportRow>> *AppDatabase::watchSavedReports(QObject *parent)
{
    // Hands out a live query instead of a list of rows, with the caller's parent passed on to it;
    // the newest report comes first and no limit applies.
    return select<SavedReports>().orderBy({desc(SavedReports::createdAt)}).watch(parent);
}

std::optional<SavedReportRow> AppDatabase::getSavedReport(const QString &reportId)
{
    return select<SavedReports>().where(eq(SavedReports::id, reportId)).getSingleOrNull();
}

void AppDatabase::upsertSavedReport(const SavedReportsCompanion &report)
{
    upsert<SavedReports>(report);
}

int AppDatabase::deleteSavedReport(const QString &reportId)
{
    return deleteWhere<SavedReports>(eq(SavedReports::id, reportId));
}

} // namespace bovira::db
