// Times the map view's painting and its tiles. A frame of 1280 x 800 is
// painted offscreen into an image with 1,000 paddock polygons, 1,000 paddock
// labels and 500 lot pins over tiles already loaded, at zoom 12 (the whole
// farm on screen) and at zoom 17 (a few paddocks): panning frames, which
// reuse the projected outlines and the label pictures, and zooming frames,
// which project the visible outlines again. The plain baseline paints the
// same frame the direct way: every vertex projected on every frame, every
// label's text and every pin drawn on every frame, nothing culled. Then a
// tile that is in the disk cache (read from a file on a worker, decoded on a
// worker) is timed from the camera move that asks for it until a frame with
// it is painted. Targets: a frame under 16 ms, a cached tile under 5 ms. Run
// offscreen, in a Release build.

#include "bench_support.h"
#include "ui/widgets/map/map_view.h"
#include "ui/widgets/map/network_tile_provider.h"

#include <QApplication>
#include <QBuffer>
#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <cstdio>
#include <numbers>

using namespace bovira;
using namespace bovira::mapview;

namespace {

// 40 columns by 25 rows give the 1,000 paddocks. With a pin on each even-numbered one, that is
// exactly kPins, so changing one of these counts can leave the others out of step.
constexpr int kColumns = 40;
constexpr int kRows = 25;
constexpr int kPins = 500;
// The pitch is larger than the side, so neighbouring paddocks stay at least 100 m apart and their
// outlines never overlap.
constexpr double kPitchMetres = 800;
constexpr double kSideMetres = 700;
// The zooming run climbs 0.002 per frame, so 60 frames end at +0.12, the same offset main fills
// the cache for. Raising this count means widening that fill too. The shorter runs use a third of
// it, 20 frames.
constexpr int kFrames = 60;
constexpr int kTileRounds = 40;
constexpr double kFrameTargetMs = 16.0;
constexpr double kTileTargetMs = 5.0;
// A frame fills the window.
constexpr QSize kFrameSize = kWindowSize;
const GeoPoint kCentre{-20.4697, -54.6201};
// The view's tile layer and the direct lookups in the tile loader must use the same key, or the
// lookups would miss tiles that are loaded.
const QString kLayerKey = QStringLiteral("tiles-esri");

// Flat-earth step: 111,320 m per degree of latitude, and a degree of longitude shrunk by the
// cosine of the starting latitude. From kCentre, 800 m north is about 0.00719 degrees and 800 m
// east about 0.00767. It suits short distances away from the poles, where the cosine nears zero.
GeoPoint moved(const GeoPoint &from, double eastMetres, double northMetres)
{
    const double latitude = from.latitude + northMetres / 111320.0;
    const double longitude =
        from.longitude + eastMetres / (111320.0 * std::cos(from.latitude * std::numbers::pi / 180.0));
    return {latitude, longitude};
}

struct LabelText
{
    QString title;
    QString subtitle;
};

struct PinText
{
    int males = 0;
    int females = 0;
    bool locked = false;
};

struct Farm
{
    QList<MapPolygon> paddocks;
    QList<MapMarker> labels;
    QList<MapMarker> pins;
};

// 40 x 25 paddocks of about 700 m with eight slightly irregular corners,
// each with its label, and a lot pin on every second paddock.
Farm makeFarm()
{
    // The fixed seed makes each run paint the same farm, so timings can be compared between runs.
    // The draws happen in sequence, so adding or reordering one changes everything generated after
    // it.
    QRandomGenerator random(23);
    Farm farm;
    int number = 0;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            ++number;
            // Centres the grid on kCentre, with row 0 in the north. Column 0 lies (0 - 19.5) * 800
            // = 15,600 m to the west and row 0 lies 12 * 800 = 9,600 m to the north.
            const GeoPoint centre =
                moved(kCentre, (column - (kColumns - 1) / 2.0) * kPitchMetres, ((kRows - 1) / 2.0 - row) * kPitchMetres);
            MapPolygon paddock;
            paddock.id = QStringLiteral("p%1").arg(number);
            for (int corner = 0; corner < 8; ++corner) {
                // The half step puts corners at 22.5, 67.5 degrees and so on, which gives the
                // octagon flat sides facing its neighbours.
                const double angle = (corner + 0.5) * std::numbers::pi / 4.0;
                // Dividing by cos(22.5°) turns the half side of 350 m into a corner distance of
                // about 379 m. The random factor then only shortens it, down to about 341 m, so no
                // corner passes the 700 m square.
                const double reach = kSideMetres / 2.0 / std::cos(std::numbers::pi / 8.0)
                                     * (0.9 + 0.1 * random.generateDouble());
                paddock.points.append(moved(centre, reach * std::cos(angle), reach * std::sin(angle)));
            }
            // Every seventh paddock gets a denser fill and a wider white outline, so the layer has
            // to handle more than one style.
            paddock.fillColor = QColor(33, 150, 243, number % 7 == 0 ? 115 : 64);
            paddock.strokeColor = number % 7 == 0 ? QColor(Qt::white) : QColor(33, 150, 243);
            paddock.strokeWidth = number % 7 == 0 ? 3.5 : 2;
            farm.paddocks.append(paddock);

            // The nominal square is 49 ha. The factor brings the printed area to between 41.65 and
            // 46.55 ha; it is label text only and is not measured from the outline.
            const double area = kSideMetres * kSideMetres / 10000.0 * (0.85 + 0.1 * random.generateDouble());
            const int head = int(random.bounded(0, 80));
            MapMarker label;
            label.id = paddock.id;
            label.position = centre;
            label.size = {120, 36};
            const LabelText text{QStringLiteral("Piquete %1").arg(number),
                                 QStringLiteral("%1 ha · %2 cab").arg(area, 0, 'f', 2).arg(head)};
            // The look holds both texts that paintLabel draws, so labels with equal looks have
            // equal pictures. Anything new that paintLabel reads from data belongs here too.
            label.look = text.title + QLatin1Char('|') + text.subtitle;
            // The order matters: paintLabel takes entry 0 as the title and entry 1 as the
            // subtitle.
            label.data = QVariant::fromValue(QStringList{text.title, text.subtitle});
            farm.labels.append(label);

            if (farm.pins.size() < kPins && number % 2 == 0) {
                MapMarker pin;
                pin.id = QStringLiteral("lot%1").arg(number);
                // 180 m south of the centre is still inside the paddock, and keeps the pin's
                // anchor off the label's.
                pin.position = moved(centre, 0, -180);
                pin.size = {68, 48};
                // A braced list is evaluated left to right, so males are drawn before females and
                // the seed gives the same pins every time. Only even numbers reach this line, so a
                // locked pin falls on each multiple of 18.
                const PinText counts{int(random.bounded(0, 40)), int(random.bounded(0, 40)), number % 9 == 0};
                pin.look = QStringLiteral("%1/%2/%3").arg(counts.males).arg(counts.females).arg(counts.locked);
                pin.data = QVariantList{counts.males, counts.females, counts.locked};
                pin.draggable = true;
                farm.pins.append(pin);
            }
        }
    }
    return farm;
}

