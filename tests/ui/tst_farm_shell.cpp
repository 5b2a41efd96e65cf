/*
 * Runs the application's main window content, with its navigation, sync, sign-out and stacked
 * pages, against a scripted server and a real local database. A test first scripts the farm list
 * with answerFarms(), then calls startShell(), which puts the shell on a page stack inside a host
 * widget and waits for the opening sync. From there it clicks buttons and follows signals, page
 * visibility, stack depth and snack bar messages. The services in the fixture are shared state
 * that outlives the shell, so the host is destroyed first.
 */
#include "config/bovira_theme.h"
#include "data/auth/session_service.h"
#include "data/auth/token_store.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "support/find_child.h"
#include "support/app_fixture.h"
#include "util/bovira_paths.h"
#include "support/grab.h"
#include "support/run_task.h"
#include "ui/cattle_form_page.h"
#include "ui/cattle_list_page.h"
#include "ui/create_farm_page.h"
#include "ui/dashboard_page.h"
#include "ui/finance_home_page.h"
#include "ui/farm_shell.h"
#include "ui/reports_page.h"
#include "ui/settings_page.h"
#include "ui/widgets/badge.h"
#include "ui/widgets/navigation_bar.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace bovira;
using namespace std::chrono_literals;

namespace {

// Builds a sync result from bare numbers for the table below. The unreachable flag has no
// parameter and keeps its default, so a row that needs it sets it afterwards.
sync::AllFarmsSyncResult result(int pushed, int failed, int farms, int pulled, int active, int conflicts,
                                QStringList errors = {})
{
    sync::AllFarmsSyncResult r;
    r.push.pushed = pushed;
    r.push.failed = failed;
    r.farmCount = farms;
    r.pulled = pulled;
    r.active = active;
    r.conflicts = conflicts;
    r.errors = std::move(errors);
    return r;
}

} // namespace

// Lets the result travel through the test table as a QVariant. It has to stand outside any
// namespace and before the first addColumn() or QFETCH that uses the type.
Q_DECLARE_METATYPE(sync::AllFarmsSyncResult)

class TestFarmShell : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<QWidget> m_host; // stands for the root: hosts the lasting snack bar
    // This pointer and the next are not owned here: both objects go away with m_host, so neither
    // may be used after it is reset.
    PageStack *m_stack = nullptr;
    FarmShell *m_shell = nullptr;
    int m_loggedOut = 0;

    // Call before startShell(), whose opening sync asks for both addresses. The pull answer
    // carries a server time and no animals, which is why sync lines end in "Pull 0 · 0 ativos". A
    // later call changes the farm list for the next sync.
    void answerFarms(const QByteArray &farms)
    {
        m_fx->server.onJson("GET", "/farms/", 200, farms);
        m_fx->server.onJson("GET", "/sync/pull/", 200, R"({"server_time":"2026-01-01T00:00:00Z"})");
    }

    // The default width of 1000 gives the navigation rail; below 600 the shell is compact. The
    // snack bar is created in the host so that it survives the shell's pages.
    void startShell(int width = 1000)
    {
        m_host = std::make_unique<QWidget>();
        new SnackBar(m_host.get());
        m_shell = new FarmShell(*m_fx->services, [this] { ++m_loggedOut; });
        m_stack = new PageStack(m_shell, m_host.get());
        m_host->resize(width, 800);
        m_stack->resize(width, 800);
        m_host->show();
        QVERIFY(m_shell->isLoading());
        // Attached after show() but before the event loop runs again, which is early enough
        // because the opening sync ends in the loop. The signal also comes when the farms could
        // not be read, so callers check the outcome themselves.
        QSignalSpy finished(m_shell, &FarmShell::initialSyncFinished);
        QVERIFY(finished.wait(5000));
    }


    // Queues updates for distinct animals a0, a1 and so on, so that each one counts as a separate
    // pending entry.
    void enqueue(int count)
    {
        auto db = m_fx->services->database();
        for (int i = 0; i < count; ++i)
            db->enqueue(QDateTime::currentDateTimeUtc(), QStringLiteral("cattle"), QStringLiteral("a%1").arg(i),
                        QStringLiteral("F1"), QStringLiteral("update"), Json::object());
    }

