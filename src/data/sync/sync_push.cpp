// The push of the change queue: each entry becomes one REST request, and the
// entries the server accepts leave the queue.

#include "data/sync/sync_repository.h"
#include "data/sync/server_cattle.h"

#include "data/api/api_client.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/db/queue_contract.h"
#include "util/iso_datetime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <array>

namespace bovira::sync {

namespace {

namespace entity = queue::entity;
namespace op = queue::op;

// What is done locally once an entry's request has been answered.
enum class AfterEffect {
    None,
    MergeCattle,     // the answer is an animal: write it over the local row
    MergePhoto,      // the answer is an animal after a photo upload
    ClearPhoto,      // the animal's photo was removed on the server
    ClearCattleDirty // the listed animals were accepted as they are
};

// The request one queue entry becomes.
struct PlannedRequest
{
    QByteArray method;
    QString path;
    std::optional<Json> body;
    AfterEffect after = AfterEffect::None;
    QString cattleId;     // the animal of a photo entry
    QString photoPath;    // the file of a photo upload, as queued
    QStringList cattleIds; // the animals of a lot entry
};

// An id placed into a path: one path segment whatever it holds.
QString segment(const QString &id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QString itemPath(QLatin1String collection, const QString &id, QLatin1String suffix = QLatin1String("/"))
{
    return QLatin1Char('/') + collection + QLatin1Char('/') + segment(id) + suffix;
}

QString collectionPath(QLatin1String collection)
{
    return QLatin1Char('/') + collection + QLatin1Char('/');
}

bool isNull(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null();
}

// The text form of a key's value; none when absent or null.
std::optional<QString> textOf(const Json &object, const char *key)
{
    if (isNull(object, key))
        return std::nullopt;
    return jsonText(object.at(key));
}

Json without(Json payload, const char *key)
{
    payload.erase(key);
    return payload;
}

Json decodePayload(const QString &payloadJson)
{
    const QByteArray text = payloadJson.toUtf8();
    Json payload = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (payload.is_discarded())
        throw SyncException(QStringLiteral("Conteúdo da entrada da fila não é um JSON válido."));
    if (!payload.is_object())
        throw SyncException(QStringLiteral("Conteúdo da entrada da fila não é um objeto JSON."));
    return payload;
}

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

// A lot move with its reason, map-lot and merge choices settled.
Json settledBulkMove(Json payload)
{
    static const std::array<const char *, 5> kReasons{"rotation", "weighing", "health", "sale", "other"};
    const std::optional<QString> reason = textOf(payload, "reason");
    const bool known = reason && std::any_of(kReasons.begin(), kReasons.end(), [&reason](const char *accepted) {
                           return *reason == QLatin1String(accepted);
                       });
    if (!known)
        payload["reason"] = "rotation";
    if (!payload.contains("keep_map_lot"))
        payload["keep_map_lot"] = true;
    if (!payload.contains("merge"))
        payload["merge"] = false;
    return payload;
}

PlannedRequest plan(const char *method, QString path, std::optional<Json> body,
                       AfterEffect after = AfterEffect::None)
{
    PlannedRequest planned;
    planned.method = QByteArray(method);
    planned.path = std::move(path);
    planned.body = std::move(body);
    planned.after = after;
    return planned;
}

// Modules, paddocks and map features: the server computes the area itself.
PlannedRequest geoRequest(const db::SyncQueueRow &row, const Json &payload, QLatin1String collection,
                          const QString &unknownOperation)
{
    if (row.op == op::kCreate)
        return plan("POST", collectionPath(collection), without(payload, "area_ha"));
    if (row.op == op::kUpdate)
        return plan("PATCH", itemPath(collection, row.entityId), without(payload, "area_ha"));
    if (row.op == op::kDelete)
        return plan("DELETE", itemPath(collection, row.entityId), std::nullopt);
    throw SyncException(unknownOperation + row.op);
}

PlannedRequest photoRequest(const db::SyncQueueRow &row, const Json &payload)
{
    const QString cattleId = textOf(payload, "cattle_id").value_or(row.entityId);
    const QString path = itemPath(QLatin1String("cattle"), cattleId, QLatin1String("/photo/"));
    const auto deleteFlag = payload.find("delete");
    if (row.op == op::kDelete || (deleteFlag != payload.end() && deleteFlag->is_boolean() && deleteFlag->get<bool>())) {
        PlannedRequest planned = plan("DELETE", path, std::nullopt, AfterEffect::ClearPhoto);
        planned.cattleId = cattleId;
        return planned;
    }
    const QString localPath = textOf(payload, "local_path").value_or(QString());
    if (localPath.isEmpty())
        throw SyncException(QStringLiteral("photo_upload sem local_path"));
    PlannedRequest planned = plan("POST", path, std::nullopt, AfterEffect::MergePhoto);
    planned.cattleId = cattleId;
    planned.photoPath = localPath;
    return planned;
}

// The request of one queue entry, chosen by its entity and operation.
PlannedRequest planFor(const db::SyncQueueRow &row, const Json &payload)
{
    const QString &kind = row.entity;
    const QString &operation = row.op;
    const QString &id = row.entityId;

    if (kind == entity::kCattle) {
        if (operation == op::kCreate)
            return plan("POST", QStringLiteral("/cattle/"), payload, AfterEffect::MergeCattle);
        // A removal of an animal is a change of its status on the server.
        if (operation == op::kUpdate || operation == op::kDelete)
            return plan("PATCH", itemPath(QLatin1String("cattle"), id), payload, AfterEffect::MergeCattle);
        throw SyncException(QStringLiteral("Operação desconhecida: ") + operation);
    }
    if (kind == entity::kFarmVaccine) {
        if (operation == op::kDelete)
            return plan("DELETE", itemPath(QLatin1String("farm-vaccines"), id), std::nullopt);
        if (operation == op::kUpdate)
            return plan("PATCH", itemPath(QLatin1String("farm-vaccines"), id), payload);
        return plan("POST", QStringLiteral("/farm-vaccines/"), payload);
    }
    if (kind == entity::kChuteRecord) {
        const QString sessionId = textOf(payload, "session_id").value_or(QString());
        if (sessionId.isEmpty())
            throw SyncException(QStringLiteral("chute_record sem session_id"));
        return plan("POST", itemPath(QLatin1String("chute-sessions"), sessionId, QLatin1String("/records/")),
                       without(payload, "session_id"));
    }
    if (kind == entity::kPhotoUpload)
        return photoRequest(row, payload);
    if (kind == entity::kMapLotLock)
        return plan("POST", QStringLiteral("/cattle/map-lot-lock/"), payload);
    if (kind == entity::kBulkMove) {
        PlannedRequest planned = plan("POST", QStringLiteral("/cattle/bulk-move/"), settledBulkMove(payload),
                                         AfterEffect::ClearCattleDirty);
        planned.cattleIds = cattleIdsOf(payload);
        return planned;
    }
    if (kind == entity::kBulkUpdate) {
        PlannedRequest planned = plan("POST", QStringLiteral("/cattle/bulk-update/"), payload,
                                         AfterEffect::ClearCattleDirty);
        planned.cattleIds = cattleIdsOf(payload);
        return planned;
    }
    if (kind == entity::kModule)
        return geoRequest(row, payload, QLatin1String("modules"), QStringLiteral("Operação desconhecida em module: "));
    if (kind == entity::kPaddock)
        return geoRequest(row, payload, QLatin1String("paddocks"), QStringLiteral("Operação desconhecida em paddock: "));
    if (kind == entity::kMapFeature)
        return geoRequest(row, payload, QLatin1String("map-features"),
                          QStringLiteral("Operação desconhecida em map_feature: "));
    if (kind == entity::kLivestockTransaction) {
        if (operation == op::kCreate)
            return plan("POST", QStringLiteral("/livestock-transactions/"), payload);
        throw SyncException(QStringLiteral("Operação não suportada em transação: ") + operation);
    }
    if (kind == entity::kFarmExpense) {
        if (operation == op::kCreate)
            return plan("POST", QStringLiteral("/farm-expenses/"), payload);
        throw SyncException(QStringLiteral("Operação não suportada em despesa: ") + operation);
    }
    if (kind == entity::kFarmCostParams) {
        if (operation == op::kCreate)
            return plan("POST", QStringLiteral("/farm-cost-params/"), payload);
        throw SyncException(QStringLiteral("Operação não suportada em custo diário: ") + operation);
    }
    if (kind == entity::kFeedProduct)
        return plan("POST", QStringLiteral("/feed-products/"), payload);
    if (kind == entity::kLotSupplementProgram) {
        if (operation == op::kPause)
            return plan("POST", itemPath(QLatin1String("lot-supplement-programs"), id, QLatin1String("/pause/")),
                           payload);
        if (operation == op::kResume)
            return plan("POST", itemPath(QLatin1String("lot-supplement-programs"), id, QLatin1String("/resume/")),
                           payload);
        return plan("POST", QStringLiteral("/lot-supplement-programs/"), payload);
    }
    if (kind == entity::kFeedSupplyEvent)
        return plan("POST", QStringLiteral("/feed-supply-events/"), payload);
    if (kind == entity::kFarmSeasonConfig) {
        if (operation == op::kUpdate)
            return plan("PATCH", itemPath(QLatin1String("farm-season-configs"), id), payload);
        return plan("POST", QStringLiteral("/farm-season-configs/"), payload);
    }
    throw SyncException(QStringLiteral("Entidade não suportada no push: ") + kind);
}

// The photo file of an upload, checked to lie inside the user's photo
// folder: a queue entry must never send any other file of the machine.
QByteArray readPhotoFile(const QString &path)
{
    const QFileInfo file(path);
    if (!file.exists() || !file.isFile())
        throw SyncException(QStringLiteral("Arquivo de foto não encontrado: ") + path);
    const QString folder = QFileInfo(db::LocalDatabase::photosDirectory()).canonicalFilePath();
    const QString canonical = file.canonicalFilePath();
    if (folder.isEmpty() || canonical.isEmpty() || !canonical.startsWith(folder + QLatin1Char('/')))
        throw SyncException(QStringLiteral("Foto fora da pasta de fotos do aplicativo, não enviada: ") + path);
    QFile photo(canonical);
    if (!photo.open(QIODevice::ReadOnly))
        throw SyncException(QStringLiteral("Não foi possível ler o arquivo de foto: ") + path);
    return photo.readAll();
}

// The name the server gets for an uploaded file: the path's last component.
QString uploadFileName(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return cut < 0 ? path : path.mid(cut + 1);
}

QList<api::MultipartField> photoForm(const QString &path, QByteArray bytes)
{
    api::MultipartField file;
    file.name = QStringLiteral("photo");
    file.data = std::move(bytes);
    file.fileName = uploadFileName(path);
    return {file};
}

// Every column of a stored animal, as a change set.
db::CattleCompanion companionOf(const db::CattleRow &row)
{
    db::CattleCompanion animal;
#define BOVIRA_COPY_CATTLE_FIELD(field, sql, type, null, dflt) animal.field = row.field;
    BOVIRA_CATTLE_COLUMNS(BOVIRA_COPY_CATTLE_FIELD)
#undef BOVIRA_COPY_CATTLE_FIELD
    return animal;
}

// The stored animal without its photo, no longer waiting for the server.
db::CattleCompanion rowWithoutPhoto(const db::CattleRow &row)
{
    db::CattleCompanion animal = companionOf(row);
    animal.photoUrl = std::optional<QString>();
    animal.localPhotoPath = std::optional<QString>();
    animal.dirty = false;
    return animal;
}

void clearDirty(db::AppDatabase &database, const QString &cattleId)
{
    const std::optional<db::CattleRow> stored = database.getCattle(cattleId);
    if (!stored)
        return;
    db::CattleCompanion animal = companionOf(*stored);
    animal.dirty = false;
    database.upsertCattle(animal);
}

// The animal an answer describes, written over the local row. An answer
// without a body, or without an id, changes nothing.
void mergeServerCattle(db::AppDatabase &database, const api::ApiResponse &answer,
                       const std::optional<QString> &keepLocalPhotoPath)
{
    if (!answer.json) {
        if (!answer.raw.trimmed().isEmpty())
            throw SyncException(QStringLiteral("Resposta do servidor não é um JSON válido."));
        return;
    }
    const Json &record = *answer.json;
    if (record.is_null())
        return;
    if (!record.is_object())
        throw SyncException(QStringLiteral("Resposta do servidor não é um objeto JSON."));
    const std::optional<QString> id = textOf(record, "id");
    if (!id)
        return;
    std::optional<QString> photoPath = keepLocalPhotoPath;
    if (!photoPath) {
        if (const std::optional<db::CattleRow> stored = database.getCattle(*id))
            photoPath = stored->localPhotoPath;
    }
    database.upsertCattle(cattleCompanionFromJson(record, photoPath, QString()));
}

// Sends one queue entry and applies its answer locally.
QCoro::Task<> pushOne(api::ApiClient &api, db::AppDatabase &database, const db::SyncQueueRow &row)
{
    const Json payload = decodePayload(row.payloadJson);
    const PlannedRequest planned = planFor(row, payload);

    api::ApiResponse answer;
    if (planned.after == AfterEffect::MergePhoto) {
        QByteArray bytes = readPhotoFile(planned.photoPath);
        answer = co_await api.postMultipart(planned.path, photoForm(planned.photoPath, std::move(bytes)));
    } else {
        api::ApiRequest request;
        request.method = planned.method;
        request.path = planned.path;
        request.body = planned.body;
        answer = co_await api.send(std::move(request));
    }

    switch (planned.after) {
    case AfterEffect::None:
        break;
    case AfterEffect::MergeCattle:
        mergeServerCattle(database, answer, std::nullopt);
        break;
    case AfterEffect::MergePhoto:
        mergeServerCattle(database, answer, planned.photoPath);
        break;
    case AfterEffect::ClearPhoto:
        if (const std::optional<db::CattleRow> stored = database.getCattle(planned.cattleId))
            database.upsertCattle(rowWithoutPhoto(*stored));
        break;
    case AfterEffect::ClearCattleDirty:
        for (const QString &cattleId : planned.cattleIds)
            clearDirty(database, cattleId);
        break;
    }
}

// A failed entry as the push reports it.
struct EntryFailure
{
    QString text;         // what the user and the entry's last error read
    QString report;       // the line of the push's error list
    bool stopsPush = false;
    // The request was cancelled (the client closed): nothing is known about
    // the entry, so it is not counted as a failed attempt.
    bool cancelled = false;
};

EntryFailure transportFailure(const db::SyncQueueRow &row, const api::TransportError &error)
{
    EntryFailure failure;
    failure.text = SyncRepository::httpErrorMessage(error);
    failure.report = QLatin1Char('#') + QString::number(row.id) + QLatin1Char(' ') + row.op + QLatin1Char(' ')
                     + row.entity + QLatin1String(": ") + failure.text;
    const std::optional<int> status = error.status();
    failure.cancelled = error.kind() == api::TransportError::Kind::Cancelled;
    // A refused session refuses the entries after it too, and a closed
    // client sends nothing more: they wait.
    failure.stopsPush = status == 401 || status == 403 || failure.cancelled;
    return failure;
}

EntryFailure otherFailure(const db::SyncQueueRow &row, QString text)
{
    EntryFailure failure;
    failure.text = std::move(text);
    failure.report = QLatin1Char('#') + QString::number(row.id) + QLatin1String(": ") + failure.text;
    return failure;
}

} // namespace

QCoro::Task<PushResult> SyncRepository::pushQueue(std::optional<QString> farmId)
{
    const std::shared_ptr<SyncRepository> keep = shared_from_this(); // alive to the end
    // Read once: entries added while the push runs wait for the next one.
    const QList<db::SyncQueueRow> entries = m_database->pendingQueue(farmId);
    PushResult result;

    for (const db::SyncQueueRow &row : entries) {
        std::optional<EntryFailure> failure;
        try {
            co_await pushOne(*m_api, *m_database, row);
            // Only an entry whose request was answered 2xx gets here.
            m_database->deleteQueueItem(row.id);
            if (row.entity == entity::kCattle)
                clearDirty(*m_database, row.entityId);
            ++result.pushed;
        } catch (const api::TransportError &error) {
            failure = transportFailure(row, error);
        } catch (const std::exception &error) {
            failure = otherFailure(row, errorText(error));
        }
        if (!failure)
            continue;
        ++result.failed;
        result.errors << failure->report;
        if (!failure->cancelled)
            m_database->bumpQueueRetry(row.id, failure->text);
        if (failure->stopsPush)
            break;
    }
    co_return result;
}

} // namespace bovira::sync
