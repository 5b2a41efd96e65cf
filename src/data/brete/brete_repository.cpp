/*
 * Exchanges chute sessions, their weight records, animal lookups and separation settings with the
 * server, and keeps local copies in the database and in the settings store. Listings are turned
 * into rows in full first, then written in one transaction under the database's write lock. When a
 * request fails, a record listing falls back on the local rows and a new record goes into the
 * queue together with its local copy. Separation settings take another path: they are saved
 * locally whether or not the server answers. The coroutines behind these operations hold the
 * repository through shared_from_this(), so it must be owned by a shared_ptr.
 */
#include "data/brete/brete_repository.h"

#include "data/api/api_client.h"
#include "data/brete/separation_store.h"
#include "data/brete/separation_values.h"
#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "data/sync/pull_values.h"
#include "data/sync/sync_repository.h"
#include "util/text.h"
#include "util/uuid.h"
#include "util/async_mutex.h"
#include "util/clock.h"
#include "util/iso_datetime.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSettings>
#include <QHash>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <cmath>
#include <limits>

namespace bovira::brete {

namespace {

using sync::SyncException;
namespace pull = sync::pull;

const QString kNoConnection = QStringLiteral("Sem conexão com o servidor.");
const QString kChuteError = QStringLiteral("Erro no Brete.");
const QString kNotJson = QStringLiteral("Resposta do servidor não é um JSON válido.");
const QString kNotObject = QStringLiteral("Resposta do servidor não é um objeto JSON.");
const QString kBadSessionList = QStringLiteral("Resposta inválida do servidor para a lista de sessões.");
const QString kBadRecordList = QStringLiteral("Resposta inválida do servidor para os registros da sessão.");

QString sessionPath(const QString &sessionId, const char *tail = "")
{
    // The tail brings its own closing slash: session "s1" with "records/" gives
    // "/chute-sessions/s1/records/".
    return QStringLiteral("/chute-sessions/") + pathSegment(sessionId) + QLatin1Char('/') + QLatin1String(tail);
}

// The answer's JSON; none for an answer without a body. A body that is not
// JSON fails.
const Json *bodyOf(const api::ApiResponse &response)
{
    if (!response.json) {
        if (!response.raw.trimmed().isEmpty())
            throw SyncException(kNotJson);
        return nullptr;
    }
    // Points into `response`, so it is valid just as long as that object lives.
    return &*response.json;
}

// The object elements of a listing's answer: a list, or an object whose
// "results" is a list (only that first page is read). No body gives none;
// any other answer fails with `wrongShape`.
QList<Json> listOf(const api::ApiResponse &response, const QString &wrongShape)
{
    const Json *body = bodyOf(response);
    if (!body)
        return {};
    const Json *list = nullptr;
    if (body->is_array()) {
        list = body;
    } else if (body->is_object()) {
        const auto results = body->find("results");
        if (results != body->end() && results->is_array())
            list = &*results;
    }
    if (!list)
        throw SyncException(wrongShape);
    // The objects are copied, so the list may outlive the response. Elements of another kind are
    // dropped without an error.
    QList<Json> objects;
    for (const Json &element : *list) {
        if (element.is_object())
            objects.append(element);
    }
    return objects;
}

// A record's weight: a JSON number, or a text with a decimal point; none for
// anything else (a decimal comma included).
std::optional<double> weightOf(const Json &record)
{
    const Json &value = pull::member(record, "weight_kg");
    if (value.is_number())
        return value.get<double>();
    if (value.is_null())
        return std::nullopt;
    bool ok = false;
    const double weight = jsonText(value).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(weight))
        return std::nullopt;
    return weight;
}

// A record's animal: "cattle" as an object's "id" or as a text, else "cattle_id".
QString cattleIdOf(const Json &record)
{
    const Json &cattle = pull::member(record, "cattle");
    if (cattle.is_object())
        return pull::text(cattle, "id");
    if (!cattle.is_null())
        return jsonText(cattle);
    return pull::text(record, "cattle_id");
}

bool isUuid(const QString &text)
{
    // Takes the hyphenated form in either letter case; braces or missing hyphens fail.
    // recordPayload() uses it to pick the vaccine ids it sends.
    static const QRegularExpression uuid(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return uuid.match(text).hasMatch();
}

// The animal's row after a recording: the given row with the new weight,
// the branding when one was typed, and the sync flag. The creation time, the
// map lot, the paddock entry, the purchase and sale data and the parents are
// not written: they keep what is stored.
db::CattleCompanion recordedAnimal(const db::CattleRow &row, const QString &branding, double weightKg,
                                   const QDateTime &now, bool dirty)
{
    db::CattleCompanion animal;
// The column list expands to one assignment per column, so a column added there is copied with no
// change here. One that has to keep its stored value must also be emptied below, or the caller's
// row, possibly older than the stored one, would overwrite it.
#define BOVIRA_COPY_CATTLE_FIELD(field, sql, type, null, dflt) animal.field = row.field;
    BOVIRA_CATTLE_COLUMNS(BOVIRA_COPY_CATTLE_FIELD)
#undef BOVIRA_COPY_CATTLE_FIELD
    animal.createdAt = {};
    animal.mapLotId = {};
    animal.mapLotLocked = {};
    animal.paddockEnteredAt = {};
    animal.acquisitionDate = {};
    animal.acquisitionWeightKg = {};
    animal.purchasePrice = {};
    animal.purchasePricingUnit = {};
    animal.purchaseCurrency = {};
    animal.salePrice = {};
    animal.salePricingUnit = {};
    animal.saleCurrency = {};
    animal.soldAt = {};
    animal.saleWeightKg = {};
    animal.sireId = {};
    animal.damId = {};
    if (!branding.isEmpty())
        animal.branding = branding;
    animal.currentWeightKg = std::optional<double>(weightKg);
    animal.updatedAt = std::optional<QDateTime>(now);
    animal.dirty = dirty;
    return animal;
}

// The groups read from a list of group objects; none leaves the stored ones.
void mergeGroups(SessionSepState &state, const Json &list)
{
    if (!list.is_array())
        return;
    QList<SepGroup> groups;
    for (const Json &element : list) {
        if (element.is_object())
            groups.append(SepGroup::fromJson(element));
    }
    // Despite the function's name the groups are replaced as a whole: one usable group in the
    // answer takes the place of all the stored ones. An empty list, or one without objects,
    // changes nothing.
    if (!groups.isEmpty())
        state.separations = SessionSepState::normalizeSeps(groups);
}

// The assignments become the entries whose value reads as a whole number.
void replaceAssignments(SessionSepState &state, const Json &object)
{
    if (!object.is_object())
        return;
    // Built apart from the state and then put in place of the old map: an empty object clears the
    // assignments, whereas a value that is no object left them alone above.
    QMap<QString, int> assignments;
    for (const auto &[animal, value] : object.items()) {
        const std::optional<qint64> group = readWholeInteger(jsonValueText(value));
        // A number outside int's range, such as 3000000000, is dropped instead of being cut to a
        // wrong group.
        if (group && *group >= std::numeric_limits<int>::min() && *group <= std::numeric_limits<int>::max())
            assignments.insert(QString::fromStdString(animal), int(*group));
    }
    state.assignments = assignments;
}

// The answer's JSON when it can be read; none for no answer, no body or a
// body that is not JSON.
std::optional<Json> readableBody(const std::optional<api::ApiResponse> &response)
{
    // Reports nothing, unlike bodyOf(): the separation settings go on with the stored values when
    // an answer is of no use.
    if (!response || !response->json)
        return std::nullopt;
    return response->json;
}

} // namespace

BreteRepository::BreteRepository(std::shared_ptr<api::ApiClient> api, std::shared_ptr<db::AppDatabase> database,
                                 std::shared_ptr<QSettings> settings)
    : m_api(std::move(api))
    , m_database(std::move(database))
    , m_settings(std::move(settings))
{
}

// --- helpers -------------------------------------------------------------------

QString BreteRepository::failureMessage(const api::TransportError &error)
{
    // The order decides the text: the server's own "detail" comes first, then the fixed text for a
    // lost connection, then the transport's message, and the general text when that is empty.
    if (const Json *body = error.response() ? error.response()->object() : nullptr) {
        if (const auto detail = body->find("detail"); detail != body->end() && !detail->is_null())
            return jsonText(*detail);
    }
    if (error.kind() == api::TransportError::Kind::ConnectionError)
        return kNoConnection;
    return error.message().isEmpty() ? kChuteError : error.message();
}

// Turns a transport failure into a SyncException with a readable text. Methods that have a local
// fallback call m_api directly and catch the TransportError themselves.
QCoro::Task<api::ApiResponse> BreteRepository::send(QByteArray method, QString path, std::optional<Json> body)
{
    api::ApiRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    std::optional<QString> failure;
    api::ApiResponse response;
    try {
        response = co_await m_api->send(std::move(request));
    } catch (const api::TransportError &error) {
        failure = failureMessage(error);
    }
    if (failure)
        throw SyncException(*failure);
    co_return response;
}

std::optional<db::ChuteSessionsLocalCompanion> BreteRepository::sessionRowOf(const Json &session)
{
    const Json &id = pull::member(session, "id");
    if (id.is_null())
        return std::nullopt;
    // The server may send the farm as an object with its id and name.
    const Json &farm = pull::member(session, "farm");
    // Both shapes give the same id: a farm sent as an object with the id "f1" and a farm sent as
    // the text "f1" are stored as "f1".
    const QString farmId = farm.is_object() ? pull::text(farm, "id") : pull::text(session, "farm");
    // A session that comes without a status is stored as "active".
    return db::ChuteSessionsLocalCompanion{.id = jsonText(id),
                                           .farmId = farmId,
                                           .name = pull::text(session, "name"),
                                           .status = pull::text(session, "status", QStringLiteral("active")),
                                           .startedAt = pull::dateTime(session, "started_at"),
                                           .completedAt = pull::dateTime(session, "completed_at"),
                                           .recordCount = pull::integer(session, "record_count", 0)};
}

std::optional<db::ChuteRecordsLocalCompanion> BreteRepository::recordRowOf(const Json &record,
                                                                           const QString &sessionId)
{
    const QString id = pull::text(record, "id");
    const QString cattleId = cattleIdOf(record);
    const std::optional<double> weight = weightOf(record);
    // These three are what a row cannot do without. A record that lacks one is not stored, yet
    // listSessionRecords() still returns it to its caller, because it hands out the server's list
    // and not the rows.
    if (id.isEmpty() || cattleId.isEmpty() || !weight)
        return std::nullopt;
    std::optional<QDateTime> recordedAt = pull::dateTime(record, "recorded_at");
    // A missing or null time becomes the present moment. A time that is there but cannot be read
    // is not replaced by it.
    if (pull::member(record, "recorded_at").is_null())
        recordedAt = Clock::current().nowUtc();
    // The session that the record names goes first; `sessionId`, the one being listed, fills in
    // when it names none.
    return db::ChuteRecordsLocalCompanion{.id = id,
                                          .sessionId = pull::text(record, "session", sessionId),
                                          .cattleId = cattleId,
                                          .sequence = pull::integer(record, "sequence", 0),
                                          .weightKg = *weight,
                                          .recordedAt = recordedAt,
                                          .pregnancyStatus = pull::text(record, "pregnancy_status"),
                                          .notes = pull::text(record, "notes"),
                                          .wasCreated = pull::flagTrueOnlyIfTrue(record, "was_created")};
}

bool BreteRepository::sameRecord(const db::ChuteRecordRow &stored, const db::ChuteRecordsLocalCompanion &row)
{
    // The id is not compared, because the caller found `stored` by it. A column added to
    // recordRowOf() has to be added here as well, or a change in that column alone would pass for
    // no change and not be written.
    return stored.sessionId == row.sessionId.value() && stored.cattleId == row.cattleId.value()
        && stored.sequence == row.sequence.value() && stored.weightKg == row.weightKg.value()
        && stored.recordedAt == row.recordedAt.value() && stored.pregnancyStatus == row.pregnancyStatus.value()
        && stored.notes == row.notes.value() && stored.wasCreated == row.wasCreated.value();
}

QList<Json> BreteRepository::recordsAsMaps(const QList<db::ChuteRecordRow> &rows)
{
    QList<Json> records;
    records.reserve(rows.size());
    for (const db::ChuteRecordRow &row : rows) {
        // Gives local rows the keys of the server's listing, so that a caller reads both alike.
        // The animal's id goes under "cattle" and "cattle_id", the two names that cattleIdOf()
        // knows.
        Json record = Json::object();
        record["id"] = utf8(row.id);
        record["session"] = utf8(row.sessionId);
        record["cattle"] = utf8(row.cattleId);
        record["cattle_id"] = utf8(row.cattleId);
        record["sequence"] = row.sequence;
        record["weight_kg"] = row.weightKg;
        if (row.recordedAt)
            record["recorded_at"] = utf8(formatIsoUtcMillis(*row.recordedAt));
        else
            record["recorded_at"] = nullptr;
        record["pregnancy_status"] = utf8(row.pregnancyStatus);
        record["notes"] = utf8(row.notes);
        record["was_created"] = row.wasCreated;
        records.append(std::move(record));
    }
    return records;
}

Json BreteRepository::recordPayload(const ChuteRecordInput &input, const QString &recordId, const QString &weightId)
{
    Json payload = Json::object();
    payload["id"] = utf8(recordId);
    payload["weight_id"] = utf8(weightId);
    payload["session_id"] = utf8(input.sessionId);
    payload["weight_kg"] = input.weightKg;
    payload["notes"] = utf8(input.notes);
    // The tags, the uid and the pregnancy status are left out when empty, while notes, branding
    // and sex are sent even then.
    if (!input.uid.isEmpty())
        payload["uid"] = utf8(input.uid);
    if (!input.electronicTag.isEmpty())
        payload["electronic_tag"] = utf8(input.electronicTag);
    if (input.visualTagLeft && !input.visualTagLeft->isEmpty())
        payload["visual_tag_left"] = utf8(input.visualTagLeft->toUpper());
    if (input.visualTagRight && !input.visualTagRight->isEmpty())
        payload["visual_tag_right"] = utf8(input.visualTagRight->toUpper());
    // Trimmed and put in upper case just as recordWeight() does for the local row, so both sides
    // hold the same text: " ab1 " becomes "AB1" in both.
    payload["branding"] = utf8(input.branding.trimmed().toUpper());
    payload["sex"] = utf8(input.sex);
    if (input.pregnancyStatus && !input.pregnancyStatus->isEmpty())
        payload["pregnancy_status"] = utf8(*input.pregnancyStatus);
    // Ids that are not UUIDs are dropped one by one. If none is left, the key goes with an empty
    // list; with no vaccine chosen, the key is missing altogether.
    if (!input.vaccineIds.isEmpty()) {
        Json ids = Json::array();
        for (const QString &id : input.vaccineIds) {
            if (isUuid(id))
                ids.push_back(utf8(id));
        }
        payload["vaccine_ids"] = std::move(ids);
    }
    return payload;
}

// --- sessions ------------------------------------------------------------------

QCoro::Task<> BreteRepository::cacheSessions(QList<Json> sessions)
{
    // Everything is read before anything is written: an unreadable session
    // leaves the local copies as they were.
    QList<db::ChuteSessionsLocalCompanion> rows;
    for (const Json &session : sessions) {
        if (std::optional<db::ChuteSessionsLocalCompanion> row = sessionRowOf(session))
            rows.append(std::move(*row));
    }
    // sessionRowOf() gives none just for a session without an id, so with no rows there are no
    // separation settings to store either.
    if (rows.isEmpty())
        co_return;
    {
        // The guard ends with this block: the lock covers the database write, while the separation
        // settings further down go to QSettings and do not need it.
        const AsyncMutex::Guard writing = co_await m_database->writeLock();
        m_database->transaction([&] {
            for (const db::ChuteSessionsLocalCompanion &row : rows)
                m_database->upsertChuteSession(row);
        });
    }
    for (const Json &session : sessions) {
        const Json &id = pull::member(session, "id");
        if (!id.is_null())
            cacheSeparations(jsonText(id), session);
    }
}

void BreteRepository::cacheSeparations(const QString &sessionId, const Json &session)
{
    // A session that carries none of the three keys says nothing about separation, so the stored
    // state is not even loaded.
    if (!session.contains("separations") && !session.contains("separation_assignments")
        && !session.contains("immediate_separation"))
        return;
    // Starts from the stored state and changes it part by part, so that a part the server left out
    // keeps its local value.
    SessionSepState state = BreteSepStore::load(*m_settings, sessionId);
    mergeGroups(state, pull::member(session, "separations"));
    replaceAssignments(state, pull::member(session, "separation_assignments"));
    const Json &immediate = pull::member(session, "immediate_separation");
    if (immediate.is_object())
        state.immediate = ImmConfig::fromJson(immediate);
    BreteSepStore::save(*m_settings, sessionId, state);
}

QCoro::Task<QList<Json>> BreteRepository::listSessionsOnline()
{
    // The coroutine's frame holds nothing but a plain `this`. Without this reference the
    // repository could be destroyed during a co_await, and the lines after it would use a dead
    // object. The other operations below do the same.
    const std::shared_ptr<BreteRepository> keep = shared_from_this(); // alive to the end
    const api::ApiResponse response = co_await send("GET", QStringLiteral("/chute-sessions/"), std::nullopt);
    QList<Json> sessions = listOf(response, kBadSessionList);
    co_await cacheSessions(sessions);
    co_return sessions;
}

QList<db::ChuteSessionRow> BreteRepository::listSessionsLocal()
{
    return m_database->listAllChuteSessions();
}

QCoro::Task<Json> BreteRepository::createSession(QString farmId, QString name)
{
    const std::shared_ptr<BreteRepository> keep = shared_from_this();
    Json body = Json::object();
    body["id"] = utf8(newId());
    body["farm"] = utf8(farmId);
    body["name"] = utf8(name);
    const api::ApiResponse response = co_await send("POST", QStringLiteral("/chute-sessions/"), std::move(body));
    const Json *answer = bodyOf(response);
    // The request went through but the answer describes no session: the caller gets an empty
    // object and nothing is cached. A later listSessionsOnline() can bring the session in.
    if (!answer || answer->is_null())
        co_return Json::object();
    if (!answer->is_object())
        throw SyncException(kNotObject);
    Json session = *answer;
    QList<Json> sessions;
    sessions.append(session);
    co_await cacheSessions(sessions);
    co_return session;
}

QCoro::Task<> BreteRepository::completeSession(QString sessionId)
{
    const std::shared_ptr<BreteRepository> keep = shared_from_this();
    // Throws when the request fails, so the local copy is marked as completed just when the server
    // has taken the completion.
    co_await send("POST", sessionPath(sessionId, "complete/"), std::nullopt);
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    // Read after the lock is held, so that the values written back below are not older than what
    // another writer has just stored.
    const std::optional<db::ChuteSessionRow> stored =
        m_database->select<db::ChuteSessionsLocal>().where(db::eq(db::ChuteSessionsLocal::id, sessionId)).getSingleOrNull();
    if (!stored)
        co_return;
    // The other values go back as they were read; the status and the completion time change. The
    // time is this computer's clock, not the server's, until a listing overwrites it.
    m_database->upsertChuteSession(db::ChuteSessionsLocalCompanion{.id = stored->id,
                                                                   .farmId = stored->farmId,
                                                                   .name = stored->name,
                                                                   .status = QStringLiteral("completed"),
                                                                   .startedAt = stored->startedAt,
                                                                   .completedAt = std::optional<QDateTime>(
                                                                       Clock::current().nowUtc()),
                                                                   .recordCount = stored->recordCount});
}

// --- records and lookup ----------------------------------------------------------

QCoro::Task<QList<Json>> BreteRepository::listSessionRecords(QString sessionId)
{
    const std::shared_ptr<BreteRepository> keep = shared_from_this();
    bool answered = false;
    api::ApiResponse response;
    try {
        response = co_await m_api->get(sessionPath(sessionId, "records/"));
        answered = true;
    } catch (const api::TransportError &) {
    }
    // A failed request is answered from the local rows. An answer of the wrong shape is another
    // matter: listOf() below throws for it, and the local rows are not used.
    if (!answered)
        co_return recordsAsMaps(m_database->listChuteRecords(sessionId));

    QList<Json> records = listOf(response, kBadRecordList);
    // Read in full before anything is written.
    QList<db::ChuteRecordsLocalCompanion> rows;
    for (const Json &record : records) {
        if (std::optional<db::ChuteRecordsLocalCompanion> row = recordRowOf(record, sessionId))
            rows.append(std::move(*row));
    }
    if (!rows.isEmpty()) {
        // The queue and the stored rows are read under the lock as well, so a record that
        // recordWeight() queued during the request is seen as pending and keeps its local copy.
        const AsyncMutex::Guard writing = co_await m_database->writeLock();
        m_database->transaction([&] {
            // A record still waiting in the queue keeps its local copy, as in
            // the pull; a copy equal to the server's is left as it is (the
            // table is listed again after every record of a long session).
            const QSet<QString> pending = m_database->pendingEntityIds(queue::entity::kChuteRecord);
            // One query fills this index by id, so the loop below compares each row without a
            // query of its own.
            QHash<QString, db::ChuteRecordRow> stored;
            for (db::ChuteRecordRow &row : m_database->listChuteRecords(sessionId))
                stored.insert(row.id, std::move(row));
            for (const db::ChuteRecordsLocalCompanion &row : rows) {
                if (pending.contains(row.id.value()))
                    continue;
                const auto same = stored.constFind(row.id.value());
                if (same != stored.cend() && sameRecord(*same, row))
                    continue;
                m_database->upsertChuteRecord(row);
            }
        });
    }
    co_return records;
}

QCoro::Task<std::optional<Json>> BreteRepository::lookupOnline(QString sessionId, ChuteLookupKeys keys)
{
    const std::shared_ptr<BreteRepository> keep = shared_from_this();
    QUrlQuery query;
    // Empty keys are not sent. The value is encoded beforehand, because QUrlQuery leaves
    // characters such as "+" as they are, and a server may read that as a blank: "A+1" goes in as
    // "A%2B1".
    const auto add = [&query](const char *key, const QString &value) {
        if (!value.isEmpty())
            query.addQueryItem(QLatin1String(key), QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add("uid", keys.uid);
    add("electronic_tag", keys.electronicTag);
    add("visual_tag_left", keys.visualTagLeft);
    add("visual_tag_right", keys.visualTagRight);
    // The tag without a side is a substitute: it goes when neither side is known. With "12" on the
    // left and "12" as the general tag, just "visual_tag_left" is sent.
    if (keys.visualTagLeft.isEmpty() && keys.visualTagRight.isEmpty())
        add("visual_tag", keys.visualTag);
    add("tattoo", keys.tattoo);

    std::optional<api::ApiResponse> response;
    try {
        response = co_await m_api->get(sessionPath(sessionId, "lookup/"), query);
    } catch (const api::TransportError &) {
    }
    // No answer, or one that cannot be read, finds nothing, like "found" false.
    if (!response || !response->json || !response->json->is_object())
        co_return std::nullopt;
    // Has to be a JSON true: the text "true" or the number 1 finds nothing.
    const Json &found = pull::member(*response->json, "found");
    if (!found.is_boolean() || !found.get<bool>())
        co_return std::nullopt;
    co_return std::optional<Json>(*response->json);
}

std::optional<db::CattleRow> BreteRepository::lookupLocal(const QString &farmId, const ChuteLookupKeys &keys)
{
    // The local search knows one visual tag, so the left and right tags of `keys` play no part in
    // it.
    return m_database->findCattleByIdentification(
        farmId, db::CattleIdentification{.uid = keys.uid,
                                         .electronicTag = keys.electronicTag,
                                         .visualTag = keys.visualTag,
                                         .tattoo = keys.tattoo});
}

std::optional<qsizetype> BreteRepository::usualTagLength(const QString &farmId)
{
    // Counts the farm's electronic tags by their length and takes the most frequent one: 30 tags
    // of 15 characters and 4 of 12 give 15. On a tie the longer length wins. Empty tags are left
    // out, so a farm without tags gives no row and the result is none.
    db::Database::Lease lease(m_database->statement(
        "SELECT length(\"electronic_tag\") AS n FROM \"cattle\" WHERE \"farm_id\" = ? AND \"electronic_tag\" <> ''"
        " GROUP BY n ORDER BY count(*) DESC, n DESC LIMIT 1"));
    lease->bind(1, farmId);
    if (!lease->step())
        return std::nullopt;
    return qsizetype(lease->int64(0));
}

namespace {

// A record as sent, under the id it is listed by, with the server's answer
// over it (null values left out) and its time when the answer has none.
Json madeRecordOf(const Json &payload, const Json *answer, const QString &id, const QDateTime &now)
{
    Json record = payload;
    record.erase("session_id");
    if (answer) {
        for (auto item = answer->begin(); item != answer->end(); ++item) {
            if (!item->is_null())
                record[item.key()] = *item;
        }
    }
    // Set after the merge, so that `id`, the one the local row is stored under, wins over the id
    // in the payload or in the answer.
    record["id"] = id.toStdString();
    if (!record.contains("recorded_at"))
        record["recorded_at"] = formatIsoUtcMillis(now).toStdString();
    return record;
}

} // namespace

QCoro::Task<QString> BreteRepository::recordWeight(ChuteRecordInput input, Json *made, bool *behindItsAnimal)
{
    const std::shared_ptr<BreteRepository> keep = shared_from_this();
    // Both ids are made before the request, so the payload sent now and the one queued after a
    // failure are the same, and a later sending still names this record and this weight.
    const QString recordId = newId();
    const QString weightId = newId();
    const QString branding = input.branding.trimmed().toUpper();
    const Json payload = recordPayload(input, recordId, weightId);

    // A record of an animal whose own change still waits in the queue (its
    // creation above all) goes behind that change: sent now, it would reach
    // the server before the animal, which would take it for another one.
    const bool waitsForAnimal = input.animal && sync::animalWaitsForServer(*m_database, input.animal->id);
    if (behindItsAnimal)
        *behindItsAnimal = waitsForAnimal;
    // Stays empty when the record has to wait behind its animal and when the request fails; either
    // way the record is queued further down.
    std::optional<api::ApiResponse> answer;
    if (!waitsForAnimal) {
        try {
            answer = co_await m_api->post(sessionPath(input.sessionId, "records/"), payload);
        } catch (const api::TransportError &) {
        }
    }
    // An answer without a body or with an unreadable one counts as accepted too; the record then
    // keeps the id made here.
    const bool accepted = answer.has_value();
    // The server's record is the local one: when it answers with an id of
    // its own, the local copy takes that id, so that its listing later
    // rewrites this row instead of adding a second one.
    QString localId = recordId;
    const Json *answered = answer && answer->json && answer->json->is_object() ? &*answer->json : nullptr;
    if (answered) {
        const QString answeredId = pull::text(*answered, "id");
        if (!answeredId.isEmpty())
            localId = answeredId;
    }
    const QDateTime now = Clock::current().nowUtc();
    // `made` may be null. It is written after the request was awaited, so what it points to must
    // still exist by then. It is filled for a queued record too, from the payload alone.
    if (made)
        *made = madeRecordOf(payload, answered, localId, now);
    const auto writeLocal = [&](bool dirty) {
        // Without a known animal there is no row to give the weight to and no id to tie a record
        // to, so no local copy is made. The queue entry, when there is one, still carries the full
        // payload.
        if (!input.animal)
            return;
        m_database->upsertCattle(recordedAnimal(*input.animal, branding, input.weightKg, now, dirty));
        // Numbered after the session's last record, so the local list shows
        // the newest first until the server's copy replaces it.
        const qint64 sequence = m_database->lastChuteRecordSequence(input.sessionId) + 1;
        // With 7 as the session's last sequence this record gets 8. Its id is the server's when
        // the answer gave one, so the upsert in listSessionRecords() meets this same row.
        m_database->upsertChuteRecord(db::ChuteRecordsLocalCompanion{.id = localId,
                                                                     .sessionId = input.sessionId,
                                                                     .cattleId = input.animal->id,
                                                                     .sequence = sequence,
                                                                     .weightKg = input.weightKg,
                                                                     .recordedAt = std::optional<QDateTime>(now)});
    };

    // Taken after the request and not before it, so that a slow server does not hold up other
    // writers.
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    if (accepted) {
        // The server has the record: a failure of the local copy must not
        // make the operator record the animal again.
        try {
            // Still waiting for the server while another change of the
            // animal is queued.
            m_database->transaction([&] {
                // Asked anew under the lock, because the queue may have changed while the request
                // was on its way. The result becomes the animal's dirty flag.
                writeLocal(input.animal && sync::animalWaitsForServer(*m_database, input.animal->id));
            });
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("Brete: registro aceito pelo servidor, cópia local falhou: ")
                                        + QString::fromUtf8(error.what());
        }
        co_return QString(kOnline);
    }
    // The queue entry and the local copies land together or not at all.
    m_database->transaction([&] {
        // No answer came, so `recordId` and the local row's id are the same here. That is how
        // listSessionRecords() recognises the row as pending and does not overwrite it.
        m_database->enqueue(now, queue::entity::kChuteRecord, recordId, input.farmId, queue::op::kCreate, payload);
        // The animal is marked dirty because its new weight has not reached the server. Unlike in
        // the accepted case, a failure here goes on to the caller: nothing was kept, and the
        // animal has to be recorded again.
        writeLocal(true);
    });
    co_return QString(kQueued);
}

// --- separation settings ------------------------------------------------------

QCoro::Task<SessionSepState> BreteRepository::loadSeparations(QString sessionId)
{
    const std::shared_ptr<BreteRepository> keep = shared_from_this();
    // The stored state is the starting point, and the two requests below replace their own parts
    // of it independently. If both fail, the result is what was stored.
    SessionSepState state = BreteSepStore::load(*m_settings, sessionId);

    std::optional<api::ApiResponse> groups;
    try {
        groups = co_await m_api->get(sessionPath(sessionId, "separations/"));
    } catch (const api::TransportError &) {
    }
    if (const std::optional<Json> body = readableBody(groups)) {
        const Json &ok = jsonMember(*body, "ok");
        // Just a plain false rejects the answer; a missing "ok", or one that is not a boolean,
        // lets it through.
        if (!(ok.is_boolean() && !ok.get<bool>())) {
            mergeGroups(state, jsonMember(*body, "separations"));
            replaceAssignments(state, jsonMember(*body, "assignments"));
        }
    }

    std::optional<api::ApiResponse> rules;
    try {
        rules = co_await m_api->get(sessionPath(sessionId, "immediate-separation/"));
    } catch (const api::TransportError &) {
    }
    if (const std::optional<Json> body = readableBody(rules)) {
        const Json &config = jsonMember(*body, "config");
        if (config.is_object())
            state.immediate = ImmConfig::fromJson(config);
    }

    // Saved once, after both answers, so the store gets the same state that the caller receives.
    BreteSepStore::save(*m_settings, sessionId, state);
    co_return state;
}

QCoro::Task<> BreteRepository::saveSeparations(const QString &sessionId, SessionSepState &state)
{
    // Works on the caller's own state, which therefore shows the normalised groups at once. This
    // method is no coroutine, so its references are safe to use; postSeparations() takes copies,
    // because references could dangle across its awaits.
    state.separations = SessionSepState::normalizeSeps(state.separations);
    return postSeparations(sessionId, state);
}

QCoro::Task<> BreteRepository::postSeparations(QString sessionId, SessionSepState state)
{
    const std::shared_ptr<BreteRepository> keep = shared_from_this();
    // Comes before the request, so that the settings are kept even when the server cannot be
    // reached.
    BreteSepStore::save(*m_settings, sessionId, state);
    Json groups = Json::array();
    for (const SepGroup &group : state.separations)
        groups.push_back(group.toJson());
    Json assignments = Json::object();
    // Group numbers are written as JSON numbers under the animal's id, the shape that
    // replaceAssignments() reads back.
    for (auto it = state.assignments.cbegin(); it != state.assignments.cend(); ++it)
        assignments[utf8(it.key())] = it.value();
    Json body = Json::object();
    body["separations"] = std::move(groups);
    body["assignments"] = std::move(assignments);
    try {
        co_await m_api->post(sessionPath(sessionId, "separations/"), std::move(body));
    } catch (const api::TransportError &) {
        // Not queued: the settings stay in the local store.
    }
}

QCoro::Task<> BreteRepository::saveImmediateSeparation(QString sessionId, ImmConfig config)
{
    const std::shared_ptr<BreteRepository> keep = shared_from_this();
    // The whole state is loaded and saved again, because the store keeps groups, assignments and
    // these rules together; saving a new state would lose the first two.
    SessionSepState state = BreteSepStore::load(*m_settings, sessionId);
    state.immediate = config;
    BreteSepStore::save(*m_settings, sessionId, state);
    Json body = Json::object();
    body["config"] = config.toJson();
    try {
        // A failure is not reported and nothing is queued. The rules stay in the local store until
        // a loadSeparations() gets a "config" object from the server, which then replaces them.
        co_await m_api->post(sessionPath(sessionId, "immediate-separation/"), std::move(body));
    } catch (const api::TransportError &) {
    }
}

} // namespace bovira::brete
