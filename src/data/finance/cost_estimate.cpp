/*
 * Estimates what an animal has cost so far from its purchase price, the expenses passed in and a
 * daily holding cost. The holding period runs from acquisition to the earliest of today, sale and
 * exit, and is cut into slices wherever the farm's daily rate changes. The estimate sums those
 * slices.
 */
#include "data/finance/cost_estimate.h"

#include "util/clock.h"
#include "util/calendar_date.h"

#include <algorithm>

namespace bovira::finance {

namespace {

// A daily cost per head, in force from its date until the next rate starts.
struct Rate
{
    QDate from;
    double daily;
};

} // namespace

std::optional<QDate> parseIsoDate(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return parseIsoCalendarDate(*text);
}

QDate cattleHoldingEndDate(const QDate &today, const db::CattleRow &animal, const std::optional<QDate> &exitDate)
{
    // Dates can only pull the end earlier; a sale dated in the future leaves it at today.
    QDate end = today;
    if (const std::optional<QDate> sold = parseIsoDate(animal.soldAt); sold && *sold < end)
        end = *sold;
    if (exitDate && exitDate->isValid() && *exitDate < end)
        end = *exitDate;
    return end;
}

QList<HoldingSlice> holdingSlices(const QDate &start, const QDate &end, const QList<db::FarmCostParamsRow> &params)
{
    if (!(start < end) || params.isEmpty())
        return {};
    QList<Rate> rates;
    rates.reserve(params.size());
    for (const db::FarmCostParamsRow &param : params) {
        const std::optional<QDate> from = parseIsoDate(param.effectiveFrom);
        // Rates without a readable date, or starting at or after the end, are dropped.
        if (from && *from < end)
            rates.append(Rate{*from, param.dailyHoldingCostPerHead});
    }
    std::stable_sort(rates.begin(), rates.end(), [](const Rate &a, const Rate &b) { return a.from < b.from; });

    QList<HoldingSlice> slices;
    for (qsizetype i = 0; i < rates.size(); ++i) {
        // From the 10th to the 20th, with 2.00 from the 1st and 3.00 from the 15th, the slices are
        // 5 days for 10.00 and 5 for 15.00. Days before the first rate cost nothing. Of rates
        // sharing a date, the last listed counts, as the others span zero days.
        const QDate periodEnd = i + 1 < rates.size() ? rates.at(i + 1).from : end;
        const QDate from = std::max(start, rates.at(i).from);
        const QDate to = std::min(end, periodEnd);
        const qint64 days = from.daysTo(to);
        if (days > 0)
            slices.append(HoldingSlice{days, rates.at(i).daily * double(days)});
    }
    return slices;
}

CattleCostEstimate estimateCattleCost(const db::CattleRow &animal, const QList<db::FarmExpenseRow> &expenses,
                                      const QList<db::FarmCostParamsRow> &params,
                                      const std::optional<QDate> &exitDate)
{
    const QDate today = Clock::current().todayLocal();
    std::optional<QDate> start = parseIsoDate(animal.acquisitionDate);
    // Without a readable acquisition date, the local day of the record's creation is used.
    if (!start && animal.createdAt)
        start = animal.createdAt->toLocalTime().date();
    const QDate end = cattleHoldingEndDate(today, animal, exitDate);

    CattleCostEstimate estimate;
    if (start) {
        for (const HoldingSlice &slice : holdingSlices(*start, end, params)) {
            estimate.holdingCost += slice.cost;
            estimate.holdingDays += slice.days;
        }
    }
    for (const db::FarmExpenseRow &expense : expenses)
        estimate.expensesTotal += expense.amount;
    estimate.totalCost = (animal.purchasePrice.value_or(0.0) + estimate.expensesTotal) + estimate.holdingCost;
    // Without a sale price, `result` is left unset here.
    if (animal.salePrice)
        estimate.result = *animal.salePrice - estimate.totalCost;
    estimate.holdingStopped = end < today;
    estimate.holdingEnd = end;
    return estimate;
}

} // namespace bovira::finance
