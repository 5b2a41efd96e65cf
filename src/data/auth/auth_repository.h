#pragma once

#include "util/errors.h"
#include "util/json.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace bovira::api {
class ApiClient;
class TransportError;
}

namespace bovira {

class TokenStore;

// An account call that failed, with a message for the user (Portuguese in
// every interface language) and, for some failures, a code.
class AuthException : public BoviraException
{
public:
    static inline const QString kEmailNotVerified = QStringLiteral("email_not_verified");
    static inline const QString kAccountBlocked = QStringLiteral("account_blocked");
    static inline const QString kRateLimited = QStringLiteral("rate_limited");

    explicit AuthException(QString message, std::optional<QString> code = std::nullopt)
        : BoviraException(std::move(message)), m_code(std::move(code)) {}

    const std::optional<QString> &code() const { return m_code; }
    bool isEmailNotVerified() const { return m_code == kEmailNotVerified; }

private:
    std::optional<QString> m_code;
};

struct RegisterResult
{
    bool loggedIn = false;
    QString message;
};

struct LogoutResult
{
    std::optional<QString> backupPath;
    // Why the automatic backup failed, when it did (the sign-out goes on).
    std::optional<QString> backupFailure;
};

// What the registration page sends.
struct Registration
{
    QString email;
    QString firstName;
    QString lastName;
    QString password;
    QString passwordConfirmation;
    QString language;
    std::optional<QString> verificationToken;
    QString username;
};

// Every account call to the server.
class AuthRepository
{
public:
    AuthRepository(api::ApiClient &api, TokenStore &tokens);

    // Signs in and stores the tokens with the trimmed user name.
    QCoro::Task<> login(QString password, QString username);
    // Creates the account; stores the tokens when the server answers them.
    QCoro::Task<RegisterResult> registerAccount(Registration registration);
    QCoro::Task<QString> resendConfirmationEmail(QString emailOrUsername);
    QCoro::Task<QString> requestPasswordReset(QString email);
    QCoro::Task<Json> fetchUser();
    // Never fails: none for any failure or an empty language.
    QCoro::Task<std::optional<QString>> fetchPreferredLanguage();
    QCoro::Task<> patchPreferredLanguage(QString code);
    // Not translated: the caller treats any failure as "no settings".
    QCoro::Task<Json> fetchPublicAuthConfig();
    QCoro::Task<> logout();
    QCoro::Task<bool> isLoggedIn();
    QCoro::Task<std::optional<QString>> currentUsername();

    // The server's field errors, one line per message, each labelled.
    static std::optional<QString> formatApiErrors(const api::TransportError &error);
    // The message for a failure that has no server text.
    static QString transportFallback(const api::TransportError &error);
    static bool isEmailNotVerified(const api::TransportError &error);

private:
    api::ApiClient &m_api;
    TokenStore &m_tokens;
};

} // namespace bovira
