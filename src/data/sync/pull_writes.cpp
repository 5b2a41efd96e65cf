#include "data/sync/pull_writes.h"

namespace bovira::sync {

void PullWrites::add(qsizetype count, std::function<void(qsizetype)> write)
{
    if (count > 0)
        m_phases.append(Phase{count, std::move(write)});
}

void PullWrites::add(std::function<void()> write)
{
    add(1, [write = std::move(write)](qsizetype) { write(); });
}

bool PullWrites::step()
{
    while (m_phase < m_phases.size() && m_next >= m_phases.at(m_phase).count) {
        ++m_phase;
        m_next = 0;
    }
    if (m_phase >= m_phases.size())
        return false;
    m_phases.at(m_phase).write(m_next++);
    return true;
}

} // namespace bovira::sync
