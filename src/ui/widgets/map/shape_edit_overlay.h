#pragma once

#include "data/map/map_drawing.h"
#include "data/map/shape_gestures.h"
#include "ui/widgets/map/map_view.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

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

// The shape overlay: a transparent layer over the whole map view that,
// while a sketch holds a vertex or an outline is edited, takes every
// pointer event and scroll through the view's overlay switch and hands
// them to the shape gestures, which move the camera through the view. It
// draws the sketch or the edited outline, a handle on each vertex (green
// with a white border; the held one white with a green border) and, unless
// a vertex is held, one on each edge midpoint (the pale points where a
// press inserts a vertex), and a hint at the top left. The mouse pointer
// lets it through to the view.
class ShapeEditOverlay : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kVertexHandleSize = 14.0;
    static constexpr double kMidpointHandleSize = 12.0;
    static inline const QColor kHandleGreen{0x3D, 0x9A, 0x5C};
    static inline const QColor kModuleSketch{0x4C, 0xAF, 0x50};
    static inline const QColor kPaddockSketch{0x21, 0x96, 0xF3};
    static inline const QColor kLineSketch{0xFF, 0x98, 0x00};

    ShapeEditOverlay(MapView *view, map::MapDrawing &drawing, map::ShapeGestures::Snap snap);
    ~ShapeEditOverlay() override;

    map::ShapeGestures &gestures() { return *m_gestures; }
    MapView *view() const { return m_view; }

    // The colour and fill opacity of the outline under edit (the edited
    // shape's own colour, drawn as a selected shape).
    void setEditColor(const QColor &color, double fillOpacity);

    // Off: a page that keeps the drawing also shows it (handles, hint,
    // cursor) and switches the view's overlay itself; the overlay then only
    // hands the pointer to the gestures.
    void setShowsDrawing(bool shows);
    bool showsDrawing() const { return m_showsDrawing; }

    // Follows the drawing after a change: the view's overlay switch, the
    // hint, the map cursor and a repaint.
    void sync();
    // The hint shown, empty while the overlay is inactive.
    QString hintText() const;

    // Paints the overlay (outline, handles) at the view's camera; for tests.
    void paintOverlay(QPainter &painter) const;

Q_SIGNALS:
    // A pointer event or scroll is about to reach the gestures.
    void aboutToHandle();
    // A gesture changed the active points or the camera.
    void changed();
    // A message for the user (a refused deletion).
    void message(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void onPointer(const MapPointerEvent &event);
    void onScroll(const MapScrollEvent &event);
    void paintOutline(QPainter &painter, const QList<GeoPoint> &points) const;
    // Raises the overlay above the view's other children once control
    // returns to the event loop.
    void raiseLater();

    QPointer<MapView> m_view;
    map::MapDrawing &m_drawing;
    ViewCamera m_camera;
    std::unique_ptr<map::ShapeGestures> m_gestures;
    QLabel *m_hint;
    QColor m_editColor{kModuleSketch};
    double m_editFillOpacity = 0.35;
    bool m_raisePending = false;
    bool m_showsDrawing = true;
};

} // namespace bovira::mapview
