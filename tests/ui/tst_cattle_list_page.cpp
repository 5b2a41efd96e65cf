/*
 * Drives the cattle list page from outside, as a user would, and checks what it shows, keeps and
 * writes. Before a test or data row, init() builds a new fixture with a bound user; the test
 * writes rows to the database or scripts server answers, then startPage() or startShellPage()
 * shows the page in a host widget. Small helpers find children by object name, click rows and read
 * the model, so the checks compare ids and texts and not widgets. Database changes reach the page
 * by way of the event loop, which is why such checks are retried, while clicks and filters are
 * often checked at once. cleanup() destroys the widgets before the fixture they were built from.
 */
#include "config/bovira_theme.h"
#include "data/auth/session_service.h"
#include "data/auth/token_store.h"
#include "data/backup/backup_service.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/sync/sync_repository.h"
#include "support/app_fixture.h"
#include "support/find_child.h"
#include "support/grab.h"
#include "support/run_task.h"
#include "ui/backup_page.h"
#include "ui/bulk_edit_dialog.h"
#include "ui/cattle_filter_panel.h"
#include "ui/cattle_list_model.h"
#include "ui/cattle_list_page.h"
#include "ui/widgets/focus_scroller.h"
#include "ui/cattle_detail_page.h"
#include "ui/cattle_form_page.h"
#include "ui/cattle_list_views.h"
#include "ui/farm_shell.h"
#include "ui/move_cattle_sheet.h"
#include "ui/page_routes.h"
#include "ui/widgets/navigation_bar.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"
#include "util/bovira_paths.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPaintEngine>
#include <QScreen>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <climits>
#include <cmath>
#include <cstdlib>

using namespace bovira;
using namespace bovira::db;
using namespace std::chrono_literals;

// QTest::addColumn() accepts a type known to Qt's meta type system, and the enum is a column of
// modelAnnouncesTheSmallestChange_data(). The macro specialises a template of Qt, so it has to
// stand outside the anonymous namespace and before the column is used.
Q_DECLARE_METATYPE(bovira::CattleListModel::Change)

namespace {

// The errors stand between the push and the pull figures here, while allFarms() takes them last.
// Several neighbouring arguments are plain ints, so the compiler does not notice two of them
// exchanged: oneFarm(2, 1, {"e"}, 10, 40, 0) is two sent, one failed, ten pulled, forty active, no
// conflict.
sync::FullSyncResult oneFarm(int pushed, int failed, QStringList errors, int pulled, int active, int conflicts)
{
    sync::FullSyncResult result;
    result.push.pushed = pushed;
    result.push.failed = failed;
    result.push.errors = std::move(errors);
    result.pull.pulled = pulled;
    result.pull.active = active;
    result.pull.conflicts = conflicts;
    return result;
}

// Leaves the unreachable flag as the result type sets it. The one data row about a server not
// reached turns it on afterwards, so a new row of that kind must do the same.
sync::AllFarmsSyncResult allFarms(int pushed, int failed, int farms, int pulled, int active, int conflicts,
                                  QStringList errors)
{
    sync::AllFarmsSyncResult result;
    result.push.pushed = pushed;
    result.push.failed = failed;
    result.farmCount = farms;
    result.pulled = pulled;
    result.active = active;
    result.conflicts = conflicts;
    result.errors = std::move(errors);
    return result;
}

// What WCAG calls the contrast ratio of two colours (1 to 21).
double contrastRatio(const QColor &a, const QColor &b)
{
    // Relative luminance from the linearised channels: 1 for white, 0 for black, since the three
    // weights add up to 1. Alpha plays no part, so the colours compared must be opaque ones.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top whichever argument it was, so the order of a and b does not
    // matter. White on black gives (1 + 0.05) / (0 + 0.05) = 21, two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The largest difference in one channel, not a sum: (10, 20, 30) against (12, 20, 25) gives 5. The
// pixel checks use it with a small tolerance for "the same colour" and a large one for "clearly
// another".
int colourDistance(const QColor &a, const QColor &b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The uid is the id in capitals, as addAnimal() writes it too, so a test can tell from the id what
// the uid reads. The remaining fields keep their defaults.
CattleRow animalRow(const QString &id)
{
    CattleRow row;
    row.id = id;
    row.uid = id.toUpper();
    return row;
}

// A paint device that keeps the texts drawn on it, in order, and draws
// nothing else.
class TextRecorder : public QPaintDevice
{
public:
    // The size is in pixels and is what metric() reports as the width and height of the device.
    explicit TextRecorder(QSize size)
        : m_size(size)
    {
    }
    ~TextRecorder() override = default;

    QStringList texts() const { return m_engine.texts; }
    // QPainter asks a const device for a non-const engine. That is why m_engine is mutable, and
    // why painting on the recorder changes what texts() returns.
    QPaintEngine *paintEngine() const override { return &m_engine; }

protected:
    // QPainter and the font code ask the device for its size and resolution through this one
    // method. A resolution other than the screen's would give texts other widths, and a cell would
    // then cut them at another place than the table does.
    int metric(PaintDeviceMetric metric) const override
    {
        // The screen's resolution: fonts measure as they do on screen.
        const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchX());
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            // Pixels to millimetres in whole numbers: 25.4 mm to the inch written as 254 / 10. At
            // 96 dots per inch, 960 pixels give 960 * 254 / 960 = 254 mm. Multiplying first keeps
            // the division from losing the small part.
            return m_size.width() * 254 / (10 * dpi);
        case PdmHeightMM:
            return m_size.height() * 254 / (10 * dpi);
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        // Qt expects this metric as the ratio times a fixed scale, so the scale itself stands for
        // a ratio of 1 and agrees with the case above.
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        // The logical and physical resolutions, across and down, come through here and get the
        // same figure.
        default:
            return dpi;
        }
    }

private:
    // An engine that accepts whatever is painted and keeps nothing but text. The shape overloads
    // are emptied in both their integer and floating point forms, because a base version left in
    // place would pass the shape on to another overload.
    class Engine : public QPaintEngine
    {
    public:
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        // QPaintEngine's own shapes hand each other on, round in a circle.
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
        void drawLines(const QLineF *, int) override {}
        void drawLines(const QLine *, int) override {}
        void drawRects(const QRectF *, int) override {}
        void drawRects(const QRect *, int) override {}
        void drawPoints(const QPointF *, int) override {}
        void drawPoints(const QPoint *, int) override {}
        void drawEllipse(const QRectF &) override {}
        void drawEllipse(const QRect &) override {}
        // One call brings one run of text, and a single string may reach the engine in several
        // runs. A reader of the texts therefore joins them before comparing, as
        // paddockShowsWhole() does.
        void drawTextItem(const QPointF &, const QTextItem &item) override { texts << item.text(); }
        Type type() const override { return User; }
        // Grows for as long as the recorder lives; begin() does not empty it. To read one cell's
        // text apart from the next, make a new recorder for each.
        QStringList texts;
    };

    QSize m_size;
    mutable Engine m_engine;
};

} // namespace

// These two are columns of the sync result tests. They carry several fields at once, so a data row
// can hold a complete result beside the text and the seconds expected of it.
Q_DECLARE_METATYPE(sync::FullSyncResult)
Q_DECLARE_METATYPE(sync::AllFarmsSyncResult)

class TestCattleListPage : public QObject
{
    Q_OBJECT

private:
    // Holds the services, the scripted server and the store of credentials. The pages are built
    // from its services, so it has to be there before a page is made and must go after the
    // widgets.
    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<QWidget> m_host; // stands for the root: hosts the snack bar
    // Not owned here: the page belongs to the host's widget tree, directly or through the shell
    // and its stack. It dangles once m_host is reset, so cleanup() sets it to null in the same go.
    CattleListPage *m_page = nullptr;
    FarmShell *m_shell = nullptr; // when the page is shown inside the shell
    int m_loggedOut = 0;
    // Minutes after 2025-01-01 08:00 UTC given to the last animal written. It is raised before
    // use, so the first animal gets 08:01, the second 08:02, and no two writes of one test share a
    // time.
    int m_nextMinute = 0;

    // Asks the services on each call and keeps no handle in the test, because tests here close the
    // database, sign out or restore another one while they run.
    std::shared_ptr<AppDatabase> db() { return m_fx->services->database(); }

    void addFarm(const QString &id, const QString &name)
    {
        db()->upsertFarm(FarmsCompanion{.id = id, .name = name});
    }

