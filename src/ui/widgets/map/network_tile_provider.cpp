/*
 * Turns a ranked list of wanted tiles into decoded images held in memory. Each tile gets a job in
 * m_jobs that goes through a cache look-up, when a cache is set, then a network request and a
 * decoding, until finishJob or failJob ends it. pumpLookups and pump fill free slots with the most
 * wanted waiting jobs. Only decodeTile runs on worker threads; the job table stays on the object's
 * own thread. Callbacks and coroutines may resume after their job is gone, so they compare its
 * serial before touching it.
 */
#include "ui/widgets/map/network_tile_provider.h"

#include "util/background_thread.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFuture>
#include <QImageReader>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/qtconcurrenttask.h>

#include <limits>
#include <utility>

#ifndef BOVIRA_APP_VERSION
// Must be a quoted string, since defaultUserAgent joins it to the literals beside it.
#define BOVIRA_APP_VERSION "0"
#endif

Q_LOGGING_CATEGORY(lcMapTiles, "bovira.map.tiles")

namespace bovira::mapview {

namespace {

// Reads tile bytes into an image that paints fast: opaque tiles as RGB32,
// the others premultiplied. Anything unreadable, or too large, gives a null
// image.
QImage decodeTile(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size comes from the header, before pixels are allocated. A format that cannot tell it
    // gives an invalid size, and the check after reading covers that case. A side of 4096 passes,
    // 4097 does not.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > BoviraNetworkTileProvider::kMaxTileSide || size.height() > BoviraNetworkTileProvider::kMaxTileSide))
        return {};
    QImage image = reader.read();
    if (image.isNull() || image.width() > BoviraNetworkTileProvider::kMaxTileSide || image.height() > BoviraNetworkTileProvider::kMaxTileSide)
        return {};
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

// The workers that decode tiles, the most wanted first, below the interface
// thread: a tile can wait a frame, a frame cannot wait for a tile.
QThreadPool &decodeWorkers()
{
    // Made on first use and not deleted, so no static destructor waits for running decodings at
    // exit.
    static QThreadPool *pool = [] {
        auto *workers = new QThreadPool;
        // Half the cores, within 1 to 4: 6 cores give 3 workers, and a single core gives 0, raised
        // to 1.
        workers->setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
        return workers;
    }();
    return *pool;
}

// Cost in KiB, the unit of m_memory's limit. A 256 x 256 tile at 4 bytes a pixel costs 256, so the
// default limit of 98304 holds 384 of them. The minimum of 1 keeps tiny images from counting as
// free.
qsizetype costOf(const QImage &image)
{
    return std::max<qsizetype>(1, image.sizeInBytes() / 1024);
}

} // namespace

size_t qHash(const TileKey &key, size_t seed)
{
    return ::qHashMulti(seed, key.layer, key.tile);
}

BoviraNetworkTileProvider::BoviraNetworkTileProvider(QObject *parent)
    : QObject(parent)
    , m_userAgent(defaultUserAgent())
{
    m_memory.setMaxCost(kDefaultMemoryBytes / 1024);
    // m_failedAt stores readings of this clock, so it has to run before the first failure is
    // recorded.
    m_clock.start();
}

BoviraNetworkTileProvider::~BoviraNetworkTileProvider()
{
    // Requests on a network access that outlives the loader are stopped and
    // their answers no longer reach it.
    const auto running = std::exchange(m_running, {});
    m_jobs.clear();
    for (QNetworkReply *reply : running) {
        // Disconnected before the abort, because abort() emits finished and would call
        // onReplyFinished in the middle of destruction.
        disconnect(reply, nullptr, this, nullptr);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
}

QByteArray BoviraNetworkTileProvider::defaultUserAgent()
{
    return QByteArrayLiteral("Bovira/" BOVIRA_APP_VERSION " (Qt ") + QByteArray(qVersion()) + ')';
}

void BoviraNetworkTileProvider::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    if (m_ownsNetwork && m_network && m_network != manager)
        m_network->deleteLater();
    m_network = manager;
    m_ownsNetwork = false;
}

// Makes a manager on first need. m_network is a QPointer, so a manager that was destroyed, or a
// null one set by the caller, also leads to a new one here.
QNetworkAccessManager *BoviraNetworkTileProvider::network()
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_ownsNetwork = true;
    }
    return m_network;
}

void BoviraNetworkTileProvider::setCache(std::shared_ptr<TileCache> cache)
{
    m_cache = std::move(cache);
}

// At least 1, as pump would start nothing with 0. A higher limit takes effect at once; a lower one
// aborts nothing, and pump just waits until enough running requests have ended.
void BoviraNetworkTileProvider::setMaxInFlight(int count)
{
    m_maxInFlight = std::max(1, count);
    pump();
}

