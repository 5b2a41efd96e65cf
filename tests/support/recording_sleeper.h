#pragma once

#include <QCoroTask>
#include <QList>

#include <chrono>

namespace bovira::test {

// Stands in for real waits: notes each duration and returns at once.
class RecordingSleeper
{
public:
    // Installs itself as the database holder's sleeper; uninstalls on destruction.
    RecordingSleeper();
    ~RecordingSleeper();

    QList<int> waitsMs() const { return m_waits; }
    void clear() { m_waits.clear(); }

    // While held, every wait stays pending until release(): the moment for a
    // test to act while the database holder waits (a screen closed meanwhile).
    void hold() { m_held = true; }
    void release() { m_held = false; }
    // How many waits are pending now.
    int pending() const { return m_pending; }

private:
    // A coroutine of its own rather than a capturing lambda: the holder's
    // copy of the lambda may be replaced while a wait is pending.
    static QCoro::Task<> wait(RecordingSleeper *sleeper, std::chrono::milliseconds duration);

    QList<int> m_waits;
    bool m_held = false;
    int m_pending = 0;
};

} // namespace bovira::test
