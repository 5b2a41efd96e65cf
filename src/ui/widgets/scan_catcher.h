#pragma once

#include "data/brete/scan_burst.h"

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
// While the page is busy (setHolding()), no key is lost: every key typed on
// it is held, a scan among them as one scan, and they are applied in order
// by replayHeld() once the page is ready, each to whatever then has the
// keyboard; the page's own command keys go to its command handler.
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

    // Holds every key typed on the page from now on, until setHolding(false).
    void setHolding(bool holding);
    bool isHolding() const { return m_holding; }
    // Applies the keys held, in order, until the page is busy again (one of
    // them may start what makes it so): the rest stay held for the next call.
    void replayHeld();
    // Drops the keys held; how many there were.
    int dropHeld();
    int heldCount() const { return int(m_held.size()); }

Q_SIGNALS:
    // The first character of a run is about to reach `target` (the widget
    // that has the keyboard, or null); `stretch`: it begins a stretch too.
    void began(QWidget *target, bool stretch);
    // A scan; `replayed`: held while the page was busy, its keys never
    // reached a field.
    void scanned(const brete::ScanRead &read, bool replayed);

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
    bool hold(QKeyEvent *event);
    void apply(const HeldKey &held);

    QWidget *m_page;
    QPointer<QLineEdit> m_strayField;
    KeyClock m_clock;
    CommandKeys m_commands;
    brete::ScanBurst m_burst;
    // The widget the keys of the stretch went to.
    QPointer<QWidget> m_target;
    bool m_forwarding = false;
    bool m_holding = false;
    bool m_replaying = false;
    QList<HeldKey> m_held;
    // Where the held keys of the stretch under way begin.
    qsizetype m_heldStretch = 0;
};

} // namespace bovira
