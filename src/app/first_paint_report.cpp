#include "app/first_paint_report.h"

#include <QEvent>
#include <QCoreApplication>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace bovira {

namespace {

class FirstPaintReporter : public QObject
{
public:
    explicit FirstPaintReporter(QWidget *window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("first-paint %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        deleteLater();
        return true;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Once this frame has been painted and handed to the platform,
            // ahead of work queued before it (the start-up's next steps).
            QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
        }
        return false;
    }
};

} // namespace

void reportFirstPaint(QWidget *window)
{
    if (qEnvironmentVariableIsSet("BOVIRA_REPORT_FIRST_PAINT"))
        new FirstPaintReporter(window);
}

} // namespace bovira
