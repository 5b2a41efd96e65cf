/*
 * Exercises the cattle form at two levels: the pure rules that turn typed text into numbers and
 * dates, and the whole page driven by simulated mouse and keyboard over a database. A page test
 * seeds farms, paddocks and animals straight into the tables, opens the form, works its controls
 * by object name, and then reads the cattle rows, the sync queue and the closed signal. Opening
 * with open() waits until the parent lists are read, while push() returns before the event loop
 * turns again, which the tests of early input depend on. Window, page and spies are shared
 * members, replaced at each opening and released in a fixed order after each data row.
 */
#include "config/bovira_theme.h"
#include "data/auth/session_service.h"
#include "data/cattle/cattle_form_rules.h"
#include "data/db/app_database.h"
#include "data/db/live_query.h"
#include "support/app_fixture.h"
#include "support/find_child.h"
#include "support/fixed_clock.h"
#include "support/grab.h"
#include "support/run_task.h"
#include "ui/cattle_form_page.h"
#include "ui/widgets/date_field.h"
#include "ui/widgets/field_grid_layout.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

using namespace bovira;
using namespace bovira::db;
namespace form = bovira::cattle::form;

// QTest::addColumn and QFETCH pass values through the meta type system, which knows
// std::optional<QString> only after this declaration; the date tables use such columns. The macro
// specialises a Qt template, so it stands outside any namespace and ahead of the first use.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The calendar test expects an empty birth date to open on May 2024, so moving this day means
// changing that expectation too. Noon UTC falls on the same calendar day in nearly every time
// zone, which keeps the date from depending on the machine's zone.
const QDateTime kNow(QDate(2024, 5, 6), QTime(12, 0), Qt::UTC);
// Expected word for word in the host window's bar after a successful save, both for a new animal
// and for an edited one.
const QString kSaved = QStringLiteral("Salvo offline. Sincronize quando houver internet.");

// Maps an absent number to an invalid QVariant, the same value the tables write as `none`, so that
// one column can hold either a number or its absence. A stored zero becomes QVariant(0.0) and
// stays distinct from none.
QVariant optionalNumber(const std::optional<double> &value)
{
    return value ? QVariant(*value) : QVariant();
}

// The tests parse the stored text and look at single members instead of comparing the text itself,
// so the order of the members and the way numbers are written are left free.
Json payloadOf(const SyncQueueRow &entry)
{
    return Json::parse(entry.payloadJson.toStdString());
}

// A text member of a payload; "-" when the key is absent.
// A text of a payload; "-" when the key is absent, "null" when it clears.
QString member(const Json &payload, const char *key)
{
    // Absent and null have to stay apart because an edit sends just what changed. After an edit
    // that never touched the dam the tests want "-", while after a move to another farm, which
    // drops the dam, they want "null".
    if (!payload.contains(key))
        return QStringLiteral("-");
    // Suits text members alone; weights and prices are numbers in the payload, so the tests read
    // those with get<double>() instead.
    return payload[key].is_null() ? QStringLiteral("null") : QString::fromStdString(payload[key].get<std::string>());
}

// The texts a drop-down offers, in order.
QStringList itemsOf(const QComboBox *box)
{
    // The entry for "no choice" counts as an item, so the expected lists start with it:
    // "---------" for the parents and "— sem piquete —" for the paddock.
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// What a drop-down shows: its item's text, or the placeholder.
QString shownText(const QComboBox *box)
{
    // A box without a current item has no item text to give, yet the user sees the placeholder.
    // Reading both sources lets a test compare what is on screen without knowing whether
    // "---------" is an item or the placeholder.
    return box->currentIndex() < 0 ? box->placeholderText() : box->currentText();
}

// The columns of an animal a save may change, as one comparable text.
QString stateOf(const CattleRow &row)
{
    // Seventeen significant digits tell any two doubles apart, so even the smallest drift of a
    // weight shows in the comparison. With the default six, 1234.5678 would come out as 1234.57
    // and a change in the later digits would go unseen.
    const auto number = [](const std::optional<double> &value) {
        return value ? QString::number(*value, 'g', 17) : QStringLiteral("none");
    };
    // A missing text becomes "none" and an empty one stays empty, so a save that turned a null
    // date into an empty string would be noticed.
    const auto text = [](const std::optional<QString> &value) { return value.value_or(QStringLiteral("none")); };
    // A column that is not listed here, such as the dirty flag, can change without the comparison
    // noticing. When the form learns to save another column, it has to be added here, or the
    // untouched-edit test will not watch over it.
    return QStringList{row.farmId,        row.name,         row.electronicTag,      row.visualTagLeft,
                       row.visualTagRight, row.tattoo,      row.branding,           row.sex,
                       row.category,      row.breed,        text(row.birthDate),    row.status,
                       row.pregnancyStatus, number(row.currentWeightKg), text(row.currentPaddockId),
                       row.notes,         text(row.acquisitionDate), number(row.acquisitionWeightKg),
                       number(row.purchasePrice), text(row.sireId), text(row.damId), text(row.localPhotoPath)}
        .join(QLatin1Char('|'));
}

// Takes the write lock as a pull does, into `guard`.
QCoro::Task<> holdWriteLock(AppDatabase &database, std::optional<AsyncMutex::Guard> &guard)
{
    // The guard is handed out through the caller's optional because a local one would release the
    // lock as soon as the coroutine ended. The lock is then held until the caller resets the
    // optional. The coroutine keeps both arguments as references, so the database and the optional
    // must outlive the task.
    guard.emplace(co_await database.writeLock());
}

} // namespace

// Qt Test runs the private slots as tests, with init and cleanup around every data row, and takes
// a slot ending in _data as the table for the test of the same name. The plain private methods are
// helpers. By default a QVERIFY that fails inside a helper returns from the helper alone: the
// failure is recorded, but the calling test carries on, so later failures of the same test may
// only be consequences.
class TestCattleFormPage : public QObject
{
    Q_OBJECT

private:
    // Made before the fixture and released after it, so it is in place for as long as the services
    // exist.
    std::unique_ptr<test::FixedClock> m_clock;
    // Holds the services with their database, and the root folder where the tests put their image
    // files. A new one for each data row means that tests may count rows and queue entries from
    // zero.
    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<QWidget> m_host; // stands for the root: hosts the lasting snack bar
    // Not owned here: the page belongs to the host window or to the page stack inside it, and goes
    // when they go. The pointer must be cleared or replaced whenever the page is destroyed.
    CattleFormPage *m_page = nullptr;
    // Collects the closed signals of the current page. Their one bool tells the opener whether
    // something was written. The page stays alive after closing, since nothing here removes it, so
    // the count can go above one.
    std::unique_ptr<QSignalSpy> m_closed;

    // The same database that the page reaches through the services, so what a test reads after a
    // save is what the page wrote.
    std::shared_ptr<AppDatabase> db() { return m_fx->services->database(); }

    // The role decides whether the purchase price is shown, and the default "owner" shows it.
    // Tests in which the price must stay hidden pass another role.
    void addFarm(const QString &id, const QString &name, const QString &role = QStringLiteral("owner"))
    {
        db()->upsertFarm(FarmsCompanion{.id = id, .name = name, .myRole = role});
    }

    // Paddocks of one farm share a module id, "m-F1" for farm F1, whatever module name is given.
    // The name shapes the label the form offers: module "Norte" gives "Norte / Baixada", and an
    // empty module leaves just "Alto". Inactive paddocks are stored but not offered.
    void addPaddock(const QString &id, const QString &farm, const QString &name, const QString &module,
                    bool active = true)
    {
        db()->upsertPaddock(PaddocksCompanion{.id = id,
                                              .moduleId = QStringLiteral("m-") + farm,
                                              .farmId = farm,
                                              .name = name,
                                              .moduleName = module,
                                              .isActive = active});
    }

    // An animal as a pull leaves it: stored, nothing queued.
    CattleRow addAnimal(const CattleCompanion &animal)
    {
        // The row is read back, not built from the companion, so it carries whatever the database
        // filled into the columns that were not set. An edit test compares against this state. The
        // companion must have its id set, as the lookup uses it.
        db()->upsertCattle(animal);
        return *db()->getCattle(animal.id.value());
    }

    // Short form for animals that serve mainly as herd members. Without a name the parent lists
    // show the uid alone, "BR-200"; with one they show "BR-100 — Trovão".
    CattleRow addAnimal(const QString &id, const QString &farm, const QString &uid, const QString &sex,
                        const QString &status = QStringLiteral("active"), const QString &name = {})
    {
        return addAnimal(CattleCompanion{.id = id, .farmId = farm, .uid = uid, .name = name, .sex = sex,
                                         .status = status});
    }

