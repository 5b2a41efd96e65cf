/*
 * Changes where animals stand and whether their map lot is locked, pairing each row update with a
 * queue entry for the sync. The two public coroutines wait for the database's write lock and then
 * call a plain method that does the work in one transaction without suspending. That method relies
 * on the lock being held already. Both operations take the time once and reduce the ids to
 * distinct ones, so the rows and the queue entry agree.
 */
#include "data/movement/movement_repository.h"

#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "data/map/map_geometry.h"
#include "data/map/stocking.h"
#include "util/clock.h"

#include <QSet>
#include <QUuid>

#include <algorithm>

namespace bovira {

namespace {

const QString kActive = QStringLiteral("active");

// Keeps the first occurrence of each id in the order given: a, b, a becomes a, b. The set alone
// would lose that order.
QStringList distinctIds(const QStringList &ids)
{
    QStringList distinct;
    QSet<QString> seen;
    for (const QString &id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            distinct.append(id);
        }
    }
    return distinct;
}

Json textList(const QStringList &texts)
{
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    Json list = Json::array();
    for (const QString &text : texts)
        list.push_back(text.toStdString());
    return list;
}

QString newEntityId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

MovementRepository::MovementRepository(std::shared_ptr<db::AppDatabase> database)
    : m_database(std::move(database))
{
}

QCoro::Task<int> MovementRepository::moveCattleToPaddock(QStringList cattleIds, QString farmId,
                                                         db::PaddockRow paddock, MoveOptions options)
{
    const std::shared_ptr<MovementRepository> keep = shared_from_this(); // alive to the end
    if (cattleIds.isEmpty())
        co_return 0;
    // The guard lives in the coroutine's frame, so the lock is held until the transaction below
    // has finished.
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    const int moved = moveLocked(cattleIds, farmId, paddock, options);
    co_return moved;
}

int MovementRepository::moveLocked(const QStringList &cattleIds, const QString &farmId,
                                   const db::PaddockRow &paddock, const MoveOptions &options)
{
    const QDateTime now = Clock::current().nowUtc();

    // Latitude and longitude fall back separately: with only a latitude given, the longitude still
    // comes from the centroid. Without a usable polygon a missing coordinate stays empty and is
    // left out of the payload.
    const std::optional<map::GeoPoint> centroid = map::centroidOf(map::polygonRingFromGeoJson(paddock.geometryJson));
    std::optional<double> latitude = options.latitude;
    if (!latitude && centroid)
        latitude = centroid->latitude;
    std::optional<double> longitude = options.longitude;
    if (!longitude && centroid)
        longitude = centroid->longitude;

    // The paddock's farm; the caller's for a paddock without one.
    const QString destinationFarm = paddock.farmId.isEmpty() ? farmId : paddock.farmId;

    // What the lambda returns becomes the result of the move, so the count is given only once rows
    // and queue entry are both written.
    return m_database->transaction([&] {
        QString moduleName = paddock.moduleName;
        // The paddock row may lack its module's name; it is then looked up by id, and stays empty
        // when there is no such module.
        if (moduleName.isEmpty()) {
            const std::optional<db::ModuleRow> module = m_database->getModule(paddock.moduleId);
            moduleName = module ? module->name : QString();
        }

        // From here on the rows found count, not the ids asked for: of four ids with one inactive
        // animal, three are updated, queued and counted.
        const QList<db::CattleRow> movers =
            m_database->select<db::Cattle>()
                .where(db::isIn(db::Cattle::id, distinctIds(cattleIds)) && db::eq(db::Cattle::status, kActive))
                .get();
        // Leaving here keeps an entry without animals out of the sync queue.
        if (movers.isEmpty())
            return 0;
        QStringList movedIds;
        movedIds.reserve(movers.size());
        for (const db::CattleRow &mover : movers)
            movedIds.append(mover.id);

        // Read before the update below, so the lot is chosen from where the animals stood before
        // this move. It covers the destination farm, which may differ from the farm the movers
        // come from.
        const QList<db::CattleRow> farmCattle = m_database->listActiveCattle(destinationFarm);
        const std::optional<QString> lotId =
            map::resolveMapLotIdLocal(farmCattle, options.merge, movers, options.mapLotId, paddock.id);
        // When every mover already stands in this paddock, only its position or lot changes. The
        // entry time is then left alone, so that shifting animals on the map does not restart
        // their stay.
        const bool allThereAlready = std::all_of(movers.cbegin(), movers.cend(), [&](const db::CattleRow &mover) {
            return mover.currentPaddockId == paddock.id;
        });

        db::CattleCompanion change;
        // A move takes the animals to the paddock's farm; a paddock without
        // a farm leaves theirs as it is rather than blanking it.
        if (!paddock.farmId.isEmpty())
            change.farmId = paddock.farmId;
        change.currentPaddockId = std::optional<QString>(paddock.id);
        change.paddockName = std::optional<QString>(paddock.name);
        change.moduleId = std::optional<QString>(paddock.moduleId);
        change.moduleName = std::optional<QString>(moduleName);
        change.mapLat = latitude;
        change.mapLng = longitude;
        change.mapLotId = lotId;
        if (!allThereAlready)
            change.paddockEnteredAt = std::optional<QDateTime>(now);
        change.updatedAt = std::optional<QDateTime>(now);
        change.dirty = true;
        m_database->update<db::Cattle>(change, db::isIn(db::Cattle::id, movedIds));

        Json payload = Json::object();
        payload["cattle_ids"] = textList(movedIds);
        payload["paddock_id"] = paddock.id.toStdString();
        payload["reason"] = "rotation";
        payload["notes"] = options.notes.toStdString();
        if (latitude)
            payload["latitude"] = *latitude;
        if (longitude)
            payload["longitude"] = *longitude;
        payload["merge"] = options.merge;
        payload["keep_map_lot"] = true;
        // The queue entry carries the same lot id as the rows. Without one, a merge sends an
        // explicit null while a plain move leaves the key out, so the two cases stay distinct in
        // the payload.
        if (lotId)
            payload["map_lot_id"] = lotId->toStdString();
        else if (options.merge)
            payload["map_lot_id"] = nullptr;
        m_database->enqueue(now, queue::entity::kBulkMove, newEntityId(), destinationFarm, queue::op::kCreate,
                            payload);
        return int(movedIds.size());
    });
}

// A plain read that does not take the write lock. It matches on the animal's own farm, so an
// animal of another farm standing in the paddock is not listed.
QList<db::CattleRow> MovementRepository::cattleInPaddock(const QString &farmId, const QString &paddockId) const
{
    return m_database->select<db::Cattle>()
        .where(db::eq(db::Cattle::farmId, farmId) && db::eq(db::Cattle::status, kActive)
               && db::eq(db::Cattle::currentPaddockId, paddockId))
        .get();
}

QCoro::Task<> MovementRepository::setMapLotLocked(QStringList cattleIds, std::optional<QString> farmId, bool locked)
{
    const std::shared_ptr<MovementRepository> keep = shared_from_this(); // alive to the end
    if (cattleIds.isEmpty())
        co_return;
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    lockLocked(cattleIds, farmId, locked);
}

// Expects the write lock to be held. The farm is only passed on to the queue entry; it does not
// narrow which rows are updated, since the ids alone decide that.
void MovementRepository::lockLocked(const QStringList &cattleIds, const std::optional<QString> &farmId, bool locked)
{
    const QDateTime now = Clock::current().nowUtc();
    const QStringList ids = distinctIds(cattleIds);
    m_database->transaction([&] {
        db::CattleCompanion change;
        change.mapLotLocked = locked;
        change.updatedAt = std::optional<QDateTime>(now);
        change.dirty = true;
        m_database->update<db::Cattle>(change, db::isIn(db::Cattle::id, ids));

        Json payload = Json::object();
        payload["cattle_ids"] = textList(ids);
        payload["locked"] = locked;
        m_database->enqueue(now, queue::entity::kMapLotLock, newEntityId(), farmId, queue::op::kCreate, payload);
    });
}

} // namespace bovira
