#include "ui/widgets/snack_bar.h"

#include <QChildEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace bovira {

namespace {
constexpr int kMargin = 16;
constexpr int kMaxWidth = 560;
}

SnackBar *SnackBar::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *bar = w->findChild<SnackBar *>(QString(), Qt::FindDirectChildrenOnly))
            return bar;
    }
    return nullptr;
}

SnackBar *SnackBar::orOwn(QWidget *widget)
{
    if (SnackBar *bar = of(widget))
        return bar;
    return new SnackBar(widget);
}

SnackBar *SnackBar::ofOrOwn(const QWidget *above, QWidget *page, SnackBar *&own)
{
    if (SnackBar *bar = of(above))
        return bar;
    if (!own)
        own = new SnackBar(page);
    return own;
}

SnackBar::SnackBar(QWidget *host)
    : QFrame(host)
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("snackBar"));
    setProperty("role", QStringLiteral("snackbar"));
    m_label->setObjectName(QStringLiteral("snackBarText"));
    // Server and user texts are shown as they are, never as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(m_label);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SnackBar::finishCurrent);
    host->installEventFilter(this);
    for (QObject *sibling : host->children())
        watchSibling(sibling);
    hide();
}

void SnackBar::showMessage(const QString &text, std::chrono::milliseconds duration)
{
    m_queue.enqueue({text, duration});
    if (!m_timer.isActive())
        showNext();
}

QString SnackBar::currentText() const
{
    return isVisible() ? m_label->text() : QString();
}

std::chrono::milliseconds SnackBar::currentDuration() const
{
    return isVisible() ? m_currentDuration : std::chrono::milliseconds(0);
}

void SnackBar::setTick(std::chrono::milliseconds tick)
{
    m_tick = tick;
}

void SnackBar::expire()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    finishCurrent();
}

void SnackBar::finishCurrent()
{
    hide();
    m_label->clear();
    m_currentDuration = std::chrono::milliseconds(0);
    showNext();
}

void SnackBar::showNext()
{
    if (m_queue.isEmpty())
        return;
    const Message message = m_queue.dequeue();
    m_label->setText(message.text);
    m_currentDuration = message.duration;
    place();
    show();
    raise();
    m_timer.start(message.duration * m_tick.count() / 1000);
    Q_EMIT messageShown(message.text);
}

void SnackBar::place()
{
    const QWidget *host = parentWidget();
    const int width = std::min(kMaxWidth, host->width() - 2 * kMargin);
    setFixedWidth(std::max(width, 120));
    adjustSize();
    move((host->width() - this->width()) / 2, host->height() - height() - kMargin);
}

void SnackBar::watchSibling(QObject *child)
{
    if (child != this && child->isWidgetType())
        child->installEventFilter(this);
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    const bool fromHost = watched == parentWidget();
    if (fromHost && event->type() == QEvent::ChildAdded)
        watchSibling(static_cast<QChildEvent *>(event)->child());
    if (fromHost && event->type() == QEvent::Resize && isVisible())
        place();
    // A page added to the host or brought to the front while a message
    // shows (a new screen after a sign-out) would cover it: the message
    // stays on top.
    const bool covered = fromHost ? event->type() == QEvent::ChildAdded
                                  : event->type() == QEvent::ZOrderChange && watched->parent() == parentWidget();
    if (covered && isVisible())
        raise();
    return QFrame::eventFilter(watched, event);
}

} // namespace bovira
