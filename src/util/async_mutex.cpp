/*
 * Passes one lock between coroutines: a free lock is taken without suspending, a taken one queues
 * the caller until unlock() reaches it.
 */
#include "util/async_mutex.h"

#include <QCoreApplication>
#include <QTimer>

namespace bovira {

bool AsyncMutex::Awaiter::await_ready() const noexcept
{
    if (m_mutex.m_locked)
        return false;
    m_mutex.m_locked = true;
    return true;
}

void AsyncMutex::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_mutex.m_waiters.push_back(handle);
}

AsyncMutex::Guard::~Guard()
{
    if (m_mutex)
        m_mutex->unlock();
}

void AsyncMutex::unlock()
{
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // The lock passes straight to the next waiter; it stays taken.
    const auto next = m_waiters.front();
    m_waiters.pop_front();
    // Resuming directly would run the waiter inside the call to unlock(), before its caller had
    // finished.
    QTimer::singleShot(0, QCoreApplication::instance(), [next] { next.resume(); });
}

} // namespace bovira
