#pragma once

#include "util/clock.h"

#include <memory>

namespace bovira::test {

// A clock that stands still until moved; installed while the object lives.
class FixedClock
{
public:
    explicit FixedClock(const QDateTime &now);
    ~FixedClock();

    void set(const QDateTime &now);
    void advanceSecs(qint64 seconds);

private:
    class Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace bovira::test
