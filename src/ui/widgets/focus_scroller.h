#pragma once

#include <QObject>

class QWidget;

namespace bovira {

// Brings the widget that takes the keyboard focus into view in every scroll
// area between it and `root`, innermost first: a field focused by the program
// or the keyboard is never left hidden below the fold. A click gives the
// focus to what the pointer already shows, so focus by the mouse scrolls
// nothing (nothing moves under the pointer); nor does the focus that returns
// with the window or after a popup.
class FocusScroller : public QObject
{
    Q_OBJECT
public:
    // The room kept around the focused widget, in pixels.
    static constexpr int kMargin = 12;

    // Watches the focus inside `root` for as long as `root` lives.
    static FocusScroller *install(QWidget *root);

    // Scrolls the scroll areas between `widget` and `root` so that `widget`
    // is visible; innermost first, so that each outer area sees where the
    // inner one put it.
    static void reveal(QWidget *widget, const QWidget *root);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FocusScroller(QWidget *root);

    QWidget *m_root;
};

} // namespace bovira
