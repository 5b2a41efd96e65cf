/*
 * Tests drawing and editing modules, paddocks, lines and points on the farm map, from the pure
 * geometry up to the whole page with its dialogs. Input goes in as mouse, touch, wheel and key
 * events on the map view; results are read from the drawing's state, the snack bar messages, the
 * requests recorded by a scripted server and the user's local database. The first class opens the
 * page on a fixed camera and works through the tools behind it, the second drives the page by its
 * own interface and its own camera. Both write their rows to the database before the page opens,
 * so that its first load finds them. Pixel positions hold only for the present size of the map, so
 * they are computed after a bar that resizes it has been laid out.
 */
#include "config/bovira_theme.h"
#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "data/map/map_drawing.h"
#include "data/map/map_geometry.h"
#include "data/map/map_repository.h"
#include "data/map/map_shapes.h"
#include "data/map/shape_gestures.h"
#include "data/db/local_database.h"
#include "providers/service_container.h"
#include "support/app_fixture.h"
#include "support/find_child.h"
#include "support/grab.h"
#include "support/run_task.h"
#include "ui/map_page.h"
#include "ui/map_edit_tools.h"
#include "ui/map_page_controls.h"
#include "ui/map_page_markers.h"
#include "ui/widgets/map/map_layers.h"
#include "ui/widgets/map/map_view.h"
#include "ui/widgets/map/shape_edit_overlay.h"
#include "ui/widgets/map_name_dialog.h"
#include "ui/widgets/module_edit_dialog.h"
#include "ui/widgets/paddock_edit_dialog.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/switch_row.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPointingDevice>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <memory>

using namespace bovira;
using namespace bovira::map;
using bovira::mapview::MapView;

namespace {

const QString kFarm = QStringLiteral("F1");
// The same sentence is what the scripted 403 answers carry as their detail, so a test that finds
// it on the snack bar knows the server's own words were passed on.
const QString kRefusal = QStringLiteral("Você não tem permissão para executar essa ação.");
const GeoPoint kCentre{-15.78, -47.93};
constexpr double kZoom = 16;
// A reference size for px() only; the real map is larger and changes as bars come and go.
const QSize kViewSize(600, 400);

// The module M1: a square around the centre (north-west, north-east,
// south-east, south-west).
const QList<GeoPoint> kModuleRing{{-15.778, -47.932}, {-15.778, -47.928}, {-15.782, -47.928}, {-15.782, -47.932}};
// The paddock P1 in the module's west half.
const QList<GeoPoint> kPaddockRing{
    {-15.7785, -47.9315}, {-15.7785, -47.9302}, {-15.7815, -47.9302}, {-15.7815, -47.9315}};

// JSON written with single quotes for double ones (moc and raw strings do
// not mix).
QByteArray q(const char *text)
{
    // Replaces every single quote, so the text itself cannot contain an apostrophe. A backslash
    // before a single quote survives and yields an escaped double quote, which allows JSON inside
    // a JSON string.
    return QByteArray(text).replace('\'', '\"');
}

// dump() without an indent gives compact text, so two documents can be compared as strings, and a
// failed comparison prints both.
QString text(const Json &json)
{
    return QString::fromStdString(json.dump());
}

// The limit itself still counts as near.
bool near(double a, double b, double tolerance)
{
    return std::abs(a - b) <= tolerance;
}

// Straight-line distance in pixels, so the tolerance is a circle and not a square around the
// point.
bool nearPoint(const QPointF &a, const QPointF &b, double tolerance)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y()) <= tolerance;
}

// The default of 1e-9 degrees is roughly a tenth of a millimetre on the ground: it forgives
// rounding in the arithmetic but not a shift by a pixel.
bool sameGeo(const GeoPoint &a, const GeoPoint &b, double tolerance = 1e-9)
{
    return near(a.latitude, b.latitude, tolerance) && near(a.longitude, b.longitude, tolerance);
}

// Only for failure messages: latitude first, with 7 decimals, which is about a centimetre.
QString pointsText(const QList<GeoPoint> &points)
{
    QStringList parts;
    for (const GeoPoint &point : points)
        parts << QStringLiteral("(%1, %2)").arg(point.latitude, 0, 'f', 7).arg(point.longitude, 0, 'f', 7);
    return parts.join(QLatin1Char(' '));
}

// The name and code are derived from the id, and expected texts elsewhere depend on that: the id
// "m1" gives "Módulo m1" and the code "M1". The area is a free number and is not computed from the
// ring.
db::ModuleRow moduleRow(const QString &id, const QList<GeoPoint> &ring, std::optional<double> area = 80.0)
{
    return db::ModuleRow{.id = id,
                         .farmId = kFarm,
                         .name = QStringLiteral("Módulo ") + id,
                         .code = id.toUpper(),
                         .color = QStringLiteral("#4CAF50"),
                         .areaHa = area,
                         .usableAreaManual = false,
                         .usableAreaHa = std::nullopt,
                         .geometryJson = text(polygonToGeoJson(ring)),
                         .isActive = true,
                         .updatedAt = std::nullopt};
}

// Takes the paddock's id first and then its module's. `counts` is the mark that the module dialog
// uses for its sum of areas.
db::PaddockRow paddockRow(const QString &id, const QString &moduleId, const QList<GeoPoint> &ring,
                          std::optional<double> area = 20.0, bool counts = true)
{
    return db::PaddockRow{.id = id,
                          .moduleId = moduleId,
                          .farmId = kFarm,
                          .name = QStringLiteral("Piquete ") + id,
                          .code = id.toUpper(),
                          .moduleName = QStringLiteral("Módulo ") + moduleId,
                          .moduleColor = QStringLiteral("#4CAF50"),
                          .areaHa = area,
                          .countsInModuleStocking = counts,
                          .geometryJson = text(polygonToGeoJson(ring)),
                          .isActive = true,
                          .updatedAt = std::nullopt};
}

// Copies every column of a row into the companion type that the upsert takes, so a test can alter
// one field of a row and write the whole of it back.
template <typename Row>
db::ModulesCompanion moduleChanges(const Row &row)
{
    return db::ModulesCompanion{.id = row.id,
                                .farmId = row.farmId,
                                .name = row.name,
                                .code = row.code,
                                .color = row.color,
                                .areaHa = row.areaHa,
                                .usableAreaManual = row.usableAreaManual,
                                .usableAreaHa = row.usableAreaHa,
                                .geometryJson = row.geometryJson,
                                .isActive = row.isActive,
                                .updatedAt = row.updatedAt};
}

// The paddock's counterpart of moduleChanges(). A column added to the row type has to be added
// here as well, or tests would write it unset.
db::PaddocksCompanion paddockChanges(const db::PaddockRow &row)
{
    return db::PaddocksCompanion{.id = row.id,
                                 .moduleId = row.moduleId,
                                 .farmId = row.farmId,
                                 .name = row.name,
                                 .code = row.code,
                                 .moduleName = row.moduleName,
                                 .moduleColor = row.moduleColor,
                                 .areaHa = row.areaHa,
                                 .countsInModuleStocking = row.countsInModuleStocking,
                                 .geometryJson = row.geometryJson,
                                 .isActive = row.isActive,
                                 .updatedAt = row.updatedAt};
}

// A camera of the plain plane: one pixel per degree, x = longitude and
// y = latitude.
class PlaneCamera : public EditCamera
{
public:
    bool isAvailable() const override { return available; }
    // Screen x is the longitude and y the latitude, so the order swaps here and swaps back in
    // fromScreen(). The two must stay exact inverses, or a vertex would move merely by being
    // picked up.
    QPointF toScreen(const GeoPoint &point) const override { return {point.longitude, point.latitude}; }
    GeoPoint fromScreen(const QPointF &position) const override { return {position.y(), position.x()}; }
    GeoPoint center() const override { return centre; }
    double zoom() const override { return zoomLevel; }
    void moveTo(const GeoPoint &c, double z) override
    {
        centre = c;
        zoomLevel = z;
    }

    // Public so that a test can switch the camera off in the middle of a gesture sequence.
    bool available = true;
    GeoPoint centre{0, 0};
    double zoomLevel = 10;
};

// The services over the fake server, signed in as "ana", with tile servers
// that answer nothing (the pictures show the shapes alone); gives her
// database.
std::shared_ptr<db::AppDatabase> openMapServices(test::AppFixture &fx, const QString &tileCache)
{
    // Builds a service container over the fixture's secure store, settings and server, and puts it
    // into the fixture in place of the one it had. A page must therefore be created after this
    // call.
    ContainerSetup setup;
    setup.secureStore = fx.secure;
    setup.settings = fx.settings;
    api::ApiConfig config;
    config.baseUrl = fx.server.baseUrl();
    config.connectTimeout = std::chrono::milliseconds(5000);
    config.receiveTimeout = std::chrono::milliseconds(5000);
    setup.apiConfig = config;
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
    setup.tileHosts = map::TileHosts{.google = nowhere, .esri = nowhere, .osm = nowhere};
    // The directory is a new temporary one for each test, so no tile from an earlier run can turn
    // up in the pictures.
    setup.tileCacheDirectory = tileCache;
    fx.services = std::make_unique<ServiceContainer>(setup);
    // The session belongs to the same user whose database is opened next; the page and the
    // returned handle then work on the same data.
    fx.storeSession(QStringLiteral("access-ana"), QStringLiteral("ana"));
    return test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
}

void sendWheel(QWidget &widget, const QPointF &at, const QPoint &angleDelta)
{
    // The pixel delta stays empty, so a receiver has only the angle delta to go by, where 120
    // units are one notch of an ordinary wheel. sendEvent() delivers at once, so the zoom can be
    // read straight after this call.
    QWheelEvent wheel(at, widget.mapToGlobal(at), QPoint(), angleDelta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &wheel);
}

} // namespace

