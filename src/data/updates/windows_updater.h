#pragma once

#include "data/updates/app_version.h"
#include "data/updates/windows_update_manifest.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace bovira::updates {

// What a check found.
struct WindowsUpdateCheck
{
    AppVersion installed;
    WindowsUpdateManifest manifest;
    bool isNewer = false;          // the site's version is newer than the running one
    bool isInnoInstall = false;    // this copy was installed by the installer
    bool canSilentInstall = false; // newer, installed copy, and its folder is writable
    bool needsElevation = false;   // newer, installed copy, and its folder is not writable
};

// Starts a program detached; throws when it could not be started.
using ProcessLauncher = std::function<void(const QString &program, const QStringList &arguments)>;
// Opens an address in the user's browser; throws when it could not.
using UrlOpener = std::function<void(const QUrl &url)>;

// Where the updater looks and what it runs. fromBuild() gives the vendor's
// site, the build's version and the real launcher and browser; tests change
// the addresses, the address rule and the executable's folder.
struct UpdaterSetup
{
    QUrl manifestUrl;        // the manifest on the download site
    QUrl publicInstallerUrl; // the installer for copies not installed by it
    QString siteDomain;      // named in the messages that point to the site
    // Every address the updater fetches, each redirect hop included.
    UpdateUrlRule isAllowedUrl;
    QString executablePath;  // the running executable
    QString versionText;     // the running version, "1.4.2"
    std::optional<qint64> buildNumber;
    ProcessLauncher launcher; // launchDetachedProcess when empty
    UrlOpener urlOpener;      // openUrlInBrowser when empty
    std::chrono::milliseconds connectTimeout{20000};
    std::chrono::milliseconds manifestTimeout{20000};
    std::chrono::milliseconds downloadTimeout{1200000};

    static UpdaterSetup fromBuild();
};

// The network and file work of the self-update: the running version, the
// manifest, whether this copy was installed by the Inno Setup installer and
// may write its own folder, the bounded and verified download of the
// installer, its launch, and the public download page for other copies.
// Keeps no state but the download in progress.
//
// Made shared (std::make_shared), each of its coroutines keeps it alive to
// its end. Its owner calls shutdown() before letting it go: every request
// still waiting ends at once, and with it the coroutine waiting on it. An
// updater that no one shares (a local object) does the same when destroyed.
class WindowsUpdater : public QObject, public std::enable_shared_from_this<WindowsUpdater>
{
    Q_OBJECT
public:
    // Receives (bytes received, total bytes); the total is 0 or less when unknown.
    using Progress = std::function<void(qint64 received, qint64 total)>;

    static constexpr qint64 kMaxInstallerBytes = 262144000; // 250 MiB
    static constexpr qint64 kSizeSlackBytes = 2048;
    static constexpr qint64 kMinInstallerBytes = 65;
    static constexpr int kMaxRedirects = 5;
    // What a check that got no answer fails with.
    static QString noConnectionMessage();
    // The manifest is a few hundred bytes; an answer past this is refused
    // while it arrives, never held whole.
    static constexpr qint64 kMaxManifestBytes = 2 * 1024 * 1024;
    // What of an answer may wait, unread, in its reply: the manifest and
    // the installer are taken as they arrive.
    static constexpr qint64 kManifestBufferBytes = 256 * 1024;
    static constexpr qint64 kDownloadBufferBytes = 1024 * 1024;

    explicit WindowsUpdater(UpdaterSetup setup = UpdaterSetup::fromBuild(), QObject *parent = nullptr);
    ~WindowsUpdater() override;

    const UpdaterSetup &setup() const { return m_setup; }

    // Ends every request in flight and refuses new ones and new redirect
    // hops: a waiting check ends with "Sem conexão para checar
    // atualização.", a waiting download with "Download cancelado.". The
    // coroutines waiting on those requests run to their end before this
    // returns; the event loop need not run again.
    void shutdown();
    bool isShutDown() const { return m_closed; }

