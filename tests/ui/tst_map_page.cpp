/*
 * Drives the farm map page with real mouse, wheel and key events and checks what it draws, stores,
 * queues and says. For each test row, init builds a fixed clock, services on loopback servers and
 * one user's local database. A test seeds that database and then calls openPage, which waits for
 * the first load, so shapes and animals must be stored before it. Results are read from the marker
 * layers, the page's lots, the lists of messages and write results, and the stored rows and sync
 * queue. Writes end later than the gesture that starts them, so checks on them wait first.
 */
#include "config/bovira_theme.h"
#include "data/db/app_database.h"
#include "data/auth/session_service.h"
#include "data/db/local_database.h"
#include "data/map/map_page_model.h"
#include "data/map/tile_cache.h"
#include "data/movement/movement_repository.h"
#include "support/app_fixture.h"
#include "support/find_child.h"
#include "support/fixed_clock.h"
#include "support/grab.h"
#include "support/run_task.h"
#include "ui/cattle_detail_page.h"
#include "ui/cattle_form_page.h"
#include "ui/page_routes.h"
#include "ui/map_page.h"
#include "ui/lot_side_panel.h"
#include "ui/map_page_controls.h"
#include "data/map/screen_placement.h"
#include "ui/map_page_markers.h"
#include "ui/widgets/map/map_layers.h"
#include "ui/widgets/map/map_view.h"
#include "ui/widgets/map/network_tile_provider.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <memory>

using namespace bovira;
using namespace std::chrono_literals;
using map::GeoPoint;
using map::HerdLot;

// Defined outside this file. main calls it once the application object exists and adds its result
// to the exit code, so a failure there fails this program too.
int runMapPageModelTests(int argc, char **argv);

namespace {

// The present for the whole test run: init hands it to the fixed clock. storeAnimal dates the
// entry into a paddock three days before it, which is why the lot panel is expected to say "3 d",
// and a lot moved to another paddock must be stored with exactly this instant.
const QDateTime kNow(QDate(2024, 6, 30), QTime(15, 0), Qt::UTC);
// These ids are also parts of object names in the page: the filter's menu item for the second farm
// is "farm:F2" and its button in the farm dialog is "farmChoice:F2".
const QString kFarm = QStringLiteral("F1");
const QString kFarm2 = QStringLiteral("F2");
// Module M1 holds paddocks P1 (west) and P2 (east); P3, of the second farm,
// lies east of them in module M2.
constexpr double kSouth = -20.475;
// The latitude band is 0.01 degrees high, and the four longitudes below are 0.01 degrees apart, so
// the three paddocks are alike in size and share their edges. On 256-pixel tiles at zoom 14 a
// paddock is about 116 pixels wide and 124 high; the pixel offsets used in the tests below rely on
// that.
constexpr double kNorth = -20.465;
constexpr double kLon0 = -54.630;
constexpr double kLon1 = -54.620;
constexpr double kLon2 = -54.610;
constexpr double kLon3 = -54.600;

// The arguments come as west, south, east, north, while GeoJSON writes longitude before latitude.
// The ring runs from the south-west corner through south-east, north-east and north-west and ends
// on the first point again, as a closed ring must.
QString squareJson(double west, double south, double east, double north)
{
    // A place marker used more than once is filled by the same argument, so four numbers make five
    // points. The 'f' format with 6 decimals keeps exponents out of the text and rounds to a
    // millionth of a degree, about 11 cm of latitude. Comparisons with positions that went through
    // this text need a tolerance no finer than that.
    return QStringLiteral("{\"type\":\"Polygon\",\"coordinates\":[[[%1,%2],[%3,%2],[%3,%4],[%1,%4],[%1,%2]]]}")
        .arg(west, 0, 'f', 6)
        .arg(south, 0, 'f', 6)
        .arg(east, 0, 'f', 6)
        .arg(north, 0, 'f', 6);
}

// A tile of a plain colour told by its address, with a darker edge, so
// that the pictures show where the tiles meet.
QByteArray tilePng(const QString &path)
{
    // Folder names turn into 0 and the numbers of the address are folded in base 31. For
    // "/osm/14/3/5.png": 0, then 14, then 14 * 31 + 3 = 437, then 437 * 31 + 5 = 13552. Equal
    // paths give equal colours, so pictures of the same view come out alike from run to run.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int seed = 0;
    for (const QString &part : parts)
        seed = seed * 31 + QString(part).remove(QStringLiteral(".png")).toInt();
    QImage image(256, 256, QImage::Format_RGB32);
    // The low bits of the seed choose the shade. Street tiles are pale, with hues from 20 to 83;
    // the others are stronger, with hues from 80 to 111 and values from 110 to 173. With the seed
    // 13552 the low six bits are 48, so a street tile gets the hue 68.
    const QColor base = path.contains(QLatin1String("/osm/")) ? QColor::fromHsv((seed & 0x3F) + 20, 40, 235)
                                                               : QColor::fromHsv(80 + (seed & 0x1F), 120, 110 + (seed & 0x3F));
    image.fill(base);
    QPainter painter(&image);
    painter.setPen(base.darker(125));
    painter.drawRect(0, 0, 255, 255);
    // Ends the painting before the image is encoded, so that the edge is in the PNG and the
    // painter no longer holds the image.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Tiles of every base map on 127.0.0.1, each under a folder of its own.
class LoopbackTiles
{
public:
    LoopbackTiles()
    {
        // No route is registered, so each request lands in this handler, whatever its path. The
        // handler keeps a pointer to this object, which must therefore stay at one address while
        // the server runs; the fixture holds it by unique_ptr.
        m_server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            const QString path = request.url().path();
            // Counts the requests that really reached the server. tilesComeThroughTheDiskCache
            // compares two readings of it to show that a second page fetched nothing.
            ++m_hits;
            responder.write(tilePng(path), "image/png");
        });
        // Port 0 lets the system choose a free port, so test programs running side by side don't
        // collide. A failed listen leaves 0 here, which ready() reports and init turns into a
        // failure.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }
    bool ready() const { return m_port > 0; }
    int hits() const { return m_hits; }
    map::TileHosts hosts() const { return hostsOn(m_port); }

    // Every base map's tiles on the port, each under a folder of its own.
    static map::TileHosts hostsOn(quint16 port)
    {
        // Needs no server object, so init can also build the addresses for a port on which nothing
        // listens. The folder of a base map decides the colours in tilePng and lets a test tell
        // from the URL which base map is shown.
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        return map::TileHosts{.google = QUrl(base + QStringLiteral("/google")),
                              .esri = QUrl(base + QStringLiteral("/esri")),
                              .osm = QUrl(base + QStringLiteral("/osm"))};
    }

private:
    QHttpServer m_server;
    int m_port = 0;
    int m_hits = 0;
};

// Starts the page's question without waiting for it. The outer optional stays empty until the
// answer is in; the inner one is empty when the page ends up with no farm, and that still sets the
// outer one. The coroutine writes through the pointer later, so the caller must keep the page and
// the answer alive until then.
QCoro::Task<> askFarm(MapPage *page, std::optional<std::optional<QString>> *answer)
{
    *answer = co_await page->farmIdForWrite();
}

} // namespace

// One object serves all test functions and their rows, so whatever a row leaves in the members
// would be seen by the next. init builds the members anew and clears the lists, and cleanup takes
// the objects down in the order they depend on each other.
class TestMapPage : public QObject
{
    Q_OBJECT

private:
    // The lifetimes are nested: the page uses the services in m_fx, the services use the tile
    // server and the cache folder, and time is read from the clock. cleanup releases them from the
    // page outwards, rather than leaving it to the order of these declarations.
    std::unique_ptr<test::FixedClock> m_clock;
    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<LoopbackTiles> m_tiles;
    std::unique_ptr<QTemporaryDir> m_cacheDir;
    std::shared_ptr<db::AppDatabase> m_db;
    // Owns the window and, through Qt's parents, the stack, the page and the snack bar. Resetting
    // it destroys them, so m_stack and m_snack are stale until openPage sets them again, while
    // m_page, a QPointer, becomes null by itself.
    std::unique_ptr<QWidget> m_host;
    PageStack *m_stack = nullptr;
    SnackBar *m_snack = nullptr;
    QPointer<MapPage> m_page;
    // The messages in the order shown. Tests read the first one with value(0), which gives an
    // empty string while none has come, so it can be polled without a check of the size.
    QStringList m_messages;
    // Writes ended, each with whether it was written.
    QList<bool> m_lotWrites;
    // Kept apart from m_lotWrites, because a lock is written by a path of its own and reported by
    // a signal of its own; waiting for a move must not be satisfied by a lock.
    QList<bool> m_lockWrites;

    // ---- the farm

    void storeFarm(const QString &id, const QString &name, const QString &role = QStringLiteral("owner"))
    {
        // The role is given by default as "owner", so tests that only need a farm to exist don't
        // have to name one.
        m_db->upsertFarm(db::FarmsCompanion{.id = id, .name = name, .state = QStringLiteral("MS"), .myRole = role});
    }

    // The area may be left out. In storeTwoFarms module M1 has none while its two paddocks have
    // 100 ha each, and the stocking line is still expected to show 200.00 ha for the module.
    void storeModule(const QString &id, const QString &farm, const QString &name, const QString &geometry,
                     std::optional<double> areaHa = std::nullopt)
    {
        m_db->upsertModule(db::ModulesCompanion{.id = id, .farmId = farm, .name = name, .color = QStringLiteral("#4CAF50"),
                                                .areaHa = areaHa, .geometryJson = geometry});
    }

    // The paddock row carries a copy of its module's name, made here from the last letter of the
    // module id: "M1" gives "Módulo 1". For the demo farm's "MS" it gives "Módulo S", which
    // differs from the name in the module's own row, so don't use this copy to check a module's
    // name there.
    void storePaddock(const QString &id, const QString &module, const QString &farm, const QString &name,
                      const QString &geometry, std::optional<double> areaHa = std::nullopt)
    {
        m_db->upsertPaddock(db::PaddocksCompanion{.id = id, .moduleId = module, .farmId = farm, .name = name,
                                                  .moduleName = QStringLiteral("Módulo ") + module.right(1),
                                                  .moduleColor = QStringLiteral("#2196F3"), .areaHa = areaHa,
                                                  .geometryJson = geometry});
    }

    // Texts are derived from the id: "a1" gets the uid "A1" and the tag "T-a1", which the lot
    // panel joins into a row. At the default 450 kg an animal counts as one UA, so five of them
    // are expected as "5.0 UA". Without a lot id the animal falls into its paddock's default lot,
    // and without a point it has no place of its own on the map.
    void storeAnimal(const QString &id, const QString &farm, const QString &sex, const QString &paddock,
                     std::optional<QString> lotId = std::nullopt, double kg = 450,
                     std::optional<GeoPoint> point = std::nullopt)
    {
        m_db->upsertCattle(db::CattleCompanion{.id = id, .farmId = farm, .uid = id.toUpper(),
                                               .name = QString(), .visualTagLeft = QStringLiteral("T-") + id,
                                               .sex = sex, .status = QStringLiteral("active"),
                                               .currentWeightKg = std::optional<double>(kg),
                                               .currentPaddockId = std::optional<QString>(paddock),
                                               .paddockName = std::optional<QString>(QStringLiteral("Piquete ")
                                                                                     + paddock.right(1)),
                                               .mapLng = point ? std::optional<double>(point->longitude) : std::nullopt,
                                               .mapLat = point ? std::optional<double>(point->latitude) : std::nullopt,
                                               .mapLotId = lotId,
                                               .paddockEnteredAt = std::optional<QDateTime>(kNow.addDays(-3))});
    }

    // Two farms: M1 with P1 (3 males and 2 females, the default lot) and
    // P2 (lot "LB": a male and a female); M2 of the second farm with P3
    // (one female). `scale` times as wide and tall, from the south-west.
    void storeTwoFarms(double scale = 1)
    {
        // Stretches the farm from its south-west corner, which stays put. With a scale of 3, kLon2
        // goes to -54.63 + 0.02 * 3 = -54.57 and the northern edge to -20.475 + 0.01 * 3 =
        // -20.445. Tests that use the unscaled constants for positions, such as paddockCentre,
        // need a scale of 1.
        const auto lon = [scale](double at) { return kLon0 + (at - kLon0) * scale; };
        const double north = kSouth + (kNorth - kSouth) * scale;
        storeFarm(kFarm, QStringLiteral("Fazenda 1"));
        storeFarm(kFarm2, QStringLiteral("Fazenda 2"));
        storeModule(QStringLiteral("M1"), kFarm, QStringLiteral("Módulo 1"),
                    squareJson(kLon0, kSouth, lon(kLon2), north));
        storeModule(QStringLiteral("M2"), kFarm2, QStringLiteral("Módulo 2"),
                    squareJson(lon(kLon2), kSouth, lon(kLon3), north));
        storePaddock(QStringLiteral("P1"), QStringLiteral("M1"), kFarm, QStringLiteral("Piquete 1"),
                     squareJson(kLon0, kSouth, lon(kLon1), north), 100.0);
        storePaddock(QStringLiteral("P2"), QStringLiteral("M1"), kFarm, QStringLiteral("Piquete 2"),
                     squareJson(lon(kLon1), kSouth, lon(kLon2), north), 100.0);
        storePaddock(QStringLiteral("P3"), QStringLiteral("M2"), kFarm2, QStringLiteral("Piquete 3"),
                     squareJson(lon(kLon2), kSouth, lon(kLon3), north));
        // The heads are counted on throughout the tests: 5 in P1, 2 in P2 and 1 in P3, so 8
        // animals in 3 lots, 7 of them in module M1. A change here changes the expected messages,
        // labels, badges and stocking figures.
        for (const QString &id : {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")})
            storeAnimal(id, kFarm, QStringLiteral("M"), QStringLiteral("P1"));
        for (const QString &id : {QStringLiteral("a4"), QStringLiteral("a5")})
            storeAnimal(id, kFarm, QStringLiteral("F"), QStringLiteral("P1"));
        storeAnimal(QStringLiteral("b1"), kFarm, QStringLiteral("M"), QStringLiteral("P2"), QStringLiteral("LB"));
        storeAnimal(QStringLiteral("b2"), kFarm, QStringLiteral("F"), QStringLiteral("P2"), QStringLiteral("LB"));
        storeAnimal(QStringLiteral("c1"), kFarm2, QStringLiteral("F"), QStringLiteral("P3"));
    }

    // The demo farm's layout: Módulo Sul (Piquete 1A 1B over 2A 2B) south
    // of Módulo Norte (3A 3B over 4A 4B), paddocks of 600 x 450 m, 20
    // animals in each (the default lot, on the paddock's centroid). More lots
    // of 3 animals in the paddocks named, `apartMetres` east and north of
    // the default lot's spot (0: on it, as animals without a map point).
    struct DemoLot
    {
        // The paddock's name without the leading P of its id: "1A" stands for the paddock stored
        // as "P1A". storeDemoFarm compares it with the name it builds, and a lot whose name
        // matches no paddock is skipped without a word.
        QString paddock;
        double apartMetres = 0;
    };

    // storeDemoFarm, demoPaddockMiddle, demoShapesOnScreen and partialDrop compute positions from
    // these four values and don't read them back from the database. They must all use the same
    // grid of two columns and four rows.
    static constexpr double kDemoSouth = -20.480;
    static constexpr double kDemoWest = -54.640;
    static constexpr double kDemoHeight = 0.00407;   // 450 m
    static constexpr double kDemoWidth = 0.00575;    // 600 m

    // Column 0 is the west and row 0 the south. Since the rows are named 2, 1, 4, 3 from the
    // south, column 1 and row 1 is Piquete 1B: latitude -20.480 + 1.5 * 0.00407 = -20.473895 and
    // longitude -54.640 + 1.5 * 0.00575 = -54.631375.
    GeoPoint demoPaddockMiddle(int column, int row) const
    {
        return {kDemoSouth + (row + 0.5) * kDemoHeight, kDemoWest + (column + 0.5) * kDemoWidth};
    }

    // The middle of the demo farm, where the two modules meet.
    GeoPoint demoMiddle() const { return {kDemoSouth + 2 * kDemoHeight, kDemoWest + kDemoWidth}; }

    // `each` lots in every paddock of the demo farm: the default lot, one on
    // its spot, one 12 m off.
    QList<DemoLot> demoLots(int each) const
    {
        // The default lot is stored by storeDemoFarm anyway, so only the further ones are listed.
        // With `each` at 3 a paddock gets one lot at 0 m and one at 12 m, 16 in the list for the
        // eight paddocks; with 1 the list is empty.
        QList<DemoLot> extra;
        for (const char *paddock : {"1A", "1B", "2A", "2B", "3A", "3B", "4A", "4B"}) {
            for (int i = 1; i < each; ++i)
                extra.append(DemoLot{QLatin1String(paddock), i == 1 ? 0.0 : 12.0});
        }
        return extra;
    }

    // Stores the paddocks row by row from the south-west. The sizes of the lots differ on purpose
    // of the tests: 20 animals in a default lot and 3 in an extra one, so that a head count in a
    // dialog tells which of two lots was hit.
    void storeDemoFarm(const QList<DemoLot> &extraLots)
    {
        storeFarm(kFarm, QStringLiteral("Fazenda Boa Vista"));
        const double east = kDemoWest + 2 * kDemoWidth;
        storeModule(QStringLiteral("MS"), kFarm, QStringLiteral("Módulo Sul"),
                    squareJson(kDemoWest, kDemoSouth, east, kDemoSouth + 2 * kDemoHeight), 108.0);
        storeModule(QStringLiteral("MN"), kFarm, QStringLiteral("Módulo Norte"),
                    squareJson(kDemoWest, kDemoSouth + 2 * kDemoHeight, east, kDemoSouth + 4 * kDemoHeight), 108.0);
        // Rows from the south: 2, 1 in Módulo Sul; 4, 3 in Módulo Norte.
        const QStringList rows{QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("3")};
        // Runs on across all paddocks, so the ids d0, d1, d2 and so on are unique on the farm. A
        // counter restarted in each paddock would store the same animals again elsewhere.
        int animal = 0;
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 2; ++column) {
                const QString name = rows.at(row) + (column == 0 ? QStringLiteral("A") : QStringLiteral("B"));
                const QString id = QStringLiteral("P") + name;
                const double west = kDemoWest + column * kDemoWidth;
                const double south = kDemoSouth + row * kDemoHeight;
                storePaddock(id, row < 2 ? QStringLiteral("MS") : QStringLiteral("MN"), kFarm,
                             QStringLiteral("Piquete ") + name,
                             squareJson(west, south, west + kDemoWidth, south + kDemoHeight), 27.0);
                for (int i = 0; i < 20; ++i)
                    storeAnimal(QStringLiteral("d%1").arg(animal++), kFarm,
                                i % 2 ? QStringLiteral("F") : QStringLiteral("M"), id);
                // Numbers the extra lots within their paddock, starting at 1, whatever their
                // distance. The first one of 1A has the lot id "L1A1", and the page's key for it
                // is "P1A:L1A1".
                int extra = 0;
                for (const DemoLot &lot : extraLots) {
                    if (lot.paddock != name)
                        continue;
                    ++extra;
                    // The centroid goes through the same GeoJSON text and functions as the page's
                    // own shapes, so offsets are measured from the spot where the default lot
                    // stands.
                    const GeoPoint spot = *map::centroidOf(
                        map::polygonRingFromGeoJson(squareJson(west, south, west + kDemoWidth, south + kDemoHeight)));
                    // About 111 km a degree north, 104 km a degree east here.
                    std::optional<GeoPoint> at;
                    // A distance of 0 leaves the point out altogether, so the animals have no
                    // coordinates and the page itself has to put the lot on the default spot.
                    // Other distances go both north and east: 12 m adds about 0.000108 degrees of
                    // latitude and 0.000115 of longitude, some 17 m along the diagonal. A negative
                    // one goes south-west.
                    if (lot.apartMetres != 0)
                        at = GeoPoint{spot.latitude + lot.apartMetres / 111000.0,
                                      spot.longitude + lot.apartMetres / 104000.0};
                    for (int i = 0; i < 3; ++i)
                        storeAnimal(QStringLiteral("d%1").arg(animal++), kFarm, QStringLiteral("F"), id,
                                    QStringLiteral("L%1%2").arg(name).arg(extra), 400, at);
                }
            }
        }
    }

