/*
 * Turns typed input into numbers, prices single lines and splits a total into shares, with no
 * state and no database. A line's price runs from the weight to a quantity in the pricing unit,
 * from there to a calculated amount, and finally to the effective amount, where a custom value
 * wins. An empty optional means that a value cannot be known and is kept apart from 0 until
 * sumEffective. Splitting gives the leftover cents to lines at the end so that the shares add up
 * to the total.
 */
#include "data/finance/pricing.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace bovira::finance {

namespace {

// Whole cents are exact in a double up to 2^53.
constexpr double kMaxExactCents = 9007199254740992.0;

// Accepts the ASCII digits alone, independent of the locale.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The magnitude (power of ten) of a decimal number written as `mantissa`
// (digits with at most one point) times 10^`exponent`; the mantissa is not
// all zeros.
long long decimalMagnitude(std::string_view mantissa, long long exponent)
{
    const std::size_t point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const std::size_t firstNonZero = whole.find_first_not_of('0');
    // For "00123.4" with exponent 2 the whole part has three digits from the first non-zero one,
    // so the result is 3 - 1 + 2 = 4, as in 1.234e4.
    if (firstNonZero != std::string_view::npos)
        return static_cast<long long>(whole.size() - firstNonZero) - 1 + exponent;
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    // For "0.0045" the first non-zero digit is at index 2 of the fraction, which gives -2 - 1 =
    // -3, as in 4.5e-3.
    return -static_cast<long long>(fraction.find_first_not_of('0')) - 1 + exponent;
}

// Reads [+-]digits[.digits][(e|E)[+-]digits] (digits on at least one side
// of the point); none for anything else or a value too large for a double.
std::optional<double> readDecimal(const std::string &text)
{
    // The form is checked by hand first, because from_chars would also accept words such as "inf"
    // and would stop without complaint at trailing text.
    std::size_t i = 0;
    bool negative = false;
    // The sign is taken off here because from_chars does not accept a leading plus; it is put back
    // at the end.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t mantissaStart = i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i, ++digits;
    }
    // Lets ".5" and "5." through but refuses a lone point or sign.
    if (digits == 0)
        return std::nullopt;
    const std::size_t mantissaEnd = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        const std::size_t exponentDigits = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        // An "e" must be followed by digits, so "1e" and "1e+" are refused.
        if (i == exponentDigits)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;

    double value = 0.0;
    const char *first = text.data() + mantissaStart;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    // The same error reports both ends of the range and leaves the value unset, so the size has to
    // be found from the text.
    if (error == std::errc::result_out_of_range) {
        // Too small reads as zero; too large is no number.
        const std::string_view mantissa(first, mantissaEnd - mantissaStart);
        const long long exponent = mantissaEnd < text.size() ? std::strtoll(text.c_str() + mantissaEnd + 1, nullptr, 10) : 0;
        // The sign of the magnitude settles it, as both limits of a double lie hundreds of powers
        // of ten away from 1: "1e400" gives none and "1e-400" gives 0.
        if (decimalMagnitude(mantissa, exponent) >= 0)
            return std::nullopt;
        return 0.0;
    }
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

// A bool is not counted as a number; parseMoney then reads it as text, which readDecimal refuses.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

} // namespace

// Quantities keep four decimals, with halves rounded away from zero: 1.23456 becomes 1.2346.
double roundTo4(double value)
{
    return std::round(value * 10000.0) / 10000.0;
}

QString centsText(double value)
{
    return QString::number(roundToCents(value), 'f', 2);
}

bool canManageFinance(const std::optional<QString> &role)
{
    return role && (*role == QLatin1String("owner") || *role == QLatin1String("manager"));
}

std::optional<double> parseMoney(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    if (isNumber(value)) {
        // A numeric value is returned as it is, neither rounded nor checked for its sign.
        const double number = value.toDouble();
        if (!std::isfinite(number))
            return std::nullopt;
        return number;
    }
    QString text = value.toString().trimmed();
    // A comma serves as the decimal point, so "12,5" reads as 12.5. "1.234,56" turns into
    // "1.234.56" and is refused for its second point.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    if (text.isEmpty())
        return std::nullopt;
    return readDecimal(text.toStdString());
}

std::optional<double> quantityForUnit(const QString &unitCode, std::optional<double> weightKg, double yieldPercent)
{
    // Tested before the weight, since a price per head needs none.
    if (unitCode == unit::kHead)
        return 1.0;
    if (!weightKg || *weightKg < 0)
        return std::nullopt;
    if (unitCode == unit::kKg)
        return roundTo4(*weightKg);
    if (unitCode == unit::kLb)
        return roundTo4(*weightKg * kPoundsPerKg);
    if (unitCode == unit::kArroba) {
        if (yieldPercent < 0 || yieldPercent > 100)
            return std::nullopt;
        // The yield is a percentage, so 412.5 kg at 50 gives a carcass of 206.25 kg. The carcass
        // weight is rounded before the division, and skipping that step could shift the last
        // decimal of the quantity.
        const double carcassKg = roundTo4(*weightKg * yieldPercent / 100.0);
        return roundTo4(carcassKg / kKgPerArroba);
    }
    return std::nullopt;
}

