#include "data/scale/system_ble_central.h"

#include "util/code_folder.h"
#include "util/errors.h"

#include <QDebug>
#include <QLibrary>

namespace bovira::scale {

namespace {

QString noBleSupportText()
{
    return QStringLiteral("Bluetooth LE não suportado neste aparelho");
}

// The central of a machine without Bluetooth LE: it reports so and refuses
// every operation.
class UnsupportedBleCentral final : public BleCentral
{
public:
    BleAdapterState adapterState() const override { return BleAdapterState::Unsupported; }
    void startDiscovery() override { throw UnsupportedError(noBleSupportText()); }
    void stopDiscovery() override {}

    QCoro::Task<QList<BleService>> connectAndDiscover(quint64) override
    {
        throw UnsupportedError(noBleSupportText());
        co_return {};
    }

    QCoro::Task<> disconnectPeripheral(quint64) override { co_return; }

    QCoro::Task<QByteArray> readCharacteristic(quint64, QUuid, QUuid) override
    {
        throw UnsupportedError(noBleSupportText());
        co_return {};
    }

    QCoro::Task<> enableNotifications(quint64, QUuid, BleCharacteristic) override
    {
        throw UnsupportedError(noBleSupportText());
        co_return;
    }
};

// Where this code lives: the program or bovira_core.
void bleCentralLoaderAnchor() {}

} // namespace

std::unique_ptr<BleCentral> makeSystemBleCentral(const QString &folder)
{
    // Never unloaded: the centrals it makes, their objects and their
    // pending work may outlive any one caller.
    QLibrary library(folder + QStringLiteral("/bovira_bluetooth"));
    using Entry = BleCentral *(*)();
    const auto entry = reinterpret_cast<Entry>(library.resolve("bovira_make_ble_central"));
    if (!entry) {
        qWarning().noquote() << QStringLiteral("Bluetooth indisponível:") << library.errorString();
        return std::make_unique<UnsupportedBleCentral>();
    }
    return std::unique_ptr<BleCentral>(entry());
}

std::unique_ptr<BleCentral> makeSystemBleCentral()
{
    return makeSystemBleCentral(folderOfCodeAt(reinterpret_cast<const void *>(&bleCentralLoaderAnchor)));
}

} // namespace bovira::scale
