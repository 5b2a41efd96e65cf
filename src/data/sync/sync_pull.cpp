// The pull of one farm: the server's rows since the farm's last pull.

#include "data/sync/sync_repository.h"

#include "data/api/api_client.h"
#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "data/sync/held_creates.h"
#include "data/sync/pull_answer.h"
#include "data/sync/pull_values.h"
#include "data/sync/server_cattle.h"
#include "data/sync/pull_writes.h"
#include "data/sync/sync_pull_records.h"
#include "data/sync/waiting_changes.h"
#include "util/heap.h"
#include "util/iso_datetime.h"

#include <QCoroFuture>
#include <QHash>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <exception>
#include <memory>

namespace bovira::sync {

namespace {

namespace entity = queue::entity;

QString notJsonMessage()
{
    return QStringLiteral("Resposta de sync inválida: o servidor não enviou JSON.");
}

db::FarmsCompanion farmOf(const Json &farm)
{
    return db::FarmsCompanion{.id = pull::text(farm, "id"),
                              .name = pull::text(farm, "name"),
                              .code = pull::text(farm, "code"),
                              .state = pull::text(farm, "state"),
                              .city = pull::text(farm, "city"),
                              .isActive = pull::flagTrueUnlessFalse(farm, "is_active"),
                              .updatedAt = pull::dateTime(farm, "updated_at"),
                              .myRole = pull::text(farm, "my_role")};
}

db::ModulesCompanion moduleOf(const Json &module, const QString &id, const QString &farmId)
{
    return db::ModulesCompanion{.id = id,
                                .farmId = pull::text(module, "farm", farmId),
                                .name = pull::text(module, "name"),
                                .code = pull::text(module, "code"),
                                .color = pull::text(module, "color", QStringLiteral("#4CAF50")),
                                .areaHa = pull::number(module, "area_ha"),
                                .usableAreaManual = pull::flagTrueOnlyIfTrue(module, "usable_area_manual"),
                                .usableAreaHa = pull::number(module, "usable_area_ha"),
                                .geometryJson = pull::geometry(module, "geometry"),
                                .isActive = pull::flagTrueUnlessFalse(module, "is_active"),
                                .updatedAt = pull::dateTime(module, "updated_at")};
}

db::PaddocksCompanion paddockOf(const Json &paddock, const QString &id, const QString &farmId)
{
    return db::PaddocksCompanion{.id = id,
                                 .moduleId = pull::text(paddock, "module"),
                                 .farmId = pull::text(paddock, "farm_id", farmId),
                                 .name = pull::text(paddock, "name"),
                                 .code = pull::text(paddock, "code"),
                                 .moduleName = pull::text(paddock, "module_name"),
                                 .moduleColor = pull::text(paddock, "module_color", QStringLiteral("#4CAF50")),
                                 .areaHa = pull::number(paddock, "area_ha"),
                                 .countsInModuleStocking = pull::flagTrueUnlessFalse(paddock, "counts_in_module_stocking"),
                                 .geometryJson = pull::geometry(paddock, "geometry"),
                                 .isActive = pull::flagTrueUnlessFalse(paddock, "is_active"),
                                 .updatedAt = pull::dateTime(paddock, "updated_at")};
}

QUrlQuery pullQuery(const QString &farmId, const std::optional<QDateTime> &since)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("farm"), farmId);
    if (since)
        query.addQueryItem(QStringLiteral("since"), formatIsoUtcMillis(*since));
    return query;
}

// A paddock entry time that a move may set: the animal's latest qualifying
// move.
struct PaddockEntry
{
    QString cattleId;
    QString paddock;
    QDateTime at;
};

// Each moved animal's latest qualifying move, in the order of first mention.
struct PaddockEntries
{
    QStringList order;
    QHash<QString, PaddockEntry> latest;

