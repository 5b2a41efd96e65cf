/*
 * Draws the map's shapes and markers for a given camera. Shape layers store world polygons,
 * project them when the zoom changes and, when many are visible, paint them into a picture larger
 * than the screen; paint copies that picture, stretches it while a worker prepares another, or
 * paints one at once. A version raised by setShapes tells current pictures from outdated ones, and
 * workers receive copies, so the layer's members stay with its own thread. Both marker layers keep
 * a list of world positions parallel to their markers: one paints pictures cached by look, the
 * other places child widgets on the host.
 */
#include "ui/widgets/map/map_layers.h"

#include "util/background_thread.h"

#include <QPaintDevice>
#include <QPainter>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QWidget>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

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
    // Qt measures the dash pattern in pen widths, not pixels: a dash of 3 with a pen 2 wide is 6
    // long, before the round caps add to it.
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (!dashes.isEmpty())
        pen.setDashPattern(dashes);
    return pen;
}

// A length in device pixels rounded so that pictures land on whole pixels.
double snapped(double logical, double ratio)
{
    // With ratio 2, 10.3 becomes 20.6 device pixels, rounds to 21 and returns as 10.5.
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
    // Set before the hook runs, because an override such as WidgetMarkerLayer's reads isVisible()
    // to decide what to show.
    m_visible = visible;
    visibilityChanged();
    Q_EMIT changed();
}

// The answer of layers that take no hits; MarkerLayer overrides it.
std::optional<MarkerHit> MapLayer::hitTest(const QPointF &, const MapCamera &) const
{
    return std::nullopt;
}

void MapLayer::attach(QWidget *) {}

void MapLayer::cameraChanged(const MapCamera &) {}

void MapLayer::setPointerBlocked(bool) {}

void MapLayer::setZoomInMotion(bool) {}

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
    // The reach of the drawing beyond the polygon, in pixels: half the stroke plus one for
    // antialiased edges. A pen 4 wide gives 3, no pen gives 1.
    shape.margin = pen.style() == Qt::NoPen ? 1.0 : pen.widthF() / 2.0 + 1.0;
    shape.world.reserve(points.size());
    // Bounds are gathered by hand since the first point must set all four sides. With no points
    // they stay a zero rectangle, and shapesIn skips such shapes anyway.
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
    // Outdates m_picture and a picture still being painted aside: drawPicture and the finished
    // handler compare versions and refuse older ones.
    ++m_version;
    Q_EMIT changed();
}

struct ShapeLayer::Picture
{
    // Horizontal strips, top to bottom.
    QList<QImage> bands;
    QList<double> bandTops; // logical pixels below the picture's top
    QSizeF size;            // logical pixels
    // Where the picture lies on the earth. With zoom, ratio and version it tells drawPicture
    // whether and where the picture still fits, whatever the camera has done since.
    QPointF worldTopLeft;
    double zoom = 0;
    double ratio = 1;
    quint64 version = 0;
    int shapes = 0;
};

// One shape as a picture paints it: its screen polygon and where it goes.
struct ShapeLayer::Placed
{
    // A copy of the projected polygon, relative to the top-left corner of the shape's bounds.
    QPolygonF pixels;
    QPen pen;
    QBrush brush;
    // Where that corner stands, in logical pixels from the picture's own top-left.
    QPointF at;
    // The vertical extent with the stroke margin included, by which a strip skips shapes that do
    // not reach it.
    double top = 0;
    double bottom = 0;
};

// Everything a worker needs to paint a picture.
struct ShapeLayer::Order
{
    // Copies rather than pointers into m_shapes, so that setShapes may replace the shapes while a
    // worker is still painting.
    QList<Placed> shapes;
    QSizeF size;
    QPointF worldTopLeft;
    double zoom = 0;
    double ratio = 1;
    quint64 version = 0;
    bool closed = true;
};

