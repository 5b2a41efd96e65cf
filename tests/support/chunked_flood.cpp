/*
 * Serves one chunked download over plain sockets from a thread of its own and finds out whether
 * the client takes it all, stops reading or closes. serve() reads the request, holds the answer
 * until waitUntilSentOrStalled() releases it, then sends through a non-blocking socket. Results
 * travel as atomic flags, and notify() wakes waiters through one mutex and condition variable.
 * Each wait of the serving thread also watches m_stop, which lets the destructor end it.
 */
#include "support/chunked_flood.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bovira::test {

namespace {

constexpr int kChunkBytes = 256 * 1024;
// How often the serving thread looks whether the test has ended.
constexpr int kPollMs = 50;

// Waits until `fd` is ready for `events`, the test ends or `limit` passes.
// Gives poll's revents, 0 when the time ran out.
short waitFor(int fd, short events, std::chrono::milliseconds limit, const std::atomic<bool> &stop)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    // Polling in slices of 50 ms keeps a long wait responsive to `stop`. The limit is checked
    // after a slice, so 500 ms may end up to a slice late, and an interrupted poll just goes round
    // again. A stop and a failed poll both give POLLERR.
    while (!stop.load()) {
        pollfd one{fd, events, 0};
        const int ready = ::poll(&one, 1, kPollMs);
        if (ready > 0)
            return one.revents;
        if (ready < 0 && errno != EINTR)
            return POLLERR;
        if (std::chrono::steady_clock::now() >= until)
            return 0;
    }
    return POLLERR;
}

} // namespace

ChunkedFlood::ChunkedFlood(qint64 totalBytes, std::chrono::milliseconds stall)
    : m_total(totalBytes)
    , m_stall(stall)
{
    // The port stays 0 in `address`, so the kernel picks a free one and getsockname() reads it
    // back. On any failure m_port remains 0, listening() is false and no thread starts.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 4) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

ChunkedFlood::~ChunkedFlood()
{
    // The flag goes up before the wake-up, or the thread could go back to waiting for the release.
    // The listener is closed only after the join, because serve() still uses it.
    m_stop = true;
    notify();
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

QUrl ChunkedFlood::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path));
}

void ChunkedFlood::notify()
{
    // Flags are set outside the lock. Taking it here means a waiter has either seen the new flag
    // or is already asleep and gets the wake-up, so none is lost.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

bool ChunkedFlood::waitUntilSentOrStalled()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The answer goes out only now, while this thread waits here: had it
    // begun earlier, the client's thread could have taken it all in its
    // event loop before it got busy.
    m_released = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_stalled.load() || m_sentEverything.load() || m_closed.load(); });
    // False when the body went out after a pause, and when the client closed without stalling
    // first. m_stalled is never cleared, so a stall followed by a close still gives true.
    return m_stalled.load() && !m_sentEverything.load();
}

void ChunkedFlood::serve()
{
    if (!(waitFor(m_listener, POLLIN, std::chrono::hours(1), m_stop) & POLLIN))
        return;
    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0)
        return;
    QByteArray request;
    char buffer[4096];
    // The whole collected text is searched, so a blank line split between two reads is still
    // found.
    while (!request.contains("\r\n\r\n")) {
        if (!(waitFor(client, POLLIN, std::chrono::hours(1), m_stop) & POLLIN))
            break;
        const ssize_t read = ::recv(client, buffer, sizeof buffer, 0);
        if (read <= 0 && !(read < 0 && errno == EAGAIN))
            break;
        if (read > 0)
            request.append(buffer, read);
    }
    QByteArray pending("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n");
    m_requested = true;
    notify();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_released.load() || m_stop.load(); });
    }
    const QByteArray body(kChunkBytes, 'x');
    qint64 queued = 0; // body bytes put into `pending`
    bool last = false;
    while (!m_stop.load()) {
        if (pending.isEmpty()) {
            if (queued < m_total) {
                const qint64 size = std::min<qint64>(kChunkBytes, m_total - queued);
                // Each chunk is its size in hex, the data and a line end. A total of 300000 gives
                // "40000" (262144 bytes), then "93e0" (37856), then the closing zero chunk.
                pending = QByteArray::number(size, 16) + "\r\n" + body.left(size) + "\r\n";
                queued += size;
            } else if (!last) {
                pending = "0\r\n\r\n";
                last = true;
            } else {
                // Reached only once the closing chunk has left `pending` too, so the flag means
                // the socket accepted everything.
                m_sentEverything = true;
                notify();
                break;
            }
        }
        const short ready = waitFor(client, POLLOUT | POLLIN, m_stall, m_stop);
        if (ready == 0) {
            // Nothing taken for that long: the client holds no more.
            m_stalled = true;
            notify();
            // Sending is tried again after a stall, so a client that resumes can still receive the
            // rest.
            continue;
        }
        if (ready & POLLIN) {
            // The client sends nothing more on this connection: readable
            // means it closed it.
            const ssize_t read = ::recv(client, buffer, sizeof buffer, 0);
            if (read == 0 || (read < 0 && errno != EAGAIN && errno != EINTR)) {
                m_closed = true;
                notify();
                break;
            }
        }
        // The POLLERR that waitFor gives for a stop or a failed poll ends the loop here as well.
        if (ready & (POLLERR | POLLHUP)) {
            m_closed = true;
            notify();
            break;
        }
        if (!(ready & POLLOUT))
            continue;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the test process.
        const ssize_t written = ::send(client, pending.constData(), std::size_t(pending.size()), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            m_closed = true;
            notify();
            break;
        }
        // A send may take only part: of a full chunk's 262153 bytes with framing, 100000 taken
        // leave 162153 for the next round. m_sent counts headers and framing along with the body.
        pending.remove(0, written);
        m_sent += written;
    }
    // Until the client lets go of the connection.
    while (!m_closed.load() && !m_stop.load()) {
        const short ready = waitFor(client, POLLIN, std::chrono::hours(1), m_stop);
        if (ready & (POLLERR | POLLHUP)) {
            m_closed = true;
        } else if (ready & POLLIN) {
            const ssize_t read = ::recv(client, buffer, sizeof buffer, 0);
            if (read == 0 || (read < 0 && errno != EAGAIN && errno != EINTR))
                m_closed = true;
        }
    }
    notify();
    ::close(client);
}

} // namespace bovira::test
