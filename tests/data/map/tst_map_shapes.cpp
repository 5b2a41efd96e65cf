/*
 * Checks the map geometry helpers: short codes made from names, GeoJSON written and read, colour
 * parsing, and the snapping of a point to nearby shapes. Most tests are a pair of slots: Qt Test
 * runs the one ending in _data first to fill a table, then calls its partner once per row, which
 * reads the columns back by name and type through QFETCH. The snapping rows build their
 * coordinates from a test camera measured in pixels or from metre offsets around one corner, so
 * thresholds can be written in the unit they apply to. The last snapping test goes through the
 * entry point that chooses between those two measures.
 */
#include "data/map/map_shapes.h"
#include "data/map/snapping.h"
#include "support/fixed_clock.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

using namespace bovira;
using namespace bovira::map;

namespace bovira::map {
// Failure messages of QCOMPARE on points.
char *toString(const GeoPoint &point)
{
    // Seventeen significant digits tell any two different doubles apart, so a failure caused by
    // the last bit still prints two different texts. The returned array is newly allocated and
    // belongs to the caller.
    return QTest::toString(QStringLiteral("(%1, %2)").arg(point.latitude, 0, 'g', 17).arg(point.longitude, 0, 'g', 17));
}
} // namespace bovira::map

namespace {

using OptionalText = std::optional<QString>;
using OptionalColor = std::optional<quint32>;
using Points = QList<GeoPoint>;

// 2^17 pixels per degree: whole pixel positions convert both ways exactly.
constexpr double kPixelsPerDegree = 131072.0;

// The point at a screen position of the test camera (north up, origin at 0, 0).
GeoPoint px(double x, double y, double scale = kPixelsPerDegree)
{
    // Screen y grows downwards while latitude grows northwards, hence the minus sign. Example:
    // px(0, 131072) is latitude -1, longitude 0. Dividing by a power of two loses no bits, which
    // the rows sitting exactly on a threshold depend on.
    return GeoPoint{-y / scale, x / scale};
}

// Builds a pair of conversions that undo each other at the given scale. The lambdas capture the
// scale by value, so the result stays valid after this function returns.
ScreenConversion cameraOf(double scale)
{
    return ScreenConversion{
        .toScreen = [scale](const GeoPoint &p) { return QPointF(p.longitude * scale, -p.latitude * scale); },
        .fromScreen = [scale](const QPointF &s) { return px(s.x(), s.y(), scale); }};
}

// Offsets in metres from a corner near Brasília.
constexpr double kLat0 = -15.78;
// Used both as the origin of the offsets and, through the latitude, for the cosine in metres().
constexpr double kLng0 = -47.93;
// Has to agree with the length of a degree that snapDistanceMetres uses; snapDistance() checks
// that figure directly. If the two drifted apart, the metre rows would no longer lie at the
// distances their names give.
constexpr double kMetresPerDegree = 111320.0;

// Flat approximation around the corner: a degree of longitude is shortened by the cosine of the
// latitude, here about 0.9623, so it spans roughly 107,125 m instead of 111,320 m. The cosine is
// taken at the corner for every offset, which is accurate enough for the distances of up to 1 km
// used below.
GeoPoint metres(double east, double north)
{
    const double cosine = std::cos(kLat0 * M_PI / 180.0);
    return GeoPoint{kLat0 + north / kMetresPerDegree, kLng0 + east / (kMetresPerDegree * cosine)};
}

// The tolerance is in degrees: 1e-12 is about a ten-thousandth of a millimetre on the ground and
// far below one pixel at the test scale. A NaN coordinate makes the comparison false, so it fails
// the test.
bool near(const GeoPoint &a, const GeoPoint &b)
{
    return std::fabs(a.latitude - b.latitude) < 1e-12 && std::fabs(a.longitude - b.longitude) < 1e-12;
}

// dump() without arguments writes one line with no spaces. Comparing that text also fixes the
// order of the keys and the way numbers are printed, which a comparison of parsed values could
// miss.
QByteArray compactShape(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

} // namespace

// QTest keeps table cells by meta type, so the types used as columns are declared to Qt here. The
// macro has to stand outside any namespace and before the first use of the type.
Q_DECLARE_METATYPE(SnapCandidates)
Q_DECLARE_METATYPE(SnapLayers)

class TestMapShapes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- GeoJSON, code and colour -------------------------------------------------------

