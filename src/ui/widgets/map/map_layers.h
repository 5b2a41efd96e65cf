#pragma once

#include "ui/widgets/map/map_camera.h"

#include <QBrush>
#include <QColor>
#include <QCursor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPen>
#include <QPointer>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QWidget;

namespace bovira::mapview {

// A painted marker found under a screen point.
struct MarkerHit
{
    QString layer;
    QString markerId;
    // The marker's box on screen.
    QRectF box;
};

// One layer of the map, painted above the tiles in the order the view holds
// the layers. A layer culls what lies off screen and keeps what it projects.
class MapLayer : public QObject
{
    Q_OBJECT

public:
    explicit MapLayer(const QString &key, QObject *parent = nullptr);

    QString key() const { return m_key; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);

    virtual void paint(QPainter &painter, const MapCamera &camera) = 0;
    // The topmost marker of this layer that takes the pointer at `screen`.
    virtual std::optional<MarkerHit> hitTest(const QPointF &screen, const MapCamera &camera) const;
    // The cursor over a marker of this layer that takes the pointer.
    virtual std::optional<QCursor> hoverCursor() const { return std::nullopt; }

    // Called by the view: the layer was added to `host`; the camera moved;
    // pointer events must (or need no longer) all go to the map itself.
    virtual void attach(QWidget *host);
    virtual void cameraChanged(const MapCamera &camera);
    virtual void setPointerBlocked(bool blocked);
    // The zoom is changing from frame to frame (until it settles): a layer
    // may draw a cheaper likeness meanwhile.
    virtual void setZoomInMotion(bool moving);

Q_SIGNALS:
    // Something to paint changed.
    void changed();

protected:
    virtual void visibilityChanged() {}

private:
    QString m_key;
    bool m_visible = true;
};

// A filled outline.
struct MapPolygon
{
    QString id;
    // The outline; a repeated closing point is allowed.
    QList<GeoPoint> points;
    QColor fillColor = Qt::transparent;
    QColor strokeColor = Qt::black;
    double strokeWidth = 2;
    // Dash and gap lengths in stroke widths (as QPen takes them); empty for
    // a solid stroke.
    QList<qreal> dashPattern;

    bool operator==(const MapPolygon &) const = default;
};

// An open line.
struct MapPolyline
{
    QString id;
    QList<GeoPoint> points;
    QColor color = Qt::black;
    double width = 3;
    QList<qreal> dashPattern;

    bool operator==(const MapPolyline &) const = default;
};

// Outlines or lines, projected once per zoom: each shape's points are kept
// in world coordinates, and its screen polygon, relative to its own corner,
// is made again only when the zoom changes and only when the shape is on
// screen. Panning moves the painter, not the points.
//
// With many shapes on screen the layer paints them into a picture larger
// than the screen and then only moves that picture while the map pans.
// While the zoom is in motion (a pinch, the wheel, an animation) the
// picture is stretched (up to two levels, an edge of the screen left bare
// if need be), and once it is stretched half a level or leaves an edge bare
// a picture for the zoom of the moment is painted on a worker meanwhile;
// once the zoom has settled, or the map has panned near the picture's edge,
// a new picture is painted on a worker and shown when ready. Only when
// nothing painted before can stand in are the shapes painted at once
// (several workers sharing the screen).
class ShapeLayer : public MapLayer
{
    Q_OBJECT

public:
    // From this many shapes on screen the layer paints through a picture,
    // which reaches this far (logical pixels) past each edge of the screen.
    static constexpr int kPictureMinShapes = 48;
    static constexpr double kPictureMargin = 256;

    ~ShapeLayer() override;

    void paint(QPainter &painter, const MapCamera &camera) override;
    void setZoomInMotion(bool moving) override { m_zoomInMotion = moving; }