// Leaves its pen, brush and font set on the painter, so a caller that draws more afterwards must
// save and restore around it, as paintPlain does.
void paintLabel(QPainter &painter, const MapMarker &marker, const QRectF &box)
{
    const QStringList lines = marker.data.toStringList();
    painter.setPen(QPen(QColor(0x64, 0xB5, 0xF6), 1.5));
    painter.setBrush(QColor(15, 23, 42, 215));
    // The 1.5 pixel pen reaches 0.75 pixels beyond the rectangle, so the inset of 1 keeps the
    // border inside the box.
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 6, 6);
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The title takes the upper half and the subtitle the lower. In a 36 pixel high box that is 2
    // to 18 and 18 to 34, so the two lines cannot overlap.
    painter.drawText(box.adjusted(6, 2, -6, -box.height() / 2), Qt::AlignCenter, lines.at(0));
    font.setPixelSize(10);
    font.setBold(false);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 190));
    painter.drawText(box.adjusted(6, box.height() / 2, -6, -2), Qt::AlignCenter, lines.at(1));
}

void paintPin(QPainter &painter, const MapMarker &marker, const QRectF &box)
{
    // Reads the list by position: males, females, locked, in the order makeFarm stores them.
    const QVariantList values = marker.data.toList();
    const bool locked = values.at(2).toBool();
    painter.setPen(QPen(locked ? QColor(0xB4, 0x53, 0x09) : QColor(0x94, 0xA3, 0xB8), 1.5));
    painter.setBrush(QColor(248, 250, 252));
    // The larger inset at the right and bottom leaves room for the round badge. In a 68 x 48 box
    // the body spans 2 to 62 across and 4 to 42 down, while the badge spans 50 to 66 and 30 to 46.
    painter.drawRoundedRect(box.adjusted(2, 4, -6, -6), 8, 8);
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0x2B, 0x9F, 0xD9));
    painter.drawText(QRectF(box.left() + 4, box.top() + 8, 26, 24), Qt::AlignRight | Qt::AlignVCenter,
                     values.at(0).toString());
    painter.setPen(QColor(0xE8, 0x91, 0xB8));
    painter.drawText(QRectF(box.left() + 38, box.top() + 8, 24, 24), Qt::AlignLeft | Qt::AlignVCenter,
                     values.at(1).toString());
    // The badge is drawn last so that it covers the body's lower right corner, and without a pen
    // so that it stays within its 16 pixels.
    painter.setPen(Qt::NoPen);
    painter.setBrush(locked ? QColor(254, 243, 199) : QColor(241, 245, 249));
    painter.drawEllipse(QRectF(box.right() - 18, box.bottom() - 18, 16, 16));
}

