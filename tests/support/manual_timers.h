#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace bovira::test {

// Time for the application's own timers (bovira::Timer, bovira::sleepFor)
// that moves only when the test moves it: installed while the object lives.
// Timers fire inside advance(), each at its own moment, so a debounce or a
// window behaves the same on any machine.
class ManualTimers
{
public:
    ManualTimers();
    ~ManualTimers();
    ManualTimers(const ManualTimers &) = delete;
    ManualTimers &operator=(const ManualTimers &) = delete;

    // Moves time on by `step`, firing every timer that falls due on the
    // way, in the order of their moments (ties in the order they were
    // started); timers started meanwhile fire too when they fall due within
    // the step.
    void advance(std::chrono::milliseconds step);
    // Time moved on since the object was made.
    std::chrono::milliseconds elapsed() const;
    // How many timers wait to fire.
    int pending() const;
    // Time until the next timer falls due; none when none waits.
    std::optional<std::chrono::milliseconds> untilNext() const;

private:
    class Source;
    std::shared_ptr<Source> m_source;
};

} // namespace bovira::test
