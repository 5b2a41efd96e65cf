/*
 * Exercises the scripted HTTP server over real loopback connections, mostly through Qt's network
 * client and, for framing that the client would hide, through a bare socket. Before every test
 * function and data row, init() makes a server without routes and with an empty log, so the counts
 * hold the test's own requests. A test scripts its routes below the base path, sends with send(),
 * waits with finish(), and then compares the reply with the script and the log with what was sent.
 * The waits run the event loop, which the client needs in order to deliver its replies.
 */
#include "support/fake_server.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>

using bovira::test::FakeServer;
using bovira::test::RecordedRequest;
using bovira::test::ScriptedAnswer;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Qt Test runs the private slots by name: one ending in _data fills a table, and the slot without
// that ending then runs once for each row.
class TstFakeServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void baseUrlPointsAtLoopback();
    void scriptedAnswer_data();
    void scriptedAnswer();
    void queuedAnswersInOrderLastRepeats();
    void answersQueuedLaterFollowTheRepeatedOne();
    void handlerTakesPrecedenceOverQueue();
    void fallbackAnswersWhatNoRouteAnswers_data();
    void fallbackAnswersWhatNoRouteAnswers();
    void logsEveryMethod_data();
    void logsEveryMethod();
    void logKeepsQueryHeadersAndBody();
    void logKeepsOrderOfArrival();
    void unknownRouteIs404_data();
    void unknownRouteIs404();
    void heldAnswerDoesNotBlock();
    void delayedAnswerComesAfterItsDelay();
    void droppedConnectionGivesNoAnswer_data();
    void droppedConnectionGivesNoAnswer();
    void resetForgetsRoutesAndLog();
    void rawHttp_data();
    void rawHttp();

private:
    QUrl urlFor(const QString &path, const QUrlQuery &query = {}) const;
    // The reply belongs to m_network and is deleted with it in cleanup(), so the tests keep plain
    // pointers and delete nothing. This overload takes a complete URL, for requests with a query
    // or outside the base path.
    QNetworkReply *send(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                        const HeaderList &headers = {});
    QNetworkReply *send(const QByteArray &method, const QString &path, const QByteArray &body = {},
                        const HeaderList &headers = {});
    // False means that five seconds passed without an end. True says only that the exchange ended,
    // perhaps with an HTTP or network error, so callers check the status or error next.
    static bool finish(QNetworkReply *reply);
    static int statusOf(QNetworkReply *reply);

    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

void TstFakeServer::init()
{
    m_server = std::make_unique<FakeServer>();
    // A failure leaves init() here and Qt Test skips the test function, so no test body runs with
    // a null m_network.
    QVERIFY(m_server->listen());
    m_network = std::make_unique<QNetworkAccessManager>();
}

void TstFakeServer::cleanup()
{
    // Replies are children of the client, so one that is still open goes away here, while the
    // server still exists.
    m_network.reset();
    m_server.reset();
}

