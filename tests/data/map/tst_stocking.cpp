/*
 * Checks how plain lists of cattle, paddock and module rows become herd lots on a map, and how a
 * move picks the lot id of the animals it moves. Small builders make rows with usable defaults,
 * and a test changes just the fields it is about. The figures build on one another: a weight
 * becomes rounded animal units, these add up to lot, paddock and module totals, and the module
 * total over its usable area gives the stocking label. Tests of the time spent in a paddock must
 * fix the clock before they build lots. The tests share only constants and builders, so one can
 * run without the others.
 */
#include "data/map/stocking.h"
#include "support/fixed_clock.h"

#include <QTest>
#include <QUuid>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>

using namespace bovira;
using namespace bovira::db;
using namespace bovira::map;

namespace {

using OptionalText = std::optional<QString>;
using OptionalReal = std::optional<double>;
using OptionalInt = std::optional<int>;

// Entry times are set relative to this instant, and the fixed clock is given the same one, so the
// ages come out exact.
const QDateTime kNow(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
// GeoJSON order, longitude before latitude. The ring has four corners and does not repeat the
// first at its end. The expected values below rest on this square: centroid 0.005, 0.005 and area
// 123.9214 ha.
const QString kSquareGeometry =
    QStringLiteral(R"({"type":"Polygon","coordinates":[[[0,0],[0.01,0],[0.01,0.01],[0,0.01]]]})");

// An active male of farm F, heavier with `weight`, in `paddock` and lot `lot`.
CattleRow cow(const QString &id, const OptionalText &paddock = {}, const OptionalText &lot = {},
              const std::function<void(CattleRow &)> &change = {})
{
    CattleRow row;
    row.id = id;
    row.uid = QStringLiteral("U-") + id;
    row.farmId = QStringLiteral("F");
    row.status = QStringLiteral("active");
    row.sex = QStringLiteral("M");
    row.currentPaddockId = paddock;
    row.mapLotId = lot;
    // Runs last, so a test can override the defaults above, such as the status. The check is
    // needed because calling an empty std::function throws.
    if (change)
        change(row);
    return row;
}

// Takes the row by value and returns the changed copy, so it can wrap a cow() call inside a list.
// Latitude comes first here, unlike in the GeoJSON above.
CattleRow at(CattleRow row, double latitude, double longitude)
{
    row.mapLat = latitude;
    row.mapLng = longitude;
    return row;
}

// Leaves areaHa unset, so an area can come only from the polygon; passing std::nullopt as geometry
// gives a paddock with neither area nor centroid.
PaddockRow paddock(const QString &id, const QString &module = QStringLiteral("M"),
                   const OptionalText &geometry = kSquareGeometry)
{
    PaddockRow row;
    row.id = id;
    row.moduleId = module;
    row.farmId = QStringLiteral("F");
    row.name = QStringLiteral("Piquete ") + id;
    row.moduleName = QStringLiteral("Módulo ") + module;
    row.geometryJson = geometry;
    row.countsInModuleStocking = true;
    return row;
}

// Sets no area, no polygon and no manual area. With such a module, a usable area has to come from
// its paddocks unless the test adds one.
ModuleRow module(const QString &id)
{
    ModuleRow row;
    row.id = id;
    row.farmId = QStringLiteral("F");
    row.name = QStringLiteral("Módulo ") + id;
    return row;
}

// Compares each axis in degrees with a tiny tolerance, since a mean of several points may differ
// from the written value in its last bits.
bool near(const GeoPoint &a, const GeoPoint &b)
{
    return std::fabs(a.latitude - b.latitude) < 1e-12 && std::fabs(a.longitude - b.longitude) < 1e-12;
}

// Keeps the order of the lots, so comparing the result checks their order as well as which lots
// exist.
QStringList keysOf(const QList<HerdLot> &lots)
{
    QStringList keys;
    for (const HerdLot &lot : lots)
        keys << lot.key();
    return keys;
}

} // namespace

// Qt Test finds the private slots through the meta-object. A slot ending in _data is not a test
// itself: it fills the table for the slot with the same name, which then runs once per row. There
// are no members, so nothing carries over between rows.
class TestStocking : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void animalUnits_data();
    void animalUnits();
    void totalsSumRoundedUnits_data();
    void totalsSumRoundedUnits();
    void groupsByPaddockAndLot();
    void lotPositions_data();
    void lotPositions();
    void centroidCacheComesFirst();
    void timeInPaddock_data();
    void timeInPaddock();
    void noTimeWithoutKnownPaddock();
    void daysLabel_data();
    void daysLabel();
    void formatting();
    void stockingLabel_data();
    void stockingLabel();
    void moduleStocking();
    void usableArea_data();
    void usableArea();
    void paddockTally();
    void resolveMapLotId_data();
    void resolveMapLotId();
};

