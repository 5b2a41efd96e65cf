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
// change (a move, a lot update or lock, a weighing, a photo), each with the
// latest such entry.
// Such an entry must reach the server after the animal's creation: a create
// queued before it is never rewritten (it would go after it, and the server
// would refuse the entry for an animal it does not know yet, for good).
QHash<QString, qint64> latestOtherEntries(db::AppDatabase &database, const QStringList &cattleIds)
{
    const QList<QString> kinds = {QString(queue::entity::kBulkMove), QString(queue::entity::kBulkUpdate),
                                  QString(queue::entity::kMapLotLock), QString(queue::entity::kChuteRecord),
                                  QString(queue::entity::kPhotoUpload)};
    const QList<db::SyncQueueRow> entries =
        database.select<SyncQueue>().where(db::isIn(SyncQueue::entity, kinds)).orderBy({db::asc(SyncQueue::id)}).get();
    const QSet<QString> wanted(cattleIds.begin(), cattleIds.end());
    QHash<QString, qint64> latest;
    for (const db::SyncQueueRow &entry : entries) {
        for (const sync::ServerRow &row : sync::rowsChangedBy(database, entry)) {
            const bool animal = row.entity == queue::entity::kCattle || row.entity == queue::entity::kPhotoUpload;
            if (animal && wanted.contains(row.id))
                latest.insert(row.id, entry.id);
        }
    }
    return latest;
}

QSet<QString> animalsChangedByOtherEntries(db::AppDatabase &database, const QStringList &cattleIds)
{
    const QHash<QString, qint64> latest = latestOtherEntries(database, cattleIds);
    return QSet<QString>(latest.keyBegin(), latest.keyEnd());
}

// The queued "update" of the animal that a new edit may join: the animal's
// latest waiting entry of any kind, when it is an "update" that is not being
// sent. Joined, the edit's fields go out with it, later than it was queued,
// and no change of the animal queued before or after goes out of order.
std::optional<db::SyncQueueRow> joinableUpdate(db::AppDatabase &database, const QString &cattleId)
{
    std::optional<db::SyncQueueRow> last =
        database.select<SyncQueue>()
            .where(db::eq(SyncQueue::entity, QString(queue::entity::kCattle)) && db::eq(SyncQueue::entityId, cattleId))
            .orderBy({db::desc(SyncQueue::id)})
            .limit(1)
            .getSingleOrNull();
    if (!last || last->op != queue::op::kUpdate || database.isQueueItemInFlight(last->id))
        return std::nullopt;
    if (latestOtherEntries(database, {cattleId}).value(cattleId, 0) > last->id)
        return std::nullopt;
    return last;
}

// The queued "cattle" "create" entries of an animal under its farm or under
// no farm, oldest first, that an edit may still rewrite: the server has
// certainly never stored the animal. None when one of the animal's entries
// is being sent, or a create of it was sent without an answer (the server
// may hold the animal as that create made it), or an edit of it already
// waits after its creation: the edit then queues after them, as an update.
// A change of another kind after the creation (a move, a photo, a weighing)
// keeps the create where it stands: rewritten, it stays before that change.
struct RewritableCreates
{
    QList<qint64> ids;
    bool othersFollow = false; // another kind of change of the animal waits after them
};

RewritableCreates pendingCreates(db::AppDatabase &database, const QString &cattleId, const QString &farmId)
{
    const QList<db::SyncQueueRow> entries =
        database.select<SyncQueue>()
            .where(db::eq(SyncQueue::entity, QString(queue::entity::kCattle)) && db::eq(SyncQueue::entityId, cattleId))
            .orderBy({db::asc(SyncQueue::id)})
            .get();
    RewritableCreates creates;
    creates.ids.reserve(entries.size());
    for (const db::SyncQueueRow &entry : entries) {
        if (database.isQueueItemInFlight(entry.id) || entry.op != queue::op::kCreate || entry.retries > 0)
            return {};
        if (!entry.farmId || *entry.farmId == farmId)
            creates.ids.append(entry.id);
    }
    if (!creates.ids.isEmpty())
        creates.othersFollow = animalsChangedByOtherEntries(database, {cattleId}).contains(cattleId);
    return creates;
}

