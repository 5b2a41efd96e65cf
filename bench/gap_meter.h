#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

// The gaps between the ticks of a timer of `tickMs` on the calling thread
// (the interface thread): the longest is the longest time the thread went
// without running its event loop.
class GapMeter
{
public:
    explicit GapMeter(int tickMs = 5)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(tickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        m_gaps.clear();
        m_ends.clear();
        m_clock.start();
        m_startMonotonicNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
        m_last = 0;
        m_timer.start();
    }

    // The time since the last tick counts as one more gap.
    void stop()
    {
        tick();
        m_timer.stop();
    }

    double largest() const { return m_gaps.empty() ? 0.0 : *std::max_element(m_gaps.begin(), m_gaps.end()); }

    // The nearest-rank percentile: with fewer than 100 gaps, the 99th is the largest.
    double percentile(double fraction) const
    {
        if (m_gaps.empty())
            return 0.0;
        std::vector<double> sorted = m_gaps;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = std::size_t(std::ceil(fraction * double(sorted.size())));
        return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
    }

    // The gaps longer than `ms`, each with the time it ended (since start()).
    std::vector<std::pair<double, double>> gapsOver(double ms) const
    {
        std::vector<std::pair<double, double>> found;
        for (std::size_t i = 0; i < m_gaps.size(); ++i) {
            if (m_gaps[i] > ms)
                found.emplace_back(m_gaps[i], double(m_ends[i]) / 1e6);
        }
        return found;
    }

    // The monotonic clock's reading at start(), in seconds: the time base of
    // perf and of the kernel's trace, to line a gap up with what they saw.
    double startMonotonicS() const { return double(m_startMonotonicNs) / 1e9; }

    std::size_t ticks() const { return m_gaps.size(); }
    double elapsedMs() const { return double(m_last) / 1e6; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_gaps.push_back(double(now - m_last) / 1e6);
        m_ends.push_back(now);
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_startMonotonicNs = 0;
    std::vector<double> m_gaps;
    std::vector<qint64> m_ends;
};
