#pragma once

#include "util/shared_run.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace bovira {

class OneShotValueBase : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // The value was invalidated: readers should read again.
    void changed();
};

// An asynchronous value computed once and kept until invalidated. Readers
// that arrive while it is being computed share the same computation.
template <typename T>
class OneShotValue final : public OneShotValueBase
{
public:
    using Compute = std::function<QCoro::Task<T>()>;

    explicit OneShotValue(Compute compute, QObject *parent = nullptr)
        : OneShotValueBase(parent), m_compute(std::move(compute)) {}

    QCoro::Task<T> get()
    {
        // A value invalidated while it was computed is computed again.
        const auto computeNow = [this] { return computeOnce(); };
        while (!m_value)
            co_await m_run.run(computeNow);
        // A copy: QCoro moves from a returned lvalue, which would empty the cache.
        T value = *m_value;
        co_return value;
    }

    void invalidate()
    {
        ++m_round;
        m_value.reset();
        Q_EMIT changed();
    }

private:
    QCoro::Task<bool> computeOnce()
    {
        const quint64 round = m_round;
        T computed = co_await m_compute();
        if (round == m_round)
            m_value = std::move(computed);
        co_return true;
    }

    Compute m_compute;
    std::optional<T> m_value;
    SharedRun<bool> m_run;
    quint64 m_round = 0;
};

} // namespace bovira