// The expected values follow weight / 450, rounded to two places: 300 / 450 = 0.667 gives 0.67,
// and 451 / 450 = 1.002 gives 1.0. Zero, negative and absent weights give 0.
void TestStocking::animalUnits_data()
{
    QTest::addColumn<OptionalReal>("weight");
    QTest::addColumn<double>("expected");
    // A streamed value must have exactly the column's type, so the weight is wrapped; a bare 300
    // would go in as an int and be rejected at run time.
    QTest::newRow("300 kg") << OptionalReal(300) << 0.67;
    QTest::newRow("451 kg") << OptionalReal(451) << 1.0;
    QTest::newRow("450 kg") << OptionalReal(450) << 1.0;
    QTest::newRow("zero") << OptionalReal(0) << 0.0;
    QTest::newRow("negative") << OptionalReal(-10) << 0.0;
    QTest::newRow("no weight") << OptionalReal() << 0.0;
}

void TestStocking::animalUnits()
{
    QFETCH(OptionalReal, weight);
    QFETCH(double, expected);
    // The map:: prefix is needed: inside this member function the plain name finds the test slot,
    // which hides the function under test.
    QCOMPARE(map::animalUnits(cow("a", {}, {}, [&](CattleRow &r) { r.currentWeightKg = weight; })), expected);
}

void TestStocking::totalsSumRoundedUnits_data()
{
    QTest::addColumn<QList<double>>("weights");
    QTest::addColumn<double>("expected");
    // 0.67 + 1.0 = 1.67.
    QTest::newRow("300 and 451 kg") << QList<double>{300, 451} << 1.67;
    // 2.25 kg is 0.005 UA, rounded up to 0.01 on each animal: a total of the
    // unrounded values would read 0.01.
    QTest::newRow("each animal rounded first") << QList<double>{2.25, 2.25} << 0.02;
    QTest::newRow("with unweighed animals") << QList<double>{0, 300} << 0.67;
}

void TestStocking::totalsSumRoundedUnits()
{
    QFETCH(QList<double>, weights);
    QFETCH(double, expected);
    QList<CattleRow> cattle;
    for (qsizetype i = 0; i < weights.size(); ++i) {
        cattle << cow(QString::number(i), QStringLiteral("P1"), {},
                      [&](CattleRow &r) { r.currentWeightKg = weights.at(i); });
    }
    // All the animals stand in P1 and carry no lot id, so one lot holds them all and its total
    // must equal those of the paddock and the module checked below.
    const QList<HerdLot> lots = buildHerdLots(cattle, {module("M")}, {}, {paddock("P1")});
    QCOMPARE(lots.size(), 1);
    QCOMPARE(lots.first().ua, expected);
    // Optionals compare with ==, so this total has to match to the last bit, while QCOMPARE on two
    // plain doubles allows a small relative difference.
    QCOMPARE(lots.first().moduleUa, OptionalReal(expected));
    QCOMPARE(countForPaddock(cattle, QStringLiteral("P1")).ua, expected);
    QCOMPARE(moduleStockingLocal(cattle, module("M"), {paddock("P1")}).ua, expected);
}

