/*
 * Drives Bluetooth LE peripherals through Qt's signal-based classes and offers the steps of a link
 * as coroutines. Discovery fills m_seen with device infos by address; connectAndDiscover needs
 * such an entry, opens a controller and keeps its service objects in m_links, where reads and
 * notification requests find them. Each step wires success and error signals to an Outcome, starts
 * the operation and then awaits the result for at most kStepTimeout. dropLink closes a link and
 * forgets it, both on request and before a new connection to the same address.
 */
#include "data/scale/qt_ble_central.h"

#include "util/errors.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QCoroSignal>
#include <QLowEnergyController>
#include <QLowEnergyService>

#include <chrono>
#include <memory>

namespace bovira::scale {

namespace {

// How long one step of a link may take before it counts as failed.
constexpr std::chrono::milliseconds kStepTimeout{20000};

// Ends a wait on the first of a success or a failure signal.
class Outcome : public QObject
{
    Q_OBJECT
public:
    // The first result wins: an error that arrives after success neither changes the outcome nor
    // emits again.
    void succeed()
    {
        if (!m_done) {
            m_done = true;
            Q_EMIT settled();
        }
    }
    void fail(const QString &message)
    {
        if (!m_done) {
            m_done = true;
            // Stored before the signal, since the waiter may resume inside the emit and read it at
            // once.
            m_failure = message;
            Q_EMIT settled();
        }
    }
    bool isDone() const { return m_done; }
    const std::optional<QString> &failure() const { return m_failure; }

Q_SIGNALS:
    void settled();

private:
    bool m_done = false;
    // Empty while waiting and after success; holds the message after a failure.
    std::optional<QString> m_failure;
};

// Returns on success, throws StateError with the stored message on failure and TimeoutError when
// nothing settles in time. Both arguments are references used across the suspension, so they must
// outlive it: callers own the Outcome in their frame, and a temporary text lives until the
// co_await expression ends.
QCoro::Task<> await(Outcome &outcome, const QString &what)
{
    // The operation may have settled while it was being started. Its signal would then be past,
    // and waiting for it would run into the timeout.
    if (!outcome.isDone()) {
        const auto settled = co_await qCoro(&outcome, &Outcome::settled, kStepTimeout);
        if (!settled)
            throw TimeoutError(what + QStringLiteral(": tempo esgotado"));
    }
    if (outcome.failure())
        throw StateError(*outcome.failure());
}

} // namespace

QtBleCentral::QtBleCentral(QObject *parent)
    : BleCentral(parent)
{
    // Without an adapter no agent or local device is made, and adapterState answers Unsupported
    // from this flag alone.
    m_hasAdapter = !QBluetoothLocalDevice::allDevices().isEmpty();
    if (!m_hasAdapter)
        return;
    m_local = new QBluetoothLocalDevice(this);
    connect(m_local, &QBluetoothLocalDevice::hostModeStateChanged, this,
            [this] { Q_EMIT adapterStateChanged(adapterState()); });
    m_agent = new QBluetoothDeviceDiscoveryAgent(this);
    m_agent->setLowEnergyDiscoveryTimeout(0); // runs until stopped
    connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &QtBleCentral::onDiscovered);
    // An update takes the same path as a first sighting, so a changed signal strength goes out as
    // a further advertisement.
    connect(m_agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
            [this](const QBluetoothDeviceInfo &info, QBluetoothDeviceInfo::Fields) { onDiscovered(info); });
}

QtBleCentral::~QtBleCentral()
{
    if (m_agent)
        m_agent->stop();
    // Only closes the links; the controllers are children of this object and are deleted by
    // QObject's destructor.
    for (const Link &link : std::as_const(m_links)) {
        if (link.controller)
            link.controller->disconnectFromDevice();
    }
}

BleAdapterState QtBleCentral::adapterState() const
{
    if (!m_hasAdapter || !m_local || !m_local->isValid())
        return BleAdapterState::Unsupported;
    // Any host mode other than powered off counts as on. Unknown and Unauthorized are never
    // answered here.
    if (m_local->hostMode() == QBluetoothLocalDevice::HostPoweredOff)
        return BleAdapterState::PoweredOff;
    return BleAdapterState::PoweredOn;
}

void QtBleCentral::startDiscovery()
{
    if (!m_agent)
        throw UnsupportedError(QStringLiteral("Bluetooth LE não suportado neste aparelho"));
    m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    // start() returns nothing, so a failure known at once is read from error() and thrown to the
    // caller.
    if (m_agent->error() != QBluetoothDeviceDiscoveryAgent::NoError)
        throw StateError(m_agent->errorString());
}

void QtBleCentral::stopDiscovery()
{
    if (m_agent && m_agent->isActive())
        m_agent->stop();
}

