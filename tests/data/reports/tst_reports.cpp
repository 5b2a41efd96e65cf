/*
 * Tests the herd declaration, the age rules behind it, the age filter and the repository that
 * saves declarations, using Qt Test. Most tests come in pairs: a slot ending in _data fills a
 * table, and the slot of the same name runs once per row and fetches its columns. The process gets
 * a fixed time zone before the first test, and each run gets its own database fixture with a fixed
 * clock. The plain functions are called directly with hand-built rows. The repository tests first
 * store a small herd, then preview, save, watch or remove reports and compare the stored rows.
 */
#include "data/cattle/age_filter.h"
#include "data/db/app_database.h"
#include "data/db/live_query.h"
#include "data/reports/herd_declaration.h"
#include "data/reports/reports_repository.h"
#include "support/database_fixture.h"
#include "support/run_task.h"

#include <QTest>
#include <QUuid>

#include <chrono>
#include <ctime>
#include <memory>

using namespace bovira;
using namespace bovira::db;
using namespace bovira::reports;

namespace {

// Local time is Brasília's in this test (UTC-3), so that a local date and a
// UTC date differ in the evening.
QDateTime localAt(int year, int month, int day, int hour = 12, int minute = 0)
{
    // Qt::LocalTime is resolved through the process time zone, so the result depends on
    // initTestCase having set TZ. The default of noon is 15:00 UTC, which keeps the local and the
    // UTC date equal unless a test asks for an evening hour.
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

QDateTime utcAt(int year, int month, int day, int hour, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

// An invalid QVariant stands for "no bound" in the tables. QVariant(0) is valid and becomes a
// bound of 0, which the age filter treats differently from no bound.
std::optional<int> optionalInt(const QVariant &value)
{
    return value.isValid() ? std::optional<int>(value.toInt()) : std::nullopt;
}

// QVariant("") is valid, so an empty text stays an empty text and only QVariant() becomes nullopt.
// The tables rely on this to test "empty" and "none" as separate cases.
std::optional<QString> optionalText(const QVariant &value)
{
    return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<QDate> optionalDate(const QDate &date)
{
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

// Without an indent argument dump() gives one compact line. Comparing that text checks the order
// of the keys as well as their values.
QString dumped(const Json &value)
{
    return QString::fromStdString(value.dump());
}

// The birth date stays raw text, so a test can pass forms that cannot be read. The id doubles as
// uid, and the status needs to be given only where the test is about status.
CattleRow animal(const QString &id, const QString &farmId, const QString &sex, const std::optional<QString> &birth,
                 const QString &status = QStringLiteral("active"))
{
    CattleRow row;
    row.id = id;
    row.farmId = farmId;
    row.uid = id;
    row.sex = sex;
    row.birthDate = birth;
    row.status = status;
    return row;
}

// Carries the same id, name, code, state and city that addHerd() stores for farm F, for tests that
// build a declaration without the database.
FarmRow santaRita()
{
    FarmRow farm;
    farm.id = QStringLiteral("F");
    farm.name = QStringLiteral("Santa Rita");
    farm.code = QStringLiteral("SR-01");
    farm.state = QStringLiteral("MG");
    farm.city = QStringLiteral("Uberaba");
    farm.isActive = true;
    return farm;
}

// The keys of the entries of "brackets" whose total is above 0.
QStringList countedBrackets(const Json &payload)
{
    // The keys are collected in the order of the array, so a comparison with a list also checks
    // the order of the brackets. at() throws on a missing key instead of adding it.
    QStringList keys;
    for (const Json &entry : payload.at("brackets")) {
        if (entry.at("total").get<int>() > 0)
            keys << QString::fromStdString(entry.at("key").get<std::string>());
    }
    return keys;
}

// Includes brackets with a total of 0, so it shows which entries are present at all, where
// countedBrackets() shows which ones hold animals.
QStringList bracketKeys(const Json &payload)
{
    QStringList keys;
    for (const Json &entry : payload.at("brackets"))
        keys << QString::fromStdString(entry.at("key").get<std::string>());
    return keys;
}

// Turns a task with a result into one without, so that a save and a remove have the same type and
// fit into one conditional expression. The task is taken by value and lives in this coroutine's
// frame until it has finished.
template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// The name expected when none is given: it joins the name of farm F and the reference date
// 2025-06-30 that the naming tests use.
const QString kDefaultName = QStringLiteral("OEDA Santa Rita — 2025-06-30");

} // namespace

// Qt Test calls the private slots by name: initTestCase() once, then init() and cleanup() around
// every test function and every row of its table. State kept in the members therefore does not
// carry over from one row to the next.
class TestReports : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::DatabaseFixture> m_fixture;
    std::shared_ptr<AppDatabase> m_db;
    std::shared_ptr<ReportsRepository> m_repository;

    // Counts with plain SQL instead of asking the repository under test. COUNT(*) gives one row
    // even for an empty table, so first() has something to return; std::get throws if the value is
    // not held as a qint64.
    qint64 storedReports()
    {
        const QList<SqlRow> rows = m_db->customSelect(QStringLiteral("SELECT COUNT(*) FROM saved_reports"));
        return std::get<qint64>(rows.first().values.front());
    }

    // Farm F (Santa Rita) with three active animals, one sold, and farm G with one.
    void addHerd()
    {
        // Seen from 2025-06-30, c1 is 5 months old (0_12), c2 is 48 months old (over_36) and c3
        // has no birth date (unknown). The farms go in before the animals that refer to them.
        m_db->transaction([&] {
            m_db->upsertFarm(FarmsCompanion{.id = "F", .name = "Santa Rita", .code = "SR-01", .state = "MG", .city = "Uberaba"});
            m_db->upsertFarm(FarmsCompanion{.id = "G", .name = "Boa Vista"});
            m_db->upsertCattle(CattleCompanion{.id = "c1", .farmId = "F", .uid = "1", .sex = "M", .birthDate = QStringLiteral("2025-01-10")});
            m_db->upsertCattle(CattleCompanion{.id = "c2", .farmId = "F", .uid = "2", .sex = "F", .birthDate = QStringLiteral("2021-06-30")});
            m_db->upsertCattle(CattleCompanion{.id = "c3", .farmId = "F", .uid = "3", .sex = "F", .birthDate = std::nullopt});
            // Differs from c1 in its status, as g1 below differs in its farm, while sex and birth
            // date are the same. If either were counted by mistake, the males of farm F would come
            // to 2 instead of 1.
            m_db->upsertCattle(CattleCompanion{.id = "c4", .farmId = "F", .uid = "4", .sex = "M", .birthDate = QStringLiteral("2025-01-10"), .status = "sold"});
            m_db->upsertCattle(CattleCompanion{.id = "g1", .farmId = "G", .uid = "5", .sex = "M", .birthDate = QStringLiteral("2025-01-10")});
        });
    }

private Q_SLOTS:
    // Has to run before any local date is built. Qt Test calls it ahead of the tables too, so
    // localAt() inside a _data slot already sees this zone.
    void initTestCase()
    {
        qputenv("TZ", "America/Sao_Paulo");
        // Makes the C library read TZ again; changing the variable alone need not affect a zone it
        // has already loaded.
        tzset();
        // Proves that the zone took effect: 22:30 on 15 March must be 01:30 UTC on the 16th. If
        // this fails, Qt Test runs none of the test functions, whose expected dates would be wrong
        // anyway.
        QCOMPARE(localAt(2024, 3, 15, 22, 30).toUTC(), utcAt(2024, 3, 16, 1, 30));
    }

    // The clock starts at 15:00 UTC, which is noon here, on 2025-06-30. Tests that count saved
    // reports expect to start from zero, so nothing may be stored here.
    void init()
    {
        m_fixture = std::make_unique<test::DatabaseFixture>(utcAt(2025, 6, 30, 15), QStringLiteral("reports.sqlite"));
        m_db = m_fixture->database();
        m_repository = std::make_shared<ReportsRepository>(m_db);
    }

    // Releases in the reverse order of init(): first the repository built on the database, then
    // this object's pointer to the database, and last the fixture that supplied it. Qt Test calls
    // this after a failed test as well.
    void cleanup()
    {
        m_repository.reset();
        m_db.reset();
        m_fixture.reset();
    }

    // --- age in full months and the brackets -----------------------------------

    void ageInMonthsCountsCalendarMonths_data()
    {
        QTest::addColumn<QDate>("birth"); // invalid: none
        QTest::addColumn<QDate>("reference");
        QTest::addColumn<int>("months"); // -1: none
        QTest::newRow("12 months to the day") << QDate(2023, 3, 15) << QDate(2024, 3, 15) << 12;
        // April 2024 is 13 calendar months after March 2023, but day 14 comes before day 15, so
        // the last month is not complete and 12 remain.
        QTest::newRow("a day short of 13 months") << QDate(2023, 3, 15) << QDate(2024, 4, 14) << 12;
        QTest::newRow("13 months") << QDate(2023, 3, 15) << QDate(2024, 4, 15) << 13;
        // The end of a shorter month does not complete a month: day 29 is before day 31, so the
        // age stays 0. By 30 March the two months apart give 1, and on 31 March they give 2.
        QTest::newRow("31 Jan to 29 Feb") << QDate(2024, 1, 31) << QDate(2024, 2, 29) << 0;
        QTest::newRow("31 Jan to 30 Mar") << QDate(2024, 1, 31) << QDate(2024, 3, 30) << 1;
        QTest::newRow("31 Jan to 31 Mar") << QDate(2024, 1, 31) << QDate(2024, 3, 31) << 2;
        // A birthday on 29 February is not moved to the 28th in a common year. On 28 February 12
        // months less one give 11; on 1 March 13 months less one give 12.
        QTest::newRow("29 Feb to 28 Feb of a common year") << QDate(2020, 2, 29) << QDate(2021, 2, 28) << 11;
        QTest::newRow("29 Feb to 1 Mar of a common year") << QDate(2020, 2, 29) << QDate(2021, 3, 1) << 12;
        QTest::newRow("29 Feb to 29 Feb") << QDate(2020, 2, 29) << QDate(2024, 2, 29) << 48;
        QTest::newRow("31 Dec to 1 Jan") << QDate(2023, 12, 31) << QDate(2024, 1, 1) << 0;
        QTest::newRow("31 Dec to 31 Jan") << QDate(2023, 12, 31) << QDate(2024, 1, 31) << 1;
        QTest::newRow("born on the reference date") << QDate(2024, 3, 15) << QDate(2024, 3, 15) << 0;
        // A birth after the reference gives 0, not a negative number and not "none". The
        // declaration relies on this to place such an animal in the youngest bracket.
        QTest::newRow("born a year after the reference") << QDate(2025, 3, 15) << QDate(2024, 3, 15) << 0;
        QTest::newRow("born the day after") << QDate(2024, 3, 16) << QDate(2024, 3, 15) << 0;
        // QDate has no year 0, so year -1 is followed by year 1. The two dates are 12 months
        // apart, although subtracting the year numbers would suggest 24.
        QTest::newRow("across year zero") << QDate(-1, 6, 15) << QDate(1, 6, 15) << 12;
        QTest::newRow("no birth date") << QDate() << QDate(2024, 3, 15) << -1;
    }

    void ageInMonthsCountsCalendarMonths()
    {
        QFETCH(QDate, birth);
        QFETCH(QDate, reference);
        QFETCH(int, months);
        // The -1 of the table is turned into nullopt here. An age of 0 stays a real result and
        // must not be confused with a missing one.
        QCOMPARE(ageInMonths(optionalDate(birth), reference), months < 0 ? std::nullopt : std::optional<int>(months));
    }

    // The rows sit on both sides of each limit. Limits are in full months, so an animal of 12
    // months and 30 days is still in 0_12 and moves to 13_24 on the day it completes the 13th
    // month.
    void eachAnimalCountsInTheBracketOfItsAge_data()
    {
        QTest::addColumn<QVariant>("birth"); // invalid: none
        QTest::addColumn<QDate>("reference");
        QTest::addColumn<QString>("bracket");
        const QDate ref(2024, 3, 15);
        QTest::newRow("12 months") << QVariant("2023-03-15") << ref << "0_12";
        QTest::newRow("12 months, a day short of 13") << QVariant("2023-03-15") << QDate(2024, 4, 14) << "0_12";
        QTest::newRow("13 months") << QVariant("2023-03-15") << QDate(2024, 4, 15) << "13_24";
        QTest::newRow("24 months") << QVariant("2022-03-15") << ref << "13_24";
        QTest::newRow("25 months") << QVariant("2022-02-15") << ref << "25_36";
        QTest::newRow("36 months") << QVariant("2021-03-15") << ref << "25_36";
        QTest::newRow("37 months") << QVariant("2021-02-15") << ref << "over_36";
        // March 2023 is 37 months after February 2020, but day 28 is before day 29, which leaves
        // 36. One day later, in the next row, the 37th month is complete and the bracket changes.
        QTest::newRow("29 Feb, 36 months on 28 Mar") << QVariant("2020-02-29") << QDate(2023, 3, 28) << "25_36";
        QTest::newRow("29 Feb, 37 months on 29 Mar") << QVariant("2020-02-29") << QDate(2023, 3, 29) << "over_36";
        QTest::newRow("born on the reference date") << QVariant("2024-03-15") << ref << "0_12";
        QTest::newRow("born after the reference date") << QVariant("2030-01-01") << ref << "0_12";
        // Read as 10 May 2020, which makes the animal 46 months old. The same date with the year
        // first and slashes, further down, is not read and counts as unknown.
        QTest::newRow("day/month/year") << QVariant("10/05/2020") << ref << "over_36";
        QTest::newRow("no birth date") << QVariant() << ref << "unknown";
        // A birth date that is missing, empty or unreadable does not drop the animal from the
        // report; it is counted in a bracket of its own.
        QTest::newRow("empty birth date") << QVariant("") << ref << "unknown";
        QTest::newRow("blank birth date") << QVariant("   ") << ref << "unknown";
        QTest::newRow("year/month/day with slashes") << QVariant("2020/05/10") << ref << "unknown";
        QTest::newRow("day-month-year with hyphens") << QVariant("10-05-2020") << ref << "unknown";
        QTest::newRow("words") << QVariant("maio de 2020") << ref << "unknown";
    }

    void eachAnimalCountsInTheBracketOfItsAge()
    {
        QFETCH(QVariant, birth);
        QFETCH(QDate, reference);
        QFETCH(QString, bracket);
        const QList<CattleRow> herd{animal("a", "F", "M", optionalText(birth))};
        // Noon local time keeps the date the declaration derives equal to the reference of the
        // row.
        const Json payload = buildOedaHerdDeclaration(herd, santaRita(), QDateTime(reference, QTime(12, 0), Qt::LocalTime));
        QCOMPARE(countedBrackets(payload), QStringList{bracket});
        // The four age brackets are present even when their total is 0. The fifth, "unknown",
        // appears only when some animal falls into it, and then comes last.
        QStringList keys{"0_12", "13_24", "25_36", "over_36"};
        if (bracket == QLatin1String("unknown"))
            keys << "unknown";
        QCOMPARE(bracketKeys(payload), keys);
    }

    // --- reading birth dates -----------------------------------------------------

    void parseBirthDateReadsIsoAndDayMonthYear_data()
    {
        QTest::addColumn<QVariant>("text"); // invalid: none
        QTest::addColumn<QDate>("date");    // invalid: none
        const QDate may10(2020, 5, 10);
        QTest::newRow("yyyy-MM-dd") << QVariant("2020-05-10") << may10;
        QTest::newRow("yyyy-MM-dd with blanks") << QVariant("  2020-05-10 ") << may10;
        QTest::newRow("basic form") << QVariant("20200510") << may10;
        QTest::newRow("six-digit year") << QVariant("+002020-05-10") << may10;
        // A time with a zone gives the UTC date of that instant, whatever the local zone is. A
        // time without a zone, as in the next row, keeps the date as it is written.
        QTest::newRow("UTC time late in the day") << QVariant("2020-05-10T23:30:00Z") << may10;
        QTest::newRow("time without zone, as written") << QVariant("2020-05-10T23:30:00") << may10;
        QTest::newRow("time after a blank") << QVariant("2020-05-10 23:30") << may10;
        // The fraction must not be rounded up, which would carry the time past midnight into 11
        // May.
        QTest::newRow("fraction of a second") << QVariant("2020-05-10T23:59:59.999999Z") << may10;
        // 23:30 at three hours behind UTC is 02:30 UTC on the 11th. The next row goes the other
        // way: 01:00 at three hours ahead is 22:00 UTC on the 9th.
        QTest::newRow("negative offset, next day in UTC") << QVariant("2020-05-10T23:30:00-03:00") << QDate(2020, 5, 11);
        QTest::newRow("positive offset, day before in UTC") << QVariant("2020-05-10T01:00:00+03:00") << QDate(2020, 5, 9);
        QTest::newRow("offset without colon") << QVariant("2020-05-10T01:00:00+0300") << QDate(2020, 5, 9);
        QTest::newRow("offset in hours") << QVariant("2020-05-10T01:00+03") << QDate(2020, 5, 9);
        QTest::newRow("offset within the day") << QVariant("2020-05-10T12:00:00+03:00") << may10;
        // 24:00 is accepted as midnight at the end of the day and so gives the next date, while
        // 25:00 below is refused.
        QTest::newRow("24:00 ends the day") << QVariant("2020-05-10T24:00") << QDate(2020, 5, 11);
        QTest::newRow("dd/MM/yyyy with blanks") << QVariant(" 10/05/2020 ") << may10;
        QTest::newRow("d/M/yyyy") << QVariant("10/5/2020") << may10;
        QTest::newRow("1/1/yyyy") << QVariant("1/1/2021") << QDate(2021, 1, 1);
        // In the slash form a day or month out of range is carried over instead of refused:
        // February 2021 has 28 days, so day 31 becomes 3 March. The ISO form refuses the same date
        // further down.
        QTest::newRow("31/02 carries into March") << QVariant("31/02/2021") << QDate(2021, 3, 3);
        QTest::newRow("29/02 of a common year") << QVariant("29/02/2021") << QDate(2021, 3, 1);
        QTest::newRow("day 0 is the last of the month before") << QVariant("00/01/2021") << QDate(2020, 12, 31);
        // Month 13 of 2020 carries into the next year and gives January 2021.
        QTest::newRow("month 13 is January") << QVariant("15/13/2020") << QDate(2021, 1, 15);

        QTest::newRow("none") << QVariant() << QDate();
        QTest::newRow("empty") << QVariant("") << QDate();
        QTest::newRow("blank") << QVariant("  \t ") << QDate();
        // Slashes are read with the day first and hyphens with the year first; a mix of the two
        // styles gives no date. This row and the next pin that down.
        QTest::newRow("yyyy/MM/dd") << QVariant("2020/05/10") << QDate();
        QTest::newRow("dd-MM-yyyy") << QVariant("10-05-2020") << QDate();
        QTest::newRow("one-digit month in ISO") << QVariant("2020-5-10") << QDate();
        QTest::newRow("31 February in ISO") << QVariant("2021-02-31") << QDate();
        QTest::newRow("month 13 in ISO") << QVariant("2020-13-01") << QDate();
        QTest::newRow("month 0 in ISO") << QVariant("2020-00-10") << QDate();
        QTest::newRow("hour 25") << QVariant("2020-05-10T25:00") << QDate();
        QTest::newRow("minute 60") << QVariant("2020-05-10T23:60") << QDate();
        QTest::newRow("zone without time") << QVariant("2020-05-10Z") << QDate();
        // The slash form needs a four-digit year, so no century is guessed for "20".
        QTest::newRow("two-digit year") << QVariant("10/05/20") << QDate();
        QTest::newRow("three-digit day") << QVariant("100/05/2020") << QDate();
        QTest::newRow("dd/MM/yyyy with a time") << QVariant("10/05/2020 10:00") << QDate();
        QTest::newRow("words") << QVariant("10 de maio de 2020") << QDate();
        // These are Arabic-Indic digits spelling 2020-05-10. They count as digits in Unicode, but
        // the parser accepts only 0 to 9.
        QTest::newRow("other digits") << QVariant(QString::fromUtf8("٢٠٢٠-٠٥-١٠")) << QDate();
    }

    void parseBirthDateReadsIsoAndDayMonthYear()
    {
        QFETCH(QVariant, text);
        QFETCH(QDate, date);
        QCOMPARE(parseBirthDate(optionalText(text)), optionalDate(date));
    }

    // --- names and display ---------------------------------------------------------

    void formatOedaRefDisplayReversesThreeParts_data()
    {
        // The text is split at hyphens and turned round only when there are exactly three parts.
        // Nothing checks that the parts form a date, as "a-b-c" shows; other texts come back
        // unchanged, including dates already written with slashes.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("yyyy-MM-dd") << "2025-06-30" << "30/06/2025";
        QTest::newRow("already dd/MM/yyyy") << "30/06/2025" << "30/06/2025";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("two parts") << "2025-06" << "2025-06";
        QTest::newRow("four parts") << "2025-06-30-1" << "2025-06-30-1";
        QTest::newRow("any three parts") << "a-b-c" << "c/b/a";
    }

    void formatOedaRefDisplayReversesThreeParts()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(formatOedaRefDisplay(text), shown);
    }

    void defaultNameJoinsFarmAndDate()
    {
        QCOMPARE(defaultOedaReportName(QStringLiteral("Santa Rita"), QStringLiteral("2025-06-30")), kDefaultName);
    }

    // --- the declaration ------------------------------------------------------------

    void declarationCountsActiveAnimalsOfTheFarmBySex()
    {
        // On 2024-03-15 a1 is 9 months old, a2 14, a3 26 and a4 62, one for each age bracket. The
        // empty sex and "X" both count as "other". a5 has no birth date and a6 one that cannot be
        // read, so both are unknown. The last three rows differ by farm or status and must not be
        // counted.
        const QList<CattleRow> herd{
            animal("a1", "F", "M", QStringLiteral("2023-06-01")),
            animal("a2", "F", "F", QStringLiteral("2023-01-10")),
            animal("a3", "F", "", QStringLiteral("2022-01-01")),
            animal("a4", "F", "X", QStringLiteral("2019-01-01")),
            animal("a5", "F", "F", std::nullopt),
            animal("a6", "F", "M", QStringLiteral("2020/05/10")),
            animal("other farm", "G", "M", QStringLiteral("2023-06-01")),
            animal("sold", "F", "M", QStringLiteral("2023-06-01"), QStringLiteral("sold")),
            animal("dead", "F", "F", std::nullopt, QStringLiteral("dead")),
        };
        // The whole text is compared, so a change to a label, to a note or to the order of the
        // keys fails here. The totals are the sums over the brackets, unknown included: 2 males, 2
        // females and 2 others make 6.
        const Json payload = buildOedaHerdDeclaration(herd, santaRita(), localAt(2024, 3, 15));
        // (Plain literals: the title's closing parenthesis and quote would end a raw one.)
        QCOMPARE(dumped(payload),
                 QStringLiteral("{\"report_type\":\"oeda_herd\",\"title\":\"Declaração de Rebanho para o órgão (OEDA)\","
                                "\"farm_id\":\"F\",\"farm_name\":\"Santa Rita\",\"farm_code\":\"SR-01\","
                                "\"farm_city\":\"Uberaba\",\"farm_state\":\"MG\",\"reference_date\":\"2024-03-15\","
                                "\"brackets\":["
                                "{\"key\":\"0_12\",\"label\":\"0–12 meses\",\"male\":1,\"female\":0,\"other\":0,\"total\":1},"
                                "{\"key\":\"13_24\",\"label\":\"13–24 meses\",\"male\":0,\"female\":1,\"other\":0,\"total\":1},"
                                "{\"key\":\"25_36\",\"label\":\"25–36 meses\",\"male\":0,\"female\":0,\"other\":1,\"total\":1},"
                                "{\"key\":\"over_36\",\"label\":\"Acima de 36 meses\",\"male\":0,\"female\":0,\"other\":1,\"total\":1},"
                                "{\"key\":\"unknown\",\"label\":\"Sem data de nascimento\",\"male\":1,\"female\":1,\"other\":0,\"total\":2}],"
                                "\"totals\":{\"male\":2,\"female\":2,\"other\":2,\"total\":6},"
                                "\"notes\":\"Animais com status ativo. Idade em meses completos na data de referência. "
                                "Faixas: 0–12, 13–24, 25–36 e acima de 36 meses.\"}"));
    }

    void declarationOfAnEmptyHerdHasFourZeroBrackets()
    {
        const Json payload = buildOedaHerdDeclaration({}, santaRita(), localAt(2024, 3, 15));
        QCOMPARE(bracketKeys(payload), QStringList({"0_12", "13_24", "25_36", "over_36"}));
        // section(',', 2) drops the first two comma-separated parts, the key and the label, and
        // leaves the counts. This works because no label contains a comma.
        for (const Json &entry : payload.at("brackets"))
            QCOMPARE(dumped(entry).section(QLatin1Char(','), 2), QStringLiteral(R"("male":0,"female":0,"other":0,"total":0})"));
        QCOMPARE(dumped(payload.at("totals")), QStringLiteral(R"({"male":0,"female":0,"other":0,"total":0})"));
    }

    void declarationTakesTheLocalDateOfTheReference()
    {
        // 01:30 UTC on 16 March is 22:30 on 15 March here: 12 months, not 13.
        const QList<CattleRow> herd{animal("a", "F", "M", QStringLiteral("2023-02-16"))};
        const Json payload = buildOedaHerdDeclaration(herd, santaRita(), utcAt(2024, 3, 16, 1, 30));
        QCOMPARE(payload.at("reference_date").get<std::string>(), std::string("2024-03-15"));
        QCOMPARE(countedBrackets(payload), QStringList{"0_12"});
    }

    // --- the age filter ----------------------------------------------------------------

    void addCalendarMonthsKeepsTheDayWithinTheMonth_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<int>("months");
        QTest::addColumn<QDate>("expected");
        // A day that the target month lacks becomes the last day of that month: 31 February turns
        // into the 29th in 2024 and the 28th in 2023. parseBirthDate() differs here, as it carries
        // the extra days into March.
        QTest::newRow("31 Mar 2024 - 1") << QDate(2024, 3, 31) << -1 << QDate(2024, 2, 29);
        QTest::newRow("31 Mar 2023 - 1") << QDate(2023, 3, 31) << -1 << QDate(2023, 2, 28);
        QTest::newRow("15 Jan 2024 - 13") << QDate(2024, 1, 15) << -13 << QDate(2022, 12, 15);
        QTest::newRow("31 Jan 2024 + 1") << QDate(2024, 1, 31) << 1 << QDate(2024, 2, 29);
        QTest::newRow("31 Oct + 1") << QDate(2024, 10, 31) << 1 << QDate(2024, 11, 30);
        QTest::newRow("15 Dec + 1") << QDate(2024, 12, 15) << 1 << QDate(2025, 1, 15);
        // The result of 12 months is 28 February 2025, not 1 March. Adding months and then
        // counting the age need not agree: ageInMonths() gives 11 for such a pair of dates.
        QTest::newRow("29 Feb + 12") << QDate(2024, 2, 29) << 12 << QDate(2025, 2, 28);
        QTest::newRow("29 Feb - 48") << QDate(2024, 2, 29) << -48 << QDate(2020, 2, 29);
        QTest::newRow("zero months") << QDate(2024, 5, 31) << 0 << QDate(2024, 5, 31);
        QTest::newRow("January - 1") << QDate(2024, 1, 10) << -1 << QDate(2023, 12, 10);
        // Going back 12 months from year 1 leads to year -1, since QDate has no year 0 in between.
        QTest::newRow("across year zero") << QDate(1, 6, 15) << -12 << QDate(-1, 6, 15);
    }

    void addCalendarMonthsKeepsTheDayWithinTheMonth()
    {
        QFETCH(QDate, date);
        QFETCH(int, months);
        QFETCH(QDate, expected);
        QCOMPARE(cattle::addCalendarMonths(date, months), expected);
    }

    void ageCutoffsComeFromTodaysLocalDate_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QVariant>("minMonths");
        QTest::addColumn<QVariant>("maxMonths");
        QTest::addColumn<QDate>("earliest"); // invalid: absent
        QTest::addColumn<QDate>("latest");   // invalid: absent
        const QDateTime may31 = localAt(2024, 5, 31);
        // The bounds swap ends: the minimum age sets the latest birth date and the maximum age the
        // earliest. From 31 May, 2 months back is 31 March, and 3 months back would be 31
        // February, cut to the 29th.
        QTest::newRow("both bounds") << may31 << QVariant(2) << QVariant(3) << QDate(2024, 2, 29) << QDate(2024, 3, 31);
        QTest::newRow("minimum only") << may31 << QVariant(1) << QVariant() << QDate() << QDate(2024, 4, 30);
        // A maximum of 0 is a real bound and puts the earliest birth date at today; a negative
        // value in the next row sets no cutoff at all.
        QTest::newRow("maximum 0") << may31 << QVariant() << QVariant(0) << QDate(2024, 5, 31) << QDate();
        QTest::newRow("negative bounds set no limit") << may31 << QVariant(-1) << QVariant(-5) << QDate() << QDate();
        QTest::newRow("no bounds") << may31 << QVariant() << QVariant() << QDate() << QDate();
        // 01:00 UTC on 1 June is still 31 May here.
        QTest::newRow("today is the local date") << utcAt(2024, 6, 1, 1) << QVariant(1) << QVariant(3)
                                                 << QDate(2024, 2, 29) << QDate(2024, 4, 30);
    }