QUrl TstFakeServer::urlFor(const QString &path, const QUrlQuery &query) const
{
    QUrl url = m_server->baseUrl();
    // setPath() replaces the whole path, so the base path is put in front again: "/farms/" becomes
    // "/api/v1/farms/".
    url.setPath(url.path() + path);
    // Without this check an empty query could still leave its mark on the URL; plain paths are
    // sent with no query part at all.
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

QNetworkReply *TstFakeServer::send(const QByteArray &method, const QUrl &url,
                                   const QByteArray &body, const HeaderList &headers)
{
    QNetworkRequest request(url);
    // Bodies are declared as JSON, while a request without a body carries no type. The caller's
    // headers are set afterwards, so a Content-Type among them would replace this one.
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    // A custom "HEAD" would make the client wait for a body.
    QNetworkReply *reply = method == "HEAD" ? m_network->head(request)
                                            : m_network->sendCustomRequest(request, method, body);
    // Hands the reply to the client object, which makes cleanup() the one place where replies are
    // deleted.
    reply->setParent(m_network.get());
    return reply;
}

QNetworkReply *TstFakeServer::send(const QByteArray &method, const QString &path,
                                   const QByteArray &body, const HeaderList &headers)
{
    return send(method, urlFor(path), body, headers);
}

bool TstFakeServer::finish(QNetworkReply *reply)
{
    // finished() is emitted once. For a reply that has already ended, the spy below would wait the
    // full five seconds and report a failure.
    if (reply->isFinished())
        return true;
    QSignalSpy finished(reply, &QNetworkReply::finished);
    return finished.wait(5000);
}

int TstFakeServer::statusOf(QNetworkReply *reply)
{
    // When no status line arrived the attribute is an invalid QVariant, and the result is 0.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void TstFakeServer::baseUrlPointsAtLoopback()
{
    const QUrl url = m_server->baseUrl();
    QCOMPARE(url.scheme(), QStringLiteral("http"));
    QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
    // port() gives -1 for a URL that names no port, so this proves that the real listening port is
    // part of the URL.
    QVERIFY(url.port() > 0);
    QCOMPARE(url.path(), QStringLiteral("/api/v1"));

    // A server that was not told to listen has no port to offer, and its base URL is empty rather
    // than half filled.
    FakeServer notListening;
    QVERIFY(notListening.baseUrl().isEmpty());
}

// The type that is scripted and the type that must arrive are separate columns, because the 204
// row asks for one and must not get it.
void TstFakeServer::scriptedAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("headerName");
    QTest::addColumn<QByteArray>("headerValue");
    QTest::addColumn<QByteArray>("expectedContentType");

    QTest::newRow("200 token pair") << 200 << QByteArray(R"({"access":"a1","refresh":"r1"})")
                                    << QByteArray("application/json") << QByteArray("X-Request-Id")
                                    << QByteArray("42") << QByteArray("application/json");
    QTest::newRow("201 with location") << 201 << QByteArray(R"({"id":"f1"})")
                                       << QByteArray("application/json") << QByteArray("Location")
                                       << QByteArray("/api/v1/farms/f1/")
                                       << QByteArray("application/json");
    QTest::newRow("400 field errors") << 400 << QByteArray(R"({"name":["Obrigatório."]})")
                                      << QByteArray("application/json") << QByteArray("X-A")
                                      << QByteArray("b") << QByteArray("application/json");
    QTest::newRow("403 unverified") << 403 << QByteArray(R"({"detail":"Confirme seu e-mail."})")
                                    << QByteArray("application/json")
                                    << QByteArray("x-bovira-error")
                                    << QByteArray("email_not_verified")
                                    << QByteArray("application/json");
    QTest::newRow("429 plain text") << 429 << QByteArray("slow down")
                                    << QByteArray("text/plain; charset=utf-8")
                                    << QByteArray("Retry-After") << QByteArray("5")
                                    << QByteArray("text/plain; charset=utf-8");
    QTest::newRow("500 html page") << 500 << QByteArray("<html><body>oops</body></html>")
                                   << QByteArray("text/html") << QByteArray("X-Trace")
                                   << QByteArray("t-1") << QByteArray("text/html");
    // An empty contentType means that no Content-Type header is sent, although the answer has a
    // body.
    QTest::newRow("200 without content type") << 200 << QByteArray("raw") << QByteArray()
                                              << QByteArray("X-Empty-Type") << QByteArray("1")
                                              << QByteArray();
    // An answer without content has nothing to describe, so the scripted application/json is left
    // out, while the extra header still goes through.
    QTest::newRow("204 no content") << 204 << QByteArray() << QByteArray("application/json")
                                    << QByteArray("X-Deleted") << QByteArray("yes")
                                    << QByteArray();
}

void TstFakeServer::scriptedAnswer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, headerName);
    QFETCH(QByteArray, headerValue);
    QFETCH(QByteArray, expectedContentType);

    ScriptedAnswer answer;
    answer.status = status;
    answer.body = body;
    answer.contentType = contentType;
    answer.headers = {{headerName, headerValue}};
    m_server->on("GET", QStringLiteral("/scripted/"), answer);

    QNetworkReply *reply = send("GET", QStringLiteral("/scripted/"));
    QVERIFY(finish(reply));
    QCOMPARE(statusOf(reply), status);
    QCOMPARE(reply->rawHeader(headerName), headerValue);
    // rawHeader() returns an empty array for a header that did not arrive, which is what the last
    // two rows expect.
    QCOMPARE(reply->rawHeader("Content-Type"), expectedContentType);
    QCOMPARE(reply->readAll(), body);
    // Qt reports statuses from 400 up as errors and still delivers headers and body. So 201 must
    // give NoError and 429 must not, though both were read the same way above.
    QCOMPARE(reply->error() == QNetworkReply::NoError, status < 400);
}

