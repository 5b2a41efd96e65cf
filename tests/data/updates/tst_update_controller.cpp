/*
 * Drives a WindowsUpdateController through check, dismiss and apply against a local fake site, and
 * compares what it reports with what it caused. State changes, hook calls and confirmation prompts
 * are recorded in three lists, which the tests read next to the fixture's own records of requests,
 * launches and opened addresses. A fresh fixture and a fixed clock are built before a test and
 * torn down after it, with the controller going first. The controller is made on first use, so a
 * test can prepare the site and the installation beforehand or supply its own updater. Tests of
 * the application's shutdown use the controller of the service container instead.
 */
#include "data/db/local_database.h"
#include "data/settings/app_preferences.h"
#include "data/updates/windows_update_controller.h"
#include "data/updates/windows_updater.h"
#include "providers/service_container.h"
#include "support/app_fixture.h"
#include "support/fixed_clock.h"
#include "support/run_task.h"
#include "update_site.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace bovira;
using namespace bovira::updates;
using Phase = WindowsUpdatePhase;

// Lets the phase be a column type in the data tables, where QTest stores values by metatype.
Q_DECLARE_METATYPE(WindowsUpdatePhase)

namespace {

// Start of the test clock; the snooze test moves on from here by whole amounts, so no result
// depends on the real time.
const QDateTime kNow(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC);

// The parameters are copied into the coroutine frame, so the answer does not depend on the lambda
// that asked for it staying alive. QCoro starts a task when it is called, so the label is recorded
// at that moment.
QCoro::Task<bool> answer(QStringList *asked, QString label, bool yes)
{
    asked->append(label);
    co_return yes;
}

// Stands in for an asynchronous hook that finishes without suspending. The text is built by the
// caller, so a launch count inside it is the count at the time the hook was called.
QCoro::Task<> note(QStringList *events, QString event)
{
    events->append(event);
    co_return;
}

// Serves one body without announcing its length, then hangs up.
class LengthlessServer : public QTcpServer
{
public:
    // Used where the size of a download must stay unknown to the client.
    explicit LengthlessServer(QByteArray body)
        : m_body(std::move(body))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket *socket = nextPendingConnection()) {
                // With the socket as context object, the handler is dropped together with the
                // socket.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The blank line ends the request headers; nothing is answered before it has
                    // been seen.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    // With neither a Content-Length nor chunked encoding, the client learns the
                    // end of the body from the closing of the connection.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                  "Connection: close\r\n\r\n");
                    socket->write(m_body);
                    // Qt sends what is still buffered before it closes, so the body goes out
                    // whole.
                    socket->disconnectFromHost();
                });
            }
        });
    }

private:
    QByteArray m_body;
};

} // namespace