    int count() const { return int(m_shapes.size()); }
    // Shapes projected to the screen since the layer was made (a measure of
    // the projection cache), and shapes drawn by the last paint (of
    // culling; with a picture, the shapes in it).
    qint64 projections() const { return m_projections; }
    int lastPainted() const { return m_lastPainted; }
    // Pictures painted since the layer was made, those of them painted on a
    // worker, and whether one is being painted now.
    qint64 picturesPainted() const { return m_picturesPainted; }
    qint64 picturesPaintedAside() const { return m_picturesAside; }
    bool isPaintingPicture() const { return m_pending; }
    // Whether the picture shown at `camera` is sharp (painted at its zoom).
    bool hasPictureAt(const MapCamera &camera) const;

protected:
    ShapeLayer(const QString &key, bool closed, QObject *parent);

    struct Shape
    {
        QString id;
        QList<QPointF> world;
        QRectF worldBounds;
        QPen pen;
        QBrush brush;
        double margin = 0;   // pixels that the stroke reaches past the outline
        QPolygonF pixels;    // at pixelZoom, relative to worldBounds' top left
        double pixelZoom = -1;
    };
    void setShapes(QList<Shape> shapes);
    static Shape makeShape(const QString &id, const QList<GeoPoint> &points, const QPen &pen, const QBrush &brush);

private:
    struct Picture;
    struct Placed;
    struct Order;

    // The shapes that reach into the world rectangle, projected at the
    // camera's zoom.
    QList<const Shape *> shapesIn(const QRectF &world, const MapCamera &camera);
    void paintShapes(QPainter &painter, const QList<const Shape *> &shapes, const MapCamera &camera) const;
    // What a picture of the camera's surroundings needs, copied so that a
    // worker can paint it.
    Order order(const MapCamera &camera, double ratio);
    // Paints an order, in `strips` horizontal strips at once when more
    // than one; safe on any thread.
    static std::shared_ptr<const Picture> paintOrder(const Order &order, int strips);
    void requestPicture(const MapCamera &camera, double ratio);
    bool drawPicture(QPainter &painter, const MapCamera &camera, double ratio, bool stretched) const;

    bool m_closed;
    QList<Shape> m_shapes;
    quint64 m_version = 0;
    std::shared_ptr<const Picture> m_picture;
    bool m_pending = false;
    bool m_zoomInMotion = false;
    qint64 m_projections = 0;
    int m_lastPainted = 0;
    qint64 m_picturesPainted = 0;
    qint64 m_picturesAside = 0;
};

class PolygonLayer : public ShapeLayer
{
    Q_OBJECT

public:
    explicit PolygonLayer(const QString &key, QObject *parent = nullptr);
    // Painted in list order (later ones on top).
    void setPolygons(const QList<MapPolygon> &polygons);
    const QList<MapPolygon> &polygons() const { return m_polygons; }

private:
    QList<MapPolygon> m_polygons;
};

class PolylineLayer : public ShapeLayer
{
    Q_OBJECT

public:
    explicit PolylineLayer(const QString &key, QObject *parent = nullptr);
    void setPolylines(const QList<MapPolyline> &polylines);
    const QList<MapPolyline> &polylines() const { return m_polylines; }

private:
    QList<MapPolyline> m_polylines;
};

// A marker painted by its layer: a box of `size` logical pixels placed so
// that the point `anchor` of the box (fractions of its width and height)
// stands on `position`.
struct MapMarker
{
    QString id;
    GeoPoint position;
    QSizeF size{32, 32};
    QPointF anchor{0.5, 0.5};
    // Markers with the same non-empty look are painted once into a picture
    // that every frame reuses; an empty look is painted on every frame.
    QString look;
    // False: the pointer passes through to the map (taps, pans).
    bool hitTestable = true;
    // A press that moves drags the marker instead of panning the map.
    bool draggable = false;
    double opacity = 1.0;
    // Whatever the layer's painter needs to draw it.
    QVariant data;
};

// Painted markers (labels, badges, pins) in list order, the later on top.
// Pictures of each look are kept while a marker of that look is listed.
class MarkerLayer : public MapLayer
{
    Q_OBJECT

public:
    // Paints one marker into `box` (0, 0, its size).
    using Painter = std::function<void(QPainter &painter, const MapMarker &marker, const QRectF &box)>;

