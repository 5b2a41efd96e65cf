#pragma once

#include "data/media/photo_store.h"

#include <QCoroTask>
#include <QImage>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace bovira::media {

// The bounds of one server photo fetch.
struct PhotoFetchLimits
{
    // An answer larger than this is dropped as soon as its size shows.
    qint64 maxBytes = kMaxPhotoInputBytes;
    // The whole fetch, redirects included.
    std::chrono::milliseconds timeout{20000};
    // Redirects followed before giving up.
    int maxRedirects = 5;
};

// Whether a request to `target` may carry the access token of the API at
// `apiBase`: only to the API's own origin (scheme, host and port), and only
// over https, or over plain http when the API itself is on this machine
// (a loopback address, as a local test server is).
bool mayCarryAccessToken(const QUrl &apiBase, const QUrl &target);

// Decodes a photo as readWholePicture does: a null image when the bytes are
// no picture, claim too many pixels or were cut short. Safe on any thread.
QImage decodePhoto(const QByteArray &bytes);

// Reads and decodes a photo file on a worker thread; a null image when the
// file cannot be read, is larger than kMaxPhotoInputBytes or decodePhoto
// refuses it.
QCoro::Task<QImage> readPhotoFile(QString path);

// Fetches animal photos from the server. The access token goes only where
// mayCarryAccessToken allows, on every hop of a redirect; any other address
// is fetched without it. Copies share one network manager, which a fetch
// under way keeps alive on its own.
class ServerPhotoLoader
{
public:
    using AccessReader = std::function<QCoro::Task<std::optional<QString>>()>;

    ServerPhotoLoader(QUrl apiBase, AccessReader readAccess, PhotoFetchLimits limits = {});

    // The photo at `photoUrl` (resolved against the API's address when
    // relative). A null image when there is no access token, the address is
    // not http(s), the fetch fails, times out or runs past the size limit,
    // or the answer is no picture. Never throws.
    QCoro::Task<QImage> load(QString photoUrl) const;

    const PhotoFetchLimits &limits() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace bovira::media
