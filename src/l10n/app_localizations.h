#pragma once

#include <QLocale>
#include <QString>

namespace bovira {

// The catalogue of interface texts. Each entry answers its text in the
// language of the variant: AppLocalizationsPt (Portuguese, the default),
// AppLocalizationsEs (Spanish) or AppLocalizationsEn (English). There are no
// other variants.
class AppLocalizations
{
public:
    virtual ~AppLocalizations() = default;

    // The language of the variant: "pt", "es" or "en".
    virtual QString languageCode() const = 0;

    // The map page's name.
    virtual QString map() const = 0;

    // Herd status.
    virtual QString statusActive() const = 0;
    virtual QString statusSold() const = 0;
    virtual QString statusSoldSlaughterhouse() const = 0;
    virtual QString statusDead() const = 0;
    virtual QString statusTransferred() const = 0;
    virtual QString statusMissing() const = 0;
    virtual QString statusExcluded() const = 0;

    // Pregnancy.
    virtual QString pregnancyNotSpecified() const = 0;
    virtual QString pregnancyPregnant() const = 0;
    virtual QString pregnancyEmpty() const = 0;
    virtual QString pregnancyAbortion() const = 0;

    // Category.
    virtual QString categoryCalf() const = 0;
    virtual QString categoryHeiferCalf() const = 0;
    virtual QString categoryYearlingSteer() const = 0;
    virtual QString categoryHeifer() const = 0;
    virtual QString categorySteer() const = 0;
    virtual QString categoryCow() const = 0;
    virtual QString categoryBull() const = 0;
    virtual QString categoryBroodCow() const = 0;
    virtual QString categoryBreedingBull() const = 0;
    virtual QString categoryOther() const = 0;

    // Breed.
    virtual QString breedNotSpecified() const = 0;
    virtual QString breedCrossbreed() const = 0;
    virtual QString breedOther() const = 0;

    // Sex.
    virtual QString sexMale() const = 0;
    virtual QString sexFemale() const = 0;
    virtual QString sexNotSpecified() const = 0;

    // Sign-in and registration.
    virtual QString interfaceLanguage() const = 0;
    virtual QString languagePortuguese() const = 0;
    virtual QString languageEnglish() const = 0;
    virtual QString languageSpanish() const = 0;
    virtual QString loginIdentifier() const = 0;
    virtual QString password() const = 0;
    virtual QString confirmPassword() const = 0;
    virtual QString signIn() const = 0;
    virtual QString forgotPassword() const = 0;
    virtual QString createAccount() const = 0;
    virtual QString registerIntro() const = 0;
    virtual QString email() const = 0;
    virtual QString username() const = 0;
    virtual QString firstName() const = 0;
    virtual QString lastName() const = 0;
    virtual QString goToSignIn() const = 0;
    virtual QString alreadyHaveAccount() const = 0;

