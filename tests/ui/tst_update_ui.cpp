/*
 * Tests how a program update is offered, downloaded and started, as the user sees it in the
 * shell's banner and in the settings section. A fixture with a scripted server stands in for the
 * outside world and records the requests, opened pages and started installers. The static text and
 * visibility rules are checked first from tables; the other tests build the user interface, click
 * through it and compare controller state, texts and records. What the server should answer has to
 * be scripted before the shell is started, because the shell makes its first check on its own.
 */
#include "config/bovira_theme.h"
#include "data/auth/session_service.h"
#include "data/db/local_database.h"
#include "data/updates/windows_update_controller.h"
#include "data/updates/windows_updater.h"
#include "l10n/app_localizations.h"
#include "providers/service_container.h"
#include "support/app_fixture.h"
#include "support/find_child.h"
#include "support/fixed_clock.h"
#include "support/grab.h"
#include "support/run_task.h"
#include "ui/farm_shell.h"
#include "ui/page_routes.h"
#include "ui/settings_page.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/windows_update_banner.h"
#include "ui/widgets/windows_update_settings_body.h"
#include "data/updates/update_site.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace bovira;
using namespace bovira::updates;
using Phase = WindowsUpdatePhase;

// Lets the phase travel through QTest columns and QFETCH, which store values by metatype. The
// macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(WindowsUpdatePhase)

namespace {

// The requests for this path are also counted: one GET of the manifest stands for one update
// check.
const QString kManifestPath = QStringLiteral("/downloads/windows-latest.json");
const QString kSite = QStringLiteral("bovira.com.br");

// Builds a state from plain table values. A negative progress, an empty error and an empty label
// each leave their optional field unset, so -1.0 means "no progress known" while 0.0 is a real
// start.
WindowsUpdateState stateOf(Phase phase, double progress, const QString &error, const QString &label)
{
    WindowsUpdateState state;
    state.phase = phase;
    if (progress >= 0)
        state.progress = progress;
    if (!error.isEmpty())
        state.error = error;
    if (!label.isEmpty()) {
        WindowsUpdateManifest manifest;
        manifest.version = AppVersion::parse(label);
        state.manifest = manifest;
    }
    // The same in every row; the "up to date" texts quote this version and not the one in the
    // manifest.
    state.installedLabel = QStringLiteral("1.4.0+20");
    return state;
}

} // namespace

class TestUpdateUi : public QObject
{
    Q_OBJECT

private:
    // Holds the services and the server that the widgets work with, so it has to outlive m_host.
    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<QWidget> m_host;
    // This and the two pointers below are not owned: they point into the widget tree under m_host
    // and are valid only as long as it lives.
    PageStack *m_stack = nullptr;
    FarmShell *m_shell = nullptr;
    SettingsPage *m_settings = nullptr;
    // Counts calls of the sign-out callback handed to the shell, so a test can prove that none
    // took place.
    int m_signedOut = 0;

    WindowsUpdateController &controller() { return m_fx->services->windowsUpdate(); }

    // Shows the shell in a window and returns when its first sync and its first update check are
    // over. The manifest must be scripted before this call, or that check finds nothing to offer.
    void startShell()
    {
        m_fx->server.onJson("GET", QStringLiteral("/farms/"), 200, "[{\"id\":\"F1\",\"name\":\"Boa Vista\"}]");
        m_fx->server.onJson("GET", QStringLiteral("/sync/pull/"), 200, "{\"server_time\":\"2026-01-01T00:00:00Z\"}");
        m_host = std::make_unique<QWidget>();
        new SnackBar(m_host.get());
        m_signedOut = 0;
        m_shell = new FarmShell(*m_fx->services, [this] { ++m_signedOut; });
        m_stack = new PageStack(m_shell, m_host.get());
        m_host->resize(1000, 640);
        m_stack->resize(1000, 640);
        m_host->show();
        // Attached before the event loop is run, so the end of the sync cannot slip past unseen.
        QSignalSpy finished(m_shell, &FarmShell::initialSyncFinished);
        QVERIFY(finished.wait(5000));
        // The first check, once the shell is up.
        QTRY_COMPARE(m_fx->server.count("GET", kManifestPath), 1);
        // The count above rises when the request reaches the server, but the state changes only
        // after the answer is handled. Both waits are needed before a test may read the result.
        QTRY_VERIFY(controller().state().phase != Phase::Checking);
    }

    // Shows the settings page alone, without a shell. No check runs by itself here, so the
    // controller stays idle until the test presses the button.
    void openSettings()
    {
        // The routes ask for the stack through a callback because it does not exist yet: it is
        // created around the page a few lines below.
        const PageRoutes routes(*m_fx->services, [this] { return m_stack; });
        m_settings = new SettingsPage(*m_fx->services, routes.settings());
        m_host = std::make_unique<QWidget>();
        m_stack = new PageStack(m_settings, m_host.get());
        m_host->resize(720, 1600);
        m_stack->resize(720, 1600);
        m_host->show();
        QSignalSpy loaded(m_settings, &SettingsPage::loaded);
        // Waits only while the page is loading. Once the signal has passed, waiting for it would
        // use up the five seconds and fail.
        if (m_settings->isLoading())
            QVERIFY(loaded.wait(5000));
    }