    // The form in a window of this width, its lists loaded.
    void open(const std::optional<QString> &farmId, const std::optional<CattleRow> &animal, int width = 1000,
              int height = 900)
    {
        // Assigning destroys the earlier window together with the page inside it, so a test may
        // call open a second time. The page pointer and the closed spy are replaced further down,
        // and the count of closings starts again from zero.
        m_host = std::make_unique<QWidget>();
        // Messages stay while the test reads them.
        auto *lasting = new SnackBar(m_host.get());
        // This bar belongs to the host and outlives the page; the message about a successful save
        // is read here, since the page closes at that moment.
        lasting->setTick(std::chrono::minutes(1));
        m_page = new CattleFormPage(*m_fx->services, farmId, animal);
        // The page has a bar of its own for messages that keep it open, such as a refused save. It
        // is looked up right after construction, so the page has to create it in its constructor
        // and not with the later part of the form.
        m_page->findChild<SnackBar *>()->setTick(std::chrono::minutes(1));
        auto *layout = new QVBoxLayout(m_host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The page was made without a parent; adding it to the layout hands it to the host window,
        // which from then on deletes it.
        layout->addWidget(m_page);
        m_closed = std::make_unique<QSignalSpy>(m_page, &CattleFormPage::closed);
        // Waiting for the window below runs the event loop, so the load may already be over when
        // that wait returns. The spy is therefore set up before the window is shown, and isLoaded
        // is asked first: waiting for a signal that has already come would run into the
        // five-second limit.
        QSignalSpy loaded(m_page, &CattleFormPage::loaded);
        // The size is set before showing, so the first layout already happens at the width under
        // test and no other arrangement of the columns comes before it.
        m_host->resize(width, height);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
        // The rest of the form comes on the turn after its first frame; the
        // parent candidates are read over the next turns.
        QVERIFY(m_page->isLoaded() || loaded.wait(5000));
    }

    // The form of a new animal of `farmId` pushed onto a page stack in a
    // window already on screen and active, as the application opens it over
    // the farm shell. Nothing runs after it: what the test does next comes
    // before the form's next turn, where it makes its rest.
    void push(const std::optional<QString> &farmId, const QSize &size)
    {
        // Unlike open, this one slows only the host's bar and never waits for the load, so tests
        // that use it wait for isLoaded themselves at the point where they want the finished form.
        m_host = std::make_unique<QWidget>();
        auto *lasting = new SnackBar(m_host.get());
        lasting->setTick(std::chrono::minutes(1));
        // The stack needs a page at the bottom; a plain widget takes the place of the shell that
        // the form is opened over.
        auto *stack = new PageStack(new QWidget);
        auto *layout = new QVBoxLayout(m_host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(stack);
        m_host->resize(size);
        m_host->show();
        // Keyboard focus exists only in an active window. The tests that push the form send their
        // keys to QApplication::focusWidget(), which would be null without this.
        m_host->activateWindow();
        // This wait runs the event loop, so it has to come before the page exists. Done after the
        // push, it would let the form take its next turn and make its second part, and there would
        // be no early state left to test.
        QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
        // The spy is attached before the push, so a closing is counted from the page's first
        // moment on.
        m_page = new CattleFormPage(*m_fx->services, farmId, std::nullopt, stack);
        m_closed = std::make_unique<QSignalSpy>(m_page, &CattleFormPage::closed);
        stack->push(m_page);
    }

    // The control that has the keyboard.
    static QString focusedControl()
    {
        // Empty both when nothing has the keyboard and when the focused widget has no name. In an
        // editable drop-down the line edit passes its focus to the combo box, so the name found is
        // that of the drop-down, for example "sire".
        const QWidget *focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QString();
    }

    // Finds a control of the page by object name and type. The QVERIFY macros cannot be used here,
    // as they return without a value, so a missing control ends the whole run with its name
    // instead of handing a null pointer to the test. After push, the controls of the form's second
    // part are not there yet; whether one exists has to be asked with test::child.
    template <typename T>
    T *control(const char *name)
    {
        T *found = test::child<T>(m_page, name);
        if (!found)
            qFatal("no control %s", name);
        return found;
    }

    // Picks the item with this text from the drop-down's list, as the user does.
    void choose(const char *name, const QString &itemText)
    {
        // Goes through the opened list with a real click because setting the index from code would
        // not emit the signals a user's choice does, activated among them. When the farm is
        // changed this way, its herd is read afterwards, so the caller waits for isLoaded before
        // using the parent lists.
        auto *box = control<QComboBox>(name);
        // The text must match exactly, accents included. An unknown one gives -1 and fails here,
        // with the text in the message.
        const int index = box->findText(itemText);
        QVERIFY2(index >= 0, qPrintable(itemText));
        box->showPopup();
        QAbstractItemView *view = box->view();
        QTRY_VERIFY(view->isVisible());
        // The view may show another column than the first, so the index is built with the column
        // the box takes its texts from.
        const QModelIndex item = view->model()->index(index, box->modelColumn());
        // An entry below the visible part of a long list has a rectangle outside the viewport, and
        // a click at its centre would miss it. Scrolling first brings it into reach.
        view->scrollTo(item);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
        QTRY_VERIFY(!view->isVisible());
        // Shows that the click reached the intended entry and that the box took it, not merely
        // that the list closed.
        QCOMPARE(box->currentIndex(), index);
    }

    // Replaces the whole text, so an empty string leaves the field empty; the validation table
    // relies on that for its "" cells. The keys are sent to this very field, whichever control has
    // the focus at the time.
    void type(const char *name, const QString &text)
    {
        auto *edit = control<QLineEdit>(name);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // Chooses a date in the field's calendar.
    void pickDate(const char *name, const QDate &date)
    {
        // Clicks near the left edge, on the date text and not on the drop-down button, as the
        // field opens its calendar from there too. The date counts as soon as it is selected in
        // the calendar; Esc afterwards merely closes the popup and does not take it back.
        auto *field = control<DateField>(name);
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(10, field->height() / 2));
        QCalendarWidget *calendar = field->calendarWidget();
        QTRY_VERIFY(calendar->isVisible());
        calendar->setSelectedDate(date);
        QTest::keyClick(calendar, Qt::Key_Escape);
        QTRY_VERIFY(!calendar->isVisible());
    }

    void clickSave()
    {
        // The spy is set before the click because a save refused by validation can be finished by
        // the time the click returns. The wait therefore starts only if no signal has arrived yet.
        // Tests with errors use this helper too, so the page has to emit saveFinished after
        // refused and failed saves as well as after good ones.
        QSignalSpy finished(m_page, &CattleFormPage::saveFinished);
        QTest::mouseClick(control<QPushButton>("saveButton"), Qt::LeftButton);
        QVERIFY(!finished.isEmpty() || finished.wait(5000));
    }

    // A new animal of farm F1 with only what a save needs.
    void fillRequired()
    {
        // Sex is the one field without a default that a save insists on. The farm must already be
        // chosen, which it is when the form was opened for F1 or when F1 is the only farm.
        choose("sex", QStringLiteral("Macho"));
    }

    QString lastingMessage() const
    {
        // Read from the host's bar, which still has its text after the page has closed or gone.
        return SnackBar::of(m_host.get())->currentText();
    }

    QString pageMessage()
    {
        // Errors that leave the page open are shown here; the text is empty as long as nothing was
        // reported, and the untouched-edit test checks for that.
        return control<SnackBar>("snackBar")->currentText();
    }

    // Writes PNG data whatever the suffix, because the format is given explicitly: "c1.jpg" holds
    // a PNG too. The image is filled first, as a new QImage has undefined pixels. The file lies in
    // the fixture's folder, so its path holds only for the current test.
    QString imageFile(const QString &name)
    {
        const QString path = m_fx->root.filePath(name);
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(0x3D, 0x9A, 0x5C));
        if (!image.save(path, "PNG"))
            qFatal("image not written");
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The theme applies to the whole application and is set once before the first test. A test
        // that switches to the dark one has to switch back, or all the tests after it would run in
        // the wrong colours.
        BoviraTheme::apply(*qApp, Brightness::Light);
    }

    // Runs before every data row. The clock comes first, then the services, then the user's
    // session, so a page opened by the test finds all three in place.
    void init()
    {
        m_clock = std::make_unique<test::FixedClock>(kNow);
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        test::runTask(m_fx->services->sessionService().bindLoggedInUser(QStringLiteral("ana")));
    }

    // Takes things down in the reverse of their dependence. The page uses the services by
    // reference, so the window holding it must go before the fixture does; the spy watches the
    // page and goes ahead of both. The clock is released last.
    void cleanup()
    {
        m_closed.reset();
        m_host.reset();
        m_page = nullptr;
        m_fx.reset();
        m_clock.reset();
    }

    // --- rules without widgets ---------------------------------------------

    void numbersAsTyped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("readable");
        // An invalid QVariant, which is what optionalNumber makes of a missing value.
        const QVariant none;
        QTest::newRow("weight, comma") << "weight" << "352,5" << QVariant(352.5) << true;
        QTest::newRow("weight, point") << "weight" << " 352.5 " << QVariant(352.5) << true;
        // With a comma present the points are grouping marks and are dropped: "1.234,5" becomes
        // 1234.5.
        QTest::newRow("weight, grouped thousands") << "weight" << "1.234,5" << QVariant(1234.5) << true;
        // The same text means different things by kind. A lone point is a decimal mark in a
        // weight, so "1.234" is a little over one kilogram, while the money row with "1.234"
        // expects one thousand two hundred and thirty-four.
        QTest::newRow("weight, point is a decimal mark") << "weight" << "1.234" << QVariant(1.234) << true;
        QTest::newRow("weight, exponent") << "weight" << "1e3" << QVariant(1000.0) << true;
        // An empty field is readable and has no value, meaning that nothing was stated. Only text
        // that cannot be read is an error, so `readable` and `value` have to be judged separately.
        QTest::newRow("weight, empty") << "weight" << "" << none << true;
        QTest::newRow("weight, blanks") << "weight" << "   " << none << true;
        QTest::newRow("weight, words") << "weight" << "trezentos" << none << false;
        QTest::newRow("weight, two commas") << "weight" << "1,2,3" << none << false;
        // Qt's own number conversion accepts "inf" and "nan", so the reader has to refuse them
        // itself. Passed on, they would end up as a weight that no later sum or comparison could
        // handle.
        QTest::newRow("weight, infinity") << "weight" << "inf" << none << false;
        QTest::newRow("weight, not a number") << "weight" << "nan" << none << false;
        QTest::newRow("money, Brazilian") << "money" << "1.234,56" << QVariant(1234.56) << true;
        QTest::newRow("money, with the currency") << "money" << "R$ 1.234,56" << QVariant(1234.56) << true;
        QTest::newRow("money, grouped thousands only") << "money" << "1.234" << QVariant(1234.0) << true;
        QTest::newRow("money, comma") << "money" << "350,5" << QVariant(350.5) << true;
        // Beside the row "1.234", which is read as 1234, this one shows that a point in an amount
        // is not always grouping: with two digits after it, "1234.56" keeps its cents.
        QTest::newRow("money, point") << "money" << "1234.56" << QVariant(1234.56) << true;
        QTest::newRow("money, empty") << "money" << "" << none << true;
        // Not the same as an empty field: something was typed, and once the currency is taken away
        // no number remains.
        QTest::newRow("money, currency alone") << "money" << "R$" << none << false;
        QTest::newRow("money, words") << "money" << "mil reais" << none << false;
        QTest::newRow("money, infinity") << "money" << "inf" << none << false;
    }

    void numbersAsTyped()
    {
        QFETCH(QString, kind);
        QFETCH(QString, typed);
        QFETCH(QVariant, value);
        QFETCH(bool, readable);
        // Only "weight" is compared; every other kind goes to the money reader, so a misspelt kind
        // in the table would be read as money without any complaint.
        const form::TypedNumber read = kind == QLatin1String("weight") ? form::readWeight(typed) : form::readMoney(typed);
        QCOMPARE(optionalNumber(read.value), value);
        QCOMPARE(read.readable, readable);
    }

