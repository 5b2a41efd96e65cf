/*
 * Checks the download site for a newer Windows installer, downloads it under size limits, verifies
 * it and starts it. A check reads the JSON manifest and compares its version with the running one;
 * a download streams the installer to a file, which is verified by size, leading bytes and SHA-256
 * digest, and verified again just before launch. Manifest and installer requests both pass through
 * one redirect loop that hands body data to a callback. Cancellation is shared through a token
 * that m_download holds during the transfer, and shutdown() closes the updater for good. The work
 * runs as coroutines on the event loop, so members may change or the updater may go while one of
 * them waits.
 */
#include "data/updates/windows_updater.h"
#include "util/network_replies.h"
#include "util/checked_file.h"

#include "util/clock.h"
#include "util/errors.h"
#include "util/json.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrlQuery>

#include <utility>

namespace bovira::updates {

namespace {

// One piece of the file per event-loop turn: a 250 MiB installer is hashed in 250 pieces.
constexpr qint64 kHashChunkBytes = 1024 * 1024;

QString refusedAddressMessage()
{
    return QStringLiteral("URL de download inválida");
}

QString invalidDownloadMessage()
{
    return QStringLiteral("Download inválido.");
}

// Ends the reply from the event loop, not from inside the caller; nothing
// when the reply is gone.
void abortLater(QNetworkReply *reply)
{
    if (reply)
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

// Gives 0 when no HTTP status arrived, as after a failed connection; 0 falls in neither the
// success nor the redirect range.
int statusOf(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Other 3xx answers, such as 304, do not count: getFollowing() returns them as final, and
// isSuccess() then turns them down.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Needs both a reply without a network error and a 2xx status. A transfer that breaks off after a
// 200 header therefore still counts as failed.
bool isSuccess(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return reply.error() == QNetworkReply::NoError && status.isValid() && status.toInt() >= 200
           && status.toInt() < 300;
}

// Surrounding blanks are accepted, so " 42 " gives 42; an empty text or one like "4.2" gives none
// rather than 0.
std::optional<qint64> buildNumberOf(const char *text)
{
    bool ok = false;
    const qint64 number = QString::fromUtf8(text).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

} // namespace

QString WindowsUpdater::noConnectionMessage()
{
    return QStringLiteral("Sem conexão para checar atualização.");
}

// Deletes a reply once the event loop is back, never from inside its own signal.
void WindowsUpdater::ReplyDeleter::operator()(QNetworkReply *reply) const
{
    if (reply) {
        // Disconnected first, because the reply lives on until the event loop runs, and its
        // signals must not reach handlers whose owner is already gone.
        reply->disconnect();
        reply->deleteLater();
    }
}

// State of one download, shared by the coroutine that runs it and by whoever cancels it. The flag
// outlives the reply, so the coroutine can tell a cancellation from a network error after it
// wakes.
struct WindowsUpdater::DownloadToken
{
    bool cancelled = false;
    QString reason;
    // The request of the current redirect hop; it becomes null by itself when that reply is
    // deleted.
    QPointer<QNetworkReply> reply;
};

// Keeps a shared updater alive to the end of one of its coroutines (nothing
// for an updater that no one shares). That end may come from inside a
// reply's own signal, where the reply must not be deleted: when it lets go of
// the last owner, the updater, and its replies with it, goes on the next
// event-loop turn instead.
class WindowsUpdater::KeepAlive
{
public:
    explicit KeepAlive(std::shared_ptr<WindowsUpdater> updater)
        : m_updater(std::move(updater))
    {
    }
    KeepAlive(const KeepAlive &) = delete;
    KeepAlive &operator=(const KeepAlive &) = delete;
    ~KeepAlive();

private:
    std::shared_ptr<WindowsUpdater> m_updater;
};

WindowsUpdater::KeepAlive::~KeepAlive()
{
    // A use count of 1 means this guard is the last owner. The pointer then moves into a queued
    // empty call, and the updater is destroyed when that call is disposed of. Without an
    // application object there is no loop to wait for, and the updater goes here.
    QCoreApplication *application = QCoreApplication::instance();
    if (m_updater && m_updater.use_count() == 1 && application)
        QMetaObject::invokeMethod(application, [last = std::move(m_updater)] {}, Qt::QueuedConnection);
}

// The launcher and the browser opener stay empty here; the constructor fills them in. The
// application object must exist first, since the executable's path comes from it.
UpdaterSetup UpdaterSetup::fromBuild()
{
    UpdaterSetup setup;
    setup.siteDomain = updateDownloadDomain();
    QUrl site;
    site.setScheme(QStringLiteral("https"));
    site.setHost(setup.siteDomain);
    setup.manifestUrl = site;
    setup.manifestUrl.setPath(QStringLiteral("/downloads/windows-latest.json"));
    setup.publicInstallerUrl = site;
    setup.publicInstallerUrl.setPath(QStringLiteral("/downloads/Bovira-Setup-Windows.exe"));
    setup.isAllowedUrl = [](const QUrl &url) { return isAllowedUpdateUrl(url); };
    setup.executablePath = QCoreApplication::applicationFilePath();
    setup.versionText = QStringLiteral(BOVIRA_VERSION);
    setup.buildNumber = buildNumberOf(BOVIRA_BUILD_NUMBER);
    return setup;
}

// Empty callbacks get their defaults here, so the other methods call them without a check; calling
// an empty std::function would throw.
WindowsUpdater::WindowsUpdater(UpdaterSetup setup, QObject *parent)
    : QObject(parent)
    , m_setup(std::move(setup))
{
    if (!m_setup.isAllowedUrl)
        m_setup.isAllowedUrl = [](const QUrl &url) { return isAllowedUpdateUrl(url); };
    if (!m_setup.launcher)
        m_setup.launcher = launchDetachedProcess;
    if (!m_setup.urlOpener)
        m_setup.urlOpener = openUrlInBrowser;
}

WindowsUpdater::~WindowsUpdater()
{
    // Coroutines of an updater that no one shares may still wait on its
    // requests: they end here, while every member still stands.
    shutdown();
}

void WindowsUpdater::shutdown()
{
    if (m_closed)
        return;
    // Set before the requests are aborted: the abort resumes waiting coroutines at once, and
    // getFollowing() must already see the closed state. It is never reset, so a second call
    // returns early.
    m_closed = true;
    if (const std::shared_ptr<DownloadToken> download = std::exchange(m_download, nullptr)) {
        download->cancelled = true;
        // This reason has neither of the words that transfer() looks for, so the download ends as
        // cancelled and not as invalid.
        download->reason = QStringLiteral("cancelled");
    }
    // The coroutines waiting on these requests run to their ends here.
    abortRunningReplies(m_network);
}

AppVersion WindowsUpdater::installedVersion() const
{
    return AppVersion::parse(m_setup.versionText, m_setup.buildNumber);
}

QNetworkRequest WindowsUpdater::makeRequest(const QUrl &url, std::chrono::milliseconds timeout) const
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "*/*");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    // Redirects are followed by getFollowing(), one checked request per hop.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt applies this limit to a stall, not to the whole transfer: a slow download that keeps
    // moving may last longer than the time-out.
    request.setTransferTimeout(int(timeout.count()));
    return request;
}

QCoro::Task<WindowsUpdateManifest> WindowsUpdater::fetchManifest()
{
    const KeepAlive keep(weak_from_this().lock()); // alive to the end
    QUrl url = m_setup.manifestUrl;
    QUrlQuery query(url);
    // The current time in milliseconds makes the address differ from one check to the next, so a
    // cache that goes by the address does not answer with an old manifest.
    query.addQueryItem(QStringLiteral("t"), QString::number(Clock::current().nowUtc().toMSecsSinceEpoch()));
    url.setQuery(query);
    // The first address is checked here because getFollowing() applies the rule to redirect
    // targets only.
    if (!m_setup.isAllowedUrl(url))
        throw WindowsUpdateException(QStringLiteral("URL do manifesto inválida"));

    // Taken as it arrives, up to the bound: a larger answer ends there.
    QByteArray body;
    bool tooLarge = false;
    // Runs whenever data arrives and once more after the reply ends, so it must bear repeated
    // calls. The references stay valid because this coroutine's frame lasts while it waits.
    const DataSink take = [&body, &tooLarge](QNetworkReply *reply) {
        if (tooLarge)
            return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A stated length past the bound ends the request before any of its body is kept.
        if (length.isValid() && length.toLongLong() > kMaxManifestBytes) {
            tooLarge = true;
        } else {
            // Reads at most one byte more than allowed, which is enough to tell the cases apart:
            // 2097152 bytes in total are accepted, and the 2097153rd marks the answer as too
            // large.
            body += reply->read(kMaxManifestBytes + 1 - body.size());
            tooLarge = body.size() > kMaxManifestBytes;
        }
        if (tooLarge) {
            body.clear();
            abortLater(reply);
        }
    };
    const std::shared_ptr<DownloadToken> noToken;
    const Answer answer = co_await getFollowing(url, m_setup.manifestTimeout, kManifestBufferBytes, take, noToken);
    if (answer.refused)
        throw WindowsUpdateException(refusedAddressMessage());
    // Tested before the success check, because the abort leaves an error on the reply and the user
    // would otherwise be told that there is no connection.
    if (tooLarge)
        throw WindowsUpdateException(QStringLiteral("manifesto inválido"));
    // The order matters: a closed answer may hold no reply, and the test for it keeps isSuccess()
    // from reading a null pointer. Requests aborted by shutdown() fail the last test and end with
    // the same message.
    if (answer.closed || answer.tooManyRedirects || answer.connectTimedOut || !isSuccess(*answer.reply))
        throw WindowsUpdateException(WindowsUpdater::noConnectionMessage());
    // A UTF-8 byte order mark is not part of the JSON text and is cut off before parsing.
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    const Json object = parseOutsideJson(std::string_view(body.constData(), size_t(body.size())));
    if (object.is_discarded() || !object.is_object())
        throw WindowsUpdateException(QStringLiteral("manifesto inválido"));
    // An unreadable version is reported as an invalid manifest; a WindowsUpdateException passes
    // through with its own message.
    try {
        co_return WindowsUpdateManifest::fromJson(object, m_setup.isAllowedUrl);
    } catch (const FormatError &) {
        throw WindowsUpdateException(QStringLiteral("manifesto inválido"));
    }
}

QCoro::Task<WindowsUpdateCheck> WindowsUpdater::check()
{
    const KeepAlive keep(weak_from_this().lock()); // alive to the end
    WindowsUpdateCheck result;
    // Read before the request, so an unreadable running version fails the check without any
    // network traffic.
    result.installed = installedVersion();
    result.manifest = co_await fetchManifest();
    result.isNewer = result.manifest.version.isNewerThan(result.installed);
    result.isInnoInstall = isInnoInstalledCopy(m_setup.executablePath);
    // The folder is probed only when an update could be installed over this copy. Otherwise
    // canSilentInstall and needsElevation both stay false, so a false needsElevation alone does
    // not mean that the folder is writable.
    if (result.isNewer && result.isInnoInstall) {
        result.canSilentInstall = canWriteInstallDir(currentInstallDir());
        result.needsElevation = !result.canSilentInstall;
    }
    co_return result;
}

QString WindowsUpdater::currentInstallDir() const
{
    return QFileInfo(m_setup.executablePath).absolutePath();
}

QString WindowsUpdater::updatesDir()
{
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        base = QDir::tempPath();
    // mkpath() also succeeds when the folder already exists, so repeated calls are fine.
    const QString folder = QDir(base).filePath(QStringLiteral("Bovira/updates"));
    if (!QDir().mkpath(folder))
        throw StateError(QStringLiteral("Não foi possível criar a pasta de atualizações: ") + folder);
    return folder;
}

// A version label of 1.4.2+57 gives Bovira-Setup-1.4.2_57.exe. The name depends on the version
// alone, so downloading the same version again leads to the same path.
QString WindowsUpdater::installerFileName(const AppVersion &version)
{
    QString label = version.label();
    label.replace(QLatin1Char('+'), QLatin1Char('_'));
    return QStringLiteral("Bovira-Setup-") + label + QStringLiteral(".exe");
}

QString WindowsUpdater::downloadFailedMessage() const
{
    return QStringLiteral("Não foi possível baixar a atualização. Tente de novo ou baixe o instalador em ")
           + m_setup.siteDomain + QLatin1Char('.');
}

void WindowsUpdater::cancel(const std::shared_ptr<DownloadToken> &token, const QString &reason)
{
    // The first reason stands: a later cancel cannot turn a size failure into a plain
    // cancellation.
    if (!token || token->cancelled)
        return;
    token->cancelled = true;
    token->reason = reason;
    // The abort is queued because this may run inside the reply's own readyRead signal, when the
    // data callback finds the body too large.
    if (token->reply)
        abortLater(token->reply);
}

void WindowsUpdater::cancelDownload()
{
    // The member is emptied before the token is cancelled, so isDownloading() is already false
    // when the old coroutine resumes. With no download running this does nothing.
    cancel(std::exchange(m_download, nullptr), QStringLiteral("cancelled"));
}

QCoro::Task<QString> WindowsUpdater::downloadInstaller(WindowsUpdateManifest manifest, Progress progress)
{
    const KeepAlive keep(weak_from_this().lock()); // alive to the end
    // Only one download may be current; an earlier one is cancelled before the new token takes its
    // place.
    cancelDownload();
    auto token = std::make_shared<DownloadToken>();
    m_download = token;

    std::exception_ptr failure;
    QString path;
    try {
        path = QDir(updatesDir()).filePath(installerFileName(manifest.version));
        if (QFileInfo::exists(path))
            QFile::remove(path);
        co_await transfer(manifest.url, path, manifest.sizeBytes, token, std::move(progress));
    } catch (...) {
        // Kept instead of rethrown here, so that success and failure both pass the clean-up of
        // m_download below.
        failure = std::current_exception();
    }
    // A newer download may have put its own token here meanwhile, and that one must stay.
    if (m_download == token)
        m_download.reset();
    if (failure)
        std::rethrow_exception(failure);

    co_await verifyInstaller(path, manifest);
    co_return path;
}

QCoro::Task<> WindowsUpdater::transfer(QUrl url, QString path, std::optional<qint64> sizeBytes,
                                       std::shared_ptr<DownloadToken> token, Progress progress)
{
    if (token->cancelled)
        throw WindowsUpdateException(QStringLiteral("Download cancelado."));
    if (!m_setup.isAllowedUrl(url))
        throw WindowsUpdateException(downloadFailedMessage());

    // Written beside the target and put in place only when complete.
    CheckedFile file(path);
    if (!file.open())
        throw StateError(QStringLiteral("Não foi possível gravar o instalador: ") + file.errorString());

    // The body goes to the file as it arrives; past the bound nothing more is
    // written and the transfer stops.
    qint64 received = 0;
    bool writeFailed = false;
    const DataSink take = [&](QNetworkReply *reply) {
        // Data may still arrive between the queued abort and the end of the reply; it is ignored.
        if (token->cancelled || writeFailed)
            return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        // Counted before writing, so the piece that crosses a limit never reaches the file.
        received += chunk.size();
        if (received > kMaxInstallerBytes) {
            cancel(token, QStringLiteral("too large"));
            return;
        }
        // The slack applies only while receiving. For an announced 10000000 bytes the transfer
        // stops past 10002048, but verifyInstaller() later demands exactly 10000000.
        if (sizeBytes && received > *sizeBytes + kSizeSlackBytes) {
            cancel(token, QStringLiteral("size mismatch"));
            return;
        }
        if (!file.write(chunk)) {
            writeFailed = true;
            abortLater(reply);
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Reported after the write succeeded; -1 stands for a total that the server did not state.
        if (progress)
            progress(received, length.isValid() ? length.toLongLong() : -1);
    };
    const Answer answer = co_await getFollowing(url, m_setup.downloadTimeout, kDownloadBufferBytes, take, token);

    // Cancellation is looked at first, because the abort also shows up as a network error and
    // would otherwise be reported as a failed download.
    if (token->cancelled) {
        // Matches the two reasons set by the data callback, "too large" and "size mismatch"; those
        // mean a bad file, while other reasons mean that the download was stopped.
        const bool bound = token->reason.contains(QLatin1StringView("too large"))
                           || token->reason.contains(QLatin1StringView("size"));
        throw WindowsUpdateException(bound ? invalidDownloadMessage() : QStringLiteral("Download cancelado."));
    }
    // A disk error also aborts the request, so it is reported before the reply's own error is
    // considered.
    if (writeFailed)
        throw StateError(QStringLiteral("Não foi possível gravar o instalador: ") + file.errorString());
    // Reached by a download begun after shutdown(), whose fresh token is not cancelled. It must
    // come before the next test, which reads the reply that such an answer lacks.
    if (answer.closed)
        throw WindowsUpdateException(QStringLiteral("Download cancelado."));
    if (answer.refused || answer.tooManyRedirects || answer.connectTimedOut || !isSuccess(*answer.reply))
        throw WindowsUpdateException(downloadFailedMessage());
    if (!file.commit())
        throw StateError(QStringLiteral("Não foi possível gravar o instalador: ") + file.errorString());
}

// The caller must have checked the first address itself. Failures come back in the Answer and not
// as exceptions, and the caller must test `closed` before using the reply. A null token means that
// the request cannot be cancelled singly.
QCoro::Task<WindowsUpdater::Answer> WindowsUpdater::getFollowing(QUrl url, std::chrono::milliseconds timeout,
                                                                 qint64 bufferBytes, DataSink sink,
                                                                 std::shared_ptr<DownloadToken> token)
{
    Answer answer;
    for (int redirects = 0;; ++redirects) {
        // Shut down: no new request, no further hop.
        if (m_closed) {
            answer.closed = true;
            co_return answer;
        }
        // Replacing the reply lets the previous hop's one go through ReplyDeleter, on a later
        // event-loop turn.
        answer.reply.reset(m_network.get(makeRequest(url, timeout)));
        QNetworkReply *reply = answer.reply.get();
        reply->setReadBufferSize(bufferBytes);
        const QPointer<QNetworkReply> guarded(reply);
        if (token) {
            // Points the token at the current hop, so that cancel() aborts the request now running
            // and not an earlier one.
            token->reply = reply;
            if (token->cancelled)
                abortLater(reply);
        }
        // The handlers below refer to locals of this hop. Bound to this object, they are
        // disconnected when the hop ends and cannot run on variables that are gone.
        QObject context;
        // No answer at all within the connect time-out ends the request.
        bool connectTimedOut = false;
        QTimer connectTimer;
        connectTimer.setSingleShot(true);
        connectTimer.callOnTimeout(&context, [&connectTimedOut, guarded] {
            if (!guarded)
                return;
            connectTimedOut = true;
            abortLater(guarded);
        });
        // The timer guards the reply for no longer than the reply lives.
        QObject::connect(reply, &QObject::destroyed, &connectTimer, &QTimer::stop);
        // The arrival of the headers ends the connect limit; from then on only the transfer
        // time-out applies.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, [&connectTimer] { connectTimer.stop(); });
        connectTimer.start(m_setup.connectTimeout);
        // Only a successful answer's body is handed on; any other is dropped.
        QObject::connect(reply, &QNetworkReply::readyRead, &context, [reply, &sink] {
            // The status is read anew for each piece. Bodies of redirects and errors are read and
            // discarded, so they do not fill the bounded buffer and stall the reply.
            const int status = statusOf(*reply);
            if (sink && status >= 200 && status < 300)
                sink(reply);
            else if (sink)
                reply->readAll();
        });
        co_await reply;
        connectTimer.stop();
        // Takes what is still buffered when the reply ends. There may be nothing left, so a sink
        // must accept an empty read.
        if (sink && isSuccess(*reply))
            sink(reply);

        if (connectTimedOut) {
            answer.connectTimedOut = true;
            co_return answer;
        }
        if (token && token->cancelled)
            co_return answer;
        const QByteArray location = reply->rawHeader("Location");
        // A redirect status without a Location header cannot be followed; it is returned as the
        // final answer and fails the caller's success check.
        if (!isRedirect(statusOf(*reply)) || location.isEmpty())
            co_return answer;
        // Every hop passes the rule before it is requested.
        const QUrl target = url.resolved(QUrl::fromEncoded(location));
        // The target was resolved against the current address, so a relative Location works:
        // "/files/a.exe" keeps the scheme and host of the hop that sent it.
        if (!target.isValid() || !m_setup.isAllowedUrl(target)) {
            answer.refused = target;
            co_return answer;
        }
        // Five redirects are followed, which makes six requests at most; a sixth redirect answer
        // ends here without being requested.
        if (redirects == kMaxRedirects) {
            answer.tooManyRedirects = true;
            co_return answer;
        }
        url = target;
    }
}

// Runs the cheap checks before the digest, which reads the whole file. It uses no member, so it
// can finish even if the updater goes meanwhile.
QCoro::Task<> WindowsUpdater::verifyInstaller(QString path, WindowsUpdateManifest manifest)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw WindowsUpdateException(QStringLiteral("Download incompleto."));
    // Deletes the file and builds the exception for the caller to throw, so a rejected installer
    // is not left for a later launch.
    const auto reject = [&path](const QString &message) {
        QFile::remove(path);
        return WindowsUpdateException(message);
    };
    const qint64 length = info.size();
    if (length < kMinInstallerBytes || length > kMaxInstallerBytes)
        throw reject(invalidDownloadMessage());
    // The size must match exactly here; without an announced size only the general bounds apply.
    if (manifest.sizeBytes && length != *manifest.sizeBytes)
        throw reject(QStringLiteral("Download inválido (tamanho)."));
    QByteArray start;
    {
        // The scope closes the file before reject() may delete it, since Windows does not delete a
        // file that is open this way.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            start = file.read(2);
    }
    if (!looksLikeWindowsPe(start))
        throw reject(invalidDownloadMessage());
    QString digest;
    try {
        // A read error counts as a failed check too: the file is deleted and the user sees the
        // invalid-download message.
        digest = co_await sha256File(path);
    } catch (const BoviraException &) {
        throw reject(invalidDownloadMessage());
    }
    // Both sides are lower-case hexadecimal, so a plain comparison is enough.
    if (digest != manifest.sha256)
        throw reject(QStringLiteral("Download inválido (arquivo não confere). Tente de novo."));
}

QCoro::Task<> WindowsUpdater::launchInstaller(QString path, WindowsUpdateManifest manifest, bool silent)
{
    const KeepAlive keep(weak_from_this().lock()); // alive to the end
    // An updater that no one shares may go while the file is read.
    const QPointer<WindowsUpdater> self(this);
    // The file may have changed since it was downloaded: what starts is what
    // the manifest announced.
    co_await verifyInstaller(path, manifest);
    // Shut down meanwhile: nothing is started any more.
    if (!self || m_closed)
        throw WindowsUpdateException(QStringLiteral("Download cancelado."));
    const QString folder = QDir::toNativeSeparators(currentInstallDir());
    // The running copy's folder is passed on, so the installer updates this copy in place and not
    // in a default folder.
    m_setup.launcher(QDir::toNativeSeparators(path), silent ? silentInnoArgs(folder) : interactiveInnoArgs(folder));
}

void WindowsUpdater::openDownloadPage()
{
    m_setup.urlOpener(m_setup.publicInstallerUrl);
}

bool isInnoInstalledCopy(const QString &executablePath)
{
    const QDir folder = QFileInfo(executablePath).absoluteDir();
    return QFileInfo::exists(folder.filePath(QStringLiteral("unins000.exe")))
           || QFileInfo::exists(folder.filePath(QStringLiteral("unins001.exe")));
}

bool canWriteInstallDir(const QString &folder)
{
    const QString probe = QDir(folder).filePath(QStringLiteral(".bovira_write_probe"));
    QFile file(probe);
    // Tries a real write, flushed to the system, because permission flags alone may not tell what
    // Windows will allow. A missing folder fails at open().
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("ok") == 2 && file.flush();
    file.close();
    // The probe must also be removable: a folder that lets files be created but not deleted counts
    // as not writable.
    if (written && (!QFileInfo::exists(probe) || QFile::remove(probe)))
        return true;
    if (QFileInfo::exists(probe))
        QFile::remove(probe);
    return false;
}

// The folder goes in one list element without quotes, even when it contains spaces: QProcess
// quotes arguments itself when it builds the command line.
QStringList silentInnoArgs(const QString &installDir)
{
    return {QStringLiteral("/SILENT"), QStringLiteral("/NORESTART"), QStringLiteral("/SUPPRESSMSGBOXES"),
            QStringLiteral("/CLOSEAPPLICATIONS"), QStringLiteral("/DIR=") + installDir};
}

// Leaves out /SILENT and /SUPPRESSMSGBOXES, so the user sees the installer's pages and questions.
QStringList interactiveInnoArgs(const QString &installDir)
{
    return {QStringLiteral("/NORESTART"), QStringLiteral("/CLOSEAPPLICATIONS"), QStringLiteral("/DIR=") + installDir};
}

void launchDetachedProcess(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The null device replaces the three standard streams, so the detached program does not depend
    // on those of this application, which may close while it runs.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        throw StateError(QStringLiteral("Não foi possível iniciar o instalador."));
}

void openUrlInBrowser(const QUrl &url)
{
    if (!QDesktopServices::openUrl(url))
        throw WindowsUpdateException(QStringLiteral("Não foi possível abrir o navegador."));
}

QCoro::Task<QString> sha256File(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("Não foi possível ler o arquivo: ") + file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // One buffer serves all pieces. It needs no initial content, because only the bytes just read
    // are hashed.
    QByteArray chunk(kHashChunkBytes, Qt::Uninitialized);
    for (;;) {
        // A file of 2.5 MiB takes reads of 1, 1 and 0.5 MiB, then one of 0 bytes that ends the
        // loop; a negative result is a read error and not the end.
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0)
            throw StateError(QStringLiteral("Não foi possível ler o arquivo: ") + file.errorString());
        if (read == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), read));
        // The event loop runs between two pieces.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    co_return QString::fromLatin1(hash.result().toHex());
}

} // namespace bovira::updates
