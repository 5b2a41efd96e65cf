#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace bovira {

// The time that the application's own timed behaviour runs on: debounces,
// stability windows, the delays of a simulated device. Qt's timers serve
// unless a source is installed. A test installs one whose time moves only
// when the test moves it, and so drives such behaviour step by step,
// whatever the speed of the machine.
class TimerSource
{
public:
    virtual ~TimerSource() = default;

    // Calls `fire` once `delay` has passed; gives a ticket that cancels it.
    virtual quint64 schedule(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // Forgets the ticket; a ticket that fired or is unknown is ignored.
    virtual void cancel(quint64 ticket) = 0;
    // Time left before the ticket fires; negative when it is not pending.
    virtual std::chrono::milliseconds remaining(quint64 ticket) const = 0;

    // The installed source; null while Qt's timers serve.
    static std::shared_ptr<TimerSource> installed();
    // Installs a source for the timers started from now on; null goes back
    // to Qt's timers.
    static void install(std::shared_ptr<TimerSource> source);
};

// A one-shot or repeating timer on the installed time source, with the
// part of QTimer's interface that the application uses. Started while no
// source is installed, it is a QTimer.
class Timer : public QObject
{
    Q_OBJECT
public:
    explicit Timer(QObject *parent = nullptr);
    ~Timer() override;

    void setInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds interval() const { return m_interval; }
    void setSingleShot(bool singleShot);
    bool isSingleShot() const { return m_singleShot; }
    // Qt::PreciseTimer where a wait is a promise (a coarse timer may fire up
    // to 5% early).
    void setTimerType(Qt::TimerType type);

    // Starts the timer, or starts it again from the full interval.
    void start();
    void start(std::chrono::milliseconds interval);
    void stop();
    bool isActive() const;
    // Time left before the timeout; negative when not active.
    std::chrono::milliseconds remainingTime() const;

Q_SIGNALS:
    void timeout();

private:
    void fired();

    std::chrono::milliseconds m_interval{0};
    bool m_singleShot = false;
    QTimer m_qtTimer;
    // The source that holds the pending ticket, when one does.
    std::shared_ptr<TimerSource> m_source;
    quint64 m_ticket = 0;
};

// Waits `duration` on the installed time source (QCoro::sleepFor on Qt's
// timers when none is installed).
QCoro::Task<> sleepFor(std::chrono::milliseconds duration);

} // namespace bovira
