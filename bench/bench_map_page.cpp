// The farm map page over a large farm: 1,000 paddocks in 20 modules and 500
// lots (4,000 animals), offscreen at 1280 x 800.
//
//   (a) opening the page: from making it to its first frame on screen (the
//       base map set up against the fake server, the rows read, the lots,
//       labels, badges and pins built, and one full paint of the window).
//       The baseline is the bare part of it: the rows read and the lots
//       grouped, without any page. Target: under 300 ms.
//   (b) dragging a pin: one mouse move on the map view, handled and painted
//       (the view moves the pin; the window repainted at once), against a
//       repaint with nothing moved, both over the map at rest (its tiles in,
//       the pictures of its shapes painted). Target: within a frame (16.7 ms).
//   (c) zooming over the whole farm (500 lots on 1,000 paddocks), frame by
//       frame at 60 frames a second: wheel notches in quick succession in
//       and out across zoom 12.2 to 15, single notches each left to settle
//       near 13 and 14, and animated zooms between 12.5 and 14.5. A frame is
//       its input (a notch, a step of the animation, or none), the events
//       then due (the zoom settling, the marks placed again) and one paint
//       of the map (the one those events asked for, or else a repaint, as a
//       window paints once a frame); the frames run from each zoom's first input until well after
//       it has settled. Targets: no frame over 33 ms, the median under
//       16.7 ms. The baseline is a frame with nothing to do (the map
//       repainted). The marks where each zoom comes to rest are summed up in
//       a checksum, the same for any build that places them alike.
//       "--zoom-only" runs this part alone (after one opening of the page),
//       "--rounds N" measures it N times (3).
//
// Tiles come from a loopback server and arrive after the first frame. Build
// in Release and run by hand; a missed target is printed, not turned into a
// failed exit.

#include "bench_args.h"
#include "bench_support.h"
#include "data/auth/session_service.h"
#include "data/db/app_database.h"
#include "data/map/google_tiles_service.h"
#include "data/map/map_geometry.h"
#include "data/map/stocking.h"
#include "support/app_fixture.h"
#include "support/run_task.h"
#include "ui/map_page.h"
#include "ui/widgets/map/map_layers.h"
#include "ui/widgets/map/map_view.h"
#include "ui/widgets/map/network_tile_provider.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using namespace bovira;
using namespace bovira::db;

