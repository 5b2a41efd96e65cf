/*
 * Builds the pages a user moves to, puts them on a page stack and takes them off again when they
 * signal that they are done. The work has two halves: one set of methods packs lambdas into the
 * `Actions` structs that pages are constructed with, and the other set opens the pages those
 * lambdas lead to. Control runs from a page's action to a route, which fetches the current stack,
 * builds the page, connects its closing signal and pushes it. The lambdas hold copies of the
 * routes object, so what the copies share is the service container and the stack getter's target.
 */
#include "ui/page_routes.h"

#include "providers/service_container.h"
#include "ui/backup_page.h"
#include "ui/brete_work_page.h"
#include "ui/cattle_detail_page.h"
#include "ui/cattle_form_page.h"
#include "ui/create_farm_page.h"
#include "ui/finance_cocho_page.h"
#include "ui/finance_cost_params_page.h"
#include "ui/finance_expense_page.h"
#include "ui/finance_history_page.h"
#include "ui/finance_season_page.h"
#include "ui/finance_tx_page.h"
#include "ui/forgot_password_page.h"
#include "ui/register_page.h"
#include "ui/report_detail_page.h"
#include "ui/widgets/page_stack.h"

#include <QPointer>

namespace bovira {

// The container is kept as a pointer and is not owned, so it has to outlive this object and the
// copies made for the actions, which read it again whenever a page is built.
PageRoutes::PageRoutes(ServiceContainer &services, std::function<PageStack *()> stack)
    : m_services(&services)
    , m_stack(std::move(stack))
{
}

// Asks the getter anew on every call instead of remembering a stack, so a route follows whatever
// stack the host has at that moment. An empty getter counts as having no stack, and the routes
// then return null before building a page.
PageStack *PageRoutes::stack() const
{
    return m_stack ? m_stack() : nullptr;
}

// --- what each page is given -------------------------------------------------------

LoginPage::Actions PageRoutes::login(std::function<void()> loggedIn, ChallengeFactory challenge) const
{
    // `loggedIn` is copied here, not moved, because the registration action below needs it as
    // well.
    LoginPage::Actions actions;
    actions.loggedIn = loggedIn;
    // Each lambda captures `*this` by value: the page may call it long after the PageRoutes object
    // that made it has gone. The lambda is not mutable, so opening the registration page passes
    // copies of `challenge` and `loggedIn`, and the action can be used again.
    actions.openRegister = [routes = *this, challenge = std::move(challenge), loggedIn] {
        routes.openRegister(challenge, loggedIn);
    };
    actions.openForgotPassword = [routes = *this] { routes.openForgotPassword(); };
    return actions;
}

CattleListPage::Actions PageRoutes::herd(std::function<void()> logout) const
{
    CattleListPage::Actions actions;
    actions.logout = std::move(logout);
    actions.openBackup = [routes = *this] { routes.openBackup(); };
    // The herd page chooses between a new animal and an existing one by what it passes in
    // `animal`; both go through the same route, and `closed` is handed on to report whether there
    // was a save.
    actions.openForm = [routes = *this](const std::optional<QString> &farmId,
                                        const std::optional<db::CattleRow> &animal,
                                        std::function<void(bool)> closed) {
        routes.openCattleForm(farmId, animal, std::move(closed));
    };
    actions.makeRecord = [routes = *this](const QString &cattleId) { return routes.makeEmbeddedRecord(cattleId); };
    return actions;
}

MapPage::Actions PageRoutes::map() const
{
    MapPage::Actions actions;
    // The map knows the animal already, so the farm for the form comes from the row itself.
    actions.editCattle = [routes = *this](const db::CattleRow &animal, std::function<void(bool)> closed) {
        routes.openCattleForm(animal.farmId, animal, std::move(closed));
    };
    actions.openCattleRecord = [routes = *this](const QString &cattleId, std::function<void()> closed) {
        routes.openCattleRecord(cattleId, std::move(closed));
    };
    return actions;
}

SettingsPage::Actions PageRoutes::settings() const
{
    SettingsPage::Actions actions;
    actions.openBackup = [routes = *this] { routes.openBackup(); };
    actions.openCreateFarm = [routes = *this](std::function<void(const QString &)> notice,
                                              std::function<void()> closed) {
        routes.openCreateFarm(std::move(notice), std::move(closed));
    };
    return actions;
}

ReportsPage::Actions PageRoutes::reports() const
{
    ReportsPage::Actions actions;
    // A null from the route, given when there is no stack, reaches the reports page unchanged, so
    // the caller must expect it.
    actions.openReport = [routes = *this](const QString &reportId) -> QWidget * {
        return routes.openReport(reportId);
    };
    return actions;
}

FinanceHomePage::Actions PageRoutes::finance() const
{
    FinanceHomePage::Actions actions;
    // These lambdas return the route's page to the finance home page, or null when there was no
    // stack to show it on.
    actions.openTransaction = [routes = *this](bool sale, const QString &farmId) {
        return routes.openTransaction(sale, farmId);
    };
    actions.openHistory = [routes = *this](const QString &farmId, const std::optional<QString> &transactionId) {
        return routes.openHistory(farmId, transactionId);
    };
    actions.openExpense = [routes = *this](const QString &farmId) { return routes.openExpense(farmId); };
    actions.openDailyCost = [routes = *this](const QString &farmId) { return routes.openDailyCost(farmId); };
    actions.openSeason = [routes = *this](const QString &farmId) { return routes.openSeason(farmId); };
    actions.openCocho = [routes = *this](const QString &farmId) { return routes.openCocho(farmId); };
    return actions;
}

BreteHomePage::Actions PageRoutes::chute() const
{
    BreteHomePage::Actions actions;
    actions.openWorkPage = [routes = *this](const QString &farmId, const QString &sessionId, const QString &name,
                                            bool readOnly) -> QWidget * {
        return routes.openChuteSession(farmId, sessionId, name, readOnly);
    };
    return actions;
}

// --- the routes ---------------------------------------------------------------------

RegisterPage *PageRoutes::openRegister(ChallengeFactory challenge, std::function<void()> loggedIn) const
{
    PageStack *stack = this->stack();
    if (!stack)
        return nullptr;
    // The callback belongs to the registration page and runs after network calls, so the stack is
    // held through a QPointer and checked again instead of being assumed alive.
    QPointer<PageStack> guard(stack);
    auto *page = new RegisterPage(*m_services, std::move(challenge), [guard, loggedIn = std::move(loggedIn)] {
        // The page comes off before `loggedIn` runs, so the host reacts to the sign-in with the
        // registration page already out of the way.
        if (guard)
            guard->pop();
        if (loggedIn)
            loggedIn();
    });
    // Covers leaving without a sign-in: `closeRequested` takes the page off and `loggedIn` is not
    // called.
    stack->pushUntil(page, &RegisterPage::closeRequested);
    return page;
}

ForgotPasswordPage *PageRoutes::openForgotPassword() const
{
    PageStack *stack = this->stack();
    if (!stack)
        return nullptr;
    auto *page = new ForgotPasswordPage(m_services->authRepository());
    stack->pushUntil(page, &ForgotPasswordPage::closeRequested);
    return page;
}

BackupPage *PageRoutes::openBackup() const
{
    PageStack *stack = this->stack();
    if (!stack)
        return nullptr;
    auto *page = new BackupPage(*m_services);
    stack->pushUntil(page, &BackupPage::closeRequested);
    return page;
}

CattleFormPage *PageRoutes::openCattleForm(const std::optional<QString> &farmId,
                                           const std::optional<db::CattleRow> &animal,
                                           std::function<void(bool saved)> closed) const
{
    PageStack *stack = this->stack();
    if (!stack)
        return nullptr;
    // Made on the stack: the page is polished once, in its place.
    auto *form = new CattleFormPage(*m_services, farmId, animal, stack);
    // With the stack as context object, Qt drops this connection when the stack is destroyed,
    // which is why the lambda can hold it as a raw pointer. The form is popped before `closed`
    // runs, so a callback that refreshes or opens something finds the form already off.
    QObject::connect(form, &CattleFormPage::closed, stack, [stack, form, closed = std::move(closed)](bool saved) {
        stack->popIf(form);
        if (closed)
            closed(saved);
    });
    stack->push(form);
    return form;
}

CattleDetailPage *PageRoutes::openCattleRecord(const QString &cattleId, std::function<void()> closed) const
{
    PageStack *stack = this->stack();
    if (!stack)
        return nullptr;
    // False marks a record shown on the stack; makeEmbeddedRecord() passes true for the one shown
    // inside the herd page.
    auto *record = new CattleDetailPage(*m_services, cattleId, false);
    QObject::connect(record, &CattleDetailPage::closeRequested, stack,
                     [stack, record, closed = std::move(closed)] {
                         stack->popIf(record);
                         if (closed)
                             closed();
                     });
    // The edit form's callback is kept by the form's own connection, not by the record, so it may
    // run when the record no longer exists. The QPointer turns null in that case and the reload is
    // skipped.
    QPointer<CattleDetailPage> guard(record);
    QObject::connect(record, &CattleDetailPage::editRequested, record,
                     [routes = *this, guard](const db::CattleRow &row) {
                         // Opens the form above the record, which stays on the stack below it. A
                         // form closed without saving leaves the record as it was, with no reload.
                         routes.openCattleForm(row.farmId, row, [guard](bool saved) {
                             if (saved && guard)
                                 guard->reload();
                         });
                     });
    stack->push(record);
    return record;
}

CattleDetailPage *PageRoutes::makeEmbeddedRecord(const QString &cattleId) const
{
    // Created without a parent and not pushed, so the caller has to place it in a layout or give
    // it a parent to own it.
    return new CattleDetailPage(*m_services, cattleId, true);
}

SettingsPage *PageRoutes::openSettings(std::function<void()> closed) const
{
    PageStack *stack = this->stack();
    if (!stack)
        return nullptr;
    // The settings page gets its actions from these same routes, so a backup page or farm form
    // opened from it goes on the stack this getter returns.
    auto *page = new SettingsPage(*m_services, settings());
    QObject::connect(page, &SettingsPage::closeRequested, stack, [stack, page, closed = std::move(closed)] {
        stack->popIf(page);
        if (closed)
            closed();
    });
    stack->push(page);
    return page;
}

CreateFarmPage *PageRoutes::openCreateFarm(std::function<void(const QString &)> notice,
                                           std::function<void()> closed) const
{
    PageStack *stack = this->stack();
    if (!stack)
        return nullptr;
    auto *page = new CreateFarmPage(m_services->farmRepository(), true);
    // One closing step serves both ways out, a cancelled form and a created farm. Each connection
    // below stores its own copy of the lambda, including `closed`.
    const auto close = [stack, page, closed = std::move(closed)] {
        // Cuts the page's connections to the stack first. If `farmCreated` is followed by
        // `closeRequested`, the second signal finds no receiver, so `closed` runs once and later
        // snack bar texts are not passed on.
        page->disconnect(stack);
        stack->popIf(page);
        if (closed)
            closed();
    };
    QObject::connect(page, &CreateFarmPage::closeRequested, stack, close);
    QObject::connect(page, &CreateFarmPage::farmCreated, stack, close);
    // Uses the stack as context like the two connections above, so the disconnect in `close` ends
    // the notices too.
    QObject::connect(page, &CreateFarmPage::snackBarRequested, stack, [notice = std::move(notice)](const QString &text) {
        if (notice)
            notice(text);
    });
    stack->push(page);
    return page;
}

ReportDetailPage *PageRoutes::openReport(const QString &reportId) const
{
    PageStack *stack = this->stack();
    if (!stack)
        return nullptr;
    auto *page = new ReportDetailPage(*m_services, reportId);
    stack->pushUntil(page, &ReportDetailPage::closeRequested);
    return page;
}

QWidget *PageRoutes::openTransaction(bool sale, const QString &farmId) const
{
    PageStack *stack = this->stack();
    if (!stack)
        return nullptr;
    // Made on the stack: the page is polished once, in its place.
    auto *page = new FinanceTxPage(*m_services, sale, farmId, stack);
    stack->pushUntil(page, &FinanceTxPage::closed);
    return page;
}

QWidget *PageRoutes::openHistory(const QString &farmId, const std::optional<QString> &transactionId) const
{
    PageStack *stack = this->stack();
    if (!stack)
        return nullptr;
    auto *page = new FinanceHistoryPage(*m_services, farmId, transactionId);
    stack->pushUntil(page, &FinanceHistoryPage::closeRequested);
    return page;
}

// Shared by the four finance pages that need just a farm. `Page` must have a constructor taking
// the services, an optional farm id and the parent, and a `closed` signal. The body is in this
// source file, so a new page type has to be instantiated here, as the methods below do.
template <typename Page>
Page *PageRoutes::openFarmPage(const QString &farmId) const
{
    PageStack *stack = this->stack();
    if (!stack)
        return nullptr;
    // Made on the stack: the page is polished once, in its place.
    auto *page = new Page(*m_services, std::optional<QString>(farmId), stack);
    stack->pushUntil(page, &Page::closed);
    return page;
}

QWidget *PageRoutes::openExpense(const QString &farmId) const
{
    // The concrete page type is named here and goes out as a plain QWidget, so callers don't
    // depend on the page's class.
    return openFarmPage<FinanceExpensePage>(farmId);
}

QWidget *PageRoutes::openDailyCost(const QString &farmId) const
{
    return openFarmPage<FinanceCostParamsPage>(farmId);
}

QWidget *PageRoutes::openSeason(const QString &farmId) const
{
    return openFarmPage<FinanceSeasonPage>(farmId);
}

QWidget *PageRoutes::openCocho(const QString &farmId) const
{
    return openFarmPage<FinanceCochoPage>(farmId);
}

// `readOnly` is handed to the page as it comes; the route opens and closes a read-only session in
// the same way as an editable one.
BreteWorkPage *PageRoutes::openChuteSession(const QString &farmId, const QString &sessionId, const QString &name,
                                            bool readOnly) const
{
    PageStack *stack = this->stack();
    if (!stack)
        return nullptr;
    // Made on the stack: the page is styled once, in its place.
    auto *page = new BreteWorkPage(*m_services, farmId, sessionId, name, readOnly, stack);
    stack->pushUntil(page, &BreteWorkPage::closeRequested);
    return page;
}

} // namespace bovira
