#pragma once

#include "data/map/map_geometry.h"

#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace bovira::mapview {

using map::GeoPoint;

// Web Mercator in the form that tile servers use: the world is the unit
// square, x growing east from longitude -180 and y growing south from
// latitude +85.0511 (the square's top edge). At zoom z it is
// kTileSize * 2^z pixels wide, and tile (x, y) of zoom z covers the pixels
// [x, x + 1) * kTileSize by [y, y + 1) * kTileSize.
namespace mercator {

inline constexpr double kTileSize = 256.0;
// The latitude at which the projected world becomes square.
inline constexpr double kMaxLatitude = 85.0511287798066;

// World coordinates (0..1) of a longitude and of a latitude; the latitude is
// clamped to +/-kMaxLatitude. Longitudes outside +/-180 continue past the
// square's edges.
double worldX(double longitude);
double worldY(double latitude);
QPointF toWorld(const GeoPoint &point);
// The inverse of toWorld.
GeoPoint fromWorld(const QPointF &world);
// The width of the world in pixels at a zoom: kTileSize * 2^zoom.
double worldSize(double zoom);

} // namespace mercator

// One tile of a zoom level.
struct TileId
{
    int z = 0;
    int x = 0;
    int y = 0;

    bool operator==(const TileId &) const = default;
    // The tile of `z` holding the point.
    static TileId containing(const GeoPoint &point, int z);
    // Its area in world coordinates.
    QRectF worldRect() const;
    // The tile of zoom `z` (< this tile's) that holds this one.
    TileId ancestor(int z) const;
    // The column moved into 0 .. 2^z - 1, so that the world repeats east
    // and west; the row is left alone.
    TileId wrapped() const;
    // Whether the row lies inside the world.
    bool rowInWorld() const;
};

size_t qHash(const TileId &tile, size_t seed = 0);

// A south-west and a north-east corner; `valid` is false for bounds that
// hold nothing.
struct GeoBounds
{
    GeoPoint southWest;
    GeoPoint northEast;
    bool valid = false;

    // The smallest bounds holding every point; invalid for no points.
    static GeoBounds of(const QList<GeoPoint> &points);
    bool contains(const GeoPoint &point) const;
};

// What the map shows: a centre, a fractional zoom kept within limits, and
// the viewport size in logical pixels. No rotation. A value with no methods
// that need a widget, so that everything converting between the screen and
// the earth can be tested, and reused by editing tools, without a window.
class MapCamera
{
public:
    static constexpr double kDefaultMinZoom = 0.0;
    static constexpr double kDefaultMaxZoom = 22.0;

    MapCamera() = default;
    MapCamera(const GeoPoint &center, double zoom, const QSizeF &size = {},
              double minZoom = kDefaultMinZoom, double maxZoom = kDefaultMaxZoom);

    GeoPoint center() const { return mercator::fromWorld(m_world); }
    // The centre in world coordinates.
    QPointF centerWorld() const { return m_world; }
    double zoom() const { return m_zoom; }
    QSizeF size() const { return m_size; }
    double minZoom() const { return m_minZoom; }
    double maxZoom() const { return m_maxZoom; }
    // False until the camera has a viewport of some size: before the view
    // has been laid out nothing on screen can be converted.
    bool hasViewport() const { return m_size.width() > 0 && m_size.height() > 0; }

    // Copies with one thing changed. The zoom is always clamped to the
    // limits; changing the limits clamps the zoom.
    MapCamera withCenter(const GeoPoint &center) const;
    MapCamera withCenterWorld(const QPointF &world) const;
    MapCamera withZoom(double zoom) const;
    MapCamera withSize(const QSizeF &size) const;
    MapCamera withZoomRange(double minZoom, double maxZoom) const;

    // Pixels per world unit at the current zoom.
    double scale() const { return mercator::worldSize(m_zoom); }
    // The screen position of a geographic point, and back.
    QPointF geoToScreen(const GeoPoint &point) const;
    GeoPoint screenToGeo(const QPointF &screen) const;
    QPointF worldToScreen(const QPointF &world) const;
    QPointF screenToWorld(const QPointF &screen) const;
    // The world coordinates of the top-left corner of the viewport.
    QPointF topLeftWorld() const;
    // The viewport in world coordinates.
    QRectF visibleWorldRect() const;

    // The map moved so that what was under a screen point moves by `delta`
    // pixels (a drag by `delta`).
    MapCamera pannedBy(const QPointF &delta) const;
    // The camera at `zoom` (clamped) with the geographic point under
    // `screen` still under it.
    MapCamera zoomedAround(const QPointF &screen, double zoom) const;
    // The largest zoom (within the limits) at which the bounds fit inside
    // the viewport less `padding`, centred on the bounds. Empty bounds, or
    // no viewport, leave the camera as it is; a single point is centred at
    // the highest zoom.
    MapCamera fittedTo(const GeoBounds &bounds, const QMarginsF &padding = {}) const;

    // The tile zoom for drawing at the current zoom: the zoom rounded to the
    // nearest level, kept within [minNative, maxNative]. Above maxNative the
    // tiles of maxNative are stretched (overzoom).
    int tileZoom(int minNative, int maxNative) const;
    // The tiles of zoom `z` that cover the viewport, nearest to the centre
    // first. Columns are not wrapped; rows outside the world are left out.
    QList<TileId> visibleTiles(int z) const;
    // Where a tile of any zoom is drawn, in screen pixels.
    QRectF tileScreenRect(const TileId &tile) const;

    bool operator==(const MapCamera &) const = default;

private:
    QPointF m_world{0.5, 0.5};
    double m_zoom = 0;
    QSizeF m_size;
    double m_minZoom = kDefaultMinZoom;
    double m_maxZoom = kDefaultMaxZoom;
};

} // namespace bovira::mapview