    // Farm shell and settings.
    virtual QString navDashboard() const = 0;
    virtual QString navHerd() const = 0;
    virtual QString navChute() const = 0;
    virtual QString navReports() const = 0;
    virtual QString navFinance() const = 0;
    virtual QString settings() const = 0;
    virtual QString signOut() const = 0;
    virtual QString loading() const = 0;
    virtual QString settingsIntro() const = 0;
    virtual QString themeTitle() const = 0;
    virtual QString themeDescription() const = 0;
    virtual QString themeDark() const = 0;
    virtual QString themeLight() const = 0;
    virtual QString themeSystem() const = 0;
    virtual QString languageTitle() const = 0;
    virtual QString languageDescription() const = 0;
    virtual QString languageSaved() const = 0;
    virtual QString languageSaveFailed() const = 0;
    virtual QString visualTagTitle() const = 0;
    virtual QString earLeft() const = 0;
    virtual QString earRight() const = 0;
    virtual QString earBoth() const = 0;
    virtual QString farmsTitle() const = 0;
    virtual QString createFarm() const = 0;
    virtual QString farmListFailed() const = 0;
    virtual QString retry() const = 0;

protected:
    AppLocalizations() = default;
    AppLocalizations(const AppLocalizations &) = default;
    AppLocalizations &operator=(const AppLocalizations &) = default;
};

class AppLocalizationsPt final : public AppLocalizations
{
public:
    QString languageCode() const override;
    QString map() const override;
    QString statusActive() const override;
    QString statusSold() const override;
    QString statusSoldSlaughterhouse() const override;
    QString statusDead() const override;
    QString statusTransferred() const override;
    QString statusMissing() const override;
    QString statusExcluded() const override;
    QString pregnancyNotSpecified() const override;
    QString pregnancyPregnant() const override;
    QString pregnancyEmpty() const override;
    QString pregnancyAbortion() const override;
    QString categoryCalf() const override;
    QString categoryHeiferCalf() const override;
    QString categoryYearlingSteer() const override;
    QString categoryHeifer() const override;
    QString categorySteer() const override;
    QString categoryCow() const override;
    QString categoryBull() const override;
    QString categoryBroodCow() const override;
    QString categoryBreedingBull() const override;
    QString categoryOther() const override;
    QString breedNotSpecified() const override;
    QString breedCrossbreed() const override;
    QString breedOther() const override;
    QString sexMale() const override;
    QString sexFemale() const override;
    QString sexNotSpecified() const override;
    QString interfaceLanguage() const override;
    QString languagePortuguese() const override;
    QString languageEnglish() const override;
    QString languageSpanish() const override;
    QString loginIdentifier() const override;
    QString password() const override;
    QString confirmPassword() const override;
    QString signIn() const override;
    QString forgotPassword() const override;
    QString createAccount() const override;
    QString registerIntro() const override;
    QString email() const override;
    QString username() const override;
    QString firstName() const override;
    QString lastName() const override;
    QString goToSignIn() const override;
    QString alreadyHaveAccount() const override;
    QString navDashboard() const override;
    QString navHerd() const override;
    QString navChute() const override;
    QString navReports() const override;
    QString navFinance() const override;
    QString settings() const override;
    QString signOut() const override;
    QString loading() const override;
    QString settingsIntro() const override;
    QString themeTitle() const override;
    QString themeDescription() const override;
    QString themeDark() const override;
    QString themeLight() const override;
    QString themeSystem() const override;
    QString languageTitle() const override;
    QString languageDescription() const override;
    QString languageSaved() const override;
    QString languageSaveFailed() const override;
    QString visualTagTitle() const override;
    QString earLeft() const override;
    QString earRight() const override;
    QString earBoth() const override;
    QString farmsTitle() const override;
    QString createFarm() const override;
    QString farmListFailed() const override;
    QString retry() const override;
};

class AppLocalizationsEs final : public AppLocalizations
{
public:
    QString languageCode() const override;
    QString map() const override;
    QString statusActive() const override;
    QString statusSold() const override;
    QString statusSoldSlaughterhouse() const override;
    QString statusDead() const override;
    QString statusTransferred() const override;
    QString statusMissing() const override;
    QString statusExcluded() const override;
    QString pregnancyNotSpecified() const override;
    QString pregnancyPregnant() const override;
    QString pregnancyEmpty() const override;
    QString pregnancyAbortion() const override;
    QString categoryCalf() const override;
    QString categoryHeiferCalf() const override;
    QString categoryYearlingSteer() const override;
    QString categoryHeifer() const override;
    QString categorySteer() const override;
    QString categoryCow() const override;
    QString categoryBull() const override;
    QString categoryBroodCow() const override;
    QString categoryBreedingBull() const override;
    QString categoryOther() const override;
    QString breedNotSpecified() const override;
    QString breedCrossbreed() const override;
    QString breedOther() const override;
    QString sexMale() const override;
    QString sexFemale() const override;
    QString sexNotSpecified() const override;
    QString interfaceLanguage() const override;
    QString languagePortuguese() const override;
    QString languageEnglish() const override;
    QString languageSpanish() const override;
    QString loginIdentifier() const override;
    QString password() const override;
    QString confirmPassword() const override;
    QString signIn() const override;
    QString forgotPassword() const override;
    QString createAccount() const override;
    QString registerIntro() const override;
    QString email() const override;
    QString username() const override;
    QString firstName() const override;
    QString lastName() const override;
    QString goToSignIn() const override;
    QString alreadyHaveAccount() const override;
    QString navDashboard() const override;
    QString navHerd() const override;
    QString navChute() const override;
    QString navReports() const override;
    QString navFinance() const override;
    QString settings() const override;
    QString signOut() const override;
    QString loading() const override;
    QString settingsIntro() const override;
    QString themeTitle() const override;
    QString themeDescription() const override;
    QString themeDark() const override;
    QString themeLight() const override;
    QString themeSystem() const override;
    QString languageTitle() const override;
    QString languageDescription() const override;
    QString languageSaved() const override;
    QString languageSaveFailed() const override;
    QString visualTagTitle() const override;
    QString earLeft() const override;
    QString earRight() const override;
    QString earBoth() const override;
    QString farmsTitle() const override;
    QString createFarm() const override;
    QString farmListFailed() const override;
    QString retry() const override;
};

class AppLocalizationsEn final : public AppLocalizations
{
public:
    QString languageCode() const override;
    QString map() const override;
    QString statusActive() const override;
    QString statusSold() const override;
    QString statusSoldSlaughterhouse() const override;
    QString statusDead() const override;
    QString statusTransferred() const override;
    QString statusMissing() const override;
    QString statusExcluded() const override;
    QString pregnancyNotSpecified() const override;
    QString pregnancyPregnant() const override;
    QString pregnancyEmpty() const override;
    QString pregnancyAbortion() const override;
    QString categoryCalf() const override;
    QString categoryHeiferCalf() const override;
    QString categoryYearlingSteer() const override;
    QString categoryHeifer() const override;
    QString categorySteer() const override;
    QString categoryCow() const override;
    QString categoryBull() const override;
    QString categoryBroodCow() const override;
    QString categoryBreedingBull() const override;
    QString categoryOther() const override;
    QString breedNotSpecified() const override;
    QString breedCrossbreed() const override;
    QString breedOther() const override;
    QString sexMale() const override;
    QString sexFemale() const override;
    QString sexNotSpecified() const override;
    QString interfaceLanguage() const override;
    QString languagePortuguese() const override;
    QString languageEnglish() const override;
    QString languageSpanish() const override;
    QString loginIdentifier() const override;
    QString password() const override;
    QString confirmPassword() const override;
    QString signIn() const override;
    QString forgotPassword() const override;
    QString createAccount() const override;
    QString registerIntro() const override;
    QString email() const override;
    QString username() const override;
    QString firstName() const override;
    QString lastName() const override;
    QString goToSignIn() const override;
    QString alreadyHaveAccount() const override;
    QString navDashboard() const override;
    QString navHerd() const override;
    QString navChute() const override;
    QString navReports() const override;
    QString navFinance() const override;
    QString settings() const override;
    QString signOut() const override;
    QString loading() const override;
    QString settingsIntro() const override;
    QString themeTitle() const override;
    QString themeDescription() const override;
    QString themeDark() const override;
    QString themeLight() const override;
    QString themeSystem() const override;
    QString languageTitle() const override;
    QString languageDescription() const override;
    QString languageSaved() const override;
    QString languageSaveFailed() const override;
    QString visualTagTitle() const override;
    QString earLeft() const override;
    QString earRight() const override;
    QString earBoth() const override;
    QString farmsTitle() const override;
    QString createFarm() const override;
    QString farmListFailed() const override;
    QString retry() const override;
};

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