CattleRow readBack(db::AppDatabase &database, const QString &cattleId)
{
    std::optional<CattleRow> stored = database.getCattle(cattleId);
    if (!stored)
        throw StateError(QStringLiteral("Animal %1 não encontrado após a gravação.").arg(cattleId));
    return std::move(*stored);
}

// What an edit changes of the animal the page showed: the values it gives
// that differ from those shown. The form gives every field, changed or not;
// only what the user changed goes to the server, so that another device's
// change of another field, taken by the server meanwhile, is kept.
CattleChanges changedFrom(CattleChanges changes, const CattleRow &shown)
{
    const auto drop = [](auto &change, auto same) {
        if (change.present() && same(change.value()))
            change = std::remove_reference_t<decltype(change)>::absent();
    };
    const auto text = [&drop](db::Value<QString> &change, const QString &was) {
        drop(change, [&was](const QString &value) { return value == was; });
    };
    const auto upper = [&drop](db::Value<QString> &change, const QString &was) {
        drop(change, [&was](const QString &value) { return value.toUpper() == was.toUpper(); });
    };
    // None and the empty text are the same absence of a value.
    const auto optionalText = [&drop](db::Value<std::optional<QString>> &change, const QString &was) {
        drop(change, [&was](const std::optional<QString> &value) { return value.value_or(QString()) == was; });
    };
    const auto number = [&drop](db::Value<std::optional<double>> &change, const std::optional<double> &was) {
        drop(change, [&was](const std::optional<double> &value) { return value == was; });
    };
    text(changes.farm, shown.farmId);
    text(changes.name, shown.name);
    text(changes.electronicTag, shown.electronicTag);
    upper(changes.visualTagLeft, shown.visualTagLeft);
    upper(changes.visualTagRight, shown.visualTagRight);
    text(changes.tattoo, shown.tattoo);
    upper(changes.branding, shown.branding);
    text(changes.sex, shown.sex);
    text(changes.category, shown.category);
    text(changes.breed, shown.breed);
    text(changes.status, shown.status);
    text(changes.pregnancyStatus, shown.pregnancyStatus);
    text(changes.notes, shown.notes);
    optionalText(changes.birthDate, shown.birthDate.value_or(QString()));
    optionalText(changes.currentPaddock, shown.currentPaddockId.value_or(QString()));
    optionalText(changes.acquisitionDate, shown.acquisitionDate.value_or(QString()));
    optionalText(changes.purchasePricingUnit, shown.purchasePricingUnit);
    optionalText(changes.purchaseCurrency, shown.purchaseCurrency);
    optionalText(changes.sire, shown.sireId.value_or(QString()));
    optionalText(changes.dam, shown.damId.value_or(QString()));
    number(changes.currentWeightKg, shown.currentWeightKg);
    number(changes.acquisitionWeightKg, shown.acquisitionWeightKg);
    number(changes.purchasePrice, shown.purchasePrice);
    return changes;
}

