// The push of the change queue: each entry becomes one REST request, and the
// entries the server accepts leave the queue.

#include "data/sync/sync_repository.h"
#include "data/sync/held_creates.h"
#include "data/sync/push_order.h"
#include "data/sync/server_cattle.h"
#include "data/sync/waiting_changes.h"

#include "data/api/api_client.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/db/queue_contract.h"
#include "util/iso_datetime.h"
#include "util/text.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <algorithm>
#include <array>
#include <string_view>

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

// What a request carries.
enum class Body {
    None,
    Payload,         // the entry's payload as queued
    WithoutArea,     // the payload less "area_ha": the server computes the area itself
    WithoutSession,  // the payload less "session_id", which is in the path
    SettledBulkMove, // the lot move with its reason, map-lot and merge choices settled
    PhotoFile        // the file at the payload's "local_path", sent as a form
};

// Any operation not listed before it for the same entity.
constexpr QLatin1String kAnyOther;

// One line of the push's table. In a path, {id} is the entry's id,
// {cattle_id} the payload's animal (the entry's id without one) and
// {session_id} the payload's chute session, which must be there.
struct Route
{
    QLatin1String entity;
    QLatin1String operation;
    const char *method;
    const char *path;
    Body body;
    AfterEffect after = AfterEffect::None;
};

// The request of each entity and operation; the first line that matches is
// taken. A removal of an animal is a change of its status on the server.
constexpr Route kRoutes[] = {
    // entity                       operation    method    path                                     body                   after
    {entity::kCattle,               op::kCreate, "POST",   "/cattle/",                              Body::Payload,         AfterEffect::MergeCattle},
    {entity::kCattle,               op::kUpdate, "PATCH",  "/cattle/{id}/",                         Body::Payload,         AfterEffect::MergeCattle},
    {entity::kCattle,               op::kDelete, "PATCH",  "/cattle/{id}/",                         Body::Payload,         AfterEffect::MergeCattle},
    {entity::kFarmVaccine,          op::kDelete, "DELETE", "/farm-vaccines/{id}/",                  Body::None},
    {entity::kFarmVaccine,          op::kUpdate, "PATCH",  "/farm-vaccines/{id}/",                  Body::Payload},
    {entity::kFarmVaccine,          kAnyOther,   "POST",   "/farm-vaccines/",                       Body::Payload},
    {entity::kChuteRecord,          kAnyOther,   "POST",   "/chute-sessions/{session_id}/records/", Body::WithoutSession},
    {entity::kPhotoUpload,          op::kDelete, "DELETE", "/cattle/{cattle_id}/photo/",            Body::None,            AfterEffect::ClearPhoto},
    {entity::kPhotoUpload,          kAnyOther,   "POST",   "/cattle/{cattle_id}/photo/",            Body::PhotoFile,       AfterEffect::MergePhoto},
    {entity::kMapLotLock,           kAnyOther,   "POST",   "/cattle/map-lot-lock/",                 Body::Payload},
    {entity::kBulkMove,             kAnyOther,   "POST",   "/cattle/bulk-move/",                    Body::SettledBulkMove, AfterEffect::ClearCattleDirty},
    {entity::kBulkUpdate,           kAnyOther,   "POST",   "/cattle/bulk-update/",                  Body::Payload,         AfterEffect::ClearCattleDirty},
    {entity::kModule,               op::kCreate, "POST",   "/modules/",                             Body::WithoutArea},
    {entity::kModule,               op::kUpdate, "PATCH",  "/modules/{id}/",                        Body::WithoutArea},
    {entity::kModule,               op::kDelete, "DELETE", "/modules/{id}/",                        Body::None},
    {entity::kPaddock,              op::kCreate, "POST",   "/paddocks/",                            Body::WithoutArea},
    {entity::kPaddock,              op::kUpdate, "PATCH",  "/paddocks/{id}/",                       Body::WithoutArea},
    {entity::kPaddock,              op::kDelete, "DELETE", "/paddocks/{id}/",                       Body::None},
    {entity::kMapFeature,           op::kCreate, "POST",   "/map-features/",                        Body::WithoutArea},
    {entity::kMapFeature,           op::kUpdate, "PATCH",  "/map-features/{id}/",                   Body::WithoutArea},
    {entity::kMapFeature,           op::kDelete, "DELETE", "/map-features/{id}/",                   Body::None},
    {entity::kLivestockTransaction, op::kCreate, "POST",   "/livestock-transactions/",              Body::Payload},
    {entity::kFarmExpense,          op::kCreate, "POST",   "/farm-expenses/",                       Body::Payload},
    {entity::kFarmCostParams,       op::kCreate, "POST",   "/farm-cost-params/",                    Body::Payload},
    {entity::kFeedProduct,          kAnyOther,   "POST",   "/feed-products/",                       Body::Payload},
    {entity::kLotSupplementProgram, op::kPause,  "POST",   "/lot-supplement-programs/{id}/pause/",  Body::Payload},
    {entity::kLotSupplementProgram, op::kResume, "POST",   "/lot-supplement-programs/{id}/resume/", Body::Payload},
    {entity::kLotSupplementProgram, kAnyOther,   "POST",   "/lot-supplement-programs/",             Body::Payload},
    {entity::kFeedSupplyEvent,      kAnyOther,   "POST",   "/feed-supply-events/",                  Body::Payload},
    {entity::kFarmSeasonConfig,     op::kUpdate, "PATCH",  "/farm-season-configs/{id}/",            Body::Payload},
    {entity::kFarmSeasonConfig,     kAnyOther,   "POST",   "/farm-season-configs/",                 Body::Payload},
};