namespace {

constexpr int kModules = 20;
constexpr int kColumns = 40; // paddocks per row of the grid
constexpr int kPaddocks = 1000;
constexpr int kSingleLotPaddocks = 400;
constexpr int kTwoLotPaddocks = 50; // 400 + 2 x 50 = 500 lots
constexpr int kAnimalsPerLot = 8;
constexpr double kCell = 0.004; // degrees, about 44 ha
constexpr double kWest = -54.8;
constexpr double kSouth = -20.6;
constexpr int kOpenRounds = 7;
constexpr int kDragMoves = 120;
constexpr double kOpenTargetMs = 300.0;
constexpr double kFrameMs = 16.7;
constexpr double kDroppedFrameMs = 33.0;
constexpr int kZoomRounds = 3;
// Frames run after a zoom's last input: its settling (150 ms) and what
// follows it. Of these, the frames up to kFramesToPlace after the one in
// which the zoom settled count as the zoom's.
constexpr int kFramesAfterZoom = 45;
constexpr int kFramesToPlace = 12;
constexpr int kWaitLimitMs = 30000;

QString square(double west, double south, double size)
{
    return QStringLiteral("{\"type\":\"Polygon\",\"coordinates\":[[[%1,%2],[%3,%2],[%3,%4],[%1,%4],[%1,%2]]]}")
        .arg(west, 0, 'f', 6)
        .arg(south, 0, 'f', 6)
        .arg(west + size, 0, 'f', 6)
        .arg(south + size, 0, 'f', 6);
}

void fillFarm(AppDatabase &database)
{
    const QDateTime entered(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
    database.transaction([&] {
        database.upsertFarm(FarmsCompanion{.id = QStringLiteral("F1"), .name = QStringLiteral("Fazenda Grande"),
                                           .myRole = QStringLiteral("owner")});
        const int rows = kPaddocks / kColumns;
        const int rowsPerModule = rows * kColumns / kModules / kColumns; // whole rows
        for (int m = 0; m < kModules; ++m) {
            const double south = kSouth + m * rowsPerModule * kCell;
            const QString geometry =
                QStringLiteral("{\"type\":\"Polygon\",\"coordinates\":[[[%1,%2],[%3,%2],[%3,%4],[%1,%4],[%1,%2]]]}")
                    .arg(kWest, 0, 'f', 6)
                    .arg(south, 0, 'f', 6)
                    .arg(kWest + kColumns * kCell, 0, 'f', 6)
                    .arg(south + rowsPerModule * kCell, 0, 'f', 6);
            database.upsertModule(ModulesCompanion{.id = QStringLiteral("M%1").arg(m), .farmId = QStringLiteral("F1"),
                                                   .name = QStringLiteral("Módulo %1").arg(m + 1),
                                                   .geometryJson = geometry});
        }
        int animal = 0;
        for (int p = 0; p < kPaddocks; ++p) {
            const int row = p / kColumns;
            const int column = p % kColumns;
            const QString id = QStringLiteral("P%1").arg(p, 4, 10, QLatin1Char('0'));
            const QString module = QStringLiteral("M%1").arg(std::min(kModules - 1, row / (rows / kModules)));
            database.upsertPaddock(PaddocksCompanion{
                .id = id, .moduleId = module, .farmId = QStringLiteral("F1"),
                .name = QStringLiteral("Piquete %1").arg(p + 1), .moduleName = module,
                .geometryJson = square(kWest + column * kCell + 0.0002, kSouth + row * kCell + 0.0002, kCell - 0.0004)});
            const int lots = p < kSingleLotPaddocks ? 1 : (p < kSingleLotPaddocks + kTwoLotPaddocks ? 2 : 0);
            for (int lot = 0; lot < lots; ++lot) {
                for (int i = 0; i < kAnimalsPerLot; ++i, ++animal) {
                    database.upsertCattle(CattleCompanion{
                        .id = QStringLiteral("a%1").arg(animal), .farmId = QStringLiteral("F1"),
                        .uid = QStringLiteral("BR-%1").arg(animal), .sex = animal % 3 ? "M" : "F",
                        .status = "active", .currentWeightKg = 300.0 + animal % 150,
                        .currentPaddockId = std::optional<QString>(id),
                        .mapLotId = lot ? std::optional<QString>(QStringLiteral("L-") + id) : std::nullopt,
                        .paddockEnteredAt = std::optional<QDateTime>(entered)});
                }
            }
        }
    });
}

QByteArray tileBytes()
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0x55, 0x77, 0x44));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// ---- (c) zooming

using FrameClock = std::chrono::steady_clock;
constexpr auto kFramePeriod = std::chrono::microseconds(16667);

// What a frame of a zoom does before the events due are handled and the map
// is painted: a wheel notch, a step of an animation, or nothing.
using FrameInput = std::function<void(int frame)>;

// The frames of one zoom: `inputFrames` frames given to `input`, then
// kFramesAfterZoom more. Frame k starts on its tick (at once when the frame
// before ran late), and its time runs from that start until the map is
// painted. Between frames the thread sleeps and handles no event, so that
// every piece of work falls in a frame that is timed.
struct ZoomFrames
{
    // Every frame, and those of the zoom itself: from its first input until
    // kFramesToPlace after the frame in which it settled.
    Timings frames;
    Timings zoomFrames;
    // The interface thread's own time in each frame: the rest of a frame's
    // time went to other threads on its processor (the workers that paint
    // the shapes and decode tiles) or to other programs.
    Timings threadFrames;
    // The zoom at the end of the slowest frame.
    double worstZoom = 0;
    // The marks drawn at the end of the zoom's frames, and at the end.
    quint64 placedChecksum = 0;
    quint64 finalChecksum = 0;
};

quint64 marksChecksum(mapview::MapView *view);

