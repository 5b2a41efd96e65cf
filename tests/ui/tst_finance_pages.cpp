/*
 * Drives the purchase and sale page, the finance home and the history through real widgets, with
 * mouse and key events, and checks both the texts on screen and the rows left in the local
 * database. A test stores farms, animals and transactions through m_db, opens a page with openTx,
 * openHome or openHistory, acts on named controls, then reads the page or the tables again. init()
 * and cleanup() give each test run its own clock, fixture and database handle, so no rows or
 * messages are handed on through the members. Pages work over later turns of the event loop, so a
 * signal spy has to exist before the action whose end it waits for. Rows go in before the page
 * opens, except where a test checks that a page reads again.
 */
#include "config/bovira_theme.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "support/app_fixture.h"
#include "support/clipped_text.h"
#include "ui/widgets/elided_label.h"
#include "support/find_child.h"
#include "support/fixed_clock.h"
#include "support/grab.h"
#include "support/run_task.h"
#include "ui/finance_entry_list.h"
#include "ui/finance_history_page.h"
#include "ui/finance_home_page.h"
#include "ui/finance_tx_lines.h"
#include "ui/finance_tx_page.h"
#include "ui/page_routes.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/snack_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QHelpEvent>
#include <QScopeGuard>
#include <QToolTip>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

using namespace bovira;

