#pragma once

#include "data/db/tables/farms.h"
#include "util/errors.h"
#include "util/json.h"

#include <QCoroTask>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace bovira::db {
class AppDatabase;
}
namespace bovira::api {
class ApiClient;
class TransportError;
}

namespace bovira::sync {

// A server exchange of the sync that failed, with a message for the user.
class PullAnswer;

class SyncException : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

struct PushResult
{
    int pushed = 0;      // entries the server accepted, removed from the queue
    int failed = 0;      // entries that failed in this push
    QStringList errors;  // one text per failed entry, in queue order
    QList<qint64> failedEntries; // the id of each failed entry, as `errors`

    // The failed entries that a pull then found on the server count as sent.
    void countAsSent(const QSet<qint64> &settledEntries);
};

struct SyncResult
{
    int pulled = 0;
    int active = 0;
    int conflicts = 0;
    // The queued creates that the pull found on the server, and removed.
    QSet<qint64> settledEntries;
};

struct FullSyncResult
{
    PushResult push;
    SyncResult pull;
};

struct AllFarmsSyncResult
{
    PushResult push;
    int farmCount = 0;
    int pulled = 0;
    int active = 0;
    int conflicts = 0;
    QStringList errors;
    // No farm could be pulled because the server gave no answer: the counts
    // say nothing of the herd stored here.
    bool unreachable = false;
};

// The line that reports a sync of every farm: "Push n ok", the failures,
// the farm count, "Pull n · n ativos", the conflicts when `withConflicts`,
// and the first error; when the server could not be reached, the push part
// and the no-connection text instead of counts that would read as an empty
// herd.
QString allFarmsSyncText(const AllFarmsSyncResult &result, bool withConflicts);

// Whether a change of the animal still waits in the queue: its own entry,
// its photo, a lot change that lists it or a weighing that names it.
bool animalWaitsForServer(db::AppDatabase &database, const QString &cattleId);

// The sync engine: sends the change queue, reconciles the farm list and
// pulls each farm's rows. Keeps no state between calls. Made with
// std::make_shared: each running exchange holds its repository, and so the
// database and the API client it started on, until it ends, whoever dropped
// them meanwhile.
class SyncRepository : public std::enable_shared_from_this<SyncRepository>
{
public:
    SyncRepository(std::shared_ptr<api::ApiClient> api, std::shared_ptr<db::AppDatabase> database);

    // Sends every queued change, reconciles the farm list (the local list
    // when that fails) and pulls each farm; failures of one farm are listed
    // in the result. One sync runs at a time in the whole application.
    QCoro::Task<AllFarmsSyncResult> syncAll(bool full = false);
    // Sends the farm's queued changes (and those without a farm), then pulls
    // the farm; a failed pull reaches the caller.
    QCoro::Task<FullSyncResult> syncFarm(QString farmId, bool full = false);
    // Whether a sync of either kind runs, or waits for the one before it.
    static bool isRunning();

    // Sends the queue in id order, one request per entry: every entry, or a
    // farm's entries with those without a farm. An entry leaves the queue
    // only when its request was answered 2xx.
    QCoro::Task<PushResult> pushQueue(std::optional<QString> farmId = std::nullopt);

    // The server's farm list (every page), as farm objects.
    QCoro::Task<QList<Json>> fetchFarmsOnline();
    // Writes every listed farm, removes the local farms the list no longer
    // holds (never one with queued changes), gives the local farms by name.
    QCoro::Task<QList<db::FarmRow>> bootstrapFarms();

    // Asks the server for the farm's rows since its last pull (everything
    // when `full`) and writes them, all in one transaction.
    QCoro::Task<SyncResult> pullFarm(QString farmId, bool full);
    // Writes one pull answer; the farm's pull time goes last.
    SyncResult applyPull(const Json &envelope);
    // The same, for an answer read as the pull reads its text (an object
    // whose rows are decoded as they are written: one that is no JSON
    // throws PullAnswer::NotJson).
    SyncResult applyPull(const PullAnswer &answer);
    // How long pullFarm writes before the event loop runs again (see
    // Database::transactionInSlices); tests shorten it.
    void setPullSliceBudget(std::chrono::microseconds budget) { m_pullSliceBudget = budget; }

    // The one sentence a failed request shows the user.
    static QString httpErrorMessage(const api::TransportError &error);
    // What a request that got no answer is reported as.
    static QString noConnectionMessage();
    // A page's "results" when the answer is such a page, else the answer.
    static Json unwrapList(const Json &answer);

private:
    std::shared_ptr<api::ApiClient> m_api;
    std::shared_ptr<db::AppDatabase> m_database;
    std::chrono::microseconds m_pullSliceBudget;
};

} // namespace bovira::sync
