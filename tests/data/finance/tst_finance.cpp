/*
 * Tests the price arithmetic, the saving of livestock transactions and the cost estimate of an
 * animal. The arithmetic and date tests call free functions with tables of values; tests that need
 * stored data call openDatabase() first, which adds three farms and a hundred animals. Transaction
 * tests take a draft from draftOf(), change a few fields, save it, and then look at the
 * transaction, its items, the queued payload and the sale or purchase fields copied to the
 * animals. The time comes from a fixed clock, and initTestCase() sets the time zone before the
 * dated tests run, since several expected dates are local ones.
 */
#include "data/db/app_database.h"
#include "data/db/database_error.h"
#include "data/db/queue_contract.h"
#include "data/finance/cost_estimate.h"
#include "data/finance/cost_estimate_service.h"
#include "data/finance/finance_repository.h"
#include "data/finance/pricing.h"
#include "support/fixed_clock.h"
#include "support/run_task.h"
#include "support/schema_template.h"
#include "support/temp_data_root.h"

#include <QTest>

#include <cmath>
#include <ctime>
#include <limits>
#include <memory>

using namespace bovira;
using namespace bovira::finance;

namespace {

using OptDouble = std::optional<double>;
using Amounts = QList<double>;
using Weights = QList<std::optional<double>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One form line of a test save: the animal is the fixture's animal of the
// same position.
struct Line
{
    // The defaults keep the tables short: Line{450.0} has a weight only, Line{{}, 600.0} a fixed
    // amount without a weight, and Line{} neither of them. A third argument of false leaves the
    // line unticked.
    Line(OptDouble weightKg = {}, OptDouble customAmount = {}, bool ticked = true)
        : weight(weightKg), custom(customAmount), selected(ticked)
    {
    }
    OptDouble weight;
    // A fixed amount for this animal; when present it takes the place of the amount calculated
    // from weight and unit price, even when it is 0.
    OptDouble custom;
    bool selected;
};
using Lines = QList<Line>;

// A daily rate: effective date and value.
using Rates = QList<QPair<QString, double>>;
using Slices = QList<HoldingSlice>;

// Ids and uids are padded to two digits, so a hundred animals, c00 to c99, is the most that keeps
// text order equal to number order.
constexpr int kAnimals = 100;
const QString kFarm = QStringLiteral("F");

QString animalId(int i)
{
    return QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0'));
}

// Keeps the rates in the order given, since that order decides between two rates of the same date.
// The ids p0, p1 and so on follow the position in the list.
QList<db::FarmCostParamsRow> paramsOf(const Rates &rates)
{
    QList<db::FarmCostParamsRow> params;
    for (qsizetype i = 0; i < rates.size(); ++i) {
        db::FarmCostParamsRow row;
        row.id = QStringLiteral("p%1").arg(i);
        row.farmId = kFarm;
        row.effectiveFrom = rates.at(i).first;
        row.dailyHoldingCostPerHead = rates.at(i).second;
        params.append(row);
    }
    return params;
}

QDateTime utc(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODate).toUTC();
}

// Whole cents of an amount that should be whole cents.
qint64 centsOf(double amount)
{
    // Rounding instead of cutting off matters here: 0.29 * 100 gives 28.999999999999996 in binary,
    // which a plain conversion would turn into 28.
    return qint64(std::llround(amount * 100.0));
}

} // namespace

class TestFinance : public QObject
{
    Q_OBJECT

private:
    // The folder that holds the database file; it is created for each data row and has to outlive
    // the open database.
    std::unique_ptr<test::TempDataRoot> m_root;
    // Stands in for the current time. It exists in the tests without a database too, because the
    // cost estimate reads today's date from it.
    std::unique_ptr<test::FixedClock> m_clock;
    // Stays null, like the two services below, until a test calls openDatabase().
    std::shared_ptr<db::AppDatabase> m_db;
    std::shared_ptr<FinanceRepository> m_transactions;
    std::shared_ptr<CostEstimateService> m_costs;

    qint64 transactionCount() { return m_db->count<db::LivestockTransactions>(db::LivestockTransactions::id); }
    qint64 itemCount() { return m_db->count<db::LivestockTransactionItems>(db::LivestockTransactionItems::id); }
    qint64 queueCount() { return m_db->count<db::SyncQueue>(db::SyncQueue::id); }

    // Reads the row anew at each call, so a test sees the state after a save. value() throws if
    // the animal is missing, which fails the test at once.
    db::CattleRow animal(int i) { return m_db->getCattle(animalId(i)).value(); }

    // Builds a sale in kg on farm F, dated 15 January 2024, in which line i gets animal i. The
    // animals are read from the database, so openDatabase() has to come first. Unit price, total
    // and allocation mode are left for the test to set.
    TransactionDraft draftOf(const Lines &lines)
    {
        TransactionDraft draft;
        draft.farmId = kFarm;
        draft.type = txtype::kSale;
        draft.occurredAt = utc(QStringLiteral("2024-01-15T12:00:00Z"));
        draft.pricingUnit = unit::kKg;
        for (qsizetype i = 0; i < lines.size(); ++i)
            draft.lines.append(TxLineInput{animal(int(i)), lines.at(i).weight, lines.at(i).custom, lines.at(i).selected});
        return draft;
    }

    // Looks at the first three animals only, which is enough because the drafts of the tests that
    // call it have at most three lines. A failed check returns from this helper and not from the
    // test.
    void verifyNothingWritten()
    {
        QCOMPARE(transactionCount(), 0);
        QCOMPARE(itemCount(), 0);
        QCOMPARE(queueCount(), 0);
        for (int i = 0; i < 3; ++i) {
            const db::CattleRow row = animal(i);
            QCOMPARE(row.status, QStringLiteral("active"));
            QCOMPARE(row.salePrice, std::nullopt);
            QCOMPARE(row.soldAt, std::nullopt);
        }
    }

