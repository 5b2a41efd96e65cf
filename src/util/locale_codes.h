#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace bovira {

// Language codes of the interface: "pt-BR" (the default), "en" and "es".
// The user interface itself is given the locales "pt", "en" and "es".
class LocaleCodes
{
public:
    // One of "pt-BR", "en", "es" for any code or none: exact matches stay,
    // otherwise the (lower-cased) code's prefix decides, with "pt-BR" for
    // everything else.
    static QString normalize(const std::optional<QString> &code);

    // The language of the operating system's first preferred locale, as
    // fromLocale gives it; "pt-BR" when the system lists none.
    static QString detectDeviceLanguage();
    // The same rule over an explicit list of preferred locale names
    // ("fr-FR", "es_AR", ...), first one first.
    static QString detectDeviceLanguage(const QStringList &preferredLocales);

    // "en" or "es" for an English or Spanish locale, "pt-BR" for any other.
    static QString fromLocale(const QLocale &locale);

    // The interface locale for a code: English for "en", Spanish for "es",
    // Portuguese otherwise. The code is normalised first.
    static QLocale toLocale(const std::optional<QString> &code);

    // The locale's language code in lower case and in its current form
    // ("he" for a locale made from "iw").
    static QString languageCode(const QLocale &locale);

    // Maps a withdrawn ISO 639 code to the one that replaced it ("iw" to
    // "he", "in" to "id", "ji" to "yi", "jw" to "jv", "mo" to "ro"); any
    // other code is answered unchanged.
    static QString currentLanguageCode(const QString &code);
};

} // namespace bovira
