// A stand-in vendor server with one demo account and one farm, for trying the
// application by hand against 127.0.0.1. Usage: bovira_demo_server [port]
// It answers the account and farm calls, the farm list and an empty sync pull.
// Accounts, tokens and farms live in memory until the program ends.

#include "support/fake_server.h"
#include "util/clock.h"
#include "util/iso_datetime.h"
#include "util/json.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QTextStream>
#include <QUuid>

#include <optional>

namespace {

using bovira::Json;
using bovira::test::FakeServer;
using bovira::test::RecordedRequest;
using bovira::test::ScriptedAnswer;

constexpr quint16 DefaultPort = 8765;

QString demoUsername()
{
    return QStringLiteral("demo");
}

QString demoPassword()
{
    return QStringLiteral("demo1234");
}

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

ScriptedAnswer jsonAnswer(int status, const Json &body)
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = QByteArray::fromStdString(body.dump());
    return answer;
}

ScriptedAnswer detailAnswer(int status, const QString &detail)
{
    Json body = Json::object();
    body["detail"] = detail.toStdString();
    return jsonAnswer(status, body);
}

// The request body when it is a JSON object.
std::optional<Json> jsonObject(const RecordedRequest &request)
{
    Json body = Json::parse(request.body.toStdString(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

// A text member of a JSON object; the empty text when absent or not a text.
QString textOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

void addFieldError(Json &errors, const char *field, const QString &message)
{
    errors[field] = Json::array({message.toStdString()});
}

QString isoNow()
{
    return bovira::formatIsoUtcMillis(bovira::Clock::current().nowUtc());
}

class DemoBackend
{
public:
    explicit DemoBackend(FakeServer &server);

private:
    struct Account
    {
        QString password;
        QString email;
        QString firstName;
        QString lastName;
        QString language;
        int id = 0;
    };

    struct Farm
    {
        QString id;
        QString owner;
        QString name;
        QString code;
        QString state;
        QString city;
        QDateTime updatedAt;
    };

    using Method = ScriptedAnswer (DemoBackend::*)(const RecordedRequest &);
    void route(FakeServer &server, const QByteArray &method, const QString &path, Method handler);

    ScriptedAnswer signIn(const RecordedRequest &request);
    ScriptedAnswer refreshToken(const RecordedRequest &request);
    ScriptedAnswer readUser(const RecordedRequest &request);
    ScriptedAnswer patchUser(const RecordedRequest &request);
    ScriptedAnswer registerAccount(const RecordedRequest &request);
    ScriptedAnswer resendConfirmation(const RecordedRequest &request);
    ScriptedAnswer resetPassword(const RecordedRequest &request);
    ScriptedAnswer publicConfig(const RecordedRequest &request);
    ScriptedAnswer listFarms(const RecordedRequest &request);
    ScriptedAnswer createFarm(const RecordedRequest &request);
    ScriptedAnswer syncPull(const RecordedRequest &request);

    // The user of the request's bearer token; none when the token is missing or unknown.
    std::optional<QString> signedInUser(const RecordedRequest &request) const;
    static ScriptedAnswer notSignedIn(const RecordedRequest &request);
    Json issueTokens(const QString &username);
    Json userJson(const QString &username) const;
    static Json farmJson(const Farm &farm);
    const Farm *findFarm(const QString &id) const;

    QHash<QString, Account> m_accounts;
    QHash<QString, QString> m_accessTokens;   // token -> user name
    QHash<QString, QString> m_refreshTokens;  // token -> user name
    QList<Farm> m_farms;
};

DemoBackend::DemoBackend(FakeServer &server)
{
    Account demo;
    demo.password = demoPassword();
    demo.email = QStringLiteral("demo@bovira.example");
    demo.firstName = QStringLiteral("Demo");
    demo.lastName = QStringLiteral("Pecuarista");
    demo.language = QStringLiteral("pt-BR");
    demo.id = 1;
    m_accounts.insert(demoUsername(), demo);

    Farm farm;
    farm.id = QStringLiteral("5d0f3a4e-2b7c-4e9a-8f61-3c2d1b0a9e87");
    farm.owner = demoUsername();
    farm.name = QStringLiteral("Fazenda Boa Vista");
    farm.code = QStringLiteral("FBV");
    farm.state = QStringLiteral("MS");
    farm.city = QStringLiteral("Campo Grande");
    farm.updatedAt = QDateTime(QDate(2025, 1, 15), QTime(12, 0), Qt::UTC);
    m_farms.append(farm);

    route(server, "POST", QStringLiteral("/auth/token/"), &DemoBackend::signIn);
    route(server, "POST", QStringLiteral("/auth/token/refresh/"), &DemoBackend::refreshToken);
    route(server, "GET", QStringLiteral("/auth/user/"), &DemoBackend::readUser);
    route(server, "PATCH", QStringLiteral("/auth/user/"), &DemoBackend::patchUser);
    route(server, "POST", QStringLiteral("/auth/registration/"), &DemoBackend::registerAccount);
    route(server, "POST", QStringLiteral("/auth/resend-confirmation/"),
          &DemoBackend::resendConfirmation);
    route(server, "POST", QStringLiteral("/auth/password/reset/"), &DemoBackend::resetPassword);
    route(server, "GET", QStringLiteral("/auth/public-config/"), &DemoBackend::publicConfig);
    route(server, "GET", QStringLiteral("/farms/"), &DemoBackend::listFarms);
    route(server, "POST", QStringLiteral("/farms/"), &DemoBackend::createFarm);
    route(server, "GET", QStringLiteral("/sync/pull/"), &DemoBackend::syncPull);
}

void DemoBackend::route(FakeServer &server, const QByteArray &method, const QString &path,
                        Method handler)
{
    server.setHandler(method, path, [this, handler](const RecordedRequest &request) {
        const ScriptedAnswer answer = (this->*handler)(request);
        out() << QString::fromLatin1(request.method) << ' ' << request.path << " -> "
              << answer.status << Qt::endl;
        return answer;
    });
}

ScriptedAnswer DemoBackend::signIn(const RecordedRequest &request)
{
    const std::optional<Json> body = jsonObject(request);
    if (!body)
        return detailAnswer(400, QStringLiteral("Corpo JSON inválido."));
    const QString username = textOf(*body, "username").trimmed();
    const QString password = textOf(*body, "password");
    Json errors = Json::object();
    if (username.isEmpty())
        addFieldError(errors, "username", QStringLiteral("Este campo é obrigatório."));
    if (password.isEmpty())
        addFieldError(errors, "password", QStringLiteral("Este campo é obrigatório."));
    if (!errors.empty())
        return jsonAnswer(400, errors);

    const auto account = m_accounts.constFind(username);
    if (account == m_accounts.constEnd() || account->password != password)
        return detailAnswer(401, QStringLiteral("Nenhuma conta ativa encontrada com essas "
                                                "credenciais."));
    return jsonAnswer(200, issueTokens(username));
}

ScriptedAnswer DemoBackend::refreshToken(const RecordedRequest &request)
{
    const std::optional<Json> body = jsonObject(request);
    const QString refresh = body ? textOf(*body, "refresh") : QString();
    if (refresh.isEmpty()) {
        Json errors = Json::object();
        addFieldError(errors, "refresh", QStringLiteral("Este campo é obrigatório."));
        return jsonAnswer(400, errors);
    }
    const QString username = m_refreshTokens.take(refresh);
    if (username.isEmpty()) {
        Json answer = Json::object();
        answer["detail"] = "Token inválido ou expirado.";
        answer["code"] = "token_not_valid";
        return jsonAnswer(401, answer);
    }
    return jsonAnswer(200, issueTokens(username));
}

ScriptedAnswer DemoBackend::readUser(const RecordedRequest &request)
{
    const std::optional<QString> username = signedInUser(request);
    if (!username)
        return notSignedIn(request);
    return jsonAnswer(200, userJson(*username));
}

ScriptedAnswer DemoBackend::patchUser(const RecordedRequest &request)
{
    const std::optional<QString> username = signedInUser(request);
    if (!username)
        return notSignedIn(request);
    const std::optional<Json> body = jsonObject(request);
    if (!body)
        return detailAnswer(400, QStringLiteral("Corpo JSON inválido."));

    Account &account = m_accounts[*username];
    if (body->contains("preferred_language")) {
        const QString language = textOf(*body, "preferred_language").trimmed();
        if (language.isEmpty()) {
            Json errors = Json::object();
            addFieldError(errors, "preferred_language", QStringLiteral("Idioma inválido."));
            return jsonAnswer(400, errors);
        }
        account.language = language;
    }
    if (body->contains("first_name"))
        account.firstName = textOf(*body, "first_name").trimmed();
    if (body->contains("last_name"))
        account.lastName = textOf(*body, "last_name").trimmed();
    return jsonAnswer(200, userJson(*username));
}

ScriptedAnswer DemoBackend::registerAccount(const RecordedRequest &request)
{
    const std::optional<Json> body = jsonObject(request);
    if (!body)
        return detailAnswer(400, QStringLiteral("Corpo JSON inválido."));
    const QString email = textOf(*body, "email").trimmed();
    const QString username = textOf(*body, "username").trimmed();
    const QString password1 = textOf(*body, "password1");
    const QString password2 = textOf(*body, "password2");

    Json errors = Json::object();
    if (!email.contains(QLatin1Char('@')))
        addFieldError(errors, "email", QStringLiteral("Informe um endereço de e-mail válido."));
    if (username.isEmpty())
        addFieldError(errors, "username", QStringLiteral("Este campo é obrigatório."));
    else if (m_accounts.contains(username))
        addFieldError(errors, "username", QStringLiteral("Já existe um usuário com este nome."));
    if (password1.size() < 8) {
        addFieldError(errors, "password1",
                      QStringLiteral("Esta senha é muito curta. Ela precisa conter pelo menos "
                                     "8 caracteres."));
    }
    if (password1 != password2)
        addFieldError(errors, "password2", QStringLiteral("As duas senhas não conferem."));
    if (!errors.empty())
        return jsonAnswer(400, errors);

    Account account;
    account.password = password1;
    account.email = email;
    account.firstName = textOf(*body, "first_name").trimmed();
    account.lastName = textOf(*body, "last_name").trimmed();
    account.language = textOf(*body, "preferred_language").trimmed();
    if (account.language.isEmpty())
        account.language = QStringLiteral("pt-BR");
    account.id = int(m_accounts.size()) + 1;
    m_accounts.insert(username, account);
    // The demo has no e-mail to confirm: the new account is signed in at once.
    return jsonAnswer(201, issueTokens(username));
}

ScriptedAnswer DemoBackend::resendConfirmation(const RecordedRequest &request)
{
    const std::optional<Json> body = jsonObject(request);
    if (!body || (textOf(*body, "email").trimmed().isEmpty()
                  && textOf(*body, "username").trimmed().isEmpty())) {
        return detailAnswer(400, QStringLiteral("Informe e-mail ou usuário."));
    }
    return detailAnswer(200, QStringLiteral("Se a conta existir e o e-mail ainda não foi "
                                            "confirmado, enviamos um novo link."));
}

ScriptedAnswer DemoBackend::resetPassword(const RecordedRequest &request)
{
    const std::optional<Json> body = jsonObject(request);
    const QString email = body ? textOf(*body, "email").trimmed() : QString();
    if (!email.contains(QLatin1Char('@'))) {
        Json errors = Json::object();
        addFieldError(errors, "email", QStringLiteral("Informe um endereço de e-mail válido."));
        return jsonAnswer(400, errors);
    }
    return detailAnswer(200,
                        QStringLiteral("Enviamos um e-mail com o link para redefinir a senha."));
}

ScriptedAnswer DemoBackend::publicConfig(const RecordedRequest &)
{
    // No human verification on the demo server.
    Json body = Json::object();
    body["turnstile_site_key"] = nullptr;
    return jsonAnswer(200, body);
}

ScriptedAnswer DemoBackend::listFarms(const RecordedRequest &request)
{
    const std::optional<QString> username = signedInUser(request);
    if (!username)
        return notSignedIn(request);
    Json farms = Json::array();
    for (const Farm &farm : std::as_const(m_farms)) {
        if (farm.owner == *username)
            farms.push_back(farmJson(farm));
    }
    return jsonAnswer(200, farms);
}

ScriptedAnswer DemoBackend::createFarm(const RecordedRequest &request)
{
    const std::optional<QString> username = signedInUser(request);
    if (!username)
        return notSignedIn(request);
    const std::optional<Json> body = jsonObject(request);
    if (!body)
        return detailAnswer(400, QStringLiteral("Corpo JSON inválido."));

    Farm farm;
    farm.owner = *username;
    farm.id = textOf(*body, "id").trimmed();
    farm.name = textOf(*body, "name").trimmed();
    farm.code = textOf(*body, "code").trimmed();
    farm.state = textOf(*body, "state").trimmed().toUpper();
    farm.updatedAt = bovira::Clock::current().nowUtc();

    Json errors = Json::object();
    if (!farm.id.isEmpty() && QUuid::fromString(farm.id).isNull()) {
        addFieldError(errors, "id", QStringLiteral("Identificador inválido."));
    } else if (findFarm(farm.id)) {
        addFieldError(errors, "id",
                      QStringLiteral("Já existe uma fazenda com este identificador."));
    }
    if (farm.name.isEmpty())
        addFieldError(errors, "name", QStringLiteral("Este campo é obrigatório."));
    const bool validState = farm.state.size() == 2 && farm.state.at(0).isLetter()
                            && farm.state.at(1).isLetter();
    if (!validState)
        addFieldError(errors, "state", QStringLiteral("Informe a UF com duas letras."));
    if (!errors.empty())
        return jsonAnswer(400, errors);

    if (farm.id.isEmpty())
        farm.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_farms.append(farm);
    return jsonAnswer(201, farmJson(farm));
}

ScriptedAnswer DemoBackend::syncPull(const RecordedRequest &request)
{
    const std::optional<QString> username = signedInUser(request);
    if (!username)
        return notSignedIn(request);
    const QString farmId =
        request.query.queryItemValue(QStringLiteral("farm"), QUrl::FullyDecoded);
    if (farmId.isEmpty()) {
        Json errors = Json::object();
        addFieldError(errors, "farm", QStringLiteral("Este campo é obrigatório."));
        return jsonAnswer(400, errors);
    }
    const Farm *farm = findFarm(farmId);
    if (!farm || farm->owner != *username)
        return detailAnswer(404, QStringLiteral("Fazenda não encontrada."));

    Json body = Json::object();
    body["farm_id"] = farmId.toStdString();
    body["server_time"] = isoNow().toStdString();
    body["full"] = true;
    for (const char *key :
         {"farms", "modules", "paddocks", "cattle", "movements", "weights",
          "livestock_transactions", "farm_expenses", "farm_cost_params", "feed_products",
          "lot_supplement_programs", "feed_supply_events", "farm_season_configs",
          "cattle_gmd_biases", "map_features", "farm_vaccines", "chute_sessions",
          "chute_records"}) {
        body[key] = Json::array();
    }
    return jsonAnswer(200, body);
}

std::optional<QString> DemoBackend::signedInUser(const RecordedRequest &request) const
{
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer "))
        return std::nullopt;
    const QString token = QString::fromLatin1(authorization.mid(7)).trimmed();
    const auto it = m_accessTokens.constFind(token);
    if (it == m_accessTokens.constEnd())
        return std::nullopt;
    return *it;
}

ScriptedAnswer DemoBackend::notSignedIn(const RecordedRequest &request)
{
    if (request.header("Authorization").isEmpty())
        return detailAnswer(401, QStringLiteral("As credenciais de autenticação não foram "
                                                "fornecidas."));
    Json body = Json::object();
    body["detail"] = "O token informado não é válido para nenhum tipo de token.";
    body["code"] = "token_not_valid";
    return jsonAnswer(401, body);
}

Json DemoBackend::issueTokens(const QString &username)
{
    const QString access =
        QStringLiteral("demo-access-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString refresh =
        QStringLiteral("demo-refresh-") + QUuid::createUuid().toString(QUuid::Id128);
    m_accessTokens.insert(access, username);
    m_refreshTokens.insert(refresh, username);
    Json body = Json::object();
    body["access"] = access.toStdString();
    body["refresh"] = refresh.toStdString();
    return body;
}

Json DemoBackend::userJson(const QString &username) const
{
    const Account account = m_accounts.value(username);
    Json body = Json::object();
    body["pk"] = account.id;
    body["username"] = username.toStdString();
    body["email"] = account.email.toStdString();
    body["first_name"] = account.firstName.toStdString();
    body["last_name"] = account.lastName.toStdString();
    body["preferred_language"] = account.language.toStdString();
    return body;
}

Json DemoBackend::farmJson(const Farm &farm)
{
    Json body = Json::object();
    body["id"] = farm.id.toStdString();
    body["name"] = farm.name.toStdString();
    body["code"] = farm.code.toStdString();
    body["state"] = farm.state.toStdString();
    body["city"] = farm.city.toStdString();
    body["is_active"] = true;
    body["updated_at"] = bovira::formatIsoUtcMillis(farm.updatedAt).toStdString();
    body["my_role"] = "owner";
    return body;
}

const DemoBackend::Farm *DemoBackend::findFarm(const QString &id) const
{
    for (const Farm &farm : m_farms) {
        if (farm.id == id)
            return &farm;
    }
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    quint16 port = DefaultPort;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1) {
        bool ok = false;
        port = arguments.at(1).toUShort(&ok);
        if (!ok) {
            QTextStream(stderr) << "Usage: bovira_demo_server [port]  (default " << DefaultPort
                                << ")" << Qt::endl;
            return 2;
        }
    }

    FakeServer server;
    DemoBackend backend(server);
    if (!server.listen(port)) {
        QTextStream(stderr) << "Cannot listen on 127.0.0.1:" << port << Qt::endl;
        return 1;
    }

    out() << "Bovira demo server at " << server.baseUrl().toString() << Qt::endl
          << "Sign in with user \"" << demoUsername() << "\" and password \"" << demoPassword()
          << "\". Stop with Ctrl+C." << Qt::endl;
    return app.exec();
}
