/*
 * Turns age limits in months into birth-date limits and tests a birth date against them. The
 * limits swap sides on the way: the minimum age gives the latest birth date, the maximum age the
 * earliest. Today is read from the clock on each call, so cutoffs should not be kept across
 * midnight.
 */
#include "data/cattle/age_filter.h"

#include "util/calendar_date.h"
#include "util/clock.h"

#include <algorithm>

namespace bovira::cattle {

QDate addCalendarMonths(const QDate &date, int months)
{
    if (!date.isValid())
        return {};
    // Counts months from 0 in 64 bits so that the sum cannot overflow. March 2024 minus 15 months
    // gives 2 - 15 = -13, passed on as month -12 of 2024, which carries to December 2022.
    const qint64 monthIndex = qint64(date.month() - 1) + months;
    const QDate firstOfTarget = carriedDate(astronomicalYear(date), monthIndex + 1, 1);
    if (!firstOfTarget.isValid())
        return {};
    return firstOfTarget.addDays(std::min(date.day(), firstOfTarget.daysInMonth()) - 1);
}

AgeCutoffs ageMonthsCutoffs(std::optional<int> minMonths, std::optional<int> maxMonths)
{
    const QDate today = Clock::current().todayLocal();
    AgeCutoffs cutoffs;
    if (minMonths && *minMonths >= 0)
        cutoffs.latest = addCalendarMonths(today, -*minMonths);
    if (maxMonths && *maxMonths >= 0)
        cutoffs.earliest = addCalendarMonths(today, -*maxMonths);
    return cutoffs;
}

bool cattleMatchesAge(std::optional<int> minMonths, std::optional<int> maxMonths,
                      const std::optional<QString> &birthDate)
{
    if (!minMonths && !maxMonths)
        return true;
    const QString text = birthDate.value_or(QString()).trimmed();
    if (text.isEmpty())
        return false;
    const std::optional<QDate> born = parseIsoCalendarDate(text);
    if (!born)
        return false;
    const AgeCutoffs cutoffs = ageMonthsCutoffs(minMonths, maxMonths);
    // With a minimum of 12 months on 15 June 2024, an animal born on 15 June 2023 passes and one
    // born a day later does not.
    if (cutoffs.latest && *born > *cutoffs.latest)
        return false;
    if (cutoffs.earliest && *born < *cutoffs.earliest)
        return false;
    return true;
}

} // namespace bovira::cattle