void BoviraNetworkTileProvider::setMemoryLimit(qsizetype bytes)
{
    m_memory.setMaxCost(std::max<qsizetype>(1, bytes / 1024));
}

int BoviraNetworkTileProvider::waiting() const
{
    int count = 0;
    for (const Job &job : m_jobs) {
        if (job.stage == Stage::WaitingForNetwork)
            ++count;
    }
    return count;
}

void BoviraNetworkTileProvider::request(const TileLayerSpec &layer, const QList<TileId> &tiles)
{
    m_layers.insert(layer.key, layer);
    // The index in the list is the rank, 0 being the most wanted. Here only the presence of a tile
    // matters.
    QHash<TileId, int> wanted;
    wanted.reserve(tiles.size());
    for (int i = 0; i < tiles.size(); ++i)
        wanted.insert(tiles.at(i), i);

    // What the layer no longer wants: waiting requests are dropped and
    // running ones aborted; a cache look-up or a decoding under way ends in
    // memory, where it costs nothing.
    QList<TileKey> stale;
    // The keys are collected first because the next loop removes jobs, which would invalidate this
    // iterator. Jobs of other layers are left alone.
    for (auto it = m_jobs.cbegin(); it != m_jobs.cend(); ++it) {
        if (it.key().layer == layer.key && !wanted.contains(it.key().tile))
            stale.append(it.key());
    }
    for (const TileKey &key : stale) {
        Job &job = m_jobs[key];
        switch (job.stage) {
        case Stage::WaitingForCache:
        case Stage::WaitingForNetwork:
            m_jobs.remove(key);
            break;
        case Stage::Fetching: {
            // Copied out first: removing the job leaves the reference dangling.
            QNetworkReply *reply = job.reply;
            m_jobs.remove(key);
            m_running.remove(key);
            // Without this, abort() would run onReplyFinished at once, and its pump() could start
            // requests for stale tiles this loop has yet to drop.
            disconnect(reply, nullptr, this, nullptr);
            if (!reply->isFinished())
                reply->abort();
            reply->deleteLater();
            Q_EMIT fetchAborted(key.layer, key.tile);
            break;
        }
        case Stage::LookingUp:
        case Stage::Decoding:
            // The largest rank marks the job as unwanted. If the cache then misses, lookUp drops
            // the job instead of fetching; a later request that lists the tile again overwrites
            // the mark with a real rank.
            job.priority = std::numeric_limits<int>::max();
            break;
        }
    }

    for (int i = 0; i < tiles.size(); ++i) {
        const TileKey key{layer.key, tiles.at(i)};
        if (m_memory.contains(key))
            continue;
        const auto job = m_jobs.find(key);
        if (job != m_jobs.end()) {
            // The job keeps its stage and only its rank changes. A decoding already handed to the
            // pool keeps the priority it was queued with.
            job->priority = i;
            continue;
        }
        if (recentlyFailed(key))
            continue;
        startJob(key, layer, i);
    }
    // Run only after every new job is in the table, so that next() chooses by rank among the whole
    // list.
    pumpLookups();
    pump();
}

void BoviraNetworkTileProvider::startJob(const TileKey &key, const TileLayerSpec &layer, int priority)
{
    Job job;
    // A tile dropped and asked for again gets a new serial, which is how late results of its
    // earlier job are told apart.
    job.serial = m_nextSerial++;
    job.priority = priority;
    job.url = QUrl(layer.urlFor(key.tile));
    job.stage = m_cache ? Stage::WaitingForCache : Stage::WaitingForNetwork;
    m_jobs.insert(key, job);
}

// Scans all jobs. Ranks are counted per layer, so two layers can both have a tile of rank 0; the
// first one met in hash order then wins.
std::optional<TileKey> BoviraNetworkTileProvider::next(Stage stage) const
{
    std::optional<TileKey> found;
    int best = std::numeric_limits<int>::max();
    for (auto it = m_jobs.cbegin(); it != m_jobs.cend(); ++it) {
        if (it->stage == stage && (!found || it->priority < best)) {
            found = it.key();
            best = it->priority;
        }
    }
    return found;
}

void BoviraNetworkTileProvider::pumpLookups()
{
    while (m_cache && m_lookups < kMaxLookups) {
        const std::optional<TileKey> key = next(Stage::WaitingForCache);
        if (!key)
            return;
        Job &job = m_jobs[*key];
        // Stage and counter are set before the call, since the coroutine starts running inside it
        // and may even finish there, calling pumpLookups again.
        job.stage = Stage::LookingUp;
        ++m_lookups;
        lookUp(*key, job.serial, job.url);
    }
}

