/*
 * Takes requests from loopback sockets, records each one and answers it from scripted routes,
 * handlers or a fallback. Bytes collect in a connection's buffer, parsing cuts one complete
 * request off its front, FakeServer::answer() picks the answer, and respond() writes it at once,
 * after a delay, or when releaseHeld() is called. The connection object owns its socket and keeps
 * the buffer and state flags; the server object keeps the routes, the request log and the
 * counters. While an answer is pending, its connection still collects bytes but parses nothing
 * further, which keeps answers in request order. Routes have to be set before the requests they
 * should match.
 */
#include "support/fake_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

// QHttpServer of Qt 6.4 cannot serve as this fixture: its responder keeps a
// reference to the connection's request object, so an answer held back on a
// timer may outlive it; it keeps request headers in a hash (order and
// repeated names are lost); and it has no way to hang up without answering.
// The fixture therefore speaks HTTP/1.1 itself on a QTcpServer: request line,
// headers, bodies by Content-Length or chunked, keep-alive and pipelining
// (one answer at a time, in order), "Connection: close" and HTTP/1.0.

namespace bovira::test {

namespace {

// Bounds the request line and headers together. An unfinished head is refused only once the buffer
// holds more than 65536 bytes.
constexpr qsizetype MaxHeadBytes = 64 * 1024;
// Applies to a declared Content-Length and to the decoded size of a chunked body alike.
constexpr qint64 MaxBodyBytes = 512LL * 1024 * 1024;

// Shared by baseUrl() and relativePath(), so the address handed to clients and the prefix stripped
// from their paths cannot drift apart.
QString basePath()
{
    return QStringLiteral("/api/v1");
}

// An unlisted status still gets a non-empty phrase. refuse() also puts the phrase into its JSON
// body.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first header of that name wins when it is repeated. A missing header and one with an empty
// value both give an empty result, so code that must tell them apart asks hasHeader().
QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (sameName(header.first, name))
            return header.second;
    }
    return {};
}

bool hasHeader(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (sameName(header.first, name))
            return true;
    }
    return false;
}

// True when a comma-separated header value such as "keep-alive, Upgrade" holds the token.
bool hasToken(const QByteArray &value, const QByteArray &token)
{
    const QList<QByteArray> parts = value.split(',');
    for (const QByteArray &part : parts) {
        if (sameName(part.trimmed(), token))
            return true;
    }
    return false;
}

// A character of an HTTP token such as a method name.
bool isTokenChar(char c)
{
    // Spaces, control bytes, DEL and bytes from 0x80 up all fall outside the range. A TLS
    // handshake starts with 0x16 and so fails here, while the "G" of "GET" passes.
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && !QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c);
}

ScriptedAnswer notFoundAnswer()
{
    ScriptedAnswer answer;
    answer.status = 404;
    answer.body = R"({"detail":"Not found."})";
    return answer;
}

// The percent-decoded path relative to the base URL; false when the path
// lies outside the base URL (it is then kept whole).
bool relativePath(const QByteArray &rawPath, QString &path)
{
    // Decoding comes first, so routes are written and matched with plain characters rather than
    // percent escapes.
    path = QUrl::fromPercentEncoding(rawPath);
    const QString base = basePath();
    if (path == base) {
        path = QStringLiteral("/");
        return true;
    }
    // The slash has to follow the base: "/api/v1/farms" becomes "/farms", but "/api/v10/farms"
    // lies outside.
    if (!path.startsWith(base + QLatin1Char('/')))
        return false;
    path.remove(0, base.size());
    return true;
}

} // namespace

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    return headerValue(headers, name);
}

// One client connection: reads requests, asks the server for each answer and
// writes the answers back in the order of the requests.
class FakeServer::Connection final : public QObject
{
public:
    Connection(QTcpSocket *socket, FakeServer *server);

private:
    // Incomplete means wait for more bytes and parse again from the start of the request. The last
    // three each end the connection through refuse().
    enum class Parse { Incomplete, Complete, Invalid, HeadTooLarge, BodyTooLarge };

    // What one parsing attempt fills in. Each attempt starts with a fresh one, so nothing from an
    // unfinished attempt carries over.
    struct Incoming
    {
        RecordedRequest request;
        bool insideBase = true;
        bool keepAlive = true;
    };

