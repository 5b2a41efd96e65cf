#pragma once

#include <QString>

namespace bovira {

// The fixed-point text of `value` with `decimals` places, halves rounded away
// from zero. The exact binary value decides: 0.125 gives "0.13", while 1.005,
// stored as 1.00499999..., gives "1.00". Not-a-number and the infinities give
// "NaN", "Infinity" and "-Infinity".
QString toFixedHalfAway(double value, int decimals);
// The same with the Brazilian decimal comma, as the chute pages show
// weights ("420,5"); every reader of a typed weight takes either mark.
QString toFixedHalfAwayComma(double value, int decimals);

// The value that toFixedHalfAway's text reads back as.
double roundHalfAway(double value, int decimals);

inline double round2(double value)
{
    return roundHalfAway(value, 2);
}

inline double round4(double value)
{
    return roundHalfAway(value, 4);
}

} // namespace bovira
