#include "data/cattle/cattle_repository.h"

#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "data/map/map_geometry.h"
#include "data/sync/push_order.h"
#include "util/text.h"
#include "util/clock.h"

#include <QCoroFuture>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace bovira::cattle {

namespace {

using db::Cattle;
using db::CattleCompanion;
using db::CattleRow;
using db::PaddockRow;
using db::SyncQueue;

const QString kActive = QStringLiteral("active");
const QString kExcluded = QStringLiteral("excluded");
const QString kBrl = QStringLiteral("BRL");

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The columns an animal takes from its paddock.
struct PaddockColumns
{
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> moduleId;
    std::optional<QString> moduleName;
    std::optional<double> lng;
    std::optional<double> lat;

    static PaddockColumns of(const CattleRow &row)
    {
        return {row.currentPaddockId, row.paddockName, row.moduleId, row.moduleName, row.mapLng, row.mapLat};
    }
    void applyTo(CattleRow &row) const
    {
        row.currentPaddockId = id;
        row.paddockName = name;
        row.moduleId = moduleId;
        row.moduleName = moduleName;
        row.mapLng = lng;
        row.mapLat = lat;
    }
    // The paddock's id, names and module, and its position (none without one).
    void takeFrom(const PaddockRow &paddock)
    {
        id = paddock.id;
        name = paddock.name;
        moduleId = paddock.moduleId;
        moduleName = paddock.moduleName;
        setPosition(paddockPosition(paddock));
    }
    void setPosition(const std::optional<MapPosition> &position)
    {
        lat = position ? std::optional(position->lat) : std::nullopt;
        lng = position ? std::optional(position->lng) : std::nullopt;
    }
};

// Where an animal stands: farm, paddock, map point and lot.
struct Placement
{
    QString farmId;
    PaddockColumns paddock;
    std::optional<QString> lotId;

    static Placement of(const CattleRow &row) { return {row.farmId, PaddockColumns::of(row), row.mapLotId}; }

    // Appends to `key` the columns (tag and new value) whose values `row` no
    // longer shares with this placement: equal keys, equal changes.
    void appendChangeKey(const CattleRow &row, QByteArray &key) const
    {
        auto text = [&key](char tag, const std::optional<QString> &value) {
            key += tag;
            const qsizetype units = value ? value->size() : -1;
            key.append(reinterpret_cast<const char *>(&units), sizeof units);
            if (value)
                key.append(reinterpret_cast<const char *>(value->utf16()), value->size() * qsizetype(sizeof(char16_t)));
        };
        auto number = [&key](char tag, const std::optional<double> &value) {
            key += tag;
            key += value ? '=' : '~';
            if (value)
                key.append(reinterpret_cast<const char *>(&*value), sizeof(double));
        };
        if (row.farmId != farmId)
            text('f', row.farmId);
        if (row.currentPaddockId != paddock.id)
            text('p', row.currentPaddockId);
        if (row.paddockName != paddock.name)
            text('n', row.paddockName);
        if (row.moduleId != paddock.moduleId)
            text('m', row.moduleId);
        if (row.moduleName != paddock.moduleName)
            text('M', row.moduleName);
        if (row.mapLat != paddock.lat)
            number('y', row.mapLat);
        if (row.mapLng != paddock.lng)
            number('x', row.mapLng);
        if (row.mapLotId != lotId)
            text('l', row.mapLotId);
    }

