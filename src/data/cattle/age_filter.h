#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace bovira::cattle {

// The herd list's age filter: whether an animal's age, counted in calendar
// months from its birth date to today (the local date of the installed
// clock, read at each call), lies within an optional range of months. An
// absent or negative bound sets no limit.

// The range of birth dates that passes: born on or after `earliest` (from the
// maximum age) and on or before `latest` (from the minimum age).
struct AgeCutoffs
{
    std::optional<QDate> earliest;
    std::optional<QDate> latest;
    bool operator==(const AgeCutoffs &) const = default;
};

// The same day `months` calendar months later (earlier when negative); a day
// past the end of the target month becomes its last day (31 March 2024 minus
// one month is 29 February 2024).
QDate addCalendarMonths(const QDate &date, int months);

AgeCutoffs ageMonthsCutoffs(std::optional<int> minMonths, std::optional<int> maxMonths);

// True without any bound, whatever the birth date. With a bound (a negative
// one too) the birth date must read as an ISO 8601 date or date-time and fall
// within the cutoffs, both ends included.
bool cattleMatchesAge(std::optional<int> minMonths, std::optional<int> maxMonths,
                      const std::optional<QString> &birthDate);

} // namespace bovira::cattle