// Works on a page holding farm F1 with module m1 and paddock p1, at a fixed centre and zoom. The
// helpers in front of the slots turn places into pixels, send the input and collect what the page
// said, sent and loaded.
class TestMapEditing : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<QTemporaryDir> m_cacheDir;
    std::shared_ptr<db::AppDatabase> m_db;
    // Owns the page and the snack bar as child widgets, so resetting it ends both.
    std::unique_ptr<QWidget> m_window;
    // Becomes null when the window deletes the page. The helpers below go through it unchecked and
    // so need an open page.
    QPointer<MapPage> m_page;
    // Each message the snack bar has shown since the last clear(), in order. Comparing the whole
    // list also catches messages that nobody expected.
    QStringList m_messages;
    // Loads of the page since it opened.
    int m_loads = 0;

    MapView *view() const { return m_page->mapView(); }
    MapEditTools *tools() const { return m_page->editTools(); }
    const MapDrawing &drawing() const { return tools()->drawing(); }
    // Rounds to whole pixels, so a click made at at(p) is not exactly at p. Expected positions are
    // therefore mostly taken back from the pixel with screenToGeo().
    QPoint at(const GeoPoint &point) const { return view()->geoToScreen(point).toPoint(); }
    // A point of the view given as on a view of 600 x 400 centred alike.
    QPoint px(int x, int y) const
    {
        // Keeps the offset from the middle: on a map of 1000 by 700, px(560, 360) is 260 right of
        // and 160 below the centre, so it gives (760, 510). The result follows the present size
        // and must not be kept across a layout change.
        return {view()->width() / 2 + x - kViewSize.width() / 2, view()->height() / 2 + y - kViewSize.height() / 2};
    }

    // Press and release on the same pixel. Before the first vertex the map takes it as a tap; once
    // the overlay is active, the gestures take it.
    void click(const QPoint &position)
    {
        QTest::mouseClick(view(), Qt::LeftButton, {}, position);
    }

    // A press, a move in steps and a release.
    void drag(const QPoint &from, const QPoint &to, int steps = 4)
    {
        // The moves are spread evenly and end on `to`: 40 px in 4 steps gives 10, 20, 30 and 40.
        // With one step the pointer jumps the whole way, which suits drags of a few pixels.
        QTest::mousePress(view(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= steps; ++step)
            QTest::mouseMove(view(), from + (to - from) * step / steps);
        QTest::mouseRelease(view(), Qt::LeftButton, {}, to);
    }

    QPushButton *button(const char *name) const { return test::child<QPushButton>(m_page.data(), name); }
    // isVisible() also looks at the parents, so a bar counts as shown only while the page itself
    // is on screen.
    bool shown(const char *name) const { return test::child<QWidget>(m_page.data(), name)->isVisible(); }
    QString labelText(const char *name) const { return test::child<QLabel>(m_page.data(), name)->text(); }
    // The page's hint over the map, empty while hidden.
    QString hint() const
    {
        auto *bubble = test::child<QLabel>(m_page.data(), "mapHint");
        return bubble->isVisible() ? bubble->text() : QString();
    }
    // Gives null when there is no layer under that key or when it is of another type.
    mapview::MarkerLayer *markerLayer(const QString &key) const
    {
        return qobject_cast<mapview::MarkerLayer *>(view()->layer(key));
    }

    // The writes: the page's own reads left out.
    QList<test::RecordedRequest> writes() const
    {
        // Keeps the order in which the server received the requests, which the tests on the order
        // of updates rely on.
        QList<test::RecordedRequest> found;
        for (const test::RecordedRequest &request : m_fx->server.requests()) {
            if (request.method != "GET")
                found.append(request);
        }
        return found;
    }

    // One "METHOD path" line per write, for example "PATCH /modules/m1/", so a single comparison
    // covers number, order and targets.
    QStringList requestsLine() const
    {
        QStringList lines;
        for (const test::RecordedRequest &request : writes())
            lines << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
        return lines;
    }

    // The index counts the writes only, as in requestsLine(), and not the page's reads in between.
    Json body(int index) const { return Json::parse(writes().at(index).body.toStdString()); }

    // Answers the naming dialog with `name` and Enter.
    void answerName(const QString &name, QString *title = nullptr)
    {
        MapNameDialog *dialog = nullptr;
        // The dialog opens through the event loop after the button was pressed, so it has to be
        // waited for. A failure here leaves only this helper, which is why callers test
        // currentTestFailed() next.
        QTRY_VERIFY((dialog = view()->findChild<MapNameDialog *>()) && dialog->isVisible());
        // Joins the window title and the field's placeholder into one string, so that a test can
        // check both texts in a single comparison.
        if (title)
            *title = dialog->windowTitle() + QStringLiteral(" | ") + dialog->field()->placeholderText();
        dialog->field()->setText(name);
        test::saveGrab(*dialog, QStringLiteral("name_dialog"));
        QTest::keyClick(dialog->field(), Qt::Key_Return);
    }

    // Lets the page lay out a bar it has just shown or hidden, which
    // resizes the map.
    static void settle()
    {
        // Layout requests are delivered first, so the map has its new size before the remaining
        // events are handled. Pixel positions taken before this call may be off once a bar has
        // appeared or gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }

    // The page reads the database again (a row written behind its back).
    void reload()
    {
        // Runs the load to its end. It counts in m_loads like any other load, so a test that
        // counts loads sets the counter back afterwards.
        test::runTask(m_page->load(false));
        settle();
    }

    void setTool(MapTool tool)
    {
        // Changing the tool can show or hide the drawing bar, hence the settling before anyone
        // computes a position.
        m_page->setTool(tool);
        settle();
    }

    // Selects the module or paddock `id` as a tap would.
    void select(const QString &kind, const QString &id)
    {
        // Looks only at the rows the page has loaded, so a row just written to the database needs
        // reload() first.
        if (kind == QLatin1String("module")) {
            for (const db::ModuleRow &module : m_page->modules()) {
                if (module.id == id)
                    m_page->focusModule(module);
            }
        } else {
            for (const db::PaddockRow &paddock : m_page->paddocks()) {
                if (paddock.id == id)
                    m_page->focusPaddock(paddock);
            }
        }
        // An unknown id selects nothing in the loops above and is caught here, before the test
        // goes on with the wrong shape.
        QCOMPARE(m_page->selection(), (MapSelection{kind, id}));
        settle();
    }

    // Draws with the current tool: the first vertex by a map tap, the
    // others by clicks on the overlay.
    void drawAt(const QList<QPoint> &positions)
    {
        // Takes pixels, so the caller computes them after setTool(), when the drawing bar already
        // has its place.
        for (const QPoint &position : positions)
            click(position);
    }

    // Starts editing the module or paddock `id`.
    void editShape(const QString &kind, const QString &id)
    {
        // Selecting comes first because startEditShape() takes no argument and works on the
        // current selection. The edit bar it shows resizes the map again.
        select(kind, id);
        tools()->startEditShape();
        settle();
    }

private Q_SLOTS:
    void initTestCase() { BoviraTheme::apply(*qApp, Brightness::Light); }

    void init()
    {
        // The order matters from here on: the services must exist before the database is opened,
        // and the rows must be in it before the page makes its first load.
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        m_cacheDir = std::make_unique<QTemporaryDir>();
        m_db = openMapServices(*m_fx, m_cacheDir->path());
        m_db->upsertFarm(db::FarmsCompanion{.id = kFarm, .name = QStringLiteral("Fazenda 1"),
                                            .state = QStringLiteral("MS"), .myRole = QStringLiteral("owner")});
        m_db->upsertModule(moduleChanges(moduleRow(QStringLiteral("m1"), kModuleRing)));
        m_db->upsertPaddock(paddockChanges(paddockRow(QStringLiteral("p1"), QStringLiteral("m1"), kPaddockRing)));

        m_window = std::make_unique<QWidget>();
        // Created and connected before the page exists, so no message shown while the page opens
        // is lost.
        auto *snack = new SnackBar(m_window.get());
        // A tick of 1 ms shortens the snack bar's timing, so that messages following one another
        // do not hold up the tests.
        snack->setTick(std::chrono::milliseconds(1));
        connect(snack, &SnackBar::messageShown, this, [this](const QString &message) { m_messages << message; });
        m_page = new MapPage(*m_fx->services, {});
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_page);
        // Connected before the window is shown, so that the first load is counted and the wait
        // below can see it.
        connect(m_page.data(), &MapPage::loadFinished, this, [this] { ++m_loads; });
        m_window->resize(1000, 760);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY(m_loads > 0);
        // A running camera animation would go on moving the map after moveTo() and spoil every
        // position computed from it.
        QTRY_VERIFY(!view()->cameraAnimation());
        // The labels open the editors: out of the way of the taps.
        m_page->setLayerShown(MapPage::Layer::labels, false);
        settle();
        // Replaces the camera the page chose by a fixed one, after the layout has settled, so that
        // distances in pixels are the same in every test.
        view()->moveTo(kCentre, kZoom);
        QVERIFY(view()->hasCamera());
        // Set back last: what tests count and compare starts after the page has opened.
        m_loads = 0;
        m_messages.clear();
    }

    void cleanup()
    {
        // The window goes first because the page uses the services and the database. The cache
        // directory goes last, once nothing is left that could write to it.
        m_window.reset();
        m_db.reset();
        m_fx.reset();
        m_cacheDir.reset();
        m_messages.clear();
        m_loads = 0;
    }

    // ------------------------------------------------------------ pure logic

    // Edge midpoints: consecutive pairs, and the closing edge of a ring.
    void midpoints_data()
    {
        // A closed ring has one more edge than an open line, except with 2 points: its closing
        // edge would run back along the same one, so only index 0 is expected.
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QList<int>>("afterIndexes");
        QTest::newRow("one point") << 1 << true << QList<int>{};
        QTest::newRow("line of 2") << 2 << false << QList<int>{0};
        QTest::newRow("2 vertices taken as closed") << 2 << true << QList<int>{0};
        QTest::newRow("open 3") << 3 << false << QList<int>{0, 1};
        QTest::newRow("module of 3") << 3 << true << QList<int>{0, 1, 2};
        QTest::newRow("ring of 4") << 4 << true << QList<int>{0, 1, 2, 3};
    }
    void midpoints()
    {
        // Latitude i*i and longitude 10*i give edges of different lengths, so no two neighbouring
        // midpoints coincide: 4 points lie at (0,0), (1,10), (4,20) and (9,30).
        QFETCH(int, count);
        QFETCH(bool, closed);
        QFETCH(QList<int>, afterIndexes);
        QList<GeoPoint> points;
        for (int i = 0; i < count; ++i)
            points.append({double(i * i), double(10 * i)});
        const QList<EdgeMidpoint> mids = edgeMidpoints(points, closed);
        QList<int> indexes;
        for (const EdgeMidpoint &mid : mids) {
            indexes.append(mid.afterIndex);
            // afterIndex names the vertex the edge starts from. The modulo closes the ring: in a
            // ring of 4, index 3 is joined to vertex 0.
            const GeoPoint a = points.at(mid.afterIndex);
            const GeoPoint b = points.at((mid.afterIndex + 1) % count);
            QVERIFY(sameGeo(mid.mid, {(a.latitude + b.latitude) / 2, (a.longitude + b.longitude) / 2}));
        }
        // The order is part of the contract, as inserting a vertex relies on the index that comes
        // with its midpoint.
        QCOMPARE(indexes, afterIndexes);
    }

    // The vertex radius is strict at 40 px and wins over a nearer midpoint;
    // past it, the midpoint inserts a vertex there.
    void hitRadii_data()
    {
        // On the plane camera the vertices lie at x 0 and x 88 with the midpoint at x 44. At 39
        // the first vertex is in reach and wins although the midpoint is only 5 px away; at 40 it
        // is just out, so the midpoint 4 px away gets a new vertex.
        QTest::addColumn<double>("pressX");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("held");
        QTest::newRow("vertex 39 px away, midpoint 5 px") << 39.0 << 3 << 0;
        QTest::newRow("vertex 40 px away: the midpoint") << 40.0 << 4 << 1;
        QTest::newRow("nothing near: a pan") << 200.0 << 3 << -1;
    }
    void hitRadii()
    {
        QFETCH(double, pressX);
        QFETCH(int, count);
        QFETCH(int, held);
        MapDrawing drawing;
        // The line tool keeps the sketch open, so there is no closing edge whose midpoint could
        // also be hit.
        drawing.setTool(MapTool::Line);
        drawing.addSketchPoint({0, 0});
        drawing.addSketchPoint({0, 88});
        drawing.addSketchPoint({300, 88});
        PlaneCamera camera;
        ShapeGestures gestures(drawing, camera, nullptr, nullptr);
        gestures.pointerDown(1, {pressX, 0});
        QCOMPARE(drawing.sketch().size(), count);
        // -1 stands for no held vertex, which means that the press was taken as the start of a
        // pan.
        QCOMPARE(gestures.heldVertex().value_or(-1), held);
        if (count == 4)
            QVERIFY(sameGeo(drawing.sketch().at(1), {0, 44}));
        // Without a camera nothing is found.
        gestures.pointerUp(1, {pressX, 0}, true);
        // The next press lands exactly on vertex 0, so only the unavailable camera can explain
        // that nothing is held.
        camera.available = false;
        const QList<GeoPoint> before = drawing.sketch();
        gestures.pointerDown(2, {0, 0});
        QVERIFY(!gestures.heldVertex());
        gestures.pointerUp(2, {0, 0}, false);
        QCOMPARE(drawing.sketch(), before);
    }

    // ------------------------------------------------------------ drawing

    // A paddock drawn in a module: the first vertex by a map tap, the rest by
    // clicks on the overlay, each through the magnet when it is on; "Fechar
    // forma" asks the name and creates the paddock in the parent module.
    void drawPaddock_data()
    {
        // Both rows click the same pixels. Only the first two vertices may differ between them, as
        // the third is out of the magnet's reach.
        QTest::addColumn<bool>("magnet");
        QTest::newRow("magnet on") << true;
        QTest::newRow("magnet off") << false;
    }
    void drawPaddock()
    {
        QFETCH(bool, magnet);
        m_page->setMagnet(magnet);
        // The answer names no farm. The farm checked on the stored row below therefore has to come
        // from the parent module.
        m_fx->server.onJson("POST", "/paddocks/", 201, q("{'id':'p-new','name':'Piquete Novo','area_ha':3.5}"));
        // A second farm: the paddock still goes to its module's farm unasked.
        m_db->upsertFarm(db::FarmsCompanion{.id = QStringLiteral("F2"), .name = QStringLiteral("Fazenda 2"),
                                            .state = QStringLiteral("MS"), .myRole = QStringLiteral("owner")});
        reload();
        select(QStringLiteral("module"), QStringLiteral("m1"));
        // Selecting may already have set a parent; clearing it shows that choosing the paddock
        // tool takes the selected module as the parent.
        m_page->setParentModule(std::nullopt);
        // The reload above was counted, so the counter starts again for the single load expected
        // after the paddock is created.
        m_loads = 0;
        setTool(MapTool::Paddock);
        QCOMPARE(m_page->parentModuleId(), std::optional<QString>(QStringLiteral("m1")));
        QVERIFY(m_messages.isEmpty()); // the selected module became the parent silently
        QCOMPARE(test::child<QToolButton>(m_page.data(), "mapAddButton")->text(), QStringLiteral("+ Piquete"));
        QVERIFY(shown("drawingBar"));
        // The overlay stays off until the first vertex, so the first click still goes to the map
        // as a tap.
        QVERIFY(!view()->isPointerOverlayActive());

        const GeoPoint corner = kModuleRing.at(1); // north-east
        // Under 8 px from the corner, which is near enough for the magnet to pull the vertex onto
        // it.
        const QPoint nearCorner = at(corner) + QPoint(-6, 5);
        // 6 px inside the east side and halfway down, far from either corner, so the magnet can
        // only pull it sideways onto the edge.
        const QPoint nearEastEdge = QPoint(at(corner).x() - 6, at(kCentre).y());
        const QPoint open = at(kCentre) + QPoint(30, 50);
        click(nearCorner);
        // The first vertex switches the input over: the clicks that follow are handled by the
        // overlay and no longer as map taps.
        QVERIFY(view()->isPointerOverlayActive());
        QCOMPARE(labelText("drawingCount"), QStringLiteral("1 vértice(s)"));
        QCOMPARE(hint(), QStringLiteral("Clique = vértice · ponto branco = meio · vazio = mapa"));
        click(nearEastEdge);
        click(open);
        QCOMPARE(drawing().sketch().size(), 3);
        QCOMPARE(labelText("drawingCount"), QStringLiteral("3 vértice(s)"));
        // Copied now because a successful creation empties the sketch, and the request has to be
        // compared with it later.
        const QList<GeoPoint> sketch = drawing().sketch();
        if (magnet) {
            // A corner is matched exactly, as the magnet puts the neighbour's own point into the
            // sketch. On an edge only the longitude is fixed, since the latitude follows the
            // pointer.
            QVERIFY2(sketch.at(0) == corner, qPrintable(pointsText(sketch)));
            QVERIFY2(near(sketch.at(1).longitude, corner.longitude, 1e-9), qPrintable(pointsText(sketch)));
        } else {
            QVERIFY2(sameGeo(sketch.at(0), view()->screenToGeo(nearCorner), 1e-9), qPrintable(pointsText(sketch)));
            // 1e-6 degrees is about a tenth of a metre, far less than the 6 px between click and
            // edge, so a vertex that had been pulled would fail here.
            QVERIFY(!near(sketch.at(0).longitude, corner.longitude, 1e-6));
            QVERIFY(!near(sketch.at(1).longitude, corner.longitude, 1e-6));
        }
        // Holds with the magnet on too: out of reach, a vertex stays where it was clicked.
        QVERIFY(sameGeo(sketch.at(2), view()->screenToGeo(open), 1e-9));
        test::saveGrab(*m_window, magnet ? QStringLiteral("map_drawing_paddock") : QStringLiteral("map_drawing_nomagnet"));

        QTest::mouseClick(button("finishDrawing"), Qt::LeftButton);
        QString title;
        answerName(QStringLiteral("  Piquete Novo "), &title);
        // A failed check inside answerName() only returns from there. Without this line the test
        // would go on with no name given and fail later with a misleading message.
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(title, QStringLiteral("Novo piquete | Nome do piquete"));
        QTRY_COMPARE(m_messages, QStringList{QStringLiteral("Piquete «Piquete Novo» criado.")});
        QCOMPARE(requestsLine(), QStringList{QStringLiteral("POST /paddocks/")});
        const Json sent = body(0);
        QCOMPARE(QString::fromStdString(sent["module"].get<std::string>()), QStringLiteral("m1"));
        QCOMPARE(QString::fromStdString(sent["name"].get<std::string>()), QStringLiteral("Piquete Novo"));
        // The geometry sent is exactly the sketch as it was drawn, compared as text.
        QCOMPARE(text(sent["geometry"]), text(polygonToGeoJson(sketch)));
        // The parent module's farm, without a question.
        QVERIFY(!m_page->findChild<QDialog *>(QStringLiteral("farmChoiceDialog")));
        QCOMPARE(m_db->getPaddock(QStringLiteral("p-new"))->farmId, kFarm);
        QCOMPARE(drawing().tool(), MapTool::Navigate);
        QVERIFY(drawing().sketch().isEmpty());
        QCOMPARE(m_page->selection(), (MapSelection{QStringLiteral("paddock"), QStringLiteral("p-new")}));
        // One load, no more: the new paddock comes back to the page through its normal reading of
        // the database.
        QTRY_COMPARE(m_loads, 1);
        QVERIFY(!view()->isPointerOverlayActive());
        QVERIFY(!tools()->isBusy());
        QVERIFY(m_db->getPaddock(QStringLiteral("p-new")));
        QTRY_COMPARE(m_page->paddocks().size(), 2);
    }

    // A failed request stores and queues the paddock; a refusal (403) shows
    // its message and keeps the sketch to try again; nothing is lost.
    void finishOutcome_data()
    {
        // Three kinds of answer: accepted, failed and refused. A failure is stored and queued as
        // if offline, while a refusal would be refused again later, so it is neither stored nor
        // queued.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("queued");
        QTest::addColumn<bool>("stored");
        QTest::newRow("online") << 201 << "Piquete «Novo» criado." << 0 << true;
        QTest::newRow("server error: queued") << 500 << "Piquete enfileirado." << 1 << true;
        QTest::newRow("refused") << 403 << kRefusal << 0 << false;
    }
    void finishOutcome()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(int, queued);
        QFETCH(bool, stored);
        // Without the magnet the vertices stay where they are clicked, whatever outline lies
        // nearby.
        m_page->setMagnet(false);
        m_fx->server.onJson("POST", "/paddocks/", status,
                            status == 403 ? q("{'detail':'Você não tem permissão para executar essa ação.'}")
                                          : q("{'id':'p-new'}"));
        m_page->setParentModule(QStringLiteral("m1"));
        setTool(MapTool::Paddock);
        drawAt({at(kCentre) + QPoint(20, 20), at(kCentre) + QPoint(80, 20), at(kCentre) + QPoint(60, 80)});
        // Kept for the refused row, where the drawing must still hold exactly these points.
        const QList<GeoPoint> sketch = drawing().sketch();
        QTest::mouseClick(button("finishDrawing"), Qt::LeftButton);
        answerName(QStringLiteral("Novo"));
        QVERIFY(!QTest::currentTestFailed());
        QTRY_COMPARE(m_messages, QStringList{message});
        QVERIFY(!tools()->isBusy());
        QCOMPARE(m_db->pendingQueue().size(), queued);
        if (queued) {
            // The queued entry and the stored row have to share one id: the entry leads back to a
            // paddock in the database.
            const db::SyncQueueRow entry = m_db->pendingQueue().first();
            QCOMPARE(entry.entity, QStringLiteral("paddock"));
            QCOMPARE(entry.op, QStringLiteral("create"));
            QVERIFY(m_db->getPaddock(entry.entityId));
        }
        // The paddock p1 is there from the start, so one row means that nothing was added.
        QCOMPARE(m_db->listPaddocks(kFarm).size(), stored ? 2 : 1);
        if (stored) {
            QVERIFY(drawing().sketch().isEmpty());
            QCOMPARE(drawing().tool(), MapTool::Navigate);
        } else {
            // Sketch, tool and overlay all stay, so that the user can press the finish button
            // again without drawing anew.
            QCOMPARE(drawing().sketch(), sketch);
            QCOMPARE(drawing().tool(), MapTool::Paddock);
            QVERIFY(view()->isPointerOverlayActive());
            QVERIFY(!m_page->isSaving());
            QCOMPARE(m_loads, 0);
        }
    }

    // A paddock drawn wholly outside its module is questioned before its
    // name: going back keeps the sketch unsent; saving anyway writes it.
    void paddockOutsideItsModule_data()
    {
        // Both rows draw the same paddock and differ only in the button pressed on the question.
        QTest::addColumn<bool>("saveAnyway");
        QTest::newRow("back to the drawing") << false;
        QTest::newRow("save anyway") << true;
    }
    void paddockOutsideItsModule()
    {
        QFETCH(bool, saveAnyway);
        m_page->setMagnet(false);
        m_fx->server.onJson("POST", "/paddocks/", 201, q("{'id':'p-out'}"));
        m_page->setParentModule(QStringLiteral("m1"));
        setTool(MapTool::Paddock);
        // East of the module's north-east corner.
        const QPoint corner = at(kModuleRing.at(1));
        // All three vertices lie at least 30 px east of the module's east side, so the shape has
        // no part inside it.
        drawAt({corner + QPoint(30, 10), corner + QPoint(90, 10), corner + QPoint(60, 70)});
        const QList<GeoPoint> sketch = drawing().sketch();
        QTest::mouseClick(button("finishDrawing"), Qt::LeftButton);
        QDialog *question = nullptr;
        QTRY_VERIFY((question = view()->findChild<QDialog *>(QStringLiteral("paddockOutsideQuestion")))
                    && question->isVisible());
        QCOMPARE(test::child<QLabel>(question, "paddockOutsideText")->text(),
                 QStringLiteral("O piquete desenhado fica fora do módulo «Módulo m1». Salvar mesmo assim?"));
        // The question comes first; asking for a name before it would waste the user's typing if
        // they go back.
        QVERIFY(!view()->findChild<MapNameDialog *>());
        if (!saveAnyway) {
            QTest::mouseClick(test::child<QPushButton>(question, "paddockOutsideBack"), Qt::LeftButton);
            // Waits until the question is gone, so that what follows is checked after the tools
            // have dealt with the choice.
            QTRY_VERIFY(!view()->findChild<QDialog *>(QStringLiteral("paddockOutsideQuestion")));
            QVERIFY(!view()->findChild<MapNameDialog *>());
            QVERIFY(writes().isEmpty());
            QCOMPARE(drawing().sketch(), sketch);
            QCOMPARE(drawing().tool(), MapTool::Paddock);
            return;
        }
        // Saving anyway continues the normal way, with the name dialog and a single request.
        QTest::mouseClick(test::child<QPushButton>(question, "paddockOutsideSave"), Qt::LeftButton);
        answerName(QStringLiteral("Fora"));
        QVERIFY(!QTest::currentTestFailed());
        QTRY_COMPARE(m_messages, QStringList{QStringLiteral("Piquete «Fora» criado.")});
        QCOMPARE(requestsLine(), QStringList{QStringLiteral("POST /paddocks/")});
    }

    // The paddock inside its module is not questioned (drawPaddock above);
    // the selection card's "Editar", a right click and a long press on a
    // shape open its dialog as its label does.
    void editFromTheSelectionAndTheShape_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("selection card") << "card";
        QTest::newRow("right click") << "right";
        QTest::newRow("long press") << "long";
    }
    void editFromTheSelectionAndTheShape()
    {
        QFETCH(QString, way);
        // This point lies in the paddock and in its module alike; the paddock's dialog is
        // expected, so the inner shape wins.
        const QPoint inPaddock = at(centroidOf(kPaddockRing).value());
        if (way == QLatin1String("card")) {
            select(QStringLiteral("paddock"), QStringLiteral("p1"));
            auto *edit = test::child<QToolButton>(m_page.data(), "editSelection");
            QVERIFY(edit->isVisible());
            QTest::mouseClick(edit, Qt::LeftButton);
        } else if (way == QLatin1String("right")) {
            QTest::mouseClick(view(), Qt::RightButton, {}, inPaddock);
        } else {
            // With an interval of 1 ms the press counts as long almost at once, so the test need
            // not hold it for real.
            view()->setLongPressInterval(1);
            QTest::mousePress(view(), Qt::LeftButton, {}, inPaddock);
            // The release has to wait until the dialog is open, since letting go earlier would
            // make it an ordinary tap.
            QTRY_VERIFY(view()->findChild<PaddockEditDialog *>());
            QTest::mouseRelease(view(), Qt::LeftButton, {}, inPaddock);
        }
        PaddockEditDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = view()->findChild<PaddockEditDialog *>()));
        // Opening the editor also selects the shape, whichever of the three ways led there.
        QCOMPARE(m_page->selection(), (MapSelection{QStringLiteral("paddock"), QStringLiteral("p1")}));
        QTest::mouseClick(test::child<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
        QTRY_VERIFY(!view()->findChild<PaddockEditDialog *>());
        QVERIFY(writes().isEmpty());
    }

    // "Desfazer" removes the last vertex (the overlay lets go with the
    // last); "Cancelar" empties the sketch and returns to navigate; nothing
    // is sent.
    void undoAndCancel()
    {
        m_page->setMagnet(false);
        setTool(MapTool::Module);
        // The module tool shows a cross over the map, where the line tool below keeps the arrow.
        QCOMPARE(view()->cursor().shape(), Qt::CrossCursor);
        // Computed after setTool() has settled, and used twice: the tool stays the same in
        // between, so the map keeps its size.
        const QList<QPoint> clicks{at(kCentre) + QPoint(-150, -120), at(kCentre) + QPoint(150, -120),
                                   at(kCentre) + QPoint(150, 140)};
        drawAt(clicks);
        QCOMPARE(drawing().sketch().size(), 3);
        QTest::mouseClick(button("undoVertex"), Qt::LeftButton);
        QCOMPARE(drawing().sketch().size(), 2);
        // The last point left is the second click, so undo takes vertices from the end.
        QVERIFY(sameGeo(drawing().sketch().last(), view()->screenToGeo(clicks.at(1))));
        QCOMPARE(labelText("drawingCount"), QStringLiteral("2 vértice(s)"));
        QTest::mouseClick(button("undoVertex"), Qt::LeftButton);
        QTest::mouseClick(button("undoVertex"), Qt::LeftButton);
        QVERIFY(drawing().sketch().isEmpty());
        // With no vertex left the input goes back to the map, while the tool stays chosen, so the
        // next tap starts a new sketch.
        QVERIFY(!view()->isPointerOverlayActive());
        QTest::mouseClick(button("undoVertex"), Qt::LeftButton); // nothing left
        QCOMPARE(drawing().tool(), MapTool::Module);

        drawAt(clicks);
        QTest::mouseClick(button("cancelDrawing"), Qt::LeftButton);
        QVERIFY(drawing().sketch().isEmpty());
        QCOMPARE(drawing().tool(), MapTool::Navigate);
        QVERIFY(!shown("drawingBar"));
        QVERIFY(!view()->isPointerOverlayActive());
        QCOMPARE(view()->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(writes().isEmpty());
        QVERIFY(m_messages.isEmpty());

        // Choosing the current tool again empties the sketch.
        setTool(MapTool::Line);
        drawAt({clicks.at(0)});
        setTool(MapTool::Line);
        QVERIFY(drawing().sketch().isEmpty());
    }

    // Too few vertices, or a paddock without its module: the message, no
    // dialog, nothing sent, the sketch kept.
    void finishRefused_data()
    {
        // The tool travels through the table as an int and is cast back below.
        QTest::addColumn<int>("tool");
        QTest::addColumn<int>("vertices");
        QTest::addColumn<bool>("parent");
        QTest::addColumn<QString>("message");
        QTest::newRow("module of 2") << int(MapTool::Module) << 2 << false << "Módulo precisa de ao menos 3 pontos.";
        QTest::newRow("paddock of 2") << int(MapTool::Paddock) << 2 << true << "Piquete precisa de ao menos 3 pontos.";
        // Three vertices are enough for a paddock, so only the parent that was not chosen can be
        // the reason for this refusal.
        QTest::newRow("paddock without module") << int(MapTool::Paddock) << 3 << false
                                                << "Selecione o módulo pai primeiro.";
        QTest::newRow("line of 1") << int(MapTool::Line) << 1 << false << "Linha precisa de ao menos 2 pontos.";
    }
    void finishRefused()
    {
        QFETCH(int, tool);
        QFETCH(int, vertices);
        QFETCH(bool, parent);
        QFETCH(QString, message);
        m_page->setMagnet(false);
        if (parent)
            m_page->setParentModule(QStringLiteral("m1"));
        setTool(MapTool(tool));
        // Choosing the paddock tool without a module shows a message of its own, which must not be
        // mixed up with the refusal tested here.
        m_messages.clear();
        const QList<QPoint> clicks{at(kCentre) + QPoint(40, 40), at(kCentre) + QPoint(120, 40),
                                   at(kCentre) + QPoint(120, 120)};
        drawAt(clicks.mid(0, vertices));
        const QList<GeoPoint> sketch = drawing().sketch();
        QTest::mouseClick(button("finishDrawing"), Qt::LeftButton);
        QTRY_COMPARE(m_messages, QStringList{message});
        // That nothing opens cannot be waited for as a condition, so the event loop gets 20 ms in
        // which a wrongly opened dialog would appear.
        QTest::qWait(20);
        QVERIFY(!view()->findChild<MapNameDialog *>());
        QVERIFY(writes().isEmpty());
        // The sketch is kept, so the user can add the vertex or choose the module and finish then.
        QCOMPARE(drawing().sketch(), sketch);
    }

    // A blank name, or a cancelled name, writes nothing and keeps the sketch.
    void blankName()
    {
        m_page->setMagnet(false);
        setTool(MapTool::Line);
        drawAt({at(kCentre) + QPoint(40, 40), at(kCentre) + QPoint(120, 40)});
        QTest::mouseClick(button("finishDrawing"), Qt::LeftButton);
        // Enter on a blank name closes the dialog without a message; the tools then treat it like
        // a cancelled one.
        answerName(QStringLiteral("   "));
        QVERIFY(!QTest::currentTestFailed());
        // The first dialog must be gone before the button is pressed again, or the search below
        // could find the old one.
        QTRY_VERIFY(!view()->findChild<MapNameDialog *>());
        QTest::mouseClick(button("finishDrawing"), Qt::LeftButton);
        MapNameDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = view()->findChild<MapNameDialog *>()));
        QTest::mouseClick(test::child<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
        QTRY_VERIFY(!view()->findChild<MapNameDialog *>());
        QVERIFY(writes().isEmpty());
        QCOMPARE(drawing().sketch().size(), 2);
        QCOMPARE(drawing().tool(), MapTool::Line);
        QVERIFY(m_messages.isEmpty());
    }

    // A line of 2 vertices is written as a LineString feature and shown at
    // once; a point is created by one tap, online or queued, and its pin
    // shows at once.
    void lineAndPoint_data()
    {
        // With 503 the messages change and both entries are queued, but the page has to show line
        // and point just as it does online.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("lineMessage");
        QTest::addColumn<QString>("pointMessage");
        QTest::newRow("online") << 201 << "Linha «Cerca» salva." << "Ponto «Cocho» salvo.";
        QTest::newRow("queued") << 503 << "Linha enfileirada." << "Ponto enfileirado offline.";
    }
    void lineAndPoint()
    {
        QFETCH(int, status);
        QFETCH(QString, lineMessage);
        QFETCH(QString, pointMessage);
        m_page->setMagnet(false);
        m_fx->server.onJson("POST", "/map-features/", status, q("{'id':'f-1'}"));
        setTool(MapTool::Line);
        QCOMPARE(view()->cursor().shape(), Qt::ArrowCursor);
        drawAt({at(kCentre) + QPoint(40, 40), at(kCentre) + QPoint(120, 40)});
        // Taken before finishing, because a saved line empties the sketch.
        const QList<GeoPoint> line = drawing().sketch();
        QTest::mouseClick(button("finishDrawing"), Qt::LeftButton);
        QString title;
        answerName(QStringLiteral("Cerca"), &title);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(title, QStringLiteral("Nova linha | Nome da linha"));
        QTRY_COMPARE(m_messages, QStringList{lineMessage});
        QCOMPARE(text(body(0)["geometry"]), text(lineToGeoJson(line)));
        // The feature is in the page's list although no load has taken place, as the counter below
        // shows: the page is given it directly.
        QCOMPARE(m_page->features().size(), 1);
        QCOMPARE(QString::fromStdString(m_page->features().at(0)["feature_type"].get<std::string>()),
                 QStringLiteral("line"));
        QCOMPARE(m_loads, 0);
        QCOMPARE(drawing().tool(), MapTool::Navigate);

        setTool(MapTool::Point);
        QCOMPARE(test::child<QToolButton>(m_page.data(), "mapAddButton")->text(), QStringLiteral("+ Ponto"));
        const QPoint tap = at(kCentre) + QPoint(-200, 120);
        click(tap);
        QVERIFY(!view()->isPointerOverlayActive()); // the point tool never opens the overlay
        answerName(QStringLiteral("Cocho"), &title);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(title, QStringLiteral("Novo ponto | Nome do ponto (bebedouro, porteira…)"));
        // The list still holds the line's message, so the point's is the second one.
        QTRY_COMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages.at(1), pointMessage);
        QCOMPARE(m_page->features().size(), 2);
        QCOMPARE(drawing().tool(), MapTool::Navigate);
        // The second write is the point; the first was the line.
        const Json point = body(1)["geometry"];
        QCOMPARE(text(point), text(pointToGeoJson(view()->screenToGeo(tap))));
        // One pin for two features: the line gets none, and the finished sketch has left no vertex
        // handles on this layer.
        QCOMPARE(markerLayer(QStringLiteral("points"))->markers().size(), 1);
        QVERIFY(sameGeo(markerLayer(QStringLiteral("points"))->markers().at(0).position, view()->screenToGeo(tap)));
        // Offline both creations wait in the queue, the line and the point.
        QCOMPARE(m_db->pendingQueue().size(), status == 201 ? 0 : 2);
    }

    // Pins of point features: a geometry object or text with a point gives
    // a pin titled with the name ("Ponto" without one); anything else none.
    void pointPins()
    {
        // In feature b the escaped quotes become escaped double quotes, so its geometry is a
        // string that itself holds JSON. The others carry an object or something unusable.
        const auto feature = [](const char *json) { return Json::parse(q(json).toStdString()); };
        const QList<Json> features{
            feature("{'id':'a','name':'Porteira','feature_type':'point','geometry':{'type':'Point','coordinates':[-47.9,-15.7]}}"),
            feature("{'id':'b','name':'','feature_type':'point','geometry':'{\\'type\\':\\'Point\\',\\'coordinates\\':[-47.8,-15.6]}'}"),
            feature("{'id':'c','name':'Sem','feature_type':'point','geometry':12}"),
            feature("{'id':'d','name':'Vazia','feature_type':'point','geometry':{'type':'Point','coordinates':[]}}"),
            feature("{'id':'e','name':'Cerca','feature_type':'line','geometry':{'type':'Point','coordinates':[1,2]}}"),
        };
        // Three of the five are dropped: c has a number for its geometry, d has no coordinates,
        // and e is a line feature even though its geometry is a point.
        const QList<PointFeatureMark> marks = pointFeatureMarks(features);
        QCOMPARE(marks.size(), 2);
        // GeoJSON puts the longitude first, so [-47.9, -15.7] has to come out as latitude -15.7
        // and longitude -47.9.
        QCOMPARE(marks.at(0), (PointFeatureMark{QStringLiteral("a"), QStringLiteral("Porteira"), {-15.7, -47.9}}));
        QCOMPARE(marks.at(1), (PointFeatureMark{QStringLiteral("b"), QStringLiteral("Ponto"), {-15.6, -47.8}}));
    }

    // ------------------------------------------------------------ shape editing

    // Editing starts from the stored ring without its repeated closing
    // point; a ring of fewer than 3 points cannot be edited.
    void startEdit()
    {
        editShape(QStringLiteral("module"), QStringLiteral("m1"));
        // Exact equality: the ring survives being written as GeoJSON and read back without any
        // rounding.
        QCOMPARE(drawing().editPoints(), kModuleRing);
        QVERIFY(view()->isPointerOverlayActive());
        QVERIFY(shown("shapeEditBar"));
        QCOMPARE(labelText("shapeEditCount"), QStringLiteral("Editando 4 vértice(s)"));
        QCOMPARE(hint(), QStringLiteral("Vértice · ponto branco = meio da aresta · vazio = mapa"));
        QTRY_VERIFY(!m_messages.isEmpty());
        QCOMPARE(m_messages.last(),
                 QStringLiteral("Clique no vértice = apagar · arrastar = mover · ponto branco = inserir. Salvar forma."));
        // Editing a shape is not a drawing tool, so the add button stays plain.
        QVERIFY(!test::child<MapPillButton>(m_page.data(), "mapAddButton")->isHighlighted());

        // A stored ring of two points (as the server may hold it, unclosed).
        db::ModuleRow two = moduleRow(QStringLiteral("m2"), {});
        // The helper builds the row with an empty ring, and its geometry is then replaced by hand
        // with an outline that polygonToGeoJson() was not asked for.
        two.geometryJson = QString::fromLatin1(q("{'type':'Polygon','coordinates':[[[-47.93,-15.77],[-47.93,-15.771]]]}"));
        m_db->upsertModule(moduleChanges(two));
        reload();
        // The first edit has to end before another module is selected, and its messages are
        // cleared so that only the refusal is left to compare.
        tools()->cancelEditShape();
        m_messages.clear();
        editShape(QStringLiteral("module"), QStringLiteral("m2"));
        QTRY_COMPARE(m_messages, QStringList{QStringLiteral("Sem geometria para editar.")});
        QVERIFY(!drawing().isEditing());
        QVERIFY(!view()->isPointerOverlayActive());
    }

    // A click on a vertex deletes it, down to the minimum: 3 for an outline
    // or a polygon sketch, 2 for a line sketch.
    void clickDeletesVertex_data()
    {
        // A tool of -1 means a stored outline opened for editing; other values draw a sketch with
        // that tool. An empty message marks the rows in which the vertex goes.
        QTest::addColumn<int>("tool");
        QTest::addColumn<int>("vertices");
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("message");
        QTest::newRow("outline of 4") << -1 << 4 << 3 << "";
        QTest::newRow("outline of 3") << -1 << 3 << 3 << "Polígono precisa de ao menos 3 vértices.";
        QTest::newRow("line of 3") << int(MapTool::Line) << 3 << 2 << "";
        QTest::newRow("line of 2") << int(MapTool::Line) << 2 << 2 << "Mantenha ao menos 2 ponto(s).";
        QTest::newRow("module sketch of 3") << int(MapTool::Module) << 3 << 3
                                            << "Polígono precisa de ao menos 3 vértices.";
    }
    void clickDeletesVertex()
    {
        QFETCH(int, tool);
        QFETCH(int, vertices);
        QFETCH(int, left);
        QFETCH(QString, message);
        m_page->setMagnet(false);
        if (tool < 0) {
            // A ring of the module's first 3 or 4 corners is stored as a module of its own. It
            // lies over m1, but selecting by id leaves no doubt which one is meant.
            QList<GeoPoint> ring = kModuleRing.mid(0, vertices);
            m_db->upsertModule(moduleChanges(moduleRow(QStringLiteral("m9"), ring)));
            reload();
            editShape(QStringLiteral("module"), QStringLiteral("m9"));
        } else {
            setTool(MapTool(tool));
            const QList<QPoint> clicks{at(kCentre) + QPoint(-150, -120), at(kCentre) + QPoint(150, -120),
                                       at(kCentre) + QPoint(150, 140)};
            drawAt(clicks.mid(0, vertices));
        }
        m_messages.clear();
        // activePoints() gives whichever list is being worked on, the outline or the sketch, so
        // the checks below are the same for both.
        const QList<GeoPoint> before = drawing().activePoints();
        QCOMPARE(before.size(), vertices);
        // Two pixels beside the vertex, to show that a click need not hit it exactly.
        click(at(before.at(1)) + QPoint(2, -2));
        const QList<GeoPoint> after = drawing().activePoints();
        QCOMPARE(after.size(), left);
        if (left < vertices) {
            // Only the clicked vertex may go, with the others keeping their order.
            QList<GeoPoint> expected = before;
            expected.removeAt(1);
            QCOMPARE(after, expected);
            QVERIFY(m_messages.isEmpty());
        } else {
            QCOMPARE(after, before);
            // At the minimum the click changes nothing and says why, as a silent refusal would
            // look like a missed click.
            QTRY_COMPARE(m_messages, QStringList{message});
        }
    }

    // Dragging a vertex moves it to the pointer, through the magnet: onto a
    // neighbour's corner, never onto the edited shape's own stored outline.
    // A press that moves 3 px is still a click: it moves, then deletes.
    void dragVertex_data()
    {
        // The third row has the magnet on and the pointer near a corner, yet expects no pull: that
        // corner belongs to the paddock's own stored outline.
        QTest::addColumn<bool>("magnet");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("snapped");
        QTest::newRow("near the module's corner, magnet on") << true << 0 << true;
        QTest::newRow("near the module's corner, magnet off") << false << 0 << false;
        QTest::newRow("near its own stored corner") << true << 1 << false;
    }
    void dragVertex()
    {
        QFETCH(bool, magnet);
        QFETCH(int, target);
        QFETCH(bool, snapped);
        m_page->setMagnet(magnet);
        editShape(QStringLiteral("paddock"), QStringLiteral("p1"));
        QCOMPARE(drawing().editPoints(), kPaddockRing);
        // Target 0: the module's north-west corner; 1: the paddock's own
        // south-east corner (vertex 2 of its stored outline).
        const GeoPoint goal = target == 0 ? kModuleRing.at(0) : kPaddockRing.at(2);
        const QPoint from = at(kPaddockRing.at(0));
        // About 6 px off the goal, so a vertex that was pulled and one that was not end up in
        // clearly different places.
        const QPoint to = at(goal) + QPoint(5, 4);
        // Vertex 2 still sits on the stored corner at first. Moved off by 60 px each way, it
        // cannot be what the dragged vertex meets there.
        if (target == 1) {
            // Move vertex 2 away first, so that only the stored outline is near.
            drag(at(kPaddockRing.at(2)), at(kPaddockRing.at(2)) + QPoint(60, 60));
        }
        // The page hears of the press and of the release, not of every move.
        QSignalSpy changes(tools(), &MapEditTools::stateChanged);
        QSignalSpy moves(tools(), &MapEditTools::pointsMoved);
        drag(from, to);
        // One change for the press and one for the release, however many moves lie between; the
        // moves have their own signal, so the page need not renew everything at each step.
        QCOMPARE(changes.count(), 2);
        // Each step that moved the vertex, for the page to follow.
        QVERIFY(!moves.isEmpty());
        const QList<GeoPoint> points = drawing().editPoints();
        // The page shows the outline where the drawing has it.
        const std::optional<mapview::MapMarker> handle =
            markerLayer(QStringLiteral("points"))->marker(QStringLiteral("vertex:0"));
        QVERIFY(handle);
        // The handle drawn must be at the vertex's new place and not left where the drag began.
        QCOMPARE(handle->position, points.at(0));
        QCOMPARE(points.size(), 4);
        if (snapped)
            QVERIFY2(points.at(0) == goal, qPrintable(pointsText(points)));
        else
            QVERIFY2(sameGeo(points.at(0), view()->screenToGeo(to), 1e-9), qPrintable(pointsText(points)));
        QVERIFY(writes().isEmpty());

        // A press on vertex 3, 3 px of movement and a release: moved, then
        // deleted as a click.
        drag(at(points.at(3)), at(points.at(3)) + QPoint(3, 0), 1);
        QCOMPARE(drawing().editPoints().size(), 3);
    }

    // A press on an edge midpoint inserts a vertex there at once; releasing
    // it unmoved keeps it, and no midpoints are drawn while it is held.
    void midpointInsert()
    {
        editShape(QStringLiteral("module"), QStringLiteral("m1"));
        // The middle of the north side, between vertices 0 and 1, so a vertex inserted there gets
        // index 1.
        const GeoPoint mid{kModuleRing.at(0).latitude, (kModuleRing.at(0).longitude + kModuleRing.at(1).longitude) / 2};
        QTest::mousePress(view(), Qt::LeftButton, {}, at(mid));
        // Checked before the release: the press alone inserts the vertex and holds it, so that a
        // drag can go straight on.
        QCOMPARE(drawing().editPoints().size(), 5);
        // Equal to the exact middle and not to the rounded pixel, so the insertion uses the edge's
        // own midpoint.
        QVERIFY(sameGeo(drawing().editPoints().at(1), mid));
        QCOMPARE(tools()->heldVertex().value_or(-1), 1);
        test::saveGrab(*m_window, QStringLiteral("map_editing_held"));
        QTest::mouseRelease(view(), Qt::LeftButton, {}, at(mid));
        // An unmoved release on an existing vertex deletes it; here it must not, or a click on a
        // midpoint would add a vertex and remove it again.
        QCOMPARE(drawing().editPoints().size(), 5);
        QVERIFY(!tools()->heldVertex());
        // The closing edge (last to first) is offered too.
        const GeoPoint closing{(kModuleRing.at(3).latitude + kModuleRing.at(0).latitude) / 2, kModuleRing.at(0).longitude};
        click(at(closing));
        QCOMPARE(drawing().editPoints().size(), 6);
        // The ring has 5 vertices by now, so its closing edge starts at index 4 and the new vertex
        // is appended at 5.
        QVERIFY(sameGeo(drawing().editPoints().at(5), closing));
        test::saveGrab(*m_window, QStringLiteral("map_editing"));
    }

    // The handles: one on each vertex and on each edge midpoint (the
    // closing edge too); while a vertex is held it is drawn inverted, and
    // the midpoints go. They follow a held vertex at each step of a drag.
    void handles()
    {
        editShape(QStringLiteral("module"), QStringLiteral("m1"));
        // Lists id and look of each handle in drawing order, so one comparison covers number,
        // order and appearance.
        const auto looks = [this] {
            QStringList found;
            for (const mapview::MapMarker &marker : markerLayer(QStringLiteral("points"))->markers())
                found << marker.id + QLatin1Char('=') + marker.look;
            return found;
        };
        // Four vertices and four midpoints: a closed ring has as many edges as corners, and mid:3
        // is the closing edge.
        QCOMPARE(looks(), (QStringList{"vertex:0=vertex", "vertex:1=vertex", "vertex:2=vertex", "vertex:3=vertex",
                                       "mid:0=mid", "mid:1=mid", "mid:2=mid", "mid:3=mid"}));
        const QPoint corner = at(kModuleRing.at(2));
        QTest::mousePress(view(), Qt::LeftButton, {}, corner);
        QCOMPARE(looks(),
                 (QStringList{"vertex:0=vertex", "vertex:1=vertex", "vertex:2=held", "vertex:3=vertex"}));
        const auto held = markerLayer(QStringLiteral("points"))->marker(QStringLiteral("vertex:2"));
        // The look alone could be a mere name, so the data that the painter gets is checked as
        // well.
        QVERIFY(held && held->data.value<mappage::MapHandleData>().held);
        QTest::mouseMove(view(), corner + QPoint(15, 15));
        QTest::mouseMove(view(), corner + QPoint(30, 30));
        const GeoPoint moved = drawing().editPoints().at(2);
        QVERIFY(sameGeo(moved, view()->screenToGeo(corner + QPoint(30, 30)), 1e-7));
        // Read while the button is still down, which shows that the handle follows each move and
        // does not wait for the release.
        QCOMPARE(markerLayer(QStringLiteral("points"))->marker(QStringLiteral("vertex:2"))->position, moved);
        QTest::mouseRelease(view(), Qt::LeftButton, {}, corner + QPoint(30, 30));
        // After the release the midpoints are back, four and four again.
        QCOMPARE(looks().size(), 8);
    }

    // A drag on the empty map pans and adds nothing; a click there while
    // editing changes nothing, while drawing it adds a vertex.
    void panAndEmptyClicks()
    {
        m_page->setMagnet(false);
        editShape(QStringLiteral("module"), QStringLiteral("m1"));
        // Far out to the lower right, away from every vertex and midpoint, so the press can only
        // start a pan.
        const QPoint from = px(560, 360);
        const GeoPoint under = view()->screenToGeo(from);
        drag(from, px(500, 300));
        // The place that was under the pointer at the press must still be under it at the end,
        // which is what a pan has to keep.
        QVERIFY(nearPoint(view()->geoToScreen(under), QPointF(px(500, 300)), 1e-6));
        QCOMPARE(drawing().editPoints(), kModuleRing);
        // An empty click while editing adds nothing, unlike the same click while drawing further
        // down.
        click(px(40, 360));
        QCOMPARE(drawing().editPoints(), kModuleRing);
        tools()->cancelEditShape();

        setTool(MapTool::Line);
        // The first vertex has to be set before the drag, because it is what activates the overlay
        // whose panning is tested next.
        click(px(300, 200));
        const GeoPoint before = view()->screenToGeo(px(560, 60));
        drag(px(560, 60), px(520, 90));
        // Still one vertex: the press on empty map may not become a vertex before it is known to
        // be a click.
        QCOMPARE(drawing().sketch().size(), 1);
        QVERIFY(nearPoint(view()->geoToScreen(before), QPointF(px(520, 90)), 1e-6));
        click(px(100, 350));
        QCOMPARE(drawing().sketch().size(), 2);
        QVERIFY(sameGeo(drawing().sketch().at(1), view()->screenToGeo(px(100, 350))));
    }

    // The wheel zooms by 0.35 levels a notch about the cursor, within 3 to 20.
    void wheelZoom_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("notches");
        QTest::addColumn<double>("expected");
        // Each notch changes the zoom by 0.35: 16 - 0.35 is 15.65. The last row would reach 20.25
        // and is held at 20.
        QTest::newRow("one notch down") << 16.0 << -1 << 15.65;
        QTest::newRow("one notch up") << 16.0 << 1 << 16.35;
        QTest::newRow("at 3 nothing further down") << 3.0 << -1 << 3.0;
        QTest::newRow("up to 20 at most") << 19.9 << 1 << 20.0;
    }
    void wheelZoom()
    {
        QFETCH(double, zoom);
        QFETCH(int, notches);
        QFETCH(double, expected);
        // The view itself may go up to 22 here, so the limit of 20 in the last row has to come
        // from the overlay's own handling.
        view()->setZoomRange(3, 22);
        view()->moveTo(kCentre, zoom);
        editShape(QStringLiteral("module"), QStringLiteral("m1"));
        const QPointF cursor = px(450, 120);
        // Taken before the wheel turns; afterwards this place must still lie under the cursor,
        // within 2 px.
        const GeoPoint under = view()->screenToGeo(cursor);
        sendWheel(*view(), cursor, QPoint(0, 120 * notches));
        QVERIFY2(near(view()->camera().zoom(), expected, 1e-9), qPrintable(QString::number(view()->camera().zoom())));
        QVERIFY(nearPoint(view()->geoToScreen(under), cursor, 2.0));
    }

    // Two fingers pinching from 100 to 200 px raise the zoom by 1 about the
    // centre the camera had; the finger left pans.
    void pinchZoom()
    {
        editShape(QStringLiteral("module"), QStringLiteral("m1"));
        const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice()); // ours to delete
        QPointingDevice *touch = device.get();
        // Both finger pairs have the same middle, (530, 340), so only their distance changes: 60
        // by 80 px is 100, and 120 by 160 px is 200.
        const GeoPoint centre = view()->camera().center();
        // The temporary sequence sends its event when the statement ends, so press and move need
        // statements of their own.
        QTest::touchEvent(view(), touch).press(0, px(500, 300), view()).press(1, px(560, 380), view());
        QTest::touchEvent(view(), touch).move(0, px(470, 260), view()).move(1, px(590, 420), view());
        // Twice the distance is one zoom level, the base-2 logarithm of 200/100.
        QVERIFY(near(view()->camera().zoom(), kZoom + 1, 1e-9));
        QVERIFY(sameGeo(view()->camera().center(), centre, 1e-9));
        // A touch event describes all fingers still on the surface, so the one that stays is named
        // as stationary.
        QTest::touchEvent(view(), touch).release(1, px(590, 420), view()).stationary(0);
        // Computed after the pinch, since the pan of the remaining finger starts from the new
        // zoom.
        const GeoPoint underFinger = view()->screenToGeo(QPointF(px(470, 260)));
        QTest::touchEvent(view(), touch).move(0, px(440, 230), view());
        QVERIFY(nearPoint(view()->geoToScreen(underFinger), QPointF(px(440, 230)), 1e-6));
        QTest::touchEvent(view(), touch).release(0, px(440, 230), view());
        // The gestures may move the camera only; the outline being edited is untouched.
        QCOMPARE(drawing().editPoints(), kModuleRing);
    }

    // Saving sends the outline alone; online it is stored, on a server
    // failure stored and queued; a refusal keeps the edit open as it was.
    void saveEdit_data()
    {
        // The same three kinds of answer as for a new paddock. Here `written` tells whether the
        // new outline is in the local database afterwards.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("written");
        QTest::addColumn<int>("queued");
        QTest::newRow("online") << 200 << "Forma salva." << true << 0;
        QTest::newRow("server error") << 500 << "Forma enfileirada offline." << true << 1;
        QTest::newRow("refused") << 403 << QStringLiteral("Erro ao salvar forma: ") + kRefusal << false << 0;
    }
    void saveEdit()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, written);
        QFETCH(int, queued);
        m_page->setMagnet(false);
        m_fx->server.onJson("PATCH", "/modules/m1/", status,
                            status == 403 ? q("{'detail':'Você não tem permissão para executar essa ação.'}")
                                          : q("{}"));
        // Kept so that the refused row can prove that the stored outline is still the old one,
        // letter for letter.
        const QString stored = *m_db->getModule(QStringLiteral("m1"))->geometryJson;
        editShape(QStringLiteral("module"), QStringLiteral("m1"));
        drag(at(kModuleRing.at(2)), at(kModuleRing.at(2)) + QPoint(40, 30));
        const QList<GeoPoint> edited = drawing().editPoints();
        // Starting the edit showed its hint, which would otherwise stand in front of the message
        // compared below.
        m_messages.clear();
        QTest::mouseClick(button("saveShape"), Qt::LeftButton);
        QTRY_COMPARE(m_messages, QStringList{message});
        QVERIFY(!tools()->isBusy());
        QCOMPARE(requestsLine(), QStringList{QStringLiteral("PATCH /modules/m1/")});
        // Built with the geometry as the only key, so a request that also sent the name or the
        // area would fail the comparison.
        Json expected = Json::object();
        expected["geometry"] = polygonToGeoJson(edited);
        QCOMPARE(text(body(0)), text(expected));
        // Read from the database and not from the page, which may hold the old row until its
        // reload.
        const QString now = *m_db->getModule(QStringLiteral("m1"))->geometryJson;
        QCOMPARE(now, written ? text(polygonToGeoJson(edited)) : stored);
        QCOMPARE(m_db->pendingQueue().size(), queued);
        QCOMPARE(m_page->selection(), (MapSelection{QStringLiteral("module"), QStringLiteral("m1")}));
        if (written) {
            QVERIFY(!drawing().isEditing());
            QVERIFY(!view()->isPointerOverlayActive());
            QTRY_COMPARE(m_loads, 1);
        } else {
            QVERIFY(drawing().isEditing());
            // A refusal leaves the edit open with the changed points, so the user can correct or
            // cancel it.
            QCOMPARE(drawing().editPoints(), edited);
            QVERIFY(view()->isPointerOverlayActive());
            QCOMPARE(m_loads, 0);
        }
    }

    // Cancelling drops every change: nothing is sent, the stored outline
    // stays, and a new edit starts from it exactly.
    void cancelEdit()
    {
        m_page->setMagnet(false);
        const QString stored = *m_db->getModule(QStringLiteral("m1"))->geometryJson;
        editShape(QStringLiteral("module"), QStringLiteral("m1"));
        drag(at(kModuleRing.at(0)), at(kModuleRing.at(0)) + QPoint(-40, -30));
        // The middle of the east side. Dragging from it inserts a vertex and moves it in one go,
        // so 4 vertices become 5.
        const GeoPoint mid{(kModuleRing.at(1).latitude + kModuleRing.at(2).latitude) / 2, kModuleRing.at(1).longitude};
        drag(at(mid), at(mid) + QPoint(50, 0));
        QCOMPARE(drawing().editPoints().size(), 5);
        QTest::mouseClick(button("cancelShapeEdit"), Qt::LeftButton);
        QVERIFY(!drawing().isEditing());
        QVERIFY(!shown("shapeEditBar"));
        QVERIFY(!view()->isPointerOverlayActive());
        QVERIFY(writes().isEmpty());
        QCOMPARE(*m_db->getModule(QStringLiteral("m1"))->geometryJson, stored);
        // The page's own loaded row is checked too: an edit that wrote into it would show a
        // changed outline without having saved it.
        QCOMPARE(*m_page->modules().at(0).geometryJson, stored);
        QCOMPARE(m_page->selection(), (MapSelection{QStringLiteral("module"), QStringLiteral("m1")}));
        editShape(QStringLiteral("module"), QStringLiteral("m1"));
        // A new edit starts from the stored ring, with nothing left of the dropped changes.
        QCOMPARE(drawing().editPoints(), kModuleRing);
        // Choosing a tool drops an edit unsaved too.
        drag(at(kModuleRing.at(0)), at(kModuleRing.at(0)) + QPoint(-40, -30));
        setTool(MapTool::Module);
        QVERIFY(!drawing().isEditing());
        QVERIFY(writes().isEmpty());
    }

    // ------------------------------------------------------------ dialogs

    // The module dialog starts with the stored manual area, else the sum of
    // the marked paddocks, else the module's own area without paddocks.
    void moduleDialogStart_data()
    {
        // The two paddocks have 10 ha that count and 5 ha that do not. In a module of 100 ha the
        // part outside them is 100 - 15 = 85, while the marked sum is 10.
        QTest::addColumn<bool>("manual");
        QTest::addColumn<double>("manualArea");
        QTest::addColumn<double>("moduleArea");
        QTest::addColumn<int>("paddocks");
        QTest::addColumn<QString>("usable");
        QTest::addColumn<QString>("paddocksArea");
        QTest::addColumn<QString>("marked");
        QTest::newRow("manual 12.5") << true << 12.5 << 100.0 << 2 << "12.50" << "15.00 ha"
                                     << "Marcados: 10.00 ha · Fora dos piquetes: 85.00 ha";
        QTest::newRow("10 counting, 5 not") << false << 0.0 << 100.0 << 2 << "10.00" << "15.00 ha"
                                            << "Marcados: 10.00 ha · Fora dos piquetes: 85.00 ha";
        QTest::newRow("no paddocks, area 0") << false << 0.0 << 0.0 << 0 << "" << "—" << "Marcados: —";
        // Without paddocks there is nothing to sum up, so the module's own 40 ha serves as both
        // the usable and the marked area.
        QTest::newRow("no paddocks, area 40") << false << 0.0 << 40.0 << 0 << "40.00" << "—" << "Marcados: 40.00 ha";
        // 12 ha of module less 15 ha of paddocks would be negative; the line shows 0.00 ha
        // instead.
        QTest::newRow("paddocks larger than the module") << false << 0.0 << 12.0 << 2 << "10.00" << "15.00 ha"
                                                          << "Marcados: 10.00 ha · Fora dos piquetes: 0.00 ha";
    }
    void moduleDialogStart()
    {
        QFETCH(bool, manual);
        QFETCH(double, manualArea);
        QFETCH(double, moduleArea);
        QFETCH(int, paddocks);
        QFETCH(QString, usable);
        QFETCH(QString, paddocksArea);
        QFETCH(QString, marked);
        db::ModuleRow module = moduleRow(QStringLiteral("m1"), kModuleRing, moduleArea);
        module.usableAreaManual = manual;
        if (manual)
            module.usableAreaHa = manualArea;
        // The count of paddocks wanted is cut from the front of this list, so the rows of the
        // table use either both or none.
        QList<db::PaddockRow> rows{paddockRow("a", "m1", kPaddockRing, 10.0, true),
                                   paddockRow("b", "m1", kPaddockRing, 5.0, false)};
        // The first argument is the permission to edit. The dialog lives on the stack and is
        // destroyed at the end of the test, before the window that is its parent.
        ModuleEditDialog dialog(true, module, rows.mid(0, paddocks), m_window.get());
        dialog.show();
        QCOMPARE(test::child<QLineEdit>(&dialog, "usableAreaField")->text(), usable);
        QCOMPARE(test::child<QLabel>(&dialog, "paddocksAreaValue")->text(), paddocksArea);
        QCOMPARE(test::child<QLabel>(&dialog, "markedLine")->text(), marked);
        QCOMPARE(dialog.findChildren<QCheckBox *>(QStringLiteral("paddockMark")).size(), paddocks);
        QCOMPARE(test::child<SwitchBox>(&dialog, "manualSwitch")->isChecked(), manual);
        QCOMPARE(test::child<QLabel>(&dialog, "moduleAreaValue")->text(), mapAreaText(moduleArea));
    }

    // Marks change the marked line and, in automatic mode, the usable area;
    // the switch's subtitle follows it.
    void moduleDialogMarks()
    {
        const db::ModuleRow module = moduleRow(QStringLiteral("m1"), kModuleRing, 100.0);
        // Both paddocks count by default, so the dialog starts with 30 + 50 = 80 ha marked.
        ModuleEditDialog dialog(true, module,
                                {paddockRow("a", "m1", kPaddockRing, 30.0), paddockRow("b", "m1", kPaddockRing, 50.0)},
                                m_window.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *usable = test::child<QLineEdit>(&dialog, "usableAreaField");
        auto *marked = test::child<QLabel>(&dialog, "markedLine");
        QCOMPARE(test::child<QLabel>(&dialog, "paddocksAreaValue")->text(), QStringLiteral("80.00 ha"));
        QCOMPARE(marked->text(), QStringLiteral("Marcados: 80.00 ha · Fora dos piquetes: 20.00 ha"));
        QCOMPARE(usable->text(), QStringLiteral("80.00"));
        test::saveGrab(dialog, QStringLiteral("module_dialog"));
        const QList<QCheckBox *> marks = dialog.findChildren<QCheckBox *>(QStringLiteral("paddockMark"));
        marks.at(1)->click();
        // Only the marked part falls to 30. The part outside is the module less all its paddocks,
        // marked or not, so it stays at 100 - 80 = 20.
        QCOMPARE(marked->text(), QStringLiteral("Marcados: 30.00 ha · Fora dos piquetes: 20.00 ha"));
        QCOMPARE(usable->text(), QStringLiteral("30.00"));

        auto *manual = test::child<SwitchBox>(&dialog, "manualSwitch");
        QLabel *subtitle = test::child<SwitchRow>(&dialog, "manualSwitchRow")->description();
        QCOMPARE(subtitle->text(), QStringLiteral("Automático — soma dos piquetes marcados"));
        manual->click();
        QCOMPARE(subtitle->text(), QStringLiteral("Manual"));
        usable->setText(QStringLiteral("44"));
        // Marks b again, which brings the sum back to 80 and is why the automatic area reads 80.00
        // after the switch below.
        marks.at(1)->click(); // manual: the typed value stays
        QCOMPARE(usable->text(), QStringLiteral("44"));
        manual->click(); // back to automatic: the automatic area again
        QCOMPARE(usable->text(), QStringLiteral("80.00"));

        // A narrow window puts the two parts one above the other.
        QVERIFY(dialog.isTwoColumns());
        dialog.resize(420, dialog.height());
        QVERIFY(!dialog.isTwoColumns());
        test::saveGrab(dialog, QStringLiteral("module_dialog_narrow"));
    }

    // "Salvar": a blank name does nothing; the area must be above 0 (typed
    // with a comma in manual mode, the marked sum in automatic mode).
    void moduleDialogSave_data()
    {
        // The column `refusal` separates two ways of not saving: an area that is not above 0 gets
        // a message, while a blank name does nothing visible at all.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("clearMarks");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<double>("area");
        QTest::addColumn<bool>("refusal");
        QTest::newRow("manual 12,5") << "Sede" << true << "12,5" << false << true << 12.5 << false;
        QTest::newRow("manual 0") << "Sede" << true << "0" << false << false << 0.0 << true;
        QTest::newRow("manual abc") << "Sede" << true << "abc" << false << false << 0.0 << true;
        QTest::newRow("automatic, all cleared") << "Sede" << false << "99" << true << false << 0.0 << true;
        // The typed 99 must be ignored in automatic mode, where the area is the marked 30 + 50.
        QTest::newRow("automatic: the marked sum") << " Sede Nova " << false << "99" << false << true << 80.0 << false;
        QTest::newRow("blank name") << "   " << true << "12" << false << false << 0.0 << false;
    }
    void moduleDialogSave()
    {
        QFETCH(QString, name);
        QFETCH(bool, manual);
        QFETCH(QString, typed);
        QFETCH(bool, clearMarks);
        QFETCH(bool, saved);
        QFETCH(double, area);
        QFETCH(bool, refusal);
        ModuleEditDialog dialog(true, moduleRow(QStringLiteral("m1"), kModuleRing, 100.0),
                                {paddockRow("a", "m1", kPaddockRing, 30.0), paddockRow("b", "m1", kPaddockRing, 50.0)},
                                m_window.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        test::child<QLineEdit>(&dialog, "nameField")->setText(name);
        // The row starts in automatic mode, so one click is what makes it manual.
        if (manual)
            test::child<SwitchBox>(&dialog, "manualSwitch")->click();
        // All marks start set, so one click on each clears them.
        if (clearMarks) {
            for (QCheckBox *mark : dialog.findChildren<QCheckBox *>(QStringLiteral("paddockMark")))
                mark->click();
        }
        // Entered after the switch and the marks, because both of them can rewrite this field.
        test::child<QLineEdit>(&dialog, "usableAreaField")->setText(typed);
        QTest::mouseClick(test::child<QPushButton>(&dialog, "saveButton"), Qt::LeftButton);
        // A successful save closes the dialog; otherwise it stays open for a correction.
        QCOMPARE(dialog.isVisible(), !saved);
        QCOMPARE(dialog.snackBar()->currentText(),
                 refusal ? QStringLiteral("Informe uma área utilizável maior que zero, ou marque ao menos um piquete.")
                         : QString());
        if (refusal)
            QCOMPARE(dialog.snackBar()->currentDuration(), ModuleEditDialog::kMessageDuration);
        // The result is empty until an action has closed the dialog, so its fields are read only
        // for the rows that save.
        QCOMPARE(dialog.editResult().has_value(), saved);
        if (saved) {
            QCOMPARE(dialog.editResult()->action, MapEntityEditAction::Save);
            QCOMPARE(dialog.editResult()->name, name.trimmed());
            QCOMPARE(dialog.editResult()->usableAreaManual, manual);
            QCOMPARE(*dialog.editResult()->usableAreaHa, area);
        }
    }

    // Without the permission only "Cancelar", and every field disabled; the
    // other actions close with their action after any confirmation.
    void moduleDialogActions()
    {
        const db::ModuleRow module = moduleRow(QStringLiteral("m1"), kModuleRing, 100.0);
        const QList<db::PaddockRow> rows{paddockRow("a", "m1", kPaddockRing, 30.0)};
        {
            // In a scope of its own, so that this read-only dialog is gone before the editable one
            // is opened.
            ModuleEditDialog dialog(false, module, rows, m_window.get());
            QStringList names;
            for (QPushButton *button : dialog.findChildren<QPushButton *>())
                names << button->objectName();
            // The list holds every push button below the dialog, so any further action left in by
            // mistake would show here.
            QCOMPARE(names, QStringList{QStringLiteral("cancelButton")});
            QVERIFY(!test::child<QLineEdit>(&dialog, "nameField")->isEnabled());
            QVERIFY(!test::child<QLineEdit>(&dialog, "usableAreaField")->isEnabled());
            QVERIFY(!test::child<SwitchBox>(&dialog, "manualSwitch")->isEnabled());
            QVERIFY(!dialog.findChild<QCheckBox *>(QStringLiteral("paddockMark"))->isEnabled());
        }
        ModuleEditDialog dialog(true, module, rows, m_window.get());
        dialog.show();
        QTest::mouseClick(test::child<QPushButton>(&dialog, "deleteButton"), Qt::LeftButton);
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = dialog.findChild<QMessageBox *>(QStringLiteral("deleteConfirmDialog"))));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Excluir o módulo «Módulo m1»? Os piquetes internos também serão removidos."));
        test::saveGrab(*box, QStringLiteral("module_delete_confirm"));
        QTest::mouseClick(test::child<QPushButton>(box, "confirmNoButton"), Qt::LeftButton);
        // The first box must have disappeared before the second click, or the next search could
        // return the old one.
        QTRY_VERIFY(!dialog.findChild<QMessageBox *>(QStringLiteral("deleteConfirmDialog")));
        // Refusing the confirmation closes the box only; the dialog stays open with its values.
        QVERIFY(dialog.isVisible());
        QTest::mouseClick(test::child<QPushButton>(&dialog, "deleteButton"), Qt::LeftButton);
        QTRY_VERIFY((box = dialog.findChild<QMessageBox *>(QStringLiteral("deleteConfirmDialog"))));
        QTest::mouseClick(test::child<QPushButton>(box, "confirmDeleteButton"), Qt::LeftButton);
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.editResult()->action, MapEntityEditAction::Delete);
        // The result carries the name as well, even for a deletion.
        QCOMPARE(dialog.editResult()->name, module.name);
    }

    // The paddock dialog: Enter saves the trimmed name, a blank one does
    // nothing; read-only without the permission.
    void paddockDialog()
    {
        // The same permission flag as in the module dialog decides between the two halves of this
        // test.
        const db::PaddockRow paddock = paddockRow(QStringLiteral("p1"), QStringLiteral("m1"), kPaddockRing);
        {
            PaddockEditDialog dialog(false, paddock, m_window.get());
            QStringList names;
            for (QPushButton *button : dialog.findChildren<QPushButton *>())
                names << button->objectName();
            QCOMPARE(names, QStringList{QStringLiteral("cancelButton")});
            QVERIFY(!test::child<QLineEdit>(&dialog, "nameField")->isEnabled());
        }
        PaddockEditDialog dialog(true, paddock, m_window.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *name = test::child<QLineEdit>(&dialog, "nameField");
        QCOMPARE(name->text(), paddock.name);
        test::saveGrab(dialog, QStringLiteral("paddock_dialog"));
        name->setText(QStringLiteral("  "));
        QTest::keyClick(name, Qt::Key_Return);
        // Enter on a blank name keeps the dialog open, unlike the naming dialog for new shapes,
        // which closes.
        QVERIFY(dialog.isVisible());
        name->setText(QStringLiteral(" Retiro "));
        QTest::keyClick(name, Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.editResult()->action, MapEntityEditAction::Save);
        QCOMPARE(dialog.editResult()->name, QStringLiteral("Retiro"));
    }

    // The module editor: saving sends the module update, then one update per
    // changed mark, and reloads.
    void moduleEditorSaves_data()
    {
        // The second row does three things in one save: it switches to manual, types an area and
        // changes a mark. The first row only renames.
        QTest::addColumn<bool>("changeMark");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("marks unchanged") << false << QStringList{"PATCH /modules/m1/"};
        QTest::newRow("one mark changed") << true << QStringList{"PATCH /modules/m1/", "PATCH /paddocks/p1/"};
    }
    void moduleEditorSaves()
    {
        QFETCH(bool, changeMark);
        QFETCH(QStringList, requests);
        m_fx->server.onJson("PATCH", "/modules/m1/", 200, "{}");
        m_fx->server.onJson("PATCH", "/paddocks/p1/", 200, "{}");
        tools()->openModuleEditor(m_page->modules().at(0));
        // Opening the editor selects the module and makes it the parent for new paddocks, as a tap
        // on it would.
        QCOMPARE(m_page->selection(), (MapSelection{QStringLiteral("module"), QStringLiteral("m1")}));
        QCOMPARE(m_page->parentModuleId(), std::optional<QString>(QStringLiteral("m1")));
        ModuleEditDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = view()->findChild<ModuleEditDialog *>()));
        test::child<QLineEdit>(dialog, "nameField")->setText(QStringLiteral("Sede"));
        if (changeMark) {
            test::child<SwitchBox>(dialog, "manualSwitch")->click();
            test::child<QLineEdit>(dialog, "usableAreaField")->setText(QStringLiteral("7,25"));
            dialog->findChild<QCheckBox *>(QStringLiteral("paddockMark"))->click();
        }
        QTest::mouseClick(test::child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
        QTRY_COMPARE(m_messages, QStringList{QStringLiteral("Módulo atualizado.")});
        // The module has to come before its paddocks, and a mark that did not change must not
        // cause a request.
        QCOMPARE(requestsLine(), requests);
        const Json sent = body(0);
        QCOMPARE(QString::fromStdString(sent["name"].get<std::string>()), QStringLiteral("Sede"));
        QCOMPARE(sent["usable_area_manual"].get<bool>(), changeMark);
        // In automatic mode the area goes out as null, so no sum made on this device is sent as if
        // it had been typed.
        QCOMPARE(sent["usable_area_ha"].is_null(), !changeMark);
        if (changeMark) {
            QCOMPARE(sent["usable_area_ha"].get<double>(), 7.25);
            // Compared as text, so the update for a mark holds this one field and nothing else of
            // the paddock.
            QCOMPARE(text(body(1)), QStringLiteral("{\"counts_in_module_stocking\":false}"));
        }
        QTRY_COMPARE(m_loads, 1);
        QCOMPARE(m_db->getModule(QStringLiteral("m1"))->name, QStringLiteral("Sede"));
    }

    // The paddock editor: rename, shape editing or deletion after its dialog.
    void paddockEditor_data()
    {
        // The action column steers which button of the dialog is pressed; both save rows share one
        // path and differ only in the server's answer.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QString>("message");
        QTest::newRow("rename") << "save" << QStringList{"PATCH /paddocks/p1/"} << "Piquete atualizado.";
        QTest::newRow("rename queued") << "save-queued" << QStringList{"PATCH /paddocks/p1/"}
                                       << "Alteração enfileirada.";
        QTest::newRow("edit shape") << "shape" << QStringList{}
                                    << "Clique no vértice = apagar · arrastar = mover · ponto branco = inserir. "
                                       "Salvar forma.";
        QTest::newRow("delete") << "delete" << QStringList{"DELETE /paddocks/p1/"} << "Piquete excluído.";
    }
    void paddockEditor()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, requests);
        QFETCH(QString, message);
        // A 502 counts as a failure of the server, so the renaming is kept locally and queued.
        m_fx->server.onJson("PATCH", "/paddocks/p1/", action == QLatin1String("save-queued") ? 502 : 200, "{}");
        // Deleting is answered by 204 without a body, so success must not depend on readable JSON.
        m_fx->server.on("DELETE", "/paddocks/p1/", test::ScriptedAnswer{.status = 204, .body = {}, .contentType = {}});
        tools()->openPaddockEditor(m_page->paddocks().at(0));
        QCOMPARE(m_page->selection(), (MapSelection{QStringLiteral("paddock"), QStringLiteral("p1")}));
        PaddockEditDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = view()->findChild<PaddockEditDialog *>()));
        // Matches "save" and "save-queued" alike.
        if (action.startsWith(QLatin1String("save"))) {
            test::child<QLineEdit>(dialog, "nameField")->setText(QStringLiteral("Retiro"));
            QTest::mouseClick(test::child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
        } else if (action == QLatin1String("shape")) {
            QTest::mouseClick(test::child<QPushButton>(dialog, "editShapeButton"), Qt::LeftButton);
        } else {
            QTest::mouseClick(test::child<QPushButton>(dialog, "deleteButton"), Qt::LeftButton);
            QMessageBox *box = nullptr;
            QTRY_VERIFY((box = dialog->findChild<QMessageBox *>(QStringLiteral("deleteConfirmDialog"))));
            QCOMPARE(box->informativeText(), QStringLiteral("Excluir o piquete «Piquete p1»?"));
            QTest::mouseClick(test::child<QPushButton>(box, "confirmDeleteButton"), Qt::LeftButton);
        }
        QTRY_COMPARE(m_messages, QStringList{message});
        QCOMPARE(requestsLine(), requests);
        if (action.startsWith(QLatin1String("save"))) {
            QCOMPARE(text(body(0)), QStringLiteral("{\"name\":\"Retiro\"}"));
            // The local name changes in both save rows, so a queued renaming is visible to the
            // user at once.
            QCOMPARE(m_db->getPaddock(QStringLiteral("p1"))->name, QStringLiteral("Retiro"));
            QTRY_COMPARE(m_loads, 1);
        } else if (action == QLatin1String("shape")) {
            QVERIFY(drawing().isEditing());
            // Starting from the dialog, the edit works on the paddock's own ring and sends nothing
            // yet.
            QCOMPARE(drawing().editPoints(), kPaddockRing);
        } else {
            QVERIFY(!m_page->selection().isModule() && !m_page->selection().isPaddock());
            // The row stays in the database and is only marked inactive, so it can still be read
            // by its id.
            QVERIFY(!m_db->getPaddock(QStringLiteral("p1"))->isActive);
            QTRY_COMPARE(m_loads, 1);
        }
    }

    // Deleting a selection whose row is gone from the page does nothing.
    void deleteVanished()
    {
        db::ModuleRow gone;
        gone.id = QStringLiteral("gone");
        // The page accepts a selection without looking the row up in its list, which is how a
        // selection can outlive its row.
        m_page->focusModule(gone);
        tools()->deleteSelected();
        // Gives a wrongly opened confirmation or a request some time to appear before its absence
        // is checked.
        QTest::qWait(20);
        QVERIFY(writes().isEmpty());
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(m_page->selection(), (MapSelection{QStringLiteral("module"), QStringLiteral("gone")}));
    }

    // The add menu picks the tools; the pill names the tool.
    void addMenu()
    {
        auto *pill = test::child<MapPillButton>(m_page.data(), "mapAddButton");
        QMenu *menu = pill->menu();
        QStringList labels;
        // Separators have no text, so a dash stands for them and their place in the menu is
        // checked too.
        for (QAction *action : menu->actions())
            labels << (action->isSeparator() ? QStringLiteral("—") : action->text());
        QCOMPARE(labels, (QStringList{"Navegar", "—", "Módulo", "Piquete", "Ponto", "Linha"}));
        QCOMPARE(pill->text(), QStringLiteral("Adicionar"));
        QVERIFY(!pill->isHighlighted());
        // Triggered by object name and not by label, so this does not depend on the language.
        menu->findChild<QAction *>(QStringLiteral("toolPaddock"))->trigger();
        QCOMPARE(drawing().tool(), MapTool::Paddock);
        // The tool is chosen all the same; the message only warns that a module is needed before
        // the paddock can be finished.
        QTRY_COMPARE(m_messages, QStringList{QStringLiteral("Selecione um módulo antes de desenhar o piquete.")});
        QVERIFY(pill->isHighlighted());
        menu->findChild<QAction *>(QStringLiteral("toolModule"))->trigger();
        QCOMPARE(pill->text(), QStringLiteral("+ Módulo"));
        menu->findChild<QAction *>(QStringLiteral("toolNavigate"))->trigger();
        QCOMPARE(drawing().tool(), MapTool::Navigate);
        settle();
        QVERIFY(!shown("drawingBar"));
    }
};

