#pragma once

#include "data/db/tables/map_tables.h"
#include "data/map/map_geometry.h"
#include "util/json.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

namespace bovira::map {

// The magnet: a point placed on the map moves onto a nearby vertex or edge
// of the shapes shown. Every candidate list is taken as a ring (a line's
// last point joins its first). A vertex within the vertex radius always wins
// over an edge; on an edge, a spot near either end (or within the first or
// last 2 % of it) takes that end. Capture distances are strict; ties keep
// the first candidate met.

using SnapCandidates = QList<QList<GeoPoint>>;

// Radii of the metre variant, used before the map view has a camera.
inline constexpr double kSnapVertexMetres = 18.0;
inline constexpr double kSnapEdgeMetres = 12.0;
inline constexpr double kSnapEndpointMetres = 10.0;
// Radii of the pixel variant, on the map view's camera.
inline constexpr double kSnapVertexPixels = 22.0;
inline constexpr double kSnapEdgePixels = 14.0;
inline constexpr double kSnapEndpointPixels = 12.0;
// Positions along an edge that take its start or its end.
inline constexpr double kSnapStartFraction = 0.02;
inline constexpr double kSnapEndFraction = 0.98;

// The camera's conversions between a geographic point and its position on
// the screen in logical pixels.
struct ScreenConversion
{
    std::function<QPointF(const GeoPoint &)> toScreen;
    std::function<GeoPoint(const QPointF &)> fromScreen;

    bool isValid() const { return toScreen && fromScreen; }
};

// Equirectangular distance in metres (111,320 m per degree, longitudes
// scaled by the cosine of the mean latitude).
double snapDistanceMetres(const GeoPoint &a, const GeoPoint &b);

// Snaps within the metre radii.
GeoPoint snapToGeometry(const GeoPoint &point, const SnapCandidates &rings);

// Snaps within the pixel radii, measured on the screen positions that
// `toScreen` gives; a spot inside an edge comes back through `fromScreen`.
GeoPoint snapToGeometryPx(const GeoPoint &point, const SnapCandidates &rings,
                          const std::function<GeoPoint(const QPointF &)> &fromScreen,
                          const std::function<QPointF(const GeoPoint &)> &toScreen);

// Which layers of the map are shown; hidden ones do not attract.
struct SnapLayers
{
    bool modules = true;
    bool paddocks = true;
    bool features = true;
};

// The candidates, built afresh from what the page holds: the stored rings of
// the modules, then of the paddocks (each of at least 2 points, the one with
// id `excludeId` left out), then the line features' points (at least 2) and
// the point features' points, each only while its layer is shown. `features`
// are feature objects as MapRepository hands them out; a feature whose
// "geometry" is not an object is skipped.
SnapCandidates allSnapRings(const QList<db::ModuleRow> &modules, const QList<db::PaddockRow> &paddocks,
                            const QList<Json> &features, const SnapLayers &layers,
                            const std::optional<QString> &excludeId);

// The map page's magnet: the point unchanged with the magnet off; snapped on
// the camera's pixels when there is a camera; in metres when there is none
// yet (the view not laid out) or its conversions fail.
GeoPoint maybeSnap(const GeoPoint &point, bool magnet, const SnapCandidates &rings,
                   const std::optional<ScreenConversion> &camera);

} // namespace bovira::map
