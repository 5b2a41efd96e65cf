#pragma once

#include <QDate>
#include <QDateTime>

#include <memory>

namespace bovira {

// "Now" and "today" for the whole application. Tests install a fixed clock.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime nowUtc() const = 0;
    QDate todayLocal() const { return nowUtc().toLocalTime().date(); }

    // The clock in use; the system clock unless one was installed.
    static const Clock &current();
    // Installs a clock; null restores the system clock.
    static void install(std::shared_ptr<const Clock> clock);
};

class SystemClock final : public Clock
{
public:
    QDateTime nowUtc() const override { return QDateTime::currentDateTimeUtc(); }
};

} // namespace bovira
