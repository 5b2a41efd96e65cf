#pragma once

#include "util/json.h"

#include <QString>

#include <optional>
#include <string_view>

// How the chute code reads values of JSON that it did not write (the
// preference store, the server): never failing, whatever the types.
namespace bovira::brete {

// The value under `key`; null when absent or when `object` is no object.
const Json &jsonMember(const Json &object, std::string_view key);
// The first of `key` and `otherKey` that is present and not null; null when
// neither is.
const Json &jsonMemberOr(const Json &object, std::string_view key, std::string_view otherKey);

// Containers nested deeper than this have no text (see jsonValueText).
inline constexpr int kMaxTextDepth = 64;

// The text of a JSON value: a string as it is; a number, flag or null in its
// JSON form (2 gives "2", 2.0 gives "2.0"); an array or object as compact
// JSON, or the empty text when it is nested deeper than kMaxTextDepth.
QString jsonValueText(const Json &value);

// The text of the value under `key` (see jsonValueText); `fallback` when it
// is absent or null.
QString textOr(const Json &object, std::string_view key, const QString &fallback);

// A whole decimal integer: optional blanks around, an optional sign, digits
// only ("2.0" and "2e1" are not); none past the 64-bit range.
std::optional<qint64> readWholeInteger(const QString &text);
// A decimal number with a point: optional blanks around, an optional sign,
// digits with an optional fraction and exponent (".5", "5." and "1e3" read).
// Not-a-number, the infinities and numbers too large for a double are none;
// numbers too small to hold read as 0.
std::optional<double> readPointDecimal(const QString &text);

} // namespace bovira::brete
