#pragma once

namespace bovira {

class BoviraApp;

// With BOVIRA_REPORT_FIRST_PAINT set, prints one line to the standard output
// once the first page a user can work with (the sign-in page, or the farm
// with a kept session) has been painted:
//   first-paint <nanoseconds on the steady clock>
// The start screen shown while a stored session is looked up does not
// count. The start-up benchmark compares it with the moment it started the
// program. Without the variable it does nothing.
void reportFirstPaint(BoviraApp *root);

} // namespace bovira
