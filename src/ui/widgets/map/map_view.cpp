/*
 * Shows a pannable, zoomable tile map with layers on top, built around a single camera value.
 * Mouse, touch, wheel, gesture, resize and animation code each work out a new camera and pass it
 * to setCamera, which informs the layers, requests tiles and schedules a repaint. Mouse and touch
 * input meet in pointerDown, pointerMove and pointerUp, which either forward the pointer to the
 * overlay or run it through one press (tap, long press, pan, marker drag) or a pinch. Painting
 * reads the same camera and goes from the bottom up: background, tiles, layers, attribution,
 * corners.
 */
#include "ui/widgets/map/map_view.h"

#include "ui/widgets/map/network_tile_provider.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintDevice>
#include <QPaintEvent>
#include <QPainterPath>
#include <QPainter>
#include <QSet>
#include <QTouchEvent>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace bovira::mapview {

namespace {

const QColor kDefaultBackground(0xE5, 0xE7, 0xEB);
const QColor kAttributionText(0x33, 0x33, 0x33);
const QColor kAttributionBox(255, 255, 255, 200);
constexpr int kAttributionPixelSize = 11;
constexpr double kAttributionPadding = 4;

double distance(const QPointF &a, const QPointF &b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// A tile's screen rectangle with its edges on whole device pixels, so that
// neighbouring tiles meet without a seam.
QRectF snappedTileRect(const QRectF &rect, double ratio)
{
    // Edges are rounded, not position and size, so two tiles sharing an edge round it to the same
    // value. At ratio 1.5 an edge at 10.4 is device pixel 15.6, which goes to 16 and comes back as
    // about 10.67.
    const double left = std::round(rect.left() * ratio) / ratio;
    const double top = std::round(rect.top() * ratio) / ratio;
    const double right = std::round(rect.right() * ratio) / ratio;
    const double bottom = std::round(rect.bottom() * ratio) / ratio;
    return {QPointF(left, top), QPointF(right, bottom)};
}

} // namespace

MapView::MapView(QWidget *parent)
    : QWidget(parent)
    , m_loader(new BoviraNetworkTileProvider(this))
    , m_background(kDefaultBackground)
    , m_mapCursor(Qt::ArrowCursor)
{
    // Without this attribute the widget gets no touch events and event() has nothing to pass to
    // handleTouch.
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Qt no longer clears the widget before a paint, so paintMap has to cover the whole area
    // itself, with the background or with opaque tiles.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without a button held are needed for the hover cursor.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(m_mapCursor);

    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kDefaultLongPressMs);
    connect(&m_longPress, &QTimer::timeout, this, &MapView::onLongPress);
    m_zoomSettle.setSingleShot(true);
    m_zoomSettle.setInterval(kDefaultZoomSettleMs);
    connect(&m_zoomSettle, &QTimer::timeout, this, [this] { setZoomInMotion(false); });

    // Tiles of a layer that has since been replaced cause no repaint.
    connect(m_loader, &BoviraNetworkTileProvider::tileReady, this, [this](const QString &layer, const TileId &) {
        if (m_tileLayer && m_tileLayer->key == layer)
            update();
    });
}

MapView::~MapView()
{
    // Layers first: a widget layer deletes its widgets, which are children
    // of this view.
    const QList<MapLayer *> layers = std::exchange(m_layers, {});
    // The member list is already empty here, so code reached while a layer is being destroyed
    // finds no deleted layer in it.
    qDeleteAll(layers);
}

QSize MapView::sizeHint() const
{
    return {640, 480};
}

QSize MapView::minimumSizeHint() const
{
    return {64, 64};
}

// ---------------------------------------------------------------- camera

void MapView::setCamera(const MapCamera &camera, bool byFrames)
{
    // An unchanged camera ends here, so a slot of cameraChanged may set the same camera again
    // without looping.
    if (camera == m_camera)
        return;
    // A zoom set before the view has a size is not motion, since nothing has been shown at the old
    // zoom.
    const bool zoomed = camera.zoom() != m_camera.zoom() && m_camera.hasViewport();
    m_camera = camera;
    if (zoomed) {
        m_zoomByFrames = byFrames;
        setZoomInMotion(true);
        // Each further zoom change restarts the timer, so the motion ends one full settle delay
        // after the last change.
        m_zoomSettle.start();
    }
    // Layers learn of the camera before the signal goes out, so a slot finds them already in step
    // with it.
    for (MapLayer *layer : std::as_const(m_layers))
        layer->cameraChanged(m_camera);
    requestTiles();
    update();
    Q_EMIT cameraChanged(m_camera);
}

