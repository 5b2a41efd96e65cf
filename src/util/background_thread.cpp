#include "util/background_thread.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace bovira::threads {

void runInBackground()
{
#ifdef Q_OS_LINUX
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    // On Linux a nice value belongs to the thread, not the process.
    const id_t thread = id_t(::gettid());
    const int now = currentNice();
    ::setpriority(PRIO_PROCESS, thread, std::min(19, now + kBackgroundNice));
#endif
}

int currentNice()
{
#ifdef Q_OS_LINUX
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    return errno == 0 ? value : 0;
#else
    return 0;
#endif
}

} // namespace bovira::threads
