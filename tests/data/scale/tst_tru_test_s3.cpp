/*
 * Tests a Bluetooth scale driver against a scripted central, then the service that chooses and
 * remembers the device. Each driver test gets a fresh driver that owns its central; the test keeps
 * a plain pointer to it, sets its fields, runs the driver's coroutines to their end and compares
 * the emitted states and weights with what it expects. Scripted advertisements, link changes and
 * notifications reach the driver through the central's signals, while service lists and battery
 * values return from its coroutines. The two tests on loading the system central use no script,
 * and main() runs the two test classes one after the other.
 */
#include "data/scale/ble_central.h"
#include "data/scale/scale_preferences.h"
#include "data/scale/scale_service.h"
#include "data/scale/system_ble_central.h"
#include "data/scale/tru_test_s3_scale.h"
#include "support/loaded_libraries.h"
#include "support/manual_timers.h"
#include "support/run_task.h"
#include "support/temp_data_root.h"
#include "util/errors.h"

#include <QCoroTimer>
#include <QSettings>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace bovira;
using namespace bovira::scale;
using namespace std::chrono_literals;

namespace {

// A 48-bit address. Its twelve hex digits, in lower case, form the last group of kScaleId below,
// so the two constants must change together.
constexpr quint64 kScaleAddress = 0xC4F312AB09E1ULL;
constexpr quint64 kOtherScale = 0x0011223344AAULL;

// A central that plays a script instead of a radio.
class FakeCentral : public BleCentral
{
public:
    BleAdapterState state = BleAdapterState::PoweredOn;
    QList<BleAdvertisement> advertisements; // heard right after discovery starts
    QList<BleService> services;
    // One byte holding the percentage, so a connection made with the default script reports 80.
    QByteArray batteryValue = QByteArray(1, char(80));
    bool failStart = false;
    bool failConnect = false;
    // Differs from a plain refusal in that the driver hears of the loss twice: by signal, then by
    // exception.
    bool loseLinkWhileConnecting = false;
    bool failBatteryNotifications = false;
    int starts = 0;
    int stops = 0;
    int heardCount = 0; // advertisements given to the driver
    QList<quint64> disconnected;
    QList<QUuid> notified;

    BleAdapterState adapterState() const override { return state; }

    // Unlike a plain write to the state field, this also emits the change, which is what a driver
    // waiting for the adapter needs to wake up.
    void setState(BleAdapterState next)
    {
        state = next;
        Q_EMIT adapterStateChanged(next);
    }

    void startDiscovery() override
    {
        // Counted before the failure check, so a refused start counts as an attempt too.
        ++starts;
        if (failStart)
            throw StateError(QStringLiteral("radio ocupado"));
        // The list is copied now, so a test that changes the advertisements later does not alter a
        // delivery already under way.
        const QList<BleAdvertisement> heard = advertisements;
        // Delivery comes from the event loop after startDiscovery() has returned. With this object
        // as the timer's context, the callback is dropped if the central is destroyed first.
        QTimer::singleShot(1, this, [this, heard] {
            for (const BleAdvertisement &advertisement : heard) {
                ++heardCount;
                Q_EMIT advertisementReceived(advertisement);
            }
        });
    }

    // Only counts. An advertisement delivery already scheduled still goes out after a stop.
    void stopDiscovery() override { ++stops; }

    QCoro::Task<QList<BleService>> connectAndDiscover(quint64 address) override
    {
        // Suspends once, so the caller gets an unfinished task and the rest runs from the event
        // loop.
        co_await QCoro::sleepFor(1ms);
        if (loseLinkWhileConnecting) {
            // The signal goes out before the exception, so the driver handles a link loss while
            // its connect is still waiting. linkLoss() checks the states that follow from this
            // order.
            Q_EMIT linkStateChanged(address, false);
            throw StateError(QStringLiteral("link perdido"));
        }
        if (failConnect)
            throw StateError(QStringLiteral("conexão recusada"));
        // On success the link is reported up before the services are returned, so the driver sees
        // this signal while it is still connecting.
        Q_EMIT linkStateChanged(address, true);
        QList<BleService> found = services;
        co_return found;
    }

    // Records the address and emits no linkStateChanged, so a Disconnected state after this call
    // comes from the driver itself and not from an echo of the central.
    QCoro::Task<> disconnectPeripheral(quint64 address) override
    {
        disconnected.append(address);
        co_return;
    }

