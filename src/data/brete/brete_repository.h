#pragma once

#include "data/brete/separation_types.h"
#include "data/db/tables/cattle.h"
#include "data/db/tables/chute_tables.h"
#include "util/json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QSettings;

namespace bovira::db {
class AppDatabase;
}
namespace bovira::api {
class ApiClient;
class TransportError;
struct ApiResponse;
} // namespace bovira::api

namespace bovira::brete {

// The identifiers an animal is looked up by at the chute. An empty text is
// not used. The local search reads `visualTag`; the server reads the left
// and right tags, and `visualTag` only when both are empty.
struct ChuteLookupKeys
{
    QString uid{};
    QString electronicTag{};
    QString tattoo{};
    QString visualTag{};
    QString visualTagLeft{};
    QString visualTagRight{};
};

// One animal's passage through the chute, as the work page records it. The
// texts come trimmed; only the branding is trimmed (and upper-cased) here.
struct ChuteRecordInput
{
    QString sessionId{};
    std::optional<QString> farmId{};
    // The animal's local row; none when it is not in the local database.
    std::optional<db::CattleRow> animal{};
    double weightKg = 0.0;
    QString uid{};
    QString electronicTag{};
    std::optional<QString> visualTagLeft{};
    std::optional<QString> visualTagRight{};
    QString branding{};
    QString sex{};
    std::optional<QString> pregnancyStatus{};
    QString notes{};
    // Only the UUID-shaped ones are sent.
    QStringList vaccineIds{};
};

// The data of chute work sessions: the server first, with local copies of
// the sessions and their records in the user's database. Starting and
// completing a session need the server; a session's records fall back to the
// local copies; a lookup on the server quietly finds nothing when the server
// cannot answer; a recorded animal is queued when the server cannot take it.
// Failures meant for the user are sync::SyncException. Made with
// std::make_shared: a task under way holds its repository, and so the
// database and the API client it started on, until it ends.
class BreteRepository : public std::enable_shared_from_this<BreteRepository>
{
public:
    BreteRepository(std::shared_ptr<api::ApiClient> api, std::shared_ptr<db::AppDatabase> database,
                    std::shared_ptr<QSettings> settings);

    // --- sessions ------------------------------------------------------------
    // The server's sessions in its order, each stored locally first.
    QCoro::Task<QList<Json>> listSessionsOnline();
    // Every local session of all farms, latest start first.
    QList<db::ChuteSessionRow> listSessionsLocal();
    // Starts a session on the server; gives the server's answer (an empty
    // object for an answer without a body), stored locally first.
    QCoro::Task<Json> createSession(QString farmId, QString name);
    // Completes a session on the server, then marks the local copy completed.
    QCoro::Task<> completeSession(QString sessionId);

    // --- records and lookup --------------------------------------------------
    // The session's records from the server, each stored locally first; when
    // the server cannot answer, the local records, highest sequence first.
    QCoro::Task<QList<Json>> listSessionRecords(QString sessionId);
    // The server's lookup answer when it found the animal; none when it did
    // not, or could not answer.
    QCoro::Task<std::optional<Json>> lookupOnline(QString sessionId, ChuteLookupKeys keys);
    // The farm's active animal found by uid, electronic tag, visual tag or
    // tattoo (AppDatabase::findCattleByIdentification).
    std::optional<db::CattleRow> lookupLocal(const QString &farmId, const ChuteLookupKeys &keys);
    // The length most of the farm's electronic tags have; none when it has
    // none.
    std::optional<qsizetype> usualTagLength(const QString &farmId);

    // Records one animal: sent to the server at once, or queued when the
    // request fails or when a change of the animal still waits in the queue
    // (the record goes behind it); a known animal then takes the weight and
    // gets a local record. Gives kOnline or kQueued. `made`, when given, takes the record
    // as sent, under the id it is listed by, with what the server's answer
    // says over it: what names the animal in the session's records until the
    // animal is stored here. It must outlive the call.
    // `behindItsAnimal`, when given, tells whether a change of the animal
    // still waiting held the record back.
    QCoro::Task<QString> recordWeight(ChuteRecordInput input, Json *made = nullptr, bool *behindItsAnimal = nullptr);
    static constexpr QLatin1StringView kOnline{"online"};
    static constexpr QLatin1StringView kQueued{"queued"};

    // --- separation settings ----------------------------------------------------
    // The session's stored settings merged with the server's groups,
    // assignments and immediate-separation rules, stored again. A request
    // that fails, or whose answer cannot be read, adds nothing.
    QCoro::Task<SessionSepState> loadSeparations(QString sessionId);
    // Normalises the groups of `state` (the caller's object changes), stores
    // the whole state, then posts the groups and assignments; the answer and
    // a failed request are ignored: nothing is queued.
    QCoro::Task<> saveSeparations(const QString &sessionId, SessionSepState &state);
    // Stores the configuration in the session's stored state (groups and
    // assignments stay), then posts it; a failed request is ignored.
    QCoro::Task<> saveImmediateSeparation(QString sessionId, ImmConfig config);

    // --- helpers, public for their tests -----------------------------------------
    // The sentence a failed request shows: the answer's "detail", "Sem
    // conexão com o servidor." when no connection could be made, else the
    // failure's own text ("Erro no Brete." when it has none).
    static QString failureMessage(const api::TransportError &error);
    // The body of a recorded animal's POST and of its queue entry.
    static Json recordPayload(const ChuteRecordInput &input, const QString &recordId, const QString &weightId);
    // Local records in the form the server sends them.
    static QList<Json> recordsAsMaps(const QList<db::ChuteRecordRow> &rows);
    // Whether the stored copy already holds every value of `row`.
    static bool sameRecord(const db::ChuteRecordRow &stored, const db::ChuteRecordsLocalCompanion &row);
    // The local row of a server record: none when it lacks its id, its
    // animal or a readable weight.
    static std::optional<db::ChuteRecordsLocalCompanion> recordRowOf(const Json &record, const QString &sessionId);
    // The local row of a server session: none without an "id".
    static std::optional<db::ChuteSessionsLocalCompanion> sessionRowOf(const Json &session);

private:
    // Sends a request; a request failure becomes SyncException.
    QCoro::Task<api::ApiResponse> send(QByteArray method, QString path, std::optional<Json> body);
    // Stores server sessions (and their separation settings) in one go.
    QCoro::Task<> cacheSessions(QList<Json> sessions);
    // The separation settings a server session carries, merged into the stored ones.
    void cacheSeparations(const QString &sessionId, const Json &session);
    QCoro::Task<> postSeparations(QString sessionId, SessionSepState state);

    std::shared_ptr<api::ApiClient> m_api;
    std::shared_ptr<db::AppDatabase> m_database;
    std::shared_ptr<QSettings> m_settings;
};

} // namespace bovira::brete