    // Valid only after startShell(); openSettings() builds no shell and leaves m_shell null.
    WindowsUpdateBanner *banner() const { return m_shell->updateBanner(); }

    // Looks up a widget by object name under `root`. The root matters because the banner and the
    // settings card both use names such as "updateProgress". Without a type it serves for clicks
    // and visibility; a type is given where the text is read.
    template <typename T = QWidget>
    T *in(QWidget *root, const char *name)
    {
        return test::child<T>(root, name);
    }

    QString bannerText() { return in<QLabel>(banner(), "updateBannerText")->text(); }

    // Fires the shell's periodic check as its timer would.
    void fireUpdateTimer()
    {
        // Compared with a count taken beforehand, so the helper can be used several times in one
        // test.
        const int before = m_fx->server.count("GET", kManifestPath);
        auto *timer = m_shell->findChild<QTimer *>(QStringLiteral("updateCheckTimer"));
        QVERIFY(timer);
        // Calls the signal by name through the meta-object, so whatever is connected to the timer
        // runs at once and nobody waits for the real interval.
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        QTRY_COMPARE(m_fx->server.count("GET", kManifestPath), before + 1);
        QTRY_VERIFY(controller().state().phase != Phase::Checking);
    }

    void installedCopy()
    {
        // Installed by the installer, in a folder that cannot be written: the
        // interactive installer, which leaves the application running.
        QFile mark(QDir(m_fx->installDir()).filePath(QStringLiteral("unins000.exe")));
        // Opening for writing is enough to create the file; its presence is what marks the copy as
        // installed, its content stays empty.
        QVERIFY(mark.open(QIODevice::WriteOnly));
        // A folder now occupies this name, so no file can be created under it and a trial write
        // fails. The tests call this helper before they build any user interface.
        QVERIFY(QDir(m_fx->installDir()).mkdir(QStringLiteral(".bovira_write_probe")));
    }

    // Searched anew at each call, so the result is null before the dialog opens and after it has
    // been destroyed. Tests ask for the pointer first and only then for its visibility.
    QDialog *confirmDialog() const { return m_host->findChild<QDialog *>(QStringLiteral("updateConfirmDialog")); }

    // Serves the installer only after `delayMs`, so the download can be seen.
    void publishSlowly(test::Release release, int delayMs)
    {
        // The manifest is answered at once and only the file is held back, so the offer appears
        // quickly while the download phase lasts long enough to be examined.
        m_fx->server.onJson("GET", kManifestPath, 200, test::manifestOf(*m_fx, release));
        test::ScriptedAnswer late;
        late.body = release.installer;
        late.delayMs = delayMs;
        m_fx->server.on("GET", QStringLiteral("/downloads/") + release.file, late);
    }

private Q_SLOTS:
    // Set once for all tests. A test that switches the theme has to put the light one back.
    void initTestCase() { BoviraTheme::apply(*qApp, Brightness::Light); }

    void init()
    {
        // Runs before every test row, so each has its own server, settings and records, and no
        // earlier check or dismissal carries over. The session is stored here, before any widget
        // exists.
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        test::runTask(m_fx->services->sessionService().bindLoggedInUser(QStringLiteral("ana")));
        m_fx->storeSession(QStringLiteral("A"), QStringLiteral("ana"));
    }

    void cleanup()
    {
        // The widgets go before the fixture, since they use its services. Deleting the host also
        // deletes the shell and the page, so their pointers are cleared with it.
        m_host.reset();
        m_shell = nullptr;
        m_settings = nullptr;
        m_fx.reset();
    }

    void percent_data()
    {
        // "None" is written as -2.0 here because -0.5 is a real value under test; only numbers
        // below -1 stand for a missing progress.
        QTest::addColumn<double>("progress"); // below -1: none
        QTest::addColumn<int>("percent");
        QTest::newRow("none") << -2.0 << 0;
        QTest::newRow("start") << 0.0 << 0;
        QTest::newRow("0.426") << 0.426 << 43;
        // 12.5 must become 13; rounding halves to the even neighbour would give 12.
        QTest::newRow("half away from zero") << 0.125 << 13;
        QTest::newRow("0.996") << 0.996 << 100;
        // Values outside 0 to 1 are held at the ends: 1.5 would be 150 and shows 100, and -0.5 in
        // the next row shows 0.
        QTest::newRow("above the whole") << 1.5 << 100;
        QTest::newRow("below nothing") << -0.5 << 0;
    }

    void percent()
    {
        QFETCH(double, progress);
        QFETCH(int, percent);
        // -2.0 is passed on as an empty optional, -0.5 as a value, so the missing case and the
        // negative case are tested apart.
        QCOMPARE(updatePercent(progress < -1 ? std::nullopt : std::optional<double>(progress)), percent);
    }

