/*
 * Drives MockScale, a device that makes up its own readings, through scanning, connecting,
 * streaming weights, battery refresh, disconnecting and disposal. Tests that wait on a delay
 * create a ManualTimers before the device, start a coroutine such as scan() or connectDevice(),
 * advance the time and then collect the outcome with runTask() or failureOf(). A Watch records the
 * device's signals from the moment it is created, so its place in a test decides which signals
 * count. connectNow() is the shortcut for tests that begin with a connected device. Snapshots sent
 * out and current() are checked separately, because after disposal the state can change without a
 * signal.
 */
#include "data/scale/mock_scale.h"
#include "support/fixed_clock.h"
#include "support/manual_timers.h"
#include "support/run_task.h"
#include "util/errors.h"

#include <QSet>
#include <QTest>

#include <chrono>
#include <cmath>
#include <memory>

using namespace bovira;
using namespace bovira::scale;
using namespace std::chrono_literals;

namespace {

// The mock's durations, cut down so a test takes milliseconds.
MockScale::Timing fastTiming()
{
    // The ratios matter to the tests below: connecting (20 ms) ends before a scan (30 ms) started
    // at the same moment, and five live periods of 2 ms fit in one stable period of 10 ms.
    // Changing a value here means recounting the readings that readingsStayWithinBounds() and
    // reconnectRestartsReadings() expect.
    MockScale::Timing timing;
    timing.livePeriod = 2ms;
    timing.stablePeriod = 10ms;
    timing.scanDelay = 30ms;
    timing.connectDelay = 20ms;
    return timing;
}

// A fixed seed makes the drawn weights the same on each run. The counts of distinct weights in
// readingsStayWithinBounds() are checked for this seed alone, so another value may need them
// checked again.
constexpr quint32 TestSeed = 20240506;
// The exact text of the StateError that scan() and connectDevice() fail with once the device is
// disposed, and that a pending connect fails with when its device goes away.
const QString DisposedMessage = QStringLiteral("MockScale já foi disposed");
// Given in UTC while the readings are expected in local time. QDateTime compares the instants, so
// the two still match whatever time zone the test runs in.
const QDateTime FixedNowUtc(QDate(2024, 5, 6), QTime(10, 15, 30), Qt::UTC);

// Everything a device tells its receivers.
class Watch
{
public:
    // Signals sent before construction are missed. Tests use that on purpose: a Watch made after
    // connecting or after dispose() starts from zero. The lambdas write into this object through
    // `this`, which stays valid because the QObject member makes Watch impossible to copy or move.
    explicit Watch(ScaleDevice &device)
    {
        QObject::connect(&device, &ScaleDevice::connectionStateChanged, &m_context,
                         [this](const ScaleConnectionSnapshot &snapshot) { snapshots.append(snapshot); });
        QObject::connect(&device, &ScaleDevice::weightReceived, &m_context,
                         [this](const ScaleWeightEvent &event) { weights.append(event); });
    }

    // Reduces the snapshots to their states in order of arrival, with repeats kept, so that a
    // state announced twice shows up in a comparison.
    QList<ScaleConnectionState> states() const
    {
        QList<ScaleConnectionState> result;
        for (const ScaleConnectionSnapshot &snapshot : snapshots)
            result.append(snapshot.state);
        return result;
    }

    // Picks either the stable or the live readings out of the mixed list, keeping their order. The
    // list is rebuilt on each call, so a result taken earlier does not grow with later readings.
    QList<ScaleWeightEvent> readings(bool stable) const
    {
        QList<ScaleWeightEvent> result;
        for (const ScaleWeightEvent &event : weights) {
            if (event.stable == stable)
                result.append(event);
        }
        return result;
    }
    qsizetype liveCount() const { return readings(false).size(); }
    qsizetype stableCount() const { return readings(true).size(); }
    // Snapshots and weights together, for tests that require complete silence from the device.
    qsizetype signalCount() const { return snapshots.size() + weights.size(); }