private Q_SLOTS:
    void initTestCase()
    {
        BoviraTheme::apply(*qApp, Brightness::Light);
    }

    void init()
    {
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        test::runTask(m_fx->services->sessionService().bindLoggedInUser(QStringLiteral("ana")));
        m_fx->storeSession(QStringLiteral("A"), QStringLiteral("ana"));
        // The test object is shared by all tests, so the counter would otherwise carry over.
        m_loggedOut = 0;
    }

    // The shell works on the fixture's services, so the host that holds it has to go first.
    void cleanup()
    {
        m_host.reset();
        m_fx.reset();
    }

    // A line stays 4 seconds when all went well, and 8 after failed pushes, an unreachable server
    // or a failed pull. Conflicts add text but keep the 4 seconds.
    void syncResultLine_data()
    {
        QTest::addColumn<sync::AllFarmsSyncResult>("result");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("seconds");
        QTest::newRow("clean") << result(3, 0, 2, 10, 45, 0) << "Push 3 ok · 2 fazenda(s) · Pull 10 · 45 ativos" << 4;
        QTest::newRow("push failures") << result(5, 2, 1, 0, 7, 0)
                                       << "Push 5 ok, 2 falha(s) · 1 fazenda(s) · Pull 0 · 7 ativos" << 8;
        QTest::newRow("conflicts") << result(0, 0, 1, 4, 4, 3)
                                   << "Push 0 ok · 1 fazenda(s) · Pull 4 · 4 ativos · 3 conflito(s)" << 4;
        sync::AllFarmsSyncResult offline = result(0, 0, 1, 0, 0, 0, {"Alfa: Sem conexão"});
        // With this flag the farm count, the pull figures and the error text all give way to one
        // offline sentence; "Alfa: Sem conexão" does not appear.
        offline.unreachable = true;
        QTest::newRow("server not reached") << offline << "Push 0 ok · Sem conexão — usando dados locais se existirem."
                                            << 8;
        // Only the first error is shown: "outra" is left out of the expected line.
        QTest::newRow("a farm's pull failed")
            << result(0, 0, 2, 1, 1, 0, {"Boa Vista: Sem conexão.", "outra"})
            << "Push 0 ok · 2 fazenda(s) · Pull 1 · 1 ativos · Boa Vista: Sem conexão." << 8;
    }

    void syncResultLine()
    {
        QFETCH(sync::AllFarmsSyncResult, result);
        QFETCH(QString, text);
        QFETCH(int, seconds);
        QCOMPARE(FarmShell::syncResultText(result), text);
        QCOMPARE(FarmShell::syncResultDuration(result), std::chrono::milliseconds(seconds * 1000));
    }

    // 600 is the first width that gets the rail; 599 still has the bottom bar.
    void layoutFollowsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("compact");
        QTest::newRow("599") << 599 << true;
        QTest::newRow("600") << 600 << false;
    }

    void layoutFollowsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, compact);
        answerFarms(R"([{"id":"F1","name":"Boa Vista"}])");
        startShell(width);
        QVERIFY(!m_shell->isLoading());
        QCOMPARE(m_shell->isCompact(), compact);
        QCOMPARE(test::child<QWidget>(m_shell, "bottomNavigation")->isVisible(), compact);
        QCOMPARE(test::child<QWidget>(m_shell, "navigationRail")->isVisible(), !compact);
        // These buttons belong to the compact top bar; in the wide layout the rail offers the same
        // actions. The sign-out button stays in both.
        for (const char *name : {"syncButton", "addButton", "settingsButton"})
            QCOMPARE(test::child<QWidget>(m_shell, name)->isVisible(), compact);
        QVERIFY(test::child<QWidget>(m_shell, "logoutButton")->isVisible());
        // The name may arrive after the opening sync has ended, so this check polls.
        QTRY_COMPARE(test::child<QLabel>(m_shell, "username")->text(), QStringLiteral("ana"));
        if (!compact)
            QCOMPARE(test::child<QWidget>(m_shell, "navigationRail")->width(), NavigationBar::kRailWidth);
        QVERIFY(test::saveGrab(*m_host, compact ? QStringLiteral("farm_shell_compact")
                                                : QStringLiteral("farm_shell_wide")));
    }

    // The badge stops at "99+" while the tooltip keeps the real number, so 100 reads "99+" and
    // "Sync (100)". With nothing pending the badge is hidden, and its text is not compared.
    void pendingCountOnTheSyncButtons_data()
    {
        QTest::addColumn<int>("pending");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("none") << 0 << "" << "Sync";
        QTest::newRow("seven") << 7 << "7" << "Sync (7)";
        QTest::newRow("a hundred") << 100 << "99+" << "Sync (100)";
    }

    void pendingCountOnTheSyncButtons()
    {
        QFETCH(int, pending);
        QFETCH(QString, badge);
        QFETCH(QString, tooltip);
        answerFarms(R"([{"id":"F1","name":"Boa Vista"}])");
        m_fx->server.onJson("PATCH", "/cattle/a0/", 500, "{}"); // nothing leaves the queue
        startShell(599);
        // Queued after the opening sync, so that sync finds nothing to push and the buttons must
        // pick up the change by themselves.
        enqueue(pending);
        auto *button = test::child<QToolButton>(m_shell, "syncButton");
        QTRY_COMPARE(button->toolTip(), tooltip);
        auto *buttonBadge = button->findChild<Badge *>();
        // isVisibleTo() asks about the badge relative to its button, whatever the state of the
        // window around them.
        QCOMPARE(buttonBadge->isVisibleTo(button), pending > 0);
        if (pending > 0)
            QCOMPARE(buttonBadge->text(), badge);
        // At 599 the rail is hidden, yet its sync entry must stay current for when the window
        // widens. Its badge is therefore checked by count, not by visibility.
        NavigationItem *railSync = test::child<NavigationBar>(m_shell, "navigationRail")->actionItem(QStringLiteral("sync"));
        QCOMPARE(railSync->toolTip(), tooltip);
        QCOMPARE(railSync->badge()->count() > 0, pending > 0);
    }

    void manualSyncShowsItsLine()
    {
        answerFarms(R"([{"id":"F1","name":"Boa Vista"}])");
        startShell();
        SnackBar *snack = SnackBar::of(m_host.get());
        snack->setTick(std::chrono::milliseconds(1)); // the result need not wait a second behind the first line
        QSignalSpy shown(snack, &SnackBar::messageShown);
        QSignalSpy done(m_shell, &FarmShell::syncFinished);
        QTest::mouseClick(test::child<NavigationBar>(m_shell, "navigationRail")->actionItem(QStringLiteral("sync")), Qt::LeftButton);
        // The flag is already set when the click returns, which is what lets the next call be
        // turned away.
        QVERIFY(m_shell->isSyncing());
        m_shell->sync(); // a second press while it runs is ignored
        QVERIFY(done.wait(5000));
        QCOMPARE(done.count(), 1);
        // Two messages are expected, the starting line and the result. A second sync would have
        // added more.
        QTRY_COMPARE(shown.count(), 2);
        QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("Sincronizando todas as fazendas…"));
        QCOMPARE(shown.at(1).at(0).toString(), QStringLiteral("Push 0 ok · 1 fazenda(s) · Pull 0 · 0 ativos"));
    }

    // An empty farm list puts the creation form in the shell; creating a farm there starts the
    // initial sync again, and its end brings the dashboard.
    void firstFarmThenDashboard()
    {
        answerFarms("[]");
        startShell();
        QVERIFY(m_shell->hasNoFarm());
        auto *create = m_shell->findChild<CreateFarmPage *>();
        QVERIFY(create && create->isVisible());

        m_fx->server.onJson("POST", "/farms/", 201, R"({"id":"F9","name":"Nova","state":"MT"})");
        // Has to be scripted before the click: the sync that follows the creation reads this list,
        // and an empty one would leave the shell without a farm.
        answerFarms(R"([{"id":"F9","name":"Nova","state":"MT"}])");
        QTest::keyClicks(create->findChild<QLineEdit *>(QStringLiteral("name")), QStringLiteral("Nova"));
        // Any state will do, as the form only needs one chosen; the farm's stored data comes from
        // the scripted answers.
        create->findChild<QComboBox *>(QStringLiteral("state"))->setCurrentIndex(0);
        QSignalSpy finished(m_shell, &FarmShell::initialSyncFinished);
        QTest::mouseClick(create->findChild<QPushButton *>(QStringLiteral("createButton")), Qt::LeftButton);
        QVERIFY(finished.wait(5000));
        QVERIFY(!m_shell->hasNoFarm());
        QVERIFY(m_shell->dashboard()->isVisible());
        QCOMPARE(m_shell->dashboard()->farmSummary(), QStringLiteral("Nova"));
    }

    // The immersive flag lives in the services, not in the map page. Setting it hides the bars at
    // once, and going to another page must clear it, or the user would be left without navigation.
    void immersiveMapHidesTheFrame()
    {
        answerFarms(R"([{"id":"F1","name":"Boa Vista"}])");
        startShell();
        m_shell->go(FarmShell::Map);
        m_fx->services->mapImmersive().set(true);
        QVERIFY(!test::child<QWidget>(m_shell, "topBar")->isVisible());
        QVERIFY(!test::child<QWidget>(m_shell, "navigationRail")->isVisible());
        m_shell->go(FarmShell::Map); // the same page again changes nothing
        QVERIFY(m_fx->services->mapImmersive().value());
        m_shell->go(FarmShell::Herd);
        QVERIFY(!m_fx->services->mapImmersive().value());
        QVERIFY(test::child<QWidget>(m_shell, "topBar")->isVisible());
        QCOMPARE(m_shell->pageIndex(), int(FarmShell::Herd));
        QVERIFY(m_shell->page(FarmShell::Herd)->isVisible());
        QVERIFY(test::child<NavigationBar>(m_shell, "navigationRail")->pageItem(FarmShell::Herd)->isSelected());
    }

    // Signing in builds the dashboard alone; a page is built when it is
    // first shown, through the navigation, and kept from then on.
    void pagesAreBuiltWhenFirstShown()
    {
        answerFarms(R"([{"id":"F1","name":"Boa Vista"}])");
        startShell();
        QVERIFY(m_shell->dashboard()->isVisible());
        QVERIFY(!m_shell->findChild<CattleListPage *>());
        QVERIFY(!m_shell->findChild<ReportsPage *>());
        QVERIFY(!m_shell->findChild<FinanceHomePage *>());
        QTest::mouseClick(test::child<NavigationBar>(m_shell, "navigationRail")->pageItem(FarmShell::Herd),
                          Qt::LeftButton);
        QCOMPARE(m_shell->pageIndex(), int(FarmShell::Herd));
        auto *herd = m_shell->findChild<CattleListPage *>();
        QVERIFY(herd);
        QVERIFY(herd->isVisible());
        QVERIFY(!m_shell->findChild<ReportsPage *>());
        // Leaving and coming back must reuse the page: one instance is found and page() returns
        // the same pointer.
        m_shell->go(FarmShell::Dashboard);
        m_shell->go(FarmShell::Herd);
        QCOMPARE(m_shell->findChildren<CattleListPage *>().size(), 1);
        QCOMPARE(m_shell->page(FarmShell::Herd), herd);
    }

    // The message is watched on the host's snack bar, which outlasts the shell's own pages. By
    // then the access key must be gone and exactly one backup written.
    void logoutWithItsBackupNotice()
    {
        answerFarms(R"([{"id":"F1","name":"Boa Vista"}])");
        startShell();
        SnackBar *snack = SnackBar::of(m_host.get());
        QSignalSpy shown(snack, &SnackBar::messageShown);
        QTest::mouseClick(test::child<QToolButton>(m_shell, "logoutButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_loggedOut, 1, 5000);
        QVERIFY(!m_fx->secure->values.contains(TokenStore::kAccessKey));
        QCOMPARE(m_fx->autoBackups().size(), 1);
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(shown.first().at(0).toString(), QStringLiteral("Sessão encerrada. Backup automático salvo."));
    }

    // A sign-out whose automatic backup failed says so, with the reason.
    void logoutWhoseBackupFailedSaysSo()
    {
        answerFarms(R"([{"id":"F1","name":"Boa Vista"}])");
        startShell();
        // A file where the backups' folder belongs: the folder cannot be made.
        const QString folder = QDir(BoviraPaths::publicHomeDir()).filePath(QStringLiteral("auto-backups"));
        // Succeeds as well when the folder does not exist yet. It has to go first, because a file
        // cannot be opened for writing where a folder stands.
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SnackBar *snack = SnackBar::of(m_host.get());
        QSignalSpy shown(snack, &SnackBar::messageShown);
        QTest::mouseClick(test::child<QToolButton>(m_shell, "logoutButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_loggedOut, 1, 5000);
        QVERIFY(!m_fx->secure->values.contains(TokenStore::kAccessKey));
        QTRY_COMPARE(shown.count(), 1);
        const QString text = shown.first().at(0).toString();
        // Only the beginning is compared, since the rest of the message depends on the folder's
        // path on this machine; a failure prints the whole text.
        QVERIFY2(text.startsWith(QStringLiteral("Sessão encerrada, mas o backup automático falhou: Não foi possível criar a pasta ")),
                 qPrintable(text));
        QVERIFY(QFileInfo(folder).isFile());
    }

    void logoutWithoutBackupShowsNothing()
    {
        answerFarms(R"([{"id":"F1","name":"Boa Vista"}])");
        startShell();
        m_fx->secure->values.clear(); // no user name: no backup is written
        // The data owner is cleared along with the secure values, so neither is left to name a
        // user for the backup.
        m_fx->services->tokenStore().setDataOwner(std::nullopt);
        SnackBar *snack = SnackBar::of(m_host.get());
        QSignalSpy shown(snack, &SnackBar::messageShown);
        // Runs the sign-out as a task instead of clicking, so it has finished when the counts
        // below are read and the missing message needs no waiting time.
        test::runTask(m_shell->logout());
        QCOMPARE(m_loggedOut, 1);
        QCOMPARE(m_fx->autoBackups().size(), 0);
        QCOMPARE(shown.count(), 0);
    }

    void shellClosedWhileSigningOut()
    {
        answerFarms(R"([{"id":"F1","name":"Boa Vista"}])");
        startShell();
        // Set so that its clearing by the sign-out can be seen afterwards.
        m_fx->services->activeFarmId().set(QStringLiteral("F1"));
        // These spies watch values owned by the services, so they keep working once the shell is
        // gone.
        QSignalSpy usernameRead(&m_fx->services->username(), &OneShotValueBase::changed);
        QSignalSpy sessionRead(&m_fx->services->session(), &OneShotValueBase::changed);
        QSignalSpy generations(&m_fx->services->databaseGeneration(), &StateCellBase::changed);
        // The sign-out stops while the database is being closed; the window
        // closes with the shell meanwhile.
        m_fx->sleeper.hold();
        QTest::mouseClick(test::child<QToolButton>(m_shell, "logoutButton"), Qt::LeftButton);
        // One pending sleep shows that the sign-out has reached its pause; destroying the host
        // earlier would test a different moment.
        QTRY_COMPARE(m_fx->sleeper.pending(), 1);
        m_host.reset();
        m_shell = nullptr;
        m_fx->sleeper.release();
        QTRY_COMPARE(generations.count(), 1);
        // The sign-out still finishes for the rest of the application.
        QTRY_COMPARE(m_fx->services->activeFarmId().value(), std::nullopt);
        QCOMPARE(usernameRead.count(), 1);
        QCOMPARE(sessionRead.count(), 1);
        // The callback was given to the shell, so it must not run after the shell is destroyed,
        // although the session itself is ended and the key removed.
        QCOMPARE(m_loggedOut, 0);
        QVERIFY(!m_fx->secure->values.contains(TokenStore::kAccessKey));
    }

    // Without a readable farm list the shell must not claim that there are no farms: it stays in
    // its loading state with an error and a retry button.
    void unreadableFarmListOffersARetry()
    {
        test::runTask(m_fx->services->sessionService().logout());
        // A folder where the database file should be: nothing can be read.
        const QString file = db::LocalDatabase::databaseFile(db::LocalDatabase::userKey(QStringLiteral("ana")));
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file));
        answerFarms("[]");
        startShell();
        QVERIFY(m_shell->isLoading());
        auto *error = test::child<QLabel>(m_shell, "farmListError");
        QVERIFY(error->isVisible());
        QVERIFY(error->text().startsWith(QStringLiteral("Não foi possível ler as fazendas deste aparelho.")));
        QVERIFY(test::child<QWidget>(m_shell, "retryButton")->isVisible());
        QSignalSpy finished(m_shell, &FarmShell::initialSyncFinished);
        QTest::mouseClick(test::child<QPushButton>(m_shell, "retryButton"), Qt::LeftButton);
        // The signal may come during the click or later, and wait() sees only new emissions, so
        // both cases are checked.
        QVERIFY(!finished.isEmpty() || finished.wait(5000));
        // The folder still blocks the database file, so the retry fails too and has to be offered
        // again.
        QVERIFY(test::child<QWidget>(m_shell, "retryButton")->isVisible());
    }

    void reportsDestinationShowsTheReportsPage()
    {
        answerFarms(R"([{"id":"F1","name":"Boa Vista"}])");
        startShell();
        QTest::mouseClick(test::child<NavigationBar>(m_shell, "navigationRail")->pageItem(FarmShell::Reports),
                          Qt::LeftButton);
        auto *reports = qobject_cast<ReportsPage *>(m_shell->page(FarmShell::Reports));
        QVERIFY(reports);
        QVERIFY(reports->isVisible());
        // Read when first shown, after the opening sync brought the farm.
        QVERIFY(!reports->isLoading());
        QCOMPARE(reports->chosenFarm(), QStringLiteral("F1"));
        QVERIFY(reports->preview().has_value());
    }

    void financeDestinationShowsTheFinanceHome()
    {
        answerFarms(R"([{"id":"F1","name":"Boa Vista","my_role":"owner"}])");
        startShell();
        // Asking for the page builds it before it is first shown, which allows the spy to be
        // attached ahead of the click that makes it load.
        auto *finance = qobject_cast<FinanceHomePage *>(m_shell->page(FarmShell::Finance));
        QVERIFY(finance);
        QCOMPARE(finance->objectName(), QStringLiteral("financePage"));
        QSignalSpy loaded(finance, &FinanceHomePage::loaded);
        QTest::mouseClick(test::child<NavigationBar>(m_shell, "navigationRail")->pageItem(FarmShell::Finance),
                          Qt::LeftButton);
        QVERIFY(finance->isVisible());
        // Read when first shown, after the opening sync brought the farm.
        QVERIFY(!loaded.isEmpty() || loaded.wait(5000));
        QCOMPARE(finance->selectedFarm(), QStringLiteral("F1"));
        // Its purchase page opens over the shell.
        QTest::mouseClick(test::child<QPushButton>(finance, "purchaseButton"), Qt::LeftButton);
        // The shell is the first page on the stack and the purchase page the second.
        QCOMPARE(m_stack->depth(), 2);
    }

    // 1000 is wide enough for the rail, while 500 lies under the limit of 600 and puts the add
    // button in the top bar.
    void addOpensTheAnimalForm_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("rail") << 1000;
        QTest::newRow("top bar") << 500;
    }

    void addOpensTheAnimalForm()
    {
        QFETCH(int, width);
        answerFarms(R"([{"id":"F1","name":"Boa Vista"}])");
        startShell(width);
        // The two branches yield different widget classes, so one is cast to QWidget to give the
        // conditional a common type.
        QWidget *add = m_shell->isCompact()
                           ? static_cast<QWidget *>(test::child<QToolButton>(m_shell, "addButton"))
                           : test::child<NavigationBar>(m_shell, "navigationRail")->actionItem(QStringLiteral("add"));
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(m_stack->depth(), 2);
        auto *form = qobject_cast<CattleFormPage *>(m_stack->top());
        QVERIFY(form);
        QVERIFY(form->isVisible());
        QVERIFY(!form->isEditing());
        QCOMPARE(form->farmChoice(), std::optional<QString>("F1")); // the only farm
        QTest::mouseClick(test::child<QPushButton>(form, "cancelButton"), Qt::LeftButton);
        // Cancelling takes the form off the stack and leaves the shell visible beneath it.
        QCOMPARE(m_stack->depth(), 1);
        QVERIFY(m_shell->isVisible());
    }

    void closingSettingsReadsTheFarmsAgain()
    {
        answerFarms(R"([{"id":"F1","name":"Boa Vista"}])");
        startShell();
        QVERIFY(!m_shell->hasNoFarm());
        QTest::mouseClick(test::child<NavigationBar>(m_shell, "navigationRail")->actionItem(QStringLiteral("settings")),
                          Qt::LeftButton);
        QCOMPARE(m_stack->depth(), 2);
        auto *settings = qobject_cast<SettingsPage *>(m_stack->top());
        QVERIFY(settings);
        // The farm goes while the settings are open (a restored backup, say).
        m_fx->services->database()->deleteFarmCascade(QStringLiteral("F1"));
        // Emitted directly in place of a click on the page's own control. By the time it returns,
        // the stack must have dropped the settings and the shell must have read the farms again,
        // finding none.
        Q_EMIT settings->closeRequested();
        QCOMPARE(m_stack->depth(), 1);
        QVERIFY(m_shell->hasNoFarm());
        QVERIFY(m_shell->findChild<CreateFarmPage *>()->isVisible());
    }
};

QTEST_MAIN(TestFarmShell)
#include "tst_farm_shell.moc"