// Every placeholder of the table's paths is one that pathOf fills in.
constexpr bool placeholdersAreKnown()
{
    for (const Route &route : kRoutes) {
        const std::string_view path(route.path);
        for (std::size_t open = path.find('{'); open != std::string_view::npos; open = path.find('{', open + 1)) {
            const std::size_t close = path.find('}', open);
            if (close == std::string_view::npos)
                return false;
            const std::string_view name = path.substr(open + 1, close - open - 1);
            if (name != "id" && name != "cattle_id" && name != "session_id")
                return false;
        }
    }
    return true;
}
static_assert(placeholdersAreKnown(), "a path of the push's table has a placeholder that pathOf does not fill in");

// What the push says of an operation that the table has no line for, where
// the entity has words of its own; any other says "Operação desconhecida: ".
struct UnknownOperation
{
    QLatin1String entity;
    const char *text; // UTF-8, followed by the operation
};

constexpr UnknownOperation kUnknownOperations[] = {
    {entity::kModule,               "Operação desconhecida em module: "},
    {entity::kPaddock,              "Operação desconhecida em paddock: "},
    {entity::kMapFeature,           "Operação desconhecida em map_feature: "},
    {entity::kLivestockTransaction, "Operação não suportada em transação: "},
    {entity::kFarmExpense,          "Operação não suportada em despesa: "},
    {entity::kFarmCostParams,       "Operação não suportada em custo diário: "},
};

