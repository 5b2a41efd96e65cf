/*
 * Turns lists of points into GeoJSON objects and reads stored line text back into points, next to
 * two text helpers that derive a short code from a name and a number from a colour. Both writers
 * build their coordinates through one pair helper, which sets the axis order; the line reader
 * swaps it back. No state is kept between calls, and only the fallback name code depends on the
 * clock.
 */
#include "data/map/map_shapes.h"

#include "util/clock.h"

#include <algorithm>

namespace bovira::map {

namespace {

Json pairOf(const GeoPoint &point)
{
    Json pair = Json::array();
    pair.push_back(point.longitude);
    pair.push_back(point.latitude);
    return pair;
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

} // namespace

Json polygonToGeoJson(const QList<GeoPoint> &points)
{
    Json ring = Json::array();
    for (const GeoPoint &point : points)
        ring.push_back(pairOf(point));
    // The empty check must come first, since front() and back() need an element. A single point
    // equals itself, so its ring stays at one pair.
    if (!points.isEmpty() && !(points.back() == points.front()))
        ring.push_back(pairOf(points.front()));
    Json coordinates = Json::array();
    coordinates.push_back(std::move(ring));
    Json geometry = Json::object();
    geometry["type"] = "Polygon";
    geometry["coordinates"] = std::move(coordinates);
    return geometry;
}

Json lineToGeoJson(const QList<GeoPoint> &points)
{
    Json coordinates = Json::array();
    for (const GeoPoint &point : points)
        coordinates.push_back(pairOf(point));
    Json geometry = Json::object();
    geometry["type"] = "LineString";
    geometry["coordinates"] = std::move(coordinates);
    return geometry;
}

QList<GeoPoint> lineFromGeoJson(const QString &geometryJson)
{
    if (geometryJson.isEmpty())
        return {};
    const Json geometry = parseOutsideJson(geometryJson.toStdString());
    if (geometry.is_discarded() || !geometry.is_object())
        return {};
    const auto type = geometry.find("type");
    if (type == geometry.end() || jsonText(*type) != QLatin1String("LineString"))
        return {};
    const auto coordinates = geometry.find("coordinates");
    if (coordinates == geometry.end() || !coordinates->is_array())
        return {};
    QList<GeoPoint> points;
    for (const Json &position : *coordinates) {
        if (!position.is_array() || position.size() < 2)
            continue;
        // Unlike a short element, this also discards the points already read.
        if (!position[0].is_number() || !position[1].is_number())
            return {};
        points.append(GeoPoint{position[1].get<double>(), position[0].get<double>()});
    }
    return points;
}

QString makeCodeFromName(const QString &name)
{
    const QString upper = name.trimmed().toUpper();
    QString code;
    for (const QChar c : upper) {
        // Letters outside A-Z are dropped, not transliterated: "Área 1" gives "REA1".
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            code.append(c);
    }
    if (!code.isEmpty())
        return code.left(12);
    // Not unique: the number repeats every ten seconds, and it isn't padded, so 20005 ms gives
    // "X5".
    return QStringLiteral("X") + QString::number(Clock::current().nowUtc().toMSecsSinceEpoch() % 10000);
}

std::optional<quint32> parseHexColor(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QString digits = *text;
    digits.remove(QLatin1Char('#'));
    if (digits.size() == 6)
        digits.prepend(QStringLiteral("FF"));
    // Checked before toUInt, which would itself accept a "0x" prefix. "#FF9800" arrives here as
    // "FFFF9800", and eight digits are the most that 32 bits hold.
    if (digits.isEmpty() || digits.size() > 8 || !std::all_of(digits.cbegin(), digits.cend(), isHexDigit))
        return std::nullopt;
    bool ok = false;
    const quint32 value = digits.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace bovira::map
