/*
 * Installs a shared clock whose reading changes only through set() and advanceSecs(), and installs
 * null in its place on destruction.
 */
#include "support/fixed_clock.h"

namespace bovira::test {

class FixedClock::Impl final : public Clock
{
public:
    QDateTime now;
    QDateTime nowUtc() const override { return now; }
};

FixedClock::FixedClock(const QDateTime &now)
    : m_impl(std::make_shared<Impl>())
{
    // Converted here because nowUtc() hands the value out as it is.
    m_impl->now = now.toUTC();
    Clock::install(m_impl);
}

FixedClock::~FixedClock()
{
    Clock::install(nullptr);
}

void FixedClock::set(const QDateTime &now)
{
    m_impl->now = now.toUTC();
}

void FixedClock::advanceSecs(qint64 seconds)
{
    m_impl->now = m_impl->now.addSecs(seconds);
}

} // namespace bovira::test
