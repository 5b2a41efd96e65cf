/*
 * Opens an animal's form or record on a page stack, and wires each page's closing signal so that
 * the page is popped and the caller's callback run. The record's edit request pushes the form over
 * it, and a form that saved makes the record reload.
 */
#include "ui/cattle_page_flows.h"

#include "ui/cattle_detail_page.h"
#include "ui/cattle_form_page.h"
#include "ui/widgets/page_stack.h"

#include <QPointer>

namespace bovira {

void pushCattleForm(PageStack &stack, ServiceContainer &services, const db::CattleRow &animal,
                    std::function<void(bool saved)> closed)
{
    auto *form = new CattleFormPage(services, animal.farmId, animal);
    QPointer<PageStack> guard(&stack);
    // The page is popped only while it is on top, so that closing a covered page does not remove
    // the one above it. `closed` runs either way, even after the stack is gone.
    QObject::connect(form, &CattleFormPage::closed, form, [guard, form, closed = std::move(closed)](bool saved) {
        if (guard && guard->top() == form)
            guard->pop();
        if (closed)
            closed(saved);
    });
    stack.push(form);
}

void pushCattleRecord(PageStack &stack, ServiceContainer &services, const QString &cattleId,
                      std::function<void()> closed)
{
    auto *record = new CattleDetailPage(services, cattleId, false);
    QPointer<PageStack> guard(&stack);
    QObject::connect(record, &CattleDetailPage::closeRequested, record,
                     [guard, record, closed = std::move(closed)] {
                         if (guard && guard->top() == record)
                             guard->pop();
                         if (closed)
                             closed();
                     });
    // The form's callback may outlive the record, so it holds it weakly. The container is a plain
    // pointer and must outlive the record.
    QPointer<CattleDetailPage> recordGuard(record);
    ServiceContainer *container = &services;
    QObject::connect(record, &CattleDetailPage::editRequested, record,
                     [guard, recordGuard, container](const db::CattleRow &row) {
                         if (!guard)
                             return;
                         pushCattleForm(*guard, *container, row, [recordGuard](bool saved) {
                             if (saved && recordGuard)
                                 recordGuard->reload();
                         });
                     });
    stack.push(record);
}

} // namespace bovira