void MapView::stopAnimation()
{
    if (m_animation) {
        // The member is cleared before stop(), so the slots in animateTo, which compare their
        // animation with it, ignore whatever this one still emits. deleteLater is needed because
        // this can run inside the animation's own valueChanged, through a slot of cameraChanged.
        QVariantAnimation *animation = m_animation;
        m_animation = nullptr;
        animation->stop();
        animation->deleteLater();
    }
}

void MapView::moveTo(const GeoPoint &center, double zoom)
{
    stopAnimation();
    setCamera(m_camera.withZoom(zoom).withCenter(center));
}

void MapView::animateTo(const GeoPoint &center, double zoom, int durationMs)
{
    // The running animation has to end before m_camera is taken as the starting point.
    stopAnimation();
    m_animationFrom = m_camera;
    m_animationTo = m_camera.withZoom(zoom).withCenter(center);
    if (durationMs <= 0) {
        setCamera(m_animationTo);
        return;
    }
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // Zoom and centre move in step, the centre in a straight line in world coordinates. With
    // OutCubic, half the time gives t = 1 - 0.5^3 = 0.875, so a flight from zoom 10 to 12 is then
    // at 11.75.
    connect(animation, &QVariantAnimation::valueChanged, this, [this, animation](const QVariant &value) {
        if (animation != m_animation)
            return;
        const double t = value.toDouble();
        const QPointF from = m_animationFrom.centerWorld();
        const QPointF to = m_animationTo.centerWorld();
        const double zoomNow = m_animationFrom.zoom() + (m_animationTo.zoom() - m_animationFrom.zoom()) * t;
        // Built on the current camera rather than on m_animationFrom, so a resize during the
        // flight is kept.
        setCamera(m_camera.withZoom(zoomNow).withCenterWorld(from + (to - from) * t), true);
    });
    connect(animation, &QVariantAnimation::finished, this, [this, animation] {
        if (animation != m_animation)
            return;
        // Cleared before the last setCamera, so a slot of cameraChanged sees no animation running
        // and may start another.
        m_animation = nullptr;
        animation->deleteLater();
        setCamera(m_camera.withZoom(m_animationTo.zoom()).withCenterWorld(m_animationTo.centerWorld()), true);
    });
    // Set before start(), which can emit a value at once; the slot drops values of an animation
    // that is not the current one.
    m_animation = animation;
    animation->start();
}

QVariantAnimation *MapView::cameraAnimation() const
{
    return m_animation;
}

bool MapView::fitBounds(const GeoBounds &bounds, const QMarginsF &padding, bool animated)
{
    // False means that nothing was moved. True is returned even when the camera already fits the
    // bounds.
    if (!bounds.valid || !hasCamera())
        return false;
    const MapCamera fitted = m_camera.fittedTo(bounds, padding);
    if (animated)
        animateTo(fitted.center(), fitted.zoom());
    else
        moveTo(fitted.center(), fitted.zoom());
    return true;
}

void MapView::setZoomRange(double minZoom, double maxZoom)
{
    setCamera(m_camera.withZoomRange(minZoom, maxZoom));
}

void MapView::setZoomSettleDelay(int ms)
{
    // A delay of 0 lets the zoom settle on the next pass through the event loop.
    m_zoomSettle.setInterval(std::max(0, ms));
}

void MapView::setZoomInMotion(bool moving)
{
    // Layers hear only of the change between moving and settled, not of each zoom step.
    if (moving == m_zoomInMotion)
        return;
    m_zoomInMotion = moving;
    for (MapLayer *layer : std::as_const(m_layers))
        layer->setZoomInMotion(moving);
    if (!moving) {
        // The repaint gives layers that drew a cheaper likeness the chance to draw the final one.
        update();
        Q_EMIT zoomSettled();
    }
}

void MapView::zoomAround(const QPointF &position, double zoom)
{
    // A running animation would overwrite this zoom with its next frame.
    stopAnimation();
    setCamera(m_camera.zoomedAround(position, zoom), true);
}

// ---------------------------------------------------------------- layers

void MapView::setTileLayer(const std::optional<TileLayerSpec> &layer)
{
    // The empty list tells the loader that no tile of the old layer is wanted any more. It has to
    // be sent while m_tileLayer still holds the old spec.
    if (m_tileLayer && (!layer || layer->key != m_tileLayer->key))
        m_loader->request(*m_tileLayer, {});
    m_tileLayer = layer;
    requestTiles();
    update();
}

