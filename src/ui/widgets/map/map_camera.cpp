/*
 * Converts between geographic points, the unit-square world of Web Mercator and screen pixels, and
 * works out which tiles cover a viewport. The camera holds its centre in world coordinates, so
 * panning, zooming and fitting are plain arithmetic with scale(), the pixels per world unit, and
 * the projection is needed just where latitudes and longitudes enter or leave. Camera operations
 * change a copy and return it, mostly through withZoom and withCenterWorld, which keep the zoom
 * within its limits and the centre between the world's north and south edges. Columns may run past
 * the world's edges until TileId::wrapped brings them back.
 */
#include "ui/widgets/map/map_camera.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace bovira::mapview {

namespace mercator {

double worldX(double longitude)
{
    return (longitude + 180.0) / 360.0;
}

// The clamp keeps the cosine away from zero at the poles, where the result would grow without
// bound. At latitude 0 the logarithm is that of 0 + 1, which is 0, so the equator lands on 0.5.
double worldY(double latitude)
{
    const double clamped = std::clamp(latitude, -kMaxLatitude, kMaxLatitude);
    const double phi = clamped * std::numbers::pi / 180.0;
    return (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) / 2.0;
}

QPointF toWorld(const GeoPoint &point)
{
    return {worldX(point.longitude), worldY(point.latitude)};
}

GeoPoint fromWorld(const QPointF &world)
{
    const double longitude = world.x() * 360.0 - 180.0;
    // Undoes the last steps of worldY: y 0.5 gives n 0 and latitude 0, y 0 gives n equal to pi and
    // the northern limit of about 85.05.
    const double n = std::numbers::pi * (1.0 - 2.0 * world.y());
    const double latitude = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
    return {latitude, longitude};
}

double worldSize(double zoom)
{
    return kTileSize * std::exp2(zoom);
}

} // namespace mercator

TileId TileId::containing(const GeoPoint &point, int z)
{
    const double n = std::exp2(z);
    const QPointF world = mercator::toWorld(point);
    // Longitude 180 projects to x 1.0, one column past the end. At zoom 2 that is column 4, which
    // the clamp brings back to 3.
    const int last = int(n) - 1;
    return {z, std::clamp(int(std::floor(world.x() * n)), 0, last),
            std::clamp(int(std::floor(world.y() * n)), 0, last)};
}

QRectF TileId::worldRect() const
{
    const double side = std::exp2(-z);
    return {x * side, y * side, side, side};
}

TileId TileId::ancestor(int level) const
{
    const int shift = z - level;
    // A level at or above this tile's own returns the tile itself. From zoom 3 to level 1 the
    // shift is 2, so column 5, row 2 goes to column 1, row 0.
    if (shift <= 0)
        return *this;
    // Arithmetic shifts round towards minus infinity, which keeps columns
    // west of the world's edge in the right parent.
    return {level, x >> shift, y >> shift};
}

TileId TileId::wrapped() const
{
    const int n = 1 << z;
    // The remainder of a negative number is negative in C++, hence the added n: at zoom 2, column
    // -1 gives -1, then 3.
    return {z, ((x % n) + n) % n, y};
}

bool TileId::rowInWorld() const
{
    return y >= 0 && y < (1 << z);
}

size_t qHash(const TileId &tile, size_t seed)
{
    return ::qHashMulti(seed, tile.z, tile.x, tile.y);
}

GeoBounds GeoBounds::of(const QList<GeoPoint> &points)
{
    GeoBounds bounds;
    for (const GeoPoint &point : points) {
        if (!bounds.valid) {
            // The first point becomes both corners; starting from default corners would pull
            // latitude 0, longitude 0 into the bounds.
            bounds = {point, point, true};
            continue;
        }
        bounds.southWest.latitude = std::min(bounds.southWest.latitude, point.latitude);
        bounds.southWest.longitude = std::min(bounds.southWest.longitude, point.longitude);
        bounds.northEast.latitude = std::max(bounds.northEast.latitude, point.latitude);
        bounds.northEast.longitude = std::max(bounds.northEast.longitude, point.longitude);
    }
    return bounds;
}

