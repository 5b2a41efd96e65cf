#pragma once

#include <QString>

#include <optional>
#include <string>

namespace bovira {

// What a table or card shows where a value is missing.
inline const QString kDash = QStringLiteral("—");

// The first `maxUnits` UTF-16 code units of `text`, one fewer when the cut
// would split a surrogate pair.
QString leftCodeUnits(const QString &text, qsizetype maxUnits);

// The value of the `count` ASCII digits of `text` from `from`; -1 when one of
// them is something else.
int asciiDigitsValue(QStringView text, qsizetype from, qsizetype count);

// The text as UTF-8, for the JSON library.
std::string utf8(const QString &text);

// Whether an optional text holds something: present and not empty.
bool isGiven(const std::optional<QString> &text);

// An id placed into a request path: one path segment whatever it holds.
QString pathSegment(const QString &id);

} // namespace bovira
