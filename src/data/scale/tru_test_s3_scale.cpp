/*
 * Drives a Bluetooth LE scale through a BleCentral: a scan collects advertisements that look like
 * the scale, and a connect turns an id into an address, opens the link, subscribes to weight
 * notifications and reads the battery. Notifications are parsed and passed through the stability
 * filter, whose output leaves as weightReceived. The link and notification handlers act only when
 * the address is that of m_peripheral. Because a coroutine can resume after the object is deleted,
 * several waits are followed by a QPointer test. m_disposed refuses new operations, while m_closed
 * silences signals.
 */
#include "data/scale/tru_test_s3_scale.h"

#include "data/scale/system_ble_central.h"
#include "data/scale/weight_measurement_parser.h"
#include "data/scale/weight_stability_filter.h"
#include "util/errors.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <map>

namespace bovira::scale {

namespace {

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

// Accepts the exact UUID, or one whose text contains the four digits anywhere. The text is in
// lower case, so `digits` has to be too.
bool matches(const QUuid &uuid, const QUuid &expected, QLatin1StringView digits)
{
    return uuid == expected || uuidText(uuid).contains(digits);
}

QString textOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return errorText(error);
    } catch (...) {
        return QStringLiteral("Erro desconhecido");
    }
}

} // namespace

const QUuid &TruTestS3Scale::weightServiceUuid()
{
    static const QUuid uuid = bleUuid16(0x181D);
    return uuid;
}

const QUuid &TruTestS3Scale::weightMeasurementUuid()
{
    static const QUuid uuid = bleUuid16(0x2A9D);
    return uuid;
}

const QUuid &TruTestS3Scale::batteryServiceUuid()
{
    static const QUuid uuid = bleUuid16(0x180F);
    return uuid;
}

const QUuid &TruTestS3Scale::batteryLevelUuid()
{
    static const QUuid uuid = bleUuid16(0x2A19);
    return uuid;
}

// A null central means the computer's own one. The filter is a child of this object, which deletes
// it, and its callback can therefore hold `this`.
TruTestS3Scale::TruTestS3Scale(std::unique_ptr<BleCentral> central, Timing timing, QObject *parent)
    : ScaleDevice(parent)
    , m_central(central ? std::move(central) : makeSystemBleCentral())
    , m_timing(timing)
    , m_filter(new WeightStabilityFilter(
          timing.stabilityWindow, kStabilityToleranceKg, [this](const ScaleWeightEvent &event) { emitWeight(event); },
          this))
{
}

TruTestS3Scale::~TruTestS3Scale()
{
    // The central goes first, so none of its signals reaches a half-destroyed driver.
    QObject::disconnect(m_scanConnection);
    QObject::disconnect(m_linkConnection);
    QObject::disconnect(m_notifyConnection);
}

bool TruTestS3Scale::looksLikeTruTestS3(const QString &name)
{
    // The marks are in lower case, so the name is lowered first; a mark may stand anywhere in it,
    // as in "Scale-S3-01".
    const QString lower = name.toLower();
    for (const char *mark : {"s3", "tru-test", "trutest", "datamars"}) {
        if (lower.contains(QLatin1StringView(mark)))
            return true;
    }
    return false;
}

// Writes the low 48 bits as twelve hex digits behind a fixed prefix: 0xA1B2C3 gives
// "00000000-0000-0000-0000-000000a1b2c3".
QString TruTestS3Scale::idOf(quint64 address)
{
    return QStringLiteral("00000000-0000-0000-0000-")
         + QStringLiteral("%1").arg(address & 0xFFFFFFFFFFFFULL, 12, 16, QLatin1Char('0')).toLower();
}

bool TruTestS3Scale::isWeightScaleUuid(const QUuid &uuid)
{
    return matches(uuid, weightServiceUuid(), QLatin1StringView("181d"));
}

bool TruTestS3Scale::isWeightMeasurementUuid(const QUuid &uuid)
{
    return matches(uuid, weightMeasurementUuid(), QLatin1StringView("2a9d"));
}

bool TruTestS3Scale::isBatteryServiceUuid(const QUuid &uuid)
{
    return matches(uuid, batteryServiceUuid(), QLatin1StringView("180f"));
}

bool TruTestS3Scale::isBatteryLevelUuid(const QUuid &uuid)
{
    return matches(uuid, batteryLevelUuid(), QLatin1StringView("2a19"));
}

