/*
 * Drives four finance pages (expense, daily cost, feed and season) in a real window with mouse
 * clicks and key presses, then compares what they show with what they leave in the local database
 * and the sync queue. init() gives each test row a fixed clock, fresh services and a bound user;
 * the test seeds rows through the add helpers and calls open(), which builds a host window, the
 * page and the signal spies. The lookup and message helpers work on the page of the latest open(),
 * so they must not run before it. Saves and dialogs may end some event turns after the click, so
 * clickSave() and finishDialog() wait for a finish signal before the database is read. cleanup()
 * takes the window down before the services the page was built with.
 */
#include "config/bovira_theme.h"
#include "data/auth/session_service.h"
#include "data/db/app_database.h"
#include "support/app_fixture.h"
#include "support/clipped_text.h"
#include "support/find_child.h"
#include "support/fixed_clock.h"
#include "support/grab.h"
#include "support/run_task.h"
#include "ui/feed_dialogs.h"
#include "ui/finance_cocho_page.h"
#include "ui/finance_cost_params_page.h"
#include "ui/finance_expense_page.h"
#include "ui/finance_form_parts.h"
#include "ui/finance_season_page.h"
#include "ui/record_line_list.h"
#include "ui/widgets/date_field.h"
#include "ui/widgets/snack_bar.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace bovira;
using namespace bovira::db;
using namespace std::chrono_literals;

namespace {

// Noon of 6 May 2024, UTC.
const QDateTime kNow(QDate(2024, 5, 6), QTime(12, 0), Qt::UTC);
// Compared as whole strings, so a change of wording in a page has to be made here as well. The
// first three are expected in the host's lasting snack bar after a save, the two that follow in
// the page's own bar after a refusal.
const QString kExpenseSaved = QStringLiteral("Despesa salva offline. Sincronize para enviar.");
const QString kRateSaved = QStringLiteral("Vigência salva offline. O passado não é recalculado.");
const QString kSeasonSaved = QStringLiteral("Estação salva offline. Sincronize para enviar.");
const QString kNoExpense = QStringLiteral("Informe fazenda e valor.");
const QString kNoRate = QStringLiteral("Informe fazenda e taxa.");

// The queue stores the payload as text. Parsing it back lets a test ask whether a key is there as
// well as what it holds: an expense for the farm, for instance, must have no "cattle" key.
Json payloadOf(const SyncQueueRow &entry)
{
    return Json::parse(entry.payloadJson.toStdString());
}

// Gives the texts in list order, and an empty list for an empty box. Tests compare the whole list,
// so an item too many fails just as a missing one does.
QStringList itemsOf(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// Reads the titles from the list's model rather than from what is painted, so lines scrolled out
// of view count too.
QStringList titlesOf(const RecordLineList *list)
{
    QStringList titles;
    for (const RecordLine &line : list->lines()->lines())
        titles << line.title;
    return titles;
}

// The text with its blanks (the currency format's no-break space among
// them) as plain spaces.
QString plain(QString text)
{
    // U+00A0 is the no-break space and U+202F the narrow one. The expected amounts in this file
    // are written with an ordinary space and would not compare equal to text that holds either of
    // them.
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    text.replace(QChar(0x202F), QLatin1Char(' '));
    return text;
}

// A spy keeps one list of arguments per emission, and the message text is the first argument. The
// result is in the order shown, and empty when nothing was shown.
QStringList messagesOf(const QSignalSpy &spy)
{
    QStringList messages;
    for (const QList<QVariant> &call : spy)
        messages << call.at(0).toString();
    return messages;
}

} // namespace

// Qt Test runs the private slots as tests. A slot with the same name plus _data supplies the rows
// of its twin, and init() and cleanup() run around each row, so rows do not see one another's
// database.
class TestFeedPages : public QObject
{
    Q_OBJECT

private:
    // Created before the services and released after them, so they live wholly under the fixed
    // time. A test that needs another day calls set() before it opens its page.
    std::unique_ptr<test::FixedClock> m_clock;
    // Owns the services and, through them, the database. It is null outside the span from init()
    // to cleanup(), and db() dereferences it, so no helper that touches the database may run
    // outside that span.
    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<QWidget> m_host; // stands for the root: hosts the lasting snack bar
    // Does not own the page: the host window does, once the layout has taken it in. Each open()
    // replaces the pointer, and cleanup() clears it after the host is gone.
    QWidget *m_page = nullptr;
    // Records the page's closed signal. Its first argument is true after a save and false when the
    // page is left with nothing saved, and tests check the count too, so that a page closing twice
    // would fail.
    std::unique_ptr<QSignalSpy> m_closed;
    // Two snack bars are watched apart. The one in the host is expected to carry the confirmation
    // of a save, since the page is closing by then; the page's own carries refusals, which concern
    // a form that stays open.
    std::unique_ptr<QSignalSpy> m_lasting;
    std::unique_ptr<QSignalSpy> m_pageMessages;
    // How long each message was asked to stay, noted as it showed: its
    // time may run out before the test looks.
    QList<std::chrono::milliseconds> m_lastingDurations;
    QList<std::chrono::milliseconds> m_pageDurations;

    // Tests seed and inspect rows here directly, past the pages and their role checks. Adding a
    // farm this way puts nothing in the pending queue, which the role tests rely on when they
    // expect that queue to be empty.
    std::shared_ptr<AppDatabase> db() { return m_fx->services->database(); }

    // With the default role "owner" the farm can be chosen on the finance pages, as it can with
    // "manager"; with "viewer" or an empty role it is not offered. An empty state leaves the
    // season page on its general defaults.
    void addFarm(const QString &id, const QString &name, const QString &role = QStringLiteral("owner"),
                 const QString &state = {})
    {
        db()->upsertFarm(FarmsCompanion{.id = id, .name = name, .state = state, .myRole = role});
    }

    // The farm must already have been added, since its name is read back to be written again with
    // the new role. Used while a page is open, it changes the role behind that page's back.
    void setRole(const QString &farmId, const QString &role)
    {
        db()->upsertFarm(FarmsCompanion{.id = farmId, .name = db()->getFarm(farmId)->name, .myRole = role});
    }

    // The status decides where the animal turns up: the expense page offers sold animals but not
    // excluded ones, while the programme dialog takes its lots from the active ones. The farm id
    // need not belong to a farm row.
    void addAnimal(const QString &id, const QString &farm, const QString &uid, const QString &name = {},
                   const QString &status = QStringLiteral("active"), const std::optional<QString> &lot = {})
    {
        db()->upsertCattle(CattleCompanion{.id = id,
                                           .farmId = farm,
                                           .uid = uid,
                                           .name = name,
                                           .sex = QStringLiteral("M"),
                                           .status = status,
                                           .mapLotId = lot});
    }

    // The last two arguments belong together: 150.0 is an amount per head and day in the default
    // mode, while "pct_live_weight" reads the value as a percentage, as in the 0.1 used by the
    // tests.
    void addProduct(const QString &id, const QString &farm, const QString &name, double price,
                    const QString &mode = QStringLiteral("fixed_per_head"), double expected = 150.0)
    {
        db()->upsertFeedProduct(FeedProductsCompanion{.id = id,
                                                      .farmId = farm,
                                                      .name = name,
                                                      .defaultPricePerKg = price,
                                                      .defaultConsumptionMode = mode,
                                                      .defaultExpectedValue = expected});
    }

    // Mode and value are fixed here whatever the product's own defaults are, so programme lines
    // read "g/cab/dia 150,0" even for a product set up by live weight.
    void addProgram(const QString &id, const QString &farm, const QString &productId, const QString &productName,
                    const QString &status, const QString &startedOn, const std::optional<QString> &lot = {})
    {
        db()->upsertLotProgram(LotSupplementProgramsCompanion{.id = id,
                                                              .farmId = farm,
                                                              .productId = productId,
                                                              .productName = productName,
                                                              .mapLotId = lot,
                                                              .consumptionMode = QStringLiteral("fixed_per_head"),
                                                              .expectedValue = 150.0,
                                                              .status = status,
                                                              .startedOn = startedOn});
    }

    // The total is stored as given, not worked out, so the caller has to keep it in step with the
    // fixed price: 1.5 kg at 12.5 makes the 18.75 used in the feed list test.
    void addSupply(const QString &id, const QString &farm, const QString &program, const QString &date,
                   double kg, double total)
    {
        db()->upsertFeedSupply(FeedSupplyEventsCompanion{.id = id,
                                                         .farmId = farm,
                                                         .programId = program,
                                                         .productName = QStringLiteral("Sal mineral"),
                                                         .supplyDate = date,
                                                         .quantityKg = kg,
                                                         .pricePerKg = 12.5,
                                                         .totalAmount = total});
    }

    // The day is ISO text, such as "2024-05-10", which the page is expected to show as 10/05/2024.
    void addRate(const QString &id, const QString &farm, double rate, const QString &from)
    {
        db()->upsertFarmCostParams(FarmCostParamsLocalCompanion{
            .id = id, .farmId = farm, .dailyHoldingCostPerHead = rate, .effectiveFrom = from});
    }

