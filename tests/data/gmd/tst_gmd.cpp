/*
 * Checks the weight-gain projection for cattle at two levels: table-driven tests of the pure
 * functions, then GmdService reading a scratch SQLite file. The pure tests follow the calculation
 * in order: season settings, weight points, segments between points, their average over the last
 * year, the blend with the seasonal model, and last the projected weights, band and lot means.
 * Expected numbers are literals or are recomputed in the test. The time zone is set once for the
 * whole run, while the database, its directory and the fixed clock are made anew for every test
 * row, so rows share no data. The service tests store rows through small helpers and read back
 * whole projections.
 */
#include "data/db/app_database.h"
#include "data/gmd/gmd_projection.h"
#include "data/gmd/gmd_service.h"
#include "data/gmd/season_config.h"
#include "support/fixed_clock.h"
#include "support/run_task.h"
#include "support/schema_template.h"
#include "support/temp_data_root.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>

using namespace bovira;
using namespace bovira::db;
using namespace bovira::gmd;

namespace {

using OptText = std::optional<QString>;
using OptReal = std::optional<double>;

// The projection works on local calendar dates; the tests run in a zone that
// kept daylight-saving time until 2019.
constexpr const char *kZone = "America/Sao_Paulo";

// Text that is no ISO date gives an invalid QDate and no error, so a typing mistake in a table
// shows up as a failed comparison, not as a crash.
QDate date(const char *text)
{
    return QDate::fromString(QLatin1String(text), Qt::ISODate);
}

// Local noon (or another hour) of a calendar date, as the stored instant.
QDateTime localAt(const char *text, int hour = 12)
{
    // The hour is read in the process's zone at the time of the call, so this gives the intended
    // instant only once initTestCase() has set the zone. At UTC-3, noon on 2024-07-15 becomes
    // 15:00 UTC.
    return QDateTime(date(text), QTime(hour, 0), Qt::LocalTime).toUTC();
}

// The id is made from animal, day and hour, so 16:00 on 2024-05-01 for A gives "A-2024-05-0116".
// The weight is not part of it: two weighings of one animal on one day need different hours to
// have different ids.
WeightRecordRow weighing(const QString &cattleId, const char *day, double kg, int hour = 12)
{
    return WeightRecordRow{.id = cattleId + QLatin1Char('-') + QLatin1String(day) + QString::number(hour),
                           .cattleId = cattleId,
                           .weightKg = kg,
                           .recordedAt = localAt(day, hour)};
}

// Weights, acquisition data and update time stay unset; a test that needs them fills them in on
// the returned row. For lot and paddock, std::nullopt and an empty string are different inputs,
// and several tests depend on that difference.
CattleRow animal(const QString &id, const OptText &lot = std::nullopt, const OptText &paddock = std::nullopt)
{
    return CattleRow{.id = id, .farmId = QStringLiteral("F1"), .uid = id.toUpper(), .status = QStringLiteral("active"),
                     .currentPaddockId = paddock, .mapLotId = lot};
}

// The id comes from the status alone, so two programmes with the same status share an id. That
// does no harm in the lists handed to the pure functions, but such rows could not be stored side
// by side.
LotSupplementProgramRow programme(const QString &status, const QString &startedOn, const OptText &lot,
                                  const OptText &paddock = std::nullopt)
{
    return LotSupplementProgramRow{.id = QStringLiteral("P-") + status, .farmId = QStringLiteral("F1"),
                                   .productId = QStringLiteral("sal"), .mapLotId = lot, .paddockId = paddock,
                                   .status = status, .startedOn = startedOn};
}

// The state is the one value that varies, because the season months are derived from it when the
// farm has no season row of its own.
FarmRow farm(const QString &state)
{
    return FarmRow{.id = QStringLiteral("F1"), .name = QStringLiteral("Boa Vista"), .state = state};
}

// Turns the points into one line such as "2024-03-01 300 weight_record", so one comparison covers
// dates, weights, origins, order and duplicates. QString::number keeps six significant digits
// here. The animal's id is left out, so a test that cares about it compares it separately.
QString describe(const QList<WeightPoint> &points)
{
    QStringList parts;
    for (const WeightPoint &point : points)
        parts << point.date.toString(Qt::ISODate) + QLatin1Char(' ') + QString::number(point.kg) + QLatin1Char(' ')
                     + point.origin;
    return parts.join(QStringLiteral(", "));
}

// Writes "date=mean" pairs in list order. A mean of 246.67 fits within the six significant digits
// of QString::number, so the two decimals are compared as they are.
QString describe(const QList<GmdLotMean> &means)
{
    QStringList parts;
    for (const GmdLotMean &mean : means)
        parts << mean.date.toString(Qt::ISODate) + QLatin1Char('=') + QString::number(mean.mean);
    return parts.join(QStringLiteral(", "));
}

} // namespace

// Qt Test calls a slot ending in _data once, before init() of that test's first row, and then runs
// init(), the test and cleanup() for each row. A _data slot must therefore not touch m_db or
// m_clock, which are empty at that time; it can use localAt(), as the zone is already set.
class TestGmd : public QObject
{
    Q_OBJECT

private:
    // The directory that holds the database file; it has to exist for as long as m_db does.
    std::unique_ptr<test::TempDataRoot> m_root;
    // Shared, because each GmdService under test is constructed from the same pointer.
    std::shared_ptr<AppDatabase> m_db;
    // While this object exists, Clock::current() gives its time, so "today" is the same on every
    // run. Tests move it with set().
    std::unique_ptr<test::FixedClock> m_clock;

    // The service gives no projection for an animal whose farm is not stored, so service tests
    // that expect a projection call this for the animal's farm.
    void addFarm(const QString &id, const QString &state)
    {
        m_db->upsertFarm(FarmsCompanion{.id = id, .name = QStringLiteral("Fazenda ") + id, .state = state});
    }

    // The update time is fixed at 1 July 2024, so a current weight that becomes a point is dated
    // 2024-07-01. An empty lot id is passed on as an empty string, not turned into a missing one.
    void addAnimal(const QString &id, const OptText &lot, const OptText &paddock, double currentKg = 0,
                   const QString &status = QStringLiteral("active"), const QString &farmId = QStringLiteral("F1"))
    {
        CattleCompanion row{.id = id, .farmId = farmId, .uid = id.toUpper(), .status = status,
                            .currentPaddockId = paddock, .mapLotId = lot,
                            .updatedAt = std::optional(localAt("2024-07-01"))};
        // With the default of 0 the field stays unset in the row to be written, which means "no
        // current weight" and not a stored weight of 0 kg.
        if (currentKg > 0)
            row.currentWeightKg = std::optional(currentKg);
        m_db->upsertCattle(row);
    }

    // Goes through weighing() to get the same id scheme, so a second call with the same animal,
    // day and hour would carry the id of the first and not be a further weighing.
    void addWeighing(const QString &cattleId, const char *day, double kg, int hour = 12)
    {
        const WeightRecordRow w = weighing(cattleId, day, kg, hour);
        m_db->upsertWeightRecord(
            WeightRecordsCompanion{.id = w.id, .cattleId = w.cattleId, .weightKg = w.weightKg, .recordedAt = w.recordedAt});
    }

