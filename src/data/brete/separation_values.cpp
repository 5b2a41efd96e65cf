/*
 * Turns loosely typed JSON values and typed texts into strings, integers and doubles, answering
 * null, an empty text or nullopt where nothing usable is found. The member readers return
 * references into the object they are given, or to one shared null, so a result must not outlive
 * that object. jsonMemberOr and textOr build on jsonMember and treat an explicit null like an
 * absent key. The two number readers check the syntax of the whole text before they trust the
 * conversion, so a text that only starts with a number is none.
 */
#include "data/brete/separation_values.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace bovira::brete {

namespace {

// One null shared by the failed lookups, so that jsonMember can return a reference even when the
// object has nothing to refer to.
const Json &nullJson()
{
    static const Json null;
    return null;
}

// Whether `value` holds containers nested more than `limit` deep; walks
// without recursion, so any depth is safe.
bool nestedDeeperThan(const Json &value, int limit)
{
    // The outermost value counts as depth 1: with a limit of 1, [1] passes and [[1]] is too deep.
    std::vector<std::pair<const Json *, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        // Scalars are skipped before the depth test, so a plain value inside the deepest allowed
        // container does not count as a level.
        if (!node->is_structured())
            continue;
        if (depth > limit)
            return true;
        for (const Json &child : *node)
            pending.emplace_back(&child, depth + 1);
    }
    return false;
}

// Compares directly instead of calling std::isdigit, which depends on the locale and is undefined
// for negative char values.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

const Json &jsonMember(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullJson();
    const auto it = object.find(key);
    return it == object.end() ? nullJson() : *it;
}

const Json &jsonMemberOr(const Json &object, std::string_view key, std::string_view otherKey)
{
    const Json &first = jsonMember(object, key);
    // Only null falls through to the second key; an empty string, 0 or false under the first is
    // kept.
    return first.is_null() ? jsonMember(object, otherKey) : first;
}

QString jsonValueText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    // dump() recurses once per level and could exhaust the stack on a very deep value, so the
    // non-recursive walk has to come first.
    if (value.is_structured() && nestedDeeperThan(value, kMaxTextDepth))
        return {};
    // Invalid UTF-8 is replaced while dumping; the default error handler would throw.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<qint64> readWholeInteger(const QString &text)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    qsizetype i = 0;
    if (i < bytes.size() && (bytes[i] == '+' || bytes[i] == '-'))
        ++i;
    // Stops an empty text or a lone sign, and makes the access to bytes[0] below valid.
    if (i == bytes.size())
        return std::nullopt;
    // Needed besides the conversion: once the "+" is skipped, from_chars would read "+-5" as -5.
    for (qsizetype j = i; j < bytes.size(); ++j) {
        if (!isDigit(bytes[j]))
            return std::nullopt;
    }
    // from_chars takes no "+".
    const char *first = bytes.constData() + (bytes[0] == '+' ? 1 : 0);
    qint64 result = 0;
    // Overflow is reported as an error: 9223372036854775808 is none, while the same digits with a
    // minus still fit.
    const auto [end, error] = std::from_chars(first, bytes.constData() + bytes.size(), result);
    if (error != std::errc() || end != bytes.constData() + bytes.size())
        return std::nullopt;
    return result;
}

std::optional<double> readPointDecimal(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Every character of a decimal number is ASCII; anything else is none.
    for (const QChar c : trimmed) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    const std::string s = trimmed.toStdString();
    std::size_t i = 0;
    bool negative = false;
    // The sign is taken off here and applied to the result at the end, so that from_chars sees
    // only the unsigned number.
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    const std::size_t mantissaStart = i;
    std::size_t integerDigits = 0;
    while (i < s.size() && isDigit(s[i]))
        ++i, ++integerDigits;
    std::size_t fractionDigits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i]))
            ++i, ++fractionDigits;
    }
    // One digit on either side of the point is enough; "." and "e5" have none.
    if (integerDigits + fractionDigits == 0)
        return std::nullopt;
    const std::size_t mantissaEnd = i;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const std::size_t exponentStart = i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        if (i == exponentStart)
            return std::nullopt;
    }
    if (i != s.size())
        return std::nullopt;

    double value = 0.0;
    const char *first = s.data() + mantissaStart;
    const char *last = s.data() + s.size();
    // from_chars reads "." as the decimal mark in any locale. It reports too large and too small
    // with the same error, hence the branch below.
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // Decide between too large (none) and too small (0) by the position
        // of the first significant digit and the exponent.
        long long magnitude = 0;
        bool significant = false;
        long long position = 0; // the power of ten of the digit read
        const std::size_t point = s.find('.', mantissaStart);
        const std::size_t integerEnd = point == std::string::npos || point > mantissaEnd ? mantissaEnd : point;
        // In "12e400" the first digit stands at position 1, so the sum below is 401 and the number
        // is too large. In "0.001e-400" the 1 is found at -3, the sum is -403 and the result is 0.
        position = (long long)(integerEnd - mantissaStart) - 1;
        for (std::size_t k = mantissaStart; k < mantissaEnd && !significant; ++k) {
            if (s[k] == '.')
                continue;
            if (s[k] != '0') {
                significant = true;
                magnitude = position;
            }
            --position;
        }
        if (!significant)
            return negative ? -0.0 : 0.0;
        long long exponent = 0;
        if (mantissaEnd < s.size()) {
            // Clamp a long exponent: past a few thousand the answer is the same.
            std::size_t k = mantissaEnd + 1;
            const bool exponentNegative = s[k] == '-';
            if (s[k] == '+' || s[k] == '-')
                ++k;
            for (; k < s.size(); ++k)
                exponent = std::min<long long>(exponent * 10 + (s[k] - '0'), 1000000);
            if (exponentNegative)
                exponent = -exponent;
        }
        // Only exponents some three hundred away from 0 leave the range of a double, so the sign
        // of the sum is enough to tell the two cases apart.
        if (magnitude + exponent >= 0)
            return std::nullopt;
        return negative ? -0.0 : 0.0;
    }
    if (error != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

QString textOr(const Json &object, std::string_view key, const QString &fallback)
{
    const Json &value = jsonMember(object, key);
    return value.is_null() ? fallback : jsonValueText(value);
}

} // namespace bovira::brete
