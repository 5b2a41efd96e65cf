#include "data/scale/mock_scale.h"
#include "support/fixed_clock.h"
#include "support/run_task.h"
#include "util/errors.h"

#include <QElapsedTimer>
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
    MockScale::Timing timing;
    timing.livePeriod = 2ms;
    timing.stablePeriod = 10ms;
    timing.scanDelay = 30ms;
    timing.connectDelay = 20ms;
    return timing;
}

constexpr quint32 TestSeed = 20240506;
const QString DisposedMessage = QStringLiteral("MockScale já foi disposed");
const QDateTime FixedNowUtc(QDate(2024, 5, 6), QTime(10, 15, 30), Qt::UTC);

// Everything a device tells its receivers.
class Watch
{
public:
    explicit Watch(ScaleDevice &device)
    {
        QObject::connect(&device, &ScaleDevice::connectionStateChanged, &m_context,
                         [this](const ScaleConnectionSnapshot &snapshot) { snapshots.append(snapshot); });
        QObject::connect(&device, &ScaleDevice::weightReceived, &m_context,
                         [this](const ScaleWeightEvent &event) { weights.append(event); });
    }

    QList<ScaleConnectionState> states() const
    {
        QList<ScaleConnectionState> result;
        for (const ScaleConnectionSnapshot &snapshot : snapshots)
            result.append(snapshot.state);
        return result;
    }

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
    qsizetype signalCount() const { return snapshots.size() + weights.size(); }

    QList<ScaleConnectionSnapshot> snapshots;
    QList<ScaleWeightEvent> weights;

private:
    QObject m_context;
};

ScaleConnectionSnapshot connectedSnapshot(const QString &id)
{
    return ScaleConnectionSnapshot{ScaleConnectionState::Connected, id, QStringLiteral("Mock Scale (dev)"), {}, 87};
}

enum class Meanwhile { Nothing, Connect, Disconnect };

} // namespace