// The tools on the farm map page: the page keeps and shows the drawing,
// the tools take its pointer and its hooks.
class TestMapPageEditing : public QObject
{
    Q_OBJECT

private:
    // Module M1 (west half P1) of the farm F1.
    static constexpr double kSouth = -20.475;
    static constexpr double kNorth = -20.465;
    static constexpr double kWest = -54.630;
    // Cuts the module into two halves. The paddock takes the west one, which leaves the east one
    // free for drawing.
    static constexpr double kMiddle = -54.620;
    static constexpr double kEast = -54.610;

    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<QTemporaryDir> m_cacheDir;
    std::shared_ptr<db::AppDatabase> m_db;
    std::unique_ptr<QWidget> m_host;
    QPointer<MapPage> m_page;
    QStringList m_messages;

    static QString square(double west, double south, double east, double north)
    {
        // Runs south-west, south-east, north-east, north-west, so index 2 is the north-east
        // corner. The test that drags this corner relies on it.
        return text(polygonToGeoJson({{south, west}, {south, east}, {north, east}, {north, west}}));
    }

    MapView *view() const { return m_page->mapView(); }
    QPoint at(const GeoPoint &point) const { return view()->geoToScreen(point).toPoint(); }
    QPushButton *pageButton(const char *name) const { return test::child<QPushButton>(m_page, name); }