    void textsByPhase_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<double>("progress"); // negative: none
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("bannerText"); // "-": the banner is not shown then
        QTest::addColumn<QString>("statusText");
        const QString v = QStringLiteral("1.5.0+31");
        // Shown when an error carries no message of its own. The site's name in it comes from the
        // argument kSite.
        const QString advice = QStringLiteral("Se o problema continuar, baixe o instalador em bovira.com.br.");
        // 99.6 rounds up, so the text may say 100% while the phase is still downloading.
        QTest::newRow("downloading 0.996") << "pt-BR" << Phase::Downloading << 0.996 << "" << v
                                           << "Baixando atualização… 100%" << "Baixando atualização… 100%";
        QTest::newRow("downloading, no total") << "pt-BR" << Phase::Downloading << -1.0 << "" << v
                                               << "Baixando atualização… 0%" << "Baixando atualização… 0%";
        QTest::newRow("downloading 0.426") << "pt-BR" << Phase::Downloading << 0.426 << "" << v
                                           << "Baixando atualização… 43%" << "Baixando atualização… 43%";
        QTest::newRow("downloading, English") << "en" << Phase::Downloading << 0.5 << "" << v
                                              << "Downloading update… 50%" << "Downloading update… 50%";
        QTest::newRow("verifying") << "pt-BR" << Phase::Verifying << 1.0 << "" << v << "Verificando arquivo…"
                                   << "Verificando arquivo…";
        QTest::newRow("launching, Spanish") << "es" << Phase::Launching << -1.0 << "" << v
                                            << "Cerrando para actualizar…" << "Cerrando para actualizar…";
        QTest::newRow("error") << "pt-BR" << Phase::Error << -1.0 << "Download inválido." << v << "Download inválido."
                               << "Download inválido.";
        // The empty error column leaves the field unset in stateOf(), which is what brings up the
        // general advice in place of a message.
        QTest::newRow("error without a message") << "pt-BR" << Phase::Error << -1.0 << "" << v << advice << advice;
        QTest::newRow("error without a message, English")
            << "en" << Phase::Error << -1.0 << "" << v << "If it keeps failing, download the installer from bovira.com.br."
            << "If it keeps failing, download the installer from bovira.com.br.";
        // This message is held in the state in Portuguese whatever the language, and is translated
        // only on display: the English and Spanish rows below put the same string in and expect
        // their own wording out.
        const QString offline = QStringLiteral("Sem conexão para checar atualização.");
        QTest::newRow("no connection") << "pt-BR" << Phase::Error << -1.0 << offline << v << offline << offline;
        QTest::newRow("no connection, English") << "en" << Phase::Error << -1.0 << offline << v
                                                << "No connection to check for updates."
                                                << "No connection to check for updates.";
        QTest::newRow("no connection, Spanish") << "es" << Phase::Error << -1.0 << offline << v
                                                << "Sin conexión para buscar actualizaciones."
                                                << "Sin conexión para buscar actualizaciones.";
        QTest::newRow("available") << "pt-BR" << Phase::Available << -1.0 << "" << v << "Versão 1.5.0+31 disponível"
                                   << "Versão 1.5.0+31 disponível";
        QTest::newRow("ready") << "pt-BR" << Phase::Ready << -1.0 << "" << v << "Versão 1.5.0+31 disponível"
                               << "Versão 1.5.0+31 disponível";
        QTest::newRow("available, Spanish") << "es" << Phase::Available << -1.0 << "" << v
                                            << "Versión 1.5.0+31 disponible" << "Versión 1.5.0+31 disponible";
        QTest::newRow("available, English") << "en" << Phase::Available << -1.0 << "" << v
                                            << "Version 1.5.0+31 is available" << "Version 1.5.0+31 is available";
        // An empty label means a state without a manifest. The banner then falls back to the bare
        // title, while the status line fills in an empty version, hence the two spaces.
        QTest::newRow("no manifest") << "pt-BR" << Phase::Available << -1.0 << "" << "" << "Atualização"
                                     << "Versão  disponível";
        // The phases marked "-" from here on are the ones for which bannerShows() expects no
        // banner.
        QTest::newRow("checking") << "pt-BR" << Phase::Checking << -1.0 << "" << "" << "-"
                                  << "Procurando atualização…";
        QTest::newRow("up to date") << "pt-BR" << Phase::UpToDate << -1.0 << "" << v << "-"
                                    << "Você já está na versão mais recente (1.4.0+20).";
        QTest::newRow("up to date, English") << "en" << Phase::UpToDate << -1.0 << "" << v << "-"
                                             << "You are already on the latest version (1.4.0+20).";
        QTest::newRow("idle") << "pt-BR" << Phase::Idle << -1.0 << "" << "" << "-" << "";
    }

    void textsByPhase()
    {
        QFETCH(QString, language);
        QFETCH(Phase, phase);
        QFETCH(double, progress);
        QFETCH(QString, error);
        QFETCH(QString, label);
        QFETCH(QString, bannerText);
        QFETCH(QString, statusText);
        const WindowsUpdateState state = stateOf(phase, progress, error, label);
        const AppLocalizations &texts = appLocalizationsFor(language);
        // The marker skips only the banner's text; the status line is compared in every row,
        // including the empty one for the idle phase.
        if (bannerText != QLatin1StringView("-"))
            QCOMPARE(WindowsUpdateBanner::mainText(state, texts, kSite), bannerText);
        QCOMPARE(WindowsUpdateSettingsBody::statusText(state, texts, kSite), statusText);
    }

    void bannerShows_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("dismissed");
        QTest::addColumn<bool>("shown");
        QTest::newRow("idle") << Phase::Idle << false << false;
        QTest::newRow("checking") << Phase::Checking << false << false;
        QTest::newRow("up to date") << Phase::UpToDate << false << false;
        QTest::newRow("available") << Phase::Available << false << true;
        // Differs from the row above only in the dismissal, which shows that putting the offer
        // away is enough to hide it. The two error rows form the same kind of pair.
        QTest::newRow("available, dismissed") << Phase::Available << true << false;
        QTest::newRow("downloading") << Phase::Downloading << false << true;
        QTest::newRow("verifying") << Phase::Verifying << false << true;
        QTest::newRow("ready") << Phase::Ready << false << true;
        QTest::newRow("launching") << Phase::Launching << false << true;
        QTest::newRow("error") << Phase::Error << false << true;
        QTest::newRow("error, dismissed") << Phase::Error << true << false;
    }

    void bannerShows()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, dismissed);
        QFETCH(bool, shown);
        // The other fields keep their defaults, so phase and dismissal alone decide the result.
        WindowsUpdateState state;
        state.phase = phase;
        state.dismissed = dismissed;
        QCOMPARE(WindowsUpdateBanner::shouldShow(state), shown);
    }

    void shellOffersTheUpdate()
    {
        test::Release release;
        release.releaseNotes = QStringLiteral("Correções na pesagem e no mapa.");
        // Published before the shell starts, so the first check already finds the release.
        test::publish(*m_fx, release);
        startShell();

        QTRY_VERIFY(banner()->isVisible());
        QCOMPARE(bannerText(), QStringLiteral("Versão 1.5.0+31 disponível"));
        QVERIFY(in(banner(), "updateLaterButton")->isVisible());
        QCOMPARE(in<QPushButton>(banner(), "updateLaterButton")->text(), QStringLiteral("Depois"));
        // This copy was not installed by the installer: the site, not the installer.
        QCOMPARE(in<QPushButton>(banner(), "updateApplyButton")->text(), QStringLiteral("Baixar no site"));
        QVERIFY(!in(banner(), "updateCheckButton")->isVisible());
        QCOMPARE(in<QLabel>(banner(), "updateReleaseNotes")->text(), release.releaseNotes);
        QVERIFY(in(banner(), "updateReleaseNotes")->isVisible());
        // installedCopy() was not called, so the button leads to the site, no installer is going
        // to run, and there is no Windows permission to announce.
        QVERIFY(!in(banner(), "updateElevationNote")->isVisible());
        QVERIFY(!in(banner(), "updateProgress")->isVisible());
        // Above the top bar.
        QVERIFY(banner()->geometry().bottom() <= in(m_shell, "topBar")->geometry().top());
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("update_banner_available")));
        // The theme is switched only for a picture and set back two lines below, because the other
        // tests count on the light one from initTestCase().
        BoviraTheme::apply(*qApp, Brightness::Dark);
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("update_banner_available_dark")));
        BoviraTheme::apply(*qApp, Brightness::Light);
        // Host and stack are sized separately, as no layout ties the stack to its window. Both go
        // back to the old size after the picture.
        m_host->resize(400, 640);
        m_stack->resize(400, 640);
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("update_banner_available_compact")));
        m_host->resize(1000, 640);
        m_stack->resize(1000, 640);

        // The periodic check: every 6 hours while the shell is open.
        auto *timer = m_shell->findChild<QTimer *>(QStringLiteral("updateCheckTimer"));
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        // 21600 seconds times 1000 is 21,600,000 milliseconds, which is six hours.
        QCOMPARE(timer->intervalAsDuration(), std::chrono::milliseconds(21600LL * 1000));
        fireUpdateTimer();
        // One check from startShell() and one from the timer.
        QCOMPARE(m_fx->server.count("GET", kManifestPath), 2);
    }

    void noBannerWithoutAnOffer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("version");
        // With build 20, set in the test, this is exactly the installed 1.4.0+20: an equal version
        // is not an offer.
        QTest::newRow("up to date") << 200 << "1.4.0";
        // The answer is an error status with an empty object, so the version in this row never
        // reaches the program.
        QTest::newRow("site unreachable") << 503 << "1.5.0";
    }

    void noBannerWithoutAnOffer()
    {
        QFETCH(int, status);
        QFETCH(QString, version);
        test::Release release;
        release.version = version;
        release.build = 20;
        if (status == 200)
            test::publish(*m_fx, release);
        else
            m_fx->server.onJson("GET", kManifestPath, status, "{}");
        startShell();
        // Can be asked without waiting, because startShell() returns only after the check has
        // ended.
        QVERIFY(!banner()->isVisible());
        // A failed background check says nothing.
        QCOMPARE(controller().state().phase, status == 200 ? Phase::UpToDate : Phase::Idle);
        QVERIFY(!controller().state().error);
    }

    void laterHidesTheOfferForADay()
    {
        // Created before the shell, so the dismissal and the later checks are measured by the same
        // clock. The test moves it by hand and nobody waits for a day to pass.
        test::FixedClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC));
        test::publish(*m_fx, test::Release());
        startShell();
        QTRY_VERIFY(banner()->isVisible());

        QTest::mouseClick(in(banner(), "updateLaterButton"), Qt::LeftButton);
        QTRY_VERIFY(!banner()->isVisible());

        // Checks within the day keep it hidden.
        clock.advanceSecs(6 * 3600);
        fireUpdateTimer();
        // The offer still stands in the controller; it is the dismissal that keeps the banner
        // hidden.
        QCOMPARE(controller().state().phase, Phase::Available);
        QVERIFY(!banner()->isVisible());

        // A day after the dismissal it is offered again.
        clock.advanceSecs(18 * 3600);
        // 6 and 18 hours make exactly 24 since the dismissal, so the offer has to return at the
        // full day and not only after it.
        fireUpdateTimer();
        QTRY_VERIFY(banner()->isVisible());
    }

    // "Depois" pressed from the keyboard hides the banner; the keyboard
    // goes back where it was, or to the page, never to the sign-out button
    // that follows the banner in the window.
    void laterByKeyboardLeavesSignOutAlone_data()
    {
        // Two layouts crossed with two ways of reaching the banner, since both can change where
        // the keyboard goes once the banner disappears.
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("fromPage"); // a field of the page had the keyboard before
        QTest::newRow("wide, from the page") << false << true;
        QTest::newRow("wide, straight to the banner") << false << false;
        QTest::newRow("compact, from the page") << true << true;
        QTest::newRow("compact, straight to the banner") << true << false;
    }

    void laterByKeyboardLeavesSignOutAlone()
    {
        QFETCH(bool, compact);
        QFETCH(bool, fromPage);
        test::publish(*m_fx, test::Release());
        startShell();
        if (compact) {
            m_host->resize(590, 800);
            m_stack->resize(590, 800);
        }
        QTRY_VERIFY(banner()->isVisible());
        // A widget has the keyboard focus only in the active window; without this the hasFocus()
        // checks below could not succeed.
        QApplication::setActiveWindow(m_host.get());
        QVERIFY(QTest::qWaitForWindowActive(m_host.get()));

        QWidget *before = nullptr;
        if (fromPage) {
            for (QWidget *candidate : m_shell->findChildren<QWidget *>()) {
                // Takes the first button of the page that can be reached with Tab. Banner buttons
                // are left out because they vanish, and the sign-out button because the focus must
                // not end there.
                if (candidate->isVisible() && candidate->isEnabled() && (candidate->focusPolicy() & Qt::TabFocus)
                    && !banner()->isAncestorOf(candidate) && candidate->objectName() != QLatin1String("logoutButton")
                    && qobject_cast<QAbstractButton *>(candidate)) {
                    before = candidate;
                    break;
                }
            }
            QVERIFY(before);
            // The page gets the focus first and the banner's button second, so there is an earlier
            // place to return to. In the other rows `before` stays null.
            before->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(before->hasFocus());
        }
        QWidget *later = in(banner(), "updateLaterButton");
        later->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(later->hasFocus());
        QTest::keyClick(later, Qt::Key_Space);
        QTRY_VERIFY(!banner()->isVisible());

        // Qt by itself passes the focus of a hidden widget on to the next one in the Tab order, so
        // where it lands has to be steered and is checked here.
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        QVERIFY2(focused->objectName() != QLatin1String("logoutButton"), qPrintable(focused->objectName()));
        // With an earlier place the focus must be back exactly there. Without one it may be on any
        // widget that is not a button, so that a further Space cannot press anything.
        if (before)
            QCOMPARE(focused, before);
        else
            QVERIFY(!qobject_cast<QAbstractButton *>(focused));
        // A second Space acts on what has the keyboard now: not a sign-out.
        QTest::keyClick(focused, Qt::Key_Space);
        // Lets pending events run, so that a sign-out that was merely queued would show up in the
        // two counts below.
        QTest::qWait(0);
        QCOMPARE(m_signedOut, 0);
        QCOMPARE(m_fx->server.count("POST", QStringLiteral("/auth/logout/")), 0);
    }

    void siteButtonOpensTheDownloadPage()
    {
        test::publish(*m_fx, test::Release());
        startShell();
        QTRY_VERIFY(banner()->isVisible());
        QTest::mouseClick(in(banner(), "updateApplyButton"), Qt::LeftButton);
        // The fixture records the address that was asked for, so the test can compare it and no
        // browser is needed.
        QTRY_COMPARE(m_fx->openedUrls.size(), 1);
        QCOMPARE(m_fx->openedUrls.first(), m_fx->downloadUrl(QStringLiteral("Bovira-Setup-Windows.exe")));
        // No question first, and no backup or download.
        QVERIFY(!confirmDialog());
        QCOMPARE(controller().state().phase, Phase::Available);
        QVERIFY(m_fx->autoBackups().isEmpty());
    }

    void updateNowDownloadsVerifiesAndLaunches()
    {
        // Comes before startShell(), so the first check already treats this copy as installed and
        // the banner offers the installer.
        installedCopy();
        test::Release release;
        release.installer = test::fakeInstaller(1024 * 1024);
        // Holding the file back for 400 ms leaves time to examine the banner in the download
        // phase.
        publishSlowly(release, 400);
        startShell();
        QTRY_VERIFY(banner()->isVisible());
        QCOMPARE(in<QPushButton>(banner(), "updateApplyButton")->text(), QStringLiteral("Atualizar agora"));
        QVERIFY(in(banner(), "updateElevationNote")->isVisible());
        QCOMPARE(in<QLabel>(banner(), "updateElevationNote")->text(),
                 QStringLiteral("Esta instalação precisa de permissão do Windows. O instalador vai abrir normalmente."));
        QStringList seen;
        // Collects the banner's text at each change, because some phases pass too quickly to be
        // caught by polling. Slots run in the order of connection, so those attached while the
        // shell was built come first.
        connect(&controller(), &WindowsUpdateController::stateChanged, this,
                [this, &seen] { seen.append(bannerText()); });

        QTest::mouseClick(in(banner(), "updateApplyButton"), Qt::LeftButton);
        // The click returns while the dialog is still open, so the dialog does not block the test.
        // The pointer is checked first, as it is null until the dialog exists.
        QTRY_VERIFY(confirmDialog() && confirmDialog()->isVisible());
        QDialog *dialog = confirmDialog();
        QCOMPARE(in<QLabel>(dialog, "updateConfirmTitle")->text(), QStringLiteral("Reiniciar e atualizar"));
        QCOMPARE(in<QLabel>(dialog, "updateConfirmMessage")->text(),
                 QStringLiteral("O Bovira vai fechar, instalar a versão 1.5.0+31 e reabrir. Os dados locais "
                                "(rebanho, fotos, fila de sync) permanecem neste PC."));
        QVERIFY(test::saveGrab(*dialog, QStringLiteral("update_confirm")));
        QTest::mouseClick(in(dialog, "updateConfirmNow"), Qt::LeftButton);

        QTRY_COMPARE(controller().state().phase, Phase::Downloading);
        // Nothing of the delayed file has arrived yet, hence 0%.
        QCOMPARE(bannerText(), QStringLiteral("Baixando atualização… 0%"));
        QVERIFY(in(banner(), "updateProgress")->isVisible());
        // Once the download runs, it can be neither postponed nor started a second time from the
        // banner.
        QVERIFY(!in(banner(), "updateLaterButton")->isVisible());
        QVERIFY(!in(banner(), "updateApplyButton")->isVisible());
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("update_banner_downloading")));

        // The start is only recorded by the fixture; no installer is run.
        QTRY_COMPARE(m_fx->launches.size(), 1);
        QCOMPARE(bannerText(), QStringLiteral("Fechando para atualizar…"));
        // These two phases are over by now and can only be proved from the collected texts.
        QVERIFY(seen.contains(QStringLiteral("Baixando atualização… 100%")));
        QVERIFY(seen.contains(QStringLiteral("Verificando arquivo…")));
        // The installer that was verified is the one started.
        const QString installer = controller().state().installer.value_or(QString());
        QCOMPARE(m_fx->launches.first().program, QDir::toNativeSeparators(installer));
        QFile file(installer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file on disk is compared byte for byte with the published one.
        QCOMPARE(file.readAll(), release.installer);
        // The folder made unwritable by installedCopy() calls for the interactive arguments. They
        // carry the current folder, so the new version goes where the old one is.
        QCOMPARE(m_fx->launches.first().arguments,
                 interactiveInnoArgs(QDir::toNativeSeparators(m_fx->installDir())));
        // The automatic backup went first.
        QCOMPARE(m_fx->autoBackups().size(), 1);
        // The mark in the name shows that this backup was made for the update.
        QVERIFY(m_fx->autoBackups().first().contains(QStringLiteral("_update_")));
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("update_banner_launching")));
    }

    void laterInTheDialogKeepsTheOffer()
    {
        installedCopy();
        test::Release release;
        test::publish(*m_fx, release);
        startShell();
        QTRY_VERIFY(banner()->isVisible());
        QTest::mouseClick(in(banner(), "updateApplyButton"), Qt::LeftButton);
        QTRY_VERIFY(confirmDialog() && confirmDialog()->isVisible());
        QTest::mouseClick(in(confirmDialog(), "updateConfirmLater"), Qt::LeftButton);
        // Waits until the dialog is destroyed and not merely hidden, because confirmDialog() finds
        // hidden ones too.
        QTRY_VERIFY(!confirmDialog());
        QCOMPARE(controller().state().phase, Phase::Available);
        QVERIFY(banner()->isVisible());
        // Not a single request for the file: the download must not begin before the user agrees.
        QCOMPARE(m_fx->server.count("GET", QStringLiteral("/downloads/") + release.file), 0);
        QVERIFY(m_fx->launches.isEmpty());
    }

    void digestMismatchShowsTheError()
    {
        installedCopy();
        test::Release release;
        // The manifest carries the digest of a different content, so the file arrives complete and
        // fails only when it is verified.
        release.sha256 = test::sha256Of("another build");
        test::publish(*m_fx, release);
        startShell();
        QTRY_VERIFY(banner()->isVisible());
        QTest::mouseClick(in(banner(), "updateApplyButton"), Qt::LeftButton);
        QTRY_VERIFY(confirmDialog() && confirmDialog()->isVisible());
        QTest::mouseClick(in(confirmDialog(), "updateConfirmNow"), Qt::LeftButton);

        QTRY_COMPARE(controller().state().phase, Phase::Error);
        QCOMPARE(bannerText(), QStringLiteral("Download inválido (arquivo não confere). Tente de novo."));
        // After an error the banner offers a new check in place of the update button; with a
        // normal offer it is the other way round.
        QVERIFY(in(banner(), "updateCheckButton")->isVisible());
        QCOMPARE(in<QPushButton>(banner(), "updateCheckButton")->text(), QStringLiteral("Verificar atualizações"));
        QVERIFY(in(banner(), "updateLaterButton")->isVisible());
        QVERIFY(!in(banner(), "updateApplyButton")->isVisible());
        // The rule that matters most here: a file that does not match its digest is not started.
        QVERIFY(m_fx->launches.isEmpty());
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("update_banner_error")));

        // Checking again offers the update again.
        QTest::mouseClick(in(banner(), "updateCheckButton"), Qt::LeftButton);
        QTRY_COMPARE(controller().state().phase, Phase::Available);
        QCOMPARE(bannerText(), QStringLiteral("Versão 1.5.0+31 disponível"));

        // A failure is put away like an offer.
        QTest::mouseClick(in(banner(), "updateApplyButton"), Qt::LeftButton);
        QTRY_VERIFY(confirmDialog() && confirmDialog()->isVisible());
        QTest::mouseClick(in(confirmDialog(), "updateConfirmNow"), Qt::LeftButton);
        // The manifest is unchanged, so the second attempt ends in the same error, this time to be
        // put away.
        QTRY_COMPARE(controller().state().phase, Phase::Error);
        QTest::mouseClick(in(banner(), "updateLaterButton"), Qt::LeftButton);
        QTRY_VERIFY(!banner()->isVisible());
    }

    void fullScreenMapHidesTheBanner()
    {
        test::publish(*m_fx, test::Release());
        startShell();
        QTRY_VERIFY(banner()->isVisible());
        // Both changes are checked without waiting, so the banner has to follow within the call.
        // It comes back afterwards, which shows that hiding it for the map does not count as a
        // dismissal.
        m_fx->services->mapImmersive().set(true);
        QVERIFY(!banner()->isVisible());
        m_fx->services->mapImmersive().set(false);
        QVERIFY(banner()->isVisible());
    }

    void bannerFollowsTheLanguage()
    {
        test::publish(*m_fx, test::Release());
        startShell();
        QTRY_VERIFY(banner()->isVisible());
        // No new check is made; the same offer is only worded again, at once and on the banner
        // that is already open.
        m_fx->services->localePreference().set(QStringLiteral("en"));
        QCOMPARE(bannerText(), QStringLiteral("Version 1.5.0+31 is available"));
        QCOMPARE(in<QPushButton>(banner(), "updateLaterButton")->text(), QStringLiteral("Later"));
        QCOMPARE(in<QPushButton>(banner(), "updateApplyButton")->text(), QStringLiteral("Download from the site"));
    }

    void settingsSection()
    {
        openSettings();
        QWidget *card = in(m_settings, "updatesCard");
        QVERIFY(card);
        QCOMPARE(in<QLabel>(card, "updatesTitle")->text(), QStringLiteral("Atualização"));
        QCOMPARE(in<QLabel>(card, "installedVersion")->text(), QStringLiteral("Versão instalada: 1.4.0+20"));
        QVERIFY(in<QLabel>(card, "updatesDescription")->text().startsWith(QStringLiteral("No Windows o app consulta")));
        auto *status = in<QLabel>(card, "updateStatus");
        auto *button = in<ActionButton>(card, "updateButton");
        // While idle the status text is empty, as the table in textsByPhase_data() says, and the
        // line is not shown.
        QVERIFY(!status->isVisible());
        QCOMPARE(button->text(), QStringLiteral("Verificar atualizações"));
        QVERIFY(button->isEnabled());
        QVERIFY(test::saveGrab(*card, QStringLiteral("settings_updates_idle")));

        // Checking: the button turns and cannot be pressed.
        test::Release current;
        // Together with build 20 this equals the installed version, so the check ends as up to
        // date.
        current.version = QStringLiteral("1.4.0");
        current.build = 20;
        test::ScriptedAnswer slow;
        slow.body = test::manifestOf(*m_fx, current);
        // The delay keeps the check running while the lines below look at the section and take a
        // picture.
        slow.delayMs = 300;
        m_fx->server.on("GET", kManifestPath, slow);
        QTest::mouseClick(button, Qt::LeftButton);
        // Compared at once, so the phase must change within the click itself.
        QCOMPARE(controller().state().phase, Phase::Checking);
        QCOMPARE(status->text(), QStringLiteral("Procurando atualização…"));
        QCOMPARE(button->text(), QStringLiteral("Verificar atualizações"));
        QVERIFY(in<WindowsUpdateSettingsBody>(card, "updateSettingsBody")->isSpinning());
        QVERIFY(!button->isEnabled());
        QVERIFY(test::saveGrab(*card, QStringLiteral("settings_updates_checking")));
        QTRY_COMPARE(controller().state().phase, Phase::UpToDate);
        QCOMPARE(status->text(), QStringLiteral("Você já está na versão mais recente (1.4.0+20)."));
        QVERIFY(button->isEnabled());
        QVERIFY(!in<WindowsUpdateSettingsBody>(card, "updateSettingsBody")->isSpinning());
        QVERIFY(test::saveGrab(*card, QStringLiteral("settings_updates_up_to_date")));

        // A failed check that the user asked for is shown, in the error colour.
        m_fx->server.reset();
        QTest::mouseClick(button, Qt::LeftButton);
        // With the script cleared, the server no longer delivers a manifest. In
        // noBannerWithoutAnOffer() a failed background check goes back to idle; one started from
        // this button ends as an error.
        QTRY_COMPARE(controller().state().phase, Phase::Error);
        QCOMPARE(status->text(), QStringLiteral("Sem conexão para checar atualização."));
        // The style sheet can choose the colour by this property. It has to change back when the
        // error is over, which is checked after the next check.
        QCOMPARE(status->property("role").toString(), QStringLiteral("error"));
        QCOMPARE(button->text(), QStringLiteral("Verificar atualizações"));
        QCOMPARE(button->property("variant").toString(), QStringLiteral("filled"));
        QVERIFY(button->isEnabled());
        QVERIFY(test::saveGrab(*card, QStringLiteral("settings_updates_error")));

        // An update on offer: the button leads to the site on this copy.
        test::publish(*m_fx, test::Release());
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(controller().state().phase, Phase::Available);
        QCOMPARE(status->text(), QStringLiteral("Versão 1.5.0+31 disponível"));
        QCOMPARE(status->property("role").toString(), QStringLiteral("description"));
        QCOMPARE(button->text(), QStringLiteral("Baixar no site"));
        QVERIFY(test::saveGrab(*card, QStringLiteral("settings_updates_available")));
        // The same button now has another task: on an offer it opens the download page and does
        // not check again.
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(m_fx->openedUrls.size(), 1);
    }

    void settingsSectionDownloads()
    {
        installedCopy();
        test::Release release;
        // Scripted before the page opens, with a late file so that the running download can be
        // seen in the section.
        publishSlowly(release, 400);
        openSettings();
        QWidget *card = in(m_settings, "updatesCard");
        auto *status = in<QLabel>(card, "updateStatus");
        auto *button = in<ActionButton>(card, "updateButton");
        // Without a shell nothing has been checked yet, so the first click looks for the update
        // and only the second one asks to install it.
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(controller().state().phase, Phase::Available);
        QCOMPARE(button->text(), QStringLiteral("Atualizar agora"));

        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(confirmDialog() && confirmDialog()->isVisible());
        QTest::mouseClick(in(confirmDialog(), "updateConfirmNow"), Qt::LeftButton);
        QTRY_COMPARE(controller().state().phase, Phase::Downloading);
        QCOMPARE(status->text(), QStringLiteral("Baixando atualização… 0%"));
        QVERIFY(in(card, "updateProgress")->isVisible());
        // Blocked during the download, so a second one cannot be started from here.
        QVERIFY(!button->isEnabled());
        QVERIFY(test::saveGrab(*card, QStringLiteral("settings_updates_downloading")));
        QTRY_COMPARE(m_fx->launches.size(), 1);
        QCOMPARE(status->text(), QStringLiteral("Fechando para atualizar…"));
    }

    void settingsSectionInEnglish()
    {
        // Written straight into the stored settings before the page is built. This covers opening
        // in another language, whereas bannerFollowsTheLanguage() changes it on an open window.
        m_fx->settings->setValue(QStringLiteral("bovira-locale"), QStringLiteral("en"));
        openSettings();
        QWidget *card = in(m_settings, "updatesCard");
        QCOMPARE(in<QLabel>(card, "updatesTitle")->text(), QStringLiteral("Updates"));
        QCOMPARE(in<QLabel>(card, "installedVersion")->text(), QStringLiteral("Installed version: 1.4.0+20"));
        QCOMPARE(in<QPushButton>(card, "updateButton")->text(), QStringLiteral("Check for updates"));
        QVERIFY(in<QLabel>(card, "updatesDescription")->text().startsWith(QStringLiteral("On Windows the app")));
    }
};

// Each test function and each of its rows runs between init() and cleanup(), so the tests can run
// alone or in a different order.
QTEST_MAIN(TestUpdateUi)
#include "tst_update_ui.moc"
