#include "app/bovira_app.h"

#include "data/auth/auth_repository.h"
#include "data/auth/session_service.h"
#include "data/auth/token_store.h"
#include "data/db/data_folder_files.h"
#include "data/settings/app_preferences.h"
#include "providers/service_container.h"
#include "ui/brete_work_page.h"
#include "ui/farm_shell.h"
#include "ui/login_page.h"
#include "ui/page_routes.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/wheel_guard.h"
#include "ui/widgets/spinner.h"
#include "util/locale_codes.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QLibraryInfo>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

namespace bovira {

namespace {

QWidget *bootScreen()
{
    auto *screen = new QWidget;
    screen->setObjectName(QStringLiteral("bootScreen"));
    auto *layout = new QVBoxLayout(screen);
    layout->addWidget(new Spinner(36), 0, Qt::AlignCenter);
    return screen;
}

} // namespace

BoviraApp::BoviraApp(ServiceContainer &services, AppSetup setup, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_setup(std::move(setup))
    , m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("boviraApp"));
    if (!m_setup.deviceLanguage)
        m_setup.deviceLanguage = [] { return LocaleCodes::detectDeviceLanguage(); };
    if (!m_setup.systemBrightness)
        m_setup.systemBrightness = [] { return BoviraTheme::systemBrightness(); };
    m_stack->setContentsMargins(0, 0, 0, 0);
    WheelGuard::install(this);

    connect(&m_services.themePreference(), &StateCellBase::changed, this, &BoviraApp::applyTheme);
    connect(&m_services.localePreference(), &StateCellBase::changed, this, &BoviraApp::applyLocale);
    applyTheme();
    applyLocale();
    loadPreferences();
    // The secure store can take long to tell whether a session is kept, and
    // the first frame should be a page to work with: when the preferences
    // say that none is, the sign-in page shows at once and the store's
    // answer follows behind it; otherwise a start screen waits for it.
    const Route first = m_services.tokenStore().sessionLikelyKept() ? Route::Boot : Route::Login;
    m_screen = buildScreen(first);
    m_route = first;
    m_stack->addWidget(m_screen);
    // Its first paint is the window's first frame.
    m_screen->installEventFilter(this);
    // Messages that outlive the page that showed them (after a sign-out).
    new SnackBar(this);
    // What opening a database found in the data folder that the user must
    // hear of; shown once the opening statement is over.
    db::setDataFolderNoticeSink([self = QPointer<BoviraApp>(this)](const QString &text) {
        if (!self)
            return;
        QTimer::singleShot(0, self.data(), [self, text] {
            if (SnackBar *bar = SnackBar::of(self))
                bar->showMessage(text, kDataFolderNoticeDuration);
        });
    });
    // Once the event loop runs, so the first screen shows and whoever made
    // the root can follow its signals.
    QTimer::singleShot(0, this, [this] { bootstrapWhenPainted(); });
}

void BoviraApp::loadPreferences()
{
    AppPreferences &prefs = m_services.appPreferences();
    const QString theme = prefs.themeMode();
    const QString ear = prefs.visualTagEar();
    const QString language = prefs.preferredLanguage().value_or(m_setup.deviceLanguage());
    m_services.themePreference().set(theme);
    m_services.visualTagEar().set(ear);
    m_services.localePreference().set(language);
    m_preferencesLoaded = true;
}

void BoviraApp::bootstrapWhenPainted()
{
    if (!isVisible() || m_windowPainted) {
        bootstrapOnce();
        return;
    }
    // Reading a stored session wakes the system's secret store, which takes
    // a while: the start screen is painted first. A window that is never
    // exposed (started minimised) still starts after a second.
    m_bootstrapWaiting = true;
    QTimer::singleShot(1000, this, [this] { bootstrapOnce(); });
}

bool BoviraApp::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && watched == m_screen) {
        watched->removeEventFilter(this);
        m_windowPainted = true;
        // Once this frame has reached the screen.
        if (m_bootstrapWaiting)
            QTimer::singleShot(0, this, [this] { bootstrapOnce(); });
    }
    return QWidget::eventFilter(watched, event);
}

void BoviraApp::bootstrapOnce()
{
    if (m_bootstrapStarted)
        return;
    m_bootstrapStarted = true;
    m_bootstrapWaiting = false;
    bootstrap();
}

bool BoviraApp::startedInTheShell()
{
    if (m_route != Route::Shell)
        return false;
    Q_EMIT started();
    return true;
}

QCoro::Task<> BoviraApp::signOutToLogin()
{
    QPointer<BoviraApp> self(this);
    co_await signOutQuietly();
    if (!self)
        co_return;
    showLogin();
    Q_EMIT started();
}