    // Each animal written later than the one before: the newest comes first.
    void addAnimal(const QString &id, const QString &farm, const QString &name = {}, const QString &status = "active",
                   std::optional<double> weight = std::nullopt, bool dirty = false)
    {
        // An upsert, so a second call with the same id writes the same animal again with a later
        // time. Tests use that to move an animal to the top: after a1 to a4, writing a1 again
        // gives the order a1, a4, a3, a2.
        db()->upsertCattle(CattleCompanion{.id = id,
                                           .farmId = farm,
                                           .uid = id.toUpper(),
                                           .name = name,
                                           .status = status,
                                           .currentWeightKg = weight,
                                           .updatedAt = QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC)
                                                            .addSecs(60 * ++m_nextMinute),
                                           .dirty = dirty});
    }

    // Animals with uids as long as real ones, which begin alike.
    void addLongUidHerd(int count)
    {
        addFarm("F1", "Boa Vista");
        // One transaction for the whole herd, so it is written as a unit and not as forty separate
        // changes. With i = 7 the id is a007 and the uid BR-1000001207. The padding keeps ids and
        // uids equally long up to 99, and since the times rise, the highest number ends up in row
        // 0.
        db()->transaction([&] {
            for (int i = 0; i < count; ++i)
                db()->upsertCattle(CattleCompanion{.id = QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0')),
                                                   .farmId = "F1",
                                                   .uid = QStringLiteral("BR-10000012%1").arg(i, 2, 10, QLatin1Char('0')),
                                                   .name = QStringLiteral("Animal %1").arg(i),
                                                   .status = "active",
                                                   .currentWeightKg = 300.0 + i,
                                                   .updatedAt = QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC)
                                                                    .addSecs(60 * ++m_nextMinute)});
        });
    }

    // Runs the layouts (and what they post) still waiting, as the next turn
    // of the event loop would, without letting timers run.
    static void settle()
    {
        // Posted events are delivered here without returning to the event loop, so no timer fires
        // in between. Where a timer or window event matters as well, the callers add
        // processEvents() or call doItemsLayout() themselves.
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::sendPostedEvents();
    }

    QAbstractItemView *shownView()
    {
        // The page holds both views at all times and shows one of them, so finding a view by name
        // does not prove it is the one in sight. The page's own compact flag decides.
        if (m_page->isCompact())
            return find<CattleCardView>("cattleCards");
        return find<CattleTableView>("cattleTable");
    }

    // Where a row is, in the window.
    QPoint rowInWindow(int row)
    {
        // visualRect() is relative to the view's viewport; the mapping adds where the viewport
        // stands in the host. The result therefore moves when the page scrolls or when something
        // above the list changes height, which is what the tests compare before and after.
        QAbstractItemView *view = shownView();
        return view->viewport()->mapTo(m_host.get(), view->visualRect(m_page->model()->index(row, 0)).topLeft());
    }

    // A plain click on a row: the name cell of the table, the middle of a card.
    void tapRow(int row)
    {
        // In the table the name cell is used because the uid cell holds a link that opens the
        // record. A card has its link at the top and its chevron at the side, so its middle is a
        // plain tap that toggles the selection.
        if (!m_page->isCompact()) {
            clickRow(row);
            return;
        }
        auto *cards = find<CattleCardView>("cattleCards");
        QTest::mouseClick(cards->viewport(), Qt::LeftButton, {},
                          cards->visualRect(m_page->model()->index(row, 0)).center());
    }

    // The herd most tests share. Shown from newest to oldest without a5, which is sold, the rows
    // are a4, a3, a2, a1; a1 and a2 belong to F1, a3 and a4 to F2. Just a1 waits to be sent, and
    // a4 has neither name nor weight. Row numbers and expected ids further down rest on this
    // order, so a change here reaches many tests.
    void addHerd()
    {
        addFarm("F1", "Boa Vista");
        addFarm("F2", "Santa Maria");
        addAnimal("a1", "F1", "Mimosa", "active", 350.46, true);
        addAnimal("a2", "F1", "Trovão", "active", 480.0);
        addAnimal("a3", "F2", "Estrela", "active", 300.0);
        addAnimal("a4", "F2", "", "active");
        addAnimal("a5", "F1", "Vendida", "sold");
    }

    // The application's actions, with the sign-out counted; the pages they
    // open go on the stack that holds the page, when there is one.
    CattleListPage::Actions herdActions()
    {
        // The stack is looked up when an action runs, not now. The actions are made while the page
        // is being constructed, when m_page is still unset or points to an earlier page, so a
        // stack taken here would be the wrong one.
        const PageRoutes routes(*m_fx->services, [this] { return PageStack::of(m_page); });
        return routes.herd([this] { ++m_loggedOut; });
    }

    // The width decides between table and cards: 1200 gives the table, 590 the cards. A QVERIFY
    // that fails in here returns from this helper alone and the test goes on, so the first failure
    // printed is the one to read.
    void startPage(int width = 1200, int height = 800)
    {
        m_host = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_page = new CattleListPage(*m_fx->services, herdActions());
        layout->addWidget(m_page);
        auto *snack = new SnackBar(m_host.get());
        snack->setTick(1ms); // a message's seconds pass at once
        // The size is set before the window shows, so the first layout already happens at the
        // width asked for and the page does not start in one form and change to the other.
        m_host->resize(width, height);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
        // A large herd comes in parts: the whole list, then the layouts it
        // sets off (the views' own wait for timers), as the next turns of the
        // event loop would run them.
        QTRY_VERIFY(m_page->hasDelivered() && !m_page->isLoading());
        // Three turns, because a layout that runs in one turn can ask for another in the next.
        // processEvents() also lets due timers and window events run, which settle() does not.
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
            settle();
        }
        // A resized list lays its items out again on a timer of its own
        // (100 ms), which a loaded machine may not have reached yet.
        for (QAbstractItemView *view : m_host->findChildren<QAbstractItemView *>())
            view->doItemsLayout();
    }

    // The herd page as the application shows it: inside the farm shell, on
    // the stack of pages, reached from the navigation after the opening sync.
    void startShellPage(int width, int height = 800)
    {
        // The answers have to be in place before the shell exists, since it syncs on opening. The
        // server time of 2026-01-01 becomes the farm's last sync time, and
        // lastSyncFollowsARestoredDatabase() relies on that value.
        m_fx->server.onJson("GET", "/farms/", 200, R"([{"id":"F1","name":"Boa Vista"}])");
        m_fx->server.onJson("GET", "/sync/pull/", 200, R"({"farm_id":"F1","server_time":"2026-01-01T00:00:00Z"})");
        m_host = std::make_unique<QWidget>();
        auto *snack = new SnackBar(m_host.get());
        snack->setTick(1ms);
        // The stack holds the shell here, not the list page. Pages opened from the list are pushed
        // over the whole shell, and PageStack::of() finds the stack from the list page because the
        // page sits inside the shell.
        m_shell = new FarmShell(*m_fx->services, [this] { ++m_loggedOut; });
        auto *stack = new PageStack(m_shell, m_host.get());
        m_host->resize(width, height);
        stack->resize(width, height);
        QSignalSpy started(m_shell, &FarmShell::initialSyncFinished);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
        QVERIFY(started.wait(5000));
        // A narrow shell has its navigation at the bottom and a wide one at the side, under
        // different names. The click below goes to whichever of the two the shell shows at this
        // width.
        auto *navigation = test::child<NavigationBar>(m_shell, m_shell->isCompact() ? "bottomNavigation"
                                                                                     : "navigationRail");
        QVERIFY(navigation);
        QTest::mouseClick(navigation->pageItem(FarmShell::Herd), Qt::LeftButton);
        // The shell makes and owns its pages, so the test takes the one it finds. The cast gives
        // null if another kind of page stands there, and the check on the next line catches that
        // before m_page is used.
        m_page = qobject_cast<CattleListPage *>(m_shell->page(FarmShell::Herd));
        QVERIFY(m_page && m_page->isVisible());
        QTRY_VERIFY(m_page->hasDelivered() && !m_page->isLoading());
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
            settle();
        }
        for (QAbstractItemView *view : m_host->findChildren<QAbstractItemView *>())
            view->doItemsLayout();
    }

    // Where the uid link of a row is, in the shown view's viewport.
    QPoint uidLinkCentre(int row)
    {
        // A card has no widget for its uid: the place is worked out by the same layout function
        // the delegate offers, from the card's rectangle and the view's font. Given another font
        // it could give a point beside the link that was painted.
        const QModelIndex index = m_page->model()->index(row, 0);
        if (m_page->isCompact()) {
            auto *cards = find<CattleCardView>("cattleCards");
            return CattleCardDelegate::layout(cards->visualRect(index), index, cards->font()).uid.center();
        }
        return find<CattleTableView>("cattleTable")->uidLinkRect(index).center();
    }

    // The widget whole in sight through the page's scroll area.
    bool inPageView(const QWidget *widget)
    {
        // Both rectangles are in the coordinates of the scroll area's viewport. A widget 40 pixels
        // high that starts at -10 is partly in sight and still gives false, because contains()
        // wants the whole of it.
        auto *scroll = find<QScrollArea>("listTabScroll");
        const QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
        return widget->isVisible() && scroll->viewport()->rect().contains(shown);
    }

    // Looked up from the page, so it works after startPage() or another setup that has put a snack
    // bar in the host.
    SnackBar *snack() { return SnackBar::of(m_page); }

    // Most callers use the result straight away without a check. The warning puts the name of the
    // missing child into the log first, so a renamed widget can be told from a fault in the page.
    template <typename T>
    T *find(const char *name)
    {
        T *found = test::child<T>(m_page, name);
        if (!found)
            qWarning("no %s", name);
        return found;
    }

    // Read from the model and not from the view, so rows scrolled out of sight count too, and the
    // order is the one the page has set.
    QStringList shownIds()
    {
        QStringList ids;
        for (int row = 0; row < m_page->model()->rowCount(); ++row)
            ids << m_page->model()->idAt(row);
        return ids;
    }

    // In the coordinates of the table's viewport, which is where mouse events for cells must be
    // sent. Sent to the table itself, a click would be off by the height of the header.
    QPoint cellCentre(int row, int column)
    {
        auto *table = find<CattleTableView>("cattleTable");
        return table->visualRect(m_page->model()->index(row, column)).center();
    }

    // A plain click toggles a row and leaves the others selected; Shift selects from the current
    // row on. It works on the table alone, so a test that also runs with cards goes through
    // tapRow().
    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        auto *table = find<CattleTableView>("cattleTable");
        QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, cellCentre(row, CattleListModel::NameColumn));
    }

    // Menu actions are no widgets, so they are found by name under the menu. They can be read and
    // triggered without opening the menu.
    QAction *menuAction(const char *name)
    {
        return find<QMenu>("moreMenu")->findChild<QAction *>(QLatin1String(name));
    }

    // Setting the index from code does not emit activated(), which QComboBox keeps for a choice
    // made by the user. The signal is emitted by hand so that the page hears of it. The index is a
    // position in the box, so a new entry in front of the others shifts the numbers used in the
    // tests.
    void choosePanel(const char *name, int index)
    {
        auto *box = find<QComboBox>(name);
        QVERIFY(box);
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

private Q_SLOTS:
    // The light theme is the ground state of the whole run. The application object outlives the
    // single tests, so one that applies the dark theme has to put the light one back.
    void initTestCase()
    {
        BoviraTheme::apply(*qApp, Brightness::Light);
    }

    // Runs before each test and before each data row, so no row sees what the one before it wrote.
    // The user is bound before anything else because the tests go on to write to that user's
    // database; the clock of the herd starts again at 08:01.
    void init()
    {
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        test::runTask(m_fx->services->sessionService().bindLoggedInUser(QStringLiteral("ana")));
        m_fx->storeSession(QStringLiteral("A"), QStringLiteral("ana"));
        m_loggedOut = 0;
        m_nextMinute = 0;
    }

    // The widgets go first, while the services they were built from are still there. The plain
    // pointers are cleared along with them, and the fixture, with its database and server, comes
    // last.
    void cleanup()
    {
        m_host.reset();
        m_page = nullptr;
        m_shell = nullptr;
        m_fx.reset();
    }

    // --- texts ------------------------------------------------------------------

    void rowLabels_data()
    {
        // A "-" in module, paddock or lot stands for no value at all, while "" is a value that is
        // empty. The model is to treat both alike, and the rows below have both kinds to show it.
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("paddock");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("lot");
        QTest::addColumn<double>("weight"); // < 0: none
        QTest::addColumn<QString>("sex");
        QTest::addColumn<QStringList>("labels"); // paddock, tags, lot, weight, card summary
        // The weight is written in two ways: 350.46 is "350,46" in the table, with a decimal
        // comma, and "350 kg" on the card, rounded to a whole number. The summary puts the tags
        // first, then sex, weight, place and lot.
        QTest::newRow("module and paddock") << "Norte" << "P1" << "K1" << "K2" << "12345678" << 350.46 << "F"
                                            << QStringList{"Norte / P1", "K1 · K2", "12345678", "350,46",
                                                           "K1 · K2 · Fêmea · 350 kg · Norte / P1 · Lote 12345678"};
        // The lot of nine digits is cut to its first eight, while the row above has one of exactly
        // eight that stays whole. 80.5 kg rounds up to 81 on the card. With one tag missing the
        // other stands alone, without a separator.
        QTest::newRow("paddock alone, right tag, long lot")
            << "-" << "P1" << "" << "K2" << "123456789" << 80.5 << "M"
            << QStringList{"P1", "K2", "12345678", "80,50", "K2 · Macho · 81 kg · P1 · Lote 12345678"};
        // A module without a paddock gives no place. In the summary the missing sex and place drop
        // out, while the tags and the weight leave a dash, which gives "— · —" in front of the
        // lot.
        QTest::newRow("module without paddock, nothing else")
            << "Norte" << "-" << "" << "" << "-" << -1.0 << ""
            << QStringList{"—", "—", "Padrão", "—", "— · — · Lote padrão"};
        // A weight of 0 is a weight and is shown, unlike the missing one in the row above. A sex
        // other than F and M goes through as it stands.
        QTest::newRow("empty names and lot") << "" << "" << "K1" << "" << "" << 0.0 << "X"
                                             << QStringList{"—", "K1", "Padrão", "0,00", "K1 · X · 0 kg · Lote padrão"};
    }

    void rowLabels()
    {
        QFETCH(QString, module);
        QFETCH(QString, paddock);
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(QString, lot);
        QFETCH(double, weight);
        QFETCH(QString, sex);
        QFETCH(QStringList, labels);
        // Turns the "-" of the data table into an empty optional; an empty text stays an optional
        // that holds an empty text.
        const auto optional = [](const QString &text) {
            return text == "-" ? std::optional<QString>() : std::optional<QString>(text);
        };
        CattleRow row;
        row.moduleName = optional(module);
        row.paddockName = optional(paddock);
        row.visualTagLeft = left;
        row.visualTagRight = right;
        row.mapLotId = optional(lot);
        row.currentWeightKg = weight < 0 ? std::nullopt : std::optional<double>(weight);
        row.sex = sex;
        // The labels of the table cells are static, but the card summary is asked of a model. An
        // empty one will do, since the row is handed in.
        CattleListModel model;
        QCOMPARE((QStringList{CattleListModel::paddockLabel(row), CattleListModel::tagLabel(row),
                              CattleListModel::mapLotLabel(row), CattleListModel::weightText(row),
                              model.cardSummary(row)}),
                 labels);
    }

    void syncResultOfOneFarm_data()
    {
        QTest::addColumn<sync::FullSyncResult>("result");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("seconds");
        // The texts are compared to the letter, separators included. A result without errors stays
        // up for four seconds.
        QTest::newRow("clean") << oneFarm(2, 0, {}, 10, 40, 0) << "Push: 2 ok · Pull: 10 · 40 ativos" << 4;
        // One failed entry adds its count after the sent ones and its message at the end, and
        // doubles the time to eight seconds so that it can be read.
        QTest::newRow("a failed entry") << oneFarm(2, 1, {"Erro no servidor (500)."}, 10, 40, 0)
                                        << "Push: 2 ok, 1 falha(s) · Pull: 10 · 40 ativos · Erro no servidor (500)."
                                        << 8;
        // Conflicts are counted in the text but do not lengthen the time: the result has no error,
        // so it stays at four seconds.
        QTest::newRow("conflicts") << oneFarm(0, 0, {}, 3, 3, 2) << "Push: 0 ok · Pull: 3 · 3 ativos · 2 conflito(s)"
                                   << 4;
    }

    void syncResultOfOneFarm()
    {
        QFETCH(sync::FullSyncResult, result);
        QFETCH(QString, text);
        QFETCH(int, seconds);
        QCOMPARE(CattleListPage::syncResultText(result), text);
        QCOMPARE(CattleListPage::syncResultDuration(result), std::chrono::milliseconds(seconds * 1000));
    }

    void syncResultOfAllFarms_data()
    {
        QTest::addColumn<sync::AllFarmsSyncResult>("result");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("seconds");
        // Four conflicts go in and none come out: the text for several farms leaves them away,
        // unlike the one for a single farm.
        QTest::newRow("clean, conflicts not shown") << allFarms(1, 0, 3, 12, 30, 4, {})
                                                    << "Push 1 ok · 3 fazenda(s) · Pull 12 · 30 ativos" << 4;
        QTest::newRow("a farm's pull failed") << allFarms(0, 0, 3, 5, 5, 0, {"Boa Vista: Sem conexão."})
                                              << "Push 0 ok · 3 fazenda(s) · Pull 5 · 5 ativos · Boa Vista: Sem conexão."
                                              << 8;
        // When the server was not reached, one sentence takes the place of the farm count, the
        // pull figures and the single errors. The two farm errors given here must not appear in
        // the expected text, while the two failed entries still do.
        sync::AllFarmsSyncResult offline = allFarms(0, 2, 2, 0, 0, 0, {"Alfa: Sem conexão", "Beta: Sem conexão"});
        offline.unreachable = true;
        QTest::newRow("server not reached") << offline
                                            << "Push 0 ok, 2 falha(s) · Sem conexão — usando dados locais se existirem."
                                            << 8;
        // Two errors go in and the text ends with e1: the first one alone is shown, so the message
        // stays short however many farms fail.
        QTest::newRow("failed entries") << allFarms(4, 2, 1, 0, 0, 0, {"e1", "e2"})
                                        << "Push 4 ok, 2 falha(s) · 1 fazenda(s) · Pull 0 · 0 ativos · e1" << 8;
    }

    void syncResultOfAllFarms()
    {
        QFETCH(sync::AllFarmsSyncResult, result);
        QFETCH(QString, text);
        QFETCH(int, seconds);
        QCOMPARE(CattleListPage::syncResultText(result), text);
        QCOMPARE(CattleListPage::syncResultDuration(result), std::chrono::milliseconds(seconds * 1000));
    }

    void statusLine_data()
    {
        QTest::addColumn<QDateTime>("lastSync");
        QTest::addColumn<int>("pending");
        QTest::addColumn<QString>("text");
        // Given in local time, because the line shows local time. The expected "05:06" then holds
        // on a machine in any time zone.
        const QDateTime at = QDateTime(QDate(2025, 3, 4), QTime(5, 6), Qt::LocalTime);
        // An invalid QDateTime stands for a farm that has not synced yet; the test turns it into
        // an empty optional. Without a time and without pending changes the line is empty, not a
        // dash.
        QTest::newRow("neither") << QDateTime() << 0 << "";
        QTest::newRow("pending only") << QDateTime() << 3 << "3 pendente(s)";
        QTest::newRow("time only") << at << 0 << "Último sync: 04/03/2025 05:06";
        QTest::newRow("both") << at << 2 << "Último sync: 04/03/2025 05:06 · 2 pendente(s)";
    }

    void statusLine()
    {
        QFETCH(QDateTime, lastSync);
        QFETCH(int, pending);
        QFETCH(QString, text);
        // The data table cannot tell "no time" otherwise than by an invalid value, while the page
        // takes an optional. Passing the invalid time through would test a case the function is
        // not given.
        const std::optional<QDateTime> time = lastSync.isValid() ? std::optional(lastSync) : std::nullopt;
        QCOMPARE(CattleListPage::statusLine(time, pending), text);
    }

    // --- the model -----------------------------------------------------------------

    // Each change over rows read anew (every row a new one, as after a
    // sync), and over one list of rows that both lists share (as after a
    // write, where the rows left alone are the very same).
    void modelAnnouncesTheSmallestChange_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<CattleListModel::Change>("change");
        QTest::addColumn<bool>("shared");
        using Change = CattleListModel::Change;
        struct Case
        {
            const char *name;
            QStringList before;
            QStringList after;
            Change change;
        };
        // A single animal that changes its place is a Move, in either direction. Two that change
        // places, or one that is replaced, become removals and insertions. "From none" and "to
        // none" are insertions and removals too and not resets.
        QList<Case> cases = {
            {"same rows", {"a", "b", "c"}, {"a", "b", "c"}, Change::Contents},
            {"one moved to the top", {"a", "b", "c", "d"}, {"d", "a", "b", "c"}, Change::Move},
            {"one moved down", {"a", "b", "c", "d"}, {"a", "c", "d", "b"}, Change::Move},
            {"one inserted", {"a", "b", "c"}, {"a", "x", "b", "c"}, Change::InsertRemove},
            {"one removed", {"a", "b", "c"}, {"a", "c"}, Change::InsertRemove},
            {"one replaced", {"a", "b", "c"}, {"a", "y", "c"}, Change::InsertRemove},
            {"two swapped", {"a", "b", "c", "d"}, {"d", "b", "c", "a"}, Change::InsertRemove},
            {"from none", {}, {"a", "b"}, Change::InsertRemove},
            {"to none", {"a", "b"}, {}, Change::InsertRemove},
        };
        // Long enough that undoing a full reversal row by row is given up for a reset. The size
        // alone does not cause it: the same 600 rows with the last one brought to the top are
        // still announced as one move.
        QStringList many;
        for (int i = 0; i < 600; ++i)
            many << QStringLiteral("n%1").arg(i);
        cases.append({"everything reordered", many, QStringList(many.rbegin(), many.rend()), Change::Reset});
        QStringList moved = many;
        moved.move(599, 0);
        cases.append({"the last of many to the top", many, moved, Change::Move});
        // Runs the complete table of cases twice, first with new row objects for both lists, then
        // with both lists drawing on one set of rows. The added words keep the row names apart in
        // the test's output.
        for (const bool shared : {false, true}) {
            for (const Case &c : cases)
                QTest::addRow("%s%s", c.name, shared ? ", rows shared" : "") << c.before << c.after << c.change << shared;
        }
    }

    void modelAnnouncesTheSmallestChange()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(CattleListModel::Change, change);
        QFETCH(bool, shared);
        const auto rowsOf = [](const QStringList &ids) {
            QList<CattleRow> rows;
            for (const QString &id : ids)
                rows << animalRow(id);
            return rows;
        };
        // The live rows of each list, and where its animals are in them.
        QStringList all = before;
        // Joins the two lists without repeating an id. From a, b, c and a, x, b, c it makes a, b,
        // c, x: the animals that were there keep their index and the new one goes to the end.
        for (const QString &id : after) {
            if (!all.contains(id))
                all << id;
        }
        const RowSequence<CattleRow> common(rowsOf(all));
        // When shared, both calls of setRows() get the same rows and differ in the positions
        // alone. Otherwise each call gets rows of its own, in which even an unchanged animal is
        // another object.
        const auto liveOf = [&](const QStringList &ids) { return shared ? common : RowSequence<CattleRow>(rowsOf(ids)); };
        // Says at which index of the live rows each shown animal is. For a, x, b, c the shared
        // rows a, b, c, x give 0, 3, 1, 2; rows made for this very list give 0, 1, 2, 3.
        const auto positionsOf = [&](const QStringList &ids) {
            std::vector<qsizetype> positions;
            for (const QString &id : ids)
                positions.push_back(shared ? all.indexOf(id) : qsizetype(positions.size()));
            return positions;
        };
        CattleListModel model;
        // Qt's own checker follows the signals of the model from here on and fails the test when
        // they do not agree with the row count or the indexes. It is attached before the first
        // rows arrive, so the filling is checked too.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The first list is set before the spies are made, so they count nothing but the step from
        // before to after.
        model.setRows(liveOf(before), positionsOf(before));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        // The row that stays, followed by a persistent index.
        const QPersistentModelIndex kept(before.isEmpty() ? QModelIndex() : model.index(0, 1));
        // Kept in a variable because the loop below compares addresses: the model must hand out
        // the very objects that live refers to.
        const RowSequence<CattleRow> live = liveOf(after);
        const std::vector<qsizetype> shownPositions = positionsOf(after);
        model.setRows(live, shownPositions);
        QCOMPARE(model.lastChange(), change);
        // The answer of lastChange() is checked against the signals that were really sent. A model
        // that named one kind of change and announced another would leave the views with wrong
        // rows.
        QCOMPARE(resets.count(), change == CattleListModel::Change::Reset ? 1 : 0);
        QCOMPARE(moves.count(), change == CattleListModel::Change::Move ? 1 : 0);
        QStringList ids;
        for (int row = 0; row < model.rowCount(); ++row) {
            ids << model.idAt(row);
            // The live rows themselves, never a copy.
            QCOMPARE(&model.animal(row), &live.at(shownPositions[std::size_t(row)]));
        }
        QCOMPARE(ids, after);
        // In these two cases the animal is sure to be in the list afterwards, so an index that
        // followed it must still be valid. With d moved to the top of a, b, c, d the index of a
        // goes from row 0 to row 1. A reset drops such indexes, and a removal may take the animal
        // itself.
        if (change == CattleListModel::Change::Move || change == CattleListModel::Change::Contents) {
            QVERIFY(kept.isValid());
            QCOMPARE(model.idAt(kept.row()), before.first());
        }
    }

    // --- the page ------------------------------------------------------------------------

    void emptyHerd()
    {
        // No farm and no animal has been written. The text invites the user to add a first animal,
        // which differs from the one shown when filters leave nothing over.
        startPage();
        QCOMPARE(find<QLabel>("countLine")->text(),
                 QStringLiteral("0 animal(is) listado(s) — selecione um ou mais para ações"));
        QCOMPARE(find<QLabel>("emptyText")->text(), QStringLiteral("Nenhum bovino encontrado. Adicione o primeiro."));
        QVERIFY(find<QLabel>("emptyText")->isVisible());
        QVERIFY(!find<QWidget>("statusLine")->isVisible());
        QVERIFY(!find<QWidget>("pendingBanner")->isVisible());
        QVERIFY(!find<QWidget>("selectionBar")->isVisible());
        QCOMPARE(find<QPushButton>("filtersButton")->text(), QStringLiteral("Filtros"));
    }

    void aChosenFarmCountsAsAFilter()
    {
        addFarm("F1", "Boa Vista");
        addFarm("F2", "Santa Maria");
        addAnimal("a1", "F1");
        startPage();
        auto *farms = find<QComboBox>("farmSelector");
        // Two farms and the entry for all of them in front. Index 2 below is therefore the second
        // farm, Santa Maria, which has no animals, so the list becomes empty through the filter
        // and not for lack of a herd.
        QCOMPARE(farms->count(), 3);
        QCOMPARE(farms->itemText(0), QStringLiteral("Todas as fazendas"));
        farms->setCurrentIndex(2);
        Q_EMIT farms->activated(2);
        QCOMPARE(m_page->filter().farmId, std::optional<QString>("F2"));
        QCOMPARE(find<QLabel>("emptyText")->text(), QStringLiteral("Nenhum animal com estes filtros."));
        QCOMPARE(find<QPushButton>("filtersButton")->text(), QStringLiteral("Filtros (1)"));
    }

    void pendingChangesOfTheChosenFarm()
    {
        addFarm("F1", "Boa Vista");
        addFarm("F2", "Santa Maria");
        startPage();
        // Two entries for F1 and one for F2. While no farm is chosen they count together as three;
        // with F1 chosen the same queue gives two.
        for (const char *farm : {"F1", "F1", "F2"})
            db()->enqueue(QDateTime::currentDateTimeUtc(), "cattle", "x", QString(farm), "update", Json::object());
        // The entries were queued after the page opened, so the banner shows that the page follows
        // the queue by itself. The check is retried because the news arrives over the event loop.
        QTRY_VERIFY(find<QWidget>("pendingBanner")->isVisible());
        QCOMPARE(find<QLabel>("pendingText")->text(), QStringLiteral("3 alteração(ões) aguardando sync"));
        QCOMPARE(find<QLabel>("statusLine")->text(), QStringLiteral("3 pendente(s)"));
        QCOMPARE(find<QLabel>("statusLine")->property("role").toString(), QStringLiteral("warning"));
        m_page->chooseFarm(QStringLiteral("F1"));
        QTRY_COMPARE(m_page->pendingCount(), 2);
        QCOMPARE(find<QLabel>("pendingText")->text(), QStringLiteral("2 alteração(ões) aguardando sync"));
    }

    void rowsFollowTheDatabase()
    {
        addHerd();
        startPage();
        // Active animals only, the newest first.
        QCOMPARE(shownIds(), (QStringList{"a4", "a3", "a2", "a1"}));
        QCOMPARE(find<QLabel>("countLine")->text(),
                 QStringLiteral("4 animal(is) listado(s) — selecione um ou mais para ações"));
        QSignalSpy shown(m_page, &CattleListPage::shownRowsChanged);
        // The new animal has the latest time and enters at the top. Nothing on the page is called
        // for it: the write alone makes the rows change.
        addAnimal("a6", "F2", "Nova");
        QTRY_COMPARE(shownIds(), (QStringList{"a6", "a4", "a3", "a2", "a1"}));
        addAnimal("a1", "F1", "Mimosa"); // written again: the newest
        QTRY_COMPARE(shownIds(), (QStringList{"a1", "a6", "a4", "a3", "a2"}));
        QCOMPARE(m_page->model()->lastChange(), CattleListModel::Change::Move);
        // Two writes were waited for, one after the other, so the signal must have come at least
        // twice. More is allowed, since the page may announce in-between states.
        QVERIFY(shown.count() >= 2);
    }

    // A large herd shows its first screen first and the rest over later
    // turns. Until the whole list is there the count line says it is still
    // loading, and nothing acts on the part shown: no "select all", no
    // action on the selection.
    void largeHerdShowsItsFirstScreenFirst()
    {
        addFarm("F1", "Boa Vista");
        // Three times the size of the first part, so the list cannot be complete with its first
        // delivery, whatever that constant is changed to.
        const int animals = 3 * int(AppDatabase::kHerdFirstRows);
        db()->transaction([&] {
            for (int i = 0; i < animals; ++i)
                addAnimal(QStringLiteral("a%1").arg(i, 4, 10, QLatin1Char('0')), "F1");
        });
        // Has to be set before the page is made, because the page starts reading the herd as soon
        // as it exists.
        db()->setLiveQueryStepBudget(0); // one step per turn
        // The window is built by hand here. startPage() waits until the whole herd is there, and
        // the state in between is what this test looks at.
        m_host = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_host.get());
        m_page = new CattleListPage(*m_fx->services, herdActions());
        layout->addWidget(m_page);
        m_host->resize(1200, 800);
        m_host->show();
        QSignalSpy finished(m_page, &CattleListPage::actionFinished);

        int partTurns = 0;
        // Ends when the whole list has arrived. The limit of 10000 turns is there for a page that
        // never gets so far: the loop then stops and the row count checked below fails, instead of
        // the test hanging.
        for (int turn = 0; !(m_page->hasDelivered() && !m_page->isLoading()) && turn < 10000; ++turn) {
            QCoreApplication::processEvents();
            // Turns before the first rows arrive, and the one that completes the list, have
            // nothing to check.
            if (!m_page->isLoading())
                continue;
            ++partTurns;
            QVERIFY(m_page->hasDelivered());
            QCOMPARE(m_page->model()->rowCount(), int(AppDatabase::kHerdFirstRows));
            // The newest first, as in the whole list.
            QCOMPARE(m_page->model()->idAt(0), QStringLiteral("a%1").arg(animals - 1, 4, 10, QLatin1Char('0')));
            QCOMPARE(find<QLabel>("countLine")->text(), CattleListPage::kLoadingText);
            QVERIFY(!find<QCheckBox>("selectAllShown")->isEnabled());
            // Done on the first such turn alone, because it changes the page: it selects an animal
            // and asks for two actions. The later turns check that the partial list stays as it
            // is.
            if (partTurns == 1) {
                // Opening a record selects its animal. Row 3 counted from the newest is number
                // animals - 4, the id that must still be selected when the whole list is there.
                m_page->openRecord(m_page->model()->idAt(3));
                m_page->setTab(0);
                for (const char *action : {"bulkEditButton", "moveButton", "excludeButton", "editButton"})
                    QVERIFY2(!find<QPushButton>(action)->isEnabled(), action);
                QVERIFY(find<QPushButton>("viewRecordButton")->isEnabled());
                QVERIFY(find<QPushButton>("clearSelectionButton")->isEnabled());
                // Asked for all the same, the actions end at once.
                m_page->excludeSelected();
                m_page->moveSelected();
                // Both refused requests still report that they have finished. A caller waiting for
                // that signal would otherwise wait for ever.
                QCOMPARE(finished.count(), 2);
                QVERIFY(!test::child<QDialog>(m_page, "excludeDialog"));
            }
        }
        // More than one turn with part of the list proves that the loading state was really seen.
        // Otherwise the checks in the loop could have been passed over without a word.
        QVERIFY2(partTurns > 1, qPrintable(QString::number(partTurns)));
        QCOMPARE(m_page->model()->rowCount(), animals);
        QCOMPARE(find<QLabel>("countLine")->text(), CattleListPage::countLine(animals));
        QVERIFY(find<QCheckBox>("selectAllShown")->isEnabled());
        QCOMPARE(m_page->selection(), QStringList{QStringLiteral("a%1").arg(animals - 4, 4, 10, QLatin1Char('0'))});
        for (const char *action : {"bulkEditButton", "moveButton", "excludeButton", "editButton"})
            QVERIFY2(find<QPushButton>(action)->isEnabled(), action);
    }

    // Many rows reordered at once (a pull): the list is reset and the animal
    // at the top of the view stays there.
    void scrollStaysOnItsAnimalAfterAReset_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("table") << 1200;
        QTest::newRow("cards") << 590;
    }

    void scrollStaysOnItsAnimalAfterAReset()
    {
        QFETCH(int, width);
        addFarm("F1", "Boa Vista");
        // a599 is written last and stands in row 0, so row r shows the animal with number 599 - r.
        // Row 300 is a299, an odd number, which the second round of writes does not touch.
        db()->transaction([&] {
            for (int i = 0; i < 600; ++i)
                addAnimal(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0')), "F1");
        });
        startPage(width, 800);
        settle();
        QAbstractItemView *view = shownView();
        // The first row in sight through the page.
        const auto topId = [&] {
            const QModelIndex top = m_page->isCompact() ? find<CattleCardView>("cattleCards")->firstShownIndex()
                                                        : find<CattleTableView>("cattleTable")->firstShownIndex();
            return top.isValid() ? m_page->model()->idAt(top.row()) : QString();
        };
        view->scrollTo(m_page->model()->index(300, 0), QAbstractItemView::PositionAtTop);
        const QString top = topId();
        QCOMPARE(top, m_page->model()->idAt(300));
        // Every other animal written again, in the reverse order.
        db()->transaction([&] {
            // The even numbers are written again in rising order, so a598 comes to the top and the
            // odd ones follow after all 300 of them. a299 goes from row 300 to row 300 + (599 -
            // 299) / 2 = 450, and the view has to go with it.
            for (int i = 0; i < 600; i += 2)
                addAnimal(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0')), "F1");
        });
        // a598 is the last animal of the transaction, so seeing it in row 0 means that the new
        // order has arrived as a whole.
        QTRY_COMPARE(m_page->model()->idAt(0), QStringLiteral("a598"));
        QCOMPARE(m_page->model()->lastChange(), CattleListModel::Change::Reset);
        settle();
        QCOMPARE(topId(), top);
    }

    void searchAppliesOnEnterOrApply()
    {
        addHerd();
        startPage();
        auto *search = find<QLineEdit>("searchField");
        QTest::keyClicks(search, QStringLiteral("mimo"));
        QCOMPARE(shownIds().size(), 4); // typed, not applied
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(shownIds(), QStringList{"a1"});
        QCOMPARE(m_page->filter().search, QStringLiteral("mimo"));
        // The spaces around the text must not count, and a1 and a3 are found by different fields:
        // the first by its name, this one by its uid.
        search->setText(QStringLiteral("  A3 "));
        QTest::mouseClick(find<QPushButton>("applyButton"), Qt::LeftButton);
        QCOMPARE(shownIds(), QStringList{"a3"});
        // The search is no filter of the panel, but the empty text says so.
        search->setText(QStringLiteral("nada"));
        QTest::mouseClick(find<QPushButton>("applyButton"), Qt::LeftButton);
        QCOMPARE(find<QPushButton>("filtersButton")->text(), QStringLiteral("Filtros"));
        QCOMPARE(find<QLabel>("emptyText")->text(), QStringLiteral("Nenhum animal com estes filtros."));
    }

    // An emptied search lists every animal, however it was emptied, with
    // the selection as it was.
    void emptiedSearchListsEveryAnimal_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("its clear button") << "clear";
        QTest::newRow("select all, Delete") << "delete";
        QTest::newRow("Backspace") << "backspace";
    }

    void emptiedSearchListsEveryAnimal()
    {
        QFETCH(QString, how);
        addHerd();
        startPage();
        // The order is kept along with the ids, because emptying the search must bring back the
        // same list and not just the same number of animals.
        const QStringList every = shownIds();
        QCOMPARE(every.size(), 4);
        // a1 is selected before the search for A3 hides it. The test can then show that a selected
        // animal out of the list is not forgotten.
        clickRow(m_page->model()->rowOfId("a1"));
        auto *search = find<QLineEdit>("searchField");
        QTest::keyClicks(search, QStringLiteral("A3"));
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(shownIds(), QStringList{"a3"});
        QCOMPARE(find<QLabel>("countLine")->text(), CattleListPage::countLine(1));

        if (how == QLatin1String("clear")) {
            QToolButton *clear = nullptr;
            // The line edit makes the button for its clear action itself and gives it no name of
            // the page's. It is found through the action it shows, whose name is known.
            for (QToolButton *button : search->findChildren<QToolButton *>()) {
                if (button->defaultAction() && button->defaultAction()->objectName() == QLatin1String("searchFieldClear"))
                    clear = button;
            }
            QVERIFY(clear && clear->isVisible());
            QTest::mouseClick(clear, Qt::LeftButton);
        } else if (how == QLatin1String("delete")) {
            QTest::keyClick(search, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(search, Qt::Key_Delete);
        } else {
            // The cursor is put at the end, so the two Backspaces take "3" and then "A". The first
            // leaves a text, which waits for Enter like any typing; the second leaves none and
            // lists the herd at once.
            QTest::keyClick(search, Qt::Key_End);
            QTest::keyClick(search, Qt::Key_Backspace);
            QCOMPARE(shownIds(), QStringList{"a3"}); // "A" is not applied until Enter
            QTest::keyClick(search, Qt::Key_Backspace);
        }
        QCOMPARE(search->text(), QString());
        QCOMPARE(m_page->filter().search, QString());
        QCOMPARE(shownIds(), every);
        QCOMPARE(find<QLabel>("countLine")->text(), CattleListPage::countLine(4));
        QCOMPARE(m_page->selection(), QStringList{"a1"});
        QVERIFY(find<CattleTableView>("cattleTable")->selectionModel()->isRowSelected(m_page->model()->rowOfId("a1")));
    }

    // With the filter panel open the results stand below the fold; "Aplicar"
    // (or Enter in the search) brings the first of them into view.
    void applyBringsTheResultsIntoView_data()
    {
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("Aplicar") << false;
        QTest::newRow("Enter in the search") << true;
    }

    void applyBringsTheResultsIntoView()
    {
        QFETCH(bool, byEnter);
        addHerd();
        startPage(1280, 800);
        QTest::mouseClick(find<QPushButton>("filtersButton"), Qt::LeftButton);
        settle();
        auto *table = find<CattleTableView>("cattleTable");
        // Measured in the host's coordinates, top and bottom edge both, so a row that is cut off
        // does not count. An empty list has no valid rectangle and gives false as well.
        const auto firstRowInView = [&] {
            const QRect row = table->visualRect(m_page->model()->index(0, 0));
            const QPoint top = table->viewport()->mapTo(m_host.get(), row.topLeft());
            const QPoint bottom = table->viewport()->mapTo(m_host.get(), row.bottomLeft());
            return row.isValid() && top.y() >= 0 && bottom.y() <= m_host->height();
        };
        // Makes sure the row is out of sight to begin with; without this the test would pass on a
        // page that does not scroll at all.
        QVERIFY(!firstRowInView()); // under the open panel
        QTest::keyClicks(find<QLineEdit>("searchField"), QStringLiteral("Trov"));
        if (byEnter)
            QTest::keyClick(find<QLineEdit>("searchField"), Qt::Key_Return);
        else
            QTest::mouseClick(find<QPushButton>("applyButton"), Qt::LeftButton);
        QCOMPARE(shownIds(), QStringList{"a2"});
        // Retried, because bringing the row into view may take further turns of the event loop
        // after the filter has been applied.
        QTRY_VERIFY(firstRowInView());
        QVERIFY(find<QWidget>("filterPanel")->isVisible());
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("cattle_list_wide_filters_applied")));
    }

    void panelFiltersAndClear()
    {
        addHerd();
        startPage();
        QVERIFY(!find<QWidget>("filterPanel")->isVisible());
        QTest::mouseClick(find<QPushButton>("filtersButton"), Qt::LeftButton);
        QVERIFY(m_page->isFilterPanelOpen());
        QVERIFY(find<QWidget>("filterPanel")->isVisible());
        QCOMPARE(find<QComboBox>("statusFilter")->itemText(0), QStringLiteral("Ativo"));
        QCOMPARE(find<QComboBox>("statusFilter")->itemText(5), QStringLiteral("…"));

        // A text typed changes nothing until the next filtering.
        QTest::keyClicks(find<QLineEdit>("nameFilter"), QStringLiteral("tro"));
        QCOMPARE(shownIds().size(), 4);
        QCOMPARE(find<QPushButton>("filtersButton")->text(), QStringLiteral("Filtros"));
        // A choice filters at once, with the texts as typed.
        choosePanel("sexFilter", 0);
        // The name typed before takes effect together with this choice, which is what leaves a2.
        // The sex box is set to its first entry and adds no filter of its own, so the button
        // counts one.
        QCOMPARE(shownIds(), QStringList{"a2"});
        QCOMPARE(find<QPushButton>("filtersButton")->text(), QStringLiteral("Filtros (1)"));
        find<QLineEdit>("nameFilter")->clear();
        // With the name cleared and every status let in, the sold a5 comes back and the list has
        // five animals.
        choosePanel("statusFilter", 5); // every status
        QCOMPARE(shownIds().size(), 5);
        choosePanel("sortFilter", 3); // heaviest first
        // 480 kg, 350.46 kg and 300 kg. The two animals without a weight come after them, and
        // their order is not checked. The count of two is made up of the status and the sort
        // order.
        QCOMPARE(shownIds().mid(0, 3), (QStringList{"a2", "a1", "a3"}));
        QCOMPARE(find<QPushButton>("filtersButton")->text(), QStringLiteral("Filtros (2)"));
        // Enter in an age field applies; an age bound leaves out animals
        // without a birth date.
        QTest::keyClicks(find<QLineEdit>("ageFromFilter"), QStringLiteral("1"));
        QTest::keyClick(find<QLineEdit>("ageFromFilter"), Qt::Key_Return);
        // None of the animals was given a birth date, so a lower age bound of 1 leaves the list
        // empty.
        QCOMPARE(shownIds(), QStringList{});

        // Search and farm stand outside the panel. They are set here so that the clear button has
        // something to reset there too; the farm box must go back to its first entry.
        find<QLineEdit>("searchField")->setText(QStringLiteral("x"));
        m_page->chooseFarm(QStringLiteral("F1"));
        QTest::mouseClick(find<QPushButton>("clearButton"), Qt::LeftButton);
        QVERIFY(m_page->isFilterPanelOpen());
        QCOMPARE(m_page->filter(), cattle::CattleListFilter());
        QVERIFY(find<QLineEdit>("ageFromFilter")->text().isEmpty());
        QVERIFY(find<QLineEdit>("searchField")->text().isEmpty());
        QCOMPARE(find<QComboBox>("farmSelector")->currentIndex(), 0);
        QCOMPARE(find<QComboBox>("sortFilter")->currentText(), QStringLiteral("Mais recentes"));
        QCOMPARE(shownIds().size(), 4);
        QCOMPARE(find<QPushButton>("filtersButton")->text(), QStringLiteral("Filtros"));
    }

    void panelColumnsFollowItsWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        // The pairs stand on both sides of the three limits: more than 1100 gives five columns,
        // more than 800 four, more than 560 two, and 560 or less a single one.
        QTest::newRow("1101") << 1101 << 5;
        QTest::newRow("1100") << 1100 << 4;
        QTest::newRow("801") << 801 << 4;
        QTest::newRow("800") << 800 << 2;
        QTest::newRow("561") << 561 << 2;
        QTest::newRow("560") << 560 << 1;
    }

    void panelColumnsFollowItsWidth()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(CattleFilterPanel::columnsFor(width), columns);
        CattleFilterPanel panel;
        panel.resize(width, 600);
        panel.show();
        // The function was checked above by its number alone; this checks that a shown panel
        // really follows it. The resize is handled by the event loop, so the value may come a
        // little later.
        QTRY_COMPARE(panel.columns(), columns);
    }

    void lotChoiceShowsWhatIsStored()
    {
        addFarm("F1", "Boa Vista");
        db()->upsertCattle(CattleCompanion{.id = "a1", .farmId = "F1", .uid = "A1", .currentPaddockId = "P1",
                                           .paddockName = "Um", .mapLotId = "lote-1"});
        startPage();
        m_page->findChild<QPushButton *>("filtersButton")->click();
        auto *lots = find<QComboBox>("mapLotFilter");
        // The entry for all lots and the single lot in use. The label is made of the lot, the
        // number of head in it and the paddock.
        QCOMPARE(lots->count(), 2);
        QCOMPARE(lots->itemText(1), QStringLiteral("Lote lote-1 · 1 cab. · Um"));
        choosePanel("mapLotFilter", 1);
        QCOMPARE(shownIds(), QStringList{"a1"});
        // The lot leaves the list: the choice stays in force, shown as "Todos".
        db()->upsertCattle(CattleCompanion{.id = "a1", .farmId = "F1", .uid = "A1", .currentPaddockId = "P1",
                                           .paddockName = "Um", .mapLotId = "lote-2"});
        // The same animal is now in another lot, so the box no longer offers lote-1. The filter
        // still holds it and the list is empty; if the page took its filter back from the box, it
        // would quietly show the whole herd.
        QTRY_COMPARE(lots->itemText(1), QStringLiteral("Lote lote-2 · 1 cab. · Um"));
        QCOMPARE(lots->currentIndex(), 0);
        QCOMPARE(shownIds(), QStringList{});
        QCOMPARE(m_page->filter().mapLotId, std::optional<QString>("lote-1"));
        // "_default" offered by no animal shows no entry.
        m_page->clearFilters();
        // Clearing the filters leaves the panel open, as the clear button does in
        // panelFiltersAndClear().
        QVERIFY(m_page->isFilterPanelOpen());
    }

    void selectionByClicksAndKeys()
    {
        addHerd();
        startPage();
        auto *table = find<CattleTableView>("cattleTable");
        clickRow(1);
        clickRow(3);
        // Rows 1 and 3 are a3 and a1. The selection keeps the order in which the animals were
        // picked, not the order of the rows.
        QCOMPARE(m_page->selection(), (QStringList{"a3", "a1"}));
        QVERIFY(find<QWidget>("selectionBar")->isVisible());
        QCOMPARE(find<QLabel>("selectionCount")->text(), QStringLiteral("2 animal(is) selecionado(s)"));
        // The actions of one animal stay in their places, turned off.
        QVERIFY(find<QWidget>("viewRecordButton")->isVisible());
        QVERIFY(!find<QWidget>("viewRecordButton")->isEnabled());
        QVERIFY(!find<QWidget>("editButton")->isEnabled());
        QVERIFY(!find<QPushButton>("recordTabButton")->isEnabled());
        // Records where each button of the bar stands with two animals selected. Below, with one,
        // the same places are expected: buttons are turned off and not hidden, so none moves under
        // the pointer.
        QHash<QString, QPoint> placesOfTwo;
        for (QPushButton *action : find<QWidget>("selectionActions")->findChildren<QPushButton *>())
            placesOfTwo.insert(action->objectName(), action->mapTo(m_page, QPoint()));
        clickRow(1); // toggles off
        QCOMPARE(m_page->selection(), QStringList{"a1"});
        QVERIFY(find<QWidget>("viewRecordButton")->isEnabled());
        QVERIFY(find<QWidget>("editButton")->isEnabled());
        for (QPushButton *action : find<QWidget>("selectionActions")->findChildren<QPushButton *>())
            QCOMPARE(action->mapTo(m_page, QPoint()), placesOfTwo.value(action->objectName()));
        QVERIFY(find<QPushButton>("recordTabButton")->isEnabled());
        // Shift extends from the current row.
        clickRow(0);
        // Row 0 adds a4 to a1, and Shift up to row 2 adds a3 and a2. a1 was picked before and lies
        // outside the range, and it stays in front.
        clickRow(2, Qt::ShiftModifier);
        QCOMPARE(m_page->selection(), (QStringList{"a1", "a4", "a3", "a2"}));
        // The arrow keys move without selecting; Space toggles.
        m_page->findChild<QPushButton *>("clearSelectionButton")->click();
        QVERIFY(m_page->selection().isEmpty());
        table->setFocus();
        // In a plain Qt table, moving the current row also selects it. Here the arrow key must
        // leave the selection empty, so that walking through the list changes nothing until Space
        // is pressed.
        QTest::keyClick(table, Qt::Key_Down);
        QVERIFY(m_page->selection().isEmpty());
        QTest::keyClick(table, Qt::Key_Space);
        QCOMPARE(m_page->selection().size(), 1);
        // Ctrl+A: every shown animal.
        QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(m_page->selection().size(), 4);
        QVERIFY(m_page->model()->allShownSelected());
        QCOMPARE(m_page->model()->index(0, CattleListModel::CheckColumn).data(Qt::CheckStateRole).toInt(),
                 int(Qt::Checked));
    }

    void selectionStaysWhenRowsLeave()
    {
        addHerd();
        startPage();
        QTest::keyClick(find<CattleTableView>("cattleTable"), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(m_page->selection().size(), 4);
        m_page->chooseFarm(QStringLiteral("F2")); // shows a4 and a3
        QCOMPARE(shownIds(), (QStringList{"a4", "a3"}));
        QCOMPARE(m_page->selection().size(), 4);
        // The question concerns the rows shown: a2 and a1 are selected but not listed, and they do
        // not count either way.
        QVERIFY(m_page->model()->allShownSelected());
        // Clearing the box of every shown row keeps the ones not shown.
        QTest::mouseClick(find<CattleTableView>("cattleTable")->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(CattleTableView::kCheckWidth / 2, 10));
        // Unchecking the header box took away a4 and a3, the two rows F2 shows. The others were
        // out of sight and have to survive it.
        QCOMPARE(m_page->selection(), (QStringList{"a2", "a1"}));
        // Back to every farm: they still show as selected, in the views too.
        m_page->chooseFarm(std::nullopt);
        // The page's list of selected ids and the selection of the view are two things. When rows
        // come back, the view has to be told again which of them are selected.
        QVERIFY(find<CattleTableView>("cattleTable")->selectionModel()->isRowSelected(m_page->model()->rowOfId("a2")));
        QVERIFY(!find<CattleTableView>("cattleTable")->selectionModel()->isRowSelected(m_page->model()->rowOfId("a4")));
        // A write that moves a selected animal keeps it selected.
        addAnimal("a2", "F1", "Trovão");
        // The write moves a2 from row 1 or lower to the top. The selection goes by id, so it
        // follows the animal, and a row number kept from before would mark another one.
        QTRY_COMPARE(m_page->model()->idAt(0), QStringLiteral("a2"));
        QVERIFY(find<CattleTableView>("cattleTable")->selectionModel()->isRowSelected(0));
        QCOMPARE(m_page->selection(), (QStringList{"a2", "a1"}));
    }

    void recordTab()
    {
        addHerd();
        startPage();
        auto *table = find<CattleTableView>("cattleTable");
        // Taken before the clicks. Selecting animals does not reorder the list, so the number
        // still fits when the link is clicked.
        const int row = m_page->model()->rowOfId("a2");
        clickRow(m_page->model()->rowOfId("a1"));
        // The uid link: that animal alone, its record.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->uidLinkRect(m_page->model()->index(row, 0)).center());
        // a1 was selected first. Opening a record by the link replaces the selection, while a
        // plain click would have added to it.
        QCOMPARE(m_page->selection(), QStringList{"a2"});
        QCOMPARE(m_page->tab(), int(CattleListPage::RecordTab));
        auto *record = m_page->findChild<CattleDetailPage *>();
        QVERIFY(record);
        QCOMPARE(record->cattleId(), QStringLiteral("a2"));
        QTest::mouseClick(find<QPushButton>("recordBackButton"), Qt::LeftButton);
        QCOMPARE(m_page->tab(), int(CattleListPage::ListTab));
        // A double click opens the record too.
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {},
                           cellCentre(m_page->model()->rowOfId("a3"), CattleListModel::WeightColumn));
        QCOMPARE(m_page->selection(), QStringList{"a3"});
        QCOMPARE(m_page->tab(), int(CattleListPage::RecordTab));
        // A second animal selected: the message for one frame, then the list.
        m_page->setTab(CattleListPage::ListTab);
        m_page->setTab(CattleListPage::RecordTab);
        // The record tab shows one animal and now four are selected, so it has nothing to show.
        // The message is checked at once and the change of tab with a retry, in the order in which
        // they come.
        QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(find<QLabel>("recordEmpty")->text(), CattleListPage::kRecordEmptyText);
        QVERIFY(find<QLabel>("recordEmpty")->isVisibleTo(m_page));
        QTRY_COMPARE(m_page->tab(), int(CattleListPage::ListTab));
        QVERIFY(!find<QPushButton>("recordTabButton")->isEnabled());
    }

    void tableLaysOutItsColumns_data()
    {
        QTest::addColumn<int>("available");
        QTest::addColumn<int>("laidOut");
        // From 1000 pixels on the columns fill the room there is. Below that the table is laid out
        // for a fixed 1100 and scrolls sideways instead of squeezing its columns.
        QTest::newRow("999") << 999 << 1100;
        QTest::newRow("1000") << 1000 << 1000;
        QTest::newRow("1400") << 1400 << 1400;
    }

    void tableLaysOutItsColumns()
    {
        QFETCH(int, available);
        QFETCH(int, laidOut);
        QCOMPARE(CattleTableView::layoutWidth(available), laidOut);
        CattleListModel model;
        model.setRows(RowSequence<CattleRow>({animalRow("a")}), {0});
        CattleTableView table;
        table.setModel(&model);
        // A vertical scroll bar would take part of the width, and the viewport would then be
        // narrower than the figure in the data table.
        table.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table.resize(available, 400);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        table.layoutColumns();
        QCOMPARE(table.horizontalHeader()->length(), laidOut);
        // The uid takes two shares, the name one (give or take a rounded pixel).
        QVERIFY(std::abs(table.horizontalHeader()->sectionSize(CattleListModel::UidColumn)
                         - 2 * table.horizontalHeader()->sectionSize(CattleListModel::NameColumn))
                <= 1);
        // A bar that can move is expected in the 999 row alone, where 1100 pixels of columns stand
        // in 999.
        QCOMPARE(table.horizontalScrollBar()->maximum() > 0, laidOut > available);
    }

    void compactShowsCards()
    {
        addHerd();
        startPage(500, 900);
        QVERIFY(m_page->isCompact());
        auto *cards = find<CattleCardView>("cattleCards");
        QVERIFY(cards->isVisible());
        QVERIFY(!find<QWidget>("cattleTable")->isVisible());
        // What the narrow header has no room for moves into the menu: the import button goes, its
        // action appears there. importNotice() checks the opposite case at full width.
        QVERIFY(!find<QWidget>("importButton")->isVisible());
        QVERIFY(menuAction("importAction")->isVisible());
        QCOMPARE(find<QLineEdit>("searchField")->placeholderText(), QStringLiteral("Buscar UID, brinco, nome…"));
        auto *all = find<QCheckBox>("selectAllShown");
        QCOMPARE(all->text(), QStringLiteral("Selecionar todos"));
        // A tap on a card toggles it.
        const QRect first = cards->visualRect(m_page->model()->index(0, 0));
        QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(m_page->selection(), QStringList{"a4"});
        // One animal is selected already. The box then selects the rest and does not clear, and
        // once the four are selected its text and its next click mean the opposite.
        QTest::mouseClick(all, Qt::LeftButton);
        QCOMPARE(m_page->selection().size(), 4);
        QCOMPARE(all->text(), QStringLiteral("Desmarcar todos"));
        QTest::mouseClick(all, Qt::LeftButton);
        QVERIFY(m_page->selection().isEmpty());
        // The chevron: the record.
        const QRect second = cards->visualRect(m_page->model()->index(1, 0));
        // The chevron lies inside the card, yet a click on it opens the record of that animal
        // alone and does not toggle it in the selection, which held nothing before.
        QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, CattleCardDelegate::chevronRect(second).center());
        QCOMPARE(m_page->selection(), QStringList{"a3"});
        QCOMPARE(m_page->tab(), int(CattleListPage::RecordTab));
        m_page->setTab(CattleListPage::ListTab);
        // A long press: the record.
        cards->setLongPressInterval(10);
        const QRect third = cards->visualRect(m_page->model()->index(2, 0));
        // Pressed without letting go until the record is open. The release comes afterwards and
        // must not count as a tap as well, which would toggle a2 off again.
        QTest::mousePress(cards->viewport(), Qt::LeftButton, {}, third.center());
        QTRY_COMPARE(m_page->tab(), int(CattleListPage::RecordTab));
        QTest::mouseRelease(cards->viewport(), Qt::LeftButton, {}, third.center());
        QCOMPARE(m_page->selection(), QStringList{"a2"});
    }

    // A card's uid is shown whole: on one line in the large link size where
    // it fits, smaller where it does not, on more lines as a last resort;
    // the name and the summary give way instead.
    void cardShowsTheWholeUid_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<bool>("largeOneLine");
        // The number is the card's own width, 24 less than the page width in the row's name: 590
        // gives 566, 360 gives 336. The last column says whether the uid is expected on one line
        // in the large size.
        QTest::newRow("590, usual uid") << 566 << "BR-1000001234" << false << true;
        QTest::newRow("590, usual uid, pending") << 566 << "BR-1000001234" << true << true;
        QTest::newRow("590, SISBOV number") << 566 << "BR-105000012345678" << true << true;
        QTest::newRow("360, long uid") << 336 << "BR-105000012345678-ANGUS" << true << false;
        QTest::newRow("360, uuid") << 336 << "3f2a9c1e-7788-4b1d-9a0e-1234567890ab" << false << false;
    }

    void cardShowsTheWholeUid()
    {
        QFETCH(int, width);
        QFETCH(QString, uid);
        QFETCH(bool, dirty);
        QFETCH(bool, largeOneLine);
        const QRect card(0, 0, width, CattleCardView::kCardHeight);
        const QString summary = QStringLiteral("K139 · B39 · Macho · 377 kg · Norte / Piquete da Sede · Lote padrão");
        // The layout is worked out from plain values, without a view or a model. Name and summary
        // are long on purpose, so that they compete with the uid for room.
        const CattleCardDelegate::Layout parts =
            CattleCardDelegate::layout(card, uid, QStringLiteral("Animal de nome comprido"), summary, dirty, QFont());
        // The lines put together must give the uid letter for letter: no ellipsis, no hyphen added
        // at a break, nothing lost.
        QCOMPARE(parts.uidLines.join(QString()), uid);
        // Both conditions together make the large form. A uid on one line in smaller type, or in
        // large type on two lines, counts as not large.
        QCOMPARE(parts.uidLines.size() == 1 && parts.uidFont.pixelSize() == CattleCardDelegate::kUidPixelSize,
                 largeOneLine);
        QVERIFY(parts.uidFont.pixelSize() >= CattleCardDelegate::kUidSmallestPixelSize);
        QVERIFY(parts.uidFont.underline());
        // Each line fits its room, and nothing runs into the chevron or out
        // of the card.
        for (const QString &line : parts.uidLines)
            QVERIFY(QFontMetricsF(parts.uidFont).horizontalAdvance(line) <= parts.uid.width());
        QVERIFY(parts.uid.right() < parts.chevron.left());
        QVERIFY(card.contains(parts.uid));
        // The mark for a pending change takes room beside the uid. It must have a place when the
        // animal is dirty and none otherwise, so that a clean card gives the uid the whole width.
        QCOMPARE(parts.pending.isEmpty(), !dirty);
        if (dirty) {
            QVERIFY(parts.pending.right() < parts.chevron.left());
            QVERIFY(parts.pending.left() > parts.uid.left());
        }
        QVERIFY(parts.uid.bottom() < parts.name.top());
        QVERIFY(parts.name.bottom() < parts.summary.top());
        QVERIFY(card.contains(parts.summary));
    }

    // About 590 wide the cards are part of the page, which is the one
    // scroll: the wheel and the keyboard move the page, and every card
    // shows its uid whole in the large link size.
    void compactListIsOneScroll()
    {
        addLongUidHerd(40);
        startPage(590, 800);
        QVERIFY(m_page->isCompact());
        settle();
        auto *cards = find<CattleCardView>("cattleCards");
        auto *page = find<QScrollArea>("listTabScroll");
        QVERIFY(cards->isVisible());
        // A bar with no range means that the cards themselves cannot scroll; with the height
        // checked below, the whole herd is laid out at once in the page.
        QCOMPARE(cards->verticalScrollBar()->maximum(), 0);
        QVERIFY(cards->viewport()->height() >= 40 * CattleCardView::kCardHeight);
        // Walks up from the cards to the page's scroll area. Another scroll area in between would
        // catch the wheel before the page does.
        for (QWidget *up = cards->parentWidget(); up && up != page; up = up->parentWidget())
            QVERIFY2(!qobject_cast<QAbstractScrollArea *>(up), qPrintable(up->objectName()));
        QScrollBar *pageBar = page->verticalScrollBar();
        QVERIFY(pageBar->maximum() > 0);

        for (int row = 0; row < 40; ++row) {
            const QModelIndex index = m_page->model()->index(row, 0);
            const CattleCardDelegate::Layout parts =
                CattleCardDelegate::layout(cards->visualRect(index), index, cards->font());
            // Read from the rectangles the shown view really gives its cards, after
            // cardShowsTheWholeUid() has checked the layout for widths made up by hand.
            QCOMPARE(parts.uidLines, QStringList{m_page->model()->animal(row).uid});
            QCOMPARE(parts.uidFont.pixelSize(), CattleCardDelegate::kUidPixelSize);
        }

        // The wheel over the cards scrolls the page.
        const QPoint over = cards->viewport()->visibleRegion().boundingRect().center();
        // An angle of -120 is one notch of a usual mouse wheel, turned down. The event goes to the
        // cards and reaches the page because the cards have nothing to scroll.
        QWheelEvent wheel(over, cards->viewport()->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        const int before = pageBar->value();
        QApplication::sendEvent(cards->viewport(), &wheel);
        QVERIFY(pageBar->value() > before);
        // The keyboard brings the card it reaches into the page's view.
        const QModelIndex last = m_page->model()->index(39, 0);
        const auto lastInPage = [&] {
            return QRect(cards->viewport()->mapTo(page->viewport(), cards->visualRect(last).topLeft()),
                         cards->visualRect(last).size());
        };
        // The last card must be out of sight before the key is pressed, or finding it in view
        // afterwards would say nothing.
        QVERIFY(!page->viewport()->rect().intersects(lastInPage()));
        cards->setFocus();
        QTest::keyClick(cards, Qt::Key_End);
        QCOMPARE(cards->currentIndex(), last);
        QVERIFY(page->viewport()->rect().contains(lastInPage()));
    }

    // The wide list is one scroll too: the table is as tall as its rows, the
    // wheel over it moves the page, and the keyboard brings the row it
    // reaches into the page's view.
    void wideListIsOneScroll()
    {
        addLongUidHerd(40);
        startPage(1280, 800);
        QVERIFY(!m_page->isCompact());
        settle();
        auto *table = find<CattleTableView>("cattleTable");
        auto *page = find<QScrollArea>("listTabScroll");
        QVERIFY(table->isVisible());
        QCOMPARE(table->verticalScrollBar()->maximum(), 0);
        // All 40 rows fit into the viewport, so the table has no scrolling of its own, in the same
        // way as the cards in the compact list.
        QVERIFY(table->viewport()->height() >= 40 * CattleTableView::kRowHeight);
        for (QWidget *up = table->parentWidget(); up && up != page; up = up->parentWidget())
            QVERIFY2(!qobject_cast<QAbstractScrollArea *>(up), qPrintable(up->objectName()));
        QScrollBar *pageBar = page->verticalScrollBar();
        QVERIFY(pageBar->maximum() > 0);

        const QPoint over = table->viewport()->visibleRegion().boundingRect().center();
        QWheelEvent wheel(over, table->viewport()->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        const int before = pageBar->value();
        QApplication::sendEvent(table->viewport(), &wheel);
        QVERIFY(pageBar->value() > before);

        const QModelIndex last = m_page->model()->index(39, 0);
        const auto lastInPage = [&] {
            return QRect(table->viewport()->mapTo(page->viewport(), table->visualRect(last).topLeft()),
                         table->visualRect(last).size());
        };
        // The wheel has moved the page by now. It goes back to the top so that the last row is
        // sure to be out of sight.
        pageBar->setValue(0);
        QVERIFY(!page->viewport()->rect().intersects(lastInPage()));
        table->setFocus();
        // In a table End alone goes to the last column of the row, and with Ctrl to the last row
        // as well. The column changes too, which is why the rows are compared and not the indexes.
        QTest::keyClick(table, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(table->currentIndex().row(), last.row());
        QVERIFY(page->viewport()->rect().contains(lastInPage()));
    }

    // The selection bar keeps its place while there are rows, idle with its
    // actions off when nothing is selected: choosing the first animal, a
    // second, or clearing them moves no row under the pointer.
    void selectionKeepsTheRowsInPlace_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("table") << 1280;
        QTest::newRow("cards") << 590;
    }

    void selectionKeepsTheRowsInPlace()
    {
        QFETCH(int, width);
        addLongUidHerd(12);
        startPage(width, 800);
        settle();
        auto *bar = find<QWidget>("selectionBar");
        // Three things make the bar idle: it is visible, it carries the idle property and none of
        // its buttons can be pressed. A bar that was hidden would pass the last of these but would
        // move the rows when it appeared.
        const auto idle = [&] {
            const QList<QPushButton *> actions = bar->findChildren<QPushButton *>();
            return bar->isVisible() && bar->property("idle").toBool()
                   && std::none_of(actions.begin(), actions.end(), [](QPushButton *b) { return b->isEnabled(); });
        };
        QVERIFY(idle());
        QCOMPARE(find<QLabel>("selectionCount")->text(), QStringLiteral("0 animal(is) selecionado(s)"));
        // The rows in sight, so that no click scrolls.
        shownView()->scrollTo(m_page->model()->index(0, 0), QAbstractItemView::PositionAtTop);
        settle();
        // Places in the window, not in the view. If the bar grew by 10 pixels, the rows would keep
        // their place in the table and still slide 10 pixels away under the pointer.
        const QPoint first = rowInWindow(0);
        const QPoint second = rowInWindow(1);

        tapRow(0);
        settle();
        QCOMPARE(m_page->selection().size(), 1);
        QVERIFY(bar->isVisible());
        QVERIFY(!idle());
        QVERIFY(find<QPushButton>("bulkEditButton")->isEnabled());
        // Row 0 was the one clicked and row 1 is clicked next, so both have to stand where they
        // stood. The same is asked again after the second tap and after clearing.
        QCOMPARE(rowInWindow(0), first);
        QCOMPARE(rowInWindow(1), second);
        // A second animal: "Ver ficha" and "Editar" turn off in place, the
        // bar keeps its height.
        tapRow(1);
        settle();
        QCOMPARE(m_page->selection().size(), 2);
        QVERIFY(!find<QWidget>("viewRecordButton")->isEnabled());
        QCOMPARE(rowInWindow(1), second);
        QTest::mouseClick(find<QPushButton>("clearSelectionButton"), Qt::LeftButton);
        settle();
        QVERIFY(m_page->selection().isEmpty());
        QVERIFY(idle());
        QCOMPARE(rowInWindow(0), first);
        QCOMPARE(rowInWindow(1), second);
    }

    // The row with the keyboard focus carries a ring of the primary colour,
    // in the table and on the cards, light and dark; it goes with the focus.
    void focusedRowIsMarked_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::addColumn<int>("width");
        QTest::newRow("table, light") << Brightness::Light << 1280;
        QTest::newRow("table, dark") << Brightness::Dark << 1280;
        QTest::newRow("cards, light") << Brightness::Light << 590;
        QTest::newRow("cards, dark") << Brightness::Dark << 590;
    }

    void focusedRowIsMarked()
    {
        QFETCH(Brightness, brightness);
        QFETCH(int, width);
        BoviraTheme::apply(*qApp, brightness);
        // Puts the light theme back however the test ends. A failed check returns from the middle
        // of the function, and the tests after it would otherwise run dark.
        const auto restore = qScopeGuard([] { BoviraTheme::apply(*qApp, Brightness::Light); });
        addHerd();
        startPage(width, 800);
        // Keyboard focus is given to a widget of the active window. Without this, hasFocus()
        // further down could stay false although setFocus() was called.
        m_host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
        QAbstractItemView *view = shownView();
        view->scrollTo(m_page->model()->index(0, 0), QAbstractItemView::PositionAtTop);
        const auto ringOf = [&] {
            if (auto *table = qobject_cast<CattleTableView *>(view))
                return table->focusRingRect();
            return static_cast<CattleCardView *>(view)->focusRingRect();
        };
        // Reads one pixel, one in from the left edge of the ring and half way down, from a picture
        // of the viewport. settle() comes first so that pending changes are in the picture.
        const auto inkAt = [&](const QRect &ring) {
            settle();
            return view->viewport()->grab().toImage().pixelColor(ring.left() + 1, ring.center().y());
        };
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Down);
        const QModelIndex current = view->currentIndex();
        QVERIFY(current.isValid());
        QVERIFY(m_page->selection().isEmpty()); // the arrows only move
        const QRect ring = ringOf();
        const QRect row = view->visualRect(current);
        QVERIFY(!ring.isEmpty());
        // The ring lies inside the row, one pixel below its top and clear of its bottom edge, so
        // it does not run into the neighbouring rows.
        QCOMPARE(ring.top(), row.top() + 1);
        QVERIFY(ring.bottom() < row.bottom());
        QVERIFY(ring.width() >= row.width() - 2);
        // Within 8 of the primary colour on each channel, which leaves room for blended edges. At
        // the end, without the focus, the same pixel must be more than 40 away, so a faint
        // remainder of the ring would fail.
        QVERIFY2(colourDistance(inkAt(ring), BoviraTheme::kPrimary) <= 8, qPrintable(inkAt(ring).name()));
        // It reads against the row's own ground.
        const QColor ground = BoviraTheme::color(ThemeColor::Surface, brightness);
        // 3 to 1 is the least WCAG asks of marks that are not text. For the text in
        // selectionBarTextReads() it is 4.5.
        QVERIFY(contrastRatio(BoviraTheme::kPrimary, ground) >= 3.0);
        // Selected, the row keeps the ring.
        QTest::keyClick(view, Qt::Key_Space);
        QCOMPARE(m_page->selection().size(), 1);
        QVERIFY2(colourDistance(inkAt(ring), BoviraTheme::kPrimary) <= 8, qPrintable(inkAt(ring).name()));
        // A click hides it until the keyboard is used again.
        const QModelIndex next = m_page->model()->index(current.row() + 1, 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(next).center());
        QVERIFY(view->hasFocus());
        // The view still has the focus here, so it is the mouse that hides the ring. The Up key
        // then goes from the clicked row back to the one above, and the ring must come back in
        // exactly its old place.
        QVERIFY(ringOf().isEmpty());
        QTest::keyClick(view, Qt::Key_Up);
        QCOMPARE(view->currentIndex().row(), current.row());
        QCOMPARE(ringOf(), ring);
        // Without the focus, no ring.
        find<QLineEdit>("searchField")->setFocus();
        QTRY_VERIFY(!view->hasFocus());
        QVERIFY(ringOf().isEmpty());
        QVERIFY(colourDistance(inkAt(ring), BoviraTheme::kPrimary) > 40);
    }

    // The bar's text button ("Limpar seleção") reads on the bar's green in
    // both themes.
    void selectionBarTextReads_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::newRow("light") << Brightness::Light;
        QTest::newRow("dark") << Brightness::Dark;
    }

    void selectionBarTextReads()
    {
        QFETCH(Brightness, brightness);
        BoviraTheme::apply(*qApp, brightness);
        const auto restore = qScopeGuard([] { BoviraTheme::apply(*qApp, Brightness::Light); });
        addHerd();
        startPage(1280, 800);
        // With an animal selected the bar leaves its idle state and takes the colour under test;
        // its text button is turned on.
        clickRow(0);
        settle();
        auto *clear = find<QPushButton>("clearSelectionButton");
        QVERIFY(clear->isVisible());
        const QImage shot = m_host->grab().toImage();
        const QRect area(clear->mapTo(m_host.get(), QPoint(0, 0)), clear->size());
        // Taken just inside the corner of the button, where no letter reaches, and compared with
        // the theme's colour next. A wrong sample would make the contrast measured below
        // meaningless.
        const QColor ground = shot.pixelColor(area.topLeft() + QPoint(2, 2));
        QVERIFY2(colourDistance(ground, BoviraTheme::palette(brightness).railSelectedBackground) <= 2,
                 qPrintable(ground.name()));
        // Starts as the ground and ends as the pixel farthest from it. The edges of letters are
        // blends of text and ground, so the farthest pixel is the nearest to the true text colour.
        // If no text were drawn, the ratio would be 1 and the check would fail.
        QColor ink = ground;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (colourDistance(shot.pixelColor(x, y), ground) > colourDistance(ink, ground))
                    ink = shot.pixelColor(x, y);
            }
        }
        QVERIFY2(contrastRatio(ink, ground) >= 4.5,
                 qPrintable(QStringLiteral("%1 on %2: %3").arg(ink.name(), ground.name()).arg(contrastRatio(ink, ground))));
    }

    void importNotice()
    {
        startPage();
        QSignalSpy shown(snack(), &SnackBar::messageShown);
        QVERIFY(!menuAction("importAction")->isVisible());
        QTest::mouseClick(find<QPushButton>("importButton"), Qt::LeftButton);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().toString(), QStringLiteral("Importação XLSX ainda é na web — em breve no app."));
        // The length of the message is still given as four seconds. The short tick set in
        // startPage() changes how fast the time runs off, not what the message was given.
        QCOMPARE(snack()->currentDuration(), 4000ms);
    }

    // "Adicionar" opens the animal form for the chosen farm; "Editar" for the
    // one selected animal, with its farm, and only when the filters show it.
    void addAndEditOpenTheAnimalForm()
    {
        addHerd();
        // Built by hand because the page has to be on a stack: the add and edit actions push the
        // form onto it, and the depth tells whether one was opened.
        m_host = std::make_unique<QWidget>();
        new SnackBar(m_host.get());
        m_page = new CattleListPage(*m_fx->services, herdActions());
        auto *stack = new PageStack(m_page, m_host.get());
        m_host->resize(1200, 800);
        stack->resize(1200, 800);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
        QTRY_VERIFY(m_page->hasDelivered());

        m_page->chooseFarm(QStringLiteral("F1"));
        QTest::mouseClick(find<QPushButton>("herdAddButton"), Qt::LeftButton);
        QCOMPARE(stack->depth(), 2);
        auto *form = qobject_cast<CattleFormPage *>(stack->top());
        QVERIFY(form);
        QVERIFY(!form->isEditing());
        QTRY_VERIFY(form->isLoaded());
        // The farm chosen in the list is handed on to the form. With no farm chosen there would be
        // nothing to hand on, so the filter is set first.
        QCOMPARE(form->farmChoice(), std::optional<QString>("F1"));
        QTest::mouseClick(test::child<QPushButton>(form, "cancelButton"), Qt::LeftButton);
        QCOMPARE(stack->depth(), 1);

        // The one selected animal hidden by the filters: nothing opens.
        m_page->chooseFarm(std::nullopt);
        clickRow(m_page->model()->rowOfId("a1"));
        // a1 belongs to F1, so choosing F2 takes it out of the list while it stays selected. The
        // edit button must do nothing then, and must work again once the animal is listed.
        m_page->chooseFarm(QStringLiteral("F2"));
        QTest::mouseClick(find<QPushButton>("editButton"), Qt::LeftButton);
        QCOMPARE(stack->depth(), 1);
        m_page->chooseFarm(std::nullopt);
        QTest::mouseClick(find<QPushButton>("editButton"), Qt::LeftButton);
        QCOMPARE(stack->depth(), 2);
        // The form opened before was closed by its cancel button, so the pointer is set anew from
        // the top of the stack.
        form = qobject_cast<CattleFormPage *>(stack->top());
        QVERIFY(form);
        QVERIFY(form->isEditing());
        QTRY_VERIFY(form->isLoaded());
        QCOMPARE(form->farmChoice(), std::optional<QString>(m_fx->services->database()->getCattle("a1")->farmId));
    }

    void excludeAfterConfirmation()
    {
        addHerd();
        startPage();
        clickRow(m_page->model()->rowOfId("a1"));
        clickRow(m_page->model()->rowOfId("a3"));
        clickRow(m_page->model()->rowOfId("a4"));
        // a4 leaves the live list before the confirmation.
        db()->deleteFarmCascade(QStringLiteral("F2")); // takes a3 and a4
        // a3 is written again and is back in the list; a4 is not. Three animals are listed and
        // three are selected, but not the same three: a2 is not selected and a4 no longer exists.
        addAnimal("a3", "F2", "Estrela");
        QTRY_COMPARE(shownIds().size(), 3);
        QSignalSpy shown(snack(), &SnackBar::messageShown);
        QSignalSpy finished(m_page, &CattleListPage::actionFinished);
        find<QPushButton>("excludeButton")->click();
        auto *dialog = find<QDialog>("excludeDialog");
        QVERIFY(dialog && dialog->isVisible());
        // The number counts the selection, the missing a4 included, because the dialog speaks of
        // what the user picked.
        QCOMPARE(dialog->findChild<QLabel *>("excludeText")->text(),
                 QStringLiteral("Marca 3 animal(is) como excluído(s) localmente e enfileira sync."));
        QTest::mouseClick(dialog->findChild<QPushButton *>("confirmExcludeButton"), Qt::LeftButton);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(db()->getCattle("a1")->status, QStringLiteral("excluded"));
        QCOMPARE(db()->getCattle("a3")->status, QStringLiteral("excluded"));
        // An animal that has gone must not be written back by the exclusion, and its absence must
        // not stop the two others.
        QVERIFY(!db()->getCattle("a4"));
        QVERIFY(m_page->selection().isEmpty());
        QTRY_COMPARE(shown.last().first().toString(), QStringLiteral("Excluídos offline — sincronize para enviar."));
        QTRY_COMPARE(shownIds(), QStringList{"a2"});
    }

    void excludeCancelledOrFailed()
    {
        addHerd();
        startPage();
        clickRow(0);
        clickRow(1);
        QSignalSpy finished(m_page, &CattleListPage::actionFinished);
        find<QPushButton>("excludeButton")->click();
        QTest::mouseClick(find<QDialog>("excludeDialog")->findChild<QPushButton *>("cancelExcludeButton"),
                          Qt::LeftButton);
        // Cancelling counts as finished too, so a test can wait for the signal whatever the user
        // chose. The selection and the animals are as they were.
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(m_page->selection().size(), 2);
        QCOMPARE(db()->getCattle("a4")->status, QStringLiteral("active"));

        // The database goes away: the failure is told and the selection stays.
        QSignalSpy shown(snack(), &SnackBar::messageShown);
        find<QPushButton>("excludeButton")->click();
        // Closed while the dialog is open, between the question and the answer, so that it is the
        // write that fails and not the opening of the dialog.
        db()->close();
        QTest::mouseClick(find<QDialog>("excludeDialog")->findChild<QPushButton *>("confirmExcludeButton"),
                          Qt::LeftButton);
        QTRY_COMPARE(finished.count(), 2);
        QCOMPARE(m_page->selection().size(), 2);
        QCOMPARE(shown.count(), 1);
        // The beginning alone is compared, because the reason given after it is text of the
        // database layer.
        QVERIFY2(shown.first().first().toString().startsWith(
                     QStringLiteral("Não foi possível excluir todos os selecionados: ")),
                 qPrintable(shown.first().first().toString()));
    }

    void moveNeedsOneFarm()
    {
        addHerd();
        startPage();
        QSignalSpy shown(snack(), &SnackBar::messageShown);
        clickRow(m_page->model()->rowOfId("a1"));
        // One animal of each farm. A paddock belongs to a farm, so there is no place both could
        // move to, and the sheet does not open.
        clickRow(m_page->model()->rowOfId("a3"));
        find<QPushButton>("moveButton")->click();
        QTRY_COMPARE(shown.last().first().toString(), QStringLiteral("Selecione animais da mesma fazenda para mover em lote."));
        QVERIFY(!m_page->findChild<MoveCattleSheet *>());

        // Every selected animal hidden from the live list: no farm to tell.
        m_page->findChild<QPushButton *>("clearSelectionButton")->click();
        clickRow(m_page->model()->rowOfId("a1"));
        db()->deleteFarmCascade(QStringLiteral("F1"));
        // Both animals of F1 have gone and a4 and a3 are left. a1 is still selected, but its row,
        // from which the page would learn the farm, is no longer there.
        QTRY_COMPARE(shownIds().size(), 2);
        find<QPushButton>("moveButton")->click();
        // The snack bar may still show the message before: this one waits its turn.
        QTRY_COMPARE(shown.last().first().toString(), QStringLiteral("Não foi possível determinar a fazenda."));

        // With a farm chosen, the sheet opens for it with every selected id;
        // dismissed, the selection stays.
        addFarm("F1", "Boa Vista");
        // The chosen farm now answers the question the missing row could not. Writing the farm
        // again is enough; a1 itself does not come back, and its id stays selected.
        m_page->chooseFarm(QStringLiteral("F1"));
        QSignalSpy finished(m_page, &CattleListPage::actionFinished);
        find<QPushButton>("moveButton")->click();
        MoveCattleSheet *sheet = m_page->findChild<MoveCattleSheet *>();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->isVisible());
        sheet->reject();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(m_page->selection(), QStringList{"a1"});
    }

    void moveEmptiesTheSelection()
    {
        addFarm("F1", "Boa Vista");
        // The one paddock of the farm, so the first entry of the sheet's list is sure to be P1.
        db()->upsertPaddock(PaddocksCompanion{.id = "P1", .moduleId = "M1", .farmId = "F1", .name = "Um"});
        addAnimal("a1", "F1");
        addAnimal("a2", "F1");
        startPage();
        QTest::keyClick(find<CattleTableView>("cattleTable"), Qt::Key_A, Qt::ControlModifier);
        QSignalSpy finished(m_page, &CattleListPage::actionFinished);
        find<QPushButton>("moveButton")->click();
        MoveCattleSheet *sheet = m_page->findChild<MoveCattleSheet *>();
        QVERIFY(sheet);
        // The sheet reads its paddocks after it has opened. A click before that would meet an
        // empty list and choose nothing.
        QTRY_VERIFY(!sheet->isLoading());
        auto *list = sheet->findChild<QListView *>();
        QVERIFY(list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        QTRY_VERIFY(sheet->chosenPaddockId().has_value());
        auto *confirm = sheet->findChild<QPushButton *>("confirmButton");
        QVERIFY(confirm);
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTRY_COMPARE(finished.count(), 1);
        // A completed move empties the selection, whereas a dismissed sheet keeps it, as
        // moveNeedsOneFarm() shows.
        QVERIFY(m_page->selection().isEmpty());
        QCOMPARE(db()->getCattle("a1")->currentPaddockId, std::optional<QString>("P1"));
    }

    void bulkEditDismissedKeepsTheSelection()
    {
        addHerd();
        startPage();
        clickRow(0);
        QSignalSpy finished(m_page, &CattleListPage::actionFinished);
        find<QPushButton>("bulkEditButton")->click();
        auto *dialog = m_page->findChild<BulkEditDialog *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        // Dismissing the dialog must report the end of the action and keep the selected animal, so
        // the user can start again without picking.
        dialog->reject();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(m_page->selection().size(), 1);
    }

    void syncOfTheChosenFarm()
    {
        addFarm("F1", "Boa Vista");
        // The answer is one JSON object put together from three adjacent literals; the compiler
        // joins them without adding anything, so the commas stand inside the strings.
        m_fx->server.onJson("GET", "/sync/pull/", 200,
                            R"({"farm_id":"F1","server_time":"2025-01-02T03:04:00Z","cattle":[)"
                            R"({"id":"s1","farm":"F1","uid":"S1","updated_at":"2025-01-02T00:00:00Z"},)"
                            R"({"id":"s2","farm":"F1","uid":"S2","updated_at":"2025-01-02T00:00:00Z"}]})");
        startPage();
        m_page->chooseFarm(QStringLiteral("F1"));
        QSignalSpy shown(snack(), &SnackBar::messageShown);
        QSignalSpy done(m_page, &CattleListPage::syncFinished);
        menuAction("syncAction")->trigger();
        // Checked directly after the trigger, without a turn of the event loop: the page has to
        // lock its sync controls at once, or a second click could start another sync.
        QVERIFY(m_page->isSyncing());
        QCOMPARE(menuAction("syncAction")->text(), QStringLiteral("Sincronizando…"));
        QVERIFY(!menuAction("syncAction")->isEnabled());
        QVERIFY(!menuAction("fullSyncAction")->isEnabled());
        QVERIFY(!find<QPushButton>("sendButton")->isEnabled());
        QVERIFY(done.wait(5000));
        QVERIFY(!m_page->isSyncing());
        QTRY_COMPARE(shown.last().first().toString(), QStringLiteral("Push: 0 ok · Pull: 2 · 2 ativos"));
        QCOMPARE(m_fx->server.count("GET", "/farms/"), 0); // one farm: the list is not reconciled
        // The meta was read again: the last sync time shows.
        QVERIFY(m_page->lastSyncAt().has_value());
        // Compared by its beginning, since the rest is the server's time written in the time zone
        // of the machine.
        QVERIFY(find<QLabel>("statusLine")->text().startsWith(QStringLiteral("Último sync: ")));
        QTRY_COMPARE(shownIds().size(), 2);
    }

    // An electronic tag of 15 digits shows whole in the table, at a laptop's
    // width and at the narrowest the table is laid out for.
    void electronicTagShowsWhole_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("1280") << 1280;
        QTest::newRow("1024") << 1024;
        // 700 is still wide enough for the table and not the cards. The columns are laid out for
        // 1100 there, so the table scrolls sideways.
        QTest::newRow("narrow") << 700;
    }

    void electronicTagShowsWhole()
    {
        QFETCH(int, width);
        addFarm("F1", "Boa Vista");
        db()->upsertCattle(CattleCompanion{.id = "t1", .farmId = "F1", .uid = "BR-10000001",
                                           .electronicTag = "982000000411001", .status = "active"});
        startPage(width, 800);
        auto *table = find<CattleTableView>("cattleTable");
        QVERIFY(table->isVisible());
        const QModelIndex cell = m_page->model()->index(0, CattleListModel::ElectronicTagColumn);
        QCOMPARE(cell.data().toString(), QStringLiteral("982000000411001"));
        // The column's width less 8 pixels of padding on either side is what the text may take up.
        // The tag is measured in the table's own font, so a wider font would show up here.
        const int room = table->columnWidth(CattleListModel::ElectronicTagColumn) - 2 * 8;
        QVERIFY2(QFontMetrics(table->font()).horizontalAdvance(cell.data().toString()) <= room,
                 qPrintable(QString::number(room)));
        // The columns still fill the table.
        int total = 0;
        // Room given to the tag column has to come from the others. The sum shows that no column
        // was widened beyond the width the table is laid out for.
        for (int column = 0; column < CattleListModel::ColumnCount; ++column)
            total += table->columnWidth(column);
        QCOMPARE(total, CattleTableView::layoutWidth(table->viewport()->width()));
    }

    // A long module's name gives way before the paddock's: the paddock's
    // own name shows whole in the table, so that two paddocks of a module
    // read apart.
    void paddockShowsWhole_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("module");
        QTest::addColumn<QStringList>("paddocks"); // two of the module
        // False marks the rows in which the module is too long for the column. There the test
        // expects an ellipsis in the module and takes pictures as well.
        QTest::addColumn<bool>("whole");           // the module shows whole too
        for (const int width : {1280, 1024}) {
            QTest::addRow("%d, long module", width)
                << width << "Módulo Norte da Sede Velha" << QStringList{"Piquete 1A", "Piquete 1B"} << false;
            QTest::addRow("%d, short names", width) << width << "Norte" << QStringList{"P1", "P2"} << true;
            QTest::addRow("%d, no module", width)
                << width << "" << QStringList{"Piquete da Sede", "Piquete do Rio"} << true;
        }
    }

    void paddockShowsWhole()
    {
        QFETCH(int, width);
        QFETCH(QString, module);
        QFETCH(QStringList, paddocks);
        QFETCH(bool, whole);
        addFarm("F1", "Boa Vista");
        // Each animal is a minute older than the one before, so the list shows them in the order
        // of the loop: t0 in row 0, t1 in row 1. The loop over the rows further down counts on it.
        for (qsizetype i = 0; i < paddocks.size(); ++i)
            db()->upsertCattle(CattleCompanion{.id = QStringLiteral("t%1").arg(i),
                                               .farmId = "F1",
                                               .uid = QStringLiteral("BR-1000000%1").arg(i + 1),
                                               .status = "active",
                                               .currentPaddockId = QStringLiteral("P%1").arg(i),
                                               .paddockName = paddocks.at(i),
                                               .moduleName = module.isEmpty() ? std::nullopt : std::optional(module),
                                               .updatedAt = QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC)
                                                                .addSecs(-60 * i)});
        startPage(width, 800);
        auto *table = find<CattleTableView>("cattleTable");
        QVERIFY(table->isVisible());
        for (int row = 0; row < paddocks.size(); ++row) {
            const QString paddock = paddocks.at(row);
            const QModelIndex cell = m_page->model()->index(row, CattleListModel::PaddockColumn);
            QCOMPARE(cell.data(CattleListModel::IdRole).toString(), QStringLiteral("t%1").arg(row));
            // The cell painted as the table paints it, its texts kept.
            QStyleOptionViewItem option;
            option.initFrom(table->viewport());
            option.rect = table->visualRect(cell);
            option.font = table->font();
            // The model always returns the full text, so the cell has to be painted to learn what
            // is cut. A new recorder for each row keeps the texts of the rows apart.
            TextRecorder recorder(table->viewport()->size());
            {
                // The painter lives in a block of its own, so it has ended its work before the
                // texts are read and before the recorder goes.
                QPainter painter(&recorder);
                table->itemDelegateForIndex(cell)->paint(&painter, option, cell);
            }
            const QString drawn = recorder.texts().join(QString());
            // The paddock stands last and has to be complete. Measured below, the drawn text must
            // also fit into the cell without its padding, so it was not simply painted past the
            // edge.
            QVERIFY2(drawn.endsWith(paddock), qPrintable(drawn));
            QVERIFY2(QFontMetrics(option.font).horizontalAdvance(drawn) <= option.rect.width() - 2 * 8,
                     qPrintable(drawn));
            if (whole) {
                QCOMPARE(drawn, cell.data().toString());
            } else {
                // The module cut short, with an ellipsis, before the paddock.
                QVERIFY2(drawn.contains(QStringLiteral("… / ") + paddock), qPrintable(drawn));
                // At least three letters of the module must be left in front of the ellipsis, here
                // "Mód", so that the cell still hints at the module.
                QVERIFY2(drawn.startsWith(module.left(3)), qPrintable(drawn));
            }
            // The whole text stays in the tooltip.
            QCOMPARE(cell.data(Qt::ToolTipRole).toString(), module.isEmpty() ? paddock : module + " / " + paddock);
        }
        if (!whole) {
            const QString name = QStringLiteral("cattle_list_paddock_%1").arg(width);
            QVERIFY(test::saveGrab(*m_host, name));
            BoviraTheme::apply(*qApp, Brightness::Dark);
            // The pictures in dark come last, and the guard brings the light theme back even if
            // saving one of them fails.
            const auto light = qScopeGuard([] { BoviraTheme::apply(*qApp, Brightness::Light); });
            QVERIFY(test::saveGrab(*m_host, name + QStringLiteral("_dark")));
        }
    }

    // The page never scrolls by itself: the herd read in parts leaves the
    // title and search in view, a return from an animal finds the page where
    // the user left it, and so does a reload of the rows.
    void pageHoldsItsPlace()
    {
        addFarm("F1", "Boa Vista");
        db()->transaction([this] {
            for (int i = 0; i < 1500; ++i)
                addAnimal(QStringLiteral("b%1").arg(i, 4, 10, QLatin1Char('0')), "F1");
        });
        startPage(1280, 800);
        auto *scroll = find<QScrollArea>("listTabScroll");
        QCOMPARE(m_page->model()->rowCount(), 1500);
        QCOMPARE(scroll->verticalScrollBar()->value(), 0);

        scroll->verticalScrollBar()->setValue(600);
        // Row 20 is opened while the page stands at 600. After the way back the bar must read 600
        // again and not the place of the animal or the top.
        m_page->openRecord(m_page->model()->idAt(20));
        QCOMPARE(m_page->tab(), int(CattleListPage::RecordTab));
        QTest::mouseClick(find<QPushButton>("recordBackButton"), Qt::LeftButton);
        QCOMPARE(m_page->tab(), int(CattleListPage::ListTab));
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
            settle();
        }
        QCOMPARE(scroll->verticalScrollBar()->value(), 600);

        // The rows read again, many of them new (a sync): the animal first
        // in sight stays where it stood; seen from the top, the page stays
        // at the top.
        auto *table = find<CattleTableView>("cattleTable");
        // The animal is remembered by its id together with its height in the window. The new rows
        // go in above it, so its row number rises by 600 while the animal must not move on the
        // screen.
        const QString first = m_page->model()->idAt(table->firstShownIndex().row());
        const int firstTop = rowTopInWindow(table, table->firstShownIndex());
        // The animals written get later times than those before and enter at the top. The prefix
        // makes their ids new ones, so 1500 grows to 2100 and then to 2700, and nothing is
        // overwritten.
        const auto addMany = [this](const QString &prefix) {
            db()->transaction([this, &prefix] {
                for (int i = 0; i < 600; ++i)
                    addAnimal(prefix + QString::number(i), "F1");
            });
        };
        addMany(QStringLiteral("c"));
        QTRY_COMPARE(m_page->model()->rowCount(), 2100);
        settle();
        QCOMPARE(rowTopInWindow(table, m_page->model()->index(m_page->model()->rowOfId(first), 0)), firstTop);
        scroll->verticalScrollBar()->setValue(0);
        addMany(QStringLiteral("d"));
        QTRY_COMPARE(m_page->model()->rowCount(), 2700);
        settle();
        // At the top there is no animal to hold on to: the newest rows appear in view and the
        // title stays where it is. Keeping the first animal in place here would push the page down
        // by 600 rows.
        QCOMPARE(scroll->verticalScrollBar()->value(), 0);
    }

    // Back on the list from an animal, the arrow keys go on from the animal
    // opened, wherever the list's current row stood before: the list moves
    // by a row, not to another part of the herd.
    void arrowKeysGoOnFromTheAnimalOpened()
    {
        addFarm("F1", "Boa Vista");
        db()->transaction([this] {
            for (int i = 0; i < 700; ++i)
                addAnimal(QStringLiteral("b%1").arg(i, 4, 10, QLatin1Char('0')), "F1");
        });
        startPage(1280, 800);
        auto *scroll = find<QScrollArea>("listTabScroll");
        auto *table = find<CattleTableView>("cattleTable");
        table->setFocus();
        QCOMPARE(m_page->model()->rowCount(), 700);
        // Row 600 in sight, the current row still the first.
        FocusScroller::reveal(table, m_page);
        // The row's place in the table plus the table's place in the page's contents, less 200:
        // row 600 ends up 200 pixels below the upper edge, with room for a neighbour on either
        // side.
        scroll->verticalScrollBar()->setValue(table->rowViewportPosition(600) + table->mapTo(scroll->widget(), QPoint(0, 0)).y()
                                              - 200);
        settle();
        const int before = scroll->verticalScrollBar()->value();
        m_page->openRecord(m_page->model()->idAt(600));
        QTest::mouseClick(find<QPushButton>("recordBackButton"), Qt::LeftButton);
        QCOMPARE(m_page->tab(), int(CattleListPage::ListTab));
        settle();
        QCOMPARE(scroll->verticalScrollBar()->value(), before);
        // Closing the record gives the keyboard back to the table. Without it the Down key would
        // go to another widget and the row checked next would not change.
        QVERIFY(table->hasFocus());
        QTest::keyClick(table, Qt::Key_Down);
        settle();
        // Row 0 was the current one before the record was opened. Going on from there would give
        // row 1 and take the page back to the top, which the check of the distance below would
        // catch as well.
        QCOMPARE(table->currentIndex().row(), 601);
        QVERIFY2(std::abs(scroll->verticalScrollBar()->value() - before) <= 2 * table->rowHeight(600),
                 qPrintable(QString::number(scroll->verticalScrollBar()->value() - before)));
    }

    // Back from an animal opened by its link, in the shell (where the list
    // holding the keyboard, once hidden, would make the page centre it),
    // the page and the list stand where they were left.
    void returnFromAnAnimalKeepsThePlace_data()
    {
        QTest::addColumn<int>("animals");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("scrolled"); // the page scrolled down this far first
        // Two sizes of herd, table and cards, and the page at its top or scrolled by 300: eight
        // rows in all. The larger herd is the one that arrives in parts.
        for (const int animals : {28, 2000}) {
            for (const int width : {1280, 590}) {
                for (const int scrolled : {0, 300})
                    QTest::addRow("%d animals, %d wide, page at %d", animals, width, scrolled)
                        << animals << width << scrolled;
            }
        }
    }

    void returnFromAnAnimalKeepsThePlace()
    {
        QFETCH(int, animals);
        QFETCH(int, width);
        QFETCH(int, scrolled);
        addFarm("F1", "Boa Vista");
        db()->transaction([&] {
            // The times go backwards here, so the animal numbered i stands in row i, the reverse
            // of what addAnimal() gives. For i = 0 the uid is BR-10000001.
            for (int i = 0; i < animals; ++i)
                db()->upsertCattle(CattleCompanion{.id = QStringLiteral("a%1").arg(i, 5, 10, QLatin1Char('0')),
                                                   .farmId = "F1",
                                                   .uid = QStringLiteral("BR-1%1").arg(i + 1, 7, 10, QLatin1Char('0')),
                                                   .status = "active",
                                                   .updatedAt = QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC)
                                                                    .addSecs(-i)});
        });
        startShellPage(width);
        QCOMPARE(m_page->model()->rowCount(), animals);
        QCOMPARE(m_page->isCompact(), width < 600);
        auto *scroll = find<QScrollArea>("listTabScroll");
        QAbstractItemView *view = shownView();
        const QList<QWidget *> header{find<QWidget>("herdTitle"), find<QWidget>("herdAddButton"),
                                      find<QWidget>("searchField"), find<QWidget>("filtersButton")};
        QCOMPARE(scroll->verticalScrollBar()->value(), 0);
        scroll->verticalScrollBar()->setValue(scrolled);
        settle();

        // The first animal whose link is whole in sight.
        int row = view->indexAt(view->viewport()->visibleRegion().boundingRect().topLeft()).row();
        // indexAt() gives -1 where there is no row. The search below starts from this number, so
        // it has to be a real one.
        QVERIFY(row >= 0);
        // The centre of the link must be 8 pixels clear of the upper and lower edge, so the click
        // meets it and does not land on a row cut in half by the edge.
        const auto linkInSight = [&](int at) {
            const QPoint link = view->viewport()->mapTo(scroll->viewport(), uidLinkCentre(at));
            return scroll->viewport()->rect().adjusted(0, 8, 0, -8).contains(link);
        };
        // Moves down from the topmost visible row until a link can be clicked. With the page at
        // 300 the first row may be cut off; with the page at its top the first one usually serves.
        while (row < animals && !linkInSight(row))
            ++row;
        QVERIFY2(row < animals, "no link in sight");
        const QString id = m_page->model()->idAt(row);

        // Page and list have bars of their own in both directions. All four are noted, because a
        // jump sideways or inside the list would not show in the page's vertical value.
        const int pageBefore = scroll->verticalScrollBar()->value();
        const int pageAcrossBefore = scroll->horizontalScrollBar()->value();
        const int listBefore = view->verticalScrollBar()->value();
        const int listAcrossBefore = view->horizontalScrollBar()->value();
        QList<bool> headerBefore;
        for (QWidget *part : header)
            headerBefore << inPageView(part);
        // From the top the whole header is in sight; scrolled down, the title is not. This makes
        // sure that the starting position is the one the row's name promises.
        if (scrolled == 0)
            QCOMPARE(headerBefore, QList<bool>(header.size(), true));
        else
            QVERIFY(!headerBefore.first()); // the title out of view

        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, uidLinkCentre(row));
        QCOMPARE(m_page->tab(), int(CattleListPage::RecordTab));
        // The click was on the link, so this one animal is selected and stays so on the way back.
        // The view must not take the click as a toggle on top of that.
        QCOMPARE(m_page->selection(), QStringList{id});
        // The keyboard stays on the page.
        QVERIFY(m_page->isAncestorOf(QApplication::focusWidget()));
        settle();
        QTest::mouseClick(find<QPushButton>("recordBackButton"), Qt::LeftButton);
        QCOMPARE(m_page->tab(), int(CattleListPage::ListTab));
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
            settle();
        }
        QCOMPARE(scroll->verticalScrollBar()->value(), pageBefore);
        QCOMPARE(scroll->horizontalScrollBar()->value(), pageAcrossBefore);
        QCOMPARE(view->verticalScrollBar()->value(), listBefore);
        QCOMPARE(view->horizontalScrollBar()->value(), listAcrossBefore);
        QList<bool> headerAfter;
        for (QWidget *part : header)
            headerAfter << inPageView(part);
        QCOMPARE(headerAfter, headerBefore);
        QVERIFY(m_page->isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(m_page->selection(), QStringList{id});
        // One picture for each width is enough: the small herd with the page at its top.
        if (animals == 28 && scrolled == 0)
            QVERIFY(test::saveGrab(*m_host, QStringLiteral("cattle_list_shell_back_%1").arg(width)));
    }

    // Every sync of the farm shows in "Último sync", wherever it was started
    // from (the rail's sync writes the time without the page's menu).
    void lastSyncFollowsEverySync()
    {
        addFarm("F1", "Boa Vista");
        startPage();
        m_page->chooseFarm(QStringLiteral("F1"));
        auto *status = find<QLabel>("statusLine");
        for (const QDateTime &at : {QDateTime(QDate(2025, 2, 3), QTime(14, 5), Qt::UTC),
                                    QDateTime(QDate(2025, 2, 3), QTime(14, 7), Qt::UTC),
                                    QDateTime(QDate(2025, 2, 3), QTime(14, 9), Qt::UTC)}) {
            // Written straight to the database, which stands for a sync the page has not started.
            // The three times are two minutes apart, so the line, which shows minutes, differs for
            // each and a stale one is noticed.
            db()->setSyncMeta("F1", at, false);
            QTRY_COMPARE(m_page->lastSyncAt(), std::optional<QDateTime>(at));
            QVERIFY2(status->text().startsWith(QStringLiteral("Último sync: ")
                                               + at.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"))),
                     qPrintable(status->text()));
        }
    }

    // A restored backup brings its own last sync time; a sync afterwards,
    // from the shell's rail, shows its own time in the list.
    void lastSyncFollowsARestoredDatabase()
    {
        addFarm("F1", "Boa Vista");
        const QDateTime backedUp(QDate(2025, 2, 3), QTime(14, 5), Qt::UTC);
        db()->setSyncMeta("F1", backedUp, false);
        const QString archive = QDir(BoviraPaths::exportsDir()).filePath(QStringLiteral("antes.hbx"));
        // The coroutine given to the service takes a length of time and ends at once, so the
        // pauses the service asks for through it cost the test nothing.
        backup::BackupService instant([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        // The export comes before the shell starts. The archive therefore holds the sync time of
        // 2025, and the opening sync then writes one of 2026 to the live database.
        test::runTask(instant.exportHbx(db(), archive, QStringLiteral("ana")));
        startShellPage(1280);
        auto *status = find<QLabel>("statusLine");
        const auto shows = [status](const QDateTime &at) {
            return status->text().startsWith(QStringLiteral("Último sync: ")
                                             + at.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm")));
        };
        const QDateTime opening(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        // The opening time has to be on the page first. Only then does the later return to the
        // older one show that the restored database is being read.
        QTRY_VERIFY2(shows(opening), qPrintable(status->text()));

        // The backup page from the list's menu, and the archive restored.
        menuAction("backupAction")->trigger();
        auto *stack = PageStack::of(m_shell);
        auto *backupPage = qobject_cast<BackupPage *>(stack->top());
        QVERIFY(backupPage);
        // Replaces what would hold up the test: the service with real pauses, and the file dialog,
        // which here answers with the archive at once. Both must be in place before the restore
        // button is pressed.
        backupPage->setBackupService(instant);
        backupPage->setOpenDialog([archive](QWidget *) -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> answer = archive;
            co_return answer;
        });
        QSignalSpy finished(backupPage, &BackupPage::actionFinished);
        QTest::mouseClick(test::child<QPushButton>(backupPage, "restorePickerButton"), Qt::LeftButton);
        QDialog *confirmation = nullptr;
        // The dialog appears some turns later, so the search is part of the retried condition and
        // assigns the pointer when it succeeds.
        QTRY_VERIFY((confirmation = backupPage->findChild<QDialog *>(QStringLiteral("restoreConfirmDialog")))
                    && confirmation->isVisible());
        QTest::mouseClick(test::child<QPushButton>(confirmation, "confirmRestoreButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        // The first line of the status says how it went; what follows after the line break is left
        // out of the comparison.
        QCOMPARE(backupPage->status().value_or(QString()).section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("Restaurado com sucesso."));
        Q_EMIT backupPage->closeRequested();
        QCOMPARE(stack->depth(), 1);
        // The time shown goes back, from 2026 to 2025. A page that kept the latest time it had
        // seen would fail here.
        QTRY_VERIFY2(shows(backedUp), qPrintable(status->text()));

        // The rail's sync pulls the farm: its time shows.
        const QDateTime pulled(QDate(2026, 3, 4), QTime(5, 6), Qt::UTC);
        // Takes away the answers of the opening sync and its counted requests. The new server time
        // can then be told from the old one, and the single pull counted below is the one started
        // from the rail.
        m_fx->server.reset();
        m_fx->server.onJson("GET", "/farms/", 200, R"([{"id":"F1","name":"Boa Vista"}])");
        m_fx->server.onJson("GET", "/sync/pull/", 200, R"({"farm_id":"F1","server_time":"2026-03-04T05:06:00Z"})");
        QSignalSpy synced(m_shell, &FarmShell::syncFinished);
        QTest::mouseClick(test::child<NavigationBar>(m_shell, "navigationRail")->actionItem(QStringLiteral("sync")),
                          Qt::LeftButton);
        QVERIFY(synced.wait(5000));
        QCOMPARE(m_fx->server.count("GET", "/sync/pull/"), 1);
        QTRY_VERIFY2(shows(pulled), qPrintable(status->text()));
        QCOMPARE(m_page->lastSyncAt(), std::optional<QDateTime>(pulled));
    }

    void syncFailureIsTold()
    {
        addFarm("F1", "Boa Vista");
        m_fx->server.onJson("GET", "/sync/pull/", 500, "{}");
        startPage();
        m_page->chooseFarm(QStringLiteral("F1"));
        QSignalSpy shown(snack(), &SnackBar::messageShown);
        // Calls the sync directly and waits for its end, failure included. The error must come out
        // as a message, and the controls must be free again afterwards.
        test::runTask(m_page->sync(true));
        QTRY_COMPARE(shown.last().first().toString(), QStringLiteral("Erro no servidor (500). Verifique deploy da API na VPS."));
        QVERIFY(!m_page->isSyncing());
        QVERIFY(menuAction("syncAction")->isEnabled());
    }

    void sendDoesNothingWhileAnySyncRuns()
    {
        addFarm("F1", "Boa Vista");
        db()->enqueue(QDateTime::currentDateTimeUtc(), "cattle", "x", QString("F1"), "update", Json::object());
        test::ScriptedAnswer slow;
        slow.body = R"([{"id":"F1","name":"Boa Vista"}])";
        // The delay keeps the first sync busy long enough for the click on the send button to fall
        // inside it.
        slow.delayMs = 300;
        m_fx->server.on("GET", "/farms/", slow);
        // Sending the waiting change fails on purpose, so it stays in the queue and the banner
        // with its send button is still there for the second click.
        m_fx->server.onJson("PATCH", "/cattle/x/", 500, "{}");
        m_fx->server.onJson("GET", "/sync/pull/", 200, R"({"farm_id":"F1"})");
        startPage();
        QTRY_VERIFY(find<QWidget>("pendingBanner")->isVisible());
        // Another sync of the application (the shell's) runs.
        auto other = m_fx->services->syncRepository()->syncAll(false);
        QVERIFY(sync::SyncRepository::isRunning());
        QTest::mouseClick(find<QPushButton>("sendButton"), Qt::LeftButton);
        // The click has no effect at all: the page starts nothing of its own and does not wait for
        // the other sync either. One request for the farms, counted below, confirms it.
        QVERIFY(!m_page->isSyncing());
        test::runTask(std::move(other));
        QCOMPARE(m_fx->server.count("GET", "/farms/"), 1); // no second sync was queued
        QVERIFY(!sync::SyncRepository::isRunning());
        // Afterwards "Enviar" syncs every farm.
        QSignalSpy done(m_page, &CattleListPage::syncFinished);
        QTest::mouseClick(find<QPushButton>("sendButton"), Qt::LeftButton);
        QVERIFY(m_page->isSyncing());
        QVERIFY(done.wait(5000));
        // Each sync of all farms asks for their list once, so the second request belongs to the
        // click made after the first sync had ended.
        QCOMPARE(m_fx->server.count("GET", "/farms/"), 2);
    }

    void liveFailureOffersARetry()
    {
        // Signing out first lets go of the database file, which is then replaced by a folder of
        // the same name. Opening it fails, and it does so on any machine without changing access
        // rights.
        test::runTask(m_fx->services->sessionService().logout());
        // A folder where the database file should be: nothing can be read.
        const QString file = LocalDatabase::currentDatabaseFile();
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file));
        startPage();
        QVERIFY(m_page->liveError().has_value());
        QVERIFY(find<QWidget>("herdRetryButton")->isVisible());
        // The spinner must be gone: an error that left it turning would look like a herd still
        // loading.
        QVERIFY(!find<QWidget>("listSpinner")->isVisible());
        QVERIFY(find<QLabel>("listErrorText")->text().startsWith(QStringLiteral("Não foi possível ler o rebanho")));
        QVERIFY(find<QWidget>("metaErrorBar")->isVisible());

        QVERIFY(QDir(file).removeRecursively());
        // Signing in again provides a new database, and the page reads it without a click on the
        // retry button. retryReadsAgain() covers the way by the buttons.
        test::runTask(m_fx->services->sessionService().bindLoggedInUser(QStringLiteral("ana")));
        QTRY_VERIFY(!m_page->liveError().has_value()); // a new database: read again
        QVERIFY(!find<QWidget>("metaErrorBar")->isVisible());
        QVERIFY(find<QLabel>("emptyText")->isVisible());
    }

    void retryReadsAgain()
    {
        test::runTask(m_fx->services->sessionService().logout());
        const QString file = LocalDatabase::currentDatabaseFile();
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file));
        startPage();
        QVERIFY(m_page->liveError().has_value());
        QVERIFY(m_page->metaError().has_value());
        QVERIFY(QDir(file).removeRecursively());
        // Each read is made again from its own button.
        QTest::mouseClick(find<QPushButton>("metaRetryButton"), Qt::LeftButton);
        // The herd and the sync data are read apart from each other and fail apart. Repeating the
        // one leaves the error of the other standing until its own button is pressed.
        QVERIFY(!m_page->metaError().has_value());
        QVERIFY(!find<QWidget>("metaErrorBar")->isVisible());
        QVERIFY(m_page->liveError().has_value());
        QTest::mouseClick(find<QPushButton>("herdRetryButton"), Qt::LeftButton);
        QTRY_VERIFY(!m_page->liveError().has_value());
        QVERIFY(find<QLabel>("emptyText")->isVisible());
    }

    void signOutGoesThroughTheShell()
    {
        m_fx->server.onJson("GET", "/farms/", 200, R"([{"id":"F1","name":"Boa Vista"}])");
        m_fx->server.onJson("GET", "/sync/pull/", 200, R"({"server_time":"2026-01-01T00:00:00Z"})");
        m_host = std::make_unique<QWidget>();
        new SnackBar(m_host.get());
        int loggedOut = 0;
        auto *shell = new FarmShell(*m_fx->services, [&loggedOut] { ++loggedOut; });
        auto *stack = new PageStack(shell, m_host.get());
        m_host->resize(1200, 800);
        stack->resize(1200, 800);
        m_host->show();
        QSignalSpy started(shell, &FarmShell::initialSyncFinished);
        QVERIFY(started.wait(5000));
        // Goes to the herd by the shell's own method. startShellPage() does it with a click on the
        // navigation, which matters there for where the keyboard ends up.
        shell->go(FarmShell::Herd);
        auto *page = qobject_cast<CattleListPage *>(shell->page(FarmShell::Herd));
        QVERIFY(page);
        QTRY_VERIFY(page->hasDelivered());
        QVERIFY(LocalDatabase::isOpen());
        // The sign-out is chosen in the menu of the list but is carried out by the shell, so the
        // counter of the shell's callback is what has to rise.
        page->findChild<QMenu *>("moreMenu")->findChild<QAction *>("logoutAction")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(loggedOut, 1, 5000);
        // The shell's sign-out: credentials cleared and the database closed.
        QVERIFY(!m_fx->secure->values.contains(TokenStore::kAccessKey));
        QVERIFY(!LocalDatabase::isOpen());
        QCOMPARE(m_fx->services->activeFarmId().value(), std::nullopt);
    }

    void grabs_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("name");
        // One width for each form of the page: two with the table, of which 900 is below the least
        // width it is laid out for, and two with the cards.
        QTest::newRow("wide") << 1280 << "cattle_list_wide";
        QTest::newRow("narrow table") << 900 << "cattle_list_narrow_table";
        QTest::newRow("compact") << 590 << "cattle_list_compact";
        QTest::newRow("compact, narrowest") << 420 << "cattle_list_compact_420";
    }

    // Saves pictures to look at and fails when one cannot be written; it does not compare them.
    // The order of the steps matters, since each picture builds on the state the last one left.
    void grabs()
    {
        QFETCH(int, width);
        QFETCH(QString, name);
        addFarm("F1", "Boa Vista");
        addFarm("F2", "Fazenda Santa Maria do Rio Claro");
        db()->upsertModule(ModulesCompanion{.id = "M1", .farmId = "F1", .name = "Norte"});
        db()->upsertPaddock(PaddocksCompanion{.id = "P1", .moduleId = "M1", .farmId = "F1", .name = "Piquete da Sede",
                                              .moduleName = "Norte"});
        for (int i = 0; i < 40; ++i) {
            const QString id = QStringLiteral("a%1").arg(i);
            // The remainders spread the gaps over the herd so that full and empty cells mix: with
            // i = 0 the animal is in F2, without name, branding, weight and paddock, and still to
            // be sent. Times rise with i, so a39 is in row 0.
            db()->upsertCattle(CattleCompanion{
                .id = id,
                .farmId = i % 3 ? "F1" : "F2",
                .uid = QStringLiteral("BR-100000%1").arg(1200 + i),
                .name = i % 4 ? QStringLiteral("Animal de nome comprido %1").arg(i) : QString(),
                .electronicTag = QStringLiteral("98200012345%1").arg(i),
                .visualTagLeft = QStringLiteral("K%1").arg(100 + i),
                .visualTagRight = i % 2 ? QStringLiteral("B%1").arg(i) : QString(),
                .branding = i % 5 ? QStringLiteral("XB") : QString(),
                .sex = i % 2 ? "M" : "F",
                .currentWeightKg = i % 6 ? std::optional<double>(250.0 + i * 3.25) : std::nullopt,
                .currentPaddockId = i % 3 ? std::optional<QString>("P1") : std::nullopt,
                .paddockName = i % 3 ? std::optional<QString>("Piquete da Sede") : std::nullopt,
                .moduleName = i % 3 ? std::optional<QString>("Norte") : std::nullopt,
                .mapLotId = i % 4 == 1 ? std::optional<QString>("f3a9c2d1-7788") : std::nullopt,
                .updatedAt = QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC).addSecs(i),
                .dirty = i % 7 == 0});
        }
        db()->setSyncMeta("F1", QDateTime(QDate(2025, 2, 3), QTime(14, 5), Qt::UTC), false);
        for (int i = 0; i < 3; ++i)
            db()->enqueue(QDateTime::currentDateTimeUtc(), "cattle", "x", QString("F1"), "update", Json::object());
        startPage(width, 800);
        QTRY_VERIFY(find<QWidget>("pendingBanner")->isVisible());
        // Read again on request, so that the sync time is sure to be on the first picture.
        QVERIFY(m_page->loadMeta()); // the sync time written above
        QVERIFY(test::saveGrab(*m_host, name + QStringLiteral("_none_selected")));
        clickRow(0);
        clickRow(2);
        // The clicks above went to the table, which is hidden in this form. The selection is
        // emptied and made anew with a tap on a card, so the picture shows one selected card.
        if (m_page->isCompact()) {
            auto *cards = find<CattleCardView>("cattleCards");
            m_page->findChild<QPushButton *>("clearSelectionButton")->click();
            QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, cards->visualRect(m_page->model()->index(1, 0)).center());
        }
        QVERIFY(test::saveGrab(*m_host, name));
        QTest::mouseClick(find<QPushButton>("filtersButton"), Qt::LeftButton);
        QVERIFY(test::saveGrab(*m_host, name + QStringLiteral("_filters")));
        m_page->openRecord(m_page->model()->idAt(1));
        QVERIFY(test::saveGrab(*m_host, name + QStringLiteral("_record")));
        BoviraTheme::apply(*qApp, Brightness::Dark);
        // The panel was left open before the record was shown, so returning to the list gives the
        // dark picture with the filters.
        m_page->setTab(CattleListPage::ListTab);
        QVERIFY(test::saveGrab(*m_host, name + QStringLiteral("_dark_filters")));
        // Dark, the panel closed and the list scrolled into view, with the
        // keyboard on a row.
        QTest::mouseClick(find<QPushButton>("filtersButton"), Qt::LeftButton);
        shownView()->setFocus();
        // Sets the current row first, then moves it by a key: the ring appears when the keyboard
        // is used, not when the row is set by code.
        shownView()->setCurrentIndex(m_page->model()->index(1, 0));
        QTest::keyClick(shownView(), Qt::Key_Down);
        // Puts the filter card at the upper edge of the page, so that the list below it fills most
        // of the picture.
        find<QScrollArea>("listTabScroll")->verticalScrollBar()->setValue(
            find<QWidget>("filterCard")->mapTo(find<QScrollArea>("listTabScroll")->widget(), QPoint(0, 0)).y());
        QVERIFY(test::saveGrab(*m_host, name + QStringLiteral("_dark")));
        // The light theme comes back here for the last picture as well as for the tests that
        // follow.
        BoviraTheme::apply(*qApp, Brightness::Light);
        QVERIFY(test::saveGrab(*m_host, name + QStringLiteral("_scrolled")));
    }
};

// Makes the application object and runs the slots. The test class stands in this source file and
// has Q_OBJECT, so the code moc writes for it must be included after the class.
QTEST_MAIN(TestCattleListPage)
#include "tst_cattle_list_page.moc"
