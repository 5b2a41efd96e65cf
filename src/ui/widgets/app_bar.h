#pragma once

class QAbstractButton;
class QFrame;
class QLabel;
class QToolButton;
class QWidget;

namespace bovira {

// The arrow at the start of a page's top bar that leads back.
QToolButton *makeBackButton();

// A page's top bar: `back`, then `title` in bold at 20 px taking the rest of
// the row.
QFrame *makeAppBar(QToolButton *back, QLabel *title);

// Esc on `page` does what a click on `back` does, when nothing inside the
// page took the key first (an open list, a cell being edited) and `back`
// may be pressed.
void leaveOnEscape(QWidget *page, QAbstractButton *back);

} // namespace bovira
