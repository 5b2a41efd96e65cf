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

private:
    QList<int> m_waits;
};

} // namespace bovira::test
