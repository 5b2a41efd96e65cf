#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

namespace bovira::scale {

// A 16-bit UUID assigned by the Bluetooth SIG, on the Bluetooth base UUID
// 0000xxxx-0000-1000-8000-00805f9b34fb.
constexpr QUuid bleUuid16(quint16 shortUuid)
{
    return QUuid(shortUuid, 0x0000, 0x1000, 0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb);
}

// What the Bluetooth adapter says of itself.
enum class BleAdapterState { Unknown, Unsupported, Unauthorized, PoweredOff, PoweredOn };

// "BleAdapterState.poweredOff" and so on.
QString adapterStateName(BleAdapterState state);

// One advertisement heard during discovery. A peripheral is named by its
// 48-bit Bluetooth address.
struct BleAdvertisement
{
    quint64 address = 0;
    int rssi = 0;
    QString name;
    QList<QUuid> serviceUuids;
};

struct BleCharacteristic
{
    QUuid uuid;
    bool canNotify = false;
    bool canIndicate = false;
};

struct BleService
{
    QUuid uuid;
    QList<BleCharacteristic> characteristics;
};

// The computer's side of Bluetooth LE, as the scale driver needs it. The
// application uses QtBleCentral, through makeSystemBleCentral(); tests
// script a central of their own.
// Failures are thrown as exceptions derived from std::exception.
class BleCentral : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~BleCentral() override = default;

    virtual BleAdapterState adapterState() const = 0;
    virtual void startDiscovery() = 0;
    virtual void stopDiscovery() = 0;
    // Connects and answers the peripheral's services with their characteristics.
    virtual QCoro::Task<QList<BleService>> connectAndDiscover(quint64 address) = 0;
    virtual QCoro::Task<> disconnectPeripheral(quint64 address) = 0;
    virtual QCoro::Task<QByteArray> readCharacteristic(quint64 address, QUuid service, QUuid characteristic) = 0;
    // Turns on notifications, or indications when the characteristic only
    // indicates.
    virtual QCoro::Task<> enableNotifications(quint64 address, QUuid service, BleCharacteristic characteristic) = 0;

Q_SIGNALS:
    void adapterStateChanged(bovira::scale::BleAdapterState state);
    void advertisementReceived(const bovira::scale::BleAdvertisement &advertisement);
    // A link came up or went down.
    void linkStateChanged(quint64 address, bool connected);
    void notificationReceived(quint64 address, const QUuid &characteristic, const QByteArray &value);
};

} // namespace bovira::scale
