#include "data/map/screen_placement.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace bovira::map {

namespace {

// Rounding slack: boxes exactly a gap apart do not meet.
constexpr double kSlack = 1e-6;

// What a placed box takes in the index: its size and the gap (`spacing`),
// less a hair, so that boxes set exactly a gap apart never count as meeting.
QSizeF footprintOf(const QSizeF &spacing)
{
    return {spacing.width() - kSlack, spacing.height() - kSlack};
}

// A free spot for a box whose own spot is taken, as near as can be found:
// beside a box it meets, just below, right of, above or left of it (level
// with that box, or with this one's spot), or at a corner of it; where those
// are taken too, the nearest free point of a lattice of half spacings
// around its spot, ring by ring.
QPointF freeSpotNear(const BoxIndex &placed, const QPointF &centre, const QSizeF &spacing)
{
    const double spaceX = spacing.width();
    const double spaceY = spacing.height();
    const QSizeF footprint = footprintOf(spacing);
    const auto meetsAny = [&](const QPointF &at) { return placed.meetsAny(boxAround(at, footprint)); };
    // The nearest of `spots` that meets no box, if one does not.
    const auto nearestFree = [&meetsAny, &centre](const QList<QPointF> &spots) -> std::optional<QPointF> {
        std::optional<QPointF> best;
        double bestDistance = 0;
        for (const QPointF &spot : spots) {
            const QPointF d = spot - centre;
            const double distance = d.x() * d.x() + d.y() * d.y();
            if ((!best || distance < bestDistance) && !meetsAny(spot)) {
                best = spot;
                bestDistance = distance;
            }
        }
        return best;
    };
    QList<QPointF> spots;
    for (const QRectF &met : placed.meeting(boxAround(centre, footprint))) {
        const QPointF other = met.center();
        for (const double dy : {spaceY, -spaceY})
            spots << QPointF(other.x(), other.y() + dy) << QPointF(centre.x(), other.y() + dy);
        for (const double dx : {spaceX, -spaceX})
            spots << QPointF(other.x() + dx, other.y()) << QPointF(other.x() + dx, centre.y());
        for (const double dy : {spaceY, -spaceY}) {
            for (const double dx : {spaceX, -spaceX})
                spots << QPointF(other.x() + dx, other.y() + dy);
        }
    }
    if (const std::optional<QPointF> beside = nearestFree(spots))
        return *beside;
    // Every ring reaches further out; the placed boxes end somewhere.
    const double stepX = spaceX / 2;
    const double stepY = spaceY / 2;
    for (qint64 ring = 1;; ++ring) {
        spots.clear();
        for (qint64 i = -ring; i <= ring; ++i) {
            spots << centre + QPointF(double(i) * stepX, double(-ring) * stepY)
                  << centre + QPointF(double(i) * stepX, double(ring) * stepY);
        }
        for (qint64 j = 1 - ring; j < ring; ++j) {
            spots << centre + QPointF(double(-ring) * stepX, double(j) * stepY)
                  << centre + QPointF(double(ring) * stepX, double(j) * stepY);
        }
        if (const std::optional<QPointF> onRing = nearestFree(spots))
            return *onRing;
    }
}

} // namespace

QRectF boxAround(const QPointF &centre, const QSizeF &size)
{
    return {centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()};
}

QList<QPointF> spreadBoxes(const QList<QPointF> &centres, const QSizeF &size, double gap)
{
    BoxSpreader spreader(size, gap);
    QList<QPointF> moves;
    moves.reserve(centres.size());
    for (const QPointF &centre : centres)
        moves.append(spreader.place(centre));
    return moves;
}

BoxSpreader::BoxSpreader(const QSizeF &size, double gap)
    : m_spacing(size.width() + gap, size.height() + gap)
    , m_footprint(footprintOf(m_spacing))
{
}

QPointF BoxSpreader::place(const QPointF &centre)
{
    // A spot off any screen (no number) stays as it is and takes no room.
    if (!std::isfinite(centre.x()) || !std::isfinite(centre.y()))
        return {};
    QPointF at = centre;
    if (m_placed.meetsAny(boxAround(at, m_footprint)))
        at = freeSpotNear(m_placed, centre, m_spacing);
    m_placed.add(boxAround(at, m_footprint));
    return at - centre;
}

BoxIndex::BoxIndex(double cell)
    : m_cell(cell)
{
}

BoxIndex::BoxIndex(const QList<QRectF> &boxes, double cell)
    : m_cell(cell)
{
    for (const QRectF &box : boxes)
        add(box);
}