    // Reads the stored row first and dereferences it unchecked, so the animal must have been
    // added. Every call makes its own service, so nothing read by an earlier call can influence
    // the result; the test of repeated calls keeps one service instead.
    std::optional<GmdProjection> forCattle(const QString &id)
    {
        GmdService service(m_db);
        return test::runTask(service.forCattle(*m_db->getCattle(id)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The zone has to be in place before the first local conversion, and tzset() makes the C
        // library read the variable again. Without it, the dates would depend on the machine the
        // tests run on.
        qputenv("TZ", kZone);
        tzset();
        // Proves that the zone data was really found: December 2018 falls in daylight-saving time,
        // so the offset is -2 hours, or -7200 seconds. A system that lacks the zone and falls back
        // to UTC would give 0. A failure here stops the run before any test, instead of letting
        // many date tests fail for an unclear reason.
        QCOMPARE(QDateTime(QDate(2018, 12, 1), QTime(12, 0), Qt::LocalTime).offsetFromUtc(), -2 * 3600);
    }

    void init()
    {
        // The directory comes first because the database path is built from it.
        m_root = std::make_unique<test::TempDataRoot>();
        // A scratch file: its many small writes need not wait for the disk.
        // It is made at the first read or write, which the tables of pure
        // functions never do.
        m_db = std::make_shared<test::ScratchDatabase>(m_root->filePath(QStringLiteral("gmd.sqlite")),
                                                       test::ScratchDatabase::Journal::InMemory);
        // 15 July 2024, 12:00 local: dry season in Goiás.
        m_clock = std::make_unique<test::FixedClock>(localAt("2024-07-15"));
    }

    void cleanup()
    {
        // Taken down in the reverse order of init(): the database must let go of its file before
        // the directory around it is removed. Services made inside a test are local to it, so they
        // have already given up their share of the database by now.
        m_clock.reset();
        m_db.reset();
        m_root.reset();
    }

    // --- season settings -------------------------------------------------------

    void dryMonthsByState_data()
    {
        // The start and end months both belong to the dry season, and a start greater than the end
        // means that it runs over the year end, as 10 to 3 does for RR. The table has the 27 state
        // codes, then an unknown code and an empty one, which both get 5 to 9.
        QTest::addColumn<QString>("uf");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        const struct
        {
            const char *uf;
            int start, end;
        } table[] = {{"GO", 5, 9},  {"MT", 5, 9},  {"MS", 5, 9},  {"DF", 5, 9},  {"MG", 5, 9},  {"SP", 5, 9},
                     {"ES", 5, 9},  {"RJ", 5, 9},  {"RR", 10, 3}, {"PR", 6, 8},  {"SC", 6, 8},  {"RS", 6, 8},
                     {"BA", 5, 10}, {"SE", 5, 10}, {"AL", 5, 10}, {"PE", 5, 10}, {"PB", 5, 10}, {"RN", 5, 10},
                     {"CE", 6, 12}, {"PI", 6, 11}, {"MA", 6, 11}, {"TO", 5, 9},  {"PA", 6, 11}, {"AM", 6, 10},
                     {"AC", 5, 9},  {"RO", 5, 9},  {"AP", 7, 11}, {"XX", 5, 9},  {"", 5, 9}};
        // The empty code gets a readable row name, so that a failure can be told apart in the
        // output.
        for (const auto &row : table)
            QTest::newRow(*row.uf ? row.uf : "empty") << QString::fromLatin1(row.uf) << row.start << row.end;
    }

    // The codes given here are already in upper case and without blanks. How a state typed as " go
    // " is brought to that form is covered by the rows of resolveSeasonConfig.
    void dryMonthsByState()
    {
        QFETCH(QString, uf);
        QFETCH(int, start);
        QFETCH(int, end);
        QCOMPARE(dryMonthsForUf(uf), (DryMonths{start, end}));
    }

    // The rows fix the order of precedence: the farm's own row if it is present and has its
    // months, then the state, then the default. configSource tells which of them was used: "farm",
    // "uf" or "default".
    void resolveSeasonConfig_data()
    {
        QTest::addColumn<OptText>("state");
        QTest::addColumn<bool>("hasRow");
        QTest::addColumn<FarmSeasonValues>("row");
        QTest::addColumn<SeasonConfig>("expected");

        // Starts from a default SeasonConfig and changes just the months, the source and the
        // state. A row built with it therefore also expects the default base gains and trough
        // factors to be left as they are.
        const auto config = [](int start, int end, const char *source, const char *uf) {
            SeasonConfig c;
            c.dryStartMonth = start;
            c.dryEndMonth = end;
            c.configSource = QString::fromLatin1(source);
            c.uf = QString::fromLatin1(uf);
            return c;
        };
        // The values stand in this order: start month, end month, dry gain, wet gain, then the
        // factors for active, paused and no programme. They are matched one by one in fromRow
        // below.
        FarmSeasonValues own{11, 4, 0.2, 0.5, 1.4, 1.1, 0.9};
        // The state is still reported as GO although the months come from the farm's row: uf says
        // where the farm is, not where the settings came from.
        SeasonConfig fromRow = config(11, 4, "farm", "GO");
        fromRow.baseGmdDry = 0.2;
        fromRow.baseGmdWet = 0.5;
        fromRow.cochoFactorActive = 1.4;
        fromRow.cochoFactorPaused = 1.1;
        fromRow.cochoFactorNone = 0.9;

        // Blanks are trimmed and letters raised to upper case before the lookup, so " go " finds
        // the months of GO and is reported as "GO".
        QTest::newRow("state typed with blanks") << OptText(" go ") << false << FarmSeasonValues{}
                                                 << config(5, 9, "uf", "GO");
        // An unknown but non-empty state still counts as source "uf", although its months equal
        // the default ones. Just an empty or missing state gives "default", as the next two rows
        // show.
        QTest::newRow("state not in the table") << OptText("XX") << false << FarmSeasonValues{}
                                                << config(5, 9, "uf", "XX");
        QTest::newRow("empty state, no row") << OptText("") << false << FarmSeasonValues{}
                                             << config(5, 9, "default", "");
        QTest::newRow("no state, no row") << OptText() << false << FarmSeasonValues{} << config(5, 9, "default", "");
        QTest::newRow("Roraima wraps the year end") << OptText("rr") << false << FarmSeasonValues{}
                                                    << config(10, 3, "uf", "RR");
        QTest::newRow("farm row") << OptText("GO") << true << own << fromRow;
        // Missing gains and factors are filled in one by one from the defaults, and the row's
        // months still count, so the source remains "farm".
        QTest::newRow("farm row without real values")
            << OptText("go") << true << FarmSeasonValues{11, 4, {}, {}, {}, {}, {}} << config(11, 4, "farm", "GO");
        // Without a start month the whole row is dropped, not only its months: the dry gain of 0.2
        // is ignored as well, and PR falls back to its own 6 to 8.
        QTest::newRow("farm row without a start month")
            << OptText("PR") << true << FarmSeasonValues{{}, 4, 0.2, {}, {}, {}, {}} << config(6, 8, "uf", "PR");
        // The flag decides, not the content: a complete set of values is ignored when hasRow is
        // false.
        QTest::newRow("values without the row flag") << OptText("PR") << false << own << config(6, 8, "uf", "PR");
    }

    void resolveSeasonConfig()
    {
        QFETCH(OptText, state);
        QFETCH(bool, hasRow);
        QFETCH(FarmSeasonValues, row);
        QFETCH(SeasonConfig, expected);
        // The qualified name is needed because this slot has the same name as the function;
        // without gmd:: the call would find the member and not compile. The same holds for the
        // other slots named after what they test.
        const SeasonConfig got = gmd::resolveSeasonConfig(state, hasRow, row);
        // Compared field by field, so that a failure names the setting that differs.
        QCOMPARE(got.dryStartMonth, expected.dryStartMonth);
        QCOMPARE(got.dryEndMonth, expected.dryEndMonth);
        QCOMPARE(got.baseGmdDry, expected.baseGmdDry);
        QCOMPARE(got.baseGmdWet, expected.baseGmdWet);
        QCOMPARE(got.cochoFactorActive, expected.cochoFactorActive);
        QCOMPARE(got.cochoFactorPaused, expected.cochoFactorPaused);
        QCOMPARE(got.cochoFactorNone, expected.cochoFactorNone);
        QCOMPARE(got.configSource, expected.configSource);
        QCOMPARE(got.uf, expected.uf);
    }

    // The other overload takes an optional database row. A stored row wins over the months of MT
    // (6 to 10 instead of 5 to 9), while std::nullopt leads back to the state, as the last line
    // checks.
    void resolveSeasonConfigFromStoredRow()
    {
        const FarmSeasonConfigRow row{.id = QStringLiteral("S1"), .farmId = QStringLiteral("F1"), .dryStartMonth = 6,
                                      .dryEndMonth = 10, .baseGmdDry = 0.1, .baseGmdWet = 0.45,
                                      .cochoFactorActive = 1.5, .cochoFactorPaused = 1.2, .cochoFactorNone = 1.0};
        const SeasonConfig config = gmd::resolveSeasonConfig(QStringLiteral("mt"), row);
        QCOMPARE(config.dryStartMonth, 6);
        QCOMPARE(config.dryEndMonth, 10);
        QCOMPARE(config.baseGmdDry, 0.1);
        QCOMPARE(config.cochoFactorActive, 1.5);
        QCOMPARE(config.configSource, QStringLiteral("farm"));
        QCOMPARE(config.uf, QStringLiteral("MT"));
        QCOMPARE(gmd::resolveSeasonConfig(QStringLiteral("mt"), std::nullopt).configSource, QStringLiteral("uf"));
    }

    // Both end months are inside the season. When the start is greater than the end, a month is
    // dry if it is at or after the start or at or before the end.
    void isDrySeason_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("month");
        QTest::addColumn<bool>("dry");
        QTest::newRow("5-9 April") << 5 << 9 << 4 << false;
        QTest::newRow("5-9 May") << 5 << 9 << 5 << true;
        QTest::newRow("5-9 September") << 5 << 9 << 9 << true;
        QTest::newRow("5-9 October") << 5 << 9 << 10 << false;
        // Runs through all twelve months for a season over the year end: 11, 12 and 1 to 4 are
        // dry, 5 to 10 are not. Testing for "between start and end" would find no month at all
        // here.
        for (int month = 1; month <= 12; ++month) {
            const bool dry = month >= 11 || month <= 4;
            QTest::addRow("11-4 month %d", month) << 11 << 4 << month << dry;
        }
        // An equal start and end mean a season of one month, not one of a whole year.
        QTest::newRow("one month, that month") << 6 << 6 << 6 << true;
        QTest::newRow("one month, the next") << 6 << 6 << 7 << false;
        QTest::newRow("10-3 January") << 10 << 3 << 1 << true;
        QTest::newRow("10-3 June") << 10 << 3 << 6 << false;
    }

    void isDrySeason()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, month);
        QFETCH(bool, dry);
        // Uses the overload for calendar dates, where no time zone comes into play; the 15th
        // merely stands for its month.
        QCOMPARE(gmd::isDrySeason(QDate(2024, month, 15), start, end), dry);
    }

    // An instant counts by its month in local time (here UTC-3).
    void isDrySeasonTakesTheLocalMonth_data()
    {
        QTest::addColumn<QDateTime>("instant");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("dry");
        const QDateTime endOfMay = QDateTime(QDate(2024, 6, 1), QTime(2, 0), Qt::UTC); // 31 May 23:00 local
        // 04:00 UTC is 01:00 on 1 June in local time, so local and UTC month agree here. Together
        // with the row before it, this puts one instant on each side of local midnight.
        const QDateTime firstOfJune = QDateTime(QDate(2024, 6, 1), QTime(4, 0), Qt::UTC);
        const QDateTime newYearsEve = QDateTime(QDate(2025, 1, 1), QTime(1, 0), Qt::UTC); // 31 Dec 22:00 local
        QTest::newRow("31 May local, June in UTC") << endOfMay << 6 << 8 << false;
        QTest::newRow("1 June local") << firstOfJune << 6 << 8 << true;
        // A season of December alone and one of January alone are asked about the same instant.
        // The first must be dry and the second not, which a lookup by UTC month would get exactly
        // the wrong way round.
        QTest::newRow("31 December local, January in UTC, season December") << newYearsEve << 12 << 12 << true;
        QTest::newRow("31 December local, January in UTC, season January") << newYearsEve << 1 << 1 << false;
    }

    void isDrySeasonTakesTheLocalMonth()
    {
        QFETCH(QDateTime, instant);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(bool, dry);
        // This is the overload for instants, which has to convert to local time before it takes
        // the month.
        QCOMPARE(gmd::isDrySeason(instant, start, end), dry);
    }

    void seasonAndBaseGainOfADate()
    {
        // RR has a dry season from 10 to 3, so January is dry and June is wet, the reverse of most
        // rows in the table. Without a farm row the default gains apply: 0.15 kg a day when dry
        // and 0.4 when wet. The "dry" and "wet" returned here are codes; the projection carries
        // the labels "seca" and "águas".
        const SeasonConfig config = gmd::resolveSeasonConfig(QStringLiteral("RR"), std::nullopt);
        QCOMPARE(seasonForDate(QDate(2024, 1, 10), config), QStringLiteral("dry"));
        QCOMPARE(baseGmdForDate(QDate(2024, 1, 10), config), 0.15);
        QCOMPARE(seasonForDate(QDate(2024, 6, 10), config), QStringLiteral("wet"));
        QCOMPARE(baseGmdForDate(QDate(2024, 6, 10), config), 0.4);
    }

    // --- projection pieces -------------------------------------------------------

    void rounding()
    {
        // Half away from zero, where ties to even would give 0.12 and 0.0312.
        QCOMPARE(qKg(0.125), 0.13);
        // Both inputs are exact in binary (1/8 and 1/32), so they are true ties and the result
        // depends on the rounding rule alone. A decimal such as 0.135 would already be slightly
        // off before it is rounded. The negative cases show that the rule is symmetric around
        // zero.
        QCOMPARE(qKg(-0.125), -0.13);
        QCOMPARE(qGmd(0.03125), 0.0313);
        QCOMPARE(qGmd(-0.03125), -0.0313);
        // The value must be rounded in one step. Going through three decimals would first give
        // 412.345 and then 412.35.
        QCOMPARE(qKg(412.3449), 412.34);
    }

    // Text without an offset keeps the date as written. Text with Z or an offset is converted to
    // UTC and takes the date there, not the local one: 23:00 at -03:00 is 02:00 UTC on the next
    // day, hence 11 January.
    void parseCalendarDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("expected"); // invalid: none
        QTest::newRow("stored form") << "2024-01-10" << date("2024-01-10");
        QTest::newRow("local time") << "2024-01-10T23:30:00" << date("2024-01-10");
        QTest::newRow("UTC time, the previous evening locally") << "2024-01-10T01:00:00Z" << date("2024-01-10");
        QTest::newRow("offset time, the next day in UTC") << "2024-01-10T23:00:00-03:00" << date("2024-01-11");
        QTest::newRow("blank between date and time") << "2024-01-10 08:00" << date("2024-01-10");
        // An impossible day is rejected; it does not roll over into March.
        QTest::newRow("no real day") << "2024-02-31" << QDate();
        QTest::newRow("words") << "logo" << QDate();
        QTest::newRow("empty") << "" << QDate();
    }

    void parseCalendarDate()
    {
        QFETCH(QString, text);
        QFETCH(QDate, expected);
        const std::optional<QDate> parsed = gmd::parseCalendarDate(text);
        // The two checks belong together. The first treats "nothing parsed" and "an invalid date"
        // alike, so the second makes sure that unreadable text gives an empty optional and not one
        // that holds an invalid date.
        QCOMPARE(parsed.value_or(QDate()), expected);
        QCOMPARE(parsed.has_value(), expected.isValid());
    }

    // The rules behind the rows: weighings above 0 kg are points in order of time; the current
    // weight is used when there is no such weighing; the acquisition weight is added when its date
    // can be read, its weight is above 0 and no other point has that date.
    void officialPoints_data()
    {
        QTest::addColumn<QList<WeightRecordRow>>("weighings");
        QTest::addColumn<OptReal>("currentKg");
        QTest::addColumn<bool>("updated");
        QTest::addColumn<OptText>("acquisitionDate");
        QTest::addColumn<OptReal>("acquisitionKg");
        QTest::addColumn<QString>("expected");

        const QString a = QStringLiteral("A");
        QTest::newRow("nothing") << QList<WeightRecordRow>{} << OptReal() << true << OptText() << OptReal() << "";
        // The weighings are given newest first and must come out oldest first. The current weight
        // of 999 has to vanish, because there are real weighings.
        QTest::newRow("weighings by date")
            << QList<WeightRecordRow>{weighing(a, "2024-05-01", 320), weighing(a, "2024-03-01", 300)} << OptReal(999.0)
            << true << OptText() << OptReal() << "2024-03-01 300 weight_record, 2024-05-01 320 weight_record";
        QTest::newRow("a 0 kg weighing is no point")
            << QList<WeightRecordRow>{weighing(a, "2024-03-01", 0), weighing(a, "2024-05-01", 320)} << OptReal()
            << true << OptText() << OptReal() << "2024-05-01 320 weight_record";
        // A weighing of 0 kg does not stand in the way of the current weight: what matters is
        // whether a weighing above 0 exists, not whether the list is empty.
        QTest::newRow("current weight without weighings above 0")
            << QList<WeightRecordRow>{weighing(a, "2024-03-01", 0)} << OptReal(250.0) << true << OptText()
            << OptReal() << "2024-07-01 250 current_weight";
        QTest::newRow("current weight of 0") << QList<WeightRecordRow>{} << OptReal(0.0) << true << OptText()
                                             << OptReal() << "";
        // With no update time, the point gets the local date of the instant passed as "now", which
        // is the fixed clock's 15 July.
        QTest::newRow("current weight without update time, dated today")
            << QList<WeightRecordRow>{} << OptReal(250.0) << false << OptText() << OptReal()
            << "2024-07-15 250 current_weight";
        // On a shared date the weighing is kept and the acquisition dropped. The next row shows
        // the same for the current weight, so the acquisition gives way in both cases.
        QTest::newRow("acquisition on a weighing's date")
            << QList<WeightRecordRow>{weighing(a, "2024-03-01", 300)} << OptReal() << true << OptText("2024-03-01")
            << OptReal(280.0) << "2024-03-01 300 weight_record";
        QTest::newRow("acquisition on the current weight's date")
            << QList<WeightRecordRow>{} << OptReal(250.0) << true << OptText("2024-07-01") << OptReal(200.0)
            << "2024-07-01 250 current_weight";
        QTest::newRow("earlier acquisition comes first")
            << QList<WeightRecordRow>{weighing(a, "2024-03-01", 300), weighing(a, "2024-05-01", 320)} << OptReal()
            << true << OptText("2024-01-10") << OptReal(250.0)
            << "2024-01-10 250 acquisition, 2024-03-01 300 weight_record, 2024-05-01 320 weight_record";
        // The acquisition is sorted in by date and not simply put in front, so it can split the
        // stretch between two weighings.
        QTest::newRow("acquisition between weighings")
            << QList<WeightRecordRow>{weighing(a, "2024-03-01", 300), weighing(a, "2024-05-01", 320)} << OptReal()
            << true << OptText("2024-04-01") << OptReal(310.0)
            << "2024-03-01 300 weight_record, 2024-04-01 310 acquisition, 2024-05-01 320 weight_record";
        QTest::newRow("acquisition date with a time")
            << QList<WeightRecordRow>{} << OptReal() << true << OptText("2024-01-10T08:00:00") << OptReal(250.0)
            << "2024-01-10 250 acquisition";
        // A date that cannot be read costs just this point; the call itself does not fail.
        QTest::newRow("unreadable acquisition date") << QList<WeightRecordRow>{} << OptReal() << true
                                                     << OptText("ontem") << OptReal(250.0) << "";
        QTest::newRow("empty acquisition date") << QList<WeightRecordRow>{} << OptReal() << true << OptText("")
                                                << OptReal(250.0) << "";
        QTest::newRow("acquisition weight of 0") << QList<WeightRecordRow>{} << OptReal() << true
                                                 << OptText("2024-01-10") << OptReal(0.0) << "";
        // Two weighings of one day: both are points, the later one by time last.
        QTest::newRow("two weighings of one day")
            << QList<WeightRecordRow>{weighing(a, "2024-05-01", 331, 16), weighing(a, "2024-05-01", 330, 9)}
            << OptReal() << true << OptText() << OptReal()
            << "2024-05-01 330 weight_record, 2024-05-01 331 weight_record";
    }

    void officialPoints()
    {
        QFETCH(QList<WeightRecordRow>, weighings);
        QFETCH(OptReal, currentKg);
        QFETCH(bool, updated);
        QFETCH(OptText, acquisitionDate);
        QFETCH(OptReal, acquisitionKg);
        QFETCH(QString, expected);
        CattleRow row = animal(QStringLiteral("A"));
        row.currentWeightKg = currentKg;
        // The row is stamped 23:00 local time, yet the expected point is dated 2024-07-01. This
        // shows that the current weight is dated by the local day and not by the UTC one, which
        // would be 2 July.
        if (updated)
            row.updatedAt = localAt("2024-07-01", 23); // 02:00 UTC the next day
        row.acquisitionDate = acquisitionDate;
        row.acquisitionWeightKg = acquisitionKg;
        const QList<WeightPoint> points = gmd::officialPoints(row, weighings, Clock::current().nowUtc());
        QCOMPARE(describe(points), expected);
        // describe() leaves the animal out, so the owner of each point is checked here.
        for (const WeightPoint &point : points)
            QCOMPARE(point.cattleId, QStringLiteral("A"));
    }

    // A segment holds its end date, its days and its gain per day; the result holds the number of
    // segments counted, their days and the average gain, which is empty when none counts.
    void realizedGain_data()
    {
        QTest::addColumn<QList<WeightPoint>>("points");
        QTest::addColumn<QList<GmdSegment>>("segments");
        QTest::addColumn<RealizedGain>("realised");

        // Builds a point of animal A. The origin is the same for every point, as these rows vary
        // just dates and weights.
        const auto p = [](const char *day, double kg) {
            return WeightPoint{date(day), kg, QStringLiteral("weight_record"), QStringLiteral("A")};
        };
        QTest::newRow("one point") << QList<WeightPoint>{p("2024-05-01", 300)} << QList<GmdSegment>{}
                                   << RealizedGain{0, 0, std::nullopt};
        // Two points on one date are zero days apart, and a gain per day would mean dividing by
        // zero, so such a pair makes no segment.
        QTest::newRow("same date, no segment")
            << QList<WeightPoint>{p("2024-05-01", 300), p("2024-05-01", 310)} << QList<GmdSegment>{}
            << RealizedGain{0, 0, std::nullopt};
        // The average is weighted by the days of each segment: (30 × 1.0 + 10 × 0.1) / 40 = 0.775.
        // A plain mean of the two gains would give 0.55.
        QTest::newRow("weighted by days")
            << QList<WeightPoint>{p("2024-04-01", 300), p("2024-05-01", 330), p("2024-05-11", 331)}
            << QList<GmdSegment>{{date("2024-05-01"), 30, 1.0}, {date("2024-05-11"), 10, 0.1}}
            << RealizedGain{2, 40, 0.775};
        // 1 kg in 3 days is stored as 0.3333. The average is then made from rounded segment gains,
        // so it shows the same four decimals.
        QTest::newRow("segment gains to 4 decimals")
            << QList<WeightPoint>{p("2024-04-01", 300), p("2024-04-04", 301)}
            << QList<GmdSegment>{{date("2024-04-04"), 3, 0.3333}} << RealizedGain{1, 3, 0.3333};
        // Cut-off: today (2024-07-15) minus 365 days is 2023-07-16.
        QTest::newRow("a segment ending before the last year does not count")
            << QList<WeightPoint>{p("2023-06-01", 200), p("2023-07-15", 244), p("2024-07-01", 300)}
            << QList<GmdSegment>{{date("2023-07-15"), 44, 1.0}, {date("2024-07-01"), 352, 0.1591}}
            << RealizedGain{1, 352, 0.1591};
        // The end date alone decides. The segment starts on 2023-06-01, well before the cut-off,
        // but it ends on it, so its 45 days count in full and are not cut to the part inside the
        // year.
        QTest::newRow("a segment ending on the cut-off counts with all its days")
            << QList<WeightPoint>{p("2023-06-01", 200), p("2023-07-16", 245)}
            << QList<GmdSegment>{{date("2023-07-16"), 45, 1.0}} << RealizedGain{1, 45, 1.0};
    }

    void realizedGain()
    {
        QFETCH(QList<WeightPoint>, points);
        QFETCH(QList<GmdSegment>, segments);
        QFETCH(RealizedGain, realised);
        // Two steps: realizedSegments() keeps every segment whatever its age, and the limit of one
        // year is applied afterwards in averageRealized(), which needs to be told today's date.
        // This is why a row can list two segments and count one.
        const QList<GmdSegment> got = realizedSegments(points);
        QCOMPARE(got, segments);
        QCOMPARE(averageRealized(got, date("2024-07-15")), realised);
    }

    // The days of a segment are calendar days: a month across the start of
    // daylight-saving time (4 November 2018 here) has 30 of them, although its
    // local midnights are one hour short of 30 × 24 hours apart.
    void segmentDaysAreCalendarDays()
    {
        // Moves "now" from 2024 to a day after both weighings.
        m_clock->set(localAt("2018-12-01"));
        const QList<WeightRecordRow> weighings{weighing(QStringLiteral("A"), "2018-10-20", 300),
                                               weighing(QStringLiteral("A"), "2018-11-19", 330)};
        const QList<WeightPoint> points = gmd::officialPoints(animal(QStringLiteral("A")), weighings,
                                                              Clock::current().nowUtc());
        // From noon on 20 October to noon on 19 November there are 29 days and 23 hours. Counting
        // whole blocks of 24 hours would give 29 days and a gain of 1.0345 instead of 30 days and
        // 1.0.
        QCOMPARE(realizedSegments(points), (QList<GmdSegment>{{date("2018-11-19"), 30, 1.0}}));
    }

    // A programme counts when its status is active or paused, it has started, its lot is the
    // animal's lot, and its paddock does not contradict the animal's. Among those that count, an
    // active one wins over a paused one.
    void cochoRegime_data()
    {
        QTest::addColumn<CattleRow>("cattle");
        QTest::addColumn<QList<LotSupplementProgramRow>>("programmes");
        QTest::addColumn<CochoRegime>("regime");

        const CattleRow inLot = animal(QStringLiteral("A"), QStringLiteral("L1"), QStringLiteral("P1"));
        const CattleRow noLot = animal(QStringLiteral("A"), std::nullopt, QStringLiteral("P1"));
        // QString() gives an optional that holds an empty string, unlike the std::nullopt of
        // noLot. Both forms have to be treated as "no map lot".
        const CattleRow emptyLot = animal(QStringLiteral("A"), QString(), QStringLiteral("P1"));
        const CattleRow noPaddock = animal(QStringLiteral("A"), QStringLiteral("L1"));
        const QString started = QStringLiteral("2024-07-01");
        using Programmes = QList<LotSupplementProgramRow>;

        QTest::newRow("no programme") << inLot << Programmes{} << CochoRegime::NoProgramme;
        QTest::newRow("active for the lot") << inLot << Programmes{programme("active", started, "L1")}
                                            << CochoRegime::Active;
        QTest::newRow("paused for the lot") << inLot << Programmes{programme("paused", started, "L1")}
                                            << CochoRegime::Paused;
        // The paused programme is listed first, so taking the first match would give the wrong
        // regime.
        QTest::newRow("paused and active") << inLot
                                           << Programmes{programme("paused", started, "L1"),
                                                         programme("active", started, "L1")}
                                           << CochoRegime::Active;
        QTest::newRow("other status") << inLot << Programmes{programme("ended", started, "L1")}
                                      << CochoRegime::NoProgramme;
        QTest::newRow("another lot") << inLot << Programmes{programme("active", started, "L2")}
                                     << CochoRegime::NoProgramme;
        // The start day itself is included, and the next row, one day later, is not. Both are
        // measured against 2024-07-15, the date handed in by the test, not against the clock.
        QTest::newRow("starts today") << inLot << Programmes{programme("active", "2024-07-15", "L1")}
                                      << CochoRegime::Active;
        QTest::newRow("starts tomorrow") << inLot << Programmes{programme("active", "2024-07-16", "L1")}
                                         << CochoRegime::NoProgramme;
        // A start date that cannot be read does not switch a programme off; it is treated as
        // already running.
        QTest::newRow("unreadable start") << inLot << Programmes{programme("active", "logo", "L1")}
                                          << CochoRegime::Active;
        // A programme without a lot is not one for the whole farm: it reaches animals that have no
        // lot themselves, as the next rows show, and not those in L1.
        QTest::newRow("programme without lot, animal in a lot")
            << inLot << Programmes{programme("active", started, std::nullopt)} << CochoRegime::NoProgramme;
        QTest::newRow("programme without lot, animal without") << noLot
                                                               << Programmes{programme("active", started, std::nullopt)}
                                                               << CochoRegime::Active;
        QTest::newRow("programme with empty lot, animal without")
            << noLot << Programmes{programme("active", started, QString())} << CochoRegime::Active;
        // An empty map lot is the paddock's default lot, as none is.
        QTest::newRow("programme without lot, animal with empty lot")
            << emptyLot << Programmes{programme("active", started, std::nullopt)} << CochoRegime::Active;
        QTest::newRow("paddock matches") << inLot << Programmes{programme("active", started, "L1", "P1")}
                                         << CochoRegime::Active;
        // Paddocks are compared when both sides name one. Here P1 and P2 contradict each other; in
        // the next two rows one side is empty or missing, and the programme applies.
        QTest::newRow("paddock differs") << inLot << Programmes{programme("active", started, "L1", "P2")}
                                         << CochoRegime::NoProgramme;
        QTest::newRow("programme paddock empty") << inLot << Programmes{programme("active", started, "L1", "")}
                                                 << CochoRegime::Active;
        QTest::newRow("animal without paddock")
            << noPaddock << Programmes{programme("active", started, "L1", "P2")} << CochoRegime::Active;
    }

    void cochoRegime()
    {
        QFETCH(CattleRow, cattle);
        QFETCH(QList<LotSupplementProgramRow>, programmes);
        QFETCH(CochoRegime, regime);
        QCOMPARE(gmd::cochoRegime(date("2024-07-15"), cattle, programmes), regime);
    }

    // The three factors differ from each other, so a regime that picks its neighbour's factor
    // would be noticed. The labels are the texts that end up in the projection.
    void cochoFactorsAndLabels()
    {
        SeasonConfig config;
        config.cochoFactorActive = 1.5;
        config.cochoFactorPaused = 1.2;
        config.cochoFactorNone = 0.9;
        QCOMPARE(cochoFactor(CochoRegime::Active, config), 1.5);
        QCOMPARE(cochoFactor(CochoRegime::Paused, config), 1.2);
        QCOMPARE(cochoFactor(CochoRegime::NoProgramme, config), 0.9);
        QCOMPARE(cochoLabel(CochoRegime::Active), QStringLiteral("cocho ativo"));
        QCOMPARE(cochoLabel(CochoRegime::Paused), QStringLiteral("cocho pausado"));
        QCOMPARE(cochoLabel(CochoRegime::NoProgramme), QStringLiteral("sem cocho"));
        QCOMPARE(uncertaintySigma(QStringLiteral("high")), 0.06);
        QCOMPARE(uncertaintySigma(QStringLiteral("medium")), 0.12);
        QCOMPARE(uncertaintySigma(QStringLiteral("low")), 0.2);
        // An unknown confidence is treated like "low" and so gets the widest spread.
        QCOMPARE(uncertaintySigma(QStringLiteral("?")), 0.2);
    }

    // For the date of each point, the mean takes every animal's latest weight up to that day. The
    // points supply just the dates; their weights are not used.
    void lotMeans_data()
    {
        QTest::addColumn<QList<WeightPoint>>("lot");
        QTest::addColumn<QList<WeightPoint>>("points");
        QTest::addColumn<QString>("expected");

        const auto p = [](const char *id, const char *day, double kg) {
            return WeightPoint{date(day), kg, QStringLiteral("weight_record"), QString::fromLatin1(id)};
        };
        // On 2024-04-01, A has 330 and B has 0, and the 0 counts: 330 / 2 = 165. On 2024-06-01, C
        // has joined: (330 + 0 + 410) / 3 = 246.67. The 350 of the point asked for that day
        // appears nowhere.
        const QList<WeightPoint> lot{p("A", "2024-03-01", 300), p("B", "2024-03-02", 200), p("A", "2024-04-01", 330),
                                     p("B", "2024-04-01", 0),   p("C", "2024-05-01", 410)};
        QTest::newRow("no lot") << QList<WeightPoint>{} << QList<WeightPoint>{p("A", "2024-04-01", 330)} << "";
        QTest::newRow("latest weight of each animal up to the date")
            << lot
            << QList<WeightPoint>{p("A", "2024-03-01", 300), p("A", "2024-04-01", 330), p("A", "2024-06-01", 350)}
            << "2024-03-01=300, 2024-04-01=165, 2024-06-01=246.67";
        // On 2 March, A still stands at 300 and B is at 200, so the mean is 250. On 1 January
        // nobody has been weighed yet; the entry is left out, since a mean over no animals does
        // not exist.
        QTest::newRow("a date before every weighing gets no entry")
            << lot << QList<WeightPoint>{p("A", "2024-01-01", 250), p("A", "2024-03-02", 301)}
            << "2024-03-02=250";
        QTest::newRow("two points on one date give two entries")
            << lot << QList<WeightPoint>{p("A", "2024-04-01", 330), p("A", "2024-04-01", 331)}
            << "2024-04-01=165, 2024-04-01=165";
        // Out of date order in the input: the last one in that order counts.
        QTest::newRow("the last in recorded order, not the latest date")
            << QList<WeightPoint>{p("A", "2024-04-01", 330), p("A", "2024-03-01", 300)}
            << QList<WeightPoint>{p("A", "2024-05-01", 0)} << "2024-05-01=300";
        // The result follows the order of the points asked for, so the calculation must not rely
        // on dates that only go forward.
        QTest::newRow("points out of date order")
            << lot << QList<WeightPoint>{p("A", "2024-06-01", 350), p("A", "2024-03-01", 300)}
            << "2024-06-01=246.67, 2024-03-01=300";
    }

    void lotMeans()
    {
        QFETCH(QList<WeightPoint>, lot);
        QFETCH(QList<WeightPoint>, points);
        QFETCH(QString, expected);
        QCOMPARE(describe(LotWeighings::fromPoints(lot).meansAt(points)), expected);

        // The same lot built animal by animal.
        LotWeighings built;
        // Lists the animals in the order in which they first appear, without repeats, so that each
        // is built once.
        QStringList order;
        for (const WeightPoint &point : lot) {
            if (!order.contains(point.cattleId))
                order << point.cattleId;
        }
        for (const QString &id : order) {
            // add() takes no animal id: the weights go to the animal last started. Everything for
            // one animal must therefore be added before the next startAnimal(). The inner loop
            // keeps the recorded order, which decides which weight is the latest.
            built.startAnimal();
            for (const WeightPoint &point : lot) {
                if (point.cattleId == id)
                    built.add(point.date, point.kg);
            }
        }
        // Both ways of building the lot have to agree on every row, including those with input out
        // of date order.
        QCOMPARE(describe(built.meansAt(points)), expected);
    }

    // The batch conversion of instants to local dates gives what QDateTime
    // gives, across both changes of daylight-saving time, in any order.
    void localDaysMatchQDateTime_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<int>("order"); // 0 ascending, 1 descending, 2 shuffled
        // Four days from here take in the local midnight of 4 November 2018, when the clocks go
        // forward and the day has 23 hours. The second start takes in the night of 16 to 17
        // February 2019, when they go back and the 16th has 25 hours.
        const QDateTime springForward = QDateTime(QDate(2018, 11, 2), QTime(12, 0), Qt::UTC);
        const QDateTime fallBack = QDateTime(QDate(2019, 2, 15), QTime(12, 0), Qt::UTC);
        for (int order = 0; order < 3; ++order) {
            QTest::addRow("spring forward, order %d", order) << springForward << order;
            QTest::addRow("fall back, order %d", order) << fallBack << order;
        }
    }

    void localDaysMatchQDateTime()
    {
        QFETCH(QDateTime, from);
        QFETCH(int, order);
        std::vector<qint64> instants;
        // Steps of 17 minutes give 339 instants over four days. As 17 does not divide an hour
        // evenly, the minutes shift from hour to hour, and there is an instant within 17 minutes
        // of each midnight and each clock change.
        for (qint64 secs = from.toSecsSinceEpoch(); secs < from.addDays(4).toSecsSinceEpoch(); secs += 17 * 60)
            instants.push_back(secs);
        if (order == 1)
            std::reverse(instants.begin(), instants.end());
        // The fixed seed gives the same order on each run, so a failure can be repeated.
        if (order == 2)
            std::shuffle(instants.begin(), instants.end(), std::mt19937(7));
        // One object answers for the whole sequence. Whatever it keeps from one call to the next
        // must also hold when the instants run backwards or jump about, which is what the three
        // orders test.
        LocalDays days;
        for (const qint64 secs : instants) {
            const QDateTime instant = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
            QCOMPARE(days.of(secs), day(instant));
        }
    }

    // --- the projection ------------------------------------------------------------

    void projectCattle_data()
    {
        // The gain is the model (base gain × trough factor) blended with the realised gain, plus
        // the bias. The share of the realised gain grows with the days of history: 30% at 10 and
        // 13 days, 60% from 14 to 59 days, 75% at 60. The confidence rises with it, from low over
        // medium to high.
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QList<WeightRecordRow>>("weighings");
        QTest::addColumn<QList<LotSupplementProgramRow>>("programmes");
        QTest::addColumn<double>("bias");
        QTest::addColumn<double>("gmd");
        QTest::addColumn<QString>("season");
        QTest::addColumn<QString>("cocho");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("confidence");

        const QString a = QStringLiteral("A");
        using W = QList<WeightRecordRow>;
        using Programmes = QList<LotSupplementProgramRow>;
        const QString model = QStringLiteral("modelo (estação × cocho)");
        QTest::newRow("GO in July, nothing known")
            << "2024-07-15" << "GO" << W{} << Programmes{} << 0.0 << 0.15 << "seca" << "sem cocho" << model << "low";
        QTest::newRow("GO in January") << "2024-01-15" << "GO" << W{} << Programmes{} << 0.0 << 0.4 << "águas"
                                       << "sem cocho" << model << "low";
        QTest::newRow("bias only") << "2024-07-15" << "GO" << W{} << Programmes{} << 0.05 << 0.2 << "seca"
                                   << "sem cocho" << model << "low";
        // 0.15 × 1.3 = 0.195, where 1.3 is the default factor for an active programme. The paused
        // one below gives 0.4 × 1.05 = 0.42. The start dates lie before "now" in both rows, as
        // otherwise the programme would not count.
        QTest::newRow("active programme in July")
            << "2024-07-15" << "GO" << W{} << Programmes{programme("active", "2024-01-01", "L1")} << 0.0 << 0.195
            << "seca" << "cocho ativo" << model << "low";
        QTest::newRow("paused programme in January")
            << "2024-01-15" << "GO" << W{} << Programmes{programme("paused", "2023-01-01", "L1")} << 0.0 << 0.42
            << "águas" << "cocho pausado" << model << "low";
        // The model gives 0.4 for January and the weighings show 30 kg in 30 days, so 0.4 × 0.4 +
        // 1.0 × 0.6 = 0.76.
        QTest::newRow("30 days of history: 40/60")
            << "2024-01-15" << "GO" << W{weighing(a, "2023-12-01", 300), weighing(a, "2023-12-31", 330)}
            << Programmes{} << 0.0 << 0.76 << "águas" << "sem cocho" << "modelo 40% + realizado 60%" << "medium";
        // The bias is added after the blend: 0.76 - 0.1 = 0.66. Added to the model before it, the
        // bias would be scaled by 0.4 and the result would be 0.72.
        QTest::newRow("30 days of history and a bias")
            << "2024-01-15" << "GO" << W{weighing(a, "2023-12-01", 300), weighing(a, "2023-12-31", 330)}
            << Programmes{} << -0.1 << 0.66 << "águas" << "sem cocho" << "modelo 40% + realizado 60%" << "medium";
        QTest::newRow("10 days of history: 70/30")
            << "2024-01-15" << "GO" << W{weighing(a, "2023-12-21", 300), weighing(a, "2023-12-31", 310)}
            << Programmes{} << 0.0 << 0.58 << "águas" << "sem cocho" << "modelo 70% + realizado 30%" << "low";
        // This row and the next lie on the two sides of the first limit. The realised gain is 1.0
        // in both, so the step from 0.58 to 0.76 comes from the weights alone.
        QTest::newRow("13 days of history: still 70/30")
            << "2024-01-15" << "GO" << W{weighing(a, "2023-12-18", 300), weighing(a, "2023-12-31", 313)}
            << Programmes{} << 0.0 << 0.58 << "águas" << "sem cocho" << "modelo 70% + realizado 30%" << "low";
        QTest::newRow("14 days of history: 40/60")
            << "2024-01-15" << "GO" << W{weighing(a, "2023-12-17", 300), weighing(a, "2023-12-31", 314)}
            << Programmes{} << 0.0 << 0.76 << "águas" << "sem cocho" << "modelo 40% + realizado 60%" << "medium";
        QTest::newRow("59 days of history: 40/60")
            << "2024-01-15" << "GO" << W{weighing(a, "2023-11-02", 300), weighing(a, "2023-12-31", 359)}
            << Programmes{} << 0.0 << 0.76 << "águas" << "sem cocho" << "modelo 40% + realizado 60%" << "medium";
        // 0.4 × 0.25 + 1.0 × 0.75 = 0.85. One day less, as in the row above, still gives 40/60.
        QTest::newRow("60 days of history: 25/75")
            << "2024-01-15" << "GO" << W{weighing(a, "2023-11-01", 300), weighing(a, "2023-12-31", 360)}
            << Programmes{} << 0.0 << 0.85 << "águas" << "sem cocho" << "modelo 25% + realizado 75%" << "high";
        // The weighings span 60 days, which would be enough for 25/75, but the segment ended more
        // than 365 days before 15 July 2024 and does not count.
        QTest::newRow("history older than a year: model only")
            << "2024-07-15" << "GO" << W{weighing(a, "2023-01-01", 300), weighing(a, "2023-03-02", 360)}
            << Programmes{} << 0.0 << 0.15 << "seca" << "sem cocho" << model << "low";
        // One weighing is a point to project from but makes no segment, so there is no realised
        // gain to blend in.
        QTest::newRow("a single weighing: model only")
            << "2024-07-15" << "GO" << W{weighing(a, "2024-06-25", 300)} << Programmes{} << 0.0 << 0.15 << "seca"
            << "sem cocho" << model << "low";
        QTest::newRow("Roraima in January is dry") << "2024-01-15" << "RR" << W{} << Programmes{} << 0.0 << 0.15
                                                   << "seca" << "sem cocho" << model << "low";
    }

    void projectCattle()
    {
        QFETCH(QString, now);
        QFETCH(QString, state);
        QFETCH(QList<WeightRecordRow>, weighings);
        QFETCH(QList<LotSupplementProgramRow>, programmes);
        QFETCH(double, bias);
        QFETCH(double, gmd);
        QFETCH(QString, season);
        QFETCH(QString, cocho);
        QFETCH(QString, method);
        QFETCH(QString, confidence);
        // The season follows the clock, so it is moved for each row before the projection is made;
        // init() sets it back for the next one.
        m_clock->set(localAt(now.toLatin1().constData()));
        // The animal is in lot L1 so that the programmes of the table apply to it. The season row
        // is std::nullopt, hence the source "uf" below.
        const GmdProjection projection = gmd::projectCattle(animal(QStringLiteral("A"), QStringLiteral("L1")),
                                                            farm(state), QList<WeightPoint>{}, programmes, std::nullopt, weighings, bias);
        QCOMPARE(projection.gmdKgDay, gmd);
        QCOMPARE(projection.seasonLabel, season);
        QCOMPARE(projection.cochoLabel, cocho);
        QCOMPARE(projection.method, method);
        QCOMPARE(projection.confidence, confidence);
        QCOMPARE(projection.configSource, QStringLiteral("uf"));
        QCOMPARE(projection.uf, state);
        // The sizes match because every weighing in the table is above 0 kg and the animal has
        // neither a current weight nor an acquisition.
        QCOMPARE(projection.points.size(), weighings.size());
        QCOMPARE(projection.kgAt30.has_value(), !weighings.isEmpty());
        // With a point to start from, there are 13 weekly entries, from today to 84 days ahead.
        // With none, there is no band and no projected weight, although the gain itself is still
        // given.
        QCOMPARE(projection.band.size(), weighings.isEmpty() ? 0 : 13);
        // The lot handed in is empty, so there are no means even when the animal has points of its
        // own.
        QVERIFY(projection.lotMeans.isEmpty());
    }

    void projectCattleWithTheFarmsSeasonRow()
    {
        m_clock->set(localAt("2024-01-15"));
        const FarmSeasonConfigRow row{.id = QStringLiteral("S1"), .farmId = QStringLiteral("F1"), .dryStartMonth = 11,
                                      .dryEndMonth = 4, .baseGmdDry = 0.2, .baseGmdWet = 0.5,
                                      .cochoFactorActive = 1.5, .cochoFactorPaused = 1.1, .cochoFactorNone = 0.9};
        const GmdProjection projection =
            gmd::projectCattle(animal(QStringLiteral("A")), farm(QStringLiteral("GO")), QList<WeightPoint>{}, {}, row, {}, 0.0);
        // January is wet by the months of GO but dry by the farm's 11 to 4, so the label shows
        // which months were used. The gain is then 0.2 × 0.9 = 0.18, with the row's own dry gain
        // and its factor for no programme.
        QCOMPARE(projection.seasonLabel, QStringLiteral("seca"));
        QCOMPARE(projection.gmdKgDay, 0.18);
        QCOMPARE(projection.cochoFactor, 0.9);
        QCOMPARE(projection.configSource, QStringLiteral("farm"));
    }

    // The projected weights and the band start from the last point: 20 days
    // ago here, so the band's first entry (today) is 20 days out.
    void projectedWeightsAndBand_data()
    {
        QTest::addColumn<QList<WeightRecordRow>>("weighings");
        QTest::addColumn<double>("bias");
        QTest::addColumn<double>("gmd");
        QTest::addColumn<double>("sigma");
        // Negative when the last point lies after today. It is written out in the table so that
        // the test does not work it out the way the projection does.
        QTest::addColumn<int>("daysFromLast"); // to today
        QTest::addColumn<double>("lastKg");

        const QString a = QStringLiteral("A");
        using W = QList<WeightRecordRow>;
        // Model 0.15 (GO, July); 30 days from 300 to 330: 0.15 × 0.4 + 1 × 0.6.
        QTest::newRow("medium, last point 20 days ago")
            << W{weighing(a, "2024-05-26", 300), weighing(a, "2024-06-25", 330)} << 0.0 << 0.66 << 0.12 << 20 << 330.0;
        // 60 kg lost in 60 days is -1.0 a day, and 0.15 × 0.25 - 1.0 × 0.75 = -0.7125. Sixty days
        // of history also give high confidence and with it the narrowest spread, 0.06.
        QTest::newRow("high, negative gain keeps a positive width")
            << W{weighing(a, "2024-04-26", 400), weighing(a, "2024-06-25", 340)} << 0.0 << -0.7125 << 0.06 << 20
            << 340.0;
        QTest::newRow("single point, low") << W{weighing(a, "2024-06-25", 300)} << 0.0 << 0.15 << 0.2 << 20 << 300.0;
        // The point is dated 20 July and today is the 15th. No gain may be projected backwards, so
        // the days since the last point are held at 0 until that date is reached.
        QTest::newRow("last point after today") << W{weighing(a, "2024-07-20", 300)} << 0.0 << 0.15 << 0.2 << -5
                                                << 300.0;
    }

    void projectedWeightsAndBand()
    {
        QFETCH(QList<WeightRecordRow>, weighings);
        QFETCH(double, bias);
        QFETCH(double, gmd);
        QFETCH(double, sigma);
        QFETCH(int, daysFromLast);
        QFETCH(double, lastKg);
        const GmdProjection projection = gmd::projectCattle(animal(QStringLiteral("A")), farm(QStringLiteral("GO")),
                                                            QList<WeightPoint>{}, {}, std::nullopt, weighings, bias);
        QCOMPARE(projection.gmdKgDay, gmd);
        // Counts days from the last point, not from today. With the last point 20 days ago, the
        // weight in 30 days uses 50 days: 330 + 0.66 × 50 = 363. With it 5 days ahead, it uses 25:
        // 300 + 0.15 × 25 = 303.75.
        const auto daysOut = [&](int offset) { return std::max(0, daysFromLast + offset); };
        QCOMPARE(*projection.kgAt30, qKg(lastKg + gmd * daysOut(30)));
        QCOMPARE(*projection.kgAt60, qKg(lastKg + gmd * daysOut(60)));
        QCOMPARE(*projection.kgAt90, qKg(lastKg + gmd * daysOut(90)));
        QCOMPARE(projection.band.size(), 13);
        for (int i = 0; i < 13; ++i) {
            const GmdBandEntry &entry = projection.band.at(i);
            const int w = daysOut(7 * i);
            // The mean is rounded first, and the band is laid around the rounded value. Rounding
            // just at the end could move an edge by 0.01.
            const double mean = qKg(lastKg + w * gmd);
            // The width grows with the square root of the days, on top of a fixed 0.3 kg. For 20
            // days at 0.66 and 0.12 it is 0.354 + 0.3 = 0.654, so a mean of 343.2 gives 342.55 to
            // 343.85. The absolute value matters: at -0.7125 and 104 days, a signed width would be
            // -0.136 and put low above high.
            const double half = std::abs(gmd) * sigma * std::sqrt(double(w)) + 0.3;
            QCOMPARE(entry.date, date("2024-07-15").addDays(7 * i));
            QCOMPARE(entry.mean, mean);
            QCOMPARE(entry.high, qKg(mean + half));
            QCOMPARE(entry.low, qKg(mean - half));
            QVERIFY(entry.high > entry.low);
        }
        if (daysFromLast < 0) // the first entries: w = 0 and a half-width of 0.3
            QCOMPARE(projection.band.first().high, lastKg + 0.3);
    }

    void projectionWithLotMeans()
    {
        // The lot and the animal's own weighings are separate inputs. The dates of the means come
        // from the animal's points and the weights from the lot: (300 + 280) / 2 = 290.
        const QList<WeightPoint> lot{{date("2024-06-01"), 300, QStringLiteral("weight_record"), QStringLiteral("A")},
                                     {date("2024-06-01"), 280, QStringLiteral("weight_record"), QStringLiteral("B")}};
        const QList<WeightRecordRow> own{weighing(QStringLiteral("A"), "2024-06-01", 300)};
        const GmdProjection projection = gmd::projectCattle(animal(QStringLiteral("A")), farm(QStringLiteral("GO")),
                                                            lot, {}, std::nullopt, own, 0.0);
        QCOMPARE(describe(projection.lotMeans), QStringLiteral("2024-06-01=290"));
    }

    // --- the gain service, on a database file -------------------------------------

    void forCattleWithoutLocalFarm()
    {
        // The animal is stored but farm F1 is not. That is an empty result, not a failed task.
        addAnimal(QStringLiteral("A"), std::nullopt, std::nullopt, 300);
        QCOMPARE(forCattle(QStringLiteral("A")), std::nullopt);
    }

    void forCattleWithNothingKnown()
    {
        // The farm's state alone is enough for a gain: 0.15 for GO in July. Weights, band and lot
        // means all need a point, and the animal has no weighing, no current weight and no
        // acquisition, so they stay empty.
        addFarm(QStringLiteral("F1"), QStringLiteral("GO"));
        addAnimal(QStringLiteral("A"), std::nullopt, std::nullopt);
        const std::optional<GmdProjection> projection = forCattle(QStringLiteral("A"));
        QVERIFY(projection);
        QVERIFY(projection->points.isEmpty());
        QVERIFY(projection->band.isEmpty());
        QVERIFY(projection->lotMeans.isEmpty());
        QCOMPARE(projection->kgAt90, std::nullopt);
        QCOMPARE(projection->gmdKgDay, 0.15);
        QCOMPARE(projection->uf, QStringLiteral("GO"));
    }

    // What the service reads: the animal's weighings, the farm's season row
    // and programmes, the animal's own bias, and the weighings of its lot.
    void forCattleReadsItsInputs()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("GO"));
        addFarm(QStringLiteral("F2"), QStringLiteral("GO"));
        // Sets just the months and the dry gain. The factor for a paused programme is left out, so
        // the default 1.05 has to be filled in; the 0.315 in the sum further down depends on it.
        m_db->upsertSeasonConfig(FarmSeasonConfigsCompanion{.id = QStringLiteral("S1"), .farmId = QStringLiteral("F1"),
                                                            .dryStartMonth = 6, .dryEndMonth = 8, .baseGmdDry = 0.3});
        m_db->upsertSeasonConfig(FarmSeasonConfigsCompanion{.id = QStringLiteral("S2"), .farmId = QStringLiteral("F2"),
                                                            .dryStartMonth = 1, .dryEndMonth = 1});
        m_db->upsertLotProgram(LotSupplementProgramsCompanion{.id = QStringLiteral("P1"), .farmId = QStringLiteral("F1"),
                                                              .productId = QStringLiteral("sal"),
                                                              .mapLotId = QStringLiteral("L1"),
                                                              .status = QStringLiteral("paused"),
                                                              .startedOn = QStringLiteral("2024-01-01")});
        // The same lot id on another farm, but with an active programme. If programmes were not
        // limited to the animal's farm, the label would be "cocho ativo", as an active one wins
        // over a paused one.
        m_db->upsertLotProgram(LotSupplementProgramsCompanion{.id = QStringLiteral("P2"), .farmId = QStringLiteral("F2"),
                                                              .productId = QStringLiteral("sal"),
                                                              .mapLotId = QStringLiteral("L1"),
                                                              .status = QStringLiteral("active"),
                                                              .startedOn = QStringLiteral("2024-01-01")});
        m_db->upsertGmdBias(CattleGmdBiasesCompanion{.id = QStringLiteral("B1"), .cattleId = QStringLiteral("A"),
                                                     .biasKgDay = 0.05});
        // The bias of a lot mate, large enough to be noticed: it would raise the gain by 1.0 if
        // biases were not read by animal.
        m_db->upsertGmdBias(CattleGmdBiasesCompanion{.id = QStringLiteral("B2"), .cattleId = QStringLiteral("M"),
                                                     .biasKgDay = 1.0});
        addAnimal(QStringLiteral("A"), QStringLiteral("L1"), QStringLiteral("P1"));
        addAnimal(QStringLiteral("M"), QStringLiteral("L1"), QStringLiteral("P1"));
        addAnimal(QStringLiteral("X"), QStringLiteral("L1"), QStringLiteral("P1"), 0, QStringLiteral("active"),
                  QStringLiteral("F2")); // another farm's animal in a lot of the same id
        addWeighing(QStringLiteral("A"), "2024-06-01", 300);
        addWeighing(QStringLiteral("A"), "2024-07-01", 330);
        // A's own weighing of 0 kg must not become a point. If it did, the points would end on 5
        // July and there would be a second segment with a steep loss.
        addWeighing(QStringLiteral("A"), "2024-07-05", 0);
        addWeighing(QStringLiteral("M"), "2024-06-01", 200);
        addWeighing(QStringLiteral("M"), "2024-07-01", 0);
        // Heavy enough to show up: with X in the lot, the mean for 1 June would be 466.67 instead
        // of 250.
        addWeighing(QStringLiteral("X"), "2024-06-01", 900);

        const std::optional<GmdProjection> projection = forCattle(QStringLiteral("A"));
        QVERIFY(projection);
        QCOMPARE(projection->configSource, QStringLiteral("farm"));
        QCOMPARE(projection->cochoLabel, QStringLiteral("cocho pausado"));
        // model 0.3 × 1.05 = 0.315; 30 days at 1.0: 0.315 × 0.4 + 0.6 = 0.726; bias 0.05.
        QCOMPARE(projection->gmdKgDay, 0.776);
        QCOMPARE(describe(projection->points),
                 QStringLiteral("2024-06-01 300 weight_record, 2024-07-01 330 weight_record"));
        // The mate's 0 kg weighing counts in the lot's mean; the other farm's animal does not.
        QCOMPARE(describe(projection->lotMeans), QStringLiteral("2024-06-01=250, 2024-07-01=165"));
    }

    // Lot mates share the map lot and the paddock; an empty map lot is the
    // paddock's default lot, like none. An animal that is not active (sold)
    // is projected from its own weighings with the active animals of its lot.
    void forCattleLotMates_data()
    {
        // The subject need not be counted itself: S is sold, so its 5000 kg stay out of the mean,
        // yet it still gets a projection with the mean of A and B.
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lot L1 in P1") << "A" << "2024-06-01=250";
        QTest::newRow("default lot in P1, empty id") << "D1" << "2024-06-01=150";
        QTest::newRow("default lot in P1, no id") << "D2" << "2024-06-01=150";
        QTest::newRow("sold animal of lot L1") << "S" << "2024-06-01=250";
    }

    void forCattleLotMates()
    {
        QFETCH(QString, subject);
        QFETCH(QString, expected);
        addFarm(QStringLiteral("F1"), QStringLiteral("GO"));
        // The weights are chosen so that a wrong member changes the mean: with C in the lot of A
        // and B, it would be 500 instead of 250. Everyone is weighed on the same day, so that
        // there is one date to compare.
        const auto add = [&](const char *id, const OptText &lot, const OptText &paddock, double kg,
                             const char *status = "active") {
            addAnimal(QString::fromLatin1(id), lot, paddock, 0, QString::fromLatin1(status));
            addWeighing(QString::fromLatin1(id), "2024-06-01", kg);
        };
        add("A", QStringLiteral("L1"), QStringLiteral("P1"), 300);
        add("B", QStringLiteral("L1"), QStringLiteral("P1"), 200);
        add("C", QStringLiteral("L1"), QStringLiteral("P2"), 1000); // another paddock
        add("S", QStringLiteral("L1"), QStringLiteral("P1"), 5000, "sold");
        // D1 has an empty lot id and D2 has none. Both belong to the default lot of P1, so each
        // must find the other: (100 + 200) / 2 = 150. E has no lot either but also no paddock, and
        // is not their mate.
        add("D1", QString(), QStringLiteral("P1"), 100);
        add("D2", std::nullopt, QStringLiteral("P1"), 200);
        add("E", std::nullopt, std::nullopt, 3000); // no paddock
        const std::optional<GmdProjection> projection = forCattle(subject);
        QVERIFY(projection);
        QCOMPARE(projection->points.size(), 1);
        QCOMPARE(describe(projection->lotMeans), expected);
    }

    // forLot() projects one animal for the group: the active member with the most weighings, or
    // the first of them on a tie. The members are the listed ids if there are any, otherwise the
    // animals of the lot, narrowed to the paddock if one is given.
    void forLot_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("farmId");
        QTest::addColumn<OptText>("lot");
        QTest::addColumn<OptText>("paddock");
        QTest::addColumn<QString>("representative"); // empty: none

        // Lot L1: A (P1, 2 weighings), B (P1, 5), C (P2, 5), S (sold, 9);
        // lot L2: D (P1, none), E (P1, none); the default lot in P1: G (empty
        // lot id, 1), H (no lot id, 3 of which 2 of 0 kg), I (no lot id, 2);
        // the default lot in P3: K (empty lot id, 3), L (no lot id, 2).
        QTest::newRow("farm not stored") << QStringList{} << "F9" << OptText("L1") << OptText() << "";
        QTest::newRow("no animal in the lot") << QStringList{} << "F1" << OptText("L9") << OptText() << "";
        // S is sold and Z is not stored. A list of ids with no active animal behind it gives no
        // projection, though S has more weighings than anybody else.
        QTest::newRow("ids of no active animal") << QStringList{"S", "Z"} << "F1" << OptText() << OptText() << "";
        // B and C have five weighings each, and B comes first. With paddock P2, as in the next
        // row, C is the only one left.
        QTest::newRow("map lot in any paddock: first of the most weighed")
            << QStringList{} << "F1" << OptText("L1") << OptText() << "B";
        QTest::newRow("map lot and paddock") << QStringList{} << "F1" << OptText("L1") << OptText("P2") << "C";
        QTest::newRow("listed ids, the sold one left out")
            << QStringList{"S", "A", "C"} << "F1" << OptText() << OptText() << "C";
        // Lot and paddock are ignored when ids are given; here they would not even match A.
        QTest::newRow("listed ids win over the lot") << QStringList{"A"} << "F1" << OptText("L2") << OptText("P9")
                                                     << "A";
        QTest::newRow("nobody weighed: the first member") << QStringList{} << "F1" << OptText("L2") << OptText()
                                                          << "D";
        // H has three weighings against two for I, but two of the three are of 0 kg. They count
        // for the choice although they never become points.
        QTest::newRow("weighings of 0 kg count") << QStringList{} << "F1" << OptText() << OptText("P1") << "H";
        QTest::newRow("default lot asked as empty id") << QStringList{} << "F1" << OptText("") << OptText("P1") << "H";
        // K has an empty lot id, while the lot asked for is missing altogether; both mean the
        // default lot of P3.
        QTest::newRow("an empty lot id is the default lot")
            << QStringList{} << "F1" << OptText() << OptText("P3") << "K";
    }

    // What a call read of a farm serves the next call only while nothing
    // was written to its animals or weighings, by the typed layer or by
    // plain SQL.
    void aSecondCallSeesEveryWrite_data()
    {
        // Three kinds of write that have to be noticed: to an animal's weighings through the typed
        // layer, the same by a plain statement, and a change in who belongs to the lot.
        QTest::addColumn<QString>("write");
        QTest::newRow("a weighing") << "weighing";
        QTest::newRow("a weighing by plain SQL") << "sql";
        QTest::newRow("a new lot member") << "member";
    }

    void aSecondCallSeesEveryWrite()
    {
        QFETCH(QString, write);
        addFarm(QStringLiteral("F1"), QStringLiteral("GO"));
        addAnimal(QStringLiteral("A"), QStringLiteral("L1"), QStringLiteral("P1"), 300, QStringLiteral("active"));
        addAnimal(QStringLiteral("B"), QStringLiteral("L1"), QStringLiteral("P1"), 300, QStringLiteral("active"));
        addWeighing(QStringLiteral("A"), "2024-06-01", 300);
        addWeighing(QStringLiteral("A"), "2024-07-01", 330);
        addWeighing(QStringLiteral("B"), "2024-06-01", 310);

        // One service for the calls before and after the write, since what it keeps from the first
        // call is what is under test.
        GmdService service(m_db);
        const auto lot = [&] {
            return test::runTask(service.forLot({}, QStringLiteral("F1"), QStringLiteral("L1"), QStringLiteral("P1")));
        };
        const std::optional<GmdProjection> before = lot();
        QVERIFY(before);
        QCOMPARE(lot(), before); // nothing written: the same
        if (write == "weighing") {
            // Dated after the fixed clock's "today", which is no obstacle: later weighings are
            // points as well. It adds a point to A, the representative, so the projection has to
            // change.
            addWeighing(QStringLiteral("A"), "2024-08-01", 350);
        } else if (write == "sql") {
            // Written past the typed layer, with the time as seconds since the epoch. The instant
            // is noon local time, the same as the typed write above uses.
            m_db->customStatement(QStringLiteral(
                "INSERT INTO weight_records (id, cattle_id, weight_kg, recorded_at) VALUES ('w-sql', 'A', 350, %1);")
                                      .arg(QDateTime(QDate(2024, 8, 1), QTime(12, 0)).toSecsSinceEpoch()));
        } else {
            addAnimal(QStringLiteral("C"), QStringLiteral("L1"), QStringLiteral("P1"), 300, QStringLiteral("active"));
            // With four weighings against A's two, C becomes the representative, so the new member
            // changes more than a lot mean.
            for (const char *day : {"2024-06-01", "2024-06-15", "2024-07-01", "2024-07-15"})
                addWeighing(QStringLiteral("C"), day, 280);
        }
        const std::optional<GmdProjection> after = lot();
        QVERIFY(after);
        QVERIFY(after != before);
        // A new service has nothing kept from earlier calls, so its answer serves as the
        // reference. That the result changed would not be enough; it also has to be the right one.
        QCOMPARE(after, test::runTask(GmdService(m_db).forLot({}, QStringLiteral("F1"), QStringLiteral("L1"),
                                                               QStringLiteral("P1"))));
    }

    void forLot()
    {
        QFETCH(QStringList, ids);
        QFETCH(QString, farmId);
        QFETCH(OptText, lot);
        QFETCH(OptText, paddock);
        QFETCH(QString, representative);
        addFarm(QStringLiteral("F1"), QStringLiteral("GO"));
        // The weight is 100 plus the letter's character code, so D gets 168. The weighings fall on
        // successive days from 1 June, which gives each its own id and date.
        const auto add = [&](const char *id, const OptText &lotId, const char *paddockId, int weighings,
                             const char *status = "active") {
            // A current weight tells the animals apart when they have no weighing.
            addAnimal(QString::fromLatin1(id), lotId, QString::fromLatin1(paddockId), 100 + int(id[0]),
                      QString::fromLatin1(status));
            for (int i = 0; i < weighings; ++i)
                addWeighing(QString::fromLatin1(id), QDate(2024, 6, 1 + i).toString(Qt::ISODate).toLatin1().constData(),
                            300 + i);
        };
        add("A", QStringLiteral("L1"), "P1", 2);
        add("B", QStringLiteral("L1"), "P1", 5);
        add("C", QStringLiteral("L1"), "P2", 5);
        add("S", QStringLiteral("L1"), "P1", 9, "sold");
        add("D", QStringLiteral("L2"), "P1", 0);
        add("E", QStringLiteral("L2"), "P1", 0);
        add("G", QString(), "P1", 1);
        add("H", std::nullopt, "P1", 1);
        // Brings H to three weighings, one more than I, without adding points.
        addWeighing(QStringLiteral("H"), "2024-06-10", 0);
        addWeighing(QStringLiteral("H"), "2024-06-11", 0);
        add("I", std::nullopt, "P1", 2);
        // L is stored before K but has fewer weighings, so the choice of K cannot come from the
        // order of storage.
        add("L", std::nullopt, "P3", 2);
        add("K", QString(), "P3", 3);

        GmdService service(m_db);
        const std::optional<GmdProjection> projection = test::runTask(service.forLot(ids, farmId, lot, paddock));
        // An empty name in the table means that no projection is expected at all, which is
        // different from one without points.
        if (representative.isEmpty()) {
            QCOMPARE(projection, std::nullopt);
            return;
        }
        QVERIFY(projection);
        QVERIFY(!projection->points.isEmpty());
        // The projection does not name its representative, so it is read from the points. For D,
        // which has no weighing, the one point comes from the current weight.
        QCOMPARE(projection->points.first().cattleId, representative);
    }

    // The representative's lot mates come from its own map lot and paddock,
    // not from the ids asked for.
    void forLotProjectsWithTheRepresentativesLot()
    {
        // A has two weighings and C has one, so A represents the two ids asked for. The means then
        // take A with B, its real lot mate: (300 + 200) / 2 = 250 and, a day later, (302 + 200) /
        // 2 = 251. C, though listed, would have raised the first to 500.
        addFarm(QStringLiteral("F1"), QStringLiteral("GO"));
        addAnimal(QStringLiteral("A"), QStringLiteral("L1"), QStringLiteral("P1"));
        addAnimal(QStringLiteral("B"), QStringLiteral("L1"), QStringLiteral("P1"));
        addAnimal(QStringLiteral("C"), QStringLiteral("L2"), QStringLiteral("P1"));
        addWeighing(QStringLiteral("A"), "2024-06-01", 300);
        addWeighing(QStringLiteral("A"), "2024-06-02", 302);
        addWeighing(QStringLiteral("B"), "2024-06-01", 200);
        addWeighing(QStringLiteral("C"), "2024-06-01", 1000);
        GmdService service(m_db);
        const std::optional<GmdProjection> projection =
            test::runTask(service.forLot({QStringLiteral("A"), QStringLiteral("C")}, QStringLiteral("F1"),
                                         std::nullopt, std::nullopt));
        QVERIFY(projection);
        QCOMPARE(describe(projection->lotMeans), QStringLiteral("2024-06-01=250, 2024-06-02=251"));
    }

    // Weighings stored out of time order still make the points, segments and
    // lot means in time order.
    void weighingsStoredOutOfOrder()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("GO"));
        addAnimal(QStringLiteral("A"), QStringLiteral("L1"), QStringLiteral("P1"));
        addAnimal(QStringLiteral("B"), QStringLiteral("L1"), QStringLiteral("P1"));
        // The later weighings are stored first for both animals. Taken in that order, the gain
        // would run backwards, and the lot's latest weights would be those of June, so both have
        // to be sorted by time: 30 days give 40/60, and the mean for July is (330 + 230) / 2 =
        // 280.
        addWeighing(QStringLiteral("A"), "2024-07-01", 330);
        addWeighing(QStringLiteral("B"), "2024-07-01", 230);
        addWeighing(QStringLiteral("A"), "2024-06-01", 300);
        addWeighing(QStringLiteral("B"), "2024-06-01", 200);
        const std::optional<GmdProjection> projection = forCattle(QStringLiteral("A"));
        QVERIFY(projection);
        QCOMPARE(describe(projection->points),
                 QStringLiteral("2024-06-01 300 weight_record, 2024-07-01 330 weight_record"));
        QCOMPARE(projection->method, QStringLiteral("modelo 40% + realizado 60%"));
        QCOMPARE(describe(projection->lotMeans), QStringLiteral("2024-06-01=250, 2024-07-01=280"));
    }

    void aFailingReadFailsTheTask()
    {
        addFarm(QStringLiteral("F1"), QStringLiteral("GO"));
        addAnimal(QStringLiteral("A"), std::nullopt, std::nullopt);
        // Read while the database is still open, since forCattle() takes a row and the failure has
        // to come from the service's own reads.
        const CattleRow row = *m_db->getCattle(QStringLiteral("A"));
        GmdService service(m_db);
        m_db->close();
        // A failed read must reach the caller as a DatabaseException. An empty result would be
        // mistaken for a farm that is not stored.
        QVERIFY(!test::failureOf<DatabaseException>(service.forCattle(row)).isEmpty());
        QVERIFY(!test::failureOf<DatabaseException>(
                     service.forLot({}, QStringLiteral("F1"), std::nullopt, std::nullopt))
                     .isEmpty());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestGmd)
#include "tst_gmd.moc"