    void ageCutoffsComeFromTodaysLocalDate()
    {
        QFETCH(QDateTime, now);
        QFETCH(QVariant, minMonths);
        QFETCH(QVariant, maxMonths);
        QFETCH(QDate, earliest);
        QFETCH(QDate, latest);
        // ageMonthsCutoffs() is given no date, so the row's "now" has to reach it through the
        // fixture's clock. It must be set before the call.
        m_fixture->clock().set(now);
        // The order of the two values is earliest, then latest. Both have the same type, so
        // swapping them would still compile.
        const cattle::AgeCutoffs expected{optionalDate(earliest), optionalDate(latest)};
        QCOMPARE(cattle::ageMonthsCutoffs(optionalInt(minMonths), optionalInt(maxMonths)), expected);
    }

    void cattleMatchesAgeWithinTheBounds_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QVariant>("minMonths");
        QTest::addColumn<QVariant>("maxMonths");
        QTest::addColumn<QVariant>("birth"); // invalid: none
        QTest::addColumn<bool>("passes");
        const QDateTime may31 = localAt(2024, 5, 31);
        const QDateTime may31of2023 = localAt(2023, 5, 31);
        const QVariant none;
        // With neither bound set every animal passes, even one whose birth date is missing or
        // unreadable.
        QTest::newRow("no bounds, no birth date") << may31 << none << none << none << true;
        QTest::newRow("no bounds, unreadable") << may31 << none << none << QVariant("ontem") << true;
        QTest::newRow("no bounds, empty") << may31 << none << none << QVariant("") << true;
        QTest::newRow("minimum, no birth date") << may31 << QVariant(0) << none << none << false;
        QTest::newRow("minimum, empty") << may31 << QVariant(0) << none << QVariant("") << false;
        QTest::newRow("minimum, blank") << may31 << QVariant(0) << none << QVariant("   ") << false;
        // The filter does not read the slash form that parseBirthDate() accepts. As soon as a
        // bound is given, an unreadable date fails just like a missing one.
        QTest::newRow("minimum, unreadable") << may31 << QVariant(0) << none << QVariant("31/05/2020") << false;
        // A negative minimum sets no cutoff but still counts as a given bound, so an animal needs
        // a readable birth date to pass. The next two rows show that any readable date is then
        // enough, past or future.
        QTest::newRow("negative minimum, no birth date") << may31 << QVariant(-1) << none << none << false;
        QTest::newRow("negative minimum, readable") << may31 << QVariant(-1) << none << QVariant("1990-01-01") << true;
        QTest::newRow("negative minimum, future") << may31 << QVariant(-1) << none << QVariant("2030-01-01") << true;
        QTest::newRow("0 to 0, born today") << may31 << QVariant(0) << QVariant(0) << QVariant("2024-05-31") << true;
        // Both cutoffs are today, so only a birth today passes. An animal born yesterday is also 0
        // full months old, yet it fails: the filter compares dates with the cutoffs and does not
        // count completed months.
        QTest::newRow("0 to 0, born yesterday") << may31 << QVariant(0) << QVariant(0) << QVariant("2024-05-30") << false;
        QTest::newRow("0 to 0, born tomorrow") << may31 << QVariant(0) << QVariant(0) << QVariant("2024-06-01") << false;
        // A minimum of 5 asks for a birth up to 31 December 2023 and a maximum of 3 for one from
        // 29 February 2024 on. No date meets both, and the bounds are not swapped to make them
        // fit.
        QTest::newRow("minimum above maximum") << may31 << QVariant(5) << QVariant(3) << QVariant("2024-01-31") << false;
        // The cutoffs themselves belong to the range: 31 May less 3 months is 29 February 2024,
        // which passes, while the day before fails. In 2023 the same cutoff falls on 28 February.
        QTest::newRow("maximum 3, born on the cutoff 29 Feb") << may31 << none << QVariant(3) << QVariant("2024-02-29") << true;
        QTest::newRow("maximum 3, born 28 Feb") << may31 << none << QVariant(3) << QVariant("2024-02-28") << false;
        QTest::newRow("maximum 3, common year, born 28 Feb") << may31of2023 << none << QVariant(3) << QVariant("2023-02-28") << true;
        QTest::newRow("maximum 3, common year, born 27 Feb") << may31of2023 << none << QVariant(3) << QVariant("2023-02-27") << false;
        QTest::newRow("minimum 13, born 13 months ago to the day") << localAt(2024, 1, 15) << QVariant(13) << none << QVariant("2022-12-15") << true;
        QTest::newRow("minimum 13, born a day later") << localAt(2024, 1, 15) << QVariant(13) << none << QVariant("2022-12-16") << false;
        // A birth in the future lies after the earliest date, so a maximum alone lets it through.
        // A minimum of 0 sets today as the latest date and keeps it out.
        QTest::newRow("future birth, maximum") << may31 << none << QVariant(3) << QVariant("2030-01-01") << true;
        QTest::newRow("future birth, minimum 0") << may31 << QVariant(0) << none << QVariant("2030-01-01") << false;
        QTest::newRow("basic form") << may31 << QVariant(0) << QVariant(0) << QVariant("20240531") << true;
        // Only the date part counts; late in the evening is still within a day whose cutoffs are
        // both 31 May.
        QTest::newRow("with a time of day") << may31 << QVariant(0) << QVariant(0) << QVariant("2024-05-31T23:59:00") << true;
        QTest::newRow("with blanks") << may31 << QVariant(0) << QVariant(0) << QVariant(" 2024-05-31 ") << true;
        QTest::newRow("today is the local date") << utcAt(2024, 6, 1, 1) << QVariant(0) << QVariant(0) << QVariant("2024-05-31") << true;
    }

    void cattleMatchesAgeWithinTheBounds()
    {
        QFETCH(QDateTime, now);
        QFETCH(QVariant, minMonths);
        QFETCH(QVariant, maxMonths);
        QFETCH(QVariant, birth);
        QFETCH(bool, passes);
        m_fixture->clock().set(now);
        QCOMPARE(cattle::cattleMatchesAge(optionalInt(minMonths), optionalInt(maxMonths), optionalText(birth)), passes);
    }

    // --- the repository over a database file --------------------------------------------

    void previewCountsTheFarmsActiveAnimals()
    {
        addHerd();
        const Json payload = m_repository->previewOeda(QStringLiteral("F"), localAt(2025, 6, 30));
        QCOMPARE(payload.at("farm_name").get<std::string>(), std::string("Santa Rita"));
        QCOMPARE(payload.at("farm_code").get<std::string>(), std::string("SR-01"));
        QCOMPARE(payload.at("reference_date").get<std::string>(), std::string("2025-06-30"));
        QCOMPARE(countedBrackets(payload), QStringList({"0_12", "over_36", "unknown"}));
        QCOMPARE(dumped(payload.at("totals")), QStringLiteral(R"({"male":1,"female":2,"other":0,"total":3})"));
    }

    void previewOfAFarmNotStoredFails()
    {
        addHerd();
        // Stays empty if nothing is thrown, so the comparison below fails both for a missing error
        // and for a wrong message. previewOeda() throws directly, whereas the error of a save
        // arrives through its task.
        QString message;
        try {
            m_repository->previewOeda(QStringLiteral("nowhere"), localAt(2025, 6, 30));
        } catch (const StateError &error) {
            message = error.message();
        }
        QCOMPARE(message, QStringLiteral("Fazenda não encontrada localmente."));
    }

    void saveStoresTheReportWithItsName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        // This character lies outside the basic plane and takes two UTF-16 units in a QString,
        // which the two last rows use to test the cut at the limit.
        const QString cow = QString::fromUtf8("🐄");
        QTest::newRow("given") << "1º semestre" << "1º semestre";
        QTest::newRow("trimmed") << "  1º semestre \n" << "1º semestre";
        QTest::newRow("empty: the default") << "" << kDefaultName;
        QTest::newRow("blank: the default") << "   " << kDefaultName;
        QTest::newRow("200 characters") << QString(200, u'a') << QString(200, u'a');
        QTest::newRow("250 characters cut to 200") << QString(250, u'a') << QString(200, u'a');
        // The cow fills units 200 and 201. A cut at exactly 200 would leave half a character, so
        // the name ends at 199 instead. In the next row it fills units 199 and 200, fits whole,
        // and only the "b" is lost.
        QTest::newRow("a character of two units is not split") << QString(199, u'a') + cow + "b" << QString(199, u'a');
        QTest::newRow("a character of two units that fits") << QString(198, u'a') + cow + "b" << QString(198, u'a') + cow;
    }

    void saveStoresTheReportWithItsName()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        addHerd();
        const Json payload = m_repository->previewOeda(QStringLiteral("F"), localAt(2025, 6, 30));
        const SavedReportRow row = test::runTask(
            m_repository->saveOeda(QStringLiteral("ana"), QStringLiteral("F"), name, payload, localAt(2025, 6, 30)));

        // A text that is not a UUID gives a null QUuid, whose version is unknown, so the next two
        // checks also cover the form of the id.
        const QUuid id(row.id);
        QCOMPARE(id.version(), QUuid::Random);
        QCOMPARE(id.variant(), QUuid::DCE);
        QCOMPARE(row.farmId, QStringLiteral("F"));
        QCOMPARE(row.farmName, QStringLiteral("Santa Rita"));
        QCOMPARE(row.name, stored);
        QCOMPARE(row.reportType, QStringLiteral("oeda_herd"));
        QCOMPARE(row.referenceDate, QStringLiteral("2025-06-30"));
        QCOMPARE(row.payloadJson, dumped(payload)); // in the payload's own key order
        QVERIFY(row.payloadJson.startsWith(QStringLiteral(R"({"report_type":"oeda_herd","title":)")));
        QCOMPARE(row.createdBy, QStringLiteral("ana"));
        // Noon here is 15:00 UTC, so the fixture's clock and the reference passed to the save are
        // the same instant in this test.
        QCOMPARE(row.createdAt, utcAt(2025, 6, 30, 15));
        // Reads the report back and compares the whole row, which shows that the row returned by
        // the save matches what was stored.
        QCOMPARE(m_repository->get(row.id), std::optional<SavedReportRow>(row));
        QCOMPARE(storedReports(), qint64(1));
        QVERIFY(m_db->pendingQueue().isEmpty()); // saved reports stay on this computer
    }

    void saveTakesTheReferenceDateOfThePayload_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QDateTime>("reference");
        QTest::addColumn<QString>("referenceDate");
        QTest::newRow("the payload's date wins") << QByteArray(R"({"reference_date":"2025-06-30"})")
                                                 << localAt(2025, 7, 10) << "2025-06-30";
        // 02:00 UTC on 1 July is 23:00 on 30 June here, so taking the UTC date would give the
        // wrong day. The null row below uses the same instant.
        QTest::newRow("without one, the local date of the reference")
            << QByteArray(R"({"title":"x"})") << utcAt(2025, 7, 1, 2) << "2025-06-30";
        QTest::newRow("a null one counts as none") << QByteArray(R"({"reference_date":null})")
                                                   << utcAt(2025, 7, 1, 2) << "2025-06-30";
        // The value is not checked to be a date: the number 20250630 is stored as its digits and
        // also ends up in the default name.
        QTest::newRow("another value in its text form") << QByteArray(R"({"reference_date":20250630})")
                                                        << localAt(2025, 7, 10) << "20250630";
    }

    void saveTakesTheReferenceDateOfThePayload()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QDateTime, reference);
        QFETCH(QString, referenceDate);
        addHerd();
        // The empty name asks for the default one, which must be built from the same reference
        // date that is stored, not from the reference argument. The empty user is stored as it is.
        const SavedReportRow row = test::runTask(m_repository->saveOeda(
            QString(), QStringLiteral("F"), QString(), Json::parse(payload.toStdString()), reference));
        QCOMPARE(row.referenceDate, referenceDate);
        QCOMPARE(row.name, QStringLiteral("OEDA Santa Rita — ") + referenceDate);
        QCOMPARE(row.createdBy, QString());
    }

    void saveForAFarmNotStoredWritesNothing()
    {
        addHerd();
        // The farm is looked up even though the caller supplies a payload, and the save fails with
        // the same message as a preview. The count below shows that no row was left behind.
        const QString message = test::failureOf<StateError>(m_repository->saveOeda(
            QStringLiteral("ana"), QStringLiteral("nowhere"), QStringLiteral("R"), Json::object(), localAt(2025, 6, 30)));
        QCOMPARE(message, QStringLiteral("Fazenda não encontrada localmente."));
        QCOMPARE(storedReports(), qint64(0));
    }

    void savedListIsLiveNewestFirst()
    {
        addHerd();
        auto *saved = m_repository->watchSaved(this);
        QList<QStringList> names;
        // The listener appends to "names", a local of this function, so the query is deleted at
        // the end, before that list goes out of scope.
        saved->listen([&](const RowSequence<SavedReportRow> &rows) {
            QStringList list;
            for (const SavedReportRow &row : rows)
                list << row.name;
            names << list;
        });
        // The first list arrives during listen() itself, before the event loop runs, and it is
        // empty because addHerd() stores no reports.
        QCOMPARE(names, QList<QStringList>{QStringList()});

        const Json payload = m_repository->previewOeda(QStringLiteral("F"), localAt(2025, 6, 30));
        test::runTask(m_repository->saveOeda("ana", "F", "primeiro", payload, localAt(2025, 6, 30)));
        // Moves the clock so that each report gets a creation time of its own; with equal times
        // the order of the list would not be settled by age.
        m_fixture->clock().advanceSecs(60);
        // Stored for the other farm, so the list below also shows that watchSaved() is not limited
        // to one farm.
        const SavedReportRow second = test::runTask(m_repository->saveOeda("ana", "G", "segundo", payload, localAt(2025, 6, 30)));
        m_fixture->clock().advanceSecs(60);
        test::runTask(m_repository->saveOeda("ana", "F", "terceiro", payload, localAt(2025, 6, 30)));
        // Later lists may arrive only after some turns of the event loop, so the check is repeated
        // until it holds. Looking at the last list alone allows for lists delivered in between.
        QTRY_COMPARE(names.last(), QStringList({"terceiro", "segundo", "primeiro"}));

        test::runTask(m_repository->remove(second.id));
        QTRY_COMPARE(names.last(), QStringList({"terceiro", "primeiro"}));
        QCOMPARE(m_repository->get(second.id), std::nullopt);
        test::runTask(m_repository->remove(second.id)); // gone already: nothing happens
        QCOMPARE(storedReports(), qint64(2));
        delete saved;
    }

    void writesWaitForAPullsCommit_data()
    {
        QTest::addColumn<bool>("save"); // else delete
        QTest::newRow("save") << true;
        QTest::newRow("delete") << false;
    }

    void writesWaitForAPullsCommit()
    {
        QFETCH(bool, save);
        addHerd();
        const Json payload = m_repository->previewOeda(QStringLiteral("F"), localAt(2025, 6, 30));
        // Saved before the transaction is opened, so the delete case has something to remove and
        // both cases start from one stored report.
        const SavedReportRow existing = test::runTask(m_repository->saveOeda("ana", "F", "R", payload, localAt(2025, 6, 30)));

        // A pull's transaction, open over several event-loop turns until released.
        bool released = false;
        int slices = 0;
        // The callback returns true while there is more to do, so the transaction stays open until
        // "released" is set. It holds references to both locals, which have to outlive the task.
        QCoro::Task<> pull = m_db->transactionInSlices(
            [&] {
                ++slices;
                return !released;
            },
            std::chrono::microseconds(0));
        // Started while the pull's transaction is open and not awaited yet. The task is kept in a
        // variable so that it can be finished after the release.
        QCoro::Task<> write = save ? discard(m_repository->saveOeda("ana", "F", "R2", payload, localAt(2025, 6, 30)))
                                   : m_repository->remove(existing.id);
        // Lets the event loop turn until the callback has run more than five times. The pending
        // write has then had several chances to slip in, which gives the count below its meaning.
        QTRY_VERIFY(slices > 5);
        QCOMPARE(storedReports(), qint64(1)); // nothing written into the open transaction

        // The release comes before either task is waited for: the write waits for the pull, and
        // the pull does not end while this is false.
        released = true;
        test::runTask(std::move(pull));
        test::runTask(std::move(write));
        // The write does take place once the pull is done: one report plus the new one gives 2,
        // and one report less the removed one gives 0.
        QCOMPARE(storedReports(), save ? qint64(2) : qint64(0));
    }

    void decodePayloadGivesAnObjectOrEmpty_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("object in its key order") << R"({"title":"T","brackets":[],"farm_id":"F"})"
                                                 << R"({"title":"T","brackets":[],"farm_id":"F"})";
        // Valid JSON that is not an object gives an empty object, just as text that cannot be
        // parsed does further down. Neither case throws, so a caller can look up keys in the
        // result either way.
        QTest::newRow("list") << "[1,2]" << "{}";
        QTest::newRow("number") << "42" << "{}";
        QTest::newRow("text") << R"("x")" << "{}";
        QTest::newRow("null") << "null" << "{}";
        QTest::newRow("not JSON") << "oeda" << "{}";
        QTest::newRow("cut short") << R"({"title":"T")" << "{}";
        QTest::newRow("empty") << "" << "{}";
    }

    void decodePayloadGivesAnObjectOrEmpty()
    {
        QFETCH(QString, stored);
        QFETCH(QString, decoded);
        SavedReportRow row;
        row.payloadJson = stored;
        // decodePayload() is static and needs nothing but the row, so no report has to be stored.
        // The first row of the table also checks that decoding keeps the order of the keys.
        QCOMPARE(dumped(ReportsRepository::decodePayload(row)), decoded);
    }
};

// Runs with a QCoreApplication and no GUI; the tasks and the QTRY checks need its event loop. The
// moc file included below is required because the Q_OBJECT class is declared in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestReports)
#include "tst_reports.moc"
