/*
 * Drives the move sheet and the bulk edit dialog with mouse and keyboard over the fixture's
 * database, then checks the widgets, the answer, the animals' rows and the sync queue. init()
 * builds a new fixture, user, window and page for each test and cleanup() takes them down in
 * reverse. The dialogs answer through coroutines, so a test keeps the answer in a Pending, finds
 * the dialog among the page's children, works on it and waits for done() before reading the
 * result. OtherWriter holds the write lock to stop a dialog in the middle of its write, while a
 * renamed table, a trigger or a closed paddock makes one fail.
 */
#include "config/bovira_theme.h"
#include "data/auth/session_service.h"
#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "support/app_fixture.h"
#include "support/find_child.h"
#include "support/fixed_clock.h"
#include "support/grab.h"
#include "support/run_task.h"
#include "ui/bulk_edit_dialog.h"
#include "ui/move_cattle_sheet.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"

#include <QComboBox>
#include <QCoroSignal>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>

using namespace bovira;
using namespace bovira::db;

namespace {

const QDateTime kNow = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);

// Another writer: holds the database's write lock from its start until
// release() (or its end).
class OtherWriter : public QObject
{
    Q_OBJECT
public:
    // QCoro starts a task at once, so hold() has already asked for the lock when the constructor
    // returns. The tests confirm with isWriteLocked() before they go on.
    explicit OtherWriter(std::shared_ptr<AppDatabase> database) : m_holding(hold(std::move(database))) {}
    // Runs before the members and the QObject base are destroyed, so the signal can still reach
    // the waiting coroutine.
    ~OtherWriter() override { release(); }

    // Wakes hold() and waits until it has run on. A second call, as from the destructor after an
    // explicit release, finds m_done set and nobody waiting, so it changes nothing.
    void release()
    {
        Q_EMIT released();
        QTRY_VERIFY(m_done);
    }

Q_SIGNALS:
    void released();

private:
    // The coroutine keeps its own share of the database, which therefore lives at least as long as
    // the lock is held.
    QCoro::Task<> hold(std::shared_ptr<AppDatabase> database)
    {
        // The guard is a local of the coroutine, so the lock is given back when the body ends,
        // right after m_done is set and with no suspension in between.
        const AsyncMutex::Guard writing = co_await database->writeLock();
        co_await qCoro(this, &OtherWriter::released);
        m_done = true;
    }

    // Declared before m_holding because members are initialised in this order: the coroutine
    // started for m_holding writes this flag, and a later initialiser would overwrite it.
    bool m_done = false;
    QCoro::Task<> m_holding;
};

// A task started here and awaited later: its result once it has ended. The
// result lives apart, so a task that ends after a failed test is harmless.
template <typename T>
class Pending
{
public:
    // m_state has to exist before run() gets its copy, so it is also declared first below.
    explicit Pending(QCoro::Task<T> task)
        : m_state(std::make_shared<State>())
        , m_runner(run(std::move(task), m_state))
    {
    }
    bool done() const { return m_state->done; }
    // Empty until the task has ended. For the bulk edit dialog T is itself an optional, so the
    // outer one says that the dialog has answered and the inner one holds the summary, or nothing
    // when it was dismissed.
    const std::optional<T> &result() const { return m_state->result; }

private:
    struct State
    {
        std::optional<T> result;
        bool done = false;
    };

    // Static, with the state passed by value: the coroutine never touches the Pending, which may
    // be gone by the time the task ends.
    static QCoro::Task<> run(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        state->result = co_await std::move(task);
        // Set after the result, so whoever sees done() as true also finds a value in result().
        state->done = true;
    }

    std::shared_ptr<State> m_state;
    QCoro::Task<> m_runner;
};

QString text(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("-");
}

// The change set as one line: the ids, then each field that changes.
QString describe(const cattle::BulkUpdate &update)
{
    // The fields follow in a fixed order whatever order they were chosen in, so the result can be
    // compared as text. With no field set only the ids remain, as in "a1,a2", and changeSet() uses
    // that to tell whether a choice was made.
    QStringList parts{update.cattleIds.join(QLatin1Char(','))};
    const auto add = [&](const char *name, const std::optional<QString> &value) {
        // An unset field is left out, while one set to an empty text would still appear as
        // "name=", so the two stay distinguishable.
        if (value)
            parts << QLatin1String(name) + QLatin1Char('=') + *value;
    };
    add("farm", update.farmId);
    add("paddock", update.paddockId);
    add("status", update.status);
    add("breed", update.breed);
    add("sex", update.sex);
    add("category", update.category);
    add("pregnancy", update.pregnancyStatus);
    add("brand", update.branding);
    if (update.clearPaddock)
        parts << QStringLiteral("clearPaddock");
    if (update.newMapLot)
        parts << QStringLiteral("newMapLot");
    return parts.join(QLatin1Char(' '));
}

QStringList itemTexts(const QComboBox *box)
{
    QStringList texts;
    for (int index = 0; index < box->count(); ++index)
        texts << box->itemText(index);
    return texts;
}

// An item without data, as the first "no change" entry has, is written as "-", so it cannot be
// confused with an item whose value is an empty text.
QStringList itemValues(const QComboBox *box)
{
    QStringList values;
    for (int index = 0; index < box->count(); ++index)
        values << (box->itemData(index).isValid() ? box->itemData(index).toString() : QStringLiteral("-"));
    return values;
}

// Chooses the item with that value (none: "— não alterar —") in the
// drop-down's list, as a user would.
void choose(QComboBox *box, const std::optional<QString> &value)
{
    // The "no change" entry stands first in these drop-downs and carries no value, so it is
    // reached by index. For a value that is not offered findData gives -1, and the check below
    // names the value and the field.
    const int target = value ? box->findData(*value) : 0;
    QVERIFY2(target >= 0, qPrintable(QStringLiteral("no item %1 in %2").arg(text(value), box->objectName())));
    // The popup is opened and clicked instead of setting the index, so the dialog gets the signals
    // that a user's choice sends.
    box->showPopup();
    QAbstractItemView *list = box->view();
    QTRY_VERIFY(list->isVisible());
    const QModelIndex item = list->model()->index(target, box->modelColumn());
    // An item scrolled out of sight has its rectangle outside the viewport, and a click at its
    // centre would miss the list.
    list->scrollTo(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
    // The popup has to be closed before the next step; while open it would take the following
    // mouse and key events.
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(box->currentIndex(), target);
}

} // namespace

class TestHerdDialogs : public QObject
{
    Q_OBJECT

private:
    // Everything here is rebuilt by init() for every test function and every data row, so no test
    // sees rows or queue entries of another.
    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<test::FixedClock> m_clock;
    // The page the dialogs open over, in a window with a snack bar.
    std::unique_ptr<QWidget> m_window;
    // Both raw pointers belong to m_window, through its layout or as a child. A test that deletes
    // the page itself sets m_page to null.
    QWidget *m_page = nullptr;
    SnackBar *m_snackBar = nullptr;

