// The pull of one farm: the server's rows since the farm's last pull.

#include "data/sync/sync_repository.h"

#include "data/api/api_client.h"
#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "data/sync/pull_values.h"
#include "data/sync/server_cattle.h"
#include "data/sync/sync_pull_records.h"
#include "util/iso_datetime.h"

#include <QHash>
#include <QSet>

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

// The pulled animals, with the last-writer-wins rule for those whose own
// change still waits in the queue. Gives the number of conflicts.
int applyCattle(db::AppDatabase &database, const Json &envelope, const QString &farmId)
{
    const QList<Json> records = pull::asList(envelope, "cattle");
    if (records.isEmpty())
        return 0;
    const QSet<QString> queued = queuedAnimals(database);
    int conflicts = 0;
    for (const Json &record : records) {
        const std::optional<QString> id = pull::rowId(record);
        if (!id)
            continue;
        // Only an animal with a waiting change needs its stored row.
        const std::optional<LocalAnimal> local = queued.contains(*id) ? localAnimal(database, *id) : std::nullopt;
        if (local) {
            ++conflicts;
            const std::optional<QDateTime> serverTime = pull::dateTime(record, "updated_at");
            const bool keepLocal = local->updatedAt && serverTime && *local->updatedAt >= *serverTime;
            database.addConflict(entity::kCattle, *id, queue::conflictSummary(local->uid, keepLocal));
            if (keepLocal)
                continue;
            // The server's newer version wins: the older local changes must
            // not be sent over it by the next push.
            database.deleteWhere<db::SyncQueue>(eq(db::SyncQueue::entity, QString(entity::kCattle))
                                                && eq(db::SyncQueue::entityId, *id));
        }
        db::CattleCompanion animal = cattleCompanionFromJson(record, std::nullopt, farmId);
        // Left out, the stored photo file stays and a new animal has none.
        animal.localPhotoPath = {};
        database.upsertCattle(animal);
    }
    return conflicts;
}

// Sets each moved animal's paddock entry time from its latest qualifying
// move, when that move led to the paddock the animal is in now.
void applyPaddockEntries(db::AppDatabase &database, const Json &envelope)
{
    struct Entry
    {
        QString paddock;
        QDateTime at;
    };
    QStringList order;
    QHash<QString, Entry> latest;
    for (const Json &move : pull::asList(envelope, "movements")) {
        const QString cattleId = pull::text(move, "cattle");
        const QString to = pull::text(move, "to_paddock");
        const std::optional<QString> from = pull::textOrNull(move, "from_paddock");
        const std::optional<QDateTime> movedAt = pull::dateTime(move, "moved_at");
        if (cattleId.isEmpty() || to.isEmpty() || !movedAt || from == to)
            continue;
        const auto found = latest.find(cattleId);
        if (found == latest.end()) {
            order << cattleId;
            latest.insert(cattleId, {to, *movedAt});
        } else if (*movedAt > found->at) {
            *found = {to, *movedAt};
        }
    }
    for (const QString &cattleId : order) {
        const std::optional<db::CattleRow> row = database.getCattle(cattleId);
        const Entry &entry = latest[cattleId];
        if (!row || row->currentPaddockId != entry.paddock)
            continue;
        database.update<db::Cattle>(db::CattleCompanion{.paddockEnteredAt = std::optional(entry.at)},
                                    eq(db::Cattle::id, cattleId));
    }
}

void applyWeights(db::AppDatabase &database, const Json &envelope)
{
    for (const Json &weight : pull::asList(envelope, "weights")) {
        const std::optional<double> kg = pull::number(weight, "weight_kg"); // read first: bad text fails
        const std::optional<QString> id = pull::rowId(weight);
        const QString cattleId = pull::text(weight, "cattle");
        const std::optional<QDateTime> recordedAt = pull::dateTime(weight, "recorded_at");
        if (!id || cattleId.isEmpty() || !kg || !recordedAt)
            continue;
        database.upsertWeightRecord(db::WeightRecordsCompanion{.id = *id,
                                                               .cattleId = cattleId,
                                                               .weightKg = *kg,
                                                               .recordedAt = *recordedAt,
                                                               .method = pull::text(weight, "method", QStringLiteral("scale")),
                                                               .notes = pull::text(weight, "notes")});
    }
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
    co_return applyPull(*response.json);
}

SyncResult SyncRepository::applyPull(const Json &envelope)
{
    const QString farmId = pull::text(envelope, "farm_id");
    const bool full = pull::flagTrueOnlyIfTrue(envelope, "full");
    const std::optional<QDateTime> serverTime = pull::dateTime(envelope, "server_time");

    SyncResult result;
    result.pulled = int(pull::asList(envelope, "cattle").size());
    // One transaction: a pull that fails half way writes nothing, and the
    // next one asks again from the same time.
    m_database->transaction([&] {
        for (const Json &farm : pull::asList(envelope, "farms"))
            m_database->upsertFarm(farmOf(farm));
        // A module or paddock whose own change still waits keeps it.
        for (const Json &module : pull::asList(envelope, "modules")) {
            const std::optional<QString> id = pull::rowId(module);
            if (id && !m_database->hasPendingForEntity(entity::kModule, *id))
                m_database->upsertModule(moduleOf(module, *id, farmId));
        }
        for (const Json &paddock : pull::asList(envelope, "paddocks")) {
            const std::optional<QString> id = pull::rowId(paddock);
            if (id && !m_database->hasPendingForEntity(entity::kPaddock, *id))
                m_database->upsertPaddock(paddockOf(paddock, *id, farmId));
        }
        result.conflicts = applyCattle(*m_database, envelope, farmId);
        applyPaddockEntries(*m_database, envelope);
        applyWeights(*m_database, envelope);
        applyFinanceAndFeedPull(*m_database, envelope);
        applyMapAndChutePull(*m_database, envelope);

        if (!farmId.isEmpty()) {
            // Without a server time the next pull asks from the same time as
            // this one did: the local clock is not the server's.
            std::optional<QDateTime> lastSyncAt = serverTime;
            if (!lastSyncAt) {
                if (const auto previous = m_database->getSyncMeta(farmId))
                    lastSyncAt = previous->lastSyncAt;
            }
            m_database->setSyncMeta(farmId, lastSyncAt, full);
        }
    });
    result.active = farmId.isEmpty() ? result.pulled : int(m_database->countCattle(farmId));
    return result;
}

} // namespace bovira::sync