    void readIncoming();
    void processBuffer();
    Parse parseRequest(Incoming &incoming);
    static Parse parseChunkedBody(const QByteArray &buffer, qsizetype from, QByteArray &body,
                                  qsizetype &end);
    void respond(const ScriptedAnswer &answer, const QByteArray &method, bool keepAlive);
    void refuse(int status);
    void close();

    FakeServer *m_server;
    QTcpSocket *m_socket;
    // Bytes received but not yet consumed. Parsing removes a request only when it is complete, so
    // the rest is the start of the next one.
    QByteArray m_buffer;
    bool m_waiting = false;       // an answer is held back (on a timer or until released)
    bool m_continueSent = false;  // "100 Continue" already sent for the request being read
    // Set once the connection is to end; from then on incoming data is not read and late answers
    // are not written.
    bool m_closing = false;
};

FakeServer::Connection::Connection(QTcpSocket *socket, FakeServer *server)
    : QObject(server)
    , m_server(server)
    , m_socket(socket)
{
    // The socket now lives exactly as long as this object, which deletes itself when the client
    // disconnects. Pending timers and held answers use this object as their context, so they go
    // with it.
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &Connection::readIncoming);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // Data that arrived before the signal was connected would not be announced again, so it is
    // read on the next turn of the event loop.
    if (m_socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &Connection::readIncoming);
}

void FakeServer::Connection::readIncoming()
{
    if (m_closing)
        return;
    const QByteArray received = m_socket->readAll();
    // Counts raw bytes as they arrive, request lines, headers and chunk framing included.
    m_server->m_receivedBytes += received.size();
    m_buffer += received;
    processBuffer();
}

void FakeServer::Connection::processBuffer()
{
    // One read may hold several pipelined requests, so the loop runs until the buffer has no
    // complete request left, an answer has to wait, or the connection is closing.
    while (!m_waiting && !m_closing) {
        Incoming incoming;
        switch (parseRequest(incoming)) {
        case Parse::Incomplete:
            return;
        case Parse::Invalid:
            refuse(400);
            return;
        case Parse::HeadTooLarge:
            refuse(431);
            return;
        case Parse::BodyTooLarge:
            refuse(413);
            return;
        case Parse::Complete:
            break;
        }

        // Copied out because the request itself is moved into answer() next, and respond() needs
        // the method to leave out the body for HEAD.
        const QByteArray method = incoming.request.method;
        const ScriptedAnswer answer =
            m_server->answer(std::move(incoming.request), incoming.insideBase);
        // Holding takes precedence: an answer that is both held and delayed goes out on release,
        // without its delay.
        if (answer.held) {
            m_waiting = true;
            const bool keepAlive = incoming.keepAlive;
            connect(
                m_server, &FakeServer::heldReleased, this,
                [this, answer, method, keepAlive] {
                    // Cleared before processBuffer(), whose loop would otherwise stop at once and
                    // leave requests that arrived meanwhile unanswered.
                    m_waiting = false;
                    respond(answer, method, keepAlive);
                    processBuffer();
                },
                Qt::SingleShotConnection);
            ++m_server->m_held;
            return;
        }
        if (answer.delayMs > 0) {
            // Blocks further parsing until the timer fires. A pipelined second request is
            // therefore neither recorded nor answered before the first answer is out.
            m_waiting = true;
            const bool keepAlive = incoming.keepAlive;
            QTimer::singleShot(answer.delayMs, this, [this, answer, method, keepAlive] {
                m_waiting = false;
                respond(answer, method, keepAlive);
                processBuffer();
            });
            return;
        }
        respond(answer, method, incoming.keepAlive);
    }
}

