#include "app/bovira_app.h"
#include "app/main_window.h"
#include "app/server_environment.h"
#include "l10n/app_localizations.h"
#include "data/auth/session_service.h"
#include "data/auth/token_store.h"
#include "data/db/local_database.h"
#include "data/settings/app_preferences.h"
#include "support/app_fixture.h"
#include "support/grab.h"
#include "ui/dashboard_page.h"
#include "ui/farm_shell.h"
#include "ui/forgot_password_page.h"
#include "ui/login_page.h"
#include "ui/register_page.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"
#include "util/bovira_paths.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

using namespace bovira;
using namespace std::chrono_literals;

namespace {

// How long a step that writes files (a backup, a database) may take on a
// loaded machine; the waits end as soon as it is done.
constexpr int kSettleMs = 30000;

// Calls `onEvent` whenever `watched` receives an event of `type`.
class EventWatch : public QObject
{
public:
    EventWatch(QObject *watched, QEvent::Type type, std::function<void()> onEvent)
        : m_type(type)
        , m_onEvent(std::move(onEvent))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            m_onEvent();
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_onEvent;
};

} // namespace

class TestBoviraApp : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<BoviraApp> m_app;
    QString m_deviceLanguage = QStringLiteral("pt-BR");
    Brightness m_systemBrightness = Brightness::Light;

    AppSetup setup()
    {
        AppSetup s;
        s.deviceLanguage = [this] { return m_deviceLanguage; };
        s.systemBrightness = [this] { return m_systemBrightness; };
        return s;
    }

    // Builds the root and waits until it has left the start screen.
    void start()
    {
        m_app = std::make_unique<BoviraApp>(*m_fx->services, setup());
        m_app->resize(800, 700);
        m_app->show();
        QVERIFY(m_app->route() == BoviraApp::Route::Boot || m_app->route() == BoviraApp::Route::Login);
        QSignalSpy started(m_app.get(), &BoviraApp::started);
        QVERIFY(started.wait(kSettleMs));
        QVERIFY(m_app->preferencesLoaded());
    }

    // Starts with Ana's stored session and waits until her farm has loaded.
    FarmShell *startIntoTheFarm()
    {
        m_fx->storeSession(QStringLiteral("A"), QStringLiteral("ana"));
        m_fx->server.onJson("GET", "/farms/", 200, R"([{"id":"F1","name":"Boa Vista"}])");
        start();
        if (m_app->route() != BoviraApp::Route::Shell)
            return nullptr;
        auto *shell = m_app->screen()->findChild<FarmShell *>();
        if (!shell || !QTest::qWaitFor([shell] { return !shell->isLoading(); }, 10000))
            return nullptr;
        return shell;
    }

    bool removedSecrets() const
    {
        return m_fx->secure->calls.contains(QStringLiteral("remove ") + TokenStore::kAccessKey);
    }

    void answerUserLanguage(const char *language)
    {
        m_fx->server.onJson("GET", "/auth/user/", 200,
                            QByteArray(R"({"username":"ana","preferred_language":")") + language + "\"}");
    }

