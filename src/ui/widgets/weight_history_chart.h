#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace bovira {

// Where the parts of a weight history chart go on a canvas of a given size.
struct WeightChartLayout
{
    struct GridLine
    {
        double y = 0;
        // The weight of the line, rounded to a whole number.
        QString label;
    };
    struct PointLabel
    {
        // The label's horizontal middle and its top edge.
        QPointF anchor;
        QString text;
    };

    // False when nothing is drawn: no weight, or no room.
    bool drawn = false;
    // The value scale, widened by 5 kg each way when the weights lie less
    // than 1 kg apart.
    double lo = 0;
    double hi = 0;
    QRectF plot;
    // Five lines from the top (hi) to the bottom (lo).
    QList<GridLine> grid;
    QList<QPointF> points;
    // The lightly filled area under the line: the points, then down to the
    // plot's bottom edge and back along it. Empty for a single weighing,
    // which is a dot with no line to fill under.
    QList<QPointF> area;
    QList<PointLabel> labels;
};

// The layout of the weights `kg`, with `labels` under the points by index (an
// empty or missing label leaves its point without one).
WeightChartLayout layoutWeightChart(const QList<double> &kg, const QStringList &labels, const QSizeF &size);

// The chute page's chart of the animal on screen: its weighings as a line
// over a lightly filled area with a dot at each weighing (a lone weighing is
// its dot alone), a grid of five weights and the date under each dot.
class WeightHistoryChart : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kLeft = 28;
    static constexpr double kRight = 8;
    static constexpr double kTop = 8;
    static constexpr double kBottom = 20;
    static constexpr double kDotRadius = 3.5;
    static constexpr int kTextPixelSize = 9;

    explicit WeightHistoryChart(QWidget *parent = nullptr);

    // Repaints when the series differs from the one shown.
    void setSeries(const QList<double> &kg, const QStringList &labels);
    const QList<double> &weights() const { return m_kg; }
    const QStringList &labels() const { return m_labels; }
    WeightChartLayout chartLayout() const;

    QSize sizeHint() const override { return {220, 180}; }
    QSize minimumSizeHint() const override { return {120, 80}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<double> m_kg;
    QStringList m_labels;
};

} // namespace bovira
