/*
 * Turns herd codes into words for the interface by comparing each code with a fixed list and
 * calling the matching getter of one catalogue. The object holds nothing but a pointer to that
 * catalogue, so labels in another language need another DomainLabels.
 */
#include "l10n/domain_labels.h"

#include "l10n/app_localizations.h"

namespace bovira {

// The catalogue is not owned and must outlive this object; those from lookupAppLocalizations do,
// being static.
DomainLabels::DomainLabels(const AppLocalizations &localizations)
    : m_localizations(&localizations)
{
}

QString DomainLabels::status(const QString &code) const
{
    const AppLocalizations &l = *m_localizations;
    if (code == QLatin1StringView("active"))
        return l.statusActive();
    if (code == QLatin1StringView("sold"))
        return l.statusSold();
    if (code == QLatin1StringView("sold_frigorifico"))
        return l.statusSoldSlaughterhouse();
    if (code == QLatin1StringView("dead"))
        return l.statusDead();
    if (code == QLatin1StringView("transferred"))
        return l.statusTransferred();
    if (code == QLatin1StringView("missing"))
        return l.statusMissing();
    if (code == QLatin1StringView("excluded"))
        return l.statusExcluded();
    // Case counts, so "Sold" matches nothing above and is shown as "Sold".
    return code;
}

QString DomainLabels::pregnancy(const std::optional<QString> &code) const
{
    const AppLocalizations &l = *m_localizations;
    // The optional is tested before it is read. The code "empty" further down is a result with its
    // own label, not the empty text handled here.
    if (!code || code->isEmpty())
        return l.pregnancyNotSpecified();
    if (*code == QLatin1StringView("pregnant"))
        return l.pregnancyPregnant();
    if (*code == QLatin1StringView("empty"))
        return l.pregnancyEmpty();
    if (*code == QLatin1StringView("abortion"))
        return l.pregnancyAbortion();
    return *code;
}

// The codes are Portuguese words whatever the catalogue: "boi" reads "Novillo" in Spanish and
// "Steer" in English.
QString DomainLabels::category(const QString &code) const
{
    const AppLocalizations &l = *m_localizations;
    if (code == QLatin1StringView("bezerro"))
        return l.categoryCalf();
    if (code == QLatin1StringView("bezerra"))
        return l.categoryHeiferCalf();
    if (code == QLatin1StringView("garrote"))
        return l.categoryYearlingSteer();
    if (code == QLatin1StringView("novilha"))
        return l.categoryHeifer();
    if (code == QLatin1StringView("boi"))
        return l.categorySteer();
    if (code == QLatin1StringView("vaca"))
        return l.categoryCow();
    if (code == QLatin1StringView("touro"))
        return l.categoryBull();
    if (code == QLatin1StringView("matriz"))
        return l.categoryBroodCow();
    if (code == QLatin1StringView("reprodutor"))
        return l.categoryBreedingBull();
    if (code == QLatin1StringView("outro"))
        return l.categoryOther();
    return code;
}

QString DomainLabels::breed(const QString &code) const
{
    const AppLocalizations &l = *m_localizations;
    // Must stay ahead of code.at(0) below, which needs at least one character.
    if (code.isEmpty())
        return l.breedNotSpecified();
    if (code == QLatin1StringView("cruzamento"))
        return l.breedCrossbreed();
    if (code == QLatin1StringView("outro"))
        return l.breedOther();

    // The first character may be a surrogate pair; keep it whole.
    const qsizetype firstLength = code.at(0).isHighSurrogate() && code.size() > 1 ? 2 : 1;
    // "nelore" is split into "n" and "elore" and becomes "Nelore". The rest keeps its case, so
    // "red angus" becomes "Red angus".
    return code.left(firstLength).toUpper() + code.mid(firstLength);
}

QString DomainLabels::sex(const std::optional<QString> &code) const
{
    const AppLocalizations &l = *m_localizations;
    if (!code)
        return l.sexNotSpecified();
    if (*code == QLatin1StringView("M"))
        return l.sexMale();
    if (*code == QLatin1StringView("F"))
        return l.sexFemale();
    return *code;
}

} // namespace bovira
