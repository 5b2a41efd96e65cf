#pragma once

#include <QString>

namespace bovira {

// The rules that the registration form checks before anything is sent to
// the server. Each answers whether its field may be sent; the page shows the
// field's own label as the error of a field that may not.
class RegistrationValidator
{
public:
    static constexpr qsizetype kMinUsernameLength = 3;
    static constexpr qsizetype kMaxUsernameLength = 30;
    static constexpr qsizetype kMinPasswordLength = 8;

    // Not blank, with an "@" and a "." somewhere; blanks around it ignored.
    static bool isValidEmail(const QString &email);
    // 3 to 30 ASCII letters, digits, "." or "_"; blanks around it ignored.
    static bool isValidUsername(const QString &username);
    // 8 characters at least, blanks included.
    static bool isValidPassword(const QString &password);
    // Not empty and the same as the password, character for character.
    static bool isValidConfirmation(const QString &password, const QString &confirmation);
};

} // namespace bovira