// Counts the paints of a widget, so that a frame paints the map once, as
// a window does: the paint its events asked for, or else a repaint.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget)
        : m_widget(widget)
    {
        widget->installEventFilter(this);
    }
    ~PaintCounter() override { m_widget->removeEventFilter(this); }
    int paints() const { return m_paints; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint)
            ++m_paints;
        return false;
    }

private:
    QWidget *m_widget;
    int m_paints = 0;
};

ZoomFrames runZoomFrames(mapview::MapView *view, int inputFrames, const FrameInput &input)
{
    ZoomFrames run;
    double worst = -1;
    std::optional<int> settled;
    const PaintCounter paints(view);
    FrameClock::time_point tick = FrameClock::now();
    for (int frame = 0; frame < inputFrames + kFramesAfterZoom; ++frame) {
        std::this_thread::sleep_until(tick);
        const FrameClock::time_point start = std::max(tick, FrameClock::now());
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        if (frame < inputFrames)
            input(frame);
        const int paintsBefore = paints.paints();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (paints.paints() == paintsBefore)
            view->repaint();
        const double ms = msSince(timer);
        run.frames.ms.push_back(ms);
        run.threadFrames.ms.push_back(threadCpuMs() - cpuStart);
        if (ms > worst) {
            worst = ms;
            run.worstZoom = view->camera().zoom();
        }
        if (!settled || frame <= *settled + kFramesToPlace)
            run.zoomFrames.ms.push_back(ms);
        if (!settled && frame >= inputFrames - 1 && !view->isZoomInMotion() && !view->cameraAnimation())
            settled = frame;
        if (settled && frame == *settled + kFramesToPlace)
            run.placedChecksum = marksChecksum(view);
        tick = std::max(start + kFramePeriod, FrameClock::now());
    }
    run.finalChecksum = marksChecksum(view);
    return run;
}

// One notch of a mouse wheel over the middle of the map, in or out.
void wheelNotch(mapview::MapView *view, bool in)
{
    const QPointF at(view->width() / 2.0, view->height() / 2.0);
    QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, in ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
}

// The map at rest at `zoom` over `centre`, its marks placed, untimed.
void restAt(mapview::MapView *view, const map::GeoPoint &centre, double zoom)
{
    view->moveTo(centre, zoom);
    runZoomFrames(view, 0, {});
}

// A sum over the marks drawn (pins, locks, labels, badges): their ids,
// positions and anchors. Two builds that place the marks alike give the same.
quint64 marksChecksum(mapview::MapView *view)
{
    quint64 sum = 0;
    for (const char *key : {"lots", "lotLocks", "labels", "badges"}) {
        const auto *layer = qobject_cast<mapview::MarkerLayer *>(view->layer(QLatin1String(key)));
        if (!layer)
            continue;
        for (const mapview::MapMarker &marker : layer->markers()) {
            const QString text = QStringLiteral("%1|%2|%3|%4|%5|%6")
                                     .arg(QLatin1String(key), marker.id)
                                     .arg(marker.position.latitude, 0, 'f', 9)
                                     .arg(marker.position.longitude, 0, 'f', 9)
                                     .arg(marker.anchor.x(), 0, 'f', 6)
                                     .arg(marker.anchor.y(), 0, 'f', 6);
            sum = sum * 1000003u + qHash(text, 17u);
        }
    }
    return sum;
}

} // namespace

