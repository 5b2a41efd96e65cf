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
    const QSizeF spacing(size.width() + gap, size.height() + gap);
    const QSizeF footprint = footprintOf(spacing);
    BoxIndex placed;
    QList<QPointF> moves;
    moves.reserve(centres.size());
    for (const QPointF &centre : centres) {
        // A spot off any screen (no number) stays as it is and takes no room.
        if (!std::isfinite(centre.x()) || !std::isfinite(centre.y())) {
            moves.append(QPointF());
            continue;
        }
        QPointF at = centre;
        if (placed.meetsAny(boxAround(at, footprint)))
            at = freeSpotNear(placed, centre, spacing);
        placed.add(boxAround(at, footprint));
        moves.append(at - centre);
    }
    return moves;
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
    QList<QRectF> boxes;
    boxes.reserve(found.size());
    for (const qsizetype index : std::as_const(found))
        boxes.append(m_boxes.at(index));
    return boxes;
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
                                        const QSizeF &reach, const std::function<bool(const QPointF &)> &preferred)
{
    const auto meetsAny = [&](const QPointF &at) { return obstacles.meetsAny(boxAround(at, size)); };
    if (!meetsAny(centre))
        return centre;
    // Only the obstacles that a box within reach could meet count.
    const QList<QRectF> near =
        obstacles.meeting(boxAround(centre, QSizeF(2 * reach.width(), 2 * reach.height()) + size));
    const double halfWidth = size.width() / 2 + 2;
    const double halfHeight = size.height() / 2 + 2;
    QList<QPointF> spots;
    spots.reserve(near.size() * 8);
    for (const QRectF &obstacle : near) {
        const double above = obstacle.top() - halfHeight;
        const double below = obstacle.bottom() + halfHeight;
        const double left = obstacle.left() - halfWidth;
        const double right = obstacle.right() + halfWidth;
        for (const QPointF &spot : {QPointF(centre.x(), above), QPointF(centre.x(), below), QPointF(left, centre.y()),
                                    QPointF(right, centre.y()), QPointF(left, above), QPointF(right, above),
                                    QPointF(left, below), QPointF(right, below)}) {
            if (std::abs(spot.x() - centre.x()) <= reach.width() && std::abs(spot.y() - centre.y()) <= reach.height())
                spots.append(spot);
        }
    }
    const auto distance = [&centre](const QPointF &spot) {
        const QPointF d = spot - centre;
        return d.x() * d.x() + d.y() * d.y();
    };
    std::stable_sort(spots.begin(), spots.end(),
                     [&](const QPointF &a, const QPointF &b) { return distance(a) < distance(b); });
    std::optional<QPointF> first;
    for (const QPointF &spot : std::as_const(spots)) {
        if (meetsAny(spot))
            continue;
        if (!preferred || preferred(spot))
            return spot;
        if (!first)
            first = spot;
    }
    return first;
}

} // namespace bovira::map
