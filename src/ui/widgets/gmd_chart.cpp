/*
 * Turns a weight projection into pixel geometry and paints it. layoutGmdChart() does the
 * arithmetic without touching a painter: it gathers the dates and weights to be drawn, derives
 * both scales from them, then maps each entry to a point. The widget keeps only the projection and
 * works the layout out again at each paint from its current size, so a resize or new data leaves
 * nothing stale.
 */
#include "ui/widgets/gmd_chart.h"

#include "config/bovira_theme.h"
#include "util/rounding.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace bovira {

namespace {

constexpr qint64 kMsPerDay = 24LL * 60 * 60 * 1000;
// Values closer together than this widen by a fixed amount, not a share.
constexpr double kNarrowRangeKg = 1.0;
constexpr double kNarrowPaddingKg = 5.0;
constexpr double kRangePadding = 0.12;
constexpr int kLabelPixelSize = 9;

// The chart's own colours, the same in every theme but for the axes and
// labels, which follow its brightness.
const QColor kAxisDark(0x47, 0x55, 0x69);
const QColor kAxisLight(0xCB, 0xD5, 0xE1);
const QColor kLabelDark(0x94, 0xA3, 0xB8);
const QColor kLabelLight(0x64, 0x74, 0x8B);
const QColor kProjection(0x5B, 0x8D, 0xEF);
// Out of 255, so the band is one fifth opaque and the axes painted before it show through.
constexpr int kBandAlpha = 51;
const QColor kLotMean(0x94, 0xA3, 0xB8);
const QColor kWeighing(0x3D, 0x9A, 0x5C);
constexpr double kAxisWidth = 1.0;
constexpr double kProjectionWidth = 1.6;
constexpr double kLotMeanWidth = 1.3;

} // namespace

double GmdChartLayout::x(const QDate &date) const
{
    // The share of the time span, spread over the plot's width: in a span of 30 days, a date 15
    // days after `first` falls in the middle.
    const double ms = double(first.daysTo(date)) * double(kMsPerDay);
    return plot.left() + plot.width() * ms / double(spanMs);
}

double GmdChartLayout::y(double kg) const
{
    // Pixels grow downwards, so the value is taken up from the bottom edge: `lo` lands on
    // plot.bottom() and `hi` on plot.top(). The padding added in layoutGmdChart() keeps hi above
    // lo, so the divisor isn't zero there.
    return plot.bottom() - plot.height() * (kg - lo) / (hi - lo);
}

GmdChartLayout layoutGmdChart(const gmd::GmdProjection &projection, const QSizeF &size)
{
    GmdChartLayout layout;
    // On a canvas of 320 by 200 the plot starts at (36, 10) and measures 274 by 168.
    layout.plot = QRectF(GmdChart::kInsetLeft, GmdChart::kInsetTop,
                         size.width() - GmdChart::kInsetLeft - GmdChart::kInsetRight,
                         size.height() - GmdChart::kInsetTop - GmdChart::kInsetBottom);
    // `drawn` is still false here, which tells paintEvent() to paint nothing; a canvas up to 46
    // wide or 32 high ends this way.
    if (layout.plot.width() <= 0 || layout.plot.height() <= 0)
        return layout;

    QList<QDate> dates;
    QList<double> values;
    for (const gmd::WeightPoint &point : projection.points) {
        dates << point.date;
        values << point.kg;
    }
    // A band or lot line of one entry is not drawn, so it does not widen
    // the scales either.
    if (projection.band.size() > 1) {
        for (const gmd::GmdBandEntry &entry : projection.band) {
            dates << entry.date;
            values << entry.low << entry.high << entry.mean;
        }
    }
    if (projection.lotMeans.size() > 1) {
        for (const gmd::GmdLotMean &mean : projection.lotMeans) {
            dates << mean.date;
            values << mean.mean;
        }
    }
    // With nothing gathered, minmax_element would return the end iterators, which must not be
    // dereferenced.
    if (dates.isEmpty() || values.isEmpty())
        return layout;

    const auto [firstDate, lastDate] = std::minmax_element(dates.cbegin(), dates.cend());
    layout.first = *firstDate;
    // When all entries share one date the span would be 0 and x() would divide by it; with 1 they
    // all land on the plot's left edge.
    layout.spanMs = std::max<qint64>(1, firstDate->daysTo(*lastDate) * kMsPerDay);

    const auto [lowest, highest] = std::minmax_element(values.cbegin(), values.cend());
    const double range = *highest - *lowest;
    // Weights from 300 to 400 kg get 12 kg on each side, a scale of 288 to 412. From 300 to 300.5
    // the range is under 1 kg, so 5 kg are added instead: 295 to 305.5. The fixed amount also
    // keeps the scale open when all the weights are equal.
    const double padding = range >= kNarrowRangeKg ? range * kRangePadding : kNarrowPaddingKg;
    layout.lo = *lowest - padding;
    layout.hi = *highest + padding;
    layout.loLabel = toFixedHalfAway(layout.lo, 0);
    layout.hiLabel = toFixedHalfAway(layout.hi, 0);

    // From here on x() and y() are used, which read plot, first, spanMs, lo and hi; all of them
    // must be set before this point.
    if (projection.band.size() > 1) {
        for (const gmd::GmdBandEntry &entry : projection.band) {
            layout.bandArea << QPointF(layout.x(entry.date), layout.y(entry.high));
            layout.bandMean << QPointF(layout.x(entry.date), layout.y(entry.mean));
        }
        // Going back from the last date to the first makes the outline run round the band; in
        // forward order its edge would cut across from the last high to the first low.
        for (auto entry = projection.band.crbegin(); entry != projection.band.crend(); ++entry)
            layout.bandArea << QPointF(layout.x(entry->date), layout.y(entry->low));
    }
    if (projection.lotMeans.size() > 1) {
        for (const gmd::GmdLotMean &mean : projection.lotMeans)
            layout.lotLine << QPointF(layout.x(mean.date), layout.y(mean.mean));
    }
    for (const gmd::WeightPoint &point : projection.points)
        layout.dots << QPointF(layout.x(point.date), layout.y(point.kg));
    layout.drawn = true;
    return layout;
}

