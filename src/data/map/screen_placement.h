#pragma once

#include <QHash>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QString>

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
    // The same boxes by their place in that order.
    QList<qsizetype> indicesMeeting(const QRectF &area) const;

private:
    template <typename Visit>
    void visitCells(const QRectF &area, Visit visit) const;

    double m_cell;
    QList<QRectF> m_boxes;
    QHash<quint64, QList<qsizetype>> m_cells;
};

// spreadBoxes a box at a time, so that the work can be spread over several
// turns of the event loop: each call places the next box against those
// placed before it and gives its move, the same as spreadBoxes gives it.
class BoxSpreader
{
public:
    BoxSpreader(const QSizeF &size, double gap);

    QPointF place(const QPointF &centre);

private:
    QSizeF m_spacing;
    QSizeF m_footprint;
    BoxIndex m_placed;
};

// Where a box of `size` first stands clear of `obstacles` going straight
// up from `centre`, 2 pixels above the highest box it met at each step;
// none when every one of `maxSteps` steps meets another box.
std::optional<QPointF> clearAbove(const QPointF &centre, const QSizeF &size, const BoxIndex &obstacles,
                                  int maxSteps = 8);

// The nearest spot where a box of `size` meets none of `obstacles` and that
// `allowed` takes (every spot without it), no further from `centre` than
// `reach` across and up and down, and inside `range` where one is given:
// `centre` when it is such a spot; else one whose left or right edge stands
// 2 pixels off an obstacle's, or level with `centre`, or at an edge of
// `range`, and likewise up and down. None when there is no such spot.
std::optional<QPointF> nearestClearSpot(const QPointF &centre, const QSizeF &size, const BoxIndex &obstacles,
                                        const QSizeF &reach,
                                        const std::function<bool(const QPointF &)> &allowed = {},
                                        const std::optional<QRectF> &range = std::nullopt);

// Shapes on the screen (outlines in pixels) and where the marks drawn for
// them (names, counts) may stand: a mark is read against the shape it sits
// in, so it stands inside its own shape and reaches into no other, but for
// the shapes of its family at another level (a module and its paddocks).
class ScreenShapes
{
public:
    struct Shape
    {
        QPolygonF outline;
        QString family;
        int level = 0;
    };

    ScreenShapes() = default;
    explicit ScreenShapes(QList<Shape> shapes);

    qsizetype size() const { return m_shapes.size(); }
    // Whether a mark of the shape `own` may stand in `box`: the whole box
    // inside the shape where the shape's bounds could hold it, else its core
    // (the box less a tenth of its width and height at each side: a mark a
    // little larger than its shape stands a little past it); and that part
    // reaching into no other shape but those of its family at another level
    // (touching an outline is not reaching in).
    bool allowsMark(qsizetype own, const QRectF &box) const;
    // Where the centre of such a mark of `size` can be at all: the shape's
    // bounds less half the part that must stand inside; empty (its right
    // left of its left, or its bottom above its top) where that part cannot.
    QRectF centreRange(qsizetype own, const QSizeF &size) const;

private:
    bool holdsWhole(qsizetype shape, const QSizeF &size) const;
    QSizeF coreSize(qsizetype shape, const QSizeF &size) const;

    QList<Shape> m_shapes;
    QList<QRectF> m_bounds;
    BoxIndex m_index;
};

} // namespace bovira::map
