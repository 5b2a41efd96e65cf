#pragma once

#include "util/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace bovira::map {

// Metres along one degree of latitude (and of longitude at the equator).
inline constexpr double kMetresPerDegree = 111320.0;

// A geographic point in decimal degrees.
struct GeoPoint
{
    double latitude = 0;
    double longitude = 0;

    bool operator==(const GeoPoint &) const = default;
};

// The outline of a polygon: points in order, with or without a repeated
// closing point. Where edges are needed the ring is taken as closed (the last
// point joins the first).
using Ring = QList<GeoPoint>;

// GeoJSON reading and polygon arithmetic in geographic coordinates. Planar
// computations work in degrees (x = longitude, y = latitude) without
// correcting for the convergence of meridians; only the area is in metres.

// The decoded JSON of a geometry text; none for the empty text. Text that is
// not JSON fails with FormatError.
std::optional<Json> decodeGeometry(const QString &geometryJson);

// The outer ring of a "Polygon", or of the first polygon of a "MultiPolygon".
// Never fails: no text, an empty or unreadable text, any other geometry and
// any bad position give an empty ring.
Ring polygonRingFromGeoJson(const std::optional<QString> &geometryJson);

// The outer ring of a decoded "Polygon" or "MultiPolygon" object; an empty
// ring for another type or for missing or empty "coordinates". A position
// whose first two items are not numbers fails with TypeError.
Ring polygonRingFromMap(const Json &geometry);

// The points of a GeoJSON position list ([longitude, latitude, ...] each).
// Not a list: an empty ring. Entries that are not lists of at least two items
// are skipped; one whose first two items are not numbers fails with TypeError.
Ring ring(const Json &positions);

// {"type": "Point", "coordinates": [longitude, latitude]}.
Json pointToGeoJson(const GeoPoint &point);

// The point of a GeoJSON "Point" text; none for anything else. Never fails.
std::optional<GeoPoint> pointFromGeoJson(const QString &geometryJson);

// The mean of the points' latitudes and of their longitudes, each point
// counted as often as it occurs; none for no points.
std::optional<GeoPoint> centroidOf(const QList<GeoPoint> &points);

// The ring's area in hectares, rounded to 4 decimal places; none for fewer
// than 3 points. The direction of the ring does not matter.
std::optional<double> estimateAreaHa(const Ring &outline);

// Even-odd crossing test; false for fewer than 3 points. A point exactly on
// an edge may fall either way.
bool pointInPolygon(const GeoPoint &point, const Ring &outline);

// Whether two closed rings share no ground: no vertex of either lies inside
// the other and no edges cross. False when either has fewer than 3 points.
bool ringsDisjoint(const Ring &a, const Ring &b);

// The smallest distance in degrees from the point to an edge of the closed
// ring; 0 for fewer than 2 points.
double minDistToRing(const GeoPoint &point, const Ring &outline);

// Distance in degrees from (px, py) to the segment from (ax, ay) to (bx, by);
// a segment of zero length gives the distance to its first end.
double distPointToSegment(double px, double py, double ax, double ay, double bx, double by);

// A point well inside the ring, where its label is drawn: the centroid or the
// grid point farthest from the outline found by a coarse and a fine search.
// None for an empty ring; the centroid for 1 or 2 points, and for a shape so
// thin that no candidate lies inside it.
std::optional<GeoPoint> labelInteriorPoint(const Ring &outline);

} // namespace bovira::map
