#pragma once

#include "util/errors.h"

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>

namespace bovira::test {

namespace detail {

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &error,
                      bool &done, QEventLoop &loop)
{
    try {
        result = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr &error, bool &done, QEventLoop &loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

// Runs a task to its end in a nested event loop and gives its result; an
// exception of the task is thrown here. (QCoro::waitFor never returns when
// the task throws.)
template <typename T>
T runTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::capture(std::move(task), result, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void runTask(QCoro::Task<> task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::capture(std::move(task), error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

// How a followed task ended.
struct TaskEnd
{
    bool ended = false;
    QString failure; // the message of its failure; empty when it succeeded
};

namespace detail {

template <typename T>
QCoro::Task<> follow(QCoro::Task<T> task, TaskEnd *end)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        end->failure = errorText(error);
    }
    end->ended = true;
}

} // namespace detail

// Follows a task to its end without running an event loop of its own, so a
// test sees whether something it does ends the task at once. Keep the task
// returned while following.
template <typename T>
[[nodiscard]] QCoro::Task<> follow(QCoro::Task<T> task, TaskEnd &end)
{
    return detail::follow(std::move(task), &end);
}

// The message of the failure of type E that the task ends with, or an empty
// text when the task succeeds; a failure of any other type is thrown on.
template <typename E = BoviraException, typename Task>
QString failureOf(Task task)
{
    try {
        runTask(std::move(task));
    } catch (const E &error) {
        return error.message();
    }
    return {};
}

} // namespace bovira::test