// Answers for one route form a queue. Each request takes the next one, but the last stays and
// serves whatever follows.
void TstFakeServer::queuedAnswersInOrderLastRepeats()
{
    const QString path = QStringLiteral("/farms/");
    m_server->onJson("GET", path, 503, R"({"detail":"first"})");
    m_server->onJson("GET", path, 401, R"({"detail":"second"})");
    m_server->onJson("GET", path, 200, R"([{"id":"third"}])");

    // Five requests meet three answers: 503, 401 and 200 in turn, then 200 twice more from the
    // answer that stayed.
    const QList<int> expectedStatus = {503, 401, 200, 200, 200};
    const QList<QByteArray> expectedBody = {
        R"({"detail":"first"})", R"({"detail":"second"})", R"([{"id":"third"}])",
        R"([{"id":"third"}])", R"([{"id":"third"}])"};
    for (int i = 0; i < expectedStatus.size(); ++i) {
        QNetworkReply *reply = send("GET", path);
        QVERIFY(finish(reply));
        QCOMPARE(statusOf(reply), expectedStatus.at(i));
        QCOMPARE(reply->readAll(), expectedBody.at(i));
    }
    // Repeated answers count too, since the log records requests and not the answers used up.
    QCOMPARE(m_server->count("GET", path), 5);
}

// An answer that is repeated only because nothing follows it must give way as soon as another is
// queued.
void TstFakeServer::answersQueuedLaterFollowTheRepeatedOne()
{
    const QString path = QStringLiteral("/auth/user/");
    m_server->onJson("GET", path, 200, R"({"n":1})");
    for (int i = 0; i < 2; ++i) {
        QNetworkReply *reply = send("GET", path);
        QVERIFY(finish(reply));
        QCOMPARE(reply->readAll(), QByteArray(R"({"n":1})"));
    }

    // The first answer has been served twice by now. The next request gets this one straight away,
    // without one more {"n":1} in between.
    m_server->onJson("GET", path, 500, R"({"n":2})");
    QNetworkReply *reply = send("GET", path);
    QVERIFY(finish(reply));
    QCOMPARE(statusOf(reply), 500);
    QCOMPARE(reply->readAll(), QByteArray(R"({"n":2})"));
}

void TstFakeServer::handlerTakesPrecedenceOverQueue()
{
    const QString path = QStringLiteral("/auth/user/");
    // The method is written in lower case on purpose: the GET at the end of the test gets this
    // answer, so registering a route ignores the case of the method.
    m_server->onJson("get", path, 200, R"({"from":"queue"})");
    // The handler sees the recorded request and can choose its answer from it, here 401 or 200
    // depending on whether credentials came along.
    m_server->setHandler("GET", path, [](const RecordedRequest &request) {
        ScriptedAnswer answer;
        // The client sends "Authorization"; header() finds it under the lower-case name and gives
        // an empty value when it is absent.
        const QByteArray authorization = request.header("authorization");
        answer.status = authorization.isEmpty() ? 401 : 200;
        answer.body = R"({"seen":")" + authorization + R"("})";
        return answer;
    });

    QNetworkReply *anonymous = send("GET", path);
    QVERIFY(finish(anonymous));
    QCOMPARE(statusOf(anonymous), 401);
    QCOMPARE(anonymous->readAll(), QByteArray(R"({"seen":""})"));

    QNetworkReply *signedIn = send("GET", path, {}, {{"Authorization", "Bearer t1"}});
    QVERIFY(finish(signedIn));
    QCOMPARE(statusOf(signedIn), 200);
    QCOMPARE(signedIn->readAll(), QByteArray(R"({"seen":"Bearer t1"})"));

    // An empty function removes the handler. The queued answer, hidden until now but not dropped,
    // is then served.
    m_server->setHandler("GET", path, {});
    QNetworkReply *queued = send("GET", path);
    QVERIFY(finish(queued));
    QCOMPARE(statusOf(queued), 200);
    QCOMPARE(queued->readAll(), QByteArray(R"({"from":"queue"})"));
}

// The rows mark where the fallback applies: status 202 can come only from it, 200 from the route,
// and 404 from the server's own refusal.
void TstFakeServer::fallbackAnswersWhatNoRouteAnswers_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("outsideBase");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("a route of its own") << QByteArray("GET") << QStringLiteral("/farms/") << false << 200
                                        << QByteArray(R"({"from":"route"})");
    // The expected body shows which path a handler is given: "/cattle/c1/", without the "/api/v1"
    // that was in the URL.
    QTest::newRow("a path with an id") << QByteArray("PATCH") << QStringLiteral("/cattle/c1/") << false << 202
                                       << QByteArray(R"({"seen":"PATCH /cattle/c1/"})");
    QTest::newRow("another method of a routed path")
        << QByteArray("POST") << QStringLiteral("/farms/") << false << 202
        << QByteArray(R"({"seen":"POST /farms/"})");
    QTest::newRow("a route whose handler was removed")
        << QByteArray("DELETE") << QStringLiteral("/farms/f1/") << false << 202
        << QByteArray(R"({"seen":"DELETE /farms/f1/"})");
    // The fallback covers only what lies below the base path. This request gets the default 404
    // although a fallback is set.
    QTest::newRow("outside the base path") << QByteArray("GET") << QStringLiteral("/cattle/c1/") << true << 404
                                           << QByteArray(R"({"detail":"Not found."})");
}