    // The page in a window that stands for the root, its first load done.
    template <typename Page>
    Page *open(const std::optional<QString> &farmId, int width = 720, int height = 900)
    {
        // Replacing the host destroys the previous one together with its page and snack bars. A
        // test may therefore open pages one after another, but pointers taken from the earlier
        // page are dead from here on.
        m_host = std::make_unique<QWidget>();
        // A child of the host and not of the page, so a search that starts at the page finds the
        // page's own bar and not this one.
        auto *lasting = new SnackBar(m_host.get());
        m_lasting = std::make_unique<QSignalSpy>(lasting, &SnackBar::messageShown);
        m_lastingDurations.clear();
        // The bar is also the context object of the connection, so the lambda goes away with it
        // and cannot fire for a host that has been replaced.
        connect(lasting, &SnackBar::messageShown, lasting,
                [this, lasting] { m_lastingDurations << lasting->currentDuration(); });
        // Created without a parent; adding it to the host's layout below hands ownership to the
        // host, which is why nothing here deletes it.
        auto *page = new Page(*m_fx->services, farmId);
        m_page = page;
        auto *layout = new QVBoxLayout(m_host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        // The spy is attached once the page exists, so anything emitted inside its constructor is
        // not counted. The same holds for the page's messages below.
        m_closed = std::make_unique<QSignalSpy>(page, &Page::closed);
        // The page must contain a snack bar of its own, as the pointer is used at once. The
        // template keyword is needed because the type of page depends on the template parameter.
        auto *own = page->template findChild<SnackBar *>();
        // Messages that wait for the one before them come soon.
        own->setTick(10ms);
        m_pageMessages = std::make_unique<QSignalSpy>(own, &SnackBar::messageShown);
        m_pageDurations.clear();
        connect(own, &SnackBar::messageShown, own, [this, own] { m_pageDurations << own->currentDuration(); });
        m_host->resize(width, height);
        m_host->show();
        // Visibility checks and mouse clicks need a window that is really on screen. A failure
        // ends the run through qFatal, because QVERIFY returns without a value and cannot be used
        // in a function that returns a pointer.
        if (!QTest::qWaitForWindowExposed(m_host.get()))
            qFatal("window not shown");
        // What a page reads over the turns after it opens (the expense
        // page's animals) is in.
        if constexpr (requires { page->isLoading(); }) {
            // Compiled in for page types that have isLoading() and skipped for the others, whose
            // tests wait for a visible sign where they need one. qWaitFor keeps events running, so
            // the load can finish while the test waits here.
            if (!QTest::qWaitFor([page] { return !page->isLoading(); }))
                qFatal("the page did not load");
        }
        return page;
    }

    // Looks below root, or below the current page when root is null. Dialog controls are looked up
    // with the dialog as root. A missing control ends the whole run, so callers may use the result
    // unchecked; where absence is a valid outcome, tests call test::child() directly.
    template <typename T = QWidget>
    T *control(const char *name, QObject *root = nullptr)
    {
        T *found = test::child<T>(root ? root : m_page, name);
        if (!found)
            qFatal("no control %s", name);
        return found;
    }

    // isVisible() also needs the ancestors to be visible, so a control inside a hidden card counts
    // as not shown. One that does not exist at all is fatal, not false.
    bool shown(const char *name) { return control<QWidget>(name)->isVisible(); }

    // Picks the item with this text from the drop-down's list, as the user does.
    void choose(QComboBox *box, const QString &itemText)
    {
        // findText() looks for the exact text and gives -1 when there is none. A failed check in a
        // helper like this one records the failure and leaves the helper, but the calling test
        // carries on with its next line.
        const int index = box->findText(itemText);
        QVERIFY2(index >= 0, qPrintable(itemText));
        box->showPopup();
        // The list is a popup of its own, shown and hidden over some event turns, hence the waits
        // before and after the click.
        QAbstractItemView *view = box->view();
        QTRY_VERIFY(view->isVisible());
        const QModelIndex item = view->model()->index(index, box->modelColumn());
        // In a long list, such as the twelve months, the item may lie outside the visible part,
        // where a click in the viewport would not reach it.
        view->scrollTo(item);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
        QTRY_VERIFY(!view->isVisible());
        // Shows that the click landed on the intended row and that the box took it over, not
        // merely that the popup closed.
        QCOMPARE(box->currentIndex(), index);
    }

    void choose(const char *name, const QString &itemText, QObject *root = nullptr)
    {
        choose(control<QComboBox>(name, root), itemText);
    }

    // Works with key events and not setText(), so the field reports the change as edited by the
    // user. The old text is selected and deleted first; with empty text that deletion is the whole
    // effect, which is how tests clear a field.
    void type(QLineEdit *edit, const QString &text)
    {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    void type(const char *name, const QString &text, QObject *root = nullptr)
    {
        type(control<QLineEdit>(name, root), text);
    }

    // Chooses a day in the field's calendar, opened from its button.
    void pickDate(DateField *field, const QDate &date)
    {
        // The calendar opens from the right end of the field: the click goes 12 pixels in from the
        // right edge at half height, for a field of 200 by 30 at (188, 15).
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 12, field->height() / 2));
        QCalendarWidget *calendar = field->calendarWidget();
        QTRY_VERIFY(calendar->isVisible());
        calendar->setSelectedDate(date);
        // Setting the date leaves the popup open, so Esc closes it. The comparison below then
        // shows that Esc kept the chosen day and did not bring back the old one.
        QTest::keyClick(calendar, Qt::Key_Escape);
        QTRY_VERIFY(!calendar->isVisible());
        QCOMPARE(field->date(), date);
    }

    // Looks the control up as QAbstractButton, so the same call serves push buttons, tool buttons
    // and the segments of the scope choice.
    void click(const char *name, QObject *root = nullptr)
    {
        QTest::mouseClick(control<QAbstractButton>(name, root), Qt::LeftButton);
    }

    // Presses the save button and waits for the save to end.
    template <typename Page>
    void clickSave(Page *page)
    {
        // The spy has to exist before the click. A save can finish while the click is still being
        // handled, and wait() counts just the signals that come after it starts, so the check for
        // one already received comes first. Refused saves are expected to emit the signal too.
        QSignalSpy finished(page, &Page::saveFinished);
        click("saveButton");
        QVERIFY(!finished.isEmpty() || finished.wait(5000));
    }

    // Holds what was shown since the latest open(), oldest first. Comparing it with a one-item
    // list therefore also proves that no other message appeared.
    QStringList pageMessages() const { return messagesOf(*m_pageMessages); }
    QStringList lastingMessages() const { return messagesOf(*m_lasting); }

    // Keeps the order of the pending queue, in which tests take first() as the oldest change and
    // last() as the newest.
    QList<SyncQueueRow> queued(const QString &entity)
    {
        QList<SyncQueueRow> entries;
        for (const SyncQueueRow &entry : db()->pendingQueue()) {
            if (entry.entity == entity)
                entries.append(entry);
        }
        return entries;
    }

    // The dialog the page opened, once it shows.
    QDialog *dialog(const char *name)
    {
        QDialog *found = nullptr;
        // QTRY_VERIFY returns without a value when it fails, which does not compile in a function
        // returning a pointer, so it sits in a lambda. After a timeout control comes back here: a
        // dialog that was not found ends the run, one that was found but stayed hidden is returned
        // with the failure recorded.
        [&] { QTRY_VERIFY((found = test::child<QDialog>(m_page, name)) && found->isVisible()); }();
        if (!found)
            qFatal("no dialog %s", name);
        return found;
    }

    // Confirms or cancels the dialog and waits until the page is done with it.
    void finishDialog(QDialog *shownDialog, const char *button)
    {
        // The cast is unchecked, so this helper fits tests whose current page is the feed page.
        // Cancelling must end in actionFinished just as confirming does, or the wait below times
        // out.
        auto *page = static_cast<FinanceCochoPage *>(m_page);
        QSignalSpy finished(page, &FinanceCochoPage::actionFinished);
        QTest::mouseClick(control<QAbstractButton>(button, shownDialog), Qt::LeftButton);
        QVERIFY(!finished.isEmpty() || finished.wait(5000));
    }

    // The rows and queue a test starts from: farm F1 "Fazenda Boa Vista" of
    // an owner.
    void addOwnedFarm()
    {
        // No state is given, so for this farm the season page shows its general defaults, with the
        // dry season from month 5 to month 9.
        addFarm(QStringLiteral("F1"), QStringLiteral("Fazenda Boa Vista"));
    }

    // While the table has another name, statements that use the old one fail, and the error text
    // is expected to hold that name. The rows stay untouched, so the load can succeed later. The
    // name is put into the statement as it is and must be a plain table name.
    void failToRead(const QString &table)
    {
        db()->customStatement(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" RENAME TO ") + table
                              + QStringLiteral("_away"));
    }

    // Undoes failToRead() and fails itself unless that ran first for the same table.
    void readAgain(const QString &table)
    {
        db()->customStatement(QStringLiteral("ALTER TABLE ") + table + QStringLiteral("_away RENAME TO ") + table);
    }

private Q_SLOTS:
    // Runs once, before the first test. The theme belongs to the application and not to a page, so
    // a test that changes it must bring the light one back.
    void initTestCase()
    {
        BoviraTheme::apply(*qApp, Brightness::Light);
    }

    void init()
    {
        // The clock comes first, so the services are already built under the fixed time. Tests
        // count on it where a form proposes today's date: 6 May 2024.
        m_clock = std::make_unique<test::FixedClock>(kNow);
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        // Run to its end here, so that a user is already bound when the test opens its first page.
        test::runTask(m_fx->services->sessionService().bindLoggedInUser(QStringLiteral("ana")));
    }

    // The order matters. The spies go before the objects they watch, and the host, with its page,
    // goes before the services that page was built with; the clock outlasts them both.
    void cleanup()
    {
        m_closed.reset();
        m_lasting.reset();
        m_pageMessages.reset();
        m_host.reset();
        m_page = nullptr;
        m_fx.reset();
        m_clock.reset();
    }

    // --- numbers and money, the Brazilian way --------------------------------------

    void numbersShownAndRead_data()
    {
        // Two forms of the same value: money has thousands points and at least two decimals, the
        // field text has no thousands points and at least one decimal. So 2.0 gives "R$ 2,00" and
        // "2,0".
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("money");
        QTest::addColumn<QString>("number");
        QTest::newRow("cents") << 1234.56 << "R$ 1.234,56" << "1234,56";
        QTest::newRow("whole") << 2.0 << "R$ 2,00" << "2,0";
        // Money is not cut to cents when the value is finer: a daily rate of 0.875 keeps its third
        // decimal instead of showing as 0,88.
        QTest::newRow("a rate beyond the cents") << 0.875 << "R$ 0,875" << "0,875";
        QTest::newRow("a gain") << 0.15 << "R$ 0,15" << "0,15";
        QTest::newRow("millions") << 1234567.5 << "R$ 1.234.567,50" << "1234567,5";
        // The sum is the double 0.30000000000000004. Money rounds the tail away, while the field
        // text keeps the digits, because reading it back has to give exactly the same double.
        QTest::newRow("binary noise") << 0.1 + 0.2 << "R$ 0,30" << "0,30000000000000004";
    }

    void numbersShownAndRead()
    {
        QFETCH(double, value);
        QFETCH(QString, money);
        QFETCH(QString, number);
        QCOMPARE(plain(financeform::moneyText(value)), money);
        QCOMPARE(financeform::numberText(value), number);
        // What a field is filled with reads back as the same value.
        QCOMPARE(financeform::readNumber(number), std::optional(value));
    }

    void typedNumbers_data()
    {
        QTest::addColumn<QString>("typed");
        // An invalid QVariant stands for text that must not read as a number. A value of its own,
        // such as 0, would not do, since zero is a valid entry.
        QTest::addColumn<QVariant>("value");
        const QVariant none;
        QTest::newRow("comma") << "7,5" << QVariant(7.5);
        QTest::newRow("point") << "7.5" << QVariant(7.5);
        QTest::newRow("blanks around") << " 12,50 " << QVariant(12.5);
        // Comma and point are both taken as the decimal mark, so a text with the two together is
        // refused instead of being guessed at.
        QTest::newRow("thousands separator") << "1.234,56" << none;
        QTest::newRow("currency sign") << "R$ 12" << none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("words") << "doze" << none;
    }

    void typedNumbers()
    {
        QFETCH(QString, typed);
        QFETCH(QVariant, value);
        const std::optional<double> read = financeform::readNumber(typed);
        // An empty optional becomes an invalid QVariant, so both outcomes can be compared with the
        // row's value in one line.
        QCOMPARE(read ? QVariant(*read) : QVariant(), value);
    }

    // --- the expense page ------------------------------------------------------------

