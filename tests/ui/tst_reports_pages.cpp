/*
 * Drives the herd reports page and the report detail page on a real local database, under a fixed
 * clock, and checks previews, saving, the saved list, deletion and layout. A test first writes
 * farms and animals through database(), then calls openPage(), which puts the page at the bottom
 * of a page stack inside m_host. Saving or choosing a report pushes a detail page, which
 * topDetail() finds, and closing it leads back to the list. Failures are provoked in the database
 * itself, by renaming a table, adding a trigger or deleting a farm, and are read back from labels
 * or from the snack bar. Expected ages, names and times all follow from noon on 10 March 2026.
 */
#include "config/bovira_theme.h"
#include "data/auth/session_service.h"
#include "data/db/app_database.h"
#include "support/app_fixture.h"
#include "support/find_child.h"
#include "support/fixed_clock.h"
#include "support/grab.h"
#include "support/run_task.h"
#include "ui/oeda_table.h"
#include "ui/page_routes.h"
#include "ui/report_detail_page.h"
#include "ui/reports_page.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/snack_bar.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace bovira;
using namespace bovira::db;
using namespace std::chrono_literals;

namespace {

// Noon of 10 March 2026, local time.
QDateTime noon()
{
    // Built in local time, so the "12:00" expected in the lists holds in every time zone, even
    // where a row stores the moment in UTC.
    return QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::LocalTime);
}

// Throws on text that is not valid JSON, so a typing error in a test table does not pass for an
// empty payload.
Json parsed(const char *text)
{
    return Json::parse(text);
}

// Comparing the text form lets a failed QCOMPARE print both values.
QString dumped(const Json &value)
{
    return QString::fromStdString(value.dump());
}

} // namespace

// Lets Json be a column type of a test table, for addColumn and QFETCH in tableReadsAnyPayload().
Q_DECLARE_METATYPE(Json)

