#pragma once

#include <QLatin1String>
#include <QString>

// The names that writers put into the change queue and the sync push reads
// back: one entity and one operation per entry.
namespace bovira::queue {

namespace entity {
inline constexpr QLatin1String kCattle("cattle");
inline constexpr QLatin1String kBulkUpdate("bulk_update");
inline constexpr QLatin1String kBulkMove("bulk_move");
inline constexpr QLatin1String kMapLotLock("map_lot_lock");
inline constexpr QLatin1String kPhotoUpload("photo_upload");
inline constexpr QLatin1String kChuteRecord("chute_record");
inline constexpr QLatin1String kFarmVaccine("farm_vaccine");
inline constexpr QLatin1String kModule("module");
inline constexpr QLatin1String kPaddock("paddock");
inline constexpr QLatin1String kMapFeature("map_feature");
inline constexpr QLatin1String kFarmSeasonConfig("farm_season_config");
inline constexpr QLatin1String kFeedProduct("feed_product");
inline constexpr QLatin1String kLotSupplementProgram("lot_supplement_program");
inline constexpr QLatin1String kFeedSupplyEvent("feed_supply_event");
inline constexpr QLatin1String kFarmCostParams("farm_cost_params");
inline constexpr QLatin1String kFarmExpense("farm_expense");
inline constexpr QLatin1String kLivestockTransaction("livestock_transaction");
} // namespace entity

namespace op {
inline constexpr QLatin1String kCreate("create");
inline constexpr QLatin1String kUpdate("update");
inline constexpr QLatin1String kDelete("delete");
inline constexpr QLatin1String kPause("pause");
inline constexpr QLatin1String kResume("resume");
} // namespace op

// The uid an animal made on this device carries until the server gives it
// its own: "OFF-" and the first 8 characters of its id, upper-cased.
QString provisionalUid(const QString &cattleId);

// The conflict log's sentence for an animal met by a pull while its own
// change still waited: the local version kept, or the server's applied.
QString conflictSummary(const QString &uid, bool keptLocal);

} // namespace bovira::queue
