#pragma once

#include "data/db/tables/map_tables.h"
#include "util/async_mutex.h"
#include "util/errors.h"
#include "util/json.h"

#include <QCoroTask>
#include <QHash>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace bovira::db {
class AppDatabase;
}
namespace bovira::api {
class ApiClient;
class TransportError;
struct ApiRequest;
struct ApiResponse;
} // namespace bovira::api

namespace bovira::map {

// A map write the server refused for lack of permission (HTTP 403), with its
// message for the user. Nothing was written locally and nothing queued.
class MapException : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

// What a server-first write did: "online" when the server took it (and the
// local row was written), "queued" when the request failed and the local
// row and one change-queue entry were written together.
struct MapWriteResult
{
    QString id;
    QString mode;

    bool operator==(const MapWriteResult &) const = default;
};

// A new paddock: its polygon, its name and its parent module as the caller
// knows it (name and colour are copied into the row).
struct NewPaddock
{
    QString farmId;
    Json geometry;
    QString moduleColor;
    QString moduleId;
    QString moduleName;
    QString name;
};

// What an update of a module changes; absent members stay. The usable area
// is sent with the manual flag only: given alone it counts as nothing.
struct ModuleChanges
{
    std::optional<Json> geometry{};
    std::optional<QString> name{};
    std::optional<double> usableAreaHa{};
    std::optional<bool> usableAreaManual{};
};

// What an update of a paddock changes; absent members stay.
struct PaddockChanges
{
    std::optional<bool> countsInModuleStocking{};
    std::optional<Json> geometry{};
    std::optional<QString> name{};
};

// The map's data over the vendor's server and the local database: map
// features (listed with their local copies, created), modules and paddocks
// (created, updated, deleted). Every write goes to the server first; when the
// request fails (no answer, a time-out, an error status) the local row and
// its change-queue entry are written in one transaction for the sync push to
// send later. A refusal for lack of permission (403) is not queued: it fails
// with MapException and changes nothing. A change of a row whose earlier
// change still waits in the queue (or is being sent) goes into the queue
// behind it without a request, and the writes of one row take turns.
// Failures of the local database
// reach the caller. Made with std::make_shared: a write under way holds its
// repository, and so the database and the API client it started on.
class MapRepository : public std::enable_shared_from_this<MapRepository>
{
public:
    static constexpr QLatin1StringView kOnline{"online"};
    static constexpr QLatin1StringView kQueued{"queued"};
    static constexpr QLatin1StringView kNoop{"noop"};
    // The colour of new features and modules.
    static constexpr QLatin1StringView kFeatureColor{"#FF9800"};
    static constexpr QLatin1StringView kModuleColor{"#4CAF50"};

    MapRepository(std::shared_ptr<api::ApiClient> api, std::shared_ptr<db::AppDatabase> database);

    // --- map features ---------------------------------------------------------
    // Caches the server's features of the farm (all farms without one), then
    // gives the local active features of that farm by name, as feature
    // objects; without the server, the local ones alone.
    QCoro::Task<QList<Json>> listFeaturesOnline(std::optional<QString> farmId);
    // A point or line feature ("#FF9800") with a new id.
    QCoro::Task<MapWriteResult> createMapFeature(QString farmId, QString featureType, Json geometry, QString name);

    // --- modules and paddocks -------------------------------------------------
    QCoro::Task<MapWriteResult> createModule(QString farmId, Json geometry, QString name);
    QCoro::Task<MapWriteResult> createPaddock(NewPaddock paddock);
    // "online", "queued", or "noop" when nothing is to change (no request).
    QCoro::Task<QString> updateModule(db::ModuleRow module, ModuleChanges changes);
    QCoro::Task<QString> updatePaddock(db::PaddockRow paddock, PaddockChanges changes);
    // Marks the module and every paddock of it inactive.
    QCoro::Task<QString> deleteModule(db::ModuleRow module);
    QCoro::Task<QString> deletePaddock(db::PaddockRow paddock);

    // --- helpers, public for their tests --------------------------------------
    // The objects of a list answer, or of its "results" list; others dropped.
    static QList<Json> unwrap(const std::optional<Json> &answer);
    // A JSON number, or a text read with "," or "." as decimal separator;
    // none for null and for what does not read as a number.
    static std::optional<double> num(const Json &value);
    // The local copy of a feature object; none without an "id". A "geometry"
    // that is neither text, nor an object, nor null fails with TypeError.
    static std::optional<db::MapFeaturesLocalCompanion> featureRowOf(const Json &feature,
                                                                     const std::optional<QString> &fallbackFarmId);
    // Local feature rows as feature objects; a geometry that is not JSON is
    // handed out as its text, an empty one as null.
    static QList<Json> featuresAsMaps(const QList<db::MapFeatureRow> &rows);
    // The message of a 403: the answer's "detail", else a sentence of ours.
    static QString refusalMessage(const api::TransportError &error);

private:
    // The server's answer; none when the request failed and the write falls
    // back to the queue. A 403 fails with MapException.
    QCoro::Task<std::optional<api::ApiResponse>> sendFirst(api::ApiRequest request);
    // Waits until no other write of the row (its entity and id) runs, and
    // holds the row's turn until the handle is dropped: a later write of the
    // row decides between the server and the queue only once the one before
    // it has landed, here or in the queue.
    QCoro::Task<std::shared_ptr<void>> rowTurn(QLatin1String entity, QString id);
    // As sendFirst, for a change of an existing row; none without sending
    // when a change of the row waits in the queue.
    QCoro::Task<std::optional<api::ApiResponse>> sendAfterQueued(QLatin1String entity, QString id,
                                                                 api::ApiRequest request);
    // A change of an existing row, its turn held: sent (after a change of it
    // that waits in the queue, see sendAfterQueued), then written locally in
    // one transaction, with its queue entry (`queued`) when it was not sent.
    // Gives "online" or "queued".
    QCoro::Task<QString> sendRowChange(QLatin1String entity, QString id, QString farmId, QLatin1String op,
                                       api::ApiRequest request, Json queued, std::function<void()> writeLocal);
    // A deletion of the row in `collection` (the server path), in its turn;
    // `writeLocal` marks it inactive here.
    QCoro::Task<QString> removeRow(QLatin1String entity, QString id, QString farmId, QString collection,
                                   std::function<void()> writeLocal);
    void upsertModuleFromPayload(const Json &answer, std::optional<double> estimate, const QString &farmId,
                                 const QString &geometryText);

    std::shared_ptr<api::ApiClient> m_api;
    std::shared_ptr<db::AppDatabase> m_database;
    QHash<QString, std::shared_ptr<AsyncMutex>> m_rowTurns;
};

} // namespace bovira::map