void BoviraNetworkTileProvider::pump()
{
    while (m_running.size() < m_maxInFlight) {
        const std::optional<TileKey> key = next(Stage::WaitingForNetwork);
        if (!key)
            return;
        // fetch adds the tile to m_running and moves its job on to Fetching, which is what brings
        // this loop to an end: with a limit of 6 and 4 running, it starts at most 2.
        fetch(*key);
    }
}

QFuture<QImage> BoviraNetworkTileProvider::decode(const QByteArray &bytes, int priority)
{
    // QThreadPool runs higher priorities first; the most wanted tile has
    // the lowest rank.
    const int rank = std::min(priority, 1 << 20);
    // Rank 3 becomes pool priority -3. An unwanted tile is capped at 1048576, so it goes behind
    // the others in the queue.
    return QtConcurrent::task([bytes] {
               threads::runInBackground();
               return decodeTile(bytes);
           })
        .onThreadPool(decodeWorkers())
        .withPriority(-rank)
        .spawn();
}

void BoviraNetworkTileProvider::fetch(const TileKey &key)
{
    // The job must already exist, as operator[] would otherwise add an empty one.
    Job &job = m_jobs[key];
    // The layer's latest template and headers: a renewed session applies to
    // requests still waiting.
    const auto layer = m_layers.constFind(key.layer);
    if (layer != m_layers.cend())
        job.url = QUrl(layer->urlFor(key.tile));
    QNetworkRequest request(job.url);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    if (layer != m_layers.cend()) {
        for (const auto &header : layer->headers)
            request.setRawHeader(header.first, header.second);
    }
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply *reply = network()->get(request);
    // Bounded even when it states no length: taken as it arrives.
    reply->setReadBufferSize(kReplyBufferBytes);
    job.body.clear();
    job.tooLarge = false;
    job.stage = Stage::Fetching;
    job.reply = reply;
    m_running.insert(key, reply);
    // The handlers carry copies of key and serial, because the job can be removed while its reply
    // is still running.
    const quint64 serial = job.serial;
    connect(reply, &QNetworkReply::finished, this,
            [this, key, serial, reply] { onReplyFinished(key, serial, reply); });
    // A stated length refuses an answer early: 5 MiB announced is over the 4 MiB limit, so it is
    // dropped without waiting for the body. Without a length, the count in takeAnswer decides.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, key, serial, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            checkAnswerSize(key, serial, reply, length.toLongLong());
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, key, serial, reply] { takeAnswer(key, serial, reply); });
    Q_EMIT fetchStarted(key.layer, key.tile);
}

void BoviraNetworkTileProvider::checkAnswerSize(const TileKey &key, quint64 serial, QNetworkReply *reply, qint64 bytes)
{
    if (bytes <= kMaxAnswerBytes)
        return;
    const auto job = m_jobs.find(key);
    if (job == m_jobs.end() || job->serial != serial || job->reply != reply || job->tooLarge)
        return;
    // Set before the abort so that takeAnswer reads no more, the abort is queued only once, and
    // onReplyFinished reports the size rather than a cancelled request.
    job->tooLarge = true;
    // Not from inside the reply's own signal: the abort finishes the reply.
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

void BoviraNetworkTileProvider::takeAnswer(const TileKey &key, quint64 serial, QNetworkReply *reply)
{
    const auto job = m_jobs.find(key);
    if (job == m_jobs.end() || job->serial != serial || job->reply != reply || job->tooLarge)
        return;
    // The one byte beyond the limit tells a full answer from one that is too long: with 4194304
    // bytes held, a single further byte trips the check below.
    job->body += reply->read(kMaxAnswerBytes + 1 - job->body.size());
    checkAnswerSize(key, serial, reply, job->body.size());
}

void BoviraNetworkTileProvider::onReplyFinished(const TileKey &key, quint64 serial, QNetworkReply *reply)
{
    // Collects the bytes still in the reply's buffer before the body is judged complete.
    takeAnswer(key, serial, reply);
    reply->deleteLater();
    // Removed only if the entry is still this reply, so that a newer request for the same tile
    // keeps its slot.
    if (m_running.value(key) == reply)
        m_running.remove(key);
    const auto job = m_jobs.find(key);
    if (job == m_jobs.end() || job->serial != serial || job->reply != reply) {
        pump(); // an aborted request: its tile is no longer wanted
        return;
    }
    // Gives 0 when there was no HTTP answer, which the range check below treats as a failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (job->tooLarge) {
        qCWarning(lcMapTiles).nospace() << "tile layer " << key.layer << ": answer larger than " << kMaxAnswerBytes
                                        << " bytes dropped, status " << status;
        failJob(key, status);
    } else if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        // Never the URL nor the error text, which quotes it: tile URLs may
        // carry an API key.
        qCWarning(lcMapTiles).nospace() << "tile layer " << key.layer << ": request failed, status " << status
                                        << ", network error " << int(reply->error());
        failJob(key, status);
    } else {
        QByteArray bytes = std::exchange(job->body, QByteArray());
        job->stage = Stage::Decoding;
        job->reply = nullptr;
        decodeFetched(key, serial, job->url, std::move(bytes));
    }
    // The slot was freed above, and decoding does not occupy one, so the next request can start
    // now.
    pump();
}

