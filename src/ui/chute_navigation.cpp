/*
 * Builds the callback through which the chute start page opens a session: it asks for the current
 * page stack, pushes a new work page and ties that page's close request to taking it off again.
 */
#include "ui/chute_navigation.h"

#include "ui/brete_work_page.h"
#include "ui/widgets/page_stack.h"

#include <QPointer>

namespace bovira {

BreteHomePage::Actions chuteActions(ServiceContainer &services, std::function<PageStack *()> stack)
{
    BreteHomePage::Actions actions;
    // Only a pointer to the container is captured, so it must outlive the returned actions.
    ServiceContainer *container = &services;
    actions.openWorkPage = [container, stack = std::move(stack)](const QString &farmId, const QString &sessionId,
                                                                 const QString &name, bool readOnly) -> QWidget * {
        PageStack *shown = stack ? stack() : nullptr;
        if (!shown)
            return nullptr;
        QPointer<PageStack> guardedStack(shown);
        auto *page = new BreteWorkPage(*container, farmId, sessionId, name, readOnly);
        QObject::connect(page, &BreteWorkPage::closeRequested, shown, [guardedStack, page] {
            if (guardedStack && guardedStack->top() == page)
                guardedStack->pop();
        });
        shown->push(page);
        return page;
    };
    return actions;
}

} // namespace bovira
