#pragma once

namespace bovira {

// Money to whole cents, halves away from zero: the value times 100 as
// computed in double precision is rounded, then divided by 100 (0.125 ->
// 0.13, -0.125 -> -0.13, 10.005 -> 10.01, 1.005 -> 1.0 because 1.005 * 100
// is just below 100.5). Money is rounded this way after every step; texts
// with a fixed number of places use toFixedHalfAway (util/rounding.h).
double roundToCents(double value);

} // namespace bovira