    // Ignores its arguments: a read of whatever characteristic gives the battery value as it
    // stands at that moment. refreshBatteryReadsAgain() changes the value between two reads.
    QCoro::Task<QByteArray> readCharacteristic(quint64, QUuid, QUuid) override
    {
        QByteArray value = batteryValue;
        co_return value;
    }

    QCoro::Task<> enableNotifications(quint64, QUuid, BleCharacteristic characteristic) override
    {
        // Only the battery subscription can fail here, so the weight subscription still works and
        // the test isolates the optional part.
        if (failBatteryNotifications && characteristic.uuid == TruTestS3Scale::batteryLevelUuid())
            throw StateError(QStringLiteral("sem notificação"));
        // Appended only on success and in call order, which lets a test check that weight is
        // subscribed before battery.
        notified.append(characteristic.uuid);
        co_return;
    }
};

// Without services the driver has only the name or the address to recognise the scale by.
BleAdvertisement heard(quint64 address, const QString &name, int rssi, QList<QUuid> services = {})
{
    BleAdvertisement advertisement;
    advertisement.address = address;
    advertisement.name = name;
    advertisement.rssi = rssi;
    advertisement.serviceUuids = std::move(services);
    return advertisement;
}

// The weight characteristic can be replaced while its service stays the standard one, so a test
// can vary that UUID alone.
QList<BleService> s3Services(QUuid weightCharacteristic = TruTestS3Scale::weightMeasurementUuid())
{
    BleService weight{TruTestS3Scale::weightServiceUuid(), {{weightCharacteristic, false, true}}};
    BleService battery{TruTestS3Scale::batteryServiceUuid(), {{TruTestS3Scale::batteryLevelUuid(), true, false}}};
    return {weight, battery};
}

// Twelve lower-case hex digits of the address behind zeros in the UUID layout: 0xC4F312AB09E1
// becomes the final group c4f312ab09e1.
const QString kScaleId = QStringLiteral("00000000-0000-0000-0000-c4f312ab09e1");

} // namespace

// Lets the enum travel in a QVariant as a test data column. The macro has to stand at global
// scope, outside the namespaces.
Q_DECLARE_METATYPE(BleAdapterState)

class TestTruTestS3 : public QObject
{
    Q_OBJECT

private:
    // Owned by m_scale, which takes it over in init(). The pointer is valid only as long as that
    // driver lives, so it must not be used after cleanup().
    FakeCentral *m_central = nullptr;
    std::unique_ptr<TruTestS3Scale> m_scale;
    std::unique_ptr<QSignalSpy> m_snapshots;
    std::unique_ptr<QSignalSpy> m_weights;

    // Keeps real waits short. The scan and resolve limits must stay well above the fake's 1 ms
    // delivery delay, or a scan could end before its advertisements arrive.
    static TruTestS3Scale::Timing shortTiming()
    {
        TruTestS3Scale::Timing timing;
        timing.scan = 60ms;
        timing.resolve = 80ms;
        timing.adapterWait = 80ms;
        timing.stabilityWindow = 40ms;
        return timing;
    }

    // Unpacks the first argument of each recorded signal, in the order emitted since the spy was
    // last cleared.
    QList<ScaleConnectionSnapshot> snapshots() const
    {
        QList<ScaleConnectionSnapshot> list;
        for (const QList<QVariant> &args : *m_snapshots)
            list.append(args.at(0).value<ScaleConnectionSnapshot>());
        return list;
    }

    // The states seen, by name.
    QStringList states() const
    {
        QStringList list;
        for (const ScaleConnectionSnapshot &snapshot : snapshots())
            list.append(scale::stateName(snapshot.state));
        return list;
    }

    // Builds the expected side with the same stateName() that states() uses, so both lists compare
    // as text.
    static QStringList names(std::initializer_list<ScaleConnectionState> states)
    {
        QStringList list;
        for (ScaleConnectionState state : states)
            list.append(scale::stateName(state));
        return list;
    }

