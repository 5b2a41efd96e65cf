#include "config/bovira_theme.h"
#include "support/chunked_flood.h"
#include "support/fake_server.h"
#include "support/grab.h"
#include "ui/widgets/map/map_view.h"
#include "ui/widgets/map/network_tile_provider.h"

#include <QApplication>
#include <QBuffer>
#include <QCoroTimer>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>
#include <memory>

using namespace bovira;
using namespace bovira::mapview;

namespace {

const QString kSecret = QStringLiteral("SEGREDO-123");
const QString kLayer = QStringLiteral("tiles-test");
// A farm in Mato Grosso do Sul, where most cameras of these tests look.
const GeoPoint kFarm{-20.4697, -54.6201};

bool near(double a, double b, double tolerance)
{
    return std::abs(a - b) <= tolerance;
}

bool nearPoint(const QPointF &a, const QPointF &b, double tolerance)
{
    return near(a.x(), b.x(), tolerance) && near(a.y(), b.y(), tolerance);
}

// Each tile of the fake tile server is one colour, told by its address.
QColor tileColour(const TileId &tile)
{
    return QColor((tile.x * 67 + tile.z * 29) % 256, (tile.y * 89 + tile.z * 13) % 256, (tile.z * 17 + 40) % 256);
}

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray tilePng(const TileId &tile)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(tileColour(tile));
    return png(image);
}

QString tilePath(const TileId &tile)
{
    return QStringLiteral("/tiles/%1/%2/%3.png").arg(tile.z).arg(tile.x).arg(tile.y);
}

// The fake vendor server as a tile server on 127.0.0.1.
class TileServer
{
public:
    TileServer() { m_ready = m_server.listen(); }

    bool ready() const { return m_ready; }
    test::FakeServer &server() { return m_server; }

    // The API key in the template stands for the Google key that must never
    // reach the log.
    QString urlTemplate() const
    {
        return m_server.baseUrl().toString() + QStringLiteral("/tiles/{z}/{x}/{y}.png?key=") + kSecret;
    }
    TileLayerSpec layer(const QString &key = kLayer) const
    {
        TileLayerSpec spec;
        spec.key = key;
        spec.urlTemplate = urlTemplate();
        spec.headers = {{QByteArrayLiteral("X-Tile-Test"), QByteArrayLiteral("sim")}};
        spec.maxNativeZoom = 19;
        return spec;
    }

    void serve(const QList<TileId> &tiles, int delayMs = 0, const std::function<QByteArray(const TileId &)> &body = tilePng)
    {
        for (const TileId &tile : tiles) {
            test::ScriptedAnswer answer;
            answer.body = body(tile);
            answer.contentType = QByteArrayLiteral("image/png");
            answer.delayMs = delayMs;
            m_server.setHandler("GET", tilePath(tile), [answer](const test::RecordedRequest &) { return answer; });
        }
    }
    // Every tile of the camera at zooms z - 1, z and z + 1 (and a margin).
    void serveAround(const MapCamera &camera, int delayMs = 0)
    {
        const int z = int(std::lround(camera.zoom()));
        for (int level = std::max(0, z - 1); level <= z + 1; ++level)
            serve(camera.withSize(camera.size() * 1.5).visibleTiles(level), delayMs);
    }
    void answerStatus(const TileId &tile, int status)
    {
        m_server.setHandler("GET", tilePath(tile), {});
        m_server.on("GET", tilePath(tile), test::ScriptedAnswer{status, QByteArrayLiteral("erro"), "text/plain"});
    }
    // The tile is answered only at release().
    void hold(const TileId &tile)
    {
        test::ScriptedAnswer answer;
        answer.body = tilePng(tile);
        answer.contentType = QByteArrayLiteral("image/png");
        answer.held = true;
        m_server.setHandler("GET", tilePath(tile), [answer](const test::RecordedRequest &) { return answer; });
    }
    void release() { m_server.releaseHeld(); }
    int hits(const TileId &tile) const { return m_server.count("GET", tilePath(tile)); }

private:
    test::FakeServer m_server;
    bool m_ready = false;
};

// A tile cache in memory that answers on a later turn of the event loop,
// as a disk cache working on a worker does.
class MemoryTileCache : public TileCache
{
public:
    QCoro::Task<std::optional<QByteArray>> lookup(QUrl url) override
    {
        ++lookups;
        QTimer later;
        later.setSingleShot(true);
        later.start(0);
        co_await later;
        const auto it = stored.constFind(url.toString());
        if (it == stored.cend())
            co_return std::nullopt;
        co_return QByteArray(*it);
    }
    void store(const QUrl &url, const QByteArray &bytes) override
    {
        stored.insert(url.toString(), bytes);
        stores.append(url.toString());
    }

    QHash<QString, QByteArray> stored;
    QStringList stores;
    int lookups = 0;
};

// A layer that only records what it hears of the zoom's motion.
class MotionLayer : public MapLayer
{
public:
    MotionLayer()
        : MapLayer(QStringLiteral("motion"))
    {
    }
    void paint(QPainter &, const MapCamera &) override {}
    void setZoomInMotion(bool moving) override { heard.append(moving); }

    QList<bool> heard;
};

QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_messages.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Paints a small filled box of the marker's colour (the marker's data).
void paintBox(QPainter &painter, const MapMarker &marker, const QRectF &box)
{
    painter.fillRect(box, marker.data.value<QColor>());
}

MapMarker boxMarker(const QString &id, const GeoPoint &at, const QSizeF &size, const QColor &colour,
                    const QPointF &anchor = {0.5, 0.5})
{
    MapMarker marker;
    marker.id = id;
    marker.position = at;
    marker.size = size;
    marker.anchor = anchor;
    marker.look = colour.name();
    marker.data = colour;
    return marker;
}

void sendWheel(QWidget &widget, const QPointF &at, const QPoint &angleDelta, const QPoint &pixelDelta = {})
{
    QWheelEvent wheel(at, widget.mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &wheel);
}

// A view on screen (offscreen platform) of the given size, at the farm.
std::unique_ptr<MapView> shownView(const QSize &size = QSize(400, 300), double zoom = 16)
{
    auto view = std::make_unique<MapView>();
    view->resize(size);
    view->moveTo(kFarm, zoom);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    return view;
}

// The view's own picture, as it would be shown.
QImage grabbed(MapView &view)
{
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A grid of 10 x 10 red squares of 80 px, 100 px apart, as `reference`
// shows them; outlined in `stroke` when it is valid.
QList<MapPolygon> redSquares(const MapCamera &reference, const QColor &stroke)
{
    QList<MapPolygon> squares;
    for (int row = 0; row < 10; ++row) {
        for (int column = 0; column < 10; ++column) {
            const double left = column * 100 + 10;
            const double top = row * 100 + 10;
            MapPolygon square;
            square.points = {reference.screenToGeo({left, top}), reference.screenToGeo({left + 80, top}),
                             reference.screenToGeo({left + 80, top + 80}), reference.screenToGeo({left, top + 80})};
            square.fillColor = QColor(255, 0, 0);
            if (stroke.isValid())
                square.strokeColor = stroke;
            squares.append(square);
        }
    }
    return squares;
}

// A layer of squares and the white screen of 1000 x 1000 it is painted on.
struct SquaresOnWhite
{
    explicit SquaresOnWhite(const QList<MapPolygon> &squares) { layer.setPolygons(squares); }

    // The layer painted at `camera` over white.
    void paint(const MapCamera &camera)
    {
        image.fill(Qt::white);
        QPainter painter(&image);
        layer.paint(painter, camera);
    }

    PolygonLayer layer{QStringLiteral("squares")};
    QImage image{1000, 1000, QImage::Format_RGB32};
};

} // namespace

