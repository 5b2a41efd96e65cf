#pragma once

class QWidget;

namespace bovira {

// With BOVIRA_REPORT_FIRST_PAINT set, prints one line to the standard output
// once `window` has painted its first frame:
//   first-paint <nanoseconds on the steady clock>
// The start-up benchmark compares it with the moment it started the program.
// Without the variable it does nothing.
void reportFirstPaint(QWidget *window);

} // namespace bovira