    void note(const Json &move)
    {
        const QString cattleId = pull::text(move, "cattle");
        const QString to = pull::text(move, "to_paddock");
        const std::optional<QString> from = pull::textOrNull(move, "from_paddock");
        const std::optional<QDateTime> movedAt = pull::dateTime(move, "moved_at");
        if (cattleId.isEmpty() || to.isEmpty() || !movedAt || from == to)
            return;
        const auto found = latest.find(cattleId);
        if (found == latest.end()) {
            order << cattleId;
            latest.insert(cattleId, {cattleId, to, *movedAt});
        } else if (*movedAt > found->at) {
            found->paddock = to;
            found->at = *movedAt;
        }
    }
};

// The pulled animals. One that a waiting change names (its own edit, a lot
// change that lists it, its photo, its weighing) takes the server's values
// but for the fields those changes send: they stay as made here, and the
// next push sends them. Each such animal counts as a conflict, logged as
// what the pull did: the local version kept, waiting for the push.
void addCattleWrites(PullWrites &writes, db::AppDatabase &database, const PullAnswer &answer, const QString &farmId,
                     const WaitingCreatesPtr &creates, int &conflicts)
{
    const PullAnswer::Rows cattle = answer.rows("cattle");
    if (cattle.size() == 0)
        return;
    auto waiting = std::make_shared<QHash<QString, WaitingChanges>>();
    writes.add([&database, waiting] { *waiting = waitingChangesByAnimal(database); });
    writes.add(cattle.size(), [&database, cattle, farmId, creates, &conflicts, waiting](qsizetype i) {
        const Json record = cattle.at(i);
        const std::optional<QString> id = pull::rowId(record);
        if (!id)
            return;
        // A waiting create of the animal is settled: the server has it, and
        // the animal waits only if a later change of it does.
        const bool settled = creates->settle(database, entity::kCattle, *id);
        db::CattleCompanion row = cattleCompanionFromJson(record, std::nullopt, farmId);
        // Left out, the stored photo file stays and a new animal has none.
        row.localPhotoPath = {};
        if (const auto found = waiting->constFind(*id); found != waiting->cend()) {
            // The create just settled no longer waits: what is left, read again.
            const WaitingChanges changes = settled ? waitingChanges(database, *id, -1) : *found;
            const std::optional<db::CattleRow> local = changes.any ? database.getCattle(*id) : std::nullopt;
            if (local) {
                ++conflicts;
                database.addConflict(entity::kCattle, *id, queue::conflictSummary(local->uid, true));
                keepWaitingColumns(row, changes, local);
            }
        }
        database.upsertCattle(row);
    });
}

// Sets each moved animal's paddock entry time from its latest qualifying
// move, when that move led to the paddock the animal is in now. The moves
// are read first, one per step.
void addPaddockEntryWrites(PullWrites &writes, db::AppDatabase &database, const PullAnswer &answer)
{
    const PullAnswer::Rows moves = answer.rows("movements");
    auto entries = std::make_shared<PaddockEntries>();
    writes.add(moves.size(), [moves, entries](qsizetype i) { entries->note(moves.at(i)); });
    writes.addCountedLater([entries] { return entries->order.size(); }, [&database, entries](qsizetype i) {
        const PaddockEntry entry = entries->latest.value(entries->order.at(i));
        const std::optional<db::CattleRow> row = database.getCattle(entry.cattleId);
        if (!row || row->currentPaddockId != entry.paddock)
            return;
        database.update<db::Cattle>(db::CattleCompanion{.paddockEnteredAt = std::optional(entry.at)},
                                    eq(db::Cattle::id, entry.cattleId));
    });
}

void addWeightWrites(PullWrites &writes, db::AppDatabase &database, const PullAnswer &answer)
{
    const PullAnswer::Rows weights = answer.rows("weights");
    writes.add(weights.size(), [&database, weights](qsizetype i) {
        const Json weight = weights.at(i);
        const std::optional<double> kg = pull::number(weight, "weight_kg"); // read first: bad text fails
        const std::optional<QString> id = pull::rowId(weight);
        const QString cattleId = pull::text(weight, "cattle");
        const std::optional<QDateTime> recordedAt = pull::dateTime(weight, "recorded_at");
        if (!id || cattleId.isEmpty() || !kg || !recordedAt)
            return;
        database.upsertWeightRecord(db::WeightRecordsCompanion{.id = *id,
                                                               .cattleId = cattleId,
                                                               .weightKg = *kg,
                                                               .recordedAt = *recordedAt,
                                                               .method = pull::text(weight, "method",
                                                                                    QStringLiteral("scale")),
                                                               .notes = pull::text(weight, "notes")});
    });
}