void MapView::setTileCache(std::shared_ptr<TileCache> cache)
{
    m_loader->setCache(std::move(cache));
}

void MapView::addLayer(MapLayer *layer)
{
    insertLayer(m_layers.size(), layer);
}

void MapView::insertLayer(qsizetype index, MapLayer *layer)
{
    // A null layer or one already held is ignored. The test is by pointer, so two layers with the
    // same key can both be added.
    if (!layer || m_layers.contains(layer))
        return;
    // The view becomes the owner: removeLayer and the destructor delete the layer.
    layer->setParent(this);
    m_layers.insert(std::clamp<qsizetype>(index, 0, m_layers.size()), layer);
    connect(layer, &MapLayer::changed, this, &MapView::onLayerChanged);
    // Later calls of these hooks report changes only, so a new layer is first brought up to the
    // present state, with the host given before the camera.
    layer->attach(this);
    layer->setPointerBlocked(m_overlay);
    layer->setZoomInMotion(m_zoomInMotion);
    layer->cameraChanged(m_camera);
    // A layer inserted below others must not leave its widgets above theirs.
    restackWidgets();
    update();
}

void MapView::removeLayer(MapLayer *layer)
{
    if (m_layers.removeOne(layer)) {
        // A press on a marker of this layer is forgotten without a signal, so later moves and the
        // release of that pointer find no press. The key is compared before the layer is gone.
        if (m_press && m_press->marker && m_press->marker->layer == layer->key())
            m_press.reset();
        // Deleted at once, so the caller's pointer is invalid afterwards. A layer the view does
        // not hold is left alone.
        delete layer;
        update();
    }
}

MapLayer *MapView::layer(const QString &key) const
{
    // With duplicate keys the lowest layer is the one found.
    for (MapLayer *layer : m_layers) {
        if (layer->key() == key)
            return layer;
    }
    return nullptr;
}

MarkerLayer *MapView::markerLayer(const QString &key) const
{
    // Null both when no layer has the key and when the layer is of another kind.
    return qobject_cast<MarkerLayer *>(layer(key));
}

void MapView::onLayerChanged()
{
    // sender() is set only while a signal is being delivered, so this slot is not meant to be
    // called directly.
    if (qobject_cast<WidgetMarkerLayer *>(sender()))
        restackWidgets();
    update();
}

void MapView::restackWidgets()
{
    // Each call lifts its widgets above all siblings, so going from the bottom layer up leaves the
    // last layer's widgets on top.
    for (MapLayer *layer : std::as_const(m_layers)) {
        if (auto *widgets = qobject_cast<WidgetMarkerLayer *>(layer))
            widgets->raiseWidgets();
    }
}

void MapView::setAttribution(const QString &text)
{
    if (text == m_attribution)
        return;
    m_attribution = text;
    update();
}

void MapView::setBackgroundColor(const QColor &color)
{
    m_background = color;
    update();
}

void MapView::setCornerRadius(double radius)
{
    // Negative values count as 0, for which paintCorners draws nothing.
    radius = std::max(0.0, radius);
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius;
    update();
}

// ---------------------------------------------------------------- tiles

void MapView::requestTiles()
{
    if (!m_tileLayer || !hasCamera())
        return;
    const TileLayerSpec &spec = *m_tileLayer;
    // Past the layer's maximum zoom paintTiles draws no tiles, so what was requested earlier is
    // withdrawn too.
    if (m_camera.zoom() > spec.maxZoom) {
        m_loader->request(spec, {});
        return;
    }
    const int z = m_camera.tileZoom(spec.minNativeZoom, spec.maxNativeZoom);
    QList<TileId> wanted;
    // A view wider than the world shows the same tile several times: at zoom 0 the columns -1, 0
    // and 1 are all the one tile 0. The set drops the repeats, while the list keeps the order of
    // visibleTiles.
    QSet<TileId> seen;
    for (const TileId &tile : m_camera.visibleTiles(z)) {
        const TileId wrapped = tile.wrapped();
        if (!seen.contains(wrapped)) {
            seen.insert(wrapped);
            wanted.append(wrapped);
        }
    }
    m_loader->request(spec, wanted);
}

