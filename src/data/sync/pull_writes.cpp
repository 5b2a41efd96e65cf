/*
 * Runs queued write phases one row per step(), in the order they were added, with a cursor that
 * only moves forward.
 */
#include "data/sync/pull_writes.h"

namespace bovira::sync {

void PullWrites::add(qsizetype count, std::function<void(qsizetype)> write)
{
    if (count > 0)
        m_phases.append(Phase{[count] { return count; }, std::move(write)});
}

void PullWrites::addCountedLater(std::function<qsizetype()> count, std::function<void(qsizetype)> write)
{
    m_phases.append(Phase{std::move(count), std::move(write)});
}

void PullWrites::add(std::function<void()> write)
{
    add(1, [write = std::move(write)](qsizetype) { write(); });
}

bool PullWrites::step()
{
    // Loops because a phase counted later may have 0 rows. Each count is taken once, on reaching
    // its phase, when the earlier writes have run.
    while (m_phase < m_phases.size()) {
        if (m_count < 0)
            m_count = m_phases.at(m_phase).count();
        if (m_next < m_count)
            break;
        ++m_phase;
        m_next = 0;
        m_count = -1;
    }
    if (m_phase >= m_phases.size())
        return false;
    m_phases.at(m_phase).write(m_next++);
    return true;
}

} // namespace bovira::sync
