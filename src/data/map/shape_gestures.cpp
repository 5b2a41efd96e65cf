/*
 * Turns pointer, wheel and touchpad input over the shape overlay into edits of the drawing's
 * active points and moves of the camera. A press chooses what a one-finger gesture does, moves
 * carry it out, and the release ends it, counting as a click if the pointer hardly moved. A second
 * pointer drops that gesture for a pinch measured from its own starting zoom, centre and finger
 * distance. Hits are tested in screen pixels while points are kept in degrees, so both directions
 * of conversion go through the camera.
 */
#include "data/map/shape_gestures.h"

#include <algorithm>
#include <cmath>

namespace bovira::map {

namespace {

double distance(const QPointF &a, const QPointF &b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

GeoPoint middle(const GeoPoint &a, const GeoPoint &b)
{
    return {(a.latitude + b.latitude) / 2.0, (a.longitude + b.longitude) / 2.0};
}

} // namespace

// The drawing and the camera are held by reference, so both must outlive this object. Either
// callback may be empty and is tested before it is called.
ShapeGestures::ShapeGestures(MapDrawing &drawing, EditCamera &camera, Snap snap, Message message)
    : m_drawing(drawing)
    , m_camera(camera)
    , m_snap(std::move(snap))
    , m_message(std::move(message))
{
}

std::optional<int> ShapeGestures::nearestVertex(const QList<GeoPoint> &points, const QPointF &position,
                                                const EditCamera &camera)
{
    if (points.isEmpty() || !camera.isAvailable())
        return std::nullopt;
    std::optional<int> best;
    // Starting from the radius lets one comparison serve as both limit and minimum: a vertex
    // exactly 40 px away is not hit, and of two at 39 and 25 px the second wins.
    double bestDistance = kVertexHitPixels;
    for (int i = 0; i < points.size(); ++i) {
        const double d = distance(camera.toScreen(points.at(i)), position);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

std::optional<int> ShapeGestures::nearestMidAfterIndex(const QList<GeoPoint> &points, bool closed,
                                                       const QPointF &position, const EditCamera &camera)
{
    const QList<EdgeMidpoint> mids = edgeMidpoints(points, closed);
    if (mids.isEmpty() || !camera.isAvailable())
        return std::nullopt;
    std::optional<int> best;
    double bestDistance = kMidpointHitPixels;
    for (const EdgeMidpoint &mid : mids) {
        const double d = distance(camera.toScreen(mid.mid), position);
        if (d < bestDistance) {
            bestDistance = d;
            // The edge's index is kept, not the place in the list of midpoints, because the caller
            // inserts the new vertex right after it.
            best = mid.afterIndex;
        }
    }
    return best;
}

std::optional<int> ShapeGestures::heldVertex() const
{
    if (m_dragMode.value_or(false) && m_dragVertex)
        return m_dragVertex;
    return std::nullopt;
}

std::optional<GeoPoint> ShapeGestures::localToGeo(const QPointF &position) const
{
    if (!m_camera.isAvailable())
        return std::nullopt;
    return m_camera.fromScreen(position);
}

const QPointF *ShapeGestures::recorded(int pointer) const
{
    for (const auto &entry : m_pointers) {
        if (entry.first == pointer)
            return &entry.second;
    }
    return nullptr;
}

void ShapeGestures::forget(int pointer)
{
    m_pointers.removeIf([pointer](const QPair<int, QPointF> &entry) { return entry.first == pointer; });
}

// Since the pointers stay recorded, one finger still down does nothing more until it is pressed
// again, while two still down start a fresh pinch at their next move.
void ShapeGestures::resetGesture()
{
    m_editPointer.reset();
    m_dragMode.reset();
    m_dragVertex.reset();
    m_downPos.reset();
    m_panLast.reset();
    m_movedPastSlop = false;
    m_insertedMid = false;
    m_pinchStartZoom.reset();
    m_pinchStartDist.reset();
    m_pinchCenter.reset();
}

// ---------------------------------------------------------------- press

void ShapeGestures::pointerDown(int pointer, const QPointF &position)
{
    if (!m_drawing.overlayActive())
        return;
    bool known = false;
    // A repeated press of a known pointer only updates its position; a second entry would make one
    // finger look like a pinch.
    for (auto &entry : m_pointers) {
        if (entry.first == pointer) {
            entry.second = position;
            known = true;
        }
    }
    if (!known)
        m_pointers.append({pointer, position});
    if (m_pointers.size() >= 2) {
        beginPinch();
        return;
    }

    QList<GeoPoint> points = m_drawing.activePoints();
    const bool closed = m_drawing.activeClosed();
    const std::optional<int> vertex = nearestVertex(points, position, m_camera);
    // Midpoints are searched only when no vertex is in reach, so a vertex 39 px away wins over a
    // midpoint 5 px away.
    const std::optional<int> mid =
        vertex ? std::nullopt : nearestMidAfterIndex(points, closed, position, m_camera);

    m_editPointer = pointer;
    m_panLast = position;
    m_downPos = position;
    m_movedPastSlop = false;
    m_insertedMid = false;
    if (vertex) {
        m_dragMode = true;
        m_dragVertex = vertex;
    } else if (mid) {
        const int n = int(points.size());
        const int after = *mid;
        // The modulo closes the ring: with 4 points and an edge after index 3, the other end is
        // point 0 and the new vertex goes in at index 4.
        points.insert(after + 1, middle(points.at(after), points.at((after + 1) % n)));
        m_drawing.setActivePoints(points);
        m_dragMode = true;
        m_dragVertex = after + 1;
        m_insertedMid = true;
    } else {
        m_dragMode = false;
        m_dragVertex.reset();
    }
}

// ---------------------------------------------------------------- move

void ShapeGestures::pointerMove(int pointer, const QPointF &position)
{
    if (!m_drawing.overlayActive())
        return;
    for (auto &entry : m_pointers) {
        if (entry.first == pointer)
            entry.second = position;
    }
    if (m_pointers.size() >= 2) {
        // No pinch has begun if the camera was unavailable at the second press or the gesture was
        // reset since; starting from the present finger distance leaves the zoom unchanged at
        // first.
        if (!m_pinchStartZoom)
            beginPinch();
        applyPinch();
        return;
    }
    if (m_editPointer != pointer || !m_dragMode)
        return;
    // Measured from the press, and never unset by moving back, so a drag that returns to its start
    // is still no click.
    if (m_downPos && distance(position, *m_downPos) > kClickSlopPixels)
        m_movedPastSlop = true;

    if (!*m_dragMode) {
        if (!m_panLast)
            return;
        const QPointF delta = position - *m_panLast;
        if (m_camera.isAvailable()) {
            const QPointF centre = m_camera.toScreen(m_camera.center());
            // The map follows the finger: for a move 10 px to the right, the point 10 px left of
            // the centre becomes the new centre.
            m_camera.moveTo(m_camera.fromScreen(centre - delta), m_camera.zoom());
        }
        m_panLast = position;
        return;
    }

    QList<GeoPoint> points = m_drawing.activePoints();
    // The points are read afresh on each move, and the list may have become shorter since the
    // press.
    if (!m_dragVertex || *m_dragVertex >= points.size())
        return;
    std::optional<GeoPoint> point = localToGeo(position);
    if (!point)
        return;
    // An edited shape is left out of the snapping, or its vertex could be drawn to its own
    // outline.
    const std::optional<QString> exclude = m_drawing.isEditing() ? m_drawing.editedShapeId() : std::nullopt;
    if (m_snap)
        point = m_snap(*point, exclude);
    points[*m_dragVertex] = *point;
    m_drawing.setActivePoints(points);
}

// ---------------------------------------------------------------- release

void ShapeGestures::pointerUp(int pointer, const QPointF &position, bool cancelled)
{
    // Done even when the overlay is inactive, or a finger lifted then would stay recorded and turn
    // the next press into a pinch.
    forget(pointer);
    if (m_pointers.size() < 2) {
        m_pinchStartZoom.reset();
        m_pinchStartDist.reset();
        m_pinchCenter.reset();
    }

    if (m_editPointer == pointer) {
        // The gesture is copied and cleared before the drawing or a callback is called, so that
        // code run from there finds no vertex held.
        const std::optional<bool> dragMode = m_dragMode;
        const std::optional<QPointF> down = m_downPos;
        const bool moved = m_movedPastSlop;
        const std::optional<int> vertex = m_dragVertex;
        const bool inserted = m_insertedMid;
        const bool drawing = !m_drawing.isEditing() && m_drawing.toolDraws();

        m_dragVertex.reset();
        m_editPointer.reset();
        m_dragMode.reset();
        m_panLast.reset();
        m_downPos.reset();
        m_movedPastSlop = false;
        m_insertedMid = false;

        if (dragMode == true && !moved && vertex && !inserted) {
            if (const std::optional<QString> refused = m_drawing.tryDeleteVertexAt(*vertex); refused && m_message)
                m_message(*refused);
        } else if (drawing && dragMode == false && !moved && down) {
            std::optional<GeoPoint> point = localToGeo(cancelled ? *down : position);
            if (point) {
                if (m_snap)
                    point = m_snap(*point, std::nullopt);
                m_drawing.addSketchPoint(*point);
            }
        }
        return;
    }

    // The finger left after a pinch pans.
    if (!m_editPointer && m_pointers.size() == 1) {
        m_editPointer = m_pointers.first().first;
        // Panning starts from the finger's present position, so the map does not jump at its first
        // move.
        m_panLast = m_pointers.first().second;
        m_dragMode = false;
    }
}

// ---------------------------------------------------------------- pinch and wheel

void ShapeGestures::beginPinch()
{
    if (!m_camera.isAvailable() || m_pointers.size() < 2)
        return;
    m_pinchStartZoom = m_camera.zoom();
    m_pinchCenter = m_camera.center();
    const double d = distance(m_pointers.at(0).second, m_pointers.at(1).second);
    // The floor keeps the later division by this distance from dividing by zero when both fingers
    // are at one spot.
    m_pinchStartDist = std::max(d, kMinPinchDistance);
    // Lets go of a grabbed vertex, so that lifting a finger after the pinch cannot delete it; the
    // empty edit pointer lets the remaining finger take over panning.
    m_dragMode.reset();
    m_dragVertex.reset();
    m_editPointer.reset();
}

void ShapeGestures::applyPinch()
{
    if (!m_pinchStartZoom || !m_pinchStartDist || !m_pinchCenter || m_pointers.size() < 2)
        return;
    const double d = distance(m_pointers.at(0).second, m_pointers.at(1).second);
    // The logarithm of a distance near zero would throw the map to the lowest zoom, so the last
    // zoom is kept.
    if (d < kMinPinchDistance)
        return;
    // Doubling the distance adds one level: from zoom 10 at 100 px, 200 px gives 11 and 50 px
    // gives 9. Reckoning from the start each time keeps errors from adding up.
    const double zoom = std::clamp(*m_pinchStartZoom + std::log2(d / *m_pinchStartDist), kMinZoom, kMaxZoom);
    if (m_camera.isAvailable())
        m_camera.moveTo(*m_pinchCenter, zoom);
}

void ShapeGestures::scroll(const QPointF &position, double dy, double zoomDelta)
{
    if (!m_drawing.overlayActive() || !m_camera.isAvailable())
        return;
    const double z0 = m_camera.zoom();
    const double z = std::clamp(z0 - dy / 100.0 * kWheelZoomPer100Pixels + zoomDelta, kMinZoom, kMaxZoom);
    // At a zoom limit the clamp leaves no change, and the centre must not drift then.
    if (std::abs(z - z0) < kMinZoomChange)
        return;
    const GeoPoint under = m_camera.fromScreen(position);
    const GeoPoint centre = m_camera.center();
    // The share of the way from the centre to the cursor that the centre moves: one level in gives
    // 1 - 1/2 = 0.5, one level out gives 1 - 2 = -1, away from the cursor.
    const double keep = 1.0 - 1.0 / std::pow(2.0, z - z0);
    m_camera.moveTo({centre.latitude + (under.latitude - centre.latitude) * keep,
                     centre.longitude + (under.longitude - centre.longitude) * keep},
                    z);
}

} // namespace bovira::map
