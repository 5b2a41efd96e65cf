#pragma once

#include "l10n/app_texts.h"

#include <QLocale>
#include <QString>

namespace bovira {

#define BOVIRA_DECLARE_TEXT(entry, pt, es, en) virtual QString entry() const = 0;
#define BOVIRA_OVERRIDE_TEXT(entry, pt, es, en) QString entry() const override;

// The catalogue of interface texts. Each entry answers its text in the
// language of the variant: AppLocalizationsPt (Portuguese, the default),
// AppLocalizationsEs (Spanish) or AppLocalizationsEn (English). There are no
// other variants. The entries and their texts are listed in app_texts.h.
class AppLocalizations
{
public:
    virtual ~AppLocalizations() = default;

    BOVIRA_APP_TEXTS(BOVIRA_DECLARE_TEXT)

protected:
    AppLocalizations() = default;
    AppLocalizations(const AppLocalizations &) = default;
    AppLocalizations &operator=(const AppLocalizations &) = default;
};

class AppLocalizationsPt final : public AppLocalizations
{
public:
    BOVIRA_APP_TEXTS(BOVIRA_OVERRIDE_TEXT)
};

class AppLocalizationsEs final : public AppLocalizations
{
public:
    BOVIRA_APP_TEXTS(BOVIRA_OVERRIDE_TEXT)
};

class AppLocalizationsEn final : public AppLocalizations
{
public:
    BOVIRA_APP_TEXTS(BOVIRA_OVERRIDE_TEXT)
};

#undef BOVIRA_DECLARE_TEXT
#undef BOVIRA_OVERRIDE_TEXT

// True for the languages that have a catalogue: "pt", "es" and "en"
// (withdrawn codes mapped to their current form first).
bool isSupportedLocale(const QLocale &locale);

// The catalogue for the locale's language. The root only hands over the
// locales that isSupportedLocale accepts; any other language is a
// programming error (an assertion in debug builds, Portuguese otherwise).
const AppLocalizations &lookupAppLocalizations(const QLocale &locale);

// The catalogue for an interface language code ("pt-BR", "en", "es"); any
// other code is normalised first.
const AppLocalizations &appLocalizationsFor(const QString &code);

} // namespace bovira
