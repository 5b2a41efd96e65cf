#pragma once

#include "data/scale/scale_types.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <chrono>
#include <optional>

namespace bovira::scale {

// A weighing scale as the rest of the application sees it. Every snapshot
// and reading is a signal: it reaches the receivers connected at that
// moment and is not replayed; a late receiver reads current() first.
// After dispose() no signal follows.
class ScaleDevice : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ScaleDevice() override = default;

    // The latest snapshot (Disconnected until the first change).
    virtual ScaleConnectionSnapshot current() const = 0;
    // Looks for scales; strongest signal first. The duration is a request.
    virtual QCoro::Task<QList<ScaleAdvertisement>> scan(std::chrono::milliseconds duration) = 0;
    // Completes once the device reports Connected; fails with the error that
    // ended the attempt.
    virtual QCoro::Task<> connectDevice(QString deviceId) = 0;
    // Drops any link and reports Disconnected.
    virtual QCoro::Task<> disconnectDevice() = 0;
    // The battery level in percent when connected and known.
    virtual QCoro::Task<std::optional<int>> refreshBattery() = 0;
    // Releases the device; a second call does nothing.
    virtual QCoro::Task<> dispose() = 0;

Q_SIGNALS:
    void connectionStateChanged(const bovira::scale::ScaleConnectionSnapshot &snapshot);
    void weightReceived(const bovira::scale::ScaleWeightEvent &event);
};

} // namespace bovira::scale
