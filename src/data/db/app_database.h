#pragma once

#include "data/db/cattle_identification_index.h"
#include "data/db/database.h"
#include "data/db/tables/all_tables.h"
#include "util/json.h"

#include <QSet>

#include <optional>

namespace bovira::db {

// The local database of one user: its tables and their named queries.
class AppDatabase : public Database
{
    Q_OBJECT
public:
    explicit AppDatabase(PathResolver resolvePath, QObject *parent = nullptr);

    // Runs once the file is open and its schema is current, before the
    // statement that opened it; its failures are its own to report.
    using SchemaReady = std::function<void(Connection &)>;
    void setSchemaReady(SchemaReady ready) { m_schemaReady = std::move(ready); }

    // Table definitions: one accessor for each entry of BOVIRA_TABLES
    // (farms(), cattle(), syncQueue(), ...).
#define BOVIRA_TABLE_ACCESSOR(TableClass, accessor) \
    const TableClass##Table &accessor() const { return m_##accessor; }
    BOVIRA_TABLES(BOVIRA_TABLE_ACCESSOR)
#undef BOVIRA_TABLE_ACCESSOR

    // Runs a row write and its queue entry (or any other statements) as one
    // transaction: see Database::transaction.

    // --- farms -------------------------------------------------------------
    // Every farm, active or not, by name in byte order.
    QList<FarmRow> listFarms();
    std::optional<FarmRow> getFarm(const QString &farmId);
    void upsertFarm(const FarmsCompanion &farm);
    // Removes the farm with every row that belongs to it, in one transaction.
    // Its saved reports, medication catalogue and the conflict log stay.
    void deleteFarmCascade(const QString &farmId);

    // --- cattle (active: status "active"; lists in row-id order) -----------
    QList<CattleRow> listActiveCattle(const QString &farmId);
    QList<CattleRow> listAllActiveCattle();
    // The stored rows of `ids` (any status), in no particular order.
    QList<CattleRow> listCattleByIds(const QStringList &ids);
    QList<CattleRow> listCattleWithPoints(const QString &farmId);
    QList<CattleRow> listAllCattleWithPoints();
    qint64 countCattle(const QString &farmId);
    qint64 countAllActiveCattle();
    std::optional<CattleRow> getCattle(const QString &cattleId);
    void upsertCattle(const CattleCompanion &animal);
    // Every status; one farm when `farmId` is given and not empty; newest
    // change first, then uid. A non-blank `query` keeps the rows whose joined
    // identifiers contain it, ignoring case.
    LiveQuery<RowSequence<CattleRow>> *watchCattleForFarm(const std::optional<QString> &farmId,
                                                          const std::optional<QString> &query, QObject *parent);
    // A farm's animals but the excluded ones as choices of a list (their id,
    // uid, name and status alone), in the order of watchCattleForFarm
    // (newest change first, then uid) or by uid (then row id). Every run,
    // the first as well, is read and sorted a step budget per event-loop
    // turn (see setFirstRunInSteps), so that a page offering the animals of
    // a large farm opens without waiting for them.
    enum class ChoiceOrder { Recent, Uid };
    LiveQuery<RowSequence<CattleChoiceRow>> *watchCattleChoices(const QString &farmId, ChoiceOrder order,
                                                                QObject *parent);
    // The rows of the herd list that fill a first screen: a staged first
    // run of the list (LiveQuery::setStagedFirstRun) hands these over first.
    static constexpr qsizetype kHerdFirstRows = 100;
    // The first active animal of the farm found by the first key that finds
    // one, in the order uid, electronic tag, visual tag, tattoo. Looks in an
    // index of the identifiers kept in memory (see CattleIdentificationIndex);
    // inside an open transaction, whose writes may yet be rolled back, it
    // reads the farm's animals instead.
    std::optional<CattleRow> findCattleByIdentification(const QString &farmId,
                                                        const CattleIdentification &keys);

