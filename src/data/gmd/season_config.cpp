/*
 * Decides which months count as a farm's dry season and which base daily gain holds on a given
 * date. Settings are resolved from the farm's own season row or, failing that, from its state's
 * months, and the result records which source won. The date functions then read the months from
 * that result, and they all go through one month test, so the season's name and its base gain
 * cannot disagree.
 */
#include "data/gmd/season_config.h"

#include <array>

namespace bovira::gmd {

namespace {

struct UfMonths
{
    const char *uf;
    DryMonths months;
};

// A start greater than the end, as in RR's 10 to 3, means a season that runs over the year end;
// isDrySeason handles that order, so the pair must not be sorted.
constexpr std::array<UfMonths, 27> kDryMonthsByUf{{
    {"GO", {5, 9}},  {"MT", {5, 9}},  {"MS", {5, 9}},  {"DF", {5, 9}},  {"MG", {5, 9}},
    {"SP", {5, 9}},  {"ES", {5, 9}},  {"RJ", {5, 9}},  {"RR", {10, 3}}, {"PR", {6, 8}},
    {"SC", {6, 8}},  {"RS", {6, 8}},  {"BA", {5, 10}}, {"SE", {5, 10}}, {"AL", {5, 10}},
    {"PE", {5, 10}}, {"PB", {5, 10}}, {"RN", {5, 10}}, {"CE", {6, 12}}, {"PI", {6, 11}},
    {"MA", {6, 11}}, {"TO", {5, 9}},  {"PA", {6, 11}}, {"AM", {6, 10}}, {"AC", {5, 9}},
    {"RO", {5, 9}},  {"AP", {7, 11}},
}};

constexpr DryMonths kDefaultDryMonths{5, 9};

QString normalizedUf(const std::optional<QString> &state)
{
    return state ? state->trimmed().toUpper() : QString();
}

} // namespace

DryMonths dryMonthsForUf(const QString &uf)
{
    // The comparison is case-sensitive, so " go " finds its entry only after normalizedUf has made
    // it "GO".
    for (const UfMonths &entry : kDryMonthsByUf) {
        if (uf == QLatin1String(entry.uf))
            return entry.months;
    }
    return kDefaultDryMonths;
}

SeasonConfig resolveSeasonConfig(const std::optional<QString> &state, bool hasFarmRow, const FarmSeasonValues &row)
{
    const QString uf = normalizedUf(state);
    const SeasonConfig defaults;
    SeasonConfig config;
    config.uf = uf;
    // The row counts only with both months: one month alone would be paired with an end from
    // another source. Gains and factors may be absent one by one, and each falls back to its
    // default.
    if (hasFarmRow && row.dryStartMonth && row.dryEndMonth) {
        config.dryStartMonth = *row.dryStartMonth;
        config.dryEndMonth = *row.dryEndMonth;
        config.baseGmdDry = row.baseGmdDry.value_or(defaults.baseGmdDry);
        config.baseGmdWet = row.baseGmdWet.value_or(defaults.baseGmdWet);
        config.cochoFactorActive = row.cochoFactorActive.value_or(defaults.cochoFactorActive);
        config.cochoFactorPaused = row.cochoFactorPaused.value_or(defaults.cochoFactorPaused);
        config.cochoFactorNone = row.cochoFactorNone.value_or(defaults.cochoFactorNone);
        config.configSource = QStringLiteral("farm");
        return config;
    }
    const DryMonths months = dryMonthsForUf(uf);
    config.dryStartMonth = months.start;
    config.dryEndMonth = months.end;
    // Any non-empty code is labelled "uf", even one that is not in the table and so got the
    // default months.
    config.configSource = uf.isEmpty() ? QStringLiteral("default") : QStringLiteral("uf");
    return config;
}

SeasonConfig resolveSeasonConfig(const QString &state, const std::optional<db::FarmSeasonConfigRow> &row)
{
    FarmSeasonValues values;
    if (row) {
        values.dryStartMonth = int(row->dryStartMonth);
        values.dryEndMonth = int(row->dryEndMonth);
        values.baseGmdDry = row->baseGmdDry;
        values.baseGmdWet = row->baseGmdWet;
        values.cochoFactorActive = row->cochoFactorActive;
        values.cochoFactorPaused = row->cochoFactorPaused;
        values.cochoFactorNone = row->cochoFactorNone;
    }
    return resolveSeasonConfig(std::optional<QString>(state), row.has_value(), values);
}

bool isDrySeason(const QDate &date, int startMonth, int endMonth)
{
    const int month = date.month();
    if (startMonth <= endMonth)
        return startMonth <= month && month <= endMonth;
    // Wrapped season: with 10 to 3, December passes the first test (12 >= 10), February the second
    // (2 <= 3), and June neither.
    return month >= startMonth || month <= endMonth;
}

bool isDrySeason(const QDateTime &instant, int startMonth, int endMonth)
{
    // The local date can fall in another month than the UTC one: 01:00 UTC on 1 May is still 30
    // April at UTC-3, which is wet for a season of 5 to 9.
    return isDrySeason(instant.toLocalTime().date(), startMonth, endMonth);
}

QString seasonForDate(const QDate &date, const SeasonConfig &config)
{
    return isDrySeason(date, config.dryStartMonth, config.dryEndMonth) ? QStringLiteral("dry")
                                                                        : QStringLiteral("wet");
}

double baseGmdForDate(const QDate &date, const SeasonConfig &config)
{
    return isDrySeason(date, config.dryStartMonth, config.dryEndMonth) ? config.baseGmdDry : config.baseGmdWet;
}

} // namespace bovira::gmd