// The first pass takes a characteristic only from a service that passes serviceTest; the second
// finds it under any other service. The answer carries the UUID of the service it was found in,
// because reading and subscribing need both.
std::optional<TruTestS3Scale::Found> TruTestS3Scale::findCharacteristic(const QList<BleService> &services,
                                                                        bool (*serviceTest)(const QUuid &),
                                                                        bool (*characteristicTest)(const QUuid &))
{
    // The matching services first, then every service.
    for (const bool onlyMatching : {true, false}) {
        for (const BleService &service : services) {
            if (onlyMatching && !serviceTest(service.uuid))
                continue;
            for (const BleCharacteristic &characteristic : service.characteristics) {
                if (characteristicTest(characteristic.uuid))
                    return Found{service.uuid, characteristic};
            }
        }
    }
    return std::nullopt;
}

void TruTestS3Scale::emitConnection(const ScaleConnectionSnapshot &snapshot)
{
    m_current = snapshot;
    if (!m_closed)
        Q_EMIT connectionStateChanged(snapshot);
}

void TruTestS3Scale::emitWeight(const ScaleWeightEvent &event)
{
    if (!m_closed)
        Q_EMIT weightReceived(event);
}

void TruTestS3Scale::ensureNotDisposed() const
{
    if (m_disposed)
        throw StateError(QStringLiteral("TruTestS3Scale já foi disposed"));
}

QCoro::Task<> TruTestS3Scale::ensureBleReady()
{
    BleAdapterState state = m_central->adapterState();
    if (state == BleAdapterState::Unknown) {
        // Wait for the adapter to tell what it is, within limits.
        const QDeadlineTimer deadline(m_timing.adapterWait);
        while (state == BleAdapterState::Unknown && !deadline.hasExpired()) {
            // remainingTime() may have reached 0 since the loop's test, so the wait gets at least
            // 1 ms.
            const auto remaining = std::chrono::milliseconds(qMax<qint64>(1, deadline.remainingTime()));
            const auto changed = co_await qCoro(m_central.get(), &BleCentral::adapterStateChanged, remaining);
            // The answer is empty when the wait ran out; the adapter is then asked directly.
            state = changed ? *changed : m_central->adapterState();
        }
        if (state != BleAdapterState::PoweredOn)
            throw StateError(QStringLiteral("Bluetooth indisponível (") + adapterStateName(state) + QLatin1Char(')'));
    }
    switch (state) {
    case BleAdapterState::PoweredOn:
        co_return;
    case BleAdapterState::Unauthorized:
        throw StateError(QStringLiteral("Permissão Bluetooth negada"));
    case BleAdapterState::PoweredOff:
        throw StateError(QStringLiteral("Ligue o Bluetooth e tente de novo"));
    case BleAdapterState::Unsupported: {
        // The one failure here that also changes the snapshot. releaseLink() leaves Unavailable
        // standing.
        ScaleConnectionSnapshot unavailable;
        unavailable.state = ScaleConnectionState::Unavailable;
        emitConnection(unavailable);
        throw UnsupportedError(QStringLiteral("Bluetooth LE não suportado neste aparelho"));
    }
    case BleAdapterState::Unknown:
        break;
    }
    throw StateError(QStringLiteral("Bluetooth indisponível (") + adapterStateName(state) + QLatin1Char(')'));
}

bool TruTestS3Scale::recognise(const BleAdvertisement &advertisement) const
{
    if (looksLikeTruTestS3(advertisement.name.trimmed()))
        return true;
    return std::any_of(advertisement.serviceUuids.cbegin(), advertisement.serviceUuids.cend(), isWeightScaleUuid);
}

void TruTestS3Scale::record(const BleAdvertisement &advertisement)
{
    const QString id = idOf(advertisement.address);
    m_peripheralsById.insert(id, advertisement.address);
    const QString name = advertisement.name.trimmed();
    // Devices may advertise without a name at times, so a blank one does not erase a name already
    // recorded.
    if (!name.isEmpty())
        m_namesById.insert(id, name);
}

std::optional<QString> TruTestS3Scale::recordedName() const
{
    // Looks under m_canonicalId, so connectSteps() sets that id before it asks for the name.
    const auto found = m_namesById.constFind(m_canonicalId);
    if (found == m_namesById.cend())
        return std::nullopt;
    return *found;
}

