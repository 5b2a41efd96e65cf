#include "ui/widgets/scan_catcher.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QTextEdit>

namespace bovira {

namespace {

std::chrono::milliseconds monotonicNow()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return std::chrono::milliseconds(clock.elapsed());
}

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

// Modifiers that make a key a command rather than a character.
constexpr Qt::KeyboardModifiers kCommandModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

ScanCatcher::ScanCatcher(QWidget *page)
    : QObject(page)
    , m_page(page)
{
    m_clock = [](const QKeyEvent &event) {
        // Some platforms stamp no time; the two kinds of time are never mixed
        // within one run, since a platform stamps all its keys or none.
        return event.timestamp() != 0 ? std::chrono::milliseconds(event.timestamp()) : monotonicNow();
    };
    qApp->installEventFilter(this);
}

ScanCatcher::~ScanCatcher() = default;

void ScanCatcher::setStrayKeyField(QLineEdit *field)
{
    m_strayField = field;
}

void ScanCatcher::setClock(KeyClock clock)
{
    m_clock = std::move(clock);
}

bool ScanCatcher::takesText(const QWidget *widget)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(widget))
        return !line->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(widget))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        return !plain->isReadOnly();
    return qobject_cast<const QAbstractSpinBox *>(widget) || qobject_cast<const QComboBox *>(widget);
}

bool ScanCatcher::onPage(QObject *receiver) const
{
    if (!m_page->isVisible() || !receiver->isWidgetType())
        return false;
    // The key's first receiver: the widget with the keyboard, or the window
    // when no widget has it. The same key passed on to the parents of a
    // widget that ignored it is not counted again.
    QWidget *focus = QApplication::focusWidget();
    if (focus)
        return receiver == focus && (focus == m_page || m_page->isAncestorOf(focus));
    return receiver == m_page->window();
}

bool ScanCatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || m_forwarding || !onPage(watched))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (isModifierKey(key->key()))
        return false;
    const std::chrono::milliseconds at = m_clock(*key);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (key->modifiers() & kCommandModifiers) {
            m_burst.interrupt();
            return false;
        }
        const std::optional<QString> scan = m_burst.enter(at);
        if (!scan)
            return false;
        Q_EMIT scanned(*scan);
        return true;
    }
    const QString text = key->text();
    const bool printable = !text.isEmpty() && text.at(0).isPrint() && !(key->modifiers() & kCommandModifiers);
    if (!printable || key->isAutoRepeat()) {
        m_burst.interrupt();
        return false;
    }
    QWidget *focus = QApplication::focusWidget();
    if (m_burst.type(text, at))
        Q_EMIT began(focus);
    // A space may press the button that has the keyboard.
    if (takesText(focus) || key->key() == Qt::Key_Space)
        return false;
    return redirect(key);
}

bool ScanCatcher::redirect(QKeyEvent *event)
{
    QLineEdit *field = m_strayField;
    // While the field cannot take it (a record being sent), the key counts
    // towards a scan and goes nowhere else.
    if (!field || !field->isVisible() || !field->isEnabled())
        return true;
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                   ushort(event->count()));
    const QScopedValueRollback<bool> forwarding(m_forwarding, true);
    QCoreApplication::sendEvent(field, &copy);
    return true;
}

} // namespace bovira
