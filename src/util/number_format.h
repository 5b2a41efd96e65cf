#pragma once

#include <QString>

namespace bovira {

// The shortest decimal text that reads back as the same double, always with a
// fraction part: 1 -> "1.0", 0.15 -> "0.15", 1e21 -> "1e+21".
QString shortestDouble(double value);

// A weight or quantity as the pages show and take it back: the shortest
// decimal form with the Brazilian decimal comma and no grouping ("420",
// "412,5").
QString shortestDecimalComma(double value);

} // namespace bovira
