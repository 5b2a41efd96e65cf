#include "ui/widgets/focus_scroller.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

namespace bovira {

FocusScroller::FocusScroller(QWidget *root)
    : QObject(root)
    , m_root(root)
{
}

FocusScroller *FocusScroller::install(QWidget *root)
{
    auto *scroller = new FocusScroller(root);
    qApp->installEventFilter(scroller);
    return scroller;
}

void FocusScroller::reveal(QWidget *widget, const QWidget *root)
{
    if (!widget || !root)
        return;
    for (QWidget *w = widget->parentWidget(); w && w != root; w = w->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(w);
        // A widget shown in the area is inside its viewport; the area's own
        // scroll bars are not.
        if (area && area->widget() && area->widget()->isAncestorOf(widget))
            area->ensureWidgetVisible(widget, kMargin, kMargin);
    }
}

bool FocusScroller::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!m_root->isAncestorOf(widget))
        return false;
    // The focus that comes back with the window or after a popup is where
    // the user left it, however far they scrolled since.
    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
    if (reason == Qt::MouseFocusReason || reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
        return false;
    // After the layouts still pending, which may move the widget (a page
    // cleared and laid out anew before its first field takes the keyboard).
    QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(widget)] {
        if (target && target->hasFocus())
            reveal(target, m_root);
    });
    return false;
}

} // namespace bovira