class TestMapView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { BoviraTheme::apply(*qApp, Brightness::Light); }

    // ------------------------------------------------------------ camera maths

    // Points against the tile that holds them, as tile servers number tiles.
    void conversions_data()
    {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<int>("z");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::newRow("Brasília z13") << -15.78 << -47.93 << 13 << 3005 << 4459;
        QTest::newRow("London z10") << 51.5074 << -0.1278 << 10 << 511 << 340;
        QTest::newRow("New York z12") << 40.7128 << -74.0060 << 12 << 1205 << 1540;
        QTest::newRow("Sydney z8") << -33.8688 << 151.2093 << 8 << 235 << 153;
        QTest::newRow("just north-east of 0,0 z1") << 0.0001 << 0.0001 << 1 << 1 << 0;
        QTest::newRow("farm z17") << kFarm.latitude << kFarm.longitude << 17 << 45649 << 73152;
        QTest::newRow("north-west corner z3") << 85.05 << -179.99 << 3 << 0 << 0;
        QTest::newRow("south-east corner z3") << -85.05 << 179.99 << 3 << 7 << 7;
        QTest::newRow("beyond the pole clamps z3") << 89.9 << 10.0 << 3 << 4 << 0;
    }
    void conversions()
    {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(int, z);
        QFETCH(int, x);
        QFETCH(int, y);
        const GeoPoint point{latitude, longitude};
        QCOMPARE(TileId::containing(point, z), (TileId{z, x, y}));

        // Centred on the point, the point is at the middle of the screen and
        // inside its tile's screen rectangle, 256 pixels a side at zoom z.
        const MapCamera camera(point, z, QSizeF(800, 600));
        QVERIFY(nearPoint(camera.geoToScreen(point), QPointF(400, 300), 1e-6));
        const QRectF tile = camera.tileScreenRect({z, x, y});
        QVERIFY(near(tile.width(), 256, 1e-6));
        QVERIFY2(tile.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(QPointF(400, 300)), "the point is not in its tile");
        if (std::abs(latitude) < mercator::kMaxLatitude) {
            const GeoPoint back = camera.screenToGeo(QPointF(400, 300));
            QVERIFY(near(back.latitude, latitude, 1e-9));
            QVERIFY(near(back.longitude, longitude, 1e-9));
        }
    }

    // North-west corners of tiles, as tile servers compute them.
    void tileCorners_data()
    {
        QTest::addColumn<int>("z");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::newRow("Brasília") << 13 << 3005 << 4459 << -15.749962572749 << -47.9443359375;
        QTest::newRow("London") << 10 << 511 << 340 << 51.618016548774 << -0.3515625;
        QTest::newRow("farm") << 17 << 45649 << 73152 << -20.468189222641 << -54.621276855469;
        QTest::newRow("world corner") << 3 << 0 << 0 << 85.051128779807 << -180.0;
        QTest::newRow("equator and meridian") << 3 << 4 << 4 << 0.0 << 0.0;
    }
    void tileCorners()
    {
        QFETCH(int, z);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        const GeoPoint corner = mercator::fromWorld(TileId{z, x, y}.worldRect().topLeft());
        QVERIFY2(near(corner.latitude, latitude, 1e-9), qPrintable(QString::number(corner.latitude, 'f', 12)));
        QVERIFY(near(corner.longitude, longitude, 1e-9));
        // A camera at zoom z puts the corners of neighbouring tiles 256
        // pixels apart, whatever its centre.
        const MapCamera camera(GeoPoint{latitude - 0.01, longitude + 0.02}, z, QSizeF(640, 480));
        const QPointF a = camera.geoToScreen(corner);
        const QPointF b = camera.geoToScreen(mercator::fromWorld(TileId{z, x + 1, y + 1}.worldRect().topLeft()));
        QVERIFY(nearPoint(b - a, QPointF(256, 256), 1e-6));
    }

    // Screen to earth and back, at fractional zooms; a pan moves every point
    // by the pan.
    void screenRoundTrip_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("screen");
        QTest::addColumn<QPointF>("pan");
        QTest::newRow("zoom 3.7, corner") << 3.7 << QPointF(0, 0) << QPointF(37, -12);
        QTest::newRow("zoom 12.25, middle") << 12.25 << QPointF(640, 400) << QPointF(-250, 90);
        QTest::newRow("zoom 17.5, edge") << 17.5 << QPointF(1279, 13) << QPointF(1, 1);
        QTest::newRow("zoom 22, off screen") << 22.0 << QPointF(-300, 1500) << QPointF(800, 0);
    }
    void screenRoundTrip()
    {
        QFETCH(double, zoom);
        QFETCH(QPointF, screen);
        QFETCH(QPointF, pan);
        const MapCamera camera(kFarm, zoom, QSizeF(1280, 800));
        const GeoPoint point = camera.screenToGeo(screen);
        QVERIFY(nearPoint(camera.geoToScreen(point), screen, 1e-6));
        QVERIFY(nearPoint(camera.pannedBy(pan).geoToScreen(point), screen + pan, 1e-6));
        QCOMPARE(camera.zoom(), zoom);
    }

    // The largest zoom that shows the bounds inside the padding, centred in
    // the padded area; a single point or a huge area meets the zoom limits.
    void fitBounds_data()
    {
        QTest::addColumn<GeoPoint>("southWest");
        QTest::addColumn<GeoPoint>("northEast");
        QTest::addColumn<QMarginsF>("padding");
        QTest::addColumn<QString>("limit");
        const GeoPoint sw{-20.50, -54.66};
        QTest::newRow("farm, no padding") << sw << GeoPoint{-20.45, -54.60} << QMarginsF() << QString();
        QTest::newRow("farm, even padding") << sw << GeoPoint{-20.45, -54.60} << QMarginsF(40, 40, 40, 40) << QString();
        QTest::newRow("wide strip") << sw << GeoPoint{-20.49, -54.20} << QMarginsF(10, 10, 10, 10) << QString();
        QTest::newRow("tall strip") << sw << GeoPoint{-20.00, -54.65} << QMarginsF(10, 10, 10, 10) << QString();
        QTest::newRow("side panel on the right") << sw << GeoPoint{-20.45, -54.60} << QMarginsF(12, 48, 340, 12)
                                                 << QString();
        QTest::newRow("one point") << sw << sw << QMarginsF(20, 20, 20, 20) << QStringLiteral("max");
        QTest::newRow("a continent") << GeoPoint{-60, -120} << GeoPoint{60, 120} << QMarginsF() << QStringLiteral("min");
    }
    void fitBounds()
    {
        QFETCH(GeoPoint, southWest);
        QFETCH(GeoPoint, northEast);
        QFETCH(QMarginsF, padding);
        QFETCH(QString, limit);
        const QSizeF size(800, 600);
        const MapCamera start(GeoPoint{0, 0}, 5, size, 3, 19);
        const MapCamera fitted = start.fittedTo(GeoBounds::of({southWest, northEast}), padding);
        const QRectF area = QRectF(QPointF(0, 0), size).marginsRemoved(padding);
        const QPointF a = fitted.geoToScreen(GeoPoint{northEast.latitude, southWest.longitude});
        const QPointF b = fitted.geoToScreen(GeoPoint{southWest.latitude, northEast.longitude});
        const QRectF shown(a, b);
        // Centred in the padded area.
        QVERIFY(nearPoint(shown.center(), area.center(), 1e-6));
        if (limit == QStringLiteral("max")) {
            QCOMPARE(fitted.zoom(), 19.0);
            return;
        }
        if (limit == QStringLiteral("min")) {
            QCOMPARE(fitted.zoom(), 3.0);
            return;
        }
        // Inside the padding, and touching it on one side or the other.
        QVERIFY(shown.width() <= area.width() + 1e-6);
        QVERIFY(shown.height() <= area.height() + 1e-6);
        QVERIFY(near(shown.width(), area.width(), 1e-6) || near(shown.height(), area.height(), 1e-6));
    }

    // Tiles are drawn from the nearest zoom the server has; past its highest
    // zoom that zoom's tiles are stretched.
    void tileZoom_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("minNative");
        QTest::addColumn<int>("maxNative");
        QTest::addColumn<int>("expected");
        QTest::newRow("rounds down") << 12.4 << 0 << 19 << 12;
        QTest::newRow("rounds up") << 12.6 << 0 << 19 << 13;
        QTest::newRow("overzoom") << 21.3 << 0 << 19 << 19;
        QTest::newRow("below the lowest") << 2.2 << 3 << 19 << 3;
    }
    void tileZoom()
    {
        QFETCH(double, zoom);
        QFETCH(int, minNative);
        QFETCH(int, maxNative);
        QFETCH(int, expected);
        const MapCamera camera(kFarm, zoom, QSizeF(1280, 800));
        QCOMPARE(camera.tileZoom(minNative, maxNative), expected);
        // The chosen tiles cover the screen, the one under the centre first.
        const QList<TileId> tiles = camera.visibleTiles(expected);
        QCOMPARE(tiles.first(), TileId::containing(kFarm, expected));
        QRectF covered;
        for (const TileId &tile : tiles)
            covered = covered.united(camera.tileScreenRect(tile));
        QVERIFY(covered.contains(QRectF(0, 0, 1280, 800)));
        QVERIFY(near(camera.tileScreenRect(tiles.first()).width(), 256 * std::exp2(zoom - expected), 1e-6));
    }

    // The tiles come in order of their distance from the centre.
    void visibleTilesCentreOut()
    {
        const MapCamera camera(kFarm, 15.3, QSizeF(1000, 700));
        const QList<TileId> tiles = camera.visibleTiles(15);
        const QPointF centre = camera.centerWorld() * std::exp2(15);
        double last = -1;
        for (const TileId &tile : tiles) {
            const double d = std::hypot(tile.x + 0.5 - centre.x(), tile.y + 0.5 - centre.y());
            QVERIFY(d >= last - 1e-12);
            last = d;
        }
    }

    // ------------------------------------------------------------ layers

    // The topmost painted marker that takes the pointer answers; markers
    // that let the pointer through, and hidden layers, do not.
    void hitTesting_data()
    {
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<bool>("hideUpper");
        QTest::addColumn<QString>("layer");
        QTest::addColumn<QString>("marker");
        QTest::newRow("overlap: the later marker") << QPointF(110, 100) << false << "lower" << "b";
        QTest::newRow("only the first") << QPointF(85, 100) << false << "lower" << "a";
        QTest::newRow("a marker letting the pointer through") << QPointF(300, 250) << false << "" << "";
        QTest::newRow("pin above its anchor") << QPointF(200, 175) << false << "upper" << "pin";
        QTest::newRow("pin box's top edge") << QPointF(200, 170) << false << "upper" << "pin";
        QTest::newRow("below the pin's anchor") << QPointF(200, 205) << false << "" << "";
        QTest::newRow("upper layer over lower") << QPointF(130, 100) << false << "upper" << "over";
        QTest::newRow("hidden upper layer") << QPointF(130, 100) << true << "lower" << "b";
        QTest::newRow("empty map") << QPointF(20, 280) << false << "" << "";
    }
    void hitTesting()
    {
        QFETCH(QPointF, at);
        QFETCH(bool, hideUpper);
        QFETCH(QString, layer);
        QFETCH(QString, marker);
        auto view = shownView();
        QVERIFY(view);
        const MapCamera camera = view->camera();
        auto *lower = new MarkerLayer(QStringLiteral("lower"), paintBox);
        MapMarker through = boxMarker(QStringLiteral("through"), camera.screenToGeo({300, 250}), {40, 40}, Qt::gray);
        through.hitTestable = false;
        lower->setMarkers({boxMarker(QStringLiteral("a"), camera.screenToGeo({100, 100}), {40, 40}, Qt::red),
                           boxMarker(QStringLiteral("b"), camera.screenToGeo({120, 100}), {40, 40}, Qt::blue), through});
        auto *upper = new MarkerLayer(QStringLiteral("upper"), paintBox);
        // A pin stands on its point: the box's bottom middle.
        upper->setMarkers({boxMarker(QStringLiteral("pin"), camera.screenToGeo({200, 200}), {20, 30}, Qt::green,
                                     {0.5, 1.0}),
                           boxMarker(QStringLiteral("over"), camera.screenToGeo({135, 100}), {10, 10}, Qt::yellow)});
        view->addLayer(lower);
        view->addLayer(upper);
        upper->setVisible(!hideUpper);
        const auto hit = view->markerAt(at);
        if (layer.isEmpty()) {
            QVERIFY2(!hit, hit ? qPrintable(hit->markerId) : "");
            return;
        }
        QVERIFY(hit);
        QCOMPARE(hit->layer, layer);
        QCOMPARE(hit->markerId, marker);
    }

    // Shapes are projected once per zoom and only when on screen: a pan
    // projects nothing again, a zoom projects again what is visible, and
    // what is off screen is not drawn. The picture stays right after a pan.
    void shapeCacheAndCulling()
    {
        const MapCamera reference(kFarm, 16, QSizeF(1000, 1000));
        // 10 x 10 squares of 80 pixels, 100 pixels apart, at the reference.
        QList<MapPolygon> squares;
        for (int row = 0; row < 10; ++row) {
            for (int column = 0; column < 10; ++column) {
                const double left = column * 100 + 10;
                const double top = row * 100 + 10;
                MapPolygon square;
                square.id = QStringLiteral("%1-%2").arg(row).arg(column);
                square.points = {reference.screenToGeo({left, top}), reference.screenToGeo({left + 80, top}),
                                 reference.screenToGeo({left + 80, top + 80}), reference.screenToGeo({left, top + 80})};
                square.fillColor = QColor(255, 0, 0);
                square.strokeColor = QColor(0, 0, 255);
                square.strokeWidth = 2;
                squares.append(square);
            }
        }
        PolygonLayer layer(QStringLiteral("squares"));
        layer.setPolygons(squares);

        auto paint = [&layer](const MapCamera &camera) {
            QImage image(camera.size().toSize(), QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            layer.paint(painter, camera);
            return image;
        };
        // A 250-pixel window on the reference's top-left corner: 3 x 3.
        const MapCamera window = reference.withSize(QSizeF(250, 250)).pannedBy(QPointF(375, 375));
        QImage image = paint(window);
        QCOMPARE(layer.lastPainted(), 9);
        QCOMPARE(layer.projections(), 9);
        QCOMPARE(image.pixelColor(50, 50), QColor(255, 0, 0));
        QCOMPARE(image.pixelColor(5, 5), QColor(Qt::white));

        // Panning by 85 pixels shows the reference's 85..335: one row and
        // column more, nothing projected twice, the squares where they
        // belong.
        const MapCamera panned = window.pannedBy(QPointF(-85, -85));
        image = paint(panned);
        QCOMPARE(layer.lastPainted(), 16);
        QCOMPARE(layer.projections(), 16);
        QCOMPARE(image.pixelColor(165, 165), QColor(255, 0, 0)); // square 2-2's middle
        QCOMPARE(image.pixelColor(115, 115), QColor(Qt::white)); // between squares
        QCOMPARE(image.pixelColor(0, 0), QColor(255, 0, 0));     // square 0-0's corner
        image = paint(panned);
        QCOMPARE(layer.projections(), 16);

        // A new zoom projects the visible ones again.
        const MapCamera zoomed = panned.withZoom(15);
        paint(zoomed);
        QCOMPARE(layer.projections(), 16 + layer.lastPainted());
        QVERIFY(layer.lastPainted() > 16);
    }

    // Strokes are solid, or dashed by their pattern; a polygon's fill lies
    // inside its stroke.
    void shapeStyles_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QList<qreal>>("dashes");
        QTest::addColumn<int>("gaps");
        QTest::newRow("solid line") << false << QList<qreal>() << 0;
        // 4 px wide: 8 px dashes and 8 px gaps along 200 px.
        QTest::newRow("dashed line") << false << QList<qreal>{2, 2} << 12;
        QTest::newRow("dashed outline") << true << QList<qreal>{2, 2} << 12;
        QTest::newRow("solid outline") << true << QList<qreal>() << 0;
    }
    void shapeStyles()
    {
        QFETCH(bool, closed);
        QFETCH(QList<qreal>, dashes);
        QFETCH(int, gaps);
        const MapCamera camera(kFarm, 16, QSizeF(300, 200));
        const QList<GeoPoint> points{camera.screenToGeo({50, 50}), camera.screenToGeo({250, 50}),
                                     camera.screenToGeo({250, 150}), camera.screenToGeo({50, 150})};
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        if (closed) {
            PolygonLayer layer(QStringLiteral("p"));
            layer.setPolygons({MapPolygon{QStringLiteral("a"), points, QColor(0, 200, 0), Qt::black, 4, dashes}});
            layer.paint(painter, camera);
        } else {
            PolylineLayer layer(QStringLiteral("l"));
            layer.setPolylines({MapPolyline{QStringLiteral("a"), points.mid(0, 2), Qt::black, 4, dashes}});
            layer.paint(painter, camera);
        }
        painter.end();
        // Runs of white, or of fill, along the top edge's middle third.
        int found = 0;
        bool inGap = false;
        for (int x = 60; x < 240; ++x) {
            const bool gap = image.pixelColor(x, 50) != QColor(Qt::black);
            found += gap && !inGap ? 1 : 0;
            inGap = gap;
        }
        QVERIFY2(std::abs(found - gaps) <= 1, qPrintable(QString::number(found)));
        if (closed)
            QCOMPARE(image.pixelColor(150, 100), QColor(0, 200, 0));
        else
            QCOMPARE(image.pixelColor(150, 100), QColor(Qt::white));
    }

    // With many shapes on screen the layer paints a picture larger than the
    // screen and then only moves it while the map pans; near its edge a new
    // one is painted aside. While the zoom moves the picture is stretched;
    // once it settles a sharp one is painted aside. New shapes, or a zoom
    // too far from the picture's, are painted at once.
    void shapePicture()
    {
        const MapCamera reference(kFarm, 16, QSizeF(1000, 1000));
        QList<MapPolygon> squares = redSquares(reference, QColor(0, 0, 255));
        PolygonLayer layer(QStringLiteral("squares"));
        layer.setPolygons(squares);
        auto paint = [&layer](const MapCamera &camera) {
            QImage image(camera.size().toSize(), QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            layer.paint(painter, camera);
            return image;
        };
        // The middle of square (row, column) at a camera, and whether it
        // shows red there.
        auto redAt = [&reference](const QImage &image, const MapCamera &camera, int row, int column) {
            const QPointF middle = camera.geoToScreen(reference.screenToGeo({column * 100 + 50.0, row * 100 + 50.0}));
            return image.pixelColor(middle.toPoint()) == QColor(255, 0, 0);
        };
        auto whiteAt = [&reference](const QImage &image, const MapCamera &camera, double x, double y) {
            return image.pixelColor(camera.geoToScreen(reference.screenToGeo({x, y})).toPoint()) == QColor(Qt::white);
        };

        QImage image = paint(reference);
        QCOMPARE(layer.picturesPainted(), 1);
        QCOMPARE(layer.lastPainted(), 100);
        QVERIFY(redAt(image, reference, 4, 4));
        QVERIFY(whiteAt(image, reference, 495, 495));

        // A pan of 37 pixels moves the same picture.
        const MapCamera panned = reference.pannedBy(QPointF(37, -37));
        image = paint(panned);
        QCOMPARE(layer.picturesPainted(), 1);
        QVERIFY(redAt(image, panned, 4, 4) && redAt(image, panned, 9, 0));
        QVERIFY(whiteAt(image, panned, 495, 495));

        // 220 pixels: still covered, but near the edge a new picture is
        // painted aside, and shown once in.
        const MapCamera far = reference.pannedBy(QPointF(-220, 0));
        image = paint(far);
        QCOMPARE(layer.picturesPainted(), 1);
        QVERIFY(redAt(image, far, 4, 4));
        QVERIFY(layer.isPaintingPicture());
        QTRY_COMPARE(layer.picturesPaintedAside(), 1);
        image = paint(far);
        QVERIFY(layer.hasPictureAt(far));
        QVERIFY(redAt(image, far, 4, 4) && redAt(image, far, 9, 9));

        // Zooming: the picture is stretched, its squares where they belong.
        layer.setZoomInMotion(true);
        const MapCamera zoomed = far.withZoom(16.3);
        image = paint(zoomed);
        QCOMPARE(layer.picturesPainted(), 2);
        QVERIFY(!layer.hasPictureAt(zoomed));
        QVERIFY(redAt(image, zoomed, 5, 6) && redAt(image, zoomed, 3, 4));
        QVERIFY(whiteAt(image, zoomed, 500, 400));
        QVERIFY(!layer.isPaintingPicture());
        // Settled: a sharp picture is painted aside.
        layer.setZoomInMotion(false);
        paint(zoomed);
        QTRY_COMPARE(layer.picturesPaintedAside(), 2);
        image = paint(zoomed);
        QVERIFY(layer.hasPictureAt(zoomed));
        QVERIFY(redAt(image, zoomed, 5, 6) && redAt(image, zoomed, 3, 4));

        // New shapes (square 5-6 gone): the old picture shows what no longer
        // is, so the shapes are painted at once.
        squares.removeAt(5 * 10 + 6);
        layer.setPolygons(squares);
        image = paint(zoomed);
        QCOMPARE(layer.picturesPainted(), 4);
        QVERIFY(!redAt(image, zoomed, 5, 6));
        QVERIFY(redAt(image, zoomed, 3, 4));

        // A zoom two levels away is not stretched but painted at once.
        layer.setZoomInMotion(true);
        const MapCamera wide = zoomed.withZoom(14.2);
        image = paint(wide);
        QCOMPARE(layer.picturesPainted(), 5);
        QVERIFY(layer.hasPictureAt(wide));
        QVERIFY(!redAt(image, wide, 5, 6));
        QVERIFY(redAt(image, wide, 5, 7) && redAt(image, wide, 9, 9));
    }

    // While the zoom moves, a picture that leaves an edge of the screen bare
    // or is stretched past two times still stands in (up to two levels), and
    // a picture for the zoom of the moment is painted aside; nothing is
    // painted at once, which would hold up the frame.
    // While the zoom moves, and once it has settled until the sharp picture
    // comes, the last picture stands in stretched up to two levels away.
    void shapePictureWhileZooming_data()
    {
        QTest::addColumn<double>("levels");
        QTest::addColumn<bool>("moving");
        QTest::newRow("0.6 out: an edge bare") << -0.6 << true;
        QTest::newRow("1.5 out") << -1.5 << true;
        QTest::newRow("1.5 in") << 1.5 << true;
        QTest::newRow("settled 1.5 in") << 1.5 << false;
        QTest::newRow("settled 1.5 out: edges bare") << -1.5 << false;
    }
    void shapePictureWhileZooming()
    {
        QFETCH(double, levels);
        QFETCH(bool, moving);
        const MapCamera reference(kFarm, 16, QSizeF(1000, 1000));
        const QList<MapPolygon> squares = redSquares(reference, QColor());
        SquaresOnWhite screen(squares);
        screen.paint(reference);
        QCOMPARE(screen.layer.picturesPainted(), 1);

        screen.layer.setZoomInMotion(moving);
        const MapCamera zoomed = reference.withZoom(16 + levels);
        screen.paint(zoomed);
        QCOMPARE(screen.layer.picturesPainted(), 1);
        QCOMPARE(screen.layer.lastPainted(), 100);
        // The middle square where it belongs, stretched.
        const QPointF middle = zoomed.geoToScreen(reference.screenToGeo({450, 450}));
        QCOMPARE(screen.image.pixelColor(middle.toPoint()), QColor(255, 0, 0));
        QVERIFY(screen.layer.isPaintingPicture());
        QTRY_COMPARE(screen.layer.picturesPaintedAside(), 1);
        screen.paint(zoomed);
        QVERIFY(screen.layer.hasPictureAt(zoomed));
        QCOMPARE(screen.image.pixelColor(middle.toPoint()), QColor(255, 0, 0));
    }

    // The same shapes set again (the scene made anew for another reason)
    // keep their picture; changed ones do not.
    void sameShapesKeepTheirPicture()
    {
        const MapCamera camera(kFarm, 16, QSizeF(1000, 1000));
        QList<MapPolygon> squares = redSquares(camera, QColor(0, 0, 255));
        SquaresOnWhite screen(squares);
        screen.paint(camera);
        QCOMPARE(screen.layer.picturesPainted(), 1);
        screen.layer.setPolygons(QList<MapPolygon>(squares));
        screen.paint(camera);
        QCOMPARE(screen.layer.picturesPainted(), 1);
        QVERIFY(screen.layer.hasPictureAt(camera));

        squares[0].fillColor = QColor(0, 255, 0);
        screen.layer.setPolygons(squares);
        QVERIFY(!screen.layer.hasPictureAt(camera));
        screen.paint(camera);
        QCOMPARE(screen.layer.picturesPainted(), 2);
        QCOMPARE(screen.image.pixelColor(50, 50), QColor(0, 255, 0));
    }

    // A marker's picture painted ahead, while it stands on screen, is the
    // one its first frame shows; markers off screen or without a look are
    // left to their frame.
    void markerPicturesPreparedAhead()
    {
        int painted = 0;
        MarkerLayer layer(QStringLiteral("cards"), [&painted](QPainter &painter, const MapMarker &, const QRectF &box) {
            ++painted;
            painter.fillRect(box, Qt::black);
        });
        const MapCamera camera(kFarm, 16, QSizeF(400, 300));
        MapMarker shown = boxMarker(QStringLiteral("shown"), kFarm, {40, 20}, Qt::black);
        shown.look = QStringLiteral("card");
        MapMarker away = boxMarker(QStringLiteral("away"), camera.screenToGeo({-200, 150}), {40, 20}, Qt::black);
        away.look = QStringLiteral("far card");
        MapMarker plain = boxMarker(QStringLiteral("plain"), kFarm, {40, 20}, Qt::black);
        plain.look.clear();

        QVERIFY(layer.preparePicture(shown, camera, 1.0));
        QVERIFY(!layer.preparePicture(shown, camera, 1.0));
        QVERIFY(!layer.preparePicture(away, camera, 1.0));
        QVERIFY(!layer.preparePicture(plain, camera, 1.0));
        QCOMPARE(layer.picturesPainted(), 1);

        layer.setMarkers({shown});
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            layer.paint(painter, camera);
        }
        QCOMPARE(layer.picturesPainted(), 1);
        QCOMPARE(painted, 1);
        QCOMPARE(image.pixelColor(camera.geoToScreen(kFarm).toPoint()), QColor(Qt::black));
    }

    // Markers placed at a zoom (they keep clear of each other in pixels)
    // are drawn there at their size, and at another zoom as placed, scaled
    // with the map about their positions: the box and its offset from the
    // position grow and shrink with the map. Taps find them where drawn.
    // Without a placement zoom they keep their size.
    void markersScaledFromTheirPlacement_data()
    {
        // The placement zoom, none where it is not a number.
        QTest::addColumn<double>("placedAt");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("scale");
        QTest::newRow("at the placement zoom") << 16.0 << 16.0 << 1.0;
        QTest::newRow("a level in") << 16.0 << 17.0 << 2.0;
        QTest::newRow("half a level out") << 16.0 << 15.5 << std::exp2(-0.5);
        QTest::newRow("no placement zoom") << qQNaN() << 17.0 << 1.0;
    }
    void markersScaledFromTheirPlacement()
    {
        QFETCH(double, placedAt);
        QFETCH(double, zoom);
        QFETCH(double, scale);
        MarkerLayer layer(QStringLiteral("cards"), [](QPainter &painter, const MapMarker &, const QRectF &box) {
            painter.fillRect(box, Qt::black);
        });
        // A 40 x 20 box whose centre stands 30 pixels right of its position.
        MapMarker card = boxMarker(QStringLiteral("card"), kFarm, {40, 20}, Qt::black);
        card.anchor = QPointF(0.5 - 30.0 / 40, 0.5);
        card.look = QStringLiteral("card");
        layer.setMarkers({card});
        layer.setPlacementZoom(std::isnan(placedAt) ? std::nullopt : std::optional<double>(placedAt));
        const MapCamera camera(kFarm, zoom, QSizeF(400, 300));
        QCOMPARE(layer.scaleAt(camera), scale);
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            layer.paint(painter, camera);
        }
        const QPointF at = camera.geoToScreen(kFarm);
        const QRectF drawn(at + QPointF(30 - 20, -10) * scale, QSizeF(40, 20) * scale);
        for (const QPointF &inside : {drawn.topLeft() + QPointF(1, 1), drawn.bottomRight() - QPointF(2, 2)})
            QCOMPARE(image.pixelColor(inside.toPoint()), QColor(Qt::black));
        for (const QPointF &outside : {drawn.topLeft() - QPointF(2, 2), drawn.bottomRight() + QPointF(1, 1)})
            QCOMPARE(image.pixelColor(outside.toPoint()), QColor(Qt::white));
        const std::optional<MarkerHit> hit = layer.hitTest(drawn.center(), camera);
        QVERIFY(hit);
        QCOMPARE(hit->box, drawn);
    }

    // A marker look is painted once, however many markers share it and
    // however many frames are painted; markers without a look are painted
    // every frame; markers off screen are skipped.
    void markerPictures()
    {
        const MapCamera camera(kFarm, 16, QSizeF(400, 300));
        int painted = 0;
        MarkerLayer layer(QStringLiteral("pins"), [&painted](QPainter &painter, const MapMarker &, const QRectF &box) {
            ++painted;
            painter.fillRect(box, Qt::black);
        });
        QList<MapMarker> markers;
        for (int i = 0; i < 300; ++i) {
            MapMarker marker = boxMarker(QString::number(i), camera.screenToGeo(QPointF(i % 20 * 20, i / 20 * 20)),
                                         {16, 16}, Qt::black);
            marker.look = QStringLiteral("look-%1").arg(i % 3);
            markers.append(marker);
        }
        MapMarker loose = boxMarker(QStringLiteral("loose"), camera.screenToGeo({390, 290}), {8, 8}, Qt::black);
        loose.look.clear();
        markers.append(loose);
        MapMarker away = boxMarker(QStringLiteral("away"), camera.screenToGeo({900, 900}), {8, 8}, Qt::black);
        away.look = QStringLiteral("away");
        markers.append(away);
        layer.setMarkers(markers);

        QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        layer.paint(painter, camera);
        QCOMPARE(layer.picturesPainted(), 3);
        QCOMPARE(layer.lastPainted(), 301);
        QCOMPARE(painted, 4);
        layer.paint(painter, camera);
        QCOMPARE(layer.picturesPainted(), 3);
        QCOMPARE(painted, 5);
    }

    // Widget markers stand on their points, follow the camera, hide off
    // screen and are deleted once no longer listed.
    void widgetMarkers()
    {
        auto view = shownView();
        QVERIFY(view);
        auto *layer = new WidgetMarkerLayer(QStringLiteral("labels"));
        view->addLayer(layer);
        auto *north = new QLabel(QStringLiteral("Piquete 1"));
        north->setFixedSize(120, 36);
        QPointer<QLabel> south = new QLabel(QStringLiteral("Piquete 2"));
        south->setFixedSize(120, 36);
        const GeoPoint a = view->screenToGeo({100, 80});
        const GeoPoint b = view->screenToGeo({300, 250});
        layer->setMarkers({WidgetMarker{QStringLiteral("n"), a, north}, WidgetMarker{QStringLiteral("s"), b, south.data()}});
        QCOMPARE(north->parentWidget(), view.get());
        QVERIFY(north->isVisible());
        QCOMPARE(QRectF(north->geometry()).center(), QPointF(100, 80));
        QCOMPARE(QRectF(south->geometry()).center(), QPointF(300, 250));

        // Centring on what was at (150, 150) moves everything 50 px right.
        view->moveTo(view->screenToGeo({150, 150}), 16);
        QCOMPARE(QRectF(north->geometry()).center(), QPointF(150, 80));
        // 400 px left: the label is off screen.
        view->moveTo(view->screenToGeo({600, 150}), 16);
        QVERIFY(!north->isVisible());

        layer->setMarkers({WidgetMarker{QStringLiteral("n"), a, north}});
        QTRY_VERIFY(south.isNull());
    }

    // ------------------------------------------------------------ input

    // One notch of the wheel zooms by 0.35 levels about the cursor: the
    // point under it stays; the zoom limits hold.
    void wheelZoom_data()
    {
        QTest::addColumn<double>("startZoom");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<QPoint>("pixels");
        QTest::addColumn<double>("expected");
        QTest::newRow("in at a corner") << 16.0 << QPointF(30, 40) << QPoint(0, 120) << QPoint() << 16.35;
        QTest::newRow("out at the middle") << 16.0 << QPointF(200, 150) << QPoint(0, -120) << QPoint() << 15.65;
        QTest::newRow("three notches in") << 10.0 << QPointF(350, 20) << QPoint(0, 360) << QPoint() << 11.05;
        QTest::newRow("touchpad, 50 px up") << 14.0 << QPointF(120, 200) << QPoint(0, 60) << QPoint(0, 50)
                                            << 14.175;
        QTest::newRow("held at the highest") << 18.9 << QPointF(30, 40) << QPoint(0, 120) << QPoint() << 19.0;
        QTest::newRow("held at the lowest") << 3.0 << QPointF(30, 40) << QPoint(0, -120) << QPoint() << 3.0;
    }
    void wheelZoom()
    {
        QFETCH(double, startZoom);
        QFETCH(QPointF, at);
        QFETCH(QPoint, angle);
        QFETCH(QPoint, pixels);
        QFETCH(double, expected);
        auto view = shownView(QSize(400, 300), startZoom);
        QVERIFY(view);
        view->setZoomRange(3, 19);
        view->moveTo(kFarm, startZoom);
        const GeoPoint under = view->screenToGeo(at);
        sendWheel(*view, at, angle, pixels);
        QVERIFY(near(view->camera().zoom(), expected, 1e-9));
        QVERIFY(nearPoint(view->geoToScreen(under), at, 1e-6));
    }

    // The zoom is in motion from its first change until it has stayed put
    // for the settle delay; layers hear of both.
    void zoomInMotion()
    {
        auto view = shownView();
        QVERIFY(view);
        view->setZoomSettleDelay(30);
        auto *layer = new MotionLayer;
        view->addLayer(layer);
        QVERIFY(!view->isZoomInMotion());
        view->moveTo(view->screenToGeo({210, 150}), view->camera().zoom()); // a pan
        QVERIFY(!view->isZoomInMotion());
        sendWheel(*view, QPointF(100, 100), QPoint(0, 120));
        QVERIFY(view->isZoomInMotion());
        sendWheel(*view, QPointF(100, 100), QPoint(0, 120));
        // Told when added, then once when the zoom starts and once when it
        // has settled.
        QCOMPARE(layer->heard, (QList<bool>{false, true}));
        QTRY_VERIFY(!view->isZoomInMotion());
        QCOMPARE(layer->heard, (QList<bool>{false, true, false}));
    }

    // A drag pans the map with the pointer; a press released within the
    // drag threshold is a tap at its geographic point.
    void dragAndTap_data()
    {
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<bool>("tap");
        QTest::newRow("still") << QPoint(0, 0) << true;
        QTest::newRow("9 px") << QPoint(9, 0) << true;
        QTest::newRow("10 px") << QPoint(0, 10) << false;
        QTest::newRow("far") << QPoint(120, -80) << false;
    }
    void dragAndTap()
    {
        QFETCH(QPoint, move);
        QFETCH(bool, tap);
        auto view = shownView();
        QVERIFY(view);
        QSignalSpy taps(view.get(), &MapView::tapped);
        QSignalSpy cameras(view.get(), &MapView::cameraChanged);
        const QPoint down(150, 160);
        const GeoPoint grabbed = view->screenToGeo(down);
        const MapCamera before = view->camera();
        QTest::mousePress(view.get(), Qt::LeftButton, {}, down);
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(view.get(), down + move * step / 4);
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, down + move);
        if (tap) {
            QCOMPARE(taps.count(), 1);
            QCOMPARE(taps.at(0).at(0).toPointF(), QPointF(down + move));
            const GeoPoint point = taps.at(0).at(1).value<GeoPoint>();
            QVERIFY(nearPoint(view->geoToScreen(point), QPointF(down + move), 1e-6));
            QCOMPARE(view->camera(), before);
            QCOMPARE(cameras.count(), 0);
        } else {
            QCOMPARE(taps.count(), 0);
            QVERIFY(nearPoint(view->geoToScreen(grabbed), QPointF(down + move), 1e-6));
            QCOMPARE(view->camera().zoom(), before.zoom());
        }
    }

    // A press held still is a long press at its point, and then no tap.
    void longPress()
    {
        auto view = shownView();
        QVERIFY(view);
        view->setLongPressInterval(20);
        QSignalSpy longPresses(view.get(), &MapView::longPressed);
        QSignalSpy taps(view.get(), &MapView::tapped);
        QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(80, 90));
        QTRY_COMPARE(longPresses.count(), 1);
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(80, 90));
        QCOMPARE(taps.count(), 0);
        QVERIFY(nearPoint(view->geoToScreen(longPresses.at(0).at(1).value<GeoPoint>()), QPointF(80, 90), 1e-6));
        // A quick click is still a tap.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(80, 90));
        QCOMPARE(taps.count(), 1);
        QCOMPARE(longPresses.count(), 1);
    }

    // A press on a draggable marker that moves drags the marker, not the
    // map; a click on a marker is a marker tap; a drag that starts on a
    // marker that cannot be dragged pans the map.
    void markerTapAndDrag()
    {
        auto view = shownView();
        QVERIFY(view);
        auto *pins = new MarkerLayer(QStringLiteral("pins"), paintBox);
        MapMarker lot = boxMarker(QStringLiteral("lot"), view->screenToGeo({100, 100}), {60, 40}, Qt::darkRed);
        lot.draggable = true;
        const MapMarker label = boxMarker(QStringLiteral("label"), view->screenToGeo({300, 200}), {80, 30}, Qt::black);
        pins->setMarkers({lot, label});
        view->addLayer(pins);
        QSignalSpy taps(view.get(), &MapView::tapped);
        QSignalSpy markerTaps(view.get(), &MapView::markerTapped);
        QSignalSpy started(view.get(), &MapView::markerDragStarted);
        QSignalSpy moved(view.get(), &MapView::markerDragMoved);
        QSignalSpy dropped(view.get(), &MapView::markerDropped);

        QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(310, 205));
        QCOMPARE(markerTaps.count(), 1);
        QCOMPARE(markerTaps.at(0).at(1).toString(), QStringLiteral("label"));
        QCOMPARE(taps.count(), 0);

        // Grabbed 10 px right of its point and moved by (60, 50).
        const MapCamera before = view->camera();
        QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(110, 100));
        QTest::mouseMove(view.get(), QPoint(140, 125));
        QTest::mouseMove(view.get(), QPoint(170, 150));
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(170, 150));
        QCOMPARE(started.count(), 1);
        QCOMPARE(moved.count(), 2);
        QCOMPARE(dropped.count(), 1);
        QCOMPARE(view->camera(), before);
        const GeoPoint droppedAt = dropped.at(0).at(3).value<GeoPoint>();
        QVERIFY(nearPoint(view->geoToScreen(droppedAt), QPointF(160, 150), 1e-6));
        QVERIFY(nearPoint(view->geoToScreen(pins->marker(QStringLiteral("lot"))->position), QPointF(160, 150), 1e-6));
        QCOMPARE(markerTaps.count(), 1);

        // The label cannot be dragged: the map moves instead.
        const GeoPoint underLabel = view->screenToGeo({300, 200});
        QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(300, 200));
        QTest::mouseMove(view.get(), QPoint(280, 180));
        QTest::mouseMove(view.get(), QPoint(260, 160));
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(260, 160));
        QVERIFY(nearPoint(view->geoToScreen(underLabel), QPointF(260, 160), 1e-6));
        QCOMPARE(started.count(), 1);
        QCOMPARE(markerTaps.count(), 1);
    }

    // With the overlay switch on, every pointer event and scroll goes to the
    // overlay: no pan, no zoom, no tap, no marker drag, and widget markers
    // let the pointer through. A press under way is cancelled when it is
    // switched on; pointers down get a cancel when it is switched off.
    void overlaySwitch()
    {
        auto view = shownView();
        QVERIFY(view);
        auto *pins = new MarkerLayer(QStringLiteral("pins"), paintBox);
        MapMarker lot = boxMarker(QStringLiteral("lot"), view->screenToGeo({100, 100}), {60, 40}, Qt::darkRed);
        lot.draggable = true;
        pins->setMarkers({lot});
        view->addLayer(pins);
        auto *labels = new WidgetMarkerLayer(QStringLiteral("labels"));
        auto *label = new QLabel(QStringLiteral("Módulo"));
        labels->setMarkers({WidgetMarker{QStringLiteral("m"), view->screenToGeo({300, 220}), label}});
        view->addLayer(labels);
        QSignalSpy pointers(view.get(), &MapView::overlayPointer);
        QSignalSpy scrolls(view.get(), &MapView::overlayScroll);
        QSignalSpy taps(view.get(), &MapView::tapped);
        QSignalSpy markerTaps(view.get(), &MapView::markerTapped);
        QSignalSpy cancelled(view.get(), &MapView::markerDragCancelled);

        // A marker drag under way is cancelled by the switch.
        QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(view.get(), QPoint(150, 140));
        view->setPointerOverlayActive(true);
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(nearPoint(view->geoToScreen(pins->marker(QStringLiteral("lot"))->position), QPointF(100, 100), 1e-6));
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(150, 140));
        QCOMPARE(pointers.count(), 0); // that press began before the overlay

        QVERIFY(label->testAttribute(Qt::WA_TransparentForMouseEvents));
        const MapCamera before = view->camera();
        QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(100, 100)); // on the marker
        QTest::mouseMove(view.get(), QPoint(140, 100));
        QTest::mouseMove(view.get(), QPoint(180, 100));
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(180, 100));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(300, 220)); // on the widget marker
        sendWheel(*view, QPointF(50, 60), QPoint(0, -120));
        QCOMPARE(view->camera(), before);
        QCOMPARE(taps.count(), 0);
        QCOMPARE(markerTaps.count(), 0);
        QCOMPARE(pointers.count(), 6);
        using Type = MapPointerEvent::Type;
        const QList<Type> types{Type::Down, Type::Move, Type::Move, Type::Up, Type::Down, Type::Up};
        for (int i = 0; i < 6; ++i) {
            const auto event = pointers.at(i).at(0).value<MapPointerEvent>();
            QCOMPARE(event.type, types.at(i));
            QCOMPARE(event.pointerId, MapView::kMousePointer);
        }
        QCOMPARE(pointers.at(2).at(0).value<MapPointerEvent>().position, QPointF(180, 100));
        QCOMPARE(pointers.at(4).at(0).value<MapPointerEvent>().position, QPointF(300, 220));
        QCOMPARE(scrolls.count(), 1);
        QCOMPARE(scrolls.at(0).at(0).value<MapScrollEvent>().delta, QPointF(0, 100));
        QCOMPARE(scrolls.at(0).at(0).value<MapScrollEvent>().position, QPointF(50, 60));

        // Switched off with a pointer down: the overlay hears a cancel, and
        // the map takes input again.
        QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(200, 200));
        view->setPointerOverlayActive(false);
        QCOMPARE(pointers.count(), 8);
        QCOMPARE(pointers.at(7).at(0).value<MapPointerEvent>().type, Type::Cancel);
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(200, 200));
        QVERIFY(!label->testAttribute(Qt::WA_TransparentForMouseEvents));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(20, 250));
        QCOMPARE(taps.count(), 1);
        QCOMPARE(pointers.count(), 8);
    }

    // Two fingers zoom by the change of their distance about the point
    // between them; the finger left after the pinch pans. A touchpad pinch
    // zooms about its position.
    void pinch()
    {
        auto view = shownView();
        QVERIFY(view);
        const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());
        QPointingDevice *touch = device.get();
        const GeoPoint middle = view->screenToGeo({200, 150});
        const double zoom = view->camera().zoom();
        QTest::touchEvent(view.get(), touch).press(0, QPoint(150, 150), view.get()).press(1, QPoint(250, 150), view.get());
        QTest::touchEvent(view.get(), touch).move(0, QPoint(100, 150), view.get()).move(1, QPoint(300, 150), view.get());
        QVERIFY(near(view->camera().zoom(), zoom + 1, 1e-9));
        QVERIFY(nearPoint(view->geoToScreen(middle), QPointF(200, 150), 1e-6));
        QTest::touchEvent(view.get(), touch).release(1, QPoint(300, 150), view.get()).stationary(0);
        const GeoPoint underFinger = view->screenToGeo({100, 150});
        QTest::touchEvent(view.get(), touch).move(0, QPoint(130, 170), view.get());
        QVERIFY(nearPoint(view->geoToScreen(underFinger), QPointF(130, 170), 1e-6));
        QTest::touchEvent(view.get(), touch).release(0, QPoint(130, 170), view.get());

        const GeoPoint anchor = view->screenToGeo({60, 70});
        const double before = view->camera().zoom();
        QNativeGestureEvent gesture(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(60, 70),
                                    QPointF(60, 70), view->mapToGlobal(QPointF(60, 70)), 1.0, QPointF());
        QApplication::sendEvent(view.get(), &gesture);
        QVERIFY(near(view->camera().zoom(), before + 1, 1e-9));
        QVERIFY(nearPoint(view->geoToScreen(anchor), QPointF(60, 70), 1e-6));
    }

    // An animated move follows its animation to the end; input stops it.
    void animatedMove()
    {
        auto view = shownView();
        QVERIFY(view);
        const GeoPoint target{-20.40, -54.50};
        view->animateTo(target, 14, 10000);
        QVariantAnimation *animation = view->cameraAnimation();
        QVERIFY(animation);
        animation->setCurrentTime(5000);
        const double halfway = view->camera().zoom();
        QVERIFY(halfway < 16 && halfway > 14);
        animation->setCurrentTime(10000);
        QVERIFY(near(view->camera().zoom(), 14, 1e-9));
        QVERIFY(near(view->camera().center().latitude, target.latitude, 1e-9));
        QVERIFY(near(view->camera().center().longitude, target.longitude, 1e-9));
        QTRY_VERIFY(!view->cameraAnimation());

        view->animateTo(kFarm, 17, 10000);
        view->cameraAnimation()->setCurrentTime(1000);
        const MapCamera stopped = view->camera();
        sendWheel(*view, QPointF(200, 150), QPoint(0, 120));
        QVERIFY(!view->cameraAnimation());
        QVERIFY(near(view->camera().zoom(), stopped.zoom() + 0.35, 1e-9));
    }

    // ------------------------------------------------------------ tiles

    // Tiles load from the loopback server, the one under the centre first,
    // with the layer's headers and a User-Agent naming the application, and
    // are drawn where they belong.
    void tileLoading()
    {
        TileServer tiles;
        QVERIFY(tiles.ready());
        auto view = shownView(QSize(600, 400), 15);
        QVERIFY(view);
        tiles.serveAround(view->camera());
        QSignalSpy started(view->tileLoader(), &BoviraNetworkTileProvider::fetchStarted);
        QSignalSpy ready(view->tileLoader(), &BoviraNetworkTileProvider::tileReady);
        view->setTileLayer(tiles.layer());
        const QList<TileId> visible = view->camera().visibleTiles(15);
        QTRY_COMPARE(ready.count(), visible.size());
        QCOMPARE(started.count(), visible.size());
        // The first six requests, as many as may run at once, are the six
        // tiles nearest the centre.
        for (int i = 0; i < BoviraNetworkTileProvider::kDefaultMaxInFlight; ++i)
            QCOMPARE(started.at(i).at(1).value<TileId>(), visible.at(i));
        const QList<test::RecordedRequest> requests = tiles.server().requests();
        QCOMPARE(requests.size(), visible.size());
        for (const test::RecordedRequest &request : requests) {
            QVERIFY(request.header("User-Agent").startsWith("Bovira/"));
            QCOMPARE(request.header("X-Tile-Test"), QByteArray("sim"));
            QCOMPARE(request.query.queryItemValue(QStringLiteral("key")), kSecret);
        }
        const QImage picture = grabbed(*view);
        for (const QPoint at : {QPoint(300, 200), QPoint(5, 5), QPoint(595, 395), QPoint(20, 380)}) {
            const TileId tile = TileId::containing(view->screenToGeo(at), 15);
            QCOMPARE(picture.pixelColor(at), tileColour(tile));
        }
    }

    // Rounded corners show the window's colour outside their arc and the map
    // inside it; at radius 0 the map reaches the very corner.
    void roundedCorners()
    {
        auto view = shownView(QSize(200, 100));
        QVERIFY(view);
        view->setBackgroundColor(Qt::red);
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, Qt::blue);
        view->setPalette(palette);
        view->setCornerRadius(12);
        QImage picture = grabbed(*view);
        for (const QPoint at : {QPoint(0, 0), QPoint(199, 0), QPoint(199, 99), QPoint(0, 99), QPoint(1, 2)})
            QCOMPARE(picture.pixelColor(at), QColor(Qt::blue));
        for (const QPoint at : {QPoint(6, 6), QPoint(193, 93), QPoint(12, 0), QPoint(0, 50), QPoint(100, 99)})
            QCOMPARE(picture.pixelColor(at), QColor(Qt::red));
        view->setCornerRadius(0);
        picture = grabbed(*view);
        QCOMPARE(picture.pixelColor(0, 0), QColor(Qt::red));
    }

    // Past the server's highest zoom its tiles are stretched: at zoom 20.6
    // only zoom-19 tiles are asked for, and each screen point shows the
    // zoom-19 tile that holds it.
    void overzoom()
    {
        TileServer tiles;
        QVERIFY(tiles.ready());
        auto view = shownView(QSize(600, 400), 20.6);
        QVERIFY(view);
        view->setZoomRange(3, 22);
        view->moveTo(kFarm, 20.6);
        tiles.serve(view->camera().visibleTiles(19));
        QSignalSpy started(view->tileLoader(), &BoviraNetworkTileProvider::fetchStarted);
        QSignalSpy ready(view->tileLoader(), &BoviraNetworkTileProvider::tileReady);
        view->setTileLayer(tiles.layer());
        const QList<TileId> visible = view->camera().visibleTiles(19);
        QVERIFY(visible.size() <= 4);
        QTRY_COMPARE(ready.count(), visible.size());
        for (const auto &arguments : std::as_const(started))
            QCOMPARE(arguments.at(1).value<TileId>().z, 19);
        const QImage picture = grabbed(*view);
        for (const QPoint at : {QPoint(300, 200), QPoint(2, 3), QPoint(598, 397), QPoint(450, 100)}) {
            const TileId tile = TileId::containing(view->screenToGeo(at), 19);
            QCOMPARE(picture.pixelColor(at), tileColour(tile));
        }
    }

    // A slow tile holds the others back in nothing: they all come while it
    // is still on its way, and it is shown once it comes; a failing tile and
    // one that is no image are reported by layer and status, never by URL
    // (which carries the key); a failed tile is asked for again only after
    // the retry delay.
    void slowAndFailingTiles()
    {
        TileServer tiles;
        QVERIFY(tiles.ready());
        auto view = shownView(QSize(600, 400), 15);
        QVERIFY(view);
        const QList<TileId> visible = view->camera().visibleTiles(15);
        QVERIFY(visible.size() >= 6);
        const TileId slow = visible.at(0); // asked for first
        const TileId failing = visible.at(1);
        const TileId garbage = visible.at(2);
        tiles.serveAround(view->camera());
        tiles.hold(slow);
        tiles.answerStatus(failing, 500);
        tiles.serve({garbage}, 0, [](const TileId &) { return QByteArrayLiteral("isto não é uma imagem"); });

        g_messages.clear();
        g_previousHandler = qInstallMessageHandler(captureMessage);
        QSignalSpy ready(view->tileLoader(), &BoviraNetworkTileProvider::tileReady);
        QSignalSpy failed(view->tileLoader(), &BoviraNetworkTileProvider::tileFailed);
        view->tileLoader()->setRetryDelay(60000);
        view->setTileLayer(tiles.layer());
        QTRY_COMPARE(ready.count() + failed.count(), visible.size() - 1);
        qInstallMessageHandler(g_previousHandler);

        QCOMPARE(tiles.hits(slow), 1);
        QVERIFY(!view->tileLoader()->contains(kLayer, slow));
        QCOMPARE(view->tileLoader()->inFlight(), 1);
        for (const auto &arguments : std::as_const(ready))
            QVERIFY(arguments.at(1).value<TileId>() != slow);
        QCOMPARE(ready.count(), visible.size() - 3);
        QCOMPARE(failed.count(), 2);
        QHash<TileId, int> statuses;
        for (const auto &arguments : std::as_const(failed)) {
            QCOMPARE(arguments.at(0).toString(), kLayer);
            statuses.insert(arguments.at(1).value<TileId>(), arguments.at(2).toInt());
        }
        QCOMPARE(statuses.value(failing), 500);
        QCOMPARE(statuses.value(garbage), 200);
        // Where tiles are missing the background shows.
        view->setBackgroundColor(Qt::red);
        const QImage picture = grabbed(*view);
        for (const TileId &missing : {slow, failing, garbage}) {
            const QRectF shown = view->camera().tileScreenRect(missing).intersected(QRectF(view->rect()));
            QCOMPARE(picture.pixelColor(shown.center().toPoint()), QColor(Qt::red));
        }
        // The slow tile, once it comes, is shown like the others.
        tiles.release();
        QTRY_VERIFY(view->tileLoader()->contains(kLayer, slow));
        QCOMPARE(ready.count(), visible.size() - 2);
        QCOMPARE(ready.last().at(1).value<TileId>(), slow);
        const QString log = g_messages.join(QLatin1Char('\n'));
        QVERIFY2(log.contains(kLayer) && log.contains(QStringLiteral("500")), qPrintable(log));
        QVERIFY2(!log.contains(kSecret), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("127.0.0.1")) && !log.contains(QStringLiteral("/tiles/")),
                 qPrintable(log));

        // A nudge of the camera does not ask for the failed tile again...
        view->moveTo(view->screenToGeo({301, 200}), 15);
        QTest::qWait(50);
        QCOMPARE(tiles.hits(failing), 1);
        // ...until the retry delay has passed.
        tiles.serve({failing});
        view->tileLoader()->setRetryDelay(0);
        view->moveTo(view->screenToGeo({299, 200}), 15);
        QTRY_VERIFY(view->tileLoader()->contains(kLayer, failing));
        QCOMPARE(tiles.hits(failing), 2);
    }

    // A tile answer is read up to a bound: one larger is dropped while it
    // arrives, counts as a failed tile and is not cached; one at the bound
    // is shown. (A PNG ignores what follows its end, so the padded tile
    // would decode.)
    void oversizedTileIsRefused_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("shown");
        QTest::newRow("at the bound") << BoviraNetworkTileProvider::kMaxAnswerBytes << true;
        QTest::newRow("one byte over") << BoviraNetworkTileProvider::kMaxAnswerBytes + 1 << false;
        QTest::newRow("far over") << 4 * BoviraNetworkTileProvider::kMaxAnswerBytes << false;
    }

    void oversizedTileIsRefused()
    {
        QFETCH(qint64, size);
        QFETCH(bool, shown);
        TileServer tiles;
        QVERIFY(tiles.ready());
        auto view = shownView(QSize(600, 400), 15);
        QVERIFY(view);
        const QList<TileId> visible = view->camera().visibleTiles(15);
        const TileId large = visible.at(0);
        tiles.serveAround(view->camera());
        tiles.serve({large}, 0, [size](const TileId &tile) {
            QByteArray bytes = tilePng(tile);
            bytes.append(QByteArray(size - bytes.size(), '\0'));
            return bytes;
        });
        auto cache = std::make_shared<MemoryTileCache>();
        view->tileLoader()->setCache(cache);
        view->tileLoader()->setRetryDelay(60000);
        QSignalSpy ready(view->tileLoader(), &BoviraNetworkTileProvider::tileReady);
        QSignalSpy failed(view->tileLoader(), &BoviraNetworkTileProvider::tileFailed);
        view->setTileLayer(tiles.layer());
        QTRY_COMPARE(ready.count() + failed.count(), visible.size());

        QCOMPARE(view->tileLoader()->contains(kLayer, large), shown);
        QCOMPARE(failed.count(), shown ? 0 : 1);
        if (!shown)
            QCOMPARE(failed.constFirst().at(1).value<TileId>(), large);
        const QString largeUrl = QUrl(tiles.layer().urlFor(large)).toString();
        QCOMPARE(cache->stored.contains(largeUrl), shown);
        QCOMPARE(cache->stores.size(), shown ? visible.size() : visible.size() - 1);
    }

    // A tile answer that states no length and runs past the bound while
    // this thread is busy: what waits unread is bounded, the sender is held
    // back, and the tile fails once the thread runs again.
    void aChunkedTilePastTheBoundIsDroppedWhileTheThreadIsBusy()
    {
        test::ChunkedFlood flood(BoviraNetworkTileProvider::kMaxAnswerBytes + test::kFloodMargin, test::kFloodStall);
        QVERIFY(flood.listening());
        BoviraNetworkTileProvider loader;
        loader.setRetryDelay(60000);
        QSignalSpy ready(&loader, &BoviraNetworkTileProvider::tileReady);
        QSignalSpy failed(&loader, &BoviraNetworkTileProvider::tileFailed);
        TileLayerSpec spec;
        spec.key = kLayer;
        spec.urlTemplate = flood.url(QStringLiteral("tiles/{z}/{x}/{y}.png")).toString();
        const TileId tile{15, 100, 200};
        loader.request(spec, {tile});
        QTRY_VERIFY_WITH_TIMEOUT(flood.requested(), 20000);

        QVERIFY(flood.waitUntilSentOrStalled()); // this thread busy meanwhile
        QVERIFY(!flood.sentEverything());
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        QCOMPARE(ready.count(), 0);
        QVERIFY(!loader.contains(kLayer, tile));
        QTRY_VERIFY_WITH_TIMEOUT(flood.clientClosed(), 20000);
        QVERIFY(!flood.sentEverything());
    }

    // No more requests run at once than the limit, and all tiles still come.
    void boundedInFlight()
    {
        TileServer tiles;
        QVERIFY(tiles.ready());
        auto view = shownView(QSize(600, 400), 15);
        QVERIFY(view);
        tiles.serveAround(view->camera(), 30);
        BoviraNetworkTileProvider *loader = view->tileLoader();
        loader->setMaxInFlight(2);
        int most = 0;
        connect(loader, &BoviraNetworkTileProvider::fetchStarted, this, [&most, loader] { most = std::max(most, loader->inFlight()); });
        QSignalSpy ready(loader, &BoviraNetworkTileProvider::tileReady);
        view->setTileLayer(tiles.layer());
        const qsizetype count = view->camera().visibleTiles(15).size();
        QTRY_COMPARE(ready.count(), count);
        QCOMPARE(most, 2);
        QCOMPARE(tiles.server().requests().size(), count);
    }

    // When the camera moves on, the requests of tiles no longer on screen
    // are aborted and those not yet sent are never sent.
    void staleRequestsCancelled()
    {
        TileServer tiles;
        QVERIFY(tiles.ready());
        auto view = shownView(QSize(600, 400), 15);
        QVERIFY(view);
        const QList<TileId> first = view->camera().visibleTiles(15);
        tiles.serve(first, 60000); // never answered within the test
        QSignalSpy started(view->tileLoader(), &BoviraNetworkTileProvider::fetchStarted);
        QSignalSpy aborted(view->tileLoader(), &BoviraNetworkTileProvider::fetchAborted);
        QSignalSpy ready(view->tileLoader(), &BoviraNetworkTileProvider::tileReady);
        view->setTileLayer(tiles.layer());
        QTRY_COMPARE(started.count(), BoviraNetworkTileProvider::kDefaultMaxInFlight);
        QTRY_COMPARE(tiles.server().requests().size(), BoviraNetworkTileProvider::kDefaultMaxInFlight);

        // Far away: the old requests go, the new tiles come.
        const GeoPoint elsewhere{-15.78, -47.93};
        view->moveTo(elsewhere, 15);
        const QList<TileId> second = view->camera().visibleTiles(15);
        tiles.serve(second);
        QTRY_COMPARE(ready.count(), second.size());
        QCOMPARE(aborted.count(), BoviraNetworkTileProvider::kDefaultMaxInFlight);
        for (const auto &arguments : std::as_const(aborted))
            QVERIFY(first.contains(arguments.at(1).value<TileId>()));
        for (const auto &arguments : std::as_const(ready))
            QVERIFY(second.contains(arguments.at(1).value<TileId>()));
        int firstRequested = 0;
        for (const TileId &tile : first)
            firstRequested += tiles.hits(tile);
        QCOMPARE(firstRequested, BoviraNetworkTileProvider::kDefaultMaxInFlight);
        QCOMPARE(view->tileLoader()->inFlight(), 0);
    }

    // A new base map (another key) replaces the layer and stops its
    // requests; the same key with a new template keeps what is loaded.
    void tileLayerKey()
    {
        TileServer tiles;
        QVERIFY(tiles.ready());
        auto view = shownView(QSize(600, 400), 15);
        QVERIFY(view);
        const QList<TileId> visible = view->camera().visibleTiles(15);
        tiles.serve(visible);
        QSignalSpy ready(view->tileLoader(), &BoviraNetworkTileProvider::tileReady);
        QSignalSpy aborted(view->tileLoader(), &BoviraNetworkTileProvider::fetchAborted);
        view->setTileLayer(tiles.layer(QStringLiteral("tiles-esri")));
        QTRY_COMPARE(ready.count(), visible.size());
        const qsizetype requests = tiles.server().requests().size();

        // A renewed session: same key, another query. Nothing is fetched.
        TileLayerSpec renewed = tiles.layer(QStringLiteral("tiles-esri"));
        renewed.urlTemplate.replace(kSecret, QStringLiteral("NOVA"));
        view->setTileLayer(renewed);
        QTest::qWait(30);
        QCOMPARE(tiles.server().requests().size(), requests);

        // Another base map, whose server is slow, then yet another: the
        // second's requests are aborted.
        tiles.serve(visible, 60000);
        view->setTileLayer(tiles.layer(QStringLiteral("tiles-osm")));
        QTRY_COMPARE(view->tileLoader()->inFlight(), BoviraNetworkTileProvider::kDefaultMaxInFlight);
        view->setTileLayer(tiles.layer(QStringLiteral("tiles-google")));
        QCOMPARE(aborted.count(), BoviraNetworkTileProvider::kDefaultMaxInFlight);
        for (const auto &arguments : std::as_const(aborted))
            QCOMPARE(arguments.at(0).toString(), QStringLiteral("tiles-osm"));
    }

    // A renewed session (same key, new template) reaches the requests still
    // waiting, and aborts none.
    void renewedTemplate()
    {
        TileServer tiles;
        QVERIFY(tiles.ready());
        auto view = shownView(QSize(600, 400), 15);
        QVERIFY(view);
        const QList<TileId> visible = view->camera().visibleTiles(15);
        tiles.serve(visible, 40);
        view->tileLoader()->setMaxInFlight(1);
        QSignalSpy ready(view->tileLoader(), &BoviraNetworkTileProvider::tileReady);
        QSignalSpy aborted(view->tileLoader(), &BoviraNetworkTileProvider::fetchAborted);
        view->setTileLayer(tiles.layer());
        QTRY_COMPARE(tiles.server().requests().size(), 1);
        TileLayerSpec renewed = tiles.layer();
        renewed.urlTemplate.replace(kSecret, QStringLiteral("NOVA"));
        view->setTileLayer(renewed);
        QTRY_COMPARE(ready.count(), visible.size());
        QCOMPARE(aborted.count(), 0);
        const QList<test::RecordedRequest> requests = tiles.server().requests();
        QCOMPARE(requests.size(), visible.size());
        QCOMPARE(requests.first().query.queryItemValue(QStringLiteral("key")), kSecret);
        for (qsizetype i = 1; i < requests.size(); ++i)
            QCOMPARE(requests.at(i).query.queryItemValue(QStringLiteral("key")), QStringLiteral("NOVA"));
    }

    // While the right tiles load, the loaded tiles of the zoom above stretch
    // in (zooming in) and those of the zoom below shrink in (zooming out).
    void lowerZoomStretchedIn()
    {
        TileServer tiles;
        QVERIFY(tiles.ready());
        auto view = shownView(QSize(600, 400), 14);
        QVERIFY(view);
        tiles.serve(view->camera().visibleTiles(14));
        QSignalSpy ready(view->tileLoader(), &BoviraNetworkTileProvider::tileReady);
        view->setTileLayer(tiles.layer());
        QTRY_COMPARE(ready.count(), view->camera().visibleTiles(14).size());

        // Zoom 15 never answers within the test.
        view->moveTo(kFarm, 15);
        tiles.serve(view->camera().visibleTiles(15), 60000);
        QImage picture = grabbed(*view);
        for (const QPoint at : {QPoint(300, 200), QPoint(10, 10), QPoint(590, 390)})
            QCOMPARE(picture.pixelColor(at), tileColour(TileId::containing(view->screenToGeo(at), 14)));

        // Zooming out: a view with zoom 15 loaded, moved to 14, whose tiles
        // do not come, shows the zoom-15 tiles shrunk.
        auto fresh = shownView(QSize(300, 200), 15);
        QVERIFY(fresh);
        tiles.serve(fresh->camera().visibleTiles(15));
        QSignalSpy freshReady(fresh->tileLoader(), &BoviraNetworkTileProvider::tileReady);
        fresh->setTileLayer(tiles.layer(QStringLiteral("other")));
        QTRY_COMPARE(freshReady.count(), fresh->camera().visibleTiles(15).size());
        tiles.serve(fresh->camera().withZoom(14).visibleTiles(14), 60000);
        fresh->moveTo(kFarm, 14);
        picture = grabbed(*fresh);
        for (const QPoint at : {QPoint(150, 100), QPoint(120, 90), QPoint(180, 110)})
            QCOMPARE(picture.pixelColor(at), tileColour(TileId::containing(fresh->screenToGeo(at), 15)));
    }

    // The tile cache is asked first: a hit costs no request; a miss is
    // fetched and stored; stored bytes that are no image are fetched again
    // and stored anew.
    void tileCache()
    {
        TileServer tiles;
        QVERIFY(tiles.ready());
        auto view = shownView(QSize(600, 400), 15);
        QVERIFY(view);
        const TileLayerSpec layer = tiles.layer();
        const QList<TileId> visible = view->camera().visibleTiles(15);
        tiles.serve(visible);
        auto cache = std::make_shared<MemoryTileCache>();
        const TileId cached = visible.at(0);
        const TileId corrupt = visible.at(1);
        const TileId missing = visible.at(2);
        for (const TileId &tile : visible) {
            if (tile != missing)
                cache->stored.insert(layer.urlFor(tile), tilePng(tile));
        }
        cache->stored.insert(layer.urlFor(corrupt), tilePng(corrupt).left(40));
        view->setTileCache(cache);
        QSignalSpy ready(view->tileLoader(), &BoviraNetworkTileProvider::tileReady);
        view->setTileLayer(layer);
        QTRY_COMPARE(ready.count(), visible.size());
        QCOMPARE(tiles.hits(cached), 0);
        QCOMPARE(tiles.hits(missing), 1);
        QCOMPARE(tiles.hits(corrupt), 1);
        QCOMPARE(tiles.server().requests().size(), 2);
        QCOMPARE(qsizetype(cache->lookups), visible.size());
        QCOMPARE(cache->stores.size(), 2);
        QCOMPARE(cache->stored.value(layer.urlFor(missing)), tilePng(missing));
        QCOMPARE(cache->stored.value(layer.urlFor(corrupt)), tilePng(corrupt));
        QCOMPARE(grabbed(*view).pixelColor(view->geoToScreen(kFarm).toPoint()), tileColour(cached));
    }

    // ------------------------------------------------------------ picture

    // The map as a page would show it: imagery, paddocks in a module, a
    // line, labels, a badge, lot pins and the attribution.
    void grab()
    {
        TileServer tiles;
        QVERIFY(tiles.ready());
        auto view = shownView(QSize(900, 600), 15.4);
        QVERIFY(view);
        tiles.serveAround(view->camera(), 0);
        for (int z = 14; z <= 16; ++z)
            tiles.serve(view->camera().withSize(QSizeF(1400, 1000)).visibleTiles(z), 0, [](const TileId &tile) {
                QImage image(256, 256, QImage::Format_RGB32);
                const int shade = (tile.x * 7 + tile.y * 13) % 5;
                image.fill(QColor(70 + shade * 6, 96 + shade * 5, 58 + shade * 3));
                QPainter painter(&image);
                painter.setPen(QColor(255, 255, 255, 40));
                painter.drawRect(0, 0, 255, 255);
                painter.drawText(QRect(0, 0, 256, 256), Qt::AlignCenter,
                                 QStringLiteral("%1/%2/%3").arg(tile.z).arg(tile.x).arg(tile.y));
                return png(image);
            });
        QSignalSpy ready(view->tileLoader(), &BoviraNetworkTileProvider::tileReady);
        view->setTileLayer(tiles.layer());
        view->setAttribution(QStringLiteral("Esri / Earthstar"));

        const MapCamera camera = view->camera();
        auto at = [&camera](double x, double y) { return camera.screenToGeo(QPointF(x, y)); };
        auto *shapes = new PolygonLayer(QStringLiteral("polygons"));
        MapPolygon module{QStringLiteral("m1"), {at(120, 80), at(780, 70), at(800, 520), at(100, 530)},
                          QColor(76, 175, 80, 31), QColor(76, 175, 80), 2, {}};
        MapPolygon p1{QStringLiteral("p1"), {at(140, 100), at(440, 95), at(450, 300), at(135, 310)},
                      QColor(33, 150, 243, 64), QColor(33, 150, 243), 2, {}};
        MapPolygon p2{QStringLiteral("p2"), {at(460, 95), at(760, 90), at(770, 300), at(470, 300)},
                      QColor(33, 150, 243, 115), Qt::white, 3.5, {}};
        MapPolygon sketch{QStringLiteral("sketch"), {at(150, 330), at(420, 340), at(380, 500), at(160, 505)},
                          QColor(76, 175, 80, 51), QColor(76, 175, 80), 2, {4, 3}};
        shapes->setPolygons({module, p1, p2, sketch});
        auto *lines = new PolylineLayer(QStringLiteral("lines"));
        lines->setPolylines({MapPolyline{QStringLiteral("cerca"), {at(480, 340), at(600, 420), at(760, 380)},
                                         QColor(255, 152, 0), 3, {}}});
        auto *labels = new MarkerLayer(QStringLiteral("labels"), [](QPainter &painter, const MapMarker &marker,
                                                                    const QRectF &box) {
            const QStringList lines = marker.data.toStringList();
            painter.setPen(QPen(QColor(lines.at(2)), 1.5));
            painter.setBrush(QColor(15, 23, 42, 215));
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 6, 6);
            QFont font = painter.font();
            font.setPixelSize(13);
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(box.adjusted(6, 3, -6, -box.height() / 2), Qt::AlignCenter, lines.at(0));
            font.setPixelSize(11);
            font.setBold(false);
            painter.setFont(font);
            painter.setPen(QColor(255, 255, 255, 190));
            painter.drawText(box.adjusted(6, box.height() / 2, -6, -3), Qt::AlignCenter, lines.at(1));
        });
        auto label = [&at](const QString &id, double x, double y, const QStringList &text, const QSizeF &size) {
            MapMarker marker;
            marker.id = id;
            marker.position = at(x, y);
            marker.size = size;
            marker.look = text.join(QLatin1Char('|'));
            marker.data = text;
            return marker;
        };
        labels->setMarkers({label(QStringLiteral("m1"), 450, 545, {QStringLiteral("Módulo Norte"),
                                                                  QStringLiteral("84.20 ha · 120 cab"),
                                                                  QStringLiteral("#4CAF50")},
                                  {140, 40}),
                            label(QStringLiteral("p1"), 290, 160, {QStringLiteral("Piquete 1"),
                                                                  QStringLiteral("21.05 ha · 45 cab"),
                                                                  QStringLiteral("#64B5F6")},
                                  {120, 36}),
                            label(QStringLiteral("p2"), 615, 160, {QStringLiteral("Piquete 2"),
                                                                  QStringLiteral("20.80 ha"), QStringLiteral("#64B5F6")},
                                  {120, 36})});
        auto *pins = new MarkerLayer(QStringLiteral("pins"), [](QPainter &painter, const MapMarker &marker,
                                                                const QRectF &box) {
            const bool locked = marker.data.toBool();
            painter.setPen(QPen(locked ? QColor(0xB4, 0x53, 0x09) : QColor(0x94, 0xA3, 0xB8), 1.5));
            painter.setBrush(QColor(248, 250, 252));
            painter.drawRoundedRect(box.adjusted(2, 4, -6, -6), 8, 8);
            QFont font = painter.font();
            font.setPixelSize(13);
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(QColor(0x2B, 0x9F, 0xD9));
            painter.drawText(QRectF(box.left() + 4, box.top() + 8, 26, 24), Qt::AlignRight | Qt::AlignVCenter,
                             QStringLiteral("12"));
            painter.setPen(QColor(0x94, 0xA3, 0xB8));
            painter.drawText(QRectF(box.left() + 30, box.top() + 8, 8, 24), Qt::AlignCenter, QStringLiteral("·"));
            painter.setPen(QColor(0xE8, 0x91, 0xB8));
            painter.drawText(QRectF(box.left() + 38, box.top() + 8, 24, 24), Qt::AlignLeft | Qt::AlignVCenter,
                             QStringLiteral("30"));
            painter.setPen(Qt::NoPen);
            painter.setBrush(locked ? QColor(254, 243, 199) : QColor(241, 245, 249));
            painter.drawEllipse(QRectF(box.right() - 18, box.bottom() - 18, 16, 16));
        });
        MapMarker lot1;
        lot1.id = QStringLiteral("lot1");
        lot1.position = at(330, 240);
        lot1.size = {68, 48};
        lot1.look = QStringLiteral("unlocked");
        lot1.data = false;
        lot1.draggable = true;
        MapMarker lot2 = lot1;
        lot2.id = QStringLiteral("lot2");
        lot2.position = at(560, 240);
        lot2.look = QStringLiteral("locked");
        lot2.data = true;
        pins->setMarkers({lot1, lot2});
        auto *badges = new WidgetMarkerLayer(QStringLiteral("badges"));
        auto *badge = new QLabel(QStringLiteral("♂ 12   ♀ 30"));
        badge->setAlignment(Qt::AlignCenter);
        badge->setFixedSize(72, 28);
        badge->setStyleSheet(QStringLiteral("background: rgba(15,23,42,215); color: white; border-radius: 8px;"));
        badges->setMarkers({WidgetMarker{QStringLiteral("b1"), at(290, 205), badge, {0.5, 0.5}, true}});

        QTRY_COMPARE(ready.count(), view->camera().visibleTiles(15).size());
        const QImage bare = grabbed(*view);
        view->addLayer(shapes);
        view->addLayer(lines);
        view->addLayer(labels);
        view->addLayer(badges);
        view->addLayer(pins);

        const QImage picture = grabbed(*view);
        // The paddock's fill lies over the imagery, the pin over the
        // paddock, the badge widget over both; outside the module the
        // imagery shows as it was.
        QVERIFY(picture.pixelColor(200, 280) != bare.pixelColor(200, 280));
        QCOMPARE(picture.pixelColor(40, 40), bare.pixelColor(40, 40));
        QCOMPARE(picture.pixelColor(330, 240), QColor(248, 250, 252));
        QVERIFY(badge->isVisible());
        QCOMPARE(QRectF(badge->geometry()).center(), QPointF(290, 205));
        // The attribution's light box at the bottom right.
        QVERIFY(picture.pixelColor(897, 597).lightness() > 200);
        QVERIFY(bare.pixelColor(897, 597).lightness() > 200);
        QVERIFY(picture.pixelColor(897, 570).lightness() < 150);
        QVERIFY(test::saveGrab(*view, QStringLiteral("map_view")));
    }
};

QTEST_MAIN(TestMapView)
#include "tst_map_view.moc"
