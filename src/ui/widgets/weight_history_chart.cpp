/*
 * Turns a series of weights into chart geometry and paints it. The layout function does the
 * arithmetic for the scale, grid and points without needing a widget. The widget stores only the
 * series and works the layout out again from its current size at each paint, so there is no cached
 * geometry to go stale after a resize. Painting goes from back to front: grid, area, line, dots,
 * then the labels under them.
 */
#include "ui/widgets/weight_history_chart.h"

#include "config/bovira_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace bovira {

namespace {

constexpr double kWeightNarrowRangeKg = 1.0;
constexpr double kWeightNarrowPaddingKg = 5.0;
constexpr int kGridLines = 5;
constexpr double kGridWidth = 0.8;
constexpr double kLineWidth = 2.0;
constexpr double kRingWidth = 1.5;
constexpr double kGridAlpha = 0.25;
constexpr double kTextAlpha = 0.75;
constexpr double kAreaAlpha = 0.15;
constexpr double kTextLeft = 2;
constexpr double kLabelGap = 4;

} // namespace

WeightChartLayout layoutWeightChart(const QList<double> &kg, const QStringList &labels, const QSizeF &size)
{
    WeightChartLayout layout;
    // Written as a negated "greater than" so that a NaN size is refused along with zero and
    // negative ones.
    if (kg.isEmpty() || !(size.width() > 0) || !(size.height() > 0))
        return layout;
    const auto [lowest, highest] = std::minmax_element(kg.cbegin(), kg.cend());
    layout.lo = *lowest;
    layout.hi = *highest;
    // A lone weight, or equal ones, would otherwise leave a span of zero to divide by below.
    // Weights of 300 and 300.4 get a scale from 295 to 305.4.
    if (layout.hi - layout.lo < kWeightNarrowRangeKg) {
        layout.lo -= kWeightNarrowPaddingKg;
        layout.hi += kWeightNarrowPaddingKg;
    }
    const double pw = size.width() - WeightHistoryChart::kLeft - WeightHistoryChart::kRight;
    const double ph = size.height() - WeightHistoryChart::kTop - WeightHistoryChart::kBottom;
    layout.plot = QRectF(WeightHistoryChart::kLeft, WeightHistoryChart::kTop, pw, ph);
    layout.drawn = true;

    const double span = layout.hi - layout.lo;
    for (int i = 0; i < kGridLines; ++i) {
        // Five lines have four gaps between them, hence the division by one less. A scale from 200
        // to 300 gives 300, 275, 250, 225 and 200.
        const double value = layout.hi - i * span / (kGridLines - 1);
        // Halves round up, so 272.5 is labelled 273. Only the label is rounded; the line stays at
        // its exact height.
        layout.grid.append({WeightHistoryChart::kTop + ph * i / (kGridLines - 1),
                            QString::number(qint64(std::floor(value + 0.5)))});
    }
    const qsizetype n = kg.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A single point goes in the middle, which also avoids dividing by n - 1 = 0. On a canvas
        // 220 wide the plot is 184 wide, so three points land at 28, 120 and 212. Spacing goes by
        // index, not by the time between weighings.
        const double x = n == 1 ? WeightHistoryChart::kLeft + pw / 2
                                : WeightHistoryChart::kLeft + double(i) * pw / double(n - 1);
        // Canvas y grows downwards, so the height is taken off the bottom edge. With a canvas 180
        // high and a scale from 200 to 300, a weight of 250 lands at 8 + 152 - 76 = 84.
        const double y = WeightHistoryChart::kTop + ph - (kg.at(i) - layout.lo) / span * ph;
        layout.points.append(QPointF(x, y));
        if (i < labels.size() && !labels.at(i).isEmpty())
            layout.labels.append({QPointF(x, WeightHistoryChart::kTop + ph + kLabelGap), labels.at(i)});
    }
    // The points run from left to right, so the outline drops from the last one to the bottom edge
    // and returns to the left corner, right below the first. The closing side is added when it is
    // painted.
    if (n > 1) {
        layout.area = layout.points;
        layout.area.append(QPointF(layout.points.last().x(), layout.plot.bottom()));
        layout.area.append(QPointF(layout.plot.left(), layout.plot.bottom()));
    }
    return layout;
}

