#pragma once

#include <QStackedWidget>

namespace bovira {

// Pages shown one over another: a page pushes the next, which pops itself
// to return. The bottom page stays for the stack's whole life.
class PageStack : public QStackedWidget
{
    Q_OBJECT
public:
    // `base` is the bottom page; none when the caller adds it, built as the
    // stack's child so that it is styled once (addWidget).
    explicit PageStack(QWidget *base, QWidget *parent = nullptr);

    // Shows `page` on top; the stack owns it from here.
    void push(QWidget *page);
    // Removes the top page (never the bottom one) and deletes it once the
    // events in flight have been handled.
    void pop();
    // Shows `page` on top and takes it off when it emits `done` while it
    // is on top.
    template <typename Page, typename Sender, typename... Args>
    void pushUntil(Page *page, void (Sender::*done)(Args...))
    {
        connect(page, done, this, [this, page] { popIf(page); });
        push(page);
    }
    // Removes `page` when it is on top; nothing otherwise.
    void popIf(const QWidget *page);
    int depth() const { return count(); }
    QWidget *top() const { return currentWidget(); }

    // The nearest stack that holds `widget`, or none.
    static PageStack *of(const QWidget *widget);
};

} // namespace bovira
