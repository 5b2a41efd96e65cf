#pragma once

#include "data/db/tables/sync_tables.h"
#include "util/json.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace bovira::db {
class AppDatabase;
}

namespace bovira::sync {

// One record of the server that queue entries change. Every entry that
// changes an animal names it as ("cattle", its id), whatever its own kind.
struct ServerRow
{
    QString entity;
    QString id;

    friend bool operator==(const ServerRow &, const ServerRow &) = default;
};

inline size_t qHash(const ServerRow &row, size_t seed = 0)
{
    return qHashMulti(seed, row.entity, row.id);
}

using ServerRows = QList<ServerRow>;

// The animals a lot entry lists under "cattle_ids", as texts; none when
// there is no such list.
QStringList cattleIdsOf(const Json &payload);
// The animal of a photo entry: the payload's "cattle_id", else the entry's
// own id.
QString photoCattleId(const db::SyncQueueRow &entry, const Json &payload);

// The server records one queue entry changes: its own (when it names one),
// the animals a lot entry lists, the animal a chute record weighs. A photo
// entry is its animal's photo, a record of its own.
ServerRows rowsChangedBy(db::AppDatabase &database, const db::SyncQueueRow &entry);

// The entries a push sends, in queue order. Without a farm, the whole
// queue. With one, the farm's entries and those without a farm, and before
// them any entry of another farm that changes a record one of them changes:
// a record's earlier change goes first, wherever it was queued.
QList<db::SyncQueueRow> entriesForPush(const QList<db::SyncQueueRow> &queue, const std::optional<QString> &farmId,
                                       const std::function<ServerRows(const db::SyncQueueRow &)> &rowsOf);

// What holds a record's changes back: an entry of it that failed, or is
// being sent by someone else, and why.
struct Holder
{
    QString entry; // "#id op entity"
    QString why;   // the failure's words, as the entry's last error holds them
};

// The records whose entries wait for a later push: an entry of one of them
// failed, or is being sent by someone else, and what was queued after it
// must not reach the server first. Each record remembers the entry that
// first held it back.
class HeldRows
{
public:
    bool holdsAny(const ServerRows &rows) const;
    bool holds(const ServerRow &row) const { return m_rows.contains(row); }
    // The holder of the first held record of `rows`; none when none is held.
    std::optional<Holder> holderOf(const ServerRows &rows) const;
    void hold(const ServerRows &rows, const Holder &holder = {});

private:
    QHash<ServerRow, Holder> m_rows;
};

} // namespace bovira::sync
