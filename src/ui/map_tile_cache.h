#pragma once

#include "ui/widgets/map/tile_source.h"

#include <QUrl>

#include <memory>

namespace bovira {

namespace map {
class TileCache;
}

// The map view's tile cache hook over the disk cache: a tile URL becomes
// the cache's key (a Google tile by its style and address, whatever session
// and key its URL carries), the file is read on a worker thread and the
// bytes fetched are written by the disk cache's own worker.
class DiskTileCache : public mapview::TileCache
{
public:
    DiskTileCache(std::shared_ptr<map::TileCache> cache, QUrl googleTilesBase);

    QCoro::Task<std::optional<QByteArray>> lookup(QUrl url) override;
    void store(const QUrl &url, const QByteArray &bytes) override;

    QString keyFor(const QUrl &url) const;

private:
    std::shared_ptr<map::TileCache> m_cache;
    QUrl m_googleTilesBase;
};

} // namespace bovira
