#pragma once

#include "ui/widgets/map/map_camera.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace bovira::mapview {

// A raster tile layer: where its tiles come from and at which zooms.
struct TileLayerSpec
{
    // Identifies the layer: a layer with another key replaces this one and
    // its tiles; the same key with a new template (a renewed session) keeps
    // the tiles already loaded.
    QString key;
    // A URL with {z}, {x} and {y} in it, filled with the tile's zoom,
    // column and row.
    QString urlTemplate;
    // Sent with every tile request, besides the User-Agent.
    QList<QPair<QByteArray, QByteArray>> headers;
    // The zooms that the server has tiles for. Past maxNativeZoom the tiles
    // of maxNativeZoom are stretched (overzoom); below minNativeZoom those of
    // minNativeZoom are shrunk.
    int minNativeZoom = 0;
    int maxNativeZoom = 19;
    // Above this zoom the layer is not drawn at all.
    double maxZoom = 22;

    // The template filled for one tile. The column is expected already
    // moved into the world (TileId::wrapped).
    QString urlFor(const TileId &tile) const
    {
        QString url = urlTemplate;
        url.replace(QLatin1String("{z}"), QString::number(tile.z));
        url.replace(QLatin1String("{x}"), QString::number(tile.x));
        url.replace(QLatin1String("{y}"), QString::number(tile.y));
        return url;
    }
};

// A store of tile bytes that outlives the process (the disk cache). The
// loader asks it before going to the network and gives it what the network
// answered. Both calls are made on the interface thread; file work belongs
// on a worker, so lookup suspends rather than blocks. Bytes that turn out
// not to be an image are fetched again and stored anew.
class TileCache
{
public:
    virtual ~TileCache() = default;
    // The bytes stored for the tile at `url`, or none.
    virtual QCoro::Task<std::optional<QByteArray>> lookup(QUrl url) = 0;
    // Keeps the bytes fetched from `url`; returns at once.
    virtual void store(const QUrl &url, const QByteArray &bytes) = 0;
};

} // namespace bovira::mapview