// Tries to cut one request off the front of the buffer. Apart from dropping leading blank lines it
// leaves the buffer alone until the request is complete, so it can run again from the beginning
// whenever more bytes arrive.
FakeServer::Connection::Parse FakeServer::Connection::parseRequest(Incoming &incoming)
{
    // Blank lines before a request line are ignored.
    qsizetype start = 0;
    while (start < m_buffer.size() && (m_buffer.at(start) == '\r' || m_buffer.at(start) == '\n'))
        ++start;
    // All offsets below count from the first byte of the request line, so the blank lines have to
    // go first.
    if (start > 0)
        m_buffer.remove(0, start);
    // A method is a token: anything else (a TLS handshake, say) is refused at
    // once rather than waited on for a head that never comes.
    if (!m_buffer.isEmpty() && !isTokenChar(m_buffer.at(0)))
        return Parse::Invalid;

    const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return m_buffer.size() > MaxHeadBytes ? Parse::HeadTooLarge : Parse::Incomplete;
    if (headEnd > MaxHeadBytes)
        return Parse::HeadTooLarge;

    QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }

    const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
    // Splitting on single spaces means a doubled space gives a fourth, empty part, and the request
    // is refused.
    if (requestLine.size() != 3 || requestLine.at(0).isEmpty() || requestLine.at(1).isEmpty())
        return Parse::Invalid;
    const QByteArray &version = requestLine.at(2);
    if (!version.startsWith("HTTP/1."))
        return Parse::Invalid;

    RecordedRequest &request = incoming.request;
    request.method = requestLine.at(0);
    for (const QByteArray &line : std::as_const(lines)) {
        // A line starting with a space or tab continues the previous header: "A: b" followed by "
        // c" gives the value "b c". With no header before it, it has to pass as a header itself.
        if ((line.startsWith(' ') || line.startsWith('\t')) && !request.headers.isEmpty()) {
            request.headers.last().second += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon as well as one with an empty name.
        if (colon <= 0)
            return Parse::Invalid;
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    // The body: chunked, or as long as Content-Length says, or none.
    const qsizetype bodyStart = headEnd + 4;
    qsizetype requestEnd = bodyStart;
    // Chunked framing wins: a Content-Length sent beside it is not looked at.
    const bool chunked = hasToken(request.header("Transfer-Encoding"), "chunked");
    qint64 contentLength = 0;
    if (!chunked && hasHeader(request.headers, "Content-Length")) {
        bool ok = false;
        contentLength = request.header("Content-Length").toLongLong(&ok);
        // An empty, non-numeric, negative or overflowing length is refused, since the end of the
        // request could not be found.
        if (!ok || contentLength < 0)
            return Parse::Invalid;
        if (contentLength > MaxBodyBytes)
            return Parse::BodyTooLarge;
    }

    Parse bodyState = Parse::Complete;
    if (chunked) {
        bodyState = parseChunkedBody(m_buffer, bodyStart, request.body, requestEnd);
    } else if (m_buffer.size() - bodyStart < contentLength) {
        bodyState = Parse::Incomplete;
    } else {
        request.body = m_buffer.mid(bodyStart, contentLength);
        requestEnd = bodyStart + contentLength;
    }
    if (bodyState == Parse::Incomplete) {
        // The client may be waiting for this go-ahead before it sends the body. Parsing repeats
        // with each arriving piece, so the flag keeps the interim answer to one per request; a
        // body that is already here in full needs none.
        if (!m_continueSent && sameName(request.header("Expect"), "100-continue")) {
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            m_continueSent = true;
        }
        return Parse::Incomplete;
    }
    if (bodyState != Parse::Complete)
        return bodyState;

    // The target: "/api/v1/path?query", or an absolute URL.
    QByteArray target = requestLine.at(1);
    if (!target.startsWith('/')) {
        const QUrl url = QUrl::fromEncoded(target);
        if (!url.isValid() || url.scheme().isEmpty())
            return Parse::Invalid;
        target = url.path(QUrl::FullyEncoded).toUtf8();
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    }
    const qsizetype fragment = target.indexOf('#');
    if (fragment >= 0)
        target.truncate(fragment);
    const qsizetype question = target.indexOf('?');
    const QByteArray rawPath = question >= 0 ? target.left(question) : target;
    incoming.insideBase = relativePath(rawPath, request.path);
    if (question >= 0)
        request.query = QUrlQuery(QString::fromUtf8(target.mid(question + 1)));

    const QByteArray connection = request.header("Connection");
    // HTTP/1.0 closes unless the client asks to keep the connection; later versions keep it unless
    // the client asks to close.
    incoming.keepAlive = version == "HTTP/1.0" ? hasToken(connection, "keep-alive")
                                               : !hasToken(connection, "close");

    // Drops exactly this request, head and body, so a pipelined one behind it moves to the front.
    // The flag is reset because it belongs to the request just finished.
    m_buffer.remove(0, requestEnd);
    m_continueSent = false;
    return Parse::Complete;
}

FakeServer::Connection::Parse FakeServer::Connection::parseChunkedBody(const QByteArray &buffer,
                                                                       qsizetype from,
                                                                       QByteArray &body,
                                                                       qsizetype &end)
{
    // Gathered locally and handed over only at the end, so `body` and `end` stay untouched unless
    // the result is Complete. With `from` at 0, "4\r\nWiki\r\n0\r\n\r\n" gives the body "Wiki" and
    // an `end` of 14.
    QByteArray decoded;
    qsizetype pos = from;
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return Parse::Incomplete;
        QByteArray sizeText = buffer.mid(pos, lineEnd - pos);
        // Chunk extensions after a semicolon are ignored; the size before them is hexadecimal, so
        // "1A;x=y" means 26 bytes.
        const qsizetype extension = sizeText.indexOf(';');
        if (extension >= 0)
            sizeText.truncate(extension);
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return Parse::Invalid;
        if (decoded.size() + size > MaxBodyBytes)
            return Parse::BodyTooLarge;
        pos = lineEnd + 2;

        if (size == 0) {
            // Trailer lines up to an empty line; they are not kept.
            for (;;) {
                const qsizetype trailerEnd = buffer.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return Parse::Incomplete;
                const bool last = trailerEnd == pos;
                pos = trailerEnd + 2;
                if (last) {
                    body = decoded;
                    end = pos;
                    return Parse::Complete;
                }
            }
        }

        // The chunk counts as arrived only together with the line break that closes it, which is
        // checked below.
        if (buffer.size() < pos + size + 2)
            return Parse::Incomplete;
        decoded += buffer.mid(pos, size);
        pos += size;
        if (buffer.mid(pos, 2) != "\r\n")
            return Parse::Invalid;
        pos += 2;
    }
}

