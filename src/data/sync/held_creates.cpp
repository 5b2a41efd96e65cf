/*
 * Matches the create entries of the sync queue against what a pull brings, so that a create whose
 * answer was lost is either deleted or counted as unsent. Before a pull, farmsWithHeldCreates()
 * tells which farms need a wider one, and unansweredCreates() notes one farm's doubtful entries.
 * While rows are written, WaitingCreates::settle() deletes the entries whose record arrived.
 * forgetAbsentCreates() resets the noted ones that are left, so it must run after the settling.
 */
#include "data/sync/held_creates.h"

#include "data/db/app_database.h"
#include "data/db/queue_contract.h"

#include <algorithm>
#include <iterator>

namespace bovira::sync {

namespace {

namespace entity = queue::entity;
namespace op = queue::op;

// The line break keeps the two parts apart: without it ("ab", "c") and ("a", "bc") would share the
// key "abc".
QString keyOf(const QString &entityName, const QString &id)
{
    return entityName + QLatin1Char('\n') + id;
}

} // namespace

bool pullShowsCreate(const db::SyncQueueRow &entry, const Json &payload)
{
    // The payload must be the record the entry names, exactly.
    if (entry.op != op::kCreate || entry.entityId.isEmpty() || textOf(payload, "id") != entry.entityId)
        return false;
    // A create of an entity missing from this list is not counted as held, not noted as unanswered
    // and not settled.
    static constexpr QLatin1String kPulled[] = {
        entity::kCattle,       entity::kModule,          entity::kPaddock,     entity::kMapFeature,
        entity::kFarmVaccine,  entity::kFarmSeasonConfig, entity::kChuteRecord, entity::kLivestockTransaction,
        entity::kFarmExpense,  entity::kFarmCostParams,  entity::kFeedProduct, entity::kLotSupplementProgram,
        entity::kFeedSupplyEvent};
    return std::any_of(std::begin(kPulled), std::end(kPulled),
                       [&entry](QLatin1String name) { return entry.entity == name; });
}

HeldCreateFarms farmsWithHeldCreates(db::AppDatabase &database)
{
    HeldCreateFarms held;
    const QList<db::SyncQueueRow> creates =
        database.select<db::SyncQueue>().where(eq(db::SyncQueue::op, QString(op::kCreate))).get();
    for (const db::SyncQueueRow &entry : creates) {
        if (entry.retries <= 0)
            continue;
        // Kept in a local because the parser reads through pointers into it. A payload that does
        // not parse gives a discarded value instead of an exception, and is_object() then turns it
        // away.
        const QByteArray text = entry.payloadJson.toUtf8();
        const Json payload = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
        if (!payload.is_object() || !pullShowsCreate(entry, payload))
            continue;
        // A null and an empty farm id both count as no farm, which makes contains() true for any
        // farm.
        if (entry.farmId && !entry.farmId->isEmpty())
            held.farms.insert(*entry.farmId);
        else
            held.everyFarm = true;
    }
    return held;
}

QList<UnansweredCreate> unansweredCreates(db::AppDatabase &database, const QString &farmId)
{
    QList<UnansweredCreate> unanswered;
    const QList<db::SyncQueueRow> creates =
        database.select<db::SyncQueue>()
            .where(eq(db::SyncQueue::op, QString(op::kCreate)) && eq(db::SyncQueue::farmId, farmId))
            .get();
    for (const db::SyncQueueRow &entry : creates) {
        // Without a later answer the earlier attempt might still be stored after the pull, so its
        // absence there would prove nothing.
        if (entry.retries <= 0 || database.isQueueItemInFlight(entry.id)
            || !database.queueItemAnsweredSinceUnanswered(entry.id))
            continue;
        const QByteArray text = entry.payloadJson.toUtf8();
        const Json payload = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
        if (payload.is_object() && pullShowsCreate(entry, payload))
            unanswered.append({entry.id, entry.retries});
    }
    return unanswered;
}

void forgetAbsentCreates(db::AppDatabase &database, const QList<UnansweredCreate> &creates)
{
    for (const UnansweredCreate &create : creates) {
        // Read again because the entry may have changed since it was noted: settle() may have
        // deleted it, or a retry count noted as 2 may now be 3, which means another attempt whose
        // outcome this pull cannot tell.
        const std::optional<db::SyncQueueRow> entry = database.getQueueItem(create.entryId);
        if (!entry || entry->retries != create.retries || database.isQueueItemInFlight(entry->id))
            continue;
        // With retries at 0, both functions above pass the entry over, so it no longer asks for a
        // wider pull.
        database.update<db::SyncQueue>(db::SyncQueueCompanion{.retries = qint64(0)}, eq(db::SyncQueue::id, entry->id));
    }
}

void WaitingCreates::load(db::AppDatabase &database)
{
    m_waiting.clear();
    m_settled.clear();
    const QList<db::SyncQueueRow> creates =
        database.select<db::SyncQueue>().where(eq(db::SyncQueue::op, QString(op::kCreate))).get();
    for (const db::SyncQueueRow &entry : creates) {
        // Only the record's id is compared here; settle() reads the entry
        // again, with its payload, before it touches it.
        if (!entry.entityId.isEmpty())
            m_waiting.insert(keyOf(entry.entity, entry.entityId));
    }
}

bool WaitingCreates::settle(db::AppDatabase &database, const QString &entityName, const QString &id) const
{
    // Spares a database query for each pulled row that no create waits for. A create queued after
    // load() is not found here.
    if (!m_waiting.contains(keyOf(entityName, id)))
        return false;
    const QList<db::SyncQueueRow> entries =
        database.select<db::SyncQueue>()
            .where(eq(db::SyncQueue::entity, entityName) && eq(db::SyncQueue::entityId, id)
                   && eq(db::SyncQueue::op, QString(op::kCreate)))
            .get();
    bool settled = false;
    for (const db::SyncQueueRow &entry : entries) {
        if (database.isQueueItemInFlight(entry.id))
            continue;
        const QByteArray text = entry.payloadJson.toUtf8();
        const Json payload = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
        if (payload.is_object() && pullShowsCreate(entry, payload)) {
            database.deleteQueueItem(entry.id);
            // Not taken out of m_waiting: a second call for the same record queries again, finds
            // no entry and returns false.
            m_settled.insert(entry.id);
            settled = true;
        }
    }
    return settled;
}

} // namespace bovira::sync
