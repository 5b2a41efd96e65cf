#pragma once

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>

namespace bovira::map {

// Where boxes drawn over the map go on the screen so that none covers
// another. Pure geometry in screen pixels; the map page feeds it from its
// camera.

// The box of `size` centred on `centre`.
QRectF boxAround(const QPointF &centre, const QSizeF &size);

// Moves for boxes of one size centred on `centres` (the lot cards) so that
// every two stand at least `gap` apart across or up and down; one move per
// box, in order. Each box in turn stays where it is when it meets none of
// the boxes before it, else goes to a free spot near: beside one of the
// boxes there, or where they leave none, further out.
QList<QPointF> spreadBoxes(const QList<QPointF> &centres, const QSizeF &size, double gap);

// Boxes on the screen, found by where they are: a grid of cells that each
// list the boxes reaching into them.
class BoxIndex
{
public:
    explicit BoxIndex(double cell = 128);
    BoxIndex(const QList<QRectF> &boxes, double cell = 128);

    void add(const QRectF &box);
    bool meetsAny(const QRectF &box) const;
    // The boxes that meet `area`, each once, in the order they were added.
    QList<QRectF> meeting(const QRectF &area) const;

private:
    template <typename Visit>
    void visitCells(const QRectF &area, Visit visit) const;

    double m_cell;
    QList<QRectF> m_boxes;
    QHash<quint64, QList<qsizetype>> m_cells;
};

// Where a box of `size` first stands clear of `obstacles` going straight
// up from `centre`, 2 pixels above the highest box it met at each step;
// none when every one of `maxSteps` steps meets another box.
std::optional<QPointF> clearAbove(const QPointF &centre, const QSizeF &size, const BoxIndex &obstacles,
                                  int maxSteps = 8);

// The nearest spot where a box of `size` meets none of `obstacles`, no
// further from `centre` than `reach` across and up and down: `centre` when
// it meets none; else beside an obstacle, 2 pixels off it (above, below,
// left or right of it, level with `centre`, or at its corners), the nearest
// spot that `preferred` takes if there is one, else the nearest. None when
// every such spot meets an obstacle.
std::optional<QPointF> nearestClearSpot(const QPointF &centre, const QSizeF &size, const BoxIndex &obstacles,
                                        const QSizeF &reach,
                                        const std::function<bool(const QPointF &)> &preferred = {});

} // namespace bovira::map
