#pragma once

// Creates that the server may hold already: the push sent one, the server
// stored it, and its answer never came back (or came back refused as a
// duplicate). Such an entry leaves the queue only on the server's own data:
// the record with exactly this id in a pull of its table. No refusal, however
// it is worded, settles anything: the create stays a failure until then, and
// the record's later changes wait behind it, to go out as their own updates.

#include "data/db/tables/sync_tables.h"
#include "util/json.h"

#include <QList>
#include <QSet>
#include <QString>

namespace bovira::db {
class AppDatabase;
}

namespace bovira::sync {

// Whether the entry is a create whose record a pull shows under the entry's
// id: its payload is that record, of a table the pull brings.
bool pullShowsCreate(const db::SyncQueueRow &entry, const Json &payload);

// The farms whose pull must reach back past its last time: a create of
// theirs that a pull may show has failed before (the server may have stored
// it just before an earlier pull's time, where no later pull from that time
// finds it). `everyFarm` is set when such a create names no farm.
struct HeldCreateFarms
{
    QSet<QString> farms;
    bool everyFarm = false;

    bool contains(const QString &farmId) const { return everyFarm || farms.contains(farmId); }
};
HeldCreateFarms farmsWithHeldCreates(db::AppDatabase &database);

// The creates of a farm that went out without an answer (the server may
// hold them) and whose later attempt the server answered with a refusal, as
// they stood before a pull of the whole farm was asked for. By that answer
// the server had dealt with the earlier attempt too, and the pull's answer
// holds every record of the farm: one it does not show (settle() would have
// removed its create) was never stored, and its create counts as never sent
// again, unless it was sent meanwhile. So a farm is pulled whole for such a
// create until its fate is known, not at every sync for good.
struct UnansweredCreate
{
    qint64 entryId = 0;
    qint64 retries = 0;
};
QList<UnansweredCreate> unansweredCreates(db::AppDatabase &database, const QString &farmId);
void forgetAbsentCreates(db::AppDatabase &database, const QList<UnansweredCreate> &creates);

// The creates in the queue whose record a pull may show: loaded once, as
// the pull begins to write, then asked for each pulled row.
class WaitingCreates
{
public:
    void load(db::AppDatabase &database);

    // The pulled record `id` of the queue's `entity` is on the server: its
    // waiting create leaves the queue (the pulled row holds what the server
    // has), unless it is being sent right now (its answer settles it then).
    // The record's later changes stay queued. True when a create left.
    bool settle(db::AppDatabase &database, const QString &entity, const QString &id) const;

    bool isEmpty() const { return m_waiting.isEmpty(); }
    // The entries settle() removed.
    const QSet<qint64> &settledEntries() const { return m_settled; }

private:
    QSet<QString> m_waiting; // entity + '\n' + id
    mutable QSet<qint64> m_settled;
};

} // namespace bovira::sync