QString gmdChartLegend(const gmd::GmdProjection &projection)
{
    QString legend = QStringLiteral("Verde = pesagens.");
    // The same limits as in layoutGmdChart(): a line with a single entry is not drawn, so it is
    // not named either. The two must change together.
    if (projection.lotMeans.size() > 1)
        legend += QStringLiteral(" Cinza = média do lote.");
    if (projection.band.size() > 1)
        legend += QStringLiteral(" Azul = projeção.");
    return legend;
}

GmdChart::GmdChart(gmd::GmdProjection projection, int height, QWidget *parent)
    : QWidget(parent)
    , m_projection(std::move(projection))
{
    setObjectName(QStringLiteral("gmdChart"));
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void GmdChart::setProjection(gmd::GmdProjection projection)
{
    // Setting an equal projection again costs no repaint.
    if (projection == m_projection)
        return;
    m_projection = std::move(projection);
    update();
}

QString GmdChart::emptyText()
{
    return QStringLiteral("Sem pesagens para o gráfico.");
}

GmdChartLayout GmdChart::chartLayout() const
{
    return layoutGmdChart(m_projection, QSizeF(size()));
}

QSize GmdChart::sizeHint() const
{
    // The height is the one fixed in the constructor; only the width is a wish, and the layout
    // around may give more or less.
    return {320, height()};
}

QSize GmdChart::minimumSizeHint() const
{
    return {0, height()};
}

void GmdChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = BoviraTheme::isDarkOf(this);
    // Checked before the layout, because a projection without weighings may still hold a band or
    // lot means, for which layoutGmdChart() would set `drawn`.
    if (showsEmptyText()) {
        painter.setPen(BoviraTheme::mutedOf(this));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, emptyText());
        return;
    }
    const GmdChartLayout layout = chartLayout();
    if (!layout.drawn)
        return;
    const QRectF &plot = layout.plot;

    painter.setPen(QPen(dark ? kAxisDark : kAxisLight, kAxisWidth));
    painter.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
    painter.drawLine(QPointF(plot.left(), plot.top()), QPointF(plot.left(), plot.bottom()));

    QFont labelFont = font();
    labelFont.setPixelSize(kLabelPixelSize);
    painter.setFont(labelFont);
    painter.setPen(dark ? kLabelDark : kLabelLight);
    const double labelHeight = QFontMetricsF(labelFont).height();
    // The box ends at 32 and the plot starts at 36, which leaves 4 pixels between a label and the
    // axis. Centred on the plot's edge, half of the label's height reaches beyond it, into the top
    // or bottom inset.
    const auto drawLabel = [&](const QString &text, double centreY) {
        // Right-aligned on kLabelRight, centred on the edge; always left to right.
        const QRectF box(0, centreY - labelHeight / 2, kLabelRight, labelHeight);
        QTextOption option(Qt::AlignRight | Qt::AlignVCenter);
        option.setTextDirection(Qt::LeftToRight);
        painter.drawText(box, text, option);
    };
    drawLabel(layout.hiLabel, plot.top());
    drawLabel(layout.loLabel, plot.bottom());

    // Painted from back to front: band, its mean line, lot line, then the dots, so that no line
    // covers a weighing.
    if (!layout.bandArea.isEmpty()) {
        QColor fill = kProjection;
        fill.setAlpha(kBandAlpha);
        QPainterPath band;
        band.addPolygon(layout.bandArea);
        band.closeSubpath();
        painter.fillPath(band, fill);
        painter.setPen(QPen(kProjection, kProjectionWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(layout.bandMean);
    }
    if (!layout.lotLine.isEmpty()) {
        painter.setPen(QPen(kLotMean, kLotMeanWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(layout.lotLine);
    }
    // Without this the pen of the last line drawn would outline each dot and make it larger than
    // kDotRadius.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kWeighing);
    for (const QPointF &dot : layout.dots)
        painter.drawEllipse(dot, kDotRadius, kDotRadius);
}

} // namespace bovira