namespace {

// The instant given to the fixed clock, and the base for the stored updatedAt and createdAt times.
// A purchase saved in a test is expected to carry the date 2024-07-15, so moving this value breaks
// that comparison and the tests that rely on rows dated before or after it.
const QDateTime kNow(QDate(2024, 7, 15), QTime(12, 0), Qt::UTC);
// The space between "R$" and the figure is U+00A0, which keeps the two on one line. String
// comparison is exact, so an expected text typed with an ordinary space would not match.
const QString kNbsp = QString(QChar(0x00A0));

// Takes the figure already formatted: brl("4.505,00") is "R$", the no-break space, then
// "4.505,00". Nothing is rounded or grouped here, so the caller writes the separators the page
// should show.
QString brl(const QString &amount)
{
    return QStringLiteral("R$") + kNbsp + amount;
}

// Keeps the order of the lines and takes in unticked ones too, so a comparison with an expected
// list checks the order as well as the members.
QStringList uidsOf(const QList<finance::TxLineInput> &lines)
{
    QStringList uids;
    for (const finance::TxLineInput &line : lines)
        uids << line.cattle.uid;
    return uids;
}

// Joins the weights into one string that a data row can state briefly, such as "450 300 none". A
// line without a weight gives "none", which sets it apart from a weight of 0.
QString weightsOf(const QList<finance::TxLineInput> &lines)
{
    QStringList weights;
    for (const finance::TxLineInput &line : lines)
        weights << (line.weightKg ? QString::number(*line.weightKg) : QStringLiteral("none"));
    return weights.join(QLatin1Char(' '));
}

// Picks the titles of one kind out of a list that mixes transactions and expenses, in list order.
// A kind with no entries gives an empty list.
QStringList titlesOf(const FinanceEntryList *list, FinanceEntry::Kind kind)
{
    QStringList titles;
    for (const FinanceEntry &entry : list->entries().entries()) {
        if (entry.kind == kind)
            titles << entry.title;
    }
    return titles;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot with a matching _data slot runs once per row
// of it, with init() before and cleanup() after each run. The helpers above the slots are plain
// methods. A QVERIFY that fails inside a helper returns from that helper alone, so the calling
// test goes on to its next line unless it checks for itself.
class TestFinancePages : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::FixedClock> m_clock;
    // Holds the services that the pages take by reference, so it has to outlive each page.
    // cleanup() therefore deletes the host first.
    std::unique_ptr<test::AppFixture> m_fx;
    std::shared_ptr<db::AppDatabase> m_db;
    // Owns the snack bar, the page stack and, through the stack, the pages. Resetting it ends them
    // all, after which m_snack and m_stack point at nothing valid until makeHost() sets them
    // again.
    std::unique_ptr<QWidget> m_host;
    SnackBar *m_snack = nullptr;
    PageStack *m_stack = nullptr;
    // The page pointers are QPointers because pages can be deleted while a test runs, by the stack
    // or with the host. They then turn null instead of dangling, and a test can ask whether a page
    // still exists.
    QPointer<FinanceHomePage> m_home;
    QPointer<FinanceTxPage> m_tx;
    QPointer<FinanceHistoryPage> m_history;
    // Texts the snack bar has shown, oldest first, collected from its signal. A test can thus
    // check a message after it has gone from the screen.
    QStringList m_messages;
    QStringList m_requests; // the farm pages the home asked for ("expense F2")

    // ---- stored rows ---------------------------------------------------------------

    void storeFarm(const QString &id, const QString &name, const QString &role)
    {
        m_db->upsertFarm(db::FarmsCompanion{.id = id, .name = name, .myRole = role});
    }

    // Stored newest first in the order of `rank` (0 newest).
    void storeAnimal(const QString &id, const QString &farm, const QString &uid, const QString &status, int rank,
                     std::optional<double> current, std::optional<double> acquisition = std::nullopt,
                     const QString &name = {})
    {
        // Only the fields set here are given to the upsert. An animal without a current weight,
        // such as a2, leaves the field as nullopt, which is what makes the page fall back to the
        // weight at entry.
        db::CattleCompanion animal{.id = id, .farmId = farm, .uid = uid, .name = name};
        animal.status = status;
        animal.currentWeightKg = current;
        animal.acquisitionWeightKg = acquisition;
        // Each step of rank makes the row a minute older: rank 0 is 12:00 and rank 5 is 11:55.
        // Distinct times give the herd list one definite order, on which the row numbers in the
        // tests depend.
        animal.updatedAt = std::optional<QDateTime>(kNow.addSecs(-60 * rank));
        m_db->upsertCattle(animal);
    }

    // Boa Vista (manager) with six animals of every kind, Santa Fé (owner),
    // and two farms whose roles may not keep finance.
    void storeFarmsAndHerd()
    {
        // Two farms pass the finance check and two do not: "viewer" is another role, and "Owner"
        // differs from "owner" by its capital letter alone.
        storeFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"), QStringLiteral("manager"));
        storeFarm(QStringLiteral("F2"), QStringLiteral("Santa Fé"), QStringLiteral("owner"));
        storeFarm(QStringLiteral("F3"), QStringLiteral("Alheia"), QStringLiteral("viewer"));
        storeFarm(QStringLiteral("F4"), QStringLiteral("Aurora"), QStringLiteral("Owner"));
        // The weights cover each case of the fallback: a1 has both, so 450 wins over 400; a2 has
        // just the entry weight of 300; a6 has neither and stays without one. The statuses cover
        // active, sold, dead and excluded.
        storeAnimal("a1", "F1", "BR-001", "active", 0, 450.0, 400.0, QStringLiteral("Mimosa"));
        storeAnimal("a2", "F1", "BR-002", "active", 1, std::nullopt, 300.0);
        storeAnimal("a3", "F1", "BR-003", "sold", 2, 380.0);
        storeAnimal("a4", "F1", "BR-004", "dead", 3, 200.0, 150.0);
        storeAnimal("a5", "F1", "BR-005", "excluded", 4, 500.0);
        storeAnimal("a6", "F1", "BR-006", "active", 5, std::nullopt);
    }

    void storeTransaction(const QString &id, const QString &farm, const QString &type, const QString &date,
                          double total, const QString &counterparty = {}, int createdRank = 0)
    {
        // The date is a plain ISO text, which sorts by day. The rank moves createdAt back by one
        // second a step; rows stored with the default rank share one creation time, so tests that
        // check order give them different dates.
        db::LivestockTransactionsCompanion tx{.id = id, .farmId = farm, .type = type, .occurredAt = date};
        tx.counterparty = counterparty;
        tx.totalAmount = total;
        tx.createdAt = std::optional<QDateTime>(kNow.addSecs(-createdRank));
        m_db->upsertLivestockTx(tx);
    }

    void storeExpense(const QString &id, const QString &farm, const QString &category, const QString &date,
                      double amount)
    {
        db::FarmExpensesCompanion expense{.id = id, .farmId = farm, .category = category};
        expense.amount = amount;
        expense.expenseDate = date;
        m_db->upsertFarmExpense(expense);
    }

    // ---- hosts ---------------------------------------------------------------------

    // A window with the lasting snack bar, as the root gives one.
    void makeHost(QWidget *base, const QSize &size)
    {
        // The host has to exist first because the snack bar is created as its child. The stack
        // starts without a parent and is taken over by the host when the layout adds it.
        m_host = std::make_unique<QWidget>();
        m_snack = new SnackBar(m_host.get());
        // A tick of one millisecond lets messages run out quickly, so a test need not wait for one
        // to pass before the next. The refused save test sets a longer tick for its picture.
        m_snack->setTick(std::chrono::milliseconds(1));
        // Connected before the window shows, so a message given while a page starts up is recorded
        // too.
        connect(m_snack, &SnackBar::messageShown, this, [this](const QString &text) { m_messages << text; });
        m_stack = new PageStack(base);
        auto *layout = new QVBoxLayout(m_host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_stack);
        m_host->resize(size);
        // Shown after resizing, so the first layout is already made at the size under test. Tests
        // of narrow and wide windows rely on this.
        m_host->show();
    }

    // Opens the purchase page, or the sale page when sale is true, and returns once the page
    // reports that it has started. The farm is a wish: the page may settle on another one, which
    // the tests read back with farm().
    void openTx(bool sale, const std::optional<QString> &farm, const QSize &size = QSize(900, 1400))
    {
        m_tx = new FinanceTxPage(*m_fx->services, sale, farm);
        // The spy is made before the host shows the page. wait() needs a signal that comes while
        // it runs, so the page has to finish starting in a later turn of the event loop, not
        // inside its constructor.
        QSignalSpy booted(m_tx.data(), &FinanceTxPage::booted);
        makeHost(m_tx, size);
        QVERIFY(booted.wait(5000));
    }

    // The application's ways out of the home, with each request for a farm
    // page written down.
    FinanceHomePage::Actions homeActions()
    {
        // The lambda reads m_stack at the time of a click. It cannot take the pointer now, because
        // openHome() builds the page, and with it these actions, before makeHost() creates the
        // stack.
        const PageRoutes routes(*m_fx->services, [this] { return m_stack; });
        FinanceHomePage::Actions actions = routes.finance();
        // Wraps a way out so that it first notes its name and the farm, as in "expense F2", and
        // then opens the page as usual. The note is thus there even if the page itself should fail
        // to open.
        const auto recorded = [this](const char *name, std::function<QWidget *(const QString &)> way) {
            return [this, name, way = std::move(way)](const QString &farmId) {
                m_requests << QLatin1String(name) + QLatin1Char(' ') + farmId;
                return way(farmId);
            };
        };
        // Just these four farm pages are recorded. Purchase, sale and history keep their plain
        // actions, and their tests look at the page on top of the stack instead.
        actions.openExpense = recorded("expense", actions.openExpense);
        actions.openDailyCost = recorded("dailyCost", actions.openDailyCost);
        actions.openSeason = recorded("season", actions.openSeason);
        actions.openCocho = recorded("cocho", actions.openCocho);
        return actions;
    }

    void openHome(const QSize &size = QSize(1000, 1300))
    {
        m_home = new FinanceHomePage(*m_fx->services, homeActions());
        QSignalSpy loaded(m_home.data(), &FinanceHomePage::loaded);
        makeHost(m_home, size);
        // The load may end while the host is being shown or in a later turn. Checking the spy
        // first covers the early case, in which wait() would sit out its five seconds for a second
        // signal.
        QVERIFY(!loaded.isEmpty() || loaded.wait(5000));
    }

    // Opens the history of farm F1. With an id the page starts on that transaction; with nullopt
    // it starts with no detail shown.
    void openHistory(const std::optional<QString> &transactionId, const QSize &size = QSize(800, 1600))
    {
        m_history = new FinanceHistoryPage(*m_fx->services, QStringLiteral("F1"), transactionId);
        QSignalSpy loaded(m_history.data(), &FinanceHistoryPage::loaded);
        makeHost(m_history, size);
        QVERIFY(!loaded.isEmpty() || loaded.wait(5000));
    }

    // ---- driving the purchase and sale page ----------------------------------------

    template <typename T>
    T *control(QWidget *root, const char *name)
    {
        // Finds a control by type and object name below root. A missing control ends the whole
        // test program through qFatal, because this returns a value and so cannot use QVERIFY;
        // callers may use the result without a null check.
        T *found = test::child<T>(root, name);
        if (!found)
            qFatal("no control %s", name);
        return found;
    }

    // Picks the item with this text from the drop-down's list, as the user does.
    void choose(QWidget *root, const char *name, const QString &itemText)
    {
        auto *box = control<QComboBox>(root, name);
        // findText matches the whole text with its case by default, so the item has to be given
        // exactly as it shows, for instance "Lote 1 (0)".
        const int index = box->findText(itemText);
        QVERIFY2(index >= 0, qPrintable(itemText));
        // The list is opened and clicked, not set through setCurrentIndex(), since QComboBox sends
        // activated() for a choice by the user alone. The waits on the view's visibility cover a
        // popup that opens or closes with a delay.
        box->showPopup();
        QAbstractItemView *view = box->view();
        QTRY_VERIFY(view->isVisible());
        const QModelIndex item = view->model()->index(index, box->modelColumn());
        view->scrollTo(item);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
        QTRY_VERIFY(!view->isVisible());
        // Confirms that the click landed on the wanted item. Without it, a click that merely
        // closed the list would show up later as a wrong figure.
        QCOMPARE(box->currentIndex(), index);
    }

    // Replaces the field's text key by key, so the page receives the same edit signals as from a
    // user, one change per character. An empty text leaves the field cleared, which several tests
    // use to take a price or a yield away.
    void type(QWidget *root, const char *name, const QString &text)
    {
        auto *edit = control<QLineEdit>(root, name);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // Clicks the segment that stands for a value such as "defined" or "equal", not for its visible
    // label. The null check comes first so that an unknown value fails the test at this point.
    void pickSegment(QWidget *root, const char *choice, const QString &value)
    {
        QAbstractButton *segment = control<SegmentedChoice>(root, choice)->segment(value);
        QVERIFY(segment);
        QTest::mouseClick(segment, Qt::LeftButton);
    }

    void click(QWidget *root, const char *name)
    {
        auto *button = control<QAbstractButton>(root, name);
        // A disabled button swallows the click without a word, and the test would then fail much
        // later on a missing result. Checking here names the button instead.
        QVERIFY2(button->isVisible() && button->isEnabled(), name);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void loadHerd()
    {
        // The spy stands before the click so that no signal is lost. On return the lines are in
        // the model, and the tests that use this helper go on to read them at once.
        QSignalSpy loaded(m_tx.data(), &FinanceTxPage::linesLoaded);
        click(m_tx, "loadManualButton");
        QVERIFY(!loaded.isEmpty() || loaded.wait(5000));
    }

    // Ticks or unticks a line by a click on its box.
    void toggleLine(int row)
    {
        // The click goes to the viewport at the middle of the check cell. scrollTo() comes before
        // visualRect(), since scrolling moves the rectangle that the click aims at.
        FinanceTxLinesView *view = m_tx->lineView();
        const QModelIndex index = view->model()->index(row, FinanceTxLinesModel::CheckColumn);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }

    // Types into a line's weight or custom amount field after a click on it.
    void typeInLine(int row, int column, const QString &text)
    {
        // No Enter or change of focus follows the typing. The tests compare the line and the total
        // straight after this call, so each keystroke has to reach the model while the field is
        // still open.
        FinanceTxLinesView *view = m_tx->lineView();
        const QModelIndex index = view->model()->index(row, column);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->fieldRect(row, column).center());
        QLineEdit *editor = nullptr;
        // The editor may appear some turns after the click, so it is looked up again until it is
        // there. The assignment inside the condition keeps the pointer for the typing below.
        QTRY_VERIFY((editor = openEditor(view)) != nullptr);
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, text);
    }

    QLineEdit *openEditor(QAbstractItemView *view)
    {
        // Hidden edits are passed over, so an editor that was closed but still waits for deletion
        // does not count as open. With none visible the result is null, which the tests use to
        // check that the typing has ended.
        for (QLineEdit *edit : view->viewport()->findChildren<QLineEdit *>()) {
            if (edit->isVisible())
                return edit;
        }
        return nullptr;
    }

    QString subtitle(int row) const
    {
        // Reads the second text of a line from the model, such as "Calc. … · efetivo …", where the
        // first amount is the computed one and the second is the one that counts in the total.
        return m_tx->lineModel()
            .index(row, FinanceTxLinesModel::AnimalColumn)
            .data(FinanceTxLinesModel::SubtitleRole)
            .toString();
    }

    QString totalText()
    {
        // The total field shows a decimal comma but no thousands separator, "7505,00", unlike the
        // amounts in the line subtitles, "4.505,00". Expected texts have to follow the form of the
        // place they are read from.
        return control<QLineEdit>(m_tx, "total")->text();
    }

    // Saves and waits for the end; true when the page closed as saved.
    bool saveAndWait()
    {
        // Both spies are set up before the click, as the page may be gone by the time they are
        // read. The result is the bool sent with closed: false covers a refused save, where closed
        // is not sent, as well as a save that did not end in five seconds.
        QSignalSpy closed(m_tx.data(), &FinanceTxPage::closed);
        QSignalSpy finished(m_tx.data(), &FinanceTxPage::saveFinished);
        click(m_tx, "saveButton");
        if (finished.isEmpty() && !finished.wait(5000))
            return false;
        return !closed.isEmpty() && closed.first().first().toBool();
    }

private Q_SLOTS:
    // Runs once before the tests. The tests that switch to the dark theme put this light one back
    // through a scope guard, so the order of the tests does not change the fonts and colours.
    void initTestCase() { BoviraTheme::apply(*qApp, Brightness::Light); }

    void init()
    {
        // The clock is set before the fixture is built, so whatever the fixture starts already
        // sees the fixed time.
        m_clock = std::make_unique<test::FixedClock>(kNow);
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        m_fx->storeSession(QStringLiteral("access-ana"), QStringLiteral("ana"));
        // Opens the local database of the same user as the session stored above. Rows written
        // through m_db are therefore the ones the pages find for the signed-in user.
        m_db = test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
        m_messages.clear();
        m_requests.clear();
    }

    void cleanup()
    {
        // The members go in the reverse order of init(). The pages hold a reference to the
        // fixture's services, so they are deleted before it; the database handle is let go before
        // the fixture, and the clock stays until last.
        m_host.reset(); // deletes the pages
        m_db.reset();
        m_fx.reset();
        m_clock.reset();
    }

    // ---- purchase and sale: the lines ----------------------------------------------

    void herdListKeepsTheAnimalsOfTheKind_data()
    {
        QTest::addColumn<bool>("sale");
        QTest::addColumn<QStringList>("uids");
        QTest::addColumn<QString>("weights");
        // Of the six stored animals a sale lists the three active ones. A purchase adds the sold
        // and the dead one and leaves out just BR-005, which is excluded. BR-004 shows its current
        // 200 kg, not the 150 kg at entry.
        QTest::newRow("sale: active only") << true << QStringList{"BR-001", "BR-002", "BR-006"} << "450 300 none";
        QTest::newRow("purchase: all but excluded")
            << false << QStringList{"BR-001", "BR-002", "BR-003", "BR-004", "BR-006"} << "450 300 380 200 none";
    }

    void herdListKeepsTheAnimalsOfTheKind()
    {
        QFETCH(bool, sale);
        QFETCH(QStringList, uids);
        QFETCH(QString, weights);
        storeFarmsAndHerd();
        openTx(sale, QStringLiteral("F1"));
        QCOMPARE(m_tx->state(), FinanceTxPage::State::Shown);
        QVERIFY(control<QLabel>(m_tx, "linesHint")->isVisible());
        loadHerd();
        QCOMPARE(uidsOf(m_tx->lines()), uids);
        // The current weight, else the weight at entry.
        QCOMPARE(weightsOf(m_tx->lines()), weights);
        for (const finance::TxLineInput &line : m_tx->lines())
            QVERIFY(line.selected);
        QVERIFY(!control<QLabel>(m_tx, "linesHint")->isVisible());
        QVERIFY(m_tx->lineView()->isVisible());
        // The uid and the name as the line's title.
        QCOMPARE(m_tx->lineModel().index(0, FinanceTxLinesModel::AnimalColumn).data().toString(),
                 QStringLiteral("BR-001 · Mimosa"));
        QCOMPARE(m_tx->lineModel().index(0, FinanceTxLinesModel::WeightColumn).data().toString(), QStringLiteral("450"));
        // BR-006 is the last line of both kinds and has no weight at all. Its cell has to be
        // empty, not "0", since a missing weight is not a weight of zero.
        QCOMPARE(m_tx->lineModel().index(uids.size() - 1, FinanceTxLinesModel::WeightColumn).data().toString(), QString());
    }

    // The herd is read and made into lines over the turns after the click:
    // meanwhile the button is busy, the hint says the list is loading, and
    // nothing is saved.
    void herdLinesComeOverLaterTurns()
    {
        storeFarmsAndHerd();
        openTx(true, QStringLiteral("F1"));
        QSignalSpy loaded(m_tx.data(), &FinanceTxPage::linesLoaded);
        click(m_tx, "loadManualButton");
        // Still empty right after the click: the signal must not be sent from inside the click
        // handler. If loading were done in one go, the busy state checked below could not be seen.
        QVERIFY(loaded.isEmpty());
        QVERIFY(m_tx->isLoadingHerd());
        QVERIFY(control<ActionButton>(m_tx, "loadManualButton")->isBusy());
        QCOMPARE(control<QLabel>(m_tx, "linesHint")->text(), QStringLiteral("Carregando a lista de animais…"));
        QVERIFY(!control<QPushButton>(m_tx, "saveButton")->isEnabled());
        QSignalSpy saved(m_tx.data(), &FinanceTxPage::saveFinished);
        // Called directly because the disabled button would swallow a click. It shows that save()
        // itself refuses while the herd is loading, and does not lean on the button for that.
        m_tx->save();
        QVERIFY(saved.isEmpty());
        QVERIFY(!m_tx->isSaving());
        QVERIFY(loaded.wait(5000));
        QVERIFY(!m_tx->isLoadingHerd());
        QCOMPARE(uidsOf(m_tx->lines()), (QStringList{"BR-001", "BR-002", "BR-006"}));
        QVERIFY(!control<ActionButton>(m_tx, "loadManualButton")->isBusy());
        QVERIFY(control<QPushButton>(m_tx, "saveButton")->isEnabled());
        QVERIFY(db::LocalDatabase::isOpen());
        // Looks in the table as well, since an unsent signal alone would not prove that no
        // transaction was written.
        QVERIFY(m_db->listLivestockTx(QStringLiteral("F1"), std::nullopt).isEmpty());
    }

    void previewFollowsEveryChange()
    {
        storeFarm(QStringLiteral("F2"), QStringLiteral("Santa Fé"), QStringLiteral("owner"));
        // b2 weighs 450.5 kg on purpose: the half kilo gives amounts with cents and arrobas that
        // do not come out even, so a change in the rounding shows in the totals.
        storeAnimal("b1", "F2", "B-1", "active", 0, 300.0);
        storeAnimal("b2", "F2", "B-2", "active", 1, 450.5);
        openTx(false, QStringLiteral("F2"));
        loadHerd();
        QCOMPARE(totalText(), QStringLiteral("0,00"));
        QVERIFY(control<QLineEdit>(m_tx, "total")->isReadOnly());

        choose(m_tx, "unitChoice", QStringLiteral("Por kg"));
        QCOMPARE(m_tx->pricingUnit(), QStringLiteral("kg"));
        type(m_tx, "unitPrice", QStringLiteral("10"));
        // 300 kg at 10 make 3000 and 450.5 kg make 4505, together 7505. With the second line
        // unticked 3000 are left, and at a price of 10.5 the two lines give 3150 + 4730.25 =
        // 7880.25.
        QCOMPARE(totalText(), QStringLiteral("7505,00"));
        QCOMPARE(subtitle(1), QStringLiteral("Calc. ") + brl("4.505,00") + QStringLiteral(" · efetivo ") + brl("4.505,00"));
        toggleLine(1);
        QVERIFY(!m_tx->lines().at(1).selected);
        QCOMPARE(totalText(), QStringLiteral("3000,00"));
        toggleLine(1);
        // A price with a decimal comma.
        type(m_tx, "unitPrice", QStringLiteral("10,5"));
        QCOMPARE(totalText(), QStringLiteral("7880,25"));
        // A price that does not read leaves the lines without amounts.
        type(m_tx, "unitPrice", QStringLiteral("1.234,56"));
        QCOMPARE(totalText(), QStringLiteral("0,00"));
        QCOMPARE(subtitle(0), QStringLiteral("Calc. — · efetivo —"));

        // By arroba: the yield field shows; emptied, it counts as 50.
        QVERIFY(!control<QWidget>(m_tx, "yieldField")->isVisible());
        choose(m_tx, "unitChoice", QStringLiteral("Por arroba (@)"));
        QVERIFY(control<QWidget>(m_tx, "yieldField")->isVisible());
        type(m_tx, "unitPrice", QStringLiteral("300"));
        type(m_tx, "yield", QStringLiteral("52"));
        // 300 kg: 156 kg of carcass, 10.4 @; 450.5 kg: 234.26 kg, 15.6173 @.
        QCOMPARE(totalText(), QStringLiteral("7805,19"));
        // 300 kg: 10 @; 450.5 kg: 15.0167 @.
        type(m_tx, "yield", QString());
        // 10 x 300 is 3000.00 and 15.0167 x 300 is 4505.01, which again shows the rounding to four
        // places. A yield that is not a number, as typed next, falls back to 50 just like an empty
        // one.
        QCOMPARE(totalText(), QStringLiteral("7505,01"));
        type(m_tx, "yield", QStringLiteral("abc"));
        QCOMPARE(totalText(), QStringLiteral("7505,01"));

        // A custom amount counts for its line, typed with a decimal comma.
        typeInLine(0, FinanceTxLinesModel::CustomColumn, QStringLiteral("2999,5"));
        QCOMPARE(m_tx->lines().at(0).customAmount, std::optional<double>(2999.5));
        // The custom 2999.50 takes the place of the computed 3000.00 in the sum: 2999.50 + 4505.01
        // = 7504.51. The subtitle still names both amounts.
        QCOMPARE(totalText(), QStringLiteral("7504,51"));
        QCOMPARE(subtitle(0), QStringLiteral("Calc. ") + brl("3.000,00") + QStringLiteral(" · efetivo ") + brl("2.999,50"));
        // A new weight prices its line again.
        typeInLine(1, FinanceTxLinesModel::WeightColumn, QStringLiteral("451"));
        QCOMPARE(m_tx->lines().at(1).weightKg, std::optional<double>(451.0));
        // 451 kg at a yield of 50 are 225.5 kg, or 15.0333 arrobas, which at 300 make 4509.99.
        // With the custom 2999.50 on the first line the total is 7509.49.
        QCOMPARE(totalText(), QStringLiteral("7509,49"));

        // The defined total keeps the custom amounts and the last preview;
        // back to the sum, they go.
        pickSegment(m_tx, "totalChoice", QStringLiteral("defined"));
        QVERIFY(!m_tx->isAutoTotal());
        QVERIFY(!control<QLineEdit>(m_tx, "total")->isReadOnly());
        QVERIFY(control<QWidget>(m_tx, "allocationChoiceField")->isVisible());
        QCOMPARE(totalText(), QStringLiteral("7509,49"));
        QCOMPARE(m_tx->lines().at(0).customAmount, std::optional<double>(2999.5));
        // With a defined total the price no longer drives the total field, so the figure stays.
        // The price is kept all the same and is used once the page goes back to the sum.
        type(m_tx, "unitPrice", QStringLiteral("1"));
        QCOMPARE(totalText(), QStringLiteral("7509,49"));
        pickSegment(m_tx, "totalChoice", QStringLiteral("auto"));
        QCOMPARE(m_tx->lines().at(0).customAmount, std::nullopt);
        QCOMPARE(m_tx->lineModel().index(0, FinanceTxLinesModel::CustomColumn).data().toString(), QString());
        // The custom amount is gone, while the price of 1, the weight of 451 and the yield
        // fallback of 50 still hold: 10.00 + 15.03 = 25.03.
        QCOMPARE(totalText(), QStringLiteral("25,03"));
    }

    void purchaseByArrobaWithCustomAmount()
    {
        storeFarmsAndHerd();
        openTx(false, QStringLiteral("F1"));
        QCOMPARE(control<QLabel>(m_tx, "pageTitle")->text(), QStringLiteral("Compra"));
        // The first label inside the field's wrapper is its caption. It is the supplier for a
        // purchase, and the sale status has no place on this page.
        QCOMPARE(control<QWidget>(m_tx, "counterpartyField")->findChild<QLabel *>()->text(),
                 QStringLiteral("Fornecedor"));
        QVERIFY(!control<QWidget>(m_tx, "saleStatusChoiceField")->isVisible());
        // The blanks around the name are typed on purpose. The stored counterparty is compared
        // without them further down, so the save has to trim the text.
        type(m_tx, "counterparty", QStringLiteral("  Fazenda Rio Claro "));
        loadHerd();
        // BR-001 (450 kg) and BR-002 (300 kg) stay ticked.
        for (int row : {2, 3, 4})
            toggleLine(row);
        choose(m_tx, "unitChoice", QStringLiteral("Por arroba (@)"));
        type(m_tx, "yield", QStringLiteral("52"));
        type(m_tx, "unitPrice", QStringLiteral("300"));
        QCOMPARE(subtitle(0), QStringLiteral("Calc. ") + brl("4.680,00") + QStringLiteral(" · efetivo ") + brl("4.680,00"));
        // 450 kg at 52 percent are 234 kg, 15.6 arrobas and 4680.00; 300 kg are 10.4 arrobas and
        // 3120.00. The custom 3000.50 then replaces the second amount, which makes 7680.50.
        QCOMPARE(totalText(), QStringLiteral("7800,00"));
        typeInLine(1, FinanceTxLinesModel::CustomColumn, QStringLiteral("3000,5"));
        QCOMPARE(subtitle(1), QStringLiteral("Calc. ") + brl("3.120,00") + QStringLiteral(" · efetivo ") + brl("3.000,50"));
        QCOMPARE(totalText(), QStringLiteral("7680,50"));
        type(m_tx, "document", QStringLiteral("GTA 123"));
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("finance_purchase_by_arroba")));

