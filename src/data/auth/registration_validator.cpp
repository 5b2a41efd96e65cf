#include "data/auth/registration_validator.h"

#include <algorithm>

namespace bovira {

namespace {

bool isUsernameCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('_');
}

} // namespace

bool RegistrationValidator::isValidEmail(const QString &email)
{
    const QString trimmed = email.trimmed();
    return !trimmed.isEmpty() && trimmed.contains(QLatin1Char('@')) && trimmed.contains(QLatin1Char('.'));
}

bool RegistrationValidator::isValidUsername(const QString &username)
{
    const QString trimmed = username.trimmed();
    return trimmed.size() >= kMinUsernameLength && trimmed.size() <= kMaxUsernameLength
        && std::all_of(trimmed.cbegin(), trimmed.cend(), isUsernameCharacter);
}

bool RegistrationValidator::isValidPassword(const QString &password)
{
    return password.size() >= kMinPasswordLength;
}

bool RegistrationValidator::isValidConfirmation(const QString &password, const QString &confirmation)
{
    return !confirmation.isEmpty() && confirmation == password;
}

} // namespace bovira