void TstFakeServer::fallbackAnswersWhatNoRouteAnswers()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, outsideBase);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    m_server->onJson("GET", QStringLiteral("/farms/"), 200, R"({"from":"route"})");
    // Set and then removed, so that the DELETE route has existed but has nothing left to answer
    // with. A handler that stayed behind would give the default status 200 instead of the 202 in
    // the row.
    m_server->setHandler("DELETE", QStringLiteral("/farms/f1/"), [](const RecordedRequest &) {
        return ScriptedAnswer();
    });
    m_server->setHandler("DELETE", QStringLiteral("/farms/f1/"), {});
    m_server->setFallbackHandler([](const RecordedRequest &request) {
        ScriptedAnswer answer;
        answer.status = 202;
        answer.body = R"({"seen":")" + request.method + ' ' + request.path.toUtf8() + R"("})";
        return answer;
    });

    QUrl url = urlFor(path);
    // Replaces the whole path and so drops the base: "/api/v1/cattle/c1/" becomes "/cattle/c1/" on
    // the same host and port.
    if (outsideBase)
        url.setPath(path);
    QNetworkReply *reply = send(method, url);
    QVERIFY(finish(reply));
    QCOMPARE(statusOf(reply), status);
    QCOMPARE(reply->readAll(), body);

    // Gone with the routes.
    m_server->reset();
    // The same request must now fail in every row, including the one that its own route answered
    // with 200 before the reset.
    QNetworkReply *afterReset = send(method, url);
    QVERIFY(finish(afterReset));
    QCOMPARE(statusOf(afterReset), 404);
}

void TstFakeServer::logsEveryMethod_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("GET") << QByteArray("GET") << QByteArray();
    QTest::newRow("POST") << QByteArray("POST") << QByteArray(R"({"id":"x"})");
    QTest::newRow("PUT") << QByteArray("PUT") << QByteArray(R"({"name":"y"})");
    QTest::newRow("PATCH") << QByteArray("PATCH") << QByteArray(R"({"preferred_language":"en"})");
    QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray();
    QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray();
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << QByteArray();
}

void TstFakeServer::logsEveryMethod()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);

    const QString path = QStringLiteral("/cattle/3b9e/");
    m_server->onJson(method, path, 200, R"({"ok":true})");

    QNetworkReply *reply = send(method, path, body);
    QVERIFY(finish(reply));
    QCOMPARE(statusOf(reply), 200);
    // An answer to HEAD has no body, even though the route is scripted with one.
    QCOMPARE(reply->readAll(), method == "HEAD" ? QByteArray() : QByteArray(R"({"ok":true})"));

    const QList<RecordedRequest> log = m_server->requests();
    // Exactly one entry shows that the client sent the request once and the server logged it once.
    // It also makes first() valid below.
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().method, method);
    QCOMPARE(log.first().path, path);
    QCOMPARE(log.first().body, body);
    QCOMPARE(m_server->count(method, path), 1);
    // Another method on the same path must not be counted. The GET row asks for POST, as asking
    // for GET would find its own request.
    QCOMPARE(m_server->count(method == "GET" ? "POST" : "GET", path), 0);
    // Paths are compared exactly, so the same path without its final slash is a different one.
    QCOMPARE(m_server->count(method, QStringLiteral("/cattle/3b9e")), 0);
}