    // The running application's version; FormatError when it does not read.
    AppVersion installedVersion() const;
    QCoro::Task<WindowsUpdateManifest> fetchManifest();
    QCoro::Task<WindowsUpdateCheck> check();
    // The folder of the running executable.
    QString currentInstallDir() const;
    // LOCALAPPDATA (or the temporary folder) joined with "Bovira/updates",
    // created; StateError when it cannot be.
    static QString updatesDir();
    // "Bovira-Setup-" + the version label with "_" for "+" + ".exe".
    static QString installerFileName(const AppVersion &version);

    // Downloads the manifest's installer into the download folder, stopping
    // as soon as it grows past its announced size or 250 MiB, and verifies
    // it. Gives the installer's path. A download started meanwhile, or
    // cancelDownload(), ends this one with "Download cancelado.".
    QCoro::Task<QString> downloadInstaller(WindowsUpdateManifest manifest, Progress progress);
    void cancelDownload();
    bool isDownloading() const { return m_download != nullptr; }

    // Checks the file against the manifest: present, of a sane and the
    // announced size, a Windows executable, of the announced digest. A file
    // that fails is deleted. WindowsUpdateException with the reason.
    static QCoro::Task<> verifyInstaller(QString path, WindowsUpdateManifest manifest);

    // Verifies the installer once more, then starts it detached with the
    // silent or the interactive command line for the running copy's folder.
    QCoro::Task<> launchInstaller(QString path, WindowsUpdateManifest manifest, bool silent);
    // Opens the public installer address in the user's browser.
    void openDownloadPage();

    // The message of a failed transfer, which names the download site.
    QString downloadFailedMessage() const;

private:
    struct DownloadToken;
    class KeepAlive;
    struct ReplyDeleter
    {
        void operator()(QNetworkReply *reply) const;
    };
    // The last answer of a request and why the redirects stopped there.
    struct Answer
    {
        std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
        std::optional<QUrl> refused; // a redirect target that the rule refused
        bool tooManyRedirects = false;
        bool connectTimedOut = false;
        bool closed = false; // refused: the updater was shut down
    };
    // Receives the body of a successful answer as it arrives.
    using DataSink = std::function<void(QNetworkReply *reply)>;
    // GETs `url` and follows up to kMaxRedirects redirects, one request per
    // hop, each target checked by the address rule before it is requested.
    // At most `bufferBytes` of each answer wait unread in its reply: the
    // network thread stops reading there until the sink has taken them, so
    // a body without a stated length is bounded even while this thread is
    // busy.
    QCoro::Task<Answer> getFollowing(QUrl url, std::chrono::milliseconds timeout, qint64 bufferBytes, DataSink sink,
                                     std::shared_ptr<DownloadToken> token);
    static void cancel(const std::shared_ptr<DownloadToken> &token, const QString &reason);
    QNetworkRequest makeRequest(const QUrl &url, std::chrono::milliseconds timeout) const;
    QCoro::Task<> transfer(QUrl url, QString path, std::optional<qint64> sizeBytes,
                           std::shared_ptr<DownloadToken> token, Progress progress);

    UpdaterSetup m_setup;
    QNetworkAccessManager m_network;
    std::shared_ptr<DownloadToken> m_download;
    bool m_closed = false;
};

// True when an uninstaller of the installer ("unins000.exe", "unins001.exe")
// lies beside the executable.
bool isInnoInstalledCopy(const QString &executablePath);
// Writes and deletes ".bovira_write_probe" in the folder; false on any failure.
bool canWriteInstallDir(const QString &folder);
QStringList silentInnoArgs(const QString &installDir);
QStringList interactiveInnoArgs(const QString &installDir);
// QProcess::startDetached; StateError when the program did not start.
void launchDetachedProcess(const QString &program, const QStringList &arguments);
// QDesktopServices::openUrl: the address goes to the browser as an address,
// never through a command line; WindowsUpdateException when nothing opened it.
void openUrlInBrowser(const QUrl &url);
// The SHA-256 digest of the file as 64 lower-case hexadecimal digits, read
// in pieces with the event loop running between them.
QCoro::Task<QString> sha256File(QString path);

} // namespace bovira::updates
