#pragma once

#include "data/scale/ble_central.h"
#include "data/scale/scale_device.h"

#include <QHash>
#include <QMetaObject>

#include <chrono>
#include <memory>
#include <optional>

namespace bovira::scale {

class WeightStabilityFilter;

// How long each wait of the S3 driver lasts; tests shorten them.
struct TruTestS3Timing
{
    std::chrono::milliseconds scan{10000};
    std::chrono::milliseconds resolve{12000};
    std::chrono::milliseconds adapterWait{10000};
    std::chrono::milliseconds stabilityWindow{800};
};

// A Tru-Test S3 weighing indicator over Bluetooth LE: it offers the Weight
// Scale service with its Weight Measurement characteristic, and usually the
// Battery service. No reconnection is attempted when the link drops.
class TruTestS3Scale : public ScaleDevice
{
    Q_OBJECT
public:
    using Timing = TruTestS3Timing;
    static constexpr double kStabilityToleranceKg = 0.5;

    static const QUuid &weightServiceUuid();
    static const QUuid &weightMeasurementUuid();
    static const QUuid &batteryServiceUuid();
    static const QUuid &batteryLevelUuid();

    // The driver uses `central` and owns it. Without one it makes the
    // system's (makeSystemBleCentral()), which loads Qt Bluetooth: the
    // scale service makes its driver when the scale is first used.
    explicit TruTestS3Scale(std::unique_ptr<BleCentral> central = {}, Timing timing = {}, QObject *parent = nullptr);
    ~TruTestS3Scale() override;

    ScaleConnectionSnapshot current() const override { return m_current; }
    QCoro::Task<QList<ScaleAdvertisement>> scan(std::chrono::milliseconds duration) override;
    QCoro::Task<> connectDevice(QString deviceId) override;
    QCoro::Task<> disconnectDevice() override;
    QCoro::Task<std::optional<int>> refreshBattery() override;
    QCoro::Task<> dispose() override;

    // A name an S3 might advertise ("S3", "Tru-Test", "TruTest", "Datamars").
    static bool looksLikeTruTestS3(const QString &name);
    // "00000000-0000-0000-0000-" and the address as 12 lower-case hex digits.
    static QString idOf(quint64 address);

Q_SIGNALS:
    // Discovery heard the peripheral a connect is looking for.
    void peripheralResolved();

private:
    struct Found
    {
        QUuid service;
        BleCharacteristic characteristic;
    };

    void emitConnection(const ScaleConnectionSnapshot &snapshot);
    void emitWeight(const ScaleWeightEvent &event);
    void ensureNotDisposed() const;
    QCoro::Task<> ensureBleReady();
    QCoro::Task<quint64> resolvePeripheral(QString id);
    QCoro::Task<> connectSteps(QString deviceId);
    QCoro::Task<std::optional<int>> readBatteryLevel();
    QCoro::Task<> releaseLink();
    bool recognise(const BleAdvertisement &advertisement) const;
    void record(const BleAdvertisement &advertisement);
    void onNotification(quint64 address, const QUuid &characteristic, const QByteArray &value);
    void onLinkState(quint64 address, bool connected);
    void stopDiscoveryQuietly();
    // The advertised name recorded for the current link's scale.
    std::optional<QString> recordedName() const;

    static bool isWeightScaleUuid(const QUuid &uuid);
    static bool isWeightMeasurementUuid(const QUuid &uuid);
    static bool isBatteryServiceUuid(const QUuid &uuid);
    static bool isBatteryLevelUuid(const QUuid &uuid);
    static std::optional<Found> findCharacteristic(const QList<BleService> &services,
                                                   bool (*serviceTest)(const QUuid &),
                                                   bool (*characteristicTest)(const QUuid &));

    std::unique_ptr<BleCentral> m_central;
    Timing m_timing;
    WeightStabilityFilter *m_filter;
    ScaleConnectionSnapshot m_current;
    bool m_disposed = false;
    bool m_closed = false; // no signal after dispose
    std::optional<quint64> m_peripheral;
    QString m_canonicalId;
    QList<BleService> m_services;
    std::optional<Found> m_battery;
    QHash<QString, quint64> m_peripheralsById;
    QHash<QString, QString> m_namesById;
    QMetaObject::Connection m_scanConnection;
    QMetaObject::Connection m_linkConnection;
    QMetaObject::Connection m_notifyConnection;
    std::optional<quint64> m_resolveAnswer;
};

} // namespace bovira::scale
