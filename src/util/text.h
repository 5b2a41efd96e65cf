#pragma once

#include <QString>

namespace bovira {

// The first `maxUnits` UTF-16 code units of `text`, one fewer when the cut
// would split a surrogate pair.
QString leftCodeUnits(const QString &text, qsizetype maxUnits);

} // namespace bovira
