#pragma once

#include "data/db/tables/cattle.h"
#include "ui/brete_home_page.h"
#include "ui/cattle_list_page.h"
#include "ui/finance_home_page.h"
#include "ui/login_page.h"
#include "ui/map_page.h"
#include "ui/reports_page.h"
#include "ui/settings_page.h"
#include "ui/widgets/challenge_view.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace bovira {

class BackupPage;
class BreteWorkPage;
class CattleDetailPage;
class CattleFormPage;
class CreateFarmPage;
class ForgotPasswordPage;
class PageStack;
class RegisterPage;
class ReportDetailPage;
class ServiceContainer;

// The ways from one page to the next. A route builds the page it leads to,
// shows it on top of the page stack and takes it off again when that page
// says it is done. Whoever hosts a screen (the shell, or the root for the
// sign-in) hands them to its pages as their actions, so that no page builds
// or shows another. A copy is as good as the original: the actions keep
// copies.
class PageRoutes
{
public:
    // `stack` gives the stack the pages go on when a route is taken; with
    // none, a route shows nothing and gives none.
    PageRoutes(ServiceContainer &services, std::function<PageStack *()> stack);

    // --- what each page is given -----------------------------------------------

    // `loggedIn` runs after a sign-in, or after a registration that signed
    // in once its page is gone; `challenge` makes the registration page's
    // human-verification view.
    LoginPage::Actions login(std::function<void()> loggedIn, ChallengeFactory challenge) const;
    // `logout` is the shell's own sign-out.
    CattleListPage::Actions herd(std::function<void()> logout) const;
    SettingsPage::Actions settings() const;
    ReportsPage::Actions reports() const;
    MapPage::Actions map() const;
    FinanceHomePage::Actions finance() const;
    BreteHomePage::Actions chute() const;

    // --- the routes ---------------------------------------------------------------

    RegisterPage *openRegister(ChallengeFactory challenge, std::function<void()> loggedIn) const;
    ForgotPasswordPage *openForgotPassword() const;
    BackupPage *openBackup() const;
    // The form of a new animal (of the farm, when there is one) or of an
    // existing one; `closed` hears whether it saved, once it is off.
    CattleFormPage *openCattleForm(const std::optional<QString> &farmId, const std::optional<db::CattleRow> &animal,
                                   std::function<void(bool saved)> closed = {}) const;
    // The record of an animal on the stack; its "Editar" opens the form over
    // it, and the record reads its animal again after a save. `closed` runs
    // once it is off.
    CattleDetailPage *openCattleRecord(const QString &cattleId, std::function<void()> closed = {}) const;
    // The record of an animal shown inside the herd page (not on the stack).
    CattleDetailPage *makeEmbeddedRecord(const QString &cattleId) const;
    // The settings; `closed` runs once they are off.
    SettingsPage *openSettings(std::function<void()> closed = {}) const;
    // The form of another farm, from the settings: `notice` shows its
    // messages; `closed` runs once it is off, the farm created or not. Once
    // closed, nothing more of the page is heard.
    CreateFarmPage *openCreateFarm(std::function<void(const QString &)> notice, std::function<void()> closed) const;
    ReportDetailPage *openReport(const QString &reportId) const;
    // The finance pages of a farm.
    QWidget *openTransaction(bool sale, const QString &farmId) const;
    QWidget *openHistory(const QString &farmId, const std::optional<QString> &transactionId) const;
    QWidget *openExpense(const QString &farmId) const;
    QWidget *openDailyCost(const QString &farmId) const;
    QWidget *openSeason(const QString &farmId) const;
    QWidget *openCocho(const QString &farmId) const;
    // The work page of a chute session, off again on "← Sessões" or once
    // the session is completed.
    BreteWorkPage *openChuteSession(const QString &farmId, const QString &sessionId, const QString &name,
                                    bool readOnly) const;

private:
    PageStack *stack() const;
    // The farm page of that type over the stack, off when it is closed.
    template <typename Page>
    Page *openFarmPage(const QString &farmId) const;

    ServiceContainer *m_services;
    std::function<PageStack *()> m_stack;
};

} // namespace bovira
