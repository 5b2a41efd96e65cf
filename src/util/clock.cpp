/*
 * Keeps one shared clock for the process, a system clock until another is installed; a reference
 * from current() stays valid only while that clock is owned.
 */
#include "util/clock.h"

namespace bovira {

namespace {

std::shared_ptr<const Clock> &installed()
{
    static std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace

const Clock &Clock::current()
{
    return *installed();
}

void Clock::install(std::shared_ptr<const Clock> clock)
{
    installed() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

} // namespace bovira
