/*
 * Moves a point placed on the map onto a nearby vertex or edge of the shapes shown, or gives it
 * back as it came when nothing is near enough. allSnapRings turns stored rows and feature objects
 * into lists of points; maybeSnap takes such lists and picks between two variants of one search,
 * on screen pixels or in metres. Both variants look for a vertex over all the rings first and turn
 * to the edges only when none is in reach. Nothing is kept between calls, so the caller rebuilds
 * the candidates when the shapes or the visible layers change.
 */
#include "data/map/snapping.h"

#include "data/map/map_geometry.h"
#include "data/map/map_shapes.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <numbers>

namespace bovira::map {

namespace {

// Below these squared lengths an edge counts as a single point.
constexpr double kDegenerateDegrees2 = 1e-18;
constexpr double kDegeneratePixels2 = 1e-12;

double pixelDistance(const QPointF &a, const QPointF &b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

bool isFinite(const GeoPoint &point)
{
    return std::isfinite(point.latitude) && std::isfinite(point.longitude);
}

void appendRing(SnapCandidates &rings, const std::optional<QString> &geometryJson)
{
    const Ring ring = polygonRingFromGeoJson(geometryJson);
    if (ring.size() >= 2)
        rings.append(ring);
}

// The vertex of `rings` nearest by `distanceTo`, when one is nearer than
// `limit`; the first of equals.
std::optional<GeoPoint> nearestSnapVertex(const SnapCandidates &rings, double limit,
                                          const std::function<double(const GeoPoint &)> &distanceTo)
{
    // Starting at the limit lets one strict comparison do both jobs: with a limit of 18, a vertex
    // at exactly 18 is not taken. A NaN distance fails the comparison too, so such a vertex is
    // passed over.
    double best = limit;
    std::optional<GeoPoint> vertex;
    for (const QList<GeoPoint> &ring : rings) {
        for (const GeoPoint &candidate : ring) {
            const double distance = distanceTo(candidate);
            if (distance < best) {
                best = distance;
                vertex = candidate;
            }
        }
    }
    return vertex;
}

// Each side of each ring of two points or more, the closing side included,
// in ring order.
void forEachSnapEdge(const SnapCandidates &rings, const std::function<void(const GeoPoint &, const GeoPoint &)> &edge)
{
    for (const QList<GeoPoint> &ring : rings) {
        const qsizetype n = ring.size();
        // A point feature is a ring of one vertex and would otherwise give a side from the point
        // to itself. A line of two points gives its side twice, as (0, 1) and (1, 0).
        if (n < 2)
            continue;
        for (qsizetype i = 0; i < n; ++i)
            edge(ring[i], ring[(i + 1) % n]);
    }
}

} // namespace

double snapDistanceMetres(const GeoPoint &a, const GeoPoint &b)
{
    // In radians, for std::cos. At latitude 60 the cosine is 0.5, so one degree of longitude
    // counts as 55,660 m.
    const double meanLatitude = (a.latitude + b.latitude) / 2.0 * std::numbers::pi / 180.0;
    const double dx = (b.longitude - a.longitude) * std::cos(meanLatitude) * kMetresPerDegree;
    const double dy = (b.latitude - a.latitude) * kMetresPerDegree;
    return std::sqrt(dx * dx + dy * dy);
}

GeoPoint snapToGeometry(const GeoPoint &point, const SnapCandidates &rings)
{
    const std::optional<GeoPoint> vertex = nearestSnapVertex(
        rings, kSnapVertexMetres, [&point](const GeoPoint &candidate) { return snapDistanceMetres(point, candidate); });
    if (vertex)
        return *vertex;

    double best = kSnapEdgeMetres;
    std::optional<GeoPoint> snapped;
    // The point is projected onto the side in degrees, and the distance to that spot is then
    // measured in metres. For a = (0, 0), b = (0, 0.01) and the point (0.00005, 0.0025) as
    // latitude and longitude, t is 0.25, the closest spot is (0, 0.0025) and the distance about
    // 5.6 m, so the edge captures it.
    forEachSnapEdge(rings, [&](const GeoPoint &a, const GeoPoint &b) {
        const double dLat = b.latitude - a.latitude;
        const double dLng = b.longitude - a.longitude;
        const double lengthSquared = dLng * dLng + dLat * dLat;
        double t = 0.0;
        GeoPoint closest = a;
        if (lengthSquared >= kDegenerateDegrees2) {
            t = ((point.longitude - a.longitude) * dLng + (point.latitude - a.latitude) * dLat) / lengthSquared;
            t = std::clamp(t, 0.0, 1.0);
            closest = GeoPoint{a.latitude + dLat * t, a.longitude + dLng * t};
        }
        const double distance = snapDistanceMetres(point, closest);
        // Written as a negation so that a NaN distance is rejected as well.
        if (!(distance < best))
            return;
        // The start is tested first, so it wins when both ends are within the radius. The 2 % rule
        // reaches further than the 10 m radius only on edges longer than 500 m. A degenerate edge
        // has t = 0 and gives its start.
        if (snapDistanceMetres(a, closest) <= kSnapEndpointMetres || t <= kSnapStartFraction)
            snapped = a;
        else if (snapDistanceMetres(b, closest) <= kSnapEndpointMetres || t >= kSnapEndFraction)
            snapped = b;
        else
            snapped = closest;
        // The distance to the edge is kept, not the one to the end that was taken, so later edges
        // compete on how near they pass to the point.
        best = distance;
    });
    return snapped.value_or(point);
}

GeoPoint snapToGeometryPx(const GeoPoint &point, const SnapCandidates &rings,
                          const std::function<GeoPoint(const QPointF &)> &fromScreen,
                          const std::function<QPointF(const GeoPoint &)> &toScreen)
{
    const QPointF p = toScreen(point);
    const std::optional<GeoPoint> vertex = nearestSnapVertex(
        rings, kSnapVertexPixels, [&](const GeoPoint &candidate) { return pixelDistance(p, toScreen(candidate)); });
    if (vertex)
        return *vertex;

    double best = kSnapEdgePixels;
    std::optional<GeoPoint> snapped;
    forEachSnapEdge(rings, [&](const GeoPoint &a, const GeoPoint &b) {
        const QPointF sa = toScreen(a);
        const QPointF sb = toScreen(b);
        const QPointF e = sb - sa;
        const double lengthSquared = QPointF::dotProduct(e, e);
        double t = 0.0;
        QPointF c = sa;
        // Two distinct geographic points can fall on the same pixel position when zoomed out; t
        // then stays 0 and the edge acts as its start.
        if (lengthSquared >= kDegeneratePixels2) {
            t = std::clamp(QPointF::dotProduct(p - sa, e) / lengthSquared, 0.0, 1.0);
            c = sa + e * t;
        }
        const double distance = pixelDistance(p, c);
        if (!(distance < best))
            return;
        // An end is returned as the stored point itself, without a trip through fromScreen that
        // could shift its coordinates. Only a spot inside the edge has to be converted back.
        if (pixelDistance(c, sa) <= kSnapEndpointPixels || t <= kSnapStartFraction)
            snapped = a;
        else if (pixelDistance(c, sb) <= kSnapEndpointPixels || t >= kSnapEndFraction)
            snapped = b;
        else
            snapped = fromScreen(c);
        best = distance;
    });
    return snapped.value_or(point);
}

SnapCandidates allSnapRings(const QList<db::ModuleRow> &modules, const QList<db::PaddockRow> &paddocks,
                            const QList<Json> &features, const SnapLayers &layers,
                            const std::optional<QString> &excludeId)
{
    // The order of appending matters: of two candidates equally near, the one added first wins, so
    // modules come before paddocks and paddocks before features.
    SnapCandidates rings;
    if (layers.modules) {
        for (const db::ModuleRow &module : modules) {
            // An absent excludeId is unequal to any id, so nothing is left out then.
            if (module.id != excludeId)
                appendRing(rings, module.geometryJson);
        }
    }
    if (layers.paddocks) {
        for (const db::PaddockRow &paddock : paddocks) {
            if (paddock.id != excludeId)
                appendRing(rings, paddock.geometryJson);
        }
    }
    if (layers.features) {
        for (const Json &feature : features) {
            if (!feature.is_object())
                continue;
            const auto type = feature.find("feature_type");
            // A missing or null type leaves the text empty, which matches neither branch below, so
            // the feature adds nothing.
            const QString featureType = type == feature.end() || type->is_null() ? QString() : jsonText(*type);
            const auto geometry = feature.find("geometry");
            if (geometry == feature.end() || !geometry->is_object())
                continue;
            const QString text = QString::fromStdString(geometry->dump());
            if (featureType == QLatin1String("line")) {
                const QList<GeoPoint> line = lineFromGeoJson(text);
                if (line.size() >= 2)
                    rings.append(line);
            } else if (featureType == QLatin1String("point")) {
                // A ring of one vertex attracts through the vertex search alone.
                if (const std::optional<GeoPoint> spot = pointFromGeoJson(text))
                    rings.append(QList<GeoPoint>{*spot});
            }
        }
    }
    return rings;
}

GeoPoint maybeSnap(const GeoPoint &point, bool magnet, const SnapCandidates &rings,
                   const std::optional<ScreenConversion> &camera)
{
    if (!magnet)
        return point;
    if (camera && camera->isValid()) {
        try {
            // A view not laid out yet gives no usable screen positions.
            const QPointF probe = camera->toScreen(point);
            // With a NaN or infinite position every pixel comparison would fail and the point
            // would come back unsnapped, without the metre variant being tried.
            if (!std::isfinite(probe.x()) || !std::isfinite(probe.y()))
                return snapToGeometry(point, rings);
            const GeoPoint snapped = snapToGeometryPx(point, rings, camera->fromScreen, camera->toScreen);
            // A conversion back from the screen can give NaN or infinity without throwing; the
            // search then starts again in metres from the original point.
            if (isFinite(snapped))
                return snapped;
        } catch (const std::exception &) {
            // The metre variant below.
        }
    }
    return snapToGeometry(point, rings);
}

} // namespace bovira::map
