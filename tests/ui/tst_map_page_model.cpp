/*
 * Checks, through Qt Test, the rules behind a map page: what a zoom level shows, who may write,
 * the text of panels and labels, herd sums, and where labels, badges and pin cards go on the
 * screen. Many cases come as a pair, a _data slot that fills a table and a slot of the same name
 * that QTest runs once per row. Cases on the camera turn a pixel offset into a position, hand it
 * to the code under test, and turn the answer back into pixels to compare.
 */
#include "data/map/map_page_model.h"
#include "support/fixed_clock.h"
#include "data/map/screen_placement.h"
#include "ui/map_page_markers.h"
#include "ui/widgets/map/map_camera.h"

#include <QFontMetricsF>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace bovira;
using namespace bovira::map;

namespace {

// Serves both as the time of the test clock and as the time handed to withLotMoved, so "now" can
// be compared exactly. UTC keeps the host's time zone out of it.
const QDateTime kModelNow(QDate(2024, 6, 30), QTime(15, 0), Qt::UTC);
// Latitude comes first in a GeoPoint, the reverse of the longitude-first pairs in the GeoJSON
// below. The camera is centred here, so offsets from it start in the middle of the view.
const GeoPoint kCentre{-20.47, -54.62};

// Builds a paddock outline as the text a row stores. The arguments come as west, south, east,
// north, and swapping two of them still compiles, since all four are doubles.
QString modelSquareJson(double west, double south, double east, double north)
{
    // Each pair is longitude, then latitude, and the fifth point repeats the first, as a GeoJSON
    // ring has to be closed. Chained arg calls fill %1 to %4 in turn, each replacing every place
    // of its number.
    return QStringLiteral("{\"type\":\"Polygon\",\"coordinates\":[[[%1,%2],[%3,%2],[%3,%4],[%1,%4],[%1,%2]]]}")
        .arg(west, 0, 'f', 6)
        .arg(south, 0, 'f', 6)
        .arg(east, 0, 'f', 6)
        .arg(north, 0, 'f', 6);
}

// Gives the four corners from the south-west round to the north-west, without repeating the first,
// unlike the closed ring in modelSquareJson. The side is twice halfDegrees: 0.002 gives a square
// 0.004 degrees wide.
Ring squareRing(const GeoPoint &centre, double halfDegrees)
{
    // The square is one in degrees. On the screen its sides may differ a little, so cases rely
    // only on it being roomy or tiny, not on its exact pixels.
    return {GeoPoint{centre.latitude - halfDegrees, centre.longitude - halfDegrees},
            GeoPoint{centre.latitude - halfDegrees, centre.longitude + halfDegrees},
            GeoPoint{centre.latitude + halfDegrees, centre.longitude + halfDegrees},
            GeoPoint{centre.latitude + halfDegrees, centre.longitude - halfDegrees}};
}

// An active animal of farm F1. Without a paddock argument it belongs to the farm but to no
// paddock, and a weight of nullopt means not weighed, which still counts as a head.
db::CattleRow animal(const QString &id, const QString &sex, std::optional<double> kg,
                     std::optional<QString> paddock = std::nullopt)
{
    // The braces value-initialise the row, so fields not set below hold their defaults. Cases that
    // compare whole rows, such as movedCopies, depend on that.
    db::CattleRow row{};
    row.id = id;
    row.uid = id.toUpper();
    row.farmId = QStringLiteral("F1");
    row.sex = sex;
    row.status = QStringLiteral("active");
    row.currentWeightKg = kg;
    row.currentPaddockId = paddock;
    return row;
}

// The area is marked as manual only when one is given, so the two area fields can't contradict
// each other.
db::ModuleRow module(const QString &id, const QString &name, std::optional<double> usable = std::nullopt)
{
    db::ModuleRow row{};
    row.id = id;
    row.farmId = QStringLiteral("F1");
    row.name = name;
    row.usableAreaManual = usable.has_value();
    row.usableAreaHa = usable;
    return row;
}

// moduleId is what ties animals to a module here: animal() sets a paddock but no module, so a
// module's sums have to go through its paddocks.
db::PaddockRow paddock(const QString &id, const QString &moduleId, std::optional<double> area,
                       std::optional<QString> geometry = std::nullopt)
{
    db::PaddockRow row{};
    row.id = id;
    row.moduleId = moduleId;
    row.farmId = QStringLiteral("F1");
    // The shown name is made from the id, "P2" becoming "Piquete P2", which is the text the
    // stocking and moving cases expect.
    row.name = QStringLiteral("Piquete ") + id;
    row.areaHa = area;
    row.geometryJson = geometry;
    return row;
}

// A camera of 800 x 600 at zoom 16 over the farm.
mapview::MapCamera camera()
{
    // Each call makes an equal camera, so pixels worked out with one may be compared with pixels
    // from another. Changing the zoom or the size here shifts the ground under the pixel cases
    // below.
    return mapview::MapCamera(kCentre, 16, QSizeF(800, 600));
}

// Gives the position that lies delta pixels from point, with y growing downwards, so a negative y
// is further up. The way through degrees and back costs a little rounding, which is why cases
// compare with a tolerance of 0.01 pixels or stay a hair off a limit.
GeoPoint offsetOnScreen(const GeoPoint &point, const QPointF &delta)
{
    const mapview::MapCamera c = camera();
    return c.screenToGeo(c.geoToScreen(point) + delta);
}

} // namespace

// QTest keeps the cells of a table as meta types, so types of our own used as columns are declared
// here. The macro has to stand outside any namespace and before the first use of the type in a
// table.
Q_DECLARE_METATYPE(LotLod)
Q_DECLARE_METATYPE(std::optional<QPointF>)

class TestMapPageModel : public QObject
{
    Q_OBJECT

private:
    // Owned here so that a clock lives from init to cleanup.
    std::unique_ptr<test::FixedClock> m_clock;

private Q_SLOTS:
    // QTest calls init before and cleanup after each test row, so a row can't inherit a clock from
    // the one before. The reset in cleanup matters for the order as well: make_unique builds the
    // new clock before the assignment would drop an old one, and without the reset two would exist
    // for a moment.
    void init() { m_clock = std::make_unique<test::FixedClock>(kModelNow); }
    void cleanup() { m_clock.reset(); }

