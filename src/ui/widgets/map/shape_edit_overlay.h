#pragma once

#include "data/map/map_drawing.h"
#include "data/map/shape_gestures.h"
#include "ui/widgets/map/map_view.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace bovira::mapview {

// The map view's camera as the shape gestures see it.
class ViewCamera : public map::EditCamera
{
public:
    explicit ViewCamera(MapView *view) : m_view(view) {}

    bool isAvailable() const override;
    QPointF toScreen(const GeoPoint &point) const override;
    GeoPoint fromScreen(const QPointF &position) const override;
    GeoPoint center() const override;
    double zoom() const override;
    void moveTo(const GeoPoint &center, double zoom) override;

private:
    QPointer<MapView> m_view;
};

// The shape overlay: while the view's overlay switch is on (a sketch holds
// a vertex, or an outline is edited), every pointer event and scroll the
// view hands out goes to the shape gestures, which change the drawing and
// move the camera through the view. The page draws the result.
class ShapeEditOverlay : public QObject
{
    Q_OBJECT
public:
    ShapeEditOverlay(MapView *view, map::MapDrawing &drawing, map::ShapeGestures::Snap snap);
    ~ShapeEditOverlay() override;

    map::ShapeGestures &gestures() { return *m_gestures; }
    const map::ShapeGestures &gestures() const { return *m_gestures; }
    MapView *view() const { return m_view; }

Q_SIGNALS:
    // A gesture changed the active points or the camera.
    void changed();
    // A message for the user (a refused deletion).
    void message(const QString &text);

private:
    void onPointer(const MapPointerEvent &event);
    void onScroll(const MapScrollEvent &event);

    QPointer<MapView> m_view;
    ViewCamera m_camera;
    std::unique_ptr<map::ShapeGestures> m_gestures;
};

} // namespace bovira::mapview