// The parameters are taken by value because the coroutine outlives the call that started it. After
// each wait, self is checked before any member is used, as the provider may have been destroyed
// meanwhile.
QCoro::Task<> BoviraNetworkTileProvider::lookUp(TileKey key, quint64 serial, QUrl url)
{
    QPointer<BoviraNetworkTileProvider> self(this);
    // Keeps this cache alive during the look-up, even if setCache replaces it.
    std::shared_ptr<TileCache> cache = m_cache;
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await cache->lookup(url);
    } catch (...) {
        bytes.reset(); // a cache that fails is a cache that misses
    }
    if (!self)
        co_return;
    // Given back whatever became of the job, and before decoding, so that a slow decoding does not
    // hold up other look-ups.
    --m_lookups;
    pumpLookups();
    if (!isCurrent(key, serial))
        co_return;
    if (bytes && !bytes->isEmpty()) {
        QFuture<QImage> decoding = decode(*bytes, m_jobs.value(key).priority);
        const QImage image = co_await decoding;
        if (!self || !isCurrent(key, serial))
            co_return;
        if (!image.isNull()) {
            finishJob(key, image);
            co_return;
        }
        // Stored bytes that are no image: fetched again, and stored anew.
    }
    // isCurrent has just confirmed the job, so operator[] finds it and adds nothing.
    Job &job = m_jobs[key];
    if (job.priority == std::numeric_limits<int>::max()) {
        m_jobs.remove(key); // no longer wanted
        co_return;
    }
    job.stage = Stage::WaitingForNetwork;
    pump();
}

QCoro::Task<> BoviraNetworkTileProvider::decodeFetched(TileKey key, quint64 serial, QUrl url, QByteArray bytes)
{
    QPointer<BoviraNetworkTileProvider> self(this);
    QFuture<QImage> decoding = decode(bytes, m_jobs.value(key).priority);
    const QImage image = co_await decoding;
    if (!self || !isCurrent(key, serial))
        co_return;
    if (image.isNull()) {
        qCWarning(lcMapTiles).nospace() << "tile layer " << key.layer << ": answer is not an image, status 200";
        failJob(key, 200);
        co_return;
    }
    // Stored only once the bytes have decoded, and as they were received. A tile that became
    // unwanted during decoding is still stored and kept in memory.
    if (m_cache)
        m_cache->store(url, bytes);
    finishJob(key, image);
}

// If a tile's job 7 was dropped and the tile is now job 12, a result carrying 7 gets false and is
// discarded.
bool BoviraNetworkTileProvider::isCurrent(const TileKey &key, quint64 serial) const
{
    const auto job = m_jobs.constFind(key);
    return job != m_jobs.cend() && job->serial == serial;
}

void BoviraNetworkTileProvider::finishJob(const TileKey &key, const QImage &image)
{
    m_jobs.remove(key);
    m_failedAt.remove(key);
    // The cache owns the new image and deletes it on eviction. It is inserted before the signal,
    // so a slot can paint the tile straight away.
    m_memory.insert(key, new QImage(image), costOf(image));
    Q_EMIT tileReady(key.layer, key.tile);
}

void BoviraNetworkTileProvider::failJob(const TileKey &key, int status)
{
    m_jobs.remove(key);
    // Recorded before the signal, so a slot that asks for the tile again at once is held back by
    // the retry delay.
    m_failedAt.insert(key, m_clock.elapsed());
    Q_EMIT tileFailed(key.layer, key.tile, status);
}

// With the default delay, a failure at 10000 ms holds the tile back until 40000 ms. No timer
// retries it: the tile has to be requested again.
bool BoviraNetworkTileProvider::recentlyFailed(const TileKey &key) const
{
    const auto failed = m_failedAt.constFind(key);
    return failed != m_failedAt.cend() && m_clock.elapsed() - *failed < m_retryDelayMs;
}

QImage BoviraNetworkTileProvider::image(const QString &layer, const TileId &tile)
{
    // object() also marks the tile as recently used, so painted tiles are evicted last; contains()
    // leaves that order alone. The returned copy shares the pixels and stays valid after an
    // eviction.
    const QImage *image = m_memory.object(TileKey{layer, tile});
    return image ? *image : QImage();
}

bool BoviraNetworkTileProvider::contains(const QString &layer, const TileId &tile) const
{
    return m_memory.contains(TileKey{layer, tile});
}

} // namespace bovira::mapview
