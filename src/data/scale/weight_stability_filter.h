#pragma once

#include "data/scale/scale_types.h"
#include "util/timer.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

namespace bovira::scale {

// Sits between the parser and a device's readings: every live reading goes
// on at once, and a stable reading follows once the weight has held still
// for the window.
//
// A reading is a move when it is the first one, or when it differs from the
// reading just before it by more than the tolerance (exactly the tolerance
// is no move). A move (re)starts the one-shot window timer; a reading that
// is no move leaves a pending timer running and starts one otherwise. When
// the timer fires, the handler gets the latest reading again, stable, with
// the current local time. So a weight that creeps by less than the tolerance
// per reading never restarts the window, steady readings give a stable
// reading about once per window, and after a burst at most one follows.
//
// Lives on the event loop of the device that owns it; needs no lock.
class WeightStabilityFilter : public QObject
{
    Q_OBJECT
public:
    using EventHandler = std::function<void(const ScaleWeightEvent &)>;

    // How long the weight must hold still before a stable reading.
    static constexpr std::chrono::milliseconds kDefaultWindow{800};
    // Largest change between two consecutive readings that is still no move.
    static constexpr double kDefaultTolerance = 0.5;

    explicit WeightStabilityFilter(std::chrono::milliseconds window = kDefaultWindow,
                                   double toleranceKg = kDefaultTolerance, EventHandler onEvent = {},
                                   QObject *parent = nullptr);
    ~WeightStabilityFilter() override;

    std::chrono::milliseconds window() const { return m_window; }
    double toleranceKg() const { return m_toleranceKg; }

    // Takes one reading: passes its live copy to the handler and starts or
    // keeps the window as described above.
    void ingest(const ScaleWeightEvent &event);
    // Forgets the latest reading and stops the timer; the next reading
    // counts as the first.
    void reset();
    // reset(), then drops the handler: nothing is produced afterwards.
    // Readings may still be ingested; they are simply not passed on.
    void dispose();

    // Whether a window is running (the timer has not fired yet).
    bool isWindowPending() const { return m_timer.isActive(); }
    // Time left of the running window; negative when none is running.
    std::chrono::milliseconds remainingWindow() const;

private:
    void windowElapsed();

    // Differences this close to the tolerance count as equal: readings are
    // multiples of 0.05 kg, whose differences are not exact in binary.
    static constexpr double kComparisonSlackKg = 1e-9;

    std::chrono::milliseconds m_window;
    double m_toleranceKg;
    EventHandler m_onEvent;
    std::optional<double> m_lastKg;
    std::optional<ScaleWeightEvent> m_lastEvent;
    Timer m_timer;
};

} // namespace bovira::scale