void FakeServer::Connection::respond(const ScriptedAnswer &answer, const QByteArray &method,
                                     bool keepAlive)
{
    if (m_closing)
        return;
    // Hangs up without writing a byte, so the client sees a lost connection instead of an HTTP
    // status.
    if (answer.dropConnection) {
        close();
        return;
    }
    if (!answer.rawAnswer.isEmpty()) {
        // Status line, headers and body as scripted, however they end.
        m_socket->write(answer.rawAnswer);
        // A raw answer may have no proper end, so the connection cannot be reused after it and
        // takes no further requests.
        m_closing = true;
        if (answer.closeAfterMs > 0) {
            // Pushes the bytes out now, so the client can have them while the connection stays
            // open for the scripted time. The timer is tied to the socket and lapses if the socket
            // goes first.
            m_socket->flush();
            QTimer::singleShot(answer.closeAfterMs, m_socket, [socket = m_socket] { socket->disconnectFromHost(); });
        } else {
            m_socket->disconnectFromHost();
        }
        return;
    }

    const QByteArray connectionHeader = headerValue(answer.headers, "Connection");
    if (hasToken(connectionHeader, "close"))
        keepAlive = false;

    // These statuses carry no body by the HTTP rules; a length or body sent with them could be
    // taken for part of the next answer.
    const bool noBody = answer.status < 200 || answer.status == 204 || answer.status == 304;
    QByteArray out;
    out += "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status)
           + "\r\n";
    if (!answer.contentType.isEmpty() && !noBody && !hasHeader(answer.headers, "Content-Type"))
        out += "Content-Type: " + answer.contentType + "\r\n";
    for (const auto &header : answer.headers) {
        // The length is computed from the body below, so a scripted one is dropped rather than
        // sent twice.
        if (sameName(header.first, "Content-Length"))
            continue;
        out += header.first + ": " + header.second + "\r\n";
    }
    if (!noBody)
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    if (connectionHeader.isEmpty())
        out += keepAlive ? QByteArray("Connection: keep-alive\r\n")
                         : QByteArray("Connection: close\r\n");
    out += "\r\n";
    // HEAD gets the headers, including the length of the body it would have had, but not the body.
    if (!noBody && method != "HEAD")
        out += answer.body;
    m_socket->write(out);

    if (!keepAlive) {
        m_closing = true;
        m_socket->disconnectFromHost();
    }
}

// Ends the connection after the answer, because the start of a next request cannot be told once
// parsing has failed. Status 400 sends {"detail":"Bad Request."}.
void FakeServer::Connection::refuse(int status)
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = R"({"detail":")" + reasonPhrase(status) + R"(."})";
    respond(answer, QByteArray(), false);
}

