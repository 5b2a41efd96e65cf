/*
 * Checks how raw scale bytes become weight events, how a filter turns a run of those events into
 * live and stable readings, and how the value types copy and print themselves. Most tests are
 * table-driven: Qt Test runs a slot ending in _data to fill the rows, then runs the slot of the
 * same name once per row. The filter tests push readings in with ingest, move a manual time
 * forward, and read back what a recorder collected, so nothing waits on real time. The manual
 * time, the recorder and the filter are declared in that order, because the recorder refers to the
 * time and the filter's handler refers to the recorder. Where the current time ends up in an event
 * under comparison, a fixed clock supplies it.
 */
#include "data/scale/scale_types.h"
#include "data/scale/weight_measurement_parser.h"
#include "data/scale/weight_stability_filter.h"
#include "support/fixed_clock.h"
#include "support/manual_timers.h"
#include "util/timer.h"

#include <QTest>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>

using namespace bovira;
using namespace bovira::scale;
using namespace std::chrono_literals;

namespace {

// Takes ints so that rows can write 0x80 to 0xFF directly; as char elements in a braced list those
// would be narrowing conversions where char is signed.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(static_cast<char>(value));
    return result;
}

// Exact comparison: QCOMPARE on doubles is fuzzy, and rounding is what is
// being checked.
QString exact(double value)
{
    // Seventeen significant digits are enough to tell any two different doubles apart, so equal
    // texts mean equal values. 3 * 0.05 prints as 0.15000000000000002, while 0.15 prints as
    // 0.14999999999999999.
    return QString::number(value, 'g', 17);
}

QDateTime localAt(int hour, int minute, int second = 0, int msec = 0)
{
    // The date is constant, so two calls with the same arguments compare equal and a test can
    // rebuild an expected time instead of storing it.
    return QDateTime(QDate(2024, 5, 6), QTime(hour, minute, second, msec), Qt::LocalTime);
}

// The defaults describe an ordinary live reading, so a test spells out only the fields it depends
// on. The raw text is independent of the weight and is not derived from it.
ScaleWeightEvent reading(double kg, const QDateTime &at = localAt(7, 30), bool stable = false,
                         ScaleSource source = ScaleSource::TruTestS3, const QString &raw = QStringLiteral("00 00 00"))
{
    ScaleWeightEvent event;
    event.weightKg = kg;
    event.stable = stable;
    event.timestamp = at;
    event.source = source;
    event.raw = raw;
    return event;
}

// Collects what a filter hands out, with the moment (on the test's manual
// time) each event arrived.
class Recorder
{
public:
    explicit Recorder(const test::ManualTimers &time) : m_time(time) {}

    WeightStabilityFilter::EventHandler handler()
    {
        // The handler captures this, so the recorder has to stay where it is and outlive any
        // filter that still holds the handler. Both lists grow together, which keeps
        // arrivals.at(i) the arrival time of events.at(i).
        return [this](const ScaleWeightEvent &event) {
            events.append(event);
            arrivals.append(m_time.elapsed().count());
        };
    }

    // Returns a newly built list, not a view. An element taken from it by reference is gone once
    // the full expression ends, so keep a copy, or use the events member when a reference is
    // needed.
    QList<ScaleWeightEvent> live() const { return filtered(false); }
    QList<ScaleWeightEvent> stable() const { return filtered(true); }
    qsizetype stableCount() const { return stable().size(); }
    qsizetype liveCount() const { return live().size(); }

    // Arrival times (ms of manual time) of the stable events.
    QList<qint64> stableArrivals() const
    {
        // Walks by index because the stable flag lives in one list and the arrival time in the
        // other.
        QList<qint64> result;
        for (qsizetype i = 0; i < events.size(); ++i) {
            if (events.at(i).stable)
                result.append(arrivals.at(i));
        }
        return result;
    }

    // In order of delivery, live and stable mixed. The steady-readings test relies on that order
    // to look at the event just before a stable one.
    QList<ScaleWeightEvent> events;
    QList<qint64> arrivals;

private:
    QList<ScaleWeightEvent> filtered(bool stableFlag) const
    {
        QList<ScaleWeightEvent> result;
        for (const ScaleWeightEvent &event : events) {
            if (event.stable == stableFlag)
                result.append(event);
        }
        return result;
    }

    const test::ManualTimers &m_time;
};

// A window long compared with the pauses between readings, so that no
// window runs out in the middle of a sequence.
constexpr std::chrono::milliseconds TestWindow{200};
// The longest sequence has five readings, so four gaps take 80 ms and leave at least 120 ms of the
// 200 ms window. A longer sequence or a larger gap must keep that total below TestWindow.
constexpr std::chrono::milliseconds ReadingGap{20};

// A raw text that tells the readings of a sequence apart.
QString rawOf(qsizetype index)
{
    // Two hexadecimal digits padded with zero, so index 4 gives "00 04 00". The index alone makes
    // the text distinct; it says nothing about the weight.
    return QStringLiteral("00 %1 00").arg(index, 2, 16, QLatin1Char('0'));
}

