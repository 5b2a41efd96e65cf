/*
 * Drives the API client against two scripted HTTP servers on this machine and checks both what the
 * caller gets and what travelled over the wire. A typical test stores tokens, scripts answers per
 * method and path, runs one call to its end, then reads the recorded requests, the stored tokens
 * and the count of authentication failures. The client, token store, settings and servers are
 * rebuilt before each test and each data row, so no state passes from one to the next. The second
 * server stands for a foreign origin: a request arriving there means that a token or body left the
 * API's own origin.
 */
#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "support/fake_server.h"
#include "support/memory_secure_store.h"
#include "support/run_task.h"

#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>

using namespace bovira;
using namespace bovira::api;
using bovira::test::FakeServer;
using bovira::test::ScriptedAnswer;

namespace {

// Builds a plain scripted answer. The content type defaults to JSON, so a test of HTML, plain text
// or an answer without a type has to pass its own.
ScriptedAnswer reply(int status, const QByteArray &body, const QByteArray &type = "application/json")
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = body;
    answer.contentType = type;
    return answer;
}

// The location is written into the header as given, so it may be a full address or a bare path
// such as "/api/v1/hop/". Body and content type are empty, leaving the status and the header as
// all that the client can act on.
ScriptedAnswer redirect(int status, const QByteArray &location)
{
    ScriptedAnswer answer = reply(status, "", "");
    answer.headers.append({"Location", location});
    return answer;
}

// The method a call of that kind sends.
QByteArray methodOf(const QString &kind)
{
    // Multipart names a kind of body, not a method, so it needs its own case. The other kinds are
    // the method in small letters: "patch" gives "PATCH".
    if (kind == QLatin1String("multipart"))
        return "POST";
    return kind.toLatin1().toUpper();
}

// The origin of an address as the refusal names it.
QString originOf(const QUrl &url)
{
    // Scheme, host and port remain, so two servers on the same host still give different texts.
    // That matters because the expected message is compared whole.
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// The tests compare the client's message with this text letter by letter, so a change of wording
// in the client has to be made here too. The address shown is the refused target's origin, without
// its path.
QString refusedRedirectMessage(const QUrl &target)
{
    return QStringLiteral("O servidor tentou redirecionar a requisição para outro endereço (%1). "
                          "Por segurança, ela foi cancelada.")
        .arg(originOf(target));
}

// A body of `size` bytes at least: a JSON object with one long text, or
// plain text.
QByteArray bodyOf(const QString &kind, qsizetype size)
{
    // The size counts the filler alone and the wrapping comes on top. With 100, the "json" kind
    // gives 25 bytes of opening, 100 of filler and 2 of closing, 127 in all, so a size equal to a
    // threshold is sure to reach it.
    const QByteArray filler(size, 'x');
    const QByteArray start = "{\"farm_id\":\"F\",\"filler\":\"";
    if (kind == QLatin1String("json"))
        return start + filler + "\"}";
    // The text and the object are left open, so the parser meets the end of the input inside a
    // string.
    if (kind == QLatin1String("broken json"))
        return start + filler;
    if (kind == QLatin1String("deep json")) {
        // Nested far deeper than any answer: the parser's recursion would
        // overflow the stack on it.
        const qsizetype depth = 200000;
        // The brackets balance and a member follows them, so this is well-formed JSON and depth is
        // the one ground for turning it down. The brackets alone take 400,000 bytes, whatever size
        // was asked for.
        return start + filler + "\",\"deep\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + ",\"after\":1}";
    }
    // Any kind not matched above ends up here, so a misspelt kind silently gives HTML.
    return "<html>" + filler + "</html>";
}

} // namespace

// Qt Test runs each private slot as a test, except init(), cleanup() and those ending in "_data",
// which supply the rows. Fixtures are held by pointer so that init() can build them afresh and a
// test can destroy one midway, as those that destroy the client or stop the server do.
class TestApiClient : public QObject
{
    Q_OBJECT

private:
    // Holds the settings file, so the tests read and write no real preferences.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    // Tests write to its values to set up a session and read them back to see what the client
    // stored or removed, without going through the token store.
    std::unique_ptr<test::MemorySecureStore> m_secure;
    std::unique_ptr<TokenStore> m_tokens;
    std::unique_ptr<FakeServer> m_server;
    // A second origin: another port on the same host.
    std::unique_ptr<FakeServer> m_elsewhere;
    // Works on the token store above, so it has to be destroyed before it. Tests that destroy the
    // client leave this null and must not use it afterwards.
    std::unique_ptr<ApiClient> m_api;
    // Raised by the callback given to the client in init(). The tests expect 1 when a refusal
    // could not be cured by a refresh, and 0 for cancelled calls, refused redirects and refusals
    // on sign-in paths.
    int m_authFailures = 0;

    // Reads the address from the running server, so the server must exist and be listening when
    // this is called. A test that stops the server has to take its copy first.
    ApiConfig config() const
    {
        ApiConfig c;
        c.baseUrl = m_server->baseUrl();
        // Two seconds are ample for a local server, yet keep a lost answer from holding up the run
        // for long.
        c.connectTimeout = std::chrono::milliseconds(2000);
        c.receiveTimeout = std::chrono::milliseconds(2000);
        return c;
    }

    // Puts a session straight into the secure store, past the token store's own saving. The
    // defaults A1 and R1 let a test tell the old pair from the A2 and R2 that a refresh hands out.
    // Passing a null text for either one gives a session that lacks that token.
    void signIn(const QString &access = QStringLiteral("A1"), const QString &refresh = QStringLiteral("R1"))
    {
        m_secure->values.insert(TokenStore::kAccessKey, access);
        m_secure->values.insert(TokenStore::kRefreshKey, refresh);
        m_secure->values.insert(TokenStore::kUsernameKey, QStringLiteral("ana"));
    }

