#include "ui/widgets/map/shape_edit_overlay.h"

#include <QChildEvent>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace bovira::mapview {

namespace {

const QString kEditHint = QStringLiteral("Vértice · ponto branco = meio da aresta · vazio = mapa");
const QString kDrawHint = QStringLiteral("Clique = vértice · ponto branco = meio · vazio = mapa");
constexpr double kHandleBorder = 2.0;
constexpr double kSketchFillOpacity = 0.2;
constexpr double kSketchBorder = 2.0;
constexpr double kOverlayLineWidth = 3.0;
constexpr double kEditBorder = 3.5;
constexpr double kMidpointOpacity = 0.55;
constexpr double kMidpointBorderOpacity = 0.8;
constexpr int kHintMargin = 12;

QColor withAlpha(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

void paintHandle(QPainter &painter, const QPointF &centre, double size, const QColor &fill, const QColor &border)
{
    painter.setPen(QPen(border, kHandleBorder));
    painter.setBrush(fill);
    const double radius = (size - kHandleBorder) / 2.0;
    painter.drawEllipse(centre, radius, radius);
}

} // namespace

// ---------------------------------------------------------------- camera

bool ViewCamera::isAvailable() const
{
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
    : QWidget(view)
    , m_view(view)
    , m_drawing(drawing)
    , m_camera(view)
    , m_hint(new QLabel(this))
{
    setObjectName(QStringLiteral("shapeEditOverlay"));
    // The pointer reaches the view underneath, which hands it back through
    // its overlay switch.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(view->rect());
    view->installEventFilter(this);
    for (QObject *child : view->children()) {
        if (child != this && child->isWidgetType())
            child->installEventFilter(this);
    }

    m_gestures = std::make_unique<map::ShapeGestures>(drawing, m_camera, std::move(snap),
                                                      [this](const QString &text) { Q_EMIT message(text); });

    m_hint->setObjectName(QStringLiteral("shapeHint"));
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_hint->setStyleSheet(QStringLiteral("QLabel { background: rgba(20, 24, 28, 200); color: white;"
                                         " border-radius: 8px; padding: 6px 10px; font-size: 12px; }"));
    m_hint->move(kHintMargin, kHintMargin);
    m_hint->hide();

    connect(view, &MapView::overlayPointer, this, &ShapeEditOverlay::onPointer);
    connect(view, &MapView::overlayScroll, this, &ShapeEditOverlay::onScroll);
    connect(view, &MapView::cameraChanged, this, qOverload<>(&QWidget::update));
    sync();
    show();
}

ShapeEditOverlay::~ShapeEditOverlay() = default;

void ShapeEditOverlay::setEditColor(const QColor &color, double fillOpacity)
{
    m_editColor = color;
    m_editFillOpacity = fillOpacity;
    update();
}

QString ShapeEditOverlay::hintText() const
{
    if (!m_showsDrawing || !m_drawing.overlayActive())
        return {};
    return m_drawing.isEditing() ? kEditHint : kDrawHint;
}

void ShapeEditOverlay::setShowsDrawing(bool shows)
{
    m_showsDrawing = shows;
    sync();
}

void ShapeEditOverlay::sync()
{
    if (!m_view)
        return;
    const bool active = m_drawing.overlayActive();
    if (!active)
        m_gestures->resetGesture();
    if (!m_showsDrawing) {
        m_hint->hide();
        update();
        return;
    }
    m_view->setPointerOverlayActive(active);
    const QString hint = hintText();
    m_hint->setText(hint);
    m_hint->adjustSize();
    m_hint->setVisible(!hint.isEmpty());
    const bool precise = m_drawing.isEditing() || m_drawing.tool() == map::MapTool::Module ||
                         m_drawing.tool() == map::MapTool::Paddock;
    m_view->setMapCursor(precise ? QCursor(Qt::CrossCursor) : QCursor(Qt::ArrowCursor));
    raise();
    update();
}

bool ShapeEditOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view) {
        if (event->type() == QEvent::Resize) {
            setGeometry(m_view->rect());
        } else if (event->type() == QEvent::ChildAdded) {
            // Widget markers come and are raised later: the overlay follows
            // each of them back to the top.
            auto *added = static_cast<QChildEvent *>(event)->child();
            if (added != this && added->isWidgetType())
                added->installEventFilter(this);
            raiseLater();
        }
    } else if (event->type() == QEvent::ZOrderChange && watched->parent() == m_view) {
        raiseLater();
    }
    return QWidget::eventFilter(watched, event);
}

void ShapeEditOverlay::raiseLater()
{
    if (m_raisePending)
        return;
    m_raisePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_raisePending = false;
            raise();
        },
        Qt::QueuedConnection);
}

void ShapeEditOverlay::onPointer(const MapPointerEvent &event)
{
    Q_EMIT aboutToHandle();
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
        m_gestures->pointerUp(event.pointerId, event.position, true);
        break;
    }
    update();
    Q_EMIT changed();
}

void ShapeEditOverlay::onScroll(const MapScrollEvent &event)
{
    Q_EMIT aboutToHandle();
    m_gestures->scroll(event.position, event.delta.y(), event.zoomDelta);
    update();
    Q_EMIT changed();
}

// ---------------------------------------------------------------- painting

void ShapeEditOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintOverlay(painter);
}

void ShapeEditOverlay::paintOutline(QPainter &painter, const QList<GeoPoint> &points) const
{
    QPolygonF screen;
    for (const GeoPoint &point : points)
        screen.append(m_view->geoToScreen(point));
    QPen pen;
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    if (m_drawing.isEditing()) {
        pen.setColor(Qt::white);
        pen.setWidthF(kEditBorder);
        painter.setPen(pen);
        painter.setBrush(withAlpha(m_editColor, m_editFillOpacity));
        painter.drawPolygon(screen);
        return;
    }
    if (points.size() < 2)
        return;
    if (m_drawing.tool() == map::MapTool::Line) {
        pen.setColor(kLineSketch);
        pen.setWidthF(kOverlayLineWidth);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(screen);
        return;
    }
    const QColor colour = m_drawing.tool() == map::MapTool::Paddock ? kPaddockSketch : kModuleSketch;
    pen.setColor(colour);
    pen.setWidthF(kSketchBorder);
    painter.setPen(pen);
    painter.setBrush(withAlpha(colour, kSketchFillOpacity));
    painter.drawPolygon(screen);
}

void ShapeEditOverlay::paintOverlay(QPainter &painter) const
{
    if (!m_showsDrawing || !m_view || !m_view->hasCamera() || !m_drawing.overlayActive())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QList<GeoPoint> points = m_drawing.activePoints();
    paintOutline(painter, points);

    const std::optional<int> held = m_gestures->heldVertex();
    for (int i = 0; i < points.size(); ++i) {
        const QPointF centre = m_view->geoToScreen(points.at(i));
        if (held == i)
            paintHandle(painter, centre, kVertexHandleSize, Qt::white, kHandleGreen);
        else
            paintHandle(painter, centre, kVertexHandleSize, kHandleGreen, Qt::white);
    }
    if (!held) {
        const QList<map::EdgeMidpoint> mids = map::edgeMidpoints(points, m_drawing.activeClosed());
        for (const map::EdgeMidpoint &mid : mids)
            paintHandle(painter, m_view->geoToScreen(mid.mid), kMidpointHandleSize,
                        withAlpha(kHandleGreen, kMidpointOpacity), withAlpha(Qt::white, kMidpointBorderOpacity));
    }
    painter.restore();
}

} // namespace bovira::mapview
