/*
 * Reads GeoJSON into rings and points and does planar arithmetic on them. Polygon text passes
 * through decodeGeometry, polygonRingFromMap and ring, whose exceptions the text-level reader
 * turns into an empty result. pointInPolygon and minDistToRing together drive the label search,
 * while pointInPolygon and an edge crossing test decide whether two rings share ground. No state
 * is kept between calls. GeoJSON puts longitude first and GeoPoint puts latitude first, so each
 * conversion swaps the pair.
 */
#include "data/map/map_geometry.h"

#include "util/errors.h"
#include "util/rounding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace bovira::map {

namespace {

constexpr double kSquareMetresPerHectare = 10000.0;
// Keeps the crossing test's division finite on a horizontal edge.
constexpr double kCrossingEpsilon = 1e-15;
// Cells per side, so the coarse pass tries 144 candidates and the fine pass 64. Each candidate
// inside is measured against every edge, so the cost grows with the square of these counts.
constexpr int kCoarseCells = 12;
constexpr int kFineCells = 8;

// The caller must have checked that the index exists. The exception abandons the whole ring being
// read, not just this position.
double numberAt(const Json &position, std::size_t index)
{
    const Json &item = position.at(index);
    if (!item.is_number())
        throw TypeError(QStringLiteral("Coordenada inválida: %1").arg(jsonText(item)));
    return item.get<double>();
}

bool isNonEmptyList(const Json &value)
{
    return value.is_array() && !value.empty();
}

struct Box
{
    double minLat;
    double maxLat;
    double minLng;
    double maxLng;
};

// Carries the best point from one scan to the next, so a later scan can only improve on it. The
// outline is held by reference and must outlive the search.
struct LabelSearch
{
    const Ring &outline;
    GeoPoint best;
    double bestDistance;

    // Tries the centre of every cell of an n x n grid over the box, rows from
    // south to north, cells from west to east; only a point inside that is
    // strictly farther from the outline replaces the best one, so ties keep
    // the earlier point.
    void scan(const Box &box, int cells)
    {
        if (box.maxLat <= box.minLat || box.maxLng <= box.minLng || cells <= 0)
            return;
        const double height = (box.maxLat - box.minLat) / cells;
        const double width = (box.maxLng - box.minLng) / cells;
        for (int i = 0; i < cells; ++i) {
            for (int j = 0; j < cells; ++j) {
                // The half offset gives cell centres: 12 cells over latitudes 0 to 1.2 try 0.05,
                // 0.15 and so on to 1.15, never the edge of the box.
                const GeoPoint candidate{box.minLat + height * (i + 0.5), box.minLng + width * (j + 0.5)};
                if (!pointInPolygon(candidate, outline))
                    continue;
                const double distance = minDistToRing(candidate, outline);
                if (distance > bestDistance) {
                    best = candidate;
                    bestDistance = distance;
                }
            }
        }
    }
};

} // namespace

std::optional<Json> decodeGeometry(const QString &geometryJson)
{
    if (geometryJson.isEmpty())
        return std::nullopt;
    const std::string utf8 = geometryJson.toStdString();
    // Checked before parsing, so text nested too deeply is refused before a tree is built from it.
    if (jsonTextNestedDeeperThan(utf8, kMaxJsonDepth))
        throw FormatError(QStringLiteral("Geometria inválida: aninhada fundo demais."));
    try {
        return Json::parse(utf8);
    } catch (const Json::parse_error &error) {
        throw FormatError(QStringLiteral("Geometria inválida: %1").arg(QString::fromUtf8(error.what())));
    }
}

Ring polygonRingFromGeoJson(const std::optional<QString> &geometryJson)
{
    if (!geometryJson || geometryJson->isEmpty())
        return {};
    try {
        const std::optional<Json> decoded = decodeGeometry(*geometryJson);
        if (!decoded || !decoded->is_object())
            return {};
        return polygonRingFromMap(*decoded);
    } catch (const std::exception &) {
        // Also catches the TypeError from ring, so one position with a non-numeric coordinate
        // empties the whole result instead of leaving a distorted outline.
        return {};
    }
}

Ring polygonRingFromMap(const Json &geometry)
{
    if (!geometry.is_object())
        return {};
    const auto type = geometry.find("type");
    const auto coordinates = geometry.find("coordinates");
    if (type == geometry.end() || !type->is_string() || coordinates == geometry.end()
        || !isNonEmptyList(*coordinates))
        return {};
    // get_ref needs a string value, which the is_string test above ensures.
    const std::string &kind = type->get_ref<const std::string &>();
    // The first ring of a Polygon is the outer one; the holes after it are not read.
    if (kind == "Polygon")
        return ring(coordinates->front());
    // A MultiPolygon nests one level deeper. The extra test is needed because front() on an empty
    // array is undefined.
    if (kind == "MultiPolygon" && isNonEmptyList(coordinates->front()))
        return ring(coordinates->front().front());
    return {};
}

