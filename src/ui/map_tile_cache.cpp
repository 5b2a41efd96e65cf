#include "ui/map_tile_cache.h"

#include "data/map/tile_cache.h"
#include "ui/widgets/map/network_tile_provider.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace bovira {

// Every answer the loader takes can be cached.
static_assert(mapview::BoviraNetworkTileProvider::kMaxAnswerBytes <= map::TileCache::kMaxTileBytes);

DiskTileCache::DiskTileCache(std::shared_ptr<map::TileCache> cache, QUrl googleTilesBase)
    : m_cache(std::move(cache))
    , m_googleTilesBase(std::move(googleTilesBase))
{
}

QString DiskTileCache::keyFor(const QUrl &url) const
{
    return map::BoviraTileCache::cacheKeyForTileUrl(url.toString(QUrl::FullyEncoded), m_googleTilesBase);
}

QCoro::Task<std::optional<QByteArray>> DiskTileCache::lookup(QUrl url)
{
    if (!m_cache)
        co_return std::nullopt;
    // The worker holds the cache, which outlives any page that let go of it.
    std::shared_ptr<map::TileCache> cache = m_cache;
    const QString key = keyFor(url);
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([cache, key] { return cache->lookup(key); });
    std::optional<QByteArray> bytes = co_await reading;
    co_return bytes;
}

void DiskTileCache::store(const QUrl &url, const QByteArray &bytes)
{
    if (m_cache)
        m_cache->store(keyFor(url), bytes);
}

} // namespace bovira