bool GeoBounds::contains(const GeoPoint &point) const
{
    return valid && point.latitude >= southWest.latitude && point.latitude <= northEast.latitude
           && point.longitude >= southWest.longitude && point.longitude <= northEast.longitude;
}

MapCamera::MapCamera(const GeoPoint &center, double zoom, const QSizeF &size, double minZoom, double maxZoom)
    : m_size(size)
    , m_minZoom(minZoom)
    , m_maxZoom(std::max(minZoom, maxZoom))
{
    // The limits are already set and in order here, as std::clamp requires of its bounds.
    m_world = mercator::toWorld(center);
    m_zoom = std::clamp(zoom, m_minZoom, m_maxZoom);
}

MapCamera MapCamera::withCenter(const GeoPoint &center) const
{
    return withCenterWorld(mercator::toWorld(center));
}

MapCamera MapCamera::withCenterWorld(const QPointF &world) const
{
    MapCamera camera = *this;
    // North and south the world ends; east and west it repeats.
    camera.m_world = {world.x(), std::clamp(world.y(), 0.0, 1.0)};
    return camera;
}

MapCamera MapCamera::withZoom(double zoom) const
{
    MapCamera camera = *this;
    // NaN compares false with both limits and would pass through the clamp into each later
    // conversion, so a zoom that is not finite leaves the old one.
    if (std::isfinite(zoom))
        camera.m_zoom = std::clamp(zoom, m_minZoom, m_maxZoom);
    return camera;
}

MapCamera MapCamera::withSize(const QSizeF &size) const
{
    MapCamera camera = *this;
    camera.m_size = size;
    return camera;
}

MapCamera MapCamera::withZoomRange(double minZoom, double maxZoom) const
{
    MapCamera camera = *this;
    camera.m_minZoom = minZoom;
    camera.m_maxZoom = std::max(minZoom, maxZoom);
    camera.m_zoom = std::clamp(m_zoom, camera.m_minZoom, camera.m_maxZoom);
    return camera;
}

QPointF MapCamera::topLeftWorld() const
{
    const double s = scale();
    return {m_world.x() - m_size.width() / 2.0 / s, m_world.y() - m_size.height() / 2.0 / s};
}

QRectF MapCamera::visibleWorldRect() const
{
    const double s = scale();
    return {topLeftWorld(), QSizeF(m_size.width() / s, m_size.height() / s)};
}

QPointF MapCamera::worldToScreen(const QPointF &world) const
{
    const double s = scale();
    return {(world.x() - m_world.x()) * s + m_size.width() / 2.0,
            (world.y() - m_world.y()) * s + m_size.height() / 2.0};
}

QPointF MapCamera::screenToWorld(const QPointF &screen) const
{
    const double s = scale();
    return {m_world.x() + (screen.x() - m_size.width() / 2.0) / s,
            m_world.y() + (screen.y() - m_size.height() / 2.0) / s};
}

QPointF MapCamera::geoToScreen(const GeoPoint &point) const
{
    return worldToScreen(mercator::toWorld(point));
}

GeoPoint MapCamera::screenToGeo(const QPointF &screen) const
{
    return mercator::fromWorld(screenToWorld(screen));
}

MapCamera MapCamera::pannedBy(const QPointF &delta) const
{
    const double s = scale();
    // The centre moves against the drag: at zoom 0 a drag of 64 pixels to the right takes 64 / 256
    // = 0.25 from the centre's x.
    return withCenterWorld({m_world.x() - delta.x() / s, m_world.y() - delta.y() / s});
}

MapCamera MapCamera::zoomedAround(const QPointF &screen, double zoom) const
{
    // The anchor is read at the old zoom, then the centre is solved so that the anchor falls on
    // the same pixel at the new one. In a viewport 400 wide centred on x 0.5, pixel 300 at zoom 0
    // holds 0.890625; at zoom 1 the centre becomes 0.890625 - 100 / 512 = 0.6953125. At the north
    // and south edges the clamp of the centre takes precedence and the anchor can slip.
    const QPointF anchor = screenToWorld(screen);
    MapCamera camera = withZoom(zoom);
    const double s = camera.scale();
    return camera.withCenterWorld({anchor.x() - (screen.x() - m_size.width() / 2.0) / s,
                                   anchor.y() - (screen.y() - m_size.height() / 2.0) / s});
}

