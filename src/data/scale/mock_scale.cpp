/*
 * Plays a scale in software: scanning and connecting are waits between published snapshots, and
 * two timers produce random readings once connected. m_current holds the last snapshot, and its
 * state decides whether a scan ends in Disconnected, a battery refresh answers and a timer tick
 * sends a reading. Signals go out through emitSnapshot and emitWeight, which stay quiet after
 * dispose. Receivers run inside those calls and may delete the device, so scan and connectDevice
 * look at a QPointer before using members again.
 */
#include "data/scale/mock_scale.h"

#include "util/clock.h"
#include "util/errors.h"

#include <QPointer>

#include <algorithm>

namespace bovira::scale {

namespace {

QDateTime nowLocal()
{
    return Clock::current().nowUtc().toLocalTime();
}

} // namespace

MockScale::MockScale(QObject *parent)
    : MockScale(Timing{}, std::nullopt, parent)
{
}

// The stable generator is seeded by the live generator's first draw, so one seed fixes both
// sequences. This needs m_liveRandom declared before m_stableRandom, as members are initialised in
// declaration order.
MockScale::MockScale(Timing timing, std::optional<quint32> seed, QObject *parent)
    : ScaleDevice(parent)
    , m_timing(timing)
    , m_liveRandom(seed ? *seed : QRandomGenerator::global()->generate())
    , m_stableRandom(m_liveRandom.generate())
{
    m_liveTimer.setInterval(m_timing.livePeriod);
    m_stableTimer.setInterval(m_timing.stablePeriod);
    connect(&m_liveTimer, &Timer::timeout, this, &MockScale::emitLiveReading);
    connect(&m_stableTimer, &Timer::timeout, this, &MockScale::emitStableReading);
}

MockScale::~MockScale() = default;

ScaleAdvertisement MockScale::advertisement()
{
    return ScaleAdvertisement{QString(kAdvertisedId), QString(kDeviceName), kAdvertisedRssi, false};
}

double MockScale::liveWeightKg(double r)
{
    // A draw of 0.71 gives 420 + 0.21 x 6 = 421.26, which the trip through text rounds to 421.3.
    const double kg = std::clamp(kCentreKg + (r - 0.5) * kLiveSpreadKg, kMinKg, kMaxKg);
    return QString::number(kg, 'f', 1).toDouble();
}

double MockScale::stableWeightKg(int n)
{
    // The draws 0 to 4 give 418 to 422 kg.
    return kCentreKg + n - kStableOffsetKg;
}

void MockScale::throwDisposed()
{
    throw StateError(QStringLiteral("MockScale já foi disposed"));
}

QCoro::Task<QList<ScaleAdvertisement>> MockScale::scan(std::chrono::milliseconds duration)
{
    Q_UNUSED(duration); // a mock scan always takes the scan delay
    if (m_disposed)
        throwDisposed();

    // Receivers of a snapshot may delete the device: nothing of it is used
    // afterwards without looking.
    QPointer<MockScale> self(this);
    // Read before the emit, because a receiver may delete the device and m_timing with it.
    const std::chrono::milliseconds delay = m_timing.scanDelay;
    emitSnapshot(ScaleConnectionSnapshot{ScaleConnectionState::Scanning, {}, {}, {}, {}});
    co_await sleepFor(delay);
    // A connection begun during the wait has moved the state on, and a late Disconnected must not
    // overwrite it.
    if (self && m_current.state == ScaleConnectionState::Scanning)
        emitSnapshot(ScaleConnectionSnapshot{});
    co_return QList<ScaleAdvertisement>{advertisement()};
}

QCoro::Task<> MockScale::connectDevice(QString deviceId)
{
    if (m_disposed)
        throwDisposed();

    const QString name(kDeviceName);
    QPointer<MockScale> self(this);
    const std::chrono::milliseconds delay = m_timing.connectDelay;
    emitSnapshot(ScaleConnectionSnapshot{ScaleConnectionState::Connecting, deviceId, name, {}, {}});
    co_await sleepFor(delay);
    // throwDisposed is static, so it can be called even when the device is gone.
    if (!self || m_disposed)
        throwDisposed();

    emitSnapshot(ScaleConnectionSnapshot{ScaleConnectionState::Connected, deviceId, name, {}, kBatteryPercent});
    // A receiver of the snapshot may already have disconnected, disposed or
    // deleted the device.
    if (self && !m_disposed && m_current.state == ScaleConnectionState::Connected)
        startStreams();
}

QCoro::Task<> MockScale::disconnectDevice()
{
    // The timers stop first, so the emit is the last use of the object.
    stopStreams();
    emitSnapshot(ScaleConnectionSnapshot{});
    co_return;
}

QCoro::Task<std::optional<int>> MockScale::refreshBattery()
{
    if (m_current.state != ScaleConnectionState::Connected)
        co_return std::nullopt;
    emitSnapshot(m_current.copyWith(kBatteryPercent));
    co_return std::optional<int>(kBatteryPercent);
}

QCoro::Task<> MockScale::dispose()
{
    if (!m_disposed) {
        // No closing snapshot goes out: current() keeps the last state, and a second call changes
        // nothing.
        m_disposed = true;
        stopStreams();
    }
    co_return;
}

void MockScale::emitSnapshot(const ScaleConnectionSnapshot &snapshot)
{
    // A copy: a receiver may change m_current before the others are called.
    const ScaleConnectionSnapshot emitted = snapshot;
    // Set before the signal, so a receiver that calls current() sees the new state.
    m_current = emitted;
    if (!m_disposed)
        Q_EMIT connectionStateChanged(emitted);
}

void MockScale::emitWeight(const ScaleWeightEvent &event)
{
    if (!m_disposed)
        Q_EMIT weightReceived(event);
}

void MockScale::startStreams()
{
    stopStreams();
    m_liveTimer.start();
    m_stableTimer.start();
}

void MockScale::stopStreams()
{
    m_liveTimer.stop();
    m_stableTimer.stop();
}

void MockScale::emitLiveReading()
{
    // Returns before drawing, so skipped ticks use up nothing of the seeded sequence.
    if (m_current.state != ScaleConnectionState::Connected)
        return;
    ScaleWeightEvent event;
    event.weightKg = liveWeightKg(m_liveRandom.generateDouble());
    event.stable = false;
    event.timestamp = nowLocal();
    event.source = ScaleSource::Mock;
    event.raw = QString(kLiveRaw);
    emitWeight(event);
}

void MockScale::emitStableReading()
{
    if (m_current.state != ScaleConnectionState::Connected)
        return;
    ScaleWeightEvent event;
    event.weightKg = stableWeightKg(static_cast<int>(m_stableRandom.bounded(kStableSteps)));
    event.stable = true;
    event.timestamp = nowLocal();
    event.source = ScaleSource::Mock;
    event.raw = QString(kStableRaw);
    emitWeight(event);
}

} // namespace bovira::scale
