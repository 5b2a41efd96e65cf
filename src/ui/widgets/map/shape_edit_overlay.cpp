/*
 * Connects a map view to the shape gestures. ShapeEditOverlay passes the view's pointer and scroll
 * signals to the gestures and emits changed() after each, while ViewCamera lets the gestures
 * convert positions and move the view. The overlay is a child of the view it serves.
 */
#include "ui/widgets/map/shape_edit_overlay.h"

namespace bovira::mapview {

// ---------------------------------------------------------------- camera

bool ViewCamera::isAvailable() const
{
    // Also false once the view is destroyed, as the QPointer is then null. The four reading
    // methods below use m_view unchecked, so they need a true answer here first.
    return m_view && m_view->hasCamera();
}

QPointF ViewCamera::toScreen(const GeoPoint &point) const
{
    return m_view->geoToScreen(point);
}

GeoPoint ViewCamera::fromScreen(const QPointF &position) const
{
    return m_view->screenToGeo(position);
}

GeoPoint ViewCamera::center() const
{
    return m_view->camera().center();
}

double ViewCamera::zoom() const
{
    return m_view->camera().zoom();
}

void ViewCamera::moveTo(const GeoPoint &center, double zoom)
{
    if (m_view)
        m_view->moveTo(center, zoom);
}

// ---------------------------------------------------------------- overlay

ShapeEditOverlay::ShapeEditOverlay(MapView *view, map::MapDrawing &drawing, map::ShapeGestures::Snap snap)
    : QObject(view)
    , m_view(view)
    , m_camera(view)
{
    setObjectName(QStringLiteral("shapeEditOverlay"));
    // m_camera is declared before m_gestures, so it is destroyed after them.
    m_gestures = std::make_unique<map::ShapeGestures>(drawing, m_camera, std::move(snap),
                                                      [this](const QString &text) { Q_EMIT message(text); });
    connect(view, &MapView::overlayPointer, this, &ShapeEditOverlay::onPointer);
    connect(view, &MapView::overlayScroll, this, &ShapeEditOverlay::onScroll);
}

ShapeEditOverlay::~ShapeEditOverlay() = default;

void ShapeEditOverlay::onPointer(const MapPointerEvent &event)
{
    switch (event.type) {
    case MapPointerEvent::Type::Down:
        m_gestures->pointerDown(event.pointerId, event.position);
        break;
    case MapPointerEvent::Type::Move:
        m_gestures->pointerMove(event.pointerId, event.position);
        break;
    case MapPointerEvent::Type::Up:
        m_gestures->pointerUp(event.pointerId, event.position, false);
        break;
    case MapPointerEvent::Type::Cancel:
        // A cancelled press ends through pointerUp too, with the flag telling it from a real
        // release.
        m_gestures->pointerUp(event.pointerId, event.position, true);
        break;
    }
    // Sent for every event, even one that altered nothing.
    Q_EMIT changed();
}

void ShapeEditOverlay::onScroll(const MapScrollEvent &event)
{
    m_gestures->scroll(event.position, event.delta.y(), event.zoomDelta);
    Q_EMIT changed();
}

} // namespace bovira::mapview
