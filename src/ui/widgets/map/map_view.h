#pragma once

#include "ui/widgets/map/map_camera.h"
#include "ui/widgets/map/map_layers.h"
#include "ui/widgets/map/tile_source.h"

#include <QColor>
#include <QCursor>
#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

class QNativeGestureEvent;
class QTouchEvent;
class QVariantAnimation;

namespace bovira::mapview {

class BoviraNetworkTileProvider;

// A pointer event handed to the overlay (see MapView::setPointerOverlayActive).
struct MapPointerEvent
{
    enum class Type { Down, Move, Up, Cancel };
    Type type = Type::Down;
    // MapView::kMousePointer for the mouse, else the touch point's id.
    int pointerId = 0;
    // In the view's coordinates (logical pixels), the camera's screen.
    QPointF position;
};

// A wheel or touchpad scroll, or a touchpad pinch, handed to the overlay.
struct MapScrollEvent
{
    QPointF position;
    // Logical pixels; y > 0 scrolls down (one wheel notch is
    // MapView::kWheelNotchPixels).
    QPointF delta;
    // A touchpad pinch, in zoom levels (0 for a scroll).
    double zoomDelta = 0;
};

// The tiled map: a Web Mercator camera over a raster tile layer and the
// layers added to it, painted bottom to top (tiles, then the layers in the
// order added, then the attribution), with child widgets as markers above.
//
// Input: a drag pans, the wheel zooms about the cursor, two fingers or a
// touchpad pinch zoom; a press released without moving is a tap (on a
// marker that takes the pointer, a marker tap), one held still is a long
// press; a press on a draggable marker that moves drags the marker. While
// the pointer overlay is active the view does none of this: every pointer
// event and scroll goes out through overlayPointer and overlayScroll.
class MapView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMousePointer = -1;
    // Movement (logical pixels) after which a press is no tap but a drag.
    static constexpr double kDefaultDragThreshold = 10.0;
    static constexpr int kDefaultLongPressMs = 500;
    // Wheel zoom: levels per 100 logical pixels of vertical scroll; one
    // notch of a mouse wheel counts as 100 pixels.
    static constexpr double kWheelZoomPer100Px = 0.35;
    static constexpr double kWheelNotchPixels = 100.0;
    static constexpr int kDefaultAnimationMs = 350;
    // While a tile loads, the loaded tile this many levels up at most is
    // stretched in its place.
    static constexpr int kFallbackLevels = 6;
    // The zoom counts as in motion until it has not changed for this long;
    // meanwhile layers may stretch what they painted before.
    static constexpr int kDefaultZoomSettleMs = 150;

    explicit MapView(QWidget *parent = nullptr);
    ~MapView() override;

    // ---- camera
    // The camera with the view's size; hasCamera() is false until the view
    // has been laid out, and nothing can be converted before that.
    MapCamera camera() const { return m_camera; }
    bool hasCamera() const { return m_camera.hasViewport(); }
    QPointF geoToScreen(const GeoPoint &point) const { return m_camera.geoToScreen(point); }
    GeoPoint screenToGeo(const QPointF &position) const { return m_camera.screenToGeo(position); }
    // Moves at once (ending an animation); the zoom is kept in the range.
    void moveTo(const GeoPoint &center, double zoom);
    // Moves over `durationMs`; the camera follows the animation, which
    // input or another move stops where it is.
    void animateTo(const GeoPoint &center, double zoom, int durationMs = kDefaultAnimationMs);
    // The animation running now, or none.
    QVariantAnimation *cameraAnimation() const;
    // Shows the bounds as large as fits inside the padding; false (nothing
    // moves) before the view has been laid out or for invalid bounds.
    bool fitBounds(const GeoBounds &bounds, const QMarginsF &padding = {}, bool animated = false);
    void setZoomRange(double minZoom, double maxZoom);
    bool isZoomInMotion() const { return m_zoomInMotion; }
    void setZoomSettleDelay(int ms);
    // Whether the zoom last changed by frames (the wheel, a pinch, an
    // animation: more steps may follow until it settles) rather than
    // straight to where a call put it (moveTo).
    bool isZoomByFrames() const { return m_zoomByFrames; }

    // ---- layers
    // The raster tile layer at the bottom; none removes it. A layer with a
    // new key replaces the old one, whose requests stop; the same key with
    // another template or headers keeps the loaded tiles.
    void setTileLayer(const std::optional<TileLayerSpec> &layer);
    std::optional<TileLayerSpec> tileLayer() const { return m_tileLayer; }
    BoviraNetworkTileProvider *tileLoader() const { return m_loader; }
    // Shorthand for tileLoader()->setCache().
    void setTileCache(std::shared_ptr<TileCache> cache);
    // The view takes the layer over and paints it above those added before.
    void addLayer(MapLayer *layer);
    void insertLayer(qsizetype index, MapLayer *layer);
    // Deletes the layer.
    void removeLayer(MapLayer *layer);
    QList<MapLayer *> layers() const { return m_layers; }
    MapLayer *layer(const QString &key) const;
    // The line at the bottom right crediting the imagery.
    void setAttribution(const QString &text);
    QString attribution() const { return m_attribution; }
    void setBackgroundColor(const QColor &color);
    // Rounded corners of this radius (none at 0), outside which the view
    // paints the colour of the window behind it.
    void setCornerRadius(double radius);
    double cornerRadius() const { return m_cornerRadius; }