    // Puts those same columns with their new values into `change`.
    void applyChanges(const CattleRow &row, CattleCompanion &change) const
    {
        if (row.farmId != farmId)
            change.farmId = row.farmId;
        if (row.currentPaddockId != paddock.id)
            change.currentPaddockId = row.currentPaddockId;
        if (row.paddockName != paddock.name)
            change.paddockName = row.paddockName;
        if (row.moduleId != paddock.moduleId)
            change.moduleId = row.moduleId;
        if (row.moduleName != paddock.moduleName)
            change.moduleName = row.moduleName;
        if (row.mapLat != paddock.lat)
            change.mapLat = row.mapLat;
        if (row.mapLng != paddock.lng)
            change.mapLng = row.mapLng;
        if (row.mapLotId != lotId)
            change.mapLotId = row.mapLotId;
    }
};

// One animal of a bulk update: its row as it will be, where it stood before.
struct BulkEntry
{
    CattleRow row;
    Placement before;
    bool listed = false; // met in the list already
};

// The animals, of those named, that entries of other kinds than "cattle"
// change (a move, a lot update or lock, a weighing, a photo).
// Such an entry must reach the server after the animal's creation: a create
// queued before it is never rewritten (it would go after it, and the server
// would refuse the entry for an animal it does not know yet, for good).
QSet<QString> animalsChangedByOtherEntries(db::AppDatabase &database, const QStringList &cattleIds)
{
    const QList<QString> kinds = {QString(queue::entity::kBulkMove), QString(queue::entity::kBulkUpdate),
                                  QString(queue::entity::kMapLotLock), QString(queue::entity::kChuteRecord),
                                  QString(queue::entity::kPhotoUpload)};
    const QList<db::SyncQueueRow> entries =
        database.select<SyncQueue>().where(db::isIn(SyncQueue::entity, kinds)).orderBy({db::asc(SyncQueue::id)}).get();
    const QSet<QString> wanted(cattleIds.begin(), cattleIds.end());
    QSet<QString> changed;
    for (const db::SyncQueueRow &entry : entries) {
        for (const sync::ServerRow &row : sync::rowsChangedBy(database, entry)) {
            const bool animal = row.entity == queue::entity::kCattle || row.entity == queue::entity::kPhotoUpload;
            if (animal && wanted.contains(row.id))
                changed.insert(row.id);
        }
    }
    return changed;
}

// The queued "cattle" "create" entries of an animal under its farm or under
// no farm, oldest first, that an edit may still rewrite. None when one of the
// animal's entries is being sent or was ever sent (the server may hold the
// animal as that create made it), or a change of it already waits after its
// creation (of any kind): the edit then queues after them, as an update.
QList<qint64> pendingCreates(db::AppDatabase &database, const QString &cattleId, const QString &farmId)
{
    const QList<db::SyncQueueRow> entries =
        database.select<SyncQueue>()
            .where(db::eq(SyncQueue::entity, QString(queue::entity::kCattle)) && db::eq(SyncQueue::entityId, cattleId))
            .orderBy({db::asc(SyncQueue::id)})
            .get();
    QList<qint64> ids;
    ids.reserve(entries.size());
    for (const db::SyncQueueRow &entry : entries) {
        if (database.isQueueItemInFlight(entry.id) || entry.op != queue::op::kCreate || entry.retries > 0)
            return {};
        if (!entry.farmId || *entry.farmId == farmId)
            ids.append(entry.id);
    }
    if (!ids.isEmpty() && animalsChangedByOtherEntries(database, {cattleId}).contains(cattleId))
        return {};
    return ids;
}

CattleRow readBack(db::AppDatabase &database, const QString &cattleId)
{
    std::optional<CattleRow> stored = database.getCattle(cattleId);
    if (!stored)
        throw StateError(QStringLiteral("Animal %1 não encontrado após a gravação.").arg(cattleId));
    return std::move(*stored);
}

// The columns of a photo change: the animal as given, with its photo columns.
CattleCompanion photoCompanion(const CattleRow &animal, const std::optional<QString> &photoUrl,
                               const std::optional<QString> &localPhotoPath, const QDateTime &now)
{
    return CattleCompanion{.id = animal.id,
                           .farmId = animal.farmId,
                           .uid = animal.uid,
                           .name = animal.name,
                           .electronicTag = animal.electronicTag,
                           .visualTagLeft = animal.visualTagLeft,
                           .visualTagRight = animal.visualTagRight,
                           .tattoo = animal.tattoo,
                           .branding = animal.branding,
                           .sex = animal.sex,
                           .category = animal.category,
                           .breed = animal.breed,
                           .birthDate = animal.birthDate,
                           .status = animal.status,
                           .pregnancyStatus = animal.pregnancyStatus,
                           .currentWeightKg = animal.currentWeightKg,
                           .currentPaddockId = animal.currentPaddockId,
                           .paddockName = animal.paddockName,
                           .moduleId = animal.moduleId,
                           .moduleName = animal.moduleName,
                           .notes = animal.notes,
                           .photoUrl = photoUrl,
                           .localPhotoPath = localPhotoPath,
                           .mapLng = animal.mapLng,
                           .mapLat = animal.mapLat,
                           .updatedAt = std::optional(now),
                           .createdAt = animal.createdAt,
                           .dirty = true};
}

// Deletes the animal's queued "photo_upload" entries: of its farm and of no
// farm, or of every farm.
void dropPhotoEntries(db::AppDatabase &database, const QString &cattleId, const std::optional<QString> &farmId)
{
    db::Expr filter =
        db::eq(SyncQueue::entity, QString(queue::entity::kPhotoUpload)) && db::eq(SyncQueue::entityId, cattleId);
    if (farmId)
        filter = filter && (db::eq(SyncQueue::farmId, *farmId) || db::isNull(SyncQueue::farmId));
    const QList<db::SyncQueueRow> entries = database.select<SyncQueue>().where(filter).orderBy({db::asc(SyncQueue::id)}).get();
    for (const db::SyncQueueRow &entry : entries) {
        // One being sent stays: the new entry follows it.
        if (!database.isQueueItemInFlight(entry.id))
            database.deleteQueueItem(entry.id);
    }
}

// Removes a photo file that nothing names any more; the path when it could
// not be removed (the change it follows is committed: that only leaves a
// file behind), else the empty text.
QString removePhotoFile(const media::PhotoStore &photos, const QString &path)
{
    try {
        photos.deleteIfExists(path);
    } catch (const std::exception &) {
        return path;
    }
    return {};
}

// What a worker gives back: the prepared photo or the failure.
struct PreparedOrFailure
{
    media::PreparedPhoto photo;
    std::exception_ptr failure;
};

PreparedOrFailure prepareOnWorker(const QString &cattleId, const QString &pickedFile)
{
    try {
        return {media::PhotoStore::prepareCattlePhoto(cattleId, pickedFile), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

// Where a bulk update takes the animals: the destination paddock and where
// its animals stand, the farm they are transferred to, whether they leave
// their paddock; and the time of the change.
struct BulkTarget
{
    std::optional<PaddockRow> destination;
    std::optional<MapPosition> position;
    std::optional<QString> farm;
    bool clearPaddock = false;
    QDateTime now;
};

// Sets the fields that a bulk update gives every listed animal alike, on a
// row or on a change set.
template <typename Target>
void setBulkFields(Target &target, const BulkUpdate &update, const std::optional<QString> &brand)
{
    if (brand)
        target.branding = *brand;
    if (update.sex)
        target.sex = *update.sex;
    if (update.category)
        target.category = *update.category;
    if (update.breed)
        target.breed = *update.breed;
    if (update.status)
        target.status = *update.status;
    if (update.pregnancyStatus)
        target.pregnancyStatus = *update.pregnancyStatus;
}

// The stored animals of a bulk update, by id, each with where it stands now.
QHash<QString, BulkEntry> readBulkEntries(db::AppDatabase &database, const QStringList &cattleIds)
{
    QHash<QString, BulkEntry> entries;
    QList<CattleRow> stored = database.select<Cattle>().where(db::isIn(Cattle::id, cattleIds)).get();
    entries.reserve(stored.size());
    for (CattleRow &row : stored) {
        const QString id = row.id;
        Placement before = Placement::of(row);
        entries.insert(id, BulkEntry{std::move(row), std::move(before)});
    }
    return entries;
}

// A queued "create" of an animal that a bulk update may rewrite.
struct BulkQueuedCreate
{
    qint64 id;
    std::optional<QString> farmId;
};

// The queued creations of the animals, oldest first, by animal. An animal
// whose entry is being sent or was ever sent, or whose change already waits
// after its creation, keeps its entries as they are and is not named.
QHash<QString, QList<BulkQueuedCreate>> bulkQueuedCreates(db::AppDatabase &database, const QStringList &cattleIds)
{
    const QList<db::SyncQueueRow> queued =
        database.select<SyncQueue>()
            .where(db::eq(SyncQueue::entity, QString(queue::entity::kCattle))
                   && db::isIn(SyncQueue::entityId, cattleIds))
            .orderBy({db::asc(SyncQueue::id)})
            .get();
    QSet<QString> settled;
    for (const db::SyncQueueRow &entry : queued) {
        if (database.isQueueItemInFlight(entry.id) || entry.op != queue::op::kCreate || entry.retries > 0)
            settled.insert(entry.entityId);
    }
    // Only animals with a create still queued are looked for among the
    // other entries.
    QStringList withCreates;
    for (const db::SyncQueueRow &entry : queued) {
        if (!settled.contains(entry.entityId) && !withCreates.contains(entry.entityId))
            withCreates << entry.entityId;
    }
    if (!withCreates.isEmpty())
        settled.unite(animalsChangedByOtherEntries(database, withCreates));
    QHash<QString, QList<BulkQueuedCreate>> creates;
    for (const db::SyncQueueRow &entry : queued) {
        if (!settled.contains(entry.entityId))
            creates[entry.entityId].append({entry.id, entry.farmId});
    }
    return creates;
}

// One listed animal as a bulk update leaves it, counted in `result` when it
// changes farm or paddock.
void applyBulkChange(CattleRow &row, const BulkUpdate &update, const std::optional<QString> &brand,
                     const BulkTarget &target, BulkUpdateResult &result)
{
    setBulkFields(row, update, brand);
    const bool active = row.status == kActive;
    const bool farmDiffers = target.farm && *target.farm != row.farmId;
    const std::optional<PaddockRow> &destination = target.destination;

    if (target.clearPaddock && !destination)
        PaddockColumns{}.applyTo(row);
    if (active && farmDiffers) {
        row.farmId = *target.farm;
        ++result.farmChanged;
        PaddockColumns paddock;
        if (destination && destination->farmId == *target.farm) {
            paddock = PaddockColumns{destination->id, destination->name, destination->moduleId,
                                     destination->moduleName, std::nullopt, std::nullopt};
            paddock.setPosition(target.position);
            ++result.moved;
        }
        paddock.applyTo(row);
    } else if (active && destination && destination->farmId == row.farmId) {
        if (row.currentPaddockId != destination->id)
            ++result.moved;
        row.currentPaddockId = destination->id;
        row.paddockName = destination->name;
        row.moduleId = destination->moduleId;
        row.moduleName = destination->moduleName;
        if (target.position) {
            row.mapLat = target.position->lat;
            row.mapLng = target.position->lng;
        }
    }
    row.updatedAt = target.now;
    row.dirty = true;
}

// New map lots: one per paddock of the active animals, pinned beside where
// they stand (else beside the paddock). Fails when an active animal has no
// paddock, or none is active.
void createBulkMapLots(const QStringList &cattleIds, QHash<QString, BulkEntry> &entries,
                       const QHash<QString, PaddockRow> &paddocks, BulkUpdateResult &result)
{
    QStringList groupOrder;
    QHash<QString, QList<BulkEntry *>> groups;
    QSet<QString> grouped;
    for (const QString &id : cattleIds) {
        const auto found = entries.find(id);
        if (found == entries.end() || found->row.status != kActive || grouped.contains(id))
            continue;
        const CattleRow &row = found->row;
        if (!isGiven(row.currentPaddockId))
            throw StateError(row.uid
                             + QStringLiteral(" está sem piquete — defina o piquete antes de criar um lote no mapa."));
        const QString &paddockId = *row.currentPaddockId;
        if (!groups.contains(paddockId))
            groupOrder.append(paddockId);
        groups[paddockId].append(&*found);
        grouped.insert(id);
    }
    if (groupOrder.isEmpty())
        throw StateError(QStringLiteral("Nenhum animal ativo com piquete para formar lote."));
    for (const QString &paddockId : std::as_const(groupOrder)) {
        const QList<BulkEntry *> &members = groups[paddockId];
        const QString lotId = newUuid();
        double latSum = 0;
        double lngSum = 0;
        int placed = 0;
        for (const BulkEntry *member : members) {
            if (member->row.mapLat && member->row.mapLng) {
                latSum += *member->row.mapLat;
                lngSum += *member->row.mapLng;
                ++placed;
            }
        }
        std::optional<MapPosition> pin;
        if (placed > 0) {
            pin = MapPosition{latSum / placed, lngSum / placed + CattleRepository::kLotPinLongitudeShift};
        } else if (const auto paddock = paddocks.constFind(paddockId); paddock != paddocks.cend()) {
            pin = paddockPosition(*paddock);
            if (pin)
                pin->lng += CattleRepository::kLotPinLongitudeShift;
        }
        for (BulkEntry *member : members) {
            member->row.mapLotId = lotId;
            if (pin) {
                member->row.mapLat = pin->lat;
                member->row.mapLng = pin->lng;
            }
        }
        ++result.lotsCreated;
    }
}

// The "bulk_update" entry's payload.
Json bulkPayload(const BulkUpdate &update, const QStringList &updatedIds, const std::optional<QString> &brand,
                 bool clearPaddock)
{
    Json payload = Json::object();
    Json ids = Json::array();
    for (const QString &id : updatedIds)
        ids.push_back(utf8(id));
    payload["cattle_ids"] = std::move(ids);
    if (isGiven(update.farmId))
        payload["farm_id"] = utf8(*update.farmId);
    if (isGiven(update.paddockId))
        payload["paddock_id"] = utf8(*update.paddockId);
    if (clearPaddock && !isGiven(update.paddockId))
        payload["clear_paddock"] = true;
    if (update.newMapLot)
        payload["new_map_lot"] = true;
    if (update.status)
        payload["status"] = utf8(*update.status);
    if (update.breed)
        payload["breed"] = utf8(*update.breed);
    if (update.sex)
        payload["sex"] = utf8(*update.sex);
    if (update.category)
        payload["category"] = utf8(*update.category);
    if (update.pregnancyStatus)
        payload["pregnancy_status"] = utf8(*update.pregnancyStatus);
    if (brand)
        payload["branding"] = utf8(*brand);
    return payload;
}

// Animals whose farm, paddock, map point and lot change alike, written
// together with one statement; a column an animal keeps is left out of its
// group's statement.
struct BulkGroup
{
    CattleCompanion change;
    QStringList ids;
};

std::vector<BulkGroup> bulkWriteGroups(const QList<BulkEntry *> &rewritten, const CattleCompanion &common)
{
    std::vector<BulkGroup> groups;
    QHash<QByteArray, std::size_t> groupOf;
    QByteArray key;
    for (const BulkEntry *entry : rewritten) {
        key.clear();
        entry->before.appendChangeKey(entry->row, key);
        const auto found = groupOf.constFind(key);
        if (found != groupOf.cend()) {
            groups[*found].ids.append(entry->row.id);
            continue;
        }
        CattleCompanion change = common;
        entry->before.applyChanges(entry->row, change);
        groupOf.insert(key, groups.size());
        groups.push_back({std::move(change), QStringList{entry->row.id}});
    }
    return groups;
}

} // namespace

std::optional<MapPosition> paddockPosition(const PaddockRow &paddock)
{
    try {
        const std::optional<map::GeoPoint> centre = map::centroidOf(map::polygonRingFromGeoJson(paddock.geometryJson));
        if (!centre)
            return std::nullopt;
        return MapPosition{centre->latitude, centre->longitude};
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

CattleRepository::CattleRepository(std::shared_ptr<db::AppDatabase> database, media::PhotoStore photos)
    : m_database(std::move(database))
    , m_photos(photos)
{
}

Json CattleRepository::apiPayload(const CattleRow &animal, bool withSire, bool withDam, PurchaseKeys purchase)
{
    Json object = Json::object();
    object["id"] = utf8(animal.id);
    object["farm"] = utf8(animal.farmId);
    object["sex"] = utf8(animal.sex);
    object["name"] = utf8(animal.name);
    object["electronic_tag"] = utf8(animal.electronicTag);
    object["visual_tag_left"] = utf8(animal.visualTagLeft.toUpper());
    object["visual_tag_right"] = utf8(animal.visualTagRight.toUpper());
    object["tattoo"] = utf8(animal.tattoo);
    object["branding"] = utf8(animal.branding.toUpper());
    object["category"] = utf8(animal.category);
    object["breed"] = utf8(animal.breed);
    if (isGiven(animal.birthDate))
        object["birth_date"] = utf8(*animal.birthDate);
    object["status"] = utf8(animal.status);
    if (!animal.pregnancyStatus.isEmpty())
        object["pregnancy_status"] = utf8(animal.pregnancyStatus);
    if (animal.currentWeightKg)
        object["current_weight_kg"] = *animal.currentWeightKg;
    object["notes"] = utf8(animal.notes);
    if (isGiven(animal.currentPaddockId))
        object["current_paddock"] = utf8(*animal.currentPaddockId);
    if (withSire && isGiven(animal.sireId))
        object["sire"] = utf8(*animal.sireId);
    if (withDam && isGiven(animal.damId))
        object["dam"] = utf8(*animal.damId);
    if (isGiven(animal.acquisitionDate))
        object["acquisition_date"] = utf8(*animal.acquisitionDate);
    if (animal.acquisitionWeightKg)
        object["acquisition_weight_kg"] = *animal.acquisitionWeightKg;
    if (purchase == PurchaseKeys::Create) {
        if (animal.purchasePrice) {
            object["purchase_price"] = *animal.purchasePrice;
            object["purchase_currency"] = utf8(kBrl);
        }
        return object;
    }
    if (animal.purchasePrice)
        object["purchase_price"] = *animal.purchasePrice;
    if (!animal.purchasePricingUnit.isEmpty())
        object["purchase_pricing_unit"] = utf8(animal.purchasePricingUnit);
    if (!animal.purchaseCurrency.isEmpty())
        object["purchase_currency"] = utf8(animal.purchaseCurrency);
    return object;
}

void CattleRepository::replacePendingCreate(const CattleRow &animal, const QDateTime &now,
                                            const QList<qint64> &pendingCreates)
{
    for (const qint64 entry : pendingCreates)
        m_database->deleteQueueItem(entry);
    // The server first learns of the animal with its latest values, parents
    // included: the entry replaced carried them.
    m_database->enqueue(now, queue::entity::kCattle, animal.id, animal.farmId, queue::op::kCreate,
                        apiPayload(animal, true, true, PurchaseKeys::Edit));
}

QCoro::Task<CattleRow> CattleRepository::createLocal(NewCattle animal)
{
    const std::shared_ptr<CattleRepository> keep = shared_from_this(); // alive to the end
    const AsyncMutex::Guard writing = co_await m_database->writeLock();

    const QString id = newUuid();
    const QDateTime now = Clock::current().nowUtc();

    PaddockColumns paddock;
    paddock.id = animal.currentPaddockId;
    if (isGiven(animal.currentPaddockId)) {
        if (const std::optional<PaddockRow> found = m_database->getPaddock(*animal.currentPaddockId)) {
            paddock.takeFrom(*found);
        }
    }

    // The animal as given; the server object is built from these values.
    CattleRow given;
    given.id = id;
    given.farmId = animal.farmId;
    given.uid = QStringLiteral("OFF-") + id.left(8).toUpper();
    given.name = animal.name;
    given.electronicTag = animal.electronicTag;
    given.visualTagLeft = animal.visualTagLeft.toUpper();
    given.visualTagRight = animal.visualTagRight.toUpper();
    given.tattoo = animal.tattoo;
    given.branding = animal.branding.toUpper();
    given.sex = animal.sex;
    given.category = animal.category;
    given.breed = animal.breed;
    given.birthDate = animal.birthDate;
    given.status = animal.status;
    given.pregnancyStatus = animal.pregnancyStatus;
    given.currentWeightKg = animal.currentWeightKg;
    paddock.applyTo(given);
    given.notes = animal.notes;
    given.updatedAt = now;
    given.createdAt = now;
    given.dirty = true;
    given.acquisitionDate = animal.acquisitionDate;
    given.acquisitionWeightKg = animal.acquisitionWeightKg;
    given.purchasePrice = animal.purchasePrice;
    given.purchaseCurrency = animal.purchasePrice ? kBrl : QString();
    given.sireId = animal.sireId;
    given.damId = animal.damId;

    const CattleCompanion row{.id = given.id,
                              .farmId = given.farmId,
                              .uid = given.uid,
                              .name = given.name,
                              .electronicTag = given.electronicTag,
                              .visualTagLeft = given.visualTagLeft,
                              .visualTagRight = given.visualTagRight,
                              .tattoo = given.tattoo,
                              .branding = given.branding,
                              .sex = given.sex,
                              .category = given.category,
                              .breed = given.breed,
                              .birthDate = given.birthDate,
                              .status = given.status,
                              .pregnancyStatus = given.pregnancyStatus,
                              .currentWeightKg = given.currentWeightKg,
                              .currentPaddockId = given.currentPaddockId,
                              .paddockName = given.paddockName,
                              .moduleId = given.moduleId,
                              .moduleName = given.moduleName,
                              .notes = given.notes,
                              .mapLng = given.mapLng,
                              .mapLat = given.mapLat,
                              .updatedAt = given.updatedAt,
                              .createdAt = given.createdAt,
                              .dirty = true,
                              .acquisitionDate = given.acquisitionDate,
                              .acquisitionWeightKg = given.acquisitionWeightKg,
                              .purchasePrice = given.purchasePrice,
                              .purchaseCurrency = given.purchaseCurrency,
                              .sireId = given.sireId,
                              .damId = given.damId};
    const Json payload = apiPayload(given, true, true, PurchaseKeys::Create);

    CattleRow stored = m_database->transaction([&] {
        m_database->upsertCattle(row);
        m_database->enqueue(now, queue::entity::kCattle, id, animal.farmId, queue::op::kCreate, payload);
        return readBack(*m_database, id);
    });
    co_return stored;
}

QCoro::Task<CattleRow> CattleRepository::updateLocal(CattleRow animal, CattleChanges changes)
{
    const std::shared_ptr<CattleRepository> keep = shared_from_this(); // alive to the end
    const AsyncMutex::Guard writing = co_await m_database->writeLock();

    const QDateTime now = Clock::current().nowUtc();
    const QString farm = changes.farm.present() ? changes.farm.value() : animal.farmId;

    PaddockColumns paddock = PaddockColumns::of(animal);
    if (changes.currentPaddock.present()) {
        const std::optional<QString> &paddockId = changes.currentPaddock.value();
        if (isGiven(paddockId)) {
            if (const std::optional<PaddockRow> found = m_database->getPaddock(*paddockId))
                paddock.takeFrom(*found);
            paddock.id = paddockId;
        } else {
            // Out of any paddock; the animal stays where it stood on the map.
            paddock.id.reset();
            paddock.name.reset();
            paddock.moduleId.reset();
            paddock.moduleName.reset();
        }
    }

    auto text = [](const db::Value<QString> &change, const QString &stored) {
        return change.present() ? change.value() : stored;
    };
    auto upper = [](const db::Value<QString> &change, const QString &stored) {
        return change.present() ? change.value().toUpper() : stored;
    };
    auto optional = [](const auto &change, const auto &stored) {
        return change.present() ? change.value() : stored;
    };
    auto noneIsEmpty = [](const db::Value<std::optional<QString>> &change, const QString &stored) {
        return change.present() ? change.value().value_or(QString()) : stored;
    };

    const CattleCompanion row{.id = animal.id,
                              .farmId = farm,
                              .uid = animal.uid,
                              .name = text(changes.name, animal.name),
                              .electronicTag = text(changes.electronicTag, animal.electronicTag),
                              .visualTagLeft = upper(changes.visualTagLeft, animal.visualTagLeft),
                              .visualTagRight = upper(changes.visualTagRight, animal.visualTagRight),
                              .tattoo = text(changes.tattoo, animal.tattoo),
                              .branding = upper(changes.branding, animal.branding),
                              .sex = text(changes.sex, animal.sex),
                              .category = text(changes.category, animal.category),
                              .breed = text(changes.breed, animal.breed),
                              .birthDate = optional(changes.birthDate, animal.birthDate),
                              .status = text(changes.status, animal.status),
                              .pregnancyStatus = text(changes.pregnancyStatus, animal.pregnancyStatus),
                              .currentWeightKg = optional(changes.currentWeightKg, animal.currentWeightKg),
                              .currentPaddockId = paddock.id,
                              .paddockName = paddock.name,
                              .moduleId = paddock.moduleId,
                              .moduleName = paddock.moduleName,
                              .notes = text(changes.notes, animal.notes),
                              .photoUrl = animal.photoUrl,
                              .localPhotoPath = animal.localPhotoPath,
                              .mapLng = paddock.lng,
                              .mapLat = paddock.lat,
                              .updatedAt = std::optional(now),
                              .createdAt = animal.createdAt,
                              .dirty = true,
                              .acquisitionDate = optional(changes.acquisitionDate, animal.acquisitionDate),
                              .acquisitionWeightKg = optional(changes.acquisitionWeightKg, animal.acquisitionWeightKg),
                              .purchasePrice = optional(changes.purchasePrice, animal.purchasePrice),
                              .purchasePricingUnit = noneIsEmpty(changes.purchasePricingUnit, animal.purchasePricingUnit),
                              .purchaseCurrency = noneIsEmpty(changes.purchaseCurrency, animal.purchaseCurrency),
                              .sireId = optional(changes.sire, animal.sireId),
                              .damId = optional(changes.dam, animal.damId)};

    CattleRow stored = m_database->transaction([&] {
        m_database->upsertCattle(row);
        CattleRow written = readBack(*m_database, animal.id);
        const QList<qint64> creates = pendingCreates(*m_database, animal.id, farm);
        if (creates.isEmpty()) {
            // Parents are sent only when this edit names them.
            m_database->enqueue(now, queue::entity::kCattle, animal.id, farm, queue::op::kUpdate,
                                apiPayload(written, changes.sire.present(), changes.dam.present(), PurchaseKeys::Edit));
        } else {
            replacePendingCreate(written, now, creates);
        }
        return written;
    });
    co_return stored;
}

QCoro::Task<> CattleRepository::excludeLocal(CattleRow animal)
{
    const std::shared_ptr<CattleRepository> keep = shared_from_this(); // alive to the end
    CattleChanges changes;
    changes.status = kExcluded;
    co_await updateLocal(std::move(animal), std::move(changes));
}

QCoro::Task<BulkUpdateResult> CattleRepository::bulkUpdateLocal(BulkUpdate update)
{
    const std::shared_ptr<CattleRepository> keep = shared_from_this(); // alive to the end

    if (update.cattleIds.isEmpty())
        throw ArgumentError(QStringLiteral("Nenhum animal selecionado."));
    std::optional<QString> brand;
    if (update.branding && !update.branding->trimmed().isEmpty())
        brand = update.branding->trimmed().toUpper();
    if (!update.status && !update.breed && !update.sex && !update.category && !update.pregnancyStatus
        && !update.farmId && !update.paddockId && !brand && !update.clearPaddock && !update.newMapLot)
        throw ArgumentError(QStringLiteral("Selecione ao menos um campo para alterar."));

    const AsyncMutex::Guard writing = co_await m_database->writeLock();

    // The active paddocks, first of each id; read once.
    QHash<QString, PaddockRow> paddocks;
    if (isGiven(update.paddockId) || update.newMapLot) {
        for (const PaddockRow &paddock : m_database->listAllPaddocks()) {
            if (!paddocks.contains(paddock.id))
                paddocks.insert(paddock.id, paddock);
        }
    }
    BulkTarget target;
    if (isGiven(update.paddockId)) {
        const auto found = paddocks.constFind(*update.paddockId);
        if (found == paddocks.cend())
            throw StateError(QStringLiteral("Piquete de destino não encontrado localmente."));
        target.destination = *found;
        target.position = paddockPosition(*target.destination);
        if (!update.farmId)
            update.farmId = target.destination->farmId;
    }
    target.clearPaddock = update.clearPaddock || update.status == kExcluded;
    target.farm = isGiven(update.farmId) ? update.farmId : std::nullopt;
    target.now = Clock::current().nowUtc();

    QHash<QString, BulkEntry> entries = readBulkEntries(*m_database, update.cattleIds);
    const QHash<QString, QList<BulkQueuedCreate>> queuedCreates = bulkQueuedCreates(*m_database, update.cattleIds);

    // Every change is worked out first and checked; nothing is written until
    // all of it stands.
    BulkUpdateResult result;
    QStringList updatedIds;          // each time an animal was met, in order
    QList<BulkEntry *> rewritten;    // each animal once, in order
    for (const QString &id : std::as_const(update.cattleIds)) {
        const auto found = entries.find(id);
        if (found == entries.end())
            continue;
        if (!found->listed) {
            found->listed = true;
            rewritten.append(&*found);
        }
        applyBulkChange(found->row, update, brand, target, result);
        updatedIds.append(id);
        ++result.updated;
    }
    if (update.newMapLot)
        createBulkMapLots(update.cattleIds, entries, paddocks, result);

    if (updatedIds.isEmpty())
        co_return BulkUpdateResult{};

    const Json payload = bulkPayload(update, updatedIds, brand, target.clearPaddock);
    const QString entryFarm = isGiven(update.farmId) ? *update.farmId : rewritten.first()->row.farmId;
    CattleCompanion common{.updatedAt = std::optional(target.now), .dirty = true};
    setBulkFields(common, update, brand);
    const std::vector<BulkGroup> groups = bulkWriteGroups(rewritten, common);

    m_database->transaction([&] {
        for (const BulkGroup &group : groups)
            m_database->update<Cattle>(group.change, db::isIn(Cattle::id, group.ids));
        for (const BulkEntry *entry : std::as_const(rewritten)) {
            const auto creates = queuedCreates.constFind(entry->row.id);
            if (creates == queuedCreates.cend())
                continue;
            QList<qint64> replaced;
            for (const BulkQueuedCreate &create : *creates) {
                if (!create.farmId || *create.farmId == entry->before.farmId)
                    replaced.append(create.id);
            }
            if (!replaced.isEmpty())
                replacePendingCreate(readBack(*m_database, entry->row.id), target.now, replaced);
        }
        m_database->enqueue(target.now, queue::entity::kBulkUpdate, newUuid(), entryFarm, queue::op::kCreate, payload);
    });
    co_return result;
}

QCoro::Task<CattleRow> CattleRepository::setLocalPhoto(CattleRow animal, QString pickedFile)
{
    const std::shared_ptr<CattleRepository> keep = shared_from_this(); // alive to the end
    media::PhotoStore::requirePlainFileName(animal.id);
    // Decoding and scaling a large picture takes a while: off the interface thread.
    PreparedOrFailure prepared = co_await QtConcurrent::run(prepareOnWorker, animal.id, pickedFile);
    if (prepared.failure)
        std::rethrow_exception(prepared.failure);

    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    const std::optional<CattleRow> before = m_database->getCattle(animal.id);
    // The new file first, under a name of its own: until the commit below
    // the row, its queued upload and the file they name stay as they were.
    const QString path = m_photos.writeCattlePhoto(prepared.photo);
    const QDateTime now = Clock::current().nowUtc();
    Json payload = Json::object();
    payload["cattle_id"] = utf8(animal.id);
    payload["local_path"] = utf8(path);

    CattleRow stored;
    try {
        stored = m_database->transaction([&] {
            m_database->upsertCattle(photoCompanion(animal, animal.photoUrl, path, now));
            dropPhotoEntries(*m_database, animal.id, animal.farmId);
            m_database->enqueue(now, queue::entity::kPhotoUpload, animal.id, animal.farmId, queue::op::kCreate,
                                payload);
            return readBack(*m_database, animal.id);
        });
    } catch (...) {
        QFile::remove(path); // named by nothing
        throw;
    }
    // Committed: the files it replaces go.
    QStringList left = m_photos.removeReplacedPhotoFiles(animal.id, path);
    for (const std::optional<QString> &old : {animal.localPhotoPath, before ? before->localPhotoPath : std::nullopt}) {
        if (old && !old->isEmpty() && QFileInfo(*old).absoluteFilePath() != QFileInfo(path).absoluteFilePath())
            left << removePhotoFile(m_photos, *old);
    }
    left.removeAll(QString());
    if (!left.isEmpty())
        qWarning().noquote() << QStringLiteral("Foto trocada, arquivos antigos não apagados: ") + left.join(QStringLiteral(", "));
    co_return stored;
}

QCoro::Task<> CattleRepository::clearLocalPhoto(CattleRow animal)
{
    const std::shared_ptr<CattleRepository> keep = shared_from_this(); // alive to the end
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    const std::optional<CattleRow> before = m_database->getCattle(animal.id);
    const QDateTime now = Clock::current().nowUtc();
    Json payload = Json::object();
    payload["cattle_id"] = utf8(animal.id);
    payload["delete"] = true;

    m_database->transaction([&] {
        m_database->upsertCattle(photoCompanion(animal, std::nullopt, std::nullopt, now));
        // Whatever farm they were queued under: an upload of the removed
        // file would fail at every push.
        dropPhotoEntries(*m_database, animal.id, std::nullopt);
        m_database->enqueue(now, queue::entity::kPhotoUpload, animal.id, animal.farmId, queue::op::kDelete, payload);
    });
    // Committed: nothing names the file any more.
    QStringList left;
    for (const std::optional<QString> &old : {animal.localPhotoPath, before ? before->localPhotoPath : std::nullopt}) {
        if (old && !old->isEmpty())
            left << removePhotoFile(m_photos, *old);
    }
    left.removeAll(QString());
    if (!left.isEmpty())
        qWarning().noquote() << QStringLiteral("Foto removida, arquivo não apagado: ") + left.join(QStringLiteral(", "));
}

} // namespace bovira::cattle