    MarkerLayer(const QString &key, Painter painter, QObject *parent = nullptr);

    void setMarkers(QList<MapMarker> markers);
    const QList<MapMarker> &markers() const { return m_markers; }
    // The zoom the markers were placed at, for markers whose places hold
    // only there (they keep clear of each other in pixels): at another zoom
    // they are drawn and hit as placed, scaled with the map about their
    // positions by 2^(zoom - placement zoom), so that the placement keeps
    // its look until the markers are placed again. None: the markers keep
    // their size at any zoom.
    void setPlacementZoom(std::optional<double> zoom);
    std::optional<double> placementZoom() const { return m_placementZoom; }
    // How much the markers are scaled at the camera's zoom (1 at the
    // placement zoom, or without one).
    double scaleAt(const MapCamera &camera) const;
    // Moves one marker (a drag); false when there is none of that id.
    bool moveMarker(const QString &id, const GeoPoint &position);
    std::optional<MapMarker> marker(const QString &id) const;
    void setHoverCursor(const QCursor &cursor) { m_cursor = cursor; }

    void paint(QPainter &painter, const MapCamera &camera) override;
    std::optional<MarkerHit> hitTest(const QPointF &screen, const MapCamera &camera) const override;
    std::optional<QCursor> hoverCursor() const override { return m_cursor; }

    // Paints the picture of `marker` ahead of its first frame when it has a
    // look without one and would stand on the camera's screen: markers about
    // to be listed are made ready a few at a time instead of all in that
    // frame. True when a picture was painted.
    bool preparePicture(const MapMarker &marker, const MapCamera &camera, double ratio);

    // Pictures painted since the layer was made, and markers drawn by the
    // last paint.
    qint64 picturesPainted() const { return m_picturesPainted; }
    int lastPainted() const { return m_lastPainted; }

private:
    QRectF boxAt(qsizetype index, const MapCamera &camera, double scale) const;
    const QImage &picture(const MapMarker &marker, double ratio);

    Painter m_painter;
    QList<MapMarker> m_markers;
    QList<QPointF> m_world;
    std::optional<double> m_placementZoom;
    QHash<QString, QImage> m_pictures;
    double m_picturesRatio = 0;
    std::optional<QCursor> m_cursor;
    qint64 m_picturesPainted = 0;
    int m_lastPainted = 0;
};

// A marker that is a widget of its own (a label with a button, a pin with a
// lock): a child of the map view, moved with the camera, hidden off screen.
struct WidgetMarker
{
    QString id;
    GeoPoint position;
    // Taken over by the layer, which deletes it when it is no longer listed.
    QPointer<QWidget> widget;
    QPointF anchor{0.5, 0.5};
    // Pointer events go through the widget to the map.
    bool passThrough = false;
};

// Widget markers stand above every painted layer, in the order of their
// layers and, within one, of their list.
class WidgetMarkerLayer : public MapLayer
{
    Q_OBJECT

public:
    explicit WidgetMarkerLayer(const QString &key, QObject *parent = nullptr);
    ~WidgetMarkerLayer() override;

    // Widgets that were listed before and are not now are deleted.
    void setMarkers(QList<WidgetMarker> markers);
    const QList<WidgetMarker> &markers() const { return m_markers; }
    QWidget *widget(const QString &id) const;
    // Puts the widgets above their siblings, in list order; the view calls
    // it layer by layer so that later layers stay on top.
    void raiseWidgets();

    void paint(QPainter &painter, const MapCamera &camera) override;
    void attach(QWidget *host) override;
    void cameraChanged(const MapCamera &camera) override;
    void setPointerBlocked(bool blocked) override;

protected:
    void visibilityChanged() override;

private:
    void place();
    void applyPointerMode(const WidgetMarker &marker);

    QPointer<QWidget> m_host;
    QList<WidgetMarker> m_markers;
    QList<QPointF> m_world;
    MapCamera m_camera;
    bool m_blocked = false;
};

} // namespace bovira::mapview