void TestStocking::groupsByPaddockAndLot()
{
    // The order matters: lots are expected in the order in which their first animal appears here.
    // Animals that are sold, or that have neither a known paddock nor a point, must leave no trace
    // in the result.
    const QList<CattleRow> cattle{
        cow("a", QStringLiteral("P1")),                                  // default lot of P1
        cow("b", QStringLiteral("P1"), QStringLiteral("L1")),
        cow("c", QStringLiteral("P1"), QString()),                       // empty id: default lot
        cow("sold", QStringLiteral("P1"), QStringLiteral("L9"), [](CattleRow &r) { r.status = "sold"; }),
        cow("nowhere"),                                                  // no paddock, no point
        at(cow("loose", {}, {}, [](CattleRow &r) { r.farmId = "G"; }), 1, 2),
        at(cow("loose2", {}, {}, [](CattleRow &r) { r.farmId = "H"; }), 3, 4),
        cow("lost", QStringLiteral("P-unknown")),                        // unknown paddock, no point
        at(cow("lostPlaced", QStringLiteral("P-gone")), 5, 6),           // unknown paddock with a point
        cow("d", QStringLiteral("P1"), QStringLiteral("L1"), [](CattleRow &r) {
            // One locked animal locks its whole lot: b is not locked, yet L1 must be. The left tag
            // is empty, so the right one, R7, is expected in the lot's entry for this animal.
            r.mapLotLocked = true;
            r.sex = "F";
            r.visualTagLeft = "";
            r.visualTagRight = "R7";
        }),
    };
    const QList<HerdLot> lots = buildHerdLots(cattle, {module("M")}, {}, {paddock("P1")});
    // A key is the paddock id and the lot id joined by a colon, with _none and _default standing
    // in for absent ones. P-gone keeps its id in the key although no such paddock was given.
    QCOMPARE(keysOf(lots), (QStringList{"P1:_default", "P1:L1", "_none:_default", "P-gone:_default"}));

    const HerdLot &defaultLot = lots.at(0);
    // An absent and an empty lot id both lead to the default lot, whose own lotId is then absent.
    QCOMPARE(defaultLot.cattleIds, (QStringList{"a", "c"}));
    QCOMPARE(defaultLot.paddockId, OptionalText("P1"));
    QCOMPARE(defaultLot.lotId, OptionalText());
    QCOMPARE(defaultLot.locked, false);
    QCOMPARE(defaultLot.paddockName, OptionalText("Piquete P1"));
    QCOMPARE(defaultLot.moduleName, OptionalText("Módulo M"));
    QCOMPARE(defaultLot.farmId, QStringLiteral("F"));

    const HerdLot &l1 = lots.at(1);
    QCOMPARE(l1.lotId, OptionalText("L1"));
    QCOMPARE(l1.cattleIds, (QStringList{"b", "d"}));
    QCOMPARE(l1.locked, true);
    QCOMPARE(l1.count, 2);
    QCOMPARE(l1.males, 1);
    QCOMPARE(l1.females, 1);
    QCOMPARE(l1.animals.at(1), (HerdLotAnimal{"d", "U-d", "", "F", "R7"}));

    // Animals of several farms without paddock and lot share one lot, which
    // takes the farm of its first animal and carries no paddock figures.
    const HerdLot &loose = lots.at(2);
    // "nowhere" has no paddock and no lot either, but without a point it does not join this lot.
    QCOMPARE(loose.cattleIds, (QStringList{"loose", "loose2"}));
    QCOMPARE(loose.farmId, QStringLiteral("G"));
    QCOMPARE(loose.paddockId, OptionalText());
    QCOMPARE(loose.paddockName, OptionalText());
    QCOMPARE(loose.moduleName, OptionalText());
    QCOMPARE(loose.moduleUa, OptionalReal());
    QCOMPARE(loose.days, OptionalInt());
    // The mean of the two points: (1 + 3) / 2 = 2 and (2 + 4) / 2 = 3.
    QVERIFY(near(loose.position, GeoPoint{2, 3}));

    // A paddock that is not given: the lot stands where its animals are.
    const HerdLot &gone = lots.at(3);
    // The name is looked up in the paddocks given, so it is absent here; the farm comes from the
    // animal and is still known.
    QCOMPARE(gone.paddockName, OptionalText());
    QCOMPARE(gone.farmId, QStringLiteral("F"));
    QVERIFY(near(gone.position, GeoPoint{5, 6}));
}

// A lot stands at the mean of its own placed animals; with none placed, at its paddock's centroid;
// with no centroid either, it is left out. Lots on the same spot are not spread apart.
void TestStocking::lotPositions_data()
{
    // Each lot's position.
    QTest::addColumn<QList<CattleRow>>("cattle");
    // One point per lot, latitude first, in the order in which the lots are expected.
    QTest::addColumn<QList<GeoPoint>>("expected");
    const GeoPoint centre{0.005, 0.005};

    QTest::newRow("one lot at the centroid, alone")
        << QList<CattleRow>{cow("a", QStringLiteral("P1"))} << QList<GeoPoint>{centre};
    // (1 + 3) / 2 = 2 and (2 + 6) / 2 = 4. Animal b has no point and must not pull the mean
    // towards the centroid.
    QTest::newRow("mean of the animals with points; the others join")
        << QList<CattleRow>{at(cow("a", QStringLiteral("P1")), 1, 2), cow("b", QStringLiteral("P1")),
                            at(cow("c", QStringLiteral("P1")), 3, 6)}
        << QList<GeoPoint>{{2, 4}};
    QTest::newRow("three lots at the centroid share it")
        << QList<CattleRow>{cow("a", QStringLiteral("P1")), cow("b", QStringLiteral("P1"), QStringLiteral("L2")),
                            cow("c", QStringLiteral("P1"), QStringLiteral("L3"))}
        << QList<GeoPoint>{centre, centre, centre};
    QTest::newRow("a lot placed elsewhere leaves the centroid's lot alone")
        << QList<CattleRow>{at(cow("a", QStringLiteral("P1"), QStringLiteral("L1")), 1, 2),
                            cow("b", QStringLiteral("P1"))}
        << QList<GeoPoint>{{1, 2}, centre};
    // A move places the animals it moves on the paddock's centroid.
    QTest::newRow("a lot moved onto the centroid shares it with the default lot")
        << QList<CattleRow>{cow("a", QStringLiteral("P1")),
                            at(cow("b", QStringLiteral("P1"), QStringLiteral("L2")), 0.005, 0.005)}
        << QList<GeoPoint>{centre, centre};
    QTest::newRow("two lots on one placed point")
        << QList<CattleRow>{at(cow("a", QStringLiteral("P1"), QStringLiteral("L1")), 1, 2),
                            at(cow("b", QStringLiteral("P1"), QStringLiteral("L2")), 1, 2)}
        << QList<GeoPoint>{{1, 2}, {1, 2}};
    // The default lot holds only a, which has no point, and the paddock has no centroid to fall
    // back on. That lot is dropped, leaving one expected position for two lots of animals.
    QTest::newRow("paddock without geometry: only placed lots")
        << QList<CattleRow>{cow("a", QStringLiteral("P-nogeo")),
                            at(cow("b", QStringLiteral("P-nogeo"), QStringLiteral("L2")), 1, 2)}
        << QList<GeoPoint>{{1, 2}};
}