        QVERIFY(saveAndWait());
        QCOMPARE(m_messages.last(), QStringLiteral("Compra salva offline. Sincronize para enviar."));
        const QList<db::LivestockTxRow> stored = m_db->listLivestockTx(QStringLiteral("F1"));
        QCOMPARE(stored.size(), 1);
        const db::LivestockTxRow &tx = stored.first();
        QCOMPARE(tx.type, QStringLiteral("purchase"));
        QCOMPARE(tx.pricingUnit, QStringLiteral("arroba"));
        QCOMPARE(tx.unitPrice, std::optional<double>(300.0));
        QCOMPARE(tx.totalAmount, 7680.5);
        QCOMPARE(tx.counterparty, QStringLiteral("Fazenda Rio Claro"));
        QCOMPARE(tx.documentRef, QStringLiteral("GTA 123"));
        // The day comes from the fixed clock, as the test enters no date. The sale status of a
        // purchase has to stay empty.
        QCOMPARE(tx.occurredAt, QStringLiteral("2024-07-15"));
        QCOMPARE(tx.saleStatus, QString());
        const QList<db::LivestockTxItemRow> items = m_db->listLivestockTxItems(tx.id);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).cattleUid, QStringLiteral("BR-001"));
        QCOMPARE(items.at(0).amount, 4680.0);
        QCOMPARE(items.at(0).weightKg, std::optional<double>(450.0));
        QCOMPARE(items.at(1).cattleUid, QStringLiteral("BR-002"));
        QCOMPARE(items.at(1).amount, 3000.5);
        // Saving also writes to the animal itself: its purchase price becomes the amount that
        // counted for its line, here the custom one and not the computed 3120.00.
        QCOMPARE(m_db->getCattle(QStringLiteral("a2"))->purchasePrice, std::optional<double>(3000.5));
    }

    void saleWithDefinedTotalSplitProportionally()
    {
        storeFarmsAndHerd();
        openTx(true, QStringLiteral("F1"));
        QCOMPARE(control<QLabel>(m_tx, "pageTitle")->text(), QStringLiteral("Venda"));
        QCOMPARE(control<QPushButton>(m_tx, "saveButton")->text(), QStringLiteral("Salvar Venda"));
        loadHerd();
        QCOMPARE(uidsOf(m_tx->lines()), QStringList({"BR-001", "BR-002", "BR-006"}));
        // BR-006 has no stored weight, so it is given one by hand to take a share in the split by
        // weight.
        typeInLine(2, FinanceTxLinesModel::WeightColumn, QStringLiteral("250,5"));
        pickSegment(m_tx, "totalChoice", QStringLiteral("defined"));
        type(m_tx, "total", QStringLiteral("1000"));
        pickSegment(m_tx, "saleStatusChoice", QStringLiteral("sold_frigorifico"));
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("finance_sale_defined_total")));

        QVERIFY(saveAndWait());
        QCOMPARE(m_messages.last(), QStringLiteral("Venda salva offline. Sincronize para enviar."));
        const QList<db::LivestockTxRow> stored = m_db->listLivestockTx(QStringLiteral("F1"));
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().totalAmount, 1000.0);
        QCOMPARE(stored.first().saleStatus, QStringLiteral("sold_frigorifico"));
        // No price was typed, and the stored row has to say so with nullopt instead of a 0 that
        // would read as a real price.
        QCOMPARE(stored.first().unitPrice, std::nullopt);
        // 450, 300 and 250.5 kg of 1000.5 kg; the remainder on the last.
        QHash<QString, double> amounts;
        for (const db::LivestockTxItemRow &item : m_db->listLivestockTxItems(stored.first().id))
            amounts.insert(item.cattleUid, item.amount);
        // The split was left at its default, which goes by weight. 450 / 1000.5 x 1000 is 449.775,
        // rounded to 449.78, and 300 kg give 299.85; the last line gets 1000 - 449.78 - 299.85 =
        // 250.37, so the parts add up to the total exactly.
        QCOMPARE(amounts.value("BR-001"), 449.78);
        QCOMPARE(amounts.value("BR-002"), 299.85);
        QCOMPARE(amounts.value("BR-006"), 250.37);
        const std::optional<db::CattleRow> sold = m_db->getCattle(QStringLiteral("a1"));
        // The animal takes over the status picked for the sale, and its share of the total as the
        // sale price. Both writes belong to the same save as the transaction.
        QCOMPARE(sold->status, QStringLiteral("sold_frigorifico"));
        QCOMPARE(sold->salePrice, std::optional<double>(449.78));
    }

    void equalSplitAndATotalWithADecimalComma()
    {
        storeFarmsAndHerd();
        openTx(true, QStringLiteral("F1"));
        loadHerd();
        pickSegment(m_tx, "totalChoice", QStringLiteral("defined"));
        type(m_tx, "total", QStringLiteral("100,01"));
        // BR-006 has no weight here, which an equal split does not need.
        pickSegment(m_tx, "allocationChoice", QStringLiteral("equal"));
        QVERIFY(saveAndWait());
        const db::LivestockTxRow tx = m_db->listLivestockTx(QStringLiteral("F1")).first();
        QCOMPARE(tx.totalAmount, 100.01);
        QList<double> amounts;
        for (const db::LivestockTxItemRow &item : m_db->listLivestockTxItems(tx.id))
            amounts << item.amount;
        // 10001 cents do not divide by three: three times 3333 leaves two cents, which go to two
        // of the lines. The parts differ by a cent at most and add up to 100.01 again.
        QCOMPARE(amounts, QList<double>({33.33, 33.34, 33.34}));
    }

    void refusedSaveShowsWhy_data()
    {
        // The number picks the branch of the switch in the test below. The messages are compared
        // whole, including the amounts with a decimal point in the third row.
        QTest::addColumn<int>("scenario");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing ticked") << 0 << "Selecione ao menos um animal.";
        QTest::newRow("no unit price")
            << 1 << "Informe o preço da unidade ou um valor personalizado em todos os animais.";
        QTest::newRow("custom amounts above the total")
            << 2 << "A soma dos personalizados (1200.0) ultrapassa o total (1000.0).";
        QTest::newRow("no defined total") << 3 << "Informe o total definido.";
        QTest::newRow("role taken away") << 4 << "Sem permissão para lançar financeiro nesta fazenda.";
    }

    void refusedSaveShowsWhy()
    {
        QFETCH(int, scenario);
        QFETCH(QString, message);
        storeFarmsAndHerd();
        openTx(false, QStringLiteral("F1"));
        loadHerd();
        // Entered for all scenarios, so the page would save if nothing else were changed. Each
        // branch then breaks one thing, and the message can be traced to it.
        type(m_tx, "unitPrice", QStringLiteral("10"));
        switch (scenario) {
        case 0:
            for (int row = 0; row < m_tx->lineModel().rowCount(); ++row)
                toggleLine(row);
            break;
        case 1:
            choose(m_tx, "unitChoice", QStringLiteral("Por kg"));
            type(m_tx, "unitPrice", QString());
            break;
        case 2:
            pickSegment(m_tx, "totalChoice", QStringLiteral("defined"));
            // A custom 1200 against a total of 1000 would leave minus 200 for the other lines, so
            // the save has to refuse instead of splitting it.
            type(m_tx, "total", QStringLiteral("1000"));
            typeInLine(0, FinanceTxLinesModel::CustomColumn, QStringLiteral("1200"));
            break;
        case 3:
            pickSegment(m_tx, "totalChoice", QStringLiteral("defined"));
            // A word in place of a number counts as no total. It is expected to give the message
            // for a missing total, not a total of zero.
            type(m_tx, "total", QStringLiteral("mil"));
            break;
        case 4:
            // The role changes in the database after the page has opened with the old one. The
            // refusal shows that the save looks at the stored role again and does not trust what
            // the page read at the start.
            storeFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"), QStringLiteral("viewer"));
            break;
        }
        // Taken before the save, to check afterwards that a refusal leaves the list as it was.
        const QList<finance::TxLineInput> before = m_tx->lines();
        // The message stays on screen for the picture.
        if (scenario == 2)
            m_snack->setTick(std::chrono::milliseconds(1000));
        QVERIFY(!saveAndWait());
        QCOMPARE(m_messages.last(), message);
        // The page stays with everything entered, ready for another try.
        QVERIFY(m_tx);
        QVERIFY(!m_tx->isSaving());
        auto *save = control<QPushButton>(m_tx, "saveButton");
        QVERIFY(save->isEnabled());
        QCOMPARE(save->text(), QStringLiteral("Salvar Compra"));
        QCOMPARE(uidsOf(m_tx->lines()), uidsOf(before));
        QVERIFY(m_db->listLivestockTx(QStringLiteral("F1")).isEmpty());
        // The queue of changes waiting to be sent has to be empty too. An entry left there without
        // its transaction would go out at the next sync.
        QVERIFY(m_db->pendingQueue().isEmpty());
        if (scenario == 2)
            QVERIFY(test::saveGrab(*m_host, QStringLiteral("finance_refused_save")));
    }

    void saveWithoutFarmDoesNothing()
    {
        storeFarm(QStringLiteral("F3"), QStringLiteral("Alheia"), QStringLiteral("viewer"));
        openTx(false, std::nullopt);
        QCOMPARE(m_tx->farm(), std::nullopt);
        QSignalSpy finished(m_tx.data(), &FinanceTxPage::saveFinished);
        // runTask drives the save to its end, so the missing signal means that it ended without a
        // result, not that it is still on its way. With a viewer's farm alone the page has no farm
        // to save to.
        test::runTask(m_tx->save());
        QVERIFY(finished.isEmpty());
        QVERIFY(!m_tx->isSaving());
    }

    // ---- purchase and sale: a chute session --------------------------------------------

    void sessionListBuildsOneLinePerAnimal_data()
    {
        QTest::addColumn<bool>("sale");
        QTest::addColumn<QStringList>("uids");
        QTest::addColumn<QString>("weights");
        // BR-001 twice: its first place, its later weight; "412,5" read as
        // 412.5; a record without weight takes the current weight; an
        // unknown animal is left out; a sale leaves the sold one out.
        QTest::newRow("purchase") << false << QStringList{"BR-001", "BR-002", "BR-004", "BR-003"} << "440 412.5 200 380";
        QTest::newRow("sale") << true << QStringList{"BR-001", "BR-002", "BR-004"} << "440 412.5 200";
    }

    void sessionListBuildsOneLinePerAnimal()
    {
        QFETCH(bool, sale);
        QFETCH(QStringList, uids);
        QFETCH(QString, weights);
        storeFarmsAndHerd();
        m_db->upsertChuteSession(db::ChuteSessionsLocalCompanion{
            .id = QStringLiteral("s1"), .farmId = QStringLiteral("F1"), .name = QStringLiteral("Pesagem julho")});
        Json records = Json::array();
        // Writes one record in the form the server sends. The animal may be given as an id or as
        // an object with an id, and a null weight leaves the field out altogether instead of
        // sending null.
        const auto record = [&records](const char *id, const Json &cattle, const Json &weight) {
            Json item = Json::object();
            item["id"] = id;
            item["cattle"] = cattle;
            if (!weight.is_null())
                item["weight_kg"] = weight;
            records.push_back(item);
        };
        // r1 and r3 are the same animal, weighed at 430 and later at 440. The list keeps the place
        // of r1 and the weight of r3, so BR-001 comes first with 440.
        record("r1", "a1", 430);
        Json animal = Json::object();
        animal["id"] = "a2";
        record("r2", animal, "412,5");
        record("r3", "a1", 440);
        record("r4", "ghost", 100);
        // Built by hand because the helper has no cattle_id. With cattle null the page has to take
        // the id from that second field, and with no weight in the record it shows the stored 200
        // kg of a4.
        Json byId = Json::object();
        byId["id"] = "r5";
        byId["cattle"] = nullptr;
        byId["cattle_id"] = "a4";
        records.push_back(byId);
        record("r6", "a3", 380);
        Json answer = Json::object();
        answer["results"] = records;
        m_fx->server.onJson("GET", "/chute-sessions/s1/records/", 200, QByteArray::fromStdString(answer.dump()));

        openTx(sale, QStringLiteral("F1"));
        QCOMPARE(m_tx->sessions().size(), 1);
        pickSegment(m_tx, "sourceChoice", QStringLiteral("session"));
        QVERIFY(control<QWidget>(m_tx, "sessionField")->isVisible());
        QVERIFY(!control<QWidget>(m_tx, "loadManualButton")->isVisible());
        // Without a session chosen, the list asks for one.
        click(m_tx, "loadSessionButton");
        // value(0) gives an empty string while no message has come, so the comparison can be tried
        // again until one does; at(0) would stop on an empty list.
        QTRY_COMPARE(m_messages.value(0), QStringLiteral("Escolha a sessão de brete."));
        choose(m_tx, "sessionChoice", QStringLiteral("Pesagem julho (0)"));

        QSignalSpy loaded(m_tx.data(), &FinanceTxPage::linesLoaded);
        click(m_tx, "loadSessionButton");
        QVERIFY(loaded.wait(5000));
        QCOMPARE(uidsOf(m_tx->lines()), uids);
        QCOMPARE(weightsOf(m_tx->lines()), weights);
        QCOMPARE(m_tx->lineModel().index(1, FinanceTxLinesModel::WeightColumn).data().toString(),
                 QStringLiteral("412,5"));
        // One request in all, although the button was clicked twice: the click without a session
        // must not have asked the server.
        QCOMPARE(m_fx->server.count("GET", "/chute-sessions/s1/records/"), 1);
    }

    void sessionListFallsBackToTheLocalRecords_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // An error and an empty answer are treated alike. Both lead to the records kept on the
        // device.
        QTest::newRow("server error") << 500 << QByteArray("{}");
        QTest::newRow("no records on the server") << 200 << QByteArray("{\"results\": []}");
    }

    void sessionListFallsBackToTheLocalRecords()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        storeFarmsAndHerd();
        m_db->upsertChuteSession(db::ChuteSessionsLocalCompanion{
            .id = QStringLiteral("s1"), .farmId = QStringLiteral("F1"), .name = QStringLiteral("Lote 1")});
        // The two records weigh 455 and 320 kg, while the animals' own weights are 450 and 300.
        // The expected list can therefore tell a record's weight from the animal's.
        for (const auto &[id, cattle, sequence, weight] :
             {std::tuple{"k1", "a1", 1, 455.0}, std::tuple{"k2", "a2", 2, 320.0}}) {
            db::ChuteRecordsLocalCompanion row{.id = id, .sessionId = QStringLiteral("s1"), .cattleId = cattle};
            row.sequence = sequence;
            row.weightKg = weight;
            m_db->upsertChuteRecord(row);
        }
        m_fx->server.onJson("GET", "/chute-sessions/s1/records/", status, body);
        openTx(false, QStringLiteral("F1"));
        pickSegment(m_tx, "sourceChoice", QStringLiteral("session"));
        // The name ends in "(0)" although two records are stored above, so the number does not
        // come from counting the local records.
        choose(m_tx, "sessionChoice", QStringLiteral("Lote 1 (0)"));
        QSignalSpy loaded(m_tx.data(), &FinanceTxPage::linesLoaded);
        click(m_tx, "loadSessionButton");
        QVERIFY(loaded.wait(5000));
        // Highest sequence first; no error is shown.
        QCOMPARE(uidsOf(m_tx->lines()), QStringList({"BR-002", "BR-001"}));
        QCOMPARE(weightsOf(m_tx->lines()), QStringLiteral("320 455"));
        // Falling back is not a failure for the user, so even the error 500 leaves no message.
        QVERIFY(m_messages.isEmpty());
    }

    void sessionWithoutKnownAnimalsSaysSo()
    {
        storeFarmsAndHerd();
        m_db->upsertChuteSession(db::ChuteSessionsLocalCompanion{
            .id = QStringLiteral("s2"), .farmId = QStringLiteral("F1"), .name = QStringLiteral("Vazia")});
        // The one record names an animal that is not stored. The answer is not empty, so this is a
        // different case from a session without records: the page says that none of the animals is
        // on the device.
        m_fx->server.onJson("GET", "/chute-sessions/s2/records/", 200,
                            "{\"results\": [{\"id\": \"x\", \"cattle\": \"nobody\", \"weight_kg\": 300}]}");
        openTx(false, QStringLiteral("F1"));
        loadHerd();
        QCOMPARE(m_tx->lines().size(), 5);
        pickSegment(m_tx, "sourceChoice", QStringLiteral("session"));
        // Changing the source keeps the lines.
        QCOMPARE(m_tx->lines().size(), 5);
        choose(m_tx, "sessionChoice", QStringLiteral("Vazia (0)"));
        QSignalSpy loaded(m_tx.data(), &FinanceTxPage::linesLoaded);
        click(m_tx, "loadSessionButton");
        QVERIFY(loaded.wait(5000));
        // The five lines of the herd are replaced by nothing, not kept. linesLoaded is sent for an
        // empty result as well, or the wait above would fail.
        QVERIFY(m_tx->lines().isEmpty());
        QTRY_COMPARE(m_messages.value(0), QStringLiteral("Nenhum animal da sessão no aparelho. Sincronize e tente de novo."));
    }

    void anotherFarmEmptiesTheLines()
    {
        storeFarmsAndHerd();
        // The session belongs to F2. The count of sessions going from none to one shows that they
        // are read again for the newly chosen farm.
        m_db->upsertChuteSession(db::ChuteSessionsLocalCompanion{
            .id = QStringLiteral("s9"), .farmId = QStringLiteral("F2"), .name = QStringLiteral("Outra")});
        openTx(false, QStringLiteral("F1"));
        QVERIFY(m_tx->sessions().isEmpty());
        loadHerd();
        QVERIFY(!m_tx->lines().isEmpty());
        choose(m_tx, "farmChoice", QStringLiteral("Santa Fé"));
        QCOMPARE(m_tx->farm(), QStringLiteral("F2"));
        // Animals belong to their farm, so lines of F1 may not stay while F2 is chosen. Both the
        // lines and the sessions have changed by the time choose() returns.
        QVERIFY(m_tx->lines().isEmpty());
        QCOMPARE(m_tx->sessions().size(), 1);
    }

    // ---- the list of animals: picking a few, where it shows ------------------------------

    void tickAllAndUntickAll()
    {
        storeFarmsAndHerd();
        openTx(false, QStringLiteral("F1"));
        auto *tickAll = control<QPushButton>(m_tx, "tickAllButton");
        auto *untickAll = control<QPushButton>(m_tx, "untickAllButton");
        // Nothing to tick before a list is loaded.
        QVERIFY(!tickAll->isVisible());
        QVERIFY(!untickAll->isVisible());
        loadHerd();
        QCOMPARE(m_tx->lines().size(), 5);
        type(m_tx, "unitPrice", QStringLiteral("1000"));
        // Without a choice of unit the price counts per animal: five lines at 1000 make 5000.
        // BR-006 counts as well, since this unit needs no weight.
        QCOMPARE(totalText(), QStringLiteral("5000,00"));
        // Everything ticked: only "Desmarcar todos" does something.
        QCOMPARE(tickAll->text(), QStringLiteral("Marcar todos"));
        QCOMPARE(untickAll->text(), QStringLiteral("Desmarcar todos"));
        QVERIFY(!tickAll->isEnabled());

        click(m_tx, "untickAllButton");
        QCOMPARE(m_tx->lineModel().selectedCount(), 0);
        QCOMPARE(totalText(), QStringLiteral("0,00"));
        QVERIFY(!untickAll->isEnabled());
        QCOMPARE(m_tx->lineModel().index(0, FinanceTxLinesModel::CheckColumn).data(Qt::CheckStateRole).toInt(),
                 int(Qt::Unchecked));

        // A few picked by hand.
        toggleLine(1);
        toggleLine(3);
        QCOMPARE(totalText(), QStringLiteral("2000,00"));
        // With some lines ticked and some not, both buttons have something to do and are enabled.
        // Each one is disabled just when a click on it would change nothing.
        QVERIFY(tickAll->isEnabled());
        QVERIFY(untickAll->isEnabled());
        QList<bool> ticked;
        for (const finance::TxLineInput &line : m_tx->lines())
            ticked << line.selected;
        QCOMPARE(ticked, (QList<bool>{false, true, false, true, false}));

        click(m_tx, "tickAllButton");
        QCOMPARE(m_tx->lineModel().selectedCount(), 5);
        QCOMPARE(totalText(), QStringLiteral("5000,00"));
        QVERIFY(!tickAll->isEnabled());
        QVERIFY(untickAll->isEnabled());
    }

    void loadedLinesShowWhereTheUserLooks_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        QTest::newRow("wide, light") << QSize(1280, 800) << false;
        QTest::newRow("wide, dark") << QSize(1280, 800) << true;
        QTest::newRow("compact, light") << QSize(590, 800) << false;
        QTest::newRow("compact, dark") << QSize(590, 800) << true;
    }

    void loadedLinesShowWhereTheUserLooks()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        constexpr int kAnimals = 30;
        storeFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"), QStringLiteral("manager"));
        // The rank follows n, so row n is the animal n. A name on each third animal puts titles
        // with and without one in the same list.
        for (int n = 0; n < kAnimals; ++n)
            storeAnimal(QStringLiteral("a%1").arg(n), QStringLiteral("F1"), QStringLiteral("BR-1000%1").arg(n, 2, 10, QLatin1Char('0')),
                        QStringLiteral("active"), n, 300.0 + n, std::nullopt,
                        n % 3 == 0 ? QStringLiteral("Mimosa da Serra %1").arg(n) : QString());
        BoviraTheme::apply(*qApp, dark ? Brightness::Dark : Brightness::Light);
        // A failed check returns from the test early. The guard puts the light theme back on that
        // way out too, so the following tests do not run in the dark one.
        const auto lightAgain = qScopeGuard([] { BoviraTheme::apply(*qApp, Brightness::Light); });
        openTx(true, QStringLiteral("F1"), size);
        auto *scroll = control<QScrollArea>(m_tx, "txScroll");
        // The page starts at the top. The position above zero checked further down is therefore
        // the work of loading the herd, which brings the list into view.
        QCOMPARE(scroll->verticalScrollBar()->value(), 0);
        loadHerd();
        QCOMPARE(m_tx->lines().size(), kAnimals);

        // Every line stands in the page, which alone scrolls.
        FinanceTxLinesView *view = m_tx->lineView();
        // The view is as tall as its header and thirty rows, so it has no scroll range of its own.
        // Two nested scroll areas would otherwise compete for the wheel and the keys.
        QCOMPARE(view->height(), FinanceTxLinesView::kHeaderHeight + kAnimals * FinanceTxLinesView::kRowHeight);
        QCOMPARE(view->verticalScrollBar()->maximum(), 0);
        // The first line starts under the header, not behind it.
        QCOMPARE(view->viewport()->y(), FinanceTxLinesView::kHeaderHeight);
        QCOMPARE(view->visualRect(view->model()->index(0, FinanceTxLinesModel::AnimalColumn)).top(), 0);

        // The heading with its buttons and the first lines are in view.
        const QRect shown = scroll->viewport()->rect();
        // Gives a rectangle of a widget in the coordinates of the scroll area's viewport. It can
        // then be compared with the visible part, which starts at 0, 0 whatever the scroll
        // position is.
        const auto inView = [scroll](QWidget *widget, const QRect &rect) {
            return QRect(widget->mapTo(scroll->viewport(), rect.topLeft()), rect.size());
        };
        QWidget *heading = control<QWidget>(m_tx, "linesHeadingRow");
        QVERIFY(scroll->verticalScrollBar()->value() > 0);
        QVERIFY(shown.contains(inView(heading, heading->rect())));
        QVERIFY(shown.contains(inView(control<QWidget>(m_tx, "untickAllButton"),
                                      control<QWidget>(m_tx, "untickAllButton")->rect())));
        // The custom amount column is the one checked, so a row passes only if that column is in
        // view too, in the compact width as in the wide one.
        for (int row = 0; row < 3; ++row) {
            const QRect line = view->visualRect(view->model()->index(row, FinanceTxLinesModel::CustomColumn));
            QVERIFY2(shown.contains(inView(view->viewport(), line)), qPrintable(QString::number(row)));
        }
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("finance_sale_lines_%1_%2")
                                            .arg(size.width() > 800 ? QStringLiteral("wide") : QStringLiteral("compact"),
                                                 dark ? QStringLiteral("dark") : QStringLiteral("light"))));

        // A line reached by the keyboard comes into view, its field open.
        view->setFocus();
        // Ctrl+End moves the current cell to the last row, which lies below the visible part. The
        // page has to follow, since the view itself cannot scroll.
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        const QModelIndex last = view->model()->index(kAnimals - 1, FinanceTxLinesModel::WeightColumn);
        QTRY_COMPARE(view->currentIndex().row(), kAnimals - 1);
        QVERIFY(shown.contains(inView(view->viewport(), view->visualRect(last))));
        QTRY_VERIFY(openEditor(view));

        // A turn of the wheel over the list scrolls the page.
        scroll->verticalScrollBar()->setValue(0);
        const int before = scroll->verticalScrollBar()->value();
        const QPointF over = view->viewport()->rect().center();
        // An angle delta of -120 is one notch of a common mouse wheel towards the user, which
        // scrolls down.
        QWheelEvent wheel(over, view->viewport()->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // As from the mouse: a synthesized event never goes on to the page.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        // notify() is called directly because sendEvent() would clear the spontaneous mark that
        // was just set, and the event would then stop at the list.
        qApp->notify(view->viewport(), &wheel);
        QVERIFY(scroll->verticalScrollBar()->value() > before);
    }

    // ---- leaving without saving ----------------------------------------------------------

    void leavingAsksOnlyWhenSomethingWasEntered_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("byEscape");
        // The button that answers the question, "escape" for Esc on it;
        // empty: no question is asked.
        QTest::addColumn<QString>("answer");
        QTest::newRow("untouched, back") << "none" << false << "";
        QTest::newRow("untouched, Esc") << "none" << true << "";
        // Erasing what was typed has to count as nothing entered. The page must therefore compare
        // its content with the start and not merely remember that a key was pressed.
        QTest::newRow("typed and erased") << "erased" << false << "";
        QTest::newRow("supplier, Descartar") << "counterparty" << false << "discardButton";
        QTest::newRow("supplier, Continuar editando") << "counterparty" << false << "keepEditingButton";
        QTest::newRow("supplier, by Esc, Descartar") << "counterparty" << true << "discardButton";
        QTest::newRow("supplier, by Esc, Esc again") << "counterparty" << true << "escape";
        QTest::newRow("herd loaded, Continuar editando") << "herd" << false << "keepEditingButton";
        QTest::newRow("herd loaded, by Esc, Descartar") << "herd" << true << "discardButton";
        QTest::newRow("unit, by Esc, Continuar editando") << "unit" << true << "keepEditingButton";
        QTest::newRow("notes, Descartar") << "notes" << false << "discardButton";
    }

    void leavingAsksOnlyWhenSomethingWasEntered()
    {
        QFETCH(QString, entry);
        QFETCH(bool, byEscape);
        QFETCH(QString, answer);
        storeFarmsAndHerd();
        openTx(false, QStringLiteral("F1"));
        QVERIFY(!m_tx->hasEntries());
        if (entry == QLatin1String("erased")) {
            type(m_tx, "counterparty", QStringLiteral("Leilao"));
            type(m_tx, "counterparty", QString());
        } else if (entry == QLatin1String("counterparty")) {
            type(m_tx, "counterparty", QStringLiteral("Leilao Sul"));
        } else if (entry == QLatin1String("herd")) {
            loadHerd();
        } else if (entry == QLatin1String("unit")) {
            choose(m_tx, "unitChoice", QStringLiteral("Por kg"));
        } else if (entry == QLatin1String("notes")) {
            QTest::keyClicks(control<QPlainTextEdit>(m_tx, "notes"), QStringLiteral("GTA amanha"));
        }
        // One expression covers all rows: a question is expected exactly when the page says that
        // it holds entries.
        QCOMPARE(m_tx->hasEntries(), !answer.isEmpty());
        // Taken before leaving, to prove at the end that "Continuar editando" gives back the same
        // page and not a fresh one.
        const QString supplier = control<QLineEdit>(m_tx, "counterparty")->text();
        const qsizetype lines = m_tx->lines().size();
        const QString unit = m_tx->pricingUnit();

        QSignalSpy closed(m_tx.data(), &FinanceTxPage::closed);
        if (byEscape) {
            // From the field the user was typing in.
            auto *field = control<QLineEdit>(m_tx, "counterparty");
            // The key goes to the supplier field, which does not use Esc itself, and so travels up
            // to the page.
            field->setFocus();
            QTest::keyClick(field, Qt::Key_Escape);
        } else {
            QTest::mouseClick(control<QToolButton>(m_tx, "backButton"), Qt::LeftButton);
        }
        if (answer.isEmpty()) {
            // With nothing entered the page closes within the key press or click. The signal
            // carries false, which means left without saving.
            QCOMPARE(closed.size(), 1);
            QCOMPARE(closed.first().first().toBool(), false);
            QVERIFY(!m_tx->findChild<QDialog *>(QStringLiteral("discardQuestion")));
            return;
        }

        // A QPointer, so the check further down can see the dialog being deleted and not just
        // hidden. The test gets here with the question open, so it must not be run by a blocking
        // call.
        QPointer<QDialog> question = m_tx->findChild<QDialog *>(QStringLiteral("discardQuestion"));
        QVERIFY(question);
        QTRY_VERIFY(question->isVisible());
        QCOMPARE(question->windowTitle(), QStringLiteral("Descartar alterações?"));
        auto *discard = control<QPushButton>(question, "discardButton");
        QCOMPARE(discard->text(), QStringLiteral("Descartar"));
        QCOMPARE(discard->property("variant").toString(), QStringLiteral("dangerFilled"));
        QCOMPARE(control<QPushButton>(question, "keepEditingButton")->text(), QStringLiteral("Continuar editando"));
        if (entry == QLatin1String("counterparty") && byEscape && answer == QLatin1String("discardButton"))
            QVERIFY(test::saveGrab(*question, QStringLiteral("finance_discard_question")));
        QVERIFY(closed.isEmpty());

        // Esc on the question answers it in the same way as "Continuar editando": the question
        // goes and the page stays.
        if (answer == QLatin1String("escape"))
            QTest::keyClick(question, Qt::Key_Escape);
        else
            QTest::mouseClick(control<QPushButton>(question, answer.toLatin1().constData()), Qt::LeftButton);
        QTRY_VERIFY(!question);
        if (answer == QLatin1String("discardButton")) {
            QCOMPARE(closed.size(), 1);
            QCOMPARE(closed.first().first().toBool(), false);
            return;
        }
        // Kept: the page and all it holds stay.
        QCoreApplication::processEvents();
        QVERIFY(closed.isEmpty());
        QVERIFY(m_tx->isVisible());
        QCOMPARE(control<QLineEdit>(m_tx, "counterparty")->text(), supplier);
        QCOMPARE(m_tx->lines().size(), lines);
        QCOMPARE(m_tx->pricingUnit(), unit);
        QVERIFY(m_tx->hasEntries());
    }

    void escapeInALineFieldOnlyEndsTheTyping()
    {
        storeFarmsAndHerd();
        openTx(false, QStringLiteral("F1"));
        loadHerd();
        QSignalSpy closed(m_tx.data(), &FinanceTxPage::closed);
        typeInLine(0, FinanceTxLinesModel::WeightColumn, QStringLiteral("480"));
        QLineEdit *editor = openEditor(m_tx->lineView());
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Escape);
        // The first Esc belongs to the field and ends there. It must not reach the page, or a user
        // who wants to end the typing would be asked to discard everything.
        QTRY_VERIFY(!openEditor(m_tx->lineView()));
        QVERIFY(!m_tx->findChild<QDialog *>(QStringLiteral("discardQuestion")));
        QVERIFY(closed.isEmpty());
        // The typed weight is kept although Esc closed the field, because it reached the line with
        // each keystroke.
        QCOMPARE(m_tx->lines().at(0).weightKg, std::optional<double>(480.0));

        // The next Esc leaves the page, which asks first.
        QTest::keyClick(m_tx->lineView(), Qt::Key_Escape);
        QPointer<QDialog> question = m_tx->findChild<QDialog *>(QStringLiteral("discardQuestion"));
        QVERIFY(question);
        QTest::mouseClick(control<QPushButton>(question, "discardButton"), Qt::LeftButton);
        QTRY_COMPARE(closed.size(), 1);
    }

    // ---- who sees finance ----------------------------------------------------------------

    void onlyFinanceFarmsAreOffered_data()
    {
        QTest::addColumn<std::optional<QString>>("asked");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("a finance farm") << std::optional<QString>("F2") << "F2";
        // A farm whose role may not keep finance is not refused with an error; the page falls back
        // to the first farm that may. The same happens when no farm is asked for.
        QTest::newRow("a farm of another role") << std::optional<QString>("F3") << "F1";
        QTest::newRow("none") << std::optional<QString>() << "F1";
    }

    void onlyFinanceFarmsAreOffered()
    {
        QFETCH(std::optional<QString>, asked);
        QFETCH(QString, chosen);
        storeFarmsAndHerd();
        openTx(false, asked);
        QCOMPARE(m_tx->farm(), chosen);
        auto *farms = control<QComboBox>(m_tx, "farmChoice");
        QStringList names;
        for (int i = 0; i < farms->count(); ++i)
            names << farms->itemText(i);
        // Roles are compared exactly: "Owner" may not.
        QCOMPARE(names, QStringList({"Boa Vista", "Santa Fé"}));
    }

    void withoutFinanceFarmNothingIsOffered()
    {
        storeFarm(QStringLiteral("F3"), QStringLiteral("Alheia"), QStringLiteral("viewer"));
        storeFarm(QStringLiteral("F4"), QStringLiteral("Aurora"), QStringLiteral("Owner"));
        openTx(true, QStringLiteral("F3"));
        QCOMPARE(m_tx->state(), FinanceTxPage::State::NoFarm);
        QVERIFY(control<QLabel>(m_tx, "noFarm")->isVisible());
        QCOMPARE(control<QLabel>(m_tx, "noFarm")->text(), QStringLiteral("Sem fazenda com finance.manage."));
        QVERIFY(!control<QWidget>(m_tx, "txScroll")->isVisible());
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("finance_tx_no_farm")));
        // Deletes the first page and its window before the home gets a host of its own. The stored
        // farms stay, so both pages are judged on the same data.
        m_host.reset();

        openHome();
        QVERIFY(control<QLabel>(m_home, "noFarmText")->isVisible());
        QCOMPARE(control<QLabel>(m_home, "noFarmText")->text(),
                 QStringLiteral("Nenhuma fazenda com acesso financeiro (owner/manager)."));
        QVERIFY(control<QLabel>(m_home, "noFarmTitle")->isVisible());
        for (const char *name : {"purchaseButton", "saleButton", "expenseButton", "dailyCostButton", "seasonButton",
                                 "cochoButton", "historyButton"})
            QVERIFY2(!control<QWidget>(m_home, name)->isVisible(), name);
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("finance_home_no_farm")));
    }

    // ---- the finance home ------------------------------------------------------------------

    void homeCountsEveryRowOfTheFarm()
    {
        storeFarmsAndHerd();
        // One database transaction around the 180 rows spares a commit for each of them.
        m_db->transaction([&] {
            for (int i = 0; i < 95; ++i)
                storeTransaction(QStringLiteral("t%1").arg(i), "F1", i % 3 ? "purchase" : "sale",
                                 QDate(2024, 1, 1).addDays(i).toString(Qt::ISODate), 1000.0 + i,
                                 i % 2 ? QStringLiteral("Fulano") : QString());
            for (int i = 0; i < 85; ++i)
                storeExpense(QStringLiteral("e%1").arg(i), "F1", i % 2 ? "feed" : "mystery",
                             QDate(2024, 1, 1).addDays(i).toString(Qt::ISODate), 10.5 + i);
        });
        // A type the page has no name for is shown as it is stored. Its date in 2025 puts it ahead
        // of the others although the clock stands in July 2024, and its third decimal has to be
        // rounded away.
        storeTransaction("odd", "F1", "transfer", "2025-01-01", 1234567.891);
        m_db->upsertFarmCostParams(db::FarmCostParamsLocalCompanion{
            .id = QStringLiteral("c1"), .farmId = QStringLiteral("F1"), .dailyHoldingCostPerHead = 1.25,
            .effectiveFrom = QStringLiteral("2024-08-01")});
        openHome();
        QVERIFY(control<QWidget>(m_home, "financeScroll")->isVisible());
        QCOMPARE(m_home->selectedFarm(), QStringLiteral("F1"));
        // The page reads at most 80 transactions, while 96 are stored. A card that took the length
        // of this list for its figure would show 80.
        QCOMPARE(m_home->transactions().size(), 80);
        // The farm's true counts, not the length of the lists read.
        QCOMPARE(control<QLabel>(m_home, "transactionsCardValue")->text(), QStringLiteral("96"));
        QCOMPARE(control<QLabel>(m_home, "expensesCardValue")->text(), QStringLiteral("85"));
        QCOMPARE(control<QLabel>(m_home, "transactionsCardCaption")->text(), QStringLiteral("Nesta fazenda"));
        // A rate that starts next month already shows.
        QCOMPARE(control<QLabel>(m_home, "costCardValue")->text(), brl("1,25") + QStringLiteral("/cab/dia"));
        QCOMPARE(control<QLabel>(m_home, "costCardCaption")->text(), QStringLiteral("Desde 01/08/2024"));

        auto *recent = control<FinanceEntryList>(m_home, "recentTransactions");
        QCOMPARE(recent->entries().rowCount(), 12);
        const FinanceEntry first = recent->entries().entries().first();
        QCOMPARE(first.title, QStringLiteral("transfer"));
        QCOMPARE(first.subtitle, QStringLiteral("01/01/2025 · —"));
        QCOMPARE(first.amount, brl("1.234.567,89"));
        const FinanceEntry second = recent->entries().entries().at(1);
        QCOMPARE(second.title, QStringLiteral("Compra"));
        QCOMPARE(second.subtitle, QStringLiteral("04/04/2024 · —"));
        QCOMPARE(recent->entries().entries().at(2).subtitle, QStringLiteral("03/04/2024 · Fulano"));
        auto *expenses = control<FinanceEntryList>(m_home, "recentExpenses");
        QCOMPARE(expenses->entries().rowCount(), 8);
        // Expense 84 is the newest and has the category "mystery", which shows as "Outro"; number
        // 83 is odd and so is feed. The amount of the first is 10.5 + 84 = 94.50.
        QCOMPARE(titlesOf(expenses, FinanceEntry::Kind::Expense).mid(0, 2), QStringList({"Outro", "Alimentação"}));
        QCOMPARE(expenses->entries().entries().first().subtitle, QStringLiteral("25/03/2024"));
        QCOMPARE(expenses->entries().entries().first().amount, brl("94,50"));
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("finance_home")));

        // Another farm: its own figures.
        choose(m_home, "farmChoice", QStringLiteral("Santa Fé"));
        QTRY_COMPARE(m_home->selectedFarm(), QStringLiteral("F2"));
        // The new farm's figures arrive in later turns, so this first one is waited for. The
        // checks after it read the rest of the same load.
        QTRY_COMPARE(control<QLabel>(m_home, "transactionsCardValue")->text(), QStringLiteral("0"));
        QCOMPARE(control<QLabel>(m_home, "expensesCardValue")->text(), QStringLiteral("0"));
        QCOMPARE(control<QLabel>(m_home, "costCardValue")->text(), QStringLiteral("—"));
        QCOMPARE(control<QLabel>(m_home, "costCardCaption")->text(), QStringLiteral("Sem vigência"));
        QVERIFY(control<QLabel>(m_home, "noTransactions")->isVisible());
        QVERIFY(control<QLabel>(m_home, "noExpenses")->isVisible());
        QVERIFY(!recent->isVisible());
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("finance_home_empty_farm")));
    }

    void homeButtonsOfAManager()
    {
        storeFarmsAndHerd();
        openHome();
        QVERIFY(m_home->canManage());
        // F1 is a manager's farm, so the role of manager is enough for all seven buttons, not just
        // that of owner.
        for (const char *name : {"purchaseButton", "saleButton", "expenseButton", "dailyCostButton", "seasonButton",
                                 "cochoButton", "historyButton"})
            QVERIFY2(control<QWidget>(m_home, name)->isVisible(), name);
    }

    void homeOpensTheFarmPages_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QByteArray>("pageClass");
        QTest::newRow("Despesa") << QByteArray("expenseButton") << "expense" << QByteArray("bovira::FinanceExpensePage");
        QTest::newRow("Custo diário") << QByteArray("dailyCostButton") << "dailyCost"
                                      << QByteArray("bovira::FinanceCostParamsPage");
        QTest::newRow("Estação / GMD") << QByteArray("seasonButton") << "season"
                                       << QByteArray("bovira::FinanceSeasonPage");
        QTest::newRow("Cocho") << QByteArray("cochoButton") << "cocho" << QByteArray("bovira::FinanceCochoPage");
    }

    void homeOpensTheFarmPages()
    {
        QFETCH(QByteArray, button);
        QFETCH(QString, request);
        QFETCH(QByteArray, pageClass);
        storeFarmsAndHerd();
        openHome();
        // F1 is selected by itself at the start. Choosing F2 first shows that the button passes on
        // the selected farm and not the first one.
        choose(m_home, "farmChoice", QStringLiteral("Santa Fé"));
        QTRY_COMPARE(m_home->selectedFarm(), QStringLiteral("F2"));
        click(m_home, button.constData());
        // That page alone, for the selected farm.
        QCOMPARE(m_requests, QStringList{request + QStringLiteral(" F2")});

        // The page for that farm is shown; the home reads again once it goes.
        QWidget *page = m_stack->top();
        QVERIFY(page);
        // Compared by class name, which spares this test the headers of the four pages. The name
        // includes the namespace, as the meta object gives it.
        QCOMPARE(QByteArray(page->metaObject()->className()), pageClass);
        // Stored while the page is open. The home can show this expense only by reading again
        // after the page has closed.
        storeExpense("new", "F2", "health", "2024-07-14", 80.0);
        QSignalSpy loaded(m_home.data(), &FinanceHomePage::loaded);
        // Sends the page's own closed signal by its name, since the page is known here as a plain
        // QWidget. The false stands for leaving without saving, after which the home still has to
        // load again.
        QVERIFY(QMetaObject::invokeMethod(page, "closed", Q_ARG(bool, false)));
        QTRY_VERIFY(m_stack->top() != page);
        QTRY_VERIFY(!loaded.isEmpty());
        QCOMPARE(control<QLabel>(m_home, "expensesCardValue")->text(), QStringLiteral("1"));
    }

    void homeOpensPurchaseAndSale_data()
    {
        QTest::addColumn<bool>("sale");
        QTest::newRow("Compra") << false;
        QTest::newRow("Venda") << true;
    }

    void homeOpensPurchaseAndSale()
    {
        QFETCH(bool, sale);
        storeFarmsAndHerd();
        // One transaction makes F2 differ from a farm that has none, so the figure 1 shows that F2
        // has been read before a button is clicked.
        storeTransaction("t0", "F2", "purchase", "2024-07-01", 10.0);
        openHome();
        choose(m_home, "farmChoice", QStringLiteral("Santa Fé"));
        QTRY_COMPARE(control<QLabel>(m_home, "transactionsCardValue")->text(), QStringLiteral("1"));
        storeAnimal("b1", "F2", "B-1", "active", 0, 300.0);

        // Left without saving: the home reads again all the same.
        click(m_home, sale ? "saleButton" : "purchaseButton");
        m_tx = qobject_cast<FinanceTxPage *>(m_stack->top());
        QVERIFY(m_tx);
        QCOMPARE(m_tx->isSale(), sale);
        QSignalSpy booted(m_tx.data(), &FinanceTxPage::booted);
        // The page was just pushed and finishes starting in a later turn, so a spy made after the
        // click still catches the signal.
        QVERIFY(booted.wait(5000));
        QCOMPARE(m_tx->farm(), QStringLiteral("F2"));
        QSignalSpy loaded(m_home.data(), &FinanceHomePage::loaded);
        QTest::mouseClick(control<QToolButton>(m_tx, "backButton"), Qt::LeftButton);
        QCOMPARE(m_stack->depth(), 1);
        QVERIFY(loaded.wait(5000));

        // Saved: the new transaction counts.
        click(m_home, sale ? "saleButton" : "purchaseButton");
        // A new page each time: the first was left and is not used again. m_tx has to follow, as
        // the helpers act on whatever it points to.
        m_tx = qobject_cast<FinanceTxPage *>(m_stack->top());
        QVERIFY(QSignalSpy(m_tx.data(), &FinanceTxPage::booted).wait(5000));
        loadHerd();
        type(m_tx, "unitPrice", QStringLiteral("2500"));
        // Drops the signal from the first way back, so the wait below can be met only by the load
        // that follows the save.
        loaded.clear();
        QVERIFY(saveAndWait());
        QCOMPARE(m_stack->depth(), 1);
        QTRY_VERIFY(!loaded.isEmpty());
        QCOMPARE(control<QLabel>(m_home, "transactionsCardValue")->text(), QStringLiteral("2"));
        // The saved transaction is dated 2024-07-15 by the clock and t0 is from 1 July, so the new
        // one stands first in the list.
        QCOMPARE(control<FinanceEntryList>(m_home, "recentTransactions")->entries().entries().first().title,
                 sale ? QStringLiteral("Venda") : QStringLiteral("Compra"));
    }

    void homeOpensTheHistory()
    {
        storeFarmsAndHerd();
        storeTransaction("t1", "F1", "sale", "2024-07-10", 100.0);
        storeTransaction("t2", "F1", "purchase", "2024-07-01", 50.0);
        openHome();
        click(m_home, "historyButton");
        m_history = qobject_cast<FinanceHistoryPage *>(m_stack->top());
        QVERIFY(m_history);
        QVERIFY(QSignalSpy(m_history.data(), &FinanceHistoryPage::loaded).wait(5000));
        // Opened by the button the history has no transaction selected, in contrast to the way
        // through a card below.
        QCOMPARE(m_history->selected(), std::nullopt);
        QTest::mouseClick(control<QToolButton>(m_history, "backButton"), Qt::LeftButton);
        QCOMPARE(m_stack->depth(), 1);

        // A recent transaction's card opens the history on it.
        auto *recent = control<FinanceEntryList>(m_home, "recentTransactions");
        // Card 1 is the second one. The newest comes first, so t1 of 10 July is card 0 and t2 of 1
        // July is the one expected to open.
        QTest::mouseClick(recent->viewport(), Qt::LeftButton, {}, recent->cardRect(1).center());
        m_history = qobject_cast<FinanceHistoryPage *>(m_stack->top());
        QVERIFY(m_history);
        QVERIFY(QSignalSpy(m_history.data(), &FinanceHistoryPage::loaded).wait(5000));
        QVERIFY(m_history->selected());
        QCOMPARE(m_history->selected()->id, QStringLiteral("t2"));
        QCOMPARE(m_history->filter(), FinanceHistoryPage::kAll);
    }

    // ---- the history ----------------------------------------------------------------------

    void historyFiltersByKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("transactions");
        QTest::addColumn<int>("expenses");
        // Newest first by date: the write-off of 6 July leads and the purchase of 1 July ends the
        // transactions. The four expenses are counted apart, as titlesOf() filters by kind.
        QTest::newRow("Tudo") << "all" << QStringList{"Baixa", "Venda", "Compra", "Venda", "Compra", "Compra"} << 4;
        QTest::newRow("Compras") << "purchase" << QStringList{"Compra", "Compra", "Compra"} << 0;
        QTest::newRow("Vendas") << "sale" << QStringList{"Venda", "Venda"} << 0;
        QTest::newRow("Despesas") << "expense" << QStringList{} << 4;
        QTest::newRow("Baixas") << "death_writeoff" << QStringList{"Baixa"} << 0;
    }

    void historyFiltersByKind()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, transactions);
        QFETCH(int, expenses);
        storeFarmsAndHerd();
        storeTransaction("p1", "F1", "purchase", "2024-07-01", 100.0);
        storeTransaction("p2", "F1", "purchase", "2024-07-02", 100.0);
        storeTransaction("s1", "F1", "sale", "2024-07-03", 100.0);
        storeTransaction("p3", "F1", "purchase", "2024-07-04", 100.0);
        storeTransaction("s2", "F1", "sale", "2024-07-05", 100.0);
        storeTransaction("d1", "F1", "death_writeoff", "2024-07-06", 0.0);
        // A sale of another farm on the newest date. It would come up among the first entries if
        // the history did not keep to its own farm.
        storeTransaction("other", "F2", "sale", "2024-07-06", 0.0);
        for (int i = 0; i < 4; ++i)
            storeExpense(QStringLiteral("e%1").arg(i), "F1", "freight", "2024-06-01", 20.0);
        openHistory(std::nullopt);
        QCOMPARE(control<QLabel>(m_history, "pageTitle")->text(), QStringLiteral("Histórico financeiro"));
        QVERIFY(!control<QWidget>(m_history, "detailCard")->isVisible());
        // "Tudo" is what the page opens with, so picking it again would test nothing and might not
        // load anything to wait for.
        if (kind != FinanceHistoryPage::kAll) {
            QSignalSpy loaded(m_history.data(), &FinanceHistoryPage::loaded);
            pickSegment(m_history, "kindChoice", kind);
            QVERIFY(!loaded.isEmpty() || loaded.wait(5000));
        }
        QCOMPARE(m_history->filter(), kind);
        FinanceEntryList *list = m_history->entryList();
        QCOMPARE(titlesOf(list, FinanceEntry::Kind::Transaction), transactions);
        QCOMPARE(titlesOf(list, FinanceEntry::Kind::Expense).size(), expenses);
        // The expenses come after the transactions; dates read as on the
        // other pages.
        if (kind == FinanceHistoryPage::kAll)
            QCOMPARE(list->entries().entries().first().subtitle, QStringLiteral("06/07/2024 · —"));
        if (expenses > 0) {
            const FinanceEntry last = list->entries().entries().last();
            QCOMPARE(last.title, QStringLiteral("Frete"));
            QCOMPARE(last.subtitle, QStringLiteral("01/06/2024"));
            QCOMPARE(last.amount, brl("20,00"));
        }
        if (kind == FinanceHistoryPage::kAll)
            QVERIFY(test::saveGrab(*m_host, QStringLiteral("finance_history_all")));
    }

    void historyShowsATransactionAndItsLines()
    {
        storeFarmsAndHerd();
        storeTransaction("open", "F1", "sale", "2024-07-10", 1234.5, QStringLiteral("Frigorífico Central"));
        storeTransaction("next", "F1", "purchase", "2024-07-12", 700.0);
        m_db->upsertLivestockTxItem(db::LivestockTransactionItemsCompanion{
            .id = QStringLiteral("i1"), .transactionId = QStringLiteral("open"), .cattleId = QStringLiteral("a1"),
            .cattleUid = QStringLiteral("BR-001"), .amount = 634.5});
        // This item has an empty uid and a weight, while the first has a uid and no weight. The
        // two lines show both the fallback to the animal id and the optional weight at the end.
        db::LivestockTransactionItemsCompanion noUid{.id = QStringLiteral("i2"), .transactionId = QStringLiteral("open"),
                                                     .cattleId = QStringLiteral("a2-id"), .cattleUid = QString()};
        noUid.amount = 600.0;
        noUid.weightKg = 300.5;
        m_db->upsertLivestockTxItem(noUid);
        openHistory(QStringLiteral("open"));
        QVERIFY(control<QWidget>(m_history, "detailCard")->isVisible());
        QCOMPARE(control<QLabel>(m_history, "detailTitle")->text(), QStringLiteral("Venda"));
        // The date in the form of the page's cards.
        QCOMPARE(control<QLabel>(m_history, "detailLine")->text(),
                 QStringLiteral("10/07/2024 · ") + brl("1.234,50") + QStringLiteral(" BRL"));
        QCOMPARE(control<QLabel>(m_history, "detailCounterparty")->text(), QStringLiteral("Frigorífico Central"));
        auto *lines = control<QListView>(m_history, "detailLines");
        QStringList texts;
        for (int row = 0; row < lines->model()->rowCount(); ++row)
            texts << lines->model()->index(row, 0).data().toString();
        // By uid: the line without one shows the animal id; weights with
        // the decimal comma.
        QCOMPARE(texts, QStringList({QStringLiteral("a2-id  ") + brl("600,00") + QStringLiteral(" · 300,5 kg"),
                                     QStringLiteral("BR-001  ") + brl("634,50")}));
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("finance_history_detail")));

        // A tap on another card shows that one; the lists are not read again.
        FinanceEntryList *list = m_history->entryList();
        QSignalSpy loaded(m_history.data(), &FinanceHistoryPage::loaded);
        // "next" is of 12 July and so is the first card, ahead of the open transaction of 10 July.
        // It has neither a counterparty nor items, so both parts of the detail have to hide.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->cardRect(0).center());
        QCOMPARE(m_history->selected()->id, QStringLiteral("next"));
        QCOMPARE(control<QLabel>(m_history, "detailTitle")->text(), QStringLiteral("Compra"));
        QVERIFY(!control<QLabel>(m_history, "detailCounterparty")->isVisible());
        QVERIFY(!lines->isVisible());
        QVERIFY(loaded.isEmpty());

        // Another kind brings back the transaction given at opening, shown
        // even where it is not listed.
        pickSegment(m_history, "kindChoice", FinanceHistoryPage::kExpenses);
        QVERIFY(!loaded.isEmpty() || loaded.wait(5000));
        QCOMPARE(m_history->selected()->id, QStringLiteral("open"));
        QVERIFY(control<QWidget>(m_history, "detailCard")->isVisible());
        QVERIFY(titlesOf(list, FinanceEntry::Kind::Transaction).isEmpty());
    }

    void historyFindsAnOlderTransactionById()
    {
        storeFarmsAndHerd();
        m_db->transaction([&] {
            for (int i = 0; i < 85; ++i)
                storeTransaction(QStringLiteral("t%1").arg(i), "F1", "purchase",
                                 QDate(2024, 1, 1).addDays(i).toString(Qt::ISODate), 10.0);
        });
        openHistory(QStringLiteral("t0"));
        // 85 rows are stored and 80 are listed, newest first. t0 is the oldest and so is not in
        // the list; the page has to look it up by its id to show it.
        QCOMPARE(m_history->transactions().size(), 80);
        QVERIFY(m_history->selected());
        QCOMPARE(m_history->selected()->id, QStringLiteral("t0"));
        QVERIFY(control<QWidget>(m_history, "detailCard")->isVisible());
    }

    // ---- failed loads ---------------------------------------------------------------------

    void aFailedLoadOffersARetry_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("message");
        QTest::newRow("home") << 0 << "farms" << "Não foi possível ler as finanças deste aparelho.\n";
        // Here the farms can be read and the failure comes one step later, with the rows of the
        // selected farm. The home is expected to end in the same error state.
        QTest::newRow("home: the farm's rows") << 0 << "farm_expenses"
                                               << "Não foi possível ler as finanças deste aparelho.\n";
        QTest::newRow("purchase") << 1 << "farms" << "Não foi possível ler as fazendas deste aparelho.\n";
        QTest::newRow("history") << 2 << "livestock_transactions" << "Não foi possível ler o histórico.\n";
    }

    void aFailedLoadOffersARetry()
    {
        QFETCH(int, page);
        QFETCH(QString, table);
        QFETCH(QString, message);
        storeFarmsAndHerd();
        storeTransaction("t1", "F1", "sale", "2024-07-10", 100.0);
        // Renaming the table makes each query on it fail without losing its rows, so the same data
        // is there again once the name is put back.
        m_db->customStatement(QStringLiteral("ALTER TABLE %1 RENAME TO away").arg(table));
        QWidget *shown = nullptr;
        // The open helpers wait for loaded or booted here as well, so a page has to send its
        // signal after a failed load too.
        if (page == 0) {
            openHome();
            shown = m_home;
        } else if (page == 1) {
            openTx(false, QStringLiteral("F1"));
            shown = m_tx;
        } else {
            openHistory(std::nullopt);
            shown = m_history;
        }
        // The home stands among the shell's controls, with names of its own.
        const bool home = page == 0;
        auto *error = control<QLabel>(shown, home ? "financeLoadError" : "loadError");
        QVERIFY(error->isVisible());
        // Only the beginning is compared, up to the line break; the rest of the text is left open
        // and is printed if the check fails.
        QVERIFY2(error->text().startsWith(message), qPrintable(error->text()));
        QVERIFY(!control<QWidget>(shown, home ? "financeSpinner" : "loadingSpinner")->isVisible());
        auto *retry = control<QPushButton>(shown, home ? "financeRetryButton" : "retryButton");
        QVERIFY(retry->isVisible());
        QCOMPARE(retry->text(), QStringLiteral("Tentar de novo"));
        if (page == 0 && table == QLatin1String("farms"))
            QVERIFY(test::saveGrab(*m_host, QStringLiteral("finance_home_failed")));

        // The table gets its name back before the click, so the retry can succeed without the page
        // being opened again.
        m_db->customStatement(QStringLiteral("ALTER TABLE away RENAME TO %1").arg(table));
        QTest::mouseClick(retry, Qt::LeftButton);
        // The error and the button go in later turns. Waiting for both, and then for the content,
        // keeps the figures below from being read in the middle of the load.
        QTRY_VERIFY(!error->isVisible());
        QTRY_VERIFY(!retry->isVisible());
        if (page == 0) {
            QTRY_VERIFY(control<QWidget>(shown, "financeScroll")->isVisible());
            QCOMPARE(control<QLabel>(m_home, "transactionsCardValue")->text(), QStringLiteral("1"));
        } else if (page == 1) {
            QTRY_VERIFY(control<QWidget>(shown, "txScroll")->isVisible());
            QCOMPARE(m_tx->farm(), QStringLiteral("F1"));
        } else {
            QTRY_VERIFY(control<QWidget>(shown, "historyScroll")->isVisible());
            QCOMPARE(m_history->transactions().size(), 1);
        }
    }

    // Every text of the finance home and the cost page shows whole, or cut
    // with "…" and whole in its tooltip, from a narrow window to a wide one,
    // light and dark.
    void financeTextsShowWhole_data() { test::addWidthAndThemeRows(); }

    void financeTextsShowWhole()
    {
        QFETCH(int, width);
        QFETCH(bool, dark);
        BoviraTheme::apply(*qApp, dark ? Brightness::Dark : Brightness::Light);
        const auto lightAgain = qScopeGuard([] { BoviraTheme::apply(*qApp, Brightness::Light); });
        storeFarmsAndHerd();
        storeTransaction("t1", "F1", "purchase", "2024-05-01", 123456.78, QStringLiteral("Frigorífico Boa Esperança"));
        storeExpense("e1", "F1", "feed", "2024-05-02", 2345.67);
        m_db->upsertFarmCostParams(db::FarmCostParamsLocalCompanion{
            .id = QStringLiteral("c1"), .farmId = QStringLiteral("F1"), .dailyHoldingCostPerHead = 2.5,
            .effectiveFrom = QStringLiteral("2024-08-01")});
        openHome(QSize(width, 900));
        // Delivers events that are still posted, such as layout requests, so the texts are
        // measured at their final sizes.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(control<QLabel>(m_home, "costCardValue")->text(), brl("2,50") + QStringLiteral("/cab/dia"));
        QCOMPARE(test::clippedTexts(m_home), QStringList());
        QVERIFY(test::saveGrab(*m_home, QStringLiteral("finance_home_%1%2").arg(width).arg(dark ? "_dark" : "")));
        // The check finds a text cut short; a label that draws "…" passes
        // once drawn, with its whole text in its tooltip.
        const QString figure = brl("2,50") + QStringLiteral("/cab/dia");
        // A label squeezed to 60 pixels proves that the check above can fail at all; an empty
        // result would otherwise say little. It is deleted again before the next check, which
        // expects no cut text on the page.
        auto *cut = new QLabel(figure, m_home);
        cut->setFixedWidth(60);
        cut->show();
        QCOMPARE(test::clippedTexts(m_home), QStringList{QStringLiteral("QLabel: ") + figure});
        delete cut;
        auto *elided = new ElidedLabel(figure, m_home);
        elided->setFixedWidth(60);
        elided->show();
        QVERIFY(elided->isCut());
        // A tooltip event sent by hand stands in for a resting mouse pointer. The label has to
        // answer it with the whole text, which is then read back from QToolTip.
        QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), elided->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(elided, &hover);
        QCOMPARE(QToolTip::text(), figure);
        QToolTip::hideText();
        QCOMPARE(test::clippedTexts(m_home), QStringList());
        delete elided;
    }

    // A change of theme while the page is built (Configurações, then back to
    // Finanças) leaves the card's figures whole, as a fresh start shows them:
    // they are fitted again to the fonts the new theme gives them, whether
    // the page was on show or hidden behind another when the theme changed.
    void financeFiguresStayWholeAcrossAThemeChange_data() { test::addWidthAndThemeRows(); }

    void financeFiguresStayWholeAcrossAThemeChange()
    {
        QFETCH(int, width);
        QFETCH(bool, dark);
        const Brightness other = dark ? Brightness::Light : Brightness::Dark;
        const Brightness chosen = dark ? Brightness::Dark : Brightness::Light;
        // The page is built under the opposite theme, so that switching to the chosen one is a
        // real change while the page exists.
        BoviraTheme::apply(*qApp, other);
        const auto lightAgain = qScopeGuard([] { BoviraTheme::apply(*qApp, Brightness::Light); });
        storeFarmsAndHerd();
        m_db->upsertFarmCostParams(db::FarmCostParamsLocalCompanion{
            .id = QStringLiteral("c1"), .farmId = QStringLiteral("F1"), .dailyHoldingCostPerHead = 2.5,
            .effectiveFrom = QStringLiteral("2024-08-01")});
        openHome(QSize(width, 800));
        QCoreApplication::sendPostedEvents();
        auto *figure = control<ElidedLabel>(m_home, "costCardValue");
        QCOMPARE(figure->text(), brl("2,50") + QStringLiteral("/cab/dia"));
        QVERIFY(!figure->isCut());
        // The pixel size found under the first theme is the measure for the later checks: after
        // each switch the figure has to be fitted to the same size again, not left smaller or
        // larger.
        const int fitted = figure->font().pixelSize();
        // Run after each switch of theme. Its checks return from the lambda alone, so the test
        // asks currentTestFailed() before it goes on.
        const auto whole = [&] {
            QCoreApplication::sendPostedEvents();
            QVERIFY2(!figure->isCut(), qPrintable(QStringLiteral("%1 px in %2 px")
                                                      .arg(figure->fontMetrics().horizontalAdvance(figure->text()))
                                                      .arg(figure->contentsRect().width())));
            QCOMPARE(figure->font().pixelSize(), fitted);
            QCOMPARE(test::clippedTexts(m_home), QStringList());
        };

        // On show.
        BoviraTheme::apply(*qApp, chosen);
        whole();
        if (QTest::currentTestFailed())
            return;
        // Hidden behind the settings page, then shown again.
        m_host->hide();
        // Two switches while hidden: away from the chosen theme and back to it. The page ends in
        // the theme it already had, but its fonts were changed in between and have to be fitted
        // again by the time it shows.
        BoviraTheme::apply(*qApp, other);
        BoviraTheme::apply(*qApp, chosen);
        m_host->show();
        whole();
        QVERIFY(test::saveGrab(*m_home, QStringLiteral("finance_home_switched_%1%2").arg(width).arg(dark ? "_dark" : "")));
    }
};

// Makes the application object and runs the slots. The .moc has to be included after the class,
// because a class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestFinancePages)
#include "tst_finance_pages.moc"
