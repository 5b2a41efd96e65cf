#pragma once

#include "data/map/map_geometry.h"
#include "util/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace bovira::map {

// GeoJSON of the shapes drawn on the map, and the code and colour helpers
// the map page shares with its dialogs.

// {"type": "Polygon", "coordinates": [ring]} with one ring of [longitude,
// latitude] pairs, closed by a copy of the first pair when the last differs.
// The vertex count is the caller's to check.
Json polygonToGeoJson(const QList<GeoPoint> &points);

// {"type": "LineString", "coordinates": [[longitude, latitude], ...]}, in the
// given order and never closed.
Json lineToGeoJson(const QList<GeoPoint> &points);

// The points of a stored "LineString" text. Elements that are not lists of at
// least two items are skipped; anything else unreadable (not JSON, another
// type, a coordinate that is not a number) gives no points at all.
QList<GeoPoint> lineFromGeoJson(const QString &geometryJson);

// A name's code: trimmed, upper-cased, only A-Z and 0-9 kept, at most 12
// characters; "X" and the current milliseconds modulo 10000 when nothing is
// left.
QString makeCodeFromName(const QString &name);

// A colour text as 32-bit ARGB: every "#" removed, "FF" put in front of six
// digits, other lengths read as they stand ("FFF" is 0x00000FFF). None for no
// text, the empty text, a character that is not a hexadecimal digit or more
// than eight digits.
std::optional<quint32> parseHexColor(const std::optional<QString> &text);

} // namespace bovira::map