    // Where a marker is drawn on the screen.
    QRectF markerBox(const mapview::MapMarker &marker) const
    {
        // The anchor is the fraction of the marker's size that lies on its geographic point. For a
        // marker of 100 x 40 with the anchor (0.5, 1), the box starts 50 pixels left of the point
        // and 40 above it. The placing moves marks by changing anchors or positions, so a box has
        // to be computed from both.
        const QPointF at = view()->geoToScreen(marker.position);
        return QRectF(at.x() - marker.anchor.x() * marker.size.width(),
                      at.y() - marker.anchor.y() * marker.size.height(), marker.size.width(), marker.size.height());
    }

    // The boxes drawn on the map now: every pin's card with its lock button,
    // label and badge.
    QList<QPair<QString, QRectF>> drawnBoxes() const
    {
        // The ids get a prefix here because a pin, a badge and a label may otherwise look alike in
        // a failure text.
        QList<QPair<QString, QRectF>> boxes;
        const auto boxOf = [this](const mapview::MapMarker &marker) { return markerBox(marker); };
        const QSizeF card = mappage::pinCardSize(m_page->lotLod());
        for (const mapview::MapMarker &pin : markerLayer("lots")->markers()) {
            // A pin is measured by its card for the present level of detail, centred in the
            // marker's box, and not by the marker's whole box. Measuring the whole box would
            // report overlaps that nobody sees.
            QRectF drawn = map::boxAround(boxOf(pin).center(), card);
            // The lock sticks out of the card, so the two are joined into one box and a card may
            // not cover its neighbour's lock either. A lot that is being dragged has no lock
            // marker, hence the check.
            if (const std::optional<mapview::MapMarker> lock = markerLayer("lotLocks")->marker(pin.id))
                drawn = drawn.united(boxOf(*lock));
            boxes.append({QStringLiteral("pin ") + pin.id, drawn});
        }
        for (const mapview::MapMarker &label : markerLayer("labels")->markers())
            boxes.append({label.id, boxOf(label)});
        for (const mapview::MapMarker &badge : markerLayer("badges")->markers())
            boxes.append({QStringLiteral("badge ") + badge.id, boxOf(badge)});
        return boxes;
    }