// Satellite-like tile bytes: a JPEG of noise, different for every tile.
QByteArray tileBytes(const TileId &tile)
{
    QImage image(256, 256, QImage::Format_RGB32);
    QRandomGenerator random(quint32(tile.x * 7919 + tile.y * 104729 + tile.z));
    for (int y = 0; y < 256; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < 256; ++x) {
            // One shade moves all three channels together, so the noise varies in brightness
            // around a dull green: from (60, 85, 50) at shade 0 to (99, 124, 69) at shade 39.
            const int shade = int(random.bounded(0, 40));
            line[x] = qRgb(60 + shade, 85 + shade, 50 + shade / 2);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return bytes;
}

// A disk cache as the map's own works: one file per tile URL, read and
// written on a worker.
class DiskTileCache : public TileCache
{
public:
    explicit DiskTileCache(const QString &folder)
        : m_folder(folder)
    {
    }

    // The URL is taken by value because a coroutine keeps its own copy of such a parameter,
    // whereas a reference could dangle once the coroutine is suspended.
    QCoro::Task<std::optional<QByteArray>> lookup(QUrl url) override
    {
        const QString path = fileFor(url);
        // The worker captures only the path, not this object. A file that cannot be opened is a
        // miss, while an empty file counts as a hit with no bytes.
        QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([path]() -> std::optional<QByteArray> {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return std::nullopt;
            return file.readAll();
        });
        // Suspends until the worker has finished, so the calling thread goes on handling events
        // during the read.
        co_return co_await reading;
    }

    // Returns before the bytes are on disk. The discarded future does not block and nothing
    // reports the outcome; put is the version to use when the file must be there on return.
    void store(const QUrl &url, const QByteArray &bytes) override
    {
        const QString path = fileFor(url);
        (void)QtConcurrent::run([path, bytes] {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes);
        });
    }

    // Writes on the calling thread, and the file is closed when the function returns, so a later
    // lookup reads the complete tile. fillCache relies on this.
    void put(const QUrl &url, const QByteArray &bytes)
    {
        QFile file(fileFor(url));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

private:
    // The hash turns any URL into 40 hexadecimal characters, with no slashes or other characters
    // awkward in a file name. Reading and writing must both go through here, or a stored tile
    // would not be found.
    QString fileFor(const QUrl &url) const
    {
        return m_folder + QLatin1Char('/')
               + QString::fromLatin1(QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha1).toHex());
    }

    QString m_folder;
};

// fillCache and the views build their URLs from this one specification. Were they to differ, the
// file names would differ as well and each lookup would miss.
TileLayerSpec tileLayer()
{
    TileLayerSpec spec;
    spec.key = kLayerKey;
    // Nothing listens there: every tile must come from the cache.
    spec.urlTemplate = QStringLiteral("http://127.0.0.1:9/tile/{z}/{y}/{x}");
    // paintPlain repeats this limit as a literal 19, so the two must change together for both ways
    // of painting to use the same tiles.
    spec.maxNativeZoom = 19;
    return spec;
}

