/*
 * Drives the updater through a whole self-update against a scripted local site: reading the
 * manifest, comparing versions, downloading, launching the installer and opening the download
 * page. A fresh fixture for each test row supplies the server, the install folder and the records
 * of launches and opened addresses. Tests script the site's answers first, then run the updater's
 * coroutine to its end, then look at the message, the request log and the download folder. Several
 * tests build an updater of their own from a changed setup, to control its lifetime, its time-outs
 * or its address rule.
 */
#include "data/updates/windows_updater.h"
#include "providers/service_container.h"
#include "support/app_fixture.h"
#include "support/chunked_flood.h"
#include "support/run_task.h"
#include "update_site.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace bovira;
using namespace bovira::updates;

// Receives the addresses that QDesktopServices hands to the browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Kept in order of arrival, so that an address split in two or delivered twice would show.
    QList<QUrl> urls;

public Q_SLOTS:
    // QDesktopServices calls this by its name, so it has to stay a slot taking one QUrl.
    void open(const QUrl &url) { urls.append(url); }
};

// Qt Test calls the private slots as tests, with init() before and cleanup() after each data row.
// The helpers in the plain private section are not run as tests, and most of them need the fixture
// that init() builds.
class TestWindowsUpdater : public QObject
{
    Q_OBJECT

private:
    // Built anew by init() and dropped by cleanup(), so no scripted answer, request log or launch
    // record passes from one row to the next.
    std::unique_ptr<test::AppFixture> m_fx;

    // The reference belongs to the fixture's services and dies with them in cleanup(). Tests that
    // must destroy or shut down an updater make their own from its setup().
    WindowsUpdater &updater() { return m_fx->services->windowsUpdater(); }

    // Builds the manifest without asking the site, so the request log stays free of a manifest
    // request. The address rule comes from the fixture's updater, because the rule of the build
    // would refuse the installer address on the local server.
    WindowsUpdateManifest manifestFor(const test::Release &release)
    {
        const QByteArray text = test::manifestOf(*m_fx, release);
        return WindowsUpdateManifest::fromJson(Json::parse(text.toStdString()), updater().setup().isAllowedUrl);
    }

    // Read from the environment at each call and not cached, so it follows the value in force
    // while the test runs.
    QString downloadFolder() const
    {
        return QDir(qEnvironmentVariable("LOCALAPPDATA")).filePath(QStringLiteral("Bovira/updates"));
    }

    // Hidden files are listed too, so a partial file left under a hidden name would still be
    // found. A folder that does not exist gives an empty list, which suits tests where no download
    // got that far.
    QStringList downloadedFiles() const
    {
        return QDir(downloadFolder()).entryList(QDir::Files | QDir::Hidden);
    }

    // A file that cannot be opened reads as empty, so comparing it with the bytes of an installer
    // fails without a separate check.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A manifest body with one key changed.
    QByteArray manifestWith(const char *key, const Json &value)
    {
        // Starts from the manifest of a default release, so the changed key is the single thing a
        // refusal can be about.
        Json manifest = Json::parse(test::manifestOf(*m_fx, test::Release()).toStdString());
        manifest[key] = value;
        return QByteArray::fromStdString(manifest.dump());
    }

private Q_SLOTS:
    void init()
    {
        m_fx = std::make_unique<test::AppFixture>();
        // A failed check in init() makes Qt Test skip the test function, so no row runs on a
        // fixture that is half set up.
        QVERIFY(m_fx->ready());
    }

    void cleanup() { m_fx.reset(); }

