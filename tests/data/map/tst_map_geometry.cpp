/*
 * Checks the map's geometry functions against worked values: reading and writing GeoJSON,
 * centroid, area, containment, disjointness, distances and the place for a label. Most checks come
 * in pairs: a slot ending in _data fills a table, and the slot of the same name runs once per row,
 * fetching its columns by name. The tables share three small outlines written in degrees, so the
 * expected numbers can be worked out by hand. GeoJSON positions hold longitude first while the
 * points here hold latitude first, so coordinates look swapped between input text and expected
 * ring.
 */
#include "data/map/map_geometry.h"
#include "util/errors.h"

#include <QTest>

#include <cmath>
#include <initializer_list>
#include <optional>
#include <utility>

using namespace bovira;
using namespace bovira::map;

namespace bovira::map {
// Failure messages of QCOMPARE on points and rings.
char *toString(const GeoPoint &point)
{
    // Seventeen significant digits tell any two different doubles apart, so a mismatch in the last
    // bit still shows up in the message. The returned array is allocated and belongs to the
    // caller.
    return QTest::toString(QStringLiteral("(%1, %2)").arg(point.latitude, 0, 'g', 17).arg(point.longitude, 0, 'g', 17));
}
} // namespace bovira::map

namespace {

using OptionalText = std::optional<QString>;
using OptionalPoint = std::optional<GeoPoint>;
using OptionalReal = std::optional<double>;

// Points given as (latitude, longitude).
Ring pts(std::initializer_list<std::pair<double, double>> points)
{
    Ring ring;
    // Order and repeats are kept and nothing closes the ring, so a table row decides itself
    // whether the first corner comes back at the end.
    for (const auto &[latitude, longitude] : points)
        ring.append(GeoPoint{latitude, longitude});
    return ring;
}

// Open ring, counterclockwise with north up: east, north, then west, 0.01 degree a side.
const Ring kSquare = pts({{0, 0}, {0, 0.01}, {0.01, 0.01}, {0.01, 0}});
// The same square with its first corner repeated, for checking which results the extra point
// changes.
const Ring kClosedSquare = pts({{0, 0}, {0, 0.01}, {0.01, 0.01}, {0.01, 0}, {0, 0}});
// Two arms 0.01 wide and 0.03 long. The mean of its corners is 0.08 / 6, about 0.0133 both ways,
// which falls in the notch outside the shape.
const Ring kLShape = pts({{0, 0}, {0, 0.03}, {0.01, 0.03}, {0.01, 0.01}, {0.03, 0.01}, {0.03, 0}});

bool near(double a, double b, double tolerance = 1e-12)
{
    // The tolerance is absolute, so it also works where zero is expected. A NaN on either side
    // makes the comparison false and fails the check.
    return std::fabs(a - b) <= tolerance;
}

} // namespace