// The server keys of the fields an edit gives, in the animal object's order.
QList<const char *> serverKeysOf(const CattleChanges &changes)
{
    const std::pair<bool, const char *> fields[] = {
        {changes.sex.present(), "sex"},
        {changes.name.present(), "name"},
        {changes.electronicTag.present(), "electronic_tag"},
        {changes.visualTagLeft.present(), "visual_tag_left"},
        {changes.visualTagRight.present(), "visual_tag_right"},
        {changes.tattoo.present(), "tattoo"},
        {changes.branding.present(), "branding"},
        {changes.category.present(), "category"},
        {changes.breed.present(), "breed"},
        {changes.birthDate.present(), "birth_date"},
        {changes.status.present(), "status"},
        {changes.pregnancyStatus.present(), "pregnancy_status"},
        {changes.currentWeightKg.present(), "current_weight_kg"},
        {changes.notes.present(), "notes"},
        {changes.currentPaddock.present(), "current_paddock"},
        {changes.sire.present(), "sire"},
        {changes.dam.present(), "dam"},
        {changes.acquisitionDate.present(), "acquisition_date"},
        {changes.acquisitionWeightKg.present(), "acquisition_weight_kg"},
        {changes.purchasePrice.present(), "purchase_price"},
        {changes.purchasePricingUnit.present(), "purchase_pricing_unit"},
        {changes.purchaseCurrency.present(), "purchase_currency"},
    };
    QList<const char *> keys;
    for (const auto &[given, key] : fields) {
        if (given)
            keys.append(key);
    }
    return keys;
}

// Whether an edit gives anything at all.
bool givesAnything(const CattleChanges &changes)
{
    return changes.farm.present() || !serverKeysOf(changes).isEmpty();
}

// A text value of the animal object: null when it holds none.
Json textOrNull(const std::optional<QString> &text)
{
    return isGiven(text) ? Json(utf8(*text)) : Json();
}

Json numberOrNull(const std::optional<double> &number)
{
    return number ? Json(*number) : Json();
}

// Every field of the animal object with the stored animal's value, in the
// object's order; a field without a value is null, which clears it on the
// server.
Json everyServerField(const CattleRow &animal)
{
    Json object = Json::object();
    object["sex"] = utf8(animal.sex);
    object["name"] = utf8(animal.name);
    object["electronic_tag"] = utf8(animal.electronicTag);
    object["visual_tag_left"] = utf8(animal.visualTagLeft.toUpper());
    object["visual_tag_right"] = utf8(animal.visualTagRight.toUpper());
    object["tattoo"] = utf8(animal.tattoo);
    object["branding"] = utf8(animal.branding.toUpper());
    object["category"] = utf8(animal.category);
    object["breed"] = utf8(animal.breed);
    object["birth_date"] = textOrNull(animal.birthDate);
    object["status"] = utf8(animal.status);
    object["pregnancy_status"] = textOrNull(animal.pregnancyStatus);
    object["current_weight_kg"] = numberOrNull(animal.currentWeightKg);
    object["notes"] = utf8(animal.notes);
    object["current_paddock"] = textOrNull(animal.currentPaddockId);
    object["sire"] = textOrNull(animal.sireId);
    object["dam"] = textOrNull(animal.damId);
    object["acquisition_date"] = textOrNull(animal.acquisitionDate);
    object["acquisition_weight_kg"] = numberOrNull(animal.acquisitionWeightKg);
    object["purchase_price"] = numberOrNull(animal.purchasePrice);
    object["purchase_pricing_unit"] = textOrNull(animal.purchasePricingUnit);
    object["purchase_currency"] = textOrNull(animal.purchaseCurrency);
    return object;
}

// The "update" of an edit: the animal's id and farm, then the fields the
// edit changed with their stored values, a cleared one as null.
Json updatePayload(const CattleRow &written, const CattleChanges &changed)
{
    const Json fields = everyServerField(written);
    Json payload = Json::object();
    payload["id"] = utf8(written.id);
    payload["farm"] = utf8(written.farmId);
    for (const char *key : serverKeysOf(changed))
        payload[key] = fields.at(key);
    return payload;
}

