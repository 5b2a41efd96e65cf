#pragma once

#include "ui/widgets/map/tile_source.h"

#include <QByteArray>
#include <QCache>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace bovira::mapview {

// One tile of one layer.
struct TileKey
{
    QString layer;
    TileId tile;

    bool operator==(const TileKey &) const = default;
};

size_t qHash(const TileKey &key, size_t seed = 0);

// Loads the tiles of the map's tile layers: from the tile cache when one is
// set, else from the network, decoding off the interface thread, and keeps
// the decoded tiles in memory for painting. The view tells it which tiles it
// wants, most wanted first; tiles no longer wanted have their network
// requests aborted. At most maxInFlight() network requests run at once.
// Failures are logged by layer key and status only: tile URLs may carry keys.
class BoviraNetworkTileProvider : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultMaxInFlight = 6;
    // Cache look-ups running at once: few enough that the most wanted tiles
    // come out of the cache first.
    static constexpr int kMaxLookups = 4;
    static constexpr qsizetype kDefaultMemoryBytes = 96LL * 1024 * 1024;
    static constexpr int kTransferTimeoutMs = 20000;
    // A tile that failed is asked for again only after this long.
    static constexpr int kDefaultRetryDelayMs = 30000;
    // A tile image larger than this on either side is refused unread.
    static constexpr int kMaxTileSide = 4096;
    // A tile answer is a few tens of kilobytes; one that grows past this is
    // dropped while it arrives, never held whole.
    static constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;
    // What of an answer may wait in its reply, unread by the loader: Qt's
    // network thread reads no further, however long this thread is busy.
    static constexpr qint64 kReplyBufferBytes = 256 * 1024;

    explicit BoviraNetworkTileProvider(QObject *parent = nullptr);
    ~BoviraNetworkTileProvider() override;

    // The network access to use (not owned; must outlive the loader). By
    // default the loader makes its own.
    void setNetworkAccessManager(QNetworkAccessManager *manager);
    void setCache(std::shared_ptr<TileCache> cache);
    std::shared_ptr<TileCache> cache() const { return m_cache; }
    // "Bovira/<version>" by default: public tile servers ask for a
    // User-Agent that names the application.
    void setUserAgent(const QByteArray &userAgent) { m_userAgent = userAgent; }
    QByteArray userAgent() const { return m_userAgent; }
    static QByteArray defaultUserAgent();
    void setMaxInFlight(int count);
    int maxInFlight() const { return m_maxInFlight; }
    void setRetryDelay(int ms) { m_retryDelayMs = ms; }
    void setMemoryLimit(qsizetype bytes);

    // The layer's tiles wanted now, most wanted first (columns wrapped).
    // Tiles already in memory are skipped; queued or running requests of
    // the layer's tiles not in the list are dropped or aborted. An empty
    // list stops everything of the layer.
    void request(const TileLayerSpec &layer, const QList<TileId> &tiles);

    // The decoded tile, or a null image when it is not in memory.
    QImage image(const QString &layer, const TileId &tile);
    bool contains(const QString &layer, const TileId &tile) const;

    // Network requests running now, and tiles waiting for one.
    int inFlight() const { return int(m_running.size()); }
    int waiting() const;

Q_SIGNALS:
    // A tile is in memory now.
    void tileReady(const QString &layer, const bovira::mapview::TileId &tile);
    // A tile could not be had; `status` is the HTTP status, or 0 without an
    // answer (no connection, time-out) or for an answer that is no image.
    void tileFailed(const QString &layer, const bovira::mapview::TileId &tile, int status);
    // A network request for the tile was sent, and one was aborted because
    // the tile was no longer wanted.
    void fetchStarted(const QString &layer, const bovira::mapview::TileId &tile);
    void fetchAborted(const QString &layer, const bovira::mapview::TileId &tile);

private:
    enum class Stage { WaitingForCache, LookingUp, WaitingForNetwork, Fetching, Decoding };
    struct Job
    {
        Stage stage = Stage::WaitingForNetwork;
        quint64 serial = 0;
        int priority = 0;
        QUrl url;
        QNetworkReply *reply = nullptr;
        bool tooLarge = false; // the answer grew past kMaxAnswerBytes
        QByteArray body;       // the answer taken so far
    };

    QNetworkAccessManager *network();
    void startJob(const TileKey &key, const TileLayerSpec &layer, int priority);
    void pump();
    void pumpLookups();
    // The most wanted job waiting at `stage`, or none.
    std::optional<TileKey> next(Stage stage) const;
    void fetch(const TileKey &key);
    void onReplyFinished(const TileKey &key, quint64 serial, QNetworkReply *reply);
    // Drops the job's answer when it announces or reaches more than
    // kMaxAnswerBytes.
    void checkAnswerSize(const TileKey &key, quint64 serial, QNetworkReply *reply, qint64 bytes);
    // Takes what arrived of the job's answer, up to one byte past
    // kMaxAnswerBytes.
    void takeAnswer(const TileKey &key, quint64 serial, QNetworkReply *reply);
    QCoro::Task<> lookUp(TileKey key, quint64 serial, QUrl url);
    QCoro::Task<> decodeFetched(TileKey key, quint64 serial, QUrl url, QByteArray bytes);
    QFuture<QImage> decode(const QByteArray &bytes, int priority);
    void finishJob(const TileKey &key, const QImage &image);
    void failJob(const TileKey &key, int status);
    bool isCurrent(const TileKey &key, quint64 serial) const;
    bool recentlyFailed(const TileKey &key) const;

    QPointer<QNetworkAccessManager> m_network;
    bool m_ownsNetwork = false;
    std::shared_ptr<TileCache> m_cache;
    QByteArray m_userAgent;
    int m_maxInFlight = kDefaultMaxInFlight;
    int m_retryDelayMs = kDefaultRetryDelayMs;
    quint64 m_nextSerial = 1;
    QHash<QString, TileLayerSpec> m_layers;
    QHash<TileKey, Job> m_jobs;
    QHash<TileKey, QNetworkReply *> m_running;
    int m_lookups = 0;
    QHash<TileKey, qint64> m_failedAt;
    QCache<TileKey, QImage> m_memory;
    QElapsedTimer m_clock;
};

} // namespace bovira::mapview
