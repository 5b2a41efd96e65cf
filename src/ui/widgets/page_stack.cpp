/*
 * Keeps pages in a stacked widget with the highest index as the top: push appends a page and shows
 * it, pop removes the last and shows the one below.
 */
#include "ui/widgets/page_stack.h"

namespace bovira {

PageStack::PageStack(QWidget *base, QWidget *parent)
    : QStackedWidget(parent)
{
    if (base)
        addWidget(base);
}

void PageStack::push(QWidget *page)
{
    setCurrentIndex(addWidget(page));
    page->setFocus();
}

void PageStack::pop()
{
    if (count() <= 1)
        return;
    QWidget *page = widget(count() - 1);
    // Removing a page does not delete it, hence the steps that follow.
    removeWidget(page);
    page->hide();
    page->deleteLater();
    setCurrentIndex(count() - 1);
}

void PageStack::popIf(const QWidget *page)
{
    if (top() == page)
        pop();
}

PageStack *PageStack::of(const QWidget *widget)
{
    // Starts at the parent, so a stack never finds itself.
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *stack = qobject_cast<PageStack *>(w))
            return stack;
    }
    return nullptr;
}

} // namespace bovira
