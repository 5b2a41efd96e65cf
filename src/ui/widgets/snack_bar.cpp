#include "ui/widgets/snack_bar.h"

#include <algorithm>

#include <QChildEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace bovira {

namespace {
constexpr int kMargin = 16;
constexpr int kMaxWidth = 560;
// The room left between a message and a widget it keeps clear of.
constexpr int kClearGap = 8;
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

void SnackBar::showMessage(const QString &text, std::chrono::milliseconds duration, Arrival arrival)
{
    const Message message{text, duration, arrival};
    if (m_timer.isActive() && m_currentArrival == Arrival::Standing && arrival != Arrival::Queued) {
        // The message on screen has its whole time; of the replacing ones
        // waiting for it, only the latest is still true.
        if (arrival == Arrival::Replacing)
            m_queue.removeIf([](const Message &waiting) { return waiting.arrival == Arrival::Replacing; });
        // After the standing ones waiting, before the others.
        const auto after = std::find_if(m_queue.cbegin(), m_queue.cend(), [](const Message &waiting) {
            return waiting.arrival != Arrival::Standing;
        });
        m_queue.insert(after, message);
        return;
    }
    if (arrival != Arrival::Queued && m_timer.isActive()) {
        // Next in line, and the one on screen ends now.
        m_queue.prepend(message);
        m_timer.stop();
        finishCurrent();
        return;
    }
    m_queue.enqueue(message);
    if (!m_timer.isActive())
        showNext();
}

void SnackBar::keepClearOf(QWidget *widget)
{
    // Widgets gone since (a page closed) are forgotten.
    m_keepClear.removeIf([](const QPointer<QWidget> &kept) { return kept.isNull(); });
    m_keptChain.removeIf([](const QPointer<QObject> &held) { return held.isNull(); });
    if (!widget || m_keepClear.contains(widget))
        return;
    m_keepClear.append(widget);
    watchKept(widget);
    if (isVisible())
        place();
}

void SnackBar::watchKept(QWidget *widget)
{
    for (QWidget *w = widget; w && w != parentWidget(); w = w->parentWidget()) {
        if (m_keptChain.contains(w))
            continue;
        m_keptChain.append(w);
        w->installEventFilter(this);
    }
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
    m_currentArrival = message.arrival;
    place();
    show();
    raise();
    m_timer.start(message.duration * m_tick.count() / 1000);
    Q_EMIT messageShown(message.text);
}

void SnackBar::place()
{
    QWidget *host = parentWidget();
    const int width = std::min(kMaxWidth, host->width() - 2 * kMargin);
    setFixedWidth(std::max(width, 120));
    adjustSize();
    QRect bar(QPoint((host->width() - this->width()) / 2, host->height() - height() - kMargin), size());
    for (const QPointer<QWidget> &kept : std::as_const(m_keepClear)) {
        if (!kept || !kept->isVisible() || !host->isAncestorOf(kept))
            continue;
        // Where it shows: what its scroll areas let be seen of it.
        const QRect shown = kept->visibleRegion().boundingRect().translated(kept->mapTo(host, QPoint(0, 0)));
        if (shown.isEmpty() || !bar.intersects(shown))
            continue;
        if (shown.top() - kClearGap - bar.height() >= kMargin)
            bar.moveBottom(shown.top() - kClearGap - 1);
        else if (shown.bottom() + kClearGap + bar.height() <= host->height() - kMargin)
            bar.moveTop(shown.bottom() + kClearGap + 1);
    }
    move(bar.topLeft());
}

void SnackBar::watchSibling(QObject *child)
{
    if (child != this && child->isWidgetType())
        child->installEventFilter(this);
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    const bool fromHost = watched == parentWidget();
    if (!fromHost && m_keptChain.contains(watched)) {
        switch (event->type()) {
        case QEvent::ParentChange:
            // Held somewhere else now: the new holders are followed too.
            for (const QPointer<QWidget> &kept : std::as_const(m_keepClear)) {
                if (kept)
                    watchKept(kept);
            }
            [[fallthrough]];
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (isVisible())
                place();
            break;
        default:
            break;
        }
    }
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
