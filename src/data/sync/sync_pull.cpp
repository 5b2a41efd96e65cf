// The pull of one farm: the server's rows since the farm's last pull.

#include "data/sync/sync_repository.h"

#include "data/api/api_client.h"
#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "data/sync/pull_values.h"
#include "data/sync/server_cattle.h"
#include "data/sync/pull_writes.h"
#include "data/sync/sync_pull_records.h"
#include "util/iso_datetime.h"

#include <QCoroFuture>
#include <QHash>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>

namespace bovira::sync {

namespace {

namespace entity = queue::entity;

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

// What the cattle step needs of a stored animal.
struct LocalAnimal
{
    QString uid;
    std::optional<QDateTime> updatedAt;
};

std::optional<LocalAnimal> localAnimal(db::AppDatabase &database, const QString &id)
{
    db::Database::Lease lease(database.statement("SELECT \"uid\", \"updated_at\" FROM \"cattle\" WHERE \"id\" = ?"));
    lease->bind(1, id);
    if (!lease->step())
        return std::nullopt;
    LocalAnimal animal;
    animal.uid = lease->text(0);
    if (!lease->isNull(1))
        animal.updatedAt = QDateTime::fromSecsSinceEpoch(lease->int64(1), Qt::UTC);
    return animal;
}

// The ids of the animals whose own change waits in the queue.
QSet<QString> queuedAnimals(db::AppDatabase &database)
{
    const QStringList ids = database.selectTexts<db::SyncQueue>(db::SyncQueue::entityId,
                                                                eq(db::SyncQueue::entity, QString(entity::kCattle)));
    return QSet<QString>(ids.cbegin(), ids.cend());
}

struct PulledAnimal
{
    QString id;
    std::optional<QDateTime> serverTime;
    db::CattleCompanion row;
    std::exception_ptr failure;
};

// A paddock entry time that a move may set: the animal's latest qualifying
// move.
struct PaddockEntry
{
    QString cattleId;
    QString paddock;
    QDateTime at;
};

// A pull answer as local rows: plain values, read on any thread.
struct PulledFarm
{
    QString farmId;
    bool full = false;
    std::optional<QDateTime> serverTime;
    int pulled = 0; // every animal object, with an id or not
    QList<Pulled<db::FarmsCompanion>> farms;
    QList<Pulled<db::ModulesCompanion>> modules;
    QList<Pulled<db::PaddocksCompanion>> paddocks;
    QList<PulledAnimal> cattle;
    QList<PaddockEntry> paddockEntries;
    QList<Pulled<db::WeightRecordsCompanion>> weights;
    PulledRecords records;
    // Reading failed in a way that surely fails the pull: it fails before
    // anything is written.
    std::exception_ptr failure;
};

QList<PulledAnimal> readCattle(const Json &envelope, const QString &farmId, PullFailures &failures, int &objects)
{
    QList<PulledAnimal> cattle;
    pull::forEachObject(envelope, "cattle", [&](const Json &record) {
        ++objects;
        const std::optional<QString> id = pull::rowId(record);
        if (!id)
            return;
        PulledAnimal animal{*id, pull::dateTime(record, "updated_at"), {}, {}};
        try {
            animal.row = cattleCompanionFromJson(record, std::nullopt, farmId);
            // Left out, the stored photo file stays and a new animal has none.
            animal.row.localPhotoPath = {};
        } catch (...) {
            animal.failure = std::current_exception();
        }
        // A stored animal with a newer change of its own keeps it.
        failures.note(animal.failure, true);
        cattle.append(std::move(animal));
    });
    return cattle;
}

// Each moved animal's latest qualifying move, in the order of first mention.
QList<PaddockEntry> readPaddockEntries(const Json &envelope)
{
    QStringList order;
    QHash<QString, PaddockEntry> latest;
    pull::forEachObject(envelope, "movements", [&](const Json &move) {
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
    });
    QList<PaddockEntry> entries;
    entries.reserve(order.size());
    for (const QString &cattleId : std::as_const(order))
        entries.append(latest.value(cattleId));
    return entries;
}

QList<Pulled<db::WeightRecordsCompanion>> readWeights(const Json &envelope, PullFailures &failures)
{
    QList<Pulled<db::WeightRecordsCompanion>> weights;
    pull::forEachObject(envelope, "weights", [&](const Json &weight) {
        Pulled<db::WeightRecordsCompanion> pulled;
        try {
            const std::optional<double> kg = pull::number(weight, "weight_kg"); // read first: bad text fails
            const std::optional<QString> id = pull::rowId(weight);
            const QString cattleId = pull::text(weight, "cattle");
            const std::optional<QDateTime> recordedAt = pull::dateTime(weight, "recorded_at");
            if (!id || cattleId.isEmpty() || !kg || !recordedAt)
                return;
            pulled.id = *id;
            pulled.row = db::WeightRecordsCompanion{.id = *id,
                                                    .cattleId = cattleId,
                                                    .weightKg = *kg,
                                                    .recordedAt = *recordedAt,
                                                    .method = pull::text(weight, "method", QStringLiteral("scale")),
                                                    .notes = pull::text(weight, "notes")};
        } catch (...) {
            pulled.failure = std::current_exception();
        }
        failures.note(pulled.failure, false);
        weights.append(std::move(pulled));
    });
    return weights;
}

// Reads the whole answer in the order of its writes.
PulledFarm readPulledFarm(const Json &envelope)
{
    PulledFarm farm;
    PullFailures failures;
    try {
        farm.farmId = pull::text(envelope, "farm_id");
        farm.full = pull::flagTrueOnlyIfTrue(envelope, "full");
        farm.serverTime = pull::dateTime(envelope, "server_time");
        pull::forEachObject(envelope, "farms", [&](const Json &object) {
            Pulled<db::FarmsCompanion> pulled;
            readInto(pulled, [&] { return farmOf(object); });
            failures.note(pulled.failure, false);
            farm.farms.append(std::move(pulled));
        });
        // A module or paddock whose own change still waits keeps it, so a
        // failure to read one counts only when it is written.
        const auto readIdentified = [&](const char *key, auto &into, auto map) {
            pull::forEachObject(envelope, key, [&](const Json &object) {
                const std::optional<QString> id = pull::rowId(object);
                if (!id)
                    return;
                typename std::decay_t<decltype(into)>::value_type pulled{*id, {}, {}};
                readInto(pulled, [&] { return map(object, *id, farm.farmId); });
                failures.note(pulled.failure, true);
                into.append(std::move(pulled));
            });
        };
        readIdentified("modules", farm.modules, moduleOf);
        readIdentified("paddocks", farm.paddocks, paddockOf);
        farm.cattle = readCattle(envelope, farm.farmId, failures, farm.pulled);
        farm.paddockEntries = readPaddockEntries(envelope);
        farm.weights = readWeights(envelope, failures);
        farm.records = readPulledRecords(envelope, failures);
        farm.failure = failures.certain();
    } catch (...) {
        farm.failure = std::current_exception();
    }
    return farm;
}

// Runs on a worker: the answer is read and freed there. The rows come back
// behind a pointer, so that a worker can free them as well (freeOnWorker).
std::shared_ptr<const PulledFarm> readPulledAnswer(std::shared_ptr<Json> envelope)
{
    auto farm = std::make_shared<const PulledFarm>(readPulledFarm(*envelope));
    envelope.reset();
    return farm;
}

// Freeing that many rows takes a while: a worker does it.
void freeOnWorker(std::shared_ptr<const PulledFarm> rows)
{
    QThreadPool::globalInstance()->start([rows = std::move(rows)]() mutable { rows.reset(); });
}

// The pulled animals, with the last-writer-wins rule for those whose own
// change still waits in the queue; counts the conflicts.
void addCattleWrites(PullWrites &writes, db::AppDatabase &database, const QList<PulledAnimal> &cattle,
                     int &conflicts)
{
    if (cattle.isEmpty())
        return;
    auto queued = std::make_shared<QSet<QString>>();
    writes.add([&database, queued] { *queued = queuedAnimals(database); });
    writes.add(cattle.size(), [&database, &cattle, &conflicts, queued](qsizetype i) {
        const PulledAnimal &animal = cattle.at(i);
        // Only an animal with a waiting change needs its stored row.
        const std::optional<LocalAnimal> local =
            queued->contains(animal.id) ? localAnimal(database, animal.id) : std::nullopt;
        if (local) {
            ++conflicts;
            const bool keepLocal = local->updatedAt && animal.serverTime && *local->updatedAt >= *animal.serverTime;
            database.addConflict(entity::kCattle, animal.id, queue::conflictSummary(local->uid, keepLocal));
            if (keepLocal)
                return;
            // The server's newer version wins: the older local changes must
            // not be sent over it by the next push.
            const db::Expr animalEntries = eq(db::SyncQueue::entity, QString(entity::kCattle))
                                           && eq(db::SyncQueue::entityId, animal.id);
            if (!database.hasQueueItemsInFlight()) {
                database.deleteWhere<db::SyncQueue>(animalEntries);
            } else {
                // An entry being sent stays: its answer settles it.
                for (const db::SyncQueueRow &entry : database.select<db::SyncQueue>().where(animalEntries).get()) {
                    if (!database.isQueueItemInFlight(entry.id))
                        database.deleteQueueItem(entry.id);
                }
            }
        }
        if (animal.failure)
            std::rethrow_exception(animal.failure);
        database.upsertCattle(animal.row);
    });
}

// Sets each moved animal's paddock entry time from its latest qualifying
// move, when that move led to the paddock the animal is in now.
void addPaddockEntryWrites(PullWrites &writes, db::AppDatabase &database, const QList<PaddockEntry> &entries)
{
    writes.add(entries.size(), [&database, &entries](qsizetype i) {
        const PaddockEntry &entry = entries.at(i);
        const std::optional<db::CattleRow> row = database.getCattle(entry.cattleId);
        if (!row || row->currentPaddockId != entry.paddock)
            return;
        database.update<db::Cattle>(db::CattleCompanion{.paddockEnteredAt = std::optional(entry.at)},
                                    eq(db::Cattle::id, entry.cattleId));
    });
}

// Every write of one pull, the farm's pull time last. `pulled` and `result`
// must outlive the writes.
void addPullWrites(PullWrites &writes, db::AppDatabase &database, const PulledFarm &pulled, SyncResult &result)
{
    writes.add(pulled.farms.size(), [&database, &pulled](qsizetype i) {
        const Pulled<db::FarmsCompanion> &farm = pulled.farms.at(i);
        if (farm.failure)
            std::rethrow_exception(farm.failure);
        database.upsertFarm(farm.row);
    });
    writes.add(pulled.modules.size(), [&database, &pulled](qsizetype i) {
        const Pulled<db::ModulesCompanion> &module = pulled.modules.at(i);
        if (database.hasPendingForEntity(entity::kModule, module.id))
            return;
        if (module.failure)
            std::rethrow_exception(module.failure);
        database.upsertModule(module.row);
    });
    writes.add(pulled.paddocks.size(), [&database, &pulled](qsizetype i) {
        const Pulled<db::PaddocksCompanion> &paddock = pulled.paddocks.at(i);
        if (database.hasPendingForEntity(entity::kPaddock, paddock.id))
            return;
        if (paddock.failure)
            std::rethrow_exception(paddock.failure);
        database.upsertPaddock(paddock.row);
    });
    addCattleWrites(writes, database, pulled.cattle, result.conflicts);
    addPaddockEntryWrites(writes, database, pulled.paddockEntries);
    writes.add(pulled.weights.size(), [&database, &pulled](qsizetype i) {
        const Pulled<db::WeightRecordsCompanion> &weight = pulled.weights.at(i);
        if (weight.failure)
            std::rethrow_exception(weight.failure);
        database.upsertWeightRecord(weight.row);
    });
    addRecordWrites(writes, database, pulled.records);

    if (pulled.farmId.isEmpty()) {
        result.active = result.pulled;
        return;
    }
    writes.add([&database, &pulled] {
        // Without a server time the next pull asks from the same time as
        // this one did: the local clock is not the server's.
        std::optional<QDateTime> lastSyncAt = pulled.serverTime;
        if (!lastSyncAt) {
            if (const auto previous = database.getSyncMeta(pulled.farmId))
                lastSyncAt = previous->lastSyncAt;
        }
        database.setSyncMeta(pulled.farmId, lastSyncAt, pulled.full);
    });
    // Counted inside: nothing else writes before the commit.
    writes.add([&database, &pulled, &result] { result.active = int(database.countCattle(pulled.farmId)); });
}

} // namespace

QCoro::Task<SyncResult> SyncRepository::pullFarm(QString farmId, bool full)
{
    const std::shared_ptr<SyncRepository> keep = shared_from_this(); // alive to the end
    const std::optional<db::SyncMetaRow> meta = m_database->getSyncMeta(farmId);
    const std::optional<QDateTime> since = (!full && meta) ? meta->lastSyncAt : std::nullopt;
    const QUrlQuery query = pullQuery(farmId, since);

    std::optional<QString> failure;
    api::ApiResponse response;
    try {
        response = co_await m_api->get(QStringLiteral("/sync/pull/"), query);
    } catch (const api::TransportError &error) {
        failure = httpErrorMessage(error);
    }
    if (failure)
        throw SyncException(*failure);
    if (!response.json && !response.raw.trimmed().isEmpty())
        throw SyncException(QStringLiteral("Resposta de sync inválida: o servidor não enviou JSON."));
    if (!response.json || response.json->is_null())
        throw SyncException(QStringLiteral("Resposta de sync vazia."));
    if (!response.json->is_object())
        throw SyncException(QStringLiteral("Resposta de sync inválida: o servidor não enviou um objeto JSON."));

    // Reading the answer into rows runs on a worker, which frees the answer
    // too; the writes stay on this thread, in slices of one transaction.
    auto envelope = std::make_shared<Json>(std::move(*response.json));
    response = {};
    std::shared_ptr<const PulledFarm> pulled = co_await QtConcurrent::run(readPulledAnswer, std::move(envelope));
    if (const std::exception_ptr unreadable = pulled->failure) {
        freeOnWorker(std::move(pulled));
        std::rethrow_exception(unreadable);
    }

    SyncResult result;
    result.pulled = pulled->pulled;
    PullWrites writes;
    addPullWrites(writes, *m_database, *pulled, result);
    // One transaction: a pull that fails half way writes nothing, and the
    // next one asks again from the same time.
    std::exception_ptr failed;
    try {
        co_await m_database->transactionInSlices([&writes] { return writes.step(); }, m_pullSliceBudget);
    } catch (...) {
        failed = std::current_exception();
    }
    freeOnWorker(std::move(pulled));
    if (failed)
        std::rethrow_exception(failed);
    co_return result;
}

SyncResult SyncRepository::applyPull(const Json &envelope)
{
    const PulledFarm pulled = readPulledFarm(envelope);
    if (pulled.failure)
        std::rethrow_exception(pulled.failure);
    SyncResult result;
    result.pulled = pulled.pulled;
    PullWrites writes;
    addPullWrites(writes, *m_database, pulled, result);
    m_database->transaction([&writes] {
        while (writes.step()) {
        }
    });
    return result;
}

} // namespace bovira::sync