    void makeCodeFromName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::newRow("words and digits") << "Piquete 1" << "PIQUETE1";
        // Accented letters are dropped, not turned into their plain form: Á disappears and the
        // code starts with R.
        QTest::newRow("accented capital") << "Área Norte" << "REANORTE";
        QTest::newRow("accented small letter") << "Módulo Sede" << "MDULOSEDE";
        // Dropping comes before cutting: RETIRO, SO, JOS and 2024 join to 15 characters, and the
        // first 12 end in the 2 of the year.
        QTest::newRow("cut to 12") << "Retiro São José 2024" << "RETIROSOJOS2";
        QTest::newRow("blanks and punctuation") << "  mod-3 " << "MOD3";
        QTest::newRow("punctuation only") << "!!! ---" << "X42"; // milliseconds ...0042, no leading zeros
        QTest::newRow("empty") << "" << "X42";
    }

    void makeCodeFromName()
    {
        QFETCH(QString, name);
        QFETCH(QString, code);
        // Names that leave no usable character get a code taken from the clock, so the time is
        // pinned for as long as this object lives. It must be created before the call below.
        test::FixedClock clock(QDateTime::fromMSecsSinceEpoch(1714979280042LL, Qt::UTC));
        QCOMPARE(map::makeCodeFromName(name), code);
    }

    void polygonToGeoJson_data()
    {
        QTest::addColumn<Points>("points");
        QTest::addColumn<QByteArray>("json");
        const GeoPoint a{-15.7, -47.9}, b{-15.7, -47.8}, c{-15.6, -47.8};
        QTest::newRow("open ring is closed")
            << Points{a, b, c}
            << QByteArray("{\"type\":\"Polygon\",\"coordinates\":[[[-47.9,-15.7],[-47.8,-15.7],[-47.8,-15.6],"
                          "[-47.9,-15.7]]]}");
        QTest::newRow("closed ring stays")
            << Points{a, b, c, a}
            << QByteArray("{\"type\":\"Polygon\",\"coordinates\":[[[-47.9,-15.7],[-47.8,-15.7],[-47.8,-15.6],"
                          "[-47.9,-15.7]]]}");
        // First and last point share longitude -47.9 and differ in latitude. A closing check that
        // looked at longitude alone would take this ring as closed and leave out the final point.
        QTest::newRow("closing differs in latitude only")
            << Points{a, b, GeoPoint{-15.6, -47.9}}
            << QByteArray("{\"type\":\"Polygon\",\"coordinates\":[[[-47.9,-15.7],[-47.8,-15.7],[-47.9,-15.6],"
                          "[-47.9,-15.7]]]}");
        // With no points there is no first point to repeat, yet the outer list still holds one
        // empty ring.
        QTest::newRow("empty") << Points{} << QByteArray("{\"type\":\"Polygon\",\"coordinates\":[[]]}");
    }

    void polygonToGeoJson()
    {
        QFETCH(Points, points);
        QFETCH(QByteArray, json);
        QCOMPARE(compactShape(map::polygonToGeoJson(points)), json);
    }

    void lineToGeoJson()
    {
        const GeoPoint a{-15.7, -47.9}, b{-15.7, -47.8};
        // A line is written as given: a repeated start point is kept here, and in the next check
        // no closing point is added. That is the difference from the polygon writer.
        QCOMPARE(compactShape(map::lineToGeoJson({a, b, a})),
                 QByteArray("{\"type\":\"LineString\",\"coordinates\":[[-47.9,-15.7],[-47.8,-15.7],[-47.9,-15.7]]}"));
        QCOMPARE(compactShape(map::lineToGeoJson({a, b})),
                 QByteArray("{\"type\":\"LineString\",\"coordinates\":[[-47.9,-15.7],[-47.8,-15.7]]}"));
        // Reading swaps each pair back from longitude, latitude to latitude, longitude. The exact
        // comparison works because the JSON text carries enough digits to restore the same
        // doubles.
        QCOMPARE(map::lineFromGeoJson(QString::fromStdString(map::lineToGeoJson({a, b}).dump())), (Points{a, b}));
    }

    void lineFromGeoJson_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Points>("points");
        QTest::newRow("empty text") << "" << Points{};
        QTest::newRow("empty list") << "[]" << Points{};
        QTest::newRow("not JSON") << "LineString" << Points{};
        QTest::newRow("polygon") << "{\"type\":\"Polygon\",\"coordinates\":[[[1,2],[3,4],[5,6]]]}" << Points{};
        QTest::newRow("short element skipped")
            << "{\"type\":\"LineString\",\"coordinates\":[[1],[-47.9,-15.7]]}" << Points{{-15.7, -47.9}};
        QTest::newRow("altitude ignored")
            << "{\"type\":\"LineString\",\"coordinates\":[[-47,-15,900],[-48,-16]]}" << Points{{-15, -47}, {-16, -48}};
        QTest::newRow("element not a list skipped")
            << "{\"type\":\"LineString\",\"coordinates\":[5,[-48,-16]]}" << Points{{-16, -48}};
        // Unlike a short element or one that is not a list, which is skipped by itself, a
        // coordinate of the wrong type discards the whole line, including the valid point read
        // before it.
        QTest::newRow("coordinate that is not a number")
            << "{\"type\":\"LineString\",\"coordinates\":[[-48,-16],[\"a\",1]]}" << Points{};
        QTest::newRow("coordinates not a list") << "{\"type\":\"LineString\",\"coordinates\":5}" << Points{};
    }

    void lineFromGeoJson()
    {
        QFETCH(QString, text);
        QFETCH(Points, points);
        QCOMPARE(map::lineFromGeoJson(text), points);
    }

    void parseHexColor_data()
    {
        QTest::addColumn<OptionalText>("text");
        QTest::addColumn<OptionalColor>("color");
        QTest::newRow("six digits get alpha FF") << OptionalText("#4CAF50") << OptionalColor(0xFF4CAF50u);
        // The same colour as the row above in decimal: 0xFF000000 is 4278190080 and 0x4CAF50 is
        // 5025616, which add up to 4283215696.
        QTest::newRow("decimal value") << OptionalText("#4CAF50") << OptionalColor(4283215696u);
        QTest::newRow("alpha first") << OptionalText("80FF0000") << OptionalColor(0x80FF0000u);
        // The short form is not widened to six digits and gets no alpha; the result is 0x00000FFF.
        QTest::newRow("three digits as they stand") << OptionalText("#FFF") << OptionalColor(0xFFFu);
        QTest::newRow("every # removed") << OptionalText("##4caf50") << OptionalColor(0xFF4CAF50u);
        QTest::newRow("not a hexadecimal digit") << OptionalText("#4CAF5G") << OptionalColor();
        QTest::newRow("prefix 0x") << OptionalText("0x1234") << OptionalColor();
        QTest::newRow("sign") << OptionalText("-1234") << OptionalColor();
        // Nine digits with a leading 1 need 33 bits, one more than the result can hold, so the
        // text is refused instead of being truncated.
        QTest::newRow("nine digits") << OptionalText("123456789") << OptionalColor();
        QTest::newRow("only #") << OptionalText("#") << OptionalColor();
        // The optional holds an empty string here, whereas the next row holds nothing at all; both
        // must give no colour.
        QTest::newRow("empty") << OptionalText(QString()) << OptionalColor();
        QTest::newRow("none") << OptionalText() << OptionalColor();
    }

    void parseHexColor()
    {
        QFETCH(OptionalText, text);
        QFETCH(OptionalColor, color);
        QCOMPARE(map::parseHexColor(text), color);
    }

    // --- snapping ------------------------------------------------------------------

    // On the screen: rings given in whole pixels of the test camera.
    void snapInPixels_data()
    {
        QTest::addColumn<SnapCandidates>("rings");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QPointF>("expected");
        const QList<GeoPoint> square{px(0, 0), px(200, 0), px(200, 200), px(0, 200)};
        // The vertex at the origin is sqrt(22² + 5²), about 22.6 px away, just outside its 22 px
        // radius. The edge is 5 px away, so the point drops straight onto it.
        QTest::newRow("inside an edge, 23 px from a vertex") << SnapCandidates{square} << QPointF(22, 5)
                                                            << QPointF(22, 0);
        // The limit is exclusive. The nearest edges end at this same vertex, so they are 22 px
        // away too, beyond their own limit of 14, and the point stays where it is.
        QTest::newRow("vertex exactly 22 px away is not captured") << SnapCandidates{square} << QPointF(-22, 0)
                                                                   << QPointF(-22, 0);
        QTest::newRow("vertex 21.9 px away is captured") << SnapCandidates{square} << QPointF(-21.9, 0)
                                                         << QPointF(0, 0);
        // The vertex is about 20.1 px away and the edge 2 px. Vertices are therefore decided
        // first, and distances to edges matter once no vertex is in reach.
        QTest::newRow("a vertex wins over a nearer edge") << SnapCandidates{square} << QPointF(20, 2)
                                                          << QPointF(0, 0);
        QTest::newRow("edge exactly 14 px away is not captured") << SnapCandidates{square} << QPointF(100, -14)
                                                                 << QPointF(100, -14);
        QTest::newRow("edge 13.9 px away is captured") << SnapCandidates{square} << QPointF(100, -13.9)
                                                       << QPointF(100, 0);
        const QList<GeoPoint> longEdge{px(0, 0), px(1200, 0)};
        // The start is about 22.4 px away, too far to be captured as a vertex. The point falls
        // 20/1200, about 1.7 %, along the edge, so the edge rule moves it to the start instead of
        // to (20, 0).
        QTest::newRow("within the first 2 % takes the start") << SnapCandidates{longEdge} << QPointF(20, 10)
                                                              << QPointF(0, 0);
        const QList<GeoPoint> longer{px(0, 0), px(3000, 0)};
        // The same rule at the other end: 2970/3000 is 99 % along, while the end vertex is about
        // 30.4 px away and out of vertex reach.
        QTest::newRow("past 98 % takes the end") << SnapCandidates{longer} << QPointF(2970, 5) << QPointF(3000, 0);
        // Both vertices are 10 px away. A later one has to be strictly nearer to replace the
        // first, so the order of the lists settles ties.
        QTest::newRow("equal vertices: the first list wins")
            << SnapCandidates{{px(-10, 0)}, {px(10, 0)}} << QPointF(0, 0) << QPointF(-10, 0);
        QTest::newRow("equal vertices, other order") << SnapCandidates{{px(10, 0)}, {px(-10, 0)}} << QPointF(0, 0)
                                                     << QPointF(10, 0);
        const QList<GeoPoint> line{px(0, 0), px(300, 0), px(300, 300)};
        // The point is about 4.2 px from the segment joining (300, 300) to (0, 0), which is not in
        // the list. Open lines are thus treated as rings when looking for edges.
        QTest::newRow("a line closes back to its start") << SnapCandidates{line} << QPointF(153, 147)
                                                         << QPointF(150, 150);
        QTest::newRow("nothing near") << SnapCandidates{square} << QPointF(100, 100) << QPointF(100, 100);
        QTest::newRow("no candidates") << SnapCandidates{} << QPointF(5, 5) << QPointF(5, 5);
    }

    void snapInPixels()
    {
        QFETCH(SnapCandidates, rings);
        QFETCH(QPointF, point);
        QFETCH(QPointF, expected);
        const ScreenConversion camera = cameraOf(kPixelsPerDegree);
        const GeoPoint snapped =
            snapToGeometryPx(px(point.x(), point.y()), rings, camera.fromScreen, camera.toScreen);
        QVERIFY2(near(snapped, px(expected.x(), expected.y())), QTest::toString(snapped));
    }

    // In metres, before the map view has a camera.
    void snapInMetres_data()
    {
        QTest::addColumn<SnapCandidates>("rings");
        QTest::addColumn<GeoPoint>("point");
        QTest::addColumn<GeoPoint>("expected");
        const QList<GeoPoint> square{metres(0, 0), metres(100, 0), metres(100, 100), metres(0, 100)};
        QTest::newRow("15 m from a vertex") << SnapCandidates{square} << metres(-15, 0) << metres(0, 0);
        // The nearest vertices are about 52 m away, so the edge alone could attract. Together with
        // the next row this places the edge limit in metres above 10 and at no more than 15, while
        // a vertex still captures at 15.
        QTest::newRow("15 m from an edge, far from vertices") << SnapCandidates{square} << metres(50, -15)
                                                              << metres(50, -15);
        QTest::newRow("10 m from an edge") << SnapCandidates{square} << metres(50, -10) << metres(50, 0);
        QTest::newRow("19 m out along a 1 km edge takes its start")
            << SnapCandidates{{metres(0, 0), metres(1000, 0)}} << metres(19, 5) << metres(0, 0);
        // Distances are 10 m and 8 m, and the second list wins: being first does not help against
        // a nearer vertex.
        QTest::newRow("the nearer of two vertices") << SnapCandidates{{metres(-10, 0)}, {metres(8, 0)}}
                                                    << metres(0, 0) << metres(8, 0);
    }

    void snapInMetres()
    {
        QFETCH(SnapCandidates, rings);
        QFETCH(GeoPoint, point);
        QFETCH(GeoPoint, expected);
        const GeoPoint snapped = snapToGeometry(point, rings);
        // Wider than near(), since offsets in metres pass through the cosine and do not convert
        // exactly. 1e-9 degrees is still only about 0.1 mm.
        QVERIFY2(std::fabs(snapped.latitude - expected.latitude) < 1e-9
                     && std::fabs(snapped.longitude - expected.longitude) < 1e-9,
                 QTest::toString(snapped));
    }

    void snapDistance()
    {
        // A 3-4-5 triangle scaled by ten gives 50 m. The centimetre of slack leaves room for a
        // cosine taken at a slightly different latitude; the next check runs along a meridian,
        // where the cosine plays no part.
        QVERIFY(std::fabs(snapDistanceMetres(metres(0, 0), metres(30, 40)) - 50.0) < 0.01);
        QCOMPARE(snapDistanceMetres(GeoPoint{0, 0}, GeoPoint{1, 0}), 111320.0);
    }

    // Which shapes attract: shown layers only, the shape under edit left out.
    void allSnapRings_data()
    {
        QTest::addColumn<SnapLayers>("layers");
        QTest::addColumn<std::optional<QString>>("excludeId");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("every layer") << SnapLayers{} << std::optional<QString>()
                                     << QStringList{"m1", "p1", "line", "point"};
        QTest::newRow("modules hidden") << SnapLayers{.modules = false} << std::optional<QString>()
                                        << QStringList{"p1", "line", "point"};
        QTest::newRow("paddocks hidden") << SnapLayers{.paddocks = false} << std::optional<QString>()
                                         << QStringList{"m1", "line", "point"};
        QTest::newRow("features hidden") << SnapLayers{.features = false} << std::optional<QString>()
                                         << QStringList{"m1", "p1"};
        QTest::newRow("paddock under edit") << SnapLayers{} << std::optional<QString>("p1")
                                            << QStringList{"m1", "line", "point"};
        // The excluded id removes the shape that carries it and nothing else, so the paddock can
        // still attract while its module is being edited.
        QTest::newRow("module under edit keeps its paddocks") << SnapLayers{} << std::optional<QString>("m1")
                                                              << QStringList{"p1", "line", "point"};
    }

    void allSnapRings()
    {
        QFETCH(SnapLayers, layers);
        QFETCH(std::optional<QString>, excludeId);
        QFETCH(QStringList, names);
        const Points m1{{0, 0}, {0, 1}, {1, 1}};
        const Points p1{{0, 0}, {0, 0.5}, {0.5, 0.5}};
        const Points line{{2, 2}, {2, 3}};
        const GeoPoint point{4, 4};
        const QString polygon = QString::fromStdString(map::polygonToGeoJson(m1).dump());
        // The last two modules must add nothing: a ring of one point is too short to have an edge,
        // and a row without geometry has no ring.
        const QList<db::ModuleRow> modules{
            db::ModuleRow{.id = "m1", .geometryJson = polygon},
            db::ModuleRow{.id = "m-one-point", .geometryJson = QString::fromStdString(map::polygonToGeoJson({{9, 9}}).dump())},
            db::ModuleRow{.id = "m-none"}};
        // The second paddock holds text that is not complete JSON; it has to be passed over
        // without stopping the collection.
        const QList<db::PaddockRow> paddocks{
            db::PaddockRow{.id = "p1", .geometryJson = QString::fromStdString(map::polygonToGeoJson(p1).dump())},
            db::PaddockRow{.id = "p-broken", .geometryJson = QStringLiteral("{")}};
        const auto feature = [](const char *type, const Json &geometry) {
            Json object = Json::object();
            object["feature_type"] = type;
            object["geometry"] = geometry;
            return object;
        };
        // Just the first two entries may attract. The others cover what is left out: geometry
        // stored as text, a polygon, a line of one point, and an entry that is not an object. A
        // point feature does count with its single position, unlike a line or a module ring.
        const QList<Json> features{feature("line", map::lineToGeoJson(line)),
                                   feature("point", pointToGeoJson(point)),
                                   feature("point", Json(pointToGeoJson(point).dump())), // text: skipped
                                   feature("polygon", map::polygonToGeoJson(m1)),
                                   feature("line", map::lineToGeoJson({{5, 5}})),
                                   Json::array()};

        const SnapCandidates rings = map::allSnapRings(modules, paddocks, features, layers, excludeId);

        // The polygon rings are read back with the parser instead of being listed by hand, so this
        // test does not depend on whether the reader keeps the closing point.
        const QHash<QString, Points> byName{{"m1", polygonRingFromGeoJson(polygon)},
                                            {"p1", polygonRingFromGeoJson(paddocks.at(0).geometryJson)},
                                            {"line", line},
                                            {"point", Points{point}}};
        SnapCandidates expected;
        for (const QString &name : names)
            expected << byName.value(name);
        // Sizes are compared first so that a missing or extra ring is reported as two counts. The
        // full comparison then also checks order: modules, paddocks, features.
        QCOMPARE(rings.size(), expected.size());
        QVERIFY(rings == expected);
    }

    // The page's entry point: the magnet, then the camera's pixels, or
    // metres while there is no usable camera.
    void maybeSnap_data()
    {
        QTest::addColumn<bool>("magnet");
        QTest::addColumn<QString>("camera");
        QTest::addColumn<GeoPoint>("expected");
        const GeoPoint vertex = metres(0, 0);
        const GeoPoint point = metres(-15, 0);
        QTest::newRow("magnet off") << false << "none" << point;
        QTest::newRow("magnet off with a camera") << false << "near" << point;
        QTest::newRow("no camera: metres") << true << "none" << vertex;
        QTest::newRow("zoomed out camera: within 22 px") << true << "far" << vertex;
        // This row tells the two measures apart: in metres the vertex would capture the point, as
        // the camera-less rows show, so an unchanged point proves that pixels were used.
        QTest::newRow("zoomed in camera: 15 m is too far on screen") << true << "near" << point;
        QTest::newRow("camera not laid out: metres") << true << "nan" << vertex;
        QTest::newRow("camera fails: metres") << true << "throws" << vertex;
    }

    void maybeSnap()
    {
        QFETCH(bool, magnet);
        QFETCH(QString, camera);
        QFETCH(GeoPoint, expected);
        const SnapCandidates rings{{metres(0, 0), metres(100, 0), metres(100, 100)}};
        std::optional<ScreenConversion> conversion;
        // At this latitude 15 m of longitude is about 0.00014 degrees, or 18.4 px here, inside the
        // 22 px radius. With 16 times the scale it becomes about 294 px. The name "none" matches
        // no branch and leaves the optional empty.
        if (camera == QLatin1String("far"))
            conversion = cameraOf(kPixelsPerDegree); // 15 m is about 20 px
        else if (camera == QLatin1String("near"))
            conversion = cameraOf(kPixelsPerDegree * 16);
        else if (camera == QLatin1String("nan"))
            conversion = ScreenConversion{
                .toScreen = [](const GeoPoint &) {
                    // Stands for a camera that answers without usable numbers. NaN compares false
                    // with every limit, so without a check the point would simply stay put instead
                    // of being measured in metres.
                    return QPointF(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN());
                },
                .fromScreen = [](const QPointF &) { return GeoPoint{}; }};
        else if (camera == QLatin1String("throws"))
            conversion = ScreenConversion{
                .toScreen = [](const GeoPoint &) -> QPointF { throw std::runtime_error("sem câmera"); },
                .fromScreen = [](const QPointF &) { return GeoPoint{}; }};

        const GeoPoint snapped = map::maybeSnap(metres(-15, 0), magnet, rings, conversion);
        QVERIFY2(std::fabs(snapped.latitude - expected.latitude) < 1e-12
                     && std::fabs(snapped.longitude - expected.longitude) < 1e-12,
                 QTest::toString(snapped));
    }
};

// Runs the slots of the class and returns the result of qExec, which is 0 when everything passed,
// so a caller can combine it with the results of other test classes. The arguments are handed to
// Qt Test, which reads its own options and test names from them.
int runMapShapesTests(int argc, char **argv)
{
    TestMapShapes test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_map_shapes.moc"