    // Scans first so that the driver already knows the scale and its name, and connecting needs no
    // discovery of its own. The scan's states are cleared in between, leaving only those of the
    // connect in m_snapshots.
    void connectScanned()
    {
        m_central->advertisements = {heard(kScaleAddress, QStringLiteral("S3 Brete"), -60)};
        test::runTask(m_scale->scan(10s));
        m_snapshots->clear();
        test::runTask(m_scale->connectDevice(kScaleId));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Both types are signal arguments that QSignalSpy stores as QVariant, so they are
        // registered before the first spy is made.
        qRegisterMetaType<ScaleConnectionSnapshot>();
        qRegisterMetaType<ScaleWeightEvent>();
    }

    // Runs before each test function and each data row, so script flags, counters and recorded
    // signals never carry over.
    void init()
    {
        auto central = std::make_unique<FakeCentral>();
        // Taken before the move below, since the unique_ptr is empty afterwards.
        m_central = central.get();
        m_central->services = s3Services();
        m_scale = std::make_unique<TruTestS3Scale>(std::move(central), shortTiming());
        m_snapshots = std::make_unique<QSignalSpy>(m_scale.get(), &ScaleDevice::connectionStateChanged);
        m_weights = std::make_unique<QSignalSpy>(m_scale.get(), &ScaleDevice::weightReceived);
    }

    // The spies go before the driver they watch, and the driver takes its central with it.
    void cleanup()
    {
        m_snapshots.reset();
        m_weights.reset();
        m_scale.reset();
    }