    // The database file with farm F (owner), V (viewer), U ("Owner") and the
    // animals c00..c99 of farm F; the pure tests go without it.
    void openDatabase()
    {
        const QString path = m_root->filePath(QStringLiteral("finance.sqlite"));
        m_db = std::make_shared<db::AppDatabase>(test::pathFromTemplate(path));
        m_transactions = std::make_shared<FinanceRepository>(m_db);
        m_costs = std::make_shared<CostEstimateService>(m_db);
        // One transaction around the inserts, so that SQLite commits once and not for each of the
        // 103 rows; this runs again for every data row of the tests that use it.
        m_db->transaction([&] {
            m_db->upsertFarm(db::FarmsCompanion{.id = kFarm, .name = QStringLiteral("Boa Vista"), .myRole = QStringLiteral("owner")});
            m_db->upsertFarm(db::FarmsCompanion{.id = QStringLiteral("V"), .name = QStringLiteral("Vizinha"), .myRole = QStringLiteral("viewer")});
            m_db->upsertFarm(db::FarmsCompanion{.id = QStringLiteral("U"), .name = QStringLiteral("Upper"), .myRole = QStringLiteral("Owner")});
            // Uid and id carry the same number, so items listed by uid come back in the order of
            // the draft's lines.
            for (int i = 0; i < kAnimals; ++i) {
                m_db->upsertCattle(db::CattleCompanion{.id = animalId(i), .farmId = kFarm,
                                                       .uid = QStringLiteral("U%1").arg(i, 2, 10, QLatin1Char('0')),
                                                       .createdAt = utc(QStringLiteral("2024-01-01T10:00:00Z"))});
            }
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Local time with summer time (it began on 2024-03-31 and ended on
        // 2024-10-27), so that day counts meet a 23-hour and a 25-hour day.
        qputenv("TZ", "Europe/Berlin");
        // The C library may keep the zone it read earlier; tzset makes it read TZ again.
        tzset();
        const QDateTime before(QDate(2024, 3, 31), QTime(0, 0));
        const QDateTime after(QDate(2024, 4, 1), QTime(0, 0));
        // Proves that the zone is in force. On a machine without its data the two midnights would
        // lie 24 hours apart, and the summer time rows further down would pass without testing
        // anything.
        QCOMPARE(before.secsTo(after), 23 * 3600);
    }

    void init()
    {
        m_root = std::make_unique<test::TempDataRoot>();
        // The default "now" is noon UTC on 20 January 2024; tests that need another moment set the
        // clock themselves.
        m_clock = std::make_unique<test::FixedClock>(utc(QStringLiteral("2024-01-20T12:00:00Z")));
    }

    // Services go before the database they share, and the folder goes last, so that the file is
    // closed before its folder is removed.
    void cleanup()
    {
        m_costs.reset();
        m_transactions.reset();
        m_db.reset();
        m_clock.reset();
        m_root.reset();
    }

    // --- pricing ------------------------------------------------------------

    void rounding_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("cents");
        QTest::addColumn<QString>("text");
        // 0.125 can be held exactly in binary, so this is a true tie. Ties go away from zero, to
        // 0.13, and the negative row mirrors it with -0.13.
        QTest::newRow("half up") << 0.125 << 0.13 << "0.13";
        QTest::newRow("half down, negative") << -0.125 << -0.13 << "-0.13";
        QTest::newRow("half of a cent") << 0.005 << 0.01 << "0.01";
        QTest::newRow("negative half of a cent") << -0.005 << -0.01 << "-0.01";
        QTest::newRow("12.345") << 12.345 << 12.35 << "12.35";
        QTest::newRow("-12.345") << -12.345 << -12.35 << "-12.35";
        // The nearest double to 1.005 is about 1.00499999999999989, just below the half, so the
        // result is 1.00. 10.005 is held slightly above its half and goes up to 10.01. Rounding
        // follows the stored value and not the decimal text.
        QTest::newRow("1.005 is below the half") << 1.005 << 1.00 << "1.00";
        QTest::newRow("10.005 is above the half") << 10.005 << 10.01 << "10.01";
        QTest::newRow("2.5 cents") << 0.025 << 0.03 << "0.03";
        QTest::newRow("-2.5 cents") << -0.025 << -0.03 << "-0.03";
        QTest::newRow("below the half") << 7.00499 << 7.0 << "7.00";
        // The text form has two decimals for whole amounts as well.
        QTest::newRow("whole") << 1000.0 << 1000.0 << "1000.00";
    }

    void rounding()
    {
        QFETCH(double, value);
        QFETCH(double, cents);
        QFETCH(QString, text);
        QCOMPARE(roundToCents(value), cents);
        // centsText is given the unrounded value, so it has to do the rounding itself and agree
        // with roundToCents.
        QCOMPARE(centsText(value), text);
    }

    void roundingToFourDecimals_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("rounded");
        QTest::newRow("half up") << 0.00125 << 0.0013;
        QTest::newRow("half down, negative") << -0.00125 << -0.0013;
        // 450 kg come to 992.0802 lb at four decimals, the same figure that the quantity and price
        // tests below expect.
        QTest::newRow("pounds") << 450 * kPoundsPerKg << 992.0802;
        QTest::newRow("exact") << 15.6 << 15.6;
    }

    void roundingToFourDecimals()
    {
        QFETCH(double, value);
        QFETCH(double, rounded);
        QCOMPARE(roundTo4(value), rounded);
    }

    void quantityForUnit_data()
    {
        QTest::addColumn<QString>("unitCode");
        QTest::addColumn<OptDouble>("weight");
        QTest::addColumn<double>("yield");
        QTest::addColumn<OptDouble>("quantity");
        // Priced by the head, the quantity is 1 whatever the weight: missing, given, or even
        // negative.
        QTest::newRow("head without weight") << "head" << OptDouble() << 50.0 << OptDouble(1.0);
        QTest::newRow("head, weight ignored") << "head" << OptDouble(450.0) << 50.0 << OptDouble(1.0);
        QTest::newRow("head, negative weight") << "head" << OptDouble(-3.0) << 50.0 << OptDouble(1.0);
        QTest::newRow("kg") << "kg" << OptDouble(450.0) << 50.0 << OptDouble(450.0);
        QTest::newRow("kg to 4 decimals") << "kg" << OptDouble(450.123456) << 50.0 << OptDouble(450.1235);
        // A weight of 0 is a valid quantity of 0, while a negative or missing weight gives no
        // quantity at all.
        QTest::newRow("kg, weight 0") << "kg" << OptDouble(0.0) << 50.0 << OptDouble(0.0);
        QTest::newRow("kg, negative weight") << "kg" << OptDouble(-1.0) << 50.0 << OptDouble();
        QTest::newRow("kg without weight") << "kg" << OptDouble() << 50.0 << OptDouble();
        QTest::newRow("lb") << "lb" << OptDouble(450.0) << 50.0 << OptDouble(992.0802);
        // An arroba is 15 kg of carcass, and the yield says what share of the live weight is
        // carcass: 450 kg * 50% = 225 kg, and 225 / 15 = 15. At 52% it is 234 / 15 = 15.6.
        QTest::newRow("arroba at 50%") << "arroba" << OptDouble(450.0) << 50.0 << OptDouble(15.0);
        QTest::newRow("arroba at 52%") << "arroba" << OptDouble(450.0) << 52.0 << OptDouble(15.6);
        QTest::newRow("arroba at 100%") << "arroba" << OptDouble(450.0) << 100.0 << OptDouble(30.0);
        // Yields of 0 and 100 are both still accepted. Beyond them, as with 100.5 or -1, there is
        // no quantity; the yield is not pulled back into the range.
        QTest::newRow("arroba at 0%") << "arroba" << OptDouble(450.0) << 0.0 << OptDouble(0.0);
        QTest::newRow("arroba above 100%") << "arroba" << OptDouble(450.0) << 100.5 << OptDouble();
        QTest::newRow("arroba below 0%") << "arroba" << OptDouble(450.0) << -1.0 << OptDouble();
        QTest::newRow("arroba without weight") << "arroba" << OptDouble() << 50.0 << OptDouble();
        QTest::newRow("unknown unit") << "ton" << OptDouble(450.0) << 50.0 << OptDouble();
        // Unit codes are compared exactly, so "KG" is as unknown as "ton" and gives no quantity.
        QTest::newRow("codes are exact") << "KG" << OptDouble(450.0) << 50.0 << OptDouble();
        QTest::newRow("no unit") << "" << OptDouble(450.0) << 50.0 << OptDouble();
    }

    void quantityForUnit()
    {
        QFETCH(QString, unitCode);
        QFETCH(OptDouble, weight);
        QFETCH(double, yield);
        QFETCH(OptDouble, quantity);
        // The namespace is needed because this test slot has the same name and would hide the free
        // function inside the class. The same holds for the other tests named after the function
        // they call.
        QCOMPARE(finance::quantityForUnit(unitCode, weight, yield), quantity);
    }

    void linePricing_data()
    {
        QTest::addColumn<OptDouble>("custom");
        QTest::addColumn<QString>("unitCode");
        QTest::addColumn<OptDouble>("unitPrice");
        QTest::addColumn<OptDouble>("weight");
        QTest::addColumn<double>("yield");
        QTest::addColumn<OptDouble>("calculated");
        QTest::addColumn<OptDouble>("effective");
        QTest::newRow("kg") << OptDouble() << "kg" << OptDouble(10.0) << OptDouble(450.0) << 50.0
                            << OptDouble(4500.0) << OptDouble(4500.0);
        // The quantity is rounded to four decimals and the product to cents: 992.0802 lb * 1.5 =
        // 1488.1203, which becomes 1488.12.
        QTest::newRow("lb, in cents") << OptDouble() << "lb" << OptDouble(1.5) << OptDouble(450.0) << 50.0
                                      << OptDouble(1488.12) << OptDouble(1488.12);
        // 450 kg at a yield of 52% are 15.6 arrobas, and 15.6 * 300 = 4680.
        QTest::newRow("arroba") << OptDouble() << "arroba" << OptDouble(300.0) << OptDouble(450.0) << 52.0
                                << OptDouble(4680.0) << OptDouble(4680.0);
        QTest::newRow("head") << OptDouble() << "head" << OptDouble(2500.0) << OptDouble() << 50.0
                              << OptDouble(2500.0) << OptDouble(2500.0);
        // A unit price of 0 is a price and gives an amount of 0; only a missing price gives no
        // amount.
        QTest::newRow("unit price 0") << OptDouble() << "kg" << OptDouble(0.0) << OptDouble(450.0) << 50.0
                                      << OptDouble(0.0) << OptDouble(0.0);
        QTest::newRow("no unit price") << OptDouble() << "kg" << OptDouble() << OptDouble(450.0) << 50.0
                                       << OptDouble() << OptDouble();
        QTest::newRow("no weight") << OptDouble() << "kg" << OptDouble(10.0) << OptDouble() << 50.0
                                   << OptDouble() << OptDouble();
        // The custom amount is rounded to cents, 12.345 to 12.35, and becomes the effective one,
        // while the calculated 4500 is still reported beside it.
        QTest::newRow("custom wins") << OptDouble(12.345) << "kg" << OptDouble(10.0) << OptDouble(450.0) << 50.0
                                     << OptDouble(4500.0) << OptDouble(12.35);
        QTest::newRow("custom 0 wins") << OptDouble(0.0) << "kg" << OptDouble(10.0) << OptDouble(450.0) << 50.0
                                       << OptDouble(4500.0) << OptDouble(0.0);
        // A custom amount needs neither unit price nor weight, and its sign is kept.
        QTest::newRow("negative custom") << OptDouble(-12.345) << "kg" << OptDouble() << OptDouble() << 50.0
                                         << OptDouble() << OptDouble(-12.35);
        QTest::newRow("arroba, yield out of range") << OptDouble() << "arroba" << OptDouble(300.0)
                                                    << OptDouble(450.0) << 100.5 << OptDouble() << OptDouble();
    }

    void linePricing()
    {
        QFETCH(OptDouble, custom);
        QFETCH(QString, unitCode);
        QFETCH(OptDouble, unitPrice);
        QFETCH(OptDouble, weight);
        QFETCH(double, yield);
        QFETCH(OptDouble, calculated);
        QFETCH(OptDouble, effective);
        // The two steps are checked one by one and then together: buildLinePricing has to give the
        // same pair as calculatedAmount followed by effectiveAmount.
        QCOMPARE(calculatedAmount(unitCode, unitPrice, weight, yield), calculated);
        QCOMPARE(effectiveAmount(calculated, custom), effective);
        const LinePricing pricing = buildLinePricing(custom, unitCode, unitPrice, weight, yield);
        QCOMPARE(pricing.calculated, calculated);
        QCOMPARE(pricing.effective, effective);
    }

    void sumEffective_data()
    {
        QTest::addColumn<QList<LinePricing>>("pricings");
        QTest::addColumn<double>("sum");
        QTest::newRow("none") << QList<LinePricing>{} << 0.0;
        QTest::newRow("rounded once at the end")
            << QList<LinePricing>{{OptDouble(), OptDouble(0.1)}, {OptDouble(), OptDouble(0.2)}} << 0.3;
        // Each pair is the calculated and the effective amount. The first line has a calculated
        // 1.0 but no effective amount, so it adds nothing and the sum is 2.5.
        QTest::newRow("lines without an amount add nothing")
            << QList<LinePricing>{{OptDouble(1.0), OptDouble()}, {OptDouble(), OptDouble(2.5)}} << 2.5;
    }

    void sumEffective()
    {
        QFETCH(QList<LinePricing>, pricings);
        QFETCH(double, sum);
        QCOMPARE(finance::sumEffective(pricings), sum);
    }

    void splitEqual_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("total");
        QTest::addColumn<Amounts>("shares");
        // Round brackets ask for fifty elements of value 0.0; curly braces would make a list of
        // the two numbers 50 and 0. Weights(100, 1.0) further down relies on the same rule.
        Amounts halfOver100(50, 0.0);
        halfOver100 += Amounts(50, 0.01);
        Amounts negativeHalfOver100(50, 0.0);
        negativeHalfOver100 += Amounts(50, -0.01);
        // A count of zero or less gives an empty list, so callers meet no division by zero.
        QTest::newRow("no share") << 0 << 10.0 << Amounts{};
        QTest::newRow("negative count") << -1 << 10.0 << Amounts{};
        QTest::newRow("one share, 1.005") << 1 << 1.005 << Amounts{1.0};
        QTest::newRow("one share, 10.005") << 1 << 10.005 << Amounts{10.01};
        // The split works out in whole cents: 10000 over 3 is 3333 each with 1 left over, and the
        // leftover goes to the last share.
        QTest::newRow("100 over 3") << 3 << 100.0 << Amounts{33.33, 33.33, 33.34};
        QTest::newRow("-100 over 3") << 3 << -100.0 << Amounts{-33.33, -33.33, -33.34};
        // 100000 cents over 7 are 14285 each with 5 left over, so the last five shares are one
        // cent larger than the first two.
        QTest::newRow("1000 over 7") << 7 << 1000.0 << Amounts{142.85, 142.85, 142.86, 142.86, 142.86, 142.86, 142.86};
        // With fewer cents than shares the base share is 0, and the 50 cents go one each to the
        // last fifty. Rounding each share of half a cent by itself would give a total of 1.00
        // instead of 0.50.
        QTest::newRow("0.50 over 100") << 100 << 0.5 << halfOver100;
        QTest::newRow("-0.50 over 100") << 100 << -0.5 << negativeHalfOver100;
        QTest::newRow("0.02 over 4") << 4 << 0.02 << Amounts{0.0, 0.0, 0.01, 0.01};
        QTest::newRow("nothing over 2") << 2 << 0.0 << Amounts{0.0, 0.0};
        // 0.025 is rounded to 3 cents before the split, which gives 1 cent and 2 cents.
        QTest::newRow("total rounded first") << 2 << 0.025 << Amounts{0.01, 0.02};
    }