void TestStocking::lotPositions()
{
    QFETCH(QList<CattleRow>, cattle);
    QFETCH(QList<GeoPoint>, expected);
    const QList<HerdLot> lots =
        buildHerdLots(cattle, {}, {}, {paddock("P1"), paddock("P-nogeo", "M", QStringLiteral("{}"))});
    // Must come before the loop: a failed QCOMPARE leaves the function, so expected.at(i) is not
    // reached with an index past its end.
    QCOMPARE(lots.size(), expected.size());
    for (qsizetype i = 0; i < lots.size(); ++i) {
        QVERIFY2(near(lots.at(i).position, expected.at(i)), qPrintable(lots.at(i).key()));
    }
}

void TestStocking::centroidCacheComesFirst()
{
    // P1 also has a polygon, whose centroid is 0.005, 0.005. Getting the far-off cached point back
    // shows that the cache is asked before the geometry.
    const QHash<QString, GeoPoint> cache{{QStringLiteral("P1"), GeoPoint{-16, -48}}};
    const QList<HerdLot> lots = buildHerdLots({cow("a", QStringLiteral("P1"))}, {}, cache, {paddock("P1")});
    QCOMPARE(lots.size(), 1);
    QCOMPARE(lots.first().position, (GeoPoint{-16, -48}));
}

// Hours are what remains after whole days, and smaller remainders are dropped: 25 h 1 min is 90060
// s, one day of 86400 s plus 3660 s, hence 1 day and 1 hour.
void TestStocking::timeInPaddock_data()
{
    QTest::addColumn<QList<qint64>>("enteredSecondsAgo"); // one animal each; negative: in the future
    QTest::addColumn<OptionalInt>("days");
    QTest::addColumn<OptionalInt>("hours");
    QTest::addColumn<QString>("label");
    QTest::newRow("25 h 1 min") << QList<qint64>{25 * 3600 + 60} << OptionalInt(1) << OptionalInt(1) << "1 d, 1 h";
    QTest::newRow("one hour") << QList<qint64>{3600} << OptionalInt(0) << OptionalInt(1) << "1 h";
    QTest::newRow("exactly one day") << QList<qint64>{86400} << OptionalInt(1) << OptionalInt(0) << "1 d";
    QTest::newRow("59 seconds") << QList<qint64>{59} << OptionalInt(0) << OptionalInt(0) << "0 h";
    // An entry time ahead of the clock counts as no time at all, not as a negative stay.
    QTest::newRow("in the future") << QList<qint64>{-7200} << OptionalInt(0) << OptionalInt(0) << "0 h";
    // The ages are 864000 s, 7205 s and 86400 s. The smallest one decides, and 7205 s is 0 days
    // and 2 hours.
    QTest::newRow("most recent entry counts") << QList<qint64>{10 * 86400, 2 * 3600 + 5, 86400}
                                              << OptionalInt(0) << OptionalInt(2) << "2 h";
    // Only the animal without an entry time remains, so days and hours are absent rather than 0,
    // and the label is a dash.
    QTest::newRow("no entry times") << QList<qint64>{} << OptionalInt() << OptionalInt() << "—";
}

