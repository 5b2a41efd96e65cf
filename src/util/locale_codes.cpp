#include "util/locale_codes.h"

namespace bovira {

namespace {

const QString &portugueseCode()
{
    static const QString code = QStringLiteral("pt-BR");
    return code;
}

const QString &englishCode()
{
    static const QString code = QStringLiteral("en");
    return code;
}

const QString &spanishCode()
{
    static const QString code = QStringLiteral("es");
    return code;
}

} // namespace

QString LocaleCodes::normalize(const std::optional<QString> &code)
{
    if (!code || code->isEmpty())
        return portugueseCode();

    QString text = code->trimmed();
    text.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (text == portugueseCode() || text == englishCode() || text == spanishCode())
        return text;

    const QString lower = text.toLower();
    if (lower.startsWith(englishCode()))
        return englishCode();
    if (lower.startsWith(spanishCode()))
        return spanishCode();
    return portugueseCode();
}

QString LocaleCodes::detectDeviceLanguage()
{
    return detectDeviceLanguage(QLocale::system().uiLanguages());
}

QString LocaleCodes::detectDeviceLanguage(const QStringList &preferredLocales)
{
    if (preferredLocales.isEmpty())
        return portugueseCode();
    return fromLocale(QLocale(preferredLocales.constFirst()));
}

QString LocaleCodes::fromLocale(const QLocale &locale)
{
    const QString language = languageCode(locale);
    if (language == englishCode())
        return englishCode();
    if (language == spanishCode())
        return spanishCode();
    return portugueseCode();
}

QLocale LocaleCodes::toLocale(const std::optional<QString> &code)
{
    const QString normalized = normalize(code);
    if (normalized == englishCode())
        return QLocale(QLocale::English);
    if (normalized == spanishCode())
        return QLocale(QLocale::Spanish);
    return QLocale(QLocale::Portuguese);
}

QString LocaleCodes::languageCode(const QLocale &locale)
{
    // QLocale keeps the language as an enumeration, so most withdrawn codes
    // are already resolved when the locale is built; the table below keeps
    // the rule whatever Qt version made the locale.
    return currentLanguageCode(QLocale::languageToCode(locale.language())).toLower();
}

QString LocaleCodes::currentLanguageCode(const QString &code)
{
    static const struct
    {
        QLatin1StringView withdrawn;
        QLatin1StringView current;
    } replacements[] = {
        {QLatin1StringView("iw"), QLatin1StringView("he")},
        {QLatin1StringView("in"), QLatin1StringView("id")},
        {QLatin1StringView("ji"), QLatin1StringView("yi")},
        {QLatin1StringView("jw"), QLatin1StringView("jv")},
        {QLatin1StringView("mo"), QLatin1StringView("ro")},
    };
    for (const auto &replacement : replacements) {
        if (code.compare(replacement.withdrawn, Qt::CaseInsensitive) == 0)
            return replacement.current;
    }
    return code;
}

} // namespace bovira
