#pragma once

#include "data/gmd/gmd_projection.h"

#include <QDate>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

namespace bovira {

// Where the parts of a gain chart go on a canvas of a given size: the plot
// area, both scales and every line and dot, in pixels.
struct GmdChartLayout
{
    // False when nothing is drawn: no room for the plot, or no value.
    bool drawn = false;
    QRectF plot;
    // Time scale: the earliest date and the milliseconds from it to the
    // latest (at least 1).
    QDate first;
    qint64 spanMs = 1;
    // Value scale in kg, already widened.
    double lo = 0;
    double hi = 0;
    // lo and hi as whole numbers, drawn left of the plot's bottom and top.
    QString loLabel;
    QString hiLabel;
    // The projection band as one closed outline (highs forward, then lows
    // back) and its mean line; both empty with fewer than two band entries.
    QPolygonF bandArea;
    QPolygonF bandMean;
    // The lot's mean weights; empty with fewer than two entries.
    QPolygonF lotLine;
    // The animal's weighings.
    QList<QPointF> dots;

    double x(const QDate &date) const;
    double y(double kg) const;
};

// The chart's layout for a projection on a canvas of `size`.
GmdChartLayout layoutGmdChart(const gmd::GmdProjection &projection, const QSizeF &size);

// The note under the chart naming its colours: the weighings, and the lot
// mean and the projection only when the chart draws them.
QString gmdChartLegend(const gmd::GmdProjection &projection);

// A small weight-over-time chart of one projection: the animal's weighings
// as green dots, the lot's mean weight as a grey line and the projection for
// the next weeks as a blue line inside a translucent blue band. Without
// weighings it shows a short text instead. No interaction.
class GmdChart : public QWidget
{
    Q_OBJECT
public:
    // The plot area's distance from the canvas edges.
    static constexpr double kInsetLeft = 36;
    static constexpr double kInsetTop = 10;
    static constexpr double kInsetRight = 10;
    static constexpr double kInsetBottom = 22;
    // The value labels' right edge.
    static constexpr double kLabelRight = 32;
    static constexpr double kDotRadius = 3.4;

    GmdChart(gmd::GmdProjection projection, int height, QWidget *parent = nullptr);

    void setProjection(gmd::GmdProjection projection);
    const gmd::GmdProjection &projection() const { return m_projection; }

    // Whether the chart shows emptyText() in place of the plot.
    bool showsEmptyText() const { return m_projection.points.isEmpty(); }
    static QString emptyText();
    // The layout at the widget's current size.
    GmdChartLayout chartLayout() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    gmd::GmdProjection m_projection;
};

} // namespace bovira
