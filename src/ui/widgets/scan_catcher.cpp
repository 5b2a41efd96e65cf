#include "ui/widgets/scan_catcher.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QStringList>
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
    m_releaseTimer = new Timer(this);
    m_releaseTimer->setSingleShot(true);
    m_releaseTimer->setInterval(brete::ScanBurst::kReaderPause);
    connect(m_releaseTimer, &Timer::timeout, this, &ScanCatcher::finishRelease);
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

void ScanCatcher::setCommandKeys(CommandKeys commands)
{
    m_commands = std::move(commands);
}

void ScanCatcher::setKeepsTyped(KeepsTyped keeps)
{
    m_keepsTyped = std::move(keeps);
}

void ScanCatcher::setReleaseWait(std::chrono::milliseconds wait)
{
    m_releaseTimer->setInterval(wait);
}

void ScanCatcher::holdKeys()
{
    // A release still waiting for a stretch's end gives way: its keys wait
    // for this busy spell's end with the others.
    m_releasing = false;
    m_releaseTimer->stop();
    if (m_holding)
        return;
    m_holding = true;
    // The keys before and after are apart: no run goes across.
    m_burst.interrupt();
    m_heldStretch = m_held.size();
}

void ScanCatcher::releaseKeys(HeldKeys what)
{
    if (!m_holding)
        return;
    // A release already waiting keeps what it drops: a page ready again
    // without being busy in between (nothing recorded) lets nothing through.
    if (!m_releasing || int(what) > int(m_releaseAs))
        m_releaseAs = what;
    // A reader still typing: its keys wait for the rest of the read.
    if (stretchOpen()) {
        m_releasing = true;
        m_releaseTimer->start();
        return;
    }
    finishRelease();
}

void ScanCatcher::finishRelease()
{
    if (!m_holding)
        return;
    m_releasing = false;
    m_releaseTimer->stop();
    m_holding = false;
    m_burst.interrupt();
    m_heldStretch = 0;
    if (m_releaseAs != HeldKeys::Apply)
        dropBeforeFirstScan(m_releaseAs == HeldKeys::Drop);
    replayHeld();
}

void ScanCatcher::dropBeforeFirstScan(bool all)
{
    qsizetype end = 0;
    while (end < m_held.size()
           && (all || (!m_held.at(end).scan && !(m_held.at(end).modifiers & kCommandModifiers))))
        ++end;
    if (end == 0)
        return;
    // The keys in entries, each up to its Enter: what each typed, as the
    // operator would tell it (the text of each entry, the tag of each scan),
    // and whether the page keeps it.
    QStringList dropped;
    QList<HeldKey> kept;
    qsizetype from = 0;
    QString entry;
    // Only an entry its Enter ended is kept: keys cut short (a read the
    // send interrupted) are never applied half.
    const auto endEntry = [&](qsizetype to, bool entered) {
        const bool keep = !all && entered && !entry.isEmpty() && m_keepsTyped && m_keepsTyped(entry);
        if (keep)
            kept += m_held.mid(from, to - from);
        else if (!entry.isEmpty())
            dropped << entry;
        entry.clear();
        from = to;
    };
    for (qsizetype i = 0; i < end; ++i) {
        const HeldKey &held = m_held.at(i);
        if (held.scan) {
            endEntry(i, false);
            dropped << held.scan->run;
            from = i + 1;
        } else if (held.key == Qt::Key_Return || held.key == Qt::Key_Enter) {
            endEntry(i + 1, true);
        } else if (!held.text.isEmpty() && held.text.at(0).isPrint() && !(held.modifiers & kCommandModifiers)) {
            entry += held.text;
        }
    }
    endEntry(end, false);
    m_held = kept + m_held.mid(end);
    if (!dropped.isEmpty() || all)
        Q_EMIT notApplied(all, dropped.join(QStringLiteral(", ")));
}