void QtBleCentral::onDiscovered(const QBluetoothDeviceInfo &info)
{
    // A bit test, not an equality, so a device that offers both classic Bluetooth and Low Energy
    // passes too.
    if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
        return;
    const quint64 address = info.address().toUInt64();
    // The whole info is kept because createCentral needs it, not just the address. A later
    // sighting replaces the earlier one.
    m_seen.insert(address, info);
    BleAdvertisement advertisement;
    advertisement.address = address;
    advertisement.rssi = info.rssi();
    advertisement.name = info.name();
    const QList<QBluetoothUuid> serviceUuids = info.serviceUuids();
    advertisement.serviceUuids.reserve(serviceUuids.size());
    for (const QBluetoothUuid &uuid : serviceUuids)
        advertisement.serviceUuids.append(uuid);
    Q_EMIT advertisementReceived(advertisement);
}

QCoro::Task<QList<BleService>> QtBleCentral::connectAndDiscover(quint64 address)
{
    if (!m_seen.contains(address))
        throw StateError(QStringLiteral("Dispositivo Bluetooth desconhecido"));
    // Ends an earlier link to this address first, so its controller and services are not mixed
    // with the new ones.
    dropLink(address);
    QLowEnergyController *controller = QLowEnergyController::createCentral(m_seen.value(address), this);
    m_links[address].controller = controller;
    // This connection has `this` as its context, which is what lets dropLink cut it before closing
    // the link.
    connect(controller, &QLowEnergyController::disconnected, this, [this, address] {
        Q_EMIT linkStateChanged(address, false);
    });

    // The Outcome is the receiver or context of its connections, so they end with it and the raw
    // pointer in the lambda is not used after its deletion. It lives to the end of this coroutine;
    // errors of later steps reach it too, but find it done.
    auto connected = std::make_unique<Outcome>();
    connect(controller, &QLowEnergyController::connected, connected.get(), &Outcome::succeed);
    connect(controller, &QLowEnergyController::errorOccurred, connected.get(),
            [outcome = connected.get(), controller] { outcome->fail(controller->errorString()); });
    // Started only after the signals are wired, so that an immediate result is not missed.
    controller->connectToDevice();
    co_await await(*connected, QStringLiteral("Conexão Bluetooth"));
    // Sent before the services are read, so receivers hear of the link while this call is still
    // under way.
    Q_EMIT linkStateChanged(address, true);

    // A settled Outcome cannot be used again, so this step needs its own.
    auto discovered = std::make_unique<Outcome>();
    connect(controller, &QLowEnergyController::discoveryFinished, discovered.get(), &Outcome::succeed);
    connect(controller, &QLowEnergyController::errorOccurred, discovered.get(),
            [outcome = discovered.get(), controller] { outcome->fail(controller->errorString()); });
    controller->discoverServices();
    co_await await(*discovered, QStringLiteral("Serviços Bluetooth"));

    QList<BleService> services;
    const QList<QBluetoothUuid> uuids = controller->services();
    for (const QBluetoothUuid &uuid : uuids) {
        // The controller is the parent, so the service objects go when it is deleted. A service
        // for which no object can be made is left out of the result.
        QLowEnergyService *service = controller->createServiceObject(uuid, controller);
        if (!service)
            continue;
        m_links[address].services.insert(uuid, service);
        // Lasts as long as the service object, unlike the Outcome's connections below. The signal
        // carries the address and the characteristic, but not the service.
        connect(service, &QLowEnergyService::characteristicChanged, this,
                [this, address](const QLowEnergyCharacteristic &characteristic, const QByteArray &value) {
                    Q_EMIT notificationReceived(address, characteristic.uuid(), value);
                });
        // Services are read one after the other, each with its own time limit: with three services
        // the waits can add up to 20 + 20 + 3 x 20 = 100 seconds.
        auto details = std::make_unique<Outcome>();
        connect(service, &QLowEnergyService::stateChanged, details.get(),
                [outcome = details.get()](QLowEnergyService::ServiceState state) {
                    // The state also passes through the discovery under way, which must not end
                    // the wait.
                    if (state == QLowEnergyService::RemoteServiceDiscovered)
                        outcome->succeed();
                });
        connect(service, &QLowEnergyService::errorOccurred, details.get(),
                [outcome = details.get()](QLowEnergyService::ServiceError) {
                    outcome->fail(QStringLiteral("Falha ao ler os detalhes do serviço Bluetooth"));
                });
        service->discoverDetails();
        // A failure here ends the whole call with an exception; no partial list is returned.
        co_await await(*details, QStringLiteral("Detalhes do serviço Bluetooth"));
        BleService described;
        described.uuid = uuid;
        // Read after the wait, as the characteristics are known only once the details are
        // discovered.
        const QList<QLowEnergyCharacteristic> characteristics = service->characteristics();
        for (const QLowEnergyCharacteristic &characteristic : characteristics) {
            BleCharacteristic entry;
            entry.uuid = characteristic.uuid();
            entry.canNotify = characteristic.properties() & QLowEnergyCharacteristic::Notify;
            entry.canIndicate = characteristic.properties() & QLowEnergyCharacteristic::Indicate;
            described.characteristics.append(entry);
        }
        services.append(described);
    }
    co_return services;
}

