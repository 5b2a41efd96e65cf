#include "data/auth/auth_repository.h"

#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "util/locale_codes.h"

#include <cmath>

namespace bovira {

namespace {

// The value of `key` as text, or none when absent, null or not in a map.
std::optional<QString> field(const std::optional<Json> &body, const char *key)
{
    if (!body || !body->is_object())
        return std::nullopt;
    const auto it = body->find(key);
    if (it == body->end() || it->is_null())
        return std::nullopt;
    return jsonText(*it);
}

QString labelOf(const std::string &key)
{
    if (key == "email")
        return QStringLiteral("E-mail");
    if (key == "username")
        return QStringLiteral("Usuário");
    if (key == "password1" || key == "password")
        return QStringLiteral("Senha");
    if (key == "password2")
        return QStringLiteral("Confirmar senha");
    if (key == "first_name")
        return QStringLiteral("Nome");
    if (key == "last_name")
        return QStringLiteral("Sobrenome");
    if (key == "non_field_errors" || key == "detail")
        return {};
    return QString::fromStdString(key);
}

QString accountBlockedMessage()
{
    return QStringLiteral("Conta suspensa por violação dos Termos de Uso. Dúvidas ou contestações? "
                          "Fale conosco pelo e-mail ")
           + QStringLiteral(BOVIRA_CONTACT_EMAIL) + QLatin1Char('.');
}

// What a failed sign-in tells the user, by the answer's status.
AuthException loginFailure(const api::TransportError &error)
{
    const std::optional<int> status = error.status();
    if (status == 403 && AuthRepository::isEmailNotVerified(error))
        return AuthException(QStringLiteral("Confirme seu e-mail antes de entrar. Abra o link que enviamos "
                                            "(ou reenvie abaixo) e depois tente de novo."),
                             AuthException::kEmailNotVerified);
    if (status == 400 || status == 401)
        return AuthException(QStringLiteral("Usuário ou senha incorretos."));
    if (status == 403)
        return AuthException(AuthRepository::formatApiErrors(error).value_or(accountBlockedMessage()),
                             AuthException::kAccountBlocked);
    if (status == 429)
        return AuthException(QStringLiteral("Muitas tentativas de login. Aguarde um pouco ou troque de rede e "
                                            "tente de novo."),
                             AuthException::kRateLimited);
    return AuthException(AuthRepository::formatApiErrors(error).value_or(AuthRepository::transportFallback(error)));
}

AuthException plainFailure(const api::TransportError &error)
{
    return AuthException(AuthRepository::formatApiErrors(error).value_or(AuthRepository::transportFallback(error)));
}

AuthException resendFailure(const api::TransportError &error)
{
    if (error.status() != 429)
        return plainFailure(error);
    QString message = QStringLiteral("Aguarde antes de reenviar.");
    const Json *body = error.response()->object();
    if (body && body->contains("wait_seconds") && body->at("wait_seconds").is_number()) {
        const double seconds = body->at("wait_seconds").get<double>();
        if (seconds > 0)
            message += QStringLiteral(" Aguarde %1s.").arg(qint64(std::round(seconds)));
    }
    return AuthException(message, AuthException::kRateLimited);
}

Json loginBody(const QString &username, const QString &password)
{
    Json body = Json::object();
    body["username"] = username.toStdString();
    body["password"] = password.toStdString();
    return body;
}

Json registrationBody(const Registration &r)
{
    Json body = Json::object();
    body["email"] = r.email.trimmed().toStdString();
    body["username"] = r.username.trimmed().toStdString();
    body["password1"] = r.password.toStdString();
    body["password2"] = r.passwordConfirmation.toStdString();
    if (!r.firstName.trimmed().isEmpty())
        body["first_name"] = r.firstName.trimmed().toStdString();
    if (!r.lastName.trimmed().isEmpty())
        body["last_name"] = r.lastName.trimmed().toStdString();
    body["preferred_language"] = LocaleCodes::normalize(r.language).toStdString();
    if (r.verificationToken && !r.verificationToken->isEmpty())
        body["cf_turnstile_response"] = r.verificationToken->toStdString();
    return body;
}

Json singleField(const char *key, const QString &value)
{
    Json body = Json::object();
    body[key] = value.toStdString();
    return body;
}

struct Tokens
{
    QString access;
    QString refresh;
};

std::optional<Tokens> tokensOf(const api::ApiResponse &response, bool requireNonEmpty)
{
    const std::optional<QString> access = field(response.json, "access");
    const std::optional<QString> refresh = field(response.json, "refresh");
    if (!access || !refresh)
        return std::nullopt;
    if (requireNonEmpty && (access->isEmpty() || refresh->isEmpty()))
        return std::nullopt;
    return Tokens{*access, *refresh};
}

QString detailOr(const api::ApiResponse &response, const QString &fallback)
{
    const std::optional<QString> detail = field(response.json, "detail");
    return detail && !detail->isEmpty() ? *detail : fallback;
}

} // namespace

AuthRepository::AuthRepository(api::ApiClient &api, TokenStore &tokens)
    : m_api(api)
    , m_tokens(tokens)
{
}

std::optional<QString> AuthRepository::formatApiErrors(const api::TransportError &error)
{
    const Json *body = error.response() ? error.response()->object() : nullptr;
    if (!body)
        return std::nullopt;
    QStringList lines;
    for (const auto &[key, value] : body->items()) {
        const QString label = labelOf(key);
        const auto line = [&label](const Json &item) {
            return label.isEmpty() ? jsonText(item) : label + QLatin1String(": ") + jsonText(item);
        };
        if (value.is_array()) {
            for (const Json &item : value)
                lines << line(item);
        } else if (!value.is_null()) {
            lines << line(value);
        }
    }
    if (lines.isEmpty())
        return std::nullopt;
    return lines.join(QLatin1Char('\n'));
}

QString AuthRepository::transportFallback(const api::TransportError &error)
{
    if (error.isNoAnswer())
        return QStringLiteral("Sem conexão com o servidor. Verifique a internet.");
    return error.message().isEmpty() ? QStringLiteral("Erro de rede.") : error.message();
}

bool AuthRepository::isEmailNotVerified(const api::TransportError &error)
{
    if (!error.response())
        return false;
    const api::ApiResponse &response = *error.response();
    if (response.header("x-bovira-error") == "email_not_verified")
        return true;
    if (field(response.json, "code") == QStringLiteral("email_not_verified"))
        return true;
    const QString detail = field(response.json, "detail").value_or(QString()).toLower();
    return detail.contains(QStringLiteral("confirme seu e-mail")) || detail.contains(QStringLiteral("confirme o e-mail"))
           || detail.contains(QStringLiteral("confirm your email"))
           || (detail.contains(QStringLiteral("e-mail")) && detail.contains(QStringLiteral("confirm")));
}

QCoro::Task<> AuthRepository::login(QString password, QString username)
{
    const QString name = username.trimmed();
    std::optional<AuthException> failure;
    api::ApiResponse response;
    try {
        response = co_await m_api.post(QStringLiteral("/auth/token/"), loginBody(name, password));
    } catch (const api::TransportError &error) {
        failure = loginFailure(error);
    }
    if (failure)
        throw *failure;
    const std::optional<Tokens> tokens = tokensOf(response, false);
    if (!tokens)
        throw AuthException(QStringLiteral("Resposta de login inválida."));
    co_await m_tokens.saveTokens(tokens->access, tokens->refresh, name);
}

QCoro::Task<RegisterResult> AuthRepository::registerAccount(Registration registration)
{
    std::optional<AuthException> failure;
    api::ApiResponse response;
    try {
        response = co_await m_api.post(QStringLiteral("/auth/registration/"), registrationBody(registration));
    } catch (const api::TransportError &error) {
        failure = plainFailure(error);
    }
    if (failure)
        throw *failure;
    if (const std::optional<Tokens> tokens = tokensOf(response, true)) {
        co_await m_tokens.saveTokens(tokens->access, tokens->refresh, registration.username.trimmed());
        co_return RegisterResult{true, QStringLiteral("Conta criada. Você já pode usar o app.")};
    }
    co_return RegisterResult{false, detailOr(response, QStringLiteral("Conta criada. Enviamos um link de confirmação "
                                                                      "para seu e-mail. Confirme o e-mail e depois "
                                                                      "entre com usuário e senha."))};
}

QCoro::Task<QString> AuthRepository::resendConfirmationEmail(QString emailOrUsername)
{
    const QString value = emailOrUsername.trimmed();
    if (value.isEmpty())
        throw AuthException(QStringLiteral("Informe e-mail ou usuário."));
    const Json body = singleField(value.contains(QLatin1Char('@')) ? "email" : "username", value);
    std::optional<AuthException> failure;
    api::ApiResponse response;
    try {
        response = co_await m_api.post(QStringLiteral("/auth/resend-confirmation/"), body);
    } catch (const api::TransportError &error) {
        failure = resendFailure(error);
    }
    if (failure)
        throw *failure;
    co_return detailOr(response, QStringLiteral("Se a conta existir e o e-mail ainda não foi confirmado, enviamos um "
                                                "novo link. Confira a caixa de entrada e o spam."));
}

QCoro::Task<QString> AuthRepository::requestPasswordReset(QString email)
{
    std::optional<AuthException> failure;
    api::ApiResponse response;
    try {
        response = co_await m_api.post(QStringLiteral("/auth/password/reset/"), singleField("email", email.trimmed()));
    } catch (const api::TransportError &error) {
        failure = plainFailure(error);
    }
    if (failure)
        throw *failure;
    co_return detailOr(response, QStringLiteral("Se existir uma conta com esse e-mail, enviamos um link para "
                                                "redefinir a senha. Confira a caixa de entrada e o spam."));
}

QCoro::Task<Json> AuthRepository::fetchUser()
{
    std::optional<AuthException> failure;
    api::ApiResponse response;
    try {
        response = co_await m_api.get(QStringLiteral("/auth/user/"));
    } catch (const api::TransportError &error) {
        failure = plainFailure(error);
    }
    if (failure)
        throw *failure;
    co_return response.object() ? *response.object() : Json::object();
}

QCoro::Task<std::optional<QString>> AuthRepository::fetchPreferredLanguage()
{
    Json user;
    try {
        user = co_await fetchUser();
    } catch (const BoviraException &) {
        co_return std::nullopt;
    }
    const std::optional<QString> language = field(user, "preferred_language");
    if (!language || language->isEmpty())
        co_return std::nullopt;
    co_return LocaleCodes::normalize(language);
}

QCoro::Task<> AuthRepository::patchPreferredLanguage(QString code)
{
    std::optional<AuthException> failure;
    try {
        co_await m_api.patch(QStringLiteral("/auth/user/"), singleField("preferred_language", LocaleCodes::normalize(code)));
    } catch (const api::TransportError &error) {
        failure = plainFailure(error);
    }
    if (failure)
        throw *failure;
}

QCoro::Task<Json> AuthRepository::fetchPublicAuthConfig()
{
    const api::ApiResponse response = co_await m_api.get(QStringLiteral("/auth/public-config/"));
    co_return response.object() ? *response.object() : Json::object();
}

QCoro::Task<> AuthRepository::logout()
{
    co_await m_tokens.clear();
}

QCoro::Task<bool> AuthRepository::isLoggedIn()
{
    co_return co_await m_tokens.hasSession();
}

QCoro::Task<std::optional<QString>> AuthRepository::currentUsername()
{
    co_return co_await m_tokens.readUsername();
}

} // namespace bovira
