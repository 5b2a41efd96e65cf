#include "util/heap.h"

#include "util/timer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace bovira::heap {

namespace {

void systemTrim()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

struct Trimmer
{
    // Made on first use, owned by the application.
    QPointer<Timer> quiet;
    std::function<void()> action = systemTrim;
    // Trims asked for and not finished yet.
    std::atomic<int> pending{0};
    std::mutex actionLock;
};

Trimmer &trimmer()
{
    static Trimmer instance;
    return instance;
}

void runOnWorker()
{
    Trimmer &state = trimmer();
    QThreadPool::globalInstance()->start([&state] {
        std::function<void()> action;
        {
            const std::lock_guard lock(state.actionLock);
            action = state.action;
        }
        action();
        --state.pending;
    });
}

} // namespace

void configure()
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
}

void trimWhenQuiet()
{
    Trimmer &state = trimmer();
    if (!state.quiet) {
        state.quiet = new Timer(QCoreApplication::instance());
        state.quiet->setSingleShot(true);
        QObject::connect(state.quiet.data(), &Timer::timeout, [] { runOnWorker(); });
    }
    // One trim for a run of requests: the timer starts again from the full
    // wait at each.
    if (!state.quiet->isActive())
        ++state.pending;
    state.quiet->start(kTrimQuiet);
}

bool trimPending()
{
    return trimmer().pending.load() > 0;
}

void setTrimAction(std::function<void()> action)
{
    Trimmer &state = trimmer();
    const std::lock_guard lock(state.actionLock);
    state.action = action ? std::move(action) : std::function<void()>(systemTrim);
}

} // namespace bovira::heap