Ring ring(const Json &positions)
{
    Ring points;
    if (!positions.is_array())
        return points;
    points.reserve(qsizetype(positions.size()));
    for (const Json &position : positions) {
        if (!position.is_array() || position.size() < 2)
            continue;
        const double longitude = numberAt(position, 0);
        const double latitude = numberAt(position, 1);
        points.append(GeoPoint{latitude, longitude});
    }
    return points;
}

Json pointToGeoJson(const GeoPoint &point)
{
    Json coordinates = Json::array();
    coordinates.push_back(double(point.longitude));
    coordinates.push_back(double(point.latitude));
    Json geometry = Json::object();
    geometry["type"] = "Point";
    geometry["coordinates"] = std::move(coordinates);
    return geometry;
}

std::optional<GeoPoint> pointFromGeoJson(const QString &geometryJson)
{
    try {
        const std::optional<Json> decoded = decodeGeometry(geometryJson);
        if (!decoded || !decoded->is_object())
            return std::nullopt;
        const auto type = decoded->find("type");
        const auto coordinates = decoded->find("coordinates");
        if (type == decoded->end() || *type != "Point" || coordinates == decoded->end()
            || !coordinates->is_array() || coordinates->size() < 2)
            return std::nullopt;
        const Json &longitude = coordinates->at(0);
        const Json &latitude = coordinates->at(1);
        // Tested here rather than through numberAt, so a non-numeric coordinate gives no point
        // without an exception.
        if (!longitude.is_number() || !latitude.is_number())
            return std::nullopt;
        return GeoPoint{latitude.get<double>(), longitude.get<double>()};
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<GeoPoint> centroidOf(const QList<GeoPoint> &points)
{
    if (points.isEmpty())
        return std::nullopt;
    double latitudes = 0;
    double longitudes = 0;
    for (const GeoPoint &point : points) {
        latitudes += point.latitude;
        longitudes += point.longitude;
    }
    const double count = double(points.size());
    return GeoPoint{latitudes / count, longitudes / count};
}

std::optional<double> estimateAreaHa(const Ring &outline)
{
    if (outline.size() < 3)
        return std::nullopt;
    Ring closed = outline;
    const GeoPoint &first = closed.first();
    const GeoPoint &last = closed.last();
    // Adds the closing edge the sum below needs, and only when absent. Comparison is exact, so a
    // last point that differs slightly from the first still gets a closing edge.
    if (first.latitude != last.latitude || first.longitude != last.longitude)
        closed.append(closed.first());

    const double referenceLatitude = centroidOf(closed)->latitude;
    // A degree of longitude shrinks with the cosine of the latitude. One factor, taken at the mean
    // latitude, serves the whole ring, which suits areas spanning little latitude.
    const double k = std::cos(referenceLatitude * std::numbers::pi / 180.0);
    double sum = 0;
    for (qsizetype i = 0; i + 1 < closed.size(); ++i) {
        const double xi = closed[i].longitude * k * kMetresPerDegree;
        const double yi = closed[i].latitude * kMetresPerDegree;
        const double xj = closed[i + 1].longitude * k * kMetresPerDegree;
        const double yj = closed[i + 1].latitude * kMetresPerDegree;
        // Shoelace formula: each edge adds twice the signed area of its triangle with the origin.
        sum += xi * yj - xj * yi;
    }
    // The absolute value removes the ring's direction. A square of 0.01 degrees centred on the
    // equator is 1113.2 m a side, about 123.92 ha.
    return round4(std::fabs(sum) / 2.0 / kSquareMetresPerHectare);
}

bool pointInPolygon(const GeoPoint &point, const Ring &outline)
{
    if (outline.size() < 3)
        return false;
    const double x = point.longitude;
    const double y = point.latitude;
    bool inside = false;
    // j trails i by one and starts at the last point, which supplies the closing edge. If the ring
    // repeats its first point, that edge has no height and is skipped below.
    for (qsizetype i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
        const double xi = outline[i].longitude;
        const double yi = outline[i].latitude;
        const double xj = outline[j].longitude;
        const double yj = outline[j].latitude;
        // Only edges with one end above y and the other not above it count. The strict comparison
        // treats a vertex exactly at y as below, so two edges meeting there are counted
        // consistently.
        if ((yi > y) != (yj > y)) {
            const double crossing = (xj - xi) * (y - yi) / (yj - yi + kCrossingEpsilon) + xi;
            // Counts crossings to the east of the point. In a square from 0 to 4, the point (1, 1)
            // passes only the edge at x = 4, so one flip leaves it inside.
            if (x < crossing)
                inside = !inside;
        }
    }
    return inside;
}

namespace {

// The sign of the turn from a to b to c.
int turnOf(const GeoPoint &a, const GeoPoint &b, const GeoPoint &c)
{
    // Cross product with longitude as x: positive for a counterclockwise turn, negative for a
    // clockwise one, zero when the three points are in line.
    const double cross = (b.longitude - a.longitude) * (c.latitude - a.latitude)
                         - (b.latitude - a.latitude) * (c.longitude - a.longitude);
    return (cross > 0) - (cross < 0);
}

bool segmentsCross(const GeoPoint &a, const GeoPoint &b, const GeoPoint &c, const GeoPoint &d)
{
    const int abc = turnOf(a, b, c);
    const int abd = turnOf(a, b, d);
    const int cda = turnOf(c, d, a);
    const int cdb = turnOf(c, d, b);
    // Each segment must have the other's ends on different sides. Testing one segment alone would
    // also accept one that merely points towards the other.
    if (abc != abd && cda != cdb)
        return true;
    // Touching or overlapping along one line counts as shared ground.
    const auto within = [](const GeoPoint &p, const GeoPoint &q, const GeoPoint &r) {
        return std::min(p.longitude, q.longitude) <= r.longitude && r.longitude <= std::max(p.longitude, q.longitude)
               && std::min(p.latitude, q.latitude) <= r.latitude && r.latitude <= std::max(p.latitude, q.latitude);
    };
    // A zero turn only puts the point on the infinite line; the bounding box test confirms that it
    // lies on the segment itself.
    return (abc == 0 && within(a, b, c)) || (abd == 0 && within(a, b, d)) || (cda == 0 && within(c, d, a))
           || (cdb == 0 && within(c, d, b));
}

} // namespace

bool ringsDisjoint(const Ring &a, const Ring &b)
{
    if (a.size() < 3 || b.size() < 3)
        return false;
    // The vertex tests find a ring lying wholly within the other, where no edges cross. The edge
    // test further down finds overlaps such as two crossed bars, where neither has a vertex inside
    // the other.
    for (const GeoPoint &point : a) {
        if (pointInPolygon(point, b))
            return false;
    }
    for (const GeoPoint &point : b) {
        if (pointInPolygon(point, a))
            return false;
    }
    for (qsizetype i = 0, j = a.size() - 1; i < a.size(); j = i++) {
        for (qsizetype k = 0, l = b.size() - 1; k < b.size(); l = k++) {
            // Neighbours that share a border or a single corner are not disjoint, because
            // segmentsCross counts touching.
            if (segmentsCross(a.at(j), a.at(i), b.at(l), b.at(k)))
                return false;
        }
    }
    return true;
}

double distPointToSegment(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax;
    const double dy = by - ay;
    const double lengthSquared = dx * dx + dy * dy;
    double t = lengthSquared > 0 ? ((px - ax) * dx + (py - ay) * dy) / lengthSquared : 0.0;
    // Keeps the nearest point on the segment. For (5, 4) and the segment from (0, 0) to (2, 0), t
    // is 2.5 and becomes 1, so the distance is measured to (2, 0) and is 5.
    t = std::clamp(t, 0.0, 1.0);
    const double ex = px - (ax + t * dx);
    const double ey = py - (ay + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

double minDistToRing(const GeoPoint &point, const Ring &outline)
{
    if (outline.size() < 2)
        return 0;
    double best = std::numeric_limits<double>::infinity();
    for (qsizetype i = 0; i < outline.size(); ++i) {
        const GeoPoint &a = outline[i];
        // The modulo joins the last point to the first. A repeated closing point adds an edge of
        // zero length, which does not change the minimum.
        const GeoPoint &b = outline[(i + 1) % outline.size()];
        const double distance =
            distPointToSegment(point.longitude, point.latitude, a.longitude, a.latitude, b.longitude, b.latitude);
        if (distance < best)
            best = distance;
    }
    return best;
}

std::optional<GeoPoint> labelInteriorPoint(const Ring &outline)
{
    if (outline.size() < 3)
        return centroidOf(outline);

    Box bounds{outline.first().latitude, outline.first().latitude, outline.first().longitude,
               outline.first().longitude};
    for (const GeoPoint &point : outline) {
        bounds.minLat = std::min(bounds.minLat, point.latitude);
        bounds.maxLat = std::max(bounds.maxLat, point.latitude);
        bounds.minLng = std::min(bounds.minLng, point.longitude);
        bounds.maxLng = std::max(bounds.maxLng, point.longitude);
    }

    const GeoPoint centroid = *centroidOf(outline);
    // The centroid of a concave shape, such as a U, can fall outside. Starting at -1 then lets any
    // candidate inside replace it, since distances are at least 0.
    LabelSearch search{outline, centroid,
                       pointInPolygon(centroid, outline) ? minDistToRing(centroid, outline) : -1.0};
    search.scan(bounds, kCoarseCells);

    const double cellHeight = (bounds.maxLat - bounds.minLat) / kCoarseCells;
    const double cellWidth = (bounds.maxLng - bounds.minLng) / kCoarseCells;
    // A shape without height or width has no grid to refine. The negated form also stops on NaN.
    if (!(cellHeight > 0) || !(cellWidth > 0))
        return search.best;
    // Reaches one coarse cell to each side of the best point, clipped to the bounds. Unclipped,
    // that is two coarse cells split into 8, so the step is a quarter of the coarse one.
    const Box fine{std::max(bounds.minLat, search.best.latitude - cellHeight),
                   std::min(bounds.maxLat, search.best.latitude + cellHeight),
                   std::max(bounds.minLng, search.best.longitude - cellWidth),
                   std::min(bounds.maxLng, search.best.longitude + cellWidth)};
    search.scan(fine, kFineCells);
    return search.best;
}

} // namespace bovira::map
