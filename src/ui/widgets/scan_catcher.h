#pragma once

#include "data/brete/scan_burst.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class QKeyEvent;
class QLineEdit;
class QWidget;

namespace bovira {

// Catches a keyboard wedge's scans on a page, wherever the keyboard is on
// it: the reader types into the field, button or panel that has the focus,
// or into the window when nothing has it. A fast run of characters ended by
// Enter is a scan (brete::ScanBurst): its Enter goes no further and
// scanned() says what was read; the page undoes what the run typed into a
// field (began() comes before the first character of every run, so that it
// can note what to undo).
//
// A printable key that reaches the page with no field holding the keyboard
// goes to the stray-key field, which takes the keyboard with its text
// selected, so that what follows replaces it.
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

Q_SIGNALS:
    // The first character of a run is about to reach `target` (the widget
    // that has the keyboard, or null).
    void began(QWidget *target);
    void scanned(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool onPage(QObject *receiver) const;
    bool redirect(QKeyEvent *event);

    QWidget *m_page;
    QPointer<QLineEdit> m_strayField;
    KeyClock m_clock;
    brete::ScanBurst m_burst;
    bool m_forwarding = false;
};

} // namespace bovira
