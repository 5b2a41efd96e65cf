#include "util/money.h"

#include <cmath>

namespace bovira {

double roundToCents(double value)
{
    return std::round(value * 100.0) / 100.0;
}

} // namespace bovira