// What every write of one pull shares: the envelope's own values.
struct PullEnvelope
{
    QString farmId;
    bool full = false;
    std::optional<QDateTime> serverTime;
};

PullEnvelope envelopeOf(const PullAnswer &answer)
{
    PullEnvelope envelope;
    const Json scalars = Json::object({{"farm_id", answer.member("farm_id")},
                                       {"full", answer.member("full")},
                                       {"server_time", answer.member("server_time")}});
    envelope.farmId = pull::text(scalars, "farm_id");
    envelope.full = pull::flagTrueOnlyIfTrue(scalars, "full");
    envelope.serverTime = pull::dateTime(scalars, "server_time");
    return envelope;
}

// Every write of one pull, in the order of the answer's arrays, the farm's
// pull time last. `answer`, `envelope` and `result` must outlive the writes.
void addPullWrites(PullWrites &writes, db::AppDatabase &database, const PullAnswer &answer,
                   const PullEnvelope &envelope, SyncResult &result)
{
    const QString &farmId = envelope.farmId;
    // The creates the server may hold already: a pulled row settles its own.
    auto creates = std::make_shared<WaitingCreates>();
    writes.add([&database, creates] { creates->load(database); });
    const PullAnswer::Rows farms = answer.rows("farms");
    writes.add(farms.size(), [&database, farms](qsizetype i) { database.upsertFarm(farmOf(farms.at(i))); });
    // A module or paddock whose own change still waits keeps it: it is not
    // even read.
    addQueueableWrites(writes, database, answer, "modules", entity::kModule, creates,
                       [farmId](db::AppDatabase &db, const Json &module, const QString &id) {
                           db.upsertModule(moduleOf(module, id, farmId));
                       });
    addQueueableWrites(writes, database, answer, "paddocks", entity::kPaddock, creates,
                       [farmId](db::AppDatabase &db, const Json &paddock, const QString &id) {
                           db.upsertPaddock(paddockOf(paddock, id, farmId));
                       });
    addCattleWrites(writes, database, answer, farmId, creates, result.conflicts);
    addPaddockEntryWrites(writes, database, answer);
    addWeightWrites(writes, database, answer);
    addRecordWrites(writes, database, answer, creates);
    writes.add([creates, &result] { result.settledEntries = creates->settledEntries(); });

    if (farmId.isEmpty()) {
        result.active = result.pulled;
        return;
    }
    writes.add([&database, &envelope] {
        // Without a server time the next pull asks from the same time as
        // this one did: the local clock is not the server's.
        std::optional<QDateTime> lastSyncAt = envelope.serverTime;
        if (!lastSyncAt) {
            if (const auto previous = database.getSyncMeta(envelope.farmId))
                lastSyncAt = previous->lastSyncAt;
        }
        database.setSyncMeta(envelope.farmId, lastSyncAt, envelope.full);
    });
    // Counted inside: nothing else writes before the commit.
    writes.add([&database, &envelope, &result] { result.active = int(database.countCattle(envelope.farmId)); });
}

// Indexes an answer (on a worker: the text is read through once there).
std::shared_ptr<const PullAnswer> indexAnswer(QByteArray body)
{
    return std::make_shared<const PullAnswer>(std::move(body), kPullRowArrays);
}

// Frees the answer on a worker, so that the interface thread does not
// spend its time unmapping a large answer's pages. The heap is trimmed
// later, once things are quiet (heap::trimWhenQuiet), never right after a
// pull: a trim holds the allocator's locks while it walks the heap, and the
// interface thread's mallocs would wait for it while the lists read the
// pulled rows again.
void releaseOnWorker(std::shared_ptr<const PullAnswer> answer)
{
    QThreadPool::globalInstance()->start([answer = std::move(answer)]() mutable { answer.reset(); });
}

} // namespace