void MapView::paintTiles(QPainter &painter)
{
    if (!m_tileLayer || !hasCamera() || m_camera.zoom() > m_tileLayer->maxZoom)
        return;
    const TileLayerSpec &spec = *m_tileLayer;
    const int z = m_camera.tileZoom(spec.minNativeZoom, spec.maxNativeZoom);
    // Taken from the device painted on, which need not be this widget, because the edges must fall
    // on that device's pixels.
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Blended tile edges would let the background shine through where two tiles meet.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const TileId &tile : m_camera.visibleTiles(z)) {
        // The place on screen comes from the tile as listed, the image from its wrapped twin, so
        // repeated worlds share one image.
        const QRectF target = snappedTileRect(m_camera.tileScreenRect(tile), ratio);
        const TileId wrapped = tile.wrapped();
        const QImage image = m_loader->image(spec.key, wrapped);
        if (!image.isNull()) {
            painter.drawImage(target, image);
            continue;
        }
        // Meanwhile, the nearest loaded tile above, stretched...
        const int lowest = std::max(spec.minNativeZoom, z - kFallbackLevels);
        for (int level = z - 1; level >= lowest; --level) {
            const TileId parent = wrapped.ancestor(level);
            const QImage above = m_loader->image(spec.key, parent);
            if (above.isNull())
                continue;
            const int shift = z - level;
            const double part = double(above.width()) / double(1 << shift);
            const double partHeight = double(above.height()) / double(1 << shift);
            // The part of the ancestor that this tile covers. For x = 13 at zoom 5 and an ancestor
            // at zoom 3, shift is 2 and the ancestor's x is 3; with a 256 pixel image the source
            // starts at (13 - 12) * 64 = 64 and is 64 wide.
            const QRectF source((wrapped.x - (parent.x << shift)) * part, (wrapped.y - (parent.y << shift)) * partHeight,
                                part, partHeight);
            painter.drawImage(target, above, source);
            break;
        }
        // ...and the loaded tiles below, shrunk, over it.
        if (z + 1 <= spec.maxNativeZoom) {
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    // Tile x = 13 has the children 26 and 27 one level down, each covering half
                    // the width. A child that is not loaded leaves the stretched ancestor visible
                    // in its quarter.
                    const TileId child{z + 1, wrapped.x * 2 + dx, wrapped.y * 2 + dy};
                    const QImage below = m_loader->image(spec.key, child);
                    if (below.isNull())
                        continue;
                    const QRectF quarter(target.left() + dx * target.width() / 2.0,
                                         target.top() + dy * target.height() / 2.0, target.width() / 2.0,
                                         target.height() / 2.0);
                    painter.drawImage(quarter, below);
                }
            }
        }
    }
    painter.restore();
}

// Lets paintMap skip the background fill. A wrong true would leave old pixels on screen, as Qt
// does not clear the widget, while a false costs just one fill; every doubtful case therefore
// answers false.
bool MapView::tilesCoverScreen() const
{
    if (!m_tileLayer || !hasCamera() || m_camera.zoom() > m_tileLayer->maxZoom)
        return false;
    // Past the top or bottom of the world there are no tiles.
    const QRectF visible = m_camera.visibleWorldRect();
    // World coordinates run from 0 to 1 from top to bottom.
    if (visible.top() < 0 || visible.bottom() > 1)
        return false;
    const TileLayerSpec &spec = *m_tileLayer;
    const int z = m_camera.tileZoom(spec.minNativeZoom, spec.maxNativeZoom);
    const QList<TileId> tiles = m_camera.visibleTiles(z);
    // all_of is true for an empty list, hence the separate test. An image with an alpha channel
    // counts as not covering, even if its pixels happen to be opaque.
    return !tiles.isEmpty() && std::all_of(tiles.begin(), tiles.end(), [this, &spec](const TileId &tile) {
        const QImage image = m_loader->image(spec.key, tile.wrapped());
        return !image.isNull() && !image.hasAlphaChannel();
    });
}

// ---------------------------------------------------------------- painting

void MapView::paintMap(QPainter &painter)
{
    // Before the camera has a viewport the widget's own size is used, so the background is still
    // painted.
    const QRectF area(QPointF(0, 0), m_camera.hasViewport() ? m_camera.size() : QSizeF(size()));
    if (!tilesCoverScreen())
        painter.fillRect(area, m_background);
    paintTiles(painter);
    // Set again here because paintTiles turns it off for itself and layers expect smooth edges.
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (MapLayer *layer : std::as_const(m_layers)) {
        if (layer->isVisible())
            layer->paint(painter, m_camera);
    }
    paintAttribution(painter);
}