    void zoomDecidesPinsAndLabels_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<LotLod>("lod");
        QTest::addColumn<bool>("moduleLabels");
        QTest::addColumn<bool>("paddockLabels");
        // The rows sit on both sides of the limits: pins appear at 13 and become full at 15,
        // module names come at 13 and paddock names at 14. A limit itself belongs to the higher
        // step, so 13 is compact already while 12.99 is hidden.
        QTest::newRow("12.99") << 12.99 << LotLod::hidden << false << false;
        QTest::newRow("13") << 13.0 << LotLod::compact << true << false;
        QTest::newRow("14") << 14.0 << LotLod::compact << true << true;
        QTest::newRow("14.99") << 14.99 << LotLod::compact << true << true;
        QTest::newRow("15") << 15.0 << LotLod::full << true << true;
        // NaN fails every ordered comparison. That fits full pins where the code asks whether the
        // zoom is below a limit, and no labels where it asks whether a limit is reached. Turning
        // such a comparison round would change this row.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << LotLod::full << false << false;
    }

    void zoomDecidesPinsAndLabels()
    {
        QFETCH(double, zoom);
        QFETCH(LotLod, lod);
        QFETCH(bool, moduleLabels);
        QFETCH(bool, paddockLabels);
        QCOMPARE(lotLodForZoom(zoom), lod);
        QCOMPARE(labelZoomFor(zoom).modules, moduleLabels);
        QCOMPARE(labelZoomFor(zoom).paddocks, paddockLabels);
    }

    // The role counts without regard to case, and viewer and worker may not write.
    void roleRule_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("mayWrite");
        QTest::newRow("owner") << "owner" << true << true;
        QTest::newRow("manager in capitals") << "MANAGER" << true << true;
        QTest::newRow("Manager") << "Manager" << true << true;
        QTest::newRow("empty role") << "" << true << true;
        QTest::newRow("viewer") << "viewer" << true << false;
        QTest::newRow("worker") << "worker" << true << false;
        // A farm missing from the list may be written to, even though this row names a viewer: the
        // role never reaches the call, as the list handed over is empty.
        QTest::newRow("farm not listed") << "viewer" << false << true;
    }

    void roleRule()
    {
        QFETCH(QString, role);
        QFETCH(bool, listed);
        QFETCH(bool, mayWrite);
        db::FarmRow farm{};
        farm.id = QStringLiteral("F1");
        farm.name = QStringLiteral("Boa Vista");
        farm.myRole = role;
        // The role only matters through the farm's row, so an unlisted farm is tested by leaving
        // the list empty.
        const QList<db::FarmRow> farms = listed ? QList<db::FarmRow>{farm} : QList<db::FarmRow>{};
        QCOMPARE(canWriteGeometry(farms, QStringLiteral("F1")), mayWrite);
    }

    void stockingLine_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("withModule");
        QTest::addColumn<QString>("expected");
        // The sum behind these rows is (5103 + 450) / 450 = 12.34 UA. The farm line counts all 30
        // animals, those without a weight too, which add heads but no UA.
        QTest::newRow("farm") << "" << "" << true
                              << "Lotação fazenda: 12.34 UA — 30 cabeça(s) · toque módulo/piquete p/ detalhe";
        // The farm line needs at least one module: with none there is no line, although the same
        // 30 animals are passed.
        QTest::newRow("no module, no line") << "" << "" << false << "<none>";
        // 12.34 UA on 10 ha is 1.234, shown as 1.23 UA/ha. Only the two animals in P1 count, as P1
        // belongs to M1 and the other 28 have no paddock.
        QTest::newRow("module") << "module" << "M1" << true << "Lotação: Módulo 1: 10.00 ha — 12.34 UA (1.23 UA/ha) — 2 cabeça(s)";
        // A selection whose id isn't in the lists gives no line, rather than falling back to the
        // farm's.
        QTest::newRow("module missing") << "module" << "M9" << true << "<none>";
        // The same 12.34 UA on the paddock's own 5 ha is 2.468, shown as 2.47.
        QTest::newRow("paddock with area") << "paddock" << "P1" << true
                                           << "Lotação: Piquete P1: 5.00 ha — 12.34 UA (2.47 UA/ha) — 2 cabeça(s)";
        // Without an area both the area and the rate per hectare become dashes, as there is
        // nothing to divide by. A sum of zero is written 0.0, with one decimal, while 12.34 keeps
        // two.
        QTest::newRow("paddock without area") << "paddock" << "P2" << true
                                              << "Lotação: Piquete P2: — ha — 0.0 UA (— UA/ha) — 0 cabeça(s)";
    }

    void stockingLine()
    {
        QFETCH(QString, kind);
        QFETCH(QString, id);
        QFETCH(bool, withModule);
        QFETCH(QString, expected);
        // 12.34 UA on two animals in P1 (5103 kg and 450 kg), 28 without a weight.
        QList<db::CattleRow> cattle{animal(QStringLiteral("a"), QStringLiteral("M"), 5103, QStringLiteral("P1")),
                                    animal(QStringLiteral("b"), QStringLiteral("F"), 450, QStringLiteral("P1"))};
        // These animals have neither weight nor paddock, so they show up in the farm's head count
        // and nowhere else.
        for (int i = 0; i < 28; ++i)
            cattle << animal(QStringLiteral("x%1").arg(i), QStringLiteral("F"), std::nullopt);
        const QList<db::ModuleRow> modules =
            withModule ? QList<db::ModuleRow>{module(QStringLiteral("M1"), QStringLiteral("Módulo 1"), 10.0)}
                       : QList<db::ModuleRow>{};
        const QList<db::PaddockRow> paddocks{paddock(QStringLiteral("P1"), QStringLiteral("M1"), 5.0),
                                             paddock(QStringLiteral("P2"), QStringLiteral("M1"), std::nullopt)};
        const std::optional<QString> line = stockingPanelText(MapSelection{kind, id}, modules, paddocks, cattle);
        QCOMPARE(line.value_or(QStringLiteral("<none>")), expected);
    }

    void numbersAndLabels()
    {
        // shortDecimal keeps at least one decimal and drops a needless second one: 3 becomes 3.0,
        // 1.5 stays 1.5, 0.35 keeps both. twoDecimals pads to two in any case.
        QCOMPARE(shortDecimal(3), QStringLiteral("3.0"));
        QCOMPARE(shortDecimal(12.5), QStringLiteral("12.5"));
        QCOMPARE(shortDecimal(0.35), QStringLiteral("0.35"));
        QCOMPARE(shortDecimal(1.5), QStringLiteral("1.5"));
        QCOMPARE(twoDecimals(1.5), QStringLiteral("1.50"));
        QCOMPARE(shapeLabelSubtitle(12.5, 40), QStringLiteral("12.50 ha · 40 cab"));
        QCOMPARE(shapeLabelSubtitle(12.3456, 7), QStringLiteral("12.35 ha · 7 cab"));
        // A head count of zero is left off, together with its separator; with no area either, the
        // subtitle is empty.
        QCOMPARE(shapeLabelSubtitle(12.3456, 0), QStringLiteral("12.35 ha"));
        QCOMPARE(shapeLabelSubtitle(std::nullopt, 0), QString());
        // The number of layers shown appears only when some are off. None shown still gives (0),
        // so zero isn't treated as nothing to say.
        QCOMPARE(layersMenuLabel(5, 5), QStringLiteral("Camadas"));
        QCOMPARE(layersMenuLabel(3, 5), QStringLiteral("Camadas (3)"));
        QCOMPARE(layersMenuLabel(0, 5), QStringLiteral("Camadas (0)"));
        // The daily gain has three decimals, so 0.5 is written 0.500.
        QCOMPARE(lotGainLine(0.5, QStringLiteral("seca"), QStringLiteral("sem cocho")),
                 QStringLiteral("GMD 0.500 kg/d · seca · sem cocho"));
    }

    void lotPanelLines_data()
    {
        QTest::addColumn<QString>("sex");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("expected");
        // The parts come in a fixed order, sign of the sex, name, U1, tag, and a missing part
        // takes its separator with it.
        QTest::newRow("named male with tag") << "M" << "Estrela" << "123" << "♂ Estrela · U1 · 123";
        QTest::newRow("unnamed female") << "F" << "" << "" << "♀ U1";
        QTest::newRow("unnamed with tag") << "" << "" << "77" << "U1 · 77";
    }

    void lotPanelLines()
    {
        QFETCH(QString, sex);
        QFETCH(QString, name);
        QFETCH(QString, tag);
        QFETCH(QString, expected);
        // The struct takes its strings as id, uid, name, sex, tag, while the table starts with
        // sex. Since they are all QString, a swap compiles and would only show up in the text.
        QCOMPARE(lotAnimalLine(HerdLotAnimal{QStringLiteral("a"), QStringLiteral("U1"), name, sex, tag}), expected);
    }

    void lotPlace()
    {
        HerdLot lot;
        // Without a paddock name there is no arrow at all. With a paddock but no module, a dash
        // holds the module's place, so the paddock still reads as the second part.
        QCOMPARE(lotPlaceLine(lot), QStringLiteral("Sem piquete"));
        lot.paddockName = QStringLiteral("P1");
        QCOMPARE(lotPlaceLine(lot), QStringLiteral("— → P1"));
        lot.moduleName = QStringLiteral("Módulo 1");
        QCOMPARE(lotPlaceLine(lot), QStringLiteral("Módulo 1 → P1"));
    }

    void movedCopies_data()
    {
        QTest::addColumn<bool>("samePaddock");
        QTest::addColumn<QString>("paddockModuleName");
        QTest::addColumn<QString>("moduleName");
        QTest::addColumn<bool>("entryIsNow");
        QTest::newRow("into another paddock") << false << "Módulo 2" << "Módulo 2" << true;
        // A target paddock that carries no module name leaves the animal's old name standing,
        // though its module id is still replaced by the paddock's.
        QTest::newRow("paddock without module name keeps the animal's") << false << "" << "Antigo" << true;
        // The animal goes from P1 to P2 in each row, so it is the flag handed over, not a
        // comparison of paddocks, that decides whether the entry time is kept.
        QTest::newRow("inside its own paddock keeps the entry time") << true << "Módulo 2" << "Módulo 2" << false;
    }

    void movedCopies()
    {
        QFETCH(bool, samePaddock);
        QFETCH(QString, paddockModuleName);
        QFETCH(QString, moduleName);
        QFETCH(bool, entryIsNow);
        db::CattleRow moved = animal(QStringLiteral("a"), QStringLiteral("M"), 300, QStringLiteral("P1"));
        moved.moduleName = QStringLiteral("Antigo");
        // Three days back, so an entry time that was kept can't be mistaken for one set to now.
        moved.paddockEnteredAt = kModelNow.addDays(-3);
        moved.mapLotLocked = true;
        // The animal not named in the move. It shares the old paddock P1, which shows that the ids
        // pick the rows, not the paddock.
        const db::CattleRow other = animal(QStringLiteral("b"), QStringLiteral("F"), 300, QStringLiteral("P1"));
        db::PaddockRow target = paddock(QStringLiteral("P2"), QStringLiteral("M2"), 3);
        // The target lies in another farm than the animal, so the check on farmId fails if the
        // move forgets to take the farm along.
        target.farmId = QStringLiteral("F2");
        target.moduleName = paddockModuleName;
        const QList<db::CattleRow> after = withLotMoved({moved, other}, {QStringLiteral("a")}, target,
                                                        GeoPoint{-20.1, -54.2}, QStringLiteral("L9"), kModelNow, samePaddock);
        QCOMPARE(after.size(), 2);
        // The answer keeps the order and the size of the list, and a row that isn't moved comes
        // back equal in every field compared.
        QCOMPARE(after.at(1), other);
        const db::CattleRow &row = after.at(0);
        QCOMPARE(row.farmId, QStringLiteral("F2"));
        QCOMPARE(row.currentPaddockId, std::optional<QString>(QStringLiteral("P2")));
        QCOMPARE(row.paddockName, std::optional<QString>(QStringLiteral("Piquete P2")));
        QCOMPARE(row.moduleId, std::optional<QString>(QStringLiteral("M2")));
        QCOMPARE(row.moduleName, std::optional<QString>(moduleName));
        QCOMPARE(row.mapLat, std::optional<double>(-20.1));
        QCOMPARE(row.mapLng, std::optional<double>(-54.2));
        QCOMPARE(row.mapLotId, std::optional<QString>(QStringLiteral("L9")));
        // Moving a lot leaves its lock as it was; the lock is changed through withLotLocked alone.
        QVERIFY(row.mapLotLocked);
        QCOMPARE(row.paddockEnteredAt, std::optional<QDateTime>(entryIsNow ? kModelNow : kModelNow.addDays(-3)));

        // Works on the result of the move and locks only b. The moved animal must come out
        // unchanged, so one edit can be stacked on the other.
        const QList<db::CattleRow> locked = withLotLocked(after, {QStringLiteral("b")}, true);
        QVERIFY(locked.at(1).mapLotLocked);
        QCOMPARE(locked.at(0), after.at(0));
    }

    void tallies()
    {
        const QList<db::CattleRow> cattle{animal(QStringLiteral("a"), QStringLiteral("M"), 450, QStringLiteral("P1")),
                                          animal(QStringLiteral("b"), QStringLiteral("M"), 225, QStringLiteral("P1")),
                                          animal(QStringLiteral("c"), QStringLiteral(""), std::nullopt,
                                                 QStringLiteral("P1")),
                                          animal(QStringLiteral("d"), QStringLiteral("F"), 300, QStringLiteral("P1")),
                                          animal(QStringLiteral("e"), QStringLiteral("F"), 300, QStringLiteral("P2")),
                                          animal(QStringLiteral("f"), QStringLiteral("F"), 300)};
        const QHash<QString, PaddockTally> tallies = tallyByPaddock(cattle);
        // Paddocks P1 and P2 get an entry; animal f has no paddock and makes none.
        QCOMPARE(tallies.size(), 2);
        // P1 holds a, b, c and d. Their weights give (450 + 225 + 300) / 450 = 2.1667, rounded to
        // 2.17; c has no weight and adds nothing to that sum, yet is one of the four animals.
        QCOMPARE(tallies.value(QStringLiteral("P1")), (PaddockTally{1, 4, 3, 2.17}));
        // The sums made in one pass over the herd must equal those made for one paddock alone, the
        // rounding included. A change to either function has to be made in both.
        QCOMPARE(tallies.value(QStringLiteral("P1")), countForPaddock(cattle, QStringLiteral("P1")));
        QCOMPARE(tallies.value(QStringLiteral("P2")), countForPaddock(cattle, QStringLiteral("P2")));
    }

    void midpoints()
    {
        const QList<GeoPoint> line{GeoPoint{0, 0}, GeoPoint{2, 4}};
        // One edge from (0,0) to (2,4) has its middle at (1,2). The number in front is the index
        // of the point the edge starts from.
        QCOMPARE(edgeMidpoints(line, false), (QList<EdgeMidpoint>{EdgeMidpoint{0, GeoPoint{1, 2}}}));
        const QList<GeoPoint> triangle{GeoPoint{0, 0}, GeoPoint{2, 0}, GeoPoint{0, 2}};
        const QList<EdgeMidpoint> closed = edgeMidpoints(triangle, true);
        QCOMPARE(closed.size(), 3);
        // The closing edge runs from the last point (0,2) back to (0,0), so its middle is (0,1)
        // and its index 2. Left open, the same three points have two edges only.
        QCOMPARE(closed.last(), (EdgeMidpoint{2, GeoPoint{0, 1}}));
        QCOMPARE(edgeMidpoints(triangle, false).size(), 2);
        // A single point has no edge even when the shape counts as closed; otherwise it would get
        // a middle between itself and itself.
        QVERIFY(edgeMidpoints({GeoPoint{1, 1}}, true).isEmpty());
    }

    void centring()
    {
        // With nothing to centre on there is no point at all, so a caller has to test the result
        // before using it.
        QCOMPARE(centringPoint({}, {}, {}), std::nullopt);
        // Taking the ring's five points as written, the first corner counts twice: latitude (-20 -
        // 20 - 19 - 19 - 20) / 5 = -19.6 and longitude -53.6, a little off the square's true
        // middle of -19.5 and -53.5.
        db::PaddockRow p = paddock(QStringLiteral("P1"), QStringLiteral("M1"), 1, modelSquareJson(-54.0, -20.0, -53.0, -19.0));
        db::CattleRow placed = animal(QStringLiteral("a"), QStringLiteral("M"), 300);
        placed.mapLat = -10.0;
        placed.mapLng = -50.0;
        // The paddock's centroid is the mean of its closed ring's five points.
        const std::optional<GeoPoint> centroid = centroidOf(polygonRingFromGeoJson(p.geometryJson));
        QVERIFY(centroid);
        const std::optional<GeoPoint> centre = centringPoint({p}, {}, {placed});
        QVERIFY(centre);
        // The paddock's centroid and the animal's position weigh the same, one half each. With a
        // centroid of -19.6 and -53.6 the centre is -14.8 and -51.8.
        QCOMPARE(centre->latitude, (centroid->latitude - 10.0) / 2);
        QCOMPARE(centre->longitude, (centroid->longitude - 50.0) / 2);
    }

    void hitTests()
    {
        // The larger square, 0.02 degrees wide. The next one, half as wide, lies wholly inside it,
        // so the point tested is in both and only the order of the list can decide.
        const db::PaddockRow below = paddock(QStringLiteral("P1"), QStringLiteral("M1"), 1,
                                             modelSquareJson(-54.63, -20.48, -54.61, -20.46));
        const db::PaddockRow above = paddock(QStringLiteral("P2"), QStringLiteral("M1"), 1,
                                             modelSquareJson(-54.625, -20.475, -54.615, -20.465));
        db::PaddockRow thin = paddock(QStringLiteral("P3"), QStringLiteral("M1"), 1);
        // A ring of two points encloses nothing. It comes last in the list and so would win if it
        // could be hit.
        thin.geometryJson = QStringLiteral("{\"type\":\"Polygon\",\"coordinates\":[[[-54.62,-20.47],[-54.6,-20.4]]]}");
        const GeoPoint inBoth{-20.47, -54.62};
        // The later one of two overlapping paddocks wins; a cached ring is used.
        QCOMPARE(hitPaddockAt(inBoth, {below, above, thin}, {})->id, QStringLiteral("P2"));
        QHash<QString, Ring> rings;
        // An empty ring in the cache stands in for P2's own geometry, which does hold the point.
        // That P1 wins now shows that the cache goes before the row's text, so a stale entry would
        // mislead the hit test.
        rings.insert(QStringLiteral("P2"), {});
        QCOMPARE(hitPaddockAt(inBoth, {below, above}, rings)->id, QStringLiteral("P1"));
        QCOMPARE(hitPaddockAt(GeoPoint{-21, -55}, {below, above}, {}), std::nullopt);
    }

    // ---- label spreading on a camera -------------------------------------------------

    void spreading_data()
    {
        // The table gives two labels: whether each is a module's, the second's offset from the
        // first, the half side of their rings, and the move expected of each. A negative half side
        // asks for a ring of two points.
        QTest::addColumn<bool>("firstModule");
        QTest::addColumn<bool>("secondModule");
        QTest::addColumn<QPointF>("secondOffset");
        QTest::addColumn<double>("ringHalf");
        QTest::addColumn<QPointF>("firstMove");
        QTest::addColumn<QPointF>("secondMove");
        // 0.002 degrees is about 190 pixels at zoom 16: room to move.
        QTest::newRow("two paddocks on one point") << false << false << QPointF(0, 0) << 0.002 << QPointF(0, -19)
                                                   << QPointF(0, 19);
        // Below the paddock, the module needs a second pass to get past it.
        QTest::newRow("module below a paddock goes up") << false << true << QPointF(0, 10) << 0.002
                                                        << QPointF(0, 24) << QPointF(0, -24);
        // The labels end at -14 and 24, again 38 apart with the module on top. Its place in the
        // list doesn't matter, as here it comes first and in the row before second.
        QTest::newRow("module above a paddock goes up") << true << false << QPointF(0, 10) << 0.002
                                                        << QPointF(0, -14) << QPointF(0, 14);
        // At this distance the labels are left alone. The tiny surplus keeps the way through
        // degrees and back from bringing them under 80 pixels; the 34 in the next row has it for
        // the same reason.
        QTest::newRow("80 pixels apart") << false << false << QPointF(80.000001, 0) << 0.002 << QPointF()
                                         << QPointF();
        QTest::newRow("34 pixels apart") << false << false << QPointF(0, 34.000001) << 0.002 << QPointF()
                                         << QPointF();
        // Half a pixel of room: no move keeps a label inside its paddock.
        QTest::newRow("no room to move") << false << false << QPointF(0, 0) << 0.000002 << QPointF() << QPointF();
        // Two points bound no area, so they don't hold a label back, and the moves equal those of
        // the first row with its roomy ring.
        QTest::newRow("a ring of two points lets it go anywhere") << false << false << QPointF(0, 0) << -1.0
                                                                  << QPointF(0, -19) << QPointF(0, 19);
    }

    void spreading()
    {
        QFETCH(bool, firstModule);
        QFETCH(bool, secondModule);
        QFETCH(QPointF, secondOffset);
        QFETCH(double, ringHalf);
        QFETCH(QPointF, firstMove);
        QFETCH(QPointF, secondMove);
        const GeoPoint first = kCentre;
        const GeoPoint second = offsetOnScreen(kCentre, secondOffset);
        const auto ringAround = [ringHalf](const GeoPoint &point) {
            // The second point is a whole degree to the north, so the two points differ clearly
            // and the ring is short of a third, not collapsed onto one spot.
            return ringHalf < 0 ? Ring{point, GeoPoint{point.latitude + 1, point.longitude}}
                                : squareRing(point, ringHalf);
        };
        const QList<GeoPoint> spread = mappage::spreadLabelPoints(
            {mappage::LabelPlacement{firstModule, first, ringAround(first)},
             mappage::LabelPlacement{secondModule, second, ringAround(second)}},
            camera());
        QCOMPARE(spread.size(), 2);
        const mapview::MapCamera c = camera();
        // Moves are measured in pixels against the position the label began at, so the second
        // label's own offset doesn't enter into the figure.
        const QPointF firstMoved = c.geoToScreen(spread.at(0)) - c.geoToScreen(first);
        const QPointF secondMoved = c.geoToScreen(spread.at(1)) - c.geoToScreen(second);
        QVERIFY2(std::abs(firstMoved.x() - firstMove.x()) < 0.01 && std::abs(firstMoved.y() - firstMove.y()) < 0.01,
                 qPrintable(QStringLiteral("first moved by %1, %2").arg(firstMoved.x()).arg(firstMoved.y())));
        QVERIFY2(std::abs(secondMoved.x() - secondMove.x()) < 0.01
                     && std::abs(secondMoved.y() - secondMove.y()) < 0.01,
                 qPrintable(QStringLiteral("second moved by %1, %2").arg(secondMoved.x()).arg(secondMoved.y())));
    }

    // A label over a pin or point goes just above or below it, the nearer
    // first, inside its shape; where its shape has no room for it there, it
    // is left out. Badges go above what they meet.
    void spreadingOffPins_data()
    {
        QTest::addColumn<QPointF>("labelOffset");
        QTest::addColumn<double>("ringHalf");
        // An empty optional means the label is left out, whereas a move of (0, 0) means it is
        // shown where it was. The two must not be mixed up in new rows.
        QTest::addColumn<std::optional<QPointF>>("move");
        using Move = std::optional<QPointF>;
        // A pin card of 64 x 40 at the centre; a paddock label of 120 x 36.
        // Just above: 20 + 18 + 2 = 40 pixels over the pin's centre.
        QTest::newRow("on the pin goes up") << QPointF(0, 0) << 0.002 << Move(QPointF(0, -40));
        // Below, the label has to stand at 40 from the pin's centre, which is 35 pixels from where
        // it starts at 5; above would cost 45. In the row before, both cost 40 and up wins.
        QTest::newRow("a little below goes down") << QPointF(0, 5) << 0.002 << Move(QPointF(0, 35));
        // Half heights of 20 and 18 make 38, so at 38.5 the two don't meet. The gap of 2 pixels is
        // added when a label has to move, but not asked of one that is clear already.
        QTest::newRow("clear of the pin stays") << QPointF(0, -38.5) << 0.002 << Move(QPointF(0, 0));
        // Sideways the half widths are 32 and 60, together 92, so 92.5 is just clear.
        QTest::newRow("beside the pin stays") << QPointF(92.5, 0) << 0.002 << Move(QPointF(0, 0));
        // A paddock too small on screen for the label off the pin: it is
        // left out, neither under the pin nor out of its paddock.
        QTest::newRow("no room in its paddock") << QPointF(0, 0) << 0.00005 << Move();
        QTest::newRow("no room, a little below") << QPointF(0, 5) << 0.00005 << Move();
    }

    void spreadingOffPins()
    {
        QFETCH(QPointF, labelOffset);
        QFETCH(double, ringHalf);
        QFETCH(std::optional<QPointF>, move);
        const mapview::MapCamera c = camera();
        const QPointF pin = c.geoToScreen(kCentre);
        // A QRectF starts at its top left corner, so half of 64 x 40 is taken off the pin's
        // centre.
        const QList<QRectF> obstacles{QRectF(pin - QPointF(32, 20), QSizeF(64, 40))};
        const GeoPoint label = offsetOnScreen(kCentre, labelOffset);
        // Unlike spreadLabelPoints, placeLabels answers with optionals, one for each entry in the
        // same order, so a label left out keeps its slot.
        const QList<std::optional<GeoPoint>> placed = mappage::placeLabels(
            {mappage::LabelPlacement{false, label, squareRing(label, ringHalf), mappage::kPaddockLabelSize}}, c,
            obstacles);
        QCOMPARE(placed.size(), 1);
        // Settles first whether the label is shown at all, since the comparison of moves below
        // reads both optionals.
        QCOMPARE(placed.at(0).has_value(), move.has_value());
        if (!move)
            return;
        const QPointF moved = c.geoToScreen(*placed.at(0)) - c.geoToScreen(label);
        QVERIFY2(std::abs(moved.x() - move->x()) < 0.01 && std::abs(moved.y() - move->y()) < 0.01,
                 qPrintable(QStringLiteral("moved by %1, %2").arg(moved.x()).arg(moved.y())));
    }

    // Labels that meet a pin or an earlier label where no move keeps them
    // near their shape are left out; earlier labels win.
    void labelsLeftOutForWantOfRoom()
    {
        const mapview::MapCamera c = camera();
        const QPointF centre = c.geoToScreen(kCentre);
        const QSizeF card = mappage::pinCardSize(LotLod::compact);
        // A block of pins far wider and taller than a label's reach.
        QList<QRectF> block;
        // Nine rows of seven cards with 8 pixels between them, centred on the label. A label 36
        // pixels high can't slip into a gap that narrow.
        for (int row = -4; row <= 4; ++row) {
            for (int column = -3; column <= 3; ++column)
                block.append(map::boxAround(centre + QPointF(column * (card.width() + 8), row * (card.height() + 8)),
                                            card));
        }
        // Tiny on purpose: it pins the label to its spot here, and does the same for the module
        // that comes first below.
        const Ring small = squareRing(kCentre, 0.00005);
        const QList<std::optional<GeoPoint>> hemmed = mappage::placeLabels(
            {mappage::LabelPlacement{false, kCentre, small, mappage::kPaddockLabelSize}}, c, block);
        QCOMPARE(hemmed.size(), 1);
        QVERIFY(!hemmed.at(0));

        // Thirty labels on one spot, no pins, the first (a module) of a tiny
        // shape, the others of shapes that do not bound them: the first
        // stays, the others go round it, a step at most from where the
        // spreading put them, none over another; those with no spot left are
        // not shown.
        QList<mappage::LabelPlacement> entries{
            mappage::LabelPlacement{true, kCentre, small, mappage::kModuleLabelSize}};
        // An empty ring sets no bounds, so these labels may go round the first one. Together with
        // it they make 30.
        for (int i = 0; i < 29; ++i)
            entries.append(mappage::LabelPlacement{false, kCentre, {}, mappage::kPaddockLabelSize});
        const QList<std::optional<GeoPoint>> placed = mappage::placeLabels(entries, c, {});
        // The spreading alone, worked out again from the same entries, gives the spots from which
        // each label's further move is measured below.
        const QList<GeoPoint> spread = mappage::spreadLabelPoints(entries, c);
        QCOMPARE(placed.size(), entries.size());
        QVERIFY(placed.at(0));
        // The module is first in the list and nothing can push it away, so it stays exactly at the
        // centre.
        QCOMPARE(c.geoToScreen(*placed.at(0)), centre);
        QList<QRectF> boxes;
        int shown = 0;
        for (qsizetype i = 0; i < placed.size(); ++i) {
            // A label left out has no box, so it neither has to be near anything nor blocks the
            // ones after it.
            if (!placed.at(i))
                continue;
            ++shown;
            const QPointF at = c.geoToScreen(*placed.at(i));
            const QPointF from = c.geoToScreen(spread.at(i));
            // How far a label may be from its spread position on each axis: its own size plus that
            // of a full card. It is tied to the constants so that it follows when they change.
            const QSizeF reach = entries.at(i).size + mappage::kFullCardSize;
            QVERIFY2(std::abs(at.x() - from.x()) <= reach.width() + 0.01
                         && std::abs(at.y() - from.y()) <= reach.height() + 0.01,
                     qPrintable(QStringLiteral("label %1 went too far").arg(i)));
            const QRectF box = map::boxAround(at, entries.at(i).size);
            // Each box is held against those shown before it, which covers every pair once. Boxes
            // that merely touch along an edge don't count as meeting.
            for (const QRectF &other : std::as_const(boxes))
                QVERIFY2(!box.intersects(other), qPrintable(QStringLiteral("label %1 over another").arg(i)));
            boxes.append(box);
        }
        // The exact number isn't fixed, as it hangs on the search. Some have to find room and some
        // must be left out, or the case would prove nothing about either.
        QVERIFY2(shown > 3 && shown < entries.size(), qPrintable(QString::number(shown)));
    }

    // A badge's two counts show whole, up to "99+" each: the badge is
    // wider where they need it.
    void badgeCountsFit_data()
    {
        QTest::addColumn<int>("males");
        QTest::addColumn<int>("females");
        // 1: the usual size, 0: wider, -1: as the font needs.
        QTest::addColumn<int>("usualSize");
        QTest::newRow("3 and 2") << 3 << 2 << 1;
        // Whether two digits twice fit the usual badge depends on the fonts of the machine, so
        // this row checks the fit but not the size.
        QTest::newRow("10 and 10") << 10 << 10 << -1;
        // Both numbers lie above 99 and are shown as 99+, so 150 and 400 ask for the same width,
        // and that no longer fits the usual badge.
        QTest::newRow("99+ and 99+") << 150 << 400 << 0;
    }

    void badgeCountsFit()
    {
        QFETCH(int, males);
        QFETCH(int, females);
        QFETCH(int, usualSize);
        const mappage::BadgeLayout layout = mappage::badgeLayout(mappage::PaddockBadgeData{males, females});
        // Measured in the size and weight that the badge constants name, as other metrics would
        // judge the widths wrongly. Fonts need a QGuiApplication, which has to exist before this
        // case runs.
        const QFontMetricsF metrics([] {
            QFont font;
            font.setPixelSize(mappage::kBadgeFontPixels);
            font.setBold(true);
            return font;
        }());
        QVERIFY(layout.malesWidth >= metrics.horizontalAdvance(map::formatLotCount(males)));
        QVERIFY(layout.femalesWidth >= metrics.horizontalAdvance(map::formatLotCount(females)));
        // Frame and padding on both sides.
        QVERIFY(layout.width <= layout.size.width() - 2 - 2 * mappage::kBadgePadding);
        // A badge grows in width only; the spots worked out for badges elsewhere count on its
        // fixed height.
        QCOMPARE(layout.size.height(), mappage::kBadgeSize.height());
        if (usualSize >= 0)
            QCOMPARE(layout.size == mappage::kBadgeSize, usualSize == 1);
    }

    void badgesClearOfObstacles_data()
    {
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<QList<QRectF>>("obstacles");
        QTest::addColumn<std::optional<QPointF>>("expected");
        const QSizeF pin(64, 40);
        using Spot = std::optional<QPointF>;
        // The badge covers 64 to 136 across and 86 to 114 down, well away from the pin at 200, and
        // so keeps its spot.
        QTest::newRow("nothing in the way") << QPointF(100, 100) << QList<QRectF>{QRectF(QPointF(200, 200), pin)}
                                            << Spot(QPointF(100, 100));
        // Badge 72 x 28: its centre 14 + 2 above the pin's top.
        QTest::newRow("on a pin") << QPointF(100, 100) << QList<QRectF>{QRectF(QPointF(68, 80), pin)}
                                  << Spot(QPointF(100, 64));
        // Over the pin alone the badge would stand at 64 and cover 50 to 78, into the label that
        // spans 40 to 76. It goes on up to 40 - 16 = 24.
        QTest::newRow("on a pin under a label")
            << QPointF(100, 100) << QList<QRectF>{QRectF(QPointF(68, 80), pin), QRectF(QPointF(40, 40), QSizeF(120, 36))}
            << Spot(QPointF(100, 24));
        // Too far up past a column of pins: below them.
        QTest::newRow("under a column of pins")
            << QPointF(100, 100)
            << QList<QRectF>{QRectF(QPointF(68, 80), pin), QRectF(QPointF(68, 40), pin), QRectF(QPointF(68, 0), pin)}
            << Spot(QPointF(100, 136));
        // Pins far around it: the nearest clear spot is further than the
        // badge may go.
        QList<QRectF> stack;
        // Seven rows of five pins without gaps cover -60 to 260 across and -40 to 240 down. The
        // nearest clear centres, straight up or down, are 156 pixels off.
        for (int row = -3; row <= 3; ++row) {
            for (int column = -2; column <= 2; ++column)
                stack.append(QRectF(QPointF(68 + column * 64, 80 + row * 40), pin));
        }
        QTest::newRow("no room near its spot") << QPointF(100, 100) << stack << Spot();
    }

    void badgesClearOfObstacles()
    {
        QFETCH(QPointF, centre);
        QFETCH(QList<QRectF>, obstacles);
        QFETCH(std::optional<QPointF>, expected);
        QCOMPARE(mappage::clearOfObstacles(centre, mappage::kBadgeSize, obstacles, mappage::kBadgeReach), expected);
    }

    // Two modules on the screen, side by side from the north: M with
    // paddocks A and B, N with the narrow paddock C and room of its own.
    static map::ScreenShapes twoModules()
    {
        // QPolygonF made from a rectangle gives a closed outline, corners in order, in the
        // screen's pixels.
        const auto outline = [](double x, double y, double w, double h) {
            return QPolygonF(QRectF(x, y, w, h));
        };
        // The place in this list is the shape's index, and the cases below address shapes by it: 0
        // is M, 1 A, 2 B, 3 N, 4 C. The text groups a module with its paddocks, and the last
        // number is 0 for the module and 1 for a paddock. Keep the order when adding shapes. As it
        // returns a value, QTest doesn't run this slot as a test.
        return map::ScreenShapes({{outline(0, 0, 200, 100), QStringLiteral("M"), 0},
                                  {outline(0, 0, 100, 100), QStringLiteral("M"), 1},
                                  {outline(100, 0, 100, 100), QStringLiteral("M"), 1},
                                  {outline(0, 100, 200, 100), QStringLiteral("N"), 0},
                                  {outline(0, 100, 60, 100), QStringLiteral("N"), 1}});
    }

    // A mark stands in its own shape, whole where the shape could hold it,
    // else all but a tenth of it at each side; and reaches into no other
    // shape but its module or its module's paddocks.
    void marksStandInTheirOwnShape_data()
    {
        QTest::addColumn<int>("own");
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<bool>("allowed");
        // The names follow the order of the list in twoModules, so each value is the index of its
        // shape.
        enum { M, A, B, N, C };
        const QSizeF badge(72, 28);
        const QSizeF name(140, 40);
        QTest::newRow("a badge in its paddock") << int(A) << QPointF(50, 50) << badge << true;
        // Half the badge is 36 wide, so at 64 its right edge is exactly at 100, the border with B,
        // and that still counts as inside. At 66 it reaches 102 and is refused.
        QTest::newRow("touching the outline it shares") << int(A) << QPointF(64, 50) << badge << true;
        QTest::newRow("past it into the next paddock") << int(A) << QPointF(66, 50) << badge << false;
        // The left edge would be at 34 - 36 = -2. There is no shape there to run into, but the
        // badge isn't wholly in its own, which could hold it.
        QTest::newRow("past the farm's edge") << int(A) << QPointF(34, 50) << badge << false;
        QTest::newRow("its centre in another paddock") << int(A) << QPointF(150, 50) << badge << false;
        // The lower edge is at 90 + 14 = 104, four pixels into N.
        QTest::newRow("into another module") << int(A) << QPointF(50, 90) << badge << false;
        QTest::newRow("a module's name over its paddocks") << int(M) << QPointF(100, 50) << name << true;
        // Half the name is 20 high, so it reaches down to 105 and into N. Being over A and B, as
        // in the row before, is no hindrance.
        QTest::newRow("a module's name into the next module") << int(M) << QPointF(100, 85) << name << false;
        // C is 60 wide and the badge 72, so it stands 6 over at each side, less than the tenth of
        // 7.2. Moved to 36 it stands 12 over on the right and is refused.
        QTest::newRow("wider than its paddock, a tenth past it") << int(C) << QPointF(30, 150) << badge << true;
        QTest::newRow("wider than its paddock, further past it") << int(C) << QPointF(36, 150) << badge << false;
        // A mark 120 wide stands 30 over at each side of C, while a tenth of it is only 12, so no
        // centre would do.
        QTest::newRow("far wider than its paddock") << int(C) << QPointF(30, 150) << QSizeF(120, 36) << false;
    }

    void marksStandInTheirOwnShape()
    {
        QFETCH(int, own);
        QFETCH(QPointF, centre);
        QFETCH(QSizeF, size);
        QFETCH(bool, allowed);
        const map::ScreenShapes shapes = twoModules();
        QCOMPARE(shapes.allowsMark(own, map::boxAround(centre, size)), allowed);
        // The range of centres holds every centre allowed.
        const QRectF range = shapes.centreRange(own, size);
        if (allowed)
            QVERIFY(range.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(centre));
    }

    // A badge that meets a pin goes straight above it where that is inside
    // its paddock, else to the nearest spot inside it; without one it is
    // left out.
    void badgesInTheirOwnPaddock_data()
    {
        QTest::addColumn<QList<QRectF>>("pins");
        QTest::addColumn<std::optional<QPointF>>("expected");
        using Spot = std::optional<QPointF>;
        const QSizeF pin(64, 40);
        // Paddock A is 100 x 100; the badge (72 x 28) starts at (50, 45).
        QTest::newRow("room above the pin") << QList<QRectF>{QRectF(QPointF(18, 40), pin)} << Spot(QPointF(50, 24));
        // Above would leave the paddock: below the pin, 14 + 2 under it.
        QTest::newRow("no room above") << QList<QRectF>{QRectF(QPointF(18, 20), pin)} << Spot(QPointF(50, 76));
        // The two pins leave 2 pixels between them and run past the lower edge. Beside them 18
        // pixels remain at each side, far too few for a badge 72 wide.
        QTest::newRow("no room in the paddock")
            << QList<QRectF>{QRectF(QPointF(18, 20), pin), QRectF(QPointF(18, 62), pin)} << Spot();
    }

    void badgesInTheirOwnPaddock()
    {
        QFETCH(QList<QRectF>, pins);
        QFETCH(std::optional<QPointF>, expected);
        const map::ScreenShapes shapes = twoModules();
        // The index of A in the list that twoModules makes.
        const qsizetype paddockA = 1;
        const QSizeF size = mappage::kBadgeSize;
        // The rule is asked about the whole box round a spot, not just its centre, and the range
        // bounds where centres can lie at all. Both must be made for the same shape and size, or a
        // fitting spot could be passed over.
        const std::optional<QPointF> spot = mappage::clearOfObstacles(
            QPointF(50, 45), size, map::BoxIndex(pins), mappage::kBadgeReach,
            [&](const QPointF &at) { return shapes.allowsMark(paddockA, map::boxAround(at, size)); },
            shapes.centreRange(paddockA, size));
        QCOMPARE(spot, expected);
    }

    // Labels placed with their shapes on the screen: each in its own and in
    // no other, else left out.
    void labelsInTheirOwnShape()
    {
        const mapview::MapCamera c = camera();
        const map::ScreenShapes shapes = twoModules();
        // The ring stays empty, as here the shape's outline on the screen bounds the label. Index
        // 0 is the only module these entries could name, hence the comparison.
        const auto entry = [&c](qsizetype shape, const QPointF &at, const QSizeF &size) {
            mappage::LabelPlacement placement{shape == 0, c.screenToGeo(at), {}, size};
            placement.shape = shape;
            return placement;
        };
        const QSizeF name = mappage::kPaddockLabelSize;
        // B's name (120 x 36, B 100 wide) starts in A, over a pin: it goes
        // into B, all but a tenth at each side inside, below the pin (its
        // centre 40 + 18 + 2 down); C's is far too wide for C and is left out.
        const QRectF pin(QPointF(60, 0), QSizeF(64, 40));
        // The entries name shapes 2 and 4, which are B and C.
        const QList<std::optional<GeoPoint>> placed = mappage::placeLabels(
            {entry(2, QPointF(90, 30), name), entry(4, QPointF(30, 150), name)}, c, {pin}, shapes);
        QCOMPARE(placed.size(), 2);
        QVERIFY(placed.at(0));
        const QPointF at = c.geoToScreen(*placed.at(0));
        // The name stands over B by 20 pixels in all, and a tenth of it is 12, so its centre may
        // lie from 148 to 152. Coming from 90 it stops at 148, where it still reaches over the
        // pin's right edge at 124, hence the way down to 60.
        QVERIFY2(QLineF(at, QPointF(148, 60)).length() < 0.01,
                 qPrintable(QStringLiteral("%1, %2").arg(at.x()).arg(at.y())));
        QVERIFY(!placed.at(1));
    }

    void spreadingWithoutCamera()
    {
        const QList<mappage::LabelPlacement> entries{mappage::LabelPlacement{false, kCentre, {}},
                                                     mappage::LabelPlacement{false, kCentre, {}}};
        // This camera is made without a size for the view. The labels lie on one point and would
        // otherwise be parted, but come back where they were, still one for each entry.
        QCOMPARE(mappage::spreadLabelPoints(entries, mapview::MapCamera(kCentre, 16)),
                 (QList<GeoPoint>{kCentre, kCentre}));
    }

    // ---- which pin a dropped lot lands on ----------------------------------------------

    void pinUnderDrop_data()
    {
        QTest::addColumn<QPointF>("dropOffset");
        QTest::addColumn<int>("expected");
        // The number expected is the place in the list passed below, where 0 is the dragged lot, 1
        // and 2 are the others, and -1 means no hit.
        QTest::newRow("on the pin") << QPointF(0, 0) << 1;
        // Just inside the reach of 40 pixels; the missing bit leaves room for the rounding of the
        // way through degrees.
        QTest::newRow("40 pixels away") << QPointF(39.99999, 0) << 1;
        QTest::newRow("40.1 pixels away") << QPointF(40.1, 0) << -1;
        // The drop is 30 pixels from the second lot and 10 from the third. Both are in reach, so
        // the nearer must win, not the earlier.
        QTest::newRow("nearer the third") << QPointF(0, 30) << 2;
    }

    void pinUnderDrop()
    {
        QFETCH(QPointF, dropOffset);
        QFETCH(int, expected);
        HerdLot dragged;
        dragged.paddockId = QStringLiteral("P0");
        dragged.position = kCentre;
        HerdLot first;
        first.paddockId = QStringLiteral("P1");
        // 300 pixels from the dragged lot, so that one is out of reach in the rows and can't blur
        // which of the other two is hit.
        first.position = offsetOnScreen(kCentre, QPointF(300, 0));
        HerdLot second;
        second.paddockId = QStringLiteral("P2");
        second.position = offsetOnScreen(kCentre, QPointF(300, 40));
        const GeoPoint drop = offsetOnScreen(first.position, dropOffset);
        const std::optional<qsizetype> hit = mappage::findLotPinAt({dragged, first, second}, {}, camera(), drop,
                                                                   dragged.key());
        QCOMPARE(hit ? int(*hit) : -1, expected);
        // The dragged lot itself is never the target.
        QCOMPARE(mappage::findLotPinAt({dragged}, {}, camera(), kCentre, dragged.key()), std::nullopt);
    }

    // Lots on one spot or a few pixels apart: their cards stand apart,
    // every card clear of the others, a lot whose card meets none stays on
    // its position, and a drop on a card as drawn finds that lot.
    void cardsStandApart_data()
    {
        QTest::addColumn<int>("share");
        QTest::addColumn<QPointF>("step");
        QTest::addColumn<int>("lod");
        // Three counts, two card sizes and three spacings make 18 rows. addRow formats the name,
        // so each stays distinct in the output.
        for (int share : {2, 3, 5}) {
            for (const map::LotLod lod : {map::LotLod::compact, map::LotLod::full}) {
                const char *level = lod == map::LotLod::full ? "full" : "compact";
                QTest::addRow("%d on one spot, %s", share, level) << share << QPointF() << int(lod);
                QTest::addRow("%d, 3 px apart, %s", share, level) << share << QPointF(3, 1) << int(lod);
                QTest::addRow("%d in a row 50 px apart, %s", share, level) << share << QPointF(50, 0) << int(lod);
            }
        }
    }

    void cardsStandApart()
    {
        QFETCH(int, share);
        QFETCH(QPointF, step);
        QFETCH(int, lod);
        const map::LotLod level = map::LotLod(lod);
        QList<HerdLot> lots;
        for (int i = 0; i < share; ++i) {
            HerdLot lot;
            lot.paddockId = QStringLiteral("P1");
            // The lots share paddock P1, and the offsets are looked up by key, so each needs an id
            // of its own to get an entry of its own.
            lot.lotId = QStringLiteral("L%1").arg(i);
            lot.position = offsetOnScreen(kCentre, step * i);
            lots.append(lot);
        }
        // A lot far from the others.
        HerdLot alone;
        alone.paddockId = QStringLiteral("P2");
        alone.position = offsetOnScreen(kCentre, QPointF(0, 250));
        lots.append(alone);
        const QHash<QString, QPointF> offsets = mappage::lotCardOffsets(lots, camera(), level);
        // A card that isn't moved has no entry in the hash at all, rather than one of zero.
        QVERIFY(!offsets.contains(alone.key()));
        const QSizeF card = mappage::pinCardSize(level);
        QList<QRectF> boxes;
        // For a lot without an entry, value() gives a default QPointF, so its box stays on its
        // position.
        for (const HerdLot &lot : std::as_const(lots))
            boxes.append(map::boxAround(camera().geoToScreen(lot.position) + offsets.value(lot.key()), card));
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            for (qsizetype j = i + 1; j < boxes.size(); ++j) {
                // Growing one box by 3.99 demands that much space between the two on at least one
                // axis; the missing hundredth allows for rounding.
                QVERIFY2(!boxes.at(i).adjusted(-3.99, -3.99, 3.99, 3.99).intersects(boxes.at(j)),
                         qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
            }
        }
        for (qsizetype i = 0; i < lots.size(); ++i) {
            const GeoPoint drop = camera().screenToGeo(boxes.at(i).center());
            // The offsets are passed along because the hit test has to go by the cards as drawn.
            // By position alone, lots on one spot couldn't be told apart.
            const std::optional<qsizetype> hit = mappage::findLotPinAt(lots, offsets, camera(), drop, QString());
            QCOMPARE(hit ? *hit : -1, i);
        }
    }

    // The push that sets cards apart, on hard cases: a pile of many on one
    // spot, a tight grid, a ring; no two boxes meet, moves stay small.
    void spreadBoxes_data()
    {
        QTest::addColumn<QList<QPointF>>("centres");
        // With the centres equal there is no direction from one to the next, so the push has to
        // find one itself.
        QList<QPointF> pile(12, QPointF(400, 300));
        QList<QPointF> grid;
        // The boxes are 64 x 40 but stand only 40 x 30 apart, so neighbours overlap by 24 pixels
        // across and 10 down, and a push away from one runs into the next.
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 5; ++column)
                grid.append(QPointF(100 + column * 40, 100 + row * 30));
        }
        QList<QPointF> ring;
        // Steps of 0.785 are about an eighth of a turn. At a radius of 30, neighbours are some 23
        // pixels apart, less than a box in either direction.
        for (int i = 0; i < 8; ++i)
            ring.append(QPointF(400 + 30 * std::cos(i * 0.785), 300 + 30 * std::sin(i * 0.785)));
        QTest::newRow("12 on one spot") << pile;
        QTest::newRow("a grid 40 x 30 apart") << grid;
        QTest::newRow("a ring of 8") << ring;
        QTest::newRow("none") << QList<QPointF>();
        // A spot that is no number stays as it is and takes no room.
        QTest::newRow("one spot no number")
            << QList<QPointF>{QPointF(400, 300), QPointF(qQNaN(), 300), QPointF(400, 300)};
    }

    void spreadBoxes()
    {
        QFETCH(QList<QPointF>, centres);
        const QSizeF size(64, 40);
        const QList<QPointF> moves = map::spreadBoxes(centres, size, 8);
        // There is one move for each centre, in the same order, which the loop below needs to pair
        // them up.
        QCOMPARE(moves.size(), centres.size());
        for (qsizetype i = 0; i < centres.size(); ++i) {
            if (qIsNaN(centres.at(i).x())) {
                // A NaN must not spread into the moves: the answer for such a spot is exactly
                // zero.
                QCOMPARE(moves.at(i), QPointF());
                continue;
            }
            const QRectF box = map::boxAround(centres.at(i) + moves.at(i), size);
            // A bound on how far a box may be pushed, so that a result with wide gaps but boxes
            // thrown far away fails as well.
            QVERIFY(std::hypot(moves.at(i).x(), moves.at(i).y()) < 400);
            for (qsizetype j = i + 1; j < centres.size(); ++j) {
                if (qIsNaN(centres.at(j).x()))
                    continue;
                const QRectF other = map::boxAround(centres.at(j) + moves.at(j), size);
                QVERIFY2(!box.adjusted(-3.99, -3.99, 3.99, 3.99).intersects(other),
                         qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
            }
        }
    }
};

// The class has Q_OBJECT in a source file, so its moc output is included at the end, after the
// class it refers to. No application object is made here, so the caller has to provide one.
int runMapPageModelTests(int argc, char **argv)
{
    TestMapPageModel test;
    // qExec gives back 0 when the tests pass and another value otherwise, and the caller has to
    // pass that on for a failure to be noticed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_map_page_model.moc"
