#include "ui/widgets/map/map_layers.h"

#include <QPaintDevice>
#include <QPainter>
#include <QSet>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

namespace bovira::mapview {

namespace {

// Whether two rectangles meet; unlike QRectF::intersects, also for the
// rectangles of zero width or height that points and straight lines have.
bool meets(const QRectF &a, const QRectF &b)
{
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

QPen strokePen(const QColor &color, double width, const QList<qreal> &dashes)
{
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (!dashes.isEmpty())
        pen.setDashPattern(dashes);
    return pen;
}

// A length in device pixels rounded so that pictures land on whole pixels.
double snapped(double logical, double ratio)
{
    return std::round(logical * ratio) / ratio;
}

} // namespace

// ---------------------------------------------------------------- MapLayer

MapLayer::MapLayer(const QString &key, QObject *parent)
    : QObject(parent)
    , m_key(key)
{
}

void MapLayer::setVisible(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    visibilityChanged();
    Q_EMIT changed();
}

std::optional<MarkerHit> MapLayer::hitTest(const QPointF &, const MapCamera &) const
{
    return std::nullopt;
}

void MapLayer::attach(QWidget *) {}

void MapLayer::cameraChanged(const MapCamera &) {}

void MapLayer::setPointerBlocked(bool) {}

// ---------------------------------------------------------------- shapes

ShapeLayer::ShapeLayer(const QString &key, bool closed, QObject *parent)
    : MapLayer(key, parent)
    , m_closed(closed)
{
}

ShapeLayer::Shape ShapeLayer::makeShape(const QString &id, const QList<GeoPoint> &points, const QPen &pen,
                                        const QBrush &brush)
{
    Shape shape;
    shape.id = id;
    shape.pen = pen;
    shape.brush = brush;
    shape.margin = pen.style() == Qt::NoPen ? 1.0 : pen.widthF() / 2.0 + 1.0;
    shape.world.reserve(points.size());
    double left = 0, top = 0, right = 0, bottom = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QPointF world = mercator::toWorld(points.at(i));
        shape.world.append(world);
        if (i == 0) {
            left = right = world.x();
            top = bottom = world.y();
        } else {
            left = std::min(left, world.x());
            right = std::max(right, world.x());
            top = std::min(top, world.y());
            bottom = std::max(bottom, world.y());
        }
    }
    shape.worldBounds = QRectF(QPointF(left, top), QPointF(right, bottom));
    return shape;
}

void ShapeLayer::setShapes(QList<Shape> shapes)
{
    m_shapes = std::move(shapes);
    Q_EMIT changed();
}

void ShapeLayer::paint(QPainter &painter, const MapCamera &camera)
{
    m_lastPainted = 0;
    if (!camera.hasViewport())
        return;
    const QRectF visible = camera.visibleWorldRect();
    const double scale = camera.scale();
    const double zoom = camera.zoom();
    const QTransform base = painter.transform();
    for (Shape &shape : m_shapes) {
        if (shape.world.size() < 2)
            continue;
        const double margin = shape.margin / scale;
        if (!meets(shape.worldBounds.adjusted(-margin, -margin, margin, margin), visible))
            continue;
        const QPointF origin = shape.worldBounds.topLeft();
        if (shape.pixelZoom != zoom) {
            shape.pixels.resize(shape.world.size());
            for (qsizetype i = 0; i < shape.world.size(); ++i)
                shape.pixels[i] = (shape.world.at(i) - origin) * scale;
            shape.pixelZoom = zoom;
            ++m_projections;
        }
        const QPointF at = camera.worldToScreen(origin);
        painter.setTransform(QTransform::fromTranslate(at.x(), at.y()) * base);
        painter.setPen(shape.pen);
        painter.setBrush(shape.brush);
        if (m_closed)
            painter.drawPolygon(shape.pixels);
        else
            painter.drawPolyline(shape.pixels);
        ++m_lastPainted;
    }
    painter.setTransform(base);
}

PolygonLayer::PolygonLayer(const QString &key, QObject *parent)
    : ShapeLayer(key, true, parent)
{
}

void PolygonLayer::setPolygons(const QList<MapPolygon> &polygons)
{
    m_polygons = polygons;
    QList<Shape> shapes;
    shapes.reserve(polygons.size());
    for (const MapPolygon &polygon : polygons) {
        const QPen pen = polygon.strokeWidth > 0 && polygon.strokeColor.alpha() > 0
                             ? strokePen(polygon.strokeColor, polygon.strokeWidth, polygon.dashPattern)
                             : QPen(Qt::NoPen);
        const QBrush brush = polygon.fillColor.alpha() > 0 ? QBrush(polygon.fillColor) : QBrush(Qt::NoBrush);
        shapes.append(makeShape(polygon.id, polygon.points, pen, brush));
    }
    setShapes(std::move(shapes));
}

PolylineLayer::PolylineLayer(const QString &key, QObject *parent)
    : ShapeLayer(key, false, parent)
{
}

void PolylineLayer::setPolylines(const QList<MapPolyline> &polylines)
{
    m_polylines = polylines;
    QList<Shape> shapes;
    shapes.reserve(polylines.size());
    for (const MapPolyline &line : polylines)
        shapes.append(makeShape(line.id, line.points, strokePen(line.color, line.width, line.dashPattern),
                                QBrush(Qt::NoBrush)));
    setShapes(std::move(shapes));
}

// ---------------------------------------------------------------- painted markers

MarkerLayer::MarkerLayer(const QString &key, Painter painter, QObject *parent)
    : MapLayer(key, parent)
    , m_painter(std::move(painter))
{
}

void MarkerLayer::setMarkers(QList<MapMarker> markers)
{
    m_markers = std::move(markers);
    m_world.clear();
    m_world.reserve(m_markers.size());
    QSet<QString> looks;
    for (const MapMarker &marker : std::as_const(m_markers)) {
        m_world.append(mercator::toWorld(marker.position));
        if (!marker.look.isEmpty())
            looks.insert(marker.look);
    }
    // Pictures of looks no longer shown are let go.
    for (auto it = m_pictures.begin(); it != m_pictures.end();) {
        if (looks.contains(it.key()))
            ++it;
        else
            it = m_pictures.erase(it);
    }
    Q_EMIT changed();
}

bool MarkerLayer::moveMarker(const QString &id, const GeoPoint &position)
{
    for (qsizetype i = 0; i < m_markers.size(); ++i) {
        if (m_markers.at(i).id == id) {
            m_markers[i].position = position;
            m_world[i] = mercator::toWorld(position);
            Q_EMIT changed();
            return true;
        }
    }
    return false;
}

std::optional<MapMarker> MarkerLayer::marker(const QString &id) const
{
    for (const MapMarker &marker : m_markers) {
        if (marker.id == id)
            return marker;
    }
    return std::nullopt;
}

QRectF MarkerLayer::boxAt(qsizetype index, const MapCamera &camera) const
{
    const MapMarker &marker = m_markers.at(index);
    const QPointF at = camera.worldToScreen(m_world.at(index));
    return {at.x() - marker.anchor.x() * marker.size.width(), at.y() - marker.anchor.y() * marker.size.height(),
            marker.size.width(), marker.size.height()};
}

const QImage &MarkerLayer::picture(const MapMarker &marker, double ratio)
{
    if (ratio != m_picturesRatio) {
        m_pictures.clear();
        m_picturesRatio = ratio;
    }
    auto it = m_pictures.find(marker.look);
    if (it == m_pictures.end()) {
        const QSize pixels(int(std::ceil(marker.size.width() * ratio)), int(std::ceil(marker.size.height() * ratio)));
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            QPainter picturePainter(&image);
            picturePainter.setRenderHint(QPainter::Antialiasing);
            picturePainter.setRenderHint(QPainter::TextAntialiasing);
            m_painter(picturePainter, marker, QRectF(QPointF(0, 0), marker.size));
        }
        ++m_picturesPainted;
        it = m_pictures.insert(marker.look, image);
    }
    return *it;
}

