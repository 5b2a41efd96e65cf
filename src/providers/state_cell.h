#pragma once

#include <QObject>

namespace bovira {

// The signal half of a state cell, so that cells of any type can be watched.
class StateCellBase : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

// One shared value with a default; every watcher hears when it changes.
template <typename T>
class StateCell final : public StateCellBase
{
public:
    explicit StateCell(T initial, QObject *parent = nullptr) : StateCellBase(parent), m_value(std::move(initial)) {}

    const T &value() const { return m_value; }
    void set(T value)
    {
        if (value == m_value)
            return;
        m_value = std::move(value);
        Q_EMIT changed();
    }

private:
    T m_value;
};

} // namespace bovira
