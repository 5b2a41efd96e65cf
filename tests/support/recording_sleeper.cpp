/*
 * Records each wait the database holder asks for and finishes it at once, or polls until released
 * while held.
 */
#include "support/recording_sleeper.h"

#include "data/db/local_database.h"

#include <QCoroTimer>

namespace bovira::test {

namespace {

// How often a held wait looks whether it was released.
constexpr std::chrono::milliseconds kHeldPoll{1};

} // namespace

RecordingSleeper::RecordingSleeper()
{
    db::LocalDatabase::setSleeper([this](std::chrono::milliseconds duration) { return wait(this, duration); });
}

QCoro::Task<> RecordingSleeper::wait(RecordingSleeper *sleeper, std::chrono::milliseconds duration)
{
    // Noted before the hold is looked at, so a pending wait is already listed.
    sleeper->m_waits.append(int(duration.count()));
    if (!sleeper->m_held)
        co_return;
    ++sleeper->m_pending;
    // The sleeper must outlive a pending wait, which reads it after every poll.
    while (sleeper->m_held)
        co_await QCoro::sleepFor(kHeldPoll);
    --sleeper->m_pending;
}

RecordingSleeper::~RecordingSleeper()
{
    db::LocalDatabase::setSleeper({});
}

} // namespace bovira::test