MapCamera MapCamera::fittedTo(const GeoBounds &bounds, const QMarginsF &padding) const
{
    if (!bounds.valid || !hasViewport())
        return *this;
    const QPointF sw = mercator::toWorld(bounds.southWest);
    const QPointF ne = mercator::toWorld(bounds.northEast);
    // World y grows southwards, so the top edge comes from the north-east corner.
    const QRectF box = QRectF(QPointF(sw.x(), ne.y()), QPointF(ne.x(), sw.y())).normalized();
    // The part of the viewport left inside the padding; when the padding
    // leaves nothing, the bounds fit the whole viewport.
    QRectF area = QRectF(QPointF(0, 0), m_size).marginsRemoved(padding);
    if (area.width() <= 0 || area.height() <= 0)
        area = QRectF(QPointF(0, 0), m_size);

    double zoom = m_maxZoom;
    if (box.width() > 0 || box.height() > 0) {
        // The pixels available over the pixels the box takes at zoom 0, a factor whose log2 is the
        // zoom: 256 pixels for a box 0.25 wide give 256 / 64 = 4, zoom 2. A side of no length sets
        // no limit, hence infinity; the smaller factor wins.
        const double fitX = box.width() > 0 ? area.width() / (box.width() * mercator::kTileSize)
                                            : std::numeric_limits<double>::infinity();
        const double fitY = box.height() > 0 ? area.height() / (box.height() * mercator::kTileSize)
                                             : std::numeric_limits<double>::infinity();
        zoom = std::log2(std::min(fitX, fitY));
    }
    MapCamera camera = withZoom(zoom);
    // Taken after withZoom, because the limits may have changed the zoom and the offset must be
    // converted at the scale really used.
    const double s = camera.scale();
    // The bounds' centre goes to the centre of the padded area.
    const QPointF offset = area.center() - QPointF(m_size.width() / 2.0, m_size.height() / 2.0);
    return camera.withCenterWorld({box.center().x() - offset.x() / s, box.center().y() - offset.y() / s});
}

int MapCamera::tileZoom(int minNative, int maxNative) const
{
    // Halves round up for positive zooms: 13.5 draws with tiles of level 14, 13.4 with those of
    // 13.
    const int rounded = int(std::lround(m_zoom));
    return std::clamp(rounded, minNative, std::max(minNative, maxNative));
}

QList<TileId> MapCamera::visibleTiles(int z) const
{
    QList<TileId> tiles;
    // Up to level 30 the tile count of a row, 2^30, still fits an int, here and in the shifts of
    // TileId.
    if (!hasViewport() || z < 0 || z > 30)
        return tiles;
    const double n = std::exp2(z);
    const QRectF visible = visibleWorldRect();
    const int x0 = int(std::floor(visible.left() * n));
    // Less one because the right edge is exclusive: an edge at exactly 3.0 tiles ends with column
    // 2, one at 3.2 with column 3.
    const int x1 = int(std::ceil(visible.right() * n)) - 1;
    const int y0 = std::max(0, int(std::floor(visible.top() * n)));
    const int y1 = std::min(int(n) - 1, int(std::ceil(visible.bottom() * n)) - 1);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x)
            tiles.append({z, x, y});
    }
    const QPointF centre = m_world * n;
    auto distance = [&centre](const TileId &tile) {
        const double dx = tile.x + 0.5 - centre.x();
        const double dy = tile.y + 0.5 - centre.y();
        return dx * dx + dy * dy;
    };
    // Distances are measured in tiles from tile centre to viewport centre; equal ones keep their
    // order by row and column.
    std::stable_sort(tiles.begin(), tiles.end(),
                     [&distance](const TileId &a, const TileId &b) { return distance(a) < distance(b); });
    return tiles;
}

QRectF MapCamera::tileScreenRect(const TileId &tile) const
{
    const QRectF world = tile.worldRect();
    const double s = scale();
    return {worldToScreen(world.topLeft()), QSizeF(world.width() * s, world.height() * s)};
}

} // namespace bovira::mapview