void FakeServer::Connection::close()
{
    m_closing = true;
    m_socket->abort();
    // Deletion waits for the event loop, so callers further up, such as the loop in
    // processBuffer(), can still read m_closing.
    deleteLater();
}

FakeServer::FakeServer(QObject *parent)
    : QObject(parent)
    , m_tcpServer(new QTcpServer(this))
{
    connect(m_tcpServer, &QTcpServer::newConnection, this, &FakeServer::acceptConnections);
}

FakeServer::~FakeServer() = default;

bool FakeServer::listen(quint16 port)
{
    // Port 0 lets the system pick a free port, which baseUrl() then reports. False means the port
    // could not be opened.
    return m_tcpServer->listen(QHostAddress::LocalHost, port);
}

void FakeServer::close()
{
    // Only stops new clients; connections already accepted stay open and are still answered.
    m_tcpServer->close();
}

QUrl FakeServer::baseUrl() const
{
    // Empty unless the server is listening, as there is no port to name.
    if (!m_tcpServer->isListening())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_tcpServer->serverPort());
    url.setPath(basePath());
    return url;
}

void FakeServer::on(const QByteArray &method, const QString &path, ScriptedAnswer answer)
{
    // Repeated calls for one route queue their answers in order. The method is upper-cased here
    // but not when a request is matched.
    m_routes[RouteKey(method.toUpper(), path)].answers.append(std::move(answer));
}

void FakeServer::onJson(const QByteArray &method, const QString &path, int status,
                        const QByteArray &json)
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = json;
    on(method, path, std::move(answer));
}

void FakeServer::setHandler(const QByteArray &method, const QString &path, Handler handler)
{
    // A handler takes precedence over answers queued for the same route.
    m_routes[RouteKey(method.toUpper(), path)].handler = std::move(handler);
}

// Serves requests inside the base URL that have neither a handler nor queued answers; an empty
// handler brings back the plain 404.
void FakeServer::setFallbackHandler(Handler handler)
{
    m_fallback = std::move(handler);
}

void FakeServer::releaseHeld()
{
    // Zeroed before the signal, because a released connection goes straight on to its next
    // buffered request, which may be held and counted again.
    m_held = 0;
    Q_EMIT heldReleased();
}

// Forgets routes, fallback and recorded requests, but leaves open connections, answers already
// held or delayed, and the byte count as they are.
void FakeServer::reset()
{
    m_routes.clear();
    m_fallback = {};
    m_requests.clear();
}

QList<RecordedRequest> FakeServer::requests() const
{
    return m_requests;
}

int FakeServer::count(const QByteArray &method, const QString &path) const
{
    const QByteArray wanted = method.toUpper();
    int n = 0;
    for (const RecordedRequest &request : m_requests) {
        // The path is compared exactly, relative to the base URL and without its query.
        if (request.method == wanted && request.path == path)
            ++n;
    }
    return n;
}

void FakeServer::acceptConnections()
{
    // One signal may stand for several waiting clients, so the queue is emptied. Each connection
    // is a child of the server and deletes itself on disconnect.
    while (QTcpSocket *socket = m_tcpServer->nextPendingConnection())
        new Connection(socket, this);
}

ScriptedAnswer FakeServer::answer(RecordedRequest request, bool insideBase)
{
    // Recorded before routing, so requests that end in a 404 or a dropped connection show up in
    // requests() and count() too.
    m_requests.append(request);
    if (!insideBase)
        return notFoundAnswer();
    const auto it = m_routes.find(RouteKey(request.method, request.path));
    if (it == m_routes.end() || (!it->handler && it->answers.isEmpty())) {
        if (m_fallback) {
            // A copy: the handler may change the routes while it runs.
            const Handler fallback = m_fallback;
            return fallback(request);
        }
        return notFoundAnswer();
    }
    if (it->handler) {
        // A copy: the handler may change the routes while it runs.
        const Handler handler = it->handler;
        return handler(request);
    }
    if (it->answers.isEmpty())
        return notFoundAnswer();
    // Answers are served in turn and the last one repeats: with two queued, calls get 0, 1, 1 and
    // so on. `next` then rests at 2, so a third answer added later is served on the following
    // call.
    const qsizetype index = std::min(it->next, it->answers.size() - 1);
    it->next = index + 1;
    return it->answers.at(index);
}

ScriptedAnswer reply(int status, const QByteArray &body)
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

} // namespace bovira::test