void TruTestS3Scale::stopDiscoveryQuietly()
{
    try {
        m_central->stopDiscovery();
    } catch (const std::exception &) {
        // Stopping is best effort.
    }
}

// The duration asked for is ignored: the scan lasts m_timing.scan. It forgets the addresses and
// names recorded earlier, so connecting to a scale not seen this time needs a fresh search.
QCoro::Task<QList<ScaleAdvertisement>> TruTestS3Scale::scan(std::chrono::milliseconds)
{
    ensureNotDisposed();
    co_await ensureBleReady();
    QPointer<TruTestS3Scale> self(this);

    ScaleConnectionSnapshot scanning;
    scanning.state = ScaleConnectionState::Scanning;
    emitConnection(scanning);
    m_peripheralsById.clear();
    m_namesById.clear();
    // Shared, because both this coroutine and the connected lambda hold it, so it lasts as long as
    // either needs it.
    auto results = std::make_shared<std::map<QString, ScaleAdvertisement>>();
    // scan() and resolvePeripheral() share this one connection, so starting either ends the
    // listening of the other.
    QObject::disconnect(m_scanConnection);
    m_scanConnection = connect(m_central.get(), &BleCentral::advertisementReceived, this,
                               [this, results](const BleAdvertisement &advertisement) {
                                   if (!recognise(advertisement))
                                       return;
                                   record(advertisement);
                                   const QString id = idOf(advertisement.address);
                                   const QString name = advertisement.name.trimmed();
                                   // The entry under an id is replaced each time, so a scale is
                                   // listed once, with its latest signal strength.
                                   ScaleAdvertisement found;
                                   found.id = id;
                                   found.name = name.isEmpty() ? QStringLiteral("S3 (") + id + QLatin1Char(')') : name;
                                   found.rssi = advertisement.rssi;
                                   found.truTest = true;
                                   (*results)[id] = found;
                               });

    std::exception_ptr failure;
    try {
        m_central->startDiscovery();
        co_await sleepFor(m_timing.scan);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return {};
    stopDiscoveryQuietly();
    // The results are complete: later advertisements must not reach them.
    QObject::disconnect(m_scanConnection);
    // The failure was held back until discovery had been told to stop and the listener was gone;
    // receivers now get an Error snapshot and the caller the exception.
    if (failure) {
        ScaleConnectionSnapshot error;
        error.state = ScaleConnectionState::Error;
        error.message = textOf(failure);
        emitConnection(error);
        std::rethrow_exception(failure);
    }

    QList<ScaleAdvertisement> list;
    for (const auto &[id, advertisement] : *results)
        list.append(advertisement);
    // The map yields the list ordered by id, and a stable sort keeps that order for equal
    // strengths. Signal strengths are usually negative, so -50 comes before -70.
    std::stable_sort(list.begin(), list.end(),
                     [](const ScaleAdvertisement &a, const ScaleAdvertisement &b) { return a.rssi > b.rssi; });
    // If a connect or disconnect has changed the state during the sleep, that state stands.
    if (m_current.state == ScaleConnectionState::Scanning)
        emitConnection(ScaleConnectionSnapshot());
    co_return list;
}

// Answers at once for an id already recorded; otherwise it starts discovery and waits for that
// id's advertisement for at most m_timing.resolve.
QCoro::Task<quint64> TruTestS3Scale::resolvePeripheral(QString id)
{
    if (const auto known = m_peripheralsById.constFind(id); known != m_peripheralsById.cend()) {
        const quint64 address = *known;
        co_return address;
    }
    m_resolveAnswer.reset();
    QObject::disconnect(m_scanConnection);
    m_scanConnection = connect(m_central.get(), &BleCentral::advertisementReceived, this,
                               [this, id](const BleAdvertisement &advertisement) {
                                   const bool wanted =
                                       idOf(advertisement.address).compare(id, Qt::CaseInsensitive) == 0;
                                   if (!wanted && !recognise(advertisement))
                                       return;
                                   // Other recognised scales are recorded too, which can spare a
                                   // later connect to them the search.
                                   record(advertisement);
                                   if (wanted && !m_resolveAnswer) {
                                       m_resolveAnswer = advertisement.address;
                                       Q_EMIT peripheralResolved();
                                   }
                               });
    QPointer<TruTestS3Scale> self(this);
    std::exception_ptr failure;
    try {
        m_central->startDiscovery();
        // The advertisement may arrive inside startDiscovery(), before anything waits for the
        // signal; waiting then could run until the time limit.
        if (!m_resolveAnswer)
            co_await qCoro(this, &TruTestS3Scale::peripheralResolved, m_timing.resolve);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw StateError(QStringLiteral("TruTestS3Scale já foi disposed"));
    stopDiscoveryQuietly();
    QObject::disconnect(m_scanConnection);
    if (failure)
        std::rethrow_exception(failure);
    if (!m_resolveAnswer)
        throw TimeoutError(QStringLiteral("S3 ") + id
                           + QStringLiteral(" não encontrada no scan. Ligue a balança e tente Conectar de novo."));
    const quint64 address = *m_resolveAnswer;
    co_return address;
}

QCoro::Task<> TruTestS3Scale::connectDevice(QString deviceId)
{
    ensureNotDisposed();
    co_await ensureBleReady();
    // Checked before the disconnect, so an empty id leaves an existing link alone.
    if (deviceId.isEmpty())
        throw ArgumentError(QStringLiteral("deviceId obrigatório para conectar à S3"));
    // The old link goes first, since m_peripheral and the service list hold one scale only.
    co_await disconnectDevice();
    ScaleConnectionSnapshot connecting;
    connecting.state = ScaleConnectionState::Connecting;
    connecting.id = deviceId;
    emitConnection(connecting);
    stopDiscoveryQuietly();

    QPointer<TruTestS3Scale> self(this);
    std::exception_ptr failure;
    try {
        co_await connectSteps(deviceId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The exception reaches the caller even when the object is gone; only the snapshot needs
        // it alive.
        if (self) {
            ScaleConnectionSnapshot error;
            error.state = ScaleConnectionState::Error;
            error.id = deviceId;
            error.message = textOf(failure);
            emitConnection(error);
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> TruTestS3Scale::connectSteps(QString deviceId)
{
    const quint64 address = co_await resolvePeripheral(deviceId);
    // Set before the link opens because onLinkState() and onNotification() drop signals from other
    // addresses.
    m_peripheral = address;
    m_canonicalId = idOf(address);
    const std::optional<QString> name = recordedName();

    QObject::disconnect(m_linkConnection);
    // Listening starts ahead of the connect, so a link lost while services are being discovered is
    // reported as well.
    m_linkConnection = connect(m_central.get(), &BleCentral::linkStateChanged, this, &TruTestS3Scale::onLinkState);

    QList<BleService> services = co_await m_central->connectAndDiscover(address);
    m_services = services;

    const std::optional<Found> weight = findCharacteristic(m_services, isWeightScaleUuid, isWeightMeasurementUuid);
    if (!weight) {
        QStringList uuids;
        for (const BleService &service : std::as_const(m_services))
            uuids.append(uuidText(service.uuid));
        throw StateError(QStringLiteral("Weight Measurement (0x2A9D) não encontrado na S3. Services: ")
                         + uuids.join(QStringLiteral(", ")));
    }
    m_battery = findCharacteristic(m_services, isBatteryServiceUuid, isBatteryLevelUuid);

    m_filter->reset();
    // The handler is connected before notifications are enabled, so the first reading is not
    // missed.
    QObject::disconnect(m_notifyConnection);
    m_notifyConnection =
        connect(m_central.get(), &BleCentral::notificationReceived, this, &TruTestS3Scale::onNotification);
    co_await m_central->enableNotifications(address, weight->service, weight->characteristic);

    if (m_battery && (m_battery->characteristic.canNotify || m_battery->characteristic.canIndicate)) {
        // A copy, because releaseLink() can reset m_battery while this coroutine waits.
        const Found battery = *m_battery;
        try {
            co_await m_central->enableNotifications(address, battery.service, battery.characteristic);
        } catch (const std::exception &) {
            // Battery news by notification is a bonus; reads still work.
        }
    }

    // Read before Connected is told, so the first such snapshot already carries a level that could
    // be read. Battery notifications that come sooner are dropped by onNotification().
    const std::optional<int> level = co_await readBatteryLevel();
    ScaleConnectionSnapshot connected;
    connected.state = ScaleConnectionState::Connected;
    connected.id = m_canonicalId;
    connected.name = name;
    connected.bat = level;
    emitConnection(connected);
}

QCoro::Task<std::optional<int>> TruTestS3Scale::readBatteryLevel()
{
    if (!m_battery)
        m_battery = findCharacteristic(m_services, isBatteryServiceUuid, isBatteryLevelUuid);
    if (!m_battery || !m_peripheral)
        co_return std::nullopt;
    const Found battery = *m_battery;
    const quint64 address = *m_peripheral;
    QByteArray value;
    try {
        value = co_await m_central->readCharacteristic(address, battery.service, battery.characteristic.uuid);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    if (value.isEmpty())
        co_return std::nullopt;
    // The first byte is read as unsigned and capped: 0x57 gives 87, and 0xFF gives 100 instead of
    // -1.
    co_return std::min(int(quint8(value.at(0))), 100);
}

void TruTestS3Scale::onNotification(quint64 address, const QUuid &characteristic, const QByteArray &value)
{
    if (!m_peripheral || address != *m_peripheral)
        return;
    if (isWeightMeasurementUuid(characteristic)) {
        // A value for which the parser gives no reading is dropped. A reading goes to the filter,
        // not straight to the receivers.
        if (const std::optional<ScaleWeightEvent> reading = WeightMeasurementParser::parse(value))
            m_filter->ingest(*reading);
        return;
    }
    if (isBatteryLevelUuid(characteristic) && !value.isEmpty() && m_current.state == ScaleConnectionState::Connected)
        emitConnection(m_current.copyWith(std::min(int(quint8(value.at(0))), 100)));
}

// Handles links lost without being asked for: releaseLink() removes this connection before it
// closes a link itself.
void TruTestS3Scale::onLinkState(quint64 address, bool connected)
{
    if (connected || !m_peripheral || address != *m_peripheral)
        return;
    if (m_current.state != ScaleConnectionState::Connected && m_current.state != ScaleConnectionState::Connecting)
        return;
    ScaleConnectionSnapshot lost;
    lost.state = ScaleConnectionState::Disconnected;
    lost.id = m_canonicalId;
    // A later scan clears the recorded names, hence the fallback to the name in the snapshot.
    lost.name = recordedName() ? recordedName() : m_current.name;
    emitConnection(lost);
}

QCoro::Task<std::optional<int>> TruTestS3Scale::refreshBattery()
{
    ensureNotDisposed();
    if (!m_peripheral || m_current.state != ScaleConnectionState::Connected)
        co_return std::nullopt;
    QPointer<TruTestS3Scale> self(this);
    const std::optional<int> level = co_await readBatteryLevel();
    // The link can have dropped during the read, so the state is tested again. An unreadable level
    // keeps the snapshot's last one.
    if (self && level && m_current.state == ScaleConnectionState::Connected)
        emitConnection(m_current.copyWith(level));
    co_return level;
}

// Shared by disconnectDevice() and dispose(), and so without the disposed check. The handlers go
// first, so the closing of the link is not reported as a loss.
QCoro::Task<> TruTestS3Scale::releaseLink()
{
    m_filter->reset();
    QObject::disconnect(m_notifyConnection);
    QObject::disconnect(m_linkConnection);
    m_services.clear();
    m_battery.reset();
    if (m_peripheral) {
        const quint64 address = *m_peripheral;
        // Cleared before the wait, so a second call in the meantime does not close the same link
        // again.
        m_peripheral.reset();
        try {
            co_await m_central->disconnectPeripheral(address);
        } catch (const std::exception &) {
            // Dropping the link is best effort.
        }
    }
    // Unavailable stays, since a machine without Bluetooth LE has not become merely disconnected.
    if (m_current.state != ScaleConnectionState::Unavailable)
        emitConnection(ScaleConnectionSnapshot());
}

QCoro::Task<> TruTestS3Scale::disconnectDevice()
{
    ensureNotDisposed();
    co_await releaseLink();
}

QCoro::Task<> TruTestS3Scale::dispose()
{
    if (m_disposed)
        co_return;
    // Set before the first wait, so a second dispose() returns at once and new operations are
    // refused.
    m_disposed = true;
    // The link goes as on a disconnect, its snapshot included; then nothing more is told.
    m_filter->dispose();
    QObject::disconnect(m_scanConnection);
    stopDiscoveryQuietly();
    try {
        co_await releaseLink();
    } catch (const std::exception &) {
    }
    // Set last, since emitConnection() would otherwise hold back the final Disconnected snapshot.
    m_closed = true;
}

} // namespace bovira::scale
