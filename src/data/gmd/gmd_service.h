#pragma once

#include "data/db/tables/cattle.h"
#include "data/db/tables/farms.h"
#include "data/gmd/gmd_projection.h"

#include <QCoroTask>
#include <QStringList>

#include <memory>
#include <optional>

namespace bovira::db {
class AppDatabase;
}

namespace bovira::gmd {

// Gathers from the local database what the gain projection of an animal
// needs. Reads only and keeps nothing between calls; a failing read fails
// the task. Made with std::make_shared, over the database of its generation.
//
// A lot's projection reads every weighing of the lot, and the weighings are
// not indexed by animal: each call reads the farm's active animals and the
// weighings once, narrowly, and takes counts, the animal's own weighings and
// its lot's from that one pass.
class GmdService
{
public:
    explicit GmdService(std::shared_ptr<db::AppDatabase> database);

    // The animal's projection; none when its farm is not stored locally.
    QCoro::Task<std::optional<GmdProjection>> forCattle(db::CattleRow cattle);

    // The projection of a lot's representative: of the lot's animals, the one
    // with the most weighings, the first of them on a tie. The lot's animals
    // are the farm's active animals whose ids are listed or, with no id
    // listed, those of the map lot (and of the paddock, when one is given).
    // None when the farm is not stored locally or no animal matches.
    QCoro::Task<std::optional<GmdProjection>> forLot(QStringList cattleIds, QString farmId,
                                                     std::optional<QString> mapLotId,
                                                     std::optional<QString> paddockId);

private:
    std::shared_ptr<db::AppDatabase> m_database;
};

} // namespace bovira::gmd
