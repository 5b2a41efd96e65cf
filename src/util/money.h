#pragma once

namespace bovira {

// Money to whole cents, halves away from zero: the value times 100 as
// computed in double precision is rounded, then divided by 100 (0.125 ->
// 0.13, -0.125 -> -0.13, 1.005 -> 1.0 because 1.005 * 100 is just below
// 100.5).
double roundToCents(double value);

} // namespace bovira
