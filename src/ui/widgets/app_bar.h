#pragma once

class QFrame;
class QLabel;
class QToolButton;

namespace bovira {

// The arrow at the start of a page's top bar that leads back.
QToolButton *makeBackButton();

// A page's top bar: `back`, then `title` in bold at 20 px taking the rest of
// the row.
QFrame *makeAppBar(QToolButton *back, QLabel *title);

} // namespace bovira
