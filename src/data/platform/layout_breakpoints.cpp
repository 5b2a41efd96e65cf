/*
 * Tells compact windows from wide ones by logical width, counting NaN as wide.
 */
#include "data/platform/layout_breakpoints.h"

#include <cmath>

namespace bovira {

bool LayoutBreakpoints::isCompact(double logicalWidth)
{
    if (std::isnan(logicalWidth))
        return false;
    return logicalWidth < CompactWidthLimit;
}

} // namespace bovira
