#pragma once

#include <coroutine>
#include <deque>

namespace bovira {

// A lock for coroutines on one event loop: `co_await mutex.lock()` suspends
// until every earlier holder has called unlock(). Waiters are resumed in
// order, each from a fresh event-loop turn.
class AsyncMutex
{
public:
    class Awaiter
    {
    public:
        explicit Awaiter(AsyncMutex &mutex) : m_mutex(mutex) {}
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}

    private:
        AsyncMutex &m_mutex;
    };

    // Releases the lock when it goes out of scope.
    class Guard
    {
    public:
        explicit Guard(AsyncMutex &mutex) : m_mutex(&mutex) {}
        Guard(Guard &&other) noexcept : m_mutex(other.m_mutex) { other.m_mutex = nullptr; }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard();

    private:
        AsyncMutex *m_mutex;
    };

    Awaiter lock() { return Awaiter(*this); }
    void unlock();
    bool isLocked() const { return m_locked; }

private:
    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace bovira