private Q_SLOTS:
    void init()
    {
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        m_deviceLanguage = QStringLiteral("pt-BR");
        m_systemBrightness = Brightness::Light;
    }

    void cleanup()
    {
        m_app.reset();
        m_fx.reset();
    }

    // The first frame is a page to work with when the preferences say that
    // no session is kept; the secure store's answer, which follows, decides
    // where the start ends. What was typed on a sign-in page shown from the
    // start stays when the store has no session.
    // The servers of a run come from the environment when it names them,
    // else from the build; an address that would carry a sign-in in the
    // clear to another machine, or that is no server's, is refused in words.
    void serverAddressesFromTheEnvironment_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("api");     // the REST server taken ("" for the build's)
        QTest::addColumn<QString>("osm");     // the OSM tiles taken ("" for the build's)
        QTest::addColumn<QString>("refusal"); // part of the words, "" when taken
        QTest::newRow("nothing named") << "" << "" << "" << "" << "";
        QTest::newRow("a local demo server")
            << "BOVIRA_API_BASE_URL" << "http://127.0.0.1:8765/api/v1/" << "http://127.0.0.1:8765/api/v1" << ""
            << "";
        QTest::newRow("localhost by name")
            << "BOVIRA_API_BASE_URL" << "http://localhost:9000/api/v1" << "http://localhost:9000/api/v1" << "" << "";
        QTest::newRow("another server over https")
            << "BOVIRA_API_BASE_URL" << "https://staging.example.test/x/api/v1" << "https://staging.example.test/x/api/v1"
            << "" << "";
        QTest::newRow("plain http to another machine")
            << "BOVIRA_API_BASE_URL" << "http://192.0.2.7:8765/api/v1" << "" << "" << "só um servidor desta máquina";
        QTest::newRow("a path that is no REST server's")
            << "BOVIRA_API_BASE_URL" << "http://127.0.0.1:8765/" << "" << "" << "/api/v1";
        QTest::newRow("no address at all") << "BOVIRA_API_BASE_URL" << "demo" << "" << "" << "endereço completo";
        QTest::newRow("another scheme") << "BOVIRA_API_BASE_URL" << "ftp://127.0.0.1/api/v1" << "" << ""
                                        << "http ou https";
        QTest::newRow("a tile server") << "BOVIRA_TILES_OSM_URL" << "http://127.0.0.1:9001/osm" << ""
                                       << "http://127.0.0.1:9001/osm" << "";
        QTest::newRow("a sign-in in the address")
            << "BOVIRA_API_BASE_URL" << "https://ana:s3cr3t-pw@staging.example.test/api/v1" << "" << ""
            << "https://***@staging.example.test/api/v1: tire a consulta";
        QTest::newRow("a sign-in in an address that is no address")
            << "BOVIRA_API_BASE_URL" << "http://ana:s3cr3t-pw@[bad/api/v1" << "" << "" << "http://***@[bad/api/v1";
    }

    void serverAddressesFromTheEnvironment()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, api);
        QFETCH(QString, osm);
        QFETCH(QString, refusal);
        const ServerEnvironment servers = readServerEnvironment([&](const char *name) {
            return QLatin1String(name) == variable ? value : QString();
        });
        if (!refusal.isEmpty()) {
            QVERIFY2(servers.refusal.contains(refusal), qPrintable(servers.refusal));
            QVERIFY(servers.refusal.startsWith(variable + QLatin1Char('=')));
            // Told in the interface's language, and never with a password.
            const QString english = servers.refusalMessage(appLocalizationsFor(QStringLiteral("en")));
            QVERIFY2(english.startsWith(QStringLiteral("Server address refused: ") + variable + QLatin1Char('=')),
                     qPrintable(english));
            QVERIFY(!english.contains(QStringLiteral("tire")) && !english.contains(QStringLiteral("servidor")));
            for (const QString &text : {servers.refusal, english})
                QVERIFY2(!text.contains(QStringLiteral("s3cr3t")), qPrintable(text));
        } else {
            QCOMPARE(servers.refusal, QString());
            QVERIFY(!servers.refused);
        }
        const QUrl buildApi = api::ApiConfig::fromBuild().baseUrl;
        QCOMPARE(servers.api.baseUrl.toString(), api.isEmpty() ? buildApi.toString() : api);
        QCOMPARE(servers.apiFromEnvironment, !api.isEmpty());
        // Another server's tokens are kept apart from the build server's.
        QCOMPARE(servers.secureStoreService(), api.isEmpty() ? QStringLiteral("bovira") : QStringLiteral("bovira ") + api);
        QCOMPARE(servers.tiles.osm.toString(), osm.isEmpty() ? map::TileHosts::fromBuild().osm.toString() : osm);
        QCOMPARE(servers.tiles.esri, map::TileHosts::fromBuild().esri);
        // And so is its data: a folder of its own, one plain name, named
        // after the address (another port, another folder).
        const QString folder = servers.dataFolderName();
        if (api.isEmpty()) {
            QCOMPARE(folder, QString());
        } else {
            QVERIFY2(QRegularExpression(QStringLiteral("^[a-z0-9][a-z0-9._-]*-[0-9a-f]{10}$")).match(folder).hasMatch(),
                     qPrintable(folder));
            QVERIFY2(folder.startsWith(QUrl(api).host()), qPrintable(folder));
            QUrl elsewhere(api);
            elsewhere.setPort(elsewhere.port(443) + 1);
            ServerEnvironment other = servers;
            other.api.baseUrl = elsewhere;
            QVERIFY(other.dataFolderName() != folder);
        }
    }

    void firstScreenFollowsTheKeptSessionHint_data()
    {
        QTest::addColumn<QVariant>("hint");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<BoviraApp::Route>("first");
        QTest::addColumn<BoviraApp::Route>("last");
        using R = BoviraApp::Route;
        QTest::newRow("fresh data folder") << QVariant() << QString() << false << R::Login << R::Login;
        QTest::newRow("signed out before") << QVariant(false) << QStringLiteral("ana") << false << R::Login << R::Login;
        QTest::newRow("session kept") << QVariant(true) << QStringLiteral("ana") << true << R::Boot << R::Shell;
        QTest::newRow("kept, but the store lost it") << QVariant(true) << QStringLiteral("ana") << false << R::Boot
                                                     << R::Login;
        QTest::newRow("no hint yet, someone signed in") << QVariant() << QStringLiteral("ana") << true << R::Boot
                                                        << R::Shell;
        QTest::newRow("no hint yet, nobody signed in") << QVariant() << QString() << true << R::Login << R::Shell;
    }

    void firstScreenFollowsTheKeptSessionHint()
    {
        QFETCH(QVariant, hint);
        QFETCH(QString, owner);
        QFETCH(bool, stored);
        QFETCH(BoviraApp::Route, first);
        QFETCH(BoviraApp::Route, last);
        if (stored) {
            m_fx->storeSession(QStringLiteral("A"), QStringLiteral("ana"));
            m_fx->server.onJson("GET", "/farms/", 200, R"([{"id":"F1","name":"Boa Vista"}])");
        }
        if (hint.isValid())
            m_fx->settings->setValue(TokenStore::kSessionKeptKey, hint);
        else
            m_fx->settings->remove(TokenStore::kSessionKeptKey);
        if (!owner.isEmpty())
            m_fx->services->tokenStore().setDataOwner(owner);

        m_app = std::make_unique<BoviraApp>(*m_fx->services, setup());
        QCOMPARE(m_app->route(), first);
        QLineEdit *identifier = m_app->screen()->findChild<QLineEdit *>(QStringLiteral("identifier"));
        QCOMPARE(identifier != nullptr, first == BoviraApp::Route::Login);
        if (identifier)
            identifier->setText(QStringLiteral("maria"));
        QSignalSpy started(m_app.get(), &BoviraApp::started);
        m_app->resize(800, 700);
        m_app->show();
        QVERIFY(started.wait(kSettleMs));
        QCOMPARE(m_app->route(), last);
        if (last == BoviraApp::Route::Login) {
            identifier = m_app->screen()->findChild<QLineEdit *>(QStringLiteral("identifier"));
            QVERIFY(identifier);
            QCOMPARE(identifier->text(), first == BoviraApp::Route::Login ? QStringLiteral("maria") : QString());
        }
    }

    void firstStartTakesTheDeviceLanguage()
    {
        m_deviceLanguage = QStringLiteral("en");
        start();
        QCOMPARE(m_app->route(), BoviraApp::Route::Login);
        QCOMPARE(m_fx->services->localePreference().value(), QStringLiteral("en"));
        QCOMPARE(m_app->screen()->findChild<QPushButton *>(QStringLiteral("signInButton"))->text(),
                 QStringLiteral("Sign in"));
        QCOMPARE(QLocale().language(), QLocale::English);
        QCOMPARE(m_fx->services->themePreference().value(), QStringLiteral("system"));
        QCOMPARE(m_fx->services->visualTagEar().value(), QStringLiteral("left"));
    }

    // The sign-in's links open their pages over it, on the sign-in screen,
    // and each page's way back returns to it.
    void signInLinksOpenTheirPages()
    {
        m_fx->server.onJson("GET", "/auth/public-config/", 200, "{}");
        start();
        QCOMPARE(m_app->route(), BoviraApp::Route::Login);
        auto *screen = qobject_cast<PageStack *>(m_app->screen());
        QVERIFY(screen);
        QWidget *login = screen->top();
        QVERIFY(qobject_cast<LoginPage *>(login));

        QTest::mouseClick(login->findChild<QPushButton *>(QStringLiteral("forgotLink")), Qt::LeftButton);
        QCOMPARE(screen->depth(), 2);
        QVERIFY(qobject_cast<ForgotPasswordPage *>(screen->top()));
        QTest::mouseClick(screen->top()->findChild<QPushButton *>(QStringLiteral("backLink")), Qt::LeftButton);
        QCOMPARE(screen->depth(), 1);

        QTest::mouseClick(login->findChild<QPushButton *>(QStringLiteral("registerLink")), Qt::LeftButton);
        QCOMPARE(screen->depth(), 2);
        QVERIFY(qobject_cast<RegisterPage *>(screen->top()));
        QTest::mouseClick(screen->top()->findChild<QPushButton *>(QStringLiteral("signInLink")), Qt::LeftButton);
        QCOMPARE(screen->depth(), 1);
        QCOMPARE(screen->top(), login);
        QCOMPARE(m_app->route(), BoviraApp::Route::Login);
    }

    // Qt's own dialogs and buttons speak the chosen language and follow a
    // change of it.
    void qtTextsFollowTheLanguage()
    {
        start();
        QCOMPARE(m_fx->services->localePreference().value(), QStringLiteral("pt-BR"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Save"), QStringLiteral("Salvar"));
        m_fx->services->localePreference().set(QStringLiteral("es"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Save"), QStringLiteral("Guardar"));
        m_fx->services->localePreference().set(QStringLiteral("en"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Save"), QStringLiteral("Save"));
        m_app.reset();
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Save"), QStringLiteral("Save"));
    }

    void storedPreferencesWin()
    {
        AppPreferences prefs(*m_fx->settings);
        prefs.setPreferredLanguage(QStringLiteral("es"));
        prefs.setVisualTagEar(QStringLiteral("both"));
        prefs.setThemeMode(QStringLiteral("dark"));
        m_deviceLanguage = QStringLiteral("en");
        start();
        QCOMPARE(m_fx->services->localePreference().value(), QStringLiteral("es"));
        QCOMPARE(m_fx->services->visualTagEar().value(), QStringLiteral("both"));
        QCOMPARE(m_app->brightness(), Brightness::Dark);
    }

    void themeFollowsThePreference_data()
    {
        QTest::addColumn<QString>("preference");
        QTest::addColumn<Brightness>("system");
        QTest::addColumn<Brightness>("shown");
        QTest::newRow("dark on a light system") << "dark" << Brightness::Light << Brightness::Dark;
        QTest::newRow("light on a dark system") << "light" << Brightness::Dark << Brightness::Light;
        QTest::newRow("system dark") << "system" << Brightness::Dark << Brightness::Dark;
        QTest::newRow("system light") << "system" << Brightness::Light << Brightness::Light;
    }

    void themeFollowsThePreference()
    {
        QFETCH(QString, preference);
        QFETCH(Brightness, system);
        QFETCH(Brightness, shown);
        m_systemBrightness = system;
        start();
        m_fx->services->themePreference().set(preference);
        QCOMPARE(m_app->brightness(), shown);
        const bool darkWindow = qApp->palette().color(QPalette::Window).lightness() < 128;
        QCOMPARE(darkWindow, shown == Brightness::Dark);
    }

    void noOrEmptyTokenShowsSignInWithoutSigningOut_data()
    {
        QTest::addColumn<bool>("storeToken");
        QTest::newRow("no token") << false;
        QTest::newRow("empty token") << true;
    }

    void noOrEmptyTokenShowsSignInWithoutSigningOut()
    {
        QFETCH(bool, storeToken);
        if (storeToken)
            m_fx->storeSession(QString(""), QStringLiteral("ana"));
        start();
        QCOMPARE(m_app->route(), BoviraApp::Route::Login);
        QVERIFY(!removedSecrets());
        QCOMPARE(m_fx->server.requests().size(), 0);
    }

    // The start screen is on the screen before the secret store is asked
    // for a session (waking it takes a while); a root that is never shown
    // starts all the same.
    void sessionIsReadAfterTheFirstFrame()
    {
        m_fx->storeSession(QStringLiteral("A"), QStringLiteral("ana"));
        m_fx->server.close();
        qsizetype callsAtFirstPaint = -1;
        m_app = std::make_unique<BoviraApp>(*m_fx->services, setup());
        EventWatch firstPaint(m_app.get(), QEvent::Paint, [&] {
            if (callsAtFirstPaint < 0)
                callsAtFirstPaint = m_fx->secure->calls.size();
        });
        QSignalSpy started(m_app.get(), &BoviraApp::started);
        m_app->resize(800, 700);
        m_app->show();
        QVERIFY(started.wait(kSettleMs));
        QCOMPARE(callsAtFirstPaint, 0);
        QCOMPARE(m_fx->secure->calls.value(0), QStringLiteral("read ") + TokenStore::kAccessKey);
        QCOMPARE(m_app->route(), BoviraApp::Route::Shell);
    }

    void hiddenRootStartsWithoutAFrame()
    {
        m_app = std::make_unique<BoviraApp>(*m_fx->services, setup());
        QSignalSpy started(m_app.get(), &BoviraApp::started);
        QVERIFY(started.wait(kSettleMs));
        QCOMPARE(m_app->route(), BoviraApp::Route::Login);
        QVERIFY(m_fx->secure->calls.contains(QStringLiteral("read ") + TokenStore::kAccessKey));
    }

    void tokenWithoutUserNameSignsOut()
    {
        m_fx->storeSession(QStringLiteral("A"), QString());
        start();
        QCOMPARE(m_app->route(), BoviraApp::Route::Login);
        QVERIFY(removedSecrets());
        QVERIFY(!m_fx->secure->values.contains(TokenStore::kAccessKey));
    }

    void rootClosedWhileSigningOutAStaleSession()
    {
        m_fx->storeSession(QStringLiteral("A"), QString());
        QSignalSpy usernameRead(&m_fx->services->username(), &OneShotValueBase::changed);
        QSignalSpy sessionRead(&m_fx->services->session(), &OneShotValueBase::changed);
        // The sign-out stops while the database holder waits; the root
        // closes meanwhile.
        m_fx->sleeper.hold();
        m_app = std::make_unique<BoviraApp>(*m_fx->services, setup());
        QTRY_COMPARE(m_fx->sleeper.pending(), 1);
        m_app.reset();
        m_fx->sleeper.release();
        QTRY_COMPARE(m_fx->sleeper.pending(), 0);
        QTRY_COMPARE(sessionRead.count(), 1);
        QCOMPARE(usernameRead.count(), 1);
        QVERIFY(!m_fx->secure->values.contains(TokenStore::kAccessKey));
    }

    void storedSessionOpensTheShellOffline()
    {
        AppPreferences(*m_fx->settings).setPreferredLanguage(QStringLiteral("es"));
        m_fx->storeSession(QStringLiteral("A"), QStringLiteral("ana"));
        m_fx->server.close();
        m_fx->services->activeFarmId().set(QStringLiteral("farm-1"));
        start();
        QCOMPARE(m_app->route(), BoviraApp::Route::Shell);
        QCOMPARE(db::LocalDatabase::currentUserKey(), QStringLiteral("ana"));
        QVERIFY(db::LocalDatabase::isOpen());
        QCOMPARE(m_fx->services->localePreference().value(), QStringLiteral("es"));
        QCOMPARE(m_fx->services->activeFarmId().value(), std::nullopt);
        QVERIFY(!removedSecrets());
    }

    void accountLanguageReplacesTheLocalOne()
    {
        AppPreferences(*m_fx->settings).setPreferredLanguage(QStringLiteral("pt-BR"));
        m_fx->storeSession(QStringLiteral("A"), QStringLiteral("ana"));
        answerUserLanguage("en-US");
        start();
        QCOMPARE(m_app->route(), BoviraApp::Route::Shell);
        QCOMPARE(m_fx->services->localePreference().value(), QStringLiteral("en"));
        QCOMPARE(AppPreferences(*m_fx->settings).preferredLanguage(), std::optional<QString>(QStringLiteral("en")));
    }

    void signInThenSignOut()
    {
        m_fx->server.onJson("POST", "/auth/token/", 200, R"({"access":"A","refresh":"R"})");
        m_fx->server.onJson("GET", "/farms/", 200, R"([{"id":"F1","name":"Boa Vista"}])");
        answerUserLanguage("es");
        start();
        QWidget *screen = m_app->screen();
        QTest::keyClicks(screen->findChild<QLineEdit *>(QStringLiteral("identifier")), QStringLiteral("ana"));
        QTest::keyClicks(screen->findChild<QLineEdit *>(QStringLiteral("password")), QStringLiteral("segredo123"));
        QSignalSpy routes(m_app.get(), &BoviraApp::routeChanged);
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("signInButton")), Qt::LeftButton);
        QVERIFY(routes.wait(kSettleMs));
        QCOMPARE(m_app->route(), BoviraApp::Route::Shell);
        QCOMPARE(m_fx->services->localePreference().value(), QStringLiteral("es"));
        auto *shell = m_app->screen()->findChild<FarmShell *>();
        QVERIFY(shell);
        QTRY_VERIFY_WITH_TIMEOUT(!shell->isLoading(), 10000);
        QVERIFY(shell->dashboard()->isVisible());
        QTRY_COMPARE(shell->findChild<QLabel *>(QStringLiteral("username"))->text(), QStringLiteral("ana"));

        QTest::mouseClick(shell->findChild<QToolButton *>(QStringLiteral("logoutButton")), Qt::LeftButton);
        QVERIFY(routes.wait(kSettleMs));
        QCOMPARE(m_app->route(), BoviraApp::Route::Login);
        QVERIFY(!m_fx->secure->values.contains(TokenStore::kAccessKey));
        // The sign-out wrote its backup.
        QCOMPARE(m_fx->autoBackups().size(), 1);
        QVERIFY(m_fx->autoBackups().first().startsWith(QStringLiteral("auto_ana_logout_")));
    }

    // A restore journal that is not one a restore writes, found when the
    // stored session opens the user's database, is set aside: the farm
    // opens as it is, and the user reads why.
    void aJournalSetAsideIsShown()
    {
        const QString journal = m_fx->root.filePath(QStringLiteral("bovira_user_ana.sqlite.restore_journal"));
        QDir().mkpath(m_fx->root.dataFolder());
        QFile unreadable(journal);
        QVERIFY(unreadable.open(QIODevice::WriteOnly));
        unreadable.write("{\"database\":");
        unreadable.close();
        FarmShell *shell = startIntoTheFarm();
        QVERIFY(shell);
        SnackBar *bar = SnackBar::of(m_app.get());
        QVERIFY(bar);
        QTRY_VERIFY(bar->currentText().contains(QStringLiteral("bovira_user_ana.sqlite.restore_journal")));
        QVERIFY2(bar->currentText().contains(QStringLiteral("não é de uma restauração do Bovira")), qPrintable(bar->currentText()));
        QCOMPARE(bar->currentDuration(), BoviraApp::kDataFolderNoticeDuration);
        QVERIFY(!QFileInfo::exists(journal));
        QCOMPARE(QDir(m_fx->root.dataFolder()).entryList({QStringLiteral("*-set-aside-*")}, QDir::Files).size(), 1);
    }

    void signOutNoticeShowsOverTheSignInPage()
    {
        FarmShell *shell = startIntoTheFarm();
        QVERIFY(shell);
        SnackBar *bar = SnackBar::of(m_app.get());
        QVERIFY(bar);
        bar->setTick(1min); // the notice stays until the test ends it

        QSignalSpy routes(m_app.get(), &BoviraApp::routeChanged);
        QTest::mouseClick(shell->findChild<QToolButton *>(QStringLiteral("logoutButton")), Qt::LeftButton);
        QVERIFY(routes.wait(kSettleMs));
        QCOMPARE(m_app->route(), BoviraApp::Route::Login);
        QWidget *login = m_app->screen();
        QTRY_COMPARE(login->geometry(), m_app->rect()); // laid out over the whole root
        QVERIFY(login->isVisible());

        QVERIFY(bar->isVisible());
        QCOMPARE(bar->currentText(), QStringLiteral("Sessão encerrada. Backup automático salvo."));
        QCOMPARE(bar->currentDuration(), std::chrono::milliseconds(3s));
        // Nothing of the sign-in page covers it.
        QWidget *atCentre = m_app->childAt(bar->geometry().center());
        QVERIFY2(atCentre == bar || bar->isAncestorOf(atCentre),
                 qPrintable(atCentre ? atCentre->objectName() : QStringLiteral("nothing")));
        QVERIFY(m_app->children().indexOf(bar) > m_app->children().indexOf(login));
        QVERIFY(test::saveGrab(*m_app, QStringLiteral("app_signed_out_notice")));

        // When its time is up it goes, and the sign-in page stays.
        bar->expire();
        QVERIFY(!bar->isVisible());
        QVERIFY(login->isVisible());
    }

    void twoHidesWhileBackingUpWriteOneFile()
    {
        m_fx->storeSession(QStringLiteral("A"), QStringLiteral("ana"));
        start();
        QCOMPARE(m_app->route(), BoviraApp::Route::Shell);
        m_app->windowHidden();
        m_app->windowHidden();
        // The second hide joined the first backup: when that one is done, none runs.
        QTRY_VERIFY_WITH_TIMEOUT(!m_fx->services->sessionService().isAutoBackupRunning(), kSettleMs);
        QCOMPARE(m_fx->autoBackups().size(), 1);
        QVERIFY(m_fx->autoBackups().first().startsWith(QStringLiteral("auto_ana_lifecycle_")));
    }

    void closingWaitsForTheExitBackup()
    {
        m_fx->storeSession(QStringLiteral("A"), QStringLiteral("ana"));
        m_fx->server.onJson("GET", "/farms/", 200, R"([{"id":"F1","name":"Boa Vista"}])");
        MainWindow window(*m_fx->services, setup());
        window.show();
        QSignalSpy started(window.root(), &BoviraApp::started);
        QVERIFY(started.wait(kSettleMs));
        // The opening sync ends first: one left waiting on the server when
        // the fixture goes would hold the sync lock for the tests after it.
        auto *shell = window.root()->screen()->findChild<FarmShell *>();
        QTRY_VERIFY_WITH_TIMEOUT(!shell->isLoading(), 10000);
        QSignalSpy ready(&window, &MainWindow::exitReady);
        QVERIFY(!window.close()); // held open while the backup is written
        QVERIFY(window.isVisible());
        QVERIFY(window.isExiting());
        QVERIFY(!window.close()); // a second request changes nothing
        QVERIFY(ready.wait(kSettleMs));
        QCOMPARE(ready.count(), 1);
        QVERIFY(!window.isVisible());
        QCOMPARE(m_fx->autoBackups().size(), 1);
        QVERIFY(m_fx->autoBackups().first().startsWith(QStringLiteral("auto_ana_exit_")));
    }

    void everyRouteEndsTheApplicationAfterTheExitBackup_data()
    {
        QTest::addColumn<BoviraApp::Route>("route");
        QTest::addColumn<bool>("quit");
        QTest::addColumn<QString>("backup");
        const struct
        {
            const char *name;
            BoviraApp::Route route;
            const char *backup;
        } routes[] = {
            {"start screen", BoviraApp::Route::Boot, ""},
            {"sign-in", BoviraApp::Route::Login, ""},
            {"shell", BoviraApp::Route::Shell, "auto_ana_exit_"},
        };
        for (const auto &row : routes) {
            QTest::addRow("%s, window closed", row.name) << row.route << false << QString::fromLatin1(row.backup);
            QTest::addRow("%s, application quit", row.name) << row.route << true << QString::fromLatin1(row.backup);
        }
    }

    // The whole application as it runs: its event loop, the window, and a
    // request to end, either the window's close or the application's quit
    // (what the platform sends at the end of a session).
    void everyRouteEndsTheApplicationAfterTheExitBackup()
    {
        QFETCH(BoviraApp::Route, route);
        QFETCH(bool, quit);
        QFETCH(QString, backup);
        switch (route) {
        case BoviraApp::Route::Boot:
            // A stale session being signed out, stopped while the database
            // holder waits: the start screen stays, with no database open.
            m_fx->storeSession(QStringLiteral("A"), QString());
            m_fx->sleeper.hold();
            break;
        case BoviraApp::Route::Login:
            break;
        case BoviraApp::Route::Shell:
            m_fx->storeSession(QStringLiteral("A"), QStringLiteral("ana"));
            m_fx->server.onJson("GET", "/farms/", 200, R"([{"id":"F1","name":"Boa Vista"}])");
            break;
        }
        // The held sign-out finishes before the next test, whatever this
        // one found.
        QSignalSpy signedOut(&m_fx->services->session(), &OneShotValueBase::changed);
        const auto finishSignOut = qScopeGuard([&] {
            if (!m_fx->sleeper.pending())
                return;
            m_fx->sleeper.release();
            if (!QTest::qWaitFor([&] { return !signedOut.isEmpty(); }, kSettleMs))
                qWarning("The held sign-out did not finish.");
        });
        int code = -1;
        bool windowShown = true;
        {
            MainWindow window(*m_fx->services, setup());
            window.show();
            if (route == BoviraApp::Route::Boot) {
                QTRY_COMPARE(m_fx->sleeper.pending(), 1);
            } else {
                QSignalSpy started(window.root(), &BoviraApp::started);
                QVERIFY(started.wait(kSettleMs));
            }
            QCOMPARE(window.root()->route(), route);
            if (route == BoviraApp::Route::Shell) {
                // The farm shows; no opening sync is left waiting on the server.
                auto *shell = window.root()->screen()->findChild<FarmShell *>();
                QTRY_VERIFY_WITH_TIMEOUT(!shell->isLoading(), 10000);
            }

            QSignalSpy ready(&window, &MainWindow::exitReady);
            if (quit)
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            else
                QTimer::singleShot(0, &window, &QWidget::close);
            constexpr int kStillRunning = 99;
            QTimer watchdog;
            watchdog.setSingleShot(true);
            connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(kStillRunning); });
            watchdog.start(10000);
            code = QCoreApplication::exec();
            watchdog.stop();
            // A second request to end, posted when the last window closed,
            // would end the next test's waits.
            QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
            windowShown = window.isVisible();
            QCOMPARE(ready.count(), 1);
        }
        QCOMPARE(code, 0);
        QVERIFY(!windowShown);
        const QStringList backups = m_fx->autoBackups();
        if (backup.isEmpty()) {
            QCOMPARE(backups.size(), 0);
        } else {
            QCOMPARE(backups.size(), 1);
            QVERIFY2(backups.first().startsWith(backup), qPrintable(backups.first()));
        }
    }

    void failedExitBackupStillExits()
    {
        m_fx->storeSession(QStringLiteral("A"), QStringLiteral("ana"));
        start();
        // A file where the backup folder should be.
        const QString folder = BoviraPaths::autoBackupsDir();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Backup ao sair falhou: .+")));
        bool done = false;
        [](BoviraApp &app, bool &done) -> QCoro::Task<> {
            co_await app.prepareExit();
            done = true;
        }(*m_app, done);
        QTRY_VERIFY_WITH_TIMEOUT(done, kSettleMs);
    }
};

QTEST_MAIN(TestBoviraApp)
#include "tst_bovira_app.moc"