// One object runs all the test functions and data rows, so whatever a test leaves in the members
// has to be reset between them.
class TestUpdateController : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<test::FixedClock> m_clock;
    // Holds references into the fixture, or to an updater the test made; empty until controller()
    // or makeController() fills it.
    std::unique_ptr<WindowsUpdateController> m_controller;
    // A copy of the state for each stateChanged signal, so a phase shows up several times in a row
    // while its progress moves.
    QList<WindowsUpdateState> m_states;
    // Hook calls in the order they came, as short texts.
    QStringList m_events;
    // Version labels passed to the confirmation, one per question.
    QStringList m_asked;

    // Replaces the current controller with one whose hooks only write to m_events. The backup and
    // close texts carry the number of launches so far, which places them before or after the start
    // of the installer.
    WindowsUpdateController &makeController(WindowsUpdater &updater)
    {
        WindowsUpdateController::Hooks hooks;
        hooks.beforeInstall = [this] {
            return note(&m_events, QStringLiteral("backup after %1 launches").arg(m_fx->launches.size()));
        };
        hooks.beforeExit = [this] {
            return note(&m_events, QStringLiteral("close after %1 launches").arg(m_fx->launches.size()));
        };
        // Records the code and returns, so the test process survives the step that would end the
        // application.
        hooks.exitProcess = [this](int code) { m_events.append(QStringLiteral("exit %1").arg(code)); };
        // Returns at once: the length of a wait is checked without spending the time.
        hooks.sleeper = [this](std::chrono::milliseconds wait) {
            return note(&m_events, QStringLiteral("wait %1").arg(wait.count()));
        };
        m_controller = std::make_unique<WindowsUpdateController>(updater, m_fx->services->appPreferences(), hooks);
        // The signal carries no state here, so the slot reads and copies it while it is current. A
        // later change cannot alter an entry already recorded.
        connect(m_controller.get(), &WindowsUpdateController::stateChanged, this,
                [this] { m_states.append(m_controller->state()); });
        return *m_controller;
    }

    // Makes the controller with the container's updater unless one exists. After m_controller has
    // been reset, a call here, also through state(), would build a new one in its initial state.
    WindowsUpdateController &controller()
    {
        if (!m_controller)
            makeController(m_fx->services->windowsUpdater());
        return *m_controller;
    }

    const WindowsUpdateState &state() { return controller().state(); }

    QList<Phase> phases() const
    {
        QList<Phase> seen;
        for (const WindowsUpdateState &one : m_states)
            seen.append(one.phase);
        return seen;
    }

    // Puts the uninstaller's file in place so that the copy counts as installed. For a read-only
    // installation a directory takes the name of the write probe: a file of that name can then not
    // be created, and no permissions need changing. The tests call this before their check.
    void installedCopy(bool writable = true)
    {
        QFile mark(QDir(m_fx->installDir()).filePath(QStringLiteral("unins000.exe")));
        QVERIFY(mark.open(QIODevice::WriteOnly));
        if (!writable)
            QVERIFY(QDir(m_fx->installDir()).mkdir(QStringLiteral(".bovira_write_probe")));
    }

    // The lambda is no coroutine itself; it hands its captures to answer() as arguments, so they
    // live in that task's frame.
    QCoro::Task<> applyAnswering(bool yes)
    {
        return controller().apply([this, yes](QString label) { return answer(&m_asked, label, yes); });
    }

    // Counts since the last reset of the fake server, as reset() also forgets earlier requests.
    int installerRequests(const test::Release &release) const
    {
        return m_fx->server.count("GET", QStringLiteral("/downloads/") + release.file);
    }

    int manifestRequests() const { return m_fx->server.count("GET", QStringLiteral("/downloads/windows-latest.json")); }

