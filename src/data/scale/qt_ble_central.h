/*
 * Declares a central that keeps its Bluetooth state in two tables keyed by a device's 64-bit
 * address: one of device descriptions, one of links with their services. Callers name a device by
 * that address in each call that concerns one, so the Qt objects behind it stay private to the
 * class.
 */
#pragma once

#include "data/scale/ble_central.h"

#include <QBluetoothDeviceInfo>
#include <QHash>
#include <QPointer>

class QBluetoothDeviceDiscoveryAgent;
class QBluetoothLocalDevice;
class QLowEnergyController;
class QLowEnergyService;

namespace bovira::scale {

// The Bluetooth LE central on Qt Bluetooth: discovery through
// QBluetoothDeviceDiscoveryAgent, links through QLowEnergyController.
// Without an adapter it reports Unsupported and does nothing else.
class QtBleCentral : public BleCentral
{
    Q_OBJECT
public:
    explicit QtBleCentral(QObject *parent = nullptr);
    ~QtBleCentral() override;

    BleAdapterState adapterState() const override;
    void startDiscovery() override;
    void stopDiscovery() override;
    QCoro::Task<QList<BleService>> connectAndDiscover(quint64 address) override;
    QCoro::Task<> disconnectPeripheral(quint64 address) override;
    QCoro::Task<QByteArray> readCharacteristic(quint64 address, QUuid service, QUuid characteristic) override;
    QCoro::Task<> enableNotifications(quint64 address, QUuid service, BleCharacteristic characteristic) override;

private:
    // Both kinds of pointer are QPointers, which turn null when their object is deleted, so a Link
    // owns neither and each has to be tested before use.
    struct Link
    {
        QPointer<QLowEnergyController> controller;
        QHash<QBluetoothUuid, QPointer<QLowEnergyService>> services;
    };

    void onDiscovered(const QBluetoothDeviceInfo &info);
    QLowEnergyService *serviceOf(quint64 address, const QBluetoothUuid &service) const;
    void dropLink(quint64 address);

    bool m_hasAdapter = false;
    QBluetoothLocalDevice *m_local = nullptr;
    QBluetoothDeviceDiscoveryAgent *m_agent = nullptr;
    QHash<quint64, QBluetoothDeviceInfo> m_seen;
    QHash<quint64, Link> m_links;
};

} // namespace bovira::scale