void MapView::paintAttribution(QPainter &painter)
{
    if (m_attribution.isEmpty() || !hasCamera())
        return;
    painter.save();
    QFont font = this->font();
    font.setPixelSize(kAttributionPixelSize);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const QSizeF text(metrics.horizontalAdvance(m_attribution), metrics.height());
    // The box sits flush in the bottom right corner, padded on both sides but only once in height.
    // In a 640 by 480 view a text of 100 by 13 gives a box at (532, 463) of 108 by 17.
    const QRectF box(m_camera.size().width() - text.width() - 2 * kAttributionPadding,
                     m_camera.size().height() - text.height() - kAttributionPadding, text.width() + 2 * kAttributionPadding,
                     text.height() + kAttributionPadding);
    painter.fillRect(box, kAttributionBox);
    painter.setPen(kAttributionText);
    painter.drawText(box, Qt::AlignCenter, m_attribution);
    painter.restore();
}

void MapView::paintEvent(QPaintEvent *)
{
    // The rounded corners are painted rather than cut out with a mask: a
    // mask would clip every paint to a region of many rows, and pictures
    // drawn through such a clip (tiles, stretched shapes) go the slow way.
    QPainter painter(this);
    paintMap(painter);
    // Comes last so that the corners also cover tiles, layers and the attribution.
    paintCorners(painter);
}

