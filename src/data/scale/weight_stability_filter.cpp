/*
 * Passes each reading to the handler synchronously inside ingest() and only then touches the
 * timer, whose later firing sends the remembered reading again as stable. Both paths depend on
 * that remembered reading, so once reset() has cleared it a timeout sends nothing.
 */
#include "data/scale/weight_stability_filter.h"

#include "util/clock.h"

#include <QPointer>

#include <cmath>

namespace bovira::scale {

WeightStabilityFilter::WeightStabilityFilter(std::chrono::milliseconds window, double toleranceKg,
                                             EventHandler onEvent, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_toleranceKg(toleranceKg)
    , m_onEvent(std::move(onEvent))
{
    m_timer.setSingleShot(true);
    // A coarse timer may fire up to 5% early; the window is a promise.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(m_window);
    connect(&m_timer, &Timer::timeout, this, &WeightStabilityFilter::windowElapsed);
}

WeightStabilityFilter::~WeightStabilityFilter() = default;

void WeightStabilityFilter::ingest(const ScaleWeightEvent &event)
{
    const ScaleWeightEvent live = event.copyWith(false, event.timestamp);
    // Compared with the previous reading, not with the one that started the window: 100.0, 100.4,
    // 100.8 at tolerance 0.5 is one move, the first reading.
    const bool move = !m_lastKg || std::abs(live.weightKg - *m_lastKg) > m_toleranceKg + kComparisonSlackKg;
    m_lastKg = live.weightKg;
    // Stored before the handler runs, so a reset() made by the handler is not overwritten
    // afterwards.
    m_lastEvent = live;

    if (m_onEvent) {
        QPointer<WeightStabilityFilter> self(this);
        // A copy: the handler may dispose of this filter while it runs.
        const EventHandler handler = m_onEvent;
        handler(live);
        if (!self)
            return;
    }

    if (move || !m_timer.isActive())
        m_timer.start(); // restarts a running timer
}

void WeightStabilityFilter::reset()
{
    m_timer.stop();
    m_lastKg.reset();
    m_lastEvent.reset();
}

void WeightStabilityFilter::dispose()
{
    reset();
    m_onEvent = {};
}

std::chrono::milliseconds WeightStabilityFilter::remainingWindow() const
{
    return m_timer.remainingTime();
}

void WeightStabilityFilter::windowElapsed()
{
    if (!m_lastEvent || !m_lastKg || !m_onEvent)
        return;
    const ScaleWeightEvent stable =
        m_lastEvent->copyWith(true, Clock::current().nowUtc().toLocalTime(), *m_lastKg);
    const EventHandler handler = m_onEvent;
    // Nothing after this call touches a member, so the handler may delete the filter here without
    // a guard.
    handler(stable);
}

} // namespace bovira::scale
