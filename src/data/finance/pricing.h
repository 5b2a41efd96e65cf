#pragma once

#include "util/money.h"

#include "data/db/tables/cattle.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// Pricing of the animals of a purchase or sale: per-animal amounts by pricing
// unit, their sum, and a typed total spread over the animals. Money is a
// double in reais; nothing here keeps state or fails: a value that cannot be
// computed is none.
namespace bovira::finance {

// The pricing unit codes of a transaction.
namespace unit {
inline constexpr QLatin1String kHead("head");
inline constexpr QLatin1String kKg("kg");
inline constexpr QLatin1String kLb("lb");
inline constexpr QLatin1String kArroba("arroba");
} // namespace unit

// The ways a defined total is spread over the free lines.
namespace allocation {
inline constexpr QLatin1String kProportional("proportional");
inline constexpr QLatin1String kEqual("equal");
} // namespace allocation

inline constexpr double kPoundsPerKg = 2.20462262;
inline constexpr double kKgPerArroba = 15.0;

// To 4 decimals, halves away from zero on the product value * 10000 as
// computed, as roundToCents (util/money.h) does for cents.
double roundTo4(double value);
// A rounded amount as text with a point and exactly two decimals: "999.97".
QString centsText(double value);

// Who may keep and see a farm's finance: the role "owner" or "manager",
// exactly as written. None (no farm found) may not.
bool canManageFinance(const std::optional<QString> &role);

// A typed money value: a null variant gives none, a number itself, anything
// else its text trimmed, with "," read as ".", as a plain decimal number
// (sign, digits, point, fraction, exponent). Grouping separators do not read
// ("1.234,56" is none), nor does anything that is not a finite number.
std::optional<double> parseMoney(const QVariant &value);

// One animal line of a purchase or sale as the form holds it.
struct TxLineInput
{
    db::CattleRow cattle;
    std::optional<double> weightKg;     // live weight, for pricing and the proportional split
    std::optional<double> customAmount; // replaces the calculated amount when present
    bool selected = false;
};

// A priced line.
struct LinePricing
{
    std::optional<double> calculated; // unit price times quantity, in cents
    std::optional<double> effective;  // what the line counts for
    bool operator==(const LinePricing &) const = default;
};

// The quantity of one animal in `unitCode`: 1 head; the weight in kg or lb;
// for arrobas the carcass weight (weight * yield% / 100) over 15. None for an
// unknown unit, a missing or negative weight, or a yield outside 0..100.
std::optional<double> quantityForUnit(const QString &unitCode, std::optional<double> weightKg,
                                      double yieldPercent);
// Unit price times quantity in cents; none when either is missing.
std::optional<double> calculatedAmount(const QString &unitCode, std::optional<double> unitPrice,
                                       std::optional<double> weightKg, double yieldPercent);
// The custom amount when present, else the calculated one, in cents.
std::optional<double> effectiveAmount(std::optional<double> calculated, std::optional<double> customAmount);
LinePricing buildLinePricing(std::optional<double> customAmount, const QString &unitCode,
                             std::optional<double> unitPrice, std::optional<double> weightKg,
                             double yieldPercent);
// The effective amounts added up (none counts 0), then rounded to cents.
double sumEffective(const QList<LinePricing> &pricings);

// `total` (in cents) in `count` shares that differ by at most one cent, each
// with the total's sign, summing exactly to it: every share gets the same
// whole cents and the cents left over go one each to the last shares
// (100.00 over 3: 33.33, 33.33, 33.34). Empty for a count below 1.
QList<double> splitEqual(int count, double total);

// `total` (in cents) over one line per weight. "proportional": in proportion
// to the positive weights (lines without one get 0), the rounding remainder
// on the last weighted line; equal shares when no weight is positive. Any
// other mode: splitEqual. Empty for no weights.
QList<double> allocateDefinedTotal(const QString &mode, const QList<std::optional<double>> &weights,
                                   double total);

} // namespace bovira::finance
