/*
 * Writes map features, modules and paddocks to the server first and falls back to a local queue,
 * keeping the local database in step either way. sendFirst turns a 403 into a MapException and
 * other transport errors into an empty answer, which tells the caller to queue. Updates and
 * deletes go through sendRowChange and also hold a per-row turn, so changes of one row keep their
 * order; creates use a new id and need no turn. Requests are sent before the database write lock
 * is taken, and the local row and its queue entry are written in one transaction. The object has
 * to be owned by a shared_ptr, since its coroutines call shared_from_this().
 */
#include "data/map/map_repository.h"

#include "data/api/api_client.h"
#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "data/map/map_geometry.h"
#include "data/map/map_shapes.h"
#include "util/uuid.h"
#include "util/async_mutex.h"
#include "util/clock.h"

#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

namespace bovira::map {

namespace {

const QString kFeaturesPath = QStringLiteral("/map-features/");
const QString kModulesPath = QStringLiteral("/modules/");
const QString kPaddocksPath = QStringLiteral("/paddocks/");

// An id placed into a path: one path segment whatever it holds.
QString itemPath(const QString &collection, const QString &id)
{
    // The collection paths end in a slash and so does the result: the id "a/b" in the modules
    // collection gives "/modules/a%2Fb/", not a deeper path.
    return collection + QString::fromLatin1(QUrl::toPercentEncoding(id)) + QLatin1Char('/');
}

api::ApiRequest request(const char *method, QString path, std::optional<Json> body = std::nullopt)
{
    api::ApiRequest made;
    made.method = method;
    made.path = std::move(path);
    made.body = std::move(body);
    return made;
}

// A key that is missing and one that holds null are treated alike, so callers can use
// object.at(key) after this returns false.
bool isAbsent(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null();
}

// The text under `key`; `fallback` when it is absent or null.
QString textOr(const Json &object, const char *key, const QString &fallback)
{
    return isAbsent(object, key) ? fallback : jsonText(object.at(key));
}

// The answer's object, or `sent` when the answer has no object.
Json savedObject(const std::optional<api::ApiResponse> &answer, const Json &sent)
{
    if (answer && answer->json && answer->json->is_object())
        return *answer->json;
    // Falling back to the sent body means a success without a JSON object still yields the id and
    // names that were sent. With no answer at all the result is also the body, which createPaddock
    // relies on.
    return sent;
}

QString geometryText(const Json &geometry)
{
    return QString::fromStdString(geometry.dump());
}

std::optional<double> areaOf(const Json &geometry)
{
    return estimateAreaHa(polygonRingFromMap(geometry));
}

} // namespace

MapRepository::MapRepository(std::shared_ptr<api::ApiClient> api, std::shared_ptr<db::AppDatabase> database)
    : m_api(std::move(api))
    , m_database(std::move(database))
{
}

// --- helpers -------------------------------------------------------------------

QList<Json> MapRepository::unwrap(const std::optional<Json> &answer)
{
    if (!answer)
        return {};
    // Accepts a bare array or an object with an array under "results"; other shapes give an empty
    // list, as does a missing answer. The pointer refers into the answer, which outlives the loop
    // below.
    const Json *list = nullptr;
    if (answer->is_array()) {
        list = &*answer;
    } else if (answer->is_object()) {
        const auto results = answer->find("results");
        if (results != answer->end() && results->is_array())
            list = &*results;
    }
    QList<Json> objects;
    if (!list)
        return objects;
    for (const Json &item : *list) {
        if (item.is_object())
            objects.append(item);
    }
    return objects;
}

std::optional<double> MapRepository::num(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number())
        return value.get<double>();
    // Numbers may arrive as text and with a decimal comma: " 12,5 " becomes 12.5. A text with both
    // separators, such as "1.234,5", turns into "1.234.5", fails to parse and gives no value.
    QString text = jsonText(value).trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

std::optional<db::MapFeaturesLocalCompanion> MapRepository::featureRowOf(const Json &feature,
                                                                        const std::optional<QString> &fallbackFarmId)
{
    // The id identifies the row, so a feature without one gives no row and the callers skip it.
    const QString id = textOr(feature, "id", QString());
    if (id.isEmpty())
        return std::nullopt;
    // Geometry given as text is kept as it stands and an object is serialised. Absent or null
    // geometry leaves an empty string, which featuresAsMaps turns back into null. A number,
    // boolean or array is an error and throws.
    QString geometry;
    if (!isAbsent(feature, "geometry")) {
        const Json &value = feature.at("geometry");
        if (value.is_string())
            geometry = jsonText(value);
        else if (value.is_object())
            geometry = geometryText(value);
        else
            throw TypeError(QStringLiteral("Geometria inválida na feição %1: %2").arg(id, jsonText(value)));
    }
    return db::MapFeaturesLocalCompanion{.id = id,
                                         .farmId = textOr(feature, "farm", fallbackFarmId.value_or(QString())),
                                         .name = textOr(feature, "name", QString()),
                                         .featureType = textOr(feature, "feature_type", QStringLiteral("point")),
                                         .geometryJson = geometry,
                                         .color = textOr(feature, "color", QString(kFeatureColor)),
                                         .notes = textOr(feature, "notes", QString()),
                                         .isActive = true,
                                         .updatedAt = std::optional(Clock::current().nowUtc())};
}

QList<Json> MapRepository::featuresAsMaps(const QList<db::MapFeatureRow> &rows)
{
    QList<Json> features;
    features.reserve(rows.size());
    for (const db::MapFeatureRow &row : rows) {
        // Starts as JSON null and stays so for a row without stored geometry.
        Json geometry;
        if (!row.geometryJson.isEmpty()) {
            try {
                geometry = decodeGeometry(row.geometryJson).value_or(Json());
            } catch (const FormatError &) {
                // Text that cannot be decoded is handed on as a string, so the feature still
                // appears in the list with its geometry unchanged. featureRowOf accepts a string
                // in the same place.
                geometry = row.geometryJson.toStdString();
            }
        }
        // The keys are the ones featureRowOf reads, so callers see the same structure whether a
        // feature came from the server or was created locally.
        Json feature = Json::object();
        feature["id"] = row.id.toStdString();
        feature["farm"] = row.farmId.toStdString();
        feature["name"] = row.name.toStdString();
        feature["feature_type"] = row.featureType.toStdString();
        feature["geometry"] = std::move(geometry);
        feature["color"] = row.color.toStdString();
        feature["notes"] = row.notes.toStdString();
        features.append(std::move(feature));
    }
    return features;
}

QString MapRepository::refusalMessage(const api::TransportError &error)
{
    // The server's own "detail" text is preferred, as it can say more than the fixed sentence.
    // That sentence covers a response without a JSON object and one whose detail is missing or
    // null.
    if (const Json *body = error.response() ? error.response()->object() : nullptr) {
        if (const auto detail = body->find("detail"); detail != body->end() && !detail->is_null())
            return jsonText(*detail);
    }
    return QStringLiteral("Sem permissão para alterar o mapa desta fazenda.");
}

QCoro::Task<std::optional<api::ApiResponse>> MapRepository::sendFirst(api::ApiRequest request)
{
    // Holds the repository in the coroutine's frame. Without it the object could be destroyed
    // while the request is under way, and the code after co_await would use a dead m_api or
    // m_database. The other coroutines here do the same.
    const std::shared_ptr<MapRepository> keep = shared_from_this();
    // Three outcomes are possible: an answer, an empty optional for a transport error other than
    // 403, which the caller reads as "put it in the queue", and a MapException for a refusal,
    // which leaves before anything is written locally.
    std::optional<api::ApiResponse> answer;
    std::optional<QString> refused;
    try {
        answer = co_await m_api->send(std::move(request));
    } catch (const api::TransportError &error) {
        // A refusal is not sent again later: the queue would stop at it.
        if (error.status() == 403)
            refused = refusalMessage(error);
    }
    if (refused)
        throw MapException(*refused);
    co_return answer;
}

QCoro::Task<std::shared_ptr<void>> MapRepository::rowTurn(QLatin1String entity, QString id)
{
    const QString key = entity + QLatin1Char('/') + id;
    // This is a reference into the hash, and another insertion can move the entries. It is
    // therefore used only before the first co_await, and the copy below is what survives the wait.
    std::shared_ptr<AsyncMutex> &slot = m_rowTurns[key];
    if (!slot)
        slot = std::make_shared<AsyncMutex>();
    const std::shared_ptr<AsyncMutex> turn = slot;
    co_await turn->lock();
    // The pointer carries no object; its deleter is the point. It runs when the last copy goes,
    // even though the pointer is null, so the turn ends with the scope of the caller's variable,
    // including when an exception leaves it.
    co_return std::shared_ptr<void>(nullptr, [self = shared_from_this(), key, turn](void *) {
        turn->unlock();
        // Forgotten when no other write of the row waits for it.
        const auto found = self->m_rowTurns.constFind(key);
        // A count of 2 means that only the map's entry and this deleter still hold the mutex. A
        // waiting write has its own copy and makes it at least 3, and the entry stays. Dropping it
        // then would let the next caller create a second mutex, and two writes of the same row
        // would run side by side.
        if (found != self->m_rowTurns.cend() && *found == turn && turn.use_count() == 2)
            self->m_rowTurns.erase(found);
    });
}

// The empty answer for a row with queued changes looks the same to sendRowChange as a failed
// request, so the new change is queued too. Example: a rename made offline is still waiting when
// the connection returns; a new outline for that row then joins the queue behind it even though
// the server could be reached.
QCoro::Task<std::optional<api::ApiResponse>> MapRepository::sendAfterQueued(QLatin1String entity, QString id,
                                                                            api::ApiRequest request)
{
    const std::shared_ptr<MapRepository> keep = shared_from_this();
    // A change of the row still waits in the queue (or is being sent): this
    // one goes behind it, or the older one would land on the server last.
    if (m_database->hasPendingForEntity(entity, id))
        co_return std::nullopt;
    co_return co_await sendFirst(std::move(request));
}

// The caller must hold the row's turn, or a second change could pass the pending check before this
// one is queued. Arguments are taken by value because a reference might not outlive the
// suspension.
QCoro::Task<QString> MapRepository::sendRowChange(QLatin1String entity, QString id, QString farmId, QLatin1String op,
                                                  api::ApiRequest request, Json queued,
                                                  std::function<void()> writeLocal)
{
    const std::shared_ptr<MapRepository> keep = shared_from_this();
    const std::optional<api::ApiResponse> answer = co_await sendAfterQueued(entity, id, std::move(request));
    // Taken after the request has finished, so a slow server does not hold up other writers of the
    // database.
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    const bool online = answer.has_value();
    // The local row and the queue entry belong to one transaction: a stored change without its
    // entry would not reach the server, and an entry without the change would send something the
    // user cannot see.
    m_database->transaction([&] {
        writeLocal();
        if (!online)
            m_database->enqueue(Clock::current().nowUtc(), entity, id, farmId, op, queued);
    });
    const QString mode = online ? QString(kOnline) : QString(kQueued);
    co_return mode;
}

// The local write is the same whether the delete was sent or queued. The queued entry has an empty
// object as its body, as the entity, id and operation already say what to do.
QCoro::Task<QString> MapRepository::removeRow(QLatin1String entity, QString id, QString farmId, QString collection,
                                              std::function<void()> writeLocal)
{
    const std::shared_ptr<MapRepository> keep = shared_from_this();
    // Kept in a local variable until the coroutine ends, so the next change of this row starts
    // only after the request and the local write are both done.
    const std::shared_ptr<void> turn = co_await rowTurn(entity, id);
    QCoro::Task<QString> sending = sendRowChange(entity, id, farmId, queue::op::kDelete,
                                                 request("DELETE", itemPath(collection, id)), Json::object(),
                                                 std::move(writeLocal));
    const QString mode = co_await sending;
    co_return mode;
}

// --- map features -----------------------------------------------------------------

QCoro::Task<QList<Json>> MapRepository::listFeaturesOnline(std::optional<QString> farmId)
{
    const std::shared_ptr<MapRepository> keep = shared_from_this();
    QUrlQuery query;
    // Without a farm id, or with an empty one, no filter is sent and the request covers features
    // of all farms the server returns.
    if (farmId && !farmId->isEmpty())
        query.addQueryItem(QStringLiteral("farm"), *farmId);
    std::optional<api::ApiResponse> answer;
    try {
        answer = co_await m_api->get(kFeaturesPath, query);
    } catch (const api::TransportError &) {
        // The local copies below.
    }
    if (answer) {
        const QList<Json> features = unwrap(answer->json);
        // With nothing to store, the write lock is not taken. Otherwise the features are merged in
        // by id, and local rows absent from the answer stay, among them those created offline and
        // still queued.
        if (!features.isEmpty()) {
            const AsyncMutex::Guard writing = co_await m_database->writeLock();
            m_database->transaction([&] {
                for (const Json &feature : features) {
                    if (const auto row = featureRowOf(feature, std::nullopt))
                        m_database->upsertMapFeature(*row);
                }
            });
        }
    }
    // The result is read back from the local table in both cases, so a caller gets the same form
    // of data online and offline, including features the server does not know yet.
    co_return featuresAsMaps(m_database->listMapFeatures(farmId));
}

QCoro::Task<MapWriteResult> MapRepository::createMapFeature(QString farmId, QString featureType, Json geometry,
                                                            QString name)
{
    const std::shared_ptr<MapRepository> keep = shared_from_this();
    // The id is made here and not by the server, so the request, the local row and the queue entry
    // can all name the same feature before any answer exists.
    const QString id = newId();
    Json body = Json::object();
    body["id"] = id.toStdString();
    body["farm"] = farmId.toStdString();
    body["name"] = name.trimmed().toStdString();
    body["feature_type"] = featureType.toStdString();
    body["geometry"] = std::move(geometry);
    body["color"] = std::string(kFeatureColor.data(), kFeatureColor.size());

    // The body is copied into the request because it is needed again below, for the local row and
    // for the queue. A 403 leaves from this line, and the refused feature is then not stored.
    const std::optional<api::ApiResponse> answer = co_await sendFirst(request("POST", kFeaturesPath, body));
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    if (answer) {
        const Json saved = savedObject(answer, body);
        m_database->transaction([&] {
            if (const auto row = featureRowOf(saved, farmId))
                m_database->upsertMapFeature(*row);
        });
        // An id given in the server's answer takes precedence over the one generated here, and it
        // is also the one under which the row was stored.
        co_return MapWriteResult{textOr(saved, "id", id), QString(kOnline)};
    }
    m_database->transaction([&] {
        if (const auto row = featureRowOf(body, farmId))
            m_database->upsertMapFeature(*row);
        // The queue gets the very body that was tried, id included, so sending it later creates
        // the feature already shown locally.
        m_database->enqueue(Clock::current().nowUtc(), queue::entity::kMapFeature, id, farmId, queue::op::kCreate,
                            body);
    });
    co_return MapWriteResult{id, QString(kQueued)};
}

// --- modules ------------------------------------------------------------------------

void MapRepository::upsertModuleFromPayload(const Json &answer, std::optional<double> estimate,
                                            const QString &farmId, const QString &sentGeometry)
{
    const QString id = textOr(answer, "id", QString());
    if (id.isEmpty())
        return;
    // num also takes areas sent as text. An "area_ha" of "12,5" is stored as 12.5, while a null or
    // unreadable one leaves the area to the estimate from the drawn outline.
    const std::optional<double> area = isAbsent(answer, "area_ha") ? std::nullopt : num(answer.at("area_ha"));
    const std::optional<double> usable =
        isAbsent(answer, "usable_area_ha") ? std::nullopt : num(answer.at("usable_area_ha"));
    // The two flags have opposite defaults. Only a JSON true marks the usable area as manual, and
    // only a JSON false makes the module inactive; a missing or non-boolean value means not manual
    // and active.
    const auto manual = answer.find("usable_area_manual");
    const auto active = answer.find("is_active");
    // The outline stored is the one that was sent, whatever geometry the answer holds. The farm
    // comes from the answer when given there, else from the caller.
    m_database->upsertModule(db::ModulesCompanion{
        .id = id,
        .farmId = textOr(answer, "farm", farmId),
        .name = textOr(answer, "name", QString()),
        .code = textOr(answer, "code", QString()),
        .color = textOr(answer, "color", QString(kModuleColor)),
        .areaHa = area ? area : estimate,
        .usableAreaManual = manual != answer.end() && manual->is_boolean() && manual->get<bool>(),
        .usableAreaHa = usable,
        .geometryJson = std::optional(sentGeometry),
        .isActive = !(active != answer.end() && active->is_boolean() && !active->get<bool>()),
        .updatedAt = std::optional(Clock::current().nowUtc())});
}

QCoro::Task<MapWriteResult> MapRepository::createModule(QString farmId, Json geometry, QString name)
{
    const std::shared_ptr<MapRepository> keep = shared_from_this();
    const QString id = newId();
    // The area and the stored text are taken from the geometry before it is moved into the body
    // further down; after the move it no longer holds the outline.
    const std::optional<double> estimate = areaOf(geometry);
    const QString trimmed = name.trimmed();
    const QString code = makeCodeFromName(name);
    const QString sentGeometry = geometryText(geometry);
    Json body = Json::object();
    body["id"] = id.toStdString();
    body["farm"] = farmId.toStdString();
    body["name"] = trimmed.toStdString();
    body["code"] = code.toStdString();
    body["geometry"] = std::move(geometry);
    body["color"] = std::string(kModuleColor.data(), kModuleColor.size());
    body["is_active"] = true;

    const std::optional<api::ApiResponse> answer = co_await sendFirst(request("POST", kModulesPath, body));
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    if (answer) {
        // When the server answers without an object, this is the request body. It has no
        // "area_ha", so the stored area is then the local estimate.
        const Json saved = savedObject(answer, body);
        m_database->transaction([&] { upsertModuleFromPayload(saved, estimate, farmId, sentGeometry); });
        co_return MapWriteResult{textOr(saved, "id", id), QString(kOnline)};
    }
    // Without an answer the row is built from the local values directly, and the creation is
    // queued in the same transaction.
    m_database->transaction([&] {
        m_database->upsertModule(db::ModulesCompanion{.id = id,
                                                      .farmId = farmId,
                                                      .name = trimmed,
                                                      .code = code,
                                                      .color = QString(kModuleColor),
                                                      .areaHa = estimate,
                                                      .geometryJson = std::optional(sentGeometry),
                                                      .isActive = true,
                                                      .updatedAt = std::optional(Clock::current().nowUtc())});
        m_database->enqueue(Clock::current().nowUtc(), queue::entity::kModule, id, farmId, queue::op::kCreate, body);
    });
    co_return MapWriteResult{id, QString(kQueued)};
}

QCoro::Task<QString> MapRepository::updateModule(db::ModuleRow module, ModuleChanges changes)
{
    const std::shared_ptr<MapRepository> keep = shared_from_this();
    // The turn is taken first, so an earlier change of this module has finished its request and
    // its local write before this one goes on. The early return below gives the turn back too.
    const std::shared_ptr<void> turn = co_await rowTurn(queue::entity::kModule, module.id);
    Json body = Json::object();
    if (changes.name)
        body["name"] = changes.name->trimmed().toStdString();
    if (changes.geometry)
        body["geometry"] = *changes.geometry;
    if (changes.usableAreaManual) {
        // A usable area counts only together with the manual flag. Manual with 8.5 sends 8.5;
        // manual without a number, or manual switched off, sends null to clear it. A usableAreaHa
        // passed without the flag is ignored.
        body["usable_area_manual"] = *changes.usableAreaManual;
        body["usable_area_ha"] = *changes.usableAreaManual && changes.usableAreaHa ? Json(*changes.usableAreaHa)
                                                                                  : Json();
    }
    // With no change set, nothing is sent, stored or queued, and updatedAt keeps its value.
    if (body.empty())
        co_return QString(kNoop);

    const std::optional<double> newArea = changes.geometry ? areaOf(*changes.geometry) : std::nullopt;
    const bool manual = changes.usableAreaManual.value_or(module.usableAreaManual);
    std::optional<double> usable = module.usableAreaHa;
    // Follows the same rule as the body above, so the local row and the server get the same usable
    // area. Without a change of the flag the stored value stays.
    if (changes.usableAreaManual)
        usable = *changes.usableAreaManual ? changes.usableAreaHa : std::nullopt;
    // The row is complete before the request goes out: changed fields come from `changes`, the
    // rest from `module`. An outline from which no area can be estimated keeps the previous area.
    // The content of the server's answer is not read for updates.
    const db::ModulesCompanion row{
        .id = module.id,
        .farmId = module.farmId,
        .name = changes.name ? changes.name->trimmed() : module.name,
        .code = module.code,
        .color = module.color,
        .areaHa = newArea ? newArea : module.areaHa,
        .usableAreaManual = manual,
        .usableAreaHa = usable,
        .geometryJson = changes.geometry ? std::optional(geometryText(*changes.geometry)) : module.geometryJson,
        .isActive = module.isActive,
        .updatedAt = std::optional(Clock::current().nowUtc())};

    // The same body serves the request and the queue entry. The lambda copies the row and can hold
    // a plain `this`, because this coroutine keeps the repository alive until it has run.
    QCoro::Task<QString> sending = sendRowChange(queue::entity::kModule, module.id, module.farmId, queue::op::kUpdate,
                                                 request("PATCH", itemPath(kModulesPath, module.id), body), body,
                                                 [this, row] { m_database->upsertModule(row); });
    const QString mode = co_await sending;
    co_return mode;
}

QCoro::Task<QString> MapRepository::deleteModule(db::ModuleRow module)
{
    const QString id = module.id;
    // The lambda runs inside sendRowChange's transaction, so the module and its paddocks become
    // inactive together. Only the module's delete is sent or queued; for the paddocks there is no
    // request and no queue entry.
    return removeRow(queue::entity::kModule, id, module.farmId, kModulesPath, [this, id] {
        m_database->softDeleteModule(id);
        m_database->update<db::Paddocks>(db::PaddocksCompanion{.isActive = false},
                                         db::eq(db::Paddocks::moduleId, id));
    });
}

// --- paddocks -----------------------------------------------------------------------

QCoro::Task<MapWriteResult> MapRepository::createPaddock(NewPaddock paddock)
{
    const std::shared_ptr<MapRepository> keep = shared_from_this();
    const QString id = newId();
    // The code below never moves the geometry out of `paddock`, so the estimate, the text and the
    // body all read the same outline.
    const std::optional<double> estimate = areaOf(paddock.geometry);
    const QString trimmed = paddock.name.trimmed();
    const QString code = makeCodeFromName(paddock.name);
    const QString sentGeometry = geometryText(paddock.geometry);
    Json body = Json::object();
    // The body names the module but not the farm. The farm id appears only in the local row and in
    // the queue entry, both taken from the caller's data.
    body["id"] = id.toStdString();
    body["module"] = paddock.moduleId.toStdString();
    body["name"] = trimmed.toStdString();
    body["code"] = code.toStdString();
    body["geometry"] = paddock.geometry;
    body["is_active"] = true;

    const std::optional<api::ApiResponse> answer = co_await sendFirst(request("POST", kPaddocksPath, body));
    // The answer's id, name, code and area where it gives them; the request's otherwise.
    const Json saved = savedObject(answer, body);
    const std::optional<double> answeredArea = isAbsent(saved, "area_ha") ? std::nullopt : num(saved.at("area_ha"));
    const QString rowId = textOr(saved, "id", id);
    // One row serves both outcomes. Without an answer `saved` is the request body, so the id, name
    // and code are the sent ones and the area is the estimate. Module, farm, module name and
    // colour come from the caller even when the server answered.
    const db::PaddocksCompanion row{.id = rowId,
                                    .moduleId = paddock.moduleId,
                                    .farmId = paddock.farmId,
                                    .name = textOr(saved, "name", trimmed),
                                    .code = textOr(saved, "code", code),
                                    .moduleName = paddock.moduleName,
                                    .moduleColor = paddock.moduleColor,
                                    .areaHa = answeredArea ? answeredArea : estimate,
                                    .geometryJson = std::optional(sentGeometry),
                                    .isActive = true,
                                    .updatedAt = std::optional(Clock::current().nowUtc())};

    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    if (answer) {
        m_database->transaction([&] { m_database->upsertPaddock(row); });
        co_return MapWriteResult{rowId, QString(kOnline)};
    }
    m_database->transaction([&] {
        m_database->upsertPaddock(row);
        // The generated id is right here because without an answer rowId equals it; the stored row
        // and the queue entry therefore refer to the same paddock.
        m_database->enqueue(Clock::current().nowUtc(), queue::entity::kPaddock, id, paddock.farmId,
                            queue::op::kCreate, body);
    });
    co_return MapWriteResult{id, QString(kQueued)};
}

QCoro::Task<QString> MapRepository::updatePaddock(db::PaddockRow paddock, PaddockChanges changes)
{
    const std::shared_ptr<MapRepository> keep = shared_from_this();
    const std::shared_ptr<void> turn = co_await rowTurn(queue::entity::kPaddock, paddock.id);
    Json body = Json::object();
    if (changes.name)
        body["name"] = changes.name->trimmed().toStdString();
    if (changes.geometry)
        body["geometry"] = *changes.geometry;
    // The test is whether the option was given, not whether it is true. Switching it off is a
    // change as well and sends false.
    if (changes.countsInModuleStocking)
        body["counts_in_module_stocking"] = *changes.countsInModuleStocking;
    if (body.empty())
        co_return QString(kNoop);

    // The new area goes into the local row only. The request carries the outline without an area,
    // and an outline that gives no estimate leaves the stored area as it was.
    const std::optional<double> newArea = changes.geometry ? areaOf(*changes.geometry) : std::nullopt;
    const db::PaddocksCompanion row{
        .id = paddock.id,
        .moduleId = paddock.moduleId,
        .farmId = paddock.farmId,
        .name = changes.name ? changes.name->trimmed() : paddock.name,
        .code = paddock.code,
        .moduleName = paddock.moduleName,
        .moduleColor = paddock.moduleColor,
        .areaHa = newArea ? newArea : paddock.areaHa,
        .countsInModuleStocking = changes.countsInModuleStocking.value_or(paddock.countsInModuleStocking),
        .geometryJson = changes.geometry ? std::optional(geometryText(*changes.geometry)) : paddock.geometryJson,
        .isActive = paddock.isActive,
        .updatedAt = std::optional(Clock::current().nowUtc())};

    // Sent if no older change of this paddock is queued, otherwise placed behind it. The row is
    // stored locally in both cases, so the map shows the edit at once after the attempt.
    QCoro::Task<QString> sending = sendRowChange(queue::entity::kPaddock, paddock.id, paddock.farmId,
                                                 queue::op::kUpdate,
                                                 request("PATCH", itemPath(kPaddocksPath, paddock.id), body), body,
                                                 [this, row] { m_database->upsertPaddock(row); });
    const QString mode = co_await sending;
    co_return mode;
}

QCoro::Task<QString> MapRepository::deletePaddock(db::PaddockRow paddock)
{
    const QString id = paddock.id;
    // The local step marks this one paddock as deleted through softDeletePaddock, in the same
    // transaction as the queue entry when the server could not be reached.
    return removeRow(queue::entity::kPaddock, id, paddock.farmId, kPaddocksPath,
                     [this, id] { m_database->softDeletePaddock(id); });
}

} // namespace bovira::map