// Sends one request with everything a log entry can hold and compares each part with what went
// out.
void TstFakeServer::logKeepsQueryHeadersAndBody()
{
    const QString path = QStringLiteral("/sync/pull/");
    m_server->onJson("POST", path, 200, "{}");

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("farm"), QStringLiteral("f-1"));
    query.addQueryItem(QStringLiteral("since"), QStringLiteral("2024-05-01T12:34:56.000Z"));
    // The space cannot stand as it is in a request line, so the value is asked for fully decoded
    // below.
    query.addQueryItem(QStringLiteral("name"), QStringLiteral("Boa Vista"));
    const QByteArray body = R"({"username":"maria","password":"s3cr3t"})";
    QNetworkReply *reply = send("POST", urlFor(path, query), body,
                                {{"Authorization", "Bearer abc.def"}, {"X-Client", "bovira"}});
    QVERIFY(finish(reply));
    QCOMPARE(statusOf(reply), 200);

    QCOMPARE(m_server->requests().size(), 1);
    const RecordedRequest request = m_server->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, path);
    QCOMPARE(request.query.queryItemValue(QStringLiteral("farm")), QStringLiteral("f-1"));
    QCOMPARE(request.query.queryItemValue(QStringLiteral("since")),
             QStringLiteral("2024-05-01T12:34:56.000Z"));
    QCOMPARE(request.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded),
             QStringLiteral("Boa Vista"));
    // Three items went in and three must come out, so the colons in the timestamp and the space
    // have not split or merged any.
    QCOMPARE(request.query.queryItems().size(), 3);
    // The next three lookups differ from the sent names only in case: header() ignores it, as HTTP
    // does.
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer abc.def"));
    QCOMPARE(request.header("authorization"), QByteArray("Bearer abc.def"));
    QCOMPARE(request.header("X-CLIENT"), QByteArray("bovira"));
    // The test does not set this header itself; send() adds it because the body is not empty.
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    // The client works out this length, so it must equal the number of bytes in the logged body.
    QCOMPARE(request.header("Content-Length"), QByteArray::number(body.size()));
    QVERIFY(request.header("X-Absent").isEmpty());
    // header() cannot tell spellings apart, so the raw list is searched to show that the log keeps
    // the name as it was sent.
    const bool nameAsSent = std::any_of(request.headers.cbegin(), request.headers.cend(),
                                        [](const auto &header) {
                                            return header.first == "Authorization";
                                        });
    QVERIFY(nameAsSent);
    QCOMPARE(request.body, body);
}

void TstFakeServer::logKeepsOrderOfArrival()
{
    m_server->onJson("POST", QStringLiteral("/auth/token/"), 200, "{}");
    m_server->onJson("GET", QStringLiteral("/farms/"), 200, "[]");

    // The third call has no route. It is answered with 404, yet must keep its place in the log.
    const QList<QPair<QByteArray, QString>> calls = {
        {"POST", QStringLiteral("/auth/token/")},
        {"GET", QStringLiteral("/farms/")},
        {"GET", QStringLiteral("/unrouted/")},
        {"POST", QStringLiteral("/auth/token/")},
    };
    // Each reply is awaited before the next call goes out. Sent together, the calls could travel
    // over parallel connections and arrive in another order.
    for (const auto &call : calls) {
        QNetworkReply *reply = send(call.first, call.second);
        QVERIFY(finish(reply));
    }

    const QList<RecordedRequest> log = m_server->requests();
    // A difference in size ends the test here, which keeps at(i) in range in the loop.
    QCOMPARE(log.size(), calls.size());
    for (int i = 0; i < calls.size(); ++i) {
        QCOMPARE(log.at(i).method, calls.at(i).first);
        QCOMPARE(log.at(i).path, calls.at(i).second);
    }
    QCOMPARE(m_server->count("POST", QStringLiteral("/auth/token/")), 2);
    // count() ignores the case of the method: "post" finds the same two requests as "POST".
    QCOMPARE(m_server->count("post", QStringLiteral("/auth/token/")), 2);
    QCOMPARE(m_server->count("GET", QStringLiteral("/unrouted/")), 1);
}

// Only POST /auth/token/ is routed. Most rows miss it narrowly, by a slash, the method, a longer
// path or the base, to show that matching is exact.
void TstFakeServer::unknownRouteIs404_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("outsideBase");

    QTest::newRow("unknown path") << QByteArray("GET") << QStringLiteral("/nothing/") << false;
    QTest::newRow("no trailing slash") << QByteArray("POST") << QStringLiteral("/auth/token")
                                       << false;
    QTest::newRow("other method") << QByteArray("GET") << QStringLiteral("/auth/token/") << false;
    // A route does not cover the paths below it: /auth/token/ leaves /auth/token/refresh/
    // unanswered.
    QTest::newRow("longer path") << QByteArray("POST") << QStringLiteral("/auth/token/refresh/")
                                 << false;
    QTest::newRow("base root") << QByteArray("GET") << QStringLiteral("/") << false;
    // Method and path are those of the route; only the missing base path makes the request
    // unknown.
    QTest::newRow("outside the base path") << QByteArray("POST") << QStringLiteral("/auth/token/")
                                           << true;
}

void TstFakeServer::unknownRouteIs404()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, outsideBase);

    m_server->onJson("POST", QStringLiteral("/auth/token/"), 200, R"({"access":"a"})");

    QUrl url = urlFor(path);
    if (outsideBase)
        url.setPath(path);
    QNetworkReply *reply = send(method, url);
    QVERIFY(finish(reply));
    QCOMPARE(statusOf(reply), 404);
    QCOMPARE(reply->error(), QNetworkReply::ContentNotFoundError);
    QCOMPARE(reply->rawHeader("Content-Type"), QByteArray("application/json"));
    QCOMPARE(reply->readAll(), QByteArray(R"({"detail":"Not found."})"));
    // Refused requests are logged as well, so a test can find a call that went to a wrong address.
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests().first().method, method);
}