    // The first two boxes drawn that meet, as text; empty when none do.
    QString drawnBoxesMeeting() const
    {
        const QList<QPair<QString, QRectF>> boxes = drawnBoxes();
        // Compares each pair once. QRectF::intersects is false for rectangles that merely share an
        // edge, so marks placed side by side without a gap pass.
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            for (qsizetype j = i + 1; j < boxes.size(); ++j) {
                if (boxes.at(i).second.intersects(boxes.at(j).second))
                    return boxes.at(i).first + QStringLiteral(" meets ") + boxes.at(j).first;
            }
        }
        return QString();
    }

    // The demo farm's modules and paddocks on the screen, by the ids of
    // their labels ("module:MS", "paddock:P1A"), each with its module.
    struct DemoShape
    {
        // The ids are built like those of the label markers, which lets markOutOfItsShape find the
        // shape of a label by comparing strings.
        QString id;
        QString module;
        QRectF box;
    };
    QList<DemoShape> demoShapesOnScreen() const
    {
        // Screen y grows downwards, so the top left corner is the north-west one. The map isn't
        // rotated, and an upright square of degrees stays an upright rectangle on the screen, so
        // two corners describe it fully.
        const auto screenRect = [this](double west, double south, double east, double north) {
            return QRectF(view()->geoToScreen(GeoPoint{north, west}), view()->geoToScreen(GeoPoint{south, east}));
        };
        const double east = kDemoWest + 2 * kDemoWidth;
        QList<DemoShape> shapes{
            {QStringLiteral("module:MS"), QStringLiteral("MS"),
             screenRect(kDemoWest, kDemoSouth, east, kDemoSouth + 2 * kDemoHeight)},
            {QStringLiteral("module:MN"), QStringLiteral("MN"),
             screenRect(kDemoWest, kDemoSouth + 2 * kDemoHeight, east, kDemoSouth + 4 * kDemoHeight)}};
        // The same names from the south as in storeDemoFarm. If the two lists part, marks are
        // compared with the wrong paddock.
        const QStringList rows{QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("3")};
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 2; ++column) {
                const double west = kDemoWest + column * kDemoWidth;
                const double south = kDemoSouth + row * kDemoHeight;
                const QLatin1Char side(column == 0 ? 'A' : 'B');
                shapes.append({QStringLiteral("paddock:P") + rows.at(row) + side,
                               row < 2 ? QStringLiteral("MS") : QStringLiteral("MN"),
                               screenRect(west, south, west + kDemoWidth, south + kDemoHeight)});
            }
        }
        return shapes;
    }

    // The first label or badge shown that is not read against its own shape
    // alone, as text; empty when every one is. A mark stands inside its
    // shape, whole where the shape could hold it, else but for a tenth of
    // its width and height at each side; and that part reaches into no other
    // paddock or module than its own (a module's name stands over its own
    // paddocks, a paddock's marks over their module).
    QString markOutOfItsShape() const
    {
        // The shapes are projected anew at each call, because they depend on the camera. The
        // camera must be at rest while this runs, or shapes and marks are measured at different
        // zooms.
        const QList<DemoShape> shapes = demoShapesOnScreen();
        QList<QPair<QString, QRectF>> marks;
        for (const mapview::MapMarker &label : markerLayer("labels")->markers())
            marks.append({label.id, markerBox(label)});
        // A badge carries the bare paddock id, so the prefix is added to make it match the shape's
        // id, as the labels do already.
        for (const mapview::MapMarker &badge : markerLayer("badges")->markers())
            marks.append({QStringLiteral("paddock:") + badge.id, markerBox(badge)});
        for (const auto &[id, box] : std::as_const(marks)) {
            const auto own = std::find_if(shapes.cbegin(), shapes.cend(),
                                          [&id = id](const DemoShape &shape) { return shape.id == id; });
            if (own == shapes.cend())
                return id + QStringLiteral(": no such shape");
            // A name of 100 x 30 in a paddock of 90 x 50 can't fit across. It is then cut by a
            // tenth at each side, 10 and 3 pixels, and the remaining 80 x 24 has to lie within the
            // paddock. Where both sides fit, nothing is cut.
            const bool whole = own->box.width() >= box.width() && own->box.height() >= box.height();
            const double dx = whole ? 0 : box.width() / 10;
            const double dy = whole ? 0 : box.height() / 10;
            const QRectF part = box.adjusted(dx, dy, -dx, -dy);
            const QString where = QStringLiteral(" (%1, %2 %3 x %4)")
                                      .arg(box.x())
                                      .arg(box.y())
                                      .arg(box.width())
                                      .arg(box.height());
            // Half a pixel of slack on each side absorbs the rounding of projected corners; a mark
            // that lies flush with the edge counts as inside.
            if (!own->box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(part))
                return id + QStringLiteral(" stands out of its shape") + where;
            // Shrunk by the same half pixel before it is compared with the neighbours, since
            // paddocks share their edges and a mark flush with its own edge would otherwise touch
            // the next one.
            const QRectF inner = part.adjusted(0.5, 0.5, -0.5, -0.5);
            for (const DemoShape &other : shapes) {
                // A module and its own paddocks necessarily lie over each other, so such a pair is
                // let pass. Two paddocks of one module are no such pair, nor are a paddock and the
                // other module.
                const bool family = other.module == own->module
                                    && other.id.startsWith(QLatin1String("module:"))
                                           != own->id.startsWith(QLatin1String("module:"));
                if (other.id != own->id && !family && inner.intersects(other.box))
                    return id + QStringLiteral(" reaches into ") + other.id + where;
            }
        }
        return QString();
    }

    // Where a lot's card is drawn: its centre on the screen.
    QPointF cardCentreOf(const HerdLot &lot) const
    {
        // The lot must have a pin in the layer; the optional is read without a check. With lots
        // hidden or the zoom too far out, this can't be called.
        const mapview::MapMarker pin = *markerLayer("lots")->marker(lot.key());
        const QPointF at = view()->geoToScreen(pin.position);
        // The point is shifted by how far the anchor lies from the middle. With the anchor (0.5,
        // 1) and a height of 40, the centre is 20 pixels above the point. For a lot spread away
        // from its spot this is where a person would grab it, which differs from the projection of
        // the lot's position.
        return QPointF(at.x() - (pin.anchor.x() - 0.5) * pin.size.width(),
                       at.y() - (pin.anchor.y() - 0.5) * pin.size.height());
    }

    // A spot to let a card go: on the screen in the farm, partly over the
    // card of the lot `under` as drawn (beside its centre, at 48 pixels
    // across or 44 up or down), further than the merge radius from every
    // other card, and, where `keepClear` is given, with its card as drawn a
    // card gap off that box; with `dragged`, the last lot in the lots' order
    // after `under` that may be let go there.
    struct PartialDrop
    {
        // Both are indices into the page's lots as they were at the search. They are void once a
        // lot has been moved, since the page then groups its lots again.
        qsizetype dragged = -1;
        qsizetype under = -1;
        QPointF spot;
    };
    // Searches in a fixed order, by the lot underneath, then by the side, then by the lot to drag
    // from the last one down, so the same layout yields the same drop. Returns nothing when no
    // spot meets the conditions, which the calling test treats as a failure.
    std::optional<PartialDrop> partialDrop(const std::optional<QRectF> &keepClear) const
    {
        const QList<HerdLot> lots = m_page->lots();
        const map::LotLod lod = m_page->lotLod();
        const QRectF farm(view()->geoToScreen(GeoPoint{kDemoSouth + 4 * kDemoHeight, kDemoWest}),
                          view()->geoToScreen(GeoPoint{kDemoSouth, kDemoWest + 2 * kDemoWidth}));
        // Both the pointer and the drop must be possible: the spot is at least 30 pixels from the
        // window's edge, and 2 pixels inside the farm, since a lot let go outside every paddock is
        // refused.
        const QRectF reachable = QRectF(view()->rect()).adjusted(30, 30, -30, -30) & farm.adjusted(2, 2, -2, -2);
        const double gap = mappage::kCardGap;
        for (qsizetype under = 0; under < lots.size(); ++under) {
            // The steps are longer than the merge radius but shorter than a card with the space it
            // takes, so the cards overlap while the centres are too far apart for a merge.
            for (const QPointF &offset : {QPointF(48, 0), QPointF(-48, 0), QPointF(0, 44), QPointF(0, -44)}) {
                const QPointF spot = cardCentreOf(lots.at(under)) + offset;
                if (!reachable.contains(spot)
                    || (keepClear
                        && mappage::pinDrawnBox(spot, lod).adjusted(-gap, -gap, gap, gap).intersects(*keepClear)))
                    continue;
                // Goes down from the last lot and stops above `under`, so the dragged one stands
                // later in the order. With the last lot underneath there is no candidate and the
                // search goes on to the next offset.
                for (qsizetype dragged = lots.size() - 1; dragged > under; --dragged) {
                    // With `keepClear` given, this passes over the card that was let go before,
                    // whose centre lies in that box; dragging it away would leave nothing to check
                    // about it staying.
                    if (keepClear && keepClear->contains(cardCentreOf(lots.at(dragged))))
                        continue;
                    bool clear = true;
                    for (qsizetype k = 0; k < lots.size(); ++k) {
                        // The lot underneath is checked too, and only the dragged one is left out.
                        // The extra pixel makes up for the drag's ends being rounded to whole
                        // pixels, which could otherwise bring the drop within the merge radius.
                        const double apart = QLineF(cardCentreOf(lots.at(k)), spot).length();
                        if (k != dragged && apart <= mappage::kMergeRadius + 1)
                            clear = false;
                    }
                    if (clear)
                        return PartialDrop{dragged, under, spot};
                }
            }
        }
        return std::nullopt;
    }

    // ---- the page

    void openPage(const QSize &size = QSize(1100, 780))
    {
        // Builds the window, page and stack, and returns when the first load has ended, be it with
        // success or failure. It may be called again within a test after m_host is reset. A failed
        // check in here ends this helper but not the test that called it.
        m_host = std::make_unique<QWidget>();
        m_snack = new SnackBar(m_host.get());
        m_snack->setTick(1ms);
        // Connected before the page exists, so a message shown during the first load is caught as
        // well.
        connect(m_snack, &SnackBar::messageShown, this, [this](const QString &text) { m_messages << text; });
        // The animal pages over the map, as the shell gives them.
        const PageRoutes routes(*m_fx->services, [this]() -> PageStack * { return m_stack; });
        // The page is handed the routes before there is a stack, and the stack is made around the
        // page. The lambda reads m_stack when a route is followed, by which time it is set; a copy
        // of the pointer taken here would be null.
        m_page = new MapPage(*m_fx->services, routes.map());
        connect(m_page.data(), &MapPage::lotWriteFinished, this, [this](bool written) { m_lotWrites << written; });
        connect(m_page.data(), &MapPage::lockWriteFinished, this, [this](bool written) { m_lockWrites << written; });
        m_stack = new PageStack(m_page);
        auto *layout = new QVBoxLayout(m_host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_stack);
        // Made before the window is shown, so a load that ends while the test still waits for the
        // window is counted. The wait below checks the count and not the next signal for the same
        // reason.
        QSignalSpy loaded(m_page.data(), &MapPage::loadFinished);
        m_host->resize(size);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
        QTRY_VERIFY(!loaded.isEmpty());
        // The page laid out as loaded (the spinner gone, the map at its full
        // height), however soon the test looked.
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    mapview::MapView *view() const { return m_page->mapView(); }

    // Gives null for an unknown key or a layer of another kind, and the callers don't check. The
    // keys in use are "lots", "lotLocks", "labels" and "badges".
    mapview::MarkerLayer *markerLayer(const char *key) const
    {
        return qobject_cast<mapview::MarkerLayer *>(view()->layer(QLatin1String(key)));
    }

    // Returns a copy, which tests keep as a picture of the lot from before a move. It gives the
    // first lot found, so in a paddock with several lots use lotWithKey or search by the animals.
    std::optional<HerdLot> lotIn(const QString &paddockId) const
    {
        for (const HerdLot &lot : m_page->lots()) {
            if (lot.paddockId == paddockId)
                return lot;
        }
        return std::nullopt;
    }

    // A key is the paddock's id and the lot's id with a colon between them, "P1A:L1A1", with
    // "_default" for the lot of animals that have no lot id. It changes when a lot moves to
    // another paddock.
    std::optional<HerdLot> lotWithKey(const QString &key) const
    {
        for (const HerdLot &lot : m_page->lots()) {
            if (lot.key() == key)
                return lot;
        }
        return std::nullopt;
    }

    // Mouse events take whole pixels, so this can be half a pixel off in each direction. Where
    // that matters, tests start from geoToScreen and carry the fraction along.
    QPoint screenOf(const GeoPoint &point) const { return view()->geoToScreen(point).toPoint(); }

    QPoint paddockCentre(double west, double east) const
    {
        return screenOf(GeoPoint{(kSouth + kNorth) / 2, (west + east) / 2});
    }

    // Presses at `from`, moves in four steps and lets go at `to`.
    void drag(const QPoint &from, const QPoint &to)
    {
        // A press without moves in between would count as a tap. The steps are whole pixels taken
        // by division, and the fourth one is `to` itself, so the release comes where the pointer
        // already is.
        QTest::mousePress(view(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(view(), from + (to - from) * step / 4);
        QTest::mouseRelease(view(), Qt::LeftButton, {}, to);
    }

    // Waits until `count` lot writes have ended, the last one written.
    void waitForLotWrites(int count = 1)
    {
        // The count is the total since the test began, as the list isn't cleared between writes:
        // after a second drop ask for 2. Failed writes are counted as well, which is why the last
        // result is checked apart. When this check fails the helper returns and the test goes on.
        QTRY_COMPARE_WITH_TIMEOUT(m_lotWrites.size(), count, 5000);
        QVERIFY(m_lotWrites.last());
    }

    // One entry stands for one request to be sent later, so the tests use the number of entries to
    // tell one bulk move of five animals from five moves.
    QList<db::SyncQueueRow> queueOf(const QString &entity) const
    {
        QList<db::SyncQueueRow> entries;
        for (const db::SyncQueueRow &entry : m_db->pendingQueue()) {
            if (entry.entity == entity)
                entries << entry;
        }
        return entries;
    }

    // The buttons are looked up by object name on the page, so the names passed in must follow
    // those set in the page's code. Null means no such button or a button without a menu.
    QMenu *menuOf(const char *button) const
    {
        auto *pill = test::child<QToolButton>(m_page, button);
        return pill ? pill->menu() : nullptr;
    }

    // Items are found by object name and not by text, since some texts change with the state of
    // the page. A null result for a wrong name would crash at the trigger() of the caller.
    QAction *action(const char *button, const QString &name) const
    {
        QMenu *menu = menuOf(button);
        if (!menu)
            return nullptr;
        for (QAction *item : menu->actions()) {
            if (item->objectName() == name)
                return item;
        }
        return nullptr;
    }

    // The order of the menu is kept, separators are left out, and an item that can't be chosen
    // gets " (off)", so one comparison covers order, wording and state. The button must exist and
    // have a menu.
    QStringList menuTexts(const char *button) const
    {
        QStringList texts;
        for (QAction *item : menuOf(button)->actions()) {
            if (!item->isSeparator())
                texts << item->text() + (item->isEnabled() ? QString() : QStringLiteral(" (off)"));
        }
        return texts;
    }

    // Looks at visibility, because a dialog that was closed may live on until the event loop
    // deletes it and would still be found among the children.
    QDialog *openDialogNamed(const char *name) const
    {
        for (QDialog *dialog : m_page->findChildren<QDialog *>(QLatin1String(name))) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    // Every tile on screen is loaded.
    bool tilesShown() const
    {
        const std::optional<mapview::TileLayerSpec> spec = view()->tileLayer();
        if (!spec || !view()->hasCamera())
            return false;
        // Asks the camera for the same tile zoom and tile range that belong to the current view,
        // within the native zooms of the layer. The address is wrapped before the lookup, so a
        // view that runs past the edge of the world is matched with the tiles really loaded.
        const mapview::MapCamera camera = view()->camera();
        const int z = camera.tileZoom(spec->minNativeZoom, spec->maxNativeZoom);
        for (const mapview::TileId &tile : camera.visibleTiles(z)) {
            if (!view()->tileLoader()->contains(spec->key, tile.wrapped()))
                return false;
        }
        return true;
    }

    // Waits for the tiles on screen and a camera at rest, then saves the picture.
    void grab(QWidget &widget, const QString &name)
    {
        // A picture taken earlier would depend on how far the tiles, an animated camera or a zoom
        // had come. In the tests that call this before they measure, the wait also brings the
        // camera to rest.
        QTRY_VERIFY(tilesShown() && !view()->cameraAnimation() && !view()->isZoomInMotion());
        QVERIFY(test::saveGrab(widget, name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The widgets are styled once for the whole run, in light colours. Tests that switch to
        // dark must switch back, as the theme belongs to the application and outlives the row.
        BoviraTheme::apply(*qApp, Brightness::Light);
        qRegisterMetaType<bovira::map::MapTool>();
    }

    void init()
    {
        // The clock comes first, so that services built afterwards already see the fixed time.
        // cleanup takes it away last for the same reason.
        m_clock = std::make_unique<test::FixedClock>(kNow);
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        m_tiles = std::make_unique<LoopbackTiles>();
        QVERIFY(m_tiles->ready());
        m_cacheDir = std::make_unique<QTemporaryDir>();
        // The container again, with the tile servers on the loopback.
        ContainerSetup setup;
        // The new container shares the fixture's secure store and settings, so a session stored
        // through the fixture is the one the page's services find.
        setup.secureStore = m_fx->secure;
        setup.settings = m_fx->settings;
        api::ApiConfig config;
        config.baseUrl = m_fx->server.baseUrl();
        config.connectTimeout = 5000ms;
        config.receiveTimeout = 5000ms;
        setup.apiConfig = config;
        setup.tileHosts = m_tiles->hosts();
        // Tile servers that cannot be reached: a port nothing listens on.
        if (QByteArray(QTest::currentTestFunction()) == "firstViewWithoutImagery") {
            QTcpServer closed;
            // Listening once makes the system pick a free port, and closing it leaves a port that
            // refuses connections. Requests then fail at once instead of running into a timeout.
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            setup.tileHosts = LoopbackTiles::hostsOn(closed.serverPort());
            closed.close();
        }
        setup.tileCacheDirectory = m_cacheDir->path();
        // Replaces the container the fixture made for itself. This must happen before the session
        // is stored and the database opened, and before a page takes references to the services.
        m_fx->services = std::make_unique<ServiceContainer>(setup);
        m_fx->storeSession(QStringLiteral("access-ana"), QStringLiteral("ana"));
        // The user must be the one whose session was stored just before; the page reads the
        // database of the logged-in user, and rows seeded for somebody else wouldn't show.
        m_db = test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
        m_messages.clear();
        m_lotWrites.clear();
        m_lockWrites.clear();
    }

    void cleanup()
    {
        // The page goes first, since it holds references to the services in m_fx. The fixture goes
        // before the tile server and the cache folder, which its services still use, and the clock
        // goes last.
        m_host.reset();
        m_db.reset();
        m_fx.reset();
        m_tiles.reset();
        m_cacheDir.reset();
        m_clock.reset();
    }

    // ---- loading and centring -------------------------------------------------------

    void loadAndCentre_data()
    {
        QTest::addColumn<bool>("withFarm");
        QTest::newRow("nothing stored") << false;
        QTest::newRow("a farm with shapes") << true;
    }

    void loadAndCentre()
    {
        QFETCH(bool, withFarm);
        if (withFarm)
            storeTwoFarms();
        openPage();
        QVERIFY(!m_page->isLoading());
        QVERIFY(!m_page->isRefreshing());
        QVERIFY(test::child<QWidget>(m_page, "mapWork")->isVisible());
        QVERIFY(!test::child<QLabel>(m_page, "imageryNotice")->isVisible());
        // With no shape to centre on, the page keeps its default view at zoom 5. That is below the
        // zoom at which pins and labels begin, so the level of detail is hidden and both label
        // flags are off.
        if (!withFarm) {
            QCOMPARE(m_page->center(), (GeoPoint{-15.78, -47.93}));
            QCOMPARE(m_page->zoom(), 5.0);
            QCOMPARE(m_page->lotLod(), map::LotLod::hidden);
            QCOMPARE(m_page->labelZoom(), (map::LabelZoom{false, false}));
            QVERIFY(!test::child<QWidget>(m_page, "stockingLine")->isVisible());
            return;
        }
        // The mean of the centroids of three paddocks and two modules.
        const std::optional<GeoPoint> expected = map::centringPoint(m_page->paddocks(), m_page->modules(), {});
        // Computed from the page's own lists with the model's function. The test thus checks that
        // the page uses that function on what it loaded, not that the function is right.
        QVERIFY(expected);
        QCOMPARE(m_page->center(), *expected);
        QCOMPARE(m_page->zoom(), 14.0);
        QCOMPARE(view()->camera().zoom(), 14.0);
        // The page's centre is compared exactly, but the camera may have projected the point and
        // back, so a billionth of a degree is allowed.
        QVERIFY(std::abs(view()->camera().center().latitude - expected->latitude) < 1e-9);
        QVERIFY(std::abs(view()->camera().center().longitude - expected->longitude) < 1e-9);
        QCOMPARE(m_page->lotLod(), map::LotLod::compact);
        QCOMPARE(m_page->farms().size(), 2);
        QCOMPARE(m_page->paddocks().size(), 3);
        // 5 animals in P1, 2 in P2 and 1 in P3, which form one lot in each paddock.
        QCOMPARE(m_page->cattle().size(), 8);
        QCOMPARE(m_page->lots().size(), 3);
        // "Atualizar" keeps the camera.
        view()->moveTo(GeoPoint{-20.0, -54.0}, 15);
        // The spy is made after the first load has ended and before the click, so the signal it
        // waits for can only be that of the refresh.
        QSignalSpy loaded(m_page.data(), &MapPage::loadFinished);
        QTest::mouseClick(test::child<QPushButton>(m_page, "mapRefresh"), Qt::LeftButton);
        QVERIFY(loaded.wait(5000));
        QCOMPARE(view()->camera().zoom(), 15.0);
        QCOMPARE(view()->camera().center().latitude, -20.0);
    }

    // With tile servers out of reach (and no Google key from the server)
    // the page says so, and opens where a paddock can be drawn: framed on
    // the shapes, or, with none, at a paddock's scale; never at country
    // scale, where a shape drawn covers a state.
    void firstViewWithoutImagery_data()
    {
        // The rows pair what is stored with a theme and a window size. The theme and size matter
        // for the pictures and for whether the notice fits over a narrow map; what is stored
        // decides the zoom expected.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QSize>("size");
        const QSize wide(1100, 780);
        const QSize compact(420, 780);
        QTest::newRow("nothing, light") << "nothing" << "light" << wide;
        QTest::newRow("nothing, dark") << "nothing" << "dark" << wide;
        QTest::newRow("nothing, compact") << "nothing" << "light" << compact;
        QTest::newRow("a country-wide module, light") << "country" << "light" << wide;
        QTest::newRow("a country-wide module, dark") << "country" << "dark" << wide;
        QTest::newRow("a country-wide module, compact") << "country" << "dark" << compact;
        QTest::newRow("a farm of small paddocks") << "farm" << "light" << wide;
    }

    void firstViewWithoutImagery()
    {
        QFETCH(QString, stored);
        QFETCH(QString, theme);
        QFETCH(QSize, size);
        BoviraTheme::apply(*qApp, theme == QLatin1String("dark") ? Brightness::Dark : Brightness::Light);
        // A failed check returns from the test at once, so the light theme is put back by a guard.
        // A plain call at the end would be skipped and leave the later tests dark.
        const auto lightAgain = qScopeGuard([] { BoviraTheme::apply(*qApp, Brightness::Light); });
        if (stored == QLatin1String("country")) {
            // What a newcomer drew at country scale: a module and a paddock
            // in it of tens of millions of hectares.
            storeFarm(kFarm, QStringLiteral("Fazenda 1"));
            storeModule(QStringLiteral("M1"), kFarm, QStringLiteral("Módulo 1"), squareJson(-60.0, -25.0, -38.0, -5.0));
            storePaddock(QStringLiteral("P1"), QStringLiteral("M1"), kFarm, QStringLiteral("Piquete 1"),
                         squareJson(-52.0, -18.0, -44.0, -10.0));
        } else if (stored == QLatin1String("farm")) {
            storeTwoFarms();
        }
        openPage(size);

        auto *notice = test::child<QLabel>(m_page, "imageryNotice");
        // The notice can only come after tile requests have failed, which is later than the load
        // that openPage waits for.
        QTRY_VERIFY(notice->isVisible());
        QVERIFY2(notice->text().startsWith(QStringLiteral("Imagens do mapa indisponíveis: sem resposta de 127.0.0.1")),
                 qPrintable(notice->text()));
        QVERIFY2(notice->text().contains(QStringLiteral("chave do Google Maps")), qPrintable(notice->text()));
        QCOMPARE(m_page->imageryMissing(), std::optional<QString>(notice->text()));
        QVERIFY(view()->geometry().contains(notice->geometry()));

        if (stored == QLatin1String("country"))
            QTRY_VERIFY(view()->camera().zoom() < map::kCentredZoom);
        // A copy of the camera, taken after the wait above, so the checks on the framed shapes
        // refer to one and the same view even if the map should still move.
        const mapview::MapCamera camera = view()->camera();
        if (stored == QLatin1String("nothing")) {
            QTRY_COMPARE(view()->camera().zoom(), map::kDrawingZoom);
            QCOMPARE(m_page->center(), (GeoPoint{-15.78, -47.93}));
            QCOMPARE(m_page->zoom(), map::kDrawingZoom);
        } else {
            // Every shape on screen, as large as whole zooms allow.
            const std::optional<map::GeoExtent> extent = map::extentOf(map::indexShapes(m_page->modules(), m_page->paddocks()), {});
            QVERIFY(extent);
            const QRectF screen(QPointF(0, 0), camera.size());
            // Two opposite corners are enough: the map is upright, so the rest of the extent lies
            // between them on the screen.
            QVERIFY(screen.contains(camera.geoToScreen(extent->southWest)));
            QVERIFY(screen.contains(camera.geoToScreen(extent->northEast)));
            if (stored == QLatin1String("farm")) {
                // A small farm would fit at a closer zoom, but the page stops at the usual
                // centring zoom, the same as with imagery.
                QCOMPARE(camera.zoom(), map::kCentredZoom);
            } else {
                QVERIFY2(camera.zoom() < map::kCentredZoom && camera.zoom() >= MapPage::kMinZoom,
                         qPrintable(QString::number(camera.zoom())));
                // One zoom step closer must lose at least one of the corners. Together with the
                // checks above this shows that the zoom chosen is the largest whole step that
                // fits.
                const mapview::MapCamera closer = camera.withZoom(camera.zoom() + 1);
                QVERIFY(!screen.contains(closer.geoToScreen(extent->southWest))
                        || !screen.contains(closer.geoToScreen(extent->northEast)));
            }
        }
        if (stored != QLatin1String("farm"))
            QVERIFY(test::saveGrab(*m_host, QStringLiteral("map_no_imagery_%1_%2_%3").arg(stored, theme).arg(size.width())));
    }

    // Signing out while the map is shown reads nothing and asks the server
    // for nothing without a session; the next user's sign-in loads it again.
    void signingOutAsksNothingMore()
    {
        storeTwoFarms();
        openPage();
        // Filters the requests the fake server has recorded, which pile up over the whole test.
        // The expected numbers below are therefore totals: one for the first user and a second one
        // after the next sign-in.
        const auto featureRequests = [this] {
            QList<test::RecordedRequest> found;
            for (const test::RecordedRequest &request : m_fx->server.requests()) {
                if (request.path == QLatin1String("/map-features/"))
                    found << request;
            }
            return found;
        };
        QCOMPARE(featureRequests().size(), 1);
        // Logging out closes the user's database under the open page. The page has to go back to
        // its loading state by itself, as nothing here tells it to.
        test::runTask(m_fx->services->sessionService().logout());
        QVERIFY(!db::LocalDatabase::isOpen());
        QVERIFY(m_page->isLoading());

        m_fx->storeSession(QStringLiteral("access-bia"), QStringLiteral("bia"));
        // The spy has to exist before the sign-in, because the reload may end while runTask is
        // still turning the event loop.
        QSignalSpy loaded(m_page.data(), &MapPage::loadFinished);
        test::runTask(m_fx->services->sessionService().bindLoggedInUser(QStringLiteral("bia")));
        QVERIFY(loaded.wait(5000));
        QCOMPARE(m_page->modules().size(), 0); // bia's farm has no map
        const QList<test::RecordedRequest> asked = featureRequests();
        QCOMPARE(asked.size(), 2);
        // The tokens stored in this test both begin with "access-", so a request sent between the
        // sessions, without a token, would fail here or raise the count above.
        for (const test::RecordedRequest &request : asked)
            QVERIFY2(request.header("Authorization").startsWith("Bearer access-"), request.header("Authorization").constData());
    }

    void zoomShowsPinsLabelsAndBadges_data()
    {
        // The rows stand at the edges of the rules: no marks just below 13, compact pins, module
        // names and badges from 13, paddock names from 14, and full pins from 15.
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("pins");
        QTest::addColumn<QSizeF>("pinSize");
        QTest::addColumn<int>("moduleLabels");
        QTest::addColumn<int>("paddockLabels");
        QTest::addColumn<int>("badges");
        QTest::newRow("12.9") << 12.9 << 0 << QSizeF() << 0 << 0 << 0;
        QTest::newRow("13") << 13.0 << 3 << mappage::kCompactPinSize << 2 << 0 << 3;
        QTest::newRow("14") << 14.0 << 3 << mappage::kCompactPinSize << 2 << 3 << 3;
        QTest::newRow("15") << 15.0 << 3 << mappage::kFullPinSize << 2 << 3 << 3;
    }

    void zoomShowsPinsLabelsAndBadges()
    {
        QFETCH(double, zoom);
        QFETCH(int, pins);
        QFETCH(QSizeF, pinSize);
        QFETCH(int, moduleLabels);
        QFETCH(int, paddockLabels);
        QFETCH(int, badges);
        // Paddocks of 3 km: room on the screen at zoom 13 for the names and
        // badges beside the cards (a name or badge shows only inside its own
        // shape).
        storeTwoFarms(3);
        // The page opens at its own zoom first and is then moved, so the marks counted are those
        // placed again for the zoom of the row.
        openPage();
        view()->moveTo(m_page->center(), zoom);
        QCOMPARE(markerLayer("lots")->markers().size(), pins);
        if (pins > 0)
            QCOMPARE(markerLayer("lots")->markers().first().size, pinSize);
        int modules = 0;
        int paddocks = 0;
        for (const mapview::MapMarker &label : markerLayer("labels")->markers()) {
            // Modules and paddocks share one label layer and are told apart by the prefix of the
            // id. Each kind has a fixed size, whatever the zoom.
            if (label.id.startsWith(QLatin1String("module:"))) {
                ++modules;
                QCOMPARE(label.size, mappage::kModuleLabelSize);
            } else {
                ++paddocks;
                QCOMPARE(label.size, mappage::kPaddockLabelSize);
            }
        }
        QCOMPARE(modules, moduleLabels);
        QCOMPARE(paddocks, paddockLabels);
        QCOMPARE(markerLayer("badges")->markers().size(), badges);
    }

    void paddockLabelsStopAboveFifty_data()
    {
        // The limit is tested from both sides. It is all or nothing: with one paddock too many,
        // none is named, and not just the surplus one.
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("labels");
        QTest::newRow("50") << 50 << 50;
        QTest::newRow("51") << 51 << 0;
    }

    void paddockLabelsStopAboveFifty()
    {
        QFETCH(int, count);
        QFETCH(int, labels);
        storeFarm(kFarm, QStringLiteral("Fazenda 1"));
        storeModule(QStringLiteral("M1"), kFarm, QStringLiteral("Módulo 1"), squareJson(-54.7, -20.6, -54.5, -20.4));
        for (int i = 0; i < count; ++i) {
            // Ten to a row, 0.02 degrees apart and 0.018 wide, which leaves a gap between
            // neighbours. Number 50, the 51st, starts a sixth row at -20.5 and still lies in the
            // module. At zoom 14 ten columns are some 2300 pixels wide, more than the window, so
            // labels off the screen are counted as well.
            const double west = -54.7 + (i % 10) * 0.02;
            const double south = -20.6 + (i / 10) * 0.02;
            storePaddock(QStringLiteral("P%1").arg(i), QStringLiteral("M1"), kFarm, QStringLiteral("P%1").arg(i),
                         squareJson(west, south, west + 0.018, south + 0.018));
        }
        openPage();
        view()->moveTo(m_page->center(), 14);
        int paddockLabels = 0;
        for (const mapview::MapMarker &label : markerLayer("labels")->markers())
            paddockLabels += label.id.startsWith(QLatin1String("paddock:")) ? 1 : 0;
        QCOMPARE(paddockLabels, labels);
    }

    // Checks the distances the placing keeps between labels that belong to the same spot, and the
    // texts they carry. Both names have to survive, since a name without room is dropped rather
    // than drawn over another.
    void labelsSpreadOnTheScreen()
    {
        // A module and its one paddock on one square: their labels would
        // stand on each other.
        storeFarm(kFarm, QStringLiteral("Fazenda 1"));
        // The area of 12.5 ha is stored and not measured from the square, so the label must show
        // "12.50 ha". The head count in it comes from the 40 animals in the module's paddock.
        storeModule(QStringLiteral("M1"), kFarm, QStringLiteral("Módulo 1"), squareJson(kLon0, kSouth, kLon2, kNorth),
                    12.5);
        storePaddock(QStringLiteral("P1"), QStringLiteral("M1"), kFarm, QStringLiteral("Piquete 1"),
                     squareJson(kLon0, kSouth, kLon2, kNorth));
        for (int i = 0; i < 40; ++i)
            storeAnimal(QStringLiteral("x%1").arg(i), kFarm, QStringLiteral("M"), QStringLiteral("P1"));
        openPage();
        // Room in the square for both names beside the card.
        view()->moveTo(m_page->center(), 14.5);
        // The module's label comes first in the layer, and the checks below on at[0] and
        // labels.first() rely on that order.
        const QList<mapview::MapMarker> labels = markerLayer("labels")->markers();
        QCOMPARE(labels.size(), 2);
        QList<QPointF> at;
        for (const mapview::MapMarker &label : labels)
            at << view()->geoToScreen(label.position);
        // Every pair ends at least 34 pixels apart, or 80 across; the module
        // stands above the paddocks.
        for (int j = 0; j < at.size(); ++j) {
            // Either distance will do: 80 pixels across or 34 down. The 33.99 allows for the
            // rounding of a label placed exactly 34 pixels away.
            for (int k = j + 1; k < at.size(); ++k)
                QVERIFY(std::abs(at[j].x() - at[k].x()) >= 80 || std::abs(at[j].y() - at[k].y()) >= 33.99);
        }
        // A smaller y is higher on the screen.
        QVERIFY(at[0].y() < at[1].y());
        const auto label = labels.first().data.value<mappage::MapLabelData>();
        QCOMPARE(label.title, QStringLiteral("Módulo 1"));
        QCOMPARE(label.subtitle, QStringLiteral("12.50 ha · 40 cab"));
        QVERIFY(!label.compact);
        QVERIFY(labels.at(1).data.value<mappage::MapLabelData>().subtitle.endsWith(QStringLiteral(" · 40 cab")));
        // A tap on a label opens its editor.
        QVERIFY(labels.first().hitTestable);
    }

    void badgesBySex()
    {
        storeTwoFarms();
        // A fourth paddock, north of P1 and without animals. It gets no badge, which is why three
        // badges are expected for four paddocks.
        storePaddock(QStringLiteral("P4"), QStringLiteral("M1"), kFarm, QStringLiteral("Vazio"),
                     squareJson(kLon0, kNorth, kLon1, kNorth + 0.01));
        openPage();
        // Close enough for a badge above each card in its paddock.
        view()->moveTo(m_page->center(), 14.5);
        const QList<mapview::MapMarker> badges = markerLayer("badges")->markers();
        QCOMPARE(badges.size(), 3);
        const mapview::MapMarker &first = badges.first();
        // Badges take the paddock's id and follow the order in which the paddocks were stored, so
        // the last one belongs to P3 with its single female.
        QCOMPARE(first.id, QStringLiteral("P1"));
        const auto counts = first.data.value<mappage::PaddockBadgeData>();
        QCOMPARE(counts.males, 3);
        QCOMPARE(counts.females, 2);
        const std::optional<GeoPoint> centre =
            map::centroidOf(map::polygonRingFromGeoJson(squareJson(kLon0, kSouth, kLon1, kNorth)));
        // 0.00015 degrees north of the centroid, or straight above that where
        // a pin or label would hide it or be hidden by it.
        QVERIFY(std::abs(first.position.longitude - centre->longitude) < 1e-9);
        QVERIFY(first.position.latitude >= centre->latitude + 0.00015 - 1e-9);
        const auto boxOf = [this](const mapview::MapMarker &marker) {
            const QPointF at = view()->geoToScreen(marker.position);
            return QRectF(at - QPointF(marker.size.width() / 2, marker.size.height() / 2), marker.size);
        };
        QList<QRectF> others;
        // A compact card reaches 32 pixels to the left of the pin's position and 20 above it. This
        // holds while the cards stand on their own spots, as they do here with one lot in each
        // paddock.
        for (const mapview::MapMarker &pin : markerLayer("lots")->markers())
            others << QRectF(view()->geoToScreen(pin.position) - QPointF(32, 20), mappage::kCompactCardSize);
        for (const mapview::MapMarker &label : markerLayer("labels")->markers())
            others << boxOf(label);
        QVERIFY(!others.isEmpty());
        for (const mapview::MapMarker &badge : badges) {
            for (const QRectF &other : std::as_const(others))
                QVERIFY2(!boxOf(badge).intersects(other), qPrintable(badge.id));
        }
        QCOMPARE(first.size, mappage::kBadgeSize);
        // A click on a badge must go through to the paddock beneath.
        QVERIFY(!first.hitTestable);
        QCOMPARE(badges.at(2).data.value<mappage::PaddockBadgeData>().females, 1);
        // Hiding the lots hides the badges.
        action("layersButton", QStringLiteral("layerLots"))->trigger();
        QVERIFY(markerLayer("badges")->markers().isEmpty());
        QVERIFY(markerLayer("lots")->markers().isEmpty());
    }

    // ---- the demo farm: no card, label or badge over another -------------------------------

    void demoFarmMarksNeverMeet_data()
    {
        // More lots as "paddock@metres from its middle"; the window's width;
        // the zoom from which every paddock has room for its name and badge
        // beside its cards.
        QTest::addColumn<QStringList>("lots");
        // The width matters because a narrow window shows the same farm with less room at its
        // sides; the larger cases are run at both 1280 and 590 pixels.
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("roomFrom");
        QStringList twoEach;
        QStringList threeEach;
        for (const char *paddock : {"1A", "1B", "2A", "2B", "3A", "3B", "4A", "4B"}) {
            // The text before the @ is a paddock's name and the number after it the distance in
            // metres, as in DemoLot. The default lot isn't listed, so "two lots" needs one entry
            // for each paddock.
            twoEach << QStringLiteral("%1@0").arg(QLatin1String(paddock));
            threeEach << QStringLiteral("%1@0").arg(QLatin1String(paddock))
                      << QStringLiteral("%1@12").arg(QLatin1String(paddock));
        }
        QTest::newRow("a lot in each paddock") << QStringList() << 1180 << 16.0;
        QTest::newRow("a new lot on the spot of 1A's") << QStringList{"1A@0"} << 1180 << 16.0;
        // The rows go from one crowded paddock to all of them. Lots a few metres apart are the
        // hard case: 8 m is only a few pixels at these zooms, far less than a card, so the placing
        // has to push them apart.
        QTest::newRow("a new lot 8 m from 1A's") << QStringList{"1A@8"} << 1180 << 16.0;
        QTest::newRow("lots moved 30 m from 1B's") << QStringList{"1B@30", "1B@-30"} << 1180 << 16.0;
        QTest::newRow("three lots in 1B, on one spot and 15 m off") << QStringList{"1B@0", "1B@15"} << 1180 << 17.0;
        for (const int width : {1280, 590}) {
            QTest::addRow("two lots in every paddock, %d px", width) << twoEach << width << 17.0;
            QTest::addRow("three lots in every paddock, %d px", width) << threeEach << width << 17.0;
        }
    }

    void demoFarmMarksNeverMeet()
    {
        QFETCH(QStringList, lots);
        QFETCH(int, width);
        QFETCH(double, roomFrom);
        QList<DemoLot> extra;
        // Splits "1B@-30" into the name 1B and the distance -30, which storeDemoFarm turns into an
        // offset to the south-west.
        for (const QString &lot : std::as_const(lots))
            extra.append(DemoLot{lot.section(QLatin1Char('@'), 0, 0), lot.section(QLatin1Char('@'), 1).toDouble()});
        storeDemoFarm(extra);
        openPage(QSize(width, 780));
        QCOMPARE(m_page->lots().size(), 8 + extra.size());
        // One page is taken through the zooms in turn, so marks are also placed again after an
        // earlier placing. The zoom is put in front of each failure text, because the row's name
        // doesn't tell it.
        for (const double zoom : {14.0, 14.5, 15.0, 15.5, 16.0, 17.0}) {
            view()->moveTo(demoMiddle(), zoom);
            const QString at = QStringLiteral("zoom %1: ").arg(zoom);
            grab(*m_host, QStringLiteral("map_demo_farm_z%1_%2_%3").arg(zoom).arg(lots.size()).arg(width));
            // Every lot has its card; no card (with its lock button), name or
            // badge over another.
            QCOMPARE(markerLayer("lots")->markers().size(), m_page->lots().size());
            const QString meeting = drawnBoxesMeeting();
            QVERIFY2(meeting.isEmpty(), qPrintable(at + meeting));
            // Each name and badge shown is read against its own shape.
            const QString astray = markOutOfItsShape();
            QVERIFY2(astray.isEmpty(), qPrintable(at + astray));
            // Close in, there is room for every name and every badge.
            if (zoom >= roomFrom) {
                // Two modules and eight paddocks make ten names, and eight paddocks with animals
                // make eight badges. Below roomFrom marks may be left out, but the checks above
                // still hold for those that are drawn.
                QVERIFY2(markerLayer("labels")->markers().size() == 10, qPrintable(at + QStringLiteral("labels")));
                QVERIFY2(markerLayer("badges")->markers().size() == 8, qPrintable(at + QStringLiteral("badges")));
            }
            // Where the cards leave room in the modules (further out they fill
            // them), the modules' names show.
            int modules = 0;
            for (const mapview::MapMarker &label : markerLayer("labels")->markers())
                modules += label.id.startsWith(QLatin1String("module:")) ? 1 : 0;
            // Uses a fixed 16 and not roomFrom: module names need less room than the marks inside
            // a paddock, so they are due at 16 even in the rows that need 17 for the rest.
            if (zoom >= 16)
                QVERIFY2(modules == 2, qPrintable(at + QStringLiteral("%1 module labels").arg(modules)));
        }
    }

    // A zoom of less than half a step is placed again where it comes to
    // rest: the cards that meet there stand apart.
    void marksPlacedWhereTheZoomSettles()
    {
        storeDemoFarm({DemoLot{QStringLiteral("1A"), 0}, DemoLot{QStringLiteral("1B"), 20}});
        openPage(QSize(1180, 780));
        // With no delay the zoom counts as settled on the next turns of the event loop, which
        // keeps the test short.
        view()->setZoomSettleDelay(0);
        const GeoPoint middle{kDemoSouth + 2 * kDemoHeight, kDemoWest + kDemoWidth};
        // From 15.45 to 15.05 is 0.4 of a level, and both sides are drawn with full cards, so
        // neither the distance nor a change of pins asks for a new placing on the way. Only the
        // settling can cause it; marks left as they were at 15.45 would stand closer together on
        // the screen.
        view()->moveTo(middle, 15.45);
        view()->moveTo(middle, 15.05);
        QTRY_VERIFY(!view()->isZoomInMotion());
        QCOMPARE(drawnBoxesMeeting(), QString());
    }

    // The pins, locks, labels and badges as drawn, one line each: layer, id,
    // position, anchor, size and look, to the last bit.
    QStringList marksAsText() const
    {
        // Text makes two placings comparable with one QCOMPARE, which also shows the first line
        // that differs. The order of layers and markers is part of the comparison.
        QStringList lines;
        for (const char *key : {"lots", "lotLocks", "labels", "badges"}) {
            for (const mapview::MapMarker &marker : markerLayer(key)->markers()) {
                // Seventeen significant digits tell any two different doubles apart, so equal
                // lines mean equal positions and anchors and not merely close ones.
                lines << QStringLiteral("%1 %2 %3,%4 %5,%6 %7x%8 %9")
                             .arg(QLatin1String(key), marker.id)
                             .arg(marker.position.latitude, 0, 'g', 17)
                             .arg(marker.position.longitude, 0, 'g', 17)
                             .arg(marker.anchor.x(), 0, 'g', 17)
                             .arg(marker.anchor.y(), 0, 'g', 17)
                             .arg(marker.size.width())
                             .arg(marker.size.height())
                             .arg(marker.look);
            }
        }
        return lines;
    }

    // A zoom by the wheel: its frames draw the marks placed before it, scaled
    // with the map, and the marks are placed again a step at a time (where
    // it settles, or already on the way where it reaches other pins or half
    // a level): in the end they are what a placement at once gives there.
    void wheelZoomPlacedInSteps_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<int>("notches");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        // Whether the marks are placed again while the zoom still moves.
        QTest::addColumn<bool>("onTheWay");
        // A notch is 0.35 of a level. 14.5 goes to 14.85 and 15.6 to 15.25, both less than half a
        // level with the same pins, so the placing waits. 14.8 goes to 15.15 and crosses 15, where
        // full cards begin, and 16.5 goes to 15.45, more than a whole level: these are placed on
        // the way.
        QTest::newRow("a notch in, 1280 px") << 14.5 << 1 << 1280 << false << false;
        QTest::newRow("a notch out, 590 px, dark") << 15.6 << -1 << 590 << true << false;
        QTest::newRow("a notch in to the full cards, 590 px") << 14.8 << 1 << 590 << false << true;
        QTest::newRow("three notches out at once, 1280 px, dark") << 16.5 << -3 << 1280 << true << true;
    }

    void wheelZoomPlacedInSteps()
    {
        QFETCH(double, from);
        QFETCH(int, notches);
        QFETCH(int, width);
        QFETCH(bool, dark);
        QFETCH(bool, onTheWay);
        BoviraTheme::apply(*qApp, dark ? Brightness::Dark : Brightness::Light);
        const auto light = qScopeGuard([] { BoviraTheme::apply(*qApp, Brightness::Light); });
        const QString look = QStringLiteral("%1_%2_%3").arg(from).arg(width).arg(dark ? "dark" : "light");
        storeDemoFarm(demoLots(2));
        openPage(QSize(width, 800));
        view()->moveTo(demoMiddle(), from);
        grab(*m_host, QStringLiteral("map_wheel_%1_before").arg(look));
        // One step of the placing a turn of the event loop: it takes many.
        m_page->setMarkPlacementStep(0);
        // Taken as text before the wheel turns, to show that the first frame of the zoom uses
        // these very marks.
        const QStringList before = marksAsText();
        QVERIFY(!markerLayer("lots")->markers().isEmpty());
        bool placingWhenSettled = false;
        // The state is recorded inside the signal, since by the time the test looks again the
        // placing may have ended.
        connect(view(), &mapview::MapView::zoomSettled, this,
                [this, &placingWhenSettled] { placingWhenSettled = m_page->isPlacingMarks(); });

        const QPointF cursor(width / 2.0, 300);
        // Qt gives a wheel's turn in units of 120 for one notch; a negative value zooms out. Three
        // notches come as a single event, as from a fast turn of the wheel.
        QWheelEvent wheel(cursor, view()->mapToGlobal(cursor), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view(), &wheel);
        const double to = from + 0.35 * notches;
        // The camera is at its new zoom as soon as the event returns. What is still to come is the
        // end of the motion, which sets off the placing in the rows that wait.
        QVERIFY(std::abs(view()->camera().zoom() - to) < 1e-9);
        QVERIFY(view()->isZoomInMotion());
        QCOMPARE(m_page->isPlacingMarks(), onTheWay);
        // The frame drawn now: the marks placed before, scaled with the map.
        QCOMPARE(marksAsText(), before);
        // The marks grow or shrink like the map itself: one notch in gives 2 to the power 0.35,
        // about 1.27, and three notches out give 2 to the power -1.05, about 0.48.
        const double scale = std::exp2(view()->camera().zoom() - from);
        for (const char *key : {"lots", "lotLocks", "labels", "badges"}) {
            QCOMPARE(markerLayer(key)->placementZoom(), std::optional<double>(from));
            QVERIFY(std::abs(markerLayer(key)->scaleAt(view()->camera()) - scale) < 1e-12);
        }
        // Clicks have to follow the scaled picture. The offset from the point to the card's middle
        // is multiplied by the scale, and a hit there must find the same pin with a box scaled
        // alike.
        for (const mapview::MapMarker &pin : markerLayer("lots")->markers()) {
            const QPointF at = view()->geoToScreen(pin.position);
            const QPointF centre = at + QPointF((0.5 - pin.anchor.x()) * pin.size.width(),
                                                (0.5 - pin.anchor.y()) * pin.size.height()) * scale;
            const std::optional<mapview::MarkerHit> hit = markerLayer("lots")->hitTest(centre, view()->camera());
            QVERIFY2(hit && hit->markerId == pin.id, qPrintable(pin.id));
            QVERIFY(std::abs(hit->box.width() - pin.size.width() * scale) < 1e-9);
        }
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("map_wheel_%1_during").arg(look)));

        // Settled: placed (or being placed) there, a step at a time.
        QTRY_VERIFY(!view()->isZoomInMotion());
        QTRY_VERIFY(!m_page->isPlacingMarks());
        // Either the placing had not ended when the zoom settled, as it does one step at a time,
        // or it had begun on the way and may have been finished by then.
        QVERIFY(placingWhenSettled || onTheWay);
        const QStringList stepped = marksAsText();
        for (const char *key : {"lots", "lotLocks", "labels", "badges"})
            QCOMPARE(markerLayer(key)->placementZoom(), std::optional<double>(view()->camera().zoom()));
        QCOMPARE(drawnBoxesMeeting(), QString());
        QCOMPARE(markOutOfItsShape(), QString());
        grab(*m_host, QStringLiteral("map_wheel_%1_after").arg(look));
        // The same as the marks placed at once for this camera (the point
        // features shown again place every mark again at once).
        action("layersButton", QStringLiteral("layerFeatures"))->trigger();
        // The second trigger puts the layer back as it was. Each of the two places the marks
        // without steps, which the check for isPlacingMarks right after it confirms, and the
        // outcome must match the stepped one to the last digit.
        action("layersButton", QStringLiteral("layerFeatures"))->trigger();
        QVERIFY(!m_page->isPlacingMarks());
        QCOMPARE(marksAsText(), stepped);
    }

    // A card let go partly over another card but not on it (the other's
    // centre further than the merge radius): it is drawn where it was let go
    // and the others make room; it never hops aside, nor later when another
    // card is let go elsewhere. The dragged lot comes after the other in the
    // lots' order, which the placing follows.
    void cardLetGoOverAnotherStaysWhereLetGo_data()
    {
        QTest::addColumn<int>("lotsEach");
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("zoom");
        // Twelve rows: two densities, two widths and three zooms. The zooms take in compact cards
        // at 14 and 14.5 and full ones at 15.
        for (const int lotsEach : {2, 3}) {
            for (const int width : {1280, 590}) {
                for (const double zoom : {14.0, 14.5, 15.0})
                    QTest::addRow("%d lots a paddock, %d px, zoom %g", lotsEach, width, zoom)
                        << lotsEach << width << zoom;
            }
        }
    }

    void cardLetGoOverAnotherStaysWhereLetGo()
    {
        QFETCH(int, lotsEach);
        QFETCH(int, width);
        QFETCH(double, zoom);
        storeDemoFarm(demoLots(lotsEach));
        openPage(QSize(width, 800));
        view()->moveTo(demoMiddle(), zoom);
        grab(*m_host, QStringLiteral("map_demo_drop_z%1_%2lots_%3_before").arg(zoom).arg(lotsEach).arg(width));
        const map::LotLod lod = m_page->lotLod();
        // Where the card of the lot holding `animal` is drawn.
        const auto drawnCard = [this](const QString &animal) -> std::optional<QPointF> {
            // Finds the lot by one of its animals. A lot moved to another paddock gets another
            // key, so the key from before the drop would find nothing.
            for (const HerdLot &each : m_page->lots()) {
                if (each.cattleIds.contains(animal))
                    return cardCentreOf(each);
            }
            return std::nullopt;
        };
        // Two drops, the second clear of the first card let go: each card is
        // drawn where it was let go, the first one still after the second.
        QList<QPair<QString, QPointF>> letGo;
        for (int drop = 0; drop < 2; ++drop) {
            const QString at = QStringLiteral("drop %1: ").arg(drop + 1);
            std::optional<QRectF> keepClear;
            // The second drop must not touch the first card. If it did, that card would have to
            // make room and its standing still would prove nothing.
            if (!letGo.isEmpty())
                keepClear = mappage::pinDrawnBox(letGo.first().second, lod);
            const std::optional<PartialDrop> found = partialDrop(keepClear);
            // A layout without a suitable spot fails the test instead of skipping it, so a change
            // in sizes or gaps can't hollow it out unnoticed.
            QVERIFY2(found, qPrintable(at + QStringLiteral("no spot half over a card")));
            const HerdLot lot = m_page->lots().at(found->dragged);
            QVERIFY(mappage::pinDrawnBox(found->spot, lod)
                        .intersects(mappage::pinDrawnBox(cardCentreOf(m_page->lots().at(found->under)), lod)));
            // The card is grabbed at its middle as drawn, so the middle has to end up at the spot.
            drag(cardCentreOf(lot).toPoint(), found->spot.toPoint());
            QVERIFY(!openDialogNamed("mergeDialog"));
            waitForLotWrites(drop + 1);
            letGo.append({lot.cattleIds.first(), found->spot});
            for (const auto &[animal, spot] : std::as_const(letGo)) {
                const std::optional<QPointF> drawn = drawnCard(animal);
                QVERIFY(drawn);
                // The start and the end of the drag are rounded to whole pixels, each by up to
                // half a pixel in each direction. Together that is up to one pixel across and one
                // down, about 1.41 in all, which is just under the limit.
                QVERIFY2(QLineF(*drawn, spot).length() < 1.5,
                         qPrintable(at + QStringLiteral("let go at %1, %2, drawn at %3, %4")
                                             .arg(spot.x())
                                             .arg(spot.y())
                                             .arg(drawn->x())
                                             .arg(drawn->y())));
            }
            QCOMPARE(drawnBoxesMeeting(), QString());
            QCOMPARE(markOutOfItsShape(), QString());
        }
        grab(*m_host, QStringLiteral("map_demo_drop_z%1_%2lots_%3_after").arg(zoom).arg(lotsEach).arg(width));
    }

    // A lot's card drawn beside another's on their spot: a drop on it as
    // drawn merges into that lot, and a card let go in a paddock puts the
    // lot where the card was let go.
    void dropFindsTheCardWhereItIsDrawn()
    {
        storeDemoFarm({DemoLot{QStringLiteral("1A"), 0}});
        openPage(QSize(1180, 780));
        const GeoPoint middle{kDemoSouth + 2 * kDemoHeight, kDemoWest + kDemoWidth};
        view()->moveTo(middle, 16);
        // Both lots of Piquete 1A belong on one spot; the extra one has 3 animals, and the lot
        // dragged onto it comes with 20.
        const std::optional<HerdLot> second = lotWithKey(QStringLiteral("P1A:L1A1"));
        const std::optional<HerdLot> fromSouth = lotWithKey(QStringLiteral("P2A:_default"));
        QVERIFY(second && fromSouth);
        const auto cardCentre = [this](const HerdLot &lot) { return cardCentreOf(lot); };
        const QPointF drawn = cardCentre(*second);
        // On the default lot's spot, drawn away from it.
        QCOMPARE(second->position, lotWithKey(QStringLiteral("P1A:_default"))->position);
        // Makes sure that the test tests something: were the card drawn on its spot, hitting it
        // there would not tell the drawn place from the stored one.
        QVERIFY(QLineF(drawn, view()->geoToScreen(second->position)).length() > 20);
        drag(cardCentre(*fromSouth).toPoint(), drawn.toPoint());
        QDialog *dialog = openDialogNamed("mergeDialog");
        QVERIFY(dialog);
        // The 3 heads in the question show that the drop found the extra lot. The default lot of
        // the same paddock has 20 and would be named with them.
        QCOMPARE(test::child<QLabel>(dialog, "dialogText")->text(),
                 QStringLiteral("Unir 20 cabeças ao lote de Piquete 1A (3 cab.)?"));
        QTest::mouseClick(test::child<QPushButton>(dialog, "mergeCancel"), Qt::LeftButton);
        QTRY_VERIFY(!openDialogNamed("mergeDialog"));
        // After the refusal the pin must go back to where its lot is stored, and not stay where it
        // was let go.
        QTRY_COMPARE(markerLayer("lots")->marker(fromSouth->key())->position, fromSouth->position);

        // The spread card let go in Piquete 1B, away from its lot: the lot
        // stands where its card was let go.
        const HerdLot moved = *lotWithKey(second->key());
        const QPointF from = cardCentre(moved);
        // Piquete 1B has a lot of its own in its middle. The target is 60 pixels to the left and
        // below it, about 85 in a straight line, so the drop is a move and not a merge.
        const QPointF target = view()->geoToScreen(demoPaddockMiddle(1, 1)) + QPointF(-60, 60);
        drag(from.toPoint(), target.toPoint());
        waitForLotWrites();
        const db::CattleRow stored = *m_db->getCattle(moved.cattleIds.first());
        QCOMPARE(stored.currentPaddockId, std::optional<QString>(QStringLiteral("P1B")));
        // The stored coordinates are projected back to the screen. They must give the spot of the
        // card, although before the move the card stood away from its lot's position; adding the
        // drag's distance to the old position would miss by that much.
        const QPointF landed = view()->geoToScreen(GeoPoint{*stored.mapLat, *stored.mapLng});
        QVERIFY2(QLineF(landed, target).length() < 1.5,
                 qPrintable(QStringLiteral("%1, %2").arg(landed.x()).arg(landed.y())));
    }

    // ---- lot pins ------------------------------------------------------------------------

    void pinTapOrDrag_data()
    {
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<bool>("tap");
        // The length of the whole move decides: 6 and 7 give the root of 85, about 9.2, and 6 and
        // 8 give exactly 10. Ten pixels already count as a drag.
        QTest::newRow("9.2 pixels: a tap") << QPoint(6, 7) << true;
        QTest::newRow("10 pixels: a drag") << QPoint(6, 8) << false;
    }

    void pinTapOrDrag()
    {
        QFETCH(QPoint, move);
        QFETCH(bool, tap);
        storeTwoFarms();
        openPage();
        const HerdLot lot = *lotIn(QStringLiteral("P1"));
        const QPoint pin = screenOf(lot.position);
        drag(pin, pin + move);
        if (tap) {
            QVERIFY(m_page->selectedLot());
            QCOMPARE(m_page->selectedLot()->key(), lot.key());
            QVERIFY(m_page->lotPanel()->isVisible());
            QCOMPARE(test::child<QLabel>(m_page, "lotPanelTitle")->text(), QStringLiteral("Lote — 5 cabeças"));
            QVERIFY(queueOf(QStringLiteral("bulk_move")).isEmpty());
        } else {
            QVERIFY(!m_page->selectedLot());
            QVERIFY(!m_page->lotPanel()->isVisible());
            // A short drag within the paddock is still a move to be written. The time of entry
            // must survive it, or the days in the paddock would start again at zero.
            waitForLotWrites();
            QVERIFY(m_messages.contains(QStringLiteral("Reposicionando 5 cab. em Piquete 1…")));
            QTRY_VERIFY(m_messages.contains(QStringLiteral("5 animal(is) reposicionado(s) em Piquete 1.")));
            // A move inside its own paddock keeps the time it entered.
            const db::CattleRow stored = *m_db->getCattle(QStringLiteral("a1"));
            QCOMPARE(stored.paddockEnteredAt, std::optional<QDateTime>(kNow.addDays(-3)));
            QVERIFY(stored.dirty);
        }
    }

    void dropIntoAnotherPaddock_data()
    {
        QTest::addColumn<QString>("paddock");
        QTest::addColumn<QString>("farm");
        QTest::addColumn<QString>("written");
        QTest::newRow("same farm") << "P2" << kFarm << "5 animal(is) → Piquete 2.";
        QTest::newRow("another farm") << "P3" << kFarm2 << "5 animal(is) → Piquete 3 (outra fazenda).";
    }

    void dropIntoAnotherPaddock()
    {
        QFETCH(QString, paddock);
        QFETCH(QString, farm);
        QFETCH(QString, written);
        storeTwoFarms();
        openPage();
        // Room in the paddock for its name beside both cards.
        view()->moveTo(m_page->center(), 15.5);
        const HerdLot lot = *lotIn(QStringLiteral("P1"));
        // Copies from before the drop; the expected sums below are built from `there.count`, so
        // they don't depend on the page's present state.
        const HerdLot there = *lotIn(paddock);
        // Inside the paddock, more than 40 pixels from its pin: no merge. The
        // pin goes where the pointer takes it, keeping the part of a pixel
        // between the pin and the press.
        const QPoint target = screenOf(there.position) + QPoint(30, 30);
        const QPoint from = screenOf(lot.position);
        // The press is on a whole pixel while the pin may stand between two. If the pin is at
        // 100.4 and the press at 100, a release at 130 puts the pin at 130.4, because 130 - (100 -
        // 100.4) = 130.4. The stored position is compared with that point.
        const GeoPoint drop = view()->screenToGeo(QPointF(target) - (QPointF(from) - view()->geoToScreen(lot.position)));
        drag(from, target);
        // The page shows the move at once...
        QTRY_COMPARE(m_messages.value(0), QStringLiteral("Movendo 5 cab. → Piquete %1…").arg(paddock.right(1)));
        QVERIFY(!lotIn(QStringLiteral("P1")));
        int inTarget = 0;
        // Summed over the lots in the paddock, since the lot arrives beside the one already there
        // and doesn't join it.
        for (const HerdLot &each : m_page->lots())
            inTarget += each.paddockId == paddock ? each.count : 0;
        QCOMPARE(inTarget, there.count + 5);
        // The names' head counts follow at once.
        const auto subtitleOf = [this](const QString &id) {
            // A label without room is dropped, so its absence is turned into "(none)", and the
            // check fails with a readable text.
            const std::optional<mapview::MapMarker> label = markerLayer("labels")->marker(id);
            return label ? label->data.value<mappage::MapLabelData>().subtitle : QStringLiteral("(none)");
        };
        QVERIFY2(subtitleOf(QStringLiteral("paddock:") + paddock).endsWith(QStringLiteral(" · %1 cab").arg(there.count + 5)),
                 qPrintable(subtitleOf(QStringLiteral("paddock:") + paddock)));
        QVERIFY2(!subtitleOf(QStringLiteral("paddock:P1")).contains(QStringLiteral("cab")),
                 qPrintable(subtitleOf(QStringLiteral("paddock:P1"))));
        // ...and the movement service writes it.
        waitForLotWrites();
        QTRY_VERIFY(m_messages.contains(written));
        for (const QString &id : lot.cattleIds) {
            const db::CattleRow stored = *m_db->getCattle(id);
            QCOMPARE(stored.currentPaddockId, std::optional<QString>(paddock));
            QCOMPARE(stored.farmId, farm);
            // A change of paddock starts the stay anew, at the time of the fixed clock. The farm
            // must change with the paddock when the target belongs to the other one.
            QCOMPARE(stored.paddockEnteredAt, std::optional<QDateTime>(kNow));
            QVERIFY(std::abs(*stored.mapLat - drop.latitude) < 1e-6);
            QVERIFY(stored.dirty);
        }
        const QList<db::SyncQueueRow> moves = queueOf(QStringLiteral("bulk_move"));
        // Five animals make one entry in the queue. Its payload lists them all and says that this
        // is no merge, which keeps the lot apart from the one in the target paddock.
        QCOMPARE(moves.size(), 1);
        const Json payload = Json::parse(moves.first().payloadJson.toStdString());
        QCOMPARE(payload["notes"].get<std::string>(), std::string("Arraste de lote no mapa"));
        QCOMPARE(payload["merge"].get<bool>(), false);
        QCOMPARE(payload["cattle_ids"].size(), std::size_t(5));
        // The page's lot id is the one stored: later merges name it.
        for (const db::CattleRow &animal : m_page->cattle()) {
            // The page shows the move before it is written. If it made up a lot id of its own for
            // that, a merge onto the lot would later name an id the database doesn't know.
            if (lot.cattleIds.contains(animal.id))
                QCOMPARE(animal.mapLotId, m_db->getCattle(animal.id)->mapLotId);
        }
    }

    void mergeOntoAMovedLotKeepsOneLot()
    {
        storeTwoFarms();
        openPage();
        // The default lot of P1 arrives where lot LB stands: it gets a lot of its own.
        const HerdLot lot = *lotIn(QStringLiteral("P1"));
        const QPoint target = screenOf(lotIn(QStringLiteral("P2"))->position) + QPoint(30, 30);
        drag(screenOf(lot.position), target);
        waitForLotWrites();
        // Then the lot of P3 joins it.
        std::optional<HerdLot> arrived;
        for (const HerdLot &each : m_page->lots()) {
            // The moved lot is found by its five heads, because its key is new. Lot LB in the same
            // paddock has two.
            if (each.count == 5)
                arrived = each;
        }
        QVERIFY(arrived);
        drag(screenOf(lotIn(QStringLiteral("P3"))->position), screenOf(arrived->position));
        QDialog *dialog = openDialogNamed("mergeDialog");
        QVERIFY(dialog);
        QTest::mouseClick(test::child<QPushButton>(dialog, "mergeConfirm"), Qt::LeftButton);
        // The second of the two writes, counted from the beginning of the test.
        waitForLotWrites(2);
        // Read again from the database: one lot of six beside lot LB.
        QSignalSpy loaded(m_page.data(), &MapPage::loadFinished);
        QTest::mouseClick(test::child<QPushButton>(m_page, "mapRefresh"), Qt::LeftButton);
        QVERIFY(loaded.wait(5000));
        QList<int> counts;
        for (const HerdLot &each : m_page->lots())
            counts << each.count;
        // Sorted, because the order of the lots isn't what is tested. The 5 from P1 and the 1 from
        // P3 make 6, beside the 2 of LB; any other list would mean that a lot was split or joined
        // with the wrong one.
        std::sort(counts.begin(), counts.end());
        QCOMPARE(counts, (QList<int>{2, 6}));
    }

    void aLotMovedElsewhereShowsWithoutAReload()
    {
        storeTwoFarms();
        openPage();
        const HerdLot lot = *lotIn(QStringLiteral("P1"));
        QTest::mouseClick(view(), Qt::LeftButton, {}, screenOf(lot.position));
        QVERIFY(m_page->selectedLot());
        QSignalSpy loaded(m_page.data(), &MapPage::loadFinished);
        // Another page moves two animals of the lot into the second paddock.
        const db::PaddockRow second = *m_db->getPaddock(QStringLiteral("P2"));
        MoveOptions options;
        options.notes = QStringLiteral("Manejo");
        const std::shared_ptr<MovementRepository> movement = m_fx->services->movementRepository();
        // The write goes through the shared repository and not through the page, which has to
        // learn of it by itself. One male and one female leave the five in P1, so 3 remain, and P2
        // grows from 2 to 4.
        QCOMPARE(test::runTask(movement->moveCattleToPaddock({QStringLiteral("a1"), QStringLiteral("a4")}, kFarm,
                                                             second, options)),
                 2);
        QTRY_COMPARE(lotIn(QStringLiteral("P1"))->count, 3);
        int inSecond = 0;
        for (const HerdLot &each : m_page->lots())
            inSecond += each.paddockId == QStringLiteral("P2") ? each.count : 0;
        QCOMPARE(inSecond, 4);
        // The open panel follows its lot; the map was not read again.
        QCOMPARE(test::child<QLabel>(m_page, "lotPanelTitle")->text(), QStringLiteral("Lote — 3 cabeças"));
        // The spy was made after the first load, so an empty list means that the lots were
        // regrouped from the change itself, without reading the map again.
        QVERIFY(loaded.isEmpty());
    }

    void refusedDropsWriteNothing_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<bool>("lockFirst");
        QTest::addColumn<QString>("message");
        // An offset of 200 pixels up from the middle of P1 is well outside: at the opening zoom
        // the paddock reaches about 62 pixels above its middle. The second row leaves the offset
        // null, which the test takes as "onto the lot in P2".
        QTest::newRow("outside every paddock") << QPoint(0, -200) << false
                                               << "Solte o lote dentro de um piquete.";
        QTest::newRow("onto a lot, locked") << QPoint() << true
                                            << "Lote bloqueado (cadeado). Desbloqueie para unir.";
    }

    void refusedDropsWriteNothing()
    {
        QFETCH(QPoint, offset);
        QFETCH(bool, lockFirst);
        QFETCH(QString, message);
        storeTwoFarms();
        openPage();
        const HerdLot lot = *lotIn(QStringLiteral("P1"));
        if (lockFirst) {
            test::runTask(m_page->toggleLotLock(lot));
            QCOMPARE(m_lockWrites, QList<bool>{true});
        }
        // Read after the lock has been written, because the lock puts an entry into the queue
        // itself. The comparison below is then about the drop alone.
        const qsizetype queued = m_db->pendingQueue().size();
        const QPoint target = offset.isNull() ? screenOf(lotIn(QStringLiteral("P2"))->position)
                                              : screenOf(lot.position) + offset;
        drag(screenOf(lot.position), target);
        QTRY_VERIFY(m_messages.contains(message));
        QVERIFY(!openDialogNamed("mergeDialog"));
        QCOMPARE(m_db->pendingQueue().size(), queued);
        QCOMPARE(m_page->pendingLotWrites(), 0);
        // The pin is back where it stood.
        QCOMPARE(lotIn(QStringLiteral("P1"))->position, lot.position);
        // The lot's data and its marker are checked apart: the page could have kept the lot and
        // still leave the ghost where it was let go, or half transparent.
        QCOMPARE(markerLayer("lots")->marker(lot.key())->position, lot.position);
        QCOMPARE(markerLayer("lots")->marker(lot.key())->opacity, 1.0);
    }

    void mergeAsksFirst_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("Unir") << true;
        QTest::newRow("Cancelar") << false;
    }

    void mergeAsksFirst()
    {
        QFETCH(bool, confirm);
        storeTwoFarms();
        openPage();
        const HerdLot source = *lotIn(QStringLiteral("P1"));
        const HerdLot target = *lotIn(QStringLiteral("P2"));
        const QPoint from = screenOf(source.position);
        // While dragged, the pin is the ghost and its lock is gone.
        QTest::mousePress(view(), Qt::LeftButton, {}, from);
        // The first move of 20 pixels is past the 10 that make a drag; the second one shows the
        // state in the middle of it.
        QTest::mouseMove(view(), from + QPoint(20, 0));
        QTest::mouseMove(view(), from + QPoint(40, 0));
        QVERIFY(m_page->draggedLot());
        QCOMPARE(markerLayer("lots")->marker(source.key())->opacity, 0.9);
        QVERIFY(!markerLayer("lotLocks")->marker(source.key()));
        QTest::mouseMove(view(), screenOf(target.position));
        QTest::mouseRelease(view(), Qt::LeftButton, {}, screenOf(target.position));
        QVERIFY(!m_page->draggedLot());
        QDialog *dialog = openDialogNamed("mergeDialog");
        QVERIFY(dialog);
        QCOMPARE(test::child<QLabel>(dialog, "dialogTitle")->text(), QStringLiteral("Unir lotes?"));
        QCOMPARE(test::child<QLabel>(dialog, "dialogText")->text(),
                 QStringLiteral("Unir 5 cabeças ao lote de Piquete 2 (2 cab.)?"));
        QTest::mouseClick(test::child<QPushButton>(dialog, confirm ? "mergeConfirm" : "mergeCancel"), Qt::LeftButton);
        if (!confirm) {
            QTRY_VERIFY(!openDialogNamed("mergeDialog"));
            // The cancelled merge must leave the marker, the lot and the queue as they were. The
            // dialog's closing is waited for, as the page goes on only after it.
            QTRY_COMPARE(markerLayer("lots")->marker(source.key())->position, source.position);
            QCOMPARE(lotIn(QStringLiteral("P1"))->position, source.position);
            QVERIFY(queueOf(QStringLiteral("bulk_move")).isEmpty());
            return;
        }
        QTRY_COMPARE(m_messages.value(0), QStringLiteral("Unindo 5 cab. → Piquete 2…"));
        // The merge shows before it is written: three lots become two, and the target keeps its
        // key and its place with 5 + 2 heads. The moved animals must take over the id LB instead
        // of getting a new one.
        QCOMPARE(m_page->lots().size(), 2);
        const HerdLot merged = *lotIn(QStringLiteral("P2"));
        QCOMPARE(merged.count, 7);
        QCOMPARE(merged.key(), target.key());
        QCOMPARE(merged.position, target.position);
        waitForLotWrites();
        QTRY_VERIFY(m_messages.contains(QStringLiteral("5 animal(is) unidos em Piquete 2.")));
        for (const QString &id : source.cattleIds) {
            const db::CattleRow stored = *m_db->getCattle(id);
            QCOMPARE(stored.mapLotId, std::optional<QString>(QStringLiteral("LB")));
            QCOMPARE(stored.currentPaddockId, std::optional<QString>(QStringLiteral("P2")));
        }
        const QList<db::SyncQueueRow> moves = queueOf(QStringLiteral("bulk_move"));
        QCOMPARE(moves.size(), 1);
        const Json payload = Json::parse(moves.first().payloadJson.toStdString());
        QCOMPARE(payload["merge"].get<bool>(), true);
        QCOMPARE(payload["map_lot_id"].get<std::string>(), std::string("LB"));
        QCOMPARE(payload["notes"].get<std::string>(), std::string("União de lotes no mapa"));
    }

    void lockToggle_data()
    {
        QTest::addColumn<bool>("fromPanel");
        QTest::newRow("the pin's lock") << false;
        QTest::newRow("the panel's button") << true;
    }

    void lockToggle()
    {
        QFETCH(bool, fromPanel);
        storeTwoFarms();
        openPage();
        const HerdLot lot = *lotIn(QStringLiteral("P1"));
        const QPoint pin = screenOf(lot.position);
        if (fromPanel)
            QTest::mouseClick(view(), Qt::LeftButton, {}, pin);
        // Two ways to the same switch. The pin's lock lies 29 pixels right of and 17 below the
        // pin's position, which at the compact size is the lower right corner of the card.
        const auto press = [&] {
            if (fromPanel)
                QTest::mouseClick(test::child<QPushButton>(m_page, "lotLockButton"), Qt::LeftButton);
            else
                QTest::mouseClick(view(), Qt::LeftButton, {}, pin + QPoint(29, 17));
        };
        press();
        // At once: the pin and the panel show the lock.
        QVERIFY(lotIn(QStringLiteral("P1"))->locked);
        QVERIFY(markerLayer("lots")->marker(lot.key())->data.value<mappage::LotPinData>().locked);
        // A press on the lock must not count as a tap on the pin: the lot is selected only in the
        // row that opened the panel first.
        QVERIFY(!m_page->selectedLot() == !fromPanel);
        if (fromPanel) {
            QVERIFY(test::child<QLabel>(m_page, "lotLockedLine")->isVisible());
            QCOMPARE(test::child<QPushButton>(m_page, "lotLockButton")->text(), QStringLiteral("Desbloquear lote"));
        }
        QTRY_COMPARE(m_lockWrites, QList<bool>{true});
        QTRY_VERIFY(m_messages.contains(QStringLiteral("Lote bloqueado.")));
        for (const QString &id : lot.cattleIds)
            QVERIFY(m_db->getCattle(id)->mapLotLocked);
        // One entry for the lot's five animals. The second press adds another instead of taking
        // the first one back, hence 2 at the end.
        QCOMPARE(queueOf(QStringLiteral("map_lot_lock")).size(), 1);
        // A second press unlocks.
        press();
        QTRY_COMPARE(m_lockWrites, (QList<bool>{true, true}));
        QTRY_VERIFY(m_messages.contains(QStringLiteral("Lote desbloqueado.")));
        QVERIFY(!lotIn(QStringLiteral("P1"))->locked);
        for (const QString &id : lot.cattleIds)
            QVERIFY(!m_db->getCattle(id)->mapLotLocked);
        QCOMPARE(queueOf(QStringLiteral("map_lot_lock")).size(), 2);
    }

    void lotPanelShowsTheLot()
    {
        storeTwoFarms();
        openPage();
        const HerdLot lot = *lotIn(QStringLiteral("P1"));
        QTest::mouseClick(view(), Qt::LeftButton, {}, screenOf(lot.position));
        QVERIFY(m_page->lotPanel()->isVisible());
        QCOMPARE(test::child<QLabel>(m_page, "lotMales")->text(), QStringLiteral("3 machos"));
        QCOMPARE(test::child<QLabel>(m_page, "lotFemales")->text(), QStringLiteral("2 fêmeas"));
        // Five animals of 450 kg are 5.0 UA, and the three days are counted from the stored entry
        // to the fixed clock.
        QCOMPARE(test::child<QLabel>(m_page, "lotUa")->text(), QStringLiteral("5.0 UA"));
        QCOMPARE(test::child<QLabel>(m_page, "lotDays")->text(), QStringLiteral("3 d"));
        QCOMPARE(test::child<QLabel>(m_page, "lotPlace")->text(), QStringLiteral("Módulo 1 → Piquete 1"));
        QVERIFY(!test::child<QLabel>(m_page, "lotLockedLine")->isVisible());
        LotAnimalList *animals = m_page->lotPanel()->animalList();
        QCOMPARE(animals->animals().size(), 5);
        QCOMPARE(animals->rowText(0), QStringLiteral("♂ A1 · T-a1"));
        // "Editar" of an animal deleted meanwhile: a message, no page.
        m_db->customStatement(QStringLiteral("DELETE FROM cattle WHERE id = 'a1'"));
        QTest::mouseClick(animals, Qt::LeftButton, {}, animals->buttonRect(0, LotAnimalList::Button::Edit).center());
        QTRY_VERIFY(m_messages.contains(QStringLiteral("Animal não encontrado localmente. Sincronize e tente de novo.")));
        QCOMPARE(m_stack->depth(), 1);
        // "Editar" opens the form; "Ficha" the record, whose closing reloads the map.
        QTest::mouseClick(animals, Qt::LeftButton, {}, animals->buttonRect(1, LotAnimalList::Button::Edit).center());
        QVERIFY(qobject_cast<CattleFormPage *>(m_stack->top()));
        // The signal is emitted by hand in place of filling in the form; false stands here for a
        // form closed without saving.
        Q_EMIT qobject_cast<CattleFormPage *>(m_stack->top())->closed(false);
        QTRY_COMPARE(m_stack->depth(), 1);
        QTest::mouseClick(animals, Qt::LeftButton, {}, animals->buttonRect(1, LotAnimalList::Button::Sheet).center());
        auto *record = qobject_cast<CattleDetailPage *>(m_stack->top());
        QVERIFY(record);
        QCOMPARE(record->cattleId(), QStringLiteral("a2"));
        QVERIFY(!record->isEmbedded());
        // The spy is made just before the record asks to be closed, so the signal it catches
        // belongs to the reload which that causes. This is also when the page notices that A1 is
        // gone, leaving four.
        QSignalSpy loaded(m_page.data(), &MapPage::loadFinished);
        Q_EMIT record->closeRequested();
        QVERIFY(loaded.wait(5000));
        QTRY_COMPARE(m_stack->depth(), 1);
        // The reload leaves a lot of four, and the panel follows it.
        QCOMPARE(m_page->selectedLot()->count, 4);
        QCOMPARE(test::child<QLabel>(m_page, "lotPanelTitle")->text(), QStringLiteral("Lote — 4 cabeças"));
        QTest::mouseClick(test::child<QToolButton>(m_page, "lotPanelClose"), Qt::LeftButton);
        QVERIFY(!m_page->selectedLot());
        QVERIFY(!m_page->lotPanel()->isVisible());
    }

    // ---- menus and layers ----------------------------------------------------------------

    void basemapMenu_data()
    {
        QTest::addColumn<bool>("google");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("startsOn");
        QTest::newRow("no Google key") << false
                                       << QStringList{"Google: configure a API key (off)", "Esri (legado)", "Ruas (OSM)"}
                                       << "Esri (legado)";
        QTest::newRow("with a Google key")
            << true << QStringList{"Google Hybrid", "Google Satélite", "Esri (legado)", "Ruas (OSM)"}
            << "Google Hybrid";
    }

    void basemapMenu()
    {
        QFETCH(bool, google);
        QFETCH(QStringList, items);
        QFETCH(QString, startsOn);
        if (google) {
            // The answer has to be in place before the page opens, since the page asks for it
            // during its load. The expiry dates lie after the fixed clock's time, so the sessions
            // count as valid.
            m_fx->server.onJson("GET", "/map/tiles-config/", 200,
                                "{\"api_key\":\"KEY-1\","
                                "\"hybrid\":{\"session\":\"S-H\",\"expiry\":\"2030-01-01T00:00:00Z\"},"
                                "\"satellite\":{\"session\":\"S-S\",\"expiry\":\"2030-01-01T00:00:00Z\"}}");
        }
        storeTwoFarms();
        openPage();
        QCOMPARE(menuTexts("basemapButton"), items);
        QCOMPARE(test::child<QToolButton>(m_page, "basemapButton")->text(), startsOn);
        // The deepest native zoom and the attribution depend on the base map shown, so both follow
        // from whether a key was there at the start.
        QCOMPARE(m_page->maxNativeZoom(), google ? 22 : 19);
        QCOMPARE(m_page->attribution(), google ? QStringLiteral("Google Maps") : QStringLiteral("Esri / Earthstar"));
        QTRY_VERIFY_WITH_TIMEOUT(m_tiles->hits() > 0, 5000);

        QSignalSpy changed(m_page.data(), &MapPage::basemapChangeFinished);
        action("basemapButton", QStringLiteral("basemapOsm"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 5000);
        QCOMPARE(m_page->basemap(), map::MapBasemap::osm);
        QCOMPARE(m_page->attribution(), QStringLiteral("© OpenStreetMap"));
        QCOMPARE(view()->attribution(), QStringLiteral("© OpenStreetMap"));
        QCOMPARE(m_page->maxNativeZoom(), 19);
        QCOMPARE(view()->tileLayer()->key, QStringLiteral("tiles-osm"));
        // The test's own address in front of the URL shows that the street tiles come from the
        // loopback server and from nowhere else.
        QVERIFY(view()->tileLayer()->urlTemplate.startsWith(m_tiles->hosts().osm.toString()));
        QVERIFY(!m_page->isRefreshing());
        QCOMPARE(test::child<QToolButton>(m_page, "basemapButton")->text(), QStringLiteral("Ruas (OSM)"));
        // The current base map again changes nothing.
        test::runTask(m_page->changeBasemap(map::MapBasemap::osm));
        // The signal stays at one: choosing the base map already shown ends before anything is
        // changed or announced.
        QCOMPARE(changed.size(), 1);
        if (!google) {
            // Without a key the Google maps aren't in the menu, but the method can still be
            // called. It must refuse with a message and leave the base map as it is.
            test::runTask(m_page->changeBasemap(map::MapBasemap::googleSatellite));
            QTRY_VERIFY(m_messages.contains(
                QStringLiteral("Google Hybrid exige login e Map Tiles no servidor (J2.6).")));
            QCOMPARE(m_page->basemap(), map::MapBasemap::osm);
        }
    }

    void layersMenu()
    {
        storeTwoFarms();
        openPage();
        QCOMPARE(test::child<QToolButton>(m_page, "layersButton")->text(), QStringLiteral("Camadas"));
        QCOMPARE(menuTexts("layersButton"),
                 (QStringList{"Módulos", "Piquetes", "Lotes/marcadores", "Pontos/linhas", "Rótulos"}));
        QVERIFY(action("layersButton", QStringLiteral("layerLabels"))->isChecked());
        QVERIFY(!markerLayer("labels")->markers().isEmpty());
        auto *polygons = qobject_cast<mapview::PolygonLayer *>(view()->layer(QStringLiteral("polygons")));
        // Two modules and three paddocks. With the paddocks hidden the two modules remain.
        QCOMPARE(polygons->polygons().size(), 5);
        action("layersButton", QStringLiteral("layerLabels"))->trigger();
        action("layersButton", QStringLiteral("layerPaddocks"))->trigger();
        // The number on the button counts the layers that are on, 3 of 5 here, and is shown only
        // when some are off.
        QCOMPARE(test::child<QToolButton>(m_page, "layersButton")->text(), QStringLiteral("Camadas (3)"));
        QVERIFY(!action("layersButton", QStringLiteral("layerLabels"))->isChecked());
        QVERIFY(markerLayer("labels")->markers().isEmpty());
        QVERIFY(markerLayer("badges")->markers().isEmpty());
        QCOMPARE(polygons->polygons().size(), 2);
        QCOMPARE(markerLayer("lots")->markers().size(), 3);
        // The remaining three go too. The count then reads 0, and polygons and pins must be gone
        // from their layers.
        for (const char *name : {"layerModules", "layerLots", "layerFeatures"})
            action("layersButton", QLatin1String(name))->trigger();
        QCOMPARE(test::child<QToolButton>(m_page, "layersButton")->text(), QStringLiteral("Camadas (0)"));
        QVERIFY(polygons->polygons().isEmpty());
        QVERIFY(markerLayer("lots")->markers().isEmpty());
    }

    void farmFilter()
    {
        storeTwoFarms();
        openPage();
        QCOMPARE(test::child<QToolButton>(m_page, "farmFilter")->text(), QStringLiteral("Todas as fazendas"));
        QCOMPARE(menuTexts("farmFilter"), (QStringList{"Todas as fazendas", "Fazenda 1", "Fazenda 2"}));
        // Something is selected first, so that the filter has a selection and a parent module to
        // clear; both belong to the first farm and would point at shapes no longer loaded.
        m_page->hitSelect(GeoPoint{(kSouth + kNorth) / 2, (kLon0 + kLon1) / 2});
        QCOMPARE(m_page->selection().id, QStringLiteral("P1"));
        QSignalSpy loaded(m_page.data(), &MapPage::loadFinished);
        action("farmFilter", QStringLiteral("farm:F2"))->trigger();
        QVERIFY(loaded.wait(5000));
        QCOMPARE(m_page->farmFilterId(), std::optional<QString>(kFarm2));
        QCOMPARE(test::child<QToolButton>(m_page, "farmFilter")->text(), QStringLiteral("Fazenda 2"));
        QCOMPARE(m_page->modules().size(), 1);
        QCOMPARE(m_page->paddocks().size(), 1);
        QCOMPARE(m_page->cattle().size(), 1);
        QCOMPARE(m_page->selection(), map::MapSelection{});
        QVERIFY(!m_page->parentModuleId());
        // Recentred on the second farm.
        const std::optional<GeoPoint> centre = map::centringPoint(m_page->paddocks(), m_page->modules(), {});
        QCOMPARE(m_page->center(), *centre);
        // Choosing it again does nothing: no load starts.
        action("farmFilter", QStringLiteral("farm:F2"))->trigger();
        // Checked at once, since a load that had started would show in these flags right away. The
        // count stays at the one load of the first choice.
        QVERIFY(!m_page->isLoading() && !m_page->isRefreshing());
        QCOMPARE(loaded.size(), 1);
    }

    void addMenuDrawingTools()
    {
        storeTwoFarms();
        openPage();
        QCOMPARE(test::child<QToolButton>(m_page, "mapAddButton")->text(), QStringLiteral("Adicionar"));
        QCOMPARE(menuTexts("mapAddButton"), (QStringList{"Navegar", "Módulo", "Piquete", "Ponto", "Linha"}));
        QVERIFY(action("mapAddButton", QStringLiteral("toolNavigate"))->isChecked());
        // Each row is as high as a finger needs.
        QMenu *menu = menuOf("mapAddButton");
        // Applies the style before the rows are measured; a menu that hasn't been shown yet may
        // otherwise report heights without it.
        menu->ensurePolished();
        for (QAction *item : menu->actions()) {
            if (!item->isSeparator())
                QCOMPARE(menu->actionGeometry(item).height(), kMapAddMenuRowHeight);
        }
        menu->popup(m_page->mapToGlobal(QPoint(20, 20)));
        menu->setActiveAction(action("mapAddButton", QStringLiteral("toolModule")));
        QVERIFY(test::saveGrab(*menu, QStringLiteral("map_add_menu")));
        menu->hide();
        // The hook turns them off and on.
        m_page->setDrawingToolsEnabled(false);
        QCOMPARE(menuTexts("mapAddButton"),
                 (QStringList{"Navegar", "Módulo (off)", "Piquete (off)", "Ponto (off)", "Linha (off)"}));
        m_page->setDrawingToolsEnabled(true);
        QCOMPARE(menuTexts("mapAddButton"), (QStringList{"Navegar", "Módulo", "Piquete", "Ponto", "Linha"}));
        // The toolbar holds still as drawing starts and the magnet turns.
        const auto places = [this] {
            // Places are taken relative to the page and with their sizes, so a button that grows
            // when its text changes to "+ Piquete" is noticed as much as one that moves.
            QList<QRect> rects;
            for (const char *name : {"mapAddButton", "magnetChip", "fullscreenButton", "layersButton", "farmFilter",
                                     "basemapButton"}) {
                QWidget *control = test::child<QWidget>(m_page, name);
                rects.append(QRect(control->mapTo(m_page, QPoint()), control->size()));
            }
            return rects;
        };
        // Pending layout work is done before the first measure, and again after each change, so
        // the comparison is between finished layouts.
        QCoreApplication::sendPostedEvents();
        const QList<QRect> before = places();
        QSignalSpy tool(m_page.data(), &MapPage::toolChanged);
        action("mapAddButton", QStringLiteral("toolPaddock"))->trigger();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(places(), before);
        test::child<QAbstractButton>(m_page, "magnetChip")->click();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(places(), before);
        // Sets the magnet back. The signal count below is about the tool alone, and one change is
        // expected for it.
        test::child<QAbstractButton>(m_page, "magnetChip")->click();
        QCOMPARE(m_page->tool(), map::MapTool::Paddock);
        QCOMPARE(tool.size(), 1);
        QTRY_VERIFY(m_messages.contains(QStringLiteral("Selecione um módulo antes de desenhar o piquete.")));
        QCOMPARE(test::child<QToolButton>(m_page, "mapAddButton")->text(), QStringLiteral("+ Piquete"));
        QVERIFY(test::child<QWidget>(m_page, "modulePicker")->isVisible());
        // Drawing a paddock needs a parent module. None is selected here, so the page asks for one
        // with a message and shows the picker together with the drawing bar.
        QVERIFY(test::child<QWidget>(m_page, "drawingBar")->isVisible());
        // The pins take no press with a drawing tool.
        QVERIFY(!markerLayer("lots")->markers().first().hitTestable);
        // The item's name holds the module's id. The choice is kept as the parent module, and the
        // picker's text follows it.
        action("modulePicker", QStringLiteral("module:M1"))->trigger();
        QCOMPARE(m_page->parentModuleId(), std::optional<QString>(QStringLiteral("M1")));
        QCOMPARE(test::child<QToolButton>(m_page, "modulePicker")->text(), QStringLiteral("Módulo: Módulo 1"));
    }

    // ---- selection and stocking ----------------------------------------------------------

    void selectionAndStockingLine()
    {
        storeTwoFarms();
        openPage();
        auto *line = test::child<StockingLine>(m_page, "stockingLine");
        QCOMPARE(line->text(), QStringLiteral("Lotação fazenda: 8.00 UA — 8 cabeça(s) · toque módulo/piquete p/ detalhe"));
        QVERIFY(!test::child<QWidget>(m_page, "selectionCard")->isVisible());
        // Where the map lies in the page before anything is selected. The card and the drawing bar
        // must leave it unchanged, or the map would jump under the pointer at each selection.
        const QRect mapPlace(view()->mapTo(m_page, QPoint(0, 0)), view()->size());
        // A tap inside P1, away from its pin and labels.
        QTest::mouseClick(view(), Qt::LeftButton, {}, paddockCentre(kLon0, kLon1) + QPoint(-40, 45));
        // The spot is 40 pixels left of and 45 below the middle of P1, clear of the card, which
        // reaches 32 and 20, and inside the paddock, which reaches about 58 and 62.
        QCOMPARE(m_page->selection(), (map::MapSelection{QStringLiteral("paddock"), QStringLiteral("P1")}));
        QCOMPARE(m_page->parentModuleId(), std::optional<QString>(QStringLiteral("M1")));
        // 5.0 UA on the stored 100 ha are 0.05 UA/ha. Selecting a paddock also makes its module
        // the parent for new drawings.
        QCOMPARE(line->text(), QStringLiteral("Lotação: Piquete 1: 100.00 ha — 5.0 UA (0.05 UA/ha) — 5 cabeça(s)"));
        QVERIFY(test::child<QWidget>(m_page, "selectionCard")->isVisible());
        QCOMPARE(test::child<QLabel>(m_page, "selectionText")->text(), QStringLiteral("Piquete: Piquete 1"));
        QVERIFY(test::child<QWidget>(m_page, "moveAnimals")->isVisible());
        QVERIFY(test::child<QWidget>(m_page, "editSelection")->isVisible());
        // The card floats over the map, which stays where it was.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(QRect(view()->mapTo(m_page, QPoint(0, 0)), view()->size()), mapPlace);
        const QRect card(test::child<QWidget>(m_page, "selectionCard")->mapTo(m_page, QPoint(0, 0)),
                         test::child<QWidget>(m_page, "selectionCard")->size());
        QVERIFY2(mapPlace.contains(card), qPrintable(QStringLiteral("card at %1,%2").arg(card.x()).arg(card.y())));
        // So does the drawing bar.
        m_page->setTool(map::MapTool::Paddock);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY(test::child<QWidget>(m_page, "drawingBar")->isVisible());
        QCOMPARE(QRect(view()->mapTo(m_page, QPoint(0, 0)), view()->size()), mapPlace);
        // Back to navigating, since a tap with a drawing tool wouldn't select anything.
        m_page->setTool(map::MapTool::Navigate);
        // With the paddocks hidden the same tap selects the module.
        action("layersButton", QStringLiteral("layerPaddocks"))->trigger();
        QTest::mouseClick(view(), Qt::LeftButton, {}, paddockCentre(kLon0, kLon1) + QPoint(-40, 45));
        QCOMPARE(m_page->selection(), (map::MapSelection{QStringLiteral("module"), QStringLiteral("M1")}));
        // The module counts the animals of both its paddocks: 7.0 UA on 200 ha are 0.035, shown as
        // 0.04.
        QCOMPARE(line->text(), QStringLiteral("Lotação: Módulo 1: 200.00 ha — 7.0 UA (0.04 UA/ha) — 7 cabeça(s)"));
        QCOMPARE(test::child<QLabel>(m_page, "selectionText")->text(), QStringLiteral("Módulo: Módulo 1"));
        QVERIFY(!test::child<QWidget>(m_page, "moveAnimals")->isVisible());
        // Outside every shape: no selection; the parent module stays.
        QTest::mouseClick(view(), Qt::LeftButton, {}, paddockCentre(kLon0, kLon1) + QPoint(0, -200));
        QCOMPARE(m_page->selection(), map::MapSelection{});
        // A tap on empty ground clears the selection but not the parent module, so drawing can go
        // on in the module used last.
        QCOMPARE(m_page->parentModuleId(), std::optional<QString>(QStringLiteral("M1")));
        QVERIFY(line->text().startsWith(QStringLiteral("Lotação fazenda: ")));
    }

    void moveAnimalsOfAnEmptyPaddock()
    {
        storeTwoFarms();
        storePaddock(QStringLiteral("P4"), QStringLiteral("M1"), kFarm, QStringLiteral("Vazio"),
                     squareJson(kLon0, kNorth, kLon1, kNorth + 0.01));
        openPage();
        // P4 starts at the northern edge of P1, so 0.005 degrees above that edge is its middle.
        m_page->hitSelect(GeoPoint{kNorth + 0.005, (kLon0 + kLon1) / 2});
        QCOMPARE(m_page->selection().id, QStringLiteral("P4"));
        QTest::mouseClick(test::child<QToolButton>(m_page, "moveAnimals"), Qt::LeftButton);
        QTRY_VERIFY(m_messages.contains(QStringLiteral("Nenhum animal ativo em «Vazio».")));
    }

    void farmForANewObject_data()
    {
        QTest::addColumn<int>("farms");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no farm") << 0 << "" << "" << "<none>";
        QTest::newRow("one farm") << 1 << "" << "" << "F1";
        QTest::newRow("the filtered farm") << 2 << "F2" << "" << "F2";
        QTest::newRow("two farms: the one chosen") << 2 << "" << "farmChoice:F2" << "F2";
        QTest::newRow("two farms: dismissed") << 2 << "" << "<escape>" << "<none>";
    }

    void farmForANewObject()
    {
        QFETCH(int, farms);
        QFETCH(QString, filter);
        QFETCH(QString, press);
        QFETCH(QString, expected);
        if (farms > 0)
            storeFarm(kFarm, QStringLiteral("Fazenda 1"));
        if (farms > 1)
            storeFarm(kFarm2, QStringLiteral("Fazenda 2"));
        openPage();
        if (!filter.isEmpty())
            test::runTask(m_page->setFarmFilter(filter));
        std::optional<std::optional<QString>> answer;
        // Not awaited: the question may open a dialog, and this test has to go on to answer it.
        askFarm(m_page, &answer);
        if (!press.isEmpty()) {
            QTRY_VERIFY(openDialogNamed("farmChoiceDialog"));
            QDialog *dialog = openDialogNamed("farmChoiceDialog");
            QCOMPARE(test::child<QLabel>(dialog, "dialogTitle")->text(), QStringLiteral("Fazenda"));
            if (press == QLatin1String("<escape>"))
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                QTest::mouseClick(dialog->findChild<QPushButton *>(press), Qt::LeftButton);
        }
        QTRY_VERIFY(answer.has_value());
        // The outer optional has a value by now; value_or works on the inner one and turns "no
        // farm" into the text from the table.
        QCOMPARE(answer->value_or(QStringLiteral("<none>")), expected);
        if (farms == 0)
            QTRY_VERIFY(m_messages.contains(QStringLiteral("Nenhuma fazenda disponível.")));
    }

    // ---- full screen -----------------------------------------------------------------------

    void immersiveModeWithEsc()
    {
        storeTwoFarms();
        openPage();
        // The same cell is read and set by the shell. The page both writes it and follows it, and
        // the checks below go through it in both directions.
        StateCell<bool> &immersive = m_fx->services->mapImmersive();
        auto *header = test::child<QWidget>(m_page, "mapHeader");
        auto *toolbar = test::child<QWidget>(m_page, "mapToolbar");
        // Esc outside full screen is left to others.
        QTest::keyClick(m_page, Qt::Key_Escape);
        QVERIFY(!immersive.value());

        QTest::mouseClick(test::child<QToolButton>(m_page, "fullscreenButton"), Qt::LeftButton);
        QVERIFY(m_page->isFullscreen());
        QVERIFY(immersive.value());
        QVERIFY(!header->isVisible());
        QVERIFY(!toolbar->isVisible());
        QVERIFY(test::child<QWidget>(m_page, "exitFullscreen")->isVisible());
        // The key is handled by the page, so entering full screen has to bring the focus there,
        // away from the button that was just clicked.
        QTRY_COMPARE(m_host->focusWidget(), m_page.data());
        grab(*m_host, QStringLiteral("map_page_immersive"));
        QTest::keyClick(m_page, Qt::Key_Escape);
        QVERIFY(!m_page->isFullscreen());
        QVERIFY(!immersive.value());
        QVERIFY(header->isVisible());
        QVERIFY(toolbar->isVisible());

        // The exit button, and the shell clearing the flag, leave it too.
        QTest::mouseClick(test::child<QToolButton>(m_page, "fullscreenButton"), Qt::LeftButton);
        QTest::mouseClick(test::child<QToolButton>(m_page, "exitFullscreen"), Qt::LeftButton);
        QVERIFY(!m_page->isFullscreen());
        m_page->setMapFullscreen(true);
        // Done from outside, as the shell would: the page must leave full screen although nobody
        // called it.
        immersive.set(false);
        QVERIFY(!m_page->isFullscreen());
        QVERIFY(header->isVisible());
        // Closing the page in full screen gives the shell its frame back.
        m_page->setMapFullscreen(true);
        QVERIFY(immersive.value());
        // Destroys the page while it is in full screen. Its end has to clear the cell, or the
        // shell would stay without its frame. The QPointer becomes null, and cleanup then destroys
        // the rest of the window.
        delete m_page.data();
        QVERIFY(!immersive.value());
    }

    // A change of theme restyles what the page coloured in style sheets:
    // the exit button of full screen takes the new surface and border.
    void themeSwitch()
    {
        storeTwoFarms();
        openPage();
        auto *exit = test::child<QToolButton>(m_page, "exitFullscreen");
        // Looks for the palette's colours by name in the style sheet. Such colours are fixed text,
        // so they don't follow the application's palette and the page has to write the sheet anew.
        const auto styledWith = [&](Brightness brightness) {
            const ThemePalette palette = BoviraTheme::palette(brightness);
            return exit->styleSheet().contains(palette.surface.name())
                   && exit->styleSheet().contains(palette.border.name());
        };
        auto *title = test::child<QLabel>(m_page, "mapTitle");
        // The title's size and weight are checked after each switch too, because applying a theme
        // sets fonts again and could undo them.
        const auto heading = [&] {
            return title->font().pixelSize() == 20 && title->font().bold();
        };
        QVERIFY(heading());
        QVERIFY2(styledWith(Brightness::Light), qPrintable(exit->styleSheet()));
        BoviraTheme::apply(*qApp, Brightness::Dark);
        QTRY_VERIFY2(styledWith(Brightness::Dark), qPrintable(exit->styleSheet()));
        QVERIFY2(heading(), qPrintable(title->font().toString()));
        BoviraTheme::apply(*qApp, Brightness::Light);
        QTRY_VERIFY2(styledWith(Brightness::Light), qPrintable(exit->styleSheet()));
        QVERIFY2(heading(), qPrintable(title->font().toString()));
    }

    void zoomButtons_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<double>("expected");
        QTest::newRow("in") << 14.0 << QByteArray("zoomIn") << 15.0;
        QTest::newRow("out") << 14.0 << QByteArray("zoomOut") << 13.0;
        // At the smallest zoom the button changes nothing. In the row below, 18.5 and one more
        // would be 19.5, which is cut to 19, the deepest level of the base map shown without a
        // Google key.
        QTest::newRow("out at 3") << 3.0 << QByteArray("zoomOut") << 3.0;
        QTest::newRow("in at 18.5 stops at the tiles' 19") << 18.5 << QByteArray("zoomIn") << 19.0;
    }

    void zoomButtons()
    {
        QFETCH(double, start);
        QFETCH(QByteArray, button);
        QFETCH(double, expected);
        storeTwoFarms();
        openPage();
        view()->moveTo(m_page->center(), start);
        QTest::mouseClick(test::child<QToolButton>(m_page, button.constData()), Qt::LeftButton);
        QCOMPARE(view()->camera().zoom(), expected);
        // The page keeps a zoom of its own beside the camera's; the two must agree after a step.
        QCOMPARE(m_page->zoom(), expected);
    }

    // ---- failures --------------------------------------------------------------------------

    void refusedMapWrite_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("queued");
        // Two kinds of failure: a refusal is final, so nothing may be kept for later, while a
        // server error may pass, so the write is stored in the queue and reported as such.
        QTest::newRow("refused (403)") << 403 << "" << 0;
        QTest::newRow("server error: queued") << 500 << "queued" << 1;
    }

    void refusedMapWrite()
    {
        QFETCH(int, status);
        QFETCH(QString, mode);
        QFETCH(int, queued);
        storeTwoFarms();
        openPage();
        // Set after the page has loaded, so only the write itself meets the failing answer.
        m_fx->server.onJson("POST", "/map-features/", status, "{\"detail\":\"Sem permissão para editar o mapa.\"}");
        const QList<Json> features = m_page->features();
        const std::optional<map::MapWriteResult> result =
            test::runTask(m_page->runMapWrite([](std::shared_ptr<map::MapRepository> repository) {
                return repository->createMapFeature(kFarm, QStringLiteral("point"),
                                                    map::pointToGeoJson(GeoPoint{-20.47, -54.62}),
                                                    QStringLiteral("Bebedouro"));
            }));
        QVERIFY(!m_page->isSaving());
        QCOMPARE(queueOf(QStringLiteral("map_feature")).size(), queued);
        QCOMPARE(m_page->features().size(), features.size());
        if (status == 403) {
            QVERIFY(!result);
            QTRY_VERIFY(m_messages.contains(QStringLiteral("Sem permissão para editar o mapa.")));
            QVERIFY(m_db->listMapFeatures(kFarm).isEmpty());
        } else {
            QVERIFY(result);
            QCOMPARE(result->mode, mode);
        }
    }

    void failedLoad_data()
    {
        QTest::addColumn<bool>("shownBefore");
        QTest::newRow("nothing shown: error and retry") << false;
        QTest::newRow("shapes shown: kept, error told") << true;
    }

    void failedLoad()
    {
        QFETCH(bool, shownBefore);
        storeTwoFarms();
        const auto breakTable = [this] {
            // Renaming a table the load reads makes the load fail without touching the rows, so
            // mending it brings the same farm back.
            m_db->customStatement(QStringLiteral("ALTER TABLE paddocks RENAME TO paddocks_gone"));
        };
        const auto mendTable = [this] {
            m_db->customStatement(QStringLiteral("ALTER TABLE paddocks_gone RENAME TO paddocks"));
        };
        if (!shownBefore) {
            breakTable();
            // openPage waits for loadFinished, which the page emits after a failed load as well;
            // without that this row would end in the wait.
            openPage();
            QVERIFY(!m_page->isLoading());
            QVERIFY(m_page->loadError());
            QVERIFY(test::child<QWidget>(m_page, "mapFailure")->isVisible());
            QVERIFY(!test::child<QLabel>(m_page, "mapFailureText")->text().isEmpty());
            QVERIFY(!test::child<QWidget>(m_page, "mapSpinner")->isVisible());
            mendTable();
            QSignalSpy loaded(m_page.data(), &MapPage::loadFinished);
            QTest::mouseClick(test::child<QPushButton>(m_page, "mapRetry"), Qt::LeftButton);
            QVERIFY(loaded.wait(5000));
            QVERIFY(!m_page->loadError());
            QVERIFY(test::child<QWidget>(m_page, "mapWork")->isVisible());
            QCOMPARE(m_page->paddocks().size(), 3);
            return;
        }
        openPage();
        breakTable();
        QSignalSpy loaded(m_page.data(), &MapPage::loadFinished);
        QTest::mouseClick(test::child<QPushButton>(m_page, "mapRefresh"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 5000);
        // Mended as soon as the load has ended, so nothing after it fails on the missing table.
        mendTable();
        QVERIFY(m_page->loadError());
        QVERIFY(!m_page->isRefreshing());
        QVERIFY(test::child<QWidget>(m_page, "mapWork")->isVisible());
        // The lists of the first load are still there. A failed refresh tells its error in one
        // message and leaves the map in view, with the button ready for another try.
        QCOMPARE(m_page->paddocks().size(), 3);
        QCOMPARE(m_page->lots().size(), 3);
        QTRY_VERIFY(m_messages.size() == 1 && m_messages.first().startsWith(QLatin1String("Falha ao atualizar o mapa: ")));
        QVERIFY(test::child<QPushButton>(m_page, "mapRefresh")->isEnabled());
    }

    void tilesComeThroughTheDiskCache()
    {
        storeTwoFarms();
        openPage();
        QTRY_VERIFY_WITH_TIMEOUT(tilesShown(), 5000);
        // Tiles are written to the disk behind the page's back. Without this wait the size could
        // still be 0, and the second page could ask for a tile before it was stored.
        QVERIFY(m_fx->services->tileCache()->waitForWrites(5000));
        QVERIFY(m_fx->services->tileCache()->totalBytes() > 0);
        const int fetched = m_tiles->hits();
        QVERIFY(fetched > 0);
        // Another page, with a view of its own: the same tiles come from the disk.
        m_host.reset();
        openPage();
        QTRY_VERIFY_WITH_TIMEOUT(tilesShown(), 5000);
        // The second page has the same size, centre and zoom, so it needs the same tiles. The
        // count at the server must not have moved.
        QCOMPARE(m_tiles->hits(), fetched);
    }

    // ---- pictures ----------------------------------------------------------------------------

    void pictures_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<bool>("panel");
        QTest::addColumn<QString>("name");
        // Below 15 the pins are compact and from 15 on full, so 14, 14.6 and 15.6 show both kinds.
        // The narrow size shows how the toolbar and the panel fold.
        QTest::newRow("wide at the opening zoom") << QSize(1180, 780) << 14.0 << false << "map_page_wide_z14";
        QTest::newRow("wide") << QSize(1180, 780) << 14.6 << false << "map_page_wide";
        QTest::newRow("wide, full pins and lot panel") << QSize(1180, 780) << 15.6 << true << "map_page_wide_panel";
        QTest::newRow("compact") << QSize(420, 780) << 14.6 << false << "map_page_compact";
        QTest::newRow("compact with lot panel") << QSize(420, 780) << 15.6 << true << "map_page_compact_panel";
    }

    void pictures()
    {
        QFETCH(QSize, size);
        QFETCH(double, zoom);
        QFETCH(bool, panel);
        QFETCH(QString, name);
        storeTwoFarms();
        // A single point feature inside P1, so that the pictures also show the layer of points and
        // lines.
        m_db->upsertMapFeature(db::MapFeaturesLocalCompanion{
            .id = QStringLiteral("bebedouro"), .farmId = kFarm, .name = QStringLiteral("Bebedouro"),
            .featureType = QStringLiteral("point"),
            .geometryJson = QStringLiteral("{\"type\":\"Point\",\"coordinates\":[-54.6265,-20.4675]}")});
        openPage(size);
        // Centred on the edge shared by P1 and P2, which brings both into the picture. P2 is then
        // selected and the panel, where wanted, opened for the lot in P1.
        view()->moveTo(GeoPoint{(kSouth + kNorth) / 2, kLon1}, zoom);
        m_page->hitSelect(GeoPoint{(kSouth + kNorth) / 2, (kLon1 + kLon2) / 2});
        if (panel)
            m_page->openLotPanel(*lotIn(QStringLiteral("P1")));
        grab(*m_host, name);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The model's tests run first, with the same arguments and after the application object is
    // made, which widgets need. Both results are added up, so the exit code is 0 when neither
    // group has a failure.
    int failures = runMapPageModelTests(argc, argv);
    TestMapPage test;
    failures += QTest::qExec(&test, argc, argv);
    return failures;
}

#include "tst_map_page.moc"
