#pragma once

#include "data/db/tables/season_tables.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace bovira::gmd {

// The settings that drive the gain projection: the dry season's months, the
// base daily gain of each season and the feed-trough ("cocho") multipliers.
struct SeasonConfig
{
    int dryStartMonth = 5;
    // May be smaller than the start: the season then wraps the year end.
    int dryEndMonth = 9;
    double baseGmdDry = 0.15;
    double baseGmdWet = 0.4;
    double cochoFactorActive = 1.3;
    double cochoFactorPaused = 1.05;
    double cochoFactorNone = 1.0;
    // Where the months came from: "farm", "uf" or "default".
    QString configSource;
    // The farm's state code, trimmed and upper-cased (may be empty).
    QString uf;

    bool operator==(const SeasonConfig &) const = default;
};

// The values of a farm's own season row, each absent when not known.
struct FarmSeasonValues
{
    std::optional<int> dryStartMonth;
    std::optional<int> dryEndMonth;
    std::optional<double> baseGmdDry;
    std::optional<double> baseGmdWet;
    std::optional<double> cochoFactorActive;
    std::optional<double> cochoFactorPaused;
    std::optional<double> cochoFactorNone;
};

// The dry-season months of a state (upper-case two-letter code); (5, 9) for a
// code that is not a Brazilian state.
struct DryMonths
{
    int start;
    int end;
    bool operator==(const DryMonths &) const = default;
};
DryMonths dryMonthsForUf(const QString &uf);

// The settings in force for a farm: its own row when that gives both months,
// else the months of its state with the default gains and factors, else the
// defaults. `hasFarmRow` says that the farm's season row was found.
SeasonConfig resolveSeasonConfig(const std::optional<QString> &state, bool hasFarmRow,
                                 const FarmSeasonValues &row = {});
// The same from the farm's state (empty when the farm row is missing) and its
// stored season row, if any.
SeasonConfig resolveSeasonConfig(const QString &state, const std::optional<db::FarmSeasonConfigRow> &row);

// Whether the date's month lies in the dry season from `startMonth` to
// `endMonth`, both inclusive; a start after the end wraps the year end.
bool isDrySeason(const QDate &date, int startMonth, int endMonth);
// The same for an instant, by its month in local time.
bool isDrySeason(const QDateTime &instant, int startMonth, int endMonth);

// "dry" or "wet".
QString seasonForDate(const QDate &date, const SeasonConfig &config);
// The base daily gain (kg/day) of the date's season.
double baseGmdForDate(const QDate &date, const SeasonConfig &config);

} // namespace bovira::gmd
