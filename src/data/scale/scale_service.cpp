/*
 * Keeps one scale device and swaps it when the mock preference no longer matches the kind in use.
 * Disposal is asynchronous, so ownership moves out of m_device before the wait, and the device
 * lives until its dispose() has finished.
 */
#include "data/scale/scale_service.h"

#include "data/scale/mock_scale.h"
#include "data/scale/scale_preferences.h"
#include "data/scale/tru_test_s3_scale.h"

namespace bovira::scale {

ScaleService::ScaleService(ScalePreferences &prefs, DeviceFactory factory, QObject *parent)
    : QObject(parent)
    , m_prefs(prefs)
    , m_factory(std::move(factory))
{
    if (!m_factory) {
        m_factory = [](bool mock) -> std::unique_ptr<ScaleDevice> {
            if (mock)
                return std::make_unique<MockScale>();
            return std::make_unique<TruTestS3Scale>();
        };
    }
}

ScaleService::~ScaleService()
{
    if (m_device) {
        // Not awaited: the device stops its timers and links at once and is
        // deleted when its disposal has finished.
        ScaleDevice *device = m_device.release();
        device->setParent(nullptr);
        // The lambda captures nothing: the pointer is a parameter, copied into the coroutine's
        // frame, and so outlives the lambda object itself.
        [](ScaleDevice *owned) -> QCoro::Task<> {
            std::unique_ptr<ScaleDevice> holder(owned);
            co_await holder->dispose();
        }(device);
    }
}

QCoro::Task<ScaleDevice *> ScaleService::ensureDevice()
{
    const bool mock = m_prefs.useMock();
    if (m_device && m_deviceIsMock == mock) {
        ScaleDevice *current = m_device.get();
        co_return current;
    }
    co_await disposeDevice();
    m_device = m_factory(mock);
    m_deviceIsMock = mock;
    ScaleDevice *made = m_device.get();
    co_return made;
}

QCoro::Task<> ScaleService::disposeDevice()
{
    if (!m_device)
        co_return;
    // Moved out first, so that during the wait device() answers null and a second disposeDevice()
    // does nothing.
    std::unique_ptr<ScaleDevice> device = std::move(m_device);
    co_await device->dispose();
}

void ScaleService::rememberDevice(const QString &id, const std::optional<QString> &name)
{
    m_prefs.setLastDeviceId(id);
    if (name)
        m_prefs.setLastDeviceName(*name);
}

} // namespace bovira::scale