WeightHistoryChart::WeightHistoryChart(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("weightChart"));
}

void WeightHistoryChart::setSeries(const QList<double> &kg, const QStringList &labels)
{
    // Compared element by element: QList's own comparison hands memcmp the
    // null data pointer of an empty list.
    if (std::ranges::equal(kg, m_kg) && labels == m_labels)
        return;
    m_kg = kg;
    m_labels = labels;
    update();
}

WeightChartLayout WeightHistoryChart::chartLayout() const
{
    return layoutWeightChart(m_kg, m_labels, QSizeF(size()));
}

void WeightHistoryChart::paintEvent(QPaintEvent *)
{
    const WeightChartLayout layout = chartLayout();
    if (!layout.drawn)
        return;
    const QColor line = BoviraTheme::kPrimary;
    const QColor muted = BoviraTheme::mutedOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont small = font();
    small.setPixelSize(kTextPixelSize);
    painter.setFont(small);
    // Must measure the same font the painter uses, or the label widths and centring below would be
    // off.
    const QFontMetricsF metrics(small);

    for (const WeightChartLayout::GridLine &grid : layout.grid) {
        painter.setPen(QPen(BoviraTheme::withAlpha(muted, kGridAlpha), kGridWidth));
        painter.drawLine(QPointF(layout.plot.left(), grid.y), QPointF(layout.plot.right(), grid.y));
        painter.setPen(BoviraTheme::withAlpha(muted, kTextAlpha));
        // The box is as high as the text and centred on the grid line; it ends where the plot
        // begins, which keeps the weights in the left margin.
        const QRectF text(kTextLeft, grid.y - metrics.height() / 2, kLeft - kTextLeft, metrics.height());
        painter.drawText(text, int(Qt::AlignLeft | Qt::AlignVCenter), grid.label);
    }

    if (!layout.area.isEmpty()) {
        QPainterPath area;
        area.addPolygon(QPolygonF(layout.area));
        area.closeSubpath();
        painter.fillPath(area, BoviraTheme::withAlpha(line, kAreaAlpha));
    }
    if (layout.points.size() > 1) {
        QPainterPath path(layout.points.first());
        for (qsizetype i = 1; i < layout.points.size(); ++i)
            path.lineTo(layout.points.at(i));
        QPen stroke(line, kLineWidth);
        stroke.setJoinStyle(Qt::RoundJoin);
        stroke.setCapStyle(Qt::RoundCap);
        painter.strokePath(path, stroke);
    }

    for (const QPointF &point : layout.points) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(line);
        painter.drawEllipse(point, kDotRadius, kDotRadius);
        // The ring is drawn after the fill and straddles the dot's edge: with a radius of 3.5 and
        // a pen of 1.5 it covers 2.75 to 4.25 from the centre.
        painter.setPen(QPen(Qt::white, kRingWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(point, kDotRadius, kDotRadius);
    }

    painter.setPen(BoviraTheme::withAlpha(muted, kTextAlpha));
    for (const WeightChartLayout::PointLabel &label : layout.labels) {
        // Centred under its point, but never cut by the canvas' edges.
        const double width = metrics.horizontalAdvance(label.text) + 1;
        // A label 40 wide under a point at 212 would start at 192; on a canvas 220 wide it is
        // moved back to 180. The inner max keeps the upper bound from going below zero, which
        // std::clamp does not allow, so a label wider than the canvas starts at 0.
        const double left = std::clamp(label.anchor.x() - width / 2, 0.0, std::max(0.0, double(this->width()) - width));
        painter.drawText(QRectF(left, label.anchor.y(), width, metrics.height()), int(Qt::AlignLeft | Qt::AlignTop),
                         label.text);
    }
}

} // namespace bovira
