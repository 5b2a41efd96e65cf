#pragma once

#include "data/db/tables/cattle.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace bovira::db {
class AppDatabase;
}

namespace bovira::sync {

// The groups of an animal's columns that a waiting entry has changed
// locally and will send.
enum ChangedColumns : unsigned {
    kEditedColumns = 1u << 0, // "cattle": the fields its payload names
    kPhotoColumns = 1u << 1,  // "photo_upload": the photo
    kLotColumns = 1u << 2,    // "bulk_update": its fields, farm, paddock, map point and lot
    kMoveColumns = 1u << 3,   // "bulk_move": farm, paddock, map point, lot and entry time
    kLockColumns = 1u << 4,   // "map_lot_lock": the lock of the map lot
    kChuteColumns = 1u << 5,  // "chute_record": weight and branding
};

// What the entries of the queue, but one, still hold for one animal.
struct WaitingChanges
{
    unsigned newer = 0; // the column groups changed by entries queued after the one left out
    // The server keys that the newer "cattle" entries carry; every field
    // when one of them is a create, or cannot be read.
    QSet<QString> editedKeys;
    bool everyField = false;
    bool any = false; // another entry of the animal waits, older or newer
};

// The waiting entries, other than `answeredEntry`, that change the animal;
// -1 leaves none out, and every entry then counts as newer.
WaitingChanges waitingChanges(db::AppDatabase &database, const QString &cattleId, qint64 answeredEntry);

// What the whole queue holds for each animal that one of its entries
// changes (its own change, a lot change that lists it, its photo, its
// weighing at the chute as its local copy names it), every entry counting
// as newer; read through once, for a pull of many animals.
QHash<QString, WaitingChanges> waitingChangesByAnimal(db::AppDatabase &database);

// Writes the local values of the columns that waiting entries changed here
// over a write of the server's animal: they stay until those entries are
// sent. Without a local row there is nothing to keep.
void keepWaitingColumns(db::CattleCompanion &animal, const WaitingChanges &waiting,
                        const std::optional<db::CattleRow> &local);

// Every column of a stored animal, as a change set.
db::CattleCompanion companionOf(const db::CattleRow &row);

} // namespace bovira::sync
