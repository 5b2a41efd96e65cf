#pragma once

#include "data/brete/scan_burst.h"
#include "util/timer.h"

#include <QObject>
#include <QPointer>

#include <QKeyCombination>
#include <QList>

#include <chrono>
#include <functional>

class QKeyEvent;
class QLineEdit;
class QWidget;

namespace bovira {

// Catches a keyboard wedge's scans on a page, wherever the keyboard is on
// it: the reader types into the field, button or panel that has the focus,
// or into the window when nothing has it. A fast run of digits ended by
// Enter is a scan (brete::ScanBurst): its Enter goes no further and
// scanned() says what was read; the page undoes what the run typed into a
// field (began() comes before the first character of every run and says
// whether it also begins a stretch, so that the page can note what to undo).
//
// A printable key that reaches the page with no field holding the keyboard
// goes to the stray-key field, which takes the keyboard with its text
// selected, so that what follows replaces it.
//
// While the page is busy (holdKeys()), no key is lost: every key typed on
// it is held, a scan among them as one scan, and once the page is ready
// (releaseKeys()) they are applied in order, each to whatever then has the
// keyboard, or dropped, as the page says; the page's own command keys go to
// its command handler. A stretch of keys under way when the page becomes
// ready (a scan the reader is still typing) is held whole, until its Enter,
// its end or a reader's pause: a read is never split between held keys and
// live ones.
class ScanCatcher : public QObject
{
    Q_OBJECT
public:
    // Watches the keys typed on `page` for as long as it lives.
    explicit ScanCatcher(QWidget *page);
    ~ScanCatcher() override;

    void setStrayKeyField(QLineEdit *field);
    // The time of each key: the window system's time stamp of the event
    // when it has one (a busy interface thread does not bunch up keys that
    // came apart), else a monotonic clock. Tests set their own.
    using KeyClock = std::function<std::chrono::milliseconds(const QKeyEvent &)>;
    void setClock(KeyClock clock);

    // Whether the keys reaching `widget` are typed into it (a line, text or
    // number field, a drop-down), rather than pressing it.
    static bool takesText(const QWidget *widget);

    // The page's command keys (Alt+Left, Ctrl+N), as replayHeld() meets
    // them: true when the handler took the key.
    using CommandKeys = std::function<bool(QKeyCombination)>;
    void setCommandKeys(CommandKeys commands);
    // Which keys held before the first scan the page keeps on a release
    // that drops those meant for what made it busy: each entry of them (the
    // keys up to and with an Enter) whose text this says is meant for what
    // comes next. None: every one of them is dropped.
    using KeepsTyped = std::function<bool(const QString &text)>;
    void setKeepsTyped(KeepsTyped keeps);

    // What becomes of the keys held once the page is ready, from the least
    // dropped to the most.
    enum class HeldKeys {
        // Applied, in order.
        Apply,
        // Those before the first scan (or command key) were meant for what
        // made the page busy (the animal being recorded): dropped, and
        // notApplied() says which, but for the entries setKeepsTyped()
        // keeps; the rest are applied.
        FromFirstScan,
        // Dropped, every one (notApplied() says so).
        Drop,
    };

    // Holds every key typed on the page from now on, until releaseKeys().
    void holdKeys();
    // The page is ready: the keys held go as `what` says, once the stretch
    // under way (if any) has ended. Until then keys are still held; applying
    // one may make the page busy again, and the rest then wait for the next
    // release.
    void releaseKeys(HeldKeys what);
    bool isHolding() const { return m_holding; }
    int heldCount() const { return int(m_held.size()); }
    // Nothing held and nothing waiting to be.
    bool isIdle() const { return !m_holding && m_held.isEmpty(); }
    // How long a release waits for more keys of a stretch under way, after
    // the last one came (tests that drive the keys themselves lengthen it).
    void setReleaseWait(std::chrono::milliseconds wait);

Q_SIGNALS:
    // The first character of a run is about to reach `target` (the widget
    // that has the keyboard, or null); `stretch`: it begins a stretch too.
    void began(QWidget *target, bool stretch);
    // A scan; `replayed`: held while the page was busy, its keys never
    // reached a field.
    void scanned(const brete::ScanRead &read, bool replayed);
    // Keys held and dropped on release; `typed`: their text, each Enter a
    // ", " (empty when they typed none).
    void notApplied(bool all, const QString &typed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A key held while the page was busy, or a scan made of held keys.
    struct HeldKey
    {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
        quint64 timestamp = 0;
        std::optional<brete::ScanRead> scan;
    };

    bool onPage(QObject *receiver) const;
    bool redirect(QKeyEvent *event);
    bool hold(QKeyEvent *event, std::chrono::milliseconds at);
    // Whether held keys of a stretch not ended yet are the last held.
    bool stretchOpen() const { return m_heldStretch < m_held.size(); }
    void finishRelease();
    void dropBeforeFirstScan(bool all);
    // Applies the keys held, in order, until the page is busy again.
    void replayHeld();
    void apply(const HeldKey &held);

    QWidget *m_page;
    QPointer<QLineEdit> m_strayField;
    KeyClock m_clock;
    CommandKeys m_commands;
    KeepsTyped m_keepsTyped;
    brete::ScanBurst m_burst;
    // The widget the keys of the stretch went to.
    QPointer<QWidget> m_target;
    bool m_forwarding = false;
    bool m_holding = false;
    bool m_replaying = false;
    // A release waits for the stretch under way to end.
    bool m_releasing = false;
    HeldKeys m_releaseAs = HeldKeys::Apply;
    Timer *m_releaseTimer = nullptr;
    QList<HeldKey> m_held;
    // Where the held keys of the stretch under way begin.
    qsizetype m_heldStretch = 0;
};

} // namespace bovira