void MapView::paintCorners(QPainter &painter)
{
    if (m_cornerRadius <= 0)
        return;
    // Half the shorter side is the limit, so that neighbouring arcs do not overlap: radius 80 in a
    // 300 by 100 view becomes 50.
    const double r = std::min({m_cornerRadius, width() / 2.0, height() / 2.0});
    const double w = width();
    const double h = height();
    // Each corner: from the corner along one edge, round the arc to the
    // other edge, and back.
    struct Corner
    {
        QPointF at;
        QPointF edge;
        QRectF circle;
        double startAngle;
    };
    // Angles are Qt's: degrees counterclockwise from three o'clock. Top left starts at 90, the
    // point (r, 0), and sweeps to 180, the point (0, r); the start angle of each entry must match
    // its edge point, or arcTo adds a stray line.
    const Corner corners[] = {
        {{0, 0}, {r, 0}, {0, 0, 2 * r, 2 * r}, 90},
        {{w, 0}, {w, r}, {w - 2 * r, 0, 2 * r, 2 * r}, 0},
        {{w, h}, {w - r, h}, {w - 2 * r, h - 2 * r, 2 * r, 2 * r}, 270},
        {{0, h}, {0, h - r}, {0, h - 2 * r, 2 * r, 2 * r}, 180},
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    // The corners look cut out only where the surroundings have the palette's window colour.
    painter.setBrush(palette().color(QPalette::Window));
    for (const Corner &corner : corners) {
        QPainterPath path(corner.at);
        path.lineTo(corner.edge);
        path.arcTo(corner.circle, corner.startAngle, 90);
        path.closeSubpath();
        painter.drawPath(path);
    }
    painter.restore();
}

void MapView::resizeEvent(QResizeEvent *)
{
    // Goes through setCamera so that a new size also reaches the layers and requests the tiles
    // that came into view.
    setCamera(m_camera.withSize(QSizeF(size())));
}

// ---------------------------------------------------------------- input

void MapView::setPointerOverlayActive(bool active)
{
    if (active == m_overlay)
        return;
    if (active) {
        // The map's own gesture ends first: a dragged marker returns to its origin, and fingers
        // still down are forgotten.
        cancelPress();
        m_pinch.reset();
        m_touches.clear();
        m_overlay = true;
    } else {
        m_overlay = false;
        // The list is emptied before the signals, so a slot that calls back finds no pointer down.
        // The position sent with Cancel is just a filler.
        const QList<int> down = std::exchange(m_overlayPointers, {});
        for (int pointer : down)
            Q_EMIT overlayPointer(MapPointerEvent{MapPointerEvent::Type::Cancel, pointer, QPointF()});
    }
    for (MapLayer *layer : std::as_const(m_layers))
        layer->setPointerBlocked(m_overlay);
    setCursor(m_mapCursor);
}

void MapView::setLongPressInterval(int ms)
{
    m_longPress.setInterval(std::max(1, ms));
}

void MapView::setMapCursor(const QCursor &cursor)
{
    m_mapCursor = cursor;
    setCursor(cursor);
}

std::optional<MarkerHit> MapView::markerAt(const QPointF &position) const
{
    if (!hasCamera())
        return std::nullopt;
    // Runs against the painting order, so the marker seen on top is the one that takes the
    // pointer.
    for (qsizetype i = m_layers.size() - 1; i >= 0; --i) {
        const MapLayer *layer = m_layers.at(i);
        if (!layer->isVisible())
            continue;
        if (auto hit = layer->hitTest(position, m_camera))
            return hit;
    }
    return std::nullopt;
}

void MapView::updateHoverCursor(const QPointF &position)
{
    if (!m_overlay) {
        if (const auto hit = markerAt(position)) {
            // A marker whose layer sets no cursor falls through to the map's cursor.
            if (const MapLayer *layer = this->layer(hit->layer); layer && layer->hoverCursor()) {
                setCursor(*layer->hoverCursor());
                return;
            }
        }
    }
    setCursor(m_mapCursor);
}

void MapView::pointerDown(int pointer, const QPointF &position)
{
    if (m_overlay) {
        // Each pointer is listed once, so one release or cancel is enough to clear it.
        if (!m_overlayPointers.contains(pointer))
            m_overlayPointers.append(pointer);
        Q_EMIT overlayPointer(MapPointerEvent{MapPointerEvent::Type::Down, pointer, position});
        return;
    }
    // Touching the map during a flight holds it where it is.
    stopAnimation();
    // The mouse is not counted among the touches, so it cannot take part in a pinch.
    if (pointer != kMousePointer) {
        m_touches.append({pointer, position});
        if (m_touches.size() >= 2) {
            // A second finger turns the press into a pinch and undoes a marker drag. A third one
            // lands here as well and restarts the pinch, still with the first two touches.
            cancelPress();
            beginPinch();
            return;
        }
    }
    // The pointer that pressed first keeps the press; others are ignored until it ends.
    if (m_press)
        return;
    Press press;
    press.pointer = pointer;
    press.down = position;
    press.last = position;
    press.marker = markerAt(position);
    if (press.marker) {
        if (const MarkerLayer *layer = markerLayer(press.marker->layer)) {
            if (const auto marker = layer->marker(press.marker->markerId)) {
                press.markerDraggable = marker->draggable;
                press.markerOrigin = marker->position;
                // Keeps the marker from jumping under the finger. A marker standing at (100, 100)
                // and pressed at (104, 90) has the offset (4, -10); after a move to (124, 90) it
                // stands at (120, 100).
                press.grabOffset = position - m_camera.geoToScreen(marker->position);
            }
        }
    }
    m_press = press;
    // Only a press on the bare map can become a long press.
    if (!press.marker)
        m_longPress.start();
}

void MapView::pointerMove(int pointer, const QPointF &position)
{
    if (m_overlay) {
        if (m_overlayPointers.contains(pointer))
            Q_EMIT overlayPointer(MapPointerEvent{MapPointerEvent::Type::Move, pointer, position});
        return;
    }
    // Positions are stored before the pinch is applied, since applyPinch reads them from this
    // list.
    for (auto &touch : m_touches) {
        if (touch.first == pointer)
            touch.second = position;
    }
    if (m_pinch) {
        applyPinch();
        return;
    }
    if (!m_press || m_press->pointer != pointer)
        return;
    Press &press = *m_press;
    if (press.mode == Press::Mode::Undecided) {
        // Until the pointer has moved this far the press can still end as a tap. press.last stays
        // at the starting point meanwhile, so the first pan step includes the distance held back.
        if (distance(position, press.down) < m_dragThreshold)
            return;
        m_longPress.stop();
        // A press on a marker that cannot be dragged pans the map like any other.
        if (press.marker && press.markerDraggable) {
            press.mode = Press::Mode::MarkerDrag;
            Q_EMIT markerDragStarted(press.marker->layer, press.marker->markerId);
        } else {
            press.mode = Press::Mode::Pan;
        }
    }
    if (press.mode == Press::Mode::Pan) {
        const QPointF delta = position - press.last;
        // Updated before setCamera, whose signal may lead back into this view.
        press.last = position;
        setCamera(m_camera.pannedBy(delta));
    } else {
        press.last = position;
        const GeoPoint point = m_camera.screenToGeo(position - press.grabOffset);
        // Copies, because a slot reached from here may end the press that holds the originals.
        const QString layer = press.marker->layer;
        const QString id = press.marker->markerId;
        if (MarkerLayer *markers = markerLayer(layer))
            markers->moveMarker(id, point);
        Q_EMIT markerDragMoved(layer, id, point);
    }
}

void MapView::pointerUp(int pointer, const QPointF &position, bool cancelled)
{
    if (m_overlay) {
        if (m_overlayPointers.removeOne(pointer)) {
            const auto type = cancelled ? MapPointerEvent::Type::Cancel : MapPointerEvent::Type::Up;
            Q_EMIT overlayPointer(MapPointerEvent{type, pointer, position});
        }
        return;
    }
    m_touches.removeIf([pointer](const QPair<int, QPointF> &touch) { return touch.first == pointer; });
    if (m_pinch) {
        // The remaining finger starts directly as a pan, so lifting it later is not taken for a
        // tap.
        if (m_touches.size() < 2) {
            m_pinch.reset();
            // The finger left after a pinch pans.
            if (m_touches.size() == 1) {
                Press press;
                press.pointer = m_touches.first().first;
                press.down = press.last = m_touches.first().second;
                press.mode = Press::Mode::Pan;
                m_press = press;
            }
        } else {
            // With two or more fingers left the pinch starts afresh from the current zoom;
            // measuring a new pair against the old distance would make the map jump.
            beginPinch();
        }
        return;
    }
    if (!m_press || m_press->pointer != pointer)
        return;
    if (cancelled) {
        cancelPress();
        return;
    }
    // The press is copied and cleared before any signal, so slots find the view idle.
    const Press press = *m_press;
    m_press.reset();
    m_longPress.stop();
    switch (press.mode) {
    case Press::Mode::Undecided:
        // This press was already reported as a long press and must not count as a tap too.
        if (press.longPressed)
            break;
        if (press.marker)
            Q_EMIT markerTapped(press.marker->layer, press.marker->markerId);
        else
            Q_EMIT tapped(position, m_camera.screenToGeo(position));
        break;
    case Press::Mode::MarkerDrag: {
        GeoPoint point = m_camera.screenToGeo(position - press.grabOffset);
        // While the marker is still listed its stored position is reported, which is where the
        // last move put it; the point under the pointer serves only when the marker is gone.
        if (const MarkerLayer *layer = markerLayer(press.marker->layer)) {
            if (const auto marker = layer->marker(press.marker->markerId))
                point = marker->position;
        }
        Q_EMIT markerDropped(press.marker->layer, press.marker->markerId, position, point);
        break;
    }
    case Press::Mode::Pan:
        break;
    }
}

// Ends a press without a tap or a drop. A dragged marker goes back to where it was picked up,
// while a pan stays where it got to.
void MapView::cancelPress()
{
    m_longPress.stop();
    if (!m_press)
        return;
    const Press press = *m_press;
    m_press.reset();
    if (press.mode == Press::Mode::MarkerDrag) {
        if (MarkerLayer *layer = markerLayer(press.marker->layer))
            layer->moveMarker(press.marker->markerId, press.markerOrigin);
        Q_EMIT markerDragCancelled(press.marker->layer, press.marker->markerId);
    }
}

void MapView::onLongPress()
{
    if (!m_press || m_press->mode != Press::Mode::Undecided || m_press->marker)
        return;
    // The mode stays undecided, so the finger can still go on to pan; only the tap on release is
    // suppressed.
    m_press->longPressed = true;
    Q_EMIT longPressed(m_press->down, m_camera.screenToGeo(m_press->down));
}

void MapView::beginPinch()
{
    if (m_touches.size() < 2 || !hasCamera())
        return;
    const QPointF a = m_touches.at(0).second;
    const QPointF b = m_touches.at(1).second;
    Pinch pinch;
    pinch.startZoom = m_camera.zoom();
    // At least 1, because applyPinch divides by it.
    pinch.startDistance = std::max(1.0, distance(a, b));
    // The world point midway between the fingers, which the pinch holds under their middle.
    pinch.anchorWorld = m_camera.screenToWorld((a + b) / 2.0);
    m_pinch = pinch;
}

void MapView::applyPinch()
{
    if (!m_pinch || m_touches.size() < 2)
        return;
    const QPointF a = m_touches.at(0).second;
    const QPointF b = m_touches.at(1).second;
    const double d = distance(a, b);
    // The logarithm falls without limit as the distance nears 0, so fingers that close leave the
    // zoom as it is.
    if (d < 1.0)
        return;
    // The zoom follows the fingers' spread, and the point that was between
    // them stays between them.
    const MapCamera zoomed = m_camera.withZoom(m_pinch->startZoom + std::log2(d / m_pinch->startDistance));
    const QPointF middle = (a + b) / 2.0;
    const QPointF offset = middle - QPointF(zoomed.size().width() / 2.0, zoomed.size().height() / 2.0);
    // Scale and size come from the zoomed camera, so the centre agrees with the zoom it really
    // has. Dividing by the scale turns the pixel offset of the fingers' middle from the view's
    // centre into world units.
    const double s = zoomed.scale();
    setCamera(zoomed.withCenterWorld(m_pinch->anchorWorld - offset / s), true);
}

void MapView::mousePressEvent(QMouseEvent *event)
{
    // A right click on the bare map stands in for a long press and fires at once, without the
    // timer.
    if (event->button() == Qt::RightButton && !m_overlay && !m_press && hasCamera()
        && !markerAt(event->position())) {
        event->accept();
        Q_EMIT longPressed(event->position(), m_camera.screenToGeo(event->position()));
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    event->accept();
    pointerDown(kMousePointer, event->position());
}

void MapView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click is a press like any other.
    mousePressEvent(event);
}

void MapView::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        pointerMove(kMousePointer, event->position());
    else
        updateHoverCursor(event->position());
}

