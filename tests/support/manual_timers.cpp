/*
 * Keeps a virtual time that starts at zero and a queue of callbacks ordered by due moment. While
 * installed as the timer source, it takes in scheduled callbacks under a ticket, and advance()
 * runs those that fall due. The outer class owns the source jointly with whoever it is installed
 * for and passes its calls on to it.
 */
#include "support/manual_timers.h"

#include "util/timer.h"

#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

namespace bovira::test {

class ManualTimers::Source final : public TimerSource
{
public:
    quint64 schedule(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        // Tickets start at 1 and only grow, so they also record the order of starting.
        const quint64 ticket = ++m_lastTicket;
        // A negative delay counts as zero: the timer is due now but still waits for the next
        // advance(), even advance(0).
        const std::chrono::milliseconds due = m_now + std::max(delay, std::chrono::milliseconds(0));
        m_waiting.emplace(Key{due, ticket}, std::move(fire));
        m_dueOf.emplace(ticket, due);
        return ticket;
    }

    void cancel(quint64 ticket) override
    {
        const auto found = m_dueOf.find(ticket);
        // A ticket that has fired or was cancelled before is no longer found, so cancelling it
        // again does nothing.
        if (found == m_dueOf.end())
            return;
        m_waiting.erase(Key{found->second, ticket});
        m_dueOf.erase(found);
    }

    std::chrono::milliseconds remaining(quint64 ticket) const override
    {
        const auto found = m_dueOf.find(ticket);
        if (found == m_dueOf.end())
            return std::chrono::milliseconds(-1);
        return found->second - m_now;
    }

    void advance(std::chrono::milliseconds step)
    {
        const std::chrono::milliseconds target = m_now + step;
        while (!m_waiting.empty() && m_waiting.begin()->first.due <= target) {
            const auto first = m_waiting.begin();
            const Key key = first->first;
            // The entry leaves both maps before the callback runs, because the callback may
            // schedule or cancel timers and change the maps itself.
            std::function<void()> fire = std::move(first->second);
            m_waiting.erase(first);
            m_dueOf.erase(key.ticket);
            // Time stands at the timer's own moment while it fires. In advance(100) from 0, a
            // timer due at 30 that starts another of 50 makes it due at 80, so the loop still
            // fires it.
            m_now = key.due;
            fire();
        }
        m_now = target;
    }

    std::chrono::milliseconds now() const { return m_now; }
    int pending() const { return int(m_waiting.size()); }
    std::optional<std::chrono::milliseconds> untilNext() const
    {
        if (m_waiting.empty())
            return std::nullopt;
        return m_waiting.begin()->first.due - m_now;
    }

private:
    struct Key
    {
        std::chrono::milliseconds due;
        quint64 ticket;
        bool operator<(const Key &other) const
        {
            return due != other.due ? due < other.due : ticket < other.ticket;
        }
    };

    std::chrono::milliseconds m_now{0};
    quint64 m_lastTicket = 0;
    std::map<Key, std::function<void()>> m_waiting;
    // The due moment by ticket, needed to rebuild the key of m_waiting; both maps must hold the
    // same tickets.
    std::map<quint64, std::chrono::milliseconds> m_dueOf;
};

ManualTimers::ManualTimers()
    : m_source(std::make_shared<Source>())
{
    TimerSource::install(m_source);
}

ManualTimers::~ManualTimers()
{
    // A source installed later by someone else is left in place.
    if (TimerSource::installed() == m_source)
        TimerSource::install(nullptr);
}

void ManualTimers::advance(std::chrono::milliseconds step)
{
    m_source->advance(step);
}

std::chrono::milliseconds ManualTimers::elapsed() const
{
    return m_source->now();
}

int ManualTimers::pending() const
{
    return m_source->pending();
}

std::optional<std::chrono::milliseconds> ManualTimers::untilNext() const
{
    return m_source->untilNext();
}

} // namespace bovira::test