QCoro::Task<> BoviraApp::bootstrap()
{
    QPointer<BoviraApp> self(this);
    bool loggedIn = false;
    try {
        loggedIn = co_await m_services.authRepository().isLoggedIn();
    } catch (const std::exception &) {
        // An unreadable store is no session.
    }
    // Signed in on the sign-in page shown while the store answered.
    if (!self || startedInTheShell())
        co_return;
    if (!loggedIn) {
        showLogin();
        Q_EMIT started();
        co_return;
    }

    std::optional<QString> username;
    try {
        username = co_await m_services.tokenStore().readUsername();
    } catch (const std::exception &) {
    }
    if (!self || startedInTheShell())
        co_return;
    if (!username || username->isEmpty()) {
        co_await signOutToLogin();
        co_return;
    }

    bool failed = false;
    try {
        co_await m_services.sessionService().openExistingSession();
        if (self)
            co_await syncLanguageFromAccount();
    } catch (const std::exception &) {
        failed = true;
    }
    if (!self || startedInTheShell())
        co_return;
    if (failed) {
        co_await signOutToLogin();
        co_return;
    }
    m_services.activeFarmId().set(std::nullopt);
    switchTo(Route::Shell);
    Q_EMIT started();
}

void BoviraApp::showLogin()
{
    // The sign-in page shown from the start keeps what was typed there.
    if (m_route != Route::Login)
        switchTo(Route::Login);
}

QCoro::Task<> BoviraApp::syncLanguageFromAccount()
{
    QPointer<BoviraApp> self(this);
    const std::optional<QString> language = co_await m_services.authRepository().fetchPreferredLanguage();
    if (!self || !language)
        co_return;
    m_services.localePreference().set(*language);
    m_services.appPreferences().setPreferredLanguage(*language);
}

QCoro::Task<> BoviraApp::signOutQuietly()
{
    // The container outlives the root: the sign-out finishes even when the
    // root has closed in the meantime.
    ServiceContainer &services = m_services;
    try {
        co_await services.sessionService().logout();
    } catch (const std::exception &) {
        // The sign-in page follows whatever the sign-out left behind.
    }
    services.username().invalidate();
    services.session().invalidate();
}

void BoviraApp::goLogin()
{
    switchTo(Route::Login);
}

QCoro::Task<> BoviraApp::goShell()
{
    QPointer<BoviraApp> self(this);
    m_services.activeFarmId().set(std::nullopt);
    co_await syncLanguageFromAccount();
    if (self)
        switchTo(Route::Shell);
}

QCoro::Task<bool> BoviraApp::finishWork()
{
    QPointer<BoviraApp> self(this);
    for (const QPointer<BreteWorkPage> page : findChildren<BreteWorkPage *>()) {
        bool close = true;
        if (page)
            close = co_await page->finishWork();
        if (!self)
            co_return true;
        if (!close)
            co_return false;
    }
    co_return true;
}

QCoro::Task<> BoviraApp::prepareExit()
{
    try {
        co_await m_services.sessionService().autoBackup(QStringLiteral("exit"));
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Backup ao sair falhou: ") + errorText(error);
    }
}

void BoviraApp::windowHidden()
{
    [](ServiceContainer &services) -> QCoro::Task<> {
        try {
            co_await services.sessionService().autoBackup(QStringLiteral("lifecycle"));
        } catch (const std::exception &) {
            // A failed life-cycle backup is not reported.
        }
    }(m_services);
}

void BoviraApp::switchTo(Route route)
{
    QWidget *next = buildScreen(route);
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    if (m_screen) {
        m_stack->removeWidget(m_screen);
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_screen = next;
    m_route = route;
    Q_EMIT routeChanged(route);
}

QWidget *BoviraApp::buildScreen(Route route)
{
    switch (route) {
    case Route::Boot:
        return bootScreen();
    case Route::Login: {
        // The sign-in's other pages go on the stack of the screen shown.
        // Built from the root down: a widget given a parent after it was
        // styled is styled again, with everything in it.
        const PageRoutes routes(m_services, [this] { return qobject_cast<PageStack *>(m_screen.data()); });
        auto *stack = new PageStack(nullptr, this);
        stack->setObjectName(QStringLiteral("loginScreen"));
        stack->addWidget(new LoginPage(m_services, routes.login([this] { goShell(); }, m_setup.challengeFactory), stack));
        return stack;
    }
    case Route::Shell: {
        auto *stack = new PageStack(nullptr, this);
        stack->setObjectName(QStringLiteral("shellScreen"));
        stack->addWidget(new FarmShell(m_services, [this] { goLogin(); }, stack));
        return stack;
    }
    }
    return bootScreen();
}

BoviraApp::~BoviraApp()
{
    db::setDataFolderNoticeSink({});
}

void BoviraApp::applyTheme()
{
    m_brightness = BoviraTheme::brightnessFor(m_services.themePreference().value(), m_setup.systemBrightness());
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        BoviraTheme::apply(*app, m_brightness);
}

void BoviraApp::applyLocale()
{
    const QLocale locale = LocaleCodes::toLocale(m_services.localePreference().value());
    QLocale::setDefault(locale);
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    auto translator = std::make_unique<QTranslator>();
    // Without the translations installed Qt keeps its English texts.
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        && QCoreApplication::installTranslator(translator.get()))
        m_qtTranslator = std::move(translator);
}

} // namespace bovira