    QList<ScaleConnectionSnapshot> snapshots;
    QList<ScaleWeightEvent> weights;

private:
    // The receiver of both connections: destroying it cuts them, so a device that outlives the
    // Watch cannot call into a dead object. Being the last member, it is destroyed first, while
    // the two lists still exist.
    QObject m_context;
};

// What a connected device must report: the id passed to connectDevice(), a fixed name that does
// not depend on that id, and 87, the same level refreshBattery() returns.
ScaleConnectionSnapshot connectedSnapshot(const QString &id)
{
    return ScaleConnectionSnapshot{ScaleConnectionState::Connected, id, QStringLiteral("Mock Scale (dev)"), {}, 87};
}

// What the scan() test does to the device while its scan is still waiting.
enum class Meanwhile { Nothing, Connect, Disconnect };

// Connects on manual time: the connection is made once the connect delay
// has passed, and not before.
void connectNow(MockScale &scale, test::ManualTimers &time, const QString &deviceId)
{
    // The coroutine runs up to its delay as soon as it is called and then hands back the task. The
    // task has to be kept in a variable, since the time is advanced while it is suspended.
    QCoro::Task<> connecting = scale.connectDevice(deviceId);
    // Reads the delay from the device, so the helper works with other timings too. With
    // fastTiming() it advances 19 ms, where the task must still be waiting, and then the last 1
    // ms.
    time.advance(scale.timing().connectDelay - 1ms);
    QVERIFY(!connecting.isReady());
    time.advance(1ms);
    QVERIFY(connecting.isReady());
    // The task is already finished here; running it collects the outcome, so that a failed
    // connection does not go unnoticed. QCoro tasks can be moved but not copied.
    test::runTask(std::move(connecting));
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named with the suffix _data supplies the
// rows for the slot it is named after. Rows are read back with QFETCH by column name and type, so
// both must agree with addColumn().
class TestMockScale : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pins the values a device has when nothing is passed in. The other tests replace these
    // durations with fastTiming(), so a changed default would show up here and not there.
    void defaults()
    {
        const MockScale::Timing timing;
        QCOMPARE(timing.livePeriod, 400ms);
        QCOMPARE(timing.stablePeriod, 4000ms);
        QCOMPARE(timing.scanDelay, 300ms);
        QCOMPARE(timing.connectDelay, 200ms);

        const MockScale scale;
        QCOMPARE(scale.timing().livePeriod, 400ms);
        QCOMPARE(scale.timing().stablePeriod, 4000ms);
        // Before the first call the state is the default snapshot, the same one a disconnect or an
        // undisturbed scan returns to.
        QCOMPARE(scale.current(), ScaleConnectionSnapshot{});
        QVERIFY(!scale.isDisposed());
        QVERIFY(!scale.isStreaming());

        const ScaleAdvertisement advertisement = MockScale::advertisement();
        QCOMPARE(advertisement.id, QStringLiteral("mock-scale-1"));
        QCOMPARE(advertisement.name, QStringLiteral("Mock Scale (dev)"));
        QCOMPARE(advertisement.rssi, -40);
        QCOMPARE(advertisement.truTest, false);
    }

    // The draws spread over 6 kg above 417: 0.25 gives 417 + 1.5 = 418.5. Results are rounded to a
    // tenth: 0.1234 gives 417.7404, hence 417.7, and 0.6789 gives 421.0734, hence 421.1. A draw
    // just below 1 rounds up to 423.0, so the upper bound can be reached.
    void liveWeight_data()
    {
        QTest::addColumn<double>("r");
        QTest::addColumn<double>("kg");

        QTest::newRow("lowest draw") << 0.0 << 417.0;
        QTest::newRow("quarter") << 0.25 << 418.5;
        QTest::newRow("middle") << 0.5 << 420.0;
        QTest::newRow("rounded down") << 0.1234 << 417.7;
        QTest::newRow("rounded up") << 0.6789 << 421.1;
        QTest::newRow("highest draw rounds to the bound") << 0.999999 << 423.0;
    }

    void liveWeight()
    {
        QFETCH(double, r);
        QFETCH(double, kg);
        // Compared as text with 17 significant digits, which tells neighbouring doubles apart.
        // QCOMPARE on the doubles themselves allows a small relative difference and would accept a
        // badly rounded tenth.
        QCOMPARE(QString::number(MockScale::liveWeightKg(r), 'g', 17), QString::number(kg, 'g', 17));
    }

    // One row for each step from 0 up to, but not including, kStableSteps. A step adds a whole
    // kilogram to 418, so n = 2 gives 420.
    void stableWeight_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<double>("kg");

        for (int n = 0; n < MockScale::kStableSteps; ++n)
            QTest::addRow("n=%d", n) << n << 418.0 + n;
    }

