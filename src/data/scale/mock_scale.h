#pragma once

#include "data/scale/scale_device.h"
#include "util/timer.h"

#include <QRandomGenerator>

#include <chrono>
#include <optional>

namespace bovira::scale {

// A scale without hardware, for development: it pretends to scan and
// connect and, while connected, sends a live reading around 420 kg every
// 400 ms and a stable whole-kilogram reading every 4 s. It has no stability
// filter; both kinds of reading go straight out.
class MockScale final : public ScaleDevice
{
    Q_OBJECT
public:
    static constexpr double kCentreKg = 420.0;
    // Live readings spread over kCentreKg +/- half of this.
    static constexpr double kLiveSpreadKg = 6.0;
    static constexpr double kMinKg = 50.0;
    static constexpr double kMaxKg = 1200.0;
    // Stable readings are kCentreKg + n - kStableOffsetKg, n whole in 0..4.
    static constexpr int kStableSteps = 5;
    static constexpr int kStableOffsetKg = 2;
    static constexpr int kBatteryPercent = 87;
    static constexpr int kAdvertisedRssi = -40;
    static constexpr QLatin1StringView kDeviceName{"Mock Scale (dev)"};
    static constexpr QLatin1StringView kAdvertisedId{"mock-scale-1"};
    static constexpr QLatin1StringView kLiveRaw{"mock-live"};
    static constexpr QLatin1StringView kStableRaw{"mock-stable"};

    static constexpr std::chrono::milliseconds kLivePeriod{400};
    static constexpr std::chrono::milliseconds kStablePeriod{4000};
    static constexpr std::chrono::milliseconds kScanDelay{300};
    static constexpr std::chrono::milliseconds kConnectDelay{200};

    // How long things take. The application uses the defaults; tests pass
    // shorter ones.
    struct Timing
    {
        std::chrono::milliseconds livePeriod = kLivePeriod;
        std::chrono::milliseconds stablePeriod = kStablePeriod;
        // How long a scan takes, whatever duration is asked for.
        std::chrono::milliseconds scanDelay = kScanDelay;
        std::chrono::milliseconds connectDelay = kConnectDelay;
    };

    explicit MockScale(QObject *parent = nullptr);
    // A seed makes the readings repeatable; without one every device draws
    // its own.
    explicit MockScale(Timing timing, std::optional<quint32> seed = std::nullopt, QObject *parent = nullptr);
    ~MockScale() override;

    ScaleConnectionSnapshot current() const override { return m_current; }
    // Reports Scanning, waits the scan delay (the duration is not used),
    // reports Disconnected unless the state changed meanwhile and returns
    // the mock's one advertisement.
    QCoro::Task<QList<ScaleAdvertisement>> scan(std::chrono::milliseconds duration) override;
    // Accepts any id: reports Connecting, waits the connect delay, reports
    // Connected with battery 87 and starts the readings. Fails with a
    // StateError when the device is disposed before or during the attempt.
    QCoro::Task<> connectDevice(QString deviceId) override;
    // Stops the readings and reports the default snapshot.
    QCoro::Task<> disconnectDevice() override;
    // 87 when connected (and put into the snapshot), else none.
    QCoro::Task<std::optional<int>> refreshBattery() override;
    // Stops the readings and silences the device for good.
    QCoro::Task<> dispose() override;

    bool isDisposed() const { return m_disposed; }
    const Timing &timing() const { return m_timing; }
    // Whether the periodic readings are running.
    bool isStreaming() const { return m_liveTimer.isActive() || m_stableTimer.isActive(); }

    // What scan() returns.
    static ScaleAdvertisement advertisement();
    // The live weight for a draw r in [0, 1): kCentreKg + (r - 0.5) x spread,
    // kept within kMinKg..kMaxKg and rounded to one decimal.
    static double liveWeightKg(double r);
    // The stable weight for a draw n in 0..kStableSteps-1.
    static double stableWeightKg(int n);

private:
    void emitSnapshot(const ScaleConnectionSnapshot &snapshot);
    void emitWeight(const ScaleWeightEvent &event);
    void startStreams();
    void stopStreams();
    void emitLiveReading();
    void emitStableReading();
    [[noreturn]] static void throwDisposed();

    Timing m_timing;
    // Live and stable readings draw from generators of their own, so each
    // sequence follows the seed whatever order the two timers fire in.
    QRandomGenerator m_liveRandom;
    QRandomGenerator m_stableRandom;
    ScaleConnectionSnapshot m_current;
    bool m_disposed = false;
    Timer m_liveTimer;
    Timer m_stableTimer;
};

} // namespace bovira::scale