    // Runs the task to its end and turns the expected exception into a value that can be compared.
    // An exception of another type is not caught and passes on to the test.
    TransportError failureOf(QCoro::Task<ApiResponse> task)
    {
        try {
            test::runTask(std::move(task));
        } catch (const TransportError &error) {
            return error;
        }
        return TransportError(TransportError::Kind::Unknown, QStringLiteral("no failure"));
    }

    // One call of each kind the client offers; those with a body send one.
    QCoro::Task<ApiResponse> call(const QString &kind, const QString &path)
    {
        // Hands back the client's own task without awaiting it, so the caller can look at the task
        // while it is still pending.
        if (kind == QLatin1String("get"))
            return m_api->get(path);
        if (kind == QLatin1String("post"))
            return m_api->post(path, Json::object({{"password", "segredo"}}));
        if (kind == QLatin1String("patch"))
            return m_api->patch(path, Json::object({{"password", "segredo"}}));
        if (kind == QLatin1String("delete"))
            return m_api->deleteResource(path);
        // Reached for "multipart" and also for any unknown kind. One small file part is enough to
        // give the request a body whose resending can be checked.
        MultipartField photo{QStringLiteral("photo"), QByteArray("JPEG-BYTES"), QStringLiteral("boi.jpg"),
                             QByteArray("image/jpeg")};
        return m_api->postMultipart(path, {photo});
    }

    // An address of the landing page on the origin named by the destination.
    QUrl landingAt(const QString &destination) const
    {
        // Starts from the main server's address, so a destination that matches no case, such as
        // "home", stays at the API's own origin. Each of the other cases changes one part of the
        // origin: the port by taking the second server's address, the host by naming the machine
        // differently, or the scheme.
        QUrl url = m_server->baseUrl();
        if (destination == QLatin1String("other port"))
            url = m_elsewhere->baseUrl();
        else if (destination == QLatin1String("other host"))
            url.setHost(QStringLiteral("localhost"));
        else if (destination == QLatin1String("other scheme"))
            url.setScheme(QStringLiteral("https"));
        // The base address carries the "/api/v1" prefix, which a redirect must include. The
        // servers' routes and recorded paths leave it out, so this address is seen as "/landing/".
        url.setPath(url.path() + QStringLiteral("/landing/"));
        return url;
    }