bool ScanCatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || m_forwarding || !onPage(watched))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (isModifierKey(key->key()))
        return false;
    if (m_replaying) {
        // A key held before: only where it goes is decided here.
        const QString text = key->text();
        const bool printable = !text.isEmpty() && text.at(0).isPrint() && !(key->modifiers() & kCommandModifiers);
        if (!printable || takesText(QApplication::focusWidget()) || key->key() == Qt::Key_Space)
            return false;
        return redirect(key);
    }
    const std::chrono::milliseconds at = m_clock(*key);
    if (m_holding && m_releasing && !m_burst.continuesStretch(at)) {
        // The stretch under way ended before this key: the keys held go
        // first, and this one is typed on the page as it is then.
        finishRelease();
    }
    if (m_holding)
        return hold(key, at);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (key->modifiers() & kCommandModifiers) {
            m_burst.interrupt();
            return false;
        }
        const std::optional<brete::ScanRead> scan = m_burst.enter(at);
        if (!scan)
            return false;
        Q_EMIT scanned(*scan, false);
        return true;
    }
    const QString text = key->text();
    const bool printable = !text.isEmpty() && text.at(0).isPrint() && !(key->modifiers() & kCommandModifiers);
    if (!printable || key->isAutoRepeat()) {
        m_burst.interrupt();
        return false;
    }
    QWidget *focus = QApplication::focusWidget();
    // Keys into another field are another stretch.
    if (focus != m_target) {
        m_burst.interrupt();
        m_target = focus;
    }
    const brete::ScanBurst::Start start = m_burst.type(text, at);
    if (start != brete::ScanBurst::Start::None)
        Q_EMIT began(focus, start == brete::ScanBurst::Start::Stretch);
    // A space may press the button that has the keyboard.
    if (takesText(focus) || key->key() == Qt::Key_Space)
        return false;
    return redirect(key);
}

bool ScanCatcher::hold(QKeyEvent *event, std::chrono::milliseconds at)
{
    HeldKey held{event->key(), event->modifiers(), event->text(), event->timestamp(), std::nullopt};
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool printable = !held.text.isEmpty() && held.text.at(0).isPrint() && !(held.modifiers & kCommandModifiers);
    if (enter && !(held.modifiers & kCommandModifiers)) {
        if (std::optional<brete::ScanRead> scan = m_burst.enter(at)) {
            // The stretch's keys were the scan's: one scan instead.
            m_held.remove(m_heldStretch, m_held.size() - m_heldStretch);
            held = HeldKey{};
            held.scan = std::move(scan);
        }
        m_heldStretch = m_held.size() + 1;
    } else if (printable && !event->isAutoRepeat()) {
        if (m_burst.type(held.text, at) == brete::ScanBurst::Start::Stretch)
            m_heldStretch = m_held.size();
    } else {
        m_burst.interrupt();
        m_heldStretch = m_held.size() + 1;
    }
    m_held.append(std::move(held));
    if (m_releasing) {
        // The stretch a release waits for goes on, or has just ended.
        if (stretchOpen())
            m_releaseTimer->start();
        else
            finishRelease();
    }
    return true;
}

void ScanCatcher::replayHeld()
{
    if (m_replaying)
        return;
    const QScopedValueRollback<bool> replaying(m_replaying, true);
    QPointer<ScanCatcher> self(this);
    while (self && !m_holding && !m_held.isEmpty()) {
        const HeldKey held = m_held.takeFirst();
        m_heldStretch = std::max<qsizetype>(0, m_heldStretch - 1);
        apply(held);
    }
}

void ScanCatcher::apply(const HeldKey &held)
{
    if (held.scan) {
        Q_EMIT scanned(*held.scan, true);
        return;
    }
    if (m_commands && (held.modifiers & kCommandModifiers)
        && m_commands(QKeyCombination(held.modifiers, Qt::Key(held.key))))
        return;
    QWidget *target = QApplication::focusWidget();
    if (!target || !(target == m_page || m_page->isAncestorOf(target)))
        target = m_page->window();
    QKeyEvent press(QEvent::KeyPress, held.key, held.modifiers, held.text);
    press.setTimestamp(held.timestamp);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, held.key, held.modifiers, held.text);
    release.setTimestamp(held.timestamp);
    if (QWidget *now = QApplication::focusWidget())
        QCoreApplication::sendEvent(now, &release);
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
    // The keys that follow go there: the same stretch.
    if (!m_replaying)
        m_target = field;
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                   ushort(event->count()));
    const QScopedValueRollback<bool> forwarding(m_forwarding, true);
    QCoreApplication::sendEvent(field, &copy);
    return true;
}

} // namespace bovira
