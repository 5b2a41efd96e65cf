/*
 * Runs the sync from the top: it sends queued changes first, then brings the local farm list in
 * line with the server's, then pulls rows farm by farm. syncAll does this for every farm and
 * syncFarm for one, without the farm list step, and both wait on one process-wide lock.
 * fetchFarmsOnline follows the server's pages and hands bootstrapFarms a complete list or an
 * exception, which matters because farms missing from that list are removed locally. The rest
 * turns results and failed requests into the Portuguese texts the user sees.
 */
#include "data/sync/sync_repository.h"

#include "data/api/api_client.h"
#include "data/db/app_database.h"
#include "data/sync/held_creates.h"
#include "util/async_mutex.h"
#include "util/iso_datetime.h"

#include <QSet>

namespace bovira::sync {

namespace {

// How many pages of the farm list are followed at most.
constexpr int kMaxFarmPages = 100;

// A missing key and an explicit null both give an empty string, so callers test isEmpty() and need
// not tell the two apart.
QString fieldText(const Json &farm, const char *key)
{
    const auto it = farm.find(key);
    if (it == farm.end() || it->is_null())
        return {};
    return jsonText(*it);
}

db::FarmsCompanion farmRowOf(const Json &farm, const QString &id)
{
    std::optional<QDateTime> updatedAt;
    if (const QString text = fieldText(farm, "updated_at"); !text.isEmpty())
        updatedAt = parseIso8601(text);
    const auto active = farm.find("is_active");
    // Only an explicit boolean false makes a farm inactive. A missing, null or non-boolean
    // "is_active" leaves it active, and an absent "updated_at" leaves the time unset.
    return db::FarmsCompanion{.id = id,
                              .name = fieldText(farm, "name"),
                              .code = fieldText(farm, "code"),
                              .state = fieldText(farm, "state"),
                              .city = fieldText(farm, "city"),
                              .isActive = !(active != farm.end() && active->is_boolean() && !active->get<bool>()),
                              .updatedAt = updatedAt,
                              .myRole = fieldText(farm, "my_role")};
}

// The text form of one value of an error body: arrays as "[a, b]".
QString errorValueText(const Json &value)
{
    if (!value.is_array())
        return jsonText(value);
    QStringList items;
    for (const Json &item : value)
        items << jsonText(item);
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// An unset `next` marks the last page. `failure` must be checked first: `farms` may already be
// filled when the link to the next page turns out to be unacceptable.
struct FarmPage
{
    QList<Json> farms;
    std::optional<QString> next; // path and query of the next page, relative to the base
    QString failure;             // the answer is not a farm list
};

// Reads one answer of GET "/farms/": an array, or a page whose "results" is one.
FarmPage readFarmPage(const std::optional<Json> &answer, const QUrl &base)
{
    FarmPage page;
    if (!answer) {
        page.failure = QStringLiteral("Resposta inválida do servidor para a lista de fazendas.");
        return page;
    }
    // An object without a "results" array comes back from unwrapList unchanged, so the array check
    // below also rejects error objects and pages of another shape.
    const Json list = SyncRepository::unwrapList(*answer);
    if (!list.is_array()) {
        page.failure = QStringLiteral("Resposta inválida do servidor para a lista de fazendas.");
        return page;
    }
    for (const Json &farm : list) {
        if (farm.is_object())
            page.farms.append(farm);
    }
    // A bare array has no link to follow and counts as the whole list; only a page object can name
    // a next page.
    if (answer->is_object()) {
        const auto next = answer->find("next");
        if (next != answer->end() && next->is_string() && !next->get<std::string>().empty()) {
            // Only pages of our own server are followed: the bearer token
            // goes with every request.
            const QUrl url = base.resolved(QUrl(QString::fromStdString(next->get<std::string>())));
            // With a base path of "/api/" this leaves "/api", so a link to "/api/farms/?page=2"
            // becomes "/farms/?page=2", the same base-relative form as the first request.
            QString basePath = base.path();
            if (basePath.endsWith(QLatin1Char('/')))
                basePath.chop(1);
            // The slash added to the prefix keeps a sibling path out: with base "/api", the path
            // "/api2/farms/" does not match.
            if (url.scheme() != base.scheme() || url.host() != base.host() || url.port() != base.port()
                || !url.path().startsWith(basePath + QLatin1Char('/'))) {
                page.failure = QStringLiteral("A lista de fazendas aponta para outro servidor.");
                return page;
            }
            QString relative = url.path().mid(basePath.size());
            if (url.hasQuery())
                relative += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
            page.next = relative;
        }
    }
    return page;
}

// Every sync of the application waits for the one before it.
AsyncMutex &syncLock()
{
    // A function static exists once per process, so syncs started from different repository
    // objects also wait for each other.
    static AsyncMutex lock;
    return lock;
}

} // namespace

SyncRepository::SyncRepository(std::shared_ptr<api::ApiClient> api, std::shared_ptr<db::AppDatabase> database)
    : m_api(std::move(api))
    , m_database(std::move(database))
    , m_pullSliceBudget(db::Database::kSliceBudget)
{
}

QCoro::Task<AllFarmsSyncResult> SyncRepository::syncAll(bool full)
{
    const std::shared_ptr<SyncRepository> keep = shared_from_this(); // alive to the end
    co_await syncLock().lock();
    AsyncMutex::Guard guard(syncLock());

    AllFarmsSyncResult result;
    result.push = co_await pushQueue(std::nullopt);
    result.errors = result.push.errors;

    QList<db::FarmRow> farms;
    bool reconciled = true;
    try {
        farms = co_await bootstrapFarms();
    } catch (const std::exception &) {
        reconciled = false; // the local list serves; nothing is removed
    }
    // The local list is read here, not in the handler, because a failed bootstrap may still leave
    // farms worth trying to pull.
    if (!reconciled)
        farms = m_database->listFarms();

    result.farmCount = int(farms.size());
    // Read after the push, so it reflects what the queue still holds. A farm found here is pulled
    // in full even when `full` is false, since an incremental pull asks only for rows since the
    // last one.
    const HeldCreateFarms held = farmsWithHeldCreates(*m_database);
    int unanswered = 0;
    QSet<qint64> settled;
    QStringList pullErrors;
    for (const db::FarmRow &farm : farms) {
        std::optional<QString> failure;
        try {
            const SyncResult pulled = co_await pullFarm(farm.id, full || held.contains(farm.id));
            result.pulled += pulled.pulled;
            result.active += pulled.active;
            result.conflicts += pulled.conflicts;
            settled.unite(pulled.settledEntries);
        } catch (const std::exception &error) {
            failure = errorText(error);
        }
        if (failure) {
            pullErrors << farm.name + QLatin1String(": ") + *failure;
            // A missing answer is recognised by its text alone, so a pull failure has to carry
            // exactly noConnectionMessage() to be counted here.
            if (*failure == noConnectionMessage())
                ++unanswered;
        }
    }
    result.push.countAsSent(settled);
    // Built again after countAsSent, which may have dropped push errors. Push errors stay ahead of
    // pull errors, and allFarmsSyncText shows only the first.
    result.errors = result.push.errors + pullErrors;
    // Three farms with three unanswered pulls give true; if one of them was pulled or failed for
    // another reason, the result is false. With no farms it is false too.
    result.unreachable = !farms.isEmpty() && unanswered == farms.size();
    co_return result;
}

bool SyncRepository::isRunning()
{
    return syncLock().isLocked();
}

QCoro::Task<FullSyncResult> SyncRepository::syncFarm(QString farmId, bool full)
{
    const std::shared_ptr<SyncRepository> keep = shared_from_this(); // alive to the end
    co_await syncLock().lock();
    AsyncMutex::Guard guard(syncLock());

    FullSyncResult result;
    result.push = co_await pushQueue(farmId);
    result.pull = co_await pullFarm(farmId, full || farmsWithHeldCreates(*m_database).contains(farmId));
    result.push.countAsSent(result.pull.settledEntries);
    co_return result;
}

void PushResult::countAsSent(const QSet<qint64> &settledEntries)
{
    // Runs backwards so that a removal does not shift the indexes still to visit. `errors` is
    // parallel to `failedEntries` and must lose the same index: with failed entries 4, 7, 9 and 7
    // settled, index 1 goes from both lists, `failed` drops from 3 to 2 and `pushed` grows by one.
    for (qsizetype i = failedEntries.size() - 1; i >= 0; --i) {
        if (!settledEntries.contains(failedEntries.at(i)))
            continue;
        failedEntries.removeAt(i);
        errors.removeAt(i);
        --failed;
        ++pushed;
    }
}

QString SyncRepository::noConnectionMessage()
{
    return QStringLiteral("Sem conexão — usando dados locais se existirem.");
}

QString allFarmsSyncText(const AllFarmsSyncResult &result, bool withConflicts)
{
    QString text = QStringLiteral("Push %1 ok").arg(result.push.pushed);
    if (result.push.failed > 0)
        text += QStringLiteral(", %1 falha(s)").arg(result.push.failed);
    if (result.unreachable)
        return text + QStringLiteral(" · ") + SyncRepository::noConnectionMessage();
    text += QStringLiteral(" · %1 fazenda(s) · Pull %2 · %3 ativos").arg(result.farmCount).arg(result.pulled).arg(result.active);
    if (withConflicts && result.conflicts > 0)
        text += QStringLiteral(" · %1 conflito(s)").arg(result.conflicts);
    if (!result.errors.isEmpty())
        text += QStringLiteral(" · ") + result.errors.first();
    return text;
}

// Goes from the most specific source to the least: no answer at all, the body's "detail", the
// body's fields, a text for the status, and last the error's own message.
QString SyncRepository::httpErrorMessage(const api::TransportError &error)
{
    if (error.isNoAnswer())
        return noConnectionMessage();
    if (const Json *body = error.response() ? error.response()->object() : nullptr) {
        if (const auto detail = body->find("detail"); detail != body->end() && !detail->is_null())
            return jsonText(*detail);
        QString text;
        // A body of {"name": ["a", "b"]} gives "name: [a, b]; ", with the separator kept at the
        // end. An empty object gives no text and falls through to the status.
        for (const auto &[key, value] : body->items())
            text += QString::fromStdString(key) + QLatin1String(": ") + errorValueText(value) + QLatin1String("; ");
        if (!text.isEmpty())
            return text;
    }
    switch (error.status().value_or(0)) {
    case 400:
        return QStringLiteral("Validação rejeitada pelo servidor (400).");
    case 401:
    case 403:
        return QStringLiteral("Sessão expirada ou sem permissão. Faça login novamente.");
    case 500:
        return QStringLiteral("Erro no servidor (500). Verifique deploy da API na VPS.");
    default:
        break;
    }
    return error.message().isEmpty() ? QStringLiteral("Erro de sincronização.") : error.message();
}

Json SyncRepository::unwrapList(const Json &answer)
{
    if (answer.is_object()) {
        const auto results = answer.find("results");
        if (results != answer.end() && results->is_array())
            return *results;
    }
    return answer;
}

// Throws SyncException on any failed page instead of returning the pages read so far, because
// bootstrapFarms would take the farms of the unread pages as gone.
QCoro::Task<QList<Json>> SyncRepository::fetchFarmsOnline()
{
    const std::shared_ptr<SyncRepository> keep = shared_from_this(); // alive to the end
    QList<Json> farms;
    QString path = QStringLiteral("/farms/");
    QSet<QString> seen;
    for (int page = 0; page < kMaxFarmPages; ++page) {
        seen.insert(path);
        std::optional<QString> failure;
        api::ApiResponse response;
        // Temporaries made inside a co_await expression upset g++ 12: locals.
        const qsizetype queryStart = path.indexOf(QLatin1Char('?'));
        // The path and its query are passed to the client separately: "/farms/?page=2" is split
        // into "/farms/" and "page=2".
        const QString pagePath = queryStart < 0 ? path : path.left(queryStart);
        const QUrlQuery pageQuery(queryStart < 0 ? QString() : path.mid(queryStart + 1));
        try {
            response = co_await m_api->get(pagePath, pageQuery);
        } catch (const api::TransportError &error) {
            failure = httpErrorMessage(error);
        }
        if (failure)
            throw SyncException(*failure);
        FarmPage read = readFarmPage(response.json, m_api->config().baseUrl);
        if (!read.failure.isEmpty())
            throw SyncException(read.failure);
        farms += read.farms;
        if (!read.next)
            co_return farms;
        // A link back to a page already requested would loop, so it ends the read at once and does
        // not wait for the page limit.
        if (seen.contains(*read.next))
            throw SyncException(QStringLiteral("A lista de fazendas do servidor repete páginas."));
        path = *read.next;
    }
    // Reached when the last permitted page still names another one.
    throw SyncException(QStringLiteral("A lista de fazendas do servidor tem páginas demais."));
}

QCoro::Task<QList<db::FarmRow>> SyncRepository::bootstrapFarms()
{
    const std::shared_ptr<SyncRepository> keep = shared_from_this(); // alive to the end
    // The whole list is read before anything is written or removed.
    const QList<Json> farms = co_await fetchFarmsOnline();
    // The list may come while a pull writes in slices: wait for its end.
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    QSet<QString> listed;
    m_database->transaction([&] {
        for (const Json &farm : farms) {
            const QString id = fieldText(farm, "id");
            // A farm without an id is neither stored nor counted as listed.
            if (id.isEmpty())
                continue;
            listed.insert(id);
            m_database->upsertFarm(farmRowOf(farm, id));
        }
    });
    // Reached only with a complete list, since a failed fetch has thrown before this. An empty
    // list from the server is valid and removes each local farm that has no queued changes.
    for (const db::FarmRow &farm : m_database->listFarms()) {
        if (listed.contains(farm.id))
            continue;
        // Changes still waiting for the server would be lost with the farm:
        // it stays until they are sent.
        if (m_database->count<db::SyncQueue>(db::SyncQueue::id, eq(db::SyncQueue::farmId, farm.id)) > 0)
            continue;
        m_database->deleteFarmCascade(farm.id);
    }
    co_return m_database->listFarms();
}

} // namespace bovira::sync