// Puts in the cache every tile that the camera, and the camera panned by up
// to `reach` pixels, shows.
void fillCache(DiskTileCache &cache, const MapCamera &camera, double reach)
{
    const TileLayerSpec spec = tileLayer();
    // The reach is added on both sides, hence twice: with 40 pixels, a 1280 x 800 camera becomes
    // 1360 x 880.
    const MapCamera wide = camera.withSize(camera.size() + QSizeF(2 * reach, 2 * reach));
    const int z = camera.tileZoom(spec.minNativeZoom, spec.maxNativeZoom);
    for (const TileId &tile : wide.visibleTiles(z))
        cache.put(QUrl(spec.urlFor(tile.wrapped())), tileBytes(tile.wrapped()));
}

// Runs the event loop until every tile the view shows is in memory.
bool waitForTiles(MapView &view)
{
    const TileLayerSpec spec = tileLayer();
    // Zoom and visible tiles are worked out again at each check, so the answer follows the view's
    // current camera. The result tells the caller whether the tiles came in before the 10 second
    // limit.
    return spinUntil(
        [&view, &spec] {
            const int z = view.camera().tileZoom(spec.minNativeZoom, spec.maxNativeZoom);
            bool all = true;
            for (const TileId &tile : view.camera().visibleTiles(z))
                all = all && view.tileLoader()->contains(spec.key, tile.wrapped());
            return all;
        },
        10000);
}

// Lets the zoom come to rest.
void settle(MapView &view)
{
    spinUntil([&view] { return !view.isZoomInMotion(); }, 2000);
}

// Only the painting is timed, with the painter's creation and end included. Waiting for tiles or
// for the zoom to rest is left to the caller.
double paintFrame(MapView &view, QImage &image)
{
    QElapsedTimer clock;
    clock.start();
    QPainter painter(&image);
    view.paintMap(painter);
    painter.end();
    return msSince(clock);
}