void TestStocking::timeInPaddock()
{
    QFETCH(QList<qint64>, enteredSecondsAgo);
    QFETCH(OptionalInt, days);
    QFETCH(OptionalInt, hours);
    QFETCH(QString, label);
    // buildHerdLots takes no time argument, so the clock has to be fixed before the call; measured
    // from the real time, the ages would differ on every run.
    const test::FixedClock clock(kNow);
    // Present in every row of the table: an animal without an entry time must not hide the times
    // of the others in its lot.
    QList<CattleRow> cattle{cow("never", QStringLiteral("P1"))};
    for (qsizetype i = 0; i < enteredSecondsAgo.size(); ++i) {
        cattle << cow(QString::number(i), QStringLiteral("P1"), {},
                      [&](CattleRow &r) { r.paddockEnteredAt = kNow.addSecs(-enteredSecondsAgo.at(i)); });
    }
    const QList<HerdLot> lots = buildHerdLots(cattle, {}, {}, {paddock("P1")});
    QCOMPARE(lots.size(), 1);
    QCOMPARE(lots.first().days, days);
    QCOMPARE(lots.first().hours, hours);
    QCOMPARE(lots.first().daysLabel(), label);
}

void TestStocking::noTimeWithoutKnownPaddock()
{
    const test::FixedClock clock(kNow);
    // The animal has an entry time, and its point gives the lot a place to stand. Days stay absent
    // all the same, because there is no paddock that the time could refer to.
    const QList<HerdLot> lots = buildHerdLots(
        {at(cow("a", {}, {}, [](CattleRow &r) { r.paddockEnteredAt = kNow.addSecs(-3600); }), 1, 1)}, {}, {}, {});
    QCOMPARE(lots.size(), 1);
    QCOMPARE(lots.first().days, OptionalInt());
    QCOMPARE(lots.first().daysLabel(), QStringLiteral("—"));
}

// Covers pairs that the time table above does not produce, such as one value without the other or
// hours outside 0 to 23.
void TestStocking::daysLabel_data()
{
    QTest::addColumn<OptionalInt>("days");
    QTest::addColumn<OptionalInt>("hours");
    QTest::addColumn<QString>("label");
    QTest::newRow("both absent") << OptionalInt() << OptionalInt() << "—";
    QTest::newRow("days only") << OptionalInt(3) << OptionalInt() << "3 d";
    QTest::newRow("hours only") << OptionalInt() << OptionalInt(4) << "4 h";
    // Surplus hours are cut to 23 and not carried over: 2 days and 30 hours does not become 3 days
    // and 6 hours.
    QTest::newRow("hours above 23 clamp") << OptionalInt(2) << OptionalInt(30) << "2 d, 23 h";
    // -3 is raised to 0. With 0 days the day part is left out, so the hour part has to appear even
    // when it is 0.
    QTest::newRow("negative hours clamp") << OptionalInt(0) << OptionalInt(-3) << "0 h";
}

void TestStocking::daysLabel()
{
    QFETCH(OptionalInt, days);
    QFETCH(OptionalInt, hours);
    QFETCH(QString, label);
    // A bare lot is enough, since the label is derived from these two fields alone.
    HerdLot lot;
    lot.days = days;
    lot.hours = hours;
    QCOMPARE(lot.daysLabel(), label);
}

// Counts above 99 are capped as "99+". Animal units show no decimals when whole and two otherwise.
void TestStocking::formatting()
{
    QCOMPARE(formatLotCount(0), QStringLiteral("0"));
    QCOMPARE(formatLotCount(99), QStringLiteral("99"));
    QCOMPARE(formatLotCount(100), QStringLiteral("99+"));
    QCOMPARE(fmtUa(2.0), QStringLiteral("2"));
    QCOMPARE(fmtUa(2.5), QStringLiteral("2.50"));
    QCOMPARE(fmtUa(0.0), QStringLiteral("0"));
    QCOMPARE(fmtUa(12.34), QStringLiteral("12.34"));
    // 0.125 is exact in binary, so this is a true tie: it must round up to 0.13, not to the even
    // digit, 0.12.
    QCOMPARE(fmtUa(0.125), QStringLiteral("0.13"));
}

// The module holds 11.67 + 0.67 = 12.34 UA. Over 10 ha that is 1.234, shown as 1.23 UA/ha; without
// a usable area the total itself is shown. A lot whose module is unknown falls back to its own
// 0.67 UA.
void TestStocking::stockingLabel_data()
{
    QTest::addColumn<OptionalReal>("usableAreaManual"); // none: the module has no usable area
    QTest::addColumn<QString>("paddockModule");
    QTest::addColumn<QString>("label");
    QTest::newRow("module with usable area") << OptionalReal(10) << "M" << "1.23 UA/ha";
    QTest::newRow("module without usable area") << OptionalReal() << "M" << "12.34 UA";
    QTest::newRow("paddock without module") << OptionalReal(10) << "" << "0.67 UA";
    QTest::newRow("module not among the given") << OptionalReal(10) << "M-other" << "0.67 UA";
}

