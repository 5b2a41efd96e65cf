// Which queue entries a push may send, so that each server record gets its
// changes in the order they were made.

#include "data/sync/push_order.h"
#include "data/sync/server_cattle.h"

#include "data/db/app_database.h"
#include "data/db/queue_contract.h"

#include <algorithm>

namespace bovira::sync {

namespace entity = queue::entity;

QStringList cattleIdsOf(const Json &payload)
{
    QStringList ids;
    const auto it = payload.find("cattle_ids");
    if (it == payload.end() || !it->is_array())
        return ids;
    for (const Json &id : *it)
        ids << jsonText(id);
    return ids;
}

QString photoCattleId(const db::SyncQueueRow &entry, const Json &payload)
{
    return textOf(payload, "cattle_id").value_or(entry.entityId);
}

ServerRows rowsChangedBy(db::AppDatabase &database, const db::SyncQueueRow &entry)
{
    const QString cattle(entity::kCattle);
    ServerRows rows;
    if (entry.entity == entity::kCattle) {
        rows.append({cattle, entry.entityId});
        return rows;
    }
    const bool listsAnimals = entry.entity == entity::kBulkUpdate || entry.entity == entity::kBulkMove
                              || entry.entity == entity::kMapLotLock;
    Json payload;
    if (listsAnimals || entry.entity == entity::kPhotoUpload) {
        const QByteArray text = entry.payloadJson.toUtf8();
        payload = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
        if (!payload.is_object())
            payload = Json::object();
    }
    if (entry.entity == entity::kPhotoUpload) {
        rows.append({entry.entity, photoCattleId(entry, payload)});
        return rows;
    }
    if (!entry.entityId.isEmpty())
        rows.append({entry.entity, entry.entityId});
    if (listsAnimals) {
        for (const QString &id : cattleIdsOf(payload))
            rows.append({cattle, id});
    } else if (entry.entity == entity::kChuteRecord) {
        // The weighing changes the animal's weight on the server: it keeps
        // its place among the animal's other changes.
        const std::optional<db::ChuteRecordRow> record =
            database.select<db::ChuteRecordsLocal>().where(db::eq(db::ChuteRecordsLocal::id, entry.entityId)).getSingleOrNull();
        if (record && !record->cattleId.isEmpty())
            rows.append({cattle, record->cattleId});
    }
    return rows;
}

QList<db::SyncQueueRow> entriesForPush(const QList<db::SyncQueueRow> &queue, const std::optional<QString> &farmId,
                                       const std::function<ServerRows(const db::SyncQueueRow &)> &rowsOf)
{
    if (!farmId)
        return queue;
    // From the newest back: an entry goes when it is the farm's (or has no
    // farm), or when a record it changes is changed again by an entry that
    // goes after it.
    QList<bool> taken(queue.size(), false);
    HeldRows needed;
    for (qsizetype i = queue.size() - 1; i >= 0; --i) {
        const db::SyncQueueRow &entry = queue.at(i);
        const bool ofTheFarm = !entry.farmId || *entry.farmId == *farmId;
        const ServerRows rows = rowsOf(entry);
        if (!ofTheFarm && !needed.holdsAny(rows))
            continue;
        taken[i] = true;
        needed.hold(rows);
    }
    QList<db::SyncQueueRow> entries;
    for (qsizetype i = 0; i < queue.size(); ++i) {
        if (taken.at(i))
            entries.append(queue.at(i));
    }
    return entries;
}

bool HeldRows::holdsAny(const ServerRows &rows) const
{
    return std::any_of(rows.begin(), rows.end(), [this](const ServerRow &row) { return m_rows.contains(row); });
}

std::optional<Holder> HeldRows::holderOf(const ServerRows &rows) const
{
    for (const ServerRow &row : rows) {
        const auto found = m_rows.constFind(row);
        if (found != m_rows.cend())
            return *found;
    }
    return std::nullopt;
}

void HeldRows::hold(const ServerRows &rows, const Holder &holder)
{
    for (const ServerRow &row : rows) {
        if (!m_rows.contains(row))
            m_rows.insert(row, holder);
    }
}

} // namespace bovira::sync