std::optional<double> calculatedAmount(const QString &unitCode, std::optional<double> unitPrice,
                                       std::optional<double> weightKg, double yieldPercent)
{
    const std::optional<double> quantity = quantityForUnit(unitCode, weightKg, yieldPercent);
    if (!unitPrice || !quantity)
        return std::nullopt;
    // At 9.80 per kg, 310.5 kg come to 3042.90. A price of 0 is a valid price and gives 0, not an
    // empty result.
    return roundToCents(*unitPrice * *quantity);
}

// A custom amount of 0 still wins over the calculated one, because only its presence is tested.
std::optional<double> effectiveAmount(std::optional<double> calculated, std::optional<double> customAmount)
{
    if (customAmount)
        return roundToCents(*customAmount);
    if (calculated)
        return roundToCents(*calculated);
    return std::nullopt;
}

// Returns the calculated amount next to the effective one, so it is still there when a custom
// amount replaces it.
LinePricing buildLinePricing(std::optional<double> customAmount, const QString &unitCode,
                             std::optional<double> unitPrice, std::optional<double> weightKg, double yieldPercent)
{
    const std::optional<double> calculated = calculatedAmount(unitCode, unitPrice, weightKg, yieldPercent);
    const std::optional<double> custom = customAmount ? std::optional(roundToCents(*customAmount)) : std::nullopt;
    return LinePricing{calculated, effectiveAmount(calculated, custom)};
}

double sumEffective(const QList<LinePricing> &pricings)
{
    double sum = 0.0;
    // A line without an amount adds 0, so the sum of a half-filled list is a partial one.
    for (const LinePricing &pricing : pricings)
        sum += pricing.effective.value_or(0.0);
    return roundToCents(sum);
}

// Splits in whole cents: 100.00 over 3 is 10000 cents, base 3333 and remainder 1, giving 33.33,
// 33.33 and 33.34.
QList<double> splitEqual(int count, double total)
{
    if (count < 1)
        return {};
    const double cents = std::round(total * 100.0);
    QList<double> shares;
    shares.reserve(count);
    // Phrased as a negation because comparisons with NaN are false. It also guards the cast below,
    // which is undefined for values that do not fit.
    if (!(std::fabs(cents) <= kMaxExactCents)) {
        // Beyond whole cents (or not a number): plain equal shares.
        const double share = roundToCents(cents / 100.0 / count);
        shares.fill(share, count);
        return shares;
    }
    // The split works on the absolute value and the sign is put back on each share, so a negative
    // total is divided like a positive one.
    const long long whole = std::llabs(static_cast<long long>(cents));
    const long long sign = cents < 0 ? -1 : 1;
    const long long base = whole / count;
    const long long remainder = whole % count;
    for (int i = 0; i < count; ++i) {
        // The last lines, as many as there are cents left over, get one cent more.
        const long long share = i < count - remainder ? base : base + 1;
        shares.append(static_cast<double>(sign * share) / 100.0);
    }
    return shares;
}

QList<double> allocateDefinedTotal(const QString &mode, const QList<std::optional<double>> &weights, double total)
{
    if (weights.isEmpty())
        return {};
    const double t = roundToCents(total);
    const int count = int(weights.size());
    // A mode other than proportional, even an unknown one, is split equally.
    if (mode != allocation::kProportional)
        return splitEqual(count, t);

    // A missing, zero or negative weight counts as 0 and earns no share while another line has a
    // weight.
    auto weightOf = [](const std::optional<double> &weight) { return weight && *weight > 0 ? *weight : 0.0; };
    double sumOfWeights = 0.0;
    // Marks the last line with a weight, which takes the rounding difference; using simply the
    // last line could hand cents to one without a weight.
    qsizetype last = -1;
    for (qsizetype i = 0; i < weights.size(); ++i) {
        sumOfWeights += weightOf(weights.at(i));
        if (weightOf(weights.at(i)) > 0)
            last = i;
    }
    // With no usable weight the total is split equally, which also avoids a division by zero.
    if (!(sumOfWeights > 0))
        return splitEqual(count, t);

    QList<double> amounts;
    amounts.reserve(count);
    double allocated = 0.0;
    for (qsizetype i = 0; i < weights.size(); ++i) {
        const double weight = weightOf(weights.at(i));
        if (weight <= 0) {
            amounts.append(0.0);
        } else if (i == last) {
            // Takes what is left instead of its own share. Weights of 200, none and 100 with a
            // total of 90.01 give 60.01, 0 and 90.01 - 60.01 = 30.00.
            amounts.append(roundToCents(t - allocated));
        } else {
            const double share = roundToCents(weight * t / sumOfWeights);
            amounts.append(share);
            allocated += share;
        }
    }
    return amounts;
}

} // namespace bovira::finance