namespace {

// The workers that paint shape pictures, apart from those that decode
// tiles, so that neither waits for the other.
QThreadPool *pictureWorkers()
{
    // Made on first use, kept for the life of the process and shared by the shape layers: 2 cores
    // give 2 threads, 16 give 4.
    static QThreadPool *pool = [] {
        auto *workers = new QThreadPool;
        workers->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
        return workers;
    }();
    return pool;
}

// The workers that paint pictures aside while an older one stands in: work
// that can wait, run below the interface thread. Those that paint the
// strips of a picture the interface thread waits for are the ones above.
QThreadPool *asideWorkers()
{
    static QThreadPool *pool = [] {
        auto *workers = new QThreadPool;
        // On a single core the half is 0, which the clamp raises to 1.
        workers->setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 2));
        return workers;
    }();
    return pool;
}

// Below this many shapes a picture is painted in one strip.
constexpr int kStripsMinShapes = 150;

} // namespace

ShapeLayer::~ShapeLayer() = default;

// Finds the shapes touching a world rectangle and brings their pixel polygons up to date for the
// camera's zoom. The pointers lead into m_shapes and hold until setShapes replaces it. Since this
// writes to the shapes' caches, it belongs to the layer's own thread and not to a worker.
QList<const ShapeLayer::Shape *> ShapeLayer::shapesIn(const QRectF &world, const MapCamera &camera)
{
    QList<const Shape *> found;
    const double scale = camera.scale();
    const double zoom = camera.zoom();
    for (Shape &shape : m_shapes) {
        if (shape.world.size() < 2)
            continue;
        // The margin is in pixels, the bounds in world units. A stroke can reach into the
        // rectangle although its line lies outside.
        const double margin = shape.margin / scale;
        if (!meets(shape.worldBounds.adjusted(-margin, -margin, margin, margin), world))
            continue;
        // The polygon depends on the zoom and not on the centre, so a pan reuses it and only the
        // translation changes.
        if (shape.pixelZoom != zoom) {
            const QPointF origin = shape.worldBounds.topLeft();
            shape.pixels.resize(shape.world.size());
            // Measured from the shape's own corner, which keeps the numbers small at high zooms,
            // where whole-world pixel coordinates run into many millions.
            for (qsizetype i = 0; i < shape.world.size(); ++i)
                shape.pixels[i] = (shape.world.at(i) - origin) * scale;
            shape.pixelZoom = zoom;
            ++m_projections;
        }
        found.append(&shape);
    }
    return found;
}

void ShapeLayer::paintShapes(QPainter &painter, const QList<const Shape *> &shapes, const MapCamera &camera) const
{
    const QTransform base = painter.transform();
    for (const Shape *shape : shapes) {
        const QPointF at = camera.worldToScreen(shape->worldBounds.topLeft());
        // The translation applies first and the painter's former transform after it, so an offset
        // or scale set by the caller still holds. Setting it afresh for each shape keeps the
        // offsets from adding up.
        painter.setTransform(QTransform::fromTranslate(at.x(), at.y()) * base);
        painter.setPen(shape->pen);
        painter.setBrush(shape->brush);
        if (m_closed)
            painter.drawPolygon(shape->pixels);
        else
            painter.drawPolyline(shape->pixels);
    }
    painter.setTransform(base);
}

ShapeLayer::Order ShapeLayer::order(const MapCamera &camera, double ratio)
{
    // The viewport grown on each side by kPictureMargin, which lets short pans be served by
    // copying the same picture.
    const QRectF area = QRectF(QPointF(0, 0), camera.size())
                            .adjusted(-kPictureMargin, -kPictureMargin, kPictureMargin, kPictureMargin);
    Order order;
    order.size = area.size();
    order.worldTopLeft = camera.screenToWorld(area.topLeft());
    order.zoom = camera.zoom();
    order.ratio = ratio;
    order.version = m_version;
    order.closed = m_closed;
    const QList<const Shape *> shapes =
        shapesIn(QRectF(order.worldTopLeft, camera.screenToWorld(area.bottomRight())), camera);
    order.shapes.reserve(shapes.size());
    for (const Shape *shape : shapes) {
        // worldToScreen counts from the viewport's corner; taking away the area's corner, which is
        // negative, makes the position count from the picture's.
        const QPointF at = camera.worldToScreen(shape->worldBounds.topLeft()) - area.topLeft();
        const double extent = shape->worldBounds.height() * camera.scale();
        order.shapes.append({shape->pixels, shape->pen, shape->brush, at, at.y() - shape->margin,
                             at.y() + extent + shape->margin});
    }
    return order;
}