private Q_SLOTS:
    // Runs before each data row too, not just once per function. The lists are cleared here
    // because the test object outlives the row.
    void init()
    {
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        m_clock = std::make_unique<test::FixedClock>(kNow);
        m_states.clear();
        m_events.clear();
        m_asked.clear();
    }

    // The controller was given the updater and preferences of the fixture, so it has to go before
    // them. It may already be empty when a test used the container's controller or reset its own.
    void cleanup()
    {
        m_controller.reset();
        m_fx.reset();
        m_clock.reset();
    }

    // The installed copy is 1.4.0+20. A site at 1.4.0+21 is newer by its build number alone, while
    // 1.4.0+20 is up to date. The two failing rows differ only in who asked: a background failure
    // ends in Idle without a message, a requested one in Error.
    void check_data()
    {
        QTest::addColumn<QString>("siteVersion"); // the site does not answer when empty
        QTest::addColumn<qint64>("siteBuild");
        QTest::addColumn<bool>("userRequested");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("error");
        QTest::newRow("up to date") << "1.4.0" << qint64(20) << false << Phase::UpToDate << QString();
        QTest::newRow("up to date, asked") << "1.4.0" << qint64(20) << true << Phase::UpToDate << QString();
        QTest::newRow("newer build") << "1.4.0" << qint64(21) << false << Phase::Available << QString();
        QTest::newRow("available") << "1.5.0" << qint64(31) << false << Phase::Available << QString();
        QTest::newRow("available, asked") << "1.5.0" << qint64(31) << true << Phase::Available << QString();
        QTest::newRow("failed in the background") << QString() << qint64(0) << false << Phase::Idle << QString();
        QTest::newRow("failed when asked") << QString() << qint64(0) << true << Phase::Error
                                           << QStringLiteral("Sem conexão para checar atualização.");
    }

    void check()
    {
        QFETCH(QString, siteVersion);
        QFETCH(qint64, siteBuild);
        QFETCH(bool, userRequested);
        QFETCH(Phase, phase);
        QFETCH(QString, error);
        test::Release release;
        release.version = siteVersion;
        release.build = siteBuild;
        if (!siteVersion.isEmpty())
            test::publish(*m_fx, release);

        test::runTask(controller().check(userRequested));

        // Exactly two changes: the check announces itself, then settles on its result.
        QCOMPARE(phases(), (QList<Phase>{Phase::Checking, phase}));
        // A missing error and an empty one compare equal here, so rows without a message leave the
        // column empty.
        QCOMPARE(state().error.value_or(QString()), error);
        QCOMPARE(state().dismissed, false);
        if (siteVersion.isEmpty()) {
            // With no answer there is no manifest, so there is no offered version to compare
            // below.
            QVERIFY(!state().manifest);
            return;
        }
        QCOMPARE(state().installedLabel, std::optional<QString>(QStringLiteral("1.4.0+20")));
        QCOMPARE(state().versionLabel(), siteVersion + QLatin1Char('+') + QString::number(siteBuild));
        // installedCopy() was not called, so the uninstaller's file is missing.
        QCOMPARE(state().isInnoInstall, false);
    }

    // A failed background check takes the phase back to Idle but keeps the manifest found earlier,
    // and with it the version label.
    void failedBackgroundCheckKeepsTheOffer()
    {
        test::publish(*m_fx, test::Release());
        test::runTask(controller().check());
        QCOMPARE(state().phase, Phase::Available);
        // Removes the published answers and the request count, so the 503 below is the first
        // request counted.
        m_fx->server.reset();
        m_fx->server.onJson("GET", QStringLiteral("/downloads/windows-latest.json"), 503, "{}");

        test::runTask(controller().check());
        QCOMPARE(state().phase, Phase::Idle);
        QVERIFY(!state().error);
        QCOMPARE(state().versionLabel(), QStringLiteral("1.5.0+31"));

        // Apply works from the manifest kept: no new check.
        test::runTask(applyAnswering(true));
        // The one request is the failed check; apply adds none.
        QCOMPARE(manifestRequests(), 1);
        // The copy is not an installed one, so apply opens an address instead of downloading.
        QCOMPARE(m_fx->openedUrls.size(), 1);
    }

    // The dismissal covers one version label for 24 hours on the test clock. It hides the offer
    // through the dismissed flag and leaves the phase at Available.
    void snoozeForADay()
    {
        test::Release release;
        test::publish(*m_fx, release);
        test::runTask(controller().check());
        QCOMPARE(state().dismissed, false);

        test::runTask(controller().dismiss());
        QCOMPARE(state().phase, Phase::Available);
        QCOMPARE(state().dismissed, true);
        QVERIFY(m_fx->services->appPreferences().isUpdateSnoozed(QStringLiteral("1.5.0+31")));

        // Within the day, background checks keep it hidden; asking shows it.
        m_clock->advanceSecs(24 * 3600 - 60);
        test::runTask(controller().check());
        QCOMPARE(state().phase, Phase::Available);
        QCOMPARE(state().dismissed, true);
        test::runTask(controller().check(true));
        QCOMPARE(state().dismissed, false);

        // A day after the dismissal it shows again.
        test::runTask(controller().dismiss());
        // Counted from the second dismissal, exactly 86400 seconds later: the snooze has ended at
        // the full day, whereas 86340 seconds after the first one it still held.
        m_clock->advanceSecs(24 * 3600);
        test::runTask(controller().check());
        QCOMPARE(state().dismissed, false);

        // Another version is not covered by the dismissal of this one.
        test::runTask(controller().dismiss());
        // The build stays 31 and the clock does not move after the dismissal, so the version alone
        // makes the label a new one.
        release.version = QStringLiteral("1.5.1");
        m_fx->server.reset();
        test::publish(*m_fx, release);
        test::runTask(controller().check());
        QCOMPARE(state().versionLabel(), QStringLiteral("1.5.1+31"));
        QCOMPARE(state().dismissed, false);
    }

    // Without an installation to replace, apply opens the download and stops there: no question,
    // no hooks, no launch, and the offer stays available.
    void copyNotInstalledOpensTheDownloadPage()
    {
        test::publish(*m_fx, test::Release());
        // No manifest yet: apply checks first, as if the user had asked.
        test::runTask(applyAnswering(true));
        QCOMPARE(manifestRequests(), 1);
        QCOMPARE(m_fx->openedUrls, (QList<QUrl>{m_fx->downloadUrl(QStringLiteral("Bovira-Setup-Windows.exe"))}));
        QVERIFY(m_asked.isEmpty());
        QVERIFY(m_events.isEmpty());
        QCOMPARE(state().phase, Phase::Available);
        QVERIFY(m_fx->launches.isEmpty());
    }

    // The question comes before the first change of state and before the download, so a refusal
    // has nothing to undo.
    void declinedConfirmationChangesNothing()
    {
        installedCopy();
        test::Release release;
        test::publish(*m_fx, release);
        test::runTask(controller().check());
        // Drops the states of the check, so that an empty list below speaks for apply alone.
        m_states.clear();
        test::runTask(applyAnswering(false));
        QCOMPARE(m_asked, QStringList{QStringLiteral("1.5.0+31")});
        QVERIFY(m_states.isEmpty());
        QCOMPARE(installerRequests(release), 0);
        QVERIFY(m_events.isEmpty());
    }

    void applyInstalls_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("silent") << true;
        QTest::newRow("interactive") << false;
    }

    // Follows one apply from the question to the launch. The recorded states are the starting
    // Downloading at 0.0, the transfer's progress, then Verifying and Launching. With five states,
    // mid(3) gives the last two and the loop covers indices 1 and 2.
    void applyInstalls()
    {
        QFETCH(bool, writable);
        installedCopy(writable);
        test::Release release;
        release.installer = test::fakeInstaller(2 * 1024 * 1024);
        test::publish(*m_fx, release);
        test::runTask(controller().check());
        QCOMPARE(state().canSilentInstall, writable);
        QCOMPARE(state().needsElevation, !writable);
        m_states.clear();

        test::runTask(applyAnswering(true));

        QCOMPARE(m_asked, QStringList{QStringLiteral("1.5.0+31")});
        const QList<Phase> seen = phases();
        QCOMPARE(seen.first(), Phase::Downloading);
        QCOMPARE(m_states.first().progress, std::optional<double>(0.0));
        QCOMPARE(seen.mid(seen.size() - 2), (QList<Phase>{Phase::Verifying, Phase::Launching}));
        // The second to last state is Verifying, which still shows the full progress.
        QCOMPARE(m_states.at(seen.size() - 2).progress, std::optional<double>(1.0));
        // The progress of the transfer, in order, up to the whole file.
        double last = 0;
        for (qsizetype i = 1; i < seen.size() - 2; ++i) {
            QCOMPARE(seen.at(i), Phase::Downloading);
            QVERIFY(*m_states.at(i).progress >= last);
            last = *m_states.at(i).progress;
        }
        // Also fails when the loop found no progress at all, since last would still be 0.
        QCOMPARE(last, 1.0);

        const QString installer = state().installer.value_or(QString());
        // The plus sign of the label 1.5.0+31 becomes an underscore in the file name.
        QCOMPARE(QFileInfo(installer).fileName(), QStringLiteral("Bovira-Setup-1.5.0_31.exe"));
        QCOMPARE(m_fx->launches.size(), 1);
        QCOMPARE(m_fx->launches.first().program, QDir::toNativeSeparators(installer));
        // The first argument tells the two modes apart: a writable installation is updated
        // silently, a read-only one through the interactive installer.
        QCOMPARE(m_fx->launches.first().arguments.first(),
                 writable ? QStringLiteral("/SILENT") : QStringLiteral("/NORESTART"));
        if (writable) {
            // The counts put the launch between the backup and the closing of the application, and
            // the exit comes last. If the backup came after the launch, its text would say 1.
            QCOMPARE(m_events, (QStringList{"backup after 0 launches", "wait 400", "close after 1 launches", "exit 0"}));
        } else {
            // The interactive installer takes over; the application stays.
            QCOMPARE(m_events, QStringList{"backup after 0 launches"});
        }
        QCOMPARE(state().phase, Phase::Launching);
    }

    // The manifest announces the digest of other bytes, so the transfer succeeds and the
    // comparison fails. That happens before the backup hook, hence no events, and neither progress
    // nor an installer path remains in the state.
    void digestMismatch()
    {
        installedCopy();
        test::Release release;
        release.sha256 = test::sha256Of("another build");
        test::publish(*m_fx, release);
        test::runTask(controller().check());

        test::runTask(applyAnswering(true));

        QCOMPARE(state().phase, Phase::Error);
        QCOMPARE(state().error, std::optional<QString>(QStringLiteral(
                                    "Download inválido (arquivo não confere). Tente de novo.")));
        QVERIFY(!state().progress);
        QVERIFY(!state().installer);
        QVERIFY(m_fx->launches.isEmpty());
        QVERIFY(m_events.isEmpty());
    }

    // A dismissal in the middle of a transfer cancels it. Apply then ends without an error, in the
    // same state as a dismissal made before any download.
    void dismissDuringDownload()
    {
        installedCopy();
        test::Release release;
        // Eight megabytes, so that the first progress arrives well before the end of the file.
        release.installer = test::fakeInstaller(8 * 1024 * 1024);
        test::publish(*m_fx, release);
        test::runTask(controller().check());
        bool dismissed = false;
        connect(&controller(), &WindowsUpdateController::stateChanged, this, [this, &dismissed] {
            if (!dismissed && state().phase == Phase::Downloading && state().progress.value_or(0) > 0) {
                // Set before the call, because dismiss() changes the state itself and brings this
                // slot in again.
                dismissed = true;
                // The task is not awaited: QCoro runs it from the call on, inside the signal of
                // the running download.
                controller().dismiss();
            }
        });

        test::runTask(applyAnswering(true));

        QVERIFY(dismissed);
        QCOMPARE(state().phase, Phase::Available);
        QCOMPARE(state().dismissed, true);
        QVERIFY(!state().progress);
        QVERIFY(!state().error);
        QVERIFY(m_fx->launches.isEmpty());
        QVERIFY(m_events.isEmpty());
        QVERIFY(m_fx->services->appPreferences().isUpdateSnoozed(QStringLiteral("1.5.0+31")));
    }

    // A background check that comes during a download returns without asking the site and without
    // touching the phase.
    void backgroundCheckLeavesTheDownloadAlone()
    {
        // The read-only installation takes the interactive path, so the run ends at Launching with
        // no exit steps after it.
        installedCopy(false);
        test::Release release;
        test::publish(*m_fx, release);
        test::runTask(controller().check());
        test::ScriptedAnswer late;
        late.body = release.installer;
        late.held = true; // the download goes on until the checks are done
        // Takes away the immediate answer for the installer, so that the held one can replace it;
        // the manifest has to be offered again as well.
        m_fx->server.reset();
        m_fx->server.onJson("GET", QStringLiteral("/downloads/windows-latest.json"), 200,
                            test::manifestOf(*m_fx, release));
        m_fx->server.on("GET", QStringLiteral("/downloads/") + release.file, late);

        // The task runs up to its first real wait inside this call, so Downloading can be seen
        // before the event loop turns.
        QCoro::Task<> applying = applyAnswering(true);
        QCOMPARE(state().phase, Phase::Downloading);
        test::runTask(controller().check());
        QCOMPARE(manifestRequests(), 0);
        QCOMPARE(state().phase, Phase::Downloading);
        // Runs the event loop until the request has reached the server; before that there is no
        // held answer to release.
        QTRY_COMPARE(m_fx->server.heldCount(), 1);
        m_fx->server.releaseHeld();
        // A QCoro task can be moved but not copied.
        test::runTask(std::move(applying));
        QCOMPARE(state().phase, Phase::Launching);
    }

    // An installer already on disk is reused only while its digest still matches. A changed file
    // is deleted and reported as an error, which clears the way for a new download.
    void installerOnDiskIsVerifiedAgain()
    {
        installedCopy(false);
        test::Release release;
        test::publish(*m_fx, release);
        test::runTask(controller().check());
        test::runTask(applyAnswering(true));
        QCOMPARE(m_fx->launches.size(), 1);
        const QString installer = *state().installer;

        // Again: no second download, straight to the launch.
        m_states.clear();
        test::runTask(applyAnswering(true));
        QCOMPARE(installerRequests(release), 1);
        // The reuse shows neither Downloading nor Verifying, just the launch.
        QCOMPARE(phases(), QList<Phase>{Phase::Launching});
        QCOMPARE(m_fx->launches.size(), 2);
        QCOMPARE(m_fx->launches.last().program, QDir::toNativeSeparators(installer));

        // The file on disk changed since: it is not started.
        QFile file(installer);
        // ReadWrite keeps the contents; WriteOnly alone would empty the file. Only the byte at
        // offset 100 is then overwritten, so the length does not give the change away.
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.seek(100);
        file.write("!");
        file.close();
        test::runTask(applyAnswering(true));
        QCOMPARE(installerRequests(release), 1);
        QCOMPARE(m_fx->launches.size(), 2);
        QCOMPARE(state().phase, Phase::Error);
        QCOMPARE(state().error, std::optional<QString>(QStringLiteral(
                                    "Download inválido (arquivo não confere). Tente de novo.")));
        QVERIFY(!QFileInfo::exists(installer));

        // The next apply downloads it anew.
        test::runTask(applyAnswering(true));
        // Two downloads for three launches: the second launch used the file of the first.
        QCOMPARE(installerRequests(release), 2);
        QCOMPARE(m_fx->launches.size(), 3);
    }

    // When the site gives no length, a fraction cannot be worked out, so the states of the
    // transfer carry no progress after the initial 0.0.
    void unknownTotalGivesNoProgress()
    {
        installedCopy(false);
        test::Release release;
        LengthlessServer site(release.installer);
        QVERIFY(site.listen(QHostAddress::LocalHost));
        QUrl url = m_fx->downloadUrl(release.file);
        // The manifest still comes from the fixture's server; the port sends just the installer
        // request to the other one.
        url.setPort(site.serverPort());
        release.url = url.toString();
        test::publish(*m_fx, release);
        UpdaterSetup setup = m_fx->services->windowsUpdater().setup();
        // Accepts the loopback host on whatever port the second server was given.
        setup.isAllowedUrl = [](const QUrl &address) { return address.host() == QLatin1StringView("127.0.0.1"); };
        WindowsUpdater updater(setup);
        // Has to come before the first controller() call, which would otherwise make one with the
        // container's updater.
        makeController(updater);
        test::runTask(controller().check());
        m_states.clear();

        test::runTask(applyAnswering(true));

        // At least four states: the start, one or more without progress, Verifying and Launching.
        // This guarantees that the loop below checks something.
        QVERIFY(m_states.size() > 3);
        QCOMPARE(m_states.first().progress, std::optional<double>(0.0));
        for (qsizetype i = 1; i < m_states.size() - 2; ++i) {
            QCOMPARE(m_states.at(i).phase, Phase::Downloading);
            QVERIFY(!m_states.at(i).progress);
        }
        QCOMPARE(state().phase, Phase::Launching);
    }

    void silentInstallClosesTheDatabaseFirst()
    {
        // Through the container, as the application runs it: the automatic
        // backup before the launch, and a closed database when the process ends.
        m_fx->storeSession(QStringLiteral("access"), QStringLiteral("ana"));
        test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
        m_fx->services->database()->listFarms();
        QVERIFY(db::LocalDatabase::isOpen());
        installedCopy();
        test::publish(*m_fx, test::Release());
        QList<int> exits;
        // Starts as true, so the check below cannot pass unless the exit handler has run.
        bool openAtExit = true;
        QStringList backupsAtExit;
        // Looks at the database and the backups at the moment of exit, since their state after
        // apply returns would not prove the order.
        m_fx->onExit = [&](int code) {
            exits.append(code);
            openAtExit = db::LocalDatabase::isOpen();
            backupsAtExit = m_fx->autoBackups();
        };
        // The container's own controller with its real hooks; m_events records nothing here.
        WindowsUpdateController &shared = m_fx->services->windowsUpdate();
        test::runTask(shared.check());
        QCOMPARE(shared.state().canSilentInstall, true);

        test::runTask(shared.apply([this](QString label) { return answer(&m_asked, label, true); }));

        QCOMPARE(m_fx->launches.size(), 1);
        QCOMPARE(exits, QList<int>{0});
        QCOMPARE(openAtExit, false);
        QCOMPARE(backupsAtExit.size(), 1);
        // The name carries the user and the occasion of the backup.
        QVERIFY(backupsAtExit.first().startsWith(QStringLiteral("auto_ana_update_")));
    }

    void closingEndsTheWaitingTask_data()
    {
        QTest::addColumn<QString>("task"); // "check", "asked check" or "download"
        QTest::newRow("background check") << "check";
        QTest::newRow("check the user asked for") << "asked check";
        QTest::newRow("download") << "download";
    }

    // Destroys the container in the middle of a request and expects the waiting task to end during
    // that destruction, not at some later turn of the event loop.
    void closingEndsTheWaitingTask()
    {
        // The container goes, as when the application closes, while the
        // site has not answered: the controller goes first, then the updater.
        QFETCH(QString, task);
        const bool download = task == QLatin1StringView("download");
        installedCopy();
        test::Release release;
        WindowsUpdateController &shared = m_fx->services->windowsUpdate();
        if (download) {
            test::publish(*m_fx, release);
            // Apply needs a manifest to go straight to the download, so this check runs while the
            // site still answers.
            test::runTask(shared.check());
            QCOMPARE(shared.state().phase, Phase::Available);
            m_fx->server.reset();
        }
        // The site does not answer while the test runs.
        const QString path = test::publishSilently(*m_fx, release, download);

        // Declared before the task that reports into it, so it is destroyed after it.
        test::TaskEnd end;
        QCoro::Task<> following;
        if (download)
            following = test::follow(shared.apply([this](QString label) { return answer(&m_asked, label, true); }), end);
        else
            following = test::follow(shared.check(task == QLatin1StringView("asked check")), end);
        // Waits until the request is really on its way; otherwise the container could go before
        // there was anything to interrupt.
        QTRY_COMPARE(m_fx->server.count("GET", path), 1);
        QVERIFY(!end.ended);
        QCOMPARE(shared.state().phase, download ? Phase::Downloading : Phase::Checking);

        // The reference shared is invalid from here on, so the checks below read only the followed
        // task, the fixture and the disk.
        m_fx->services.reset();

        // Ended at once, quietly, and nothing is left behind.
        QVERIFY(end.ended);
        QCOMPARE(end.failure, QString());
        QVERIFY(m_fx->launches.isEmpty());
        QVERIFY(m_events.isEmpty());
        const QDir downloads(QDir(qEnvironmentVariable("LOCALAPPDATA")).filePath(QStringLiteral("Bovira/updates")));
        // Hidden files are listed too, so a partial download would show up under any name. A
        // directory that does not exist also gives an empty list.
        QCOMPARE(downloads.entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void controllerGoneBeforeTheAnswer_data()
    {
        QTest::addColumn<bool>("download"); // the installer download, else a check
        QTest::newRow("check") << false;
        QTest::newRow("download") << true;
    }

    // Unlike the closing of the container, the updater lives on here and completes its request;
    // only the controller waiting for it is gone.
    void controllerGoneBeforeTheAnswer()
    {
        // The updater answers after the controller that waits on it has
        // gone: the controller's task ends without touching it.
        QFETCH(bool, download);
        installedCopy();
        test::Release release;
        release.installer = test::fakeInstaller(2 * 1024 * 1024);
        test::publish(*m_fx, release);
        if (download)
            test::runTask(controller().check());
        m_states.clear();

        test::TaskEnd end;
        QCoro::Task<> following;
        if (download)
            following = test::follow(applyAnswering(true), end);
        else
            following = test::follow(controller().check(true), end);
        // Read before the reset, because state() would afterwards make a new controller. The
        // checks that follow use the recorded phases instead.
        QCOMPARE(state().phase, download ? Phase::Downloading : Phase::Checking);
        m_controller.reset();

        // The task ends when the updater's answer arrives, so the event loop has to run for it.
        QTRY_VERIFY(end.ended);
        QCOMPARE(end.failure, QString());
        QCOMPARE(m_fx->server.count("GET", QStringLiteral("/downloads/")
                                              + (download ? release.file : QStringLiteral("windows-latest.json"))),
                 1);
        // The single state from before the reset: the late answer produced no further signal.
        QCOMPARE(phases(), QList<Phase>{download ? Phase::Downloading : Phase::Checking});
        QVERIFY(m_fx->launches.isEmpty());
        QVERIFY(m_events.isEmpty());
    }

    // A clear flag wins over a value given in the same change: 0.7 together with clearProgress
    // leaves no progress. A field that is not mentioned, like the installer path, carries over.
    void copyWithClears()
    {
        WindowsUpdateState start;
        start.progress = 0.5;
        start.error = QStringLiteral("x");
        start.installer = QStringLiteral("/tmp/a.exe");
        WindowsUpdateState::Changes changes;
        changes.progress = 0.7;
        changes.clearProgress = true;
        changes.clearError = true;
        const WindowsUpdateState next = start.copyWith(Phase::Verifying, changes);
        QCOMPARE(next.phase, Phase::Verifying);
        QVERIFY(!next.progress);
        QVERIFY(!next.error);
        QCOMPARE(next.installer, start.installer);
    }
};

int runUpdateControllerTests(int argc, char **argv)
{
    TestUpdateController test;
    // Returns the number of failed tests, so 0 means that all of them passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_update_controller.moc"