class TestMockScale : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
        QCOMPARE(scale.current(), ScaleConnectionSnapshot{});
        QVERIFY(!scale.isDisposed());
        QVERIFY(!scale.isStreaming());

        const ScaleAdvertisement advertisement = MockScale::advertisement();
        QCOMPARE(advertisement.id, QStringLiteral("mock-scale-1"));
        QCOMPARE(advertisement.name, QStringLiteral("Mock Scale (dev)"));
        QCOMPARE(advertisement.rssi, -40);
        QCOMPARE(advertisement.truTest, false);
    }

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
        QCOMPARE(QString::number(MockScale::liveWeightKg(r), 'g', 17), QString::number(kg, 'g', 17));
    }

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
        QTest::newRow("disconnected meanwhile")
            << Meanwhile::Disconnect
            << QList<ScaleConnectionState>{ScaleConnectionState::Scanning, ScaleConnectionState::Disconnected};
    }

    void scan()
    {
        QFETCH(Meanwhile, meanwhile);
        QFETCH(QList<ScaleConnectionState>, states);
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        QElapsedTimer elapsed;
        elapsed.start();

        // The 10 s asked for are not used.
        QCoro::Task<QList<ScaleAdvertisement>> scanning = scale.scan(10s);
        QCOMPARE(watch.states(), QList<ScaleConnectionState>{ScaleConnectionState::Scanning});
        QCOMPARE(scale.current().state, ScaleConnectionState::Scanning);
        QCOMPARE(watch.snapshots.constFirst(), (ScaleConnectionSnapshot{ScaleConnectionState::Scanning, {}, {}, {}, {}}));

        std::optional<QCoro::Task<>> connecting;
        if (meanwhile == Meanwhile::Connect)
            connecting = scale.connectDevice(QStringLiteral("mock-scale-1"));
        else if (meanwhile == Meanwhile::Disconnect)
            test::runTask(scale.disconnectDevice());

        const QList<ScaleAdvertisement> found = test::runTask(std::move(scanning));
        // Qt's coarse timers may fire up to 5% early.
        QVERIFY(elapsed.elapsed() >= fastTiming().scanDelay.count() * 9 / 10);
        QVERIFY(elapsed.elapsed() < 5000);
        if (connecting)
            test::runTask(std::move(*connecting));

        QCOMPARE(found, QList<ScaleAdvertisement>{MockScale::advertisement()});
        QCOMPARE(watch.states(), states);
        QCOMPARE(scale.current().state, states.constLast());
        if (states.constLast() == ScaleConnectionState::Disconnected)
            QCOMPARE(scale.current(), ScaleConnectionSnapshot{});
    }

    void connect_data()
    {
        QTest::addColumn<QString>("deviceId");

        QTest::newRow("advertised id") << QStringLiteral("mock-scale-1");
        QTest::newRow("any other id") << QStringLiteral("AA:BB:CC:DD:EE:FF");
        QTest::newRow("empty id") << QString();
    }

    void connect()
    {
        QFETCH(QString, deviceId);
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        QElapsedTimer elapsed;
        elapsed.start();

        QCoro::Task<> connecting = scale.connectDevice(deviceId);
        const ScaleConnectionSnapshot expectConnecting{ScaleConnectionState::Connecting, deviceId,
                                                       QStringLiteral("Mock Scale (dev)"), {}, {}};
        QCOMPARE(watch.snapshots, QList<ScaleConnectionSnapshot>{expectConnecting});
        QCOMPARE(scale.current(), expectConnecting);
        QVERIFY(!scale.isStreaming());

        test::runTask(std::move(connecting));
        QVERIFY(elapsed.elapsed() >= fastTiming().connectDelay.count() * 9 / 10);
        QCOMPARE(watch.snapshots, (QList<ScaleConnectionSnapshot>{expectConnecting, connectedSnapshot(deviceId)}));
        QCOMPARE(scale.current(), connectedSnapshot(deviceId));
        // Readings start with the connection, not before.
        QCOMPARE(watch.weights.size(), 0);
        QVERIFY(scale.isStreaming());
        QTRY_VERIFY_WITH_TIMEOUT(watch.liveCount() > 0, 2000);
    }

    void readingsStayWithinBounds()
    {
        const test::FixedClock clock(FixedNowUtc);
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        test::runTask(scale.connectDevice(QStringLiteral("mock-scale-1")));

        QTRY_VERIFY_WITH_TIMEOUT(watch.liveCount() >= 150 && watch.stableCount() >= 20, 10000);
        test::runTask(scale.disconnectDevice());

        QSet<double> liveWeights;
        for (const ScaleWeightEvent &event : watch.readings(false)) {
            QVERIFY2(event.weightKg >= 417.0 && event.weightKg <= 423.0, qPrintable(event.toString()));
            // One decimal: the value is the double nearest to a tenth.
            QCOMPARE(QString::number(event.weightKg, 'g', 17), QString::number(std::round(event.weightKg * 10) / 10, 'g', 17));
            QCOMPARE(event.raw, QStringLiteral("mock-live"));
            QCOMPARE(event.source, ScaleSource::Mock);
            QCOMPARE(event.timestamp, FixedNowUtc);
            QCOMPARE(event.timestamp.timeSpec(), Qt::LocalTime);
            liveWeights.insert(event.weightKg);
        }
        QSet<double> stableWeights;
        for (const ScaleWeightEvent &event : watch.readings(true)) {
            QVERIFY2(event.weightKg >= 418.0 && event.weightKg <= 422.0, qPrintable(event.toString()));
            QCOMPARE(event.weightKg, std::floor(event.weightKg));
            QCOMPARE(event.raw, QStringLiteral("mock-stable"));
            QCOMPARE(event.source, ScaleSource::Mock);
            QCOMPARE(event.timestamp, FixedNowUtc);
            stableWeights.insert(event.weightKg);
        }
        // The weights wander rather than repeat one value.
        QVERIFY2(liveWeights.size() >= 20, qPrintable(QString::number(liveWeights.size())));
        QVERIFY2(stableWeights.size() >= 3, qPrintable(QString::number(stableWeights.size())));
    }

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
        MockScale first(fastTiming(), firstSeed);
        MockScale second(fastTiming(), secondSeed);
        Watch firstWatch(first);
        Watch secondWatch(second);
        QCoro::Task<> firstConnecting = first.connectDevice(QStringLiteral("a"));
        test::runTask(second.connectDevice(QStringLiteral("b")));
        test::runTask(std::move(firstConnecting));

        constexpr int count = 30;
        QTRY_VERIFY_WITH_TIMEOUT(firstWatch.liveCount() >= count && secondWatch.liveCount() >= count, 5000);
        QList<double> firstWeights;
        QList<double> secondWeights;
        for (int i = 0; i < count; ++i) {
            firstWeights.append(firstWatch.readings(false).at(i).weightKg);
            secondWeights.append(secondWatch.readings(false).at(i).weightKg);
        }
        QCOMPARE(firstWeights == secondWeights, same);
    }

    void readingsPauseWhileNotConnected()
    {
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        test::runTask(scale.connectDevice(QStringLiteral("mock-scale-1")));
        QTRY_VERIFY_WITH_TIMEOUT(watch.liveCount() > 0, 2000);

        // A scan takes the state away from Connected.
        QCoro::Task<QList<ScaleAdvertisement>> scanning = scale.scan(10s);
        const qsizetype before = watch.weights.size();
        test::runTask(std::move(scanning));
        QTest::qWait(30);
        QCOMPARE(scale.current().state, ScaleConnectionState::Disconnected);
        QCOMPARE(watch.weights.size(), before);
    }

    void disconnect_data()
    {
        QTest::addColumn<bool>("connectFirst");

        QTest::newRow("while connected") << true;
        QTest::newRow("while disconnected") << false;
    }

    void disconnect()
    {
        QFETCH(bool, connectFirst);
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        if (connectFirst) {
            test::runTask(scale.connectDevice(QStringLiteral("mock-scale-1")));
            QTRY_VERIFY_WITH_TIMEOUT(watch.liveCount() > 0 && watch.stableCount() > 0, 2000);
        }
        const qsizetype snapshotsBefore = watch.snapshots.size();

        test::runTask(scale.disconnectDevice());

        QCOMPARE(watch.snapshots.size(), snapshotsBefore + 1);
        QCOMPARE(watch.snapshots.constLast(), ScaleConnectionSnapshot{});
        QCOMPARE(scale.current(), ScaleConnectionSnapshot{});
        QVERIFY(!scale.isStreaming());
        const qsizetype readingsAfter = watch.weights.size();
        QTest::qWait(5 * static_cast<int>(fastTiming().stablePeriod.count()));
        QCOMPARE(watch.weights.size(), readingsAfter);
    }

    void reconnectRestartsReadings()
    {
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        test::runTask(scale.connectDevice(QStringLiteral("mock-scale-1")));
        QTRY_VERIFY_WITH_TIMEOUT(watch.liveCount() > 0, 2000);
        test::runTask(scale.disconnectDevice());
        QTest::qWait(20);
        const qsizetype before = watch.weights.size();

        test::runTask(scale.connectDevice(QStringLiteral("other")));

        QCOMPARE(scale.current(), connectedSnapshot(QStringLiteral("other")));
        QTRY_VERIFY_WITH_TIMEOUT(watch.readings(false).size() > 0 && watch.weights.size() >= before + 5, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(watch.stableCount() > 0, 2000);
    }

    void refreshBattery_data()
    {
        QTest::addColumn<bool>("connectFirst");
        QTest::addColumn<std::optional<int>>("level");

        QTest::newRow("connected") << true << std::optional<int>(87);
        QTest::newRow("disconnected") << false << std::optional<int>();
    }

    void refreshBattery()
    {
        QFETCH(bool, connectFirst);
        QFETCH(std::optional<int>, level);
        MockScale scale(fastTiming(), TestSeed);
        if (connectFirst)
            test::runTask(scale.connectDevice(QStringLiteral("mock-scale-1")));
        const ScaleConnectionSnapshot before = scale.current();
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

    void refreshBatteryWhileScanning()
    {
        MockScale scale(fastTiming(), TestSeed);
        QCoro::Task<QList<ScaleAdvertisement>> scanning = scale.scan(10s);
        Watch watch(scale);
        QCOMPARE(test::runTask(scale.refreshBattery()), std::optional<int>());
        QCOMPARE(watch.snapshots.size(), 0);
        test::runTask(std::move(scanning));
    }

    void disposeRefuses_data()
    {
        QTest::addColumn<QString>("operation");

        QTest::newRow("scan") << QStringLiteral("scan");
        QTest::newRow("connect") << QStringLiteral("connect");
    }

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

    void secondDisposeDoesNothing()
    {
        MockScale scale(fastTiming(), TestSeed);
        test::runTask(scale.connectDevice(QStringLiteral("mock-scale-1")));
        Watch watch(scale);
        test::runTask(scale.dispose());
        test::runTask(scale.dispose());
        QVERIFY(scale.isDisposed());
        QCOMPARE(watch.signalCount(), 0);
        // Disposing leaves the last snapshot in place.
        QCOMPARE(scale.current(), connectedSnapshot(QStringLiteral("mock-scale-1")));
    }

    void noSignalsAfterDispose()
    {
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        test::runTask(scale.connectDevice(QStringLiteral("mock-scale-1")));
        QTRY_VERIFY_WITH_TIMEOUT(watch.liveCount() > 0 && watch.stableCount() > 0, 2000);

        test::runTask(scale.dispose());
        const qsizetype before = watch.signalCount();
        QVERIFY(!scale.isStreaming());
        QTest::qWait(5 * static_cast<int>(fastTiming().stablePeriod.count()));
        // Neither readings nor snapshots, whatever is called.
        QCOMPARE(test::runTask(scale.refreshBattery()), std::optional<int>(87));
        test::runTask(scale.disconnectDevice());
        QCOMPARE(scale.current(), ScaleConnectionSnapshot{});
        QCOMPARE(watch.signalCount(), before);
    }

    void disposeDuringConnect()
    {
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        QCoro::Task<> connecting = scale.connectDevice(QStringLiteral("mock-scale-1"));
        test::runTask(scale.dispose());

        QCOMPARE(test::failureOf<StateError>(std::move(connecting)), DisposedMessage);
        QCOMPARE(watch.states(), QList<ScaleConnectionState>{ScaleConnectionState::Connecting});
        QVERIFY(!scale.isStreaming());
        QTest::qWait(30);
        QCOMPARE(watch.weights.size(), 0);
    }

    void disposeDuringScan()
    {
        MockScale scale(fastTiming(), TestSeed);
        Watch watch(scale);
        QCoro::Task<QList<ScaleAdvertisement>> scanning = scale.scan(10s);
        test::runTask(scale.dispose());

        QCOMPARE(test::runTask(std::move(scanning)), QList<ScaleAdvertisement>{MockScale::advertisement()});
        QCOMPARE(watch.states(), QList<ScaleConnectionState>{ScaleConnectionState::Scanning});
        QCOMPARE(scale.current(), ScaleConnectionSnapshot{});
    }

    void deletedDuringWaits()
    {
        auto scale = std::make_unique<MockScale>(fastTiming(), TestSeed);
        QCoro::Task<QList<ScaleAdvertisement>> scanning = scale->scan(10s);
        auto other = std::make_unique<MockScale>(fastTiming(), TestSeed);
        QCoro::Task<> connecting = other->connectDevice(QStringLiteral("mock-scale-1"));
        scale.reset();
        other.reset();

        QCOMPARE(test::runTask(std::move(scanning)), QList<ScaleAdvertisement>{MockScale::advertisement()});
        QCOMPARE(test::failureOf<StateError>(std::move(connecting)), DisposedMessage);
    }
};

QTEST_GUILESS_MAIN(TestMockScale)
#include "tst_mock_scale.moc"