    std::shared_ptr<AppDatabase> db() { return m_fx->services->database(); }

    void addFarm(const QString &id, const QString &name)
    {
        db()->upsertFarm(FarmsCompanion{.id = id, .name = name});
    }

    void addPaddock(const QString &id, const QString &farm, const QString &name, const QString &module = {},
                    const QString &code = {}, bool active = true)
    {
        // The module id comes from the farm alone, so a farm's paddocks share one id even when
        // their module names differ.
        db()->upsertPaddock(PaddocksCompanion{.id = id,
                                              .moduleId = QStringLiteral("m-") + farm,
                                              .farmId = farm,
                                              .name = name,
                                              .code = code,
                                              .moduleName = module,
                                              .isActive = active});
    }

    void addAnimal(const QString &id, const QString &farm, const QString &status = QStringLiteral("active"),
                   const std::optional<QString> &paddock = std::nullopt)
    {
        // The uid is "UID-" plus the id, so an error message about animal a3 speaks of UID-a3.
        CattleCompanion animal{.id = id, .farmId = farm, .uid = QStringLiteral("UID-") + id, .status = status};
        if (paddock) {
            // Without a paddock these two fields stay unset. With one, the paddock must have been
            // added before, because its name is read from the database here.
            animal.currentPaddockId = std::optional<QString>(*paddock);
            animal.paddockName = std::optional<QString>(db()->getPaddock(*paddock)->name);
        }
        db()->upsertCattle(animal);
    }

    // The animal must exist: the lookup's result is dereferenced without a check.
    CattleRow animal(const QString &id) { return *db()->getCattle(id); }

    QList<SyncQueueRow> queue() { return db()->pendingQueue(); }

