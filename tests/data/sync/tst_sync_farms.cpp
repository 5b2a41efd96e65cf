/*
 * Feeds scripted server answers to the farm list sync and checks what is left in the local
 * database afterwards. A test seeds farms, sets the answer for the list request, runs
 * bootstrapFarms() to its end and compares both the returned rows and the stored ones. The value
 * readers and the error texts are tested without a request, on JSON and errors built in place. Qt
 * Test runs init() and cleanup() around each test and each data row, so no seeded row reaches the
 * next case.
 */
#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "data/db/local_database.h"
#include "data/sync/pull_values.h"
#include "data/sync/sync_repository.h"
#include "support/fake_server.h"
#include "support/server_fixture.h"
#include "support/memory_secure_store.h"
#include "support/recording_sleeper.h"
#include "support/run_task.h"
#include "support/temp_data_root.h"

#include <QDir>
#include <QSettings>
#include <QTest>

#include <cmath>
#include <limits>

#include <memory>

using namespace bovira;
using namespace bovira::sync;

namespace {

// Builds the error a bad response would raise. The decoded JSON is attached only when the body
// parses, so "<html/>" or an empty body leaves an error with a status and raw bytes alone.
api::TransportError failureWith(int status, const QByteArray &body)
{
    api::ApiResponse response;
    response.status = status;
    response.raw = body;
    // With exceptions switched off, a broken body comes back as a discarded value instead of
    // throwing out of the helper.
    Json decoded = Json::parse(body.toStdString(), nullptr, false);
    if (!decoded.is_discarded())
        response.json = decoded;
    return api::TransportError(api::TransportError::Kind::BadResponse, QStringLiteral("HTTP %1").arg(status), response);
}

// Keeps the order of the list, so comparing the ids also checks how the farms were sorted.
QStringList idsOf(const QList<db::FarmRow> &farms)
{
    QStringList ids;
    for (const db::FarmRow &farm : farms)
        ids << farm.id;
    return ids;
}

} // namespace

class TestSyncFarms : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::ServerFixture> m_fx;
    std::shared_ptr<SyncRepository> m_sync;

    // Gives each farm one animal, "gone" getting "gone-c", so that a test can tell a farm updated
    // in place from one removed together with its cattle.
    void addLocalFarm(const QString &id, const QString &name)
    {
        m_fx->db->upsertFarm(db::FarmsCompanion{.id = id, .name = name});
        m_fx->db->upsertCattle(db::CattleCompanion{.id = id + "-c", .farmId = id, .uid = "1"});
    }

    QString bootstrapFailure()
    {
        return test::failureOf<SyncException>(m_sync->bootstrapFarms());
    }