    void numbersWrittenBackReadTheSame_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("weight");
        QTest::addColumn<QString>("money");
        // The two kinds of text differ even for round numbers: a weight drops needless decimals
        // and has no grouping, while an amount shows at least two decimals and groups its
        // thousands.
        QTest::newRow("whole") << 350.0 << "350" << "350,00";
        QTest::newRow("one decimal") << 352.5 << "352,5" << "352,50";
        QTest::newRow("two decimals") << 352.47 << "352,47" << "352,47";
        // Decimals beyond the cents are written out, not rounded. Rounded to 1.234,57, the amount
        // would read back as another number, and saving an untouched form would change the stored
        // price.
        QTest::newRow("more decimals") << 1234.5678 << "1234,5678" << "1.234,5678";
        // The sum is not exactly 0.3 in binary, and it takes all seventeen digits to get the same
        // double back. Written as "0,3", the field would yield a slightly different number.
        QTest::newRow("binary fraction") << 0.1 + 0.2 << "0,30000000000000004" << "0,30000000000000004";
        QTest::newRow("millions") << 1234567.0 << "1234567" << "1.234.567,00";
    }

    // Follows a stored number out to the field's text and back in, which is the path it takes when
    // an animal is opened and saved.
    void numbersWrittenBackReadTheSame()
    {
        QFETCH(double, value);
        QFETCH(QString, weight);
        QFETCH(QString, money);
        QCOMPARE(form::weightText(value), weight);
        QCOMPARE(form::moneyText(value), money);
        // Exactly the stored number again: an untouched field changes nothing.
        QCOMPARE(form::readWeight(weight).value, std::optional(value));
        // Wrapped in std::optional, the numbers are compared with ==. QCOMPARE on two plain
        // doubles allows a small difference, which would hide just the drift this test looks for.
        QCOMPARE(form::readMoney(money).value, std::optional(value));
    }

    void datesShownAndSaved_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<std::optional<QString>>("saved");
        // The cells must have exactly the column's type, so every text that goes into an optional
        // column is wrapped explicitly instead of being given as a plain literal.
        const std::optional<QString> none;
        QTest::newRow("none") << none << "" << none;
        // An empty stored date saves as no date, so missing and empty end up the same.
        QTest::newRow("empty") << std::optional<QString>(QString()) << "" << none;
        QTest::newRow("date") << std::optional<QString>("2021-03-05") << "05/03/2021"
                              << std::optional<QString>("2021-03-05");
        // The time of day is not shown and therefore does not come back: "2021-03-05T10:30:00" is
        // shown as 05/03/2021 and read again as the bare date.
        QTest::newRow("date-time") << std::optional<QString>("2021-03-05T10:30:00") << "05/03/2021"
                                   << std::optional<QString>("2021-03-05");
        // February has no 31st, so the text cannot be turned into a date. It is shown as stored,
        // and since it does not have the day/month/year shape, toIsoDate hands it back unchanged
        // too.
        QTest::newRow("no real day") << std::optional<QString>("2021-02-31") << "2021-02-31"
                                     << std::optional<QString>("2021-02-31");
        QTest::newRow("other text") << std::optional<QString>("março de 2020") << "março de 2020"
                                    << std::optional<QString>("março de 2020");
    }

    void datesShownAndSaved()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, shown);
        QFETCH(std::optional<QString>, saved);
        QCOMPARE(form::displayDate(stored), shown);
        // Takes the shown text as its input, not the stored one, so the two functions are tested
        // as a pair.
        QCOMPARE(form::toIsoDate(shown), saved);
    }

    void typedDatesSaved_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<QString>>("saved");
        QTest::newRow("day/month/year") << "05/03/2021" << std::optional<QString>("2021-03-05");
        QTest::newRow("blanks around") << "  05/03/2021 " << std::optional<QString>("2021-03-05");
        // Just the shape is looked at and the parts are reordered: day 99 and month 13 give
        // "2021-13-99". The calendar itself is not consulted.
        QTest::newRow("digits unchecked") << "99/13/2021" << std::optional<QString>("2021-13-99");
        // Two digits for the year do not fit the shape, so the text passes through as it was
        // typed.
        QTest::newRow("short year passes") << "05/03/21" << std::optional<QString>("05/03/21");
        // A default-constructed optional: blanks alone mean no date, not an empty text.
        QTest::newRow("blank") << "  " << std::optional<QString>();
    }

    void typedDatesSaved()
    {
        QFETCH(QString, typed);
        QFETCH(std::optional<QString>, saved);
        QCOMPARE(form::toIsoDate(typed), saved);
    }

    void fieldColumnsFollowTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("narrow") << 200 << 1;
        QTest::newRow("one") << 471 << 1;
        // The steps lie at multiples of 236: 472 is 2 × 236, 708 is 3 × 236 and 944 is 4 × 236.
        // One pixel less, 471, still gives a single column. Past the fourth step the number stays,
        // and the fields just get wider.
        QTest::newRow("two") << 472 << 2;
        QTest::newRow("three") << 708 << 3;
        QTest::newRow("four") << 944 << 4;
        QTest::newRow("never more than four") << 2000 << 4;
    }

    void fieldColumnsFollowTheWidth()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(FieldGridLayout::columnsFor(width), columns);
        // Equal columns 16 apart, rows 14 apart.
        QWidget area;
        auto *layout = new FieldGridLayout(&area);
        QList<QWidget *> fields;
        // Five fields are one more than the largest number of columns, so every width has at least
        // two rows and the distance between rows can be checked. Equal minimum and maximum heights
        // fix each row at 30.
        for (int i = 0; i < 5; ++i) {
            auto *field = new QWidget;
            field->setMinimumHeight(30);
            field->setMaximumHeight(30);
            layout->addWidget(field);
            fields << field;
        }
        area.resize(width, layout->heightForWidth(width));
        // The area is never shown, so no event would run the layout; it has to be told to place
        // the fields now.
        layout->activate();
        // The gaps are taken off first, then the rest is shared in whole pixels. At 708 with three
        // columns that is (708 − 32) / 3 = 225, and the remainder of one pixel does not show in
        // the first field's width.
        const int fieldWidth = (width - (columns - 1) * 16) / columns;
        QCOMPARE(fields[0]->geometry(), QRect(0, 0, fieldWidth, 30));
        if (columns > 1)
            QCOMPARE(fields[1]->x(), fieldWidth + 16);
        // The field whose index equals the number of columns is the first of the second row, so it
        // lies at 30 + 14 = 44.
        QCOMPARE(fields[columns < 5 ? columns : 0]->y(), columns < 5 ? 44 : 0);
        // Division rounded up. Two columns give (5 + 1) / 2 = 3 rows, and the height is then 3 ×
        // 30 + 2 × 14 = 118.
        const int rows = (5 + columns - 1) / columns;
        QCOMPARE(layout->heightForWidth(width), rows * 30 + (rows - 1) * 14);
    }

    // --- the page --------------------------------------------------------------

    void formValidation_data()
    {
        QTest::addColumn<int>("farms");
        QTest::addColumn<QString>("sex");
        QTest::addColumn<QString>("weight");
        QTest::addColumn<QString>("price");
        // Names of the error labels in the order the test walks through them: farm, sex, weight,
        // price. A row that lists them in another order fails, since the lists are compared as
        // they stand.
        QTest::addColumn<QStringList>("errors");
        // Looked at only in rows without errors; the rows with errors end before the stored animal
        // is read.
        QTest::addColumn<QVariant>("savedWeight");
        QTest::addColumn<QVariant>("savedPrice");
        const QVariant none;
        QTest::newRow("two farms, none chosen, no sex")
            << 2 << "" << "" << "" << QStringList{"farmError", "sexError"} << none << none;
        // With a single farm there is nothing to choose, so the form picks it by itself and the
        // sex is all that is missing.
        QTest::newRow("one farm is chosen at once, no sex") << 1 << "" << "" << "" << QStringList{"sexError"} << none
                                                            << none;
        QTest::newRow("unreadable weight") << 1 << "Fêmea" << "abc" << "" << QStringList{"weightError"} << none << none;
        QTest::newRow("unreadable price") << 1 << "Fêmea" << "" << "muito" << QStringList{"purchasePriceError"} << none
                                          << none;
        // All the faults have to show after one save, so that the user can correct them together
        // and not one after another.
        QTest::newRow("every field at once") << 1 << "" << "1,2,3" << "inf"
                                             << QStringList{"sexError", "weightError", "purchasePriceError"} << none
                                             << none;
        // Without a farm the price is not shown, nor judged.
        QTest::newRow("no farm, no price") << 2 << "" << "1,2,3" << "inf"
                                           << QStringList{"farmError", "sexError", "weightError"} << none << none;
        QTest::newRow("weight with a comma") << 1 << "Macho" << "352,5" << "" << QStringList{} << QVariant(352.5) << none;
        QTest::newRow("weight with grouped thousands")
            << 1 << "Macho" << "1.234,5" << "" << QStringList{} << QVariant(1234.5) << none;
        QTest::newRow("no weight") << 1 << "Macho" << "" << "" << QStringList{} << none << none;
        QTest::newRow("price in reais") << 1 << "Fêmea" << "" << "R$ 1.234,56" << QStringList{} << none
                                        << QVariant(1234.56);
    }

    void formValidation()
    {
        QFETCH(int, farms);
        QFETCH(QString, sex);
        QFETCH(QString, weight);
        QFETCH(QString, price);
        QFETCH(QStringList, errors);
        QFETCH(QVariant, savedWeight);
        QFETCH(QVariant, savedPrice);
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        if (farms > 1)
            addFarm(QStringLiteral("F2"), QStringLiteral("Santa Rita"));
        open(std::nullopt, std::nullopt);
        // The form was opened without a farm; a choice made here comes from the page itself, and
        // it is made only when there is exactly one farm to take.
        QCOMPARE(m_page->farmChoice(), farms == 1 ? std::optional<QString>("F1") : std::nullopt);
        if (!sex.isEmpty())
            choose("sex", sex);
        // Typed even when the cell is empty, which leaves the field empty. With two farms and none
        // chosen the price field is hidden, and the text put there must have no effect on the
        // outcome.
        type("weight", weight);
        type("purchasePrice", price);
        // Nothing shows before a save is asked for.
        for (const char *name : {"farmError", "sexError", "weightError", "purchasePriceError"})
            QVERIFY(!control<QLabel>(name)->isVisible());
        clickSave();

        // Collects every label that is visible and then compares the whole list, so an error shown
        // by mistake fails the test as surely as a missing one.
        QStringList shown;
        for (const char *name : {"farmError", "sexError", "weightError", "purchasePriceError"}) {
            if (control<QLabel>(name)->isVisible())
                shown << QLatin1String(name);
        }
        QCOMPARE(shown, errors);
        if (errors.contains(QStringLiteral("farmError")))
            QCOMPARE(control<QLabel>("farmError")->text(), QStringLiteral("Selecione a fazenda."));
        if (errors.contains(QStringLiteral("sexError")))
            QCOMPARE(control<QLabel>("sexError")->text(), QStringLiteral("Selecione o sexo."));
        if (errors.contains(QStringLiteral("weightError")))
            QCOMPARE(control<QLabel>("weightError")->text(), QStringLiteral("Informe um número válido."));

        const QList<CattleRow> stored = db()->select<Cattle>().get();
        // A refused save may leave no trace: no animal, no queue entry, and no closing of the
        // page.
        if (!errors.isEmpty()) {
            QVERIFY(stored.isEmpty());
            QVERIFY(db()->pendingQueue().isEmpty());
            QCOMPARE(m_closed->count(), 0);
            // The input stays for the user to correct.
            QCOMPARE(control<QLineEdit>("weight")->text(), weight);
            return;
        }
        QCOMPARE(stored.size(), 1);
        QCOMPARE(optionalNumber(stored.first().currentWeightKg), savedWeight);
        QCOMPARE(optionalNumber(stored.first().purchasePrice), savedPrice);
        QCOMPARE(m_closed->count(), 1);
        // True tells the opener that something was written.
        QCOMPARE(m_closed->first().first().toBool(), true);
    }

    // The code X belongs to neither sex, so the box shows nothing chosen. The field still has its
    // stored value, though, and so is not empty: the label under it stays hidden, and the refusal
    // appears in the page's bar instead. This differs from a new animal without a sex, which gets
    // the label.
    void storedSexOutsideTheCodesIsRefused()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        const CattleRow animal = addAnimal(QStringLiteral("c1"), QStringLiteral("F1"), QStringLiteral("BR-1"),
                                           QStringLiteral("X"));
        open(QStringLiteral("F1"), animal);
        QCOMPARE(shownText(control<QComboBox>("sex")), QStringLiteral("---------"));
        clickSave();
        QVERIFY(!control<QLabel>("sexError")->isVisible());
        QCOMPARE(pageMessage(), QStringLiteral("Selecione o sexo."));
        QVERIFY(db()->pendingQueue().isEmpty());
        QCOMPARE(m_closed->count(), 0);
    }

    void saveNewAnimalIntoTheQueue()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addFarm(QStringLiteral("F2"), QStringLiteral("Santa Rita"));
        addPaddock(QStringLiteral("P1"), QStringLiteral("F1"), QStringLiteral("Baixada"), QStringLiteral("Norte"));
        addAnimal(QStringLiteral("s1"), QStringLiteral("F1"), QStringLiteral("BR-100"), QStringLiteral("M"),
                  QStringLiteral("active"), QStringLiteral("Trovão"));
        addAnimal(QStringLiteral("d1"), QStringLiteral("F1"), QStringLiteral("BR-200"), QStringLiteral("F"));
        // Two farms and no given one, so the farm has to be chosen by hand before the paddocks and
        // parents of that farm can be picked.
        open(std::nullopt, std::nullopt);
        QCOMPARE(control<QLabel>("subtitle")->text(),
                 QStringLiteral("UID único gerado automaticamente (BR-XXXXXXXX). Preencha as identificações disponíveis."));
        QCOMPARE(control<QPushButton>("saveButton")->text(), QStringLiteral("Salvar bovino"));

        choose("farm", QStringLiteral("Boa Vista"));
        QTRY_VERIFY(m_page->isLoaded()); // the farm's herd is read
        choose("paddock", QStringLiteral("Norte / Baixada"));
        // The blanks around the name, and those around the notes further down, are typed on
        // purpose: the payload is expected to hold "Mimosa" and "Mansa." without them.
        type("name", QStringLiteral("  Mimosa "));
        type("rfid", QStringLiteral("982000123"));
        // Tag and branding are typed in small letters and expected in capitals, "A12" and "BV".
        type("tagLeft", QStringLiteral("a12"));
        type("branding", QStringLiteral("bv"));
        choose("sex", QStringLiteral("Fêmea"));
        // The drop-downs show Portuguese labels while the payload carries codes: "Novilha" becomes
        // "novilha", "Cheia" becomes "pregnant" and "Fêmea" becomes "F".
        choose("category", QStringLiteral("Novilha"));
        choose("breed", QStringLiteral("Angus"));
        choose("pregnancy", QStringLiteral("Cheia"));
        pickDate("birthDate", QDate(2021, 3, 5));
        type("weight", QStringLiteral("352,5"));
        // The label is made of uid and name, but what is saved is the animal's id, "s1". The dam
        // has no name, so her label is the uid alone.
        choose("sire", QStringLiteral("BR-100 — Trovão"));
        choose("dam", QStringLiteral("BR-200"));
        pickDate("acquisitionDate", QDate(2023, 11, 20));
        type("acquisitionWeight", QStringLiteral("280"));
        type("purchasePrice", QStringLiteral("1.234,56"));
        QTest::keyClicks(control<QPlainTextEdit>("notes"), QStringLiteral(" Mansa. "));
        clickSave();

        QCOMPARE(m_closed->count(), 1);
        QCOMPARE(m_closed->first().first().toBool(), true);
        QCOMPARE(lastingMessage(), kSaved);
        const QList<SyncQueueRow> queue = db()->pendingQueue();
        // Exactly one entry: the seeded farms, paddock and animals went in without being queued,
        // and the save adds a single create for all the fields together.
        QCOMPARE(queue.size(), 1);
        QCOMPARE(queue.first().entity, QStringLiteral("cattle"));
        QCOMPARE(queue.first().op, QStringLiteral("create"));
        QCOMPARE(queue.first().farmId, std::optional<QString>("F1"));
        const Json payload = payloadOf(queue.first());
        QCOMPARE(member(payload, "farm"), QStringLiteral("F1"));
        QCOMPARE(member(payload, "name"), QStringLiteral("Mimosa"));
        QCOMPARE(member(payload, "electronic_tag"), QStringLiteral("982000123"));
        QCOMPARE(member(payload, "visual_tag_left"), QStringLiteral("A12"));
        QCOMPARE(member(payload, "branding"), QStringLiteral("BV"));
        QCOMPARE(member(payload, "sex"), QStringLiteral("F"));
        QCOMPARE(member(payload, "category"), QStringLiteral("novilha"));
        QCOMPARE(member(payload, "breed"), QStringLiteral("angus"));
        // The status was not touched in the form, so the default of a new animal is what gets
        // sent.
        QCOMPARE(member(payload, "status"), QStringLiteral("active"));
        QCOMPARE(member(payload, "pregnancy_status"), QStringLiteral("pregnant"));
        QCOMPARE(member(payload, "birth_date"), QStringLiteral("2021-03-05"));
        // Sent as a number, not as the typed text "352,5"; the decimal comma exists only in the
        // field.
        QCOMPARE(payload["current_weight_kg"].get<double>(), 352.5);
        QCOMPARE(member(payload, "current_paddock"), QStringLiteral("P1"));
        QCOMPARE(member(payload, "sire"), QStringLiteral("s1"));
        QCOMPARE(member(payload, "dam"), QStringLiteral("d1"));
        QCOMPARE(member(payload, "acquisition_date"), QStringLiteral("2023-11-20"));
        QCOMPARE(payload["acquisition_weight_kg"].get<double>(), 280.0);
        QCOMPARE(payload["purchase_price"].get<double>(), 1234.56);
        // There is no step for the currency above: it goes along with the price as BRL.
        QCOMPARE(member(payload, "purchase_currency"), QStringLiteral("BRL"));
        QCOMPARE(member(payload, "notes"), QStringLiteral("Mansa."));
        // The animal's id was made during the save, and the queue entry is where the test learns
        // it.
        const CattleRow stored = *db()->getCattle(queue.first().entityId);
        // The local uid begins with OFF-, unlike the BR- form that the subtitle announces.
        QVERIFY(stored.uid.startsWith(QStringLiteral("OFF-")));
        // The paddock's name is kept in the row next to its id and has to be filled in by the save
        // as well.
        QCOMPARE(stored.paddockName, std::optional<QString>("Baixada"));
    }

    void saveEditedAnimalIntoTheQueue()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addAnimal(QStringLiteral("s1"), QStringLiteral("F1"), QStringLiteral("BR-100"), QStringLiteral("M"));
        // Stored without a queue entry, so the one entry found after the save can come only from
        // the form. Category and breed are set to have something that must not be sent.
        const CattleRow animal = addAnimal(CattleCompanion{.id = QStringLiteral("c1"),
                                                           .farmId = QStringLiteral("F1"),
                                                           .uid = QStringLiteral("BR-7"),
                                                           .name = QStringLiteral("Estrela"),
                                                           .sex = QStringLiteral("F"),
                                                           .category = QStringLiteral("vaca"),
                                                           .breed = QStringLiteral("nelore"),
                                                           .currentWeightKg = 410.0});
        open(QStringLiteral("F1"), animal);
        QCOMPARE(control<QLabel>("subtitle")->text(),
                 QStringLiteral("Atualize as informações de BR-7. As alterações entram na fila de sync."));
        QCOMPARE(control<QPushButton>("saveButton")->text(), QStringLiteral("Salvar alterações"));
        // A whole weight shows without decimals; the new one, typed as "415,25", replaces it.
        QCOMPARE(control<QLineEdit>("weight")->text(), QStringLiteral("410"));

        type("name", QStringLiteral("Estrela D'Alva"));
        type("weight", QStringLiteral("415,25"));
        choose("sire", QStringLiteral("BR-100"));
        choose("status", QStringLiteral("Vendido"));
        clickSave();

        QCOMPARE(m_closed->count(), 1);
        QCOMPARE(m_closed->first().first().toBool(), true);
        QCOMPARE(lastingMessage(), kSaved);
        const QList<SyncQueueRow> queue = db()->pendingQueue();
        QCOMPARE(queue.size(), 1);
        QCOMPARE(queue.first().op, QStringLiteral("update"));
        QCOMPARE(queue.first().entityId, QStringLiteral("c1"));
        const Json payload = payloadOf(queue.first());
        QCOMPARE(member(payload, "name"), QStringLiteral("Estrela D'Alva"));
        QCOMPARE(payload["current_weight_kg"].get<double>(), 415.25);
        QCOMPARE(member(payload, "sire"), QStringLiteral("s1"));
        // The dam was neither set nor changed, so the key must be missing altogether. A null would
        // clear the dam on the server.
        QCOMPARE(member(payload, "dam"), QStringLiteral("-"));
        QCOMPARE(member(payload, "status"), QStringLiteral("sold"));
        // What the user left as it was is not sent.
        QCOMPARE(member(payload, "category"), QStringLiteral("-"));
        const CattleRow stored = *db()->getCattle(QStringLiteral("c1"));
        QCOMPARE(stored.currentWeightKg, std::optional(415.25));
        // The row is marked as changed locally, in step with the update waiting in the queue.
        QVERIFY(stored.dirty);
    }

    void untouchedEditChangesNothing_data()
    {
        QTest::addColumn<QString>("variant");
        // "decimals" has no branch in the test: it stands for the animal as first built there,
        // with 352.47 and 300.25 as weights. The other names each replace some of its fields, so a
        // new row needs a branch of its own to differ from this one.
        QTest::newRow("weights with decimals") << "decimals";
        QTest::newRow("whole weights") << "whole";
        QTest::newRow("dates before the offered range") << "old dates";
        QTest::newRow("dates that name no day") << "odd dates";
        QTest::newRow("codes outside the lists") << "odd codes";
        QTest::newRow("paddock and parents not offered") << "not offered";
        QTest::newRow("nothing optional") << "bare";
    }

    void untouchedEditChangesNothing()
    {
        QFETCH(QString, variant);
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addPaddock(QStringLiteral("P1"), QStringLiteral("F1"), QStringLiteral("Baixada"), QStringLiteral("Norte"));
        addPaddock(QStringLiteral("P9"), QStringLiteral("F1"), QStringLiteral("Antigo"), QString(), false);
        addAnimal(QStringLiteral("s1"), QStringLiteral("F1"), QStringLiteral("BR-100"), QStringLiteral("M"));
        // Excluded, so it is stored but not offered as a parent; one of the variants names it as
        // sire.
        addAnimal(QStringLiteral("gone"), QStringLiteral("F1"), QStringLiteral("BR-300"), QStringLiteral("F"),
                  QStringLiteral("excluded"));
        // Nearly every field is filled, so a save that lost or rewrote one of them would show in
        // the comparison. Each variant then puts in values that are hard to carry through the
        // form.
        CattleCompanion animal{.id = QStringLiteral("c1"),
                               .farmId = QStringLiteral("F1"),
                               .uid = QStringLiteral("BR-7"),
                               .name = QStringLiteral("Estrela"),
                               .electronicTag = QStringLiteral("982"),
                               .visualTagLeft = QStringLiteral("A1"),
                               .visualTagRight = QStringLiteral("B2"),
                               .tattoo = QStringLiteral("t-9"),
                               .branding = QStringLiteral("BV"),
                               .sex = QStringLiteral("F"),
                               .category = QStringLiteral("vaca"),
                               .breed = QStringLiteral("angus"),
                               .birthDate = QStringLiteral("2019-08-30"),
                               .status = QStringLiteral("active"),
                               .pregnancyStatus = QStringLiteral("pregnant"),
                               .currentWeightKg = 352.47,
                               .currentPaddockId = QStringLiteral("P1"),
                               .notes = QStringLiteral("Boa mãe"),
                               .acquisitionDate = QStringLiteral("2020-02-01"),
                               .acquisitionWeightKg = 300.25,
                               .purchasePrice = 1234.5,
                               .sireId = QStringLiteral("s1")};
        if (variant == QLatin1String("whole")) {
            animal.currentWeightKg = 350.0;
            animal.acquisitionWeightKg = 280.0;
            animal.purchasePrice = 2000.0;
        } else if (variant == QLatin1String("old dates")) {
            // Both days lie before 1 January 1990, where the offered dates begin. Pulling them
            // into the range would alter them silently.
            animal.birthDate = QStringLiteral("1985-06-01");
            animal.acquisitionDate = QStringLiteral("1989-12-31");
        } else if (variant == QLatin1String("odd dates")) {
            // Neither text can be held as a date, so the field has to keep the text itself.
            animal.birthDate = QStringLiteral("2021-02-31");
            animal.acquisitionDate = QStringLiteral("março de 2020");
        } else if (variant == QLatin1String("odd codes")) {
            // Valid texts in the database, but without an entry in the drop-downs. The boxes show
            // something else, yet saving must not replace the stored codes with what is shown.
            animal.category = QStringLiteral("novilho");
            animal.breed = QStringLiteral("gir");
            animal.status = QStringLiteral("lost");
            animal.pregnancyStatus = QStringLiteral("lactating");
        } else if (variant == QLatin1String("not offered")) {
            animal.currentPaddockId = QStringLiteral("P9"); // no longer active
            animal.sireId = QStringLiteral("gone");         // excluded
            animal.damId = QStringLiteral("elsewhere");     // of no herd here
        } else if (variant == QLatin1String("bare")) {
            // Everything that may be missing is missing. The pregnancy status is a plain text
            // column without a null, so its "not stated" is the empty string.
            animal.birthDate = std::nullopt;
            animal.acquisitionDate = std::nullopt;
            animal.currentWeightKg = std::nullopt;
            animal.acquisitionWeightKg = std::nullopt;
            animal.purchasePrice = std::nullopt;
            animal.currentPaddockId = std::nullopt;
            animal.sireId = std::nullopt;
            animal.pregnancyStatus = QString();
        }
        const CattleRow before = addAnimal(animal);
        open(QStringLiteral("F1"), before);
        // Saving right after opening, with no key pressed, puts every value through loading,
        // showing and reading back just once.
        clickSave();

        QCOMPARE(pageMessage(), QString());
        // The page closes as after any other save, although there was nothing to write.
        QCOMPARE(m_closed->count(), 1);
        const CattleRow after = *db()->getCattle(QStringLiteral("c1"));
        QCOMPARE(stateOf(after), stateOf(before));
        // Nothing changed, nothing for the server.
        const QList<SyncQueueRow> queue = db()->pendingQueue();
        // QList::value(0) gives a default row when the queue is empty, where first() would need an
        // entry. If the test fails, the message shows which fields were taken for changes.
        QVERIFY2(queue.isEmpty(), qPrintable(queue.value(0).payloadJson));
    }

    void untouchedFieldsShowTheStoredValues()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addPaddock(QStringLiteral("P9"), QStringLiteral("F1"), QStringLiteral("Antigo"), QString(), false);
        const CattleRow animal = addAnimal(CattleCompanion{.id = QStringLiteral("c1"),
                                                           .farmId = QStringLiteral("F1"),
                                                           .uid = QStringLiteral("BR-7"),
                                                           .sex = QStringLiteral("F"),
                                                           .category = QStringLiteral("novilho"),
                                                           .breed = QStringLiteral("gir"),
                                                           .birthDate = QStringLiteral("1985-06-01"),
                                                           .status = QStringLiteral("lost"),
                                                           .currentWeightKg = 352.47,
                                                           .currentPaddockId = QStringLiteral("P9"),
                                                           .acquisitionDate = QStringLiteral("março de 2020"),
                                                           .acquisitionWeightKg = 350.0,
                                                           .purchasePrice = 1234.5});
        open(QStringLiteral("F1"), animal);
        QCOMPARE(control<QLineEdit>("weight")->text(), QStringLiteral("352,47"));
        QCOMPARE(control<QLineEdit>("acquisitionWeight")->text(), QStringLiteral("350"));
        // The amount gains its second decimal and the grouping on screen, 1234.5 as "1.234,50",
        // and still reads back as the same number.
        QCOMPARE(control<QLineEdit>("purchasePrice")->text(), QStringLiteral("1.234,50"));
        // Codes outside the lists show the defaults; the state keeps them.
        QCOMPARE(shownText(control<QComboBox>("category")), QStringLiteral("Bezerro(a)"));
        QCOMPARE(shownText(control<QComboBox>("breed")), QStringLiteral("Nelore"));
        QCOMPARE(shownText(control<QComboBox>("status")), QStringLiteral("Ativo"));
        // The choice differs from the label in the box. Saving goes by the choice, which is why an
        // untouched "novilho" survives while "Bezerro(a)" is on display.
        QCOMPARE(m_page->categoryChoice(), QStringLiteral("novilho"));
        QCOMPARE(shownText(control<QComboBox>("paddock")), QStringLiteral("— sem piquete —"));
        // P9 is inactive and not in the list, so the box shows no paddock, but the animal stays
        // where it was until the user picks another.
        QCOMPARE(m_page->paddockChoice(), std::optional<QString>("P9"));
        // A date before the offered range is shown as it is, not pulled into it.
        auto *birth = control<DateField>("birthDate");
        QCOMPARE(birth->text(), QStringLiteral("01/06/1985"));
        // text() is what the field shows and valueText() what it hands on for saving. They agree
        // here and differ in an empty field, where the hint is shown but must not be saved.
        QCOMPARE(birth->valueText(), QStringLiteral("01/06/1985"));
        QCOMPARE(birth->firstOffered(), QDate(1990, 1, 1));
        // With the clock standing in May 2024, the last day offered is the first of January of the
        // following year.
        QCOMPARE(birth->lastOffered(), QDate(2025, 1, 1));
        auto *entry = control<DateField>("acquisitionDate");
        QCOMPARE(entry->text(), QStringLiteral("março de 2020"));
        // The stored text is shown although there is no date behind it; code that needs a real day
        // has to ask hasDate first.
        QVERIFY(!entry->hasDate());
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("cattle_form_edit_stored_values")));
    }

    void dateFieldsPickFromTheCalendar()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        open(std::nullopt, std::nullopt);
        auto *birth = control<DateField>("birthDate");
        QCOMPARE(birth->displayFormat(), QStringLiteral("dd/MM/yyyy"));
        QVERIFY(birth->calendarPopup());
        // The hint for the user appears in place of a date, while the value stays empty, so the
        // hint can never be taken for something typed.
        QCOMPARE(birth->text(), QStringLiteral("dd/mm/aaaa"));
        QCOMPARE(birth->valueText(), QString());
        // Empty, it opens on today's month with nothing chosen.
        QTest::mouseClick(birth, Qt::LeftButton, {}, QPoint(10, birth->height() / 2));
        QCalendarWidget *calendar = birth->calendarWidget();
        QTRY_VERIFY(calendar->isVisible());
        // Year and month come from the fixed clock and not from the machine's date, so the
        // expectation holds on any day the test is run.
        QCOMPARE(calendar->yearShown(), 2024);
        QCOMPARE(calendar->monthShown(), 5);
        QCOMPARE(calendar->maximumDate(), QDate(2025, 1, 1));
        QTest::keyClick(calendar, Qt::Key_Escape);
        QTRY_VERIFY(!calendar->isVisible());
        QVERIFY(!birth->hasDate()); // cancelled: nothing changes

        // The earliest day offered, chosen so that the next step down would leave the range.
        pickDate("birthDate", QDate(1990, 1, 1));
        QCOMPARE(birth->text(), QStringLiteral("01/01/1990"));
        QCOMPARE(birth->minimumDate(), QDate(1990, 1, 1));
        // Once set, the date cannot be emptied by stepping below the range.
        birth->setFocus();
        // The arrow keys step the section that is current. With the day selected, Key_Down would
        // go to 31 December 1989, and the field must stay at 1 January instead of falling back to
        // empty.
        birth->setCurrentSection(QDateTimeEdit::DaySection);
        QTest::keyClick(birth, Qt::Key_Down);
        QVERIFY(birth->hasDate());
        QCOMPARE(birth->date(), QDate(1990, 1, 1));
        QCOMPARE(form::toIsoDate(birth->valueText()), std::optional<QString>("1990-01-01"));
    }

    // A field made while the program still spoke the machine's language
    // opens its calendar in the interface language set since.
    void calendarSpeaksTheInterfaceLanguage()
    {
        // Keeps the default locale, which is shared by the whole process, to put it back before
        // the test ends.
        const QLocale before;
        // The neutral C locale stands for the machine's language. It is set before the form is
        // opened, so the date field is created under it.
        QLocale::setDefault(QLocale::c());
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        open(std::nullopt, std::nullopt);
        // The language changes only after the field exists; the calendar opened next has to follow
        // it, not the one the field was made with.
        QLocale::setDefault(QLocale(QLocale::Portuguese));
        auto *birth = control<DateField>("birthDate");
        QTest::mouseClick(birth, Qt::LeftButton, {}, QPoint(10, birth->height() / 2));
        QCalendarWidget *calendar = birth->calendarWidget();
        QTRY_VERIFY(calendar->isVisible());
        // Language and first weekday are copied out while the calendar is open. The comparisons
        // wait until the default locale is back, because a failing QCOMPARE leaves the function at
        // once and the later tests would run in another language.
        const QLocale shown = calendar->locale();
        const Qt::DayOfWeek firstDay = calendar->firstDayOfWeek();
        QTest::keyClick(calendar, Qt::Key_Escape);
        QLocale::setDefault(before);
        QCOMPARE(shown.language(), QLocale::Portuguese);
        QCOMPARE(shown.standaloneMonthName(12), QStringLiteral("dezembro"));
        QCOMPARE(firstDay, Qt::Sunday);
    }

    void typingIntoADateFieldOpensTheCalendar_data()
    {
        // Empty means a new animal without a birth date; otherwise an animal is stored with this
        // date and opened for editing.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("keys");
        QTest::newRow("empty, digits") << QString() << QStringLiteral("05032021");
        QTest::newRow("empty, a full date") << QString() << QStringLiteral("05/03/2021");
        QTest::newRow("set, digits") << QStringLiteral("1990-01-01") << QStringLiteral("2021");
    }

    // A typed date would be dropped on saving; the field takes no typing
    // and opens the calendar, where the date is then picked and saved.
    void typingIntoADateFieldOpensTheCalendar()
    {
        QFETCH(QString, stored);
        QFETCH(QString, keys);
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        std::optional<CattleRow> animal;
        if (!stored.isEmpty())
            animal = addAnimal(CattleCompanion{.id = QStringLiteral("c1"),
                                               .farmId = QStringLiteral("F1"),
                                               .uid = QStringLiteral("BR-1"),
                                               .sex = QStringLiteral("F"),
                                               .birthDate = stored,
                                               .status = QStringLiteral("active")});
        open(QStringLiteral("F1"), animal);
        auto *birth = control<DateField>("birthDate");
        // What the field holds before any key. It must be the same after the digits and again
        // after Backspace.
        const QString before = birth->valueText();
        birth->setFocus();
        QTest::keyClicks(birth, keys);
        QCalendarWidget *calendar = birth->calendarWidget();
        QTRY_VERIFY(calendar->isVisible());
        QCOMPARE(birth->valueText(), before);
        QTest::keyClick(calendar, Qt::Key_Escape);
        QTRY_VERIFY(!calendar->isVisible());
        // Deleting is an attempt to edit as well: it opens the calendar and removes nothing, even
        // with a date set.
        QTest::keyClick(birth, Qt::Key_Backspace);
        QTRY_VERIFY(calendar->isVisible());
        QTest::keyClick(calendar, Qt::Key_Escape);
        QTRY_VERIFY(!calendar->isVisible());
        QCOMPARE(birth->valueText(), before);

        // The calendar's button picks the date, whatever the field holds.
        QTest::mouseClick(birth, Qt::LeftButton, {}, QPoint(birth->width() - 12, birth->height() / 2));
        QTRY_VERIFY(calendar->isVisible());
        // The same day whether the field was empty or held 1990, so one set of expectations serves
        // all the rows.
        calendar->setSelectedDate(QDate(2021, 3, 5));
        QTest::keyClick(calendar, Qt::Key_Escape);
        QTRY_VERIFY(!calendar->isVisible());
        QCOMPARE(birth->valueText(), QStringLiteral("05/03/2021"));
        type("name", QStringLiteral("Mimosa"));
        // A new animal needs its sex for the save to pass; for the stored one this picks the value
        // it already has.
        choose("sex", QStringLiteral("Fêmea"));
        clickSave();
        QCOMPARE(m_closed->count(), 1);
        const QList<CattleRow> saved = db()->select<Cattle>().get();
        // One animal in both cases: either the new one or the stored one, updated and not
        // duplicated.
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().birthDate, std::optional<QString>("2021-03-05"));
    }

    // A parent is found by typing part of its uid or name, in any case;
    // the choices stay the farm's herd, and text that names none is let go.
    // Typing into a field that shows "no parent" searches, whether its text
    // was selected first (Tab) or the field was clicked into.
    void parentIsFoundByTyping_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<bool>("clicked");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("chosen"); // empty: nothing chosen
        // The small "trov" finds "Trovão", so case does not matter, and a part of the name is
        // enough. The chosen value is the animal's id, "b", not its uid.
        QTest::newRow("part of a name") << QByteArray("sire") << false << "trov" << QStringList{"BR-001 — Trovão"} << "b";
        // "-00" is in BR-001 and BR-003 but not in BR-10000001, where a 1 follows the dash. Both
        // hits are offered by uid, and the first of them is the one taken.
        QTest::newRow("the middle of a uid") << QByteArray("sire") << false << "-00" << QStringList{"BR-001 — Trovão", "BR-003"}
                                             << "b";
        QTest::newRow("no such animal") << QByteArray("sire") << false << "xyz" << QStringList{} << "";
        QTest::newRow("sire, clicked into") << QByteArray("sire") << true << "10000001" << QStringList{"BR-10000001"} << "c";
        QTest::newRow("dam, clicked into") << QByteArray("dam") << true << "0000001" << QStringList{"BR-10000001"} << "c";
        QTest::newRow("clicked into, no such animal") << QByteArray("dam") << true << "xyz" << QStringList{} << "";
    }

    void parentIsFoundByTyping()
    {
        QFETCH(QByteArray, field);
        QFETCH(bool, clicked);
        QFETCH(QString, typed);
        QFETCH(QStringList, offered);
        QFETCH(QString, chosen);
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addAnimal(QStringLiteral("a"), QStringLiteral("F1"), QStringLiteral("BR-003"), QStringLiteral("F"));
        addAnimal(QStringLiteral("b"), QStringLiteral("F1"), QStringLiteral("BR-001"), QStringLiteral("M"),
                  QStringLiteral("active"), QStringLiteral("Trovão"));
        addAnimal(QStringLiteral("c"), QStringLiteral("F1"), QStringLiteral("BR-10000001"), QStringLiteral("F"));
        open(QStringLiteral("F1"), std::nullopt);
        QTRY_VERIFY(m_page->isLoaded());
        auto *parent = control<QComboBox>(field.constData());
        // The parent lists are combo boxes that can be typed into. At rest the text in them is the
        // entry for "no parent", which the typed text has to replace and not extend.
        QVERIFY(parent->isEditable());
        QCOMPARE(parent->lineEdit()->text(), QStringLiteral("---------"));
        if (clicked) {
            QLineEdit *line = parent->lineEdit();
            // A click places the cursor inside the dashes and selects nothing by itself, so the
            // field has to make room for the typed text on its own.
            QTest::mouseClick(line, Qt::LeftButton, {}, line->rect().center());
            QVERIFY(parent->hasFocus());
        } else {
            // Reaching a field with Tab selects its text; the two calls bring about the same state
            // without walking through the fields before it.
            parent->setFocus();
            parent->lineEdit()->selectAll();
        }
        // The keys go where the keyboard is, as a user's do.
        QVERIFY(QApplication::focusWidget());
        QTest::keyClicks(QApplication::focusWidget(), typed);
        // The line must hold the typed text alone. Left-over dashes would keep the search from
        // ever matching.
        QCOMPARE(parent->lineEdit()->text(), typed);
        QCompleter *completer = parent->completer();
        QStringList shown;
        // The completer gives one match at a time, so each row is made current in turn to gather
        // the whole list.
        for (int row = 0; row < completer->completionCount(); ++row) {
            completer->setCurrentRow(row);
            shown << completer->currentCompletion();
        }
        QCOMPARE(shown, offered);
        if (!offered.isEmpty()) {
            QTRY_VERIFY(completer->popup()->isVisible());
            // Down marks the first match and Return takes it, which is why the expected choice is
            // the first one offered.
            QTest::keyClick(completer->popup(), Qt::Key_Down);
            QTest::keyClick(completer->popup(), Qt::Key_Return);
        }
        // Leaving the field: a text that names no animal gives way to the
        // choice shown.
        control<QLineEdit>("name")->setFocus();
        const std::optional<QString> choice = field == "sire" ? m_page->sireChoice() : m_page->damChoice();
        // A missing choice is compared as an empty text, the way the table writes "nothing
        // chosen".
        QCOMPARE(choice.value_or(QString()), chosen);
        // After the focus has gone, the line shows the choice again: the full label of the animal
        // taken, or the dashes where "xyz" matched none.
        QCOMPARE(parent->lineEdit()->text(), chosen.isEmpty() ? QStringLiteral("---------") : offered.first());
    }

    void parentListsOfferTheFarmsHerd()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        addFarm(QStringLiteral("F2"), QStringLiteral("Santa Rita"));
        addPaddock(QStringLiteral("P1"), QStringLiteral("F1"), QStringLiteral("Baixada"), QStringLiteral("Norte"));
        addPaddock(QStringLiteral("P2"), QStringLiteral("F2"), QStringLiteral("Alto"), QString());
        // Each animal stands for one rule of the lists: a female without a name, a sold male whose
        // name has stray blanks, an excluded one, one without a sex and with a local uid, and one
        // of the other farm.
        addAnimal(QStringLiteral("a"), QStringLiteral("F1"), QStringLiteral("BR-003"), QStringLiteral("F"));
        addAnimal(QStringLiteral("b"), QStringLiteral("F1"), QStringLiteral("BR-001"), QStringLiteral("M"),
                  QStringLiteral("sold"), QStringLiteral("  Trovão "));
        addAnimal(QStringLiteral("c"), QStringLiteral("F1"), QStringLiteral("BR-002"), QStringLiteral("M"),
                  QStringLiteral("excluded"));
        addAnimal(QStringLiteral("d"), QStringLiteral("F1"), QStringLiteral("OFF-1"), QString());
        addAnimal(QStringLiteral("g"), QStringLiteral("F2"), QStringLiteral("BR-900"), QStringLiteral("F"));
        // The animal being edited has a uid that would sort first, so it would be easy to notice
        // if it were offered as its own parent.
        const CattleRow edited = addAnimal(CattleCompanion{.id = QStringLiteral("e"),
                                                           .farmId = QStringLiteral("F1"),
                                                           .uid = QStringLiteral("BR-000"),
                                                           .sex = QStringLiteral("M"),
                                                           .currentPaddockId = QStringLiteral("P1"),
                                                           .sireId = QStringLiteral("b"),
                                                           .damId = QStringLiteral("a")});
        open(QStringLiteral("F1"), edited);

        // Every animal of the farm of either sex, by uid; not the animal
        // itself, not the excluded ones.
        const QStringList herd{"---------", "BR-001 — Trovão", "BR-003", "OFF-1"};
        QCOMPARE(itemsOf(control<QComboBox>("sire")), herd);
        // The same list for sire and dam, since neither is filtered by sex: the female BR-003 is
        // among the sires too, and OFF-1 without a known sex is in both.
        QCOMPARE(itemsOf(control<QComboBox>("dam")), herd);
        QCOMPARE(shownText(control<QComboBox>("sire")), QStringLiteral("BR-001 — Trovão"));
        QCOMPARE(shownText(control<QComboBox>("dam")), QStringLiteral("BR-003"));
        QCOMPARE(itemsOf(control<QComboBox>("paddock")), (QStringList{"— sem piquete —", "Norte / Baixada"}));
        QCOMPARE(shownText(control<QComboBox>("paddock")), QStringLiteral("Norte / Baixada"));

        // Another farm: paddock and parents are let go, the lists are that farm's.
        choose("farm", QStringLiteral("Santa Rita"));
        QTRY_VERIFY(m_page->isLoaded()); // the farm's herd is read
        QCOMPARE(m_page->farmChoice(), std::optional<QString>("F2"));
        // These would name animals and a paddock of the former farm, which the new farm does not
        // offer, so the move lets go of them at once and not only on saving.
        QCOMPARE(m_page->paddockChoice(), std::nullopt);
        QCOMPARE(m_page->sireChoice(), std::nullopt);
        QCOMPARE(m_page->damChoice(), std::nullopt);
        QCOMPARE(itemsOf(control<QComboBox>("sire")), (QStringList{"---------", "BR-900"}));
        // A paddock without a module is listed under its own name, with no slash before it.
        QCOMPARE(itemsOf(control<QComboBox>("paddock")), (QStringList{"— sem piquete —", "Alto"}));
        QCOMPARE(shownText(control<QComboBox>("sire")), QStringLiteral("---------"));
        clickSave();
        const Json payload = payloadOf(db()->pendingQueue().first());
        QCOMPARE(member(payload, "farm"), QStringLiteral("F2"));
        // Cleared by the move to another farm: cleared on the server too.
        QCOMPARE(member(payload, "current_paddock"), QStringLiteral("null"));
        QCOMPARE(member(payload, "sire"), QStringLiteral("null"));
        QCOMPARE(member(payload, "dam"), QStringLiteral("null"));
        const CattleRow stored = *db()->getCattle(QStringLiteral("e"));
        // The local row must agree with what was queued, so the cleared links are gone here as
        // well.
        QCOMPARE(stored.sireId, std::nullopt);
        QCOMPARE(stored.damId, std::nullopt);
        QCOMPARE(stored.currentPaddockId, std::nullopt);
    }

    // Goes from female to male, back, and to male again. Each switch to male turns the field off
    // and empties it, so a former "pregnant" must not come back with the next change of sex.
    void maleHasNoPregnancy()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        const CattleRow animal = addAnimal(CattleCompanion{.id = QStringLiteral("c1"),
                                                           .farmId = QStringLiteral("F1"),
                                                           .uid = QStringLiteral("BR-7"),
                                                           .sex = QStringLiteral("F"),
                                                           .pregnancyStatus = QStringLiteral("pregnant")});
        open(QStringLiteral("F1"), animal);
        auto *pregnancy = control<QComboBox>("pregnancy");
        QVERIFY(pregnancy->isEnabled());
        QCOMPARE(shownText(pregnancy), QStringLiteral("Cheia"));
        choose("sex", QStringLiteral("Macho"));
        QVERIFY(!pregnancy->isEnabled());
        // The empty text is the code for "not stated"; the choice is dropped at the moment of the
        // switch, before any save.
        QCOMPARE(m_page->pregnancyChoice(), QString());
        choose("sex", QStringLiteral("Fêmea")); // back to female: the choice stays empty
        QCOMPARE(shownText(pregnancy), QStringLiteral("Não informado"));
        choose("sex", QStringLiteral("Macho"));
        clickSave();
        // The stored "pregnant" has to be overwritten, not left behind because the field was off
        // when the save came.
        QCOMPARE(db()->getCattle(QStringLiteral("c1"))->pregnancyStatus, QString());
        QCOMPARE(db()->getCattle(QStringLiteral("c1"))->sex, QStringLiteral("M"));
    }

    void purchasePriceFollowsTheRole_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("shown");
        // Owners and managers see the price; workers and users without a role do not.
        QTest::newRow("owner") << "owner" << true;
        QTest::newRow("manager") << "manager" << true;
        QTest::newRow("worker") << "worker" << false;
        QTest::newRow("no role") << "" << false;
        // The role is compared letter by letter, so "Owner" with a capital gives no access to the
        // price.
        QTest::newRow("written otherwise") << "Owner" << false;
    }

    void purchasePriceFollowsTheRole()
    {
        QFETCH(QString, role);
        QFETCH(bool, shown);
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"), role);
        // Stored without a queue entry, so after the first save below the queue's first entry is
        // that of the new animal.
        const CattleRow animal = addAnimal(CattleCompanion{.id = QStringLiteral("c1"),
                                                           .farmId = QStringLiteral("F1"),
                                                           .uid = QStringLiteral("BR-7"),
                                                           .sex = QStringLiteral("M"),
                                                           .purchasePrice = 5000.0});

        // A new animal: the price is typed only where it is shown.
        open(QStringLiteral("F1"), std::nullopt);
        QCOMPARE(m_page->canEditFinance(), shown);
        QCOMPARE(control<QLineEdit>("purchasePrice")->isVisible(), shown);
        fillRequired();
        // setText puts a price in the field even when it is hidden. Hiding alone is therefore not
        // enough: the save itself has to leave the price out when the role does not allow it.
        control<QLineEdit>("purchasePrice")->setText(QStringLiteral("1.500,00"));
        clickSave();
        Json payload = payloadOf(db()->pendingQueue().first());
        // The key must be missing for the other roles; sending a null would clear a price they
        // cannot see.
        QCOMPARE(payload.contains("purchase_price"), shown);
        if (shown)
            QCOMPARE(payload["purchase_price"].get<double>(), 1500.0);

        // An edit: a user who does not see the price leaves it as stored.
        open(QStringLiteral("F1"), animal);
        QCOMPARE(control<QLineEdit>("purchasePrice")->isVisible(), shown);
        // Again written past the hidden field. An owner's edit changes the stored 5000 to 1, a
        // worker's leaves the 5000 in place.
        control<QLineEdit>("purchasePrice")->setText(QStringLiteral("1,00"));
        clickSave();
        QCOMPARE(db()->getCattle(QStringLiteral("c1"))->purchasePrice, std::optional(shown ? 1.0 : 5000.0));
    }

    // The right to see the price belongs to the farm, not to the user as a whole, so it is judged
    // anew with each change of farm: owner of Boa Vista, worker at Santa Rita.
    void priceFieldFollowsTheChosenFarm()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"), QStringLiteral("owner"));
        addFarm(QStringLiteral("F2"), QStringLiteral("Santa Rita"), QStringLiteral("worker"));
        open(std::nullopt, std::nullopt);
        QVERIFY(!m_page->canEditFinance()); // no farm chosen yet
        QVERIFY(!control<QLineEdit>("purchasePrice")->isVisible());
        choose("farm", QStringLiteral("Boa Vista"));
        QTRY_VERIFY(m_page->isLoaded()); // the farm's herd is read
        QVERIFY(control<QLineEdit>("purchasePrice")->isVisible());
        choose("farm", QStringLiteral("Santa Rita"));
        QTRY_VERIFY(m_page->isLoaded()); // the farm's herd is read
        QVERIFY(!control<QLineEdit>("purchasePrice")->isVisible());
    }

    void failingSaveKeepsTheInput()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        open(QStringLiteral("F1"), std::nullopt);
        type("name", QStringLiteral("Mimosa"));
        type("weight", QStringLiteral("352,5"));
        choose("sex", QStringLiteral("Fêmea"));
        pickDate("birthDate", QDate(2021, 3, 5));
        // The trigger makes every insert into the queue fail, while the animal's own row could
        // still be written. That stands for a failure halfway through the save.
        db()->customStatement(QStringLiteral("CREATE TRIGGER refuse_queue BEFORE INSERT ON sync_queue "
                                             "BEGIN SELECT RAISE(ABORT, 'fila indisponível'); END"));
        clickSave();

        QVERIFY(pageMessage().startsWith(QStringLiteral("Erro: ")));
        // The database's own message is passed on to the user behind "Erro: ".
        QVERIFY(pageMessage().contains(QStringLiteral("fila indisponível")));
        QCOMPARE(m_closed->count(), 0);
        QVERIFY(!m_page->isSaving());
        // The buttons are off during a save and have to come back after a failed one, or the user
        // could neither try again nor leave by them.
        QVERIFY(control<QPushButton>("saveButton")->isEnabled());
        QVERIFY(control<QPushButton>("cancelButton")->isEnabled());
        QCOMPARE(control<QLineEdit>("name")->text(), QStringLiteral("Mimosa"));
        QCOMPARE(control<QLineEdit>("weight")->text(), QStringLiteral("352,5"));
        QCOMPARE(m_page->sexChoice(), QStringLiteral("F"));
        QCOMPARE(control<DateField>("birthDate")->valueText(), QStringLiteral("05/03/2021"));
        // Animal and queue entry belong together: when the entry cannot be written, the animal
        // must not stay behind, as nothing would ever send it to the server.
        QVERIFY(db()->select<Cattle>().get().isEmpty());

        // Once the database takes writes again, the same input saves.
        db()->customStatement(QStringLiteral("DROP TRIGGER refuse_queue"));
        clickSave();
        // Counts the one closing of the second save; the failed one had left the page open.
        QCOMPARE(m_closed->count(), 1);
        const QList<CattleRow> stored = db()->select<Cattle>().get();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().name, QStringLiteral("Mimosa"));
        QCOMPARE(stored.first().birthDate, std::optional<QString>("2021-03-05"));
    }

    void failedPhotoThenRetryAddsTheAnimalOnce()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        open(QStringLiteral("F1"), std::nullopt);
        fillRequired();
        type("name", QStringLiteral("Mimosa"));
        // Carries the suffix of a picture but holds plain text, so the fault comes up only when
        // the save tries to read the image.
        const QString notAnImage = m_fx->root.filePath(QStringLiteral("foto.jpg"));
        {
            // The inner block closes the file, which flushes its content, before the page gets to
            // read it.
            QFile file(notAnImage);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("isto não é uma foto");
        }
        // Through the file dialog, as the user picks.
        QTest::mouseClick(control<QPushButton>("photoButton"), Qt::LeftButton);
        // The dialog is found right after the click, so the page has to open it without blocking;
        // a dialog run with exec() would not let the click return.
        auto *dialog = m_page->findChild<QFileDialog *>(QStringLiteral("photoDialog"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        dialog->selectFile(notAnImage);
        // QFileDialog declares accept() as protected, while in QDialog it is public. The call
        // through the base class is allowed and, being virtual, still runs the file dialog's own
        // version.
        static_cast<QDialog *>(dialog)->accept();
        QCOMPARE(control<QLabel>("photoName")->text(), QStringLiteral("foto.jpg"));
        clickSave();

        QCOMPARE(pageMessage(), QStringLiteral("Erro: Arquivo não é uma imagem válida."));
        QCOMPARE(m_closed->count(), 0);
        // The animal was written before its photo.
        QCOMPARE(db()->select<Cattle>().get().size(), 1);

        // Goes straight to the method that takes the path, as the way through the dialog has been
        // covered above.
        m_page->choosePhoto(imageFile(QStringLiteral("mimosa.png")));
        type("name", QStringLiteral("Mimosa II"));
        clickSave();
        QCOMPARE(m_closed->count(), 1);
        QCOMPARE(m_closed->first().first().toBool(), true);
        const QList<CattleRow> stored = db()->select<Cattle>().get();
        // The second save must recognise the animal written by the first and change it, not add
        // another.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().name, QStringLiteral("Mimosa II"));
        QVERIFY(stored.first().localPhotoPath.has_value());
        QStringList entries;
        for (const SyncQueueRow &entry : db()->pendingQueue())
            entries << entry.entity + QLatin1Char(' ') + entry.op;
        // The retry is folded into the waiting create, so there is no separate update, and the
        // upload comes after it: the server has to know the animal before its photo arrives.
        QCOMPARE(entries, (QStringList{"cattle create", "photo_upload create"}));
        // The create carries the name of the second attempt, which shows that the entry was
        // rewritten and not just left as it was.
        QCOMPARE(member(payloadOf(db()->pendingQueue().first()), "name"), QStringLiteral("Mimosa II"));
    }

    void leavingAfterAWrittenAnimalTellsItWasSaved()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        open(QStringLiteral("F1"), std::nullopt);
        fillRequired();
        // No such file exists, so the photo step fails after the animal has been written.
        m_page->choosePhoto(m_fx->root.filePath(QStringLiteral("missing.png")));
        clickSave();
        QVERIFY(pageMessage().startsWith(QStringLiteral("Erro: ")));
        QCOMPARE(db()->select<Cattle>().get().size(), 1);
        QTest::mouseClick(control<QPushButton>("cancelButton"), Qt::LeftButton);
        QCOMPARE(m_closed->count(), 1);
        // Cancelling gives true here, in contrast to the plain cancel, because the animal is
        // stored already and the opener has to know about it.
        QCOMPARE(m_closed->first().first().toBool(), true);
    }

    void pageLeftWhileSaving()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        open(QStringLiteral("F1"), std::nullopt);
        fillRequired();
        type("name", QStringLiteral("Mimosa"));
        std::optional<AsyncMutex::Guard> pull;
        // With the write lock held by the test, the save started below cannot go on. That keeps
        // the page in its saving state for as long as the checks need.
        test::runTask(holdWriteLock(*db(), pull));
        QTest::mouseClick(control<QPushButton>("saveButton"), Qt::LeftButton);
        // The save waits for the pull; one save at a time, the way back stays.
        QVERIFY(m_page->isSaving());
        QVERIFY(!control<QPushButton>("saveButton")->isEnabled());
        QVERIFY(!control<QPushButton>("cancelButton")->isEnabled());
        QVERIFY(!control<QPushButton>("photoButton")->isEnabled());
        QVERIFY(control<QToolButton>("backButton")->isEnabled());
        QTest::mouseClick(control<QToolButton>("backButton"), Qt::LeftButton);
        QCOMPARE(m_closed->count(), 1);
        // Nothing has been written at the time of leaving, so the page can only report false, even
        // though the save goes through later.
        QCOMPARE(m_closed->first().first().toBool(), false);
        // Watches the host's bar, which is still there when the page is gone and could therefore
        // show a late message.
        QSignalSpy shown(SnackBar::of(m_host.get()), &SnackBar::messageShown);
        // The save is still waiting at this point, so whatever it does after the lock is released
        // must not touch the page or its controls.
        delete m_page; // the opener lets the page go
        m_page = nullptr;

        // Lets the lock go, and the waiting save runs on to its end.
        pull.reset();
        // The save ends without the page: written, and nothing shown.
        QTRY_COMPARE(db()->select<Cattle>().get().size(), 1);
        // Gives a message that might still be on its way one more turn to arrive; without that, a
        // count of zero would say little.
        QCoreApplication::processEvents();
        QCOMPARE(shown.count(), 0);
    }

    void backAndCancelCloseWithoutAResult()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        open(QStringLiteral("F1"), std::nullopt);
        QCOMPARE(control<QToolButton>("backButton")->toolTip(), QStringLiteral("Voltar"));
        QTest::mouseClick(control<QToolButton>("backButton"), Qt::LeftButton);
        QTest::mouseClick(control<QPushButton>("cancelButton"), Qt::LeftButton);
        // The page does not vanish by itself on closing: the opener removes it. Here nobody does,
        // so the second button still works and both signals are counted.
        QCOMPARE(m_closed->count(), 2);
        QCOMPARE(m_closed->at(0).first().toBool(), false);
        QCOMPARE(m_closed->at(1).first().toBool(), false);
        QVERIFY(db()->pendingQueue().isEmpty());
    }

    void escapeLeavesAsTheBackArrowDoes_data()
    {
        QTest::addColumn<QString>("from");
        // An object name, used to find the button in the question. Rows without one expect no
        // question, since nothing would be lost or the page is not left.
        QTest::addColumn<QString>("answer"); // the button pressed in the discard question; empty: none asked
        QTest::addColumn<bool>("leaves");
        QTest::newRow("a typed text field, discarded") << "name" << "discardButton" << true;
        QTest::newRow("a typed text field, kept") << "name" << "keepEditingButton" << false;
        QTest::newRow("the untouched page") << "page" << "" << true;
        QTest::newRow("an open drop-down list") << "sexList" << "" << false;
        QTest::newRow("an open calendar") << "calendar" << "" << false;
    }

    void escapeLeavesAsTheBackArrowDoes()
    {
        QFETCH(QString, from);
        QFETCH(QString, answer);
        QFETCH(bool, leaves);
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        open(QStringLiteral("F1"), std::nullopt);
        if (from == QLatin1String("name")) {
            auto *name = control<QLineEdit>("name");
            type("name", QStringLiteral("Estrela"));
            // Sent to the text field and not to the page: a line edit has no use for Esc, so the
            // key has to find its way up to the page.
            QTest::keyClick(name, Qt::Key_Escape);
            // Something was typed: the page asks before it throws it away.
            QDialog *question = nullptr;
            // The question may come up a turn after the key, so it is looked up again on each try
            // until it is there and visible.
            QTRY_VERIFY((question = m_page->findChild<QDialog *>(QStringLiteral("discardQuestion")))
                        && question->isVisible());
            QCOMPARE(m_closed->count(), 0);
            QTest::mouseClick(question->findChild<QPushButton *>(answer), Qt::LeftButton);
            QTRY_VERIFY(!question->isVisible());
            // The text survives either answer; discarding closes the page without emptying the
            // field first.
            QCOMPARE(name->text(), QStringLiteral("Estrela"));
        } else if (from == QLatin1String("page")) {
            // With nothing typed there is nothing to lose, so the page closes without asking.
            QTest::keyClick(m_page, Qt::Key_Escape);
        } else if (from == QLatin1String("calendar")) {
            // Picking a date ends with Esc on the calendar, which stays with it.
            pickDate("birthDate", QDate(2021, 3, 5));
            QCOMPARE(control<DateField>("birthDate")->date(), QDate(2021, 3, 5));
        } else {
            // Esc closes the list, and only the list.
            auto *sex = control<QComboBox>("sex");
            sex->showPopup();
            QTRY_VERIFY(sex->view()->isVisible());
            // Popups take the keys while they are open, so Esc goes to the list's view. If it went
            // on to the page, the form would close along with the list.
            QTest::keyClick(sex->view(), Qt::Key_Escape);
            QTRY_VERIFY(!sex->view()->isVisible());
        }
        QTRY_COMPARE(m_closed->count(), leaves ? 1 : 0);
        if (leaves)
            QCOMPARE(m_closed->first().first().toBool(), false);
        QVERIFY(db()->pendingQueue().isEmpty());
    }

    // The form shows its first sections first and makes the rest on the
    // turn after that frame. A key or a click that comes before then acts
    // as on the finished form: the key finds the whole form (Tab and Backtab
    // go where they go there) and nothing typed is lost. The same keys once
    // the form is loaded, where the parent lists are on.
    void keysAndClicksRightAfterOpening_data()
    {
        QTest::addColumn<bool>("atOnce"); // before the form's next turn, else once it is loaded
        QTest::addColumn<QString>("clicked"); // the field clicked first; empty: none
        QTest::addColumn<QTestEventList>("keys"); // then typed where the keyboard is
        QTest::addColumn<QString>("focused"); // the control with the keyboard after them
        QTest::addColumn<QString>("text"); // what the clicked field holds then
        // The key presses are stored as event lists, so one test body can replay any of them on
        // whichever control has the focus.
        QTestEventList backtab;
        backtab.addKeyClick(Qt::Key_Backtab);
        QTestEventList tab;
        tab.addKeyClick(Qt::Key_Tab);
        QTestEventList name;
        name.addKeyClicks(QStringLiteral("Mimosa"));
        for (const bool atOnce : {true, false}) {
            const char *when = atOnce ? "at once" : "once loaded";
            // Backtab from the start wraps round to the end of the form. The last button belongs
            // to the part made later, so the early key can land there only if that part is made
            // before the focus moves.
            QTest::addRow("Backtab to the last button, %s", when) << atOnce << "" << backtab << "saveButton" << "";
            QTest::addRow("Tab to the back arrow, %s", when) << atOnce << "" << tab << "backButton" << "";
            // The parent lists are off while the herd is read.
            QTest::addRow("a click in the weight, Tab to the next field on, %s", when)
                << atOnce << "weight" << tab << (atOnce ? "acquisitionDate" : "sire") << "";
            // The typing row also checks that making the second part neither swallows letters nor
            // moves the focus away while the name is being typed.
            QTest::addRow("a click in the name, a name typed, %s", when)
                << atOnce << "name" << name << "name" << "Mimosa";
        }
    }

    void keysAndClicksRightAfterOpening()
    {
        QFETCH(bool, atOnce);
        QFETCH(QString, clicked);
        QFETCH(QTestEventList, keys);
        QFETCH(QString, focused);
        QFETCH(QString, text);
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        // Gives the parent lists something to read, so that they are turned on once the load is
        // done.
        addAnimal(QStringLiteral("s1"), QStringLiteral("F1"), QStringLiteral("BR-100"), QStringLiteral("M"));
        push(QStringLiteral("F1"), QSize(1280, 800));
        if (atOnce) {
            // The first sections only, as the first frame shows them.
            QVERIFY(test::child<QLineEdit>(m_page, "weight"));
            // Shows that the test really starts in the early state; had the second part been made
            // by now, the "at once" rows would only repeat the loaded ones.
            QVERIFY(!test::child<QWidget>(m_page, "formRest"));
        } else {
            QTRY_VERIFY(m_page->isLoaded());
        }
        if (!clicked.isEmpty())
            QTest::mouseClick(control<QLineEdit>(qPrintable(clicked)), Qt::LeftButton);
        // No waiting between the keys and the check that follows: the key itself must bring about
        // the full form. The target is looked up now, after the click may have moved the focus.
        keys.simulate(QApplication::focusWidget());
        QCOMPARE(focusedControl(), focused);
        if (!text.isEmpty())
            QCOMPARE(control<QLineEdit>(qPrintable(clicked))->text(), text);
        // The load changes none of it.
        QTRY_VERIFY(m_page->isLoaded());
        QVERIFY(control<QPushButton>("saveButton")->isVisible());
        // Checked a second time, because the load turns on the parent lists and could disturb the
        // focus in doing so.
        QCOMPARE(focusedControl(), focused);
        if (!text.isEmpty())
            QCOMPARE(control<QLineEdit>(qPrintable(clicked))->text(), text);
        // None of the keys may have set off a button that closes the page.
        QCOMPARE(m_closed->count(), 0);
    }

    void photoRowNamesThePhoto()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        // The stored path belongs to the animal, and a real image must lie there for the thumbnail
        // to appear.
        const QString stored = imageFile(QStringLiteral("c1.jpg"));
        const CattleRow animal = addAnimal(CattleCompanion{.id = QStringLiteral("c1"),
                                                           .farmId = QStringLiteral("F1"),
                                                           .uid = QStringLiteral("BR-7"),
                                                           .sex = QStringLiteral("F"),
                                                           .localPhotoPath = stored});
        open(QStringLiteral("F1"), animal);
        // A photo already stored is announced in general words, since its file name was not chosen
        // by the user. A newly picked one is shown by name.
        QCOMPARE(control<QLabel>("photoName")->text(), QStringLiteral("Foto selecionada"));
        QVERIFY(control<QLabel>("thumbnail")->isVisible());
        // A path with backslashes, whose last part has to be found on every platform, even where
        // the backslash is an ordinary character in file names.
        m_page->choosePhoto(QStringLiteral("C:\\Fotos\\nova.png"));
        QCOMPARE(control<QLabel>("photoName")->text(), QStringLiteral("nova.png"));
        QVERIFY(!control<QLabel>("thumbnail")->isVisible()); // no such file here

        // A new form has no photo, and nothing of the earlier page's choice may carry over.
        open(QStringLiteral("F1"), std::nullopt);
        QCOMPARE(control<QLabel>("photoName")->text(), QStringLiteral("Nenhum arquivo escolhido"));
        QVERIFY(!control<QLabel>("thumbnail")->isVisible());
    }

    // The keyboard goes through the form in the order it shows, the fields
    // made on the form's second turn before "Cancelar" and "Salvar": the
    // named controls that Tab stops at, in the window's focus chain from the
    // page on. Whether a key made the rest or its turn did.
    void tabGoesThroughTheFormInOrder_data()
    {
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<QStringList>("order");
        // The controls of the first frame, in the order they are shown. There is no stop at the
        // pregnancy field: no sex has been chosen on this new animal.
        const QStringList first = {"backButton", "farm",     "paddock",  "name",     "rfid",
                                   "tagLeft",    "tagRight", "tattoo",   "branding", "sex",
                                   "category",   "breed",    "birthDate", "status",   "weight"};
        // Made on the later turn. Controls created afterwards go to the end of the focus chain by
        // default, so their place between the weight and the buttons has to be arranged.
        const QStringList rest = {"acquisitionDate", "acquisitionWeight", "purchasePrice", "notes",
                                  "photoButton",     "cancelButton",      "saveButton"};
        // The parent lists are off while the herd is read.
        QTest::newRow("at once") << true << first + rest;
        // The two parent lists come in between the weight and the acquisition date, the same spot
        // that the early row passes over.
        QTest::newRow("once loaded") << false << first + QStringList{"sire", "dam"} + rest;
    }

    void tabGoesThroughTheFormInOrder()
    {
        QFETCH(bool, atOnce);
        QFETCH(QStringList, order);
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        push(QStringLiteral("F1"), QSize(1280, 800));
        if (atOnce) {
            // The key comes before the form's next turn, so the second part is made in answer to
            // it. The other row lets the turn do that work, and both ways must give the same
            // chain.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(focusedControl(), order.first());
        } else {
            QTRY_VERIFY(m_page->isLoaded());
        }
        QStringList stops;
        // The focus chain is a ring through the whole window, so the walk ends when it comes back
        // to the page.
        for (QWidget *w = m_page->nextInFocusChain(); w != m_page; w = w->nextInFocusChain()) {
            // The chain holds far more than the stops. Left out are widgets outside the page,
            // unnamed inner parts, widgets that pass their focus to another, those Tab does not
            // reach, and those disabled or hidden. isVisibleTo asks about hiding within the page,
            // whatever the state of the window.
            const bool stop = m_page->isAncestorOf(w) && !w->objectName().isEmpty() && !w->focusProxy()
                              && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(m_page);
            // Neighbours with the same name count as one stop.
            if (stop && (stops.isEmpty() || stops.last() != w->objectName()))
                stops << w->objectName();
        }
        QCOMPARE(stops, order);
    }

    // What the first frame shows, then the whole form a turn later; at the
    // laptop's size and the phone-like one, in both themes.
    void firstFrameThenTheRest_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        QTest::newRow("1280x800") << QSize(1280, 800) << false;
        QTest::newRow("1280x800, dark") << QSize(1280, 800) << true;
        // At 590 the form has room for fewer columns than at 1280, so both arrangements of the
        // first frame are covered.
        QTest::newRow("590x800") << QSize(590, 800) << false;
        QTest::newRow("590x800, dark") << QSize(590, 800) << true;
    }

    void firstFrameThenTheRest()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        BoviraTheme::apply(*qApp, dark ? Brightness::Dark : Brightness::Light);
        // Restores the light theme however the function ends, also when a check fails and returns
        // early.
        const auto lightAgain = qScopeGuard([] { BoviraTheme::apply(*qApp, Brightness::Light); });
        addFarm(QStringLiteral("F1"), QStringLiteral("Fazenda Boa Vista do Rio Verde"));
        addPaddock(QStringLiteral("P1"), QStringLiteral("F1"), QStringLiteral("Baixada do córrego comprido"),
                   QStringLiteral("Módulo Norte"));
        // From here until the first picture is taken, only LayoutRequest events are delivered. One
        // layout that settles can post a request for its parent, hence several rounds. Running the
        // whole event loop instead would let the form make its second part.
        push(QStringLiteral("F1"), size);
        const QString name = QStringLiteral("cattle_form_%1x%2%3")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(dark ? QStringLiteral("_dark") : QString());
        // The first frame: laid out, painted, the rest not made yet (saveGrab
        // would run the turn that makes it).
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // When the variable is not set, no picture of the first frame is written, but the window
        // is painted all the same.
        const QString folder = qEnvironmentVariable("BOVIRA_GRAB_DIR");
        // Paints the window into an image directly, without going through the event loop, so the
        // early state is still there for the checks that follow.
        const QImage first = m_host->grab().toImage();
        if (!folder.isEmpty())
            QVERIFY(first.save(QDir(folder).filePath(name + QStringLiteral("_first_frame.png"))));
        QVERIFY(control<QComboBox>("farm")->isVisible());
        QVERIFY(control<QLineEdit>("weight")->isVisible());
        QVERIFY(!test::child<QWidget>(m_page, "formRest"));
        // Nor is the farm's herd being read: that comes after the rest.
        QVERIFY(!m_page->findChild<db::LiveQueryBase *>());
        // The list of sires is already on screen but switched off, as there is nothing in it to
        // choose from yet.
        QVERIFY(!control<QComboBox>("sire")->isEnabled());
        // The rest on the next turn, then the herd.
        QTRY_VERIFY(test::child<QWidget>(m_page, "formRest"));
        QTRY_VERIFY(m_page->isLoaded());
        QVERIFY(control<QPushButton>("saveButton")->isVisible());
        QVERIFY(test::saveGrab(*m_host, name));
    }

    void grabs_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<int>("width");
        QTest::newRow("new, wide") << false << 1100;
        QTest::newRow("new, compact") << false << 400;
        QTest::newRow("edit, wide") << true << 1100;
        QTest::newRow("edit, compact") << true << 400;
    }

    void grabs()
    {
        QFETCH(bool, editing);
        QFETCH(int, width);
        addFarm(QStringLiteral("F1"), QStringLiteral("Fazenda Boa Vista do Rio Verde"));
        addPaddock(QStringLiteral("P1"), QStringLiteral("F1"), QStringLiteral("Baixada do córrego comprido"),
                   QStringLiteral("Módulo Norte"));
        // Long names for the farm, the paddock and the sire show how the fields cope when the
        // window is only 400 wide.
        addAnimal(QStringLiteral("s1"), QStringLiteral("F1"), QStringLiteral("BR-100"), QStringLiteral("M"),
                  QStringLiteral("active"), QStringLiteral("Trovão de Santa Rita da Serra Dourada"));
        std::optional<CattleRow> animal;
        if (editing)
            animal = addAnimal(CattleCompanion{.id = QStringLiteral("c1"),
                                               .farmId = QStringLiteral("F1"),
                                               .uid = QStringLiteral("BR-4F2A91C3"),
                                               .name = QStringLiteral("Estrela"),
                                               .electronicTag = QStringLiteral("982000123456789"),
                                               .visualTagLeft = QStringLiteral("A12"),
                                               .sex = QStringLiteral("F"),
                                               .category = QStringLiteral("vaca"),
                                               .breed = QStringLiteral("nelore"),
                                               .birthDate = QStringLiteral("2019-08-30"),
                                               .pregnancyStatus = QStringLiteral("pregnant"),
                                               .currentWeightKg = 352.47,
                                               .currentPaddockId = QStringLiteral("P1"),
                                               .localPhotoPath = imageFile(QStringLiteral("c1.png")),
                                               .acquisitionDate = QStringLiteral("2020-02-01"),
                                               .acquisitionWeightKg = 300.25,
                                               .purchasePrice = 1234.5,
                                               .sireId = QStringLiteral("s1")});
        // The window is made much taller than a screen so that the form fits into one picture
        // without scrolling; the edit form gets 200 more.
        open(QStringLiteral("F1"), animal, width, editing ? 2600 : 2400);
        if (!editing)
            clickSave(); // shows the messages under the fields
        // The width only decides the file's name here: 1100 is called wide and 400 compact, giving
        // four distinct pictures.
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("cattle_form_%1_%2")
                                            .arg(editing ? QStringLiteral("edit") : QStringLiteral("new"),
                                                 width > 600 ? QStringLiteral("wide") : QStringLiteral("compact"))));
    }
};

// Makes the QApplication that the widgets need and runs the slots. The class with its Q_OBJECT
// macro is declared in a source file, so the generated .moc text is included at the end, where the
// class is fully known.
QTEST_MAIN(TestCattleFormPage)
#include "tst_cattle_form_page.moc"