int main(int argc, char *argv[])
{
    BenchApplication app(argc, argv);
    const bool zoomOnly = hasArg(argc, argv, "--zoom-only");
    const int openRounds = zoomOnly ? 1 : kOpenRounds;
    const int zoomRounds = countArg(argc, argv, "--rounds", kZoomRounds);

    // Tiles on the loopback, the map's disk cache in a temporary folder.
    QHttpServer tiles;
    const QByteArray tile = tileBytes();
    tiles.setMissingHandler(
        [&tile](const QHttpServerRequest &, QHttpServerResponder &&responder) { responder.write(tile, "image/png"); });
    const int port = tiles.listen(QHostAddress::LocalHost, 0);
    QTemporaryDir cacheDir;
    test::AppFixture fx;
    {
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        ContainerSetup setup;
        setup.secureStore = fx.secure;
        setup.settings = fx.settings;
        api::ApiConfig config;
        config.baseUrl = fx.server.baseUrl();
        setup.apiConfig = config;
        setup.tileHosts = map::TileHosts{.google = QUrl(base + QStringLiteral("/google")),
                                         .esri = QUrl(base + QStringLiteral("/esri")),
                                         .osm = QUrl(base + QStringLiteral("/osm"))};
        setup.tileCacheDirectory = cacheDir.path();
        fx.services = std::make_unique<ServiceContainer>(setup);
    }
    test::runTask(fx.services->sessionService().bindLoggedInUser(QStringLiteral("bench")));
    const std::shared_ptr<AppDatabase> database = fx.services->database();
    fillFarm(*database);

    // The baseline: the rows read and grouped into lots, no page.
    Timings bareTimes;
    int lots = 0;
    for (int round = 0; round < openRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QList<PaddockRow> paddocks = database->listAllPaddocks();
        const QList<ModuleRow> modules = database->listAllModules();
        const QList<CattleRow> placed = database->listAllCattleWithPoints();
        const QList<CattleRow> cattle = database->listAllActiveCattle();
        QHash<QString, map::GeoPoint> centroids;
        for (const PaddockRow &paddock : paddocks) {
            if (const auto centre = map::centroidOf(map::polygonRingFromGeoJson(paddock.geometryJson)))
                centroids.insert(paddock.id, *centre);
        }
        lots = int(map::buildHerdLots(cattle, modules, centroids, paddocks).size());
        Q_UNUSED(placed);
        bareTimes.ms.push_back(msSince(timer));
    }

    // (a) Opening the page, each round a new page in a new window.
    Timings openTimes;
    Timings loadTimes;
    Timings frameTimes;
    std::unique_ptr<QWidget> host;
    MapPage *page = nullptr;
    for (int round = 0; round < openRounds; ++round) {
        host = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        host->resize(kWindowSize);
        QElapsedTimer timer;
        timer.start();
        page = new MapPage(*fx.services, {});
        bool loaded = false;
        QObject::connect(page, &MapPage::loadFinished, page, [&loaded] { loaded = true; });
        layout->addWidget(page);
        host->show();
        spinUntil([&] { return loaded; }, kWaitLimitMs);
        const double loadedMs = msSince(timer);
        QElapsedTimer paint;
        paint.start();
        host->repaint();
        frameTimes.ms.push_back(msSince(paint));
        openTimes.ms.push_back(msSince(timer));
        loadTimes.ms.push_back(loadedMs);
    }
    const int pins = int(page->lots().size());

    // (b) Dragging a pin, at the zoom of full pins.
    mapview::MapView *view = page->mapView();
    Timings repaintTimes;
    Timings moveTimes;
    bool dragging = false;
    if (!zoomOnly) {
        const map::HerdLot lot = page->lots().at(page->lots().size() / 2);
        view->moveTo(lot.position, 15.5);
        spinUntil([&] { return view->tileLoader() != nullptr; }, kWaitLimitMs);
        // The map at rest there: its tiles in and the pictures of its shapes
        // painted aside, whatever a paint asks for next.
        const auto atRest = [view] {
            const QList<mapview::MapLayer *> layers = view->layers();
            return view->tileLoader()->inFlight() == 0 && view->tileLoader()->waiting() == 0
                   && std::none_of(layers.begin(), layers.end(), [](mapview::MapLayer *layer) {
                          const auto *shapes = qobject_cast<mapview::ShapeLayer *>(layer);
                          return shapes && shapes->isPaintingPicture();
                      });
        };
        for (int i = 0; i < 3; ++i) {
            view->repaint();
            QCoreApplication::processEvents();
            spinUntil(atRest, kWaitLimitMs);
        }
        QCoreApplication::processEvents();
        const QPointF start = view->geoToScreen(lot.position);
        for (int i = 0; i < 30; ++i) {
            QElapsedTimer timer;
            timer.start();
            view->repaint();
            repaintTimes.ms.push_back(msSince(timer));
        }
        const auto send = [view](QEvent::Type type, const QPointF &at, Qt::MouseButtons buttons) {
            const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent event(type, at, view->mapToGlobal(at), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(view, &event);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        QPointF at = start;
        for (int i = 0; i < kDragMoves; ++i) {
            at += QPointF(i < kDragMoves / 2 ? 3 : -3, 1);
            QElapsedTimer timer;
            timer.start();
            send(QEvent::MouseMove, at, Qt::LeftButton);
            view->repaint();
            moveTimes.ms.push_back(msSince(timer));
        }
        dragging = page->draggedLot().has_value();
        send(QEvent::MouseButtonRelease, at, Qt::NoButton);
        spinUntil([&] { return page->pendingLotWrites() == 0; }, kWaitLimitMs);
    }

    // (c) Zooming over the whole farm, its middle in the middle of the map.
    const map::GeoPoint middle{kSouth + kPaddocks / kColumns * kCell / 2, kWest + kColumns * kCell / 2};
    struct Zoom
    {
        const char *name;
        double from;
        int inputFrames;
        FrameInput input;
    };
    const auto notches = [view](int count, int every, bool in) {
        return [view, count, every, in](int frame) {
            if (frame % every == 0 && frame / every < count)
                wheelNotch(view, in);
        };
    };
    // An animation of the view, stepped frame by frame.
    const auto animated = [view, middle](double to) {
        return [view, middle, to](int frame) {
            const int durationMs = mapview::MapView::kDefaultAnimationMs;
            if (frame == 0) {
                view->animateTo(middle, to, durationMs);
                if (QVariantAnimation *animation = view->cameraAnimation())
                    animation->pause();
            }
            if (QVariantAnimation *animation = view->cameraAnimation())
                animation->setCurrentTime(std::min(durationMs, int((frame + 1) * 1000 / 60)));
        };
    };
    const int animationFrames = mapview::MapView::kDefaultAnimationMs * 60 / 1000 + 1;
    const QList<Zoom> zooms{
        {"8 notches in, one each 3 frames, 12.2 to 15", 12.2, 24, notches(8, 3, true)},
        {"8 notches out, one each 3 frames, 15 to 12.2", 15.0, 24, notches(8, 3, false)},
        {"a notch in from 12.8 (to 13.15)", 12.8, 1, notches(1, 1, true)},
        {"a notch in from 13.15 (to 13.5)", 13.15, 1, notches(1, 1, true)},
        {"a notch in from 13.5 (to 13.85)", 13.5, 1, notches(1, 1, true)},
        {"a notch in from 13.85 (to 14.2)", 13.85, 1, notches(1, 1, true)},
        {"a notch out from 14.2 (to 13.85)", 14.2, 1, notches(1, 1, false)},
        {"a notch out from 13.35 (to 13)", 13.35, 1, notches(1, 1, false)},
        {"animated, 12.5 to 14.5", 12.5, animationFrames, animated(14.5)},
        {"animated, 14.5 to 12.5", 14.5, animationFrames, animated(12.5)},
    };
    // By zoom: the frames of the zoom itself, the worst of all its frames,
    // and the zoom at that frame.
    QList<Timings> zoomTimes(zooms.size());
    QList<double> worstTimes(zooms.size(), 0);
    QList<double> worstZooms(zooms.size(), 0);
    QList<quint64> checksums(zooms.size(), 0);
    Timings allFrames;
    Timings zoomFrames;
    Timings threadFrames;
    int placedLate = 0;
    // Warmed up once (tiles loaded, pictures of the marks painted), then
    // measured.
    for (int round = -1; round < zoomRounds; ++round) {
        for (qsizetype i = 0; i < zooms.size(); ++i) {
            restAt(view, middle, zooms.at(i).from);
            const ZoomFrames run = runZoomFrames(view, zooms.at(i).inputFrames, zooms.at(i).input);
            if (round < 0)
                continue;
            if (run.frames.max() > worstTimes.at(i)) {
                worstTimes[i] = run.frames.max();
                worstZooms[i] = run.worstZoom;
            }
            zoomTimes[i].ms.insert(zoomTimes[i].ms.end(), run.zoomFrames.ms.begin(), run.zoomFrames.ms.end());
            allFrames.ms.insert(allFrames.ms.end(), run.frames.ms.begin(), run.frames.ms.end());
            zoomFrames.ms.insert(zoomFrames.ms.end(), run.zoomFrames.ms.begin(), run.zoomFrames.ms.end());
            threadFrames.ms.insert(threadFrames.ms.end(), run.threadFrames.ms.begin(), run.threadFrames.ms.end());
            checksums[i] = run.finalChecksum;
            placedLate += run.placedChecksum != run.finalChecksum ? 1 : 0;
        }
    }
    Timings idleFrames;
    restAt(view, middle, 13.5);
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        view->repaint();
        idleFrames.ms.push_back(msSince(timer));
    }

    std::printf("farm: %d paddocks, %d modules, %d lots (%d animals), window %d x %d\n", kPaddocks, kModules, lots,
                lots * kAnimalsPerLot, kWindowSize.width(), kWindowSize.height());
    std::printf("(a) opening the map page, median of %d: %.1f ms to the first frame (load %.1f ms, frame %.1f ms);"
                " worst %.1f ms; target %.0f ms: %s\n",
                openRounds, openTimes.median(), loadTimes.median(), frameTimes.median(), openTimes.max(),
                kOpenTargetMs, openTimes.median() < kOpenTargetMs ? "met" : "MISSED");
    std::printf("    baseline, the rows read and grouped without a page: %.1f ms (page / baseline %.1fx);"
                " %d pins on the page\n",
                bareTimes.median(), openTimes.median() / bareTimes.median(), pins);
    if (!zoomOnly)
        std::printf("(b) a pin dragged (%d moves at zoom 15.5): median %.2f ms, worst %.2f ms per move handled and"
                    " painted; a repaint with nothing moved %.2f ms; target %.1f ms: %s%s\n",
                    kDragMoves, moveTimes.median(), moveTimes.max(), repaintTimes.median(), kFrameMs,
                    moveTimes.max() < kFrameMs ? "met"
                                               : (moveTimes.median() < kFrameMs ? "met at the median" : "MISSED"),
                    dragging ? "" : " (the drag did not start!)");
    const auto over = [&allFrames](double ms) {
        return std::count_if(allFrames.ms.begin(), allFrames.ms.end(), [ms](double each) { return each > ms; });
    };
    std::printf("(c) zooming over the farm, %d rounds of %lld zooms: worst of %zu frames %.1f ms, target under"
                " %.0f ms: %s; median of the %zu frames in the zooms %.2f ms, target under %.1f ms: %s\n",
                zoomRounds, qlonglong(zooms.size()), allFrames.ms.size(), allFrames.max(), kDroppedFrameMs,
                allFrames.max() < kDroppedFrameMs ? "met" : "NOT MET", zoomFrames.ms.size(), zoomFrames.median(),
                kFrameMs, zoomFrames.median() < kFrameMs ? "met" : "NOT MET");
    std::printf("    frames over %.1f ms: %lld, over %.0f ms: %lld; baseline, a frame with nothing to do: median"
                " %.2f ms, worst %.2f ms\n",
                kFrameMs, qlonglong(over(kFrameMs)), kDroppedFrameMs, qlonglong(over(kDroppedFrameMs)),
                idleFrames.median(), idleFrames.max());
    std::printf("    the interface thread's own time in a frame: median %.2f ms, worst %.2f ms\n",
                threadFrames.median(), threadFrames.max());
    if (placedLate > 0)
        std::printf("    marks still changing %d frames after the zoom settled: %d times (the median leaves that"
                    " work out)\n",
                    kFramesToPlace, placedLate);
    for (qsizetype i = 0; i < zooms.size(); ++i) {
        std::printf("    %-46s median %6.2f ms, worst %6.2f ms (at zoom %.2f); marks at rest %016llx\n",
                    zooms.at(i).name, zoomTimes.at(i).median(), worstTimes.at(i), worstZooms.at(i),
                    static_cast<unsigned long long>(checksums.at(i)));
    }
    return 0;
}