void TestStocking::stockingLabel()
{
    QFETCH(OptionalReal, usableAreaManual);
    QFETCH(QString, paddockModule);
    QFETCH(QString, label);
    ModuleRow m = module("M");
    // The flag and the area go together: without a value the flag is off too, and since neither
    // paddock supplies an area, the module ends up with none.
    m.usableAreaManual = usableAreaManual.has_value();
    m.usableAreaHa = usableAreaManual;
    // P1 counts out of the module's stocking, so only a manual area gives it one.
    PaddockRow p1 = paddock("P1");
    p1.countsInModuleStocking = false;
    // P2 has no area at all; its animals stand at their own points.
    const PaddockRow p2 = paddock("P2", paddockModule, std::nullopt);
    // The heavy animal stands in P1, whose area is kept out of the stocking, yet its units still
    // count towards the module's total.
    const QList<CattleRow> cattle{
        cow("heavy", QStringLiteral("P1"), {}, [](CattleRow &r) { r.currentWeightKg = 5253; }), // 11.67 UA
        at(cow("light", QStringLiteral("P2"), {}, [](CattleRow &r) { r.currentWeightKg = 300; }), 1, 1), // 0.67
    };
    const QList<HerdLot> lots = buildHerdLots(cattle, {m}, {}, {p1, p2});
    QCOMPARE(lots.size(), 2);
    QCOMPARE(lots.at(1).stockingLabel(), label);
    // The label describes the module, so both lots show the same one. In the other rows P2 lies
    // outside M and the two labels differ, so the heavy lot is not compared.
    if (paddockModule == QLatin1String("M"))
        QCOMPARE(lots.at(0).stockingLabel(), label);
}

void TestStocking::moduleStocking()
{
    // The module's area comes from its polygon when none is stored, the
    // paddocks' likewise; animals of other modules, and of none, do not count.
    ModuleRow m = module("M");
    m.geometryJson = kSquareGeometry;
    PaddockRow stored = paddock("P1");
    stored.areaHa = 4.0;
    PaddockRow drawn = paddock("P2");
    drawn.areaHa = 0.0; // polygon: 123.9214 ha
    PaddockRow excluded = paddock("P3");
    excluded.areaHa = 5.0;
    excluded.countsInModuleStocking = false;
    const QList<CattleRow> cattle{
        cow("a", QStringLiteral("P1"), {}, [](CattleRow &r) { r.currentWeightKg = 450; r.sex = "F"; }),
        cow("b", QStringLiteral("P3"), {}, [](CattleRow &r) { r.currentWeightKg = 900; r.sex = ""; }),
        cow("c", QStringLiteral("P9"), {}, [](CattleRow &r) { r.currentWeightKg = 4500; }),
        cow("d", {}, {}, [](CattleRow &r) { r.currentWeightKg = 4500; }),
    };
    // P9 is given but belongs to module N, so c is left out because of its module and not because
    // its paddock is unknown.
    const ModuleStocking stocking = moduleStockingLocal(cattle, m, {stored, drawn, excluded, paddock("P9", "N")});
    QCOMPARE(stocking.females, 1);
    // The male is b, whose sex is empty: anything other than "F" counts as male.
    QCOMPARE(stocking.males, 1);
    QCOMPARE(stocking.headCount, 2);
    // 450 kg gives 1 UA and 900 kg gives 2. The second animal stands in P3, which is excluded by
    // area only.
    QCOMPARE(stocking.ua, 3.0);
    // 4 ha stored for P1 plus 123.9214 ha from P2's polygon; P3's 5 ha are left out. The optional
    // is tested first because reading an empty one is undefined.
    QVERIFY(stocking.usableAreaHa && qFuzzyCompare(*stocking.usableAreaHa, 127.9214));
    // 3 / 127.9214 = 0.0235, rounded to two places.
    QCOMPARE(stocking.uaPerHa, OptionalReal(0.02));

    // Without paddocks, the module's own area (here from its polygon).
    const ModuleStocking bare = moduleStockingLocal(cattle, m, {});
    // Compared without tolerance, so the polygon's area has to arrive already rounded to four
    // places.
    QCOMPARE(bare.usableAreaHa, OptionalReal(123.9214));
    // An animal belongs to a module through the paddocks given; with none given, the same cattle
    // count for nothing.
    QCOMPARE(bare.headCount, 0);
    // No animals on a known area gives a density of 0, which is different from an absent one.
    QCOMPARE(bare.uaPerHa, OptionalReal(0.0));
}

