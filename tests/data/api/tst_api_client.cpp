#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "support/fake_server.h"
#include "support/memory_secure_store.h"
#include "support/run_task.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace bovira;
using namespace bovira::api;
using bovira::test::FakeServer;
using bovira::test::ScriptedAnswer;

namespace {

ScriptedAnswer reply(int status, const QByteArray &body, const QByteArray &type = "application/json")
{
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = body;
    answer.contentType = type;
    return answer;
}

} // namespace

class TestApiClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<test::MemorySecureStore> m_secure;
    std::unique_ptr<TokenStore> m_tokens;
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<ApiClient> m_api;
    int m_authFailures = 0;

    ApiConfig config() const
    {
        ApiConfig c;
        c.baseUrl = m_server->baseUrl();
        c.connectTimeout = std::chrono::milliseconds(2000);
        c.receiveTimeout = std::chrono::milliseconds(2000);
        return c;
    }

    void signIn(const QString &access = QStringLiteral("A1"), const QString &refresh = QStringLiteral("R1"))
    {
        m_secure->values.insert(TokenStore::kAccessKey, access);
        m_secure->values.insert(TokenStore::kRefreshKey, refresh);
        m_secure->values.insert(TokenStore::kUsernameKey, QStringLiteral("ana"));
    }

    TransportError failureOf(QCoro::Task<ApiResponse> task)
    {
        try {
            test::runTask(std::move(task));
        } catch (const TransportError &error) {
            return error;
        }
        return TransportError(TransportError::Kind::Unknown, QStringLiteral("no failure"));
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<QSettings>(m_dir->filePath("prefs.ini"), QSettings::IniFormat);
        m_secure = std::make_unique<test::MemorySecureStore>();
        m_tokens = std::make_unique<TokenStore>(*m_secure, *m_settings);
        m_server = std::make_unique<FakeServer>();
        QVERIFY(m_server->listen());
        m_authFailures = 0;
        m_api = std::make_unique<ApiClient>(*m_tokens, [this] { ++m_authFailures; }, config());
    }

    void cleanup()
    {
        m_api.reset();
        m_server.reset();
        m_tokens.reset();
        m_secure.reset();
        m_settings.reset();
        m_dir.reset();
    }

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
        m_server->setHandler("GET", "/auth/user/", [](const test::RecordedRequest &request) {
            return request.header("Authorization") == "Bearer A2" ? reply(200, R"({"username":"ana"})")
                                                                 : reply(401, R"({"detail":"expired"})");
        });
        m_server->onJson("POST", "/auth/token/refresh/", 200, refreshAnswer);

        const ApiResponse response = test::runTask(m_api->get(QStringLiteral("/auth/user/")));
        QCOMPARE(response.status, 200);
        QCOMPARE(m_server->count("POST", "/auth/token/refresh/"), 1);
        QCOMPARE(m_server->count("GET", "/auth/user/"), 2);
        const auto refresh = m_server->requests().at(1);
        QCOMPARE(refresh.body, QByteArray(R"({"refresh":"R1"})"));
        QVERIFY(refresh.header("Authorization").isEmpty());
        QCOMPARE(m_secure->values.value(TokenStore::kAccessKey), QStringLiteral("A2"));
        QCOMPARE(m_secure->values.value(TokenStore::kRefreshKey), storedRefresh);
        QCOMPARE(m_secure->values.value(TokenStore::kUsernameKey), QStringLiteral("ana"));
        QCOMPARE(m_authFailures, 0);
    }

    void refusalOnAnAuthPathIsNotRefreshed()
    {
        signIn();
        m_server->onJson("POST", "/auth/token/", 401, R"({"detail":"bad"})");
        const TransportError error = failureOf(m_api->post(QStringLiteral("/auth/token/"), Json::object()));
        QCOMPARE(error.status(), std::optional<int>(401));
        QCOMPARE(m_server->count("POST", "/auth/token/refresh/"), 0);
        QCOMPARE(m_authFailures, 0);
    }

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
        slowRefresh.delayMs = 150;
        m_server->on("POST", "/auth/token/refresh/", slowRefresh);

        auto first = m_api->get(QStringLiteral("/farms/"));
        auto second = m_api->get(QStringLiteral("/auth/user/"));
        QCOMPARE(test::runTask(std::move(first)).status, 200);
        QCOMPARE(test::runTask(std::move(second)).status, 200);
        QCOMPARE(m_server->count("POST", "/auth/token/refresh/"), 1);
        QCOMPARE(m_secure->values.value(TokenStore::kAccessKey), QStringLiteral("A2"));
        QCOMPARE(m_authFailures, 0);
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
        slow.delayMs = 600;
        m_server->on("GET", "/slow/", slow);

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

        ApiConfig impatient = config();
        impatient.receiveTimeout = std::chrono::milliseconds(150);
        ApiClient quick(*m_tokens, {}, impatient);
        const TransportError slowError = failureOf(quick.get(QStringLiteral("/slow/")));
        QVERIFY2(slowError.kind() == TransportError::Kind::ReceiveTimeout, qPrintable(slowError.message()));

        const ApiConfig closed = config();
        m_server.reset(); // nothing listens there any more
        ApiClient nowhere(*m_tokens, {}, closed);
        const TransportError refused = failureOf(nowhere.get(QStringLiteral("/farms/")));
        QCOMPARE(refused.kind(), TransportError::Kind::ConnectionError);
        QVERIFY(refused.isNoAnswer());
    }

    void tokenStoreKeepsOwnerAndClearsInOrder()
    {
        test::runTask(m_tokens->saveTokens(QStringLiteral("A"), QStringLiteral("R"), QStringLiteral("ana")));
        QVERIFY(test::runTask(m_tokens->hasSession()));
        test::runTask(m_tokens->saveTokens(QStringLiteral("A2"), QStringLiteral("R2")));
        QCOMPARE(test::runTask(m_tokens->readUsername()), std::optional<QString>("ana"));
        m_tokens->setDataOwner(QStringLiteral("ana"));
        m_tokens->setDataOwner(QString());
        QCOMPARE(m_tokens->readDataOwner(), std::nullopt);
        m_secure->calls.clear();
        test::runTask(m_tokens->clear());
        QCOMPARE(m_secure->calls, QStringList({"remove bovira_access", "remove bovira_refresh", "remove bovira_username"}));
        QVERIFY(!test::runTask(m_tokens->hasSession()));
    }
};

QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