// Qt Test finds the private slots through the meta-object, which is why the class needs Q_OBJECT
// and the moc include at the end. Slots ending in _data are not tests themselves; they run before
// their namesake.
class TestMapGeometry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void polygonRingFromGeoJson_data()
    {
        // Column names and types must match the QFETCH lines of the test slot, or the test aborts
        // at run time.
        QTest::addColumn<OptionalText>("text");
        QTest::addColumn<Ring>("expected");
        const Ring none;
        // No text at all and a present but empty text are separate inputs; both must give an empty
        // ring.
        QTest::newRow("absent") << OptionalText() << none;
        QTest::newRow("empty text") << OptionalText(QString()) << none;
        QTest::newRow("not JSON") << OptionalText("{\"type\": \"Polygon\"") << none;
        QTest::newRow("JSON list") << OptionalText("[]") << none;
        QTest::newRow("JSON null") << OptionalText("null") << none;
        QTest::newRow("LineString") << OptionalText(R"({"type":"LineString","coordinates":[[1,2],[3,4],[5,6]]})")
                                    << none;
        QTest::newRow("no type") << OptionalText(R"({"coordinates":[[[1,2],[3,4],[5,6]]]})") << none;
        QTest::newRow("type not a text") << OptionalText(R"({"type":7,"coordinates":[[[1,2],[3,4],[5,6]]]})")
                                         << none;
        QTest::newRow("no coordinates") << OptionalText(R"({"type":"Polygon"})") << none;
        QTest::newRow("coordinates not a list") << OptionalText(R"({"type":"Polygon","coordinates":{}})") << none;
        QTest::newRow("empty coordinates") << OptionalText(R"({"type":"Polygon","coordinates":[]})") << none;
        QTest::newRow("positions hold texts")
            << OptionalText(R"({"type":"Polygon","coordinates":[[["a","b"],["c","d"],["e","f"]]]})") << none;
        // A single value of the wrong type discards the whole ring, unlike a position that is too
        // short, which is only skipped.
        QTest::newRow("one text among numbers")
            << OptionalText(R"({"type":"Polygon","coordinates":[[[1,2],[3,"x"],[5,6]]]})") << none;
        QTest::newRow("outer ring not a list")
            << OptionalText(R"({"type":"Polygon","coordinates":[7]})") << none;
        // The first position [-47.93,-15.78] becomes latitude -15.78, longitude -47.93. The second
        // ring is a hole and leaves no trace in the result.
        QTest::newRow("polygon, holes ignored")
            << OptionalText(R"({"type":"Polygon","coordinates":[[[-47.93,-15.78],[-47.92,-15.78],[-47.92,-15.77]],)"
                            R"([[0,0],[1,1],[1,0]]]})")
            << pts({{-15.78, -47.93}, {-15.78, -47.92}, {-15.77, -47.92}});
        // Since the reader keeps the repeated corner, the functions that take rings have to cope
        // with both open and closed ones.
        QTest::newRow("closing position kept")
            << OptionalText(R"({"type":"Polygon","coordinates":[[[0,0],[0.01,0],[0.01,0.01],[0,0]]]})")
            << pts({{0, 0}, {0, 0.01}, {0.01, 0.01}, {0, 0}});
        // Of five entries, [5] lacks a latitude and "x" is no list, so three points remain; the
        // 812.5 is dropped.
        QTest::newRow("altitude ignored, short position skipped, integers read")
            << OptionalText(R"({"type":"Polygon","coordinates":[[[-48,-16,812.5],[5],[-47,-16],"x",[-47,-15]]]})")
            << pts({{-16, -48}, {-16, -47}, {-15, -47}});
        QTest::newRow("multipolygon: outer ring of the first polygon")
            << OptionalText(R"({"type":"MultiPolygon","coordinates":[[[[1,2],[3,4],[5,6]],[[9,9],[8,8],[7,7]]],)"
                            R"([[[10,20],[30,40],[50,60]]]]})")
            << pts({{2, 1}, {4, 3}, {6, 5}});
        // The reader does not move on to the second polygon, although that one is usable.
        QTest::newRow("multipolygon with an empty first polygon")
            << OptionalText(R"({"type":"MultiPolygon","coordinates":[[],[[[1,2],[3,4],[5,6]]]]})") << none;
    }

    void polygonRingFromGeoJson()
    {
        QFETCH(OptionalText, text);
        QFETCH(Ring, expected);
        // The map:: prefix is needed: inside the class the plain name would find this slot, which
        // takes no arguments.
        QCOMPARE(map::polygonRingFromGeoJson(text), expected);
    }

    void readersOfDecodedValuesFail()
    {
        // The decoded readers pass a bad position on; the text reader above
        // turns the same failure into an empty ring.
        const Json texts = Json::parse(R"({"type":"Polygon","coordinates":[[["a","b"],["c","d"],["e","f"]]]})");
        QVERIFY_THROWS_EXCEPTION(TypeError, polygonRingFromMap(texts));
        // A boolean is not accepted as a number, even after a good position.
        QVERIFY_THROWS_EXCEPTION(TypeError, ring(Json::parse(R"([[1,2],[true,3]])")));
        // A value that is no list gives an empty ring instead of an error; only a bad coordinate
        // inside a position throws.
        QCOMPARE(ring(Json::parse(R"({"a":1})")), Ring());
        QCOMPARE(ring(Json::parse(R"([[1,2],[3],null,[4,5]])")), pts({{2, 1}, {5, 4}}));
        QCOMPARE(polygonRingFromMap(Json::parse(R"({"type":"Point","coordinates":[1,2]})")), Ring());
    }

    void decodeGeometry()
    {
        // Empty text means no geometry, while malformed text throws. Callers have to handle the
        // two outcomes separately.
        QCOMPARE(map::decodeGeometry(QString()), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(FormatError, map::decodeGeometry(QStringLiteral("{not json")));
        // Only the JSON is decoded here: a Point without coordinates still comes back as a value.
        const std::optional<Json> decoded = map::decodeGeometry(QStringLiteral(R"({"type":"Point"})"));
        // A failed QVERIFY leaves the slot, so the dereference below runs only on a present value.
        QVERIFY(decoded.has_value());
        QCOMPARE(QString::fromStdString(decoded->at("type").get<std::string>()), QStringLiteral("Point"));
    }

    void pointFromGeoJson_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptionalPoint>("expected");
        QTest::newRow("empty") << QString() << OptionalPoint();
        QTest::newRow("not JSON") << QStringLiteral("{") << OptionalPoint();
        QTest::newRow("list") << QStringLiteral("[1, 2]") << OptionalPoint();
        QTest::newRow("polygon") << QStringLiteral(R"({"type":"Polygon","coordinates":[[[1,2],[3,4],[5,6]]]})")
                                 << OptionalPoint();
        QTest::newRow("one coordinate") << QStringLiteral(R"({"type":"Point","coordinates":[1]})") << OptionalPoint();
        QTest::newRow("coordinates not a list") << QStringLiteral(R"({"type":"Point","coordinates":"1,2"})")
                                                << OptionalPoint();
        // Unlike the decoded ring readers, this one answers coordinates of the wrong type with no
        // point instead of an exception.
        QTest::newRow("texts") << QStringLiteral(R"({"type":"Point","coordinates":["-48","-16"]})")
                               << OptionalPoint();
        QTest::newRow("integers") << QStringLiteral(R"({"type":"Point","coordinates":[-48,-16]})")
                                  << OptionalPoint(GeoPoint{-16.0, -48.0});
        QTest::newRow("with altitude") << QStringLiteral(R"({"type":"Point","coordinates":[-47.5,-15.25,900]})")
                                       << OptionalPoint(GeoPoint{-15.25, -47.5});
    }

    void pointFromGeoJson()
    {
        QFETCH(QString, text);
        QFETCH(OptionalPoint, expected);
        QCOMPARE(map::pointFromGeoJson(text), expected);
    }

    void pointToGeoJsonRoundTrips()
    {
        const GeoPoint point{-15.78, -47.93};
        const Json geometry = pointToGeoJson(point);
        // Comparing the whole text also fixes the key order: type comes before coordinates, which
        // alphabetical sorting would reverse.
        QCOMPARE(QString::fromStdString(geometry.dump()),
                 QStringLiteral(R"({"type":"Point","coordinates":[-47.93,-15.78]})"));
        QCOMPARE(map::pointFromGeoJson(QString::fromStdString(geometry.dump())), OptionalPoint(point));
        // Whole degrees are still written as real numbers.
        QVERIFY(pointToGeoJson(GeoPoint{-16, -48}).at("coordinates").at(0).is_number_float());
    }

    void centroidOf_data()
    {
        QTest::addColumn<Ring>("points");
        QTest::addColumn<OptionalPoint>("expected");
        QTest::newRow("empty") << Ring() << OptionalPoint();
        QTest::newRow("one point") << pts({{3, 4}}) << OptionalPoint(GeoPoint{3, 4});
        QTest::newRow("open square") << kSquare << OptionalPoint(GeoPoint{0.005, 0.005});
        // The centroid is the plain mean of the listed points, not of the area: 0.02 / 5 = 0.004
        // here, against 0.02 / 4 = 0.005 for the open square.
        QTest::newRow("closed square counts its first corner twice") << kClosedSquare
                                                                     << OptionalPoint(GeoPoint{0.004, 0.004});
    }

    void centroidOf()
    {
        QFETCH(Ring, points);
        QFETCH(OptionalPoint, expected);
        const OptionalPoint centroid = map::centroidOf(points);
        // Presence is compared first and a mismatch ends the slot, so both values exist when the
        // coordinates are read.
        QCOMPARE(centroid.has_value(), expected.has_value());
        if (expected) {
            QVERIFY(near(centroid->latitude, expected->latitude));
            QVERIFY(near(centroid->longitude, expected->longitude));
        }
    }

    void estimateAreaHa_data()
    {
        QTest::addColumn<Ring>("outline");
        QTest::addColumn<OptionalReal>("expected");
        // An area of 123.9214 ha is a square of about 1113.2 m a side, the ground length of 0.01
        // degree at the equator.
        QTest::newRow("square") << kSquare << OptionalReal(123.9214);
        QTest::newRow("square with closing corner") << kClosedSquare << OptionalReal(123.9214);
        // The direction in which the corners run must not change the sign or size of the area.
        QTest::newRow("square clockwise") << pts({{0, 0}, {0.01, 0}, {0.01, 0.01}, {0, 0.01}})
                                          << OptionalReal(123.9214);
        QTest::newRow("triangle") << pts({{0, 0}, {0, 0.01}, {0.01, 0}}) << OptionalReal(61.9607);
        // Meridians draw together away from the equator, so the same span of degrees covers less
        // ground: 119.2535 / 123.9214 is about 0.962, the cosine of this latitude.
        QTest::newRow("square near Brasília")
            << pts({{-15.78, -47.93}, {-15.78, -47.92}, {-15.77, -47.92}, {-15.77, -47.93}}) << OptionalReal(119.2535);
        // Fewer than three points give no value, which is different from an area of zero.
        QTest::newRow("two points") << pts({{0, 0}, {0, 0.01}}) << OptionalReal();
        QTest::newRow("empty") << Ring() << OptionalReal();
    }

    void estimateAreaHa()
    {
        QFETCH(Ring, outline);
        QFETCH(OptionalReal, expected);
        // Optionals are compared with plain equality, without the tolerance QCOMPARE gives bare
        // doubles, so the result must already be rounded to four decimals.
        QCOMPARE(map::estimateAreaHa(outline), expected);
    }

    void pointInPolygon_data()
    {
        QTest::addColumn<GeoPoint>("point");
        QTest::addColumn<Ring>("outline");
        QTest::addColumn<bool>("expected");
        // At latitude 1 this triangle's edges cross at longitudes 1 and 9 (its
        // third corner lies on that latitude and is not north of it).
        const Ring triangle = pts({{0, 1}, {2, 1}, {1, 9}});
        // The point lies exactly on the line between the two corners, yet fewer than three points
        // enclose nothing.
        QTest::newRow("two points") << GeoPoint{0, 0.005} << pts({{-1, 0}, {1, 0.01}}) << false;
        QTest::newRow("inside the square") << GeoPoint{0.005, 0.005} << kSquare << true;
        QTest::newRow("inside the closed square") << GeoPoint{0.005, 0.005} << kClosedSquare << true;
        QTest::newRow("north of the square") << GeoPoint{0.02, 0.005} << kSquare << false;
        // The test counts edges crossed east of the point. From longitude 5 only the crossing at 9
        // lies ahead, and one flip means inside; from 0.5 both do, and two flips mean outside.
        QTest::newRow("west of one edge only flips once") << GeoPoint{1, 5} << triangle << true;
        QTest::newRow("west of both edges flips twice") << GeoPoint{1, 0.5} << triangle << false;
        QTest::newRow("east of both edges never flips") << GeoPoint{1, 10} << triangle << false;
        QTest::newRow("inside the L") << GeoPoint{0.02, 0.005} << kLShape << true;
        // The notch lies within the L's bounding box, so a check of extents alone would wrongly
        // accept this point.
        QTest::newRow("in the notch of the L") << GeoPoint{0.02, 0.02} << kLShape << false;
    }

    void pointInPolygon()
    {
        QFETCH(GeoPoint, point);
        QFETCH(Ring, outline);
        QFETCH(bool, expected);
        QCOMPARE(map::pointInPolygon(point, outline), expected);
    }

    // Whether a paddock drawn for a module shares any ground with it.
    void ringsDisjoint_data()
    {
        QTest::addColumn<Ring>("a");
        QTest::addColumn<Ring>("b");
        QTest::addColumn<bool>("expected");
        const Ring east = pts({{0, 0.02}, {0, 0.03}, {0.01, 0.03}, {0.01, 0.02}});
        const Ring inner = pts({{0.002, 0.002}, {0.002, 0.008}, {0.008, 0.008}, {0.008, 0.002}});
        const Ring overlapping = pts({{0.005, 0.005}, {0.005, 0.02}, {0.02, 0.02}, {0.02, 0.005}});
        // A long bar across the square: no vertex of either inside the other.
        const Ring bar = pts({{0.004, -0.01}, {0.004, 0.02}, {0.006, 0.02}, {0.006, -0.01}});
        // Shares the square's edge at longitude 0.01 but none of its interior; the table counts
        // such contact as not disjoint.
        const Ring touching = pts({{0, 0.01}, {0, 0.02}, {0.01, 0.02}, {0.01, 0.01}});
        QTest::newRow("apart") << east << kSquare << true;
        QTest::newRow("inside") << inner << kSquare << false;
        // Here no corner of the first ring lies inside the second, so containment has to be looked
        // for in both directions.
        QTest::newRow("around") << kSquare << inner << false;
        QTest::newRow("overlapping corners") << overlapping << kSquare << false;
        QTest::newRow("crossing bar") << bar << kSquare << false;
        QTest::newRow("sharing an edge") << touching << kSquare << false;
        QTest::newRow("in the notch of the L") << pts({{0.015, 0.015}, {0.015, 0.025}, {0.025, 0.025}, {0.025, 0.015}})
                                               << kLShape << true;
        // Far away from the square, but a ring of fewer than three points is not reported as
        // disjoint.
        QTest::newRow("two points") << pts({{1, 1}, {2, 2}}) << kSquare << false;
    }

    void ringsDisjoint()
    {
        QFETCH(Ring, a);
        QFETCH(Ring, b);
        QFETCH(bool, expected);
        QCOMPARE(map::ringsDisjoint(a, b), expected);
        // The answer must not depend on the order of the arguments, so each row is checked both
        // ways round.
        QCOMPARE(map::ringsDisjoint(b, a), expected);
    }

    void distances_data()
    {
        QTest::addColumn<GeoPoint>("point");
        QTest::addColumn<Ring>("outline");
        QTest::addColumn<double>("expected");
        // Without a segment to measure, the distance is 0, so a zero does not prove that the point
        // lies on the outline.
        QTest::newRow("no points") << GeoPoint{1, 1} << Ring() << 0.0;
        QTest::newRow("one point") << GeoPoint{1, 1} << pts({{5, 5}}) << 0.0;
        QTest::newRow("two points: both ways along one segment") << GeoPoint{1, 0} << pts({{0, 0}, {0, 4}}) << 1.0;
        // The nearest place is the end (0, 4), at offsets 4 and 3, hence 5. Distances are in plain
        // degrees, with no correction for latitude.
        QTest::newRow("beyond the segment's end") << GeoPoint{4, 7} << pts({{0, 0}, {0, 4}}) << 5.0;
        QTest::newRow("centre of the square") << GeoPoint{0.005, 0.005} << kSquare << 0.005;
        // The edge from the last corner back to the first runs along longitude 0, 0.001 away.
        // Without it the nearest would be the diagonal, at 0.006 / √2, about 0.0042.
        QTest::newRow("closing edge counts") << GeoPoint{0.005, -0.001} << pts({{0, 0}, {0.01, 0.01}, {0.01, 0}})
                                             << 0.001;
    }

    void distances()
    {
        QFETCH(GeoPoint, point);
        QFETCH(Ring, outline);
        QFETCH(double, expected);
        QVERIFY2(near(minDistToRing(point, outline), expected),
                 qPrintable(QString::number(minDistToRing(point, outline), 'g', 17)));
    }

    void distPointToSegment()
    {
        // Arguments are the point, then the first and second end, two coordinates each. A ring
        // that repeats its first corner has such a zero-length segment between its last and first
        // points.
        QCOMPARE(map::distPointToSegment(3, 4, 0, 0, 0, 0), 5.0);   // zero length: distance to the end
        QCOMPARE(map::distPointToSegment(1, 1, 0, 0, 2, 0), 1.0);   // foot inside the segment
        // Without clamping, the distance to the endless line would be 4; to the end (0, 0) the
        // offsets 3 and 4 give 5. The next check mirrors this at (2, 0).
        QCOMPARE(map::distPointToSegment(-3, 4, 0, 0, 2, 0), 5.0);  // clamped to the first end
        QCOMPARE(map::distPointToSegment(5, 4, 0, 0, 2, 0), 5.0);   // clamped to the second end
    }

    void labelInteriorPoint_data()
    {
        QTest::addColumn<Ring>("outline");
        QTest::addColumn<OptionalPoint>("expected");
        QTest::newRow("empty") << Ring() << OptionalPoint();
        QTest::newRow("one point") << pts({{1, 2}}) << OptionalPoint(GeoPoint{1, 2});
        QTest::newRow("two points") << pts({{1, 2}, {3, 4}}) << OptionalPoint(GeoPoint{2, 3});
        QTest::newRow("open square keeps its centroid") << kSquare << OptionalPoint(GeoPoint{0.005, 0.005});
        // The repeated corner pulls the mean to 0.004, off the middle. The expected value is 23.5
        // / 48 of the side, the middle of a cell in a grid of 48 steps, and lies farther from the
        // outline.
        QTest::newRow("closed square takes a grid point") << kClosedSquare
                                                          << OptionalPoint(GeoPoint{0.0048958333, 0.0048958333});
        // This is 9.5 / 48 of the 0.03 extent, in the corner where the arms meet. That is the
        // widest part of the shape, so the label gets the most room there.
        QTest::newRow("L shape, centroid outside") << kLShape << OptionalPoint(GeoPoint{0.0059375, 0.0059375});
        // The three points lie on one line, so there is no interior to search and the mean of the
        // points is used.
        QTest::newRow("flat shape: centroid") << pts({{0, 0}, {0, 1}, {0, 2}}) << OptionalPoint(GeoPoint{0, 1});
    }

    void labelInteriorPoint()
    {
        QFETCH(Ring, outline);
        QFETCH(OptionalPoint, expected);
        const OptionalPoint label = map::labelInteriorPoint(outline);
        QCOMPARE(label.has_value(), expected.has_value());
        if (expected) {
            // The expected values are written to ten decimals, about 3e-12 off the exact fraction
            // for the closed square, so the default tolerance of 1e-12 would be too strict.
            QVERIFY2(near(label->latitude, expected->latitude, 1e-9) && near(label->longitude, expected->longitude, 1e-9),
                     QTest::toString(*label));
        }
    }
};

// Returns qExec's result, which is 0 when all tests pass and otherwise counts the failures, so a
// caller can add up several runners.
int runMapGeometryTests(int argc, char **argv)
{
    TestMapGeometry test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_map_geometry.moc"
