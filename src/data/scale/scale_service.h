#pragma once

#include "data/scale/scale_device.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace bovira {
class ScalePreferences;
}

namespace bovira::scale {

// Owns the application's one scale device: the Tru-Test S3 driver, or the
// mock scale while the "bovira-scale-use-mock" preference is set.
class ScaleService : public QObject
{
    Q_OBJECT
public:
    // Makes a device of the kind asked for (true: the mock scale).
    using DeviceFactory = std::function<std::unique_ptr<ScaleDevice>(bool mock)>;

    explicit ScaleService(ScalePreferences &prefs, DeviceFactory factory = {}, QObject *parent = nullptr);
    ~ScaleService() override;

    // The current device when its kind matches the preference; otherwise
    // the current one is disposed and a new one of the right kind made.
    QCoro::Task<ScaleDevice *> ensureDevice();
    // Disposes the current device, if any, and forgets it.
    QCoro::Task<> disposeDevice();
    // Remembers the scale last connected; a name of none keeps the stored one.
    void rememberDevice(const QString &id, const std::optional<QString> &name);

    ScaleDevice *device() const { return m_device.get(); }
    ScalePreferences &prefs() const { return m_prefs; }

private:
    ScalePreferences &m_prefs;
    DeviceFactory m_factory;
    std::unique_ptr<ScaleDevice> m_device;
    bool m_deviceIsMock = false;
};

} // namespace bovira::scale