private Q_SLOTS:
    void init()
    {
        m_fx = std::make_unique<test::ServerFixture>();
        // A failed check here makes Qt Test skip the test itself, which would otherwise use a
        // fixture that isn't ready.
        QVERIFY(m_fx->ready());
        m_sync = std::make_shared<SyncRepository>(m_fx->api, m_fx->db);
    }

    void cleanup()
    {
        // The repository was built on the fixture's client and database, so it is let go first.
        m_sync.reset();
        m_fx.reset();
    }

    void pullNumbers_data()
    {
        // The value is a raw JSON token: text rows bring their own quotes, which tells the text
        // "12,5" from the number 12.5.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<double>("expected"); // NaN: none
        QTest::addColumn<bool>("fails");
        const double none = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("number") << QByteArray("12.5") << 12.5 << false;
        QTest::newRow("decimal comma") << QByteArray(R"("12,5")") << 12.5 << false;
        QTest::newRow("blanks and exponent") << QByteArray(R"(" -1.5e2 ")") << -150.0 << false;
        // Empty text means no value, as null does, while a word that is no number raises an error.
        QTest::newRow("empty text") << QByteArray(R"("")") << none << false;
        QTest::newRow("null") << QByteArray("null") << none << false;
        QTest::newRow("word") << QByteArray(R"("abc")") << none << true;
        QTest::newRow("boolean") << QByteArray("true") << none << true;
    }

    void pullNumbers()
    {
        QFETCH(QByteArray, value);
        QFETCH(double, expected);
        QFETCH(bool, fails);
        // The token goes in unquoted after the key, so the decimal comma row gives
        // {"area_ha":"12,5"}.
        const Json object = Json::parse("{\"area_ha\":" + value.toStdString() + "}");
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(SyncException, pull::number(object, "area_ha"));
            return;
        }
        const std::optional<double> read = pull::number(object, "area_ha");
        // NaN is unequal even to itself, so the marker for "none" has to be tested with isnan()
        // and not compared.
        QCOMPARE(read.has_value(), !std::isnan(expected));
        if (read)
            QCOMPARE(*read, expected);
    }

    void pullOtherValues()
    {
        const Json row = Json::parse(R"json({"id":7,"empty":"","flag_text":"true","flag_false":false,"flag_null":null,
                                         "yes":true,"count":3.9,"count_text":"3","huge":18446744073709551615,"largest":9223372036854775807,"geo_text":"POINT (1 2)",
                                         "geo_object":{"type":"Point","coordinates":[1,2]},"basic":"20240102T030405,5Z",
                                         "bad_date":"ontem","list":[{"a":1},2,"x",{"b":2}],"not_list":{"a":1}})json");
        QCOMPARE(pull::rowId(row), std::optional<QString>("7"));
        QCOMPARE(pull::rowId(row, "empty"), std::nullopt);
        QCOMPARE(pull::text(row, "missing", QStringLiteral("#4CAF50")), QStringLiteral("#4CAF50"));
        QCOMPARE(pull::text(row, "yes"), QStringLiteral("true"));
        QCOMPARE(pull::textOrNull(row, "flag_null"), std::nullopt);
        // The two flag readers differ in what they do with anything that is no boolean: here null
        // and the text "true" both give true, while flagTrueOnlyIfTrue gives false for the same
        // text.
        QCOMPARE(pull::flagTrueUnlessFalse(row, "flag_false"), false);
        QCOMPARE(pull::flagTrueUnlessFalse(row, "flag_null"), true);
        QCOMPARE(pull::flagTrueUnlessFalse(row, "flag_text"), true);
        QCOMPARE(pull::flagTrueOnlyIfTrue(row, "flag_text"), false);
        QCOMPARE(pull::flagTrueOnlyIfTrue(row, "yes"), true);
        // The fraction is cut off, not rounded: 3.9 gives 3. Numbers written as text are refused
        // further down, although pull::number takes them.
        QCOMPARE(pull::integer(row, "count"), std::optional<qint64>(3));
        QCOMPARE(pull::integer(row, "missing", 9), qint64(9));
        QVERIFY_THROWS_EXCEPTION(SyncException, pull::integer(row, "count_text"));
        // 18446744073709551615 is 2^64 - 1, twice what a qint64 holds; it must fail rather than
        // wrap round to -1.
        QVERIFY_THROWS_EXCEPTION(SyncException, pull::integer(row, "huge"));
        // The largest qint64 has to pass exactly. A range check made in double would see it as
        // 2^63 and refuse it.
        QCOMPARE(pull::integer(row, "largest"), std::optional<qint64>(std::numeric_limits<qint64>::max()));
        QCOMPARE(pull::geometry(row, "geo_text"), std::optional<QString>("POINT (1 2)"));
        QCOMPARE(pull::geometry(row, "geo_object"), std::optional<QString>(R"({"type":"Point","coordinates":[1,2]})"));
        // ISO basic format with a decimal comma: ",5" is half a second, hence the 500 ms.
        QCOMPARE(pull::dateTime(row, "basic"), std::optional(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 500), Qt::UTC)));
        // A date that can't be read counts as absent, where an unreadable number stops the pull.
        QCOMPARE(pull::dateTime(row, "bad_date"), std::nullopt);
        // Four elements, two of them objects: the 2 and the "x" are dropped. A lone object, as in
        // "not_list", is not taken for a list of one.
        QCOMPARE(pull::asList(row, "list").size(), 2);
        QCOMPARE(pull::asList(row, "not_list").size(), 0);
        QCOMPARE(pull::asList(row, "missing").size(), 0);
    }

    void httpErrorMessages_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("detail whatever the status") << 418 << QByteArray(R"({"detail":"Tente mais tarde."})") << "Tente mais tarde.";
        // Each field adds its name, its messages in brackets and "; ", so the separator also
        // stands after the last one.
        QTest::newRow("fields in order") << 400 << QByteArray(R"({"uid":["Duplicado."],"weight":["Inválido."]})")
                                         << "uid: [Duplicado.]; weight: [Inválido.]; ";
        // An object without fields would give an empty message, so it gets the general text for
        // 400.
        QTest::newRow("empty object 400") << 400 << QByteArray("{}") << "Validação rejeitada pelo servidor (400).";
        QTest::newRow("not an object 400") << 400 << QByteArray("[1]") << "Validação rejeitada pelo servidor (400).";
        QTest::newRow("401") << 401 << QByteArray() << "Sessão expirada ou sem permissão. Faça login novamente.";
        QTest::newRow("403") << 403 << QByteArray("<html/>") << "Sessão expirada ou sem permissão. Faça login novamente.";
        QTest::newRow("500") << 500 << QByteArray("<html/>") << "Erro no servidor (500). Verifique deploy da API na VPS.";
        QTest::newRow("other status") << 502 << QByteArray() << "HTTP 502";
    }

    void httpErrorMessages()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QCOMPARE(SyncRepository::httpErrorMessage(failureWith(status, body)), message);
        const api::TransportError offline(api::TransportError::Kind::ConnectionError, QStringLiteral("refused"));
        QCOMPARE(SyncRepository::httpErrorMessage(offline), QStringLiteral("Sem conexão — usando dados locais se existirem."));
    }

    void listedFarmsAreWrittenAndTheRestRemoved_data()
    {
        QTest::addColumn<QByteArray>("answer");
        const QByteArray zeta(R"({"id":"f2","name":"Zeta","is_active":false,"updated_at":"ontem","my_role":"owner"})");
        const QByteArray alfa(R"({"id":7,"name":"Alfa","city":"Sinop","is_active":null})");
        // "junk" and the farm without an id are passed over without failing the list, so both data
        // rows expect the same two farms.
        QTest::newRow("array") << "[" + zeta + "," + alfa + R"(,"junk",{"name":"sem id"}])";
        QTest::newRow("page") << R"({"count":2,"results":[)" + zeta + "," + alfa + "]}";
    }

    void listedFarmsAreWrittenAndTheRestRemoved()
    {
        QFETCH(QByteArray, answer);
        addLocalFarm("gone", "Antiga");
        // Listed by the server under another name: the row is to be updated in place and keep its
        // animal, unlike "gone", which is missing from the answer.
        addLocalFarm("f2", "Nome velho");
        m_fx->server.onJson("GET", "/farms/", 200, answer);

        const QList<db::FarmRow> farms = test::runTask(m_sync->bootstrapFarms());
        // The numeric id 7 is stored as the text "7".
        QCOMPARE(idsOf(farms), QStringList({"7", "f2"})); // by name
        const db::FarmRow zeta = m_fx->db->getFarm("f2").value();
        QCOMPARE(zeta.name, QStringLiteral("Zeta"));
        QCOMPARE(zeta.isActive, false);
        QCOMPARE(zeta.updatedAt, std::nullopt);
        QCOMPARE(zeta.myRole, QStringLiteral("owner"));
        const db::FarmRow alfa = m_fx->db->getFarm("7").value();
        QCOMPARE(alfa.isActive, true);
        QCOMPARE(alfa.city, QStringLiteral("Sinop"));
        QCOMPARE(alfa.myRole, QString());
        QCOMPARE(m_fx->db->getCattle("gone-c"), std::nullopt); // removed with its farm
        QVERIFY(m_fx->db->getCattle("f2-c"));
    }

    void pagesAreFollowedBeforeAnythingIsRemoved()
    {
        addLocalFarm("f1", "Um");
        addLocalFarm("f2", "Dois");
        // The next address is absolute and built from the fake server's own base, so it counts as
        // the same server.
        const QByteArray next = m_fx->server.baseUrl().toString().toUtf8() + "/farms/?page=2";
        // Without page=2 the answer holds f1 and points on; with it, f2 and a null "next", which
        // ends the walk. Judged by either page alone, the other farm would look removed.
        m_fx->server.setHandler("GET", "/farms/", [next](const test::RecordedRequest &request) {
            test::ScriptedAnswer answer;
            answer.body = request.query.queryItemValue(QStringLiteral("page")) == QLatin1String("2")
                              ? QByteArray(R"({"results":[{"id":"f2","name":"Dois"}],"next":null})")
                              : "{\"results\":[{\"id\":\"f1\",\"name\":\"Um\"}],\"next\":\"" + next + "\"}";
            return answer;
        });
        QCOMPARE(idsOf(test::runTask(m_sync->bootstrapFarms())), QStringList({"f2", "f1"}));
        QCOMPARE(m_fx->server.count("GET", "/farms/"), 2);
    }

    void pagesOfAnotherServerAreRefused()
    {
        addLocalFarm("f1", "Um");
        m_fx->server.onJson("GET", "/farms/", 200, "{\"results\":[],\"next\":\"https://elsewhere.invalid/api/v1/farms/?page=2\"}");
        QCOMPARE(bootstrapFailure(), QStringLiteral("A lista de fazendas aponta para outro servidor."));
        // The refused answer had an empty first page. Had it been applied before its "next" was
        // checked, f1 would be gone.
        QVERIFY(m_fx->db->getFarm("f1"));
    }

    void farmsWithQueuedChangesStay()
    {
        addLocalFarm("busy", "Com fila");
        addLocalFarm("idle", "Sem fila");
        // The waiting entry names an animal, not the farm: the farm id stored with the entry is
        // what keeps "busy" here.
        m_fx->db->enqueue(QDateTime::currentDateTimeUtc(), "cattle", "busy-c", QStringLiteral("busy"), "update", Json::object());
        // An empty array is a valid list, so farms without waiting changes are removed.
        m_fx->server.onJson("GET", "/farms/", 200, "[]");
        QCOMPARE(idsOf(test::runTask(m_sync->bootstrapFarms())), QStringList({"busy"}));
        QCOMPARE(m_fx->db->pendingQueue().size(), 1);
    }

    void answersThatAreNoListChangeNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty body") << 200 << QByteArray() << "Resposta inválida do servidor para a lista de fazendas.";
        QTest::newRow("html") << 200 << QByteArray("<html/>") << "Resposta inválida do servidor para a lista de fazendas.";
        // Taking a missing "results" for an empty list would wipe the local farms.
        QTest::newRow("object without results") << 200 << QByteArray(R"({"farms":[]})") << "Resposta inválida do servidor para a lista de fazendas.";
        QTest::newRow("server error") << 500 << QByteArray("{}") << "Erro no servidor (500). Verifique deploy da API na VPS.";
    }

    void answersThatAreNoListChangeNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        addLocalFarm("f1", "Um");
        test::ScriptedAnswer answer;
        answer.status = status;
        answer.body = body;
        m_fx->server.on("GET", "/farms/", answer);
        QCOMPARE(bootstrapFailure(), message);
        QVERIFY(m_fx->db->getFarm("f1"));
        QVERIFY(m_fx->db->getCattle("f1-c"));
    }
};

// Runs the tests under a QCoreApplication, which gives the event loop they need without a display.
// As the class is declared in this .cpp, its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestSyncFarms)
#include "tst_sync_farms.moc"
