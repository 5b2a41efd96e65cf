#pragma once

#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace bovira::test {

// More than the kernel's socket buffers on both sides can hold, so that a
// client that does not bound what it reads is seen taking it all.
inline constexpr qint64 kFloodMargin = 96ll * 1024 * 1024;
// How long the client takes no byte before the server counts it as stalled.
inline constexpr std::chrono::milliseconds kFloodStall{500};

// An HTTP server on 127.0.0.1 that answers its first request with a body
// without a stated length (chunked) of `totalBytes`, far past any cap, from a
// thread of its own, once the test blocks the client's thread
// (waitUntilSentOrStalled): it goes on sending while that thread is busy,
// as fast as the client's network thread takes the bytes. A client that
// bounds what it holds stops taking them: the server's socket
// then accepts nothing more, and after `stall` without a byte taken the
// server counts the client as stalled.
class ChunkedFlood
{
public:
    ChunkedFlood(qint64 totalBytes, std::chrono::milliseconds stall);
    ~ChunkedFlood();
    ChunkedFlood(const ChunkedFlood &) = delete;
    ChunkedFlood &operator=(const ChunkedFlood &) = delete;

    bool listening() const { return m_port != 0; }
    QUrl url(const QString &path) const;

    // A request has arrived; its answer waits for waitUntilSentOrStalled.
    bool requested() const { return m_requested.load(); }
    // Lets the answer go and blocks the calling thread, without running its
    // event loop, until the whole body went out or the client stalled; true
    // when it stalled.
    bool waitUntilSentOrStalled();
    // Every byte of the body went out.
    bool sentEverything() const { return m_sentEverything.load(); }
    // The client closed the connection (it aborted the reply).
    bool clientClosed() const { return m_closed.load(); }
    qint64 sent() const { return m_sent.load(); }

private:
    void serve();
    void notify();

    const qint64 m_total;
    const std::chrono::milliseconds m_stall;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_requested{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_sentEverything{false};
    std::atomic<bool> m_closed{false};
    std::atomic<qint64> m_sent{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
};

} // namespace bovira::test