void TstFakeServer::heldAnswerDoesNotBlock()
{
    ScriptedAnswer slow;
    slow.body = R"({"slow":true})";
    // A held answer waits for releaseHeld() and not for a timer, so the order of events here does
    // not depend on the machine's speed.
    slow.held = true;
    m_server->on("GET", QStringLiteral("/slow/"), slow);
    m_server->onJson("GET", QStringLiteral("/fast/"), 200, R"({"fast":true})");

    QNetworkReply *slowReply = send("GET", QStringLiteral("/slow/"));
    // The request is logged on arrival, before its answer.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->count("GET", QStringLiteral("/slow/")), 1, 5000);
    // No retry is needed: once the request shows up in the log, its answer is already among the
    // held ones.
    QCOMPARE(m_server->heldCount(), 1);
    QVERIFY(!slowReply->isFinished());

    // Another request is answered while the first one waits.
    QNetworkReply *fastReply = send("GET", QStringLiteral("/fast/"));
    // The fast answer arrives while nothing has been released, so a waiting answer does not stop
    // the server from serving others.
    QVERIFY(finish(fastReply));
    QCOMPARE(statusOf(fastReply), 200);
    // Checked again because the event loop has run since the first check, and a wrongly sent
    // answer would have had time to arrive.
    QVERIFY(!slowReply->isFinished());

    m_server->releaseHeld();
    // The count falls to zero as part of the release, before the client has received the answer.
    QCOMPARE(m_server->heldCount(), 0);
    QVERIFY(finish(slowReply));
    QCOMPARE(statusOf(slowReply), 200);
    QCOMPARE(slowReply->readAll(), QByteArray(R"({"slow":true})"));
}

void TstFakeServer::delayedAnswerComesAfterItsDelay()
{
    ScriptedAnswer slow;
    slow.body = R"({"slow":true})";
    slow.delayMs = 200;
    m_server->on("GET", QStringLiteral("/slow/"), slow);

    QElapsedTimer clock;
    // The clock starts before the request is sent, so the time of the trip is added to the delay
    // and cannot make a correct answer look early.
    clock.start();
    QNetworkReply *slowReply = send("GET", QStringLiteral("/slow/"));
    QVERIFY(finish(slowReply));
    // Never sooner (Qt's coarse timers may fire a little early).
    const qint64 elapsed = clock.elapsed();
    // Coarse timers aim to stay within 5 percent, so 200 ms may end at about 190; 180 leaves a
    // little more room. There is no upper limit here, as a busy machine may be late; finish() sets
    // the only one.
    QVERIFY2(elapsed >= 180, qPrintable(QStringLiteral("answered after %1 ms").arg(elapsed)));
    QCOMPARE(statusOf(slowReply), 200);
    QCOMPARE(slowReply->readAll(), QByteArray(R"({"slow":true})"));
}

void TstFakeServer::droppedConnectionGivesNoAnswer_data()
{
    QTest::addColumn<int>("delayMs");

    QTest::newRow("at once") << 0;
    QTest::newRow("after a delay") << 100;
}

