#pragma once

namespace bovira {

// Where the window switches to its compact layouts.
class LayoutBreakpoints
{
public:
    // Windows narrower than this many logical pixels are compact.
    static constexpr double CompactWidthLimit = 600.0;

    // True when the width in logical pixels is less than 600; false at 600
    // and above, and false when the width is not a number.
    static bool isCompact(double logicalWidth);
};

} // namespace bovira