    // The rows show that case does not matter, that "S3" may stand anywhere in the name and that
    // the brand matches with or without its hyphen.
    void recognisesNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("s3");
        QTest::newRow("S3") << "S3 1234" << true;
        QTest::newRow("lower case") << "my s3" << true;
        QTest::newRow("Tru-Test") << "Tru-Test EziWeigh" << true;
        QTest::newRow("TruTest") << "TRUTEST" << true;
        QTest::newRow("Datamars") << "Datamars XR" << true;
        QTest::newRow("phone") << "Pixel 7" << false;
        QTest::newRow("empty") << "" << false;
    }

    void recognisesNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, s3);
        QCOMPARE(TruTestS3Scale::looksLikeTruTestS3(name), s3);
    }

    void deviceIdFromTheAddress()
    {
        QCOMPARE(TruTestS3Scale::idOf(kScaleAddress), kScaleId);
        // A short address is padded with zeros to twelve digits.
        QCOMPARE(TruTestS3Scale::idOf(0x1), QStringLiteral("00000000-0000-0000-0000-000000000001"));
    }

    // Four advertisements must give two results. The phone is the strongest at -30 but is left
    // out, the nameless scale is recognised by its weight service, and the scale heard twice
    // appears once with its later -65. Sorted by signal, -50 comes before -65.
    void scanListsRecognisedScalesStrongestFirst()
    {
        m_central->advertisements = {
            heard(kScaleAddress, QStringLiteral(" S3 Brete "), -70),
            heard(kOtherScale, QString(), -50, {TruTestS3Scale::weightServiceUuid()}),
            heard(0x99, QStringLiteral("Pixel 7"), -30),
            heard(kScaleAddress, QStringLiteral("S3 Brete"), -65), // the same scale again, nearer
        };
        test::ManualTimers time;
        // A QCoro task starts running at the call, so discovery has begun before the wait on the
        // next line.
        QCoro::Task<QList<ScaleAdvertisement>> scanning = m_scale->scan(1ms);
        QTRY_COMPARE(m_central->heardCount, 4);
        // The driver's own scan time, whatever was asked.
        time.advance(shortTiming().scan - 1ms);
        QVERIFY(!scanning.isReady());
        QCOMPARE(m_central->stops, 0);
        time.advance(1ms);
        QVERIFY(scanning.isReady());
        const QList<ScaleAdvertisement> found = test::runTask(std::move(scanning));
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.at(0).id, TruTestS3Scale::idOf(kOtherScale));
        // A scale that advertises no name gets one made from its id, so the list never shows it
        // blank.
        QCOMPARE(found.at(0).name, QStringLiteral("S3 (") + TruTestS3Scale::idOf(kOtherScale) + QLatin1Char(')'));
        QCOMPARE(found.at(0).rssi, -50);
        QCOMPARE(found.at(1).name, QStringLiteral("S3 Brete"));
        QCOMPARE(found.at(1).rssi, -65);
        QVERIFY(found.at(1).truTest);
        QCOMPARE(states(), names({ScaleConnectionState::Scanning,
                                                       ScaleConnectionState::Disconnected}));
        QCOMPARE(m_central->stops, 1);
    }

    // Scanning is announced before discovery starts, so the refused start shows as Scanning
    // followed by Error. The exception's text reaches both the caller and the snapshot's message.
    void scanFailureEndsInError()
    {
        m_central->failStart = true;
        QCOMPARE(test::failureOf(m_scale->scan(10s)), QStringLiteral("radio ocupado"));
        QCOMPARE(states(), names({ScaleConnectionState::Scanning, ScaleConnectionState::Error}));
        QCOMPARE(m_scale->current().message, std::optional<QString>(QStringLiteral("radio ocupado")));
    }

    void adapterStates_data()
    {
        QTest::addColumn<BleAdapterState>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("unavailable");
        QTest::newRow("unauthorized") << BleAdapterState::Unauthorized << "Permissão Bluetooth negada" << false;
        QTest::newRow("off") << BleAdapterState::PoweredOff << "Ligue o Bluetooth e tente de novo" << false;
        QTest::newRow("unsupported") << BleAdapterState::Unsupported << "Bluetooth LE não suportado neste aparelho"
                                     << true;
        // With the state staying Unknown, the driver gives up after its adapterWait, 80 ms here,
        // and reports the adapter as unavailable.
        QTest::newRow("never known") << BleAdapterState::Unknown
                                     << "Bluetooth indisponível (BleAdapterState.unknown)" << false;
    }

    void adapterStates()
    {
        QFETCH(BleAdapterState, state);
        QFETCH(QString, message);
        QFETCH(bool, unavailable);
        m_central->state = state;
        // Scan and connect must pass the same adapter check. Both run on one driver, so the second
        // pass also shows that Unavailable is announced again even when the driver is already in
        // that state.
        for (bool scanning : {true, false}) {
            m_snapshots->clear();
            const QString failure = scanning ? test::failureOf(m_scale->scan(10s)) : test::failureOf(m_scale->connectDevice(kScaleId));
            QCOMPARE(failure, message);
            if (unavailable) {
                QCOMPARE(states(), names({ScaleConnectionState::Unavailable}));
            } else {
                // Conditions the user can change, such as denied permission or a radio switched
                // off, fail the call but leave the connection state untouched.
                QVERIFY(m_snapshots->isEmpty());
            }
        }
        // The adapter check comes before discovery, so the radio was never asked to start in
        // either pass.
        QCOMPARE(m_central->starts, 0);
        if (unavailable) {
            // A disconnect leaves "unavailable" in place and says nothing.
            m_snapshots->clear();
            test::runTask(m_scale->disconnectDevice());
            QVERIFY(m_snapshots->isEmpty());
            QCOMPARE(scale::stateName(m_scale->current().state), scale::stateName(ScaleConnectionState::Unavailable));
        }
    }

    void adapterComingUpDuringTheWait()
    {
        // A wait for the adapter that only the adapter ends.
        TruTestS3Scale::Timing timing = shortTiming();
        // Far longer than the 10 ms after which the adapter comes up, so a driver that missed the
        // signal would stall here instead of passing by timeout. Timing is given at construction,
        // hence the separate driver.
        timing.adapterWait = 60s;
        auto owned = std::make_unique<FakeCentral>();
        FakeCentral *central = owned.get();
        central->state = BleAdapterState::Unknown;
        central->advertisements = {heard(kScaleAddress, QStringLiteral("S3"), -60)};
        TruTestS3Scale scale(std::move(owned), timing);
        QTimer::singleShot(10, central, [central] { central->setState(BleAdapterState::PoweredOn); });
        QCOMPARE(test::runTask(scale.scan(10s)).size(), 1);
        // Discovery was started once, after the adapter was ready, and not tried while its state
        // was unknown.
        QCOMPARE(central->starts, 1);
    }

    void connectToAScannedScale()
    {
        connectScanned();
        QCOMPARE(m_central->starts, 1); // no second discovery
        const QList<ScaleConnectionSnapshot> seen = snapshots();
        QCOMPARE(seen.size(), 3);
        // Connecting first resets to the default, disconnected snapshot, which clears what an
        // earlier device left behind.
        QCOMPARE(seen.at(0), ScaleConnectionSnapshot());
        QCOMPARE(scale::stateName(seen.at(1).state), scale::stateName(ScaleConnectionState::Connecting));
        QCOMPARE(seen.at(1).id, std::optional<QString>(kScaleId));
        QCOMPARE(scale::stateName(seen.at(2).state), scale::stateName(ScaleConnectionState::Connected));
        QCOMPARE(seen.at(2).name, std::optional<QString>(QStringLiteral("S3 Brete")));
        // The battery is read before Connected is announced, so the first connected snapshot
        // already carries the 80 of the fake.
        QCOMPARE(seen.at(2).bat, std::optional<int>(80));
        // Weight first, then the battery that can notify.
        QCOMPARE(m_central->notified,
                 (QList<QUuid>{TruTestS3Scale::weightMeasurementUuid(), TruTestS3Scale::batteryLevelUuid()}));
    }

    // An empty failure text stands for a connect that succeeds.
    void connectToARememberedScale_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("advertised");
        QTest::addColumn<QString>("failure");
        QTest::newRow("found, other case") << kScaleId.toUpper() << true << "";
        QTest::newRow("never heard") << kScaleId << false
                                     << "S3 " + kScaleId
                                            + " não encontrada no scan. Ligue a balança e tente Conectar de novo.";
    }

    // There is no scan beforehand, so connectDevice() has to find the scale through its own
    // discovery, bounded by the resolve time. That discovery must be stopped whether or not the
    // scale was heard.
    void connectToARememberedScale()
    {
        QFETCH(QString, id);
        QFETCH(bool, advertised);
        QFETCH(QString, failure);
        if (advertised)
            m_central->advertisements = {heard(kScaleAddress, QString(), -60)}; // no name: only the id tells
        QCOMPARE(test::failureOf(m_scale->connectDevice(id)), failure);
        QCOMPARE(m_central->starts, 1);
        QVERIFY(m_central->stops >= 1);
        if (failure.isEmpty()) {
            QCOMPARE(scale::stateName(m_scale->current().state), scale::stateName(ScaleConnectionState::Connected));
            QCOMPARE(m_scale->current().id, std::optional<QString>(kScaleId)); // the canonical form
            QCOMPARE(m_scale->current().name, std::nullopt);
        } else {
            QCOMPARE(scale::stateName(m_scale->current().state), scale::stateName(ScaleConnectionState::Error));
            // On failure the snapshot keeps the id as it was passed in, so the user interface can
            // still tell which scale was meant.
            QCOMPARE(m_scale->current().id, std::optional<QString>(id));
            QCOMPARE(m_scale->current().message, std::optional<QString>(failure));
        }
    }

    void connectChecksItsArguments()
    {
        QCOMPARE(test::failureOf(m_scale->connectDevice(QString())), QStringLiteral("deviceId obrigatório para conectar à S3"));
        // The empty id is rejected before the reset to disconnected, so a wrong call does not
        // disturb the current state.
        QVERIFY(m_snapshots->isEmpty());
    }

    void weightCharacteristicByItsDigits()
    {
        // Not the standard UUID, but its first group, 6e402a9d, carries the digits 2a9d of Weight
        // Measurement. The driver must accept it and subscribe to this UUID, not to the standard
        // one.
        const QUuid vendor(QStringLiteral("{6e402a9d-b5a3-f393-e0a9-e50e24dcca9e}"));
        m_central->services = s3Services(vendor);
        connectScanned();
        QCOMPARE(scale::stateName(m_scale->current().state), scale::stateName(ScaleConnectionState::Connected));
        QCOMPARE(m_central->notified.first(), vendor);
    }

    // The message lists the services in the order found, with 16-bit numbers written out in full:
    // 0x1800 becomes 00001800-0000-1000-8000-00805f9b34fb.
    void missingWeightCharacteristicNamesEveryService()
    {
        m_central->services = {BleService{bleUuid16(0x1800), {}},
                               BleService{TruTestS3Scale::batteryServiceUuid(),
                                          {{TruTestS3Scale::batteryLevelUuid(), true, false}}}};
        m_central->advertisements = {heard(kScaleAddress, QStringLiteral("S3"), -60)};
        test::runTask(m_scale->scan(10s));
        const QString failure = test::failureOf(m_scale->connectDevice(kScaleId));
        QCOMPARE(failure, QStringLiteral("Weight Measurement (0x2A9D) não encontrado na S3. Services: "
                                         "00001800-0000-1000-8000-00805f9b34fb, 0000180f-0000-1000-8000-00805f9b34fb"));
        QCOMPARE(scale::stateName(m_scale->current().state), scale::stateName(ScaleConnectionState::Error));
    }

    // Battery notifications are optional: the refusal must neither fail the connect nor leave the
    // driver in Error.
    void batteryNotificationFailureIsIgnored()
    {
        m_central->failBatteryNotifications = true;
        connectScanned();
        QCOMPARE(scale::stateName(m_scale->current().state), scale::stateName(ScaleConnectionState::Connected));
    }

    void batteryNotifications_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("battery");
        // A byte of 255 comes out as 100, so the reported value stays a percentage.
        QTest::newRow("0xFF") << QByteArray(1, char(0xFF)) << 100;
        QTest::newRow("42") << QByteArray(1, char(42)) << 42;
        // A notification without data changes nothing, so the 80 read while connecting remains.
        QTest::newRow("empty") << QByteArray() << 80;
    }

    void batteryNotifications()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, battery);
        connectScanned();
        // The result is checked right after the signal with no event loop in between, so the
        // driver has to handle notifications directly within the emit.
        Q_EMIT m_central->notificationReceived(kScaleAddress, TruTestS3Scale::batteryLevelUuid(), value);
        QCOMPARE(m_scale->current().bat, std::optional<int>(battery));
        QCOMPARE(scale::stateName(m_scale->current().state), scale::stateName(ScaleConnectionState::Connected));
    }

    void refreshBatteryReadsAgain()
    {
        // Without a connection the refresh returns no value instead of failing.
        QCOMPARE(test::runTask(m_scale->refreshBattery()), std::nullopt); // not connected
        connectScanned();
        m_central->batteryValue = QByteArray(1, char(33));
        QCOMPARE(test::runTask(m_scale->refreshBattery()), std::optional<int>(33));
        // The value read is also kept in the current snapshot, not only returned to the caller.
        QCOMPARE(m_scale->current().bat, std::optional<int>(33));
    }

    // Three notifications give one live event, because the other peripheral and the one-byte
    // payload are dropped. Taken low byte first, 10 27 is 0x2710, or 10000, which the test expects
    // as 500.0 kg, 0.05 kg a step.
    void weightsGoThroughTheFilter()
    {
        connectScanned();
        // 500.0 kg, then the same from another peripheral (ignored).
        Q_EMIT m_central->notificationReceived(kScaleAddress, TruTestS3Scale::weightMeasurementUuid(),
                                               QByteArray::fromHex("001027"));
        Q_EMIT m_central->notificationReceived(kOtherScale, TruTestS3Scale::weightMeasurementUuid(),
                                               QByteArray::fromHex("001027"));
        Q_EMIT m_central->notificationReceived(kScaleAddress, TruTestS3Scale::weightMeasurementUuid(),
                                               QByteArray::fromHex("01")); // unusable
        QCOMPARE(m_weights->count(), 1);
        const auto live = m_weights->at(0).at(0).value<ScaleWeightEvent>();
        QCOMPARE(live.weightKg, 500.0);
        QVERIFY(!live.stable);
        QCOMPARE(live.raw, QStringLiteral("00 10 27"));
        // No further notification is sent, so the second event must come from the driver's own
        // timer once the 40 ms stability window has passed. The 2 s limit only leaves room for a
        // slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(m_weights->count(), 2, 2000);
        const auto steady = m_weights->at(1).at(0).value<ScaleWeightEvent>();
        QVERIFY(steady.stable);
        QCOMPARE(steady.weightKg, 500.0);
    }

    void linkLoss_data()
    {
        QTest::addColumn<bool>("whileConnecting");
        QTest::newRow("connected") << false;
        QTest::newRow("connecting") << true;
    }

    // While connecting, the four states are the reset, the attempt, the loss reported by signal
    // and the error from the exception. Once connected, only a loss reported for the scale's own
    // address counts, and it gives a single snapshot.
    void linkLoss()
    {
        QFETCH(bool, whileConnecting);
        if (whileConnecting) {
            m_central->loseLinkWhileConnecting = true;
            m_central->advertisements = {heard(kScaleAddress, QStringLiteral("S3 Brete"), -60)};
            test::runTask(m_scale->scan(10s));
            m_snapshots->clear();
            QCOMPARE(test::failureOf(m_scale->connectDevice(kScaleId)), QStringLiteral("link perdido"));
            QCOMPARE(states(), names({ScaleConnectionState::Disconnected,
                                                           ScaleConnectionState::Connecting,
                                                           ScaleConnectionState::Disconnected,
                                                           ScaleConnectionState::Error}));
            return;
        }
        connectScanned();
        m_snapshots->clear();
        Q_EMIT m_central->linkStateChanged(kOtherScale, false); // someone else's link
        Q_EMIT m_central->linkStateChanged(kScaleAddress, true);
        QVERIFY(m_snapshots->isEmpty());
        Q_EMIT m_central->linkStateChanged(kScaleAddress, false);
        QCOMPARE(snapshots().size(), 1);
        QCOMPARE(scale::stateName(m_scale->current().state), scale::stateName(ScaleConnectionState::Disconnected));
        // A lost link keeps the id and name, so the scale can still be shown and reconnected. A
        // disconnect on request goes back to the default snapshot instead.
        QCOMPARE(m_scale->current().id, std::optional<QString>(kScaleId));
        QCOMPARE(m_scale->current().name, std::optional<QString>(QStringLiteral("S3 Brete")));
    }

    void disconnectDropsTheLink()
    {
        connectScanned();
        m_snapshots->clear();
        test::runTask(m_scale->disconnectDevice());
        QCOMPARE(m_central->disconnected, QList<quint64>{kScaleAddress});
        // Exactly one snapshot, equal to the default one: id, name and battery are all cleared.
        QCOMPARE(snapshots(), QList<ScaleConnectionSnapshot>{ScaleConnectionSnapshot()});
        // Weights after the link went are not ours any more.
        Q_EMIT m_central->notificationReceived(kScaleAddress, TruTestS3Scale::weightMeasurementUuid(),
                                               QByteArray::fromHex("001027"));
        QCOMPARE(m_weights->count(), 0);
    }

    void disposeEndsEverything()
    {
        connectScanned();
        test::runTask(m_scale->dispose());
        test::runTask(m_scale->dispose()); // a second one does nothing
        // Cleared after the disposal, so only what the calls and the signal below cause is
        // checked.
        m_snapshots->clear();
        for (int op = 0; op < 4; ++op) {
            QString failure;
            // The four calls return tasks of different types, so each needs its own branch. Each
            // must be refused with the same message.
            switch (op) {
            case 0: failure = test::failureOf(m_scale->scan(10s)); break;
            case 1: failure = test::failureOf(m_scale->connectDevice(kScaleId)); break;
            case 2: failure = test::failureOf(m_scale->disconnectDevice()); break;
            default: failure = test::failureOf(m_scale->refreshBattery()); break;
            }
            QCOMPARE(failure, QStringLiteral("TruTestS3Scale já foi disposed"));
        }
        // The central is still alive here because the disposed driver goes on owning it, but its
        // signals must no longer change the driver's state.
        Q_EMIT m_central->linkStateChanged(kScaleAddress, false);
        QVERIFY(m_snapshots->isEmpty());
        QCOMPARE(m_weights->count(), 0);
    }

    // Qt Bluetooth stays out of the process until a driver is made without
    // a central; then the system's central is loaded from the library beside
    // bovira_core. This machine, like CI, has no Bluetooth adapter.
    void withoutAnAdapterTheRealCentralIsUnavailable()
    {
        // These two checks hold only while nothing earlier in the process has loaded the
        // libraries, so the tests before this one must pass their own central to the driver.
        QVERIFY(!test::libraryLoaded("libQt6Bluetooth"));
        QVERIFY(!test::libraryLoaded("bovira_bluetooth"));
        TruTestS3Scale scale(nullptr, shortTiming());
        QVERIFY(test::libraryLoaded("bovira_bluetooth"));
        QVERIFY(test::libraryLoaded("libQt6Bluetooth"));
        // The loading checks above count on every machine. Only the rest depends on there being no
        // adapter, and it is skipped where one exists.
        if (makeSystemBleCentral()->adapterState() != BleAdapterState::Unsupported)
            QSKIP("a Bluetooth adapter is present");
        QCOMPARE(test::failureOf(scale.scan(10s)), QStringLiteral("Bluetooth LE não suportado neste aparelho"));
        QCOMPARE(scale::stateName(scale.current().state), scale::stateName(ScaleConnectionState::Unavailable));
        QCOMPARE(test::failureOf(scale.connectDevice(kScaleId)), QStringLiteral("Bluetooth LE não suportado neste aparelho"));
        test::runTask(scale.dispose());
    }

    // Without the Bluetooth library the driver still stands: its central
    // says there is no Bluetooth LE and refuses to discover, and a warning
    // tells why.
    void withoutTheLibraryTheCentralIsUnsupported()
    {
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        // Has to be set before the central is made, since the warning comes from that call. QTest
        // also fails the test if the expected message never appears.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Bluetooth indisponível: .*bovira_bluetooth")));
        // An empty directory to load from makes the lookup fail, yet the result is a usable
        // central and not null.
        std::unique_ptr<BleCentral> central = makeSystemBleCentral(empty.path());
        QVERIFY(central);
        QCOMPARE(adapterStateName(central->adapterState()), adapterStateName(BleAdapterState::Unsupported));
        QVERIFY_THROWS_EXCEPTION(UnsupportedError, central->startDiscovery());
        TruTestS3Scale scale(std::move(central), shortTiming());
        QCOMPARE(test::failureOf(scale.scan(10s)), QStringLiteral("Bluetooth LE não suportado neste aparelho"));
        QCOMPARE(scale::stateName(scale.current().state), scale::stateName(ScaleConnectionState::Unavailable));
        QCOMPARE(test::failureOf(scale.connectDevice(kScaleId)), QStringLiteral("Bluetooth LE não suportado neste aparelho"));
        test::runTask(scale.dispose());
    }
};

