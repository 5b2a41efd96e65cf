#pragma once

#include <QString>

namespace bovira {

// The first `maxUnits` UTF-16 code units of `text`, one fewer when the cut
// would split a surrogate pair.
QString leftCodeUnits(const QString &text, qsizetype maxUnits);

// The value of the `count` ASCII digits of `text` from `from`; -1 when one of
// them is something else.
int asciiDigitsValue(QStringView text, qsizetype from, qsizetype count);

} // namespace bovira