void MarkerLayer::paint(QPainter &painter, const MapCamera &camera)
{
    m_lastPainted = 0;
    if (!camera.hasViewport() || !m_painter)
        return;
    const QRectF viewport(QPointF(0, 0), camera.size());
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double baseOpacity = painter.opacity();
    for (qsizetype i = 0; i < m_markers.size(); ++i) {
        const MapMarker &marker = m_markers.at(i);
        if (marker.opacity <= 0)
            continue;
        QRectF box = boxAt(i, camera);
        if (!box.intersects(viewport))
            continue;
        box.moveTopLeft(QPointF(snapped(box.left(), ratio), snapped(box.top(), ratio)));
        painter.setOpacity(baseOpacity * marker.opacity);
        if (marker.look.isEmpty()) {
            painter.save();
            painter.translate(box.topLeft());
            m_painter(painter, marker, QRectF(QPointF(0, 0), marker.size));
            painter.restore();
        } else {
            painter.drawImage(box.topLeft(), picture(marker, ratio));
        }
        ++m_lastPainted;
    }
    painter.setOpacity(baseOpacity);
}

std::optional<MarkerHit> MarkerLayer::hitTest(const QPointF &screen, const MapCamera &camera) const
{
    if (!camera.hasViewport())
        return std::nullopt;
    for (qsizetype i = m_markers.size() - 1; i >= 0; --i) {
        const MapMarker &marker = m_markers.at(i);
        if (!marker.hitTestable || marker.opacity <= 0)
            continue;
        const QRectF box = boxAt(i, camera);
        if (box.contains(screen))
            return MarkerHit{key(), marker.id, box};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- widget markers

WidgetMarkerLayer::WidgetMarkerLayer(const QString &key, QObject *parent)
    : MapLayer(key, parent)
{
}

WidgetMarkerLayer::~WidgetMarkerLayer()
{
    for (const WidgetMarker &marker : std::as_const(m_markers))
        delete marker.widget.data();
}

void WidgetMarkerLayer::setMarkers(QList<WidgetMarker> markers)
{
    QSet<QWidget *> kept;
    for (const WidgetMarker &marker : markers)
        kept.insert(marker.widget.data());
    for (const WidgetMarker &old : std::as_const(m_markers)) {
        if (old.widget && !kept.contains(old.widget.data()))
            old.widget->deleteLater();
    }
    m_markers = std::move(markers);
    m_markers.removeIf([](const WidgetMarker &marker) { return marker.widget.isNull(); });
    m_world.clear();
    for (const WidgetMarker &marker : std::as_const(m_markers)) {
        m_world.append(mercator::toWorld(marker.position));
        if (m_host && marker.widget->parentWidget() != m_host)
            marker.widget->setParent(m_host);
        if (marker.widget->size().isEmpty() || !marker.widget->testAttribute(Qt::WA_Resized))
            marker.widget->adjustSize();
        applyPointerMode(marker);
    }
    place();
    Q_EMIT changed();
}

QWidget *WidgetMarkerLayer::widget(const QString &id) const
{
    for (const WidgetMarker &marker : m_markers) {
        if (marker.id == id)
            return marker.widget;
    }
    return nullptr;
}

void WidgetMarkerLayer::paint(QPainter &, const MapCamera &) {}

void WidgetMarkerLayer::attach(QWidget *host)
{
    m_host = host;
    for (const WidgetMarker &marker : std::as_const(m_markers)) {
        if (marker.widget && marker.widget->parentWidget() != host)
            marker.widget->setParent(host);
    }
    place();
}

void WidgetMarkerLayer::cameraChanged(const MapCamera &camera)
{
    m_camera = camera;
    place();
}

void WidgetMarkerLayer::setPointerBlocked(bool blocked)
{
    m_blocked = blocked;
    for (const WidgetMarker &marker : std::as_const(m_markers))
        applyPointerMode(marker);
}

void WidgetMarkerLayer::visibilityChanged()
{
    place();
}

void WidgetMarkerLayer::applyPointerMode(const WidgetMarker &marker)
{
    if (marker.widget)
        marker.widget->setAttribute(Qt::WA_TransparentForMouseEvents, m_blocked || marker.passThrough);
}

void WidgetMarkerLayer::place()
{
    const QRectF viewport(QPointF(0, 0), m_camera.size());
    for (qsizetype i = 0; i < m_markers.size(); ++i) {
        const WidgetMarker &marker = m_markers.at(i);
        QWidget *widget = marker.widget;
        if (!widget)
            continue;
        if (!m_host || !isVisible() || !m_camera.hasViewport()) {
            widget->hide();
            continue;
        }
        const QPointF at = m_camera.worldToScreen(m_world.at(i));
        const QSizeF size = widget->size();
        const QRectF box(at.x() - marker.anchor.x() * size.width(), at.y() - marker.anchor.y() * size.height(),
                         size.width(), size.height());
        if (!box.intersects(viewport)) {
            widget->hide();
            continue;
        }
        widget->move(QPoint(int(std::round(box.left())), int(std::round(box.top()))));
        widget->show();
    }
}

void WidgetMarkerLayer::raiseWidgets()
{
    for (const WidgetMarker &marker : std::as_const(m_markers)) {
        if (marker.widget)
            marker.widget->raise();
    }
}

} // namespace bovira::mapview