// An id placed into a path: one path segment whatever it holds.
QString segment(const QString &id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// A text the entry cannot be sent without.
QString requiredText(const db::SyncQueueRow &row, const Json &payload, const char *key)
{
    const QString text = textOf(payload, key).value_or(QString());
    if (text.isEmpty())
        throw SyncException(row.entity + QLatin1String(" sem ") + QLatin1String(key));
    return text;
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

// The operation an entry stands for: a photo entry flagged "delete" removes
// the photo whatever its operation says.
QString operationOf(const db::SyncQueueRow &row, const Json &payload)
{
    if (row.entity == entity::kPhotoUpload) {
        const auto deleteFlag = payload.find("delete");
        if (deleteFlag != payload.end() && deleteFlag->is_boolean() && deleteFlag->get<bool>())
            return op::kDelete;
    }
    return row.op;
}

// A route's path with its placeholders filled in.
QString pathOf(const char *pattern, const db::SyncQueueRow &row, const Json &payload)
{
    const QString text = QString::fromLatin1(pattern);
    QString path;
    qsizetype from = 0;
    for (qsizetype open = text.indexOf(QLatin1Char('{')); open >= 0; open = text.indexOf(QLatin1Char('{'), from)) {
        const qsizetype close = text.indexOf(QLatin1Char('}'), open);
        const QStringView name = QStringView(text).mid(open + 1, close - open - 1);
        QString value;
        if (name == u"id")
            value = row.entityId;
        else if (name == u"cattle_id")
            value = photoCattleId(row, payload);
        else if (name == u"session_id")
            value = requiredText(row, payload, "session_id");
        else
            Q_UNREACHABLE();
        path += QStringView(text).mid(from, open - from) + segment(value);
        from = close + 1;
    }
    return path + QStringView(text).mid(from);
}

PlannedRequest requestOf(const Route &route, const db::SyncQueueRow &row, const Json &payload)
{
    PlannedRequest planned;
    planned.method = QByteArray(route.method);
    planned.path = pathOf(route.path, row, payload);
    planned.after = route.after;
    switch (route.body) {
    case Body::None:
        break;
    case Body::Payload:
        planned.body = payload;
        break;
    case Body::WithoutArea:
        planned.body = without(payload, "area_ha");
        break;
    case Body::WithoutSession:
        planned.body = without(payload, "session_id");
        break;
    case Body::SettledBulkMove:
        planned.body = settledBulkMove(payload);
        break;
    case Body::PhotoFile:
        planned.photoPath = requiredText(row, payload, "local_path");
        break;
    }
    if (route.after == AfterEffect::ClearPhoto || route.after == AfterEffect::MergePhoto)
        planned.cattleId = photoCattleId(row, payload);
    if (route.after == AfterEffect::ClearCattleDirty)
        planned.cattleIds = cattleIdsOf(payload);
    return planned;
}

// The request of one queue entry: the first line of the table for its entity
// and operation.
PlannedRequest planFor(const db::SyncQueueRow &row, const Json &payload)
{
    const QString operation = operationOf(row, payload);
    bool knownEntity = false;
    for (const Route &route : kRoutes) {
        if (row.entity != route.entity)
            continue;
        knownEntity = true;
        if (route.operation.isEmpty() || operation == route.operation)
            return requestOf(route, row, payload);
    }
    if (!knownEntity)
        throw SyncException(QStringLiteral("Entidade não suportada no push: ") + row.entity);
    for (const UnknownOperation &unknown : kUnknownOperations) {
        if (row.entity == unknown.entity)
            throw SyncException(QString::fromUtf8(unknown.text) + row.op);
    }
    throw SyncException(QStringLiteral("Operação desconhecida: ") + row.op);
}

// An upload whose file is no longer there: it can never be sent, so it
// leaves the queue instead of failing at every push.
class PhotoFileGone : public SyncException
{
public:
    using SyncException::SyncException;
};

// The photo file of an upload, checked to lie inside the user's photo
// folder: a queue entry must never send any other file of the machine.
QByteArray readPhotoFile(const QString &path)
{
    const QFileInfo file(path);
    if (!file.exists())
        throw PhotoFileGone(QStringLiteral("Arquivo de foto não encontrado: ") + path);
    if (!file.isFile())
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

// The stored animal without its photo, no longer waiting for the server.
db::CattleCompanion rowWithoutPhoto(const db::CattleRow &row)
{
    db::CattleCompanion animal = companionOf(row);
    animal.photoUrl = std::optional<QString>();
    animal.localPhotoPath = std::optional<QString>();
    animal.dirty = false;
    return animal;
}

// The animal no longer waits for the server, unless another of its entries
// is still queued.
void clearDirty(db::AppDatabase &database, const QString &cattleId, qint64 answeredEntry)
{
    const std::optional<db::CattleRow> stored = database.getCattle(cattleId);
    if (!stored || waitingChanges(database, cattleId, answeredEntry).any)
        return;
    db::CattleCompanion animal = companionOf(*stored);
    animal.dirty = false;
    database.upsertCattle(animal);
}

// The animal an answer describes, written over the local row, but for the
// columns that entries queued after the answered one still carry. An answer
// without a body, or without an id, changes nothing.
void mergeServerCattle(db::AppDatabase &database, const api::ApiResponse &answer,
                       const std::optional<QString> &keepLocalPhotoPath, qint64 answeredEntry)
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
    const std::optional<db::CattleRow> stored = database.getCattle(*id);
    std::optional<QString> photoPath = keepLocalPhotoPath;
    if (!photoPath && stored)
        photoPath = stored->localPhotoPath;
    db::CattleCompanion animal = cattleCompanionFromJson(record, photoPath, QString());
    keepWaitingColumns(animal, waitingChanges(database, *id, answeredEntry), stored);
    database.upsertCattle(animal);
}

// The local writes that follow an answered request.
void applyAnswer(db::AppDatabase &database, const db::SyncQueueRow &row, const PlannedRequest &planned,
                 const api::ApiResponse &answer)
{
    switch (planned.after) {
    case AfterEffect::None:
        break;
    case AfterEffect::MergeCattle:
        mergeServerCattle(database, answer, std::nullopt, row.id);
        break;
    case AfterEffect::MergePhoto:
        mergeServerCattle(database, answer, planned.photoPath, row.id);
        break;
    case AfterEffect::ClearPhoto:
        if (const std::optional<db::CattleRow> stored = database.getCattle(planned.cattleId)) {
            db::CattleCompanion animal = rowWithoutPhoto(*stored);
            keepWaitingColumns(animal, waitingChanges(database, planned.cattleId, row.id), stored);
            database.upsertCattle(animal);
        }
        break;
    case AfterEffect::ClearCattleDirty:
        for (const QString &cattleId : planned.cattleIds)
            clearDirty(database, cattleId, row.id);
        break;
    }
}

// An entry as the push sends it: its payload read, its request chosen and,
// for a photo upload, the file read. Whatever fails here fails before
// anything reaches the server.
struct ReadyEntry
{
    Json payload;
    PlannedRequest planned;
    QByteArray photo;
};

// A chute record queued behind its animal's creation names the animal by
// the uid this device gave it, which the server never heard of: once the
// creation's answer has brought the server's own uid, the record carries
// that one.
void nameRecordedAnimalAsTheServerDoes(db::AppDatabase &database, const db::SyncQueueRow &row, Json &payload)
{
    const std::optional<QString> uid = textOf(payload, "uid");
    if (!uid || !uid->startsWith(QLatin1String("OFF-")))
        return;
    const std::optional<db::ChuteRecordRow> record =
        database.select<db::ChuteRecordsLocal>().where(db::eq(db::ChuteRecordsLocal::id, row.entityId)).getSingleOrNull();
    if (!record || record->cattleId.isEmpty() || *uid != queue::provisionalUid(record->cattleId))
        return;
    const std::optional<db::CattleRow> animal = database.getCattle(record->cattleId);
    if (animal && !animal->uid.isEmpty() && animal->uid != *uid)
        payload["uid"] = utf8(animal->uid);
}

ReadyEntry prepareEntry(db::AppDatabase &database, const db::SyncQueueRow &row)
{
    ReadyEntry ready;
    ready.payload = decodePayload(row.payloadJson);
    if (row.entity == entity::kChuteRecord)
        nameRecordedAnimalAsTheServerDoes(database, row, ready.payload);
    ready.planned = planFor(row, ready.payload);
    if (ready.planned.after == AfterEffect::MergePhoto)
        ready.photo = readPhotoFile(ready.planned.photoPath);
    return ready;
}

// Sends one planned request.
QCoro::Task<api::ApiResponse> sendPlanned(api::ApiClient &api, const PlannedRequest &planned, QByteArray photo)
{
    if (planned.after == AfterEffect::MergePhoto) {
        QList<api::MultipartField> form = photoForm(planned.photoPath, std::move(photo));
        co_return co_await api.postMultipart(planned.path, std::move(form));
    }
    api::ApiRequest request;
    request.method = planned.method;
    request.path = planned.path;
    request.body = planned.body;
    co_return co_await api.send(std::move(request));
}

// One queue entry's request and the server's answer to it.
struct SentEntry
{
    PlannedRequest planned;
    api::ApiResponse answer;
};

// Sends one queue entry. A refusal is the entry's failure, whatever it says:
// a create the server holds already (an earlier push sent it and the answer
// was lost) leaves the queue when a pull shows the record (WaitingCreates),
// never on a refusal's words, and is never sent again as an update, which
// would write its older values over whatever the server holds now.
QCoro::Task<SentEntry> sendEntry(api::ApiClient &api, ReadyEntry ready)
{
    SentEntry sent{std::move(ready.planned), {}};
    sent.answer = co_await sendPlanned(api, sent.planned, std::move(ready.photo));
    co_return sent;
}

// What an accepted entry leaves behind, all in one transaction: the answer
// applied, the entry gone, the animal no longer waiting. A failure leaves
// all as it was, the entry too, to be sent again.
// A lot entry sent for some of its animals keeps the others, `remainder`,
// queued where it stands, to go once what holds them back has gone.
void commitAccepted(db::AppDatabase &database, const db::SyncQueueRow &row, const SentEntry &sent,
                    db::AppDatabase::InFlightEntry &sending, const std::optional<Json> &remainder)
{
    database.transaction([&] {
        sending.release();
        if (remainder)
            database.rewriteQueueItem(row.id, row.clientUpdatedAt, row.farmId, *remainder);
        applyAnswer(database, row, sent.planned, sent.answer);
        if (!remainder)
            database.deleteQueueItem(row.id);
        if (row.entity == entity::kCattle)
            clearDirty(database, row.entityId, row.id);
    });
}

// A lot entry held back by some of its animals alone, split: the payload
// for the animals that nothing holds back, sent now, and the one left
// queued for the others. None when it cannot be split: every animal is
// held back, the entry itself is, or it forms new map lots (one lot must
// not become two).
struct LotSplit
{
    Json now;
    Json later;
};

std::optional<LotSplit> splitHeldLot(const db::SyncQueueRow &entry, const HeldRows &held)
{
    const bool lot = entry.entity == entity::kBulkUpdate || entry.entity == entity::kBulkMove
                     || entry.entity == entity::kMapLotLock;
    if (!lot || held.holds({entry.entity, entry.entityId}))
        return std::nullopt;
    const QByteArray text = entry.payloadJson.toUtf8();
    const Json payload = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (!payload.is_object() || payload.value("new_map_lot", false) == true)
        return std::nullopt;
    Json free = Json::array();
    Json waiting = Json::array();
    for (const QString &id : cattleIdsOf(payload))
        (held.holds({QString(entity::kCattle), id}) ? waiting : free).push_back(utf8(id));
    if (free.empty() || waiting.empty())
        return std::nullopt;
    LotSplit split{payload, payload};
    split.now["cattle_ids"] = std::move(free);
    split.later["cattle_ids"] = std::move(waiting);
    return split;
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
    // The server answered and refused it: it stored nothing.
    bool refused = false;
};

// Whether an answer's status says the server refused the request and
// stored nothing: a client error other than a time-out. A server error, a
// time-out or no answer at all leaves it unknown.
bool refusedByServer(const std::optional<int> &status)
{
    return status && *status >= 400 && *status < 500 && *status != 408;
}

EntryFailure transportFailure(const db::SyncQueueRow &row, const api::TransportError &error)
{
    EntryFailure failure;
    failure.text = SyncRepository::httpErrorMessage(error);
    failure.report = QLatin1Char('#') + QString::number(row.id) + QLatin1Char(' ') + row.op + QLatin1Char(' ')
                     + row.entity + QLatin1String(": ") + failure.text;
    const std::optional<int> status = error.status();
    failure.cancelled = error.kind() == api::TransportError::Kind::Cancelled;
    failure.refused = !failure.cancelled && refusedByServer(status);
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

bool animalWaitsForServer(db::AppDatabase &database, const QString &cattleId)
{
    return waitingChanges(database, cattleId, -1).any;
}

QCoro::Task<PushResult> SyncRepository::pushQueue(std::optional<QString> farmId)
{
    const std::shared_ptr<SyncRepository> keep = shared_from_this(); // alive to the end
    // Read once: entries added while the push runs wait for the next one.
    // The whole queue is read, farm or not: an entry of the farm may change
    // a record that an earlier entry of another farm changed first.
    const QList<db::SyncQueueRow> queue = m_database->pendingQueue();
    QHash<qint64, ServerRows> rowsOfEntry;
    const auto rowsOf = [this, &rowsOfEntry](const db::SyncQueueRow &entry) {
        auto known = rowsOfEntry.constFind(entry.id);
        if (known == rowsOfEntry.constEnd())
            known = rowsOfEntry.insert(entry.id, rowsChangedBy(*m_database, entry));
        return *known;
    };
    const QList<db::SyncQueueRow> entries = entriesForPush(queue, farmId, rowsOf);
    PushResult result;
    // Each entry's writes land as soon as it is answered, but the live
    // queries (the herd list among them) hear of them once, when the push
    // ends, not once per entry.
    db::Database::NotificationHold hold(*m_database);

    // The records whose changes wait for a later push: one of their entries
    // failed here, or is being sent by someone else, and the server must
    // get a record's changes in the order they were made.
    HeldRows held;

    for (const db::SyncQueueRow &listed : entries) {
        // An entry held back stays in the queue: it counts as failed here,
        // as the pending count shows it, and says what it waits for.
        const auto holdBack = [&result, &held](const db::SyncQueueRow &entry, const ServerRows &its,
                                               const QString &sentFor = QString()) {
            const Holder holder = held.holderOf(its).value_or(Holder{});
            held.hold(its, holder);
            ++result.failed;
            result.failedEntries << entry.id;
            QString line = QStringLiteral("#%1 %2 %3: ").arg(entry.id).arg(entry.op, entry.entity) + sentFor;
            if (holder.entry.isEmpty())
                line += QStringLiteral("aguarda o envio de uma alteração anterior do mesmo registro.");
            else
                line += QStringLiteral("aguarda %1, que falhou: %2").arg(holder.entry, holder.why);
            result.errors << line;
        };
        ServerRows rows = rowsOf(listed);
        if (held.holdsAny(rows) && !splitHeldLot(listed, held)) {
            holdBack(listed, rows);
            continue;
        }
        // The entry as it is now: a writer may have removed or rewritten it
        // since the list was read.
        const std::optional<db::SyncQueueRow> current = m_database->getQueueItem(listed.id);
        if (!current)
            continue;
        db::SyncQueueRow row = *current;
        if (row.payloadJson != listed.payloadJson)
            rows += rowsChangedBy(*m_database, row);
        if (m_database->isQueueItemInFlight(row.id)) {
            held.hold(rows, Holder{QStringLiteral("#%1 %2 %3").arg(row.id).arg(row.op, row.entity),
                                   QStringLiteral("em envio por outra sincronização.")});
            holdBack(row, rows);
            continue;
        }
        // Held back by some of its animals alone: it goes for the others now.
        std::optional<Json> remainder;
        ServerRows waitingRows;
        if (held.holdsAny(rows)) {
            std::optional<LotSplit> split = splitHeldLot(row, held);
            if (!split) {
                holdBack(row, rows);
                continue;
            }
            for (const ServerRow &its : rows) {
                if (held.holds(its))
                    waitingRows.append(its);
            }
            remainder = std::move(split->later);
            row.payloadJson = QString::fromStdString(split->now.dump());
            rows = rowsChangedBy(*m_database, row);
        }
        db::AppDatabase::InFlightEntry sending(*m_database, row.id);

        std::optional<EntryFailure> failure;
        std::optional<QString> gone;
        std::optional<ReadyEntry> ready;
        try {
            ready = prepareEntry(*m_database, row);
        } catch (const PhotoFileGone &error) {
            gone = error.message();
        } catch (const std::exception &error) {
            // It never reaches the server, so nothing queued after it can
            // overtake it there: the record's other entries go on.
            failure = otherFailure(row, errorText(error));
        }
        // A create is counted as tried before it goes out: once it may be on
        // the server, whatever happens to this process, an edit of the record
        // queues as an update instead of rewriting it.
        bool counted = false;
        // A refusal of such a create says the server stored nothing.
        const bool fateMatters = ready && row.op == op::kCreate && pullShowsCreate(row, ready->payload);
        if (ready && row.op == op::kCreate) {
            try {
                const AsyncMutex::Guard writing = co_await m_database->writeLock();
                hold.gather([&] { m_database->countQueueAttempt(row.id); });
                counted = true;
            } catch (const std::exception &error) {
                failure = otherFailure(row, errorText(error));
                ready.reset();
            }
        }
        if (ready) {
            try {
                const SentEntry sent = co_await sendEntry(*m_api, std::move(*ready));
                // Only an entry whose request was answered 2xx gets here. The
                // answer may come while a pull writes in slices: wait for its end.
                const AsyncMutex::Guard writing = co_await m_database->writeLock();
                hold.gather([&] { commitAccepted(*m_database, row, sent, sending, remainder); });
                if (!remainder)
                    ++result.pushed;
            } catch (const api::TransportError &error) {
                failure = transportFailure(row, error);
            } catch (const std::exception &error) {
                failure = otherFailure(row, errorText(error));
            }
            // The server may have this change or not: the record's later
            // changes wait until this one is sent again and answered.
            if (failure)
                held.hold(rows, Holder{QStringLiteral("#%1 %2 %3").arg(row.id).arg(row.op, row.entity), failure->text});
        }
        // Sent again by a later push, unless it is dropped here.
        sending.release();
        if (gone) {
            qWarning().noquote() << QStringLiteral("Sync: entrada #") + QString::number(row.id)
                                        + QStringLiteral(" descartada: ") + *gone;
            const AsyncMutex::Guard writing = co_await m_database->writeLock();
            hold.gather([&] { m_database->deleteQueueItem(row.id); });
            // The user learns why the photo never reached the server.
            ++result.failed;
            result.failedEntries << row.id;
            result.errors << otherFailure(row, *gone).report;
            continue;
        }
        if (!failure) {
            // Sent for the others; the animals held back keep it queued.
            if (remainder)
                holdBack(row, waitingRows + ServerRows{{row.entity, row.entityId}},
                         QStringLiteral("enviada para os demais animais; "));
            continue;
        }
        ++result.failed;
        result.failedEntries << row.id;
        result.errors << failure->report;
        if (counted) {
            // Tried already; a request the closing cancelled tells nothing
            // more. One the server refused did not reach its data: it no
            // longer counts as a create the server may hold.
            if (!failure->cancelled) {
                const AsyncMutex::Guard writing = co_await m_database->writeLock();
                hold.gather([&] {
                    if (failure->refused && fateMatters)
                        m_database->setQueueRefusal(row.id, failure->text);
                    else
                        m_database->setQueueError(row.id, failure->text);
                });
            }
        } else if (!failure->cancelled) {
            const AsyncMutex::Guard writing = co_await m_database->writeLock();
            hold.gather([&] { m_database->bumpQueueRetry(row.id, failure->text); });
        }
        if (failure->stopsPush)
            break;
    }
    co_return result;
}

} // namespace bovira::sync
