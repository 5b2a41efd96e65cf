#pragma once

#include <QString>

namespace bovira {

// The shortest decimal text that reads back as the same double, always with a
// fraction part: 1 -> "1.0", 0.15 -> "0.15", 1e21 -> "1e+21".
QString shortestDouble(double value);

} // namespace bovira