// Paints an order into transparent strips. It works on the order alone and touches no member of
// the layer, which is what lets requestPicture run it on a worker.
std::shared_ptr<const ShapeLayer::Picture> ShapeLayer::paintOrder(const Order &order, int strips)
{
    auto picture = std::make_shared<Picture>();
    picture->size = order.size;
    picture->worldTopLeft = order.worldTopLeft;
    picture->zoom = order.zoom;
    picture->ratio = order.ratio;
    picture->version = order.version;
    picture->shapes = int(order.shapes.size());
    const int width = int(std::ceil(order.size.width() * order.ratio));
    const int height = int(std::ceil(order.size.height() * order.ratio));
    strips = std::max(1, strips);
    // Rounded up so that the strips cover the full height: 1000 pixels in 3 strips give 334, 334
    // and 332.
    const int stripHeight = (height + strips - 1) / strips;
    for (int first = 0; first < height; first += stripHeight) {
        QImage image(width, std::min(stripHeight, height - first), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(order.ratio);
        image.fill(Qt::transparent);
        picture->bands.append(image);
        // Strips are cut on whole device pixels, and their tops converted to logical ones, so
        // neighbours join without a gap or overlap.
        picture->bandTops.append(first / order.ratio);
    }
    // Strips can be painted at the same time because the list of images is complete before this
    // runs and each index draws on its own image.
    auto paintStrip = [&order, &picture](qsizetype index) {
        QImage &image = picture->bands[index];
        const double top = picture->bandTops.at(index);
        const double bottom = top + image.height() / order.ratio;
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const Placed &item : order.shapes) {
            if (item.bottom < top || item.top > bottom)
                continue;
            // Shifted up by the strip's top. A shape crossing a border is painted in both strips
            // and cut off by each image.
            painter.setTransform(QTransform::fromTranslate(item.at.x(), item.at.y() - top));
            painter.setPen(item.pen);
            painter.setBrush(item.brush);
            if (order.closed)
                painter.drawPolygon(item.pixels);
            else
                painter.drawPolyline(item.pixels);
        }
    };
    QList<qsizetype> indexes;
    for (qsizetype i = 0; i < picture->bands.size(); ++i)
        indexes.append(i);
    // The call returns once the strips are done, so the references held by paintStrip stay valid.
    // A single strip is painted in the calling thread, which keeps an aside worker from waiting
    // for the other pool.
    if (indexes.size() > 1)
        QtConcurrent::blockingMap(pictureWorkers(), indexes, paintStrip);
    else if (!indexes.isEmpty())
        paintStrip(0);
    return picture;
}

void ShapeLayer::requestPicture(const MapCamera &camera, double ratio)
{
    // One picture at a time. A request made meanwhile is dropped, not queued: the finished picture
    // emits changed(), and the paint that follows can ask again for the camera of that moment.
    if (m_pending)
        return;
    m_pending = true;
    // A child of the layer: if the layer goes first, so does the watcher, and the handler that
    // touches members does not run.
    auto *watcher = new QFutureWatcher<std::shared_ptr<const Picture>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Cleared before the version check, since a picture thrown away must not block later
        // requests.
        m_pending = false;
        const std::shared_ptr<const Picture> picture = watcher->result();
        // Shapes changed meanwhile: this picture shows what no longer is.
        if (!picture || picture->version != m_version)
            return;
        m_picture = picture;
        ++m_picturesPainted;
        ++m_picturesAside;
        Q_EMIT changed();
    });
    // The order is put together here, before the worker starts, because it reads and updates the
    // shapes. The worker owns its copy.
    watcher->setFuture(QtConcurrent::run(asideWorkers(), [work = order(camera, ratio)] {
        threads::runInBackground();
        return paintOrder(work, 1);
    }));
}

bool ShapeLayer::hasPictureAt(const MapCamera &camera) const
{
    return m_picture && m_picture->version == m_version && m_picture->zoom == camera.zoom();
}

