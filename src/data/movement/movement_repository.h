#pragma once

#include "data/db/tables/cattle.h"
#include "data/db/tables/map_tables.h"

#include <QCoroTask>
#include <QStringList>

#include <memory>
#include <optional>

namespace bovira::db {
class AppDatabase;
}

namespace bovira {

// How animals are moved into a paddock.
struct MoveOptions
{
    // The position given to the animals; each one left out is taken from
    // the centroid of the paddock's polygon.
    std::optional<double> latitude{};
    std::optional<double> longitude{};
    // With `merge`, the map lot the animals join (none: the default lot).
    std::optional<QString> mapLotId{};
    bool merge = false;
    QString notes{};
};

// Moves animals between paddocks and locks their map lots, on the local
// database: each operation rewrites the animals' rows with `dirty` set and
// queues one entry ("bulk_move" or "map_lot_lock") for the sync, both in one
// transaction. Database failures pass to the caller. Made with
// std::make_shared: an operation under way holds its repository, and so the
// database it started on, until it ends.
class MovementRepository : public std::enable_shared_from_this<MovementRepository>
{
public:
    explicit MovementRepository(std::shared_ptr<db::AppDatabase> database);

    // Moves the active animals among `cattleIds` (each once, of any farm)
    // into the paddock and gives how many moved; 0, with nothing written,
    // when none is active. `farmId` names the queue entry's farm when the
    // paddock has none.
    QCoro::Task<int> moveCattleToPaddock(QStringList cattleIds, QString farmId, db::PaddockRow paddock,
                                         MoveOptions options = {});

    // The farm's active animals standing in the paddock, in storage order.
    QList<db::CattleRow> cattleInPaddock(const QString &farmId, const QString &paddockId) const;

    // Sets or clears the lock of a map lot on those animals, whatever their
    // status. An empty list does nothing.
    QCoro::Task<> setMapLotLocked(QStringList cattleIds, std::optional<QString> farmId, bool locked);

private:
    int moveLocked(const QStringList &cattleIds, const QString &farmId, const db::PaddockRow &paddock,
                   const MoveOptions &options);
    void lockLocked(const QStringList &cattleIds, const std::optional<QString> &farmId, bool locked);

    std::shared_ptr<db::AppDatabase> m_database;
};

} // namespace bovira