    void stableWeight()
    {
        QFETCH(int, n);
        QFETCH(double, kg);
        QCOMPARE(MockScale::stableWeightKg(n), kg);
    }

    // The expected states are the full history, not just the last one. A scan puts the state back
    // to Disconnected at its end if nothing else has changed it since.
    void scan_data()
    {
        QTest::addColumn<Meanwhile>("meanwhile");
        QTest::addColumn<QList<ScaleConnectionState>>("states");

        QTest::newRow("left alone") << Meanwhile::Nothing
                                    << QList<ScaleConnectionState>{ScaleConnectionState::Scanning,
                                                                   ScaleConnectionState::Disconnected};
        // Connecting is quicker than the scan: its state is not reset.
        QTest::newRow("connected meanwhile")
            << Meanwhile::Connect
            << QList<ScaleConnectionState>{ScaleConnectionState::Scanning, ScaleConnectionState::Connecting,
                                           ScaleConnectionState::Connected};
        // A single Disconnected is expected: it comes from disconnectDevice(), and the scan must
        // not announce it a second time when its delay ends.
        QTest::newRow("disconnected meanwhile")
            << Meanwhile::Disconnect
            << QList<ScaleConnectionState>{ScaleConnectionState::Scanning, ScaleConnectionState::Disconnected};
    }

    // Starts a scan, optionally disturbs it at the same moment, and then checks that the scan
    // still takes its full delay and still finds the device. Only the state left behind differs
    // between the rows.
    void scan()
    {
        QFETCH(Meanwhile, meanwhile);
        QFETCH(QList<ScaleConnectionState>, states);
        test::ManualTimers time;
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);

        // The 10 s asked for are not used.
        QCoro::Task<QList<ScaleAdvertisement>> scanning = scale.scan(10s);
        // The Scanning snapshot is sent during the call itself, before the time moves at all.
        QCOMPARE(watch.states(), QList<ScaleConnectionState>{ScaleConnectionState::Scanning});
        QCOMPARE(scale.current().state, ScaleConnectionState::Scanning);
        QCOMPARE(watch.snapshots.constFirst(), (ScaleConnectionSnapshot{ScaleConnectionState::Scanning, {}, {}, {}, {}}));

        // Holds a task in the connecting row and stays empty in the others. The task must live
        // past the scan's end, so it cannot be local to the branch.
        std::optional<QCoro::Task<>> connecting;
        if (meanwhile == Meanwhile::Connect)
            connecting = scale.connectDevice(QStringLiteral("mock-scale-1"));
        else if (meanwhile == Meanwhile::Disconnect)
            test::runTask(scale.disconnectDevice());

        // The scan takes its own delay.
        time.advance(fastTiming().scanDelay - 1ms);
        // At 29 ms the scan is still waiting while a connect started alongside it, due at 20 ms,
        // has finished. The scan's end at 30 ms therefore meets a Connected state and has to leave
        // it alone.
        QVERIFY(!scanning.isReady());
        if (connecting)
            QVERIFY(connecting->isReady()); // the shorter delay
        time.advance(1ms);
        QVERIFY(scanning.isReady());
        const QList<ScaleAdvertisement> found = test::runTask(std::move(scanning));
        if (connecting)
            test::runTask(std::move(*connecting));