void MapView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    pointerUp(kMousePointer, event->position(), false);
    // The drag or pan may have changed what lies under the pointer.
    updateHoverCursor(event->position());
}

void MapView::wheelEvent(QWheelEvent *event)
{
    event->accept();
    QPointF delta;
    // The sign is turned so that scrolling down is positive, as overlayScroll reports it. Pixel
    // deltas, where the device gives them, are finer than wheel steps.
    if (!event->pixelDelta().isNull())
        delta = -QPointF(event->pixelDelta());
    else
        delta = -QPointF(event->angleDelta()) / 120.0 * kWheelNotchPixels;
    if (m_overlay) {
        Q_EMIT overlayScroll(MapScrollEvent{event->position(), delta, 0});
        return;
    }
    if (delta.y() == 0 || !hasCamera())
        return;
    // A negative delta, the wheel turned forward, raises the zoom about the pointer.
    zoomAround(event->position(), m_camera.zoom() - delta.y() / 100.0 * kWheelZoomPer100Px);
}

bool MapView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        handleTouch(static_cast<QTouchEvent *>(event));
        return true;
    case QEvent::NativeGesture:
        handleNativeGesture(static_cast<QNativeGestureEvent *>(event));
        return true;
    default:
        return QWidget::event(event);
    }
}

