#include "ui/widgets/snack_bar.h"

#include <QEvent>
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
    connect(&m_timer, &QTimer::timeout, this, [this] {
        hide();
        m_label->clear();
        showNext();
    });
    host->installEventFilter(this);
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

void SnackBar::showNext()
{
    if (m_queue.isEmpty())
        return;
    const Message message = m_queue.dequeue();
    m_label->setText(message.text);
    place();
    show();
    raise();
    m_timer.start(message.duration);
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

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QFrame::eventFilter(watched, event);
}

} // namespace bovira
