#pragma once

// The fake server of a benchmark on a thread of its own, as a real server
// would be on another machine: the benchmark's thread pays only for its
// own side of each request.

#include "support/fake_server.h"

#include <QObject>
#include <QThread>

#include <sched.h>

#include <functional>

// Lets the calling thread (or a child process about to start) run on any
// core, not only on those this benchmark may have been pinned to (taskset).
inline void runOnAnyCore()
{
    cpu_set_t anyCore;
    CPU_ZERO(&anyCore);
    for (int core = 0; core < CPU_SETSIZE; ++core)
        CPU_SET(core, &anyCore);
    ::sched_setaffinity(0, sizeof anyCore, &anyCore);
}

// The fake server on a thread of its own. Everything that touches it goes
// through `call`, which runs on that thread and waits. It stands for another
// machine, so it runs on any core: pinned with the benchmark, its sending of
// a pull's answer took the interface thread's core.
class ServerThread
{
public:
    ServerThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                runOnAnyCore();
                m_server = new bovira::test::FakeServer;
                m_listening = m_server->listen();
            },
            Qt::BlockingQueuedConnection);
    }

    ~ServerThread()
    {
        QMetaObject::invokeMethod(&m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    bool listening() const { return m_listening; }

    void call(const std::function<void(bovira::test::FakeServer &)> &work)
    {
        QMetaObject::invokeMethod(&m_context, [this, &work] { work(*m_server); }, Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    QObject m_context;
    bovira::test::FakeServer *m_server = nullptr;
    bool m_listening = false;
};
