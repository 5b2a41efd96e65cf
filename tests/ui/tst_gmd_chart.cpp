/*
 * Checks the chart's layout, its legend text and its painting against small fixtures written as
 * strings. projection() turns those strings into a GmdProjection, the layout cases feed it to
 * layoutGmdChart at a fixed canvas size and compare scales, labels and points, and widget()
 * renders a real GmdChart and reads pixels at places taken from its own chartLayout(). The cases
 * share only the light theme that initTestCase() applies. There is no QTEST_MAIN:
 * runGmdChartTests() is the entry point, and a QApplication must exist before it is called, since
 * initTestCase() dereferences qApp.
 */
#include "config/bovira_theme.h"
#include "ui/widgets/gmd_chart.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace bovira;
using namespace bovira::gmd;

namespace {

// A fixed date, so that no fixture depends on the day the tests run.
const QDate kDay0(2024, 3, 1);

// A projection from "day:kg" weighings, "day:low/mean/high" band entries and
// "day:kg" lot means, days counted from kDay0.
GmdProjection projection(const QStringList &points, const QStringList &band = {}, const QStringList &lot = {})
{
    // The strings are not checked: an entry needs its colon, and a band entry also two slashes,
    // because parts[1] and values[2] are read directly.
    GmdProjection p;
    for (const QString &point : points) {
        const QStringList parts = point.split(QLatin1Char(':'));
        p.points << WeightPoint{kDay0.addDays(parts[0].toInt()), parts[1].toDouble(), QStringLiteral("weight_record"),
                                QStringLiteral("c1")};
    }
    for (const QString &entry : band) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        const QStringList values = parts[1].split(QLatin1Char('/'));
        // The text runs low/mean/high while the entry is filled high, low, mean. "20:290/310/330"
        // becomes day 20 with 330, 290, 310.
        p.band << GmdBandEntry{kDay0.addDays(parts[0].toInt()), values[2].toDouble(), values[0].toDouble(),
                               values[1].toDouble()};
    }
    for (const QString &mean : lot) {
        const QStringList parts = mean.split(QLatin1Char(':'));
        p.lotMeans << GmdLotMean{kDay0.addDays(parts[0].toInt()), parts[1].toDouble()};
    }
    return p;
}

// A band of 13 weekly entries from `day`, `kg` ± `spread` growing by 1 kg a week.
QStringList weeklyBand(int day, double kg, double spread)
{
    // weeklyBand(0, 300, 4) starts with "0:296/300/304" and ends, twelve weeks later, with
    // "84:308/312/316".
    QStringList band;
    for (int week = 0; week < 13; ++week) {
        const double mean = kg + week;
        band << QStringLiteral("%1:%2/%3/%4").arg(day + 7 * week).arg(mean - spread).arg(mean).arg(mean + spread);
    }
    return band;
}

} // namespace