// The order of choice: a manual area above 0 if its flag is set, then the sum of the selected
// paddocks that have an area, and the module's own area only when it has no paddocks at all.
void TestStocking::usableArea_data()
{
    QTest::addColumn<OptionalReal>("moduleArea");
    QTest::addColumn<QList<PaddockAreaEntry>>("entries");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<OptionalReal>("manualArea");
    QTest::addColumn<OptionalReal>("expected");
    // The second value tells whether the paddock counts, so the sum is 4 + 6 = 10 and the 5 stays
    // out.
    const QList<PaddockAreaEntry> fourSixFive{{4.0, true}, {6.0, true}, {5.0, false}};
    QTest::newRow("manual area wins") << OptionalReal(50) << fourSixFive << true << OptionalReal(8) << OptionalReal(8);
    QTest::newRow("manual area of 0 falls through") << OptionalReal(50) << fourSixFive << true << OptionalReal(0)
                                                    << OptionalReal(10);
    QTest::newRow("manual flag without area") << OptionalReal() << fourSixFive << true << OptionalReal()
                                              << OptionalReal(10);
    QTest::newRow("manual area without the flag") << OptionalReal() << fourSixFive << false << OptionalReal(8)
                                                  << OptionalReal(10);
    QTest::newRow("selected paddocks: 4 + 6") << OptionalReal() << fourSixFive << false << OptionalReal()
                                              << OptionalReal(10);
    QTest::newRow("selected without area are left out")
        << OptionalReal() << QList<PaddockAreaEntry>{{std::nullopt, true}, {0.0, true}, {3.0, true}} << false
        << OptionalReal() << OptionalReal(3);
    QTest::newRow("no paddocks: module area") << OptionalReal(7.5) << QList<PaddockAreaEntry>{} << false
                                              << OptionalReal() << OptionalReal(7.5);
    QTest::newRow("no paddocks, module area 0") << OptionalReal(0) << QList<PaddockAreaEntry>{} << false
                                                << OptionalReal() << OptionalReal();
    // A single paddock in the list is enough to rule out the module's own area, even if it is not
    // selected; the result is absent, not 7.5.
    QTest::newRow("none selected, even with a module area")
        << OptionalReal(7.5) << QList<PaddockAreaEntry>{{4.0, false}} << false << OptionalReal() << OptionalReal();
    QTest::newRow("selected paddocks without area") << OptionalReal(7.5)
                                                    << QList<PaddockAreaEntry>{{std::nullopt, true}} << false
                                                    << OptionalReal() << OptionalReal();
}

void TestStocking::usableArea()
{
    QFETCH(OptionalReal, moduleArea);
    QFETCH(QList<PaddockAreaEntry>, entries);
    QFETCH(bool, manual);
    QFETCH(OptionalReal, manualArea);
    QFETCH(OptionalReal, expected);
    QCOMPARE(moduleUsableAreaHa(moduleArea, entries, manual, manualArea), expected);
}

// The tally covers the whole paddock across its lots: a is in the default lot and b in L1. The
// comparison with "F" is case-sensitive, so "f" counts as male, and b, having no weight, adds a
// head but no units.
void TestStocking::paddockTally()
{
    const QList<CattleRow> cattle{
        cow("a", QStringLiteral("P1"), {}, [](CattleRow &r) { r.sex = "F"; r.currentWeightKg = 300; }),
        cow("b", QStringLiteral("P1"), QStringLiteral("L1"), [](CattleRow &r) { r.sex = "f"; }),
        cow("c", QStringLiteral("P2"), {}, [](CattleRow &r) { r.sex = "F"; }),
    };
    QCOMPARE(countForPaddock(cattle, QStringLiteral("P1")), (PaddockTally{1, 2, 1, 0.67}));
    // A paddock without animals gives a tally of zeros, not an absent result.
    QCOMPARE(countForPaddock(cattle, QStringLiteral("P3")), (PaddockTally{0, 0, 0, 0.0}));
}

