#include "util/rounding.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <string>

namespace bovira {

namespace {

// Digits printed beyond the kept ones: the exact expansion of a double never
// holds a run of nines this long right after the deciding digit, so the
// printer's own rounding at the last place cannot reach that digit.
constexpr int kGuardDigits = 40;

} // namespace

QString toFixedHalfAway(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    decimals = std::clamp(decimals, 0, 20);

    // The exact expansion, whatever the C locale's decimal separator.
    std::string text(400, '\0');
    const auto printed = std::to_chars(text.data(), text.data() + text.size(), std::fabs(value),
                                       std::chars_format::fixed, decimals + kGuardDigits);
    text.resize(std::size_t(printed.ptr - text.data()));

    const std::size_t point = text.find('.');
    const bool roundUp = text[point + 1 + std::size_t(decimals)] >= '5';
    // Keep the integer part and `decimals` fraction digits (no point when none).
    text.resize(decimals > 0 ? point + 1 + std::size_t(decimals) : point);
    if (roundUp) {
        std::size_t i = text.size();
        bool carry = true;
        while (carry && i > 0) {
            --i;
            if (text[i] == '.')
                continue;
            if (text[i] == '9') {
                text[i] = '0';
            } else {
                ++text[i];
                carry = false;
            }
        }
        if (carry)
            text.insert(text.begin(), '1');
    }
    if (std::signbit(value))
        text.insert(text.begin(), '-');
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

double roundHalfAway(double value, int decimals)
{
    if (!std::isfinite(value))
        return value;
    const QByteArray text = toFixedHalfAway(value, decimals).toLatin1();
    double result = 0;
    std::from_chars(text.constData(), text.constData() + text.size(), result);
    return result;
}

QString toFixedHalfAwayComma(double value, int decimals)
{
    return toFixedHalfAway(value, decimals).replace(QLatin1Char('.'), QLatin1Char(','));
}

} // namespace bovira
