#include "ui/widgets/wheel_guard.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>

namespace bovira {

void WheelGuard::install(QObject *owner)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(new WheelGuard(owner));
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Wheel && type != QEvent::Polish) || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!qobject_cast<QComboBox *>(widget) && !qobject_cast<QAbstractSpinBox *>(widget))
        return false;
    if (type == QEvent::Polish) {
        // Such a box takes the focus from the wheel by default, which would
        // let the first turn over it through.
        if (widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (widget->hasFocus())
        return false;
    // Left unaccepted, the wheel goes on to the widgets that hold this one.
    event->ignore();
    return true;
}

} // namespace bovira