    void splitEqual()
    {
        QFETCH(int, count);
        QFETCH(double, total);
        QFETCH(Amounts, shares);
        const Amounts result = finance::splitEqual(count, total);
        QCOMPARE(result, shares);
        // The checks below start from the first share, so an empty result has to leave here.
        if (result.isEmpty())
            return;
        // The shares sum to the total exactly, differ by at most a cent and
        // none has the other sign.
        qint64 sum = 0;
        qint64 low = centsOf(result.first());
        qint64 high = low;
        for (double share : result) {
            const qint64 cents = centsOf(share);
            sum += cents;
            low = std::min(low, cents);
            high = std::max(high, cents);
            QVERIFY(total >= 0 ? share >= 0 : share <= 0);
        }
        // Compared as whole cents, because a sum of many doubles can drift away from the exact
        // total.
        QCOMPARE(sum, centsOf(roundToCents(total)));
        QVERIFY(high - low <= 1);
    }

    void allocateDefinedTotal_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Weights>("weights");
        QTest::addColumn<double>("total");
        QTest::addColumn<Amounts>("amounts");
        Amounts halfOver100(50, 0.0);
        halfOver100 += Amounts(50, 0.01);
        // The weights add up to 1000 kg for a total of 1000, so each kg carries 1. The line
        // without a weight gets 0 but keeps its place, so amounts and lines still match by
        // position.
        QTest::newRow("proportional") << "proportional" << Weights{300.0, 450.0, std::nullopt, 250.0} << 1000.0
                                      << Amounts{300.0, 450.0, 0.0, 250.0};
        // Three equal weights get 33.33 each, and the missing cent goes to the third, the last
        // line with a positive weight, not to the unweighted line at the end.
        QTest::newRow("proportional, remainder on the last weighted line")
            << "proportional" << Weights{1.0, 1.0, 1.0, std::nullopt} << 100.0 << Amounts{33.33, 33.33, 33.34, 0.0};
        // 200 of 500 kg take 700 * 200 / 500 = 280, and the other line takes the remaining 420.
        QTest::newRow("proportional, 200 and 300 kg") << "proportional" << Weights{200.0, 300.0} << 700.0
                                                      << Amounts{280.0, 420.0};
        QTest::newRow("proportional, one positive weight") << "proportional" << Weights{0.0, 200.0, std::nullopt}
                                                           << 99.99 << Amounts{0.0, 99.99, 0.0};
        // Without a positive weight there is nothing to share by, so the total is split equally
        // over the three lines, the one with a negative weight included.
        QTest::newRow("proportional, no positive weight splits equally")
            << "proportional" << Weights{std::nullopt, 0.0, -5.0} << 10.0 << Amounts{3.33, 3.33, 3.34};
        // The total can be a negative cent, when fixed amounts exceed a defined total slightly;
        // the free line then takes it with its sign.
        QTest::newRow("proportional, negative remainder") << "proportional" << Weights{100.0} << -0.01
                                                          << Amounts{-0.01};
        // In this mode the weights are ignored and only their number counts.
        QTest::newRow("equal") << "equal" << Weights{300.0, 450.0, 250.0} << 100.0 << Amounts{33.33, 33.33, 33.34};
        QTest::newRow("equal, 0.50 over 100") << "equal" << Weights(100, 1.0) << 0.5 << halfOver100;
        QTest::newRow("another mode splits equally") << "" << Weights{1.0, 3.0} << 0.01 << Amounts{0.0, 0.01};
        QTest::newRow("no weights") << "proportional" << Weights{} << 10.0 << Amounts{};
        QTest::newRow("total rounded first") << "equal" << Weights{std::nullopt} << 10.005 << Amounts{10.01};
    }

    void allocateDefinedTotal()
    {
        QFETCH(QString, mode);
        QFETCH(Weights, weights);
        QFETCH(double, total);
        QFETCH(Amounts, amounts);
        QCOMPARE(finance::allocateDefinedTotal(mode, weights, total), amounts);
    }

    void parseMoney_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<OptDouble>("money");
        QTest::newRow("none") << QVariant() << OptDouble();
        QTest::newRow("integer") << QVariant(3) << OptDouble(3.0);
        QTest::newRow("real") << QVariant(2.5) << OptDouble(2.5);
        // A value that is already a number must be finite as well; infinity and NaN count as no
        // amount.
        QTest::newRow("infinite number") << QVariant(kInf) << OptDouble();
        QTest::newRow("number that is not a number") << QVariant(kNaN) << OptDouble();
        // Blanks around the number are dropped, and the comma counts as the decimal sign, as does
        // a point.
        QTest::newRow("decimal comma with blanks") << QVariant(QStringLiteral("  7,5 ")) << OptDouble(7.5);
        QTest::newRow("decimal comma") << QVariant(QStringLiteral("12,50")) << OptDouble(12.5);
        QTest::newRow("decimal point") << QVariant(QStringLiteral("12.50")) << OptDouble(12.5);
        QTest::newRow("negative") << QVariant(QStringLiteral("-5")) << OptDouble(-5.0);
        QTest::newRow("plus sign") << QVariant(QStringLiteral("+5")) << OptDouble(5.0);
        QTest::newRow("exponent") << QVariant(QStringLiteral("2,5E2")) << OptDouble(250.0);
        QTest::newRow("fraction only") << QVariant(QStringLiteral(",5")) << OptDouble(0.5);
        QTest::newRow("point at the end") << QVariant(QStringLiteral("5.")) << OptDouble(5.0);
        // A number too small for a double becomes 0 and is accepted, while one that is too large,
        // like 1e400, is refused because it would become infinite.
        QTest::newRow("too small reads as 0") << QVariant(QStringLiteral("1e-400")) << OptDouble(0.0);
        // With a point and a comma in one text there is no result, so 1.234,56 is not mistaken for
        // some other amount.
        QTest::newRow("grouping separators") << QVariant(QStringLiteral("1.234,56")) << OptDouble();
        QTest::newRow("empty") << QVariant(QString()) << OptDouble();
        QTest::newRow("blanks") << QVariant(QStringLiteral("   ")) << OptDouble();
        QTest::newRow("letters") << QVariant(QStringLiteral("abc")) << OptDouble();
        QTest::newRow("currency sign") << QVariant(QStringLiteral("R$ 5")) << OptDouble();
        QTest::newRow("blank inside") << QVariant(QStringLiteral("5 0")) << OptDouble();
        QTest::newRow("hexadecimal") << QVariant(QStringLiteral("0x10")) << OptDouble();
        QTest::newRow("sign alone") << QVariant(QStringLiteral("-")) << OptDouble();
        QTest::newRow("exponent without digits") << QVariant(QStringLiteral("1e")) << OptDouble();
        QTest::newRow("too large") << QVariant(QStringLiteral("1e400")) << OptDouble();
        QTest::newRow("too large, negative") << QVariant(QStringLiteral("-1e400")) << OptDouble();
        // Number parsers such as strtod accept words like nan and inf; here they have to be
        // refused in each spelling tried.
        QTest::newRow("nan") << QVariant(QStringLiteral("nan")) << OptDouble();
        QTest::newRow("NaN") << QVariant(QStringLiteral("NaN")) << OptDouble();
        QTest::newRow("inf") << QVariant(QStringLiteral("inf")) << OptDouble();
        QTest::newRow("Infinity") << QVariant(QStringLiteral("-Infinity")) << OptDouble();
        // A QVariant holding true can be converted to the number 1, so a flag has to be turned
        // away by its type.
        QTest::newRow("flag") << QVariant(true) << OptDouble();
    }

    void parseMoney()
    {
        QFETCH(QVariant, value);
        QFETCH(OptDouble, money);
        QCOMPARE(finance::parseMoney(value), money);
    }

    void canManageFinance_data()
    {
        QTest::addColumn<std::optional<QString>>("role");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("owner") << std::optional<QString>("owner") << true;
        QTest::newRow("manager") << std::optional<QString>("manager") << true;
        // A farm that is not found has no role, so the missing value has to mean no permission.
        QTest::newRow("no farm") << std::optional<QString>() << false;
        QTest::newRow("unknown role") << std::optional<QString>("") << false;
        QTest::newRow("viewer") << std::optional<QString>("viewer") << false;
        // Roles are compared exactly: neither a capital letter nor a blank in front is overlooked.
        QTest::newRow("capital letter") << std::optional<QString>("Owner") << false;
        QTest::newRow("blank around") << std::optional<QString>(" manager") << false;
    }

    void canManageFinance()
    {
        QFETCH(std::optional<QString>, role);
        QFETCH(bool, allowed);
        QCOMPARE(finance::canManageFinance(role), allowed);
    }

    // --- transactions -----------------------------------------------------------

    void financeFarmsAndList()
    {
        openDatabase();
        // Added last, yet expected first in the list. The farms V and U do not appear, because
        // "viewer" and "Owner" are not roles that may manage finances.
        m_db->upsertFarm(db::FarmsCompanion{.id = QStringLiteral("A"), .name = QStringLiteral("Alvorada"), .myRole = QStringLiteral("manager")});
        QList<QString> names;
        for (const db::FarmRow &farm : test::runTask(m_transactions->financeFarms()))
            names << farm.name;
        QCOMPARE(names, (QList<QString>{"Alvorada", "Boa Vista"}));

        // A fixed amount needs no weight or unit price, which keeps the two saves small; the
        // different amounts tell them apart later.
        TransactionDraft sale = draftOf({Line{std::nullopt, 10.0}});
        test::runTask(m_transactions->saveTransaction(sale));
        TransactionDraft purchase = draftOf({Line{std::nullopt, 20.0}});
        purchase.type = txtype::kPurchase;
        test::runTask(m_transactions->saveTransaction(purchase));
        QCOMPARE(test::runTask(m_transactions->listTransactions(kFarm)).size(), 2);
        // An empty type filters nothing, just like leaving the argument out.
        QCOMPARE(test::runTask(m_transactions->listTransactions(kFarm, QString())).size(), 2);
        const QList<db::LivestockTxRow> sales = test::runTask(m_transactions->listTransactions(kFarm, QStringLiteral("sale")));
        QCOMPARE(sales.size(), 1);
        QCOMPARE(sales.first().totalAmount, 10.0);
        // Farm A may manage finances but has no transactions, so the two of farm F must not show
        // up here.
        QCOMPARE(test::runTask(m_transactions->listTransactions(QStringLiteral("A"))).size(), 0);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("farmId");
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<bool>("autoTotal");
        QTest::addColumn<OptDouble>("definedTotal");
        QTest::addColumn<OptDouble>("unitPrice");
        QTest::addColumn<QString>("message");
        const QString noPermission = QStringLiteral("Sem permissão para lançar financeiro nesta fazenda.");
        const QString noLine = QStringLiteral("Selecione ao menos um animal.");
        const QString noPrice = QStringLiteral("Informe o preço da unidade ou um valor personalizado em todos os animais.");
        const QString noTotal = QStringLiteral("Informe o total definido.");
        const Lines one{Line{450.0}};
        QTest::newRow("farm missing") << "nope" << one << true << OptDouble() << OptDouble(10.0) << noPermission;
        QTest::newRow("role not allowed") << "V" << one << true << OptDouble() << OptDouble(10.0) << noPermission;
        QTest::newRow("role in capitals") << "U" << one << true << OptDouble() << OptDouble(10.0) << noPermission;
        // Both faults are present, and the permission is the one reported, so it is checked before
        // the lines.
        QTest::newRow("permission before lines") << "V" << Lines{} << true << OptDouble() << OptDouble(10.0) << noPermission;
        QTest::newRow("no line") << "F" << Lines{} << true << OptDouble() << OptDouble(10.0) << noLine;
        // Unticked lines do not count, even with a weight or a fixed amount filled in.
        QTest::newRow("no ticked line") << "F" << Lines{Line{450.0, 10.0, false}, Line{300.0, {}, false}} << true
                                        << OptDouble() << OptDouble(10.0) << noLine;
        // The second line has neither a weight nor a fixed amount, so no price can be worked out
        // for it; one such line is enough to refuse the whole save.
        QTest::newRow("automatic total, a line without weight")
            << "F" << Lines{Line{450.0}, Line{}} << true << OptDouble() << OptDouble(10.0) << noPrice;
        QTest::newRow("automatic total, no unit price")
            << "F" << one << true << OptDouble() << OptDouble() << noPrice;
        QTest::newRow("defined total missing") << "F" << one << false << OptDouble() << OptDouble() << noTotal;
        QTest::newRow("defined total negative") << "F" << one << false << OptDouble(-1.0) << OptDouble() << noTotal;
        // NaN gets the same answer as a missing or a negative total.
        QTest::newRow("defined total not a number") << "F" << one << false << OptDouble(kNaN) << OptDouble() << noTotal;
        // 600 + 400.03 is 3 cents over the total. The free line could only balance that with
        // -0.03, which is refused, while the single cent in the amounts test is let through.
        QTest::newRow("fixed amounts over the total, with a free line")
            << "F" << Lines{Line{{}, 600.0}, Line{{}, 400.03}, Line{300.0}} << false << OptDouble(1000.0) << OptDouble()
            << "A soma dos personalizados (1000.03) ultrapassa o total (1000.0).";
        QTest::newRow("fixed amounts over the total, all fixed")
            << "F" << Lines{Line{{}, 600.0}, Line{{}, 400.03}} << false << OptDouble(1000.0) << OptDouble()
            << "A soma dos personalizados (1000.03) ultrapassa o total (1000.0).";
        // When each line is fixed, nothing can take up the difference: 600 + 399.97 is 3 cents
        // short. This message writes the total as 1000.00, while the one for an excess writes
        // 1000.0.
        QTest::newRow("all fixed, short of the total")
            << "F" << Lines{Line{{}, 600.0}, Line{{}, 399.97}} << false << OptDouble(1000.0) << OptDouble()
            << "A soma dos valores (999.97) difere do total (1000.00).";
        // The fixed amounts are rounded before they are added: 0.125 becomes 0.13, so the sum
        // named is 10.13.
        QTest::newRow("all fixed, in cents") << "F" << Lines{Line{{}, 10.0}, Line{{}, 0.125}} << false
                                             << OptDouble(10.5) << OptDouble()
                                             << "A soma dos valores (10.13) difere do total (10.50).";
    }

    void refusals()
    {
        // Has to come before draftOf(), which reads the animals from the database.
        openDatabase();
        QFETCH(QString, farmId);
        QFETCH(Lines, lines);
        QFETCH(bool, autoTotal);
        QFETCH(OptDouble, definedTotal);
        QFETCH(OptDouble, unitPrice);
        QFETCH(QString, message);
        // The animals still belong to farm F; only the farm of the draft changes, and that is the
        // farm whose role decides.
        TransactionDraft draft = draftOf(lines);
        draft.farmId = farmId;
        draft.autoTotal = autoTotal;
        draft.definedTotal = definedTotal;
        draft.unitPrice = unitPrice;
        // failureOf runs the save and hands back the text of the expected exception, so both the
        // exception type and the exact message are checked.
        QCOMPARE(test::failureOf<FinanceException>(m_transactions->saveTransaction(draft)), message);
        verifyNothingWritten();
    }

    void amounts_data()
    {
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<bool>("autoTotal");
        QTest::addColumn<OptDouble>("definedTotal");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Amounts>("amounts");
        QTest::addColumn<double>("total");
        // At a unit price of 10, 450 kg give 4500 and 300.5 kg give 3005, together 7505.
        QTest::newRow("automatic, by kg") << Lines{Line{450.0}, Line{300.5}} << true << OptDouble() << "proportional"
                                          << Amounts{4500.0, 3005.0} << 7505.0;
        // A fixed 0 counts as an amount, so the line is accepted although it has no weight to
        // calculate from.
        QTest::newRow("automatic, custom 0 without weight") << Lines{Line{{}, 0.0}} << true << OptDouble()
                                                            << "proportional" << Amounts{0.0} << 0.0;
        // The middle line has no weight and no amount and would be refused if ticked. Left out, it
        // neither blocks the save nor appears among the items: 4500 + 12.35 = 4512.35.
        QTest::newRow("automatic, unticked lines left out")
            << Lines{Line{450.0}, Line{{}, {}, false}, Line{{}, 12.345}} << true << OptDouble() << "proportional"
            << Amounts{4500.0, 12.35} << 4512.35;
        // The fixed 300 is taken off first, and the remaining 700 are shared by weight, 200 to
        // 300, which gives 280 and 420.
        QTest::newRow("defined, one fixed and two proportional")
            << Lines{Line{{}, 300.0}, Line{200.0}, Line{300.0}} << false << OptDouble(1000.0) << "proportional"
            << Amounts{300.0, 280.0, 420.0} << 1000.0;
        // The fixed amounts come to 1000.01, one cent over. That is within the tolerance, and the
        // free line gets -0.01, so the items still add up to the defined total.
        QTest::newRow("defined, fixed a cent over, free line takes it back")
            << Lines{Line{{}, 600.0}, Line{{}, 400.01}, Line{}} << false << OptDouble(1000.0) << "proportional"
            << Amounts{600.0, 400.01, -0.01} << 1000.0;
        // One cent short is accepted, and the stored total is then the sum of the lines, 999.99,
        // and not the 1000 that was entered.
        QTest::newRow("defined, all fixed within two cents")
            << Lines{Line{{}, 600.0}, Line{{}, 399.99}} << false << OptDouble(1000.0) << "proportional"
            << Amounts{600.0, 399.99} << 999.99;
        // A defined total of 0 is valid, unlike a missing one, and is not replaced by a calculated
        // total.
        QTest::newRow("defined 0") << Lines{Line{200.0}, Line{300.0}} << false << OptDouble(0.0) << "proportional"
                                   << Amounts{0.0, 0.0} << 0.0;
        QTest::newRow("defined, equal") << Lines{Line{200.0}, Line{300.0}, Line{100.0}} << false << OptDouble(100.0)
                                        << "equal" << Amounts{33.33, 33.33, 33.34} << 100.0;
        QTest::newRow("defined, equal, cents short of the lines")
            << Lines{Line{}, Line{}, Line{}, Line{}} << false << OptDouble(0.02) << "equal"
            << Amounts{0.0, 0.0, 0.01, 0.01} << 0.02;
    }

    void amounts()
    {
        openDatabase();
        QFETCH(Lines, lines);
        QFETCH(bool, autoTotal);
        QFETCH(OptDouble, definedTotal);
        QFETCH(QString, mode);
        QFETCH(Amounts, amounts);
        QFETCH(double, total);
        TransactionDraft draft = draftOf(lines);
        // Set for each row, also for those with a defined total, where the unit price must not
        // influence the amounts.
        draft.unitPrice = 10.0;
        draft.autoTotal = autoTotal;
        draft.definedTotal = definedTotal;
        draft.allocationMode = mode;
        const db::LivestockTxRow stored = test::runTask(m_transactions->saveTransaction(draft));
        QCOMPARE(stored.totalAmount, total);
        // Items are listed by uid, which is the fixture's line order.
        Amounts written;
        for (const db::LivestockTxItemRow &item : m_db->listLivestockTxItems(stored.id))
            written << item.amount;
        QCOMPARE(written, amounts);
        const Json payload = Json::parse(m_db->pendingQueue().value(0).payloadJson.toStdString());
        Amounts queued;
        // The queued items have to carry the same amounts in the same order as the stored ones,
        // otherwise the other side would receive different shares.
        for (const Json &item : payload.at("items"))
            queued << item.at("amount").get<double>();
        QCOMPARE(queued, amounts);
        QCOMPARE(payload.at("total_amount").get<double>(), total);
    }

    void saleRowsAndPayload()
    {
        openDatabase();
        // Later than the default and in another month than the sale, so that the time stamps
        // cannot be confused with the date of the sale.
        m_clock->set(utc(QStringLiteral("2024-04-02T08:00:00Z")));
        TransactionDraft draft = draftOf({Line{450.0}, Line{{}, 500.5}, Line{300.0, {}, false}});
        // 23:30 UTC on the 30th is already the 31st in local time.
        draft.occurredAt = utc(QStringLiteral("2024-03-30T23:30:00Z"));
        draft.counterparty = QStringLiteral("Frigorífico Boi Bom");
        draft.unitPrice = 10.0;
        draft.documentRef = QStringLiteral("NF 12");
        draft.notes = QStringLiteral("lote 3");
        const db::LivestockTxRow stored = test::runTask(m_transactions->saveTransaction(draft));

        const QDateTime now = utc(QStringLiteral("2024-04-02T08:00:00Z"));
        db::LivestockTxRow expected;
        // The id is made during the save, so it is taken over from the result; the other fields
        // are written out by hand.
        expected.id = stored.id;
        expected.farmId = kFarm;
        expected.type = QStringLiteral("sale");
        expected.occurredAt = QStringLiteral("2024-03-31");
        expected.counterparty = draft.counterparty;
        // 450 kg at 10 give 4500, and the fixed 500.5 brings the sum to 5000.5. The third line is
        // not ticked and adds nothing.
        expected.totalAmount = 5000.5;
        expected.currency = QStringLiteral("BRL");
        expected.pricingUnit = QStringLiteral("kg");
        expected.unitPrice = 10.0;
        // The draft sets no sale status; a sale without one is stored as "sold".
        expected.saleStatus = QStringLiteral("sold");
        expected.documentRef = QStringLiteral("NF 12");
        expected.notes = QStringLiteral("lote 3");
        expected.createdAt = now;
        expected.updatedAt = now;
        expected.dirty = true;
        QCOMPARE(stored, expected);
        // Reads the transaction back, so that the returned row is shown to be the stored one.
        QCOMPARE(m_db->getLivestockTx(stored.id), std::optional(expected));

        const QList<db::LivestockTxItemRow> items = m_db->listLivestockTxItems(stored.id);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).cattleId, animalId(0));
        // The uid is copied into the item beside the id, and items are listed by it.
        QCOMPARE(items.at(0).cattleUid, QStringLiteral("U00"));
        QCOMPARE(items.at(0).amount, 4500.0);
        QCOMPARE(items.at(0).weightKg, std::optional(450.0));
        QCOMPARE(items.at(1).cattleId, animalId(1));
        QCOMPARE(items.at(1).amount, 500.5);
        QCOMPARE(items.at(1).weightKg, std::nullopt);
        // The note belongs to the transaction and is not repeated on its items.
        QCOMPARE(items.at(1).notes, QString());

        const QList<db::SyncQueueRow> queue = m_db->pendingQueue();
        // One entry covers the transaction together with its items and the changes to the animals.
        QCOMPARE(queue.size(), 1);
        QCOMPARE(queue.first().entity, QStringLiteral("livestock_transaction"));
        QCOMPARE(queue.first().entityId, stored.id);
        QCOMPARE(queue.first().farmId, std::optional<QString>(kFarm));
        QCOMPARE(queue.first().op, QStringLiteral("create"));
        QCOMPARE(queue.first().clientUpdatedAt, now);
        // Compared as text, so key order, the ".0" of whole amounts and the explicit null for a
        // missing weight are part of the check. The call to arg with three values fills the places
        // in a single pass, so text inserted first is not searched again.
        const QString payload =
            QStringLiteral(R"({"id":"%1","farm":"F","type":"sale","occurred_at":"2024-03-31",)"
                           R"("counterparty":"Frigorífico Boi Bom","total_amount":5000.5,"currency":"BRL",)"
                           R"("pricing_unit":"kg","unit_price":10.0,"sale_status":"sold","document_ref":"NF 12",)"
                           R"("notes":"lote 3","split_mode":"custom","items":[)"
                           R"({"id":"%2","cattle":"c00","amount":4500.0,"weight_kg":450.0},)"
                           R"({"id":"%3","cattle":"c01","amount":500.5,"weight_kg":null}]})")
                .arg(stored.id, items.at(0).id, items.at(1).id);
        QCOMPARE(queue.first().payloadJson, payload);

        const db::CattleRow first = animal(0);
        QCOMPARE(first.status, QStringLiteral("sold"));
        QCOMPARE(first.salePrice, std::optional(4500.0));
        QCOMPARE(first.salePricingUnit, QStringLiteral("kg"));
        QCOMPARE(first.saleCurrency, QStringLiteral("BRL"));
        QCOMPARE(first.soldAt, std::optional<QString>("2024-03-31"));
        QCOMPARE(first.saleWeightKg, std::optional(450.0));
        QCOMPARE(first.updatedAt, std::optional(now));
        // The sale fields on the animal do not mark it as changed. They follow from the
        // transaction, whose own queue entry already carries the items, so no entry for the animal
        // is expected.
        QCOMPARE(first.dirty, false);
        const db::CattleRow second = animal(1);
        QCOMPARE(second.salePrice, std::optional(500.5));
        // A line without a weight leaves the sale weight empty; it is not stored as 0.
        QCOMPARE(second.saleWeightKg, std::nullopt);
        QCOMPARE(animal(2).status, QStringLiteral("active")); // not ticked
    }

    void mirrors_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("saleStatus");
        QTest::addColumn<QString>("storedStatus"); // on the transaction
        QTest::addColumn<QString>("animalStatus");
        // The draft carries the status "sold", yet a purchase stores an empty one and the animal
        // stays active, because the status counts for sales only.
        QTest::newRow("purchase") << "purchase" << "sold" << "" << "active";
        QTest::newRow("sale") << "sale" << "" << "sold" << "sold";
        // A status given with a sale is kept and copied to the animal, instead of the default
        // "sold".
        QTest::newRow("sale to a slaughterhouse") << "sale" << "sold_frigorifico" << "sold_frigorifico"
                                                  << "sold_frigorifico";
        // An unknown type is still saved as a transaction, but the animals remain untouched.
        QTest::newRow("another type writes no mirror") << "transfer" << "sold" << "" << "active";
    }

    void mirrors()
    {
        openDatabase();
        QFETCH(QString, type);
        QFETCH(QString, saleStatus);
        QFETCH(QString, storedStatus);
        QFETCH(QString, animalStatus);
        // Animal 0 was bought before, animal 1 has no acquisition yet.
        m_db->upsertCattle(db::CattleCompanion{.id = animalId(0), .farmId = kFarm, .uid = QStringLiteral("U00"),
                                               .acquisitionDate = QStringLiteral("2023-05-01"),
                                               .acquisitionWeightKg = 200.0});
        // The date here is an empty text and not a missing value; a purchase has to treat it as
        // unset and fill it in.
        m_db->upsertCattle(db::CattleCompanion{.id = animalId(1), .farmId = kFarm, .uid = QStringLiteral("U01"),
                                               .acquisitionDate = QString(), .acquisitionWeightKg = 180.0});
        const QList<db::CattleRow> before{animal(0), animal(1)};
        // Moves the clock on, so that an unwanted write to an animal would show in its updated
        // time when it is compared with the copies taken before.
        m_clock->set(utc(QStringLiteral("2024-02-01T09:00:00Z")));
        TransactionDraft draft = draftOf({Line{310.0}, Line{{}, 2000.0}});
        draft.type = type;
        draft.saleStatus = saleStatus;
        draft.unitPrice = 10.0;
        const db::LivestockTxRow stored = test::runTask(m_transactions->saveTransaction(draft));
        QCOMPARE(stored.saleStatus, storedStatus);
        const Json payload = Json::parse(m_db->pendingQueue().value(0).payloadJson.toStdString());
        QCOMPARE(QString::fromStdString(payload.at("sale_status").get<std::string>()), storedStatus);

        const db::CattleRow first = animal(0);
        const db::CattleRow second = animal(1);
        QCOMPARE(first.status, animalStatus);
        QCOMPARE(second.status, animalStatus);
        // A purchase overwrites price and weight, but an acquisition date that is already known
        // stays. The date of the transaction fills the gap for the second animal, and its old
        // weight of 180 stays because the line brings none.
        if (type == QLatin1String("purchase")) {
            QCOMPARE(first.purchasePrice, std::optional(3100.0));
            QCOMPARE(first.purchasePricingUnit, QStringLiteral("kg"));
            QCOMPARE(first.purchaseCurrency, QStringLiteral("BRL"));
            QCOMPARE(first.acquisitionDate, std::optional<QString>("2023-05-01")); // kept
            QCOMPARE(first.acquisitionWeightKg, std::optional(310.0));             // replaced
            QCOMPARE(second.purchasePrice, std::optional(2000.0));
            QCOMPARE(second.acquisitionDate, std::optional<QString>("2024-01-15")); // was empty
            QCOMPARE(second.acquisitionWeightKg, std::optional(180.0));             // line without weight
            QCOMPARE(first.salePrice, std::nullopt);
            QCOMPARE(first.soldAt, std::nullopt);
        } else if (type == QLatin1String("sale")) {
            QCOMPARE(first.salePrice, std::optional(3100.0));
            QCOMPARE(first.soldAt, std::optional<QString>("2024-01-15"));
            QCOMPARE(first.purchasePrice, std::nullopt);
            // A sale leaves the purchase fields alone: the weight of 310 on the line does not
            // replace the acquisition weight of 200.
            QCOMPARE(first.acquisitionWeightKg, std::optional(200.0));
        } else {
            // For the other type the whole rows are compared, the updated time included.
            QCOMPARE(first, before.at(0));
            QCOMPARE(second, before.at(1));
        }
    }

    // A failure after the first writes takes every write of the save back.
    void aFailedWriteLeavesNothing_data()
    {
        // Each row breaks the save at another kind of write: the queue entry, the update of an
        // animal, or the insert of an item.
        QTest::addColumn<QString>("trigger");
        QTest::newRow("queue entry refused")
            << "CREATE TRIGGER refuse BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'full'); END;";
        // The trigger lets the first animal through and stops at c01, so a change already made to
        // c00 has to be undone as well.
        QTest::newRow("second animal refused")
            << "CREATE TRIGGER refuse BEFORE UPDATE ON cattle WHEN NEW.id = 'c01' BEGIN SELECT RAISE(ABORT, 'locked'); END;";
        QTest::newRow("second item refused")
            << "CREATE TRIGGER refuse BEFORE INSERT ON livestock_transaction_items WHEN NEW.cattle_id = 'c01' "
               "BEGIN SELECT RAISE(ABORT, 'locked'); END;";
    }

    void aFailedWriteLeavesNothing()
    {
        openDatabase();
        QFETCH(QString, trigger);
        m_db->customStatement(trigger);
        // Three lines put c01 in the middle, with one animal before it and one after it.
        TransactionDraft draft = draftOf({Line{450.0}, Line{300.0}, Line{280.0}});
        draft.unitPrice = 10.0;
        // The message of a DatabaseException is never compared here; a text that is not empty is
        // enough to show that the save failed with that type.
        QVERIFY(!test::failureOf<db::DatabaseException>(m_transactions->saveTransaction(draft)).isEmpty());
        verifyNothingWritten();
        // The updated time is part of what a save writes to an animal, so it must be empty again
        // after the rollback.
        QCOMPARE(animal(0).updatedAt, std::nullopt);
    }

    // The save waits for a writer that holds the lock (a pull writing in
    // slices) and writes after it.
    void aSaveWaitsForTheWriteLock()
    {
        openDatabase();
        std::optional<AsyncMutex::Guard> held;
        // The lambda captures nothing and gets what it needs as parameters. Captures belong to the
        // lambda object and not to the coroutine frame, so a coroutine that outlives its lambda
        // would read dead captures.
        auto take = [](db::AppDatabase &database, std::optional<AsyncMutex::Guard> &guard) -> QCoro::Task<> {
            guard.emplace(co_await database.writeLock());
        };
        test::runTask(take(*m_db, held));
        QVERIFY(m_db->isWriteLocked());

        TransactionDraft draft = draftOf({Line{{}, 100.0}});
        // The task starts at once and stops where it waits for the lock. The event loop then gets
        // a turn, in which a save that ignored the lock could have finished.
        QCoro::Task<db::LivestockTxRow> saving = m_transactions->saveTransaction(draft);
        QCoreApplication::processEvents();
        QVERIFY(!saving.isReady());
        QCOMPARE(transactionCount(), 0);
        // Destroys the guard and with it releases the lock, so the waiting save can go on.
        held.reset();
        // The task is moved in because it cannot be copied; running it to the end gives the stored
        // row.
        QCOMPARE(test::runTask(std::move(saving)).totalAmount, 100.0);
        QCOMPARE(transactionCount(), 1);
        QCOMPARE(queueCount(), 1);
    }

    // --- holding cost -------------------------------------------------------------

    void parseIsoDate_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<QDate>("date"); // invalid: none
        QTest::newRow("none") << std::optional<QString>() << QDate();
        QTest::newRow("empty") << std::optional<QString>("") << QDate();
        QTest::newRow("blanks") << std::optional<QString>("  ") << QDate();
        QTest::newRow("date") << std::optional<QString>("2024-03-05") << QDate(2024, 3, 5);
        QTest::newRow("date with blanks") << std::optional<QString>(" 2024-03-05 ") << QDate(2024, 3, 5);
        QTest::newRow("basic date") << std::optional<QString>("20240305") << QDate(2024, 3, 5);
        // A time without an offset keeps the date as written, also late in the evening.
        QTest::newRow("date and time") << std::optional<QString>("2024-03-05T10:00") << QDate(2024, 3, 5);
        QTest::newRow("late evening") << std::optional<QString>("2024-03-05 23:30:00") << QDate(2024, 3, 5);
        // Clocks went from 02:00 to 03:00 that night, so 02:30 does not exist as a local time. The
        // date still has to come out, so such a time must not make the text invalid.
        QTest::newRow("in the hour summer time skips") << std::optional<QString>("2024-03-31T02:30:00")
                                                       << QDate(2024, 3, 31);
        // ISO 8601 allows 24:00 for the end of a day, which is the start of the next one, 6 March.
        QTest::newRow("end of the day") << std::optional<QString>("2024-03-05T24:00") << QDate(2024, 3, 6);
        QTest::newRow("UTC") << std::optional<QString>("2024-03-05T12:00:00Z") << QDate(2024, 3, 5);
        // With an offset the date is taken in UTC: 23:30 at -03:00 is 02:30 UTC on the 6th, and
        // 01:00 at +03:00 in the next row is 22:00 UTC on the 4th.
        QTest::newRow("west of UTC, the UTC date") << std::optional<QString>("2024-03-05T23:30:00-03:00")
                                                   << QDate(2024, 3, 6);
        QTest::newRow("east of UTC, the UTC date") << std::optional<QString>("2024-03-05T01:00:00+03:00")
                                                   << QDate(2024, 3, 4);
        // A day that does not exist is refused and not carried over into March.
        QTest::newRow("no such day") << std::optional<QString>("2024-02-30") << QDate();
        QTest::newRow("no such month") << std::optional<QString>("2024-13-01") << QDate();
        QTest::newRow("no such hour") << std::optional<QString>("2024-03-05T25:00") << QDate();
        QTest::newRow("words") << std::optional<QString>("ontem") << QDate();
        // Only ISO forms are read. A date with slashes could mean 5 March or 3 May, so it gives
        // nothing.
        QTest::newRow("Brazilian form") << std::optional<QString>("05/03/2024") << QDate();
    }

    void parseIsoDate()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(QDate, date);
        // A table cell cannot leave the date out, so an invalid QDate stands for "no date" and is
        // turned into an empty optional here.
        QCOMPARE(finance::parseIsoDate(text), date.isValid() ? std::optional(date) : std::nullopt);
    }

    void holdingSlices_data()
    {
        QTest::addColumn<QDate>("start");
        QTest::addColumn<QDate>("end");
        QTest::addColumn<Rates>("rates");
        QTest::addColumn<Slices>("slices");
        const QDate jan10(2024, 1, 10), jan20(2024, 1, 20);
        QTest::newRow("no rate") << jan10 << jan20 << Rates{} << Slices{};
        QTest::newRow("start equal to end") << jan20 << jan20 << Rates{{"2024-01-01", 2.0}} << Slices{};
        QTest::newRow("end before start") << jan20 << jan10 << Rates{{"2024-01-01", 2.0}} << Slices{};
        // A slice is a number of days and their cost. The end day is not counted: from the 10th to
        // the 20th are 10 days, at 2.0 a day 20.0.
        QTest::newRow("one rate") << jan10 << jan20 << Rates{{"2024-01-01", 2.0}} << Slices{{10, 20.0}};
        // The second rate starts on the 15th and applies from that day on: 5 days at 2.0 and 5
        // days at 3.0.
        QTest::newRow("two rates") << jan10 << jan20 << Rates{{"2024-01-01", 2.0}, {"2024-01-15", 3.0}}
                                   << Slices{{5, 10.0}, {5, 15.0}};
        QTest::newRow("rates in any order") << jan10 << jan20 << Rates{{"2024-01-15", 3.0}, {"2024-01-01", 2.0}}
                                            << Slices{{5, 10.0}, {5, 15.0}};
        // The days from the 10th to the 14th have no rate and give no slice; the first rate is not
        // stretched back over them.
        QTest::newRow("days before the first rate are free") << jan10 << jan20 << Rates{{"2024-01-15", 3.0}}
                                                             << Slices{{5, 15.0}};
        // The rate of the 20th starts on the day that is no longer counted, so it has no day to
        // price, nor has the one from February.
        QTest::newRow("a rate from the end on is ignored")
            << jan10 << jan20 << Rates{{"2024-01-01", 2.0}, {"2024-01-20", 9.0}, {"2024-02-01", 7.0}}
            << Slices{{10, 20.0}};
        // The first of the two rates would cover no days at all and leaves no slice; the one later
        // in the list prices the 10 days. The next row swaps them and gets 20.0, so the position
        // in the list decides.
        QTest::newRow("same date, the later one prices") << jan10 << jan20
                                                         << Rates{{"2024-01-01", 2.0}, {"2024-01-01", 3.0}}
                                                         << Slices{{10, 30.0}};
        QTest::newRow("same date, given the other way") << jan10 << jan20
                                                        << Rates{{"2024-01-01", 3.0}, {"2024-01-01", 2.0}}
                                                        << Slices{{10, 20.0}};
        // A rate whose date cannot be read is skipped and the others still count; the estimate
        // does not fail because of it.
        QTest::newRow("unreadable date dropped") << jan10 << jan20 << Rates{{"ontem", 9.0}, {"2024-01-01", 2.0}}
                                                 << Slices{{10, 20.0}};
        // A rate of 0 differs from no rate: the slice is there with its 10 days and costs nothing.
        QTest::newRow("rate 0 counts days") << jan10 << jan20 << Rates{{"2024-01-01", 0.0}} << Slices{{10, 0.0}};
        // The night of 30 to 31 March 2024 lasted 23 hours here.
        QTest::newRow("across the start of summer time") << QDate(2024, 3, 30) << QDate(2024, 4, 2)
                                                         << Rates{{"2024-01-01", 1.0}} << Slices{{3, 3.0}};
        // From midnight on 31 March to midnight on 1 April only 23 hours pass. Dividing the hours
        // by 24 and cutting off would give 0 days; the count has to go by calendar dates and give
        // 1.
        QTest::newRow("a rate from the short day") << QDate(2024, 3, 1) << QDate(2024, 4, 1)
                                                   << Rates{{"2024-03-31", 2.0}} << Slices{{1, 2.0}};
        // One day at 1.0, the 30th, and two days at 2.0, the 31st and 1 April, although the first
        // of those two is the short one.
        QTest::newRow("rates on both sides of the short day")
            << QDate(2024, 3, 30) << QDate(2024, 4, 2) << Rates{{"2024-03-01", 1.0}, {"2024-03-31", 2.0}}
            << Slices{{1, 1.0}, {2, 4.0}};
        // Here 49 hours pass between the two midnights, because one day has 25 hours; it still
        // counts as 2 days, 2 * 1.5 = 3.0.
        QTest::newRow("across the end of summer time") << QDate(2024, 10, 26) << QDate(2024, 10, 28)
                                                       << Rates{{"2024-10-01", 1.5}} << Slices{{2, 3.0}};
    }

    void holdingSlices()
    {
        QFETCH(QDate, start);
        QFETCH(QDate, end);
        QFETCH(Rates, rates);
        QFETCH(Slices, slices);
        const QList<db::FarmCostParamsRow> params = paramsOf(rates);
        QCOMPARE(finance::holdingSlices(start, end, params), slices);
        QCOMPARE(params, paramsOf(rates)); // the caller's list keeps its order
    }

    void estimate_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<std::optional<QString>>("acquired");
        QTest::addColumn<std::optional<QDateTime>>("created");
        QTest::addColumn<std::optional<QString>>("soldAt");
        QTest::addColumn<QDate>("exit"); // invalid: none
        QTest::addColumn<Rates>("rates");
        QTest::addColumn<OptDouble>("purchase");
        QTest::addColumn<OptDouble>("sale");
        QTest::addColumn<Amounts>("expenses");
        QTest::addColumn<qint64>("days");
        QTest::addColumn<double>("holding");
        QTest::addColumn<QDate>("end");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<double>("totalCost");
        QTest::addColumn<OptDouble>("result");
        using OptText = std::optional<QString>;
        using OptTime = std::optional<QDateTime>;
        const QDate jan20(2024, 1, 20);
        const Rates rate2{{"2024-01-01", 2.0}};
        // Purchase 1500, expenses 150.5 and 10 days at 2.0 make 1670.5. Without a sale price there
        // is no result, which is not the same as a result of 0.
        QTest::newRow("still held") << jan20 << OptText("2024-01-10") << OptTime() << OptText() << QDate() << rate2
                                    << OptDouble(1500.0) << OptDouble() << Amounts{100.0, 50.5} << qint64(10) << 20.0
                                    << jan20 << false << 1670.5 << OptDouble();
        // The days come from the priced slices, so without a rate they are 0, although the animal
        // has been held for 10 days.
        QTest::newRow("no rate") << jan20 << OptText("2024-01-10") << OptTime() << OptText() << QDate() << Rates{}
                                 << OptDouble(1500.0) << OptDouble() << Amounts{100.0} << qint64(0) << 0.0 << jan20
                                 << false << 1600.0 << OptDouble();
        // Holding ends with the sale on the 15th: 5 days cost 10, the total is 1510, and 2000 -
        // 1510 leaves a result of 490.
        QTest::newRow("sold") << jan20 << OptText("2024-01-10") << OptTime() << OptText("2024-01-15") << QDate()
                              << rate2 << OptDouble(1500.0) << OptDouble(2000.0) << Amounts{} << qint64(5) << 10.0
                              << QDate(2024, 1, 15) << true << 1510.0 << OptDouble(490.0);
        // A sale date in the future does not stretch the holding time; it ends today and does not
        // count as stopped yet. The row with an exit after today expects the same.
        QTest::newRow("sold after today") << jan20 << OptText("2024-01-10") << OptTime() << OptText("2024-02-01")
                                          << QDate() << rate2 << OptDouble() << OptDouble() << Amounts{}
                                          << qint64(10) << 20.0 << jan20 << false << 20.0 << OptDouble();
        // The exit on the 12th ends the holding although the animal's own sold date is the 15th: 2
        // days at 2.0.
        QTest::newRow("write-off before the sold date")
            << jan20 << OptText("2024-01-10") << OptTime() << OptText("2024-01-15") << QDate(2024, 1, 12) << rate2
            << OptDouble() << OptDouble() << Amounts{} << qint64(2) << 4.0 << QDate(2024, 1, 12) << true << 4.0
            << OptDouble();
        QTest::newRow("exit after today") << jan20 << OptText("2024-01-10") << OptTime() << OptText()
                                          << QDate(2024, 3, 1) << rate2 << OptDouble() << OptDouble() << Amounts{}
                                          << qint64(10) << 20.0 << jan20 << false << 20.0 << OptDouble();
        // Just after local midnight, still the day before in UTC.
        QTest::newRow("start from the local date of creation")
            << jan20 << OptText() << OptTime(utc("2024-01-09T23:30:00Z")) << OptText() << QDate() << rate2
            << OptDouble() << OptDouble() << Amounts{} << qint64(10) << 20.0 << jan20 << false << 20.0 << OptDouble();
        // A text that is no ISO date is treated like a missing one, and the creation date, 15
        // January, takes over as the start: 5 days.
        QTest::newRow("unreadable acquisition date") << jan20 << OptText("10/01/2024")
                                                     << OptTime(utc("2024-01-15T10:00:00Z")) << OptText() << QDate()
                                                     << rate2 << OptDouble() << OptDouble() << Amounts{} << qint64(5)
                                                     << 10.0 << jan20 << false << 10.0 << OptDouble();
        // Without any start no days can be counted, but purchase price and expenses still make up
        // the total of 105.
        QTest::newRow("no start") << jan20 << OptText() << OptTime() << OptText() << QDate() << rate2
                                  << OptDouble(100.0) << OptDouble() << Amounts{5.0} << qint64(0) << 0.0 << jan20
                                  << false << 105.0 << OptDouble();
        QTest::newRow("acquired today") << jan20 << OptText("2024-01-20") << OptTime() << OptText() << QDate()
                                        << rate2 << OptDouble() << OptDouble() << Amounts{} << qint64(0) << 0.0
                                        << jan20 << false << 0.0 << OptDouble();
        // A missing purchase price adds nothing to the cost, and the result is still worked out:
        // 900 - 50 = 850. The sale is dated today, and holding counts as stopped only when it
        // ended before today.
        QTest::newRow("sale price without purchase price")
            << jan20 << OptText("2024-01-10") << OptTime() << OptText("2024-01-20") << QDate() << rate2
            << OptDouble() << OptDouble(900.0) << Amounts{30.0} << qint64(10) << 20.0 << jan20 << false << 50.0
            << OptDouble(850.0);
        // 30 March to 2 April are 3 days in spite of the short one, at 2.0 a day.
        QTest::newRow("held across the start of summer time")
            << QDate(2024, 4, 2) << OptText("2024-03-30") << OptTime() << OptText() << QDate() << rate2
            << OptDouble() << OptDouble() << Amounts{} << qint64(3) << 6.0 << QDate(2024, 4, 2) << false << 6.0
            << OptDouble();
    }

    void estimate()
    {
        QFETCH(QDate, today);
        QFETCH(std::optional<QString>, acquired);
        QFETCH(std::optional<QDateTime>, created);
        QFETCH(std::optional<QString>, soldAt);
        QFETCH(QDate, exit);
        QFETCH(Rates, rates);
        QFETCH(OptDouble, purchase);
        QFETCH(OptDouble, sale);
        QFETCH(Amounts, expenses);
        QFETCH(qint64, days);
        QFETCH(double, holding);
        QFETCH(QDate, end);
        QFETCH(bool, stopped);
        QFETCH(double, totalCost);
        // estimateCattleCost takes no date for today, so the clock has to be set before the call,
        // while cattleHoldingEndDate gets the same day as an argument.
        QFETCH(OptDouble, result);
        // Noon local time of `today`, an hour after noon UTC.
        m_clock->set(QDateTime(today, QTime(12, 0)));
        db::CattleRow animal;
        animal.id = QStringLiteral("a");
        animal.farmId = kFarm;
        animal.acquisitionDate = acquired;
        animal.createdAt = created;
        animal.soldAt = soldAt;
        animal.purchasePrice = purchase;
        animal.salePrice = sale;
        QList<db::FarmExpenseRow> expenseRows;
        // The rows carry nothing but an amount, as the estimate adds up what it is given; choosing
        // the expenses of the animal is the task of the service tested below.
        for (double amount : expenses) {
            db::FarmExpenseRow row;
            row.amount = amount;
            expenseRows.append(row);
        }
        // An invalid date in the table means that there is no exit.
        const std::optional<QDate> exitDate = exit.isValid() ? std::optional(exit) : std::nullopt;
        // The end date is checked by itself and again as part of the estimate, so that the two
        // cannot drift apart.
        QCOMPARE(cattleHoldingEndDate(today, animal, exitDate), end);
        const CattleCostEstimate estimate = estimateCattleCost(animal, expenseRows, paramsOf(rates), exitDate);
        double expensesTotal = 0.0;
        for (double amount : expenses)
            expensesTotal += amount;
        QCOMPARE(estimate.expensesTotal, expensesTotal);
        QCOMPARE(estimate.holdingDays, days);
        QCOMPARE(estimate.holdingCost, holding);
        QCOMPARE(estimate.holdingEnd, end);
        QCOMPARE(estimate.holdingStopped, stopped);
        QCOMPARE(estimate.totalCost, totalCost);
        QCOMPARE(estimate.result, result);
    }

    // The animal's own expenses on its farm, the farm's rates, and as exit
    // the latest of its sale and write-off dates.
    void costForCattle()
    {
        openDatabase();
        m_clock->set(utc(QStringLiteral("2024-03-20T12:00:00Z")));
        const QString id = animalId(0);
        m_db->transaction([&] {
            // The animal's own sold date, 10 March, is later than its exit by transactions, so the
            // two sources can be told apart in the result.
            m_db->upsertCattle(db::CattleCompanion{.id = id, .farmId = kFarm, .uid = QStringLiteral("U00"),
                                                   .acquisitionDate = QStringLiteral("2024-01-01"),
                                                   .purchasePrice = 2000.0, .salePrice = 3000.0,
                                                   .soldAt = QStringLiteral("2024-03-10")});
            auto expense = [&](const QString &expenseId, const QString &farm, const std::optional<QString> &cattle,
                               double amount) {
                m_db->upsertFarmExpense(db::FarmExpensesCompanion{.id = expenseId, .farmId = farm,
                                                                  .category = QStringLiteral("health"), .amount = amount,
                                                                  .expenseDate = QStringLiteral("2024-02-01"),
                                                                  .cattleId = cattle});
            };
            // Only these two belong to the animal on its own farm: 100 + 25.5 = 125.5. The three
            // after them differ in farm or animal and carry 1000 each, so that one counted by
            // mistake would stand out.
            expense(QStringLiteral("e1"), kFarm, id, 100.0);
            expense(QStringLiteral("e2"), kFarm, id, 25.5);
            expense(QStringLiteral("other farm"), QStringLiteral("V"), id, 1000.0);
            expense(QStringLiteral("whole farm"), kFarm, std::nullopt, 1000.0);
            expense(QStringLiteral("other animal"), kFarm, animalId(1), 1000.0);
            m_db->upsertFarmCostParams(db::FarmCostParamsLocalCompanion{.id = QStringLiteral("r1"), .farmId = kFarm,
                                                                        .dailyHoldingCostPerHead = 1.0,
                                                                        .effectiveFrom = QStringLiteral("2024-01-01")});
            // A rate of the other farm from the same date; if it were used, the 40 days would cost
            // 2000 instead of 40.
            m_db->upsertFarmCostParams(db::FarmCostParamsLocalCompanion{.id = QStringLiteral("r2"), .farmId = QStringLiteral("V"),
                                                                        .dailyHoldingCostPerHead = 50.0,
                                                                        .effectiveFrom = QStringLiteral("2024-01-01")});
            // Each call writes a transaction and one item that links it to the animal, since the
            // way from an animal to its transactions leads through the items.
            auto transaction = [&](const QString &txId, const QString &type, const QString &date) {
                m_db->upsertLivestockTx(db::LivestockTransactionsCompanion{.id = txId, .farmId = kFarm, .type = type,
                                                                           .occurredAt = date, .totalAmount = 1.0});
                m_db->upsertLivestockTxItem(db::LivestockTransactionItemsCompanion{
                    .id = txId + QStringLiteral("-item"), .transactionId = txId, .cattleId = id, .amount = 1.0});
            };
            // Of the sales and the write-off, 10 February is the latest date and becomes the exit,
            // whatever the order of writing. The purchase of 1 March is later but is no exit, and
            // the date that cannot be read is skipped.
            transaction(QStringLiteral("t-sale"), QStringLiteral("sale"), QStringLiteral("2024-02-01"));
            transaction(QStringLiteral("t-death"), QStringLiteral("death_writeoff"), QStringLiteral("2024-02-10"));
            transaction(QStringLiteral("t-early-sale"), QStringLiteral("sale"), QStringLiteral("2024-01-20"));
            transaction(QStringLiteral("t-purchase"), QStringLiteral("purchase"), QStringLiteral("2024-03-01"));
            transaction(QStringLiteral("t-undated"), QStringLiteral("sale"), QStringLiteral("sem data"));
            // An item whose transaction does not exist; looking for the exit date has to pass over
            // it.
            m_db->upsertLivestockTxItem(db::LivestockTransactionItemsCompanion{
                .id = QStringLiteral("orphan"), .transactionId = QStringLiteral("gone"), .cattleId = id, .amount = 1.0});
        });
        QCOMPARE(m_costs->exitDate(id), std::optional(QDate(2024, 2, 10)));

        const CattleCostEstimate estimate = test::runTask(m_costs->costForCattle(animal(0)));
        QCOMPARE(estimate.expensesTotal, 125.5);
        QCOMPARE(estimate.holdingEnd, QDate(2024, 2, 10));
        // 1 January to 10 February are 30 + 10 = 40 days, at 1.0 a day 40.0.
        QCOMPARE(estimate.holdingDays, qint64(40));
        QCOMPARE(estimate.holdingCost, 40.0);
        QVERIFY(estimate.holdingStopped);
        // Purchase 2000, expenses 125.5 and holding 40 make 2165.5; the sale price of 3000 then
        // leaves 834.5.
        QCOMPARE(estimate.totalCost, 2165.5);
        QCOMPARE(estimate.result, std::optional(834.5));
        // An animal without sale or write-off has no exit date, although an expense is booked on
        // it.
        QCOMPARE(m_costs->exitDate(animalId(1)), std::nullopt);
    }

    // Of more than 500 expenses, the oldest are left out.
    void costForCattleReadsTheLatestExpenses()
    {
        openDatabase();
        const QString id = animalId(0);
        m_db->transaction([&] {
            // One expense more than the limit, each a day after the one before. The oldest, e0, is
            // worth 1000 and the others 1.
            for (int i = 0; i < CostEstimateService::kExpenseLimit + 1; ++i) {
                const QDate date = QDate(2023, 1, 1).addDays(i);
                m_db->upsertFarmExpense(db::FarmExpensesCompanion{.id = QStringLiteral("e%1").arg(i), .farmId = kFarm,
                                                                  .category = QStringLiteral("feed"),
                                                                  .amount = i == 0 ? 1000.0 : 1.0,
                                                                  .expenseDate = date.toString(Qt::ISODate),
                                                                  .cattleId = id});
            }
        });
        const CattleCostEstimate estimate = test::runTask(m_costs->costForCattle(animal(0)));
        // The 500 latest at 1.0 each. Reading the oldest 500 instead would give 1000 + 499 = 1499,
        // so the sum shows which end was cut off.
        QCOMPARE(estimate.expensesTotal, 500.0);
    }
};

// Runs the slots under a QCoreApplication without a GUI. The moc file has to be included after the
// class, as the class is declared in this source file.
QTEST_GUILESS_MAIN(TestFinance)
#include "tst_finance.moc"
