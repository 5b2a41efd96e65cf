/*
 * Creates a farm on the server first and only then stores it locally, so a failed request leaves
 * no local row. The trimmed input and a locally made id go out in the request, and the same values
 * fill whatever the answer leaves out when the row is built from it. Transport errors are turned
 * into one user-facing text and leave as FarmException. The write lock is taken after the answer
 * arrives, so it is not held during the network call.
 */
#include "data/farms/farm_repository.h"

#include "data/api/api_client.h"
#include "data/db/app_database.h"
#include "util/clock.h"
#include "util/iso_datetime.h"

#include <QUuid>

namespace bovira {

namespace {

// Absent and null keys both give the fallback. A key present with an empty string does not, so the
// server can blank a field.
QString textOr(const Json &body, const char *key, const QString &fallback)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return fallback;
    return jsonText(*it);
}

Json farmBody(const QString &id, const QString &name, const QString &state, const QString &code)
{
    Json body = Json::object();
    body["id"] = id.toStdString();
    body["name"] = name.toStdString();
    body["state"] = state.toStdString();
    // An empty code is left out of the request instead of being sent as an empty string.
    if (!code.isEmpty())
        body["code"] = code.toStdString();
    return body;
}

db::FarmsCompanion farmRowOf(const Json &answer, const QString &id, const QString &name, const QString &state,
                             const QString &code)
{
    // An answer that is not an object is treated as an empty one, so every field below takes its
    // fallback.
    const Json body = answer.is_object() ? answer : Json::object();
    std::optional<QDateTime> updatedAt;
    if (const auto it = body.find("updated_at"); it != body.end() && it->is_string())
        updatedAt = parseIso8601(jsonText(*it));
    const auto active = body.find("is_active");
    // Only an explicit boolean false makes the farm inactive; a missing, null or non-boolean
    // `is_active` counts as active.
    return db::FarmsCompanion{.id = textOr(body, "id", id),
                              .name = textOr(body, "name", name),
                              .code = textOr(body, "code", code),
                              .state = textOr(body, "state", state),
                              .city = textOr(body, "city", QString()),
                              .isActive = !(active != body.end() && active->is_boolean() && !active->get<bool>()),
                              .updatedAt = std::optional(updatedAt.value_or(Clock::current().nowUtc())),
                              .myRole = textOr(body, "my_role", QStringLiteral("owner"))};
}

// Flattens nested arrays in order and skips nulls: ["a", null, ["b"]] adds "a" and "b".
void appendTexts(const Json &value, QStringList &texts)
{
    if (value.is_null())
        return;
    if (value.is_array()) {
        for (const Json &item : value)
            appendTexts(item, texts);
        return;
    }
    texts << jsonText(value);
}

// What the user is told when the server did not create the farm.
QString farmCreationErrorText(const api::TransportError &error)
{
    if (error.isNoAnswer())
        return QStringLiteral("Sem conexão. É preciso internet para criar a fazenda no servidor.");
    const Json *body = error.response() ? error.response()->object() : nullptr;
    if (body) {
        // `detail` wins over the other fields; without it, the texts of all fields are joined with
        // spaces. The status is looked at only when the body gives no text.
        if (const auto detail = body->find("detail"); detail != body->end() && !detail->is_null())
            return jsonText(*detail);
        QStringList texts;
        for (const auto &[key, value] : body->items())
            appendTexts(value, texts);
        if (!texts.isEmpty())
            return texts.join(QLatin1Char(' '));
    }
    if (error.status() == 401 || error.status() == 403)
        return QStringLiteral("Sessão expirada ou sem permissão. Faça login novamente.");
    return error.message().isEmpty() ? QStringLiteral("Erro ao criar fazenda.") : error.message();
}

} // namespace

FarmRepository::FarmRepository(std::shared_ptr<api::ApiClient> api, std::shared_ptr<db::AppDatabase> database)
    : m_api(std::move(api))
    , m_database(std::move(database))
{
}

QCoro::Task<db::FarmRow> FarmRepository::createFarm(QString code, QString name, QString state)
{
    const std::shared_ptr<FarmRepository> keep = shared_from_this(); // alive to the end
    name = name.trimmed();
    state = state.trimmed().toUpper();
    code = code.trimmed();
    if (name.isEmpty())
        throw FarmException(QStringLiteral("Informe o nome da fazenda."));
    if (state.isEmpty())
        throw FarmException(QStringLiteral("Selecione a UF."));
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);

    std::optional<QString> failure;
    api::ApiResponse response;
    try {
        response = co_await m_api->post(QStringLiteral("/farms/"), farmBody(id, name, state, code));
    } catch (const api::TransportError &error) {
        // The text is made while the error still exists; the throw after the handler gives callers
        // a FarmException.
        failure = farmCreationErrorText(error);
    }
    if (failure)
        throw FarmException(*failure);

    const db::FarmsCompanion row = farmRowOf(response.json.value_or(Json::object()), id, name, state, code);
    // The answer may come while a pull writes in slices: wait for its end.
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    m_database->upsertFarm(row);
    // Looks up the id in the row, which is the server's when the answer carried one, not
    // necessarily the id sent.
    const std::optional<db::FarmRow> stored = m_database->getFarm(row.id.value());
    if (!stored)
        throw FarmException(QStringLiteral("Erro ao criar fazenda."));
    co_return *stored;
}

} // namespace bovira