template <typename Visit>
void BoxIndex::visitCells(const QRectF &area, Visit visit) const
{
    // A box that is no number anywhere, or far past any screen, is in no cell.
    constexpr double kFar = 1e12;
    for (const double edge : {area.left(), area.right(), area.top(), area.bottom()}) {
        if (!(std::abs(edge) < kFar))
            return;
    }
    const auto first = [this](double at) { return qint64(std::floor(at / m_cell)); };
    for (qint64 column = first(area.left()); column <= first(area.right()); ++column) {
        for (qint64 row = first(area.top()); row <= first(area.bottom()); ++row)
            visit((quint64(column) << 32) ^ quint64(quint32(row)));
    }
}

void BoxIndex::add(const QRectF &box)
{
    const qsizetype index = m_boxes.size();
    m_boxes.append(box);
    visitCells(box, [&](quint64 key) { m_cells[key].append(index); });
}

bool BoxIndex::meetsAny(const QRectF &box) const
{
    bool met = false;
    visitCells(box, [&](quint64 key) {
        if (met)
            return;
        const auto cell = m_cells.constFind(key);
        if (cell == m_cells.cend())
            return;
        met = std::any_of(cell->cbegin(), cell->cend(),
                          [&](qsizetype index) { return m_boxes.at(index).intersects(box); });
    });
    return met;
}

QList<QRectF> BoxIndex::meeting(const QRectF &area) const
{
    const QList<qsizetype> found = indicesMeeting(area);
    QList<QRectF> boxes;
    boxes.reserve(found.size());
    for (const qsizetype index : found)
        boxes.append(m_boxes.at(index));
    return boxes;
}