// The same frame painted the direct way, for comparison.
double paintPlain(MapView &view, const Farm &farm, QImage &image)
{
    QElapsedTimer clock;
    clock.start();
    const MapCamera camera = view.camera();
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0xE5, 0xE7, 0xEB));
    const int z = camera.tileZoom(0, 19);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const TileId &tile : camera.visibleTiles(z)) {
        // A tile that is not in memory comes back as a null image and leaves the grey background
        // showing.
        const QImage tileImage = view.tileLoader()->image(kLayerKey, tile.wrapped());
        if (!tileImage.isNull())
            painter.drawImage(camera.tileScreenRect(tile), tileImage);
    }
    // Switched on only after the tiles, since smoothed edges could let the background show through
    // between neighbouring tiles.
    painter.setRenderHint(QPainter::Antialiasing);
    for (const MapPolygon &paddock : farm.paddocks) {
        QPolygonF outline;
        for (const GeoPoint &point : paddock.points)
            outline.append(camera.geoToScreen(point));
        painter.setPen(QPen(paddock.strokeColor, paddock.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(paddock.fillColor);
        painter.drawPolygon(outline);
    }
    // Labels come first and pins on top of them, the same order in which timeFrames adds the
    // layers. The list's address then decides which paint function applies.
    for (const QList<MapMarker> *markers : {&farm.labels, &farm.pins}) {
        for (const MapMarker &marker : *markers) {
            const QPointF at = camera.geoToScreen(marker.position);
            painter.save();
            // Moves the origin so that the middle of the box lands on the marker's position: a 120
            // x 36 label is shifted by 60 and 18 pixels.
            painter.translate(at - QPointF(marker.size.width() / 2, marker.size.height() / 2));
            if (markers == &farm.labels)
                paintLabel(painter, marker, QRectF(QPointF(0, 0), marker.size));
            else
                paintPin(painter, marker, QRectF(QPointF(0, 0), marker.size));
            painter.restore();
        }
    }
    painter.end();
    return msSince(clock);
}

struct FrameFigures
{
    double first = 0;
    // The panning and zooming frames' parts: tiles alone, then what each
    // layer adds.
    struct Parts
    {
        // The median with all three layers hidden. The other parts are medians with a single layer
        // shown minus this one, so they are estimates that need not add up to a full frame, and
        // noise can push a small one below zero.
        double tiles = 0;
        double polygons = 0;
        double labels = 0;
        double pins = 0;
    };
    Parts panningParts;
    Parts zoomingParts;
    Timings panning;
    Timings zooming;
    Timings settled;
    Timings aside;
    Timings plain;
    int polygons = 0;
    int labels = 0;
    int pins = 0;
};

// Runs the whole series at one zoom. The view must already have its tile cache and tile layer, and
// the order matters: tiles are loaded before any clock starts, and each series begins from a known
// camera and settle delay.
FrameFigures timeFrames(MapView &view, const Farm &farm, PolygonLayer &paddocks, MarkerLayer &labels,
                        MarkerLayer &pins, double zoom, QImage &image)
{
    FrameFigures figures;
    view.moveTo(kCentre, zoom);
    if (!waitForTiles(view))
        std::fprintf(stderr, "tiles at zoom %.0f did not all load\n", zoom);
    settle(view);
    // The first frame with the layers: at the first zoom nothing of them
    // has been painted before.
    if (!view.layer(paddocks.key())) {
        // Skipped on the second call, when the layers are already in the view. The figure called
        // first is then the first frame at that zoom, not the first the layers ever painted.
        view.addLayer(&paddocks);
        view.addLayer(&labels);
        view.addLayer(&pins);
    }
    figures.first = paintFrame(view, image);
    figures.polygons = paddocks.lastPainted();
    figures.labels = labels.lastPainted();
    figures.pins = pins.lastPainted();
    // Panning: back and forth by up to 20 pixels over the loaded tiles.
    for (int frame = 0; frame < kFrames; ++frame) {
        // The step goes +10, +10, -10, -10, so the offset runs 10, 20, 10, 0 and then repeats. It
        // stays inside the 40 pixel margin main puts in the cache.
        const double dx = (frame % 4 < 2 ? 1 : -1) * 10.0;
        view.moveTo(view.camera().pannedBy(QPointF(dx, dx / 2)).center(), zoom);
        figures.panning.ms.push_back(paintFrame(view, image));
    }
    // Zooming: a new zoom every frame, as under a pinch.
    for (int frame = 0; frame < kFrames; ++frame) {
        view.moveTo(kCentre, zoom + 0.002 * (frame + 1));
        figures.zooming.ms.push_back(paintFrame(view, image));
    }
    // Settled: a frame at a new zoom that has come to rest, which shows
    // the stretched picture and asks for a new one; then the time until
    // the new picture, painted on a worker, is in.
    view.setZoomSettleDelay(0);
    for (int frame = 0; frame < kFrames / 3; ++frame) {
        // Twenty different zooms from +0.1 down to +0.062, so each frame differs from the one
        // before and stays within the range used by the zooming run.
        view.moveTo(kCentre, zoom + 0.1 - 0.002 * frame);
        // Gives the event loop a turn so that, with the delay at zero, the zoom can come to rest
        // before the frame is painted.
        QApplication::processEvents();
        figures.settled.ms.push_back(paintFrame(view, image));
        // With fewer shapes than the layer's minimum there is no picture to wait for. The list
        // then stays empty and report leaves its line out.
        if (paddocks.lastPainted() < ShapeLayer::kPictureMinShapes)
            continue;
        QElapsedTimer clock;
        clock.start();
        // Events must keep running here for the worker's result to be delivered. After 5 seconds
        // the wait ends and the elapsed time is still recorded.
        while (!paddocks.hasPictureAt(view.camera()) && clock.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        figures.aside.ms.push_back(msSince(clock));
    }
    // The later zooming frames have to run under the same delay as the earlier ones for their
    // parts to be comparable.
    view.setZoomSettleDelay(MapView::kDefaultZoomSettleMs);
    view.moveTo(kCentre, zoom);
    settle(view);
    // paintPlain keeps nothing from one frame to the next, so the camera can stand still and each
    // frame still does the full work.
    for (int frame = 0; frame < kFrames / 3; ++frame)
        figures.plain.ms.push_back(paintPlain(view, farm, image));

    const QList<MapLayer *> layers{&paddocks, &labels, &pins};
    auto parts = [&](bool zooming) {
        // Shows one layer, or none for a null pointer, which matches no entry in the list, and
        // returns the median frame time.
        auto alone = [&](MapLayer *shown) {
            for (MapLayer *layer : layers)
                layer->setVisible(layer == shown);
            view.moveTo(kCentre, zoom);
            settle(view);
            // An untimed frame, so that work done once after a layer is shown does not enter the
            // figures.
            paintFrame(view, image);
            Timings timings;
            for (int frame = 0; frame < kFrames / 3; ++frame) {
                if (zooming)
                    view.moveTo(kCentre, zoom + 0.002 * (frame + 1));
                else
                    view.moveTo(view.camera().pannedBy(QPointF(frame % 2 ? 10 : -10, 0)).center(), zoom);
                timings.ms.push_back(paintFrame(view, image));
            }
            return timings.median();
        };
        FrameFigures::Parts result;
        result.tiles = alone(nullptr);
        result.polygons = alone(&paddocks) - result.tiles;
        result.labels = alone(&labels) - result.tiles;
        result.pins = alone(&pins) - result.tiles;
        return result;
    };
    figures.panningParts = parts(false);
    figures.zoomingParts = parts(true);
    // The next call does not add the layers again, so they must be left visible for it.
    for (MapLayer *layer : layers)
        layer->setVisible(true);
    return figures;
}

void report(double zoom, const FrameFigures &figures)
{
    std::printf("zoom %.0f: %d polygons, %d labels, %d pins on screen\n", zoom, figures.polygons, figures.labels,
                figures.pins);
    std::printf("  %-44s %7.2f ms\n", "first frame with the layers", figures.first);
    printTimings("panning frame", 44, figures.panning, kFrameTargetMs);
    std::printf("    %-42s tiles %.2f, polygons %.2f, labels %.2f, pins %.2f ms\n", "of which",
                figures.panningParts.tiles, figures.panningParts.polygons, figures.panningParts.labels,
                figures.panningParts.pins);
    printTimings("zooming frame (picture stretched)", 44, figures.zooming, kFrameTargetMs);
    std::printf("    %-42s tiles %.2f, polygons %.2f, labels %.2f, pins %.2f ms\n", "of which",
                figures.zoomingParts.tiles, figures.zoomingParts.polygons, figures.zoomingParts.labels,
                figures.zoomingParts.pins);
    printTimings("frame at a settled new zoom", 44, figures.settled, kFrameTargetMs);
    if (!figures.aside.ms.empty())
        printTimings("  sharp picture painted aside, in after", 44, figures.aside);
    std::printf("  %-44s %7.2f ms median\n", "baseline: everything painted directly", figures.plain.median());
    // Above 1 the view is faster than direct painting: medians of 40 ms and 5 ms would print 8.0.
    std::printf("  ratio baseline / panning frame: %.1f\n", figures.plain.median() / figures.panning.median());
}

// From the camera move that asks for a tile held in the disk cache until a
// frame with it is painted, for tiles never loaded before.
Timings timeCachedTiles(DiskTileCache &cache, QImage &image)
{
    // A view of its own starts with no tiles in memory and without the farm's layers, so the time
    // covers the tile's path alone.
    MapView view;
    view.resize(kFrameSize);
    view.show();
    // The empty deleter keeps the shared pointer from destroying a cache that lives on main's
    // stack. The cache must therefore outlive each view that uses it; in main it is declared
    // before the view for that reason.
    view.setTileCache(std::shared_ptr<TileCache>(&cache, [](TileCache *) {}));
    view.setTileLayer(tileLayer());
    QApplication::processEvents();
    Timings timings;
    for (int round = 0; round < kTileRounds; ++round) {
        // Places 30 km apart, so that no tile is in memory already.
        const GeoPoint place = moved(kCentre, 30000.0 * (round + 1), -20000.0 * (round % 5));
        // The files are written before the clock starts, so only reading, decoding and painting
        // are timed.
        fillCache(cache, MapCamera(place, 15, QSizeF(kFrameSize)), 0);
        const TileId wanted = TileId::containing(place, 15);
        QEventLoop loop;
        // Connected before the camera moves so that the signal cannot be missed. With the loop as
        // context object, the connection ends with the round instead of piling up on the loader.
        QObject::connect(view.tileLoader(), &BoviraNetworkTileProvider::tileReady, &loop,
                         [&loop, wanted](const QString &, const TileId &tile) {
                             if (tile == wanted)
                                 loop.quit();
                         });
        bool timedOut = false;
        // The loop is the context here too, so a timer left over from a quick round is dropped
        // with it and cannot touch the dead local variables.
        QTimer::singleShot(5000, &loop, [&loop, &timedOut] {
            timedOut = true;
            loop.quit();
        });
        QElapsedTimer clock;
        clock.start();
        view.moveTo(place, 15);
        // If the tile is already in memory after the move, its signal may have passed, and
        // starting the loop would then wait for the timeout.
        if (!view.tileLoader()->contains(kLayerKey, wanted))
            loop.exec();
        if (timedOut)
            std::fprintf(stderr, "round %d: no tile within 5 s (in memory: %d, waiting %d, in flight %d)\n", round,
                         int(view.tileLoader()->contains(kLayerKey, wanted)), view.tileLoader()->waiting(),
                         view.tileLoader()->inFlight());
        if (!view.tileLoader()->contains(kLayerKey, wanted)) {
            std::fprintf(stderr, "the cached tile did not arrive\n");
            // The round adds no sample, so the number of tiles printed at the end can be lower
            // than kTileRounds.
            continue;
        }
        QPainter painter(&image);
        view.paintMap(painter);
        painter.end();
        timings.ms.push_back(msSince(clock));
    }
    return timings;
}

} // namespace

// Returns 0 when the targets are met, 1 when one is missed and 2 when there is no temporary
// folder, so a script can act on the result.
int main(int argc, char *argv[])
{
    BenchApplication app(argc, argv);
    // Declared first so that it is destroyed last: the folder and its tiles are removed only after
    // the cache and the view are gone.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    DiskTileCache cache(folder.path());

    const Farm farm = makeFarm();
    MapView view;
    view.resize(kFrameSize);
    view.show();
    QApplication::processEvents();
    for (double zoom : {12.0, 17.0}) {
        fillCache(cache, MapCamera(kCentre, zoom, QSizeF(kFrameSize)), 40);
        // 0.12 is where the zooming run ends. Both ends are filled because the visible tiles, and
        // possibly their zoom level, depend on the camera's zoom.
        fillCache(cache, MapCamera(kCentre, zoom + 0.12, QSizeF(kFrameSize)), 40);
    }
    view.setTileCache(std::shared_ptr<TileCache>(&cache, [](TileCache *) {}));
    view.setTileLayer(tileLayer());
    view.setAttribution(QStringLiteral("Esri / Earthstar"));

    QElapsedTimer setUp;
    // Covers creating the layers and handing them their shapes. Adding them to the view happens
    // later, in timeFrames.
    setUp.start();
    auto *paddocks = new PolygonLayer(QStringLiteral("paddocks"));
    paddocks->setPolygons(farm.paddocks);
    auto *labels = new MarkerLayer(QStringLiteral("labels"), paintLabel);
    labels->setMarkers(farm.labels);
    auto *pins = new MarkerLayer(QStringLiteral("pins"), paintPin);
    pins->setMarkers(farm.pins);
    const double setUpMs = msSince(setUp);

    // Premultiplied ARGB is a format QPainter blends into directly, so translucent fills are not
    // slowed by converting pixels.
    QImage image(kFrameSize, QImage::Format_ARGB32_Premultiplied);
    std::printf("map frame %dx%d: %lld paddock polygons, %lld labels, %lld lot pins (layers set in %.2f ms)\n",
                kFrameSize.width(), kFrameSize.height(), qint64(farm.paddocks.size()), qint64(farm.labels.size()),
                qint64(farm.pins.size()), setUpMs);
    bool met = true;
    for (double zoom : {12.0, 17.0}) {
        const FrameFigures figures = timeFrames(view, farm, *paddocks, *labels, *pins, zoom, image);
        report(zoom, figures);
        // Medians decide, so a single slow frame does not fail the run. The first frame, the
        // picture painted aside and the baseline are printed but not judged.
        met = met && figures.panning.median() < kFrameTargetMs && figures.zooming.median() < kFrameTargetMs
              && figures.settled.median() < kFrameTargetMs;
    }

    const Timings tiles = timeCachedTiles(cache, image);
    std::printf("cached tile, from the camera move to a frame with it (%lld tiles)\n", qint64(tiles.ms.size()));
    printTimings("disk cache, decode, paint", 44, tiles, kTileTargetMs);
    // The check for an empty list makes the run fail when no tile arrived at all, whatever the
    // median of nothing would be.
    met = met && tiles.median() < kTileTargetMs && !tiles.ms.empty();
    return met ? 0 : 1;
}