class TestGmdChart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first test function, also when a single function is picked
    // on the command line.
    void initTestCase() { BoviraTheme::apply(*qApp, Brightness::Light); }

    // Both scales of small fixtures on a 400 x 180 canvas (plot 36..390 by
    // 10..158).
    void scales_data()
    {
        QTest::addColumn<QStringList>("points");
        QTest::addColumn<QStringList>("band");
        QTest::addColumn<QStringList>("lot");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<QString>("loLabel");
        QTest::addColumn<QString>("hiLabel");
        QTest::addColumn<int>("spanDays"); // 0: the span is 1 millisecond
        // The values lie 50 kg apart, and 12% of that is 6 kg on either side: 294 to 356.
        QTest::newRow("300 to 350 kg widen by 12% of 50")
            << QStringList{"0:300", "10:350"} << QStringList{} << QStringList{} << 294.0 << 356.0 << "294" << "356"
            << 10;
        // Only 0.7 kg apart, so the fixed 5 kg applies: 295.2 to 305.9. The labels round to whole
        // kilograms, 295 and 306.
        QTest::newRow("under 1 kg apart widen by 5 kg")
            << QStringList{"0:300.2", "5:300.9"} << QStringList{} << QStringList{} << 295.2 << 305.9 << "295"
            << "306" << 5;
        // Lowest and highest are both 412, which also falls under the 5 kg rule. A single date has
        // no length, so the expected span is 1 ms and not 0.
        QTest::newRow("one value") << QStringList{"0:412"} << QStringList{} << QStringList{} << 407.0 << 417.0
                                   << "407" << "417" << 0;
        // The limit itself belongs to the percentage: 12% of 1 kg is 0.12, giving 199.88 to
        // 201.12.
        QTest::newRow("exactly 1 kg apart widen by 12%")
            << QStringList{"0:200", "1:201"} << QStringList{} << QStringList{} << 199.88 << 201.12 << "200" << "201"
            << 1;
        // The lowest value, 280, comes from the lot and the highest, 335, from the band. 12% of 55
        // is 6.6, hence 273.4 to 341.6. The dates run from the lot's day 0 to the band's day 27.
        QTest::newRow("band and lot extend both scales")
            << QStringList{"10:300"} << QStringList{"20:290/310/330", "27:295/315/335"} << QStringList{"0:280", "5:285"}
            << 273.4 << 341.6 << "273" << "342" << 27;
        // A single band entry or lot mean is not drawn: it moves no scale.
        QTest::newRow("undrawn band and lot mean leave the scales")
            << QStringList{"0:300", "10:350"} << QStringList{"30:100/200/500"} << QStringList{"40:150"} << 294.0
            << 356.0 << "294" << "356" << 10;
    }

    void scales()
    {
        QFETCH(QStringList, points);
        QFETCH(QStringList, band);
        QFETCH(QStringList, lot);
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(QString, loLabel);
        QFETCH(QString, hiLabel);
        QFETCH(int, spanDays);
        const GmdChartLayout layout = layoutGmdChart(projection(points, band, lot), QSizeF(400, 180));

        QVERIFY(layout.drawn);
        // The margins are 36 left, 10 right, 10 top and 22 bottom: 400 - 46 = 354 wide and 180 -
        // 32 = 148 high.
        QCOMPARE(layout.plot, QRectF(36, 10, 354, 148));
        // Limits such as 199.88 have no exact binary form, so they are compared within a
        // tolerance. A failure prints the value with 12 digits.
        QVERIFY2(qAbs(layout.lo - lo) < 1e-9, qPrintable(QString::number(layout.lo, 'g', 12)));
        QVERIFY2(qAbs(layout.hi - hi) < 1e-9, qPrintable(QString::number(layout.hi, 'g', 12)));
        QCOMPARE(layout.loLabel, loLabel);
        QCOMPARE(layout.hiLabel, hiLabel);
        // The cast comes before the multiplication because 27 days are 2332800000 ms, more than a
        // 32-bit int holds.
        QCOMPARE(layout.spanMs, spanDays == 0 ? 1 : qint64(spanDays) * 86400000);
        // The scales' ends fall on the plot's edges.
        QCOMPARE(layout.y(lo), 158.0);
        // Pixel rows count downwards, so the highest weight has the smallest y.
        QCOMPARE(layout.y(hi), 10.0);
        QCOMPARE(layout.x(layout.first), 36.0);
        // With a span of 1 ms no whole day falls on the right edge, so that edge is checked only
        // for longer spans.
        if (spanDays > 0)
            QCOMPARE(layout.x(layout.first.addDays(spanDays)), 390.0);
    }

    // A weighing half way through the span sits half way across.
    void pointsAreScaled()
    {
        // The weights widen to 294..356, whose middle is 325. The second dot therefore sits in the
        // middle both ways, at x 213 and y 84.
        const GmdChartLayout layout =
            layoutGmdChart(projection({"0:300", "5:325", "10:350"}), QSizeF(400, 180));
        QCOMPARE(layout.dots.size(), 3);
        QCOMPARE(layout.dots[0], QPointF(36, layout.y(300)));
        QCOMPARE(layout.dots[1].x(), 36 + 354 / 2.0);
        QCOMPARE(layout.dots[1].y(), 10 + 148 / 2.0);
        QCOMPARE(layout.dots[2].x(), 390.0);
    }

    // What is drawn: the band (closed, highs then lows back) and its mean
    // with more than one entry, the lot line with more than one.
    void elements_data()
    {
        QTest::addColumn<QStringList>("band");
        QTest::addColumn<QStringList>("lot");
        QTest::addColumn<int>("bandOutline");
        QTest::addColumn<int>("bandMean");
        QTest::addColumn<int>("lotLine");
        // The outline takes two points per band entry, one high and one low, so 13 entries make 26
        // points; the mean line takes one each.
        QTest::newRow("one point, 13 band entries, one lot mean") << weeklyBand(0, 300, 4) << QStringList{"0:298"}
                                                                  << 26 << 13 << 0;
        QTest::newRow("one band entry draws no band") << QStringList{"0:296/300/304"} << QStringList{"0:298", "3:299"}
                                                      << 0 << 0 << 2;
        QTest::newRow("nothing but the dot") << QStringList{} << QStringList{} << 0 << 0 << 0;
    }

    void elements()
    {
        QFETCH(QStringList, band);
        QFETCH(QStringList, lot);
        QFETCH(int, bandOutline);
        QFETCH(int, bandMean);
        QFETCH(int, lotLine);
        const GmdChartLayout layout = layoutGmdChart(projection({"0:300"}, band, lot), QSizeF(400, 180));
        QVERIFY(layout.drawn);
        QCOMPARE(layout.bandArea.size(), bandOutline);
        QCOMPARE(layout.bandMean.size(), bandMean);
        QCOMPARE(layout.lotLine.size(), lotLine);
        QCOMPARE(layout.dots.size(), 1);
        if (bandOutline > 0) {
            // Forward along the highs, back along the lows.
            QCOMPARE(layout.bandArea.first(), QPointF(layout.x(kDay0), layout.y(304)));
            QCOMPARE(layout.bandArea.last(), QPointF(layout.x(kDay0), layout.y(296)));
            // Points 0 to 12 are the highs and 13 to 25 the lows in reverse, so the outline turns
            // at the last date and both points there share one x.
            QCOMPARE(layout.bandArea[12].x(), layout.bandArea[13].x());
        }
    }

    // The note names only what the chart draws.
    void legendNamesWhatIsDrawn_data()
    {
        QTest::addColumn<QStringList>("band");
        QTest::addColumn<QStringList>("lot");
        QTest::addColumn<QString>("legend");
        QTest::newRow("all three") << QStringList{"0:290/300/310", "7:295/305/315"} << QStringList{"0:298", "3:299"}
                                   << "Verde = pesagens. Cinza = média do lote. Azul = projeção.";
        // The same more-than-one rule as in elements(): a single lot mean makes no line, so its
        // sentence drops out while the others keep their order.
        QTest::newRow("one lot mean") << QStringList{"0:290/300/310", "7:295/305/315"} << QStringList{"0:298"}
                                      << "Verde = pesagens. Azul = projeção.";
        QTest::newRow("weighings only") << QStringList{"0:290/300/310"} << QStringList{} << "Verde = pesagens.";
    }

    void legendNamesWhatIsDrawn()
    {
        QFETCH(QStringList, band);
        QFETCH(QStringList, lot);
        QFETCH(QString, legend);
        QCOMPARE(gmdChartLegend(projection({"0:300"}, band, lot)), legend);
    }

    // All on one date: every element on the left edge.
    void oneDateSitsOnTheLeftEdge()
    {
        const GmdChartLayout layout =
            layoutGmdChart(projection({"0:300", "0:310"}, {"0:290/300/320", "0:295/305/325"}, {"0:299", "0:301"}),
                           QSizeF(400, 180));
        QCOMPARE(layout.spanMs, qint64(1));
        // The dots are wrapped in a QPolygonF so that all four groups of points fit one list and
        // one loop.
        for (const QPolygonF &line : {QPolygonF(layout.dots), layout.bandArea, layout.bandMean, layout.lotLine}) {
            for (const QPointF &point : line)
                QCOMPARE(point.x(), 36.0);
        }
    }

    // No room for the plot, or no value: nothing is drawn.
    void nothingToDraw_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<bool>("withPoints");
        QTest::addColumn<bool>("drawn");
        // The side margins take 46 pixels and the upper and lower ones 32. At exactly those sizes
        // the plot has no extent; one pixel more is enough to draw.
        QTest::newRow("46 wide") << QSizeF(46, 180) << true << false;
        QTest::newRow("47 wide") << QSizeF(47, 180) << true << true;
        QTest::newRow("32 high") << QSizeF(400, 32) << true << false;
        QTest::newRow("33 high") << QSizeF(400, 33) << true << true;
        QTest::newRow("no value at all") << QSizeF(400, 180) << false << false;
    }

    void nothingToDraw()
    {
        QFETCH(QSizeF, size);
        QFETCH(bool, withPoints);
        QFETCH(bool, drawn);
        const GmdProjection p = withPoints ? projection({"0:300"}) : GmdProjection{};
        QCOMPARE(layoutGmdChart(p, size).drawn, drawn);
    }

    // The widget: its fixed height, the text without weighings, and the
    // painting following the layout.
    void widget()
    {
        GmdChart empty(GmdProjection{}, 140);
        empty.resize(300, 140);
        QCOMPARE(empty.height(), 140);
        QVERIFY(empty.showsEmptyText());
        QCOMPARE(GmdChart::emptyText(), QStringLiteral("Sem pesagens para o gráfico."));

        GmdChart chart(projection({"0:300", "10:350"}, weeklyBand(10, 350, 6), {"0:305", "10:340"}), 180);
        chart.resize(400, 180);
        QVERIFY(!chart.showsEmptyText());
        QImage image(chart.size(), QImage::Format_ARGB32);
        // Filled white first, so that a pixel the chart leaves alone reads as white in the checks
        // below.
        image.fill(Qt::white);
        chart.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // without the window background
        const GmdChartLayout layout = chart.chartLayout();
        // A dot in the weighing green at its place; the bottom axis below the plot.
        const QPoint dot = layout.dots[0].toPoint();
        QCOMPARE(image.pixelColor(dot).name(), QStringLiteral("#3d9a5c"));
        // Row 158 is the plot's lower edge, 10 + 148.
        QVERIFY(image.pixelColor(200, 158) != QColor(Qt::white));
        // Outside the plot, right of the labels, nothing is painted.
        QCOMPARE(image.pixelColor(34, 80).name(), QStringLiteral("#ffffff"));
    }
};

// Returns the result of qExec: 0 when every test passed, another value otherwise.
int runGmdChartTests(int argc, char **argv)
{
    TestGmdChart test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gmd_chart.moc"