        QCOMPARE(found, QList<ScaleAdvertisement>{MockScale::advertisement()});
        QCOMPARE(watch.states(), states);
        // current() must agree with the last snapshot sent. After a disconnect it must also equal
        // the default snapshot, with no id or name left over.
        QCOMPARE(scale.current().state, states.constLast());
        if (states.constLast() == ScaleConnectionState::Disconnected)
            QCOMPARE(scale.current(), ScaleConnectionSnapshot{});
    }

    // The mock accepts whatever id it is given, even an empty one, and reports it back unchanged.
    void connect_data()
    {
        QTest::addColumn<QString>("deviceId");

        QTest::newRow("advertised id") << QStringLiteral("mock-scale-1");
        QTest::newRow("any other id") << QStringLiteral("AA:BB:CC:DD:EE:FF");
        QTest::newRow("empty id") << QString();
    }

    // Follows one connection from the call to the first reading. Inside this class the slot's name
    // hides QObject::connect, so a signal connection made here would have to be written with the
    // QObject:: prefix.
    void connect()
    {
        QFETCH(QString, deviceId);
        test::ManualTimers time;
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);

        QCoro::Task<> connecting = scale.connectDevice(deviceId);
        // The id and name are known as soon as connecting starts, but the battery level is not: it
        // appears with the Connected snapshot.
        const ScaleConnectionSnapshot expectConnecting{ScaleConnectionState::Connecting, deviceId,
                                                       QStringLiteral("Mock Scale (dev)"), {}, {}};
        QCOMPARE(watch.snapshots, QList<ScaleConnectionSnapshot>{expectConnecting});
        QCOMPARE(scale.current(), expectConnecting);
        QVERIFY(!scale.isStreaming());

        // Connected once the connect delay has passed, and not before.
        time.advance(fastTiming().connectDelay - 1ms);
        QVERIFY(!connecting.isReady());
        QCOMPARE(watch.snapshots.size(), 1);
        time.advance(1ms);
        QVERIFY(connecting.isReady());
        test::runTask(std::move(connecting));
        QCOMPARE(watch.snapshots, (QList<ScaleConnectionSnapshot>{expectConnecting, connectedSnapshot(deviceId)}));
        QCOMPARE(scale.current(), connectedSnapshot(deviceId));
        // Readings start with the connection, not before.
        QCOMPARE(watch.weights.size(), 0);
        // The stream is already running at this point although nothing has been sent. The first
        // live reading takes one more live period, so it arrives 22 ms after the call.
        QVERIFY(scale.isStreaming());
        time.advance(fastTiming().livePeriod);
        QCOMPARE(watch.liveCount(), 1);
    }

    // Streams long enough to judge the generated weights as a whole: their number, their range,
    // their rounding, their labels and their spread.
    void readingsStayWithinBounds()
    {
        const test::FixedClock clock(FixedNowUtc);
        test::ManualTimers time;
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        connectNow(scale, time, QStringLiteral("mock-scale-1"));

        // A live reading every live period, a stable one every stable period.
        time.advance(300ms);
        // 300 ms hold 150 live periods of 2 ms and 30 stable periods of 10 ms. Both end exactly at
        // 300 ms, so readings due at that very moment are included.
        QCOMPARE(watch.liveCount(), 150);
        QCOMPARE(watch.stableCount(), 30);
        test::runTask(scale.disconnectDevice());

        // Collects the distinct values. Tenths from 417.0 to 423.0 make 61 possible weights, of
        // which 150 readings have to hit at least 20.
        QSet<double> liveWeights;
        for (const ScaleWeightEvent &event : watch.readings(false)) {
            QVERIFY2(event.weightKg >= 417.0 && event.weightKg <= 423.0, qPrintable(event.toString()));
            // One decimal: the value is the double nearest to a tenth.
            QCOMPARE(QString::number(event.weightKg, 'g', 17), QString::number(std::round(event.weightKg * 10) / 10, 'g', 17));
            QCOMPARE(event.raw, QStringLiteral("mock-live"));
            QCOMPARE(event.source, ScaleSource::Mock);
            QCOMPARE(event.timestamp, FixedNowUtc);
            // Equality of two QDateTime values ignores how the time is expressed, so the switch to
            // local time needs its own check.
            QCOMPARE(event.timestamp.timeSpec(), Qt::LocalTime);
            liveWeights.insert(event.weightKg);
        }
        QSet<double> stableWeights;
        for (const ScaleWeightEvent &event : watch.readings(true)) {
            QVERIFY2(event.weightKg >= 418.0 && event.weightKg <= 422.0, qPrintable(event.toString()));
            // Stable weights are whole kilograms, unlike the live ones with their tenths.
            QCOMPARE(event.weightKg, std::floor(event.weightKg));
            QCOMPARE(event.raw, QStringLiteral("mock-stable"));
            QCOMPARE(event.source, ScaleSource::Mock);
            QCOMPARE(event.timestamp, FixedNowUtc);
            stableWeights.insert(event.weightKg);
        }
        // The weights wander rather than repeat one value.
        QVERIFY2(liveWeights.size() >= 20, qPrintable(QString::number(liveWeights.size())));
        // Whole kilograms from 418 to 422 leave five possible values, so the 30 stable readings
        // are asked for no more than three different ones.
        QVERIFY2(stableWeights.size() >= 3, qPrintable(QString::number(stableWeights.size())));
    }

    // The second row changes the seed by just one, which must already be enough to give other
    // weights.
    void readingsFollowTheSeed_data()
    {
        QTest::addColumn<quint32>("firstSeed");
        QTest::addColumn<quint32>("secondSeed");
        QTest::addColumn<bool>("same");

        QTest::newRow("same seed") << TestSeed << TestSeed << true;
        QTest::newRow("other seed") << TestSeed << TestSeed + 1 << false;
    }

    // Each device draws from its own generator: two devices running side by
    // side with one seed give the same weights.
    void readingsFollowTheSeed()
    {
        QFETCH(quint32, firstSeed);
        QFETCH(quint32, secondSeed);
        QFETCH(bool, same);
        test::ManualTimers time;
        MockScale first(fastTiming(), firstSeed);
        MockScale second(fastTiming(), secondSeed);
        Watch firstWatch(first);
        Watch secondWatch(second);
        // Both connections are under way at once, and the single advance below completes them
        // together. The two streams then tick side by side, which is what would expose a generator
        // shared between the devices.
        QCoro::Task<> firstConnecting = first.connectDevice(QStringLiteral("a"));
        QCoro::Task<> secondConnecting = second.connectDevice(QStringLiteral("b"));
        time.advance(fastTiming().connectDelay);
        test::runTask(std::move(secondConnecting));
        test::runTask(std::move(firstConnecting));

        constexpr int count = 30;
        // 30 live periods of 2 ms are 60 ms. Stable readings fall into that span too, but
        // readings(false) leaves them out, so both lists hold exactly 30 weights.
        time.advance(count * fastTiming().livePeriod);
        QCOMPARE(firstWatch.liveCount(), count);
        QCOMPARE(secondWatch.liveCount(), count);
        QList<double> firstWeights;
        QList<double> secondWeights;
        for (int i = 0; i < count; ++i) {
            firstWeights.append(firstWatch.readings(false).at(i).weightKg);
            secondWeights.append(secondWatch.readings(false).at(i).weightKg);
        }
        // Whole lists are compared: equal seeds must agree in all 30 places, while for different
        // seeds one differing weight is enough.
        QCOMPARE(firstWeights == secondWeights, same);
    }

    // Checks that a scan started on a connected device silences the readings, and that they do not
    // come back when the scan ends.
    void readingsPauseWhileNotConnected()
    {
        test::ManualTimers time;
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        connectNow(scale, time, QStringLiteral("mock-scale-1"));
        time.advance(fastTiming().livePeriod);
        QCOMPARE(watch.liveCount(), 1);

        // A scan takes the state away from Connected.
        QCoro::Task<QList<ScaleAdvertisement>> scanning = scale.scan(10s);
        // Counted once the scan has begun. The following 60 ms would bring 30 live readings if the
        // stream went on.
        const qsizetype before = watch.weights.size();
        time.advance(fastTiming().scanDelay);
        test::runTask(std::move(scanning));
        time.advance(30ms);
        // The end of the scan leads to Disconnected, not back to the earlier connection; streaming
        // again takes another connectDevice().
        QCOMPARE(scale.current().state, ScaleConnectionState::Disconnected);
        QCOMPARE(watch.weights.size(), before);
    }

    void disconnect_data()
    {
        QTest::addColumn<bool>("connectFirst");

        QTest::newRow("while connected") << true;
        QTest::newRow("while disconnected") << false;
    }

    // A disconnect sends exactly one default snapshot whether or not there was a connection, so
    // receivers may see Disconnected twice in a row.
    void disconnect()
    {
        QFETCH(bool, connectFirst);
        test::ManualTimers time;
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        if (connectFirst) {
            connectNow(scale, time, QStringLiteral("mock-scale-1"));
            // One stable period brings five live readings and one stable reading. Seeing both
            // kinds first proves that both streams were running before they are required to stop.
            time.advance(fastTiming().stablePeriod);
            QVERIFY(watch.liveCount() > 0 && watch.stableCount() > 0);
        }
        const qsizetype snapshotsBefore = watch.snapshots.size();

        test::runTask(scale.disconnectDevice());

        QCOMPARE(watch.snapshots.size(), snapshotsBefore + 1);
        QCOMPARE(watch.snapshots.constLast(), ScaleConnectionSnapshot{});
        QCOMPARE(scale.current(), ScaleConnectionSnapshot{});
        QVERIFY(!scale.isStreaming());
        const qsizetype readingsAfter = watch.weights.size();
        time.advance(5 * fastTiming().stablePeriod);
        QCOMPARE(watch.weights.size(), readingsAfter);
        // Silence alone could come from timers that still fire and are ignored. No pending timer
        // shows that the disconnect really stopped them.
        QCOMPARE(time.pending(), 0);
    }

    // Checks that a second connection starts a fresh stream, with a new id and without extra
    // readings from the first one.
    void reconnectRestartsReadings()
    {
        test::ManualTimers time;
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        connectNow(scale, time, QStringLiteral("mock-scale-1"));
        time.advance(fastTiming().livePeriod);
        QCOMPARE(watch.liveCount(), 1);
        test::runTask(scale.disconnectDevice());
        time.advance(20ms);
        const qsizetype liveBefore = watch.liveCount();
        const qsizetype stableBefore = watch.stableCount();

        connectNow(scale, time, QStringLiteral("other"));

        QCOMPARE(scale.current(), connectedSnapshot(QStringLiteral("other")));
        time.advance(fastTiming().stablePeriod);
        // One stable period of 10 ms after reconnecting gives five live readings and one stable.
        // Timers left over from the first connection would push the counts higher.
        QCOMPARE(watch.liveCount(), liveBefore + 5);
        QCOMPARE(watch.stableCount(), stableBefore + 1);
    }

    void refreshBattery_data()
    {
        QTest::addColumn<bool>("connectFirst");
        QTest::addColumn<std::optional<int>>("level");

        QTest::newRow("connected") << true << std::optional<int>(87);
        QTest::newRow("disconnected") << false << std::optional<int>();
    }

    // With a connection the level is returned and also sent out in a snapshot; without one the
    // result is empty and nothing is sent. The call finishes without the time being advanced.
    void refreshBattery()
    {
        QFETCH(bool, connectFirst);
        QFETCH(std::optional<int>, level);
        test::ManualTimers time;
        MockScale scale(fastTiming(), TestSeed);
        if (connectFirst)
            connectNow(scale, time, QStringLiteral("mock-scale-1"));
        const ScaleConnectionSnapshot before = scale.current();
        // Created after connecting, so the list holds just what the refresh itself sends.
        Watch watch(scale);

        QCOMPARE(test::runTask(scale.refreshBattery()), level);

        if (level) {
            // The connected snapshot again, with the fresh level.
            QCOMPARE(watch.snapshots, QList<ScaleConnectionSnapshot>{before.copyWith(level)});
            QCOMPARE(scale.current(), before.copyWith(level));
        } else {
            QCOMPARE(watch.snapshots.size(), 0);
            QCOMPARE(scale.current(), before);
        }
    }

    // Scanning counts as not connected: the refresh gives no level and must not send a snapshot
    // that disturbs the running scan.
    void refreshBatteryWhileScanning()
    {
        test::ManualTimers time;
        MockScale scale(fastTiming(), TestSeed);
        QCoro::Task<QList<ScaleAdvertisement>> scanning = scale.scan(10s);
        Watch watch(scale);
        QCOMPARE(test::runTask(scale.refreshBattery()), std::optional<int>());
        QCOMPARE(watch.snapshots.size(), 0);
        // Lets the scan finish, so that its task is not left suspended when the test ends.
        time.advance(fastTiming().scanDelay);
        test::runTask(std::move(scanning));
    }

    void disposeRefuses_data()
    {
        QTest::addColumn<QString>("operation");

        QTest::newRow("scan") << QStringLiteral("scan");
        QTest::newRow("connect") << QStringLiteral("connect");
    }

    // After disposal both operations fail through the returned task, which failureOf() turns into
    // the message. No time has to pass, and no Scanning or Connecting snapshot may go out first.
    void disposeRefuses()
    {
        QFETCH(QString, operation);
        MockScale scale(fastTiming(), TestSeed);
        test::runTask(scale.dispose());
        QVERIFY(scale.isDisposed());
        Watch watch(scale);

        const QString message = operation == QLatin1String("scan")
                                  ? test::failureOf<StateError>(scale.scan(10s))
                                  : test::failureOf<StateError>(scale.connectDevice(QStringLiteral("mock-scale-1")));

        QCOMPARE(message, DisposedMessage);
        QCOMPARE(watch.signalCount(), 0);
        QCOMPARE(scale.current(), ScaleConnectionSnapshot{});
        QVERIFY(!scale.isStreaming());
    }

    // Neither the first nor the second disposal sends a signal. Receivers therefore do not learn
    // of it from the device, and current() goes on reporting Connected.
    void secondDisposeDoesNothing()
    {
        test::ManualTimers time;
        MockScale scale(fastTiming(), TestSeed);
        connectNow(scale, time, QStringLiteral("mock-scale-1"));
        Watch watch(scale);
        test::runTask(scale.dispose());
        test::runTask(scale.dispose());
        QVERIFY(scale.isDisposed());
        QCOMPARE(watch.signalCount(), 0);
        // Disposing leaves the last snapshot in place.
        QCOMPARE(scale.current(), connectedSnapshot(QStringLiteral("mock-scale-1")));
    }

    // Streams first, then checks that disposal silences the device for good, even though some
    // calls are still accepted afterwards.
    void noSignalsAfterDispose()
    {
        test::ManualTimers time;
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        connectNow(scale, time, QStringLiteral("mock-scale-1"));
        time.advance(fastTiming().stablePeriod);
        QVERIFY(watch.liveCount() > 0 && watch.stableCount() > 0);

        test::runTask(scale.dispose());
        const qsizetype before = watch.signalCount();
        QVERIFY(!scale.isStreaming());
        time.advance(5 * fastTiming().stablePeriod);
        // Neither readings nor snapshots, whatever is called.
        QCOMPARE(test::runTask(scale.refreshBattery()), std::optional<int>(87));
        // The refresh has to come before this call: it still finds the Connected snapshot that
        // disposal left behind and so returns 87. The disconnect then resets current() without
        // announcing it.
        test::runTask(scale.disconnectDevice());
        QCOMPARE(scale.current(), ScaleConnectionSnapshot{});
        QCOMPARE(watch.signalCount(), before);
    }

    // Disposal does not end the waiting connect at once. The task resumes when its delay is over,
    // finds the device disposed and fails, so Connected is never announced and no stream starts.
    void disposeDuringConnect()
    {
        test::ManualTimers time;
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        QCoro::Task<> connecting = scale.connectDevice(QStringLiteral("mock-scale-1"));
        test::runTask(scale.dispose());

        time.advance(fastTiming().connectDelay);
        QCOMPARE(test::failureOf<StateError>(std::move(connecting)), DisposedMessage);
        QCOMPARE(watch.states(), QList<ScaleConnectionState>{ScaleConnectionState::Connecting});
        QVERIFY(!scale.isStreaming());
        time.advance(30ms);
        QCOMPARE(watch.weights.size(), 0);
    }

    // Unlike a connect, a scan overtaken by disposal still succeeds and returns its device. Its
    // return to Disconnected is visible in current() but is not sent as a signal.
    void disposeDuringScan()
    {
        test::ManualTimers time;
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        QCoro::Task<QList<ScaleAdvertisement>> scanning = scale.scan(10s);
        test::runTask(scale.dispose());

        time.advance(fastTiming().scanDelay);
        QCOMPARE(test::runTask(std::move(scanning)), QList<ScaleAdvertisement>{MockScale::advertisement()});
        QCOMPARE(watch.states(), QList<ScaleConnectionState>{ScaleConnectionState::Scanning});
        QCOMPARE(scale.current(), ScaleConnectionSnapshot{});
    }

    // Here the devices are destroyed, not just disposed, while their coroutines are suspended. On
    // waking, a coroutine must notice that its device is gone before using a member. The outcomes
    // match those after disposal: the scan succeeds and the connect fails.
    void deletedDuringWaits()
    {
        test::ManualTimers time;
        auto scale = std::make_unique<MockScale>(fastTiming(), TestSeed);
        QCoro::Task<QList<ScaleAdvertisement>> scanning = scale->scan(10s);
        auto other = std::make_unique<MockScale>(fastTiming(), TestSeed);
        QCoro::Task<> connecting = other->connectDevice(QStringLiteral("mock-scale-1"));
        scale.reset();
        other.reset();
        // 30 ms covers the scan and also the shorter connect, so both tasks are finished when
        // their outcomes are collected.
        time.advance(fastTiming().scanDelay);

        QCOMPARE(test::runTask(std::move(scanning)), QList<ScaleAdvertisement>{MockScale::advertisement()});
        QCOMPARE(test::failureOf<StateError>(std::move(connecting)), DisposedMessage);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestMockScale)
#include "tst_mock_scale.moc"
