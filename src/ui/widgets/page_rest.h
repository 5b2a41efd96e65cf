#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace bovira {

// What a page's first frame can do without (what lies below its first
// screen, the reads that fill the page), made on a later turn of the event
// loop than the rest: once `shown` (a widget of the page that paints
// whenever the page shows, such as its scroll area's content) has been
// painted, on the next turn. Neither turn then holds the window as long as
// making the whole page at once would.
//
// A key that reaches the page's window before then finds the whole page:
// the rest is made at once, before the key goes on, so that Tab, Backtab
// and the page's keys act as they do on the finished page. A click acts on
// what the first frame shows, which stays where it is.
class PageRest : public QObject
{
public:
    // `make` makes the rest, once. `forKey` says that a key waits for it:
    // what it puts on a page on screen must then show at once (a layout
    // shows what it is given there on the next turn). `shown` owns this.
    PageRest(QWidget *shown, std::function<void(bool forKey)> make);

    bool isMade() const { return m_made; }
    // Makes the rest now, if it is not made yet: for what needs it sooner.
    void make() { makeNow(false); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void makeNow(bool forKey);

    QWidget *m_shown;
    std::function<void(bool)> m_make;
    bool m_made = false;
    bool m_due = false;
};

} // namespace bovira