class TestScaleService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deviceFollowsTheMockPreference()
    {
        test::TempDataRoot root;
        // The settings outlive the preferences and the service because locals are destroyed in
        // reverse order, and the temporary folder goes last, after the settings have written their
        // file.
        QSettings settings(root.documents() + QStringLiteral("/prefs.ini"), QSettings::IniFormat);
        ScalePreferences prefs(settings);
        QList<bool> made;
        // The factory records the flag of each call and returns the same kind of device either
        // way, so made shows both how often a device was built and for which mode.
        ScaleService service(prefs, [&made](bool mock) -> std::unique_ptr<ScaleDevice> {
            made.append(mock);
            return std::make_unique<TruTestS3Scale>(std::make_unique<FakeCentral>());
        });
        ScaleDevice *first = test::runTask(service.ensureDevice());
        QCOMPARE(made, QList<bool>{false});
        // With the preference unchanged the same device comes back and the factory is not called
        // again.
        QCOMPARE(test::runTask(service.ensureDevice()), first);
        settings.setValue(ScalePreferences::UseMockKey, true);
        // A QPointer turns null when its object is destroyed, so the release can be checked
        // without touching the old device.
        QPointer<ScaleDevice> old(first);
        ScaleDevice *second = test::runTask(service.ensureDevice());
        QVERIFY(old.isNull()); // the first was disposed and released
        QCOMPARE(made, (QList<bool>{false, true}));
        QCOMPARE(test::runTask(service.ensureDevice()), second);
    }

    void rememberDeviceKeepsANameItIsNotGiven()
    {
        test::TempDataRoot root;
        QSettings settings(root.documents() + QStringLiteral("/prefs.ini"), QSettings::IniFormat);
        ScalePreferences prefs(settings);
        ScaleService service(prefs);
        service.rememberDevice(QStringLiteral("id-1"), QStringLiteral("S3 Brete"));
        // A missing name means that it is not known, not that it should be erased: the id changes
        // to id-2 while the stored name stays.
        service.rememberDevice(QStringLiteral("id-2"), std::nullopt);
        QCOMPARE(prefs.lastDeviceId(), std::optional<QString>(QStringLiteral("id-2")));
        QCOMPARE(prefs.lastDeviceName(), std::optional<QString>(QStringLiteral("S3 Brete")));
    }
};

int main(int argc, char *argv[])
{
    // Timers and coroutines need an application object with an event loop, so it is made before
    // the tests run.
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        TestTruTestS3 driver;
        // The results are combined with OR, so the second class runs even after failures in the
        // first. Only zero against nonzero has a meaning: 2 failures and 1 failure give 3, but 1
        // and 1 give 1.
        status |= QTest::qExec(&driver, argc, argv);
    }
    {
        TestScaleService service;
        status |= QTest::qExec(&service, argc, argv);
    }
    return status;
}

#include "tst_tru_test_s3.moc"