    void readsManifest_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::newRow("plain") << QByteArray();
        // These three bytes are the UTF-8 byte-order mark. They come before the opening brace and
        // have to be skipped before the text is decoded as JSON.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF");
    }

    void readsManifest()
    {
        QFETCH(QByteArray, prefix);
        test::Release release;
        release.releaseNotes = QStringLiteral("Correções na balança");
        m_fx->server.onJson("GET", QStringLiteral("/downloads/windows-latest.json"), 200,
                            prefix + test::manifestOf(*m_fx, release));
        // Taken before the request, so that the stamp in the query must lie between this moment
        // and the check further down.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();

        const WindowsUpdateManifest manifest = test::runTask(updater().fetchManifest());

        QCOMPARE(manifest.version.label(), QStringLiteral("1.5.0+31"));
        QCOMPARE(manifest.sha256, test::sha256Of(release.installer));
        QCOMPARE(manifest.sizeBytes, std::optional<qint64>(release.installer.size()));
        QCOMPARE(manifest.releaseNotes, QStringLiteral("Correções na balança"));
        const QList<test::RecordedRequest> requests = m_fx->server.requests();
        // A single request shows that reading the manifest neither retries nor fetches anything
        // else.
        QCOMPARE(requests.size(), 1);
        const test::RecordedRequest &request = requests.first();
        // A fresh copy every time: the time as a query parameter and no caches.
        const qint64 stamp = request.query.queryItemValue(QStringLiteral("t")).toLongLong();
        QVERIFY(stamp >= before && stamp <= QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(request.header("Accept"), QByteArray("*/*"));
        QCOMPARE(request.header("Cache-Control"), QByteArray("no-cache"));
        QCOMPARE(request.header("Pragma"), QByteArray("no-cache"));
    }

    void manifestFailures_data()
    {
        QTest::addColumn<int>("status"); // 0: the site does not answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        const QString noConnection = QStringLiteral("Sem conexão para checar atualização.");
        // Silence, 404 and 500 share one message, even where the error answer holds well-formed
        // JSON. From status 200 on the body is judged, and what is not a JSON object is an invalid
        // manifest.
        QTest::newRow("no answer") << 0 << QByteArray() << noConnection;
        QTest::newRow("not found") << 404 << QByteArray("{\"detail\":\"Not found.\"}") << noConnection;
        QTest::newRow("server error") << 500 << QByteArray("{}") << noConnection;
        QTest::newRow("not JSON") << 200 << QByteArray("<html></html>") << QStringLiteral("manifesto inválido");
        QTest::newRow("not an object") << 200 << QByteArray("[1, 2]") << QStringLiteral("manifesto inválido");
    }

    void manifestFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // Status 0 closes the server, so the connection itself fails instead of an answer being
        // scripted.
        if (status == 0)
            m_fx->server.close();
        else
            m_fx->server.onJson("GET", QStringLiteral("/downloads/windows-latest.json"), status, body);
        QCOMPARE(test::failureOf<WindowsUpdateException>(updater().fetchManifest()), message);
    }

    void refusedManifests_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        // AppVersion has its own message for this text, but fetchManifest() reports the general
        // one. The address, platform and size rows keep the message of the check that refused
        // them.
        QTest::newRow("unreadable version") << QByteArray("version") << QStringLiteral("1.x")
                                            << QStringLiteral("manifesto inválido");
        QTest::newRow("installer on another host") << QByteArray("url") << QStringLiteral("https://bovira.example/a.exe")
                                                   << QStringLiteral("URL de download inválida");
        QTest::newRow("another platform") << QByteArray("platform") << QStringLiteral("macos")
                                          << QStringLiteral("manifesto não é Windows");
        // The zero travels as text here, since the value column is a string. It still reads as a
        // number and fails the range check.
        QTest::newRow("size below one") << QByteArray("size_bytes") << QStringLiteral("0")
                                        << QStringLiteral("size_bytes inválido");
    }

    // A size that does not read is no size: the manifest is taken, and the
    // download still has its digest to match.
    void manifestWithAnUnreadableSize()
    {
        // An empty std::string becomes an empty JSON text, not a missing key.
        m_fx->server.onJson("GET", QStringLiteral("/downloads/windows-latest.json"), 200,
                            manifestWith("size_bytes", std::string()));
        const WindowsUpdateManifest manifest = test::runTask(updater().fetchManifest());
        QCOMPARE(manifest.sizeBytes, std::nullopt);
        QCOMPARE(manifest.sha256.size(), 64);
    }

    void refusedManifests()
    {
        QFETCH(QByteArray, key);
        QFETCH(QString, value);
        QFETCH(QString, message);
        m_fx->server.onJson("GET", QStringLiteral("/downloads/windows-latest.json"), 200,
                            manifestWith(key.constData(), value.toStdString()));
        QCOMPARE(test::failureOf<WindowsUpdateException>(updater().fetchManifest()), message);
    }

    // The manifest is read up to a bound; a larger answer is refused, not
    // held whole, however well-formed it is.
    void manifestIsBounded_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("message");
        // The bound itself is still accepted, and one byte more is refused. Both bodies decode to
        // the same good manifest, so length alone makes the difference.
        QTest::newRow("at the bound") << WindowsUpdater::kMaxManifestBytes << QString();
        QTest::newRow("one byte over") << WindowsUpdater::kMaxManifestBytes + 1 << QStringLiteral("manifesto inválido");
        QTest::newRow("far over") << 3 * WindowsUpdater::kMaxManifestBytes << QStringLiteral("manifesto inválido");
    }

    void manifestIsBounded()
    {
        QFETCH(qint64, size);
        QFETCH(QString, message);
        QByteArray body = test::manifestOf(*m_fx, test::Release());
        // With a bound of N and a manifest of m bytes this adds N - m blanks, so the body is
        // exactly N long. The manifest has to be shorter than the requested size for that to hold.
        body.append(QByteArray(size - body.size(), ' ')); // blanks after the object still decode
        m_fx->server.onJson("GET", QStringLiteral("/downloads/windows-latest.json"), 200, body);
        if (message.isEmpty())
            QCOMPARE(test::runTask(updater().fetchManifest()).version.label(), QStringLiteral("1.5.0+31"));
        else
            QCOMPARE(test::failureOf<WindowsUpdateException>(updater().fetchManifest()), message);
    }

    // A manifest answer that states no length and runs past the bound while
    // this thread is busy: what waits unread is bounded, the sender is held
    // back, and the check fails once the thread runs again.
    void aChunkedManifestPastTheBoundIsRefusedWhileTheThreadIsBusy()
    {
        // The flood offers more than the bound by a margin, so that "not everything was sent" can
        // be told apart from data merely resting in buffers along the way.
        test::ChunkedFlood flood(WindowsUpdater::kMaxManifestBytes + test::kFloodMargin, test::kFloodStall);
        QVERIFY(flood.listening());
        UpdaterSetup setup = updater().setup();
        setup.manifestUrl = flood.url(QStringLiteral("downloads/windows-latest.json"));
        // The flood listens on the loopback address, so the setup needs a rule that allows it;
        // otherwise the check would end before making a request.
        setup.isAllowedUrl = [](const QUrl &address) { return address.host() == QLatin1StringView("127.0.0.1"); };
        // Held by a unique_ptr so that the test can destroy the updater at a chosen moment and
        // watch the connection close.
        auto flooded = std::make_unique<WindowsUpdater>(setup);
        std::optional<QString> failure;
        // The lambda captures nothing on purpose. Captures live in the lambda object, which is
        // gone at the end of this statement, while parameters are kept in the coroutine's frame.
        // The references among them point to locals of the test, which waits for the end of the
        // check. The returned task is dropped, and a QCoro coroutine runs on without it.
        [](WindowsUpdater &updater, std::optional<QString> &failure) -> QCoro::Task<> {
            try {
                co_await updater.fetchManifest();
                // An accepted manifest sets an empty text, so the wait below ends in that case too
                // and the comparison then fails with a clear message.
                failure = QString();
            } catch (const WindowsUpdateException &error) {
                failure = error.message();
            }
        }(*flooded, failure);
        QTRY_VERIFY_WITH_TIMEOUT(flood.requested(), 20000);

        // Blocks without running the event loop, so the updater cannot read or abort anything in
        // the meantime. The sender can stop early here just because the unread data has a limit.
        QVERIFY(flood.waitUntilSentOrStalled()); // this thread busy meanwhile
        QVERIFY(!flood.sentEverything());
        QTRY_VERIFY_WITH_TIMEOUT(failure.has_value(), 20000);
        QCOMPARE(*failure, QStringLiteral("manifesto inválido"));
        // Nothing more was taken meanwhile; the connection goes with the
        // updater's network access at the latest.
        QVERIFY(!flood.sentEverything());
        // Destroying the updater takes its network access along, so the sender must see its client
        // close even if the refusal had left the connection open.
        flooded.reset();
        QTRY_VERIFY_WITH_TIMEOUT(flood.clientClosed(), 20000);
        QVERIFY(!flood.sentEverything());
    }

    void buildRuleRefusesOtherSites()
    {
        // The build's rule: only https on the vendor's domain. A loopback
        // manifest address is refused before any request is made.
        const UpdaterSetup build = UpdaterSetup::fromBuild();
        QCOMPARE(build.manifestUrl.toString(),
                 QStringLiteral("https://") + updateDownloadDomain() + QStringLiteral("/downloads/windows-latest.json"));
        UpdaterSetup setup = build;
        setup.manifestUrl = m_fx->downloadUrl(QStringLiteral("windows-latest.json"));
        WindowsUpdater loopback(setup);
        // The message names the manifest's own address, unlike the one for a refused redirect or
        // installer address, so the two cases can be told apart.
        QCOMPARE(test::failureOf<WindowsUpdateException>(loopback.fetchManifest()),
                 QStringLiteral("URL do manifesto inválida"));
        QVERIFY(m_fx->server.requests().isEmpty());
    }

    void everyRedirectHopIsChecked_data()
    {
        QTest::addColumn<bool>("installer");  // the installer download, else the manifest
        QTest::addColumn<QStringList>("hops"); // "site" or "foreign", in order
        QTest::addColumn<bool>("refused");
        const QString site = QStringLiteral("site");
        const QString foreign = QStringLiteral("foreign");
        QTest::newRow("manifest, one hop on the site") << false << QStringList{site} << false;
        QTest::newRow("manifest, two hops on the site") << false << QStringList{site, site} << false;
        QTest::newRow("manifest, first hop elsewhere") << false << QStringList{foreign} << true;
        QTest::newRow("manifest, second hop elsewhere") << false << QStringList{site, foreign} << true;
        QTest::newRow("installer, one hop on the site") << true << QStringList{site} << false;
        QTest::newRow("installer, two hops on the site") << true << QStringList{site, site} << false;
        QTest::newRow("installer, first hop elsewhere") << true << QStringList{foreign} << true;
        QTest::newRow("installer, third hop elsewhere") << true << QStringList{site, site, foreign} << true;
    }

    void everyRedirectHopIsChecked()
    {
        QFETCH(bool, installer);
        QFETCH(QStringList, hops);
        QFETCH(bool, refused);
        test::Release release;
        // Each hop answers with a redirect to the next; the last serves the file.
        QString from = QStringLiteral("/downloads/") + (installer ? release.file : QStringLiteral("windows-latest.json"));
        QStringList foreignPaths;
        // For the hops site, foreign the manifest path redirects to hop0, hop0 redirects to hop1
        // under the name localhost, and hop1 serves the file. After the loop "from" is the path
        // that holds the content.
        for (qsizetype i = 0; i < hops.size(); ++i) {
            const QString path = QStringLiteral("/downloads/hop%1").arg(i);
            QUrl to = m_fx->downloadUrl(QStringLiteral("hop%1").arg(i));
            if (hops.at(i) == QLatin1StringView("foreign")) {
                // The same server under another name: a request there would be logged.
                to.setHost(QStringLiteral("localhost"));
                // Remembered so that the test can later show that no request reached this path.
                // The refusal must come before the hop is followed, not after its answer.
                foreignPaths << path;
            }
            m_fx->server.on("GET", from, test::redirectTo(to.toString()));
            from = path;
        }
        test::ScriptedAnswer content;
        content.body = installer ? release.installer : test::manifestOf(*m_fx, release);
        m_fx->server.on("GET", from, content);

        QString failure;
        QString path;
        if (installer) {
            try {
                // The manifest is built locally, so the redirects met here belong to the installer
                // request alone.
                path = test::runTask(updater().downloadInstaller(manifestFor(release), {}));
            } catch (const WindowsUpdateException &error) {
                failure = error.message();
            }
        } else {
            // failureOf() gives an empty text when the task succeeds, which is what the accepted
            // rows expect.
            failure = test::failureOf<WindowsUpdateException>(updater().fetchManifest());
        }

        if (!refused) {
            QCOMPARE(failure, QString());
            if (installer)
                QCOMPARE(readFile(path), release.installer);
            return;
        }
        // A refused installer hop ends in the general download message, while a refused manifest
        // hop names the address as the reason.
        QCOMPARE(failure, installer ? updater().downloadFailedMessage() : QStringLiteral("URL de download inválida"));
        for (const QString &foreignPath : std::as_const(foreignPaths))
            QCOMPARE(m_fx->server.count("GET", foreignPath), 0);
        // The path with the content is the end of the chain, so it must stay unrequested when any
        // hop before it was refused.
        QCOMPARE(m_fx->server.count("GET", from), 0);
        QVERIFY(downloadedFiles().isEmpty());
    }

    void tooManyRedirects()
    {
        QString from = QStringLiteral("/downloads/windows-latest.json");
        // With a limit of N the loop scripts N + 1 redirects, hop0 to hopN. The last of them is
        // one too many, so the good manifest at the end must never be asked for.
        for (int i = 0; i < WindowsUpdater::kMaxRedirects + 1; ++i) {
            const QString hop = QStringLiteral("hop%1").arg(i);
            m_fx->server.on("GET", from, test::redirectTo(m_fx->downloadUrl(hop).toString()));
            from = QStringLiteral("/downloads/") + hop;
        }
        m_fx->server.onJson("GET", from, 200, test::manifestOf(*m_fx, test::Release()));
        QCOMPARE(test::failureOf<WindowsUpdateException>(updater().fetchManifest()),
                 QStringLiteral("Sem conexão para checar atualização."));
        QCOMPARE(m_fx->server.count("GET", from), 0);
    }

    void check_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("installedMark"); // beside the executable; none when empty
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("newer");
        QTest::addColumn<bool>("canSilentInstall");
        QTest::addColumn<bool>("needsElevation");
        const QString mark0 = QStringLiteral("unins000.exe");
        // The fixture's installed version is 1.4.0+20, and the manifests in this table carry no
        // build. An offered 1.4.0 therefore ranks equal and is not newer.
        QTest::newRow("same version") << "1.4.0" << mark0 << true << false << false << false;
        QTest::newRow("older") << "1.3.9" << mark0 << true << false << false << false;
        QTest::newRow("newer, copy not installed") << "1.5.0" << QString() << true << true << false << false;
        // A copy counts as installed with unins000.exe or unins001.exe beside the executable. The
        // name unins002.exe does not count, so the update is newer but cannot be installed
        // silently.
        QTest::newRow("newer, other uninstaller name") << "1.5.0" << "unins002.exe" << true << true << false << false;
        QTest::newRow("newer, installed, writable") << "1.5.0" << mark0 << true << true << true << false;
        QTest::newRow("newer, second uninstaller") << "1.5.0" << "unins001.exe" << true << true << true << false;
        // A folder that cannot be written turns the silent install off and asks for elevation
        // instead. In this table the two flags are never set together.
        QTest::newRow("newer, installed, not writable") << "1.5.0" << mark0 << false << true << false << true;
    }

    void check()
    {
        QFETCH(QString, version);
        QFETCH(QString, installedMark);
        QFETCH(bool, writable);
        QFETCH(bool, newer);
        QFETCH(bool, canSilentInstall);
        QFETCH(bool, needsElevation);
        const QDir install(m_fx->installDir());
        if (!installedMark.isEmpty()) {
            QFile mark(install.filePath(installedMark));
            // An empty file is enough, as the name alone is the mark. It is closed at the end of
            // this block, before the check runs.
            QVERIFY(mark.open(QIODevice::WriteOnly));
        }
        // A folder in the probe's place: the probe cannot be written (even
        // for a user that may write anywhere).
        if (!writable)
            QVERIFY(install.mkdir(QStringLiteral(".bovira_write_probe")));
        test::Release release;
        release.version = version;
        // Without a build the label is the bare version, which lets the table compare it with the
        // same text it put in.
        release.build = std::nullopt;
        test::publish(*m_fx, release);

        const WindowsUpdateCheck found = test::runTask(updater().check());

        QCOMPARE(found.installed.label(), QStringLiteral("1.4.0+20"));
        QCOMPARE(found.manifest.version.label(), version);
        QCOMPARE(found.isNewer, newer);
        QCOMPARE(found.isInnoInstall, installedMark == QLatin1StringView("unins000.exe")
                                          || installedMark == QLatin1StringView("unins001.exe"));
        QCOMPARE(found.canSilentInstall, canSilentInstall);
        QCOMPARE(found.needsElevation, needsElevation);
        // The probe leaves nothing behind.
        QCOMPARE(QFileInfo(install.filePath(QStringLiteral(".bovira_write_probe"))).isFile(), false);
    }

    void download_data()
    {
        QTest::addColumn<QByteArray>("installer");
        QTest::addColumn<qint64>("announced"); // -1: the installer's size, 0: none
        QTest::addColumn<QString>("digest");   // the installer's when empty
        QTest::addColumn<QString>("failure");
        const QString invalid = QStringLiteral("Download inválido.");
        QTest::newRow("verified") << test::fakeInstaller(300 * 1024) << qint64(-1) << QString() << QString();
        QTest::newRow("no size announced") << test::fakeInstaller(5000) << qint64(0) << QString() << QString();
        // The digest is that of other content, while size and first bytes are right, so the digest
        // check is what refuses this file.
        QTest::newRow("digest differs") << test::fakeInstaller(5000) << qint64(-1)
                                        << test::sha256Of("something else")
                                        << QStringLiteral("Download inválido (arquivo não confere). Tente de novo.");
        // The announced size is 1000 in both rows. A body of 3048 bytes, 2048 too many, fails with
        // the size message, and 3049 bytes fail with the general one. These rows fix the exact
        // point where one message gives way to the other.
        QTest::newRow("announced size + 2048") << test::fakeInstaller(1000 + 2048) << qint64(1000) << QString()
                                               << QStringLiteral("Download inválido (tamanho).");
        QTest::newRow("one byte more") << test::fakeInstaller(1000 + 2049) << qint64(1000) << QString() << invalid;
        // 64 bytes are too few for an installer and 65 are enough, even though size and digest
        // match the manifest in both rows.
        QTest::newRow("64 bytes") << test::fakeInstaller(64) << qint64(-1) << QString() << invalid;
        QTest::newRow("65 bytes") << test::fakeInstaller(65) << qint64(-1) << QString() << QString();
        QByteArray notExecutable = test::fakeInstaller(5000);
        // The first two bytes turn from MZ to ZM. The digest column is empty, so the manifest
        // carries the digest of this very file and the refusal comes from the signature check.
        notExecutable[0] = 'Z';
        notExecutable[1] = 'M';
        QTest::newRow("not an executable") << notExecutable << qint64(-1) << QString() << invalid;
    }

    void download()
    {
        QFETCH(QByteArray, installer);
        QFETCH(qint64, announced);
        QFETCH(QString, digest);
        QFETCH(QString, failure);
        test::Release release;
        release.installer = installer;
        release.sha256 = digest;
        if (announced > 0)
            release.sizeBytes = announced;
        test::publish(*m_fx, release);
        WindowsUpdateManifest manifest = manifestFor(release);
        // A release without a size still gets one in its manifest, so "none" is made by clearing
        // the parsed value. With -1 neither branch acts and the real size stays announced.
        if (announced == 0)
            manifest.sizeBytes.reset();

        QList<QPair<qint64, qint64>> reports;
        QString message;
        QString path;
        try {
            path = test::runTask(updater().downloadInstaller(
                manifest, [&reports](qint64 received, qint64 total) { reports.append({received, total}); }));
        } catch (const WindowsUpdateException &error) {
            message = error.message();
        }

        QCOMPARE(message, failure);
        // Checked on success and on failure: a flag left set would make a finished download look
        // as if it were still running.
        QVERIFY(!updater().isDownloading());
        if (!failure.isEmpty()) {
            // Nothing is left behind to be launched later.
            QVERIFY2(downloadedFiles().isEmpty(), qPrintable(downloadedFiles().join(QLatin1Char(','))));
            return;
        }
        // The file name is made from the version label 1.5.0+31, with an underscore in place of
        // the plus sign.
        QCOMPARE(path, QDir(downloadFolder()).filePath(QStringLiteral("Bovira-Setup-1.5.0_31.exe")));
        QCOMPARE(readFile(path), installer);
        QVERIFY(!reports.isEmpty());
        // Strictly rising counts rule out a repeated report as well as one that goes back.
        for (qsizetype i = 1; i < reports.size(); ++i)
            QVERIFY(reports.at(i).first > reports.at(i - 1).first);
        // The final report has received and total equal to the real size. That holds in the row
        // without an announced size too, so the total cannot depend on the manifest alone.
        QCOMPARE(reports.last(), qMakePair(qint64(installer.size()), qint64(installer.size())));
    }

    void downloadReplacesAnOldFile()
    {
        test::Release release;
        test::publish(*m_fx, release);
        QVERIFY(QDir().mkpath(downloadFolder()));
        const QString path = QDir(downloadFolder()).filePath(QStringLiteral("Bovira-Setup-1.5.0_31.exe"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Ten bytes, shorter than the installer and with other content, so neither appending to
        // the file nor keeping it could pass the comparison below.
        old.write(QByteArray(10, 'x'));
        // Closed before the download starts, because Windows can refuse to replace a file that is
        // still open.
        old.close();
        QCOMPARE(test::runTask(updater().downloadInstaller(manifestFor(release), {})), path);
        QCOMPARE(readFile(path), release.installer);
    }

    void cancel()
    {
        test::Release release;
        // 8 MiB, so that the body does not arrive in one piece and there is still something to
        // cancel after the first report.
        release.installer = test::fakeInstaller(8 * 1024 * 1024);
        test::publish(*m_fx, release);
        int reports = 0;
        WindowsUpdater &shared = updater();
        const QString failure = test::failureOf<WindowsUpdateException>(
            shared.downloadInstaller(manifestFor(release), [&reports, &shared](qint64, qint64) {
                // The cancel comes from inside the updater's own progress callback, so
                // cancelDownload() has to cope with being called in the middle of a read. The
                // count must stay at 1: no report may follow a cancel.
                if (++reports == 1)
                    shared.cancelDownload();
            }));
        QCOMPARE(failure, QStringLiteral("Download cancelado."));
        QCOMPARE(reports, 1);
        QVERIFY(!updater().isDownloading());
        QVERIFY2(downloadedFiles().isEmpty(), qPrintable(downloadedFiles().join(QLatin1Char(','))));
    }

    void newDownloadCancelsTheRunningOne()
    {
        test::Release release;
        test::ScriptedAnswer late;
        late.body = release.installer;
        late.held = true; // never answered: the second download cancels this one
        test::publish(*m_fx, release);
        m_fx->server.reset();
        m_fx->server.on("GET", QStringLiteral("/downloads/") + release.file, late);
        test::ScriptedAnswer prompt;
        prompt.body = release.installer;
        // Both answers are scripted for the same path and are used in order: the first request is
        // held, the second is answered at once.
        m_fx->server.on("GET", QStringLiteral("/downloads/") + release.file, prompt);

        // A QCoro task starts running when it is called, so this download is already under way
        // before the next line starts another. The task is kept so that its failure can be read
        // afterwards.
        QCoro::Task<QString> first = updater().downloadInstaller(manifestFor(release), {});
        const QString path = test::runTask(updater().downloadInstaller(manifestFor(release), {}));
        // A task can be moved but not copied, hence the move. The older download must end with the
        // cancel message and must not disturb the file of the newer one.
        QCOMPARE(test::failureOf<WindowsUpdateException>(std::move(first)), QStringLiteral("Download cancelado."));
        QCOMPARE(readFile(path), release.installer);
    }

    void endsWhenItsOwnerGoes_data()
    {
        QTest::addColumn<bool>("download"); // the installer download, else a check
        QTest::addColumn<bool>("shared");   // shut down by a sharing owner, else destroyed by its only one
        QTest::addColumn<bool>("reached");  // the site holds the request, else the event loop has not run yet
        QTest::addColumn<QString>("failure");
        const QString noConnection = QStringLiteral("Sem conexão para checar atualização.");
        const QString cancelled = QStringLiteral("Download cancelado.");
        // A check that loses its updater reports the message for a missing connection, and a
        // download reports a cancel. The user interface thus needs no third message for an updater
        // that has gone.
        QTest::newRow("check, destroyed at once") << false << false << false << noConnection;
        QTest::newRow("check, destroyed while the site waits") << false << false << true << noConnection;
        QTest::newRow("check, shut down while the site waits") << false << true << true << noConnection;
        QTest::newRow("download, destroyed at once") << true << false << false << cancelled;
        QTest::newRow("download, destroyed while the site waits") << true << false << true << cancelled;
        QTest::newRow("download, shut down while the site waits") << true << true << true << cancelled;
    }

    void endsWhenItsOwnerGoes()
    {
        QFETCH(bool, download);
        QFETCH(bool, shared);
        QFETCH(bool, reached);
        QFETCH(QString, failure);
        test::Release release;
        // The site does not answer while the test runs.
        const QString path = test::publishSilently(*m_fx, release, download);
        // The fixture's setup is copied so that the time-out can be changed for this subject
        // without touching the shared updater.
        UpdaterSetup setup = updater().setup();
        // When the owner goes at once, the event loop has not run since the
        // connect timer started: a short time-out shows that the timer does
        // nothing afterwards. A request that must reach the site first may
        // not end by the time-out meanwhile.
        setup.connectTimeout = reached ? std::chrono::milliseconds(600000) : std::chrono::milliseconds(1);
        std::shared_ptr<WindowsUpdater> sharing;
        std::unique_ptr<WindowsUpdater> only;
        WindowsUpdater *subject = nullptr;
        if (shared) {
            sharing = std::make_shared<WindowsUpdater>(setup);
            subject = sharing.get();
        } else {
            only = std::make_unique<WindowsUpdater>(setup);
            subject = only.get();
        }
        // Stays empty when the updater has a single owner, so it is looked at in the shared branch
        // alone.
        const std::weak_ptr<WindowsUpdater> watch = sharing;

        // Declared before the task that writes to it, so it is destroyed after that task object.
        test::TaskEnd end;
        QCoro::Task<> following;
        if (download)
            following = test::follow(subject->downloadInstaller(manifestFor(release), {}), end);
        else
            following = test::follow(subject->check(), end);
        // Runs the event loop until the site has logged the request. The rows that skip this leave
        // the loop untouched, so the owner goes while the connect timer is still pending.
        if (reached)
            QTRY_COMPARE(m_fx->server.count("GET", path), 1);
        // Without this, a task that had failed early for another reason would pass the checks
        // below.
        QVERIFY(!end.ended);

        // The owner goes; the waiting task ends there and then, without the
        // event loop running again.
        if (shared) {
            sharing->shutdown();
            QVERIFY(end.ended);
            sharing.reset();
            // Once the test's pointer is released nobody may hold the updater any more. An ended
            // task that still kept a reference would show up here.
            QVERIFY(watch.expired());
        } else {
            only.reset();
        }
        QVERIFY(end.ended);
        QCOMPARE(end.failure, failure);
        QVERIFY2(downloadedFiles().isEmpty(), qPrintable(downloadedFiles().join(QLatin1Char(','))));

        if (!reached) {
            // A connect timer left behind would fire now, on a reply that is
            // gone; nothing but waiting past it can show that it does not.
            // (The network thread may have sent the request before the abort
            // reached it; nothing is sent again.)
            QTest::qWait(20);
            QVERIFY(m_fx->server.count("GET", path) <= 1);
            QCOMPARE(end.failure, failure);
        }
    }

    void shutDownRefusesNewRequests()
    {
        test::Release release;
        test::publish(*m_fx, release);
        auto sharing = std::make_shared<WindowsUpdater>(updater().setup());
        sharing->shutdown();
        QVERIFY(sharing->isShutDown());
        // A shut-down updater can still be called. It answers with the same messages as an
        // interrupted check or download, so callers need no special case for it.
        QCOMPARE(test::failureOf<WindowsUpdateException>(sharing->check()),
                 QStringLiteral("Sem conexão para checar atualização."));
        QCOMPARE(test::failureOf<WindowsUpdateException>(sharing->downloadInstaller(manifestFor(release), {})),
                 QStringLiteral("Download cancelado."));
        // The refusal comes before the network: the site has logged no request, and the folder
        // holds no file.
        QVERIFY(m_fx->server.requests().isEmpty());
        QVERIFY(downloadedFiles().isEmpty());
    }

    void waitingCheckKeepsASharedUpdater_data()
    {
        QTest::addColumn<bool>("answered"); // the site answers, else the connect time-out ends the check
        QTest::newRow("the site answers") << true;
        QTest::newRow("the connect time-out ends it") << false;
    }

    void waitingCheckKeepsASharedUpdater()
    {
        QFETCH(bool, answered);
        test::Release release;
        test::ScriptedAnswer manifest;
        manifest.body = test::manifestOf(*m_fx, release);
        // The site answers after 600000 ms while the updater gives up after 20 ms, so the time-out
        // is certain to come first. In the other row the figures are turned round: the answer is
        // prompt and the time-out is far off.
        if (!answered)
            manifest.delayMs = 600000;
        m_fx->server.on("GET", QStringLiteral("/downloads/windows-latest.json"), manifest);
        UpdaterSetup setup = updater().setup();
        // Only the site that never answers meets the time-out.
        setup.connectTimeout = answered ? std::chrono::milliseconds(600000) : std::chrono::milliseconds(20);
        auto sharing = std::make_shared<WindowsUpdater>(setup);
        const std::weak_ptr<WindowsUpdater> watch = sharing;
        test::TaskEnd end;
        // The task has to start while the shared pointer is still held, since the running check
        // takes its own hold on the updater from it.
        const QCoro::Task<> following = test::follow(sharing->check(), end);
        // Let go without a shutdown: the check goes on to its own end.
        sharing.reset();
        // The test has let go, so what keeps the updater alive now is the waiting check. Compare
        // endsWhenItsOwnerGoes, where a shutdown ends the task instead.
        QVERIFY(!watch.expired());
        QTRY_VERIFY(end.ended);
        QCOMPARE(end.failure, answered ? QString() : QStringLiteral("Sem conexão para checar atualização."));
        // Its last task let it go from inside a reply's signal or abort():
        // it goes on a later turn of the event loop, not under that reply.
        QTRY_VERIFY(watch.expired());
    }

    void launch_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("change"); // what happens to the file after the download
        QTest::addColumn<QString>("failure");
        QTest::newRow("silent") << true << "none" << QString();
        QTest::newRow("interactive") << false << "none" << QString();
        QTest::newRow("a byte changed") << true << "byte"
                                        << QStringLiteral("Download inválido (arquivo não confere). Tente de novo.");
        QTest::newRow("cut short") << false << "truncate" << QStringLiteral("Download inválido (tamanho).");
        QTest::newRow("deleted") << true << "delete" << QStringLiteral("Download incompleto.");
    }

    void launch()
    {
        QFETCH(bool, silent);
        QFETCH(QString, change);
        QFETCH(QString, failure);
        // The file is changed between download and launch, which shows that launchInstaller()
        // verifies it again and does not rely on the check made while downloading.
        test::Release release;
        test::publish(*m_fx, release);
        const WindowsUpdateManifest manifest = manifestFor(release);
        const QString path = test::runTask(updater().downloadInstaller(manifest, {}));
        QFile file(path);
        if (change == QLatin1StringView("byte")) {
            QVERIFY(file.open(QIODevice::ReadWrite));
            // One byte at offset 1000 is overwritten, so the length stays the same and the digest
            // has to find the change.
            file.seek(1000);
            file.write("?");
            file.close();
        } else if (change == QLatin1StringView("truncate")) {
            // One byte less breaks the digest as well as the size. The size message is expected,
            // so the size has to be checked first.
            QVERIFY(file.resize(release.installer.size() - 1));
        } else if (change == QLatin1StringView("delete")) {
            QVERIFY(file.remove());
        }

        QCOMPARE(test::failureOf<WindowsUpdateException>(updater().launchInstaller(path, manifest, silent)), failure);

        if (!failure.isEmpty()) {
            QVERIFY(m_fx->launches.isEmpty());
            // A file that failed the second check is deleted too, so a later attempt cannot pick
            // it up.
            QVERIFY(!QFileInfo::exists(path));
            return;
        }
        QCOMPARE(m_fx->launches.size(), 1);
        // The fixture records the launch instead of starting a program. The path is expected with
        // native separators, which on Windows means backslashes.
        QCOMPARE(m_fx->launches.first().program, QDir::toNativeSeparators(path));
        const QString folder = QDir::toNativeSeparators(m_fx->installDir());
        QCOMPARE(m_fx->launches.first().arguments, silent ? silentInnoArgs(folder) : interactiveInnoArgs(folder));
    }

    void installerCommandLines()
    {
        const QString folder = QStringLiteral("C:\\Program Files\\App");
        // The folder has a blank in it but gets no quotes: each list entry is one argument, and
        // quoting is left to whoever starts the process. The interactive list leaves out the two
        // switches that hide the installer's windows and questions.
        QCOMPARE(silentInnoArgs(folder),
                 (QStringList{"/SILENT", "/NORESTART", "/SUPPRESSMSGBOXES", "/CLOSEAPPLICATIONS",
                              "/DIR=C:\\Program Files\\App"}));
        QCOMPARE(interactiveInnoArgs(folder),
                 (QStringList{"/NORESTART", "/CLOSEAPPLICATIONS", "/DIR=C:\\Program Files\\App"}));
    }

    void downloadPage()
    {
        updater().openDownloadPage();
        // The fixture records the address, so no browser opens. It is the address from the setup,
        // which here points to the local site.
        QCOMPARE(m_fx->openedUrls, (QList<QUrl>{m_fx->downloadUrl(QStringLiteral("Bovira-Setup-Windows.exe"))}));
        // The build's page is the public installer on the vendor's site.
        QCOMPARE(UpdaterSetup::fromBuild().publicInstallerUrl.toString(),
                 QStringLiteral("https://") + updateDownloadDomain()
                     + QStringLiteral("/downloads/Bovira-Setup-Windows.exe"));
    }

    void browserGetsTheAddressAsItIs()
    {
        // An address with "&" and "|" reaches the browser whole, as one
        // address: nothing of it is read by a command shell.
        UrlCatcher catcher;
        // The handler is registered for the whole process and by scheme, so it catches https
        // addresses alone, and "open" has to match the slot's name.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        const QUrl url(QStringLiteral("https://bovira.com.br/downloads/x.exe?a=1&b=2|calc"));
        openUrlInBrowser(url);
        // Taken back before the catcher goes out of scope and before the comparison, which returns
        // early on a failure. Otherwise the registration would outlive the object it points to.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.urls, QList<QUrl>{url});
    }
};

int runWindowsUpdaterTests(int argc, char **argv)
{
    // The suite object lives on the stack for the length of the run, and the number of failed
    // tests goes back to main().
    TestWindowsUpdater test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windows_updater.moc"