void MapView::handleTouch(QTouchEvent *event)
{
    // Accepting keeps Qt from making mouse events of the touch, which would arrive in pointerDown
    // a second time as the mouse pointer.
    event->accept();
    if (event->type() == QEvent::TouchCancel) {
        if (m_overlay) {
            // A copy, since pointerUp removes entries from the member while this loop runs.
            const QList<int> down = m_overlayPointers;
            for (int pointer : down)
                pointerUp(pointer, QPointF(), true);
        } else {
            cancelPress();
            m_pinch.reset();
            m_touches.clear();
        }
        return;
    }
    for (const QEventPoint &point : event->points()) {
        switch (point.state()) {
        case QEventPoint::Pressed:
            pointerDown(point.id(), point.position());
            break;
        case QEventPoint::Updated:
            pointerMove(point.id(), point.position());
            break;
        case QEventPoint::Released:
            pointerUp(point.id(), point.position(), false);
            break;
        // Fingers that rest while others move need no handling.
        default:
            break;
        }
    }
}

void MapView::handleNativeGesture(QNativeGestureEvent *event)
{
    event->accept();
    if (event->gestureType() != Qt::ZoomNativeGesture)
        return;
    // The value is the change of scale since the last event.
    const double levels = std::log2(std::max(0.01, 1.0 + event->value()));
    if (m_overlay) {
        // The overlay gets the zoom in levels and no scroll distance, the reverse of what
        // wheelEvent sends.
        Q_EMIT overlayScroll(MapScrollEvent{event->position(), QPointF(), levels});
        return;
    }
    if (hasCamera())
        zoomAround(event->position(), m_camera.zoom() + levels);
}

} // namespace bovira::mapview