    // --- change queue, sync state and conflicts ----------------------------
    // Adds one entry; the payload must be a JSON object and is stored compact,
    // in its own key order. Gives the entry's id.
    qint64 enqueue(const QDateTime &clientUpdatedAt, const QString &entity, const QString &entityId,
                   const std::optional<QString> &farmId, const QString &op, const Json &payload);
    // Every entry, or a farm's entries with those without a farm; by id.
    QList<SyncQueueRow> pendingQueue(const std::optional<QString> &farmId = std::nullopt);
    bool hasPendingForEntity(const QString &entity, const QString &entityId);
    // The entity ids of one kind with a change waiting in the queue.
    QSet<QString> pendingEntityIds(const QString &entity);
    void bumpQueueRetry(qint64 entryId, const std::optional<QString> &error);
    // One more attempt of the entry, counted as it goes out: a create that
    // may have reached the server is never rewritten by a later edit.
    void countQueueAttempt(qint64 entryId);
    // The failure of an attempt counted before it went out.
    void setQueueError(qint64 entryId, const std::optional<QString> &error);
    // An attempt counted before it went out that the server answered with a
    // refusal: it stored nothing, so the attempt no longer counts as one that
    // may have reached it. A create whose every attempt was refused so can
    // still be corrected by an edit.
    void setQueueRefusal(qint64 entryId, const QString &error);
    // Whether the server has answered an attempt of the entry (with a
    // refusal) since one that went out without an answer: by then it has
    // dealt with that one too, and its data shows whether it stored it.
    // Known to this run only; a new attempt ends it.
    bool queueItemAnsweredSinceUnanswered(qint64 entryId) const { return m_answeredSinceUnanswered.contains(entryId); }
    // Gives a waiting entry a new payload, time and farm where it stands in
    // the queue; fails with StateError while it is in flight.
    void rewriteQueueItem(qint64 entryId, const QDateTime &clientUpdatedAt, const std::optional<QString> &farmId,
                          const Json &payload);
    // Removes one entry; fails with StateError while it is in flight.
    void deleteQueueItem(qint64 entryId);
    std::optional<SyncQueueRow> getQueueItem(qint64 entryId);

    // An entry that is being sent (by the push, or by an online-first write
    // of its own entry) is in flight: writers never replace, fold or remove
    // it, and a later change of the same row queues after it. The mark lives
    // as long as this object: it ends with it, also when the sending task is
    // destroyed half-way, and a process that ended mid-send leaves its
    // entries simply waiting.
    class InFlightEntry
    {
    public:
        InFlightEntry(AppDatabase &database, qint64 entryId);
        ~InFlightEntry() { release(); }
        InFlightEntry(const InFlightEntry &) = delete;
        InFlightEntry &operator=(const InFlightEntry &) = delete;
        // Ends the mark now.
        void release();

    private:
        QPointer<AppDatabase> m_database;
        qint64 m_entryId;
    };
    bool isQueueItemInFlight(qint64 entryId) const { return m_inFlight.contains(entryId); }
    bool hasQueueItemsInFlight() const { return !m_inFlight.isEmpty(); }
    LiveQuery<qint64> *watchPendingCount(const std::optional<QString> &farmId, QObject *parent);
    std::optional<SyncMetaRow> getSyncMeta(const QString &farmId);
    // The farm's last sync, read again after every write of the sync times.
    LiveQuery<std::optional<QDateTime>> *watchLastSync(const QString &farmId, QObject *parent);
    void setSyncMeta(const QString &farmId, const std::optional<QDateTime> &lastSyncAt, bool lastWasFull);
    void addConflict(const QString &entity, const QString &entityId, const QString &summary);

    // --- modules, paddocks, map features (active rows, by name) ------------
    QList<ModuleRow> listModules(const QString &farmId);
    QList<ModuleRow> listAllModules();
    std::optional<ModuleRow> getModule(const QString &moduleId);
    void upsertModule(const ModulesCompanion &module);
    void softDeleteModule(const QString &moduleId);
    QList<PaddockRow> listPaddocks(const QString &farmId);
    QList<PaddockRow> listAllPaddocks();
    std::optional<PaddockRow> getPaddock(const QString &paddockId);
    void upsertPaddock(const PaddocksCompanion &paddock);
    void softDeletePaddock(const QString &paddockId);
    QList<MapFeatureRow> listMapFeatures(const std::optional<QString> &farmId = std::nullopt);
    void upsertMapFeature(const MapFeaturesLocalCompanion &feature);

    // --- chute sessions and records ------------------------------------------
    QList<ChuteSessionRow> listAllChuteSessions();
    QList<ChuteSessionRow> listChuteSessions(const QString &farmId);
    void upsertChuteSession(const ChuteSessionsLocalCompanion &session);
    QList<ChuteRecordRow> listChuteRecords(const QString &sessionId);
    // The highest record number of the session, 0 without records.
    qint64 lastChuteRecordSequence(const QString &sessionId);
    void upsertChuteRecord(const ChuteRecordsLocalCompanion &record);