// Null both for an address without a link and for a service the link does not have; callers turn
// it into a StateError.
QLowEnergyService *QtBleCentral::serviceOf(quint64 address, const QBluetoothUuid &service) const
{
    const auto link = m_links.constFind(address);
    if (link == m_links.cend())
        return nullptr;
    return link->services.value(service);
}

QCoro::Task<QByteArray> QtBleCentral::readCharacteristic(quint64 address, QUuid serviceUuid, QUuid wantedUuid)
{
    QLowEnergyService *service = serviceOf(address, QBluetoothUuid(serviceUuid));
    if (!service)
        throw StateError(QStringLiteral("Serviço Bluetooth indisponível"));
    const QBluetoothUuid characteristicUuid(wantedUuid);
    const QLowEnergyCharacteristic characteristic = service->characteristic(characteristicUuid);
    if (!characteristic.isValid())
        throw StateError(QStringLiteral("Característica Bluetooth indisponível"));
    auto read = std::make_unique<Outcome>();
    // Shared with the lambda, which fills it before settling the outcome, so the value is there
    // when the wait ends.
    auto value = std::make_shared<QByteArray>();
    connect(service, &QLowEnergyService::characteristicRead, read.get(),
            [outcome = read.get(), value, characteristicUuid](const QLowEnergyCharacteristic &c, const QByteArray &v) {
                // The signal serves the whole service, so a read of another characteristic must
                // not settle this one.
                if (c.uuid() == characteristicUuid) {
                    *value = v;
                    outcome->succeed();
                }
            });
    // The error does not say which operation failed, so any error of the service during the wait
    // fails this read.
    connect(service, &QLowEnergyService::errorOccurred, read.get(),
            [outcome = read.get()](QLowEnergyService::ServiceError) {
                outcome->fail(QStringLiteral("Falha ao ler a característica Bluetooth"));
            });
    service->readCharacteristic(characteristic);
    co_await await(*read, QStringLiteral("Leitura Bluetooth"));
    QByteArray result = *value;
    co_return result;
}

QCoro::Task<> QtBleCentral::enableNotifications(quint64 address, QUuid serviceUuid, BleCharacteristic wanted)
{
    QLowEnergyService *service = serviceOf(address, QBluetoothUuid(serviceUuid));
    if (!service)
        throw StateError(QStringLiteral("Serviço Bluetooth indisponível"));
    const QLowEnergyCharacteristic characteristic = service->characteristic(QBluetoothUuid(wanted.uuid));
    const QLowEnergyDescriptor config =
        characteristic.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
    // Covers two cases: a missing characteristic gives an invalid descriptor, just as one without
    // this descriptor does.
    if (!config.isValid())
        throw StateError(QStringLiteral("Notificações Bluetooth indisponíveis"));
    auto written = std::make_unique<Outcome>();
    connect(service, &QLowEnergyService::descriptorWritten, written.get(),
            [outcome = written.get(), config](const QLowEnergyDescriptor &d, const QByteArray &) {
                // Other descriptors of the service may be written meanwhile; only this one counts.
                if (d == config)
                    outcome->succeed();
            });
    connect(service, &QLowEnergyService::errorOccurred, written.get(),
            [outcome = written.get()](QLowEnergyService::ServiceError) {
                outcome->fail(QStringLiteral("Falha ao ligar as notificações Bluetooth"));
            });
    // Indications are chosen only when the characteristic can indicate and cannot notify. With
    // both flags set, or neither, notifications are asked for.
    const bool notify = wanted.canNotify || !wanted.canIndicate;
    // Client Characteristic Configuration: 01 00 turns notifications on, 02 00 indications.
    service->writeDescriptor(config, notify ? QByteArray::fromHex("0100") : QByteArray::fromHex("0200"));
    co_await await(*written, QStringLiteral("Notificações Bluetooth"));
}

QCoro::Task<> QtBleCentral::disconnectPeripheral(quint64 address)
{
    // Returns without waiting for the link to close, and does nothing for an address without a
    // link.
    dropLink(address);
    co_return;
}

void QtBleCentral::dropLink(quint64 address)
{
    const auto link = m_links.find(address);
    if (link == m_links.end())
        return;
    if (link->controller) {
        link->controller->disconnect(this); // no link-loss report for a link we drop ourselves
        link->controller->disconnectFromDevice();
        // Deferred, because the drop may come from a receiver running inside one of the
        // controller's own signals.
        link->controller->deleteLater();
    }
    m_links.erase(link);
}

} // namespace bovira::scale

// What the application loads this library by: a new central, which the
// caller owns.
extern "C" Q_DECL_EXPORT bovira::scale::BleCentral *bovira_make_ble_central()
{
    // Made without a parent, so no other QObject deletes it. The C linkage keeps the exported name
    // plain for lookup by text.
    return new bovira::scale::QtBleCentral();
}

#include "qt_ble_central.moc"
