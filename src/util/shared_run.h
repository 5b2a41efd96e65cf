#pragma once

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace bovira {

// One asynchronous task at a time, joined by the callers that come while it
// runs: they get its outcome (value or exception) instead of starting
// another. The outcome lives apart from the owner, and the callers waiting
// are resumed by the run itself as it ends, not through an event of the
// owner, so a caller left waiting is answered even when the owner is gone.
template <typename T>
class SharedRun
{
    struct Outcome
    {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiting;
    };

    struct Join
    {
        std::shared_ptr<Outcome> outcome;
        bool await_ready() const noexcept { return outcome->done; }
        void await_suspend(std::coroutine_handle<> caller) { outcome->waiting.push_back(caller); }
        T await_resume() const
        {
            if (outcome->error)
                std::rethrow_exception(outcome->error);
            return *outcome->value;
        }
    };

    // The run going on, if any. Held apart so that a run can clear it after
    // the owner (and this object) went.
    using Slot = std::shared_ptr<std::shared_ptr<Outcome>>;

public:
    SharedRun() : m_slot(std::make_shared<std::shared_ptr<Outcome>>()) {}
    SharedRun(const SharedRun &) = delete;
    SharedRun &operator=(const SharedRun &) = delete;

    bool isRunning() const { return *m_slot != nullptr; }

    // Awaits `start()`, or the run already going on.
    template <typename Start>
    QCoro::Task<T> run(Start start)
    {
        if (std::shared_ptr<Outcome> running = *m_slot) {
            Join join{std::move(running)};
            T joined = co_await join;
            co_return joined;
        }
        const Slot slot = m_slot;
        const auto outcome = std::make_shared<Outcome>();
        *slot = outcome;
        try {
            QCoro::Task<T> task = start();
            T value = co_await task;
            outcome->value.emplace(std::move(value));
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->done = true;
        *slot = nullptr;
        std::vector<std::coroutine_handle<>> waiting;
        waiting.swap(outcome->waiting);
        for (std::coroutine_handle<> caller : waiting)
            caller.resume();
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        T value = *outcome->value;
        co_return value;
    }

private:
    Slot m_slot;
};

} // namespace bovira
