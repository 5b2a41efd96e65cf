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
//       repaint with nothing moved. Target: within a frame (16.7 ms).
//
// Tiles come from a loopback server and arrive after the first frame. Build
// in Release and run by hand; a missed target is printed, not turned into a
// failed exit.

#include "bench_support.h"
#include "data/auth/session_service.h"
#include "data/db/app_database.h"
#include "data/map/google_tiles_service.h"
#include "data/map/map_geometry.h"
#include "data/map/stocking.h"
#include "support/app_fixture.h"
#include "support/run_task.h"
#include "ui/map_page.h"
#include "ui/widgets/map/map_view.h"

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

#include <algorithm>
#include <cstdio>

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

} // namespace

int main(int argc, char *argv[])
{
    BenchApplication app(argc, argv);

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
    for (int round = 0; round < kOpenRounds; ++round) {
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
    for (int round = 0; round < kOpenRounds; ++round) {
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
    const map::HerdLot lot = page->lots().at(page->lots().size() / 2);
    view->moveTo(lot.position, 15.5);
    spinUntil([&] { return view->tileLoader() != nullptr; }, kWaitLimitMs);
    QCoreApplication::processEvents();
    const QPointF start = view->geoToScreen(lot.position);
    Timings repaintTimes;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer timer;
        timer.start();
        view->repaint();
        repaintTimes.ms.push_back(msSince(timer));
    }
    const auto send = [view](QEvent::Type type, const QPointF &at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    Timings moveTimes;
    QPointF at = start;
    for (int i = 0; i < kDragMoves; ++i) {
        at += QPointF(i < kDragMoves / 2 ? 3 : -3, 1);
        QElapsedTimer timer;
        timer.start();
        send(QEvent::MouseMove, at, Qt::LeftButton);
        view->repaint();
        moveTimes.ms.push_back(msSince(timer));
    }
    const bool dragging = page->draggedLot().has_value();
    send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    spinUntil([&] { return page->pendingLotWrites() == 0; }, kWaitLimitMs);

    std::printf("farm: %d paddocks, %d modules, %d lots (%d animals), window %d x %d\n", kPaddocks, kModules, lots,
                lots * kAnimalsPerLot, kWindowSize.width(), kWindowSize.height());
    std::printf("(a) opening the map page, median of %d: %.1f ms to the first frame (load %.1f ms, frame %.1f ms);"
                " worst %.1f ms; target %.0f ms: %s\n",
                kOpenRounds, openTimes.median(), loadTimes.median(), frameTimes.median(), openTimes.max(),
                kOpenTargetMs, openTimes.median() < kOpenTargetMs ? "met" : "MISSED");
    std::printf("    baseline, the rows read and grouped without a page: %.1f ms (page / baseline %.1fx);"
                " %d pins on the page\n",
                bareTimes.median(), openTimes.median() / bareTimes.median(), pins);
    std::printf("(b) a pin dragged (%d moves at zoom 15.5): median %.2f ms, worst %.2f ms per move handled and painted;"
                " a repaint with nothing moved %.2f ms; target %.1f ms: %s%s\n",
                kDragMoves, moveTimes.median(), moveTimes.max(), repaintTimes.median(), kFrameMs,
                moveTimes.max() < kFrameMs ? "met" : (moveTimes.median() < kFrameMs ? "met at the median" : "MISSED"),
                dragging ? "" : " (the drag did not start!)");
    return 0;
}