    // Lets the page lay out a bar it has just shown, which resizes the map.
    static void settle()
    {
        // The same settling as in the other class: positions on the map hold only after the bar
        // has taken its room.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }

    void openPage()
    {
        // The rows go in before the page is created, so that its first load shows them. The tests
        // call this after scripting the server, since opening starts the page's own requests.
        m_db->upsertFarm(db::FarmsCompanion{.id = kFarm, .name = QStringLiteral("Fazenda 1"),
                                            .state = QStringLiteral("MS"), .myRole = QStringLiteral("owner")});
        m_db->upsertModule(db::ModulesCompanion{.id = QStringLiteral("M1"), .farmId = kFarm,
                                                .name = QStringLiteral("Módulo 1"), .color = QStringLiteral("#4CAF50"),
                                                .areaHa = 200.0, .geometryJson = square(kWest, kSouth, kEast, kNorth)});
        m_db->upsertPaddock(db::PaddocksCompanion{.id = QStringLiteral("P1"), .moduleId = QStringLiteral("M1"),
                                                  .farmId = kFarm, .name = QStringLiteral("Piquete 1"),
                                                  .moduleName = QStringLiteral("Módulo 1"),
                                                  .moduleColor = QStringLiteral("#4CAF50"), .areaHa = 100.0,
                                                  .geometryJson = square(kWest, kSouth, kMiddle, kNorth)});
        m_host = std::make_unique<QWidget>();
        auto *snack = new SnackBar(m_host.get());
        snack->setTick(std::chrono::milliseconds(1));
        connect(snack, &SnackBar::messageShown, this, [this](const QString &message) { m_messages << message; });
        m_page = new MapPage(*m_fx->services, {});
        auto *layout = new QVBoxLayout(m_host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_page);
        // Connected before the window is shown, so that the first load is not missed.
        QSignalSpy loaded(m_page.data(), &MapPage::loadFinished);
        m_host->resize(1000, 720);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
        QTRY_VERIFY(!loaded.isEmpty());
        QVERIFY(view()->hasCamera());
        // This class keeps the camera the page chose, so it has to come to rest before a position
        // is turned into pixels.
        QTRY_VERIFY(!view()->cameraAnimation());
    }

    // Taps the label of "module:M1" or "paddock:P1".
    void tapLabel(const QString &id)
    {
        // The names on the map are markers with ids such as "module:M1". They have to take hits,
        // or the click would go through to the shape below.
        auto *labels = qobject_cast<mapview::MarkerLayer *>(view()->layer(QStringLiteral("labels")));
        QVERIFY(labels);
        const std::optional<mapview::MapMarker> label = labels->marker(id);
        QVERIFY(label);
        QVERIFY(label->hitTestable);
        QTest::mouseClick(view(), Qt::LeftButton, {}, at(label->position));
    }

    void answerName(const QString &name)
    {
        // Waits for the dialog to be there and visible before typing; the caller checks afterwards
        // whether this helper failed.
        MapNameDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = view()->findChild<MapNameDialog *>()) && dialog->isVisible());
        dialog->field()->setText(name);
        QTest::keyClick(dialog->field(), Qt::Key_Return);
    }

    QStringList requestsLine() const
    {
        QStringList lines;
        // The writes: the page's own reads left out.
        for (const test::RecordedRequest &request : m_fx->server.requests()) {
            // Reads are skipped because the page makes them on its own, and their number says
            // nothing about the edit.
            if (request.method != "GET")
                lines << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
        }
        return lines;
    }

