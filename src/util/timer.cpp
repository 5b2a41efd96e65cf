#include "util/timer.h"

#include <QCoroTimer>

#include <coroutine>

namespace bovira {

namespace {

std::shared_ptr<TimerSource> &installedSource()
{
    static std::shared_ptr<TimerSource> source;
    return source;
}

// A wait on an installed source. Its frame holds the state: a coroutine
// destroyed while it waits takes its ticket back.
struct SleepState
{
    std::shared_ptr<TimerSource> source;
    quint64 ticket = 0;

    ~SleepState()
    {
        if (ticket)
            source->cancel(ticket);
    }
};

class SourceSleep
{
public:
    SourceSleep(std::shared_ptr<SleepState> state, std::chrono::milliseconds delay)
        : m_state(std::move(state)), m_delay(delay)
    {
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        SleepState *state = m_state.get();
        state->ticket = state->source->schedule(m_delay, [state, handle] {
            state->ticket = 0;
            handle.resume(); // may end the frame, and the state with it
        });
    }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<SleepState> m_state;
    std::chrono::milliseconds m_delay;
};

} // namespace

std::shared_ptr<TimerSource> TimerSource::installed()
{
    return installedSource();
}

void TimerSource::install(std::shared_ptr<TimerSource> source)
{
    installedSource() = std::move(source);
}

Timer::Timer(QObject *parent)
    : QObject(parent)
{
    connect(&m_qtTimer, &QTimer::timeout, this, &Timer::timeout);
}

Timer::~Timer()
{
    stop();
}

void Timer::setInterval(std::chrono::milliseconds interval)
{
    m_interval = interval;
    m_qtTimer.setInterval(interval);
}

void Timer::setSingleShot(bool singleShot)
{
    m_singleShot = singleShot;
    m_qtTimer.setSingleShot(singleShot);
}

void Timer::setTimerType(Qt::TimerType type)
{
    m_qtTimer.setTimerType(type);
}

void Timer::start()
{
    stop();
    const std::shared_ptr<TimerSource> source = TimerSource::installed();
    if (!source) {
        m_qtTimer.start();
        return;
    }
    m_source = source;
    m_ticket = source->schedule(m_interval, [this] { fired(); });
}

void Timer::start(std::chrono::milliseconds interval)
{
    setInterval(interval);
    start();
}

void Timer::stop()
{
    m_qtTimer.stop();
    if (m_ticket)
        m_source->cancel(m_ticket);
    m_ticket = 0;
    m_source.reset();
}

bool Timer::isActive() const
{
    return m_ticket != 0 || m_qtTimer.isActive();
}

std::chrono::milliseconds Timer::remainingTime() const
{
    if (m_ticket)
        return m_source->remaining(m_ticket);
    return m_qtTimer.remainingTimeAsDuration();
}

void Timer::fired()
{
    m_ticket = 0;
    if (m_singleShot)
        m_source.reset();
    else
        m_ticket = m_source->schedule(m_interval, [this] { fired(); });
    Q_EMIT timeout(); // a receiver may delete this timer
}

QCoro::Task<> sleepFor(std::chrono::milliseconds duration)
{
    std::shared_ptr<TimerSource> source = TimerSource::installed();
    if (!source) {
        co_await QCoro::sleepFor(duration);
        co_return;
    }
    const auto state = std::make_shared<SleepState>();
    state->source = std::move(source);
    co_await SourceSleep(state, duration);
}

} // namespace bovira
