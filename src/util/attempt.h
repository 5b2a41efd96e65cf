#pragma once

#include "util/errors.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace bovira {

// What an awaited task came to: its value, or the text of the failure that
// ended it (errorText), never both.
template <typename T>
struct Attempt
{
    std::optional<T> value;
    std::optional<QString> failure;
};

template <>
struct Attempt<void>
{
    std::optional<QString> failure;
};

// Awaits a task and hands back its value or its failure's text, so that a
// page can check whether it is still shown before it acts on either:
//
//     const Attempt<FarmRow> created = co_await attempt(farms->createFarm(...));
//     if (!self)
//         co_return;
//
// Only std::exception and what derives from it is caught, as the pages did.
template <typename T>
QCoro::Task<Attempt<T>> attempt(QCoro::Task<T> task)
{
    Attempt<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome.value.emplace(co_await std::move(task));
    } catch (const std::exception &error) {
        outcome.failure = errorText(error);
    }
    co_return outcome;
}

// The failure of a task, or nothing when it succeeded; its value, if any,
// is not wanted.
template <typename T>
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<T> task)
{
    Attempt<T> outcome = co_await attempt(std::move(task));
    co_return std::move(outcome.failure);
}

} // namespace bovira