private Q_SLOTS:
    void initTestCase() { BoviraTheme::apply(*qApp, Brightness::Light); }

    void init()
    {
        // Unlike the first class this does not open the page: each test scripts its answers first
        // and then calls openPage().
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        m_cacheDir = std::make_unique<QTemporaryDir>();
        m_db = openMapServices(*m_fx, m_cacheDir->path());
        m_messages.clear();
    }

    void cleanup()
    {
        // The page goes before the database handle and the services it uses, and the cache
        // directory last.
        m_host.reset();
        m_db.reset();
        m_fx.reset();
        m_cacheDir.reset();
    }

    // The page's drawing entries and editors are on; a paddock drawn in the
    // selected module, its vertices placed by the map tap and then by the
    // overlay, is named and written, and shown after the reload.
    void drawPaddockOnThePage()
    {
        m_fx->server.onJson("POST", "/paddocks/", 201, q("{'id':'P9','name':'Piquete 9'}"));
        openPage();
        QVERIFY(m_page->drawingToolsEnabled());
        QVERIFY(m_page->shapeEditorsEnabled());
        m_page->setMagnet(false);
        // Focusing the module before choosing the tool is what gives the new paddock its parent.
        m_page->focusModule(m_page->modules().at(0));
        m_page->setTool(MapTool::Paddock);
        settle(); // the drawing bar comes over the map
        // On the map, clear of the module's name (inside the module).
        const GeoPoint a{-20.4680, -54.6170};
        // With the other two points this makes a triangle in the east half of the module, clear of
        // the paddock in the west.
        const GeoPoint b{-20.4680, -54.6130};
        const GeoPoint c{-20.4720, -54.6130};
        QTest::mouseClick(view(), Qt::LeftButton, {}, at(a));
        // Tested between the first and the second click, where the input changes from the map to
        // the overlay.
        QVERIFY(view()->isPointerOverlayActive());
        QTest::mouseClick(view(), Qt::LeftButton, {}, at(b));
        QTest::mouseClick(view(), Qt::LeftButton, {}, at(c));
        QCOMPARE(m_page->drawPoints().size(), 3);
        // The 1e-7 degrees allow for rounding; a shift by a whole pixel would still be noticed.
        QVERIFY(sameGeo(m_page->drawPoints().at(2), view()->screenToGeo(at(c)), 1e-7));
        QCOMPARE(test::child<QLabel>(m_page, "drawingCount")->text(), QStringLiteral("3 vértice(s)"));
        test::saveGrab(*m_host, QStringLiteral("map_page_drawing"));

        QTest::mouseClick(pageButton("finishDrawing"), Qt::LeftButton);
        answerName(QStringLiteral("Piquete 9"));
        QVERIFY(!QTest::currentTestFailed());
        // Looks for one message among all, since opening the page and choosing the tool may have
        // shown others.
        QTRY_VERIFY(m_messages.contains(QStringLiteral("Piquete «Piquete 9» criado.")));
        QCOMPARE(requestsLine(), QStringList{QStringLiteral("POST /paddocks/")});
        QCOMPARE(m_page->tool(), MapTool::Navigate);
        QVERIFY(m_page->drawPoints().isEmpty());
        QVERIFY(!m_page->isSaving());
        // The id comes from the server's answer, so the page has selected the paddock as it was
        // created there.
        QCOMPARE(m_page->selection(), (map::MapSelection{QStringLiteral("paddock"), QStringLiteral("P9")}));
        QTRY_COMPARE(m_page->paddocks().size(), 2);
    }

    // The module's label opens its dialog; "Editar polígono" hands the
    // outline to the page; a vertex dragged on the overlay, then "Salvar
    // forma" writes it; "Cancelar" drops an edit unsent.
    void editModuleOnThePage_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("save") << true;
        QTest::newRow("cancel") << false;
    }
    void editModuleOnThePage()
    {
        QFETCH(bool, save);
        m_fx->server.onJson("PATCH", "/modules/M1/", 200, "{}");
        openPage();
        m_page->setMagnet(false);
        // Taken before the edit, so that the cancelled row can prove the stored text unchanged.
        const QString stored = *m_db->getModule(QStringLiteral("M1"))->geometryJson;
        tapLabel(QStringLiteral("module:M1"));
        ModuleEditDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = view()->findChild<ModuleEditDialog *>()) && dialog->isVisible());
        QTest::mouseClick(test::child<QPushButton>(dialog, "editShapeButton"), Qt::LeftButton);
        // The dialog has to close before the page takes over the outline, hence the wait and not a
        // direct check.
        QTRY_VERIFY(m_page->isEditingShape());
        QCOMPARE(m_page->editPoints().size(), 4);
        QVERIFY(test::child<QWidget>(m_page, "shapeEditBar")->isVisible());
        settle(); // the edit bar takes its room from the map

        const GeoPoint corner{kNorth, kEast};
        // Computed after settling: with the edit bar not yet laid out, the corner would be at
        // another pixel.
        const QPoint from = at(corner);
        QTest::mousePress(view(), Qt::LeftButton, {}, from);
        // Four moves of 10 px right and 6 px up end at (40, -24), which is where the button is
        // released.
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(view(), from + QPoint(10 * step, -6 * step));
        test::saveGrab(*m_host, QStringLiteral("map_page_editing"));
        QTest::mouseRelease(view(), Qt::LeftButton, {}, from + QPoint(40, -24));
        QVERIFY(sameGeo(m_page->editPoints().at(2), view()->screenToGeo(from + QPoint(40, -24)), 1e-7));
        // Read after the release, as the saved geometry is compared with this list down to the
        // last digit.
        const QList<GeoPoint> edited = m_page->editPoints();

        if (!save) {
            QTest::mouseClick(pageButton("cancelShapeEdit"), Qt::LeftButton);
            // Checked without waiting: cancelling takes effect within the click and involves no
            // request.
            QVERIFY(!m_page->isEditingShape());
            QVERIFY(!view()->isPointerOverlayActive());
            QVERIFY(requestsLine().isEmpty());
            QCOMPARE(*m_db->getModule(QStringLiteral("M1"))->geometryJson, stored);
            return;
        }
        QTest::mouseClick(pageButton("saveShape"), Qt::LeftButton);
        QTRY_VERIFY(m_messages.contains(QStringLiteral("Forma salva.")));
        QCOMPARE(requestsLine(), QStringList{QStringLiteral("PATCH /modules/M1/")});
        QCOMPARE(*m_db->getModule(QStringLiteral("M1"))->geometryJson, text(polygonToGeoJson(edited)));
        QVERIFY(!m_page->isEditingShape());
        QVERIFY(!m_page->isSaving());
        // First the database has the new outline, then the page's own row after its reload, so
        // this last one is waited for.
        QTRY_COMPARE(*m_page->modules().at(0).geometryJson, text(polygonToGeoJson(edited)));
    }

    // A point placed with the point tool is named, written and shown at
    // once; the paddock's label opens its dialog, which renames it.
    void pointAndPaddockOnThePage()
    {
        // A 503 makes the point wait in the queue, while the paddock's update further down is
        // accepted, so both outcomes occur on one page.
        m_fx->server.onJson("POST", "/map-features/", 503, "{}");
        m_fx->server.onJson("PATCH", "/paddocks/P1/", 200, "{}");
        openPage();
        m_page->setMagnet(false);
        m_page->setTool(MapTool::Point);
        // In the east half of the module, away from the paddock.
        const GeoPoint spot{-20.4690, -54.6140};
        QTest::mouseClick(view(), Qt::LeftButton, {}, at(spot));
        answerName(QStringLiteral("Bebedouro"));
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY(m_messages.contains(QStringLiteral("Ponto enfileirado offline.")));
        QCOMPARE(m_page->features().size(), 1);
        QCOMPARE(m_page->tool(), MapTool::Navigate);
        auto *points = qobject_cast<mapview::MarkerLayer *>(view()->layer(QStringLiteral("points")));
        QVERIFY(points);
        // The pin is shown although the server has not taken the point yet.
        QCOMPARE(points->markers().size(), 1);
        // Checked before the renaming, so the one entry can only be the point.
        QCOMPARE(m_db->pendingQueue().size(), 1);

        tapLabel(QStringLiteral("paddock:P1"));
        PaddockEditDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = view()->findChild<PaddockEditDialog *>()) && dialog->isVisible());
        test::child<QLineEdit>(dialog, "nameField")->setText(QStringLiteral("Retiro"));
        QTest::mouseClick(test::child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);
        QTRY_VERIFY(m_messages.contains(QStringLiteral("Piquete atualizado.")));
        // The page's own row, renewed by the load after the save, and not just the database.
        QTRY_COMPARE(m_page->paddocks().at(0).name, QStringLiteral("Retiro"));
    }
};

int main(int argc, char **argv)
{
    // One application serves both classes, and it has to exist before their windows are made.
    // QTEST_MAIN runs a single class, hence the main() written out here.
    QApplication app(argc, argv);
    TestMapEditing editing;
    int failures = QTest::qExec(&editing, argc, argv);
    TestMapPageEditing page;
    // Both runs get the same arguments. Their failures are added up, so the process reports
    // success only when neither class had one.
    failures += QTest::qExec(&page, argc, argv);
    return failures;
}

#include "tst_map_editing.moc"