    // Every request that reached the landing page, on either server.
    int landings() const
    {
        // At the second server every request counts, whatever its path, since none should arrive
        // there. The main server is searched as well because a redirect to another host name keeps
        // its port and could lead back to it.
        int n = m_elsewhere->requests().size();
        for (const test::RecordedRequest &request : m_server->requests()) {
            if (request.path == QLatin1String("/landing/"))
                ++n;
        }
        return n;
    }

private Q_SLOTS:
    // Runs before each test and again before each data row. The order follows the dependencies:
    // the store needs the settings and the secure store, and the client needs the store and a
    // listening server, since config() reads the address with its port.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<QSettings>(m_dir->filePath("prefs.ini"), QSettings::IniFormat);
        m_secure = std::make_unique<test::MemorySecureStore>();
        m_tokens = std::make_unique<TokenStore>(*m_secure, *m_settings);
        m_server = std::make_unique<FakeServer>();
        QVERIFY(m_server->listen());
        m_elsewhere = std::make_unique<FakeServer>();
        QVERIFY(m_elsewhere->listen());
        m_authFailures = 0;
        // The callback captures the fixture and raises its counter, which was set to zero just
        // before, so a test can compare the count directly.
        m_api = std::make_unique<ApiClient>(*m_tokens, [this] { ++m_authFailures; }, config());
    }

    // Takes things down in the reverse order of init(), so that nothing outlives what it refers
    // to: the client goes before the token store, and the store before the settings and secure
    // store. A pointer already emptied by a test is simply skipped.
    void cleanup()
    {
        m_api.reset();
        m_elsewhere.reset();
        m_server.reset();
        m_tokens.reset();
        m_secure.reset();
        m_settings.reset();
        m_dir.reset();
    }

    // Follows one call from end to end: the stored token becomes the bearer header, the JSON value
    // becomes a compact body, and the answer's text is parsed before the caller gets it.
    void requestsCarryTheTokenAndJson()
    {
        signIn();
        m_server->onJson("POST", "/farms/", 201, R"({"id":"f1","ok":true})");
        const ApiResponse response = test::runTask(m_api->post(QStringLiteral("/farms/"), Json::object({{"name", "Boa"}})));
        QCOMPARE(response.status, 201);
        QCOMPARE(response.object()->at("id").get<std::string>(), std::string("f1"));
        const auto request = m_server->requests().first();
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer A1"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.body, QByteArray(R"({"name":"Boa"})"));
    }

    // An empty access token must leave the header out altogether, not send "Bearer " with nothing
    // after it. The same request shows that a query value with colons reaches the server
    // unchanged.
    void emptyTokenSendsNoAuthorization()
    {
        signIn(QString());
        m_server->onJson("GET", "/farms/", 200, "[]");
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("since"), QStringLiteral("2024-01-01T00:00:00Z"));
        test::runTask(m_api->get(QStringLiteral("/farms/"), query));
        const auto request = m_server->requests().first();
        QVERIFY(request.header("Authorization").isEmpty());
        QCOMPARE(request.query.queryItemValue(QStringLiteral("since")), QStringLiteral("2024-01-01T00:00:00Z"));
    }

    // The user path starts with "/auth/" like the others but is an ordinary call that needs a
    // token, so matching on that prefix alone would be wrong. The test of the refresh below relies
    // on this, as it sends its refused call there.
    void authPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("auth");
        QTest::newRow("sign-in") << "/auth/token/" << true;
        QTest::newRow("refresh") << "/auth/token/refresh/" << true;
        QTest::newRow("registration") << "/auth/registration/" << true;
        QTest::newRow("password reset") << "/auth/password/reset/" << true;
        QTest::newRow("public config") << "/auth/public-config/" << true;
        QTest::newRow("resend") << "/auth/resend-confirmation/" << true;
        QTest::newRow("user") << "/auth/user/" << false;
        QTest::newRow("farms") << "/farms/" << false;
    }

    void authPaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, auth);
        QCOMPARE(ApiClient::isAuthPath(path), auth);
    }

    // A refresh answer may leave out the refresh token. The client must then keep R1: storing an
    // empty one would end the session at the next expiry.
    void refusedTokenIsRefreshedAndResent_data()
    {
        QTest::addColumn<QByteArray>("refreshAnswer");
        QTest::addColumn<QString>("storedRefresh");
        QTest::newRow("new pair") << QByteArray(R"({"access":"A2","refresh":"R2"})") << "R2";
        QTest::newRow("access only keeps the old refresh") << QByteArray(R"({"access":"A2"})") << "R1";
    }

    void refusedTokenIsRefreshedAndResent()
    {
        QFETCH(QByteArray, refreshAnswer);
        QFETCH(QString, storedRefresh);
        signIn();
        // Answers by the token it is shown, so the call succeeds only if the resend carries the
        // new A2. A resend with the old A1 would be refused again.
        m_server->setHandler("GET", "/auth/user/", [](const test::RecordedRequest &request) {
            return request.header("Authorization") == "Bearer A2" ? reply(200, R"({"username":"ana"})")
                                                                 : reply(401, R"({"detail":"expired"})");
        });
        m_server->onJson("POST", "/auth/token/refresh/", 200, refreshAnswer);

        const ApiResponse response = test::runTask(m_api->get(QStringLiteral("/auth/user/")));
        QCOMPARE(response.status, 200);
        QCOMPARE(m_server->count("POST", "/auth/token/refresh/"), 1);
        QCOMPARE(m_server->count("GET", "/auth/user/"), 2);
        // The expected order on the wire is the refused call at 0, the refresh at 1 and the resend
        // at 2. The refresh carries R1 in its body and no bearer header, since the access token
        // has just been refused.
        const auto refresh = m_server->requests().at(1);
        QCOMPARE(refresh.body, QByteArray(R"({"refresh":"R1"})"));
        QVERIFY(refresh.header("Authorization").isEmpty());
        QCOMPARE(m_secure->values.value(TokenStore::kAccessKey), QStringLiteral("A2"));
        QCOMPARE(m_secure->values.value(TokenStore::kRefreshKey), storedRefresh);
        QCOMPARE(m_secure->values.value(TokenStore::kUsernameKey), QStringLiteral("ana"));
        QCOMPARE(m_authFailures, 0);
    }

    // A 401 to a sign-in means wrong credentials, not an expired token. The client must pass it on
    // without spending the stored refresh token and without reporting the session as lost, even
    // though a session is stored here.
    void refusalOnAnAuthPathIsNotRefreshed()
    {
        signIn();
        m_server->onJson("POST", "/auth/token/", 401, R"({"detail":"bad"})");
        const TransportError error = failureOf(m_api->post(QStringLiteral("/auth/token/"), Json::object()));
        QCOMPARE(error.status(), std::optional<int>(401));
        QCOMPARE(m_server->count("POST", "/auth/token/refresh/"), 0);
        QCOMPARE(m_authFailures, 0);
    }

    // A rejected refresh ends the session: the tokens, the user name and the active farm go, and
    // the failure is reported once. The data owner stays. The caller gets the original 401 with
    // "expired", not the 400 that answered the refresh.
    void failedRefreshClearsTheTokens()
    {
        signIn();
        m_settings->setValue(TokenStore::kActiveFarmKey, "f1");
        m_tokens->setDataOwner(QStringLiteral("ana"));
        m_server->onJson("GET", "/farms/", 401, R"({"detail":"expired"})");
        m_server->onJson("POST", "/auth/token/refresh/", 400, R"({"detail":"invalid"})");
        const TransportError error = failureOf(m_api->get(QStringLiteral("/farms/")));
        QCOMPARE(error.status(), std::optional<int>(401));
        QCOMPARE(error.response()->object()->at("detail").get<std::string>(), std::string("expired"));
        QVERIFY(m_secure->values.isEmpty());
        QVERIFY(!m_settings->contains(TokenStore::kActiveFarmKey));
        QCOMPARE(m_tokens->readDataOwner(), std::optional<QString>("ana"));
        QCOMPARE(m_authFailures, 1);
    }

    // The resent call is refused too, although the refresh went well. The client stops there
    // instead of refreshing again, and the error carries the first answer.
    void secondRefusalGivesTheFirst()
    {
        signIn();
        m_server->onJson("GET", "/farms/", 401, R"({"detail":"first"})");
        m_server->onJson("GET", "/farms/", 401, R"({"detail":"second"})");
        m_server->onJson("POST", "/auth/token/refresh/", 200, R"({"access":"A2","refresh":"R2"})");
        const TransportError error = failureOf(m_api->get(QStringLiteral("/farms/")));
        QCOMPARE(error.response()->object()->at("detail").get<std::string>(), std::string("first"));
        QCOMPARE(m_server->count("POST", "/auth/token/refresh/"), 1);
    }

    // With no refresh token there is nothing to send, so no refresh reaches the server, yet the
    // lost session is still reported once.
    void withoutRefreshTokenTheRefusalStands()
    {
        signIn(QStringLiteral("A1"), QString());
        m_server->onJson("GET", "/farms/", 401, R"({"detail":"expired"})");
        QCOMPARE(failureOf(m_api->get(QStringLiteral("/farms/"))).status(), std::optional<int>(401));
        QCOMPARE(m_server->count("POST", "/auth/token/refresh/"), 0);
        QCOMPARE(m_authFailures, 1);
    }

    void concurrentRefusalsShareOneRefresh()
    {
        signIn();
        for (const char *path : {"/farms/", "/auth/user/"}) {
            m_server->setHandler("GET", QLatin1String(path), [](const test::RecordedRequest &request) {
                return request.header("Authorization") == "Bearer A2" ? reply(200, "{}")
                                                                     : reply(401, "{}");
            });
        }
        ScriptedAnswer slowRefresh = reply(200, R"({"access":"A2","refresh":"R2"})");
        // The delay holds the refresh open long enough for the other call's refusal to arrive
        // meanwhile. Without it, the first refresh could be over before the second refusal, and
        // sharing would not be put to the test.
        slowRefresh.delayMs = 150;
        m_server->on("POST", "/auth/token/refresh/", slowRefresh);

        // A QCoro task starts running when it is created, so both requests are under way before
        // either is waited for. Two refreshes here would mean that R1 was sent twice.
        auto first = m_api->get(QStringLiteral("/farms/"));
        auto second = m_api->get(QStringLiteral("/auth/user/"));
        QCOMPARE(test::runTask(std::move(first)).status, 200);
        QCOMPARE(test::runTask(std::move(second)).status, 200);
        QCOMPARE(m_server->count("POST", "/auth/token/refresh/"), 1);
        QCOMPARE(m_secure->values.value(TokenStore::kAccessKey), QStringLiteral("A2"));
        QCOMPARE(m_authFailures, 0);
    }

    // Closing the client (or destroying it, which closes it) ends the
    // requests still waiting for an answer at once, as cancelled: their
    // tasks do not stay suspended on replies that go with the client. A
    // refresh cut short that way is no refusal: the tokens stay.
    void closingEndsWaitingRequests_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("whileRefreshing");
        QTest::addColumn<bool>("destroy");
        QTest::newRow("get, closed") << "get" << false << false;
        QTest::newRow("post, closed") << "post" << false << false;
        QTest::newRow("multipart, closed") << "multipart" << false << false;
        QTest::newRow("get, destroyed") << "get" << false << true;
        QTest::newRow("patch, destroyed") << "patch" << false << true;
        QTest::newRow("get waiting for its refresh, closed") << "get" << true << false;
        QTest::newRow("get waiting for its refresh, destroyed") << "get" << true << true;
    }

    void closingEndsWaitingRequests()
    {
        QFETCH(QString, kind);
        QFETCH(bool, whileRefreshing);
        QFETCH(bool, destroy);
        signIn();
        // The answer is due after 60 seconds, far beyond the client's receive time-out of 2
        // seconds, so only closing can end the call promptly. Its body is a valid token pair
        // because it also serves as the refresh answer in some rows.
        ScriptedAnswer never = reply(200, R"({"access":"A2","refresh":"R2"})");
        never.delayMs = 60000;
        QByteArray waitedMethod = methodOf(kind);
        QString waitedPath = QStringLiteral("/slow/");
        // Here the call itself is refused at once and the slow answer moves to the refresh, so the
        // client is closed while the caller waits for a request it did not make itself.
        if (whileRefreshing) {
            m_server->onJson(methodOf(kind), QStringLiteral("/slow/"), 401, R"({"detail":"expired"})");
            waitedMethod = "POST";
            waitedPath = QStringLiteral("/auth/token/refresh/");
        }
        m_server->on(waitedMethod, waitedPath, never);

        QCoro::Task<ApiResponse> waiting = call(kind, QStringLiteral("/slow/"));
        // Waits until the server has received the request. Closing sooner could cancel a call that
        // had not yet been sent, which is a different case.
        QTRY_COMPARE(m_server->count(waitedMethod, waitedPath), 1);
        QVERIFY(!waiting.isReady());

        if (destroy)
            m_api.reset();
        else
            m_api->close();
        // Ended inside close(), without another turn of the event loop.
        QVERIFY(waiting.isReady());
        const TransportError cancelled = failureOf(std::move(waiting));
        QCOMPARE(cancelled.kind(), TransportError::Kind::Cancelled);
        QCOMPARE(cancelled.message(), QStringLiteral("A requisição foi cancelada."));
        QCOMPARE(m_authFailures, 0);
        QCOMPARE(m_secure->values.value(TokenStore::kAccessKey), QStringLiteral("A1"));
        QCOMPARE(m_secure->values.value(TokenStore::kRefreshKey), QStringLiteral("R1"));
        // After destruction there is no client left to ask, and the checks below would use a null
        // pointer.
        if (destroy)
            return;

        // A closed client sends nothing more.
        QVERIFY(m_api->isClosed());
        // Counted before the late call, then compared after a short wait that gives a stray
        // request time to arrive. The call must already be finished when it returns, without a
        // turn of the event loop.
        const qsizetype received = m_server->requests().size();
        QCoro::Task<ApiResponse> later = call(kind, QStringLiteral("/farms/"));
        QVERIFY(later.isReady());
        QCOMPARE(failureOf(std::move(later)).kind(), TransportError::Kind::Cancelled);
        QTest::qWait(50);
        QCOMPARE(m_server->requests().size(), received);
    }

    // Crosses each kind of body with a small and a large size, since both ways of decoding must
    // give the same result. The rows with status 500 show that a refusal's body takes the same
    // route as a successful one.
    void largeAnswersAreDecodedOnAWorker_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("large");
        for (const bool large : {false, true}) {
            const char *size = large ? "large" : "small";
            QTest::addRow("%s json", size) << "json" << 200 << large;
            QTest::addRow("%s broken json", size) << "broken json" << 200 << large;
            QTest::addRow("%s json nested too deep", size) << "deep json" << 200 << large;
            QTest::addRow("%s html", size) << "html" << 200 << large;
            QTest::addRow("%s json with 500", size) << "json" << 500 << large;
        }
    }

    void largeAnswersAreDecodedOnAWorker()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(bool, large);
        signIn();
        std::atomic<int> onWorker = 0;
        std::atomic<int> elsewhere = 0;
        QThread *const mainThread = QThread::currentThread();
        // Wraps the real decoder to note which thread it runs on. The counters are atomic because
        // a worker raises them while the test's thread reads them. Small bodies must not pass
        // through here at all, so both counters stay at 0 for them.
        m_api->setLargeBodyDecoder([&](const QByteArray &body) {
            ++(QThread::currentThread() == mainThread ? elsewhere : onWorker);
            return ApiClient::decodeBody(body);
        });
        const QByteArray body = bodyOf(kind, large ? ApiClient::kWorkerDecodeBytes : 100);
        m_server->on("GET", "/big/", reply(status, body, kind == QLatin1String("html") ? "text/html" : "application/json"));

        std::optional<ApiResponse> response;
        // A 500 reaches the caller as an exception, so the response is taken from the error. From
        // here on both cases are checked alike.
        if (status == 200) {
            response = test::runTask(m_api->get(QStringLiteral("/big/")));
        } else {
            const TransportError error = failureOf(m_api->get(QStringLiteral("/big/")));
            QCOMPARE(error.kind(), TransportError::Kind::BadResponse);
            QCOMPARE(error.status(), std::optional<int>(status));
            response = error.response();
        }
        QVERIFY(response);
        QCOMPARE(response->raw, body);
        // Of the four kinds, only "json" may give a parsed value. The others must still deliver
        // their raw bytes, with the missing value as the sign that parsing failed.
        QCOMPARE(bool(response->json), kind == QLatin1String("json"));
        if (response->json)
            QCOMPARE(qsizetype(response->json->at("filler").get<std::string>().size()),
                     large ? ApiClient::kWorkerDecodeBytes : 100);
        // Uses the body's real length, not the row's size flag, because the deeply nested body is
        // over 400,000 bytes even in its small row.
        QCOMPARE(onWorker.load(), body.size() >= ApiClient::kWorkerDecodeBytes ? 1 : 0);
        QCOMPARE(elsewhere.load(), 0);
    }

    // An answer of several megabytes (taken a piece at a time, so that the
    // interface thread never copies it all at once) arrives whole, byte for
    // byte, a refusal's too.
    void answersOfManyPiecesArriveWhole_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("taken") << 200;
        QTest::newRow("refused") << 500;
    }

    void answersOfManyPiecesArriveWhole()
    {
        QFETCH(int, status);
        signIn();
        // Counting upwards gives text that does not repeat, so a piece lost, doubled or put in the
        // wrong place changes the bytes even where the length still fits. The loop stops at
        // 3,149,061 bytes or a few more, an uneven size that is no whole number of megabytes.
        QByteArray body;
        body.reserve(3 * 1024 * 1024 + 4000);
        for (int i = 0; body.size() < 3 * 1024 * 1024 + 3333; ++i)
            body.append(QByteArray::number(i)).append(i % 7 == 0 ? '\n' : ' ');
        m_server->on("GET", "/big/", reply(status, body, "text/plain"));
        std::optional<ApiResponse> response;
        if (status == 200) {
            response = test::runTask(m_api->get(QStringLiteral("/big/")));
        } else {
            response = failureOf(m_api->get(QStringLiteral("/big/"))).response();
        }
        QVERIFY(response);
        QCOMPARE(response->status, status);
        QCOMPARE(response->raw.size(), body.size());
        QVERIFY(response->raw == body);
    }

    void closingEndsRequestsWaitingForTheirDecoding_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("closed") << false;
        QTest::newRow("destroyed") << true;
    }

    void closingEndsRequestsWaitingForTheirDecoding()
    {
        QFETCH(bool, destroy);
        signIn();
        // The first semaphore tells the test that decoding has begun, and the second holds the
        // worker there until the test lets it go. Together they fix the moment of closing without
        // relying on timing.
        QSemaphore entered;
        QSemaphore release;
        m_api->setLargeBodyDecoder([&](const QByteArray &body) {
            entered.release();
            release.acquire();
            return ApiClient::decodeBody(body);
        });
        m_server->on("GET", "/big/", reply(200, bodyOf("json", ApiClient::kWorkerDecodeBytes)));

        QCoro::Task<ApiResponse> waiting = m_api->get(QStringLiteral("/big/"));
        QTRY_VERIFY(entered.available() == 1);
        QVERIFY(!waiting.isReady());
        if (destroy)
            m_api.reset();
        else
            m_api->close();
        // Ended inside close(), while the worker still decodes.
        QVERIFY(waiting.isReady());
        QCOMPARE(failureOf(std::move(waiting)).kind(), TransportError::Kind::Cancelled);
        // The worker must be let go and waited for before this function returns, since the decoder
        // uses the two semaphores and they live on this stack. Handling events afterwards lets a
        // late result reach this thread while the client is already closed or gone.
        release.release();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    // Two addresses share an origin when scheme, host and port all agree, with the port filled in
    // from the scheme when unwritten: https without a port equals port 443. A target without a
    // host counts as foreign, so a relative redirect has to be resolved against the request's
    // address before this check.
    void sameOrigin_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("same");
        const QString api = QStringLiteral("https://api.bovira.example/api/v1");
        const QString local = QStringLiteral("http://127.0.0.1:8765/api/v1");
        QTest::newRow("other path") << api << "https://api.bovira.example/media/1/" << true;
        QTest::newRow("default port written") << api << "https://api.bovira.example:443/api/v1/x/" << true;
        QTest::newRow("host in capitals") << api << "https://API.Bovira.Example/api/v1/x/" << true;
        QTest::newRow("https to http") << api << "http://api.bovira.example/api/v1/x/" << false;
        QTest::newRow("other port") << api << "https://api.bovira.example:8443/api/v1/x/" << false;
        QTest::newRow("other host") << api << "https://cdn.bovira.example/api/v1/x/" << false;
        QTest::newRow("host as a prefix") << api << "https://api.bovira.example.evil.test/api/v1/x/" << false;
        // Everything before the "@" is user information, so the real host is the part after it. A
        // comparison of the text's beginning would be misled here and in the row before.
        QTest::newRow("host as user name") << api << "https://api.bovira.example@evil.test/api/v1/x/" << false;
        QTest::newRow("other protocol") << api << "ftp://api.bovira.example/api/v1/x/" << false;
        QTest::newRow("no host") << api << "/api/v1/x/" << false;
        QTest::newRow("loopback, same port") << local << "http://127.0.0.1:8765/x/" << true;
        QTest::newRow("loopback, http to https") << local << "https://127.0.0.1:8765/x/" << false;
        QTest::newRow("loopback, other port") << local << "http://127.0.0.1:8766/api/v1/x/" << false;
        QTest::newRow("loopback by name") << local << "http://localhost:8765/api/v1/x/" << false;
    }

    void sameOrigin()
    {
        QFETCH(QString, base);
        QFETCH(QString, target);
        QFETCH(bool, same);
        QCOMPARE(ApiClient::isSameOrigin(QUrl(base), QUrl(target)), same);
    }

    // Covers each kind of call and each way of leaving the origin. The last row stays home for one
    // hop and leaves on the second, so checking just the first redirect would not be enough.
    void redirectToAnotherOriginIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("firstHopStaysHome");
        QTest::newRow("302 GET, other port") << "get" << 302 << "other port" << false;
        QTest::newRow("307 POST, other port") << "post" << 307 << "other port" << false;
        QTest::newRow("308 PATCH, other port") << "patch" << 308 << "other port" << false;
        QTest::newRow("307 DELETE, other port") << "delete" << 307 << "other port" << false;
        QTest::newRow("307 multipart, other port") << "multipart" << 307 << "other port" << false;
        QTest::newRow("302 POST, other host") << "post" << 302 << "other host" << false;
        QTest::newRow("308 GET, other scheme") << "get" << 308 << "other scheme" << false;
        QTest::newRow("307 POST, second hop leaves") << "post" << 307 << "other port" << true;
    }

    void redirectToAnotherOriginIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, destination);
        QFETCH(bool, firstHopStaysHome);
        signIn();
        const QByteArray method = methodOf(kind);
        const QUrl target = landingAt(destination);
        if (firstHopStaysHome) {
            m_server->on(method, "/moved/", redirect(status, "/api/v1/hop/"));
            m_server->on(method, "/hop/", redirect(status, target.toEncoded()));
        } else {
            m_server->on(method, "/moved/", redirect(status, target.toEncoded()));
        }
        // Both servers would answer the landing page with success for any of these methods. A
        // redirect followed by mistake would therefore show up as a finished call and a counted
        // landing, not as some other failure.
        for (const char *anyMethod : {"GET", "POST", "PATCH", "DELETE"}) {
            m_server->onJson(anyMethod, "/landing/", 200, "{}");
            m_elsewhere->onJson(anyMethod, "/landing/", 200, "{}");
        }

        const TransportError error = failureOf(call(kind, QStringLiteral("/moved/")));
        QCOMPARE(error.kind(), TransportError::Kind::RefusedRedirect);
        QCOMPARE(error.message(), refusedRedirectMessage(target));
        // The server did answer, so this must not pass for a lost connection. Nor is it a refusal
        // of the session: below, the access token is still stored and no authentication failure is
        // reported.
        QVERIFY(!error.isNoAnswer());
        // Neither the token nor the body went anywhere but the API's own origin.
        QCOMPARE(landings(), 0);
        QCOMPARE(m_server->count(method, "/hop/") > 0, firstHopStaysHome);
        QCOMPARE(m_server->requests().first().header("Authorization"), QByteArray("Bearer A1"));
        QCOMPARE(m_authFailures, 0);
        QCOMPARE(m_secure->values.value(TokenStore::kAccessKey), QStringLiteral("A1"));
    }

    void refreshAndResendStayAtTheOrigin_data()
    {
        QTest::addColumn<bool>("refreshRedirected");
        QTest::newRow("refresh redirected") << true;
        QTest::newRow("resend redirected") << false;
    }

    // The client also sends requests of its own after a 401, and these must obey the same rule. If
    // the refresh is redirected, it counts as failed and the session is cleared. If the resend is
    // redirected, the refresh has already succeeded, so A2 stays stored and nothing is reported.
    void refreshAndResendStayAtTheOrigin()
    {
        QFETCH(bool, refreshRedirected);
        signIn();
        const QByteArray elsewhere = m_elsewhere->baseUrl().toEncoded() + "/landing/";
        m_server->setHandler("GET", "/farms/", [elsewhere](const test::RecordedRequest &request) {
            return request.header("Authorization") == "Bearer A2" ? redirect(302, elsewhere)
                                                                 : reply(401, R"({"detail":"expired"})");
        });
        if (refreshRedirected)
            m_server->on("POST", "/auth/token/refresh/", redirect(307, elsewhere));
        else
            m_server->onJson("POST", "/auth/token/refresh/", 200, R"({"access":"A2","refresh":"R2"})");
        m_elsewhere->onJson("GET", "/landing/", 200, "{}");
        // A followed refresh would find a well-formed pair here, and X would turn up as the stored
        // access token.
        m_elsewhere->onJson("POST", "/landing/", 200, R"({"access":"X","refresh":"Y"})");

        // The refusal that started it all is what the caller gets.
        const TransportError error = failureOf(m_api->get(QStringLiteral("/farms/")));
        QCOMPARE(error.status(), std::optional<int>(401));
        QVERIFY(m_elsewhere->requests().isEmpty());
        QCOMPARE(m_server->count("POST", "/auth/token/refresh/"), 1);
        QCOMPARE(m_server->count("GET", "/farms/") > 1, !refreshRedirected);
        QCOMPARE(m_authFailures, refreshRedirected ? 1 : 0);
        QCOMPARE(m_secure->values.value(TokenStore::kAccessKey), refreshRedirected ? QString() : QStringLiteral("A2"));
    }

    // Status 307 and 308 require the same method and body at the new address, while a 302 to a GET
    // remains a GET. Rows without a body, DELETE among them, make no claim about resending one.
    void sameOriginRedirectIsFollowed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<QByteArray>("landingMethod");
        QTest::addColumn<bool>("bodyResent");
        QTest::newRow("302 GET") << "get" << 302 << false << QByteArray("GET") << false;
        QTest::newRow("302 GET, relative address") << "get" << 302 << true << QByteArray("GET") << false;
        QTest::newRow("307 POST") << "post" << 307 << false << QByteArray("POST") << true;
        QTest::newRow("308 PATCH") << "patch" << 308 << true << QByteArray("PATCH") << true;
        QTest::newRow("307 DELETE") << "delete" << 307 << false << QByteArray("DELETE") << false;
        QTest::newRow("307 multipart") << "multipart" << 307 << false << QByteArray("POST") << true;
    }

    void sameOriginRedirectIsFollowed()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(bool, relative);
        QFETCH(QByteArray, landingMethod);
        QFETCH(bool, bodyResent);
        signIn();
        const QByteArray location = relative ? QByteArray("/api/v1/landing/") : landingAt("home").toEncoded();
        m_server->on(methodOf(kind), "/moved/", redirect(status, location));
        m_server->onJson(landingMethod, "/landing/", 200, R"({"landed":true})");

        const ApiResponse response = test::runTask(call(kind, QStringLiteral("/moved/")));
        QCOMPARE(response.status, 200);
        QCOMPARE(response.object()->at("landed").get<bool>(), true);
        // (Qt may send a GET or DELETE to the first address twice when it
        // follows a redirect; only the landing is counted.)
        QCOMPARE(landings(), 1);
        const test::RecordedRequest first = m_server->requests().first();
        const test::RecordedRequest landed = m_server->requests().last();
        QCOMPARE(first.path, QStringLiteral("/moved/"));
        QCOMPARE(landed.path, QStringLiteral("/landing/"));
        QCOMPARE(landed.method, landingMethod);
        QCOMPARE(landed.header("Authorization"), QByteArray("Bearer A1"));
        // The whole body is compared with the one first sent. For multipart this includes the
        // boundary lines, so the body has to be repeated as it was and not built anew.
        if (bodyResent) {
            QVERIFY(!landed.body.isEmpty());
            QCOMPARE(landed.body, first.body);
        }
        QVERIFY(m_elsewhere->requests().isEmpty());
    }

    void answersAndTransportFailures()
    {
        signIn();
        m_server->on("GET", "/html/", reply(500, "<html>boom</html>", "text/html"));
        m_server->on("GET", "/empty/", reply(200, "", ""));
        m_server->on("GET", "/text/", reply(200, "not json", "text/plain"));
        ScriptedAnswer dropped = reply(200, "");
        dropped.dropConnection = true;
        m_server->on("GET", "/drop/", dropped);
        ScriptedAnswer slow = reply(200, "{}");
        slow.held = true; // never answered: only the time-out ends the request
        m_server->on("GET", "/slow/", slow);

        // An error status with a body that is no JSON is still an answer: the error keeps the
        // response, just without a parsed value.
        const TransportError html = failureOf(m_api->get(QStringLiteral("/html/")));
        QCOMPARE(html.kind(), TransportError::Kind::BadResponse);
        QCOMPARE(html.status(), std::optional<int>(500));
        QVERIFY(!html.response()->json);
        QVERIFY(!html.isNoAnswer());

        QVERIFY(!test::runTask(m_api->get(QStringLiteral("/empty/"))).json);
        const ApiResponse text = test::runTask(m_api->get(QStringLiteral("/text/")));
        QVERIFY(!text.json);
        QCOMPARE(text.raw, QByteArray("not json"));

        const TransportError drop = failureOf(m_api->get(QStringLiteral("/drop/")));
        QCOMPARE(drop.kind(), TransportError::Kind::ConnectionError);
        QVERIFY(drop.isNoAnswer());

        // Time-outs are given at construction, so this case needs a client of its own. With 150
        // milliseconds the wait is short, while the fixture's client keeps its 2 seconds.
        ApiConfig impatient = config();
        impatient.receiveTimeout = std::chrono::milliseconds(150);
        ApiClient quick(*m_tokens, {}, impatient);
        const TransportError slowError = failureOf(quick.get(QStringLiteral("/slow/")));
        QVERIFY2(slowError.kind() == TransportError::Kind::ReceiveTimeout, qPrintable(slowError.message()));

        // The address is read while the server still exists, since config() uses it. After the
        // reset the port is closed and the connection itself fails.
        const ApiConfig closed = config();
        m_server.reset(); // nothing listens there any more
        ApiClient nowhere(*m_tokens, {}, closed);
        const TransportError refused = failureOf(nowhere.get(QStringLiteral("/farms/")));
        QCOMPARE(refused.kind(), TransportError::Kind::ConnectionError);
        QVERIFY(refused.isNoAnswer());
    }

    // A connection that ends before the length its answer stated is a
    // broken connection, whatever status came first, and however soon after
    // the last byte the server closes; a whole answer is taken as it is.
    // (Qt 6.4 alone sees a chunked answer's framing, and ends one cut at a
    // chunk's end now with an error, now as if whole: no row here.)
    void answersCutShort_data()
    {
        // Holds the exact bytes the server sends, status line and headers included, so a row can
        // state a length that its body does not keep.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("closeAfterMs");
        QTest::addColumn<QByteArray>("whole"); // empty: the request fails

        const QByteArray json = R"({"id":1})";
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        // A chunk is its length in hexadecimal, a line break, the data and another line break. The
        // JSON text has 8 bytes, so this reads "8", then the text. A chunk of length 0 ends the
        // answer in both uses below.
        const QByteArray chunk = QByteArray::number(json.size(), 16) + "\r\n" + json + "\r\n";
        const QByteArray chunked = head + "Transfer-Encoding: chunked\r\n\r\n" + chunk + "0\r\n\r\n";
        // Chunked framing takes precedence over a stated length, so this answer is whole after 8
        // bytes. A check against the stated billion would wrongly call it cut short.
        const QByteArray chunkedWithLength =
            head + "Content-Length: 1000000000\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + "0\r\n\r\n";
        for (const int pause : {0, 50}) {
            const auto name = [pause](const char *what) {
                return QByteArray(QByteArray(what) + (pause ? ", closed later" : ", closed at once"));
            };
            QTest::newRow(name("half the text").constData()) << head + "Content-Length: 40\r\n\r\n" + json.left(4) << pause
                                                 << QByteArray();
            // The body parses as valid JSON, yet 8 bytes came where 40 were promised. The length
            // decides, not whether the text can be read.
            QTest::newRow(name("a whole JSON text short of the length").constData())
                << head + "Content-Length: 40\r\n\r\n" + json << pause << QByteArray();
            QTest::newRow(name("headers alone").constData()) << head + "Content-Length: 40\r\n\r\n" << pause << QByteArray();
            QTest::newRow(name("a refusal cut short").constData())
                << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 40\r\n\r\n{\"detail\":") << pause
                << QByteArray();
            QTest::newRow(name("whole").constData()) << head + "Content-Length: 8\r\n\r\n" + json << pause << json;
            QTest::newRow(name("chunked, whole").constData()) << chunked << pause << json;
            QTest::newRow(name("chunked with a length, whole").constData()) << chunkedWithLength << pause << json;
        }
        // Without a length or chunks, the close itself marks the end of the body, so here an early
        // close cannot be told from a proper end and the answer is taken.
        QTest::newRow("no length, ended by the close") << head + "Connection: close\r\n\r\n" + json << 0 << json;
    }

    void answersCutShort()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, closeAfterMs);
        QFETCH(QByteArray, whole);
        signIn();
        ScriptedAnswer cut;
        cut.rawAnswer = answer;
        cut.closeAfterMs = closeAfterMs;
        m_server->on("GET", "/farms/", cut);

        // For a cut answer no response may be attached, so a caller cannot mistake part of one for
        // the server's word. This holds for the 400 row as well: it must come out as a connection
        // error, not as a refusal.
        if (whole.isEmpty()) {
            const TransportError error = failureOf(m_api->get(QStringLiteral("/farms/")));
            QVERIFY2(error.kind() == TransportError::Kind::ConnectionError, qPrintable(error.message()));
            QVERIFY(error.isNoAnswer());
            QVERIFY(!error.response());
        } else {
            const ApiResponse response = test::runTask(m_api->get(QStringLiteral("/farms/")));
            QCOMPARE(response.status, 200);
            QCOMPARE(response.raw, whole);
            QVERIFY(response.json);
        }
    }

    void tokenStoreKeepsOwnerAndClearsInOrder()
    {
        test::runTask(m_tokens->saveTokens(QStringLiteral("A"), QStringLiteral("R"), QStringLiteral("ana")));
        QVERIFY(test::runTask(m_tokens->hasSession()));
        // Saving a pair without a user name, as after a refresh, must leave the stored name alone.
        test::runTask(m_tokens->saveTokens(QStringLiteral("A2"), QStringLiteral("R2")));
        QCOMPARE(test::runTask(m_tokens->readUsername()), std::optional<QString>("ana"));
        m_tokens->setDataOwner(QStringLiteral("ana"));
        // A null owner removes the entry, so reading gives no value instead of an empty text.
        m_tokens->setDataOwner(QString());
        QCOMPARE(m_tokens->readDataOwner(), std::nullopt);
        // The log is emptied first so that the comparison sees the removals made by clear() alone.
        // It checks their order too: access token, refresh token, then user name.
        m_secure->calls.clear();
        test::runTask(m_tokens->clear());
        QCOMPARE(m_secure->calls, QStringList({"remove bovira_access", "remove bovira_refresh", "remove bovira_username"}));
        QVERIFY(!test::runTask(m_tokens->hasSession()));
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop that network replies
// need, without a display. The generated file is included below it because the class with Q_OBJECT
// is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