    // ---- input
    // On: every pointer event goes to the overlay, the view pans, zooms and
    // taps nothing, and widget markers let the pointer through. A press
    // under way is cancelled when it is switched on; pointers still down on
    // the overlay get a Cancel when it is switched off.
    void setPointerOverlayActive(bool active);
    bool isPointerOverlayActive() const { return m_overlay; }
    void setDragThreshold(double pixels) { m_dragThreshold = pixels; }
    void setLongPressInterval(int ms);
    // The cursor over the map where no marker asks for its own.
    void setMapCursor(const QCursor &cursor);
    // The topmost painted marker that takes the pointer at `position`.
    std::optional<MarkerHit> markerAt(const QPointF &position) const;

    // Paints tiles, layers and attribution (not the widget markers) at the
    // current camera; also into an image, for tests and benchmarks.
    void paintMap(QPainter &painter);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // After every change of centre, zoom or size.
    void cameraChanged(const bovira::mapview::MapCamera &camera);
    // The zoom has held still for the settle delay after a change.
    void zoomSettled();
    void tapped(const QPointF &position, const bovira::mapview::GeoPoint &point);
    // A press held in place on the map, away from markers, or a right click
    // there.
    void longPressed(const QPointF &position, const bovira::mapview::GeoPoint &point);
    void markerTapped(const QString &layer, const QString &markerId);
    void markerDragStarted(const QString &layer, const QString &markerId);
    void markerDragMoved(const QString &layer, const QString &markerId, const bovira::mapview::GeoPoint &point);
    // The marker stays where it was dropped until its layer is set again.
    void markerDropped(const QString &layer, const QString &markerId, const QPointF &position,
                       const bovira::mapview::GeoPoint &point);
    // The marker is back where the drag started.
    void markerDragCancelled(const QString &layer, const QString &markerId);
    void overlayPointer(const bovira::mapview::MapPointerEvent &event);
    void overlayScroll(const bovira::mapview::MapScrollEvent &event);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    struct Press
    {
        enum class Mode { Undecided, Pan, MarkerDrag };
        int pointer = 0;
        QPointF down;
        QPointF last;
        Mode mode = Mode::Undecided;
        bool longPressed = false;
        std::optional<MarkerHit> marker;
        bool markerDraggable = false;
        QPointF grabOffset;
        GeoPoint markerOrigin;
    };
    struct Pinch
    {
        double startZoom = 0;
        double startDistance = 1;
        QPointF anchorWorld;
    };

    // `byFrames`: the camera is a step of a zoom by frames (the wheel, a
    // pinch, an animation).
    void setCamera(const MapCamera &camera, bool byFrames = false);
    void stopAnimation();
    void pointerDown(int pointer, const QPointF &position);
    void pointerMove(int pointer, const QPointF &position);
    void pointerUp(int pointer, const QPointF &position, bool cancelled);
    void cancelPress();
    void beginPinch();
    void applyPinch();
    void onLongPress();
    void handleTouch(QTouchEvent *event);
    void handleNativeGesture(QNativeGestureEvent *event);
    void zoomAround(const QPointF &position, double zoom);
    void updateHoverCursor(const QPointF &position);
    void requestTiles();
    void paintTiles(QPainter &painter);
    // Whether the tiles of the camera's zoom are all in and opaque, so that
    // no background would show between them.
    bool tilesCoverScreen() const;
    void paintCorners(QPainter &painter);
    void paintAttribution(QPainter &painter);
    void onLayerChanged();
    void setZoomInMotion(bool moving);
    void restackWidgets();
    MarkerLayer *markerLayer(const QString &key) const;

    MapCamera m_camera;
    std::optional<TileLayerSpec> m_tileLayer;
    BoviraNetworkTileProvider *m_loader = nullptr;
    QList<MapLayer *> m_layers;
    QString m_attribution;
    QColor m_background;
    double m_cornerRadius = 0;
    QCursor m_mapCursor;

    bool m_overlay = false;
    QList<int> m_overlayPointers;
    double m_dragThreshold = kDefaultDragThreshold;
    std::optional<Press> m_press;
    std::optional<Pinch> m_pinch;
    // Touch points down, in the order they were pressed.
    QList<QPair<int, QPointF>> m_touches;
    QTimer m_longPress;
    QTimer m_zoomSettle;
    bool m_zoomInMotion = false;
    bool m_zoomByFrames = false;

    QVariantAnimation *m_animation = nullptr;
    MapCamera m_animationFrom;
    MapCamera m_animationTo;
};

} // namespace bovira::mapview