QCoro::Task<SyncResult> SyncRepository::pullFarm(QString farmId, bool full)
{
    const std::shared_ptr<SyncRepository> keep = shared_from_this(); // alive to the end
    const std::optional<db::SyncMetaRow> meta = m_database->getSyncMeta(farmId);
    const std::optional<QDateTime> since = (!full && meta) ? meta->lastSyncAt : std::nullopt;
    // Asked for the whole farm: what it does not show of the creates sent
    // without an answer was never stored.
    QList<UnansweredCreate> unanswered;
    if (!since)
        unanswered = unansweredCreates(*m_database, farmId);
    api::ApiRequest request;
    request.method = "GET";
    request.path = QStringLiteral("/sync/pull/");
    request.query = pullQuery(farmId, since);
    // The answer is read here piece by piece, never decoded whole.
    request.decodeAnswer = false;

    std::optional<QString> failure;
    api::ApiResponse response;
    try {
        response = co_await m_api->send(std::move(request));
    } catch (const api::TransportError &error) {
        failure = httpErrorMessage(error);
    }
    if (failure)
        throw SyncException(*failure);

    std::shared_ptr<const PullAnswer> answer = co_await QtConcurrent::run(indexAnswer, std::move(response.raw));
    response = {};
    switch (answer->shape()) {
    case PullAnswer::Shape::Object:
        break;
    case PullAnswer::Shape::NotJson:
        throw SyncException(notJsonMessage());
    case PullAnswer::Shape::Empty:
    case PullAnswer::Shape::Null:
        throw SyncException(QStringLiteral("Resposta de sync vazia."));
    case PullAnswer::Shape::NotObject:
        throw SyncException(QStringLiteral("Resposta de sync inválida: o servidor não enviou um objeto JSON."));
    }

    const PullEnvelope envelope = envelopeOf(*answer);
    SyncResult result;
    result.pulled = int(answer->rows("cattle").size());
    PullWrites writes;
    addPullWrites(writes, *m_database, *answer, envelope, result);
    if (!unanswered.isEmpty() && envelope.full && envelope.farmId == farmId)
        writes.add([this, &unanswered] { forgetAbsentCreates(*m_database, unanswered); });
    // One transaction: a pull that fails half way writes nothing, and the
    // next one asks again from the same time.
    std::exception_ptr failed;
    try {
        const std::function<bool()> step = [&writes] { return writes.step(); };
        co_await m_database->transactionInSlices(step, m_pullSliceBudget);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        // The rows not read yet decide first: an answer that is no JSON
        // fails as such, whatever row failed before that was found.
        // Awaited as a named local: a temporary in a co_await expression
        // upsets g++ 12 (a copied pointer released twice).
        const PullAnswer *read = answer.get();
        QFuture<bool> checking = QtConcurrent::run([read] { return read->rowsDecode(); });
        const bool whole = co_await checking;
        releaseOnWorker(std::move(answer));
        if (!whole)
            throw SyncException(notJsonMessage());
        std::rethrow_exception(failed);
    }
    releaseOnWorker(std::move(answer));
    // What the pull and the lists read again after it leave free goes back
    // to the system once things are quiet.
    heap::trimWhenQuiet();
    co_return result;
}

SyncResult SyncRepository::applyPull(const Json &envelope)
{
    // Read the same way as a pulled answer: a value that is no object reads
    // as an empty one.
    const PullAnswer answer(QByteArray::fromStdString(envelope.is_object() ? envelope.dump(-1, ' ', false, Json::error_handler_t::replace)
                                                                  : std::string("{}")),
                            kPullRowArrays);
    return applyPull(answer);
}

SyncResult SyncRepository::applyPull(const PullAnswer &answer)
{
    const PullEnvelope values = envelopeOf(answer);
    SyncResult result;
    result.pulled = int(answer.rows("cattle").size());
    PullWrites writes;
    addPullWrites(writes, *m_database, answer, values, result);
    m_database->transaction([&writes] {
        while (writes.step()) {
        }
    });
    return result;
}

} // namespace bovira::sync