void TstFakeServer::droppedConnectionGivesNoAnswer()
{
    QFETCH(int, delayMs);

    ScriptedAnswer drop;
    drop.dropConnection = true;
    drop.delayMs = delayMs;
    // With dropConnection set, this body must not reach the client, which the empty readAll()
    // below confirms.
    drop.body = R"({"never":"sent"})";
    m_server->on("POST", QStringLiteral("/farms/"), drop);
    // Same path with another method: it is used at the end to show that dropping one connection
    // leaves other routes working.
    m_server->onJson("GET", QStringLiteral("/farms/"), 200, "[]");

    QNetworkReply *reply = send("POST", QStringLiteral("/farms/"), R"({"name":"x"})");
    // A closed connection also ends the reply, so finish() returns true and the failure shows in
    // error().
    QVERIFY(finish(reply));
    QCOMPARE(reply->error(), QNetworkReply::RemoteHostClosedError);
    // The attribute is checked directly because statusOf() would turn a missing status into 0.
    // Invalid means that no status line came at all.
    QVERIFY(!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    QVERIFY(reply->readAll().isEmpty());
    // The network stack may send a request again once after a connection
    // closed without an answer; each attempt is logged.
    const int attempts = m_server->count("POST", QStringLiteral("/farms/"));
    QVERIFY2(attempts == 1 || attempts == 2, qPrintable(QString::number(attempts)));

    // The server goes on serving new connections.
    QNetworkReply *next = send("GET", QStringLiteral("/farms/"));
    QVERIFY(finish(next));
    QCOMPARE(statusOf(next), 200);
    QCOMPARE(next->readAll(), QByteArray("[]"));
}

void TstFakeServer::resetForgetsRoutesAndLog()
{
    const QString path = QStringLiteral("/auth/public-config/");
    m_server->onJson("GET", path, 200, R"({"turnstile_site_key":""})");
    // One path gets a queued answer for GET and a handler for POST, so the reset has both kinds of
    // route to forget.
    m_server->setHandler("POST", path, [](const RecordedRequest &) { return ScriptedAnswer(); });
    QNetworkReply *before = send("GET", path);
    QVERIFY(finish(before));
    QCOMPARE(statusOf(before), 200);
    QCOMPARE(m_server->requests().size(), 1);

    m_server->reset();
    QVERIFY(m_server->requests().isEmpty());
    // count() reads zero for a path that was requested just before, so nothing of the old log is
    // left in it.
    QCOMPARE(m_server->count("GET", path), 0);

    // Both methods must now give 404: GET has lost its queue and POST its handler.
    for (const QByteArray &method : {QByteArray("GET"), QByteArray("POST")}) {
        QNetworkReply *after = send(method, path);
        QVERIFY(finish(after));
        QCOMPARE(statusOf(after), 404);
    }
    // The log starts again after the reset: the two refused requests are in it, and the earlier
    // GET is not.
    QCOMPARE(m_server->requests().size(), 2);
}

// Each row lists the pieces to write, the body and path of each request that must be logged, and
// the status lines that must come back. Requests and status lines need not match in number: an
// interim answer adds a line, and a malformed request gets an answer without being logged.
void TstFakeServer::rawHttp_data()
{
    QTest::addColumn<QByteArrayList>("fragments");
    QTest::addColumn<QByteArrayList>("expectedBodies");
    QTest::addColumn<QStringList>("expectedPaths");
    QTest::addColumn<QByteArrayList>("expectedStatusLines");

    const QByteArray ok = "HTTP/1.1 200 OK";
    QTest::newRow("content length")
        << QByteArrayList{"POST /api/v1/echo/ HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n"
                          "Connection: close\r\n\r\nhello"}
        << QByteArrayList{"hello"} << QStringList{QStringLiteral("/echo/")}
        << QByteArrayList{ok};
    // Chunk sizes are hexadecimal: 5 bytes "hello", then 6 bytes " world", then 0 for the end. The
    // extension ";x=1" after the second size must be skipped, and the log holds the joined text
    // without any of the framing.
    QTest::newRow("chunked")
        << QByteArrayList{"POST /api/v1/echo/ HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
                          "Connection: close\r\n\r\n5\r\nhello\r\n6;x=1\r\n world\r\n0\r\n\r\n"}
        << QByteArrayList{"hello world"} << QStringList{QStringLiteral("/echo/")}
        << QByteArrayList{ok};
    // The cuts fall in the path, in a header name, between the last CR and LF of the head, and in
    // the body. The server has to keep what it has until 5 + 6 = 11 body bytes are there.
    QTest::newRow("split over several writes")
        << QByteArrayList{"POST /api/v1/ec", "ho/ HTTP/1.1\r\nHost: h\r\nContent-Le",
                          "ngth: 11\r\nConnection: close\r\n\r", "\nhello", " world"}
        << QByteArrayList{"hello world"} << QStringList{QStringLiteral("/echo/")}
        << QByteArrayList{ok};
    // Three requests arrive in one write. The second one's body ends after exactly 2 bytes, and
    // the next request starts right behind it. Answers must come in the order of the requests, and
    // only the last request asks for the connection to be closed.
    QTest::newRow("pipelined on one connection")
        << QByteArrayList{"GET /api/v1/echo/?n=1 HTTP/1.1\r\nHost: h\r\n\r\n"
                          "POST /api/v1/echo/ HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok"
                          "GET /api/v1/missing/ HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"}
        << QByteArrayList{"", "ok", ""}
        << QStringList{QStringLiteral("/echo/"), QStringLiteral("/echo/"),
                       QStringLiteral("/missing/")}
        << QByteArrayList{ok, ok, "HTTP/1.1 404 Not Found"};
    // There is no Connection header here: in HTTP/1.0 closing after the answer is the default, and
    // the test relies on that close to end.
    QTest::newRow("HTTP/1.0 closes after the answer")
        << QByteArrayList{"GET /api/v1/echo/ HTTP/1.0\r\n\r\n"} << QByteArrayList{""}
        << QStringList{QStringLiteral("/echo/")} << QByteArrayList{ok};
    // One request brings two status lines, the interim 100 and then the final 200, but only one
    // log entry.
    QTest::newRow("expect 100-continue")
        << QByteArrayList{"POST /api/v1/echo/ HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n"
                          "Expect: 100-continue\r\nConnection: close\r\n\r\n",
                          "abc"}
        << QByteArrayList{"abc"} << QStringList{QStringLiteral("/echo/")}
        << QByteArrayList{"HTTP/1.1 100 Continue", ok};
    // "%63" is the letter c, so the path must be decoded before it is matched with the route and
    // logged.
    QTest::newRow("percent-encoded path")
        << QByteArrayList{"GET /api/v1/e%63ho/ HTTP/1.1\r\nConnection: close\r\n\r\n"}
        << QByteArrayList{""} << QStringList{QStringLiteral("/echo/")} << QByteArrayList{ok};
    // In this row and the two after it the request cannot be understood: the server answers 400,
    // logs nothing and closes the connection by itself.
    QTest::newRow("malformed request line")
        << QByteArrayList{"NONSENSE\r\n\r\n"} << QByteArrayList{} << QStringList{}
        << QByteArrayList{"HTTP/1.1 400 Bad Request"};
    // Nothing more is sent after these bytes, so the server has to refuse them without waiting for
    // a proper end of the head.
    QTest::newRow("TLS handshake instead of a request")
        << QByteArrayList{QByteArray::fromHex("160301020001000001fc0303")} << QByteArrayList{}
        << QStringList{} << QByteArrayList{"HTTP/1.1 400 Bad Request"};
    // With a length that is not a number the end of the body is unknown, so the request is refused
    // although its path has a route.
    QTest::newRow("malformed content length")
        << QByteArrayList{"POST /api/v1/echo/ HTTP/1.1\r\nContent-Length: ten\r\n\r\n"}
        << QByteArrayList{} << QStringList{} << QByteArrayList{"HTTP/1.1 400 Bad Request"};
}

void TstFakeServer::rawHttp()
{
    QFETCH(QByteArrayList, fragments);
    QFETCH(QByteArrayList, expectedBodies);
    QFETCH(QStringList, expectedPaths);
    QFETCH(QByteArrayList, expectedStatusLines);

    // Both methods are routed because the rows use both; /missing/ stays without a route for its
    // 404.
    m_server->onJson("GET", QStringLiteral("/echo/"), 200, "{}");
    m_server->onJson("POST", QStringLiteral("/echo/"), 200, "{}");

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server->baseUrl().port());
    QVERIFY(socket.waitForConnected(5000));
    QByteArray received;
    // Connected before the first write, so that answers arriving during the waits below are
    // collected too.
    connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
    qint64 sent = 0;
    for (const QByteArray &fragment : std::as_const(fragments)) {
        socket.write(fragment);
        // Only pushes the bytes out of the socket's buffer. That the server has read them is
        // checked after the next line.
        QVERIFY(socket.waitForBytesWritten(5000));
        // receivedBytes() is a running total, so it is compared with the sum of the fragments. In
        // the split row the first piece has 15 bytes and the second 33, so the test waits for 15
        // and then for 48.
        sent += fragment.size();
        // The server reads each fragment before the next one is sent.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->receivedBytes(), sent, 5000);
    }
    // Every case ends with the server closing the connection.
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
    // Takes whatever is still in the buffer after the close and was not collected by the slot.
    received += socket.readAll();

    // Answers follow each other without separator (a body has no final line
    // break), so the status lines are found by their prefix.
    QByteArrayList statusLines;
    // Searching on from at + 1 passes the match just found. The scripted bodies and the 404 body
    // do not contain the prefix, so each match is a status line.
    for (qsizetype at = received.indexOf("HTTP/1.1 "); at >= 0;
         at = received.indexOf("HTTP/1.1 ", at + 1)) {
        // Cuts the line before its CR LF, which leaves text such as "HTTP/1.1 200 OK" to compare.
        statusLines.append(received.mid(at, received.indexOf("\r\n", at) - at));
    }
    QCOMPARE(statusLines, expectedStatusLines);

    const QList<RecordedRequest> log = m_server->requests();
    // For the malformed rows both lists are empty, so this comparison is the whole check and the
    // loop does not run.
    QCOMPARE(log.size(), expectedPaths.size());
    for (int i = 0; i < log.size(); ++i) {
        QCOMPARE(log.at(i).path, expectedPaths.at(i));
        QCOMPARE(log.at(i).body, expectedBodies.at(i));
    }
}

// Sockets and timers need an event loop but no window, so a core application is enough and the
// test runs without a display. The moc output is included below because the class with Q_OBJECT is
// declared in a .cpp.
QTEST_GUILESS_MAIN(TstFakeServer)

#include "tst_fake_server.moc"
