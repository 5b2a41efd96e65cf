#pragma once

#include <QObject>

namespace bovira {

// Keeps the mouse wheel from changing a value by accident: over a drop-down
// or a number, date or time box that does not have the keyboard focus, the
// wheel scrolls what holds it instead. Installed once on the application.
class WheelGuard : public QObject
{
    Q_OBJECT
public:
    // Watches every widget of the application for as long as `owner` lives.
    static void install(QObject *owner);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace bovira