QList<qsizetype> BoxIndex::indicesMeeting(const QRectF &area) const
{
    QList<qsizetype> found;
    visitCells(area, [&](quint64 key) {
        const auto cell = m_cells.constFind(key);
        if (cell == m_cells.cend())
            return;
        for (const qsizetype index : *cell) {
            if (m_boxes.at(index).intersects(area))
                found.append(index);
        }
    });
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::optional<QPointF> clearAbove(const QPointF &centre, const QSizeF &size, const BoxIndex &obstacles, int maxSteps)
{
    QPointF at = centre;
    for (int step = 0; step <= maxSteps; ++step) {
        const QList<QRectF> met = obstacles.meeting(boxAround(at, size));
        if (met.isEmpty())
            return at;
        const auto highest = std::min_element(met.cbegin(), met.cend(),
                                              [](const QRectF &a, const QRectF &b) { return a.top() < b.top(); });
        at.setY(highest->top() - size.height() / 2 - 2);
    }
    return std::nullopt;
}

std::optional<QPointF> nearestClearSpot(const QPointF &centre, const QSizeF &size, const BoxIndex &obstacles,
                                        const QSizeF &reach, const std::function<bool(const QPointF &)> &allowed,
                                        const std::optional<QRectF> &range)
{
    const auto inRange = [&range](double at, bool across) {
        if (!range)
            return true;
        return across ? at >= range->left() - kSlack && at <= range->right() + kSlack
                      : at >= range->top() - kSlack && at <= range->bottom() + kSlack;
    };
    const auto fits = [&](const QPointF &at) {
        return inRange(at.x(), true) && inRange(at.y(), false) && !obstacles.meetsAny(boxAround(at, size))
               && (!allowed || allowed(at));
    };
    if (range && (range->left() > range->right() + kSlack || range->top() > range->bottom() + kSlack))
        return std::nullopt;
    if (fits(centre))
        return centre;
    // The spots to try: each left, right, upper and lower edge that a box
    // there could stand on, beside the obstacles within reach or against the
    // range's edges, each way across with each way up and down.
    const QList<QRectF> near =
        obstacles.meeting(boxAround(centre, QSizeF(2 * reach.width(), 2 * reach.height()) + size));
    const double halfWidth = size.width() / 2 + 2;
    const double halfHeight = size.height() / 2 + 2;
    QList<double> across{centre.x()};
    QList<double> upDown{centre.y()};
    for (const QRectF &obstacle : near) {
        across << obstacle.left() - halfWidth << obstacle.right() + halfWidth;
        upDown << obstacle.top() - halfHeight << obstacle.bottom() + halfHeight;
    }
    if (range) {
        across << range->left() << range->right();
        upDown << range->top() << range->bottom();
    }
    // Only the coordinates within reach and range, each once, in the order
    // found (the earlier wins a tie of distance).
    const auto keep = [&](QList<double> &values, double from, double limit, bool isAcross) {
        QList<double> kept;
        kept.reserve(values.size());
        for (const double value : std::as_const(values)) {
            if (std::abs(value - from) <= limit && inRange(value, isAcross) && !kept.contains(value))
                kept.append(value);
        }
        values = std::move(kept);
    };
    keep(across, centre.x(), reach.width(), true);
    keep(upDown, centre.y(), reach.height(), false);
    struct Spot
    {
        QPointF at;
        double distance;
    };
    QList<Spot> spots;
    spots.reserve(across.size() * upDown.size());
    for (const double x : std::as_const(across)) {
        for (const double y : std::as_const(upDown)) {
            const double dx = x - centre.x();
            const double dy = y - centre.y();
            if (dx != 0 || dy != 0)
                spots.append(Spot{QPointF(x, y), dx * dx + dy * dy});
        }
    }
    std::stable_sort(spots.begin(), spots.end(),
                     [](const Spot &a, const Spot &b) { return a.distance < b.distance; });
    for (const Spot &spot : std::as_const(spots)) {
        if (!obstacles.meetsAny(boxAround(spot.at, size)) && (!allowed || allowed(spot.at)))
            return spot.at;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- shapes on the screen

namespace {

// How far a box may touch or cross an outline and still count as beside it:
// shapes that share an edge meet on it, to the rounding of their points.
constexpr double kTouch = 0.5;
// How far a mark larger than its shape may stand past the shape's outline,
// at each side, as a part of its width and height: a name a little wider
// than its paddock still reads as the paddock's.
constexpr double kOverhang = 0.1;

// Whether the segment from `a` to `b` meets the rectangle, inside or on its
// edges.
bool segmentMeetsRect(const QPointF &a, const QPointF &b, const QRectF &rect)
{
    if (std::max(a.x(), b.x()) < rect.left() || std::min(a.x(), b.x()) > rect.right()
        || std::max(a.y(), b.y()) < rect.top() || std::min(a.y(), b.y()) > rect.bottom())
        return false;
    // Within the segment's bounds: it meets the rectangle when its line does,
    // that is when the corners are not all on one side of it.
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    bool before = false;
    bool after = false;
    for (const QPointF &corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
        const double side = dx * (corner.y() - a.y()) - dy * (corner.x() - a.x());
        if (side == 0)
            return true;
        (side > 0 ? after : before) = true;
    }
    return before && after;
}

// Whether any edge of the outline passes through the rectangle.
bool outlineCrosses(const QPolygonF &outline, const QRectF &rect)
{
    const qsizetype n = outline.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (segmentMeetsRect(outline.at(i), outline.at((i + 1) % n), rect))
            return true;
    }
    return false;
}

} // namespace

ScreenShapes::ScreenShapes(QList<Shape> shapes)
    : m_shapes(std::move(shapes))
{
    m_bounds.reserve(m_shapes.size());
    QList<double> extents;
    extents.reserve(m_shapes.size());
    for (const Shape &shape : std::as_const(m_shapes)) {
        const QRectF bounds = shape.outline.boundingRect();
        m_bounds.append(bounds);
        extents.append(std::max(bounds.width(), bounds.height()));
    }
    // Cells about as large as the common shape, so that a shape lists in a
    // few cells at any zoom.
    double cell = 128;
    if (!extents.isEmpty()) {
        const auto middle = extents.begin() + extents.size() / 2;
        std::nth_element(extents.begin(), middle, extents.end());
        if (std::isfinite(*middle))
            cell = std::max(cell, *middle);
    }
    m_index = BoxIndex(cell);
    for (const QRectF &bounds : std::as_const(m_bounds))
        m_index.add(bounds);
}

bool ScreenShapes::holdsWhole(qsizetype shape, const QSizeF &size) const
{
    const QRectF &bounds = m_bounds.at(shape);
    return bounds.width() >= size.width() && bounds.height() >= size.height();
}

QSizeF ScreenShapes::coreSize(qsizetype own, const QSizeF &size) const
{
    if (holdsWhole(own, size))
        return size;
    return size * (1 - 2 * kOverhang);
}

QRectF ScreenShapes::centreRange(qsizetype own, const QSizeF &size) const
{
    // Empty (right of its left, or above its top) where the core cannot fit.
    const QSizeF core = coreSize(own, size);
    const double halfWidth = core.width() / 2;
    const double halfHeight = core.height() / 2;
    return m_bounds.at(own).adjusted(halfWidth, halfHeight, -halfWidth, -halfHeight);
}

bool ScreenShapes::allowsMark(qsizetype own, const QRectF &box) const
{
    const Shape &mine = m_shapes.at(own);
    // The part of the box that must stand in its own shape and in no other:
    // the whole box, less a hair for outlines that touch, or its core.
    const QRectF core = boxAround(box.center(), coreSize(own, box.size()) - QSizeF(2 * kTouch, 2 * kTouch));
    const QPointF middle = core.center();
    if (!mine.outline.containsPoint(middle, Qt::OddEvenFill) || outlineCrosses(mine.outline, core))
        return false;
    for (const qsizetype index : m_index.indicesMeeting(core)) {
        if (index == own)
            continue;
        const Shape &other = m_shapes.at(index);
        if (other.level != mine.level && other.family == mine.family)
            continue;
        if (other.outline.containsPoint(middle, Qt::OddEvenFill) || outlineCrosses(other.outline, core))
            return false;
    }
    return true;
}

} // namespace bovira::map