    // Two farms, their paddocks and animals, as the bulk edit cases use them.
    void addTwoFarms()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addFarm(QStringLiteral("F2"), QStringLiteral("Santa Maria"));
        addPaddock(QStringLiteral("p1"), QStringLiteral("F1"), QStringLiteral("Pasto 1"), QStringLiteral("Norte"));
        addPaddock(QStringLiteral("p2"), QStringLiteral("F1"), QStringLiteral("Pasto 2"), QStringLiteral("Sul"));
        addPaddock(QStringLiteral("p3"), QStringLiteral("F2"), QStringLiteral("Retiro"), QStringLiteral("Leste"));
        addAnimal(QStringLiteral("a1"), QStringLiteral("F1"), QStringLiteral("active"), QStringLiteral("p1"));
        addAnimal(QStringLiteral("a2"), QStringLiteral("F1"), QStringLiteral("active"), QStringLiteral("p1"));
        addAnimal(QStringLiteral("b1"), QStringLiteral("F2"), QStringLiteral("active"), QStringLiteral("p3"));
        // A farm that the farm list does not hold.
        addPaddock(QStringLiteral("p9"), QStringLiteral("F9"), QStringLiteral("Pasto 9"), QStringLiteral("Oeste"));
        addAnimal(QStringLiteral("c1"), QStringLiteral("F9"), QStringLiteral("active"), QStringLiteral("p9"));
    }

    // Builds the dialog directly, without the coroutine, for tests that look at the fields and the
    // change set but never apply.
    std::unique_ptr<BulkEditDialog> makeBulkDialog(const QStringList &animalIds)
    {
        QList<CattleRow> animals;
        for (const QString &id : animalIds)
            animals << animal(id);
        // The page is the parent, but the caller owns the dialog. It goes at the end of the test,
        // before cleanup() deletes the page, so it is deleted only once.
        auto dialog = std::make_unique<BulkEditDialog>(*m_fx->services, db()->listFarms(), db()->listAllPaddocks(),
                                                       animals, m_page);
        dialog->show();
        return dialog;
    }

    // Looks only below the page and gives null once the sheet has been deleted, which tests also
    // use to see that it is gone.
    MoveCattleSheet *openSheet() { return m_page->findChild<MoveCattleSheet *>(); }

    BulkEditDialog *openBulkDialog() { return m_page->findChild<BulkEditDialog *>(); }

    static bool waitLoaded(MoveCattleSheet *sheet)
    {
        // A load that has already ended sends no further signal, and a spy set up now would wait
        // the full five seconds in vain.
        if (!sheet->isLoading())
            return true;
        QSignalSpy loaded(sheet, &MoveCattleSheet::loadFinished);
        return loaded.wait(5000);
    }

    void clickPaddock(MoveCattleSheet *sheet, int row)
    {
        QListView *list = test::child<QListView>(sheet, "paddockList");
        // Rows follow the order on screen, which is by name: with Pasto A and Pasto B, row 1 is
        // Pasto B whichever was added first.
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

private Q_SLOTS:
    void init()
    {
        BoviraTheme::apply(*qApp, Brightness::Light);
        // The clock is set before the fixture is built and outlives it in cleanup(), so the
        // fixture works under the fixed time from start to end.
        m_clock = std::make_unique<test::FixedClock>(kNow);
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        // Waits for the binding to finish, so a user is logged in before any dialog opens.
        test::runTask(m_fx->services->sessionService().bindLoggedInUser(QStringLiteral("ana")));
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 720);
        m_page = new QWidget;
        m_page->setObjectName(QStringLiteral("herdPage"));
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_page);
        // A child of the window and not of the page, so deleting the page leaves the snack bar in
        // place.
        m_snackBar = new SnackBar(m_window.get());
        m_window->show();
    }

    void cleanup()
    {
        // The window goes first: the page's dialogs hold references to the fixture's services, so
        // the services may only go after them.
        m_window.reset();
        m_fx.reset();
        m_clock.reset();
    }

    // --- the move sheet ---------------------------------------------------

    void sheetListsTheFarmsActivePaddocksByName()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addFarm(QStringLiteral("F2"), QStringLiteral("Santa Maria"));
        // Pasto B is added before Pasto A, so the expected order can only come from sorting. The
        // closed p3 and the other farm's q1 must not appear.
        addPaddock(QStringLiteral("p2"), QStringLiteral("F1"), QStringLiteral("Pasto B"), QStringLiteral("Módulo 1"),
                   QStringLiteral("PB"));
        addPaddock(QStringLiteral("p1"), QStringLiteral("F1"), QStringLiteral("Pasto A"));
        addPaddock(QStringLiteral("p3"), QStringLiteral("F1"), QStringLiteral("Pasto C"), QStringLiteral("Módulo 1"),
                   QString(), false);
        addPaddock(QStringLiteral("q1"), QStringLiteral("F2"), QStringLiteral("Aroeira"), QStringLiteral("Sede"));

        // Neither animal is in the database: the title counts the ids it was given.
        Pending<bool> answer(showMoveCattleSheet(m_page, *m_fx->services,
                                                 {QStringLiteral("a1"), QStringLiteral("a2")}, QStringLiteral("F1")));
        // The coroutine has run up to its first wait by the time the call returns, so the sheet
        // can already be found.
        MoveCattleSheet *sheet = openSheet();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QVERIFY(sheet->isModal());
        QCOMPARE(test::child<QLabel>(sheet, "title")->text(), QStringLiteral("Mover 2 animal(is)"));
        QCOMPARE(test::child<QLabel>(sheet, "subtitle")->text(),
                 QStringLiteral("Escolha o piquete de destino (atualização local + fila de sync)."));
        QVERIFY(waitLoaded(sheet));

        QListView *list = test::child<QListView>(sheet, "paddockList");
        QVERIFY(list->isVisible());
        QCOMPARE(list->height(), MoveCattleSheet::kListHeight);
        QStringList entries;
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            // The name is the item's display text and the second line sits in role UserRole + 2.
            // Pasto A has neither module nor code, so nothing follows its bar.
            entries << index.data().toString() + QStringLiteral(" | ")
                           + index.data(Qt::UserRole + 2).toString();
        }
        QCOMPARE(entries, (QStringList{QStringLiteral("Pasto A | "), QStringLiteral("Pasto B | Módulo 1 · PB")}));
        QVERIFY(!test::child<QLabel>(sheet, "noPaddocks")->isVisible());
        // Nothing chosen yet: nothing to confirm.
        QVERIFY(!test::child<ActionButton>(sheet, "confirmButton")->isEnabled());

        clickPaddock(sheet, 1);
        QCOMPARE(sheet->chosenPaddockId(), std::optional<QString>(QStringLiteral("p2")));
        QVERIFY(test::child<ActionButton>(sheet, "confirmButton")->isEnabled());
        QVERIFY(test::saveGrab(*sheet, QStringLiteral("move_cattle_sheet")));
        // Closes the sheet so that the waiting coroutine ends inside the test and not during
        // cleanup().
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(answer.done());
    }

    void paddockSubtitle_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("subtitle");
        // The dot stands only between two parts that both exist; with one of them empty the other
        // is shown alone.
        QTest::newRow("module and code") << "Norte" << "N-1" << "Norte · N-1";
        QTest::newRow("module only") << "Norte" << "" << "Norte";
        QTest::newRow("code only") << "" << "N-1" << "N-1";
        QTest::newRow("neither") << "" << "" << "";
    }

    void paddockSubtitle()
    {
        QFETCH(QString, module);
        QFETCH(QString, code);
        QFETCH(QString, subtitle);
        PaddockRow paddock;
        paddock.moduleName = module;
        paddock.code = code;
        QCOMPARE(MoveCattleSheet::paddockSubtitle(paddock), subtitle);
    }

    void confirmMovesTheActiveAnimals_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("movedIds");
        // The second column lists the animals that are expected to move; the sold one is left out
        // although it was selected.
        QTest::newRow("two active") << QStringList{"a1", "a2"} << QStringList{"a1", "a2"};
        QTest::newRow("one sold among them") << QStringList{"a1", "s1"} << QStringList{"a1"};
        QTest::newRow("none active") << QStringList{"s1"} << QStringList{};
    }

    void confirmMovesTheActiveAnimals()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, movedIds);
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addPaddock(QStringLiteral("p1"), QStringLiteral("F1"), QStringLiteral("Pasto A"), QStringLiteral("Norte"));
        addPaddock(QStringLiteral("p2"), QStringLiteral("F1"), QStringLiteral("Pasto B"), QStringLiteral("Sul"));
        addAnimal(QStringLiteral("a1"), QStringLiteral("F1"), QStringLiteral("active"), QStringLiteral("p1"));
        addAnimal(QStringLiteral("a2"), QStringLiteral("F1"));
        addAnimal(QStringLiteral("s1"), QStringLiteral("F1"), QStringLiteral("sold"), QStringLiteral("p1"));

        m_snackBar->setTick(std::chrono::minutes(1)); // the message stays while the test reads it
        Pending<bool> answer(showMoveCattleSheet(m_page, *m_fx->services, ids, QStringLiteral("F1")));
        MoveCattleSheet *sheet = openSheet();
        QVERIFY(waitLoaded(sheet));
        clickPaddock(sheet, 1);
        QTest::mouseClick(test::child<ActionButton>(sheet, "confirmButton"), Qt::LeftButton);
        QTRY_VERIFY(answer.done());

        // The answer is true even when no selected animal was active: it says that the move was
        // carried out, not that something changed.
        QCOMPARE(answer.result(), std::optional<bool>(true));
        // Counts the animals moved and not those selected. For a1 and s1 the text says 1, and for
        // s1 alone it says 0.
        QCOMPARE(m_snackBar->currentText(),
                 QStringLiteral("%1 animal(is) movido(s) para «Pasto B» (offline). Sincronize para enviar.")
                     .arg(movedIds.size()));
        for (const QString &id : ids) {
            const CattleRow row = animal(id);
            // The new paddock and the dirty flag go together: an animal that was skipped keeps its
            // paddock and is not marked for sending.
            const bool moved = movedIds.contains(id);
            QCOMPARE(row.currentPaddockId == std::optional<QString>(QStringLiteral("p2")), moved);
            QCOMPARE(row.dirty, moved);
        }
        const QList<SyncQueueRow> entries = queue();
        // A move makes one queue entry however many animals it holds, and none when no animal
        // moved.
        QCOMPARE(entries.size(), movedIds.isEmpty() ? 0 : 1);
        if (!movedIds.isEmpty()) {
            QCOMPARE(entries.first().entity, QString(queue::entity::kBulkMove));
            QCOMPARE(entries.first().farmId, std::optional<QString>(QStringLiteral("F1")));
        }
        // The sheet is gone once it has answered.
        QTRY_VERIFY(!openSheet());
    }

    void dismissedSheetAnswersFalse()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addPaddock(QStringLiteral("p1"), QStringLiteral("F1"), QStringLiteral("Pasto A"));
        addAnimal(QStringLiteral("a1"), QStringLiteral("F1"));
        Pending<bool> answer(showMoveCattleSheet(m_page, *m_fx->services, {QStringLiteral("a1")}, QStringLiteral("F1")));
        MoveCattleSheet *sheet = openSheet();
        QVERIFY(waitLoaded(sheet));
        // A paddock is chosen first, so the test shows that a choice without confirmation writes
        // nothing.
        clickPaddock(sheet, 0);
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(answer.done());
        QCOMPARE(answer.result(), std::optional<bool>(false));
        QVERIFY(queue().isEmpty());
        QVERIFY(!animal(QStringLiteral("a1")).dirty);
        QCOMPARE(m_snackBar->currentText(), QString());
    }

    void sheetWhosePageGoesAwayAnswersFalse()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        Pending<bool> answer(showMoveCattleSheet(m_page, *m_fx->services, {QStringLiteral("a1")}, QStringLiteral("F1")));
        QVERIFY(openSheet());
        // Deletes the sheet along with the page while showMoveCattleSheet still waits for it. The
        // coroutine has to end all the same, with false. The load is not waited for, so it may
        // still be under way.
        delete m_page;
        m_page = nullptr;
        QTRY_VERIFY(answer.done());
        QCOMPARE(answer.result(), std::optional<bool>(false));
    }

    void farmWithoutPaddocksCannotConfirm()
    {
        // F1's only paddock is closed and the open one belongs to F2, so the list is empty because
        // of both filters, not because the table is.
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addPaddock(QStringLiteral("p1"), QStringLiteral("F1"), QStringLiteral("Fechado"), {}, {}, false);
        addPaddock(QStringLiteral("q1"), QStringLiteral("F2"), QStringLiteral("De outra fazenda"));
        Pending<bool> answer(showMoveCattleSheet(m_page, *m_fx->services, {QStringLiteral("a1")}, QStringLiteral("F1")));
        MoveCattleSheet *sheet = openSheet();
        QVERIFY(waitLoaded(sheet));
        QLabel *empty = test::child<QLabel>(sheet, "noPaddocks");
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->text(), QStringLiteral("Nenhum piquete local. Sincronize a fazenda primeiro."));
        QVERIFY(!test::child<QListView>(sheet, "paddockList")->isVisible());
        QVERIFY(!test::child<Spinner>(sheet, "loadingSpinner")->isVisible());
        QVERIFY(!test::child<ActionButton>(sheet, "confirmButton")->isEnabled());
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(answer.done());
    }

    void failedLoadOffersRetry()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addPaddock(QStringLiteral("p1"), QStringLiteral("F1"), QStringLiteral("Pasto A"));
        // The paddocks cannot be read while their table is away.
        db()->customStatement(QStringLiteral("ALTER TABLE paddocks RENAME TO paddocks_away"));

        Pending<bool> answer(showMoveCattleSheet(m_page, *m_fx->services, {QStringLiteral("a1")}, QStringLiteral("F1")));
        MoveCattleSheet *sheet = openSheet();
        // Read before the event loop runs again, so the load cannot have finished yet.
        QVERIFY(sheet->isLoading());
        QVERIFY(test::child<Spinner>(sheet, "loadingSpinner")->isVisible());
        QVERIFY(waitLoaded(sheet));

        QVERIFY(!sheet->isLoading());
        QVERIFY(!test::child<Spinner>(sheet, "loadingSpinner")->isVisible());
        QLabel *error = test::child<QLabel>(sheet, "loadError");
        QVERIFY(error->isVisible());
        QVERIFY2(error->text().startsWith(QStringLiteral("Não foi possível ler os piquetes locais.\n")),
                 qPrintable(error->text()));
        // The database's own message follows the fixed first line and names the table that could
        // not be read.
        QVERIFY(error->text().contains(QStringLiteral("paddocks")));
        ActionButton *retry = test::child<ActionButton>(sheet, "retryButton");
        QVERIFY(retry->isVisible());
        QCOMPARE(retry->text(), QStringLiteral("Tentar de novo"));
        // A failed read must not look like a farm without paddocks, so the text for an empty farm
        // stays hidden.
        QVERIFY(!test::child<QLabel>(sheet, "noPaddocks")->isVisible());
        QVERIFY(!test::child<QListView>(sheet, "paddockList")->isVisible());
        QVERIFY(!test::child<ActionButton>(sheet, "confirmButton")->isEnabled());
        QVERIFY(test::saveGrab(*sheet, QStringLiteral("move_cattle_sheet_load_failed")));

        // Trying again reads again: the spinner shows, then the list.
        db()->customStatement(QStringLiteral("ALTER TABLE paddocks_away RENAME TO paddocks"));
        // The spy is set up before the click, so that the end of the second load cannot be missed.
        QSignalSpy loaded(sheet, &MoveCattleSheet::loadFinished);
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(sheet->isLoading());
        QVERIFY(test::child<Spinner>(sheet, "loadingSpinner")->isVisible());
        // The old error and its button go as soon as the new attempt starts, not when it ends.
        QVERIFY(!error->isVisible());
        QVERIFY(!retry->isVisible());
        QVERIFY(loaded.wait(5000));
        QVERIFY(!sheet->isLoading());
        QVERIFY(!test::child<Spinner>(sheet, "loadingSpinner")->isVisible());
        // The stored error is cleared as well, not only its label hidden.
        QVERIFY(!sheet->loadError());
        QVERIFY(test::child<QListView>(sheet, "paddockList")->isVisible());
        QCOMPARE(sheet->paddocks().size(), 1);
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(answer.done());
    }

    void failedMoveKeepsTheChoice()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addPaddock(QStringLiteral("p1"), QStringLiteral("F1"), QStringLiteral("Pasto A"));
        addPaddock(QStringLiteral("p2"), QStringLiteral("F1"), QStringLiteral("Pasto B"));
        addAnimal(QStringLiteral("a1"), QStringLiteral("F1"), QStringLiteral("active"), QStringLiteral("p1"));
        Pending<bool> answer(showMoveCattleSheet(m_page, *m_fx->services, {QStringLiteral("a1")}, QStringLiteral("F1")));
        MoveCattleSheet *sheet = openSheet();
        QVERIFY(waitLoaded(sheet));
        clickPaddock(sheet, 1);

        // The animals' rows refuse to change.
        db()->customStatement(QStringLiteral("CREATE TEMP TRIGGER refuse_move BEFORE UPDATE ON cattle "
                                             "BEGIN SELECT RAISE(ABORT, 'disco cheio'); END"));
        ActionButton *confirm = test::child<ActionButton>(sheet, "confirmButton");
        // The sheet stays open after a failure, so there is no answer to wait for; this signal
        // marks the end of the attempt.
        QSignalSpy finished(sheet, &MoveCattleSheet::moveFinished);
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTRY_COMPARE(finished.count(), 1);

        QLabel *error = test::child<QLabel>(sheet, "error");
        QVERIFY(error->isVisible());
        // The trigger's own text reaches the user, which shows that this error, and no other,
        // stopped the move.
        QVERIFY2(error->text().contains(QStringLiteral("disco cheio")), qPrintable(error->text()));
        QVERIFY(sheet->isVisible());
        QVERIFY(!sheet->isMoving());
        // The choice and the enabled button survive, so the user can confirm again without picking
        // the paddock a second time.
        QCOMPARE(sheet->chosenPaddockId(), std::optional<QString>(QStringLiteral("p2")));
        QVERIFY(confirm->isEnabled());
        QVERIFY(!answer.done());
        // The animal's row and the queue both stay as they were: an entry without the moved row
        // would send a move that never took place.
        QCOMPARE(animal(QStringLiteral("a1")).currentPaddockId, std::optional<QString>(QStringLiteral("p1")));
        QVERIFY(queue().isEmpty());
        QCOMPARE(m_snackBar->currentText(), QString());

        // Confirmed again once the rows can change, the same choice moves.
        db()->customStatement(QStringLiteral("DROP TRIGGER refuse_move"));
        // The same button is clicked without choosing again, so the target can only be the kept
        // choice, p2.
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTRY_VERIFY(answer.done());
        QCOMPARE(answer.result(), std::optional<bool>(true));
        QCOMPARE(animal(QStringLiteral("a1")).currentPaddockId, std::optional<QString>(QStringLiteral("p2")));
    }

    void movingSheetCannotBeDismissed()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addPaddock(QStringLiteral("p1"), QStringLiteral("F1"), QStringLiteral("Pasto A"));
        addAnimal(QStringLiteral("a1"), QStringLiteral("F1"));
        Pending<bool> answer(showMoveCattleSheet(m_page, *m_fx->services, {QStringLiteral("a1")}, QStringLiteral("F1")));
        MoveCattleSheet *sheet = openSheet();
        QVERIFY(waitLoaded(sheet));
        clickPaddock(sheet, 0);

        // Another writer holds the database: the move waits for it.
        auto writing = std::make_unique<OtherWriter>(db());
        // Checked before the click: if the lock were free, the move could finish before the checks
        // on the busy sheet.
        QVERIFY(db()->isWriteLocked());
        ActionButton *confirm = test::child<ActionButton>(sheet, "confirmButton");
        QTest::mouseClick(confirm, Qt::LeftButton);
        QVERIFY(sheet->isMoving());
        QVERIFY(confirm->isBusy());
        QVERIFY(!confirm->isEnabled());
        // Escape and closing the window are separate ways out, so both are tried while the move
        // waits.
        QTest::keyClick(sheet, Qt::Key_Escape);
        sheet->close();
        // Lets pending events run, so that a close which had been accepted would show in the next
        // two checks.
        QTest::qWait(20);
        QVERIFY(sheet->isVisible());
        QVERIFY(!answer.done());

        // The waiting move now gets the lock and runs to its end, and the sheet answers true
        // despite the earlier attempts to close it.
        writing->release();
        QTRY_VERIFY(answer.done());
        QCOMPARE(answer.result(), std::optional<bool>(true));
        QVERIFY(animal(QStringLiteral("a1")).dirty);
    }

    // --- the bulk edit dialog -----------------------------------------------

    void bulkFieldsOfferTheHerdCodes()
    {
        addTwoFarms();
        auto dialog = makeBulkDialog({QStringLiteral("a1"), QStringLiteral("a2")});
        // Stands first in each drop-down and also serves as the hint in the brand field.
        const QString none = QStringLiteral("— não alterar —");
        QCOMPARE(test::child<QLabel>(dialog.get(), "countLine")->text(),
                 QStringLiteral("2 animal(is) selecionado(s). Escolha os campos a alterar."));
        QCOMPARE(itemTexts(test::child<QComboBox>(dialog.get(), "farmField")),
                 (QStringList{none, "Boa Vista", "Santa Maria"}));
        // F9 has a paddock and an animal but no farm row, so it is not offered as a target.
        QCOMPARE(itemValues(test::child<QComboBox>(dialog.get(), "farmField")), (QStringList{"-", "F1", "F2"}));
        QCOMPARE(itemTexts(test::child<QComboBox>(dialog.get(), "locationField")),
                 (QStringList{none, "Remover do piquete"}));
        QCOMPARE(itemTexts(test::child<QComboBox>(dialog.get(), "mapLotField")),
                 (QStringList{none, "Criar novo lote (mesmo piquete)"}));
        // The item data holds the codes that are written, while the labels are for the user. Index
        // 3, after "no change", active and sold, is sold_frigorifico.
        QCOMPARE(itemValues(test::child<QComboBox>(dialog.get(), "statusField")),
                 (QStringList{"-", "active", "sold", "sold_frigorifico", "dead", "transferred", "missing",
                              "excluded"}));
        QCOMPARE(itemTexts(test::child<QComboBox>(dialog.get(), "statusField")).at(3),
                 QStringLiteral("Vendido (Frigorífico)"));
        QCOMPARE(itemValues(test::child<QComboBox>(dialog.get(), "breedField")),
                 (QStringList{"-", "nelore", "angus", "brahman", "hereford", "guzera", "senepol", "cruzamento",
                              "outro"}));
        QCOMPARE(itemTexts(test::child<QComboBox>(dialog.get(), "sexField")), (QStringList{none, "Macho", "Fêmea"}));
        // Ten categories and the "no change" entry.
        QCOMPARE(itemValues(test::child<QComboBox>(dialog.get(), "categoryField")).size(), 11);
        QCOMPARE(itemTexts(test::child<QComboBox>(dialog.get(), "pregnancyField")),
                 (QStringList{none, "Cheia", "Vazia", "Aborto"}));
        QCOMPARE(test::child<QLineEdit>(dialog.get(), "brandField")->placeholderText(), none);
        // Sire and dam are only announced: the fields are read-only and show a fixed text.
        for (const char *name : {"sireField", "damField"}) {
            QLineEdit *parentBox = test::child<QLineEdit>(dialog.get(), name);
            QCOMPARE(parentBox->text(), QStringLiteral("Em breve (sync pai/mãe)"));
            QVERIFY(parentBox->isReadOnly());
        }
        QVERIFY(!test::child<QLabel>(dialog.get(), "mixedFarmsWarning")->isVisible());

        // The last fields, scrolled to.
        QScrollArea *scroll = test::child<QScrollArea>(dialog.get(), "fieldsScroll");
        // The scroll range is known only after the layout has run, and setting the value earlier
        // would leave the view at the top.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QVERIFY(test::saveGrab(*dialog, QStringLiteral("bulk_edit_dialog_parents")));
    }

    void bulkLabelsFollowTheInterfaceLanguage()
    {
        addTwoFarms();
        // Set before the dialog is built, as the labels are read when it is made.
        m_fx->services->localePreference().set(QStringLiteral("en"));
        auto dialog = makeBulkDialog({QStringLiteral("a1")});
        // Only the labels of the codes follow the language. The "no change" entry and the count
        // line stay Portuguese with the interface set to English.
        QCOMPARE(itemTexts(test::child<QComboBox>(dialog.get(), "sexField")),
                 (QStringList{"— não alterar —", "Male", "Female"}));
        QCOMPARE(test::child<QLabel>(dialog.get(), "countLine")->text(),
                 QStringLiteral("1 animal(is) selecionado(s). Escolha os campos a alterar."));
    }

    void offeredPaddocks_data()
    {
        QTest::addColumn<QStringList>("animals");
        QTest::addColumn<QString>("farm");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<bool>("warning");
        // Labels read "farm — module → paddock". Both animals stand in F1, so only that farm's
        // paddocks are offered.
        QTest::newRow("one farm") << QStringList{"a1", "a2"} << ""
                                  << QStringList{"Boa Vista — Norte → Pasto 1", "Boa Vista — Sul → Pasto 2"} << false;
        // F9 is not in the farm list, so its label leaves out the farm and starts with the module.
        QTest::newRow("a farm without a name") << QStringList{"c1"} << "" << QStringList{"Oeste → Pasto 9"} << false;
        // Animals from two farms bring the paddocks of both, but not those of F9, where none of
        // them stands.
        QTest::newRow("two farms")
            << QStringList{"a1", "b1"} << ""
            << QStringList{"Boa Vista — Norte → Pasto 1", "Boa Vista — Sul → Pasto 2", "Santa Maria — Leste → Retiro"}
            << true;
        // The chosen farm narrows the list to its own paddocks. The warning stays, because it
        // depends on where the animals stand and not on the target.
        QTest::newRow("two farms, one chosen")
            << QStringList{"a1", "b1"} << "F2" << QStringList{"Santa Maria — Leste → Retiro"} << true;
        QTest::newRow("one farm, another chosen")
            << QStringList{"a1"} << "F2" << QStringList{"Santa Maria — Leste → Retiro"} << false;
        // With no animal there is no farm to filter by, so every paddock is offered, in the order
        // of the labels.
        QTest::newRow("no animal") << QStringList{} << ""
                                   << QStringList{"Boa Vista — Norte → Pasto 1", "Boa Vista — Sul → Pasto 2",
                                                  "Oeste → Pasto 9", "Santa Maria — Leste → Retiro"}
                                   << false;
    }

    void offeredPaddocks()
    {
        QFETCH(QStringList, animals);
        QFETCH(QString, farm);
        QFETCH(QStringList, offered);
        QFETCH(bool, warning);
        addTwoFarms();
        auto dialog = makeBulkDialog(animals);
        // An empty farm in the row means that the farm field is left alone.
        if (!farm.isEmpty())
            choose(test::child<QComboBox>(dialog.get(), "farmField"), farm);
        QStringList labels = itemTexts(test::child<QComboBox>(dialog.get(), "paddockField"));
        QCOMPARE(labels.takeFirst(), QStringLiteral("— não alterar —"));
        QCOMPARE(labels, offered);
        QLabel *mixed = test::child<QLabel>(dialog.get(), "mixedFarmsWarning");
        QCOMPARE(mixed->isVisible(), warning);
        QCOMPARE(mixed->text(), QStringLiteral("Animais de fazendas diferentes: use «Mover para fazenda» e/ou um "
                                               "piquete da fazenda de destino."));
        if (warning)
            QVERIFY(test::saveGrab(*dialog, QStringLiteral("bulk_edit_dialog_two_farms")));
    }

    void bulkChoicesClearEachOther()
    {
        addTwoFarms();
        // One animal from each farm, so that p1 and p3 are both offered before a farm is chosen.
        auto dialog = makeBulkDialog({QStringLiteral("a1"), QStringLiteral("b1")});
        QComboBox *farm = test::child<QComboBox>(dialog.get(), "farmField");
        QComboBox *paddock = test::child<QComboBox>(dialog.get(), "paddockField");
        QComboBox *location = test::child<QComboBox>(dialog.get(), "locationField");

        // A paddock and "Remover do piquete" exclude each other.
        choose(paddock, QStringLiteral("p1"));
        choose(location, QStringLiteral("remove"));
        QCOMPARE(paddock->currentIndex(), 0);
        // The field going back to its first entry is not enough: the change set is what an apply
        // writes, so it is checked as well.
        QVERIFY(!dialog->changeSet().paddockId);
        QVERIFY(dialog->changeSet().clearPaddock);
        choose(paddock, QStringLiteral("p3"));
        QCOMPARE(location->currentIndex(), 0);
        QVERIFY(!dialog->changeSet().clearPaddock);

        // The paddock's own farm keeps it; another farm lets it go.
        choose(farm, QStringLiteral("F2"));
        // p3 belongs to F2, so narrowing the list to F2 rebuilds it around the choice. Narrowing
        // it to F1 leaves no such item, and the field falls back to "no change".
        QCOMPARE(paddock->currentData().toString(), QStringLiteral("p3"));
        choose(farm, QStringLiteral("F1"));
        QCOMPARE(paddock->currentIndex(), 0);
        QVERIFY(!dialog->changeSet().paddockId);

        // A paddock no longer offered when the farm goes back to none is let
        // go too: the field never hides a choice that an apply would write.
        auto single = makeBulkDialog({QStringLiteral("a1")});
        QComboBox *singleFarm = test::child<QComboBox>(single.get(), "farmField");
        QComboBox *singlePaddock = test::child<QComboBox>(single.get(), "paddockField");
        // a1 stands in F1, so at first only p1 and p2 are offered; choosing F2 brings in p3, and
        // going back to none takes it away again.
        choose(singleFarm, QStringLiteral("F2"));
        choose(singlePaddock, QStringLiteral("p3"));
        choose(singleFarm, std::nullopt);
        QCOMPARE(singlePaddock->currentIndex(), 0);
        QVERIFY(!single->changeSet().paddockId);
    }

    void changeSet_data()
    {
        QTest::addColumn<QStringList>("choices"); // field=value, "brand=" + typed text
        QTest::addColumn<QString>("changeSet");
        // The right-hand text is what describe() makes of the change set, with both animals' ids
        // in front.
        QTest::newRow("status") << QStringList{"statusField=sold"} << "a1,a2 status=sold";
        QTest::newRow("codes") << QStringList{"breedField=nelore", "sexField=F", "categoryField=novilha",
                                              "pregnancyField=pregnant"}
                               << "a1,a2 breed=nelore sex=F category=novilha pregnancy=pregnant";
        // Only the outer blanks go and the one inside stays. The letters are still as typed: the
        // stored row has capitals, as applyWritesAndAnswersTheSummary() shows.
        QTest::newRow("brand trimmed") << QStringList{"brand=  fx 1  "} << "a1,a2 brand=fx 1";
        // A brand that trims to nothing counts as not filled in. It does not clear the stored
        // brand.
        QTest::newRow("brand of blanks") << QStringList{"brand=   ", "statusField=dead"} << "a1,a2 status=dead";
        // The order matters: both animals stand in F1, so p3 is offered only after F2 has been
        // chosen.
        QTest::newRow("farm and paddock") << QStringList{"farmField=F2", "paddockField=p3"}
                                          << "a1,a2 farm=F2 paddock=p3";
        // Choosing a paddock within the animals' own farm does not set the farm field too.
        QTest::newRow("paddock only") << QStringList{"paddockField=p2"} << "a1,a2 paddock=p2";
        QTest::newRow("remove from paddock") << QStringList{"locationField=remove"} << "a1,a2 clearPaddock";
        QTest::newRow("new map lot") << QStringList{"mapLotField=1"} << "a1,a2 newMapLot";
        // The empty value after the equals sign takes the field back to "no change", and the
        // status drops out of the change set.
        QTest::newRow("back to no change") << QStringList{"statusField=sold", "statusField="} << "a1,a2";
    }

    void changeSet()
    {
        QFETCH(QStringList, choices);
        QFETCH(QString, changeSet);
        addTwoFarms();
        auto dialog = makeBulkDialog({QStringLiteral("a1"), QStringLiteral("a2")});
        for (const QString &choice : choices) {
            const QString name = choice.section(QLatin1Char('='), 0, 0);
            // Takes everything after the first equals sign, blanks included, which the brand rows
            // need.
            const QString value = choice.section(QLatin1Char('='), 1);
            if (name == QLatin1String("brand")) {
                QLineEdit *brand = test::child<QLineEdit>(dialog.get(), "brandField");
                brand->clear();
                // Typed key by key, as the brand is free text and has no list to choose from.
                QTest::keyClicks(brand, value);
                continue;
            }
            QComboBox *box = dialog->findChild<QComboBox *>(name);
            QVERIFY2(box, qPrintable(name));
            choose(box, value.isEmpty() ? std::nullopt : std::optional<QString>(value));
        }
        QCOMPARE(describe(dialog->changeSet()), changeSet);
        // hasChoice() has to agree with the change set: it is false exactly when only the ids are
        // left.
        QCOMPARE(dialog->hasChoice(), changeSet != QLatin1String("a1,a2"));
    }

    void nothingChosenIsRefused_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::newRow("nothing") << "";
        // Refused just like an empty field, because the brand is trimmed before it is judged.
        QTest::newRow("a brand of blanks") << "    ";
    }

    void nothingChosenIsRefused()
    {
        QFETCH(QString, brand);
        addTwoFarms();
        // The rows and lists are read now and handed over, so the dialog works on copies taken
        // before it opened.
        Pending<std::optional<QString>> answer(showBulkEditDialog(
            m_page, *m_fx->services, db()->listFarms(), db()->listAllPaddocks(), {animal(QStringLiteral("a1"))}));
        BulkEditDialog *dialog = openBulkDialog();
        QVERIFY(dialog);
        QTest::keyClicks(test::child<QLineEdit>(dialog, "brandField"), brand);
        QTest::mouseClick(test::child<ActionButton>(dialog, "applyButton"), Qt::LeftButton);
        QLabel *error = test::child<QLabel>(dialog, "error");
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Selecione ao menos um campo para alterar."));
        QVERIFY(dialog->isVisible());
        // The refusal comes before any write: the dialog never turns busy and nothing enters the
        // queue.
        QVERIFY(!dialog->isBusy());
        QVERIFY(queue().isEmpty());
        QVERIFY(test::saveGrab(*dialog, QStringLiteral("bulk_edit_dialog_nothing_chosen")));
        QTest::mouseClick(test::child<ActionButton>(dialog, "cancelButton"), Qt::LeftButton);
        QTRY_VERIFY(answer.done());
        // The outer optional is filled because the dialog has answered; the inner one is empty
        // because nothing was applied.
        QCOMPARE(*answer.result(), std::optional<QString>());
    }

    void applyWritesAndAnswersTheSummary()
    {
        addTwoFarms();
        Pending<std::optional<QString>> answer(
            showBulkEditDialog(m_page, *m_fx->services, db()->listFarms(), db()->listAllPaddocks(),
                               {animal(QStringLiteral("a1")), animal(QStringLiteral("a2"))}));
        BulkEditDialog *dialog = openBulkDialog();
        choose(test::child<QComboBox>(dialog, "paddockField"), QStringLiteral("p2"));
        // Both animals are active already. Choosing the value they have still counts as a choice
        // and is applied like the others.
        choose(test::child<QComboBox>(dialog, "statusField"), QStringLiteral("active"));
        QTest::keyClicks(test::child<QLineEdit>(dialog, "brandField"), QStringLiteral(" fx "));
        QTest::mouseClick(test::child<ActionButton>(dialog, "applyButton"), Qt::LeftButton);
        QTRY_VERIFY(answer.done());

        // Both animals go from p1 to p2, so the same two are counted as updated and as moved.
        QCOMPARE(*answer.result(), std::optional<QString>(
                                      QStringLiteral("2 animal(is) atualizado(s) (2 movido(s)). Sincronize para enviar.")));
        for (const QString &id : {QStringLiteral("a1"), QStringLiteral("a2")}) {
            const CattleRow row = animal(id);
            QCOMPARE(row.currentPaddockId, std::optional<QString>(QStringLiteral("p2")));
            // The typed " fx " is trimmed and stored in capitals.
            QCOMPARE(row.branding, QStringLiteral("FX"));
            QVERIFY(row.dirty);
        }
        // Paddock, status and brand of both animals travel in one entry; the move gets none of its
        // own.
        const QList<SyncQueueRow> entries = queue();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().entity, QString(queue::entity::kBulkUpdate));
        QTRY_VERIFY(!openBulkDialog());
    }

    void summaryText_data()
    {
        QTest::addColumn<int>("updated");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("farmChanged");
        QTest::addColumn<int>("lotsCreated");
        QTest::addColumn<QString>("summary");
        // Counts of zero are left out, and with no count left the brackets go too. Otherwise
        // moved, transferred and new lots follow in that order, separated by commas.
        QTest::newRow("nothing else") << 3 << 0 << 0 << 0 << "3 animal(is) atualizado(s). Sincronize para enviar.";
        QTest::newRow("moved and a lot")
            << 12 << 12 << 0 << 1
            << "12 animal(is) atualizado(s) (12 movido(s), 1 lote(s) novo(s) no mapa). Sincronize para enviar.";
        QTest::newRow("all three")
            << 4 << 2 << 3 << 1
            << "4 animal(is) atualizado(s) (2 movido(s), 3 transferido(s) de fazenda, 1 lote(s) novo(s) no mapa). "
               "Sincronize para enviar.";
        QTest::newRow("transferred only")
            << 2 << 0 << 2 << 0 << "2 animal(is) atualizado(s) (2 transferido(s) de fazenda). Sincronize para enviar.";
    }

    void summaryText()
    {
        QFETCH(int, updated);
        QFETCH(int, moved);
        QFETCH(int, farmChanged);
        QFETCH(int, lotsCreated);
        QFETCH(QString, summary);
        // The four numbers fill the result by position, so they must stay in the order of its
        // fields.
        QCOMPARE(BulkEditDialog::summaryText(cattle::BulkUpdateResult{updated, moved, farmChanged, lotsCreated}),
                 summary);
    }

    void failedApplyKeepsTheChoices_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("paddock gone") << "paddock" << "Piquete de destino não encontrado localmente.";
        // The message names the animal by its uid. a3 is added without a paddock, so no map lot
        // can be made for it.
        QTest::newRow("animal without paddock")
            << "lot" << "UID-a3 está sem piquete — defina o piquete antes de criar um lote no mapa.";
    }

    void failedApplyKeepsTheChoices()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        addTwoFarms();
        addAnimal(QStringLiteral("a3"), QStringLiteral("F1"));
        Pending<std::optional<QString>> answer(
            showBulkEditDialog(m_page, *m_fx->services, db()->listFarms(), db()->listAllPaddocks(),
                               {animal(QStringLiteral("a1")), animal(QStringLiteral("a3"))}));
        BulkEditDialog *dialog = openBulkDialog();
        QComboBox *paddock = test::child<QComboBox>(dialog, "paddockField");
        QComboBox *mapLot = test::child<QComboBox>(dialog, "mapLotField");
        QComboBox *breed = test::child<QComboBox>(dialog, "breedField");
        QLineEdit *brand = test::child<QLineEdit>(dialog, "brandField");
        // Breed and brand have nothing to do with either failure. They are filled in to show that
        // unrelated choices survive as well.
        choose(breed, QStringLiteral("angus"));
        QTest::keyClicks(brand, QStringLiteral("xz"));
        if (failure == QLatin1String("paddock")) {
            choose(paddock, QStringLiteral("p2"));
            // Closed elsewhere after the dialog listed it.
            db()->softDeletePaddock(QStringLiteral("p2"));
        } else {
            choose(mapLot, QStringLiteral("1"));
        }
        // Taken before the apply, so the change set can be compared as a whole afterwards.
        const QString before = describe(dialog->changeSet());

        // As with the sheet, a failed apply gives no answer, so its end is seen through this
        // signal.
        QSignalSpy finished(dialog, &BulkEditDialog::applyFinished);
        ActionButton *apply = test::child<ActionButton>(dialog, "applyButton");
        QTest::mouseClick(apply, Qt::LeftButton);
        QTRY_COMPARE(finished.count(), 1);

        QLabel *error = test::child<QLabel>(dialog, "error");
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), message);
        QVERIFY(dialog->isVisible());
        QVERIFY(!answer.done());
        QVERIFY(!dialog->isBusy());
        QVERIFY(apply->isEnabled());
        // Back from the text shown while busy, which means that the dialog can be used again.
        QCOMPARE(apply->text(), QStringLiteral("Aplicar alterações"));
        QCOMPARE(describe(dialog->changeSet()), before);
        QCOMPARE(breed->currentData().toString(), QStringLiteral("angus"));
        QCOMPARE(brand->text(), QStringLiteral("xz"));
        QVERIFY(brand->isEnabled());
        // Nothing was written.
        QVERIFY(queue().isEmpty());
        // a1 has a paddock and could have been changed by itself. It stays untouched because the
        // failure undoes the whole set, not just the animal that caused it.
        QCOMPARE(animal(QStringLiteral("a1")).breed, QString());
        QVERIFY(!animal(QStringLiteral("a1")).dirty);
        if (failure == QLatin1String("lot"))
            QVERIFY(test::saveGrab(*dialog, QStringLiteral("bulk_edit_dialog_failed")));

        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(answer.done());
        QCOMPARE(*answer.result(), std::optional<QString>());
    }

    void dismissedDialogAnswersNone_data()
    {
        QTest::addColumn<QString>("how");
        // Apart from "escape", the values are the object names of the buttons to click.
        QTest::newRow("Fechar") << "closeButton";
        QTest::newRow("Cancelar") << "cancelButton";
        QTest::newRow("Escape") << "escape";
    }

    void dismissedDialogAnswersNone()
    {
        QFETCH(QString, how);
        addTwoFarms();
        Pending<std::optional<QString>> answer(showBulkEditDialog(
            m_page, *m_fx->services, db()->listFarms(), db()->listAllPaddocks(), {animal(QStringLiteral("a1"))}));
        BulkEditDialog *dialog = openBulkDialog();
        // A choice is made first, so the row checked at the end would differ if a dismissal
        // applied it.
        choose(test::child<QComboBox>(dialog, "statusField"), QStringLiteral("dead"));
        if (how == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->findChild<QAbstractButton *>(how), Qt::LeftButton);
        QTRY_VERIFY(answer.done());
        QCOMPARE(*answer.result(), std::optional<QString>());
        QCOMPARE(animal(QStringLiteral("a1")).status, QStringLiteral("active"));
        QVERIFY(queue().isEmpty());
    }

    void busyDialogHoldsEverything()
    {
        addTwoFarms();
        Pending<std::optional<QString>> answer(showBulkEditDialog(
            m_page, *m_fx->services, db()->listFarms(), db()->listAllPaddocks(), {animal(QStringLiteral("a1"))}));
        BulkEditDialog *dialog = openBulkDialog();
        choose(test::child<QComboBox>(dialog, "sexField"), QStringLiteral("M"));

        // Taken after the choice and before the click, so the apply starts, turns the dialog busy
        // and then waits for the lock.
        auto writing = std::make_unique<OtherWriter>(db());
        QVERIFY(db()->isWriteLocked());
        ActionButton *apply = test::child<ActionButton>(dialog, "applyButton");
        QTest::mouseClick(apply, Qt::LeftButton);
        QVERIFY(dialog->isBusy());
        QCOMPARE(apply->text(), QStringLiteral("Aplicando…"));
        QVERIFY(!apply->isEnabled());
        // Every way out and the fields are locked together: a choice changed now would no longer
        // match what is being written.
        QVERIFY(!test::child<ActionButton>(dialog, "cancelButton")->isEnabled());
        QVERIFY(!test::child<QToolButton>(dialog, "closeButton")->isEnabled());
        QVERIFY(!test::child<QComboBox>(dialog, "sexField")->isEnabled());
        QTest::keyClick(dialog, Qt::Key_Escape);
        dialog->close();
        // Gives a wrongly accepted close the time to take effect before the dialog is checked.
        QTest::qWait(20);
        QVERIFY(dialog->isVisible());
        QVERIFY(!answer.done());

        writing->release();
        QTRY_VERIFY(answer.done());
        // Only the sex changes, so no count follows the total. The attempts to close have not
        // turned the answer into a dismissal.
        QCOMPARE(*answer.result(), std::optional<QString>(
                                      QStringLiteral("1 animal(is) atualizado(s). Sincronize para enviar.")));
        QCOMPARE(animal(QStringLiteral("a1")).sex, QStringLiteral("M"));
    }

    void fieldsTakeOneOrTwoColumns()
    {
        addTwoFarms();
        auto dialog = makeBulkDialog({QStringLiteral("a1")});
        QVERIFY(dialog->width() <= BulkEditDialog::kMaxWidth);
        QVERIFY(dialog->height() <= BulkEditDialog::kMaxHeight);
        // The number of columns follows from the width once the layout has run, so it is waited
        // for and not read at once.
        QTRY_COMPARE(dialog->columnCount(), 2);
        QWidget *farmBox = test::child<QWidget>(dialog.get(), "farmFieldBox");
        QWidget *paddockBox = test::child<QWidget>(dialog.get(), "paddockFieldBox");
        // The same y means that farm and paddock share a row. With one column the paddock field
        // has to come below the farm field.
        QCOMPARE(farmBox->y(), paddockBox->y());
        dialog->resize(380, 600);
        QTRY_COMPARE(dialog->columnCount(), 1);
        QTRY_VERIFY(paddockBox->y() > farmBox->y());
        QVERIFY(test::saveGrab(*dialog, QStringLiteral("bulk_edit_dialog_narrow")));
    }
};

// OtherWriter and the test class declare Q_OBJECT in this source file and not in a header, so the
// generated code has to be included at its end, after both classes.
QTEST_MAIN(TestHerdDialogs)
#include "tst_herd_dialogs.moc"