// With merge set, the requested id is returned as it is, even when absent. Otherwise it is
// ignored: movers from one named lot keep their id, and the rest become the default lot if the
// target is free or get a new id if it is occupied. Occupied means that active animals other than
// the movers stand there.
void TestStocking::resolveMapLotId_data()
{
    QTest::addColumn<QList<CattleRow>>("farmCattle");
    QTest::addColumn<bool>("merge");
    QTest::addColumn<QList<CattleRow>>("movers");
    QTest::addColumn<OptionalText>("requested");
    QTest::addColumn<OptionalText>("expected"); // "<uuid>": a new random id
    // Must stay equal to the paddock id that the test passes to the function, or no resident would
    // count as being in the target.
    const QString target = QStringLiteral("T");
    const CattleRow resident = cow("r", target);
    const QList<CattleRow> l1Movers{cow("a", QStringLiteral("P1"), QStringLiteral("L1")),
                                    cow("b", QStringLiteral("P1"), QStringLiteral("L1"))};
    const QList<CattleRow> defaultMovers{cow("a", QStringLiteral("P1")), cow("b", QStringLiteral("P1"))};
    const QList<CattleRow> emptyLotMovers{cow("a", QStringLiteral("P1"), QString())};
    const OptionalText uuid(QStringLiteral("<uuid>"));

    QTest::newRow("merge onto a lot") << QList<CattleRow>{resident} << true << l1Movers << OptionalText("L7")
                                      << OptionalText("L7");
    QTest::newRow("merge onto a default lot") << QList<CattleRow>{resident} << true << l1Movers << OptionalText()
                                              << OptionalText();
    // L7 is requested but merge is off, so the movers keep L1.
    QTest::newRow("whole lot into an occupied paddock keeps its id")
        << QList<CattleRow>{resident} << false << l1Movers << OptionalText("L7") << OptionalText("L1");
    QTest::newRow("default lot into an empty paddock stays default")
        << QList<CattleRow>{} << false << defaultMovers << OptionalText() << OptionalText();
    // The expected value is a present but empty string, which does not equal an absent one; the
    // mover's id comes back unchanged.
    QTest::newRow("empty lot id into an empty paddock stays empty")
        << QList<CattleRow>{} << false << emptyLotMovers << OptionalText() << OptionalText(QString());
    // Lots are grouped by paddock and lot id, so without a new id the movers would blend into the
    // resident's default lot.
    QTest::newRow("default lot into an occupied paddock: new lot")
        << QList<CattleRow>{resident} << false << defaultMovers << OptionalText() << uuid;
    QTest::newRow("two lots into an empty paddock: default")
        << QList<CattleRow>{} << false
        << QList<CattleRow>{cow("a", {}, QStringLiteral("L1")), cow("b", {}, QStringLiteral("L2"))} << OptionalText()
        << OptionalText();
    // Here an absent and an empty id count as two different lots, although buildHerdLots puts both
    // into the default lot.
    QTest::newRow("none and empty are two values")
        << QList<CattleRow>{} << false << QList<CattleRow>{cow("a"), cow("b", {}, QString())} << OptionalText()
        << OptionalText();
    QTest::newRow("two lots into an occupied paddock: new lot")
        << QList<CattleRow>{resident} << false
        << QList<CattleRow>{cow("a", {}, QStringLiteral("L1")), cow("b", {}, QStringLiteral("L2"))} << OptionalText()
        << uuid;
    // The farm's rows already place a and b in T while the mover rows still say P1. They must be
    // recognised as the same animals, or they would block their own move.
    QTest::newRow("movers already there do not occupy it")
        << QList<CattleRow>{cow("a", target), cow("b", target)} << false << defaultMovers << OptionalText()
        << OptionalText();
    QTest::newRow("inactive animals do not occupy it")
        << QList<CattleRow>{cow("r", target, {}, [](CattleRow &r) { r.status = "sold"; })} << false << defaultMovers
        << OptionalText() << OptionalText();
    QTest::newRow("animals of another paddock do not occupy it")
        << QList<CattleRow>{cow("r", QStringLiteral("P9"))} << false << defaultMovers << OptionalText()
        << OptionalText();
}

void TestStocking::resolveMapLotId()
{
    QFETCH(QList<CattleRow>, farmCattle);
    QFETCH(bool, merge);
    QFETCH(QList<CattleRow>, movers);
    QFETCH(OptionalText, requested);
    QFETCH(OptionalText, expected);
    const OptionalText lotId = resolveMapLotIdLocal(farmCattle, merge, movers, requested, QStringLiteral("T"));
    // An absent expectation compares unequal to the marker, so those rows take the exact
    // comparison in the else branch.
    if (expected == QLatin1String("<uuid>")) {
        QVERIFY(lotId.has_value());
        const QUuid parsed(*lotId);
        // QUuid turns text it cannot parse into a null id, so this rejects a malformed result.
        QVERIFY(!parsed.isNull());
        QCOMPARE(parsed.version(), QUuid::Random);
        // Writing the parsed id back must give the same text, which fixes the form: lower case,
        // with hyphens and without braces.
        QCOMPARE(*lotId, parsed.toString(QUuid::WithoutBraces));
        // Each call makes a new one.
        QVERIFY(resolveMapLotIdLocal(farmCattle, merge, movers, requested, QStringLiteral("T")) != lotId);
    } else {
        QCOMPARE(lotId, expected);
    }
}

// Returns 0 when the tests pass and another value otherwise. The .moc include below is needed
// because the Q_OBJECT class is declared in a source file and not in a header.
int runStockingTests(int argc, char **argv)
{
    TestStocking test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stocking.moc"