    // --- medication catalogue ------------------------------------------------
    QList<FarmVaccineRow> listFarmVaccines(const QString &farmId);
    std::optional<FarmVaccineRow> getFarmVaccine(const QString &vaccineId);
    void upsertFarmVaccine(const FarmVaccinesCompanion &vaccine);
    int deleteFarmVaccine(const QString &vaccineId);

    // --- livestock transactions ------------------------------------------------
    static constexpr int kTransactionListLimit = 80;
    QList<LivestockTxRow> listLivestockTx(const std::optional<QString> &farmId = std::nullopt,
                                          const std::optional<QString> &type = std::nullopt);
    // How many transactions the farm has, of every type, beyond the list's limit.
    qint64 countLivestockTx(const QString &farmId);
    std::optional<LivestockTxRow> getLivestockTx(const QString &transactionId);
    void upsertLivestockTx(const LivestockTransactionsCompanion &transaction);
    QList<LivestockTxItemRow> listLivestockTxItems(const QString &transactionId);
    QList<LivestockTxItemRow> listLivestockTxItemsForCattle(const QString &cattleId);
    void deleteLivestockTxItems(const QString &transactionId);
    void upsertLivestockTxItem(const LivestockTransactionItemsCompanion &item);

    // --- farm expenses -----------------------------------------------------------
    static constexpr int kExpenseListLimit = 80;
    QList<FarmExpenseRow> listFarmExpenses(const std::optional<QString> &farmId = std::nullopt,
                                           const std::optional<QString> &cattleId = std::nullopt,
                                           int limit = kExpenseListLimit);
    // How many expenses the farm has, beyond the list's limit.
    qint64 countFarmExpenses(const QString &farmId);
    std::optional<FarmExpenseRow> getFarmExpense(const QString &expenseId);
    void upsertFarmExpense(const FarmExpensesCompanion &expense);

    // --- feed ----------------------------------------------------------------------
    static constexpr int kSupplyListLimit = 80;
    QList<FeedProductRow> listFeedProducts(const QString &farmId);
    std::optional<FeedProductRow> getFeedProduct(const QString &productId);
    void upsertFeedProduct(const FeedProductsCompanion &product);
    QList<LotSupplementProgramRow> listLotPrograms(const QString &farmId);
    std::optional<LotSupplementProgramRow> getLotProgram(const QString &programId);
    void upsertLotProgram(const LotSupplementProgramsCompanion &program);
    // One farm's events, or every farm's for the empty id; latest date first.
    QList<FeedSupplyEventRow> listFeedSupplies(const QString &farmId);
    void upsertFeedSupply(const FeedSupplyEventsCompanion &supply);

    // --- season settings and holding costs -------------------------------------------
    // The farm's season row; when a pull left several, the latest changed.
    std::optional<FarmSeasonConfigRow> getSeasonConfig(const QString &farmId);
    void upsertSeasonConfig(const FarmSeasonConfigsCompanion &season);
    QList<FarmCostParamsRow> listFarmCostParams(const QString &farmId);
    void upsertFarmCostParams(const FarmCostParamsLocalCompanion &params);

    // --- weighings and gain corrections ---------------------------------------------
    QList<WeightRecordRow> listWeightRecordsForCattle(const QString &cattleId);
    QList<WeightRecordRow> listWeightRecordsForCattleIds(const QStringList &cattleIds);
    // The animal's correction; when a pull left several, the latest changed.
    std::optional<CattleGmdBiasRow> getGmdBias(const QString &cattleId);
    void upsertWeightRecord(const WeightRecordsCompanion &record);
    void upsertGmdBias(const CattleGmdBiasesCompanion &bias);

    // --- saved reports ----------------------------------------------------------------
    LiveQuery<RowSequence<SavedReportRow>> *watchSavedReports(QObject *parent);
    std::optional<SavedReportRow> getSavedReport(const QString &reportId);
    void upsertSavedReport(const SavedReportsCompanion &report);
    int deleteSavedReport(const QString &reportId);

protected:
    void prepareSchema(Connection &connection) override;

private:
    SchemaReady m_schemaReady;
#define BOVIRA_TABLE_MEMBER(TableClass, accessor) TableClass##Table m_##accessor;
    BOVIRA_TABLES(BOVIRA_TABLE_MEMBER)
#undef BOVIRA_TABLE_MEMBER
    CattleIdentificationIndex m_identificationIndex{*this};
    QSet<qint64> m_inFlight;
    QSet<qint64> m_answeredSinceUnanswered;
};

} // namespace bovira::db
