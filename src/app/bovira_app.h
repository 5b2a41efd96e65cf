#pragma once

#include "config/bovira_theme.h"
#include "ui/widgets/challenge_view.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QTranslator;

class QStackedLayout;

namespace bovira {

class ServiceContainer;

// What the root is built with; tests replace the system's answers.
struct AppSetup
{
    // Makes the registration page's human-verification view.
    ChallengeFactory challengeFactory;
    // The operating system's language, normalised, for a first start.
    std::function<QString()> deviceLanguage;
    // The operating system's brightness, for the "system" theme.
    std::function<Brightness()> systemBrightness;
};

// The root of the interface: the sign-in page or the farm shell, with a
// start spinner first while a stored session is looked up and reopened (the
// sign-in page at once when the preferences say that none is kept). Each
// screen is built fresh when the route changes.
class BoviraApp : public QWidget
{
    Q_OBJECT
public:
    enum class Route { Boot, Login, Shell };
    Q_ENUM(Route)

    // Reads the preferences, and restores the session once the window has
    // painted its first frame (at once when the root is not shown).
    explicit BoviraApp(ServiceContainer &services, AppSetup setup = {}, QWidget *parent = nullptr);
    ~BoviraApp() override;

    // How long a notice about the data folder stays on screen.
    static constexpr std::chrono::milliseconds kDataFolderNoticeDuration{10000};

    Route route() const { return m_route; }
    bool preferencesLoaded() const { return m_preferencesLoaded; }
    QWidget *screen() const { return m_screen; }
    // The brightness the theme shows now.
    Brightness brightness() const { return m_brightness; }

    // Back to the sign-in page (after a sign-out).
    void goLogin();
    // Into the shell after a sign-in: clears the active farm and adopts the
    // account's language first.
    QCoro::Task<> goShell();

    // The application is asked to exit: first the work under way on its
    // pages ends (a chute record being sent, and the keys typed meanwhile),
    // the window still open and working. False when the operator chose to
    // stay, to record what was typed at the chute and not recorded.
    QCoro::Task<bool> finishWork();
    // Then: writes the "exit" backup and waits
    // for it. Never fails; a failed backup is only logged.
    QCoro::Task<> prepareExit();
    // The window was hidden: starts a "lifecycle" backup without waiting.
    void windowHidden();

Q_SIGNALS:
    void routeChanged(bovira::BoviraApp::Route route);
    // The start-up finished (whatever route it reached).
    void started();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadPreferences();
    void bootstrapWhenPainted();
    // The sign-in page, unless it is the one shown.
    void showLogin();
    void bootstrapOnce();
    QCoro::Task<> bootstrap();
    QCoro::Task<> syncLanguageFromAccount();
    QCoro::Task<> signOutQuietly();
    // Signs out, then shows the sign-in page as the start.
    QCoro::Task<> signOutToLogin();
    // Whether the user reached the farm shell meanwhile (signed in on the
    // sign-in page shown while the start waited): then the start is over.
    bool startedInTheShell();
    void switchTo(Route route);
    void applyTheme();
    void applyLocale();
    QWidget *buildScreen(Route route);

    ServiceContainer &m_services;
    AppSetup m_setup;
    QStackedLayout *m_stack;
    QPointer<QWidget> m_screen;
    Route m_route = Route::Boot;
    bool m_preferencesLoaded = false;
    bool m_windowPainted = false;
    bool m_bootstrapWaiting = false;
    bool m_bootstrapStarted = false;
    Brightness m_brightness = Brightness::Light;
    // Qt's own texts (file dialogs, standard buttons) in the chosen language.
    std::unique_ptr<QTranslator> m_qtTranslator;
};

} // namespace bovira
