#include "data/media/server_photo_loader.h"

#include "data/api/api_client.h"
#include "util/timer.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace bovira::media {

namespace {

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

bool isHttp(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
           && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What of an answer may wait in its reply, unread by the fetch.
constexpr qint64 kReplyBufferBytes = 256 * 1024;

// What one request of a fetch ended with: the body, the next address, or
// neither (a failure).
struct Hop
{
    std::optional<QByteArray> body;
    std::optional<QUrl> redirect;
};

// The time a fetch may take, redirects included.
struct FetchTime
{
    Timer timer;
    bool up = false;
};

QCoro::Task<Hop> fetchHop(std::shared_ptr<QNetworkAccessManager> network, QUrl url, QByteArray authorization,
                          qint64 maxBytes, FetchTime *time)
{
    if (time->up)
        co_return Hop{};
    QNetworkRequest request(url);
    // Each hop is decided here, so that the token never follows a redirect
    // to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network->get(request));
    QNetworkReply *raw = reply.get();
    // Qt's network thread reads no further than this past what was taken
    // here, however long this thread is busy: an answer that states no
    // length is bounded too.
    raw->setReadBufferSize(kReplyBufferBytes);

    bool dropped = false;
    const auto drop = [&dropped, raw] {
        if (dropped)
            return;
        dropped = true;
        // Aborting finishes the reply and so resumes this coroutine: not from
        // inside one of the reply's own signals.
        QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    // The connections end with this object, before the frame's locals go.
    QObject connections;
    QObject::connect(&time->timer, &Timer::timeout, &connections, drop);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &connections, [raw, maxBytes, drop] {
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBytes)
            drop();
    });
    // The body is taken as it arrives, up to one byte past the bound, which
    // drops it.
    QByteArray body;
    const auto take = [raw, maxBytes, &body, drop] {
        body += raw->read(maxBytes + 1 - body.size());
        if (body.size() > maxBytes)
            drop();
    };
    QObject::connect(raw, &QNetworkReply::readyRead, &connections, take);

    co_await raw;
    take();
    QObject::disconnect(&time->timer, nullptr, &connections, nullptr);
    if (dropped)
        co_return Hop{};
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return Hop{};
    if (isRedirect(status.toInt())) {
        const QUrl target = raw->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (target.isEmpty())
            co_return Hop{};
        co_return Hop{std::nullopt, url.resolved(target)};
    }
    if (raw->error() != QNetworkReply::NoError || status.toInt() < 200 || status.toInt() > 299)
        co_return Hop{};
    co_return Hop{std::move(body), std::nullopt};
}

QImage decodeFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxPhotoInputBytes)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.read(kMaxPhotoInputBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxPhotoInputBytes)
        return {};
    return decodePhoto(bytes);
}

} // namespace

bool mayCarryAccessToken(const QUrl &apiBase, const QUrl &target)
{
    if (!api::ApiClient::isSameOrigin(apiBase, target))
        return false;
    if (target.scheme() == QLatin1String("https"))
        return true;
    return target.scheme() == QLatin1String("http") && isLoopbackHost(apiBase.host());
}

QImage decodePhoto(const QByteArray &bytes)
{
    return readWholePicture(bytes).image;
}

QCoro::Task<QImage> readPhotoFile(QString path)
{
    QImage image = co_await QtConcurrent::run(decodeFile, path);
    co_return image;
}

struct ServerPhotoLoader::Shared
{
    QUrl apiBase;
    AccessReader readAccess;
    PhotoFetchLimits limits;
    std::shared_ptr<QNetworkAccessManager> network;
};

ServerPhotoLoader::ServerPhotoLoader(QUrl apiBase, AccessReader readAccess, PhotoFetchLimits limits)
    : m_shared(std::make_shared<Shared>(
          Shared{std::move(apiBase), std::move(readAccess), limits, std::make_shared<QNetworkAccessManager>()}))
{
}

const PhotoFetchLimits &ServerPhotoLoader::limits() const
{
    return m_shared->limits;
}

QCoro::Task<QImage> ServerPhotoLoader::load(QString photoUrl) const
{
    // The fetch keeps what it needs, even when the loader goes meanwhile.
    const std::shared_ptr<Shared> shared = m_shared;
    const QString trimmed = photoUrl.trimmed();
    if (trimmed.isEmpty())
        co_return QImage();

    std::optional<QString> token;
    try {
        token = co_await shared->readAccess();
    } catch (const std::exception &) {
        token.reset(); // an unreadable store counts as no token
    }
    if (!token || token->isEmpty())
        co_return QImage();
    const QByteArray bearer = QByteArray("Bearer ") + token->toUtf8();

    QUrl url = shared->apiBase.resolved(QUrl(trimmed));
    if (shared->limits.timeout <= std::chrono::milliseconds(0))
        co_return QImage(); // no time at all
    FetchTime time;
    time.timer.setSingleShot(true);
    QObject::connect(&time.timer, &Timer::timeout, &time.timer, [&time] { time.up = true; });
    if (shared->limits.timeout != std::chrono::milliseconds::max()) // else no limit
        time.timer.start(shared->limits.timeout);
    for (int hop = 0; hop <= shared->limits.maxRedirects; ++hop) {
        if (!isHttp(url))
            co_return QImage();
        QByteArray authorization;
        if (mayCarryAccessToken(shared->apiBase, url))
            authorization = bearer;
        const Hop result = co_await fetchHop(shared->network, url, authorization, shared->limits.maxBytes, &time);
        if (result.redirect) {
            url = *result.redirect;
            continue;
        }
        if (!result.body)
            co_return QImage();
        QImage image = co_await QtConcurrent::run(decodePhoto, *result.body);
        co_return image;
    }
    co_return QImage(); // too many redirects
}

} // namespace bovira::media