class TestReportsPages : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::AppFixture> m_fx;
    std::unique_ptr<test::FixedClock> m_clock;
    // Parent of the snack bar and the page stack, which are destroyed with it. The raw pointers
    // below are therefore valid from openPage() until cleanup() resets this host.
    std::unique_ptr<QWidget> m_host; // stands for the root: hosts the snack bar
    PageStack *m_stack = nullptr;
    ReportsPage *m_page = nullptr;
    SnackBar *m_snack = nullptr;

    // Asks the services on each call instead of keeping the pointer: binding another user opens
    // another database, and the helpers must then write to that one.
    std::shared_ptr<AppDatabase> database() { return m_fx->services->database(); }

    void addFarm(const QString &id, const QString &name, const QString &code = {}, const QString &state = {})
    {
        database()->upsertFarm(FarmsCompanion{.id = id, .name = name, .code = code, .state = state});
    }

    // A birth of nullopt stands for an animal without a birth date, and an empty sex for one whose
    // sex is not known; both still count in the totals. The status defaults to the one that is
    // counted.
    void addAnimal(const QString &id, const QString &farm, const QString &sex, const std::optional<QString> &birth,
                   const QString &status = QStringLiteral("active"))
    {
        database()->upsertCattle(CattleCompanion{
            .id = id, .farmId = farm, .uid = id, .sex = sex, .birthDate = birth, .status = status});
    }

    // Boa Vista, first by name, with a herd in every bracket; Santa Rita
    // with one heifer.
    void addSmallHerd()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"), QStringLiteral("BV-1"), QStringLiteral("MT"));
        addFarm(QStringLiteral("F2"), QStringLiteral("Santa Rita"), QStringLiteral("SR-2"), QStringLiteral("MG"));
        // Ages in whole months on 10/03/2026: calf 5, heifer 15, cow 34, bull 74, steer 80. That
        // puts one animal in each of the first three brackets and two above 36; the stray has no
        // birth date.
        addAnimal(QStringLiteral("calf"), QStringLiteral("F1"), QStringLiteral("M"), QStringLiteral("2025-10-01"));
        addAnimal(QStringLiteral("heifer"), QStringLiteral("F1"), QStringLiteral("F"), QStringLiteral("2024-11-20"));
        addAnimal(QStringLiteral("cow"), QStringLiteral("F1"), QStringLiteral("F"), QStringLiteral("2023-05-01"));
        addAnimal(QStringLiteral("bull"), QStringLiteral("F1"), QStringLiteral("M"), QStringLiteral("2020-01-01"));
        // The date is written day first, unlike the others, and has to be understood all the same:
        // the steer is expected above 36 months and not among those without a date.
        addAnimal(QStringLiteral("steer"), QStringLiteral("F1"), QString(), QStringLiteral("15/06/2019"));
        addAnimal(QStringLiteral("stray"), QStringLiteral("F1"), QStringLiteral("M"), std::nullopt);
        // Has a valid sex and birth date, so its status alone keeps it out: with it the total
        // would be 7, not 6.
        addAnimal(QStringLiteral("sold"), QStringLiteral("F1"), QStringLiteral("F"), QStringLiteral("2022-01-01"),
                  QStringLiteral("sold"));
        // 14 months old on the reference date, so the second farm's preview has a single 1, under
        // females of 13–24 months.
        addAnimal(QStringLiteral("other"), QStringLiteral("F2"), QStringLiteral("F"), QStringLiteral("2025-01-01"));
    }

    // Call it after the data is written, since the page reads the farms and makes its first
    // preview while opening. The sizes are those of the whole window, which decide between the
    // wide and narrow layouts.
    void openPage(int width = 1000, int height = 900)
    {
        m_host = std::make_unique<QWidget>();
        m_snack = new SnackBar(m_host.get());
        m_snack->setTick(1ms);
        // The stack takes the page as its first entry, so it cannot exist yet. The lambda reads
        // m_stack when a route is followed, by which time it is set.
        const PageRoutes routes(*m_fx->services, [this] { return m_stack; });
        m_page = new ReportsPage(*m_fx->services, routes.reports());
        m_stack = new PageStack(m_page, m_host.get());
        m_host->resize(width, height);
        // No layout ties the stack to the host, so both are resized by hand, here and wherever a
        // test changes the size later.
        m_stack->resize(width, height);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
    }

    // Searches the whole window, including a detail page on top. A missing widget is named in the
    // log before the caller uses the null pointer, which makes the crash that follows easy to
    // place.
    template <typename T = QWidget>
    T *find(const char *name) const
    {
        T *found = test::child<T>(m_host.get(), name);
        if (!found)
            qWarning("no %s", name);
        return found;
    }

    QString cell(QWidget *table, int row, int column) const
    {
        auto *label = table->findChild<QLabel *>(QStringLiteral("oedaCell_%1_%2").arg(row).arg(column));
        return label ? label->text() : QStringLiteral("<none>");
    }

    // Null whenever something other than a detail page is on top, so it also tells whether the
    // list is on show.
    ReportDetailPage *topDetail() const
    {
        return qobject_cast<ReportDetailPage *>(m_stack->top());
    }

    // Saves the preview under `name` and closes the report page it opens.
    QString saveAs(const QString &name)
    {
        // keyClicks() knows only ASCII, so names passed to this helper go without accents. An
        // empty name leaves the field blank, and the page then uses its default name.
        auto *field = find<QLineEdit>("reportName");
        field->clear();
        QTest::keyClicks(field, name);
        QTest::mouseClick(find<QPushButton>("saveButton"), Qt::LeftButton);
        // An empty result means that the detail page did not open, or that the list did not become
        // idle again, within 5 seconds. Callers check for it before they go on.
        if (!QTest::qWaitFor([this] { return topDetail() != nullptr; }, 5000))
            return {};
        // Read before the click, because closing takes the page off the stack.
        const QString id = topDetail()->reportId();
        QTest::mouseClick(test::child<QPushButton>(topDetail(), "closeButton"), Qt::LeftButton);
        if (!QTest::qWaitFor([this] { return !m_page->isBusy(); }, 5000))
            return {};
        return id;
    }

    // Item views receive their mouse events on the viewport, and visualRect() is in viewport
    // coordinates, so the click has to go there and not to the list itself.
    void clickRow(int row)
    {
        auto *list = find<QListView>("savedList");
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // The first argument of each emission is the text of the message. The tests look for their
    // text among all of them, so other messages in between do no harm.
    QStringList shownMessages(const QSignalSpy &spy) const
    {
        QStringList texts;
        for (const QList<QVariant> &arguments : spy)
            texts << arguments.at(0).toString();
        return texts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        BoviraTheme::apply(*qApp, Brightness::Light);
    }

    void init()
    {
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        // Opens ana's database. It has to come before the first use of database(), so before any
        // helper that adds farms or animals.
        test::runTask(m_fx->services->sessionService().bindLoggedInUser(QStringLiteral("ana")));
        m_fx->storeSession(QStringLiteral("A"), QStringLiteral("ana"));
        // Must be in place before openPage(): the reference date, the default report name and the
        // creation times all follow this clock.
        m_clock = std::make_unique<test::FixedClock>(noon());
    }

    // The widgets use the services, so the host goes first and the fixture last.
    void cleanup()
    {
        m_host.reset();
        m_page = nullptr;
        m_stack = nullptr;
        m_clock.reset();
        m_fx.reset();
    }

    // --- the declaration table ----------------------------------------------

    void tableReadsAnyPayload_data()
    {
        QTest::addColumn<Json>("payload");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("summary");

        // Nothing in the payload is required: the title falls back on the standard one, the
        // subtitle stays empty and the sums read 0.
        QTest::newRow("undecodable, read as empty")
            << Json::object() << "Declaração de Rebanho para o órgão (OEDA)" << "" << QStringList()
            << "Resumo por sexo: 0 M · 0 F · 0 cabeças";
        // Of the four entries the 1 and the "x" are dropped, and {"male":1} stays as a row with an
        // empty label. The total of 4 beside 2 males and 1 female is legitimate: an animal of
        // unknown sex counts in the total alone.
        QTest::newRow("entries that are not objects are skipped")
            << parsed(R"({"title":"T","farm_name":"Boa Vista","farm_state":"MT","reference_date":"2026-03-10",
                         "brackets":[1,{"label":"0–12 meses","male":2,"female":1,"total":4},"x",{"male":1}],
                         "totals":{"male":3,"female":1,"total":5}})")
            << "T" << "Boa Vista · MT · Ref. 10/03/2026" << QStringList{"0–12 meses", ""}
            << "Resumo por sexo: 3 M · 1 F · 5 cabeças";
        // Values of the wrong kind count as missing instead of raising an error. The subtitle
        // joins just the parts that are present, here the farm's code.
        QTest::newRow("brackets not a list, totals not an object")
            << parsed(R"({"farm_code":"BV-1","brackets":{"label":"x"},"totals":[1,2,3]})")
            << "Declaração de Rebanho para o órgão (OEDA)" << "BV-1" << QStringList()
            << "Resumo por sexo: 0 M · 0 F · 0 cabeças";
    }

    void tableReadsAnyPayload()
    {
        QFETCH(Json, payload);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QStringList, labels);
        QFETCH(QString, summary);
        OedaTable table;
        // The table is filled without a page or a database, so these rows test the reading of the
        // payload alone.
        table.setPayload(payload);
        QCOMPARE(test::child<QLabel>(&table, "oedaTitle")->text(), title);
        QCOMPARE(test::child<QLabel>(&table, "oedaSubtitle")->text(), subtitle);
        QCOMPARE(test::child<QLabel>(&table, "oedaSummary")->text(), summary);
        QStringList shown;
        for (const OedaTable::Row &row : table.content().brackets)
            shown << row.label;
        QCOMPARE(shown, labels);
        // Heading, one row per entry, total: a missing count shows 0.
        const int totalRow = int(labels.size()) + 1;
        QCOMPARE(cell(&table, 0, 1), QStringLiteral("Machos"));
        QCOMPARE(cell(&table, totalRow, 0), QStringLiteral("Total"));
        // With two labels the rows are 0 for the heading, 1 and 2 for the entries and 3 for the
        // total, so a cell in row 4 would mean that a skipped entry was drawn.
        QVERIFY(table.findChild<QLabel *>(QStringLiteral("oedaCell_%1_0").arg(totalRow + 1)) == nullptr);
        // Applies to the payload with two entries: row 2 comes from {"male":1}, and column 2 is
        // the females it does not mention.
        if (labels.size() == 2)
            QCOMPARE(cell(&table, 2, 2), QStringLiteral("0"));
    }

    // --- the reports page ------------------------------------------------------

    void previewFiguresForASmallHerd_data()
    {
        // Each test row checks one line of the table, so a wrong figure is reported by the name of
        // its bracket.
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("cells");
        QTest::newRow("0–12") << 1 << QStringList{"0–12 meses", "1", "0", "1"};
        QTest::newRow("13–24") << 2 << QStringList{"13–24 meses", "0", "1", "1"};
        QTest::newRow("25–36") << 3 << QStringList{"25–36 meses", "0", "1", "1"};
        // The steer of no known sex counts in the total only.
        QTest::newRow("over 36") << 4 << QStringList{"Acima de 36 meses", "1", "0", "2"};
        QTest::newRow("no birth date") << 5 << QStringList{"Sem data de nascimento", "1", "0", "1"};
        // Males are calf, bull and stray, females are heifer and cow; the steer brings the total
        // to 6, one more than 3 + 2.
        QTest::newRow("total") << 6 << QStringList{"Total", "3", "2", "6"};
    }

    void previewFiguresForASmallHerd()
    {
        QFETCH(int, row);
        QFETCH(QStringList, cells);
        addSmallHerd();
        openPage();
        // Checked straight after opening, without waiting: the farms are read and the first one by
        // name is chosen and previewed by then, with no click on the preview button.
        QVERIFY(!m_page->isLoading());
        QCOMPARE(m_page->chosenFarm(), QStringLiteral("F1"));
        QCOMPARE(find<QComboBox>("farmChoice")->currentText(), QStringLiteral("Boa Vista"));
        QCOMPARE(find<QDateEdit>("referenceDate")->text(), QStringLiteral("10/03/2026"));
        QVERIFY(m_page->preview().has_value());
        auto *table = find("previewTable");
        QVERIFY(table->isVisible());
        for (int column = 0; column < 4; ++column)
            QCOMPARE(cell(table, row, column), cells.at(column));
        QCOMPARE(find<QLabel>("oedaSubtitle")->text(), QStringLiteral("Boa Vista · BV-1 · MT · Ref. 10/03/2026"));
        QCOMPARE(find<QLabel>("oedaSummary")->text(), QStringLiteral("Resumo por sexo: 3 M · 2 F · 6 cabeças"));
        // The default name carries the date in ISO form, while the field and the subtitle show it
        // as dd/MM/yyyy.
        QCOMPARE(find<QLineEdit>("reportName")->text(), QStringLiteral("OEDA Boa Vista — 2026-03-10"));
        QVERIFY(find("savedEmpty")->isVisible());
        // The picture would be the same for every test row, so one is enough.
        if (row == 1)
            QVERIFY(test::saveGrab(*m_host, QStringLiteral("reports_preview")));
    }

    void anotherFarmDropsThePreviewAndKeepsTheName()
    {
        addSmallHerd();
        openPage();
        auto *name = find<QLineEdit>("reportName");
        name->clear();
        QTest::keyClicks(name, QStringLiteral("Meu nome"));
        auto *farms = find<QComboBox>("farmChoice");
        farms->setFocus();
        // With the list closed, the Down key moves the choice to the next farm as a user would, so
        // the page's handler for a chosen farm runs.
        QTest::keyClick(farms, Qt::Key_Down);
        QCOMPARE(m_page->chosenFarm(), QStringLiteral("F2"));
        // The old figures belong to the other farm and must not stay beside the new choice. A name
        // typed by hand survives until the next preview replaces it.
        QVERIFY(!m_page->preview().has_value());
        QVERIFY(!find("previewSection")->isVisible());
        QCOMPARE(name->text(), QStringLiteral("Meu nome"));

        // Previewing again names the report afresh.
        QTest::mouseClick(find<QPushButton>("previewButton"), Qt::LeftButton);
        QVERIFY(find("previewSection")->isVisible());
        QCOMPARE(name->text(), QStringLiteral("OEDA Santa Rita — 2026-03-10"));
        QCOMPARE(cell(find("previewTable"), 2, 2), QStringLiteral("1"));
    }

    void aNewDateWaitsForTheNextPreview()
    {
        addSmallHerd();
        openPage();
        auto *date = find<QDateEdit>("referenceDate");
        QCOMPARE(date->minimumDate(), QDate(1990, 1, 1));
        // One year after the fixed today, so a reference date may lie in the future, within that
        // limit.
        QCOMPARE(date->maximumDate(), QDate(2027, 3, 10));
        QCOMPARE(date->displayFormat(), QStringLiteral("dd/MM/yyyy"));
        QVERIFY(date->calendarPopup());
        // A click on the field opens the calendar, in Portuguese; Escape
        // leaves the date as it was.
        QCalendarWidget *calendar = date->calendarWidget();
        // The text part of a QDateEdit is a line edit of its own, and that is what receives a
        // click on the date.
        QTest::mouseClick(date->findChild<QLineEdit *>(), Qt::LeftButton);
        QTRY_VERIFY(calendar->isVisible());
        QCOMPARE(calendar->locale(), QLocale(QLocale::Portuguese, QLocale::Brazil));
        QCOMPARE(calendar->selectedDate(), QDate(2026, 3, 10));
        auto *days = calendar->findChild<QAbstractItemView *>();
        // Moves the selection one week back inside the calendar, so that Escape has a change to
        // discard.
        QTest::keyClick(days, Qt::Key_Up);
        QTest::keyClick(days, Qt::Key_Escape);
        QTRY_VERIFY(!calendar->isVisible());
        QCOMPARE(date->text(), QStringLiteral("10/03/2026"));
        QCOMPARE(m_page->referenceDate().date(), QDate(2026, 3, 10));
        // Three weeks back and three days on is 20 February.
        QTest::mouseClick(date->findChild<QLineEdit *>(), Qt::LeftButton);
        QTRY_VERIFY(calendar->isVisible());
        for (Qt::Key key : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right})
            QTest::keyClick(days, key);
        QTest::keyClick(days, Qt::Key_Return);
        QTRY_VERIFY(!calendar->isVisible());
        QCOMPARE(date->text(), QStringLiteral("20/02/2026"));
        // The page's date changes at once, but the preview is not made again: from here on the
        // field and the table show different dates until the next preview.
        QCOMPARE(m_page->referenceDate().date(), QDate(2026, 2, 20));
        // The preview on show keeps its own date, and a save stores that one.
        QVERIFY(m_page->preview().has_value());
        QCOMPARE(find<QLabel>("oedaSubtitle")->text(), QStringLiteral("Boa Vista · BV-1 · MT · Ref. 10/03/2026"));
        // An empty name asks for the default one, which must be built from the previewed farm and
        // date and not from the field, as the two checks on the saved row show.
        const QString id = saveAs(QString());
        QVERIFY(!id.isEmpty());
        const std::optional<SavedReportRow> saved = database()->getSavedReport(id);
        QVERIFY(saved);
        QCOMPARE(saved->referenceDate, QStringLiteral("2026-03-10"));
        QCOMPARE(saved->name, QStringLiteral("OEDA Boa Vista — 2026-03-10"));

        QTest::mouseClick(find<QPushButton>("previewButton"), Qt::LeftButton);
        QCOMPARE(find<QLabel>("oedaSubtitle")->text(), QStringLiteral("Boa Vista · BV-1 · MT · Ref. 20/02/2026"));
        // The heifer born 20/11/2024 is 15 months old on either date.
        QCOMPARE(cell(find("previewTable"), 2, 2), QStringLiteral("1"));
    }

    void saveThenListNewestFirst()
    {
        addSmallHerd();
        openPage();
        QSignalSpy shown(m_snack, &SnackBar::messageShown);
        auto *field = find<QLineEdit>("reportName");
        field->clear();
        QTest::keyClicks(field, QStringLiteral("  Primeiro semestre  "));
        QTest::mouseClick(find<QPushButton>("saveButton"), Qt::LeftButton);
        // Saving opens the new report by itself, and the page counts as busy until that report is
        // closed, which keeps a second save from starting underneath it.
        QTRY_VERIFY(topDetail() != nullptr);
        // Busy while the saved report is open.
        QVERIFY(m_page->isBusy());
        QVERIFY(!find<QPushButton>("previewButton")->isEnabled());
        // The saved name is trimmed, while the field further down still holds the blanks as typed.
        QCOMPARE(topDetail()->report()->name, QStringLiteral("Primeiro semestre"));
        QTRY_VERIFY(shownMessages(shown).contains(QStringLiteral("Relatório «Primeiro semestre» salvo.")));
        QTest::mouseClick(test::child<QPushButton>(topDetail(), "closeButton"), Qt::LeftButton);
        QTRY_VERIFY(!m_page->isBusy());
        QCOMPARE(m_stack->depth(), 1);
        QVERIFY(find<QPushButton>("saveButton")->isEnabled());
        // The preview and the name stay: a second save is a second report,
        // and a blank name takes the default one.
        QCOMPARE(field->text(), QStringLiteral("  Primeiro semestre  "));
        // Makes the second report the newer one, so the order has one right answer: 12:00:00 plus
        // 90 seconds is 12:01:30, shown as 12:01.
        m_clock->advanceSecs(90);
        QVERIFY(!saveAs(QString()).isEmpty());

        const SavedReportsModel &list = m_page->savedReports();
        // The list follows the database through the event loop, so the new count is waited for and
        // not read at once.
        QTRY_COMPARE(list.rowCount(), 2);
        QCOMPARE(list.index(0).data().toString(), QStringLiteral("OEDA Boa Vista — 2026-03-10"));
        QCOMPARE(list.index(1).data().toString(), QStringLiteral("Primeiro semestre"));
        QCOMPARE(list.index(0).data(SavedReportsModel::CreatedRole).toString(), QStringLiteral("10/03/2026 12:01"));
        QCOMPARE(list.index(1).data(SavedReportsModel::CreatedRole).toString(), QStringLiteral("10/03/2026 12:00"));
        QCOMPARE(list.index(1).data(SavedReportsModel::ReferenceRole).toString(), QStringLiteral("10/03/2026"));
        QCOMPARE(list.index(1).data(SavedReportsModel::TypeRole).toString(),
                 QStringLiteral("Declaração de rebanho (OEDA)"));
        QVERIFY(!find("savedEmpty")->isVisible());
        QVERIFY(find("savedHeader")->isVisible());
        // The user bound in init() is recorded as the author of the report.
        QCOMPARE(database()->getSavedReport(list.index(1).data(SavedReportsModel::IdRole).toString())->createdBy,
                 QStringLiteral("ana"));
        // More height, so that the saved list fits into the picture below the preview.
        m_host->resize(1000, 1200);
        m_stack->resize(1000, 1200);
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("reports_list")));
    }

    void wideListColumns_data()
    {
        QTest::addColumn<int>("rowWidth");
        QTest::addColumn<int>("minDate");
        QTest::addColumn<QList<int>>("widths");
        // 916 - 2 * 8 inset - 76 button - 5 * 12 gaps = 764 shared, 84 a part.
        QTest::newRow("roomy: 3, 2, 2, 1, 1") << 916 << 80 << QList<int>{252, 168, 168, 84, 92};
        // 616: 464 shared, 51 a part; the dates keep 80 (the last one the
        // rounding left over) and the rest is 3, 2, 2.
        QTest::newRow("cramped: the dates keep a date's width") << 616 << 80 << QList<int>{130, 86, 86, 80, 82};
        // 316: 164 shared; a date takes at most a fifth.
        QTest::newRow("very narrow") << 316 << 80 << QList<int>{42, 28, 28, 32, 34};
    }

    void wideListColumns()
    {
        QFETCH(int, rowWidth);
        QFETCH(int, minDate);
        QFETCH(QList<int>, widths);
        // The row starts at 10 and not at 0, so columns computed without the row's own offset fail
        // the checks on the first and last cell.
        const QRect row(10, 0, rowWidth, 52);
        const std::array<QRect, 6> cells = SavedReportColumns::of(row, minDate);
        QList<int> shown;
        for (int column = 0; column < 5; ++column) {
            shown << cells[column].width();
            // QRect::right() is left + width - 1, so one more has to be taken off to get the
            // number of free pixels between two cells.
            QCOMPARE(cells[column + 1].left() - cells[column].right() - 1,
                     column < 4 ? SavedReportColumns::kSpacing : cells[5].left() - cells[4].right() - 1);
        }
        QCOMPARE(shown, widths);
        QCOMPARE(cells[0].left(), row.left() + SavedReportColumns::kInset);
        QCOMPARE(cells[5].right(), row.right() - SavedReportColumns::kInset);
        QCOMPARE(cells[5].width(), SavedReportColumns::kButtonWidth);
    }

    // The two sides of the switch: a width of 700 still gets the narrow list, and one pixel more
    // the wide one with its header.
    void listFollowsTheWindowWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("700") << 700 << false;
        QTest::newRow("701") << 701 << true;
    }

    void listFollowsTheWindowWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        addFarm(QStringLiteral("F1"), QStringLiteral("Boa Vista"));
        // Written straight to the database, so no preview or save is involved. Its farm no longer
        // exists and its farm name is empty, as can happen to a report that outlives its farm.
        database()->upsertSavedReport(SavedReportsCompanion{
            .id = QStringLiteral("R1"), .farmId = QStringLiteral("gone"), .farmName = QString(),
            .name = QStringLiteral("Sem fazenda"), .reportType = QStringLiteral("oeda_herd"),
            .referenceDate = QStringLiteral("2025-12-31"), .payloadJson = QStringLiteral("{}"),
            .createdBy = QString(), .createdAt = noon().toUTC()});
        openPage(width, 900);
        QTRY_COMPARE(m_page->savedReports().rowCount(), 1);
        QCOMPARE(m_page->isListWide(), wide);
        QCOMPARE(find("savedHeader")->isVisible(), wide);
        const QModelIndex row = m_page->savedReports().index(0);
        // The wide list puts a dash for the missing farm, while the single line of the narrow list
        // simply starts with an empty name, hence its leading separator.
        QCOMPARE(row.data(SavedReportsModel::FarmRole).toString(), QStringLiteral("—"));
        QCOMPARE(row.data(SavedReportsModel::LineRole).toString(), QStringLiteral(" · 31/12/2025 · 10/03/2026 12:00"));
        auto *list = find<QListView>("savedList");
        // The list takes exactly the height of its content, here one row, and leaves scrolling to
        // the page around it.
        QCOMPARE(list->height(), list->visualRect(row).height());
        QVERIFY(test::saveGrab(*m_host, wide ? QStringLiteral("reports_list_wide") : QStringLiteral("reports_list_narrow")));
    }

    void detailShowsTheSavedPayload()
    {
        addSmallHerd();
        openPage();
        const QString id = saveAs(QStringLiteral("Rebanho em 10 de marco"));
        QVERIFY(!id.isEmpty());
        QTRY_COMPARE(m_page->savedReports().rowCount(), 1);
        clickRow(0);
        ReportDetailPage *detail = topDetail();
        QVERIFY(detail);
        QCOMPARE(detail->reportId(), id);
        QVERIFY(!detail->isLoading());
        QCOMPARE(test::child<QLabel>(detail, "pageTitle")->text(), QStringLiteral("Rebanho em 10 de marco"));
        QCOMPARE(test::child<QLabel>(detail, "reportName")->text(), QStringLiteral("Rebanho em 10 de marco"));
        QCOMPARE(test::child<QLabel>(detail, "reportInfo")->text(),
                 QStringLiteral("Declaração de rebanho (OEDA) · Boa Vista · Ref. 10/03/2026 · Salvo em 10/03/2026 "
                                "12:00 · ana"));
        // The table of the stored payload is the one previewed.
        const Json stored = Json::parse(database()->getSavedReport(id)->payloadJson.toStdString());
        // Three forms of one payload have to agree: what the detail page holds, what the database
        // stores and what the preview shows. A report is displayed from its stored copy and not
        // computed anew.
        QCOMPARE(dumped(detail->payload()), dumped(stored));
        QCOMPARE(dumped(stored), dumped(*m_page->preview()));
        auto *table = detail->findChild<OedaTable *>();
        QCOMPARE(table->content().brackets, m_page->findChild<OedaTable *>()->content().brackets);
        QCOMPARE(cell(table, 6, 3), QStringLiteral("6"));
        QCOMPARE(test::child<QLabel>(table, "oedaNotes")->text(),
                 QStringLiteral("Animais com status ativo. Idade em meses completos na data de referência. Faixas: "
                                "0–12, 13–24, 25–36 e acima de 36 meses."));
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("report_detail")));

        // "Relatórios" leads back.
        QTest::mouseClick(test::child<QPushButton>(detail, "reportsLink"), Qt::LeftButton);
        QCOMPARE(m_stack->depth(), 1);
        // Enter on a row opens it too.
        auto *list = find<QListView>("savedList");
        list->setFocus();
        // The Return key acts on the current row, so one has to be current and the list must have
        // the focus.
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(topDetail() != nullptr);
        QCOMPARE(topDetail()->reportId(), id);
    }

    void aMissingReportIsNotFound()
    {
        // Stands alone, without the stack or the host, since nothing here leads to another page.
        // The id is not in the database, and the title falls back on the general word.
        ReportDetailPage detail(*m_fx->services, QStringLiteral("nope"));
        detail.resize(600, 400);
        detail.show();
        QVERIFY(!detail.isLoading());
        QVERIFY(test::child<QWidget>(&detail, "notFound")->isVisible());
        QCOMPARE(test::child<QLabel>(&detail, "notFound")->text(), QStringLiteral("Relatório não encontrado."));
        QCOMPARE(test::child<QLabel>(&detail, "pageTitle")->text(), QStringLiteral("Relatório"));
        QVERIFY(!test::child<QWidget>(&detail, "reportScroll")->isVisible());
    }

    void anUnreadableReportOffersARetry()
    {
        addSmallHerd();
        openPage();
        const QString id = saveAs(QStringLiteral("Guardado"));
        QVERIFY(!id.isEmpty());
        // Renaming the table makes each query on it fail while the rest of the database keeps
        // working. Renaming it back later restores the rows untouched.
        database()->customStatement(QStringLiteral("ALTER TABLE saved_reports RENAME TO saved_reports_away"));
        ReportDetailPage detail(*m_fx->services, id);
        detail.resize(600, 400);
        detail.show();
        // Unreadable is not "not found": the failure shows, with a retry.
        QVERIFY(!detail.isLoading());
        QVERIFY(!test::child<QWidget>(&detail, "notFound")->isVisible());
        QVERIFY(!test::child<QWidget>(&detail, "loadingSpinner")->isVisible());
        auto *error = test::child<QLabel>(&detail, "loadError");
        QVERIFY(error->isVisible());
        // Just the first line is fixed; what follows the line break is left open by this check.
        QVERIFY(error->text().startsWith(QStringLiteral("Não foi possível ler o relatório.\n")));
        database()->customStatement(QStringLiteral("ALTER TABLE saved_reports_away RENAME TO saved_reports"));
        QTest::mouseClick(test::child<QPushButton>(&detail, "reportRetryButton"), Qt::LeftButton);
        QVERIFY(!error->isVisible());
        QVERIFY(test::child<QWidget>(&detail, "reportScroll")->isVisible());
        QCOMPARE(test::child<QLabel>(&detail, "reportName")->text(), QStringLiteral("Guardado"));
    }

    void deleteAsksFirst_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancelled") << false;
        QTest::newRow("confirmed") << true;
    }

    void deleteAsksFirst()
    {
        QFETCH(bool, confirm);
        addSmallHerd();
        openPage();
        QVERIFY(!saveAs(QStringLiteral("Velho")).isEmpty());
        QTRY_COMPARE(m_page->savedReports().rowCount(), 1);
        clickRow(0);
        ReportDetailPage *detail = topDetail();
        QVERIFY(detail);
        QSignalSpy shown(m_snack, &SnackBar::messageShown);
        QTest::mouseClick(test::child<QPushButton>(detail, "deleteButton"), Qt::LeftButton);
        // The click has returned, so the dialog is open without blocking the test, and it is found
        // as a child of the detail page.
        auto *dialog = test::child<QDialog>(detail, "deleteDialog");
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(test::child<QLabel>(dialog, "deleteQuestion")->text(),
                 QStringLiteral("Excluir «Velho»? Esta ação não pode ser desfeita."));
        if (!confirm)
            QVERIFY(test::saveGrab(*dialog, QStringLiteral("report_delete_dialog")));
        QTest::mouseClick(test::child<QPushButton>(dialog, confirm ? "confirmDeleteButton" : "cancelDeleteButton"),
                          Qt::LeftButton);
        if (!confirm) {
            // The dialog has to be gone from the page's children, not merely hidden. Its removal
            // takes a turn of the event loop, hence the retry.
            QTRY_VERIFY(test::child<QDialog>(detail, "deleteDialog") == nullptr);
            QCOMPARE(topDetail(), detail);
            // Cancelling changes nothing: the same page stays on top, the row is still stored and
            // no message appears.
            QVERIFY(database()->getSavedReport(detail->reportId()));
            QCOMPARE(shown.count(), 0);
            return;
        }
        // The detail page closes itself after a successful delete, and the message and the shorter
        // list follow. Each is waited for on its own, so their order does not matter.
        QTRY_COMPARE(m_stack->depth(), 1);
        QTRY_VERIFY(shownMessages(shown).contains(QStringLiteral("Relatório «Velho» excluído.")));
        QTRY_COMPARE(m_page->savedReports().rowCount(), 0);
        QVERIFY(find("savedEmpty")->isVisible());
        // Deleting a report must leave the farms alone.
        QVERIFY(database()->listFarms().size() == 2);
    }

    void aFailedDeleteKeepsThePageUsable()
    {
        addSmallHerd();
        openPage();
        const QString id = saveAs(QStringLiteral("Protegido"));
        QVERIFY(!id.isEmpty());
        // The trigger makes the database refuse each delete on this table, with a text of its own
        // that the test can look for in the message.
        database()->customStatement(QStringLiteral("CREATE TRIGGER keep_reports BEFORE DELETE ON saved_reports "
                                                   "BEGIN SELECT RAISE(ABORT, 'relatório protegido'); END"));
        QVERIFY(m_page->openReport(id));
        ReportDetailPage *detail = topDetail();
        QSignalSpy shown(m_snack, &SnackBar::messageShown);
        QSignalSpy finished(detail, &ReportDetailPage::deleteFinished);
        QTest::mouseClick(test::child<QPushButton>(detail, "deleteButton"), Qt::LeftButton);
        QTest::mouseClick(test::child<QPushButton>(detail, "confirmDeleteButton"), Qt::LeftButton);
        // The delete may be over before the click returns, in which case waiting for another
        // signal would time out, so the count is looked at first.
        QVERIFY(finished.count() == 1 || finished.wait(5000));
        QTRY_COMPARE(shown.count(), 1);
        QVERIFY2(shown.first().at(0).toString().contains(QStringLiteral("relatório protegido")),
                 qPrintable(shown.first().at(0).toString()));
        // After the refusal the page has to be as usable as before: still on top, no longer
        // deleting, its button enabled and the report still stored.
        QCOMPARE(topDetail(), detail);
        QVERIFY(!detail->isDeleting());
        QVERIFY(test::child<QPushButton>(detail, "deleteButton")->isEnabled());
        QVERIFY(database()->getSavedReport(id));

        // Once it can, the same button deletes it.
        database()->customStatement(QStringLiteral("DROP TRIGGER keep_reports"));
        QTest::mouseClick(test::child<QPushButton>(detail, "deleteButton"), Qt::LeftButton);
        QTest::mouseClick(test::child<QPushButton>(detail, "confirmDeleteButton"), Qt::LeftButton);
        QTRY_COMPARE(m_stack->depth(), 1);
        QVERIFY(!database()->getSavedReport(id));
    }

    void unreadableFarmListOffersARetry()
    {
        addSmallHerd();
        // Done before the page opens, so the very first read of the farms fails and the page has
        // nothing but the error and the retry button to show.
        database()->customStatement(QStringLiteral("ALTER TABLE farms RENAME TO farms_away"));
        openPage();
        QVERIFY(m_page->bootError().has_value());
        auto *error = find<QLabel>("bootError");
        QVERIFY(error->isVisible());
        QVERIFY(error->text().startsWith(QStringLiteral("Não foi possível ler as fazendas deste aparelho.\n")));
        QVERIFY(!find("reportsSpinner")->isVisible());
        QVERIFY(!find("reportsScroll")->isVisible());
        auto *retry = find<QPushButton>("farmsRetryButton");
        QVERIFY(retry->isVisible());
        QCOMPARE(retry->text(), QStringLiteral("Tentar de novo"));
        QVERIFY(test::saveGrab(*m_host, QStringLiteral("reports_farm_list_failed")));

        // Still unreadable: the same again.
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(retry->isVisible());
        database()->customStatement(QStringLiteral("ALTER TABLE farms_away RENAME TO farms"));
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(!m_page->bootError().has_value());
        QVERIFY(!retry->isVisible());
        QVERIFY(find("reportsScroll")->isVisible());
        // A retry that succeeds does all that a normal opening does, including the choice of the
        // first farm and its preview.
        QCOMPARE(m_page->chosenFarm(), QStringLiteral("F1"));
        QVERIFY(m_page->preview().has_value());
    }

    void failuresOfPreviewAndSaveAreShown_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("preview") << "previewButton";
        QTest::newRow("save") << "saveButton";
    }

    // Both buttons look the farm up again instead of relying on what is on show, so they end in
    // the same message once it is gone.
    void failuresOfPreviewAndSaveAreShown()
    {
        QFETCH(QString, button);
        addSmallHerd();
        openPage();
        QSignalSpy shown(m_snack, &SnackBar::messageShown);
        // The farm goes while the page shows it (a pull that removed it).
        database()->deleteFarmCascade(QStringLiteral("F1"));
        QTest::mouseClick(find<QPushButton>(button.toLatin1().constData()), Qt::LeftButton);
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(shown.first().at(0).toString(), QStringLiteral("Fazenda não encontrada localmente."));
        QTRY_VERIFY(!m_page->isBusy());
        QCOMPARE(m_stack->depth(), 1);
        // The page stays as it was.
        QVERIFY(m_page->preview().has_value());
        QCOMPARE(find<QLineEdit>("reportName")->text(), QStringLiteral("OEDA Boa Vista — 2026-03-10"));
        QVERIFY(find<QPushButton>("previewButton")->isEnabled());
        QVERIFY(find<QPushButton>("saveButton")->isEnabled());
        QCOMPARE(database()->customSelect(QStringLiteral("SELECT id FROM saved_reports")).size(), 0);
    }

    void noFarmsStillShowsTheSavedList()
    {
        openPage();
        QVERIFY(!m_page->isLoading());
        QVERIFY(!m_page->chosenFarm().has_value());
        QCOMPARE(find<QComboBox>("farmChoice")->currentIndex(), -1);
        QVERIFY(!find<QPushButton>("previewButton")->isEnabled());
        QVERIFY(!find("previewSection")->isVisible());
        QVERIFY(find("savedEmpty")->isVisible());
        QCOMPARE(find<QLabel>("savedEmpty")->text(), QStringLiteral("Nenhum relatório salvo ainda. Gere uma prévia e salve."));
        // Without a preview, a save only says what is missing.
        QSignalSpy shown(m_snack, &SnackBar::messageShown);
        // Called directly, because the page offers no working button in this state. save() and
        // generatePreview() check their own conditions and answer each call with one message, so
        // the count goes to 1 and then to 2.
        m_page->save();
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(shown.first().at(0).toString(), QStringLiteral("Gere a prévia antes de salvar."));
        m_page->generatePreview();
        QTRY_COMPARE(shown.count(), 2);
        QCOMPARE(shown.at(1).at(0).toString(), QStringLiteral("Selecione uma fazenda."));
    }

    void aNewDatabaseIsReadAgain()
    {
        addSmallHerd();
        openPage();
        QVERIFY(!saveAs(QStringLiteral("De ana")).isEmpty());
        QTRY_COMPARE(m_page->savedReports().rowCount(), 1);
        // Another user's database opens under the page.
        test::runTask(m_fx->services->sessionService().bindLoggedInUser(QStringLiteral("bia")));
        // Read at once, without waiting: what belonged to ana must be off the page by the time the
        // other database is bound. The new one is empty, so there is no farm to choose.
        QVERIFY(!m_page->chosenFarm().has_value());
        QVERIFY(!m_page->preview().has_value());
        QCOMPARE(find<QComboBox>("farmChoice")->count(), 0);
        QCOMPARE(m_page->savedReports().rowCount(), 0);
        // The list follows the new database.
        addFarm(QStringLiteral("B1"), QStringLiteral("Bela Vista"));
        database()->upsertSavedReport(SavedReportsCompanion{
            .id = QStringLiteral("R9"), .farmId = QStringLiteral("B1"), .farmName = QStringLiteral("Bela Vista"),
            .name = QStringLiteral("De bia"), .reportType = QStringLiteral("oeda_herd"),
            .referenceDate = QStringLiteral("2026-01-31"), .payloadJson = QStringLiteral("{}"),
            .createdBy = QStringLiteral("bia"), .createdAt = noon().toUTC()});
        QTRY_COMPARE(m_page->savedReports().rowCount(), 1);
        QCOMPARE(m_page->savedReports().index(0).data().toString(), QStringLiteral("De bia"));
    }

    // A tap anywhere on "Data de referência" opens the calendar, not only on
    // its icon: the click goes to whatever part of the field is under the
    // pointer, as the window delivers it.
    void aTapOnTheReferenceDateOpensTheCalendar_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        // A coordinate of 0 means the middle of that axis, so QPoint() is the centre of the field,
        // and QPoint(-44, 0) lies 44 pixels in from the right end at half height.
        QTest::addColumn<QPoint>("from"); // from the field's left or right end (x < 0), top or bottom (y < 0)
        QTest::newRow("the date") << QSize(1280, 800) << false << QPoint(30, 0);
        QTest::newRow("the left end") << QSize(1280, 800) << true << QPoint(2, 0);
        QTest::newRow("the top edge") << QSize(590, 800) << false << QPoint(60, 2);
        QTest::newRow("the bottom edge") << QSize(590, 800) << true << QPoint(60, -3);
        QTest::newRow("the middle") << QSize(590, 800) << false << QPoint();
        QTest::newRow("beside the icon") << QSize(1280, 800) << false << QPoint(-44, 0);
        QTest::newRow("the icon") << QSize(590, 800) << true << QPoint(-14, 0);
    }

    void aTapOnTheReferenceDateOpensTheCalendar()
    {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        QFETCH(QPoint, from);
        BoviraTheme::apply(*qApp, dark ? Brightness::Dark : Brightness::Light);
        // Runs on every way out, including the early return of a failed QVERIFY, so a dark test
        // row does not change the theme for the tests that follow.
        const auto lightAgain = qScopeGuard([] { BoviraTheme::apply(*qApp, Brightness::Light); });
        addSmallHerd();
        openPage(size.width(), size.height());
        auto *date = find<QDateEdit>("referenceDate");
        QTRY_VERIFY(date->isVisible() && date->isEnabled());
        // Delivers the layout requests still queued, because the click position is computed from
        // the field's final size.
        QCoreApplication::sendPostedEvents();
        QPoint at = date->rect().center();
        if (from.x() > 0)
            at.setX(from.x());
        else if (from.x() < 0)
            at.setX(date->width() + from.x());
        if (from.y() > 0)
            at.setY(from.y());
        else if (from.y() < 0)
            at.setY(date->height() + from.y());
        // The part of the window under the pointer takes the click.
        QWidget *window = date->window();
        // childAt() names the innermost widget at that point, the one the window would hand the
        // click to. Clicking the field itself would pass even if a child in front of it swallowed
        // the event.
        QWidget *under = window->childAt(date->mapTo(window, at));
        QVERIFY(under == date || date->isAncestorOf(under));
        QCalendarWidget *calendar = date->calendarWidget();
        QVERIFY(!calendar->isVisible());
        // The point is measured from the field's corner, while the click needs it measured from
        // the widget that receives it.
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(date, at));
        QTRY_VERIFY(calendar->isVisible());
        QCOMPARE(calendar->selectedDate(), QDate(2026, 3, 10));
        QVERIFY(test::saveGrab(*calendar->window(), QStringLiteral("reports_calendar_%1%2")
                                                     .arg(size.width())
                                                     .arg(dark ? QStringLiteral("_dark") : QString())));
        // Closes the calendar without a choice, so the date must read the same as before the tap.
        QTest::keyClick(calendar->findChild<QAbstractItemView *>(), Qt::Key_Escape);
        QTRY_VERIFY(!calendar->isVisible());
        QCOMPARE(date->text(), QStringLiteral("10/03/2026"));
    }

    void pickersAndNameFollowTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("narrow") << 480 << false;
        QTest::newRow("wide") << 1000 << true;
    }

    void pickersAndNameFollowTheWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, sideBySide);
        addSmallHerd();
        if (!sideBySide) // first by name, and too long for a narrow field
            addFarm(QStringLiteral("F0"), QStringLiteral("Agropecuária Reunida Santa Rita do Passa Quatro e Vale do Rio Grande"));
        openPage(width, 1000);
        auto *farms = find("farmChoice");
        auto *date = find("referenceDate");
        // Equal heights in the window mean side by side. Both positions are mapped to the host
        // first, since y() alone is relative to each widget's own parent.
        QTRY_COMPARE(farms->mapTo(m_host.get(), QPoint()).y() == date->mapTo(m_host.get(), QPoint()).y(), sideBySide);
        auto *name = find("reportName");
        auto *save = find("saveButton");
        // The button counts as below when its top is past the middle of the name field. A plain
        // comparison of the tops would fail side by side if the two differ in height.
        QTRY_COMPARE(save->mapTo(m_host.get(), QPoint()).y() > name->mapTo(m_host.get(), QPoint()).y() + name->height() / 2,
                     !sideBySide);
        if (!sideBySide)
            QVERIFY(test::saveGrab(*m_host, QStringLiteral("reports_preview_narrow")));
    }
};

QTEST_MAIN(TestReportsPages)
#include "tst_reports_pages.moc"