// Given in UTC while events are expected in local time, so the tests see both that the instant is
// kept and that it is converted.
const QDateTime FixedNowUtc(QDate(2024, 5, 6), QTime(10, 15, 30), Qt::UTC);

} // namespace

class TestScaleReading : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- WeightMeasurementParser ---

    void parse_data()
    {
        // For rows that are not usable, the kg and raw columns are only fillers, since parse()
        // returns before comparing them.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<double>("kg");
        QTest::addColumn<QString>("raw");

        QTest::newRow("empty") << QByteArray() << false << 0.0 << QString();
        QTest::newRow("flags only") << bytes({0x00}) << false << 0.0 << QString();
        // A weight takes one flags byte and two weight bytes, so three bytes are the minimum. Here
        // the upper weight byte is absent, and the value is refused instead of being read with a
        // zero in its place.
        QTest::newRow("two bytes") << bytes({0x00, 0x10}) << false << 0.0 << QString();
        // Bit 0 of the flags alone decides this. The same weight bytes with the bit clear give 500
        // kg in a later row.
        QTest::newRow("pounds") << bytes({0x01, 0x10, 0x27}) << false << 0.0 << QString();
        QTest::newRow("pounds with other flags and fields")
            << bytes({0x0F, 0x10, 0x27, 0xE8, 0x07}) << false << 0.0 << QString();
        QTest::newRow("all bits set") << bytes({0xFF, 0xFF, 0xFF, 0xFF}) << false << 0.0 << QString();
        // The weight is stored low byte first in steps of 0.05 kg: 0x10 + 256 * 0x27 = 10000
        // steps, which is 500 kg.
        QTest::newRow("500 kg") << bytes({0x00, 0x10, 0x27}) << true << 500.0 << QStringLiteral("00 10 27");
        QTest::newRow("largest weight") << bytes({0x00, 0xFF, 0xFF}) << true << 3276.75 << QStringLiteral("00 ff ff");
        // Zero is a real reading and yields an event; it must not be confused with the empty
        // result for unusable bytes.
        QTest::newRow("zero") << bytes({0x00, 0x00, 0x00}) << true << 0.0 << QStringLiteral("00 00 00");
        QTest::newRow("one step") << bytes({0x00, 0x01, 0x00}) << true << 0.05 << QStringLiteral("00 01 00");
        QTest::newRow("high byte weighs 256 steps")
            << bytes({0x00, 0x00, 0x01}) << true << 12.8 << QStringLiteral("00 00 01");
        // 3 x 0.05 and 7 x 0.05 are not exact in binary; the reading is.
        QTest::newRow("three steps rounded") << bytes({0x00, 0x03, 0x00}) << true << 0.15 << QStringLiteral("00 03 00");
        QTest::newRow("seven steps rounded") << bytes({0x00, 0x07, 0x00}) << true << 0.35 << QStringLiteral("00 07 00");
        // 0x39 + 256 * 0x05 = 1337 steps, and 1337 * 0.05 = 66.85 kg.
        QTest::newRow("calf") << bytes({0x00, 0x39, 0x05}) << true << 66.85 << QStringLiteral("00 39 05");
        // Bytes after the weight leave the weight unchanged but still appear in the raw text. The
        // event time also ignores them, because parse() expects the clock's time for this row too.
        QTest::newRow("flags 0x0E with time stamp and user")
            << bytes({0x0E, 0x10, 0x27, 0xE8, 0x07, 0x05, 0x06, 0x0A, 0x0F, 0x1E, 0x03})
            << true << 500.0 << QStringLiteral("0e 10 27 e8 07 05 06 0a 0f 1e 03");
        // 0xFE sets every flag except bit 0, and 0x64 is 100 steps, so the result is 5 kg.
        QTest::newRow("flags beyond bit 0 ignored")
            << bytes({0xFE, 0x64, 0x00}) << true << 5.0 << QStringLiteral("fe 64 00");
        // The weight is 0x0A + 256 * 0x0B = 2826 steps, or 141.3 kg. The fourth byte shows that
        // the raw text covers the whole value, two digits per byte.
        QTest::newRow("lower-case hex with leading zeros")
            << bytes({0x00, 0x0A, 0x0B, 0x0C}) << true << 141.3 << QStringLiteral("00 0a 0b 0c");
        // Content is not checked for plausibility: with bit 0 clear, 0x55 + 256 * 0xAA = 43605
        // steps is accepted as 2180.25 kg.
        QTest::newRow("garbage with bit 0 clear")
            << bytes({0xAA, 0x55, 0xAA, 0x55, 0xFF, 0x00}) << true << 2180.25 << QStringLiteral("aa 55 aa 55 ff 00");
    }

    void parse()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, usable);
        QFETCH(double, kg);
        QFETCH(QString, raw);
        // Has to exist before parse is called, since the event's timestamp is expected to come
        // from this clock.
        const test::FixedClock clock(FixedNowUtc);

        const std::optional<ScaleWeightEvent> event = WeightMeasurementParser::parse(value);

        QCOMPARE(event.has_value(), usable);
        // An empty optional must not be dereferenced, so the row ends here once the absence is
        // confirmed.
        if (!usable)
            return;
        QCOMPARE(exact(event->weightKg), exact(kg));
        QCOMPARE(event->raw, raw);
        QCOMPARE(event->stable, false);
        QCOMPARE(event->source, ScaleSource::TruTestS3);
        QCOMPARE(event->timestamp, FixedNowUtc);
        // QDateTime equality compares instants whatever the time spec, so the comparison above
        // would also accept a UTC value. Local time needs its own check.
        QCOMPARE(event->timestamp.timeSpec(), Qt::LocalTime);
    }

    void parseReadsEveryWeightStep_data()
    {
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");

        // Five high bytes and seven low bytes give 35 rows, picked around the ends of the range
        // and the sign bit. A byte read as signed char would turn 0x80 into -128 and show up here.
        for (int high : {0x00, 0x01, 0x27, 0x80, 0xFF}) {
            // The row name lists the low byte first, in the order the bytes take in the value.
            for (int low : {0x00, 0x01, 0x13, 0x7F, 0x80, 0xFE, 0xFF})
                QTest::addRow("%02x %02x", low, high) << low << high;
        }
    }

    void parseReadsEveryWeightStep()
    {
        QFETCH(int, low);
        QFETCH(int, high);
        const std::optional<ScaleWeightEvent> event = WeightMeasurementParser::parse(bytes({0x00, low, high}));
        QVERIFY(event);

        // The double nearest to steps x 0.05 kg, as a person would write it.
        const int steps = low + 256 * high;
        // Both steps and 20.0 are exact, so the division rounds once and gives the nearest double.
        // Multiplying by 0.05 would carry over that constant's own error, as 3 * 0.05 does.
        QCOMPARE(exact(event->weightKg), exact(steps / 20.0));
    }

    void roundKg_data()
    {
        // The resolution selects a number of decimals; the result is not snapped to a multiple of
        // the resolution. That is why 401.23456 at 0.05 becomes 401.23 and not 401.25.
        QTest::addColumn<double>("kg");
        QTest::addColumn<double>("resolution");
        QTest::addColumn<double>("expected");

        QTest::newRow("binary error of 0.05 steps") << 3 * 0.05 << 0.05 << 0.15;
        QTest::newRow("0.05 gives 2 decimals") << 401.23456 << 0.05 << 401.23;
        QTest::newRow("0.05 rounds up") << 401.236 << 0.05 << 401.24;
        QTest::newRow("0.1 gives 1 decimal") << 3.14159 << 0.1 << 3.1;
        // One decimal is the least that is kept: a resolution of 1.0 still turns 3.16 into 3.2,
        // not 3.
        QTest::newRow("coarser than 0.1 gives 1 decimal") << 3.16 << 1.0 << 3.2;
        QTest::newRow("0.01 gives 2 decimals") << 3.14159 << 0.01 << 3.14;
        // 0.005 falls below 0.01 and so moves on to three decimals, giving 3.142 where 0.01 gives
        // 3.14.
        QTest::newRow("finer than 0.01 gives 3 decimals") << 3.14159 << 0.005 << 3.142;
        QTest::newRow("0.001 gives 3 decimals") << 3.14149 << 0.001 << 3.141;
        // Rounds to the nearest value by magnitude, so -2.346 becomes -2.35; cutting off digits
        // would leave -2.34.
        QTest::newRow("negative") << -2.346 << 0.05 << -2.35;
        QTest::newRow("zero") << 0.0 << 0.05 << 0.0;
        QTest::newRow("largest reading") << 65535 * 0.05 << 0.05 << 3276.75;
    }

    void roundKg()
    {
        QFETCH(double, kg);
        QFETCH(double, resolution);
        QFETCH(double, expected);
        QCOMPARE(exact(WeightMeasurementParser::roundKg(kg, resolution)), exact(expected));
    }

    void roundKgDefaultsToTheScaleResolution()
    {
        // With the resolution left out, the results match those for 0.05: two decimals, and the
        // binary error of 7 * 0.05 removed.
        QCOMPARE(exact(WeightMeasurementParser::roundKg(7 * 0.05)), exact(0.35));
        QCOMPARE(exact(WeightMeasurementParser::roundKg(401.23456)), exact(401.23));
    }

    void roundKgLeavesNonFiniteValues()
    {
        // NaN is not equal to itself, so it is tested with isnan. The infinities can be compared
        // directly, which also checks that the sign survives.
        QVERIFY(std::isnan(WeightMeasurementParser::roundKg(std::numeric_limits<double>::quiet_NaN())));
        QCOMPARE(WeightMeasurementParser::roundKg(std::numeric_limits<double>::infinity()),
                 std::numeric_limits<double>::infinity());
        QCOMPARE(WeightMeasurementParser::roundKg(-std::numeric_limits<double>::infinity()),
                 -std::numeric_limits<double>::infinity());
    }

    // --- WeightStabilityFilter ---

    void filterDefaults()
    {
        // Built without a handler, which shows that one is optional at construction. No window
        // runs until a reading comes in.
        const WeightStabilityFilter filter;
        QCOMPARE(filter.window(), 800ms);
        QCOMPARE(filter.toleranceKg(), 0.5);
        QVERIFY(!filter.isWindowPending());
    }

    void filterPassesLiveCopiesAtOnce_data()
    {
        QTest::addColumn<ScaleWeightEvent>("input");

        QTest::newRow("live reading") << reading(401.5, localAt(7, 0, 1, 250));
        // The stable mark on an incoming reading is not passed through: the copy handed on at once
        // is live, and only the filter's own window produces a stable event.
        QTest::newRow("reading marked stable goes out live")
            << reading(399.95, localAt(8, 45), true, ScaleSource::TruTestS3, QStringLiteral("0e 13 1f"));
        QTest::newRow("mock reading")
            << reading(420.3, localAt(9, 5), false, ScaleSource::Mock, QStringLiteral("mock-live"));
    }

    void filterPassesLiveCopiesAtOnce()
    {
        QFETCH(ScaleWeightEvent, input);
        test::ManualTimers time;
        Recorder recorder(time);
        WeightStabilityFilter filter(TestWindow, WeightStabilityFilter::kDefaultTolerance, recorder.handler());

        filter.ingest(input);

        // Handed over inside ingest, before any event processing.
        QCOMPARE(recorder.events.size(), 1);
        // A reference is fine here because events is a member of the recorder and nothing more is
        // ingested while it is in use.
        const ScaleWeightEvent &live = recorder.events.constFirst();
        QCOMPARE(live.stable, false);
        QCOMPARE(exact(live.weightKg), exact(input.weightKg));
        QCOMPARE(live.timestamp, input.timestamp);
        QCOMPARE(live.source, input.source);
        QCOMPARE(live.raw, input.raw);
        QVERIFY(filter.isWindowPending());
    }

    void filterWindow_data()
    {
        QTest::addColumn<double>("toleranceKg");
        QTest::addColumn<QList<double>>("weights");
        // Per reading: whether it (re)starts the window.
        QTest::addColumn<QList<bool>>("startsWindow");

        // The weight drifts 1.5 kg in total, yet no single step exceeds 0.5, so the window from
        // the first reading keeps running.
        QTest::newRow("creeping by 0.5 never restarts")
            << 0.5 << QList<double>{400.0, 400.5, 401.0, 401.5} << QList<bool>{true, false, false, false};
        QTest::newRow("0.6 up restarts") << 0.5 << QList<double>{400.0, 400.6} << QList<bool>{true, true};
        QTest::newRow("0.6 down restarts") << 0.5 << QList<double>{400.0, 399.4} << QList<bool>{true, true};
        QTest::newRow("exactly 0.5 down is no move") << 0.5 << QList<double>{400.0, 399.5} << QList<bool>{true, false};
        // 16.1 - 15.6 is a little above 0.5 in binary.
        QTest::newRow("0.5 step inexact in binary is no move")
            << 0.5 << QList<double>{15.6, 16.1} << QList<bool>{true, false};
        QTest::newRow("compared with the preceding reading, not the first")
            << 0.5 << QList<double>{400.0, 400.4, 400.8, 401.2, 401.6} << QList<bool>{true, false, false, false, false};
        // The jumps to 380.5 and 420.0 restart the window at 20 and 40 ms. The last two changes
        // are within 0.5, so the stable reading arrives at 240 ms with the final 420.1.
        QTest::newRow("animal steps on, then settles")
            << 0.5 << QList<double>{12.0, 380.5, 420.0, 420.2, 420.1} << QList<bool>{true, true, true, false, false};
        QTest::newRow("back and forth")
            << 0.5 << QList<double>{400.0, 401.0, 400.0, 400.5} << QList<bool>{true, true, true, false};
        QTest::newRow("wider tolerance")
            << 1.0 << QList<double>{400.0, 400.8, 401.8, 403.0} << QList<bool>{true, false, false, true};
        // With no tolerance an identical weight still keeps the window, while a change of one 0.05
        // step restarts it.
        QTest::newRow("zero tolerance") << 0.0 << QList<double>{400.0, 400.0, 400.05} << QList<bool>{true, false, true};
    }

    void filterWindow()
    {
        QFETCH(double, toleranceKg);
        QFETCH(QList<double>, weights);
        QFETCH(QList<bool>, startsWindow);
        // Guards the indexing below, since startsWindow is read with the index of weights.
        QCOMPARE(weights.size(), startsWindow.size());

        // The stable event takes its timestamp from the clock and not from a reading, so the clock
        // stays fixed until the window has run out.
        const test::FixedClock clock(FixedNowUtc);
        test::ManualTimers time;
        Recorder recorder(time);
        WeightStabilityFilter filter(TestWindow, toleranceKg, recorder.handler());
        std::chrono::milliseconds windowStartedAt{0};

        for (qsizetype i = 0; i < weights.size(); ++i) {
            if (i > 0) {
                // Time moves before the reading goes in, so reading i arrives at i * 20 ms. The
                // first one arrives at 0, which matches the initial windowStartedAt.
                time.advance(ReadingGap);
                QVERIFY(filter.isWindowPending());
            }
            // Time and raw text differ from reading to reading, so the checks at the end can tell
            // which reading the stable event was built from.
            filter.ingest(reading(weights.at(i), localAt(7, 30, 0, static_cast<int>(i)), false, ScaleSource::TruTestS3,
                                  rawOf(i)));
            if (startsWindow.at(i))
                windowStartedAt = time.elapsed();
            // A reading that starts the window has all of it ahead; one that
            // keeps it leaves the time it had.
            QCOMPARE(filter.remainingWindow(), TestWindow - (time.elapsed() - windowStartedAt));
        }
        QCOMPARE(recorder.liveCount(), weights.size());

        // The window runs out at its moment, not before.
        time.advance(filter.remainingWindow() - 1ms);
        QCOMPARE(recorder.stableCount(), 0);
        time.advance(1ms);
        QCOMPARE(recorder.stableCount(), 1);
        // Copied on purpose: stable() returns a temporary list, so a reference to its first
        // element would dangle after this line.
        const ScaleWeightEvent stable = recorder.stable().constFirst();
        // The latest weight, the clock's time, the rest of the latest reading.
        QCOMPARE(exact(stable.weightKg), exact(weights.constLast()));
        QCOMPARE(stable.timestamp, FixedNowUtc);
        QCOMPARE(stable.timestamp.timeSpec(), Qt::LocalTime);
        QCOMPARE(stable.source, ScaleSource::TruTestS3);
        QCOMPARE(stable.raw, rawOf(weights.size() - 1));
        // Counted from the last restart and not from the last reading: a kept window ends at its
        // original moment however many readings came in later.
        QCOMPARE(recorder.stableArrivals(), QList<qint64>{(windowStartedAt + TestWindow).count()});
        QVERIFY(!filter.isWindowPending());

        // Nothing more without new readings.
        time.advance(10 * TestWindow);
        QCOMPARE(recorder.stableCount(), 1);
        QCOMPARE(recorder.liveCount(), weights.size());
    }

    void filterBurstGivesOneStableReading()
    {
        test::ManualTimers time;
        Recorder recorder(time);
        WeightStabilityFilter filter(80ms, WeightStabilityFilter::kDefaultTolerance, recorder.handler());

        // Moves and small changes mixed, with no pause between them.
        constexpr int count = 50;
        // Yields steps on both sides of the 0.5 tolerance: 402.0 to 400.3 is a move, 400.3 to
        // 400.6 is not. The last value, for i = 49, is 400.0.
        const auto weightAt = [](int i) { return 400.0 + (i % 7) * 0.3 + (i % 3 == 0 ? 2.0 : 0.0); };
        for (int i = 0; i < count; ++i)
            filter.ingest(reading(weightAt(i)));
        const double last = weightAt(count - 1);

        // All 50 readings arrive at time 0, so whichever of them restarted the window last, it
        // ends at 80 ms.
        time.advance(79ms);
        QCOMPARE(recorder.stableCount(), 0);
        time.advance(1ms);
        QCOMPARE(recorder.stableCount(), 1);
        QCOMPARE(exact(recorder.stable().constFirst().weightKg), exact(last));
        time.advance(240ms);
        QCOMPARE(recorder.stableCount(), 1);
        QCOMPARE(recorder.liveCount(), count);
    }

    // Readings every 25 ms that never move: each window starts with the
    // first reading after the previous stable one, so a stable reading
    // follows once per window plus the wait for that reading.
    void filterSteadyReadingsGiveStableReadingPerWindow()
    {
        constexpr std::chrono::milliseconds window{60};
        constexpr std::chrono::milliseconds feedEvery{25};
        test::ManualTimers time;
        Recorder recorder(time);
        WeightStabilityFilter filter(window, WeightStabilityFilter::kDefaultTolerance, recorder.handler());

        int count = 0;
        // Declared after the filter and the counter that its slot uses by reference, so it is
        // destroyed before them.
        Timer feeder;
        feeder.setInterval(feedEvery);
        connect(&feeder, &Timer::timeout, this, [&] {
            // Steady within the tolerance, but never quite the same.
            filter.ingest(reading(count % 2 == 0 ? 400.0 : 400.2));
            ++count;
        });
        feeder.start();
        time.advance(600ms);
        feeder.stop();
        // The first timeout comes after one interval, so 600 ms hold 600 / 25 = 24 readings, the
        // last one at 600 ms.
        QCOMPARE(count, 24);
        QVERIFY(filter.isWindowPending());
        // The window opened at 550 ms ends at 610 ms, after the feeder has stopped, so time must
        // move on for the eighth stable reading.
        time.advance(window);
        QVERIFY(!filter.isWindowPending());

        // Readings at 25, 50, ... 600 ms: windows from 25, 100, 175, ... 550.
        QCOMPARE(recorder.stableArrivals(), (QList<qint64>{85, 160, 235, 310, 385, 460, 535, 610}));
        // Each stable reading repeats the live reading just before it.
        for (qsizetype i = 0; i < recorder.events.size(); ++i) {
            const ScaleWeightEvent &event = recorder.events.at(i);
            if (!event.stable)
                continue;
            // A failed QVERIFY returns from the slot, so the access to i - 1 below stays within
            // the list.
            QVERIFY(i > 0);
            QVERIFY(!recorder.events.at(i - 1).stable);
            QCOMPARE(exact(event.weightKg), exact(recorder.events.at(i - 1).weightKg));
        }
    }

    void filterReset()
    {
        test::ManualTimers time;
        Recorder recorder(time);
        WeightStabilityFilter filter(TestWindow, WeightStabilityFilter::kDefaultTolerance, recorder.handler());
        filter.ingest(reading(400.0));
        // Uses up 40 ms of the window, so that a window merely kept would show 160 ms left and a
        // fresh one 200 ms.
        time.advance(ReadingGap * 2);

        filter.reset();
        QVERIFY(!filter.isWindowPending());

        // Within the tolerance of the forgotten reading, yet it starts afresh.
        filter.ingest(reading(400.3));
        QCOMPARE(filter.remainingWindow(), TestWindow);
        time.advance(TestWindow - 1ms);
        QCOMPARE(recorder.stableCount(), 0);
        time.advance(1ms);
        QCOMPARE(recorder.stableCount(), 1);
        QCOMPARE(exact(recorder.stable().constFirst().weightKg), exact(400.3));
        // Both readings went out live, and the reset produced no event of its own for the window
        // it dropped.
        QCOMPARE(recorder.liveCount(), 2);
    }

    void filterResetWithoutReadingsStaysSilent()
    {
        test::ManualTimers time;
        Recorder recorder(time);
        WeightStabilityFilter filter(50ms, WeightStabilityFilter::kDefaultTolerance, recorder.handler());
        filter.ingest(reading(400.0));
        filter.reset();
        // The reset must leave no timer waiting; a timer that was merely ignored on expiry would
        // still be counted here.
        QCOMPARE(time.pending(), 0);
        time.advance(150ms);
        QCOMPARE(recorder.stableCount(), 0);
        QCOMPARE(recorder.liveCount(), 1);
    }

    void filterDispose_data()
    {
        QTest::addColumn<bool>("readingBefore");
        QTest::addColumn<bool>("readingAfter");

        QTest::newRow("window pending at dispose") << true << false;
        QTest::newRow("reading after dispose") << false << true;
        QTest::newRow("readings before and after") << true << true;
    }

    void filterDispose()
    {
        QFETCH(bool, readingBefore);
        QFETCH(bool, readingAfter);
        constexpr std::chrono::milliseconds window{50};
        test::ManualTimers time;
        Recorder recorder(time);
        WeightStabilityFilter filter(window, WeightStabilityFilter::kDefaultTolerance, recorder.handler());

        if (readingBefore)
            filter.ingest(reading(400.0));
        // One live event if a reading came first, otherwise none. Comparing against this count at
        // the end shows that dispose silences live copies as well as stable ones.
        const qsizetype before = recorder.events.size();
        filter.dispose();
        QVERIFY(!filter.isWindowPending());
        if (readingAfter) {
            filter.ingest(reading(410.0));
            // Still runs its window, only nothing comes of it.
            QVERIFY(filter.isWindowPending());
        }

        time.advance(window * 3);
        QCOMPARE(recorder.events.size(), before);
        QCOMPARE(recorder.stableCount(), 0);
    }

    void filterHandlerMayDisposeTheFilter()
    {
        test::ManualTimers time;
        Recorder recorder(time);
        const auto record = recorder.handler();
        // The handler needs the filter's address before the filter exists, so it goes through a
        // pointer captured by reference. The pointer must be set before the first stable event,
        // because the handler dereferences it then.
        WeightStabilityFilter *target = nullptr;
        WeightStabilityFilter filter(30ms, WeightStabilityFilter::kDefaultTolerance,
                                     [&](const ScaleWeightEvent &event) {
                                         record(event);
                                         // Disposes from inside the filter's own delivery, so the
                                         // filter must cope with losing its handler while that
                                         // handler is still running.
                                         if (event.stable)
                                             target->dispose();
                                     });
        target = &filter;

        filter.ingest(reading(400.0));
        time.advance(30ms);
        QCOMPARE(recorder.stableCount(), 1);
        filter.ingest(reading(400.0));
        time.advance(90ms);
        // One live and one stable event from the first round; the reading ingested after the
        // disposal adds neither.
        QCOMPARE(recorder.events.size(), 2);
    }

    // --- the reading types ---

    void weightEventCopyWith_data()
    {
        QTest::addColumn<bool>("stable");
        QTest::addColumn<std::optional<double>>("weight");

        QTest::newRow("stable, same weight") << true << std::optional<double>();
        QTest::newRow("live, same weight") << false << std::optional<double>();
        QTest::newRow("stable, other weight") << true << std::optional<double>(401.5);
        // A given weight of 0.0 must replace the old one. Only an empty optional means the weight
        // is kept, so testing the number for zero would be wrong here.
        QTest::newRow("live, zero weight") << false << std::optional<double>(0.0);
    }

    void weightEventCopyWith()
    {
        QFETCH(bool, stable);
        QFETCH(std::optional<double>, weight);
        const ScaleWeightEvent original =
            reading(399.95, localAt(7, 30), !stable, ScaleSource::Mock, QStringLiteral("mock-live"));
        const QDateTime at = localAt(7, 31, 5);

        const ScaleWeightEvent copy = original.copyWith(stable, at, weight);

        QCOMPARE(copy.stable, stable);
        QCOMPARE(copy.timestamp, at);
        QCOMPARE(exact(copy.weightKg), exact(weight.value_or(original.weightKg)));
        QCOMPARE(copy.source, original.source);
        QCOMPARE(copy.raw, original.raw);
        // The original is untouched.
        QCOMPARE(original.stable, !stable);
        QCOMPARE(exact(original.weightKg), exact(399.95));
        QCOMPARE(original.timestamp, localAt(7, 30));
    }

    void weightEventText_data()
    {
        QTest::addColumn<ScaleWeightEvent>("event");
        QTest::addColumn<QString>("text");

        // The text leaves out the timestamp and the raw value. Whole weights keep ".0", and the
        // rows for 420 and 500 guard against an exponent form such as 5e+02, which a shortest
        // general format can produce.
        QTest::newRow("whole kilograms keep a decimal")
            << reading(418.0) << QStringLiteral("ScaleWeightEvent(kg=418.0, stable=false, source=ScaleSource.truTestS3)");
        QTest::newRow("whole tens") << reading(420.0)
                                    << QStringLiteral(
                                           "ScaleWeightEvent(kg=420.0, stable=false, source=ScaleSource.truTestS3)");
        QTest::newRow("whole hundreds")
            << reading(500.0, localAt(7, 30), true)
            << QStringLiteral("ScaleWeightEvent(kg=500.0, stable=true, source=ScaleSource.truTestS3)");
        QTest::newRow("one decimal")
            << reading(400.5) << QStringLiteral("ScaleWeightEvent(kg=400.5, stable=false, source=ScaleSource.truTestS3)");
        QTest::newRow("two decimals")
            << reading(3276.75, localAt(7, 30), true)
            << QStringLiteral("ScaleWeightEvent(kg=3276.75, stable=true, source=ScaleSource.truTestS3)");
        QTest::newRow("zero") << reading(0.0)
                              << QStringLiteral("ScaleWeightEvent(kg=0.0, stable=false, source=ScaleSource.truTestS3)");
        QTest::newRow("mock")
            << reading(417.3, localAt(7, 30), false, ScaleSource::Mock, QStringLiteral("mock-live"))
            << QStringLiteral("ScaleWeightEvent(kg=417.3, stable=false, source=ScaleSource.mock)");
    }

    void weightEventText()
    {
        QFETCH(ScaleWeightEvent, event);
        QFETCH(QString, text);
        QCOMPARE(event.toString(), text);
    }

    void stateText_data()
    {
        QTest::addColumn<ScaleConnectionState>("state");
        QTest::addColumn<QString>("text");

        // Expected names join the type name and the enumerator with a lower-case first letter.
        // They are fixed texts, so renaming an enumerator must not change them by accident.
        QTest::newRow("unavailable") << ScaleConnectionState::Unavailable
                                     << QStringLiteral("ScaleConnectionState.unavailable");
        QTest::newRow("disconnected") << ScaleConnectionState::Disconnected
                                      << QStringLiteral("ScaleConnectionState.disconnected");
        QTest::newRow("scanning") << ScaleConnectionState::Scanning << QStringLiteral("ScaleConnectionState.scanning");
        QTest::newRow("connecting") << ScaleConnectionState::Connecting
                                    << QStringLiteral("ScaleConnectionState.connecting");
        QTest::newRow("connected") << ScaleConnectionState::Connected
                                   << QStringLiteral("ScaleConnectionState.connected");
        QTest::newRow("error") << ScaleConnectionState::Error << QStringLiteral("ScaleConnectionState.error");
    }

    void stateText()
    {
        QFETCH(ScaleConnectionState, state);
        QFETCH(QString, text);
        QCOMPARE(stateName(state), text);
    }

    void sourceText_data()
    {
        QTest::addColumn<ScaleSource>("source");
        QTest::addColumn<QString>("text");

        QTest::newRow("truTestS3") << ScaleSource::TruTestS3 << QStringLiteral("ScaleSource.truTestS3");
        QTest::newRow("mock") << ScaleSource::Mock << QStringLiteral("ScaleSource.mock");
    }

    void sourceText()
    {
        QFETCH(ScaleSource, source);
        QFETCH(QString, text);
        QCOMPARE(sourceName(source), text);
    }

    void snapshotText_data()
    {
        QTest::addColumn<ScaleConnectionSnapshot>("snapshot");
        QTest::addColumn<QString>("text");

        // A default snapshot is disconnected, and its unset id, name and battery level all print
        // as null.
        QTest::newRow("default") << ScaleConnectionSnapshot{}
                                 << QStringLiteral(
                                        "ScaleConnectionSnapshot(ScaleConnectionState.disconnected, id=null, name=null, "
                                        "bat=null)");
        // The initializers are positional: state, id, name, message, battery. The empty braces
        // stand for the message, so reordering the struct's fields would break these rows.
        QTest::newRow("connected")
            << ScaleConnectionSnapshot{ScaleConnectionState::Connected, QStringLiteral("AA:BB"), QStringLiteral("S3"), {}, 87}
            << QStringLiteral("ScaleConnectionSnapshot(ScaleConnectionState.connected, id=AA:BB, name=S3, bat=87)");
        QTest::newRow("error leaves out the message")
            << ScaleConnectionSnapshot{ScaleConnectionState::Error, QStringLiteral("AA:BB"), {}, QStringLiteral("falhou"), {}}
            << QStringLiteral("ScaleConnectionSnapshot(ScaleConnectionState.error, id=AA:BB, name=null, bat=null)");
        // A level of 0 is a known value and prints as 0; null is kept for a level that is not set.
        QTest::newRow("battery empty")
            << ScaleConnectionSnapshot{ScaleConnectionState::Connected, QStringLiteral("x"), QStringLiteral("y"), {}, 0}
            << QStringLiteral("ScaleConnectionSnapshot(ScaleConnectionState.connected, id=x, name=y, bat=0)");
    }

    void snapshotText()
    {
        QFETCH(ScaleConnectionSnapshot, snapshot);
        QFETCH(QString, text);
        QCOMPARE(snapshot.toString(), text);
    }

    void snapshotCopyWith_data()
    {
        QTest::addColumn<ScaleConnectionSnapshot>("snapshot");
        QTest::addColumn<std::optional<int>>("battery");

        const ScaleConnectionSnapshot connected{ScaleConnectionState::Connected, QStringLiteral("AA:BB"),
                                                QStringLiteral("S3"), {}, 50};
        QTest::newRow("new level") << connected << std::optional<int>(87);
        // An empty optional clears the stored 50 here. This differs from copyWith on a weight
        // event, where an empty weight keeps the old one.
        QTest::newRow("level gone") << connected << std::optional<int>();
        QTest::newRow("keeps the message")
            << ScaleConnectionSnapshot{ScaleConnectionState::Error, QStringLiteral("id"), QStringLiteral("n"),
                                       QStringLiteral("m"), {}}
            << std::optional<int>(10);
    }

    void snapshotCopyWith()
    {
        QFETCH(ScaleConnectionSnapshot, snapshot);
        QFETCH(std::optional<int>, battery);
        const ScaleConnectionSnapshot copy = snapshot.copyWith(battery);
        // The battery level is always taken from the argument, even when empty, while the other
        // four fields carry over.
        QCOMPARE(copy.bat, battery);
        QCOMPARE(copy.state, snapshot.state);
        QCOMPARE(copy.id, snapshot.id);
        QCOMPARE(copy.name, snapshot.name);
        QCOMPARE(copy.message, snapshot.message);
    }

    void advertisementText_data()
    {
        QTest::addColumn<ScaleAdvertisement>("advertisement");
        QTest::addColumn<QString>("text");

        // The display name goes in unchanged, including parentheses of its own, so the text is
        // meant for reading and not for splitting back into fields.
        QTest::newRow("tru-test") << ScaleAdvertisement{QStringLiteral("AA:BB"), QStringLiteral("S3 (AA:BB)"), -67, true}
                                  << QStringLiteral("ScaleAdvertisement(S3 (AA:BB), id=AA:BB, rssi=-67, truTest=true)");
        QTest::newRow("mock") << ScaleAdvertisement{QStringLiteral("mock-scale-1"), QStringLiteral("Mock Scale (dev)"), -40,
                                                    false}
                              << QStringLiteral(
                                     "ScaleAdvertisement(Mock Scale (dev), id=mock-scale-1, rssi=-40, truTest=false)");
    }

    void advertisementText()
    {
        QFETCH(ScaleAdvertisement, advertisement);
        QFETCH(QString, text);
        QCOMPARE(advertisement.toString(), text);
    }
};

// Supplies a main with an event loop but no GUI, so the tests run without a display. The generated
// include after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestScaleReading)
#include "tst_scale_reading.moc"
