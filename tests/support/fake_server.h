#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class QTcpServer;

namespace bovira::test {

// One request as the fake server received it.
struct RecordedRequest
{
    QByteArray method;  // "GET", "POST", ...
    QString path;       // relative to the base URL, e.g. "/auth/token/" ("/api/v1" removed);
                        // a path outside the base URL is kept whole and never routed
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;  // in the order received, names as sent
    QByteArray body;

    // The first header of that name, compared case-insensitively; empty when absent.
    QByteArray header(const QByteArray &name) const;
};

// What the fake server answers to one request.
struct ScriptedAnswer
{
    int status = 200;
    QByteArray body;                                // sent as is
    QByteArray contentType = "application/json";    // no Content-Type header when empty
    QList<QPair<QByteArray, QByteArray>> headers{}; // extra headers
    int delayMs = 0;                                // answer only after this delay
    bool held = false;                              // answer only at releaseHeld() (no delay then)
    bool dropConnection = false;                    // close the connection without any answer
    QByteArray rawAnswer{};                         // when set: these bytes as they stand, then close
    int closeAfterMs = 0;                           // with rawAnswer: close only after this pause
};

// A JSON answer of `status` with `body`.
ScriptedAnswer reply(int status, const QByteArray &body);

// A stand-in for the vendor's REST server: an HTTP/1.1 server on 127.0.0.1
// with scripted answers per method and path and a log of every request.
// Everything runs on the event loop of the thread that created it.
class FakeServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<ScriptedAnswer(const RecordedRequest &)>;

    explicit FakeServer(QObject *parent = nullptr);
    ~FakeServer() override;

    // Listens on 127.0.0.1; port 0 takes a free port. True on success.
    bool listen(quint16 port = 0);
    // Stops listening: later connections to the port are refused.
    void close();
    // "http://127.0.0.1:<port>/api/v1"; empty before listen().
    QUrl baseUrl() const;

    // Queues an answer for the method and path. Queued answers are used in
    // order; the last one repeats. Paths match exactly, trailing slash
    // included; the query string is not part of the path.
    void on(const QByteArray &method, const QString &path, ScriptedAnswer answer);
    void onJson(const QByteArray &method, const QString &path, int status, const QByteArray &json);
    // Computes the answer from the request; takes precedence over queued
    // answers of the same route. An empty handler removes it.
    void setHandler(const QByteArray &method, const QString &path, Handler handler);
    // Computes the answer to every request inside the base URL that no route
    // answers (a server whose paths carry ids). An empty handler removes it.
    void setFallbackHandler(Handler handler);

    // Sends the answers held back so far (ScriptedAnswer::held). Until then
    // such a request stays unanswered, however long the test takes.
    void releaseHeld();
    // How many answers were held back since the last releaseHeld().
    int heldCount() const { return m_held; }

    // Forgets every route, the fallback handler and the request log.
    void reset();

    // A request without a route (and without a fallback handler) gets 404
    // with the body {"detail":"Not found."}.

    // How many bytes the server has read from its connections so far.
    qint64 receivedBytes() const { return m_receivedBytes; }

    // Every request received, in order of arrival.
    QList<RecordedRequest> requests() const;
    int count(const QByteArray &method, const QString &path) const;

Q_SIGNALS:
    void heldReleased();

private:
    class Connection;
    struct Route
    {
        QList<ScriptedAnswer> answers;
        qsizetype next = 0;  // the answer for the next request; the last one repeats
        Handler handler;
    };
    using RouteKey = QPair<QByteArray, QString>;

    void acceptConnections();
    // Logs the request and picks its answer. A request without a route
    // gets the fallback handler's answer, or 404 without one; a request
    // outside the base URL gets 404.
    ScriptedAnswer answer(RecordedRequest request, bool insideBase);

    QTcpServer *m_tcpServer = nullptr;
    QHash<RouteKey, Route> m_routes;
    Handler m_fallback;
    QList<RecordedRequest> m_requests;
    int m_held = 0;
    qint64 m_receivedBytes = 0;
};

} // namespace bovira::test
