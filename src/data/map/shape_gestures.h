#pragma once

#include "data/map/map_drawing.h"
#include "data/map/map_geometry.h"

#include <QList>
#include <QPair>
#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

namespace bovira::map {

// The map's camera as the shape gestures use it: conversions between the
// earth and the screen (logical pixels) and moves. Before the map has been
// laid out it is unavailable, and nothing may be converted or moved.
class EditCamera
{
public:
    virtual ~EditCamera() = default;

    virtual bool isAvailable() const = 0;
    virtual QPointF toScreen(const GeoPoint &point) const = 0;
    virtual GeoPoint fromScreen(const QPointF &position) const = 0;
    virtual GeoPoint center() const = 0;
    virtual double zoom() const = 0;
    virtual void moveTo(const GeoPoint &center, double zoom) = 0;
};

// The pointer gestures of the shape overlay, shared by drawing a sketch and
// editing an outline (the active points of MapDrawing):
// - a press nearer than 40 px to a vertex grabs the nearest; else a press
//   nearer than 36 px to an edge midpoint inserts a vertex there and grabs
//   it; else it is a press on the empty map;
// - dragging moves the grabbed vertex to the snapped pointer position, or
//   pans the map after a press on the empty map;
// - releasing a grabbed vertex that was neither moved more than 4 px nor
//   just inserted deletes it (never below the minimum); releasing an
//   unmoved press on the empty map while drawing adds a snapped vertex;
// - two pointers pinch-zoom about the camera centre of the pinch's start,
//   and the wheel zooms about the cursor (0.35 levels per 100 px), both
//   within zoom 3 to 20; the finger left after a pinch pans.
// Everything goes through the camera; while it is unavailable presses find
// nothing and moves, clicks, the wheel and the pinch do nothing.
class ShapeGestures
{
public:
    static constexpr double kVertexHitPixels = 40.0;
    static constexpr double kMidpointHitPixels = 36.0;
    static constexpr double kClickSlopPixels = 4.0;
    static constexpr double kWheelZoomPer100Pixels = 0.35;
    static constexpr double kMinZoom = 3.0;
    static constexpr double kMaxZoom = 20.0;
    static constexpr double kMinPinchDistance = 1.0;
    static constexpr double kMinZoomChange = 1e-6;

    // The magnet: a point and the shape to leave out of the candidates.
    using Snap = std::function<GeoPoint(const GeoPoint &point, const std::optional<QString> &excludeId)>;
    using Message = std::function<void(const QString &text)>;

    ShapeGestures(MapDrawing &drawing, EditCamera &camera, Snap snap, Message message);

    // The overlay's events; positions in the map's screen coordinates.
    void pointerDown(int pointer, const QPointF &position);
    void pointerMove(int pointer, const QPointF &position);
    // A release, or a cancellation (`cancelled`: the position may be unset).
    void pointerUp(int pointer, const QPointF &position, bool cancelled);
    // A scroll of `dy` logical pixels (down is positive and zooms out), or
    // a touchpad pinch of `zoomDelta` levels, at `position`.
    void scroll(const QPointF &position, double dy, double zoomDelta = 0);

    // Drops the one-finger gesture and the pinch (the pointers still down
    // stay recorded): a tool was chosen or an edit ended.
    void resetGesture();

    // The vertex held by a press, while one is.
    std::optional<int> heldVertex() const;

    // The index of the active point nearest to `position` on screen within
    // the vertex radius (the first of equally near ones); none without a
    // camera.
    static std::optional<int> nearestVertex(const QList<GeoPoint> &points, const QPointF &position,
                                            const EditCamera &camera);
    // The `afterIndex` of the edge midpoint nearest to `position` within
    // the midpoint radius; none without a camera.
    static std::optional<int> nearestMidAfterIndex(const QList<GeoPoint> &points, bool closed,
                                                   const QPointF &position, const EditCamera &camera);

private:
    void beginPinch();
    void applyPinch();
    std::optional<GeoPoint> localToGeo(const QPointF &position) const;
    const QPointF *recorded(int pointer) const;
    void forget(int pointer);

    MapDrawing &m_drawing;
    EditCamera &m_camera;
    Snap m_snap;
    Message m_message;

    // The pointers down, in the order they were pressed.
    QList<QPair<int, QPointF>> m_pointers;
    std::optional<int> m_editPointer;
    // true: a vertex is dragged; false: the map is panned; none: no gesture.
    std::optional<bool> m_dragMode;
    std::optional<int> m_dragVertex;
    std::optional<QPointF> m_downPos;
    std::optional<QPointF> m_panLast;
    bool m_movedPastSlop = false;
    bool m_insertedMid = false;
    std::optional<double> m_pinchStartZoom;
    std::optional<double> m_pinchStartDist;
    std::optional<GeoPoint> m_pinchCenter;
};

} // namespace bovira::map
