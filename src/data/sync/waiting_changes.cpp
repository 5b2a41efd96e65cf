// What the change queue still holds for an animal: the push merges an
// answer, and the pull writes the server's animal, around it.

#include "data/sync/waiting_changes.h"
#include "data/sync/push_order.h"

#include "data/db/app_database.h"
#include "data/db/queue_contract.h"

namespace bovira::sync {

namespace {

namespace entity = queue::entity;
namespace op = queue::op;

// Searches the raw JSON text, so a hit is only a candidate: the id "a1" is also found inside
// "a12". Whoever uses this filter has to check the parsed payload afterwards, as waitingChanges()
// does.
db::Expr payloadMentions(const QString &text)
{
    return db::Expr{QByteArrayLiteral("instr(\"payload_json\", ?) > 0"), {db::codec::toSql(text)}};
}

// Whether a chute record's payload names the animal by one of its keys.
bool chuteRecordNames(const Json &payload, const db::CattleRow &animal)
{
    // The empty key is refused first. Otherwise an animal without a tag would match a record whose
    // tag is empty too.
    const auto same = [&payload](const char *key, const QString &value) {
        return !value.isEmpty() && textOf(payload, key) == value;
    };
    // One matching key is enough. The visual tags are raised to upper case on the row's side only,
    // so a row with "a12" matches a payload with "A12"; the uid and the electronic tag must match
    // exactly.
    return same("uid", animal.uid) || same("electronic_tag", animal.electronicTag)
           || same("visual_tag_left", animal.visualTagLeft.toUpper())
           || same("visual_tag_right", animal.visualTagRight.toUpper());
}

// The animal a queued chute record weighs, as its local copy names it.
QString recordedAnimal(db::AppDatabase &database, const db::SyncQueueRow &entry)
{
    // The entry's entity id is the id of the local chute record. Without that record the answer is
    // empty, which callers must not take for an animal.
    const std::optional<db::ChuteRecordRow> record =
        database.select<db::ChuteRecordsLocal>().where(db::eq(db::ChuteRecordsLocal::id, entry.entityId)).getSingleOrNull();
    return record ? record->cattleId : QString();
}

} // namespace

// Works in two steps: the SQL filter fetches candidates, then the loop decides from each parsed
// payload which column group the entry changes. With answeredEntry 7 and entries 5, 7 and 9 on the
// animal, 5 sets only `any`, 7 is skipped, and 9 sets `any` and its group in `newer`.
WaitingChanges waitingChanges(db::AppDatabase &database, const QString &cattleId, qint64 answeredEntry)
{
    WaitingChanges waiting;
    // An empty id would equal the empty answer of recordedAnimal(), so chute entries without a
    // local record would count as this animal's.
    if (cattleId.isEmpty())
        return waiting;
    const std::optional<db::CattleRow> animal = database.getCattle(cattleId);
    // A cheap filter first: the entries of the animal's own kinds by id, the
    // others when their payload names it somewhere. A payload is searched
    // only for the kinds that list animals in it.
    const auto kind = [](QLatin1String name) { return db::eq(db::SyncQueue::entity, QString(name)); };
    // A photo entry is fetched by its entity id or by its payload, because the loop takes the
    // animal from the payload when that can be read and from the entity id when it cannot.
    db::Expr mentions = (kind(entity::kCattle) && db::eq(db::SyncQueue::entityId, cattleId))
                        || (kind(entity::kPhotoUpload)
                            && (db::eq(db::SyncQueue::entityId, cattleId) || payloadMentions(cattleId)))
                        || (db::isIn(db::SyncQueue::entity, QList<QString>{entity::kBulkUpdate, entity::kBulkMove,
                                                                           entity::kMapLotLock})
                            && payloadMentions(cattleId));
    // Chute payloads are searched by the animal's keys, not by its id. The provisional uid is
    // searched as well, though chuteRecordNames() does not compare it: an entry found only that
    // way must be confirmed through its local record.
    if (animal) {
        db::Expr keys;
        for (const QString &key : {animal->uid, animal->electronicTag, animal->visualTagLeft.toUpper(),
                                   animal->visualTagRight.toUpper(), queue::provisionalUid(cattleId)}) {
            // An empty text would be found in any payload and fetch every chute entry.
            if (!key.isEmpty())
                keys = keys || payloadMentions(key);
        }
        if (!keys.isEmpty())
            mentions = mentions || (kind(entity::kChuteRecord) && keys);
    }
    const QList<db::SyncQueueRow> entries = database.select<db::SyncQueue>().where(mentions).get();
    for (const db::SyncQueueRow &entry : entries) {
        // Counting the answered entry would set `any`, and keepWaitingColumns() would then hold
        // the dirty mark because of the very entry that has just been answered.
        if (entry.id == answeredEntry)
            continue;
        unsigned columns = 0;
        const QByteArray text = entry.payloadJson.toUtf8();
        // With exceptions turned off, malformed text gives a discarded value, which is not an
        // object. A broken payload therefore ends as not readable instead of stopping the loop.
        const Json payload = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
        const bool readable = payload.is_object();
        if (entry.entity == entity::kCattle) {
            if (entry.entityId == cattleId)
                columns = kEditedColumns;
        } else if (entry.entity == entity::kPhotoUpload) {
            if ((readable ? photoCattleId(entry, payload) : entry.entityId) == cattleId)
                columns = kPhotoColumns;
        } else if (entry.entity == entity::kChuteRecord) {
            // Either proof is enough. The animal's tags may have changed since the entry was
            // queued, while the local record still points to its id.
            if ((readable && animal && chuteRecordNames(payload, *animal)) || recordedAnimal(database, entry) == cattleId)
                columns = kChuteColumns;
        } else if (readable && cattleIdsOf(payload).contains(cattleId)) {
            // The SQL filter lets only the three list kinds come this far, so the last branch is
            // the map lot lock. A new list kind added to the filter needs its own branch here.
            if (entry.entity == entity::kBulkUpdate)
                columns = kLotColumns;
            else if (entry.entity == entity::kBulkMove)
                columns = kMoveColumns;
            else
                columns = kLockColumns;
        }
        // No group means the text search hit something else, such as a longer id that contains
        // this one.
        if (!columns)
            continue;
        waiting.any = true;
        // Entry ids serve as queue order. An older entry still waits, so it counts for `any`, but
        // it does not shield its columns from the server's values.
        if (entry.id <= answeredEntry)
            continue;
        waiting.newer |= columns;
        // Each entry gets exactly one group, so a plain comparison is enough to single out the
        // "cattle" entries, the ones whose keys are gathered below.
        if (columns != kEditedColumns)
            continue;
        // An update carries the fields its edit changed; a create, all.
        if (!readable || entry.op == op::kCreate) {
            waiting.everyField = true;
            continue;
        }
        // Only the keys are kept. The values come later from the local row, which
        // keepWaitingColumns() reads.
        for (auto field = payload.begin(); field != payload.end(); ++field)
            waiting.editedKeys.insert(QString::fromStdString(field.key()));
    }
    return waiting;
}

// Groups of several entries add up per animal: a bulk_update (4) and a chute_record (32) leave
// `newer` at 36. The column rules must stay in step with those of waitingChanges().
QHash<QString, WaitingChanges> waitingChangesByAnimal(db::AppDatabase &database)
{
    QHash<QString, WaitingChanges> byAnimal;
    for (const db::SyncQueueRow &entry : database.pendingQueue()) {
        const QByteArray text = entry.payloadJson.toUtf8();
        const Json payload = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
        const bool readable = payload.is_object();
        // The first mention of an animal creates its record. The reference points into the hash
        // and may not outlive the next insertion, so each use ends within its own entry.
        const auto note = [&byAnimal](const QString &cattleId, unsigned columns) -> WaitingChanges & {
            WaitingChanges &waiting = byAnimal[cattleId];
            waiting.any = true;
            waiting.newer |= columns;
            return waiting;
        };
        if (entry.entity == entity::kCattle) {
            WaitingChanges &waiting = note(entry.entityId, kEditedColumns);
            if (!readable || entry.op == op::kCreate) {
                waiting.everyField = true;
                continue;
            }
            for (auto field = payload.begin(); field != payload.end(); ++field)
                waiting.editedKeys.insert(QString::fromStdString(field.key()));
        } else if (entry.entity == entity::kPhotoUpload) {
            note(readable ? photoCattleId(entry, payload) : entry.entityId, kPhotoColumns);
        } else if (entry.entity == entity::kChuteRecord) {
            if (const QString cattleId = recordedAnimal(database, entry); !cattleId.isEmpty())
                note(cattleId, kChuteColumns);
        } else if (readable) {
            // The whole queue passes here without a filter, so kinds that change no animal columns
            // do arrive; they get 0 and are skipped.
            const unsigned columns = entry.entity == entity::kBulkUpdate ? kLotColumns
                                     : entry.entity == entity::kBulkMove ? kMoveColumns
                                     : entry.entity == entity::kMapLotLock ? kLockColumns
                                                                          : 0u;
            if (!columns)
                continue;
            for (const QString &cattleId : cattleIdsOf(payload))
                note(cattleId, columns);
        }
    }
    // Entries that gave an empty animal id were gathered under the empty key; they belong to no
    // animal.
    byAnimal.remove(QString());
    return byAnimal;
}

// `animal` comes in with the server's values, and the groups that have newer entries are
// overwritten from `local`. Groups overlap, but each one writes the same local value, so their
// order does not matter.
void keepWaitingColumns(db::CattleCompanion &animal, const WaitingChanges &waiting,
                        const std::optional<db::CattleRow> &local)
{
    if (!local)
        return;
#define BOVIRA_KEEP(field) animal.field = local->field
    // The place is kept as a whole: the local paddock id beside the server's paddock name or map
    // point would describe two places at once.
    const auto keepPlace = [&] {
        BOVIRA_KEEP(farmId);
        BOVIRA_KEEP(currentPaddockId);
        BOVIRA_KEEP(paddockName);
        BOVIRA_KEEP(moduleId);
        BOVIRA_KEEP(moduleName);
        BOVIRA_KEEP(mapLat);
        BOVIRA_KEEP(mapLng);
    };
    if (waiting.newer & kEditedColumns) {
        // The fields the waiting edits send, each from its server key.
        const auto edited = [&waiting](const char *key) {
            return waiting.everyField || waiting.editedKeys.contains(QLatin1String(key));
        };
// Brings its own closing semicolon, so the uses below take none.
#define BOVIRA_KEEP_EDITED(key, field) \
    if (edited(key))                   \
        BOVIRA_KEEP(field);
        // An edit of the farm keeps that one column, while an edit of the paddock keeps all seven
        // columns of the place, the farm among them.
        BOVIRA_KEEP_EDITED("farm", farmId)
        if (edited("current_paddock"))
            keepPlace();
        BOVIRA_KEEP_EDITED("name", name)
        BOVIRA_KEEP_EDITED("electronic_tag", electronicTag)
        BOVIRA_KEEP_EDITED("visual_tag_left", visualTagLeft)
        BOVIRA_KEEP_EDITED("visual_tag_right", visualTagRight)
        BOVIRA_KEEP_EDITED("tattoo", tattoo)
        BOVIRA_KEEP_EDITED("branding", branding)
        BOVIRA_KEEP_EDITED("sex", sex)
        BOVIRA_KEEP_EDITED("category", category)
        BOVIRA_KEEP_EDITED("breed", breed)
        BOVIRA_KEEP_EDITED("birth_date", birthDate)
        BOVIRA_KEEP_EDITED("status", status)
        BOVIRA_KEEP_EDITED("pregnancy_status", pregnancyStatus)
        BOVIRA_KEEP_EDITED("current_weight_kg", currentWeightKg)
        BOVIRA_KEEP_EDITED("notes", notes)
        BOVIRA_KEEP_EDITED("acquisition_date", acquisitionDate)
        BOVIRA_KEEP_EDITED("acquisition_weight_kg", acquisitionWeightKg)
        BOVIRA_KEEP_EDITED("purchase_price", purchasePrice)
        BOVIRA_KEEP_EDITED("purchase_pricing_unit", purchasePricingUnit)
        BOVIRA_KEEP_EDITED("purchase_currency", purchaseCurrency)
        BOVIRA_KEEP_EDITED("sire", sireId)
        BOVIRA_KEEP_EDITED("dam", damId)
#undef BOVIRA_KEEP_EDITED
    }
    if (waiting.newer & kPhotoColumns) {
        BOVIRA_KEEP(photoUrl);
        BOVIRA_KEEP(localPhotoPath);
    }
    if (waiting.newer & kLotColumns) {
        keepPlace();
        BOVIRA_KEEP(branding);
        BOVIRA_KEEP(sex);
        BOVIRA_KEEP(category);
        BOVIRA_KEEP(breed);
        BOVIRA_KEEP(status);
        BOVIRA_KEEP(pregnancyStatus);
        BOVIRA_KEEP(mapLotId);
    }
    if (waiting.newer & kMoveColumns) {
        keepPlace();
        BOVIRA_KEEP(mapLotId);
        BOVIRA_KEEP(paddockEnteredAt);
    }
    if (waiting.newer & kLockColumns)
        BOVIRA_KEEP(mapLotLocked);
    if (waiting.newer & kChuteColumns) {
        BOVIRA_KEEP(currentWeightKg);
        BOVIRA_KEEP(branding);
    }
    // Depends on `newer`, unlike the dirty mark below. When only older entries wait, the server's
    // time is taken and the row still stays marked.
    if (waiting.newer)
        BOVIRA_KEEP(updatedAt);
    // Still waiting for the server: the local row keeps its mark.
    if (waiting.any)
        BOVIRA_KEEP(dirty);
#undef BOVIRA_KEEP
}

db::CattleCompanion companionOf(const db::CattleRow &row)
{
    db::CattleCompanion animal;
// The column list expands to one assignment per column, so a column added to that list is copied
// here without further change.
#define BOVIRA_COPY_CATTLE_FIELD(field, sql, type, null, dflt) animal.field = row.field;
    BOVIRA_CATTLE_COLUMNS(BOVIRA_COPY_CATTLE_FIELD)
#undef BOVIRA_COPY_CATTLE_FIELD
    return animal;
}

} // namespace bovira::sync
