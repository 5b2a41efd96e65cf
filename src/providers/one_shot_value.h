#pragma once

#include "util/errors.h"

#include <QCoroSignal>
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
    void settled();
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
        while (!m_value) {
            if (m_running) {
                co_await qCoro(static_cast<OneShotValueBase *>(this), &OneShotValueBase::settled);
                if (m_failure)
                    throw BoviraException(*m_failure);
                continue;
            }
            m_running = true;
            m_failure.reset();
            const quint64 round = m_round;
            std::optional<T> computed;
            try {
                computed = co_await m_compute();
            } catch (const BoviraException &error) {
                m_failure = error.message();
            }
            m_running = false;
            if (round == m_round && computed)
                m_value = std::move(computed);
            Q_EMIT settled();
            if (m_failure)
                throw BoviraException(*m_failure);
        }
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
    Compute m_compute;
    std::optional<T> m_value;
    std::optional<QString> m_failure;
    bool m_running = false;
    quint64 m_round = 0;
};

} // namespace bovira
