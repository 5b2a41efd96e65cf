#include "ui/widgets/page_rest.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace bovira {

PageRest::PageRest(QWidget *shown, std::function<void(bool forKey)> make)
    : QObject(shown)
    , m_shown(shown)
    , m_make(std::move(make))
{
    // The application's filter sees the paint of `shown` and the keys of its
    // window alike, until the rest is made.
    qApp->installEventFilter(this);
}

void PageRest::makeNow(bool forKey)
{
    if (m_made)
        return;
    m_made = true;
    qApp->removeEventFilter(this);
    m_make(forKey);
}

bool PageRest::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Paint:
        if (watched == m_shown && !m_due) {
            // This frame goes to the screen without the rest; the rest comes
            // on the next turn.
            m_due = true;
            QMetaObject::invokeMethod(this, [this] { make(); }, Qt::QueuedConnection);
        }
        break;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::InputMethod:
        if (const auto *widget = qobject_cast<const QWidget *>(watched);
            widget && widget->window() == m_shown->window())
            makeNow(true);
        break;
    default:
        break;
    }
    return false;
}

} // namespace bovira