// Tries to show the stored picture and returns false, having drawn nothing, when it does not fit.
// Unstretched it needs the exact zoom; stretched it accepts others. Another pixel ratio or an
// older version is refused either way.
bool ShapeLayer::drawPicture(QPainter &painter, const MapCamera &camera, double ratio, bool stretched) const
{
    if (!m_picture || m_picture->ratio != ratio || m_picture->version != m_version)
        return false;
    // The growth since the picture was painted: painted at zoom 10 and shown at 11 it is 2, at 9
    // it is 0.5.
    const double factor = std::exp2(camera.zoom() - m_picture->zoom);
    if (!stretched && camera.zoom() != m_picture->zoom)
        return false;
    // While the zoom moves, and once it settles until the sharp picture
    // painted aside comes, a picture of up to two levels away stands in
    // stretched, even short of an edge of the screen: painting the shapes
    // at once would take several frames. So does one further away while
    // a newer one is being painted aside (a worker falling behind a quick
    // zoom). A pan leaves no edge bare.
    constexpr double reach = 4.0;
    if (stretched && !m_pending && (factor < 1 / reach || factor > reach))
        return false;
    QPointF topLeft = camera.worldToScreen(m_picture->worldTopLeft);
    const QRectF viewport(QPointF(0, 0), camera.size());
    if (!QRectF(topLeft, m_picture->size * factor).contains(viewport)
        && !(stretched && (m_zoomInMotion || camera.zoom() != m_picture->zoom)))
        return false;
    if (!stretched) {
        // Moved to whole device pixels so that the picture is copied pixel for pixel; a fraction
        // would blur it or force resampling.
        topLeft = QPointF(std::round(topLeft.x() * ratio) / ratio, std::round(topLeft.y() * ratio) / ratio);
        for (qsizetype i = 0; i < m_picture->bands.size(); ++i)
            painter.drawImage(topLeft + QPointF(0, m_picture->bandTops.at(i)), m_picture->bands.at(i));
        return true;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (qsizetype i = 0; i < m_picture->bands.size(); ++i) {
        const QImage &band = m_picture->bands.at(i);
        // The strip's box on screen: image pixels divided by the ratio are logical pixels, then
        // stretched, as is the strip's distance from the top.
        const QRectF target(topLeft + QPointF(0, m_picture->bandTops.at(i) * factor),
                            QSizeF(band.width(), band.height()) / ratio * factor);
        // Only the part on screen is stretched.
        const QRectF shown = target.intersected(viewport);
        if (shown.isEmpty())
            continue;
        // Leads from screen lengths back to image pixels, in which drawImage takes its source.
        // With ratio 2 and factor 4 it is 0.5, so 800 logical pixels on screen read 400 from the
        // image.
        const double toSource = ratio / factor;
        const QRectF source((shown.left() - target.left()) * toSource, (shown.top() - target.top()) * toSource,
                            shown.width() * toSource, shown.height() * toSource);
        painter.drawImage(shown, band, source);
    }
    painter.restore();
    return true;
}

// Goes from cheapest to dearest: copy the picture, stretch it, draw a few shapes directly, and
// last paint a new picture while the interface waits. The first that succeeds ends the call, and
// the first two may also order a newer picture.
void ShapeLayer::paint(QPainter &painter, const MapCamera &camera)
{
    m_lastPainted = 0;
    if (!camera.hasViewport())
        return;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (drawPicture(painter, camera, ratio, false)) {
        m_lastPainted = m_picture->shapes;
        // Panned near the picture's edge: the next one is painted aside.
        const QPointF topLeft = camera.worldToScreen(m_picture->worldTopLeft);
        // The picture less a quarter of its margin. Centred, the viewport has a full margin on
        // each side, so a pan of more than three quarters of it orders the next picture while this
        // one still covers the screen.
        const QRectF room = QRectF(topLeft, m_picture->size)
                                .adjusted(kPictureMargin / 4, kPictureMargin / 4, -kPictureMargin / 4,
                                          -kPictureMargin / 4);
        if (!room.contains(QRectF(QPointF(0, 0), camera.size())))
            requestPicture(camera, ratio);
        return;
    }
    if (drawPicture(painter, camera, ratio, true)) {
        m_lastPainted = m_picture->shapes;
        // Settled, a sharp picture is painted aside; while the zoom moves,
        // one for the zoom of now once this one is stretched half a level
        // or leaves an edge of the screen bare.
        const double factor = std::exp2(camera.zoom() - m_picture->zoom);
        const bool covers = QRectF(camera.worldToScreen(m_picture->worldTopLeft), m_picture->size * factor)
                                .contains(QRectF(QPointF(0, 0), camera.size()));
        // Half a zoom level is a factor of 2^0.5, about 1.41 when growing and 0.71 when shrinking.
        // Repeated calls cost nothing while a picture is pending.
        if (!m_zoomInMotion || !covers || factor < M_SQRT1_2 || factor > M_SQRT2)
            requestPicture(camera, ratio);
        return;
    }
    const QList<const Shape *> visible = shapesIn(camera.visibleWorldRect(), camera);
    // Few shapes are drawn straight to the screen, and the picture just refused is let go instead
    // of being held in memory.
    if (visible.size() < kPictureMinShapes) {
        m_picture.reset();
        paintShapes(painter, visible, camera);
        m_lastPainted = int(visible.size());
        return;
    }
    // Nothing can stand in: painted now, the workers sharing the strips.
    const Order now = order(camera, ratio);
    // Fewer than kStripsMinShapes shapes make one strip in this thread; from there on there are as
    // many strips as the pool has threads.
    m_picture = paintOrder(now, now.shapes.size() >= kStripsMinShapes ? pictureWorkers()->maxThreadCount() : 1);
    ++m_picturesPainted;
    m_lastPainted = m_picture->shapes;
    // Zoom, ratio and version come from this same camera and device and the margin covers the
    // viewport, so the unstretched copy applies.
    drawPicture(painter, camera, ratio, false);
}

PolygonLayer::PolygonLayer(const QString &key, QObject *parent)
    : ShapeLayer(key, true, parent)
{
}

void PolygonLayer::setPolygons(const QList<MapPolygon> &polygons)
{
    // The same shapes again (the scene made anew for another reason) keep
    // their picture.
    if (polygons == m_polygons)
        return;
    // Kept for the comparison above; painting uses the shapes made from it.
    m_polygons = polygons;
    QList<Shape> shapes;
    shapes.reserve(polygons.size());
    for (const MapPolygon &polygon : polygons) {
        // A width of 0 must become no pen: Qt draws a pen of width 0 as a line one pixel wide.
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
    // As with polygons, an equal list returns before setShapes would raise the version and discard
    // the picture.
    if (polylines == m_polylines)
        return;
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
    // m_world runs parallel to m_markers, index for index, and boxAt relies on it. It spares a
    // projection per marker in each paint.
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
        // erase returns the next entry, so the iterator moves on in one branch or the other.
        // Markers with an empty look are painted directly and have no entry here.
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
            // Both lists change together, or the marker would be drawn and hit at its old place.
            // Its picture stays valid because it depends on the look and not on the position.
            m_world[i] = mercator::toWorld(position);
            Q_EMIT changed();
            return true;
        }
    }
    // An unknown id changes nothing and emits nothing.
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

void MarkerLayer::setPlacementZoom(std::optional<double> zoom)
{
    if (zoom == m_placementZoom)
        return;
    m_placementZoom = zoom;
    Q_EMIT changed();
}

// How much markers grow or shrink with the map. Without a placement zoom they keep their size;
// placed at zoom 12, they are drawn at 2 times their size at 13 and at about 0.71 at 11.5.
double MarkerLayer::scaleAt(const MapCamera &camera) const
{
    if (!m_placementZoom || camera.zoom() == *m_placementZoom)
        return 1.0;
    return std::exp2(camera.zoom() - *m_placementZoom);
}

namespace {

// The screen box of a mark of `size` whose `anchor` (a fraction of its
// size) stands at `at`.
QRectF anchoredBox(const QPointF &anchor, const QPointF &at, const QSizeF &size)
{
    // An anchor of (0.5, 1) puts the bottom centre on the point: a mark of 20 x 30 at (100, 100)
    // gets its top-left at (90, 70).
    return {at.x() - anchor.x() * size.width(), at.y() - anchor.y() * size.height(), size.width(), size.height()};
}

} // namespace

QRectF MarkerLayer::boxAt(qsizetype index, const MapCamera &camera, double scale) const
{
    const MapMarker &marker = m_markers.at(index);
    // The size is scaled before the anchor is applied, so the anchor stays on the geographic point
    // at each scale.
    return anchoredBox(marker.anchor, camera.worldToScreen(m_world.at(index)), marker.size * scale);
}

// Returns the picture for the marker's look, painting it on first use. The look is the whole key:
// markers sharing one must also share size and drawing, as the first to arrive is painted for the
// others. The reference leads into the cache and is meant for use at once.
const QImage &MarkerLayer::picture(const MapMarker &marker, double ratio)
{
    // Pictures made for another pixel ratio have the wrong number of pixels, so a change of ratio
    // empties the cache.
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
            // The block around this painter ends it before the image is copied into the cache.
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

// Paints a marker's picture ahead of its first use, if it would be on screen. True means that this
// call painted one; false, that there was nothing to do or nothing to do it with.
bool MarkerLayer::preparePicture(const MapMarker &marker, const MapCamera &camera, double ratio)
{
    if (marker.look.isEmpty() || !m_painter || !camera.hasViewport())
        return false;
    if (ratio == m_picturesRatio && m_pictures.contains(marker.look))
        return false;
    // Projected from the marker's own position and not from m_world, so the marker need not be in
    // this layer's list yet.
    const QRectF box = anchoredBox(marker.anchor, camera.worldToScreen(mercator::toWorld(marker.position)), marker.size);
    if (!box.intersects(QRectF(QPointF(0, 0), camera.size())))
        return false;
    picture(marker, ratio);
    return true;
}

void MarkerLayer::paint(QPainter &painter, const MapCamera &camera)
{
    m_lastPainted = 0;
    if (!camera.hasViewport() || !m_painter)
        return;
    const QRectF viewport(QPointF(0, 0), camera.size());
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Marker opacities multiply this value, so a layer painted at half strength shows a marker of
    // 0.5 at 0.25. It is put back after the loop.
    const double baseOpacity = painter.opacity();
    const double scale = scaleAt(camera);
    const bool scaled = scale != 1.0;
    // Scaled (while the zoom moves), each marker's picture is stretched over
    // its box, pixel by pixel: a likeness for a few frames, at the cost of a
    // plain copy.
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    if (scaled)
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (qsizetype i = 0; i < m_markers.size(); ++i) {
        const MapMarker &marker = m_markers.at(i);
        if (marker.opacity <= 0)
            continue;
        QRectF box = boxAt(i, camera, scale);
        if (!box.intersects(viewport))
            continue;
        // On whole device pixels the cached picture is copied without resampling. A scaled one is
        // resampled anyway and keeps its exact box.
        if (!scaled)
            box.moveTopLeft(QPointF(snapped(box.left(), ratio), snapped(box.top(), ratio)));
        painter.setOpacity(baseOpacity * marker.opacity);
        // Without a look there is no key to cache by, so the marker is painted each time. Moving
        // and scaling the painter gives m_painter the same rectangle from (0, 0) as when it paints
        // a cached picture.
        if (marker.look.isEmpty()) {
            painter.save();
            painter.translate(box.topLeft());
            painter.scale(scale, scale);
            m_painter(painter, marker, QRectF(QPointF(0, 0), marker.size));
            painter.restore();
        } else if (scaled) {
            painter.drawImage(box, picture(marker, ratio));
        } else {
            painter.drawImage(box.topLeft(), picture(marker, ratio));
        }
        ++m_lastPainted;
    }
    painter.setOpacity(baseOpacity);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

std::optional<MarkerHit> MarkerLayer::hitTest(const QPointF &screen, const MapCamera &camera) const
{
    if (!camera.hasViewport())
        return std::nullopt;
    const double scale = scaleAt(camera);
    // Backwards, because paint draws later markers over earlier ones and the topmost has to win.
    // The scale is that of paint, so the hit box follows what is seen while the zoom moves.
    for (qsizetype i = m_markers.size() - 1; i >= 0; --i) {
        const MapMarker &marker = m_markers.at(i);
        if (!marker.hitTestable || marker.opacity <= 0)
            continue;
        const QRectF box = boxAt(i, camera, scale);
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
    // The layer owns its widgets. A pointer is null where the host was destroyed first and took
    // its child along, and deleting null does nothing.
    for (const WidgetMarker &marker : std::as_const(m_markers))
        delete marker.widget.data();
}

void WidgetMarkerLayer::setMarkers(QList<WidgetMarker> markers)
{
    QSet<QWidget *> kept;
    for (const WidgetMarker &marker : markers)
        kept.insert(marker.widget.data());
    for (const WidgetMarker &old : std::as_const(m_markers)) {
        // Widgets are compared by pointer, not by id, so one passed again under another id lives
        // on. Deletion waits for the event loop, since this call may come from a handler of the
        // very widget being dropped.
        if (old.widget && !kept.contains(old.widget.data()))
            old.widget->deleteLater();
    }
    m_markers = std::move(markers);
    // Null entries go before m_world is filled, which keeps both lists parallel and lets the loop
    // below use each widget unchecked.
    m_markers.removeIf([](const WidgetMarker &marker) { return marker.widget.isNull(); });
    m_world.clear();
    for (const WidgetMarker &marker : std::as_const(m_markers)) {
        m_world.append(mercator::toWorld(marker.position));
        // Changing the parent hides a widget; the call to place() after the loop shows it again
        // where it belongs.
        if (m_host && marker.widget->parentWidget() != m_host)
            marker.widget->setParent(m_host);
        // WA_Resized marks a widget that was given a size explicitly. Such a size is respected
        // unless it is empty; others take their size hint.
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

// Nothing to draw: the widgets are children of the host and paint themselves.
void WidgetMarkerLayer::paint(QPainter &, const MapCamera &) {}

void WidgetMarkerLayer::attach(QWidget *host)
{
    // Stored even when there are no markers yet, so that setMarkers can give later widgets their
    // parent.
    m_host = host;
    for (const WidgetMarker &marker : std::as_const(m_markers)) {
        if (marker.widget && marker.widget->parentWidget() != host)
            marker.widget->setParent(host);
    }
    place();
}

void WidgetMarkerLayer::cameraChanged(const MapCamera &camera)
{
    // Kept because place() also runs when markers, host or visibility change, without a camera
    // being passed.
    m_camera = camera;
    place();
}

void WidgetMarkerLayer::setPointerBlocked(bool blocked)
{
    // Remembered for widgets that setMarkers brings in while the block lasts.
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
    // Either reason is enough to let the mouse through to what lies beneath, so lifting the block
    // does not make a passThrough marker catch events.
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
        // Before there is a host a shown widget would open as a window of its own, and before
        // there is a viewport no position can be worked out.
        if (!m_host || !isVisible() || !m_camera.hasViewport()) {
            widget->hide();
            continue;
        }
        // The widget's current size is used, so one that has grown keeps its anchor on the point
        // from the next placement on. Unlike painted markers, widgets are not scaled with the
        // zoom.
        const QRectF box = anchoredBox(marker.anchor, m_camera.worldToScreen(m_world.at(i)), widget->size());
        if (!box.intersects(viewport)) {
            widget->hide();
            continue;
        }
        // Widgets sit on whole logical pixels. Moving comes before showing, so none appears first
        // at its old place.
        widget->move(QPoint(int(std::round(box.left())), int(std::round(box.top()))));
        widget->show();
    }
}

void WidgetMarkerLayer::raiseWidgets()
{
    // Raised in list order, which leaves the last marker on top, as with painted markers.
    for (const WidgetMarker &marker : std::as_const(m_markers)) {
        if (marker.widget)
            marker.widget->raise();
    }
}

} // namespace bovira::mapview
