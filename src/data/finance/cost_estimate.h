#pragma once

#include "data/db/tables/cattle.h"
#include "data/db/tables/farm_expenses.h"
#include "data/db/tables/season_tables.h"

#include <QDate>
#include <QList>

#include <optional>

// What one animal has cost the farm: its purchase price, the expenses booked
// against it and the holding cost, each day it stayed priced at the daily
// rate per head in force on that day. Days are counted between calendar
// dates, so a change of summer time never gains or loses one.
namespace bovira::finance {

// One run of days priced at one daily rate.
struct HoldingSlice
{
    qint64 days = 0; // at least 1
    double cost = 0.0; // the daily rate times days
    bool operator==(const HoldingSlice &) const = default;
};

struct CattleCostEstimate
{
    double expensesTotal = 0.0;
    double holdingCost = 0.0;
    qint64 holdingDays = 0;       // the days on which a rate was in force
    bool holdingStopped = false;  // the holding ended before today
    double totalCost = 0.0;       // purchase price + expenses + holding cost
    std::optional<double> result; // sale price - total cost, with a sale price
    QDate holdingEnd;
    bool operator==(const CattleCostEstimate &) const = default;
};

// The calendar date of an ISO 8601 date or date-time ("2024-03-05",
// "20240305", "2024-03-05T10:00", "2024-03-05 23:30:00-03:00"): the date as
// written without a zone, the UTC date with one. None for a missing, blank
// or unreadable text.
std::optional<QDate> parseIsoDate(const std::optional<QString> &text);

// The earliest of today, the animal's sold date and the exit date.
QDate cattleHoldingEndDate(const QDate &today, const db::CattleRow &animal, const std::optional<QDate> &exitDate);

// The priced days from `start` to `end` (end not counted), one slice per
// rate in effective-date order: each day is priced by the latest rate
// effective on or before it; days before the first rate cost nothing.
// Rates with the same date keep the given order (the later one prices).
QList<HoldingSlice> holdingSlices(const QDate &start, const QDate &end, const QList<db::FarmCostParamsRow> &params);

// The estimate with today from the clock. The holding starts at the
// acquisition date, else at the local date of the row's creation.
CattleCostEstimate estimateCattleCost(const db::CattleRow &animal, const QList<db::FarmExpenseRow> &expenses,
                                      const QList<db::FarmCostParamsRow> &params,
                                      const std::optional<QDate> &exitDate);

} // namespace bovira::finance
