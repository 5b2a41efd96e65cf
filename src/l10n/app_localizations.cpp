/*
 * Expands the text table once for each language into the getter bodies of the three catalogue
 * classes, then picks a catalogue by language. A code such as "pt-BR" is turned into a locale, the
 * locale into its language code, and that code selects one of three shared objects.
 */
#include "l10n/app_localizations.h"

#include "util/locale_codes.h"

namespace bovira {

// Each macro receives a whole table row and keeps one column: the row statusSold becomes
// AppLocalizationsPt::statusSold() with "Vendido" here.
#define BOVIRA_DEFINE_PT(entry, pt, es, en) \
    QString AppLocalizationsPt::entry() const { return QStringLiteral(pt); }
#define BOVIRA_DEFINE_ES(entry, pt, es, en) \
    QString AppLocalizationsEs::entry() const { return QStringLiteral(es); }
#define BOVIRA_DEFINE_EN(entry, pt, es, en) \
    QString AppLocalizationsEn::entry() const { return QStringLiteral(en); }

BOVIRA_APP_TEXTS(BOVIRA_DEFINE_PT)
BOVIRA_APP_TEXTS(BOVIRA_DEFINE_ES)
BOVIRA_APP_TEXTS(BOVIRA_DEFINE_EN)

#undef BOVIRA_DEFINE_PT
#undef BOVIRA_DEFINE_ES
#undef BOVIRA_DEFINE_EN

bool isSupportedLocale(const QLocale &locale)
{
    const QString language = LocaleCodes::languageCode(locale);
    return language == QLatin1StringView("pt") || language == QLatin1StringView("es")
        || language == QLatin1StringView("en");
}

const AppLocalizations &lookupAppLocalizations(const QLocale &locale)
{
    // Made on the first call and kept until the program exits, so a DomainLabels may hold a
    // pointer to one.
    static const AppLocalizationsPt portuguese;
    static const AppLocalizationsEs spanish;
    static const AppLocalizationsEn english;

    const QString language = LocaleCodes::languageCode(locale);
    if (language == QLatin1StringView("en"))
        return english;
    if (language == QLatin1StringView("es"))
        return spanish;
    if (language == QLatin1StringView("pt"))
        return portuguese;
    Q_ASSERT_X(false, "lookupAppLocalizations",
               "no catalogue for this language; only pt, es and en are supported");
    return portuguese;
}

const AppLocalizations &appLocalizationsFor(const QString &code)
{
    return lookupAppLocalizations(LocaleCodes::toLocale(code));
}

} // namespace bovira
