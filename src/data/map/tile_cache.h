#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace bovira::map {

// The tile cache's key and the Google sessions it knows. A Google tile is
// keyed by its style and tile address, whatever session and API key its URL
// carries, so tiles fetched under an old session are found again after a
// renewal and the key never holds the API key.
class BoviraTileCache
{
public:
    // The most the disk cache holds.
    static constexpr qint64 kMaxBytes = 400'000'000;

    // Remembers the style ("hybrid" or "satellite") of a Google session
    // (trimmed; an empty one is ignored) for the rest of the process.
    static void registerSession(const QString &style, const QString &session);
    // The style of a session; the empty text when it was never registered.
    static QString styleOfSession(const QString &session);

    // A version-5 UUID (URL namespace) of: for a URL under `googleTilesBase`,
    // the session's style (or "g"), "|", host, "|", path; for any other URL,
    // host, "|", path (the query dropped); for a URL that cannot be read, the
    // URL itself.
    static QString cacheKeyForTileUrl(const QString &url, const QUrl &googleTilesBase);
};

// The map view's tile cache on disk: one file per tile, named by its key,
// holding a short header (length and MD5 of the tile) before the tile's
// bytes. `lookup` reads on the calling thread (a tile of a few tens of
// kilobytes); `store` returns at once and the file is written on a worker,
// which also keeps the total under the limit by removing the least recently
// used tiles first. A file that is short, larger than a tile can be or does
// not match its header is a miss and is removed, so the tile is fetched
// again. Only regular files are opened, never through a link and never in a
// way that can wait (a FIFO planted under a key is a miss); a link or such a
// file at a tile's path is replaced by the next write, and a folder there
// keeps that one tile out of the cache. When a write fails (a full disk, a
// quota, a read-only folder), caching stops for the life of the object:
// tiles are still read, none are written.
class TileCache
{
public:
    // The largest tile stored or read back; a larger one is not cached.
    static constexpr qint64 kMaxTileBytes = 4 * 1024 * 1024;

    // `pool` runs the file work; when null the cache has a one-thread pool
    // of its own. The folder is created on the first write.
    explicit TileCache(QString directory, qint64 maxBytes = BoviraTileCache::kMaxBytes, QThreadPool *pool = nullptr);
    // Writes not yet started are dropped; one under way is waited for.
    ~TileCache();
    TileCache(const TileCache &) = delete;
    TileCache &operator=(const TileCache &) = delete;

    // The stored tile; none when there is none or its file is damaged.
    std::optional<QByteArray> lookup(const QString &key);
    // Stores the tile in the background. Keys are file names: letters,
    // digits, "-" and "_" only; any other key, and a tile larger than
    // kMaxTileBytes, is not stored.
    void store(const QString &key, const QByteArray &bytes);

    // False once a write has failed.
    bool isEnabled() const;
    // The bytes of the stored files as the worker counts them.
    qint64 totalBytes() const;
    qint64 maxBytes() const;
    QString directory() const;
    // Waits until the file work asked for so far has ended; false when
    // `msecs` ran out first (-1: no limit). For tests and shut-down only.
    bool waitForWrites(int msecs = -1);

    // The bytes a tile of `payloadBytes` takes on disk.
    static qint64 fileBytes(qint64 payloadBytes);
    // Whether `key` can name a file.
    static bool isValidKey(const QString &key);

private:
    class State;
    void post(std::function<void(State &)> work);

    std::shared_ptr<State> m_state;
    std::unique_ptr<QThreadPool> m_ownPool;
    QThreadPool *m_pool;
};

} // namespace bovira::map