// Two waiting updates of one animal as one: the earlier's fields, with the
// later's over them, in the animal object's order.
Json unitedUpdate(const Json &earlier, const Json &later)
{
    static const Json order = everyServerField(CattleRow{});
    Json united = Json::object();
    united["id"] = later.value("id", earlier.value("id", Json()));
    united["farm"] = later.value("farm", earlier.value("farm", Json()));
    for (auto field = order.begin(); field != order.end(); ++field) {
        if (const auto newer = later.find(field.key()); newer != later.end())
            united[field.key()] = *newer;
        else if (const auto older = earlier.find(field.key()); older != earlier.end())
            united[field.key()] = *older;
    }
    return united;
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

struct BulkQueuedCreates
{
    QList<BulkQueuedCreate> creates; // oldest first
    bool othersFollow = false;       // another kind of change of the animal waits after them
};

// The queued creations of the animals that a bulk update may rewrite, by
// animal, as pendingCreates finds them for one. An animal whose entry is
// being sent, whose create may be on the server, or whose edit already waits
// after its creation keeps its entries as they are and is not named.
QHash<QString, BulkQueuedCreates> bulkQueuedCreates(db::AppDatabase &database, const QStringList &cattleIds)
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
    QHash<QString, BulkQueuedCreates> creates;
    for (const db::SyncQueueRow &entry : queued) {
        if (!settled.contains(entry.entityId))
            creates[entry.entityId].creates.append({entry.id, entry.farmId});
    }
    // Only animals with a create still queued are looked for among the
    // other entries.
    if (!creates.isEmpty()) {
        const QStringList withCreates = creates.keys();
        for (const QString &id : animalsChangedByOtherEntries(database, withCreates))
            creates[id].othersFollow = true;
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
    // Every field, those without a value left out; the parents only when
    // asked for. A creation's purchase is its price, in reais.
    Json object = Json::object();
    object["id"] = utf8(animal.id);
    object["farm"] = utf8(animal.farmId);
    const Json fields = everyServerField(animal);
    for (auto field = fields.begin(); field != fields.end(); ++field) {
        const std::string &key = field.key();
        if (field->is_null() || (key == "sire" && !withSire) || (key == "dam" && !withDam))
            continue;
        if (purchase == PurchaseKeys::Create && (key == "purchase_pricing_unit" || key == "purchase_currency"))
            continue;
        object[key] = *field;
    }
    if (purchase == PurchaseKeys::Create && animal.purchasePrice)
        object["purchase_currency"] = utf8(kBrl);
    return object;
}

void CattleRepository::replacePendingCreate(const CattleRow &animal, const QDateTime &now,
                                            const QList<qint64> &pendingCreates, bool othersFollow)
{
    // The server first learns of the animal with its latest values, parents
    // included: the entry replaced carried them.
    const Json payload = apiPayload(animal, true, true, PurchaseKeys::Edit);
    if (othersFollow) {
        // Where the first one stands, before the animal's other changes.
        m_database->rewriteQueueItem(pendingCreates.first(), now, animal.farmId, payload);
        for (const qint64 entry : pendingCreates.mid(1))
            m_database->deleteQueueItem(entry);
        return;
    }
    for (const qint64 entry : pendingCreates)
        m_database->deleteQueueItem(entry);
    m_database->enqueue(now, queue::entity::kCattle, animal.id, animal.farmId, queue::op::kCreate, payload);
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
    given.uid = queue::provisionalUid(id);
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

    // What the user changed of the animal as the page showed it, written over
    // the animal as stored now: a pull since may have brought another
    // device's change of another field.
    const CattleChanges changed = changedFrom(changes, animal);
    const CattleRow base = m_database->getCattle(animal.id).value_or(animal);
    if (!givesAnything(changed) && !changes.currentPaddock.present())
        co_return base;

    const QDateTime now = Clock::current().nowUtc();
    const QString farm = changed.farm.present() ? changed.farm.value() : base.farmId;

    // A paddock named again as it stands puts the animal back at its centre.
    PaddockColumns paddock = PaddockColumns::of(base);
    const bool paddockGiven =
        changed.currentPaddock.present()
        || (changes.currentPaddock.present()
            && changes.currentPaddock.value().value_or(QString()) == base.currentPaddockId.value_or(QString()));
    if (paddockGiven) {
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
    if (!givesAnything(changed) && paddock.lat == base.mapLat && paddock.lng == base.mapLng)
        co_return base;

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

    const CattleCompanion row{.id = base.id,
                              .farmId = farm,
                              .uid = base.uid,
                              .name = text(changed.name, base.name),
                              .electronicTag = text(changed.electronicTag, base.electronicTag),
                              .visualTagLeft = upper(changed.visualTagLeft, base.visualTagLeft),
                              .visualTagRight = upper(changed.visualTagRight, base.visualTagRight),
                              .tattoo = text(changed.tattoo, base.tattoo),
                              .branding = upper(changed.branding, base.branding),
                              .sex = text(changed.sex, base.sex),
                              .category = text(changed.category, base.category),
                              .breed = text(changed.breed, base.breed),
                              .birthDate = optional(changed.birthDate, base.birthDate),
                              .status = text(changed.status, base.status),
                              .pregnancyStatus = text(changed.pregnancyStatus, base.pregnancyStatus),
                              .currentWeightKg = optional(changed.currentWeightKg, base.currentWeightKg),
                              .currentPaddockId = paddock.id,
                              .paddockName = paddock.name,
                              .moduleId = paddock.moduleId,
                              .moduleName = paddock.moduleName,
                              .notes = text(changed.notes, base.notes),
                              .photoUrl = base.photoUrl,
                              .localPhotoPath = base.localPhotoPath,
                              .mapLng = paddock.lng,
                              .mapLat = paddock.lat,
                              .updatedAt = std::optional(now),
                              .createdAt = base.createdAt,
                              .dirty = givesAnything(changed) || base.dirty,
                              .acquisitionDate = optional(changed.acquisitionDate, base.acquisitionDate),
                              .acquisitionWeightKg = optional(changed.acquisitionWeightKg, base.acquisitionWeightKg),
                              .purchasePrice = optional(changed.purchasePrice, base.purchasePrice),
                              .purchasePricingUnit = noneIsEmpty(changed.purchasePricingUnit, base.purchasePricingUnit),
                              .purchaseCurrency = noneIsEmpty(changed.purchaseCurrency, base.purchaseCurrency),
                              .sireId = optional(changed.sire, base.sireId),
                              .damId = optional(changed.dam, base.damId)};

    CattleRow stored = m_database->transaction([&] {
        m_database->upsertCattle(row);
        CattleRow written = readBack(*m_database, animal.id);
        // Only the map point moved: nothing the server keeps changed.
        if (!givesAnything(changed))
            return written;
        const RewritableCreates creates = pendingCreates(*m_database, animal.id, farm);
        if (!creates.ids.isEmpty()) {
            replacePendingCreate(written, now, creates.ids, creates.othersFollow);
            return written;
        }
        Json payload = updatePayload(written, changed);
        if (const std::optional<db::SyncQueueRow> waiting = joinableUpdate(*m_database, animal.id)) {
            // One update of the animal waits already: this edit joins it, its
            // own fields over the earlier ones.
            const QByteArray earlier = waiting->payloadJson.toUtf8();
            const Json parsed = Json::parse(earlier.constBegin(), earlier.constEnd(), nullptr, false);
            if (parsed.is_object()) {
                payload = unitedUpdate(parsed, payload);
                m_database->deleteQueueItem(waiting->id);
            }
        }
        m_database->enqueue(now, queue::entity::kCattle, animal.id, farm, queue::op::kUpdate, payload);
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
    const QHash<QString, BulkQueuedCreates> queuedCreates = bulkQueuedCreates(*m_database, update.cattleIds);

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
            for (const BulkQueuedCreate &create : creates->creates) {
                if (!create.farmId || *create.farmId == entry->before.farmId)
                    replaced.append(create.id);
            }
            if (!replaced.isEmpty())
                replacePendingCreate(readBack(*m_database, entry->row.id), target.now, replaced, creates->othersFollow);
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