    void expenseAmountAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        // An invalid value means that nothing may be saved and that the refusal in the next column
        // must show; for the rows that save, that column is empty.
        QTest::addColumn<QVariant>("saved");
        QTest::addColumn<QString>("refusal");
        const QVariant none;
        QTest::newRow("zero") << "0" << QVariant(0.0) << "";
        QTest::newRow("decimal comma") << "12,50" << QVariant(12.5) << "";
        QTest::newRow("decimal point") << "12.50" << QVariant(12.5) << "";
        QTest::newRow("seven and a half") << "7,5" << QVariant(7.5) << "";
        // "-5" reads as a number and is refused for its value. Text that does not read at all gets
        // the same message as an empty field, and zero is accepted.
        QTest::newRow("negative") << "-5" << none << "Valor inválido.";
        QTest::newRow("thousands separator") << "1.234,56" << none << kNoExpense;
        QTest::newRow("words") << "doze" << none << kNoExpense;
        QTest::newRow("empty") << "" << none << kNoExpense;
    }

    void expenseAmountAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(QVariant, saved);
        QFETCH(QString, refusal);
        addOwnedFarm();
        auto *page = open<FinanceExpensePage>(QStringLiteral("F1"));
        // The state of an untouched form: the farm handed over is chosen, the category is "Outro",
        // the expense concerns the farm, and so the field for the animal is hidden.
        QCOMPARE(page->selectedFarm(), QStringLiteral("F1"));
        QCOMPARE(control<QComboBox>("farmChoice")->currentText(), QStringLiteral("Fazenda Boa Vista"));
        QCOMPARE(control<QComboBox>("category")->currentText(), QStringLiteral("Outro"));
        QCOMPARE(page->scope(), QStringLiteral("farm"));
        QVERIFY(!shown("animalField"));
        type("amount", typed);
        // The blanks around the word are there on purpose: the saved note is expected without
        // them.
        control<QPlainTextEdit>("notes")->setPlainText(QStringLiteral("  vacinas  "));
        clickSave(page);

        const QList<FarmExpenseRow> rows = db()->listFarmExpenses(QStringLiteral("F1"));
        // A refusal must leave no trace: no row, nothing queued, and the page still open.
        if (!saved.isValid()) {
            QCOMPARE(pageMessages(), QStringList{refusal});
            QVERIFY(rows.isEmpty());
            QVERIFY(queued(QStringLiteral("farm_expense")).isEmpty());
            QVERIFY(m_closed->isEmpty());
            // Everything typed stays for another try.
            QCOMPARE(control<QLineEdit>("amount")->text(), typed);
            // saveFinished has already come, so the page must be ready for another try, with its
            // save button carrying its usual text.
            QVERIFY(!page->isSaving());
            QCOMPARE(control<QPushButton>("saveButton")->text(), QStringLiteral("Salvar despesa"));
            return;
        }
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().amount, saved.toDouble());
        // The row holds codes and not the texts of the form: "Outro" is stored as "other".
        QCOMPARE(rows.first().category, QStringLiteral("other"));
        QCOMPARE(rows.first().scope, QStringLiteral("farm"));
        // The date was left alone, so it is the day of the fixed clock, stored as ISO text.
        QCOMPARE(rows.first().expenseDate, QStringLiteral("2024-05-06"));
        QCOMPARE(rows.first().notes, QStringLiteral("vacinas"));
        QVERIFY(!rows.first().cattleId);
        const QList<SyncQueueRow> entries = queued(QStringLiteral("farm_expense"));
        QCOMPARE(entries.size(), 1);
        // The queued payload is checked apart from the row, as it is a second record of the same
        // save. For a farm expense the "cattle" key has to be absent altogether, not present with
        // an empty value.
        const Json payload = payloadOf(entries.first());
        QCOMPARE(payload["amount"].get<double>(), saved.toDouble());
        QVERIFY(!payload.contains("cattle"));
        QCOMPARE(m_closed->size(), 1);
        QCOMPARE(m_closed->first().at(0).toBool(), true);
        // After a save the page closes, so the confirmation is looked for in the host's bar, with
        // four seconds to stay.
        QCOMPARE(lastingMessages(), QStringList{kExpenseSaved});
        QCOMPARE(m_lastingDurations, QList<std::chrono::milliseconds>{4000ms});
    }

    void expenseForAnAnimal_data()
    {
        QTest::addColumn<bool>("chooseAnimal");
        QTest::addColumn<QString>("finalScope");
        QTest::addColumn<QString>("refusal");
        // The id expected in the saved row. It is empty both for the refused row and for the one
        // that ends on the farm, which checks that an animal chosen earlier is not saved along.
        QTest::addColumn<QString>("cattle");
        QTest::newRow("animal chosen") << true << "Animal" << "" << "c2";
        QTest::newRow("no animal chosen") << false << "Animal" << "Selecione o animal." << "";
        QTest::newRow("animal chosen, then the farm again") << true << "Fazenda" << "" << "";
    }

    void expenseForAnAnimal()
    {
        QFETCH(bool, chooseAnimal);
        QFETCH(QString, finalScope);
        QFETCH(QString, refusal);
        QFETCH(QString, cattle);
        addOwnedFarm();
        addAnimal(QStringLiteral("c1"), QStringLiteral("F1"), QStringLiteral("BR-0001"));
        // The four animals differ in what decides the offer: c1 is active, c2 sold, c3 excluded,
        // and c4 belongs to another farm. The sold one must still be offered, and as it has a name
        // it is listed as "BR-0002 · Mimosa" and not by its tag alone.
        addAnimal(QStringLiteral("c2"), QStringLiteral("F1"), QStringLiteral("BR-0002"), QStringLiteral("Mimosa"),
                  QStringLiteral("sold"));
        addAnimal(QStringLiteral("c3"), QStringLiteral("F1"), QStringLiteral("BR-0003"), {},
                  QStringLiteral("excluded"));
        addAnimal(QStringLiteral("c4"), QStringLiteral("F2"), QStringLiteral("BR-0004"));
        auto *page = open<FinanceExpensePage>(QStringLiteral("F1"));
        // The segments are looked up below the scope control by their own names. Choosing the
        // animal segment is what brings the animal field into view.
        click("segment_cattle", control("scope"));
        QVERIFY(shown("animalField"));
        // All but the excluded animals of the farm.
        auto *animals = control<QComboBox>("animal");
        QStringList offered = itemsOf(animals);
        // Sorted before comparing, so this test fixes which animals are offered but not their
        // order.
        offered.sort();
        QCOMPARE(offered, (QStringList{QStringLiteral("BR-0001"), QStringLiteral("BR-0002 · Mimosa")}));
        if (chooseAnimal)
            choose(animals, QStringLiteral("BR-0002 · Mimosa"));
        if (finalScope == QLatin1String("Fazenda")) {
            click("segment_farm", control("scope"));
            QVERIFY(!shown("animalField"));
        }
        choose("category", QStringLiteral("Sanidade"));
        // A day other than today, so the check further down shows that the chosen date is saved
        // and not the proposed one.
        pickDate(control<DateField>("expenseDate"), QDate(2024, 4, 30));
        type("amount", QStringLiteral("35,90"));
        clickSave(page);

        const QList<FarmExpenseRow> rows = db()->listFarmExpenses(QStringLiteral("F1"));
        if (!refusal.isEmpty()) {
            QCOMPARE(pageMessages(), QStringList{refusal});
            QVERIFY(rows.isEmpty());
            QVERIFY(m_closed->isEmpty());
            return;
        }
        QCOMPARE(rows.size(), 1);
        const FarmExpenseRow &row = rows.first();
        QCOMPARE(row.category, QStringLiteral("health"));
        QCOMPARE(row.expenseDate, QStringLiteral("2024-04-30"));
        QCOMPARE(row.amount, 35.9);
        const Json payload = payloadOf(queued(QStringLiteral("farm_expense")).first());
        // Scope, id and payload have to agree: for a farm expense there is no id in the row and no
        // key in the payload, for an animal the same id stands in both.
        if (cattle.isEmpty()) {
            QCOMPARE(row.scope, QStringLiteral("farm"));
            QVERIFY(!row.cattleId);
            QVERIFY(!payload.contains("cattle"));
        } else {
            QCOMPARE(row.scope, QStringLiteral("cattle"));
            QCOMPARE(row.cattleId, std::optional(cattle));
            QCOMPARE(QString::fromStdString(payload["cattle"].get<std::string>()), cattle);
        }
        QCOMPARE(m_closed->size(), 1);
    }

    void expenseFarmChoiceReloadsItsAnimals()
    {
        addOwnedFarm();
        // The role "manager" makes the second farm one that can be chosen as well.
        addFarm(QStringLiteral("F2"), QStringLiteral("Fazenda Santa Luzia"), QStringLiteral("manager"));
        addAnimal(QStringLiteral("c1"), QStringLiteral("F1"), QStringLiteral("BR-0001"));
        addAnimal(QStringLiteral("c4"), QStringLiteral("F2"), QStringLiteral("BR-0004"));
        auto *page = open<FinanceExpensePage>(QStringLiteral("F1"));
        click("segment_cattle", control("scope"));
        choose("animal", QStringLiteral("BR-0001"));
        QCOMPARE(page->chosenAnimal(), QStringLiteral("c1"));
        choose("farmChoice", QStringLiteral("Fazenda Santa Luzia"));
        // The new farm's animals are read over later event turns, so the test waits for the farm
        // to change and then for the load to end before it looks at the list.
        QTRY_COMPARE(page->selectedFarm(), QStringLiteral("F2"));
        QTRY_VERIFY(!page->isLoading()); // the farm's animals are read
        QCOMPARE(itemsOf(control<QComboBox>("animal")), QStringList{QStringLiteral("BR-0004")});
        // The animal of the other farm is no longer the choice.
        QVERIFY(!page->chosenAnimal());
        // Nothing is selected although the list holds exactly one animal: the user has to choose
        // it. The refused save below confirms that from the outside.
        QCOMPARE(control<QComboBox>("animal")->currentIndex(), -1);
        type("amount", QStringLiteral("10"));
        clickSave(page);
        QCOMPARE(pageMessages(), QStringList{QStringLiteral("Selecione o animal.")});
    }

    // --- the daily cost page ----------------------------------------------------------

    void ratesAreListedAndANewOneSaved()
    {
        addOwnedFarm();
        addRate(QStringLiteral("r1"), QStringLiteral("F1"), 1.25, QStringLiteral("2024-05-10"));
        // Same farm, same day and same rate as r1, under another id. Both must be listed.
        addRate(QStringLiteral("r2"), QStringLiteral("F1"), 1.25, QStringLiteral("2024-05-10"));
        addRate(QStringLiteral("r3"), QStringLiteral("F1"), 0.875, QStringLiteral("2024-01-01"));
        auto *page = open<FinanceCostParamsPage>(QStringLiteral("F1"));
        QCOMPARE(control<QLabel>("note")->text(),
                 QStringLiteral("Nova vigência não recalcula o passado. O relógio para na venda ou na morte."));
        QVERIFY(shown("ratesCard"));
        const QList<RecordLine> lines = control<RecordLineList>("rateList")->lines()->lines();
        // Two lines for 10 May and one for 1 January, the newest first. The last one also shows
        // that a rate finer than cents keeps its third decimal.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(plain(lines.at(0).title), QStringLiteral("R$ 1,25/cab/dia"));
        QCOMPARE(lines.at(0).subtitle, QStringLiteral("Desde 10/05/2024"));
        QCOMPARE(plain(lines.at(2).title), QStringLiteral("R$ 0,875/cab/dia"));
        QCOMPARE(lines.at(2).subtitle, QStringLiteral("Desde 01/01/2024"));
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("daily_cost_page")));

        // A rate up to a year ahead may be picked.
        auto *date = control<DateField>("effectiveDate");
        QCOMPARE(date->date(), QDate(2024, 5, 6));
        // One year after the fixed today. The day picked next, 1 May 2025, lies just inside that
        // range.
        QCOMPARE(date->lastOffered(), QDate(2025, 5, 6));
        pickDate(date, QDate(2025, 5, 1));
        type("rate", QStringLiteral("2,5"));
        type("notes", QStringLiteral(" nova dieta "));
        clickSave(page);
        QCOMPARE(m_closed->size(), 1);
        QCOMPARE(m_closed->first().at(0).toBool(), true);
        QCOMPARE(lastingMessages(), QStringList{kRateSaved});
        const QList<FarmCostParamsRow> rates = db()->listFarmCostParams(QStringLiteral("F1"));
        // The three earlier rates stay and the new one is added. Its day is the latest, so it
        // comes first in the list.
        QCOMPARE(rates.size(), 4);
        QCOMPARE(rates.first().effectiveFrom, QStringLiteral("2025-05-01"));
        QCOMPARE(rates.first().dailyHoldingCostPerHead, 2.5);
        QCOMPARE(rates.first().notes, QStringLiteral("nova dieta"));
        // The first queued entry is the one of this save, since the three rates were put straight
        // into the table.
        const Json payload = payloadOf(queued(QStringLiteral("farm_cost_params")).first());
        QCOMPARE(payload["daily_holding_cost_per_head"].get<double>(), 2.5);
    }

    void rateRefusals_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("empty") << "" << kNoRate;
        QTest::newRow("words") << "um real" << kNoRate;
        QTest::newRow("thousands separator") << "1.234,5" << kNoRate;
        // Readable but below zero, so it gets a message of its own; the other rows do not read as
        // a number and are treated like a missing rate.
        QTest::newRow("negative") << "-0,5" << "Taxa inválida.";
    }

    void rateRefusals()
    {
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        addOwnedFarm();
        auto *page = open<FinanceCostParamsPage>(QStringLiteral("F1"));
        // With no rate in the farm the card that lists them is hidden.
        QVERIFY(!shown("ratesCard"));
        type("rate", typed);
        // The save ends with a refusal, but it does end: clickSave() relies on the finish signal
        // here as well.
        clickSave(page);
        QCOMPARE(pageMessages(), QStringList{refusal});
        QCOMPARE(m_pageDurations, QList<std::chrono::milliseconds>{4000ms});
        QVERIFY(db()->listFarmCostParams(QStringLiteral("F1")).isEmpty());
        QVERIFY(m_closed->isEmpty());
        QCOMPARE(control<QLineEdit>("rate")->text(), typed);
    }

    // --- leaving a form unsaved -------------------------------------------------------

    void leavingAFormAsksWhenSomethingWasEntered_data()
    {
        QTest::addColumn<QString>("page");
        // The name of the control to change before leaving, with "date" for the expense date;
        // empty leaves the form untouched. An untouched form must close at once, and so must the
        // feed page, where this test enters nothing.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("byEscape");
        // The button that answers the question; empty: none is asked.
        QTest::addColumn<QString>("answer");
        QTest::newRow("expense untouched") << "expense" << "" << false << "";
        QTest::newRow("expense untouched, Esc") << "expense" << "" << true << "";
        QTest::newRow("expense amount, Esc, Continuar editando") << "expense" << "amount" << true << "keepEditingButton";
        QTest::newRow("expense category, Descartar") << "expense" << "category" << false << "discardButton";
        QTest::newRow("expense date, Continuar editando") << "expense" << "date" << false << "keepEditingButton";
        QTest::newRow("daily cost untouched, Esc") << "dailyCost" << "" << true << "";
        QTest::newRow("daily cost rate, Esc, Descartar") << "dailyCost" << "rate" << true << "discardButton";
        QTest::newRow("season as read") << "season" << "" << false << "";
        QTest::newRow("season a number, Continuar editando") << "season" << "gainDry" << false << "keepEditingButton";
        QTest::newRow("season a month, Esc, Descartar") << "season" << "dryStart" << true << "discardButton";
        QTest::newRow("cocho, Esc") << "cocho" << "" << true << "";
    }

    void leavingAFormAsksWhenSomethingWasEntered()
    {
        QFETCH(QString, page);
        QFETCH(QString, entry);
        QFETCH(bool, byEscape);
        QFETCH(QString, answer);
        addOwnedFarm();
        if (page == QLatin1String("expense"))
            open<FinanceExpensePage>(QStringLiteral("F1"));
        else if (page == QLatin1String("dailyCost"))
            open<FinanceCostParamsPage>(QStringLiteral("F1"));
        else if (page == QLatin1String("season"))
            open<FinanceSeasonPage>(QStringLiteral("F1"));
        else
            open<FinanceCochoPage>(QStringLiteral("F1"));
        // A farm's name in the choice is the sign that the page has read its data. Leaving before
        // that would test an unfilled form.
        QTRY_VERIFY(!control<QComboBox>("farmChoice")->currentText().isEmpty());

        // Kept for the rest of the test: Esc is sent from this field, and after "Continuar
        // editando" its text must be unchanged. It stays null for entries made in a drop-down or a
        // calendar.
        QLineEdit *typed = nullptr;
        if (entry == QLatin1String("amount") || entry == QLatin1String("rate") || entry == QLatin1String("gainDry")) {
            typed = control<QLineEdit>(qPrintable(entry));
            // Differs from what the fields hold at first, such as 0,15 in gainDry, so it counts as
            // a change. The month 3 chosen further down differs from the default 5 in the same
            // way.
            type(typed, QStringLiteral("0,75"));
        } else if (entry == QLatin1String("category")) {
            choose("category", QStringLiteral("Sanidade"));
        } else if (entry == QLatin1String("date")) {
            // The calendar is left with Esc, which stays with it.
            pickDate(control<DateField>("expenseDate"), QDate(2024, 5, 1));
            QVERIFY(m_closed->isEmpty());
        } else if (entry == QLatin1String("dryStart")) {
            choose("dryStart", QStringLiteral("3"));
        }
        const QString typedText = typed ? typed->text() : QString();

        if (byEscape) {
            // Sent from the field that was typed into, so the key has to get from there to the
            // page, as it does for a user who is still in the field. Without such a field the page
            // itself gets it.
            QWidget *from = typed ? static_cast<QWidget *>(typed) : m_page;
            from->setFocus();
            QTest::keyClick(from, Qt::Key_Escape);
        } else {
            click("backButton");
        }
        // Looked up with test::child(), since no question at all is a valid outcome that control()
        // would turn into a fatal error. QPointer turns null once the dialog is deleted, which is
        // how the test sees further down that it is gone.
        QPointer<QDialog> question = test::child<QDialog>(m_page, "discardQuestion");
        if (answer.isEmpty()) {
            QVERIFY(!question);
            QCOMPARE(m_closed->size(), 1);
            QCOMPARE(m_closed->first().at(0).toBool(), false);
            return;
        }
        QVERIFY(question);
        QTRY_VERIFY(question->isVisible());
        QCOMPARE(question->windowTitle(), QStringLiteral("Descartar alterações?"));
        // While the question is open the page must not have closed yet; the answer decides.
        QVERIFY(m_closed->isEmpty());
        click(answer.toLatin1().constData(), question);
        QTRY_VERIFY(!question);
        if (answer == QLatin1String("discardButton")) {
            QCOMPARE(m_closed->size(), 1);
            QCOMPARE(m_closed->first().at(0).toBool(), false);
            return;
        }
        // A close that was merely queued would arrive with these events, so the check that none
        // came is made after them.
        QCoreApplication::processEvents();
        QVERIFY(m_closed->isEmpty());
        QVERIFY(m_page->isVisible());
        if (typed)
            QCOMPARE(typed->text(), typedText);
        if (entry == QLatin1String("date"))
            QCOMPARE(control<DateField>("expenseDate")->date(), QDate(2024, 5, 1));
    }

    // --- who may do what -----------------------------------------------------------------

    void pagesOfferOnlyFinanceFarms_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("expense") << "expense";
        QTest::newRow("daily cost") << "cost";
        QTest::newRow("feed") << "feed";
        QTest::newRow("season") << "season";
    }

    // A user who keeps no farm's finance has nothing to choose and nothing
    // is written; a farm handed over that is not theirs to manage gives way
    // to the first one that is.
    void pagesOfferOnlyFinanceFarms()
    {
        QFETCH(QString, page);
        // Neither farm may be managed: one has the role "viewer", the other an empty role.
        addFarm(QStringLiteral("F1"), QStringLiteral("Fazenda Boa Vista"), QStringLiteral("viewer"));
        addFarm(QStringLiteral("F2"), QStringLiteral("Fazenda Cerrado"), QString());
        // The page types differ, so the lambda gives back their common base. Later code goes back
        // to the real type by the row's name, which must match the page opened here.
        const auto openPage = [&](const std::optional<QString> &farm) -> QWidget * {
            if (page == QLatin1String("expense"))
                return open<FinanceExpensePage>(farm);
            if (page == QLatin1String("cost"))
                return open<FinanceCostParamsPage>(farm);
            if (page == QLatin1String("feed"))
                return open<FinanceCochoPage>(farm);
            return open<FinanceSeasonPage>(farm);
        };
        openPage(QStringLiteral("F1"));
        // The farm handed over exists, but it must not be slipped into the choice when the user
        // may not manage its finance.
        QCOMPARE(control<QComboBox>("farmChoice")->count(), 0);
        // The feed page is checked by its empty lists and hidden actions instead of a save.
        if (page == QLatin1String("feed")) {
            QVERIFY(!shown("actions"));
            QVERIFY(shown("programsEmpty"));
            QCOMPARE(control<QLabel>("programsEmpty")->text(), QStringLiteral("Nenhum programa nesta fazenda."));
            QVERIFY(shown("suppliesEmpty"));
            QCOMPARE(control<QLabel>("suppliesEmpty")->text(), QStringLiteral("Nenhum lançamento."));
            QVERIFY(shown("productsTitle"));
            QVERIFY(!shown("productList"));
            QVERIFY(test::saveGrab(*m_host, QStringLiteral("feed_page_no_finance_farm")));
        } else {
            // A valid number is typed, so the missing farm is the one reason left for a refusal.
            if (page == QLatin1String("expense"))
                type("amount", QStringLiteral("10"));
            if (page == QLatin1String("cost"))
                type("rate", QStringLiteral("1"));
            if (page == QLatin1String("expense"))
                clickSave(static_cast<FinanceExpensePage *>(m_page));
            else if (page == QLatin1String("cost"))
                clickSave(static_cast<FinanceCostParamsPage *>(m_page));
            else
                clickSave(static_cast<FinanceSeasonPage *>(m_page));
            // The season page is expected to stay silent with no farm to save for, so its list of
            // messages is empty.
            const QStringList expected = page == QLatin1String("expense") ? QStringList{kNoExpense}
                : page == QLatin1String("cost")                         ? QStringList{kNoRate}
                                                                        : QStringList{};
            QCOMPARE(pageMessages(), expected);
            QVERIFY(m_closed->isEmpty());
        }
        QVERIFY(db()->pendingQueue().isEmpty());

        // With a farm of their own the page takes it in place of the other.
        addFarm(QStringLiteral("F3"), QStringLiteral("Fazenda Pantanal"), QStringLiteral("manager"));
        // F1 is handed over again and still does not qualify, so the page has to fall back to F3.
        // Opening it also replaces the window of the first part.
        openPage(QStringLiteral("F1"));
        QCOMPARE(itemsOf(control<QComboBox>("farmChoice")), QStringList{QStringLiteral("Fazenda Pantanal")});
        QCOMPARE(control<QComboBox>("farmChoice")->currentText(), QStringLiteral("Fazenda Pantanal"));
        if (page == QLatin1String("feed"))
            QVERIFY(shown("actions"));

        // The back button leaves with nothing saved.
        click("backButton");
        QCOMPARE(m_closed->size(), 1);
        // False, because leaving by the back button saves nothing.
        QCOMPARE(m_closed->first().at(0).toBool(), false);
    }

    void aRoleTakenAwayMeanwhileIsRefused_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("expense") << "expense" << "Sem permissão para lançar despesa nesta fazenda.";
        QTest::newRow("daily cost") << "cost" << "Sem permissão para alterar custo diário.";
        QTest::newRow("season") << "season" << "Sem permissão para alterar estação.";
    }

    void aRoleTakenAwayMeanwhileIsRefused()
    {
        QFETCH(QString, page);
        QFETCH(QString, refusal);
        addOwnedFarm();
        if (page == QLatin1String("expense")) {
            auto *expense = open<FinanceExpensePage>(QStringLiteral("F1"));
            type("amount", QStringLiteral("10"));
            // Changed after the page has loaded and before the save. The page still offers the
            // farm at that point, so the refusal must come from a check made while saving.
            setRole(QStringLiteral("F1"), QStringLiteral("viewer"));
            clickSave(expense);
        } else if (page == QLatin1String("cost")) {
            auto *cost = open<FinanceCostParamsPage>(QStringLiteral("F1"));
            type("rate", QStringLiteral("1"));
            setRole(QStringLiteral("F1"), QStringLiteral("viewer"));
            clickSave(cost);
        } else {
            auto *season = open<FinanceSeasonPage>(QStringLiteral("F1"));
            // Nothing needs to be entered here: the settings the season page has read already form
            // a complete entry.
            setRole(QStringLiteral("F1"), QStringLiteral("viewer"));
            clickSave(season);
            QVERIFY(!season->isSaving());
        }
        QCOMPARE(pageMessages(), QStringList{refusal});
        QVERIFY(m_closed->isEmpty());
        QVERIFY(db()->pendingQueue().isEmpty());
        // The button must not stay disabled after a refusal, or the user could not try again.
        QVERIFY(control<QPushButton>("saveButton")->isEnabled());
    }

    // --- a load that fails ---------------------------------------------------------------

    void aFailedLoadOffersARetry_data()
    {
        QTest::addColumn<QString>("page");
        // The table made unreadable. The rows pick tables read for different parts of a page, so a
        // failure in the farms and one in what belongs to a farm must both lead to the same error
        // view.
        QTest::addColumn<QString>("table");
        QTest::newRow("expense, farms") << "expense" << "farms";
        QTest::newRow("expense, animals") << "expense" << "cattle";
        QTest::newRow("daily cost, rates") << "cost" << "farm_cost_params_local";
        QTest::newRow("feed, farms") << "feed" << "farms";
        QTest::newRow("feed, products") << "feed" << "feed_products";
        QTest::newRow("season, farms") << "season" << "farms";
        QTest::newRow("season, settings") << "season" << "farm_season_configs";
    }

    void aFailedLoadOffersARetry()
    {
        QFETCH(QString, page);
        QFETCH(QString, table);
        addOwnedFarm();
        addProduct(QStringLiteral("p1"), QStringLiteral("F1"), QStringLiteral("Sal mineral"), 12.5);
        // After the seeding, which needs the table under its own name, and before the page opens,
        // so that its first load already meets the failure.
        failToRead(table);
        if (page == QLatin1String("expense"))
            open<FinanceExpensePage>(QStringLiteral("F1"));
        else if (page == QLatin1String("cost"))
            open<FinanceCostParamsPage>(QStringLiteral("F1"));
        else if (page == QLatin1String("feed"))
            open<FinanceCochoPage>(QStringLiteral("F1"));
        else
            open<FinanceSeasonPage>(QStringLiteral("F1"));
        QVERIFY(shown("loadFailure"));
        auto *error = control<QLabel>("loadError");
        QVERIFY2(error->text().startsWith(QStringLiteral("Não foi possível ler os dados")), qPrintable(error->text()));
        // The message has to carry the cause as well: the table's name reaches it from the
        // database error.
        QVERIFY2(error->text().contains(table), qPrintable(error->text()));
        auto *retry = control<QPushButton>("retryButton");
        QCOMPARE(retry->text(), QStringLiteral("Tentar de novo"));
        if (page == QLatin1String("feed"))
            QVERIFY(!shown("loadingSpinner"));
        QVERIFY(test::saveGrab(*m_host, page + QStringLiteral("_page_failed_load")));

        // Still unreadable: the same again; then readable: the page.
        QTest::mouseClick(retry, Qt::LeftButton);
        // The second failure has to end in the same view, with the retry button still usable for
        // the attempt that follows.
        QTRY_VERIFY(shown("loadFailure"));
        readAgain(table);
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_VERIFY(!shown("loadFailure"));
        // After the retry the page must be filled just as after a normal first load, so its farm
        // and, on the feed page, its product are checked.
        QCOMPARE(control<QComboBox>("farmChoice")->currentText(), QStringLiteral("Fazenda Boa Vista"));
        if (page == QLatin1String("feed"))
            QCOMPARE(titlesOf(control<RecordLineList>("productList")), QStringList{QStringLiteral("Sal mineral")});
    }

    // --- the feed page ----------------------------------------------------------------------

    void feedListsShowTheFarm()
    {
        addOwnedFarm();
        addFarm(QStringLiteral("F2"), QStringLiteral("Fazenda Santa Luzia"), QStringLiteral("manager"));
        addProduct(QStringLiteral("p1"), QStringLiteral("F1"), QStringLiteral("Sal mineral"), 12.5);
        addProduct(QStringLiteral("p2"), QStringLiteral("F1"), QStringLiteral("Proteinado"), 3.2,
                   QStringLiteral("pct_live_weight"), 0.1);
        addProgram(QStringLiteral("g1"), QStringLiteral("F1"), QStringLiteral("p1"), QStringLiteral("Sal mineral"),
                   QStringLiteral("active"), QStringLiteral("2024-05-01"), QStringLiteral("abcdefghij"));
        // This programme has no product name, so its line is expected to fall back to the
        // product's id, "p2".
        addProgram(QStringLiteral("g2"), QStringLiteral("F1"), QStringLiteral("p2"), QString(),
                   QStringLiteral("paused"), QStringLiteral("2024-04-01"), QStringLiteral("lot05"));
        addProgram(QStringLiteral("g3"), QStringLiteral("F1"), QStringLiteral("p1"), QStringLiteral("Sal mineral"),
                   QStringLiteral("active"), QStringLiteral("2024-03-01"));
        // Supplies on twenty days running, 1 to 20 April, more than the page shows.
        for (int day = 1; day <= 20; ++day)
            addSupply(QStringLiteral("s%1").arg(day), QStringLiteral("F1"), QStringLiteral("g1"),
                      QDate(2024, 4, day).toString(Qt::ISODate), 1.5, 18.75);
        addProduct(QStringLiteral("p9"), QStringLiteral("F2"), QStringLiteral("Milho"), 1.0);
        auto *page = open<FinanceCochoPage>(QStringLiteral("F1"));
        QVERIFY(page->mayManage());
        QVERIFY(shown("actions"));
        QCOMPARE(control<QAbstractButton>("productButton")->text(), QStringLiteral("Produto"));
        QCOMPARE(control<QAbstractButton>("supplyButton")->text(), QStringLiteral("Fornecimento"));

        const QList<RecordLine> programs = control<RecordLineList>("programList")->lines()->lines();
        // The starts are 1 May, 1 April and 1 March, and the lines are expected in that order.
        QCOMPARE(programs.size(), 3);
        QCOMPARE(programs.at(0).title, QStringLiteral("Sal mineral"));
        // The lot id "abcdefghij" is cut to its first eight characters; "lot05" is shorter and
        // shows whole, and a programme without a lot reads "lote padrão". The action offered is
        // the opposite of the state: pause when active, resume when paused.
        QCOMPARE(programs.at(0).subtitle, QStringLiteral("g/cab/dia 150,0 · ativo · lote abcdefgh"));
        QCOMPARE(programs.at(0).action, QStringLiteral("Pausar"));
        QCOMPARE(programs.at(1).title, QStringLiteral("p2"));
        QCOMPARE(programs.at(1).subtitle, QStringLiteral("g/cab/dia 150,0 · pausado · lote lot05"));
        QCOMPARE(programs.at(1).action, QStringLiteral("Retomar"));
        QCOMPARE(programs.at(2).subtitle, QStringLiteral("g/cab/dia 150,0 · ativo · lote padrão"));

        // The 15 latest of the 20 supply events.
        const QList<RecordLine> supplies = control<RecordLineList>("supplyList")->lines()->lines();
        QCOMPARE(supplies.size(), FinanceCochoPage::kShownSupplies);
        QCOMPARE(supplies.first().title, QStringLiteral("Sal mineral · 1,5 kg"));
        QCOMPARE(supplies.first().subtitle, QStringLiteral("20/04/2024"));
        QCOMPARE(plain(supplies.first().trailing), QStringLiteral("R$ 18,75"));
        // Newest first, fifteen lines from 20 April reach back to the 6th, so the supplies of 1 to
        // 5 April are left out.
        QCOMPARE(supplies.last().subtitle, QStringLiteral("06/04/2024"));

        const QList<RecordLine> products = control<RecordLineList>("productList")->lines()->lines();
        // "Proteinado" was added second but comes first: the order is by name, not by insertion.
        QCOMPARE(titlesOf(control<RecordLineList>("productList")),
                 (QStringList{QStringLiteral("Proteinado"), QStringLiteral("Sal mineral")}));
        QCOMPARE(plain(products.at(0).subtitle),
                 QStringLiteral("R$ 3,20/kg · % PV 0,1"));
        QCOMPARE(plain(products.at(1).subtitle),
                 QStringLiteral("R$ 12,50/kg · g/cab/dia 150,0"));
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("feed_page")));

        // Another farm: its own lists.
        choose("farmChoice", QStringLiteral("Fazenda Santa Luzia"));
        QTRY_COMPARE(page->selectedFarm(), QStringLiteral("F2"));
        QCOMPARE(titlesOf(control<RecordLineList>("productList")), QStringList{QStringLiteral("Milho")});
        QVERIFY(shown("programsEmpty"));
        QVERIFY(shown("suppliesEmpty"));
    }

    void programsArePausedAndResumed()
    {
        addOwnedFarm();
        addProduct(QStringLiteral("p1"), QStringLiteral("F1"), QStringLiteral("Sal mineral"), 12.5);
        addProgram(QStringLiteral("g1"), QStringLiteral("F1"), QStringLiteral("p1"), QStringLiteral("Sal mineral"),
                   QStringLiteral("active"), QStringLiteral("2024-05-01"));
        auto *page = open<FinanceCochoPage>(QStringLiteral("F1"));
        auto *list = control<RecordLineList>("programList");
        // The action is a painted area of the line and not a button, so the click goes to the
        // list's viewport at the middle of the area that actionRect() gives for the first line. As
        // with a save, the spy is set up before the click.
        const auto press = [&] {
            QSignalSpy finished(page, &FinanceCochoPage::actionFinished);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->actionRect(0).center());
            QVERIFY(!finished.isEmpty() || finished.wait(5000));
        };
        press();
        QCOMPARE(db()->getLotProgram(QStringLiteral("g1"))->status, QStringLiteral("paused"));
        QCOMPARE(list->lines()->lines().first().action, QStringLiteral("Retomar"));
        QVERIFY(list->lines()->lines().first().subtitle.contains(QStringLiteral("pausado")));
        // The change is queued under an op of its own, "pause", and later "resume", which the test
        // tells apart by the newest entry.
        QCOMPARE(queued(QStringLiteral("lot_supplement_program")).last().op, QStringLiteral("pause"));
        // A paused programme takes no supply.
        click("supplyButton");
        // The farm's single programme is paused, so the button gives a message and no dialog.
        QTRY_COMPARE(pageMessages(), QStringList{QStringLiteral("Nenhum programa ativo.")});

        press();
        QCOMPARE(db()->getLotProgram(QStringLiteral("g1"))->status, QStringLiteral("active"));
        QCOMPARE(list->lines()->lines().first().action, QStringLiteral("Pausar"));
        QCOMPARE(queued(QStringLiteral("lot_supplement_program")).last().op, QStringLiteral("resume"));
        click("supplyButton");
        QDialog *supply = dialog("supplyDialog");
        QCOMPARE(itemsOf(control<QComboBox>("supplyProgram", supply)), QStringList{QStringLiteral("Sal mineral")});
        finishDialog(supply, "cancelButton");

        // Refused once the role is gone: the message, and the list as it was.
        setRole(QStringLiteral("F1"), QStringLiteral("viewer"));
        press();
        // Only the newest message is compared, because the one about the missing active programme
        // is still in the record.
        QTRY_COMPARE(pageMessages().last(), QStringLiteral("Sem permissão."));
        QCOMPARE(db()->getLotProgram(QStringLiteral("g1"))->status, QStringLiteral("active"));
    }

    void productDialog_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("outcome"); // "saved", "cancelled", or the field whose message shows
        QTest::addColumn<QString>("message");
        // Shared by the rows whose text does not read as a number. A negative price does read and
        // has its own message.
        const QString invalid = QStringLiteral("Informe um número válido.");
        QTest::newRow("comma prices") << "Sal mineral" << "12,5" << "% do peso vivo" << "0,1" << "confirmButton"
                                      << "saved" << "";
        // Only the name is required: an empty price and an empty expected value are saved as 0,
        // and the mode stays on the first choice.
        QTest::newRow("nothing but a name") << "Sal mineral" << "" << "" << "" << "confirmButton" << "saved" << "";
        QTest::newRow("blank name") << "   " << "1" << "" << "" << "confirmButton" << "productNameError"
                                    << "Informe o nome do produto.";
        QTest::newRow("negative price") << "Sal" << "-0,01" << "" << "" << "confirmButton" << "productPriceError"
                                        << "Preço inválido.";
        QTest::newRow("unreadable price") << "Sal" << "doze" << "" << "" << "confirmButton" << "productPriceError" << invalid;
        QTest::newRow("unreadable expected") << "Sal" << "1" << "" << "1.234,5" << "confirmButton"
                                             << "productExpectedError" << invalid;
        QTest::newRow("cancelled") << "Sal" << "1" << "" << "" << "cancelButton" << "cancelled" << "";
    }

    void productDialog()
    {
        QFETCH(QString, name);
        QFETCH(QString, price);
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        QFETCH(QString, button);
        QFETCH(QString, outcome);
        QFETCH(QString, message);
        addOwnedFarm();
        auto *page = open<FinanceCochoPage>(QStringLiteral("F1"));
        click("productButton");
        QDialog *product = dialog("productDialog");
        QCOMPARE(control<QLabel>("dialogTitle", product)->text(), QStringLiteral("Novo produto"));
        auto *modeChoice = control<QComboBox>("productMode", product);
        // The texts of the form for the codes stored later: "g/cab/dia" is "fixed_per_head" and "%
        // do peso vivo" is "pct_live_weight".
        QCOMPARE(itemsOf(modeChoice), (QStringList{QStringLiteral("g/cab/dia"), QStringLiteral("% do peso vivo")}));
        QCOMPARE(modeChoice->currentText(), QStringLiteral("g/cab/dia"));
        type("productName", name, product);
        type("productPrice", price, product);
        if (!mode.isEmpty())
            choose(modeChoice, mode);
        type("productExpected", expected, product);
        // The rows with a message press the button through click(), because the dialog is expected
        // to stay open, while finishDialog() waits for the page to be done with it.
        if (!message.isEmpty()) {
            // Refused beside the field; the dialog stays with what was typed.
            click(qPrintable(button), product);
            QVERIFY(product->isVisible());
            QCOMPARE(control<QLabel>(qPrintable(outcome), product)->text(), message);
            QCOMPARE(control<QLineEdit>("productName", product)->text(), name);
            QCOMPARE(control<QLineEdit>("productPrice", product)->text(), price);
            QCOMPARE(control<QLineEdit>("productExpected", product)->text(), expected);
            QVERIFY(test::saveGrab(*product, QStringLiteral("feed_product_dialog_invalid")));
            QVERIFY(db()->listFeedProducts(QStringLiteral("F1")).isEmpty());
            QVERIFY(pageMessages().isEmpty());
            // Closes the dialog that the refusal left open. The check after it shows that
            // cancelling does not save the corrected or uncorrected entry.
            finishDialog(product, "cancelButton");
            QVERIFY(db()->listFeedProducts(QStringLiteral("F1")).isEmpty());
            return;
        }
        if (outcome == QLatin1String("saved") && !mode.isEmpty())
            QVERIFY(test::saveGrab(*product, QStringLiteral("feed_product_dialog")));
        finishDialog(product, qPrintable(button));
        // The dialog may be deleted some turns after the action ends, so its absence is waited
        // for.
        QTRY_VERIFY(!test::child<QDialog>(page, "productDialog"));
        const QList<FeedProductRow> products = db()->listFeedProducts(QStringLiteral("F1"));
        if (outcome == QLatin1String("cancelled")) {
            QVERIFY(products.isEmpty());
            QVERIFY(pageMessages().isEmpty());
            return;
        }
        QCOMPARE(products.size(), 1);
        QCOMPARE(products.first().name, QStringLiteral("Sal mineral"));
        // Two rows reach this point, one with all fields given and one with nothing but the name,
        // so an empty input tells which value to expect. The same holds for the mode and the
        // expected value below.
        QCOMPARE(products.first().defaultPricePerKg, price.isEmpty() ? 0.0 : 12.5);
        QCOMPARE(products.first().defaultConsumptionMode,
                 mode.isEmpty() ? QStringLiteral("fixed_per_head") : QStringLiteral("pct_live_weight"));
        QCOMPARE(products.first().defaultExpectedValue, expected.isEmpty() ? 0.0 : 0.1);
        // The page reloaded.
        QCOMPARE(titlesOf(control<RecordLineList>("productList")), QStringList{QStringLiteral("Sal mineral")});
    }

    void programDialog()
    {
        addOwnedFarm();
        auto *page = open<FinanceCochoPage>(QStringLiteral("F1"));
        click("programButton");
        // A programme needs a product, and the farm has none yet, so the button gives a message
        // instead of the dialog.
        QTRY_COMPARE(pageMessages(), QStringList{QStringLiteral("Cadastre um produto primeiro.")});
        QVERIFY(!test::child<QDialog>(page, "programDialog"));

        addProduct(QStringLiteral("p1"), QStringLiteral("F1"), QStringLiteral("Milho"), 1.1,
                   QStringLiteral("fixed_per_head"), 150.0);
        addProduct(QStringLiteral("p2"), QStringLiteral("F1"), QStringLiteral("Sal proteinado"), 3.2,
                   QStringLiteral("pct_live_weight"), 0.1);
        db()->upsertPaddock(PaddocksCompanion{.id = QStringLiteral("pd1"),
                                              .moduleId = QStringLiteral("m1"),
                                              .farmId = QStringLiteral("F1"),
                                              .name = QStringLiteral("Piquete 1"),
                                              .isActive = true});
        // Four animals for three lots: "abcdefghij" occurs twice and must be offered once, and
        // "soldlot" belongs to a sold animal alone and must not be offered.
        addAnimal(QStringLiteral("c1"), QStringLiteral("F1"), QStringLiteral("BR-1"), {}, QStringLiteral("active"),
                  QStringLiteral("abcdefghij"));
        addAnimal(QStringLiteral("c2"), QStringLiteral("F1"), QStringLiteral("BR-2"), {}, QStringLiteral("active"),
                  QStringLiteral("lot05"));
        addAnimal(QStringLiteral("c3"), QStringLiteral("F1"), QStringLiteral("BR-3"), {}, QStringLiteral("active"),
                  QStringLiteral("abcdefghij"));
        addAnimal(QStringLiteral("c4"), QStringLiteral("F1"), QStringLiteral("BR-4"), {}, QStringLiteral("sold"),
                  QStringLiteral("soldlot"));
        // The rows above went straight into the database, so the open page does not know them
        // until it is reloaded.
        test::runTask(page->reload());
        click("programButton");
        QDialog *program = dialog("programDialog");
        QCOMPARE(control<QLabel>("dialogTitle", program)->text(), QStringLiteral("Novo programa"));
        // The first product is chosen at the start, and mode and value are filled from its
        // defaults, here 150.0 per head.
        QCOMPARE(control<QComboBox>("programProduct", program)->currentText(), QStringLiteral("Milho"));
        QCOMPARE(control<QComboBox>("programMode", program)->currentText(), QStringLiteral("g/cab/dia"));
        QCOMPARE(control<QLineEdit>("programExpected", program)->text(), QStringLiteral("150,0"));
        QCOMPARE(control<QComboBox>("programAllocation", program)->currentText(), QStringLiteral("Igual por cabeça"));
        QCOMPARE(itemsOf(control<QComboBox>("programPaddock", program)),
                 (QStringList{QStringLiteral("—"), QStringLiteral("Piquete 1")}));
        // The lots come from the farm's active animals, each once and cut to eight characters,
        // after the entry for the paddock's default.
        QCOMPARE(itemsOf(control<QComboBox>("programMapLot", program)),
                 (QStringList{QStringLiteral("Padrão do piquete"), QStringLiteral("Lote abcdefgh"),
                              QStringLiteral("Lote lot05")}));
        QCOMPARE(control<DateField>("programStart", program)->date(), QDate(2024, 5, 6));
        QVERIFY(test::saveGrab(*program, QStringLiteral("feed_program_dialog")));

        // Another product keeps the first one's mode and value.
        choose("programProduct", QStringLiteral("Sal proteinado"), program);
        QCOMPARE(control<QComboBox>("programMode", program)->currentText(), QStringLiteral("g/cab/dia"));
        QCOMPARE(control<QLineEdit>("programExpected", program)->text(), QStringLiteral("150,0"));
        choose("programPaddock", QStringLiteral("Piquete 1"), program);
        choose("programMapLot", QStringLiteral("Lote lot05"), program);
        choose("programAllocation", QStringLiteral("Proporcional ao peso"), program);
        type("programExpected", QStringLiteral("120,5"), program);
        pickDate(control<DateField>("programStart", program), QDate(2024, 5, 2));
        finishDialog(program, "confirmButton");

        const QList<LotSupplementProgramRow> programs = db()->listLotPrograms(QStringLiteral("F1"));
        QCOMPARE(programs.size(), 1);
        const LotSupplementProgramRow &row = programs.first();
        QCOMPARE(row.productId, QStringLiteral("p2"));
        QCOMPARE(row.productName, QStringLiteral("Sal proteinado"));
        QCOMPARE(row.paddockId, std::optional(QStringLiteral("pd1")));
        QCOMPARE(row.mapLotId, std::optional(QStringLiteral("lot05")));
        // The mode is saved as the form showed it and not taken from the product: p2 itself is set
        // up as "pct_live_weight".
        QCOMPARE(row.consumptionMode, QStringLiteral("fixed_per_head"));
        QCOMPARE(row.expectedValue, 120.5);
        QCOMPARE(row.costAllocation, QStringLiteral("proportional_weight"));
        QCOMPARE(row.startedOn, QStringLiteral("2024-05-02"));
        QCOMPARE(control<RecordLineList>("programList")->lines()->lines().size(), 1);
    }

    void supplyDialog_data()
    {
        QTest::addColumn<QString>("quantity");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("outcome"); // "saved", or the field whose message shows
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("kg");
        QTest::addColumn<double>("pricePerKg");
        QTest::addColumn<double>("total");
        const QString invalid = QStringLiteral("Informe um número válido.");
        // With the price left empty the product's own is used: 1.5 kg at 12.5 gives 18.75.
        QTest::newRow("default price") << "1,5" << "" << "saved" << "" << 1.5 << 12.5 << 18.75;
        // 3 kg at 0.125 gives 0.375, and the total is expected rounded to cents, 0.38, while the
        // price itself keeps its three decimals.
        QTest::newRow("given price") << "3" << "0,125" << "saved" << "" << 3.0 << 0.125 << 0.38;
        // The three zeros of the refused rows are fillers; the test returns before it would
        // compare them.
        QTest::newRow("no quantity") << "" << "" << "supplyQuantityError" << "Informe os kg fornecidos." << 0.0 << 0.0 << 0.0;
        QTest::newRow("no quantity, a price") << "" << "4,00" << "supplyQuantityError" << "Informe os kg fornecidos."
                                              << 0.0 << 0.0 << 0.0;
        // Unlike an expense of zero, a supply of zero kilos is refused, with the same message as
        // an empty quantity.
        QTest::newRow("zero quantity") << "0" << "" << "supplyQuantityError" << "Informe os kg fornecidos." << 0.0 << 0.0
                                       << 0.0;
        QTest::newRow("unreadable quantity") << "um" << "" << "supplyQuantityError" << invalid << 0.0 << 0.0 << 0.0;
        QTest::newRow("unreadable price") << "2" << "R$ 10" << "supplyPriceError" << invalid << 0.0 << 0.0 << 0.0;
    }

    void supplyDialog()
    {
        QFETCH(QString, quantity);
        QFETCH(QString, price);
        QFETCH(QString, outcome);
        QFETCH(QString, message);
        QFETCH(double, kg);
        QFETCH(double, pricePerKg);
        QFETCH(double, total);
        addOwnedFarm();
        addProduct(QStringLiteral("p1"), QStringLiteral("F1"), QStringLiteral("Sal mineral"), 12.5);
        addProgram(QStringLiteral("g1"), QStringLiteral("F1"), QStringLiteral("p1"), QStringLiteral("Sal mineral"),
                   QStringLiteral("active"), QStringLiteral("2024-05-01"));
        // Paused, so it must be missing from the programmes the dialog offers.
        addProgram(QStringLiteral("g2"), QStringLiteral("F1"), QStringLiteral("p1"), QStringLiteral("Ração"),
                   QStringLiteral("paused"), QStringLiteral("2024-04-01"));
        open<FinanceCochoPage>(QStringLiteral("F1"));
        click("supplyButton");
        QDialog *supply = dialog("supplyDialog");
        QCOMPARE(control<QLabel>("dialogTitle", supply)->text(), QStringLiteral("Fornecimento"));
        QCOMPARE(itemsOf(control<QComboBox>("supplyProgram", supply)), QStringList{QStringLiteral("Sal mineral")});
        QCOMPARE(control<QAbstractButton>("confirmButton", supply)->text(), QStringLiteral("Lançar"));
        auto *date = control<DateField>("supplyDate", supply);
        QCOMPARE(date->date(), QDate(2024, 5, 6));
        // Today is the last day offered, so a supply cannot be dated ahead, whereas a daily rate
        // can.
        QCOMPARE(date->lastOffered(), QDate(2024, 5, 6));
        pickDate(date, QDate(2024, 5, 3));
        type("supplyQuantity", quantity, supply);
        type("supplyPrice", price, supply);
        if (!message.isEmpty()) {
            // Refused beside the field; the dialog stays with what was typed,
            // and its buttons stay where they were.
            auto *confirm = control<QAbstractButton>("confirmButton", supply);
            // Taken before the refusal. The message must appear without pushing the buttons or
            // growing the dialog, or a second click could miss the button.
            const QPoint buttonAt = confirm->mapTo(supply, QPoint(0, 0));
            const QSize dialogSize = supply->size();
            click("confirmButton", supply);
            QVERIFY(supply->isVisible());
            // Delivers layout requests still waiting from the message's appearance, so a shift
            // would have happened before positions are compared.
            QCoreApplication::sendPostedEvents();
            QCOMPARE(confirm->mapTo(supply, QPoint(0, 0)), buttonAt);
            QCOMPARE(supply->size(), dialogSize);
            QCOMPARE(control<QLabel>(qPrintable(outcome), supply)->text(), message);
            QCOMPARE(control<QLineEdit>("supplyQuantity", supply)->text(), quantity);
            QCOMPARE(control<QLineEdit>("supplyPrice", supply)->text(), price);
            QCOMPARE(date->date(), QDate(2024, 5, 3));
            QVERIFY(test::saveGrab(*supply, QStringLiteral("feed_supply_dialog_invalid")));
            QVERIFY(pageMessages().isEmpty());
            QVERIFY(db()->listFeedSupplies(QStringLiteral("F1")).isEmpty());
            // Once mended, it goes with the rest as typed.
            type("supplyQuantity", QStringLiteral("2"), supply);
            // The quantity is replaced in all the refused rows, the price just where it was the
            // unreadable one; a price typed properly has to survive the refusal.
            type("supplyPrice", price == QLatin1String("R$ 10") ? QStringLiteral("10") : price, supply);
            finishDialog(supply, "confirmButton");
            QTRY_COMPARE(db()->listFeedSupplies(QStringLiteral("F1")).size(), 1);
            QCOMPARE(db()->listFeedSupplies(QStringLiteral("F1")).first().supplyDate, QStringLiteral("2024-05-03"));
            // "4,00" was kept from the first try and gives 4.0, an empty price falls back to the
            // product's 12.5, and the replaced "R$ 10" gives 10.0.
            QCOMPARE(db()->listFeedSupplies(QStringLiteral("F1")).first().pricePerKg,
                     price == QLatin1String("4,00") ? 4.0 : (price.isEmpty() ? 12.5 : 10.0));
            return;
        }
        if (outcome == QLatin1String("saved") && price.isEmpty())
            QVERIFY(test::saveGrab(*supply, QStringLiteral("feed_supply_dialog")));
        finishDialog(supply, "confirmButton");
        const QList<FeedSupplyEventRow> supplies = db()->listFeedSupplies(QStringLiteral("F1"));
        QCOMPARE(supplies.size(), 1);
        QCOMPARE(supplies.first().programId, QStringLiteral("g1"));
        QCOMPARE(supplies.first().quantityKg, kg);
        QCOMPARE(supplies.first().pricePerKg, pricePerKg);
        QCOMPARE(supplies.first().totalAmount, total);
        QCOMPARE(supplies.first().supplyDate, QStringLiteral("2024-05-03"));
        const Json payload = payloadOf(queued(QStringLiteral("feed_supply_event")).first());
        // The key is in the payload exactly when a price was typed, so a supply that used the
        // product's price can be told apart from one with a price of its own.
        QCOMPARE(payload.contains("price_per_kg_input"), !price.isEmpty());
        QCOMPARE(control<RecordLineList>("supplyList")->lines()->lines().size(), 1);
    }

    // --- the season page -------------------------------------------------------------------

    void seasonShowsTheSettingsInForce_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("ownRow");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("source");
        // In the order in which the test reads the fields: gain in the dry season, gain in the wet
        // one, then the factors for active, paused and none.
        const QStringList defaults{QStringLiteral("0,15"), QStringLiteral("0,4"), QStringLiteral("1,3"),
                                   QStringLiteral("1,05"), QStringLiteral("1,0")};
        QTest::newRow("no state, no row") << "" << false << 5 << 9 << defaults << "Default";
        // The state is given with blanks and in small letters and must still be recognised as
        // "RR". It changes the months alone, and these run over the end of the year, from October
        // to March.
        QTest::newRow("a state's months") << " rr " << false << 10 << 3 << defaults << "Default UF RR";
        // The farm has a state as well, but its own row takes precedence over it.
        QTest::newRow("the farm's own") << "GO" << true << 4 << 10
                                        << QStringList{QStringLiteral("0,2"), QStringLiteral("0,55"),
                                                       QStringLiteral("1,25"), QStringLiteral("1,1"),
                                                       QStringLiteral("0,9")}
                                        << "Override da fazenda";
    }

    void seasonShowsTheSettingsInForce()
    {
        QFETCH(QString, state);
        QFETCH(bool, ownRow);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QStringList, fields);
        QFETCH(QString, source);
        addFarm(QStringLiteral("F1"), QStringLiteral("Fazenda Boa Vista"), QStringLiteral("owner"), state);
        // The values repeat the last row of the data function and have to be changed together with
        // it.
        if (ownRow)
            db()->upsertSeasonConfig(FarmSeasonConfigsCompanion{.id = QStringLiteral("s1"),
                                                                .farmId = QStringLiteral("F1"),
                                                                .dryStartMonth = 4,
                                                                .dryEndMonth = 10,
                                                                .baseGmdDry = 0.2,
                                                                .baseGmdWet = 0.55,
                                                                .cochoFactorActive = 1.25,
                                                                .cochoFactorPaused = 1.1,
                                                                .cochoFactorNone = 0.9});
        auto *page = open<FinanceSeasonPage>(QStringLiteral("F1"));
        QCOMPARE(page->dryStartMonth(), start);
        QCOMPARE(control<QComboBox>("dryStart")->currentText(), QString::number(start));
        QCOMPARE(control<QComboBox>("dryEnd")->currentText(), QString::number(end));
        const QStringList names{QStringLiteral("gainDry"), QStringLiteral("gainWet"), QStringLiteral("factorActive"),
                                QStringLiteral("factorPaused"), QStringLiteral("factorNone")};
        QStringList shownValues;
        for (const QString &name : names)
            shownValues << control<QLineEdit>(qPrintable(name))->text();
        QCOMPARE(shownValues, fields);
        // 6 May.
        const bool dry = start <= end ? (5 >= start && 5 <= end) : (5 >= start || 5 <= end);
        QCOMPARE(control<QLabel>("seasonLine")->text(), QStringLiteral("Fonte atual: ") + source
                     + QStringLiteral(" · agora: ") + (dry ? QStringLiteral("seca") : QStringLiteral("águas")));
        if (ownRow)
            QVERIFY(test::saveGrab(*m_host, QStringLiteral("season_page")));
    }

    void seasonLineFollowsTheMonths_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("season");
        // With the dry season set from October to March, January lies after the turn of the year,
        // June is outside, and 1 October is the first day of the starting month.
        QTest::newRow("January") << QDate(2024, 1, 15) << "seca";
        QTest::newRow("June") << QDate(2024, 6, 15) << "águas";
        QTest::newRow("October") << QDate(2024, 10, 1) << "seca";
    }

    void seasonLineFollowsTheMonths()
    {
        QFETCH(QDate, today);
        QFETCH(QString, season);
        // Set before the page opens, in place of the day that init() chose.
        m_clock->set(QDateTime(today, QTime(12, 0), Qt::UTC));
        addOwnedFarm();
        open<FinanceSeasonPage>(QStringLiteral("F1"));
        choose("dryStart", QStringLiteral("10"));
        choose("dryEnd", QStringLiteral("3"));
        // The line must follow the two choices without a save, while the source stays "Default",
        // since the farm still has no settings of its own.
        QCOMPARE(control<QLabel>("seasonLine")->text(), QStringLiteral("Fonte atual: Default · agora: ") + season);
    }

    void seasonIsSaved()
    {
        addOwnedFarm();
        auto *page = open<FinanceSeasonPage>(QStringLiteral("F1"));
        choose("dryStart", QStringLiteral("6"));
        choose("dryEnd", QStringLiteral("11"));
        type("gainDry", QStringLiteral("0,22"));
        // With a decimal point on purpose, beside the comma in the field above: both must be read.
        type("gainWet", QStringLiteral("0.5"));
        type("factorNone", QString());
        clickSave(page);
        QCOMPARE(m_closed->size(), 1);
        QCOMPARE(m_closed->first().at(0).toBool(), true);
        QCOMPARE(lastingMessages(), QStringList{kSeasonSaved});
        std::optional<FarmSeasonConfigRow> row = db()->getSeasonConfig(QStringLiteral("F1"));
        QVERIFY(row);
        QCOMPARE(row->dryStartMonth, 6);
        QCOMPARE(row->dryEndMonth, 11);
        QCOMPARE(row->baseGmdDry, 0.22);
        QCOMPARE(row->baseGmdWet, 0.5);
        // Fields that were not touched are saved with the defaults they showed.
        QCOMPARE(row->cochoFactorActive, 1.3);
        QCOMPARE(row->cochoFactorPaused, 1.05);
        // Cleared: the default.
        QCOMPARE(row->cochoFactorNone, 1.0);
        QList<SyncQueueRow> entries = queued(QStringLiteral("farm_season_config"));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().op, QStringLiteral("create"));

        // Opened again: the farm's own settings, saved again as an update.
        page = open<FinanceSeasonPage>(QStringLiteral("F1"));
        // Now that the farm has a row of its own, the page must name that as the source instead of
        // the defaults.
        QCOMPARE(page->source(), QStringLiteral("Override da fazenda"));
        QCOMPARE(control<QLineEdit>("gainDry")->text(), QStringLiteral("0,22"));
        QCOMPARE(control<QComboBox>("dryStart")->currentText(), QStringLiteral("6"));
        type("factorActive", QStringLiteral("1,4"));
        clickSave(page);
        entries = queued(QStringLiteral("farm_season_config"));
        // The first entry is still waiting to be sent, so the update stands behind it. Both carry
        // the same entity id, which shows that the second save changed the row and did not add
        // another.
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.last().op, QStringLiteral("update"));
        QCOMPARE(entries.last().entityId, entries.first().entityId);
        QCOMPARE(db()->getSeasonConfig(QStringLiteral("F1"))->cochoFactorActive, 1.4);
    }

    void seasonRefusesANumberThatDoesNotRead()
    {
        addOwnedFarm();
        auto *page = open<FinanceSeasonPage>(QStringLiteral("F1"));
        // Starts like a valid number, so this fails if a reader stops at the first character it
        // does not know and takes the rest as read.
        type("factorPaused", QStringLiteral("1,05x"));
        clickSave(page);
        // The refusal shows beside the field concerned, and nothing may be written, not even the
        // other fields, which are valid.
        QCOMPARE(control<QLabel>("factorPausedError")->text(), QStringLiteral("Informe um número válido."));
        QVERIFY(shown("factorPausedError"));
        QVERIFY(!db()->getSeasonConfig(QStringLiteral("F1")));
        QVERIFY(m_closed->isEmpty());
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("season_page_invalid")));
        type("factorPaused", QStringLiteral("1,07"));
        clickSave(page);
        // The page can still be asked after a successful save, as its closed signal does not
        // destroy it: the host owns it until the next open() or cleanup().
        QVERIFY(!shown("factorPausedError"));
        QCOMPARE(db()->getSeasonConfig(QStringLiteral("F1"))->cochoFactorPaused, 1.07);
    }

    void seasonFarmChoiceReplacesTypedValues()
    {
        addOwnedFarm();
        addFarm(QStringLiteral("F2"), QStringLiteral("Fazenda Serra"), QStringLiteral("manager"), QStringLiteral("PR"));
        auto *page = open<FinanceSeasonPage>(QStringLiteral("F1"));
        type("gainDry", QStringLiteral("0,9"));
        choose("dryEnd", QStringLiteral("12"));
        choose("farmChoice", QStringLiteral("Fazenda Serra"));
        // Compared without waiting, so the other farm's settings have to be in place as soon as
        // the choice is made.
        QCOMPARE(page->selectedFarm(), QStringLiteral("F2"));
        // The typed 0,9 gives way to the default, and the month 12 to the state's: for PR the dry
        // season runs from 6 to 8.
        QCOMPARE(control<QLineEdit>("gainDry")->text(), QStringLiteral("0,15"));
        QCOMPARE(control<QComboBox>("dryStart")->currentText(), QStringLiteral("6"));
        QCOMPARE(control<QComboBox>("dryEnd")->currentText(), QStringLiteral("8"));
        QCOMPARE(page->source(), QStringLiteral("Default UF PR"));
    }

    // --- pictures of the forms ---------------------------------------------------------------

    void expensePageGrab()
    {
        addOwnedFarm();
        addAnimal(QStringLiteral("c1"), QStringLiteral("F1"), QStringLiteral("BR-0001"),
                  QStringLiteral("Mimosa de nome bem comprido para caber"));
        // A narrow window together with a very long animal name: the drop-down must not widen its
        // field beyond the 420 pixels.
        open<FinanceExpensePage>(QStringLiteral("F1"), 420, 760);
        click("segment_cattle", control("scope"));
        choose("animal", QStringLiteral("BR-0001 · Mimosa de nome bem comprido para caber"));
        type("amount", QStringLiteral("35,90"));
        QVERIFY(control("animalField")->width() <= 420);
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("expense_page")));
    }

    // Every text of the feed page shows whole, or cut with "…" and whole in
    // its tooltip, from a narrow window to a wide one, light and dark.
    void feedTextsShowWhole_data() { test::addWidthAndThemeRows(); }

    void feedTextsShowWhole()
    {
        QFETCH(int, width);
        QFETCH(bool, dark);
        BoviraTheme::apply(*qApp, dark ? Brightness::Dark : Brightness::Light);
        // Runs when the test leaves the function, even through a failed comparison, so that the
        // dark theme does not carry over into the next row.
        const auto lightAgain = qScopeGuard([] { BoviraTheme::apply(*qApp, Brightness::Light); });
        addOwnedFarm();
        addProduct(QStringLiteral("p1"), QStringLiteral("F1"), QStringLiteral("Suplemento mineral proteinado de seca"),
                   12.5);
        addProgram(QStringLiteral("g1"), QStringLiteral("F1"), QStringLiteral("p1"),
                   QStringLiteral("Suplemento mineral proteinado de seca"), QStringLiteral("active"),
                   QStringLiteral("2024-05-01"));
        open<FinanceCochoPage>(QStringLiteral("F1"), width, 900);
        // Lets waiting layout requests take effect, so the texts are measured at their final
        // widths.
        QCoreApplication::sendPostedEvents();
        // The list names the texts at fault, so a failure shows which ones they are and not just
        // that there were some.
        QCOMPARE(test::clippedTexts(m_page), QStringList());
    }
};

// Supplies a main() that creates the QApplication and runs the class. The include that follows is
// needed because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestFeedPages)
#include "tst_feed_pages.moc"
