/*
 * When an environment variable asks for it, prints the steady-clock time, in nanoseconds, of the
 * first paint of the sign-in page or farm shell. A reporter follows the root's route changes and
 * filters the application's events until that page paints, then posts itself an event whose
 * handling prints the line and ends the reporter.
 */
#include "app/first_paint_report.h"

#include "app/bovira_app.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace bovira {

namespace {

class FirstPaintReporter : public QObject
{
public:
    explicit FirstPaintReporter(BoviraApp *root)
        : QObject(root)
        , m_root(root)
    {
        connect(root, &BoviraApp::routeChanged, this, [this](BoviraApp::Route route) { watch(route); });
        // The root sets its first route without emitting routeChanged, so that one is read
        // directly.
        watch(root->route());
    }

protected:
    bool event(QEvent *event) override
    {
        // The base class must still get the rest, the deferred delete requested below included.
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
        if (event->type() == QEvent::Paint && !m_reported && m_page) {
            auto *widget = qobject_cast<QWidget *>(watched);
            // The filter sees paints across the application; a child's paint counts as the page's.
            if (widget && (widget == m_page || m_page->isAncestorOf(widget))) {
                m_reported = true;
                qApp->removeEventFilter(this);
                // Once this frame has been painted and handed to the
                // platform, ahead of work queued before it.
                QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
            }
        }
        return false;
    }

private:
    // The sign-in page and the farm are pages to work with; the start
    // screen is not.
    void watch(BoviraApp::Route route)
    {
        if (m_reported || (route != BoviraApp::Route::Login && route != BoviraApp::Route::Shell))
            return;
        // A route change before any paint replaces the page watched, while the filter stays
        // installed once.
        m_page = m_root->screen();
        if (!m_filtering) {
            m_filtering = true;
            qApp->installEventFilter(this);
        }
    }

    BoviraApp *m_root;
    QPointer<QWidget> m_page;
    bool m_filtering = false;
    bool m_reported = false;
};

} // namespace

void reportFirstPaint(BoviraApp *root)
{
    // Being set is enough, even to an empty value; the root owns the reporter.
    if (qEnvironmentVariableIsSet("BOVIRA_REPORT_FIRST_PAINT"))
        new FirstPaintReporter(root);
}

} // namespace bovira
