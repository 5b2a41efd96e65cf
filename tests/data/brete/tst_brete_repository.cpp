/*
 * Runs BreteRepository against a scripted HTTP server, an application database and a settings
 * store, and checks three things: what goes over the wire, what the tables and settings hold
 * afterwards, and what the caller gets back. A test seeds local rows, scripts the answer for a
 * route, runs one repository coroutine to its end with runTask and then compares. The scripting
 * has to come before the call, and snapshots are taken between seeding and calling. Slots ending
 * in _data supply the rows that the slot of the same name fetches. Expected JSON is compared as
 * text, so key order and number form are part of the checks.
 */
#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "data/brete/brete_repository.h"
#include "data/brete/separation_store.h"
#include "data/db/app_database.h"
#include "data/db/database_error.h"
#include "data/db/queue_contract.h"
#include "data/sync/sync_repository.h"
#include "support/fixed_clock.h"
#include "support/run_task.h"
#include "support/server_fixture.h"

#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <memory>

using namespace bovira;
using brete::BreteRepository;
using brete::ChuteLookupKeys;
using brete::ChuteRecordInput;
using sync::SyncException;
using test::ScriptedAnswer;

namespace {

// The fixed clock's time. Seeds use kEarlier or leave the time out, so a kNow found in
// completedAt, updatedAt or recordedAt was put there by the repository during the call.
const QDateTime kNow(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
const QDateTime kEarlier(QDate(2024, 4, 1), QTime(12, 0), Qt::UTC);
const QString kNoConnection = QStringLiteral("Sem conexão com o servidor.");
// kNotJson is expected for a body that does not parse, such as an HTML page. kNotObject is for one
// that parses but has the wrong shape for a single session, such as a list answered to a create.
const QString kNotJson = QStringLiteral("Resposta do servidor não é um JSON válido.");
const QString kNotObject = QStringLiteral("Resposta do servidor não é um objeto JSON.");
const QString kBadSessionList = QStringLiteral("Resposta inválida do servidor para a lista de sessões.");
const QString kBadRecordList = QStringLiteral("Resposta inválida do servidor para os registros da sessão.");
const QString kSession = QStringLiteral("s1");
const QString kFarm = QStringLiteral("F1");
// Written by the pull only; the repository's writes keep it.
const QString kSeparations = QStringLiteral("[{\"n\":3,\"color\":\"#43a047\"}]");
// The third group has to start with 4 and the fourth with 8, 9, a or b, which is the shape of a
// random UUID. The anchors and the lower-case classes also turn down an id in braces or in
// capitals, and the empty text that textOf gives for an absent key.
const QRegularExpression kUuid4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

// How the server is reached in one case: an answer, or no server at all.
struct Reply
{
    // The defaults describe a successful JSON answer with no content, so a row needs to name only
    // what differs from that.
    int status = 200;
    QByteArray body{};
    QByteArray contentType = "application/json";
    bool unreachable = false;
};

Reply unreachable()
{
    // The other fields keep their defaults but carry no meaning here: serve returns before reading
    // them when this flag is set.
    return Reply{.unreachable = true};
}

Reply answer(int status, const QByteArray &body, const QByteArray &contentType = "application/json")
{
    return Reply{.status = status, .body = body, .contentType = contentType};
}

Json parsed(const QByteArray &text)
{
    return Json::parse(text.toStdString());
}

// JSON written with single quotes for double ones: moc skips a file whose
// raw strings hold a colour.
QByteArray q(const char *text)
{
    // Single quotes cannot appear as data in such a text, because each one is turned into a double
    // quote: {'n':2} becomes {"n":2}.
    return QByteArray(text).replace('\'', '\"');
}

// An absent key reads as empty text instead of failing here, so a missing id shows up in the
// comparison or pattern check that follows.
QString textOf(const Json &object, const char *key)
{
    return QString::fromStdString(object.value(key, std::string()));
}

QByteArray compact(const Json &json)
{
    // Dumping keeps the difference between 300 and 300.0, which a comparison of parsed numbers
    // would hide. The expected texts also rely on keys staying in the order they were written,
    // such as id before farm.
    return QByteArray::fromStdString(json.dump());
}

QList<QByteArray> compact(const QList<Json> &list)
{
    // Texts in a list let one QCOMPARE check the number of bodies, their order and their content
    // together, and print readable JSON when it fails.
    QList<QByteArray> texts;
    for (const Json &json : list)
        texts << compact(json);
    return texts;
}

QByteArray compact(const std::optional<Json> &json)
{
    // "none" cannot be mistaken for a JSON value: a present null would give "null" instead.
    return json ? compact(*json) : QByteArray("none");
}

// One server call of the repository, its result dropped.
using Operation = std::function<QCoro::Task<>(BreteRepository &)>;

// Lets calls with different result types share the Operation signature. The task is taken by
// value, so it lives in this coroutine's frame until it has finished, and an exception from it
// passes through co_await to whoever waits on the outer task.
template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

} // namespace

// The data tables store their columns through Qt's meta-type system, so these four types must be
// declared to it before addColumn or QFETCH names them. The macro has to stand at global scope,
// which is why it comes after the anonymous namespace is closed.
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(ChuteLookupKeys)
Q_DECLARE_METATYPE(ChuteRecordInput)

class TestBreteRepository : public QObject
{
    Q_OBJECT

private:
    // Declared in the order init creates them. The repository borrows the settings inside m_fx, so
    // m_fx has to outlive it; cleanup resets the three in the opposite order.
    std::unique_ptr<test::FixedClock> m_clock;
    std::unique_ptr<test::ServerFixture> m_fx;
    std::shared_ptr<BreteRepository> m_repository;

    // Valid between init and cleanup only, since the fixture owns the database.
    db::AppDatabase &db() { return *m_fx->db; }

    // Routes the method and path to the reply, or stops the server.
    void serve(const QByteArray &method, const QString &path, const Reply &reply)
    {
        // Closing the server cuts off the other routes too, and for the rest of the test. A test
        // that needs one route to answer and another to fail has to script an error status
        // instead, as the "one fails, the other answers" row does.
        if (reply.unreachable) {
            m_fx->server.close();
            return;
        }
        ScriptedAnswer scripted;
        scripted.status = reply.status;
        scripted.body = reply.body;
        scripted.contentType = reply.contentType;
        m_fx->server.on(method, path, scripted);
    }

    // Every row of the tables the repository writes, as text.
    QStringList snapshot()
    {
        // The queue is read along with the three data tables, so a failing call that left the
        // tables alone but queued something would still be noticed. No sort order is asked for;
        // before and after compare equal because nothing is meant to be written in between.
        QStringList rows;
        for (const auto &row : db().select<db::ChuteSessionsLocal>().get())
            rows << row.toString();
        for (const auto &row : db().select<db::ChuteRecordsLocal>().get())
            rows << row.toString();
        for (const auto &row : db().select<db::Cattle>().get())
            rows << row.toString();
        for (const auto &row : db().select<db::SyncQueue>().get())
            rows << row.toString();
        return rows;
    }

    void addSession(const QString &id, const QString &name)
    {
        // The values differ from what a bare rewrite would leave: a start time, a count of 4 and a
        // non-empty separation list. A call that wrongly resets a column therefore changes the row
        // visibly. No status is given, so the table's own default applies.
        db().upsertChuteSession(db::ChuteSessionsLocalCompanion{
            .id = id, .farmId = kFarm, .name = name, .startedAt = std::optional(kEarlier), .recordCount = 4,
            .separationsJson = kSeparations});
    }

    void addRecord(const QString &id, qint64 sequence, double weightKg)
    {
        // Pregnancy status, notes and wasCreated are filled with values that a record parsed from
        // a sparse answer would not have, so an unwanted overwrite shows. The session row need not
        // exist: several tests add records without calling addSession.
        db().upsertChuteRecord(db::ChuteRecordsLocalCompanion{.id = id,
                                                              .sessionId = kSession,
                                                              .cattleId = QStringLiteral("c1"),
                                                              .sequence = sequence,
                                                              .weightKg = weightKg,
                                                              .recordedAt = std::optional(kEarlier),
                                                              .pregnancyStatus = QStringLiteral("empty"),
                                                              .notes = QStringLiteral("manca"),
                                                              .wasCreated = true});
    }

    // An animal with a map lot, a paddock entry and purchase data.
    db::CattleCompanion animal(const QString &id, const QString &uid)
    {
        // Two animals made here differ in id and uid alone. They share the tags, so a lookup by
        // tag is ambiguous until one of them is edited, sold or deleted, and
        // lookupLocalFollowsEveryWrite builds on that. The weight of 300 and the brand XY are the
        // starting values that the recording tests expect to change or to stay.
        return db::CattleCompanion{.id = id,
                                   .farmId = kFarm,
                                   .uid = uid,
                                   .name = QStringLiteral("Mimosa"),
                                   .electronicTag = QStringLiteral("982000111"),
                                   .visualTagLeft = QStringLiteral("K-2222"),
                                   .tattoo = QStringLiteral("t7"),
                                   .branding = QStringLiteral("XY"),
                                   .sex = QStringLiteral("F"),
                                   .status = QStringLiteral("active"),
                                   .pregnancyStatus = QStringLiteral("empty"),
                                   .currentWeightKg = std::optional(300.0),
                                   .mapLotId = std::optional<QString>(QStringLiteral("lot-7")),
                                   .mapLotLocked = true,
                                   .paddockEnteredAt = std::optional(kEarlier),
                                   .updatedAt = std::optional(kEarlier),
                                   .createdAt = std::optional(kEarlier),
                                   .dirty = false,
                                   .acquisitionDate = std::optional<QString>(QStringLiteral("2023-01-02")),
                                   .purchasePrice = std::optional(2500.0),
                                   .purchaseCurrency = QStringLiteral("BRL"),
                                   .sireId = std::optional<QString>(QStringLiteral("sire"))};
    }

    // Returns the bodies for one route in the order the server recorded them, so the size of the
    // list is also the number of calls made. A request without a body counts as JSON null instead
    // of being left out.
    QList<Json> requestBodies(const QByteArray &method, const QString &path)
    {
        QList<Json> bodies;
        for (const test::RecordedRequest &request : m_fx->server.requests()) {
            if (request.method == method && request.path == path)
                bodies << (request.body.isEmpty() ? Json() : parsed(request.body));
        }
        return bodies;
    }

    QString failure(QCoro::Task<> task) { return test::failureOf<SyncException>(std::move(task)); }

private Q_SLOTS:
    // Qt Test calls this before each data row as well as before each plain test, so rows do not
    // see one another's database, settings or scripted answers.
    void init()
    {
        m_clock = std::make_unique<test::FixedClock>(kNow);
        m_fx = std::make_unique<test::ServerFixture>();
        // When this fails, init returns here with m_repository still null. Qt Test then skips the
        // test function, so the null pointer is not used.
        QVERIFY(m_fx->ready());
        // A stored login is in place before the repository exists, so its calls start out as those
        // of a signed-in user.
        m_fx->secure.values.insert(TokenStore::kAccessKey, QStringLiteral("A1"));
        m_fx->secure.values.insert(TokenStore::kRefreshKey, QStringLiteral("R1"));
        m_fx->secure.values.insert(TokenStore::kUsernameKey, QStringLiteral("ana"));
        // The settings object is a member of the fixture, so the shared pointer gets a deleter
        // that does nothing. The default one would delete memory the fixture still owns.
        m_repository = std::make_shared<BreteRepository>(
            m_fx->api, m_fx->db, std::shared_ptr<QSettings>(&m_fx->settings, [](QSettings *) {}));
    }

    void cleanup()
    {
        // The repository goes first because it holds a plain pointer to the fixture's settings
        // behind its shared_ptr. The clock goes last, so nothing torn down before it loses the
        // fixed time.
        m_repository.reset();
        m_fx.reset();
        m_clock.reset();
    }

    // --- sessions ---------------------------------------------------------------

    void sessionListIsReturnedAndStored_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Chosen for the conversions: 12:00 at offset -03:00 is stored as 15:00 UTC, and a
        // record_count of 12.9 is cut to 12, not rounded to 13.
        const QByteArray first = R"({"id":"s1","farm":"F1","name":"Manhã","status":"completed",)"
                                 R"("started_at":"2024-05-01T10:00:00Z","completed_at":"2024-05-01T12:00:00-03:00",)"
                                 R"("record_count":12.9})";
        // An id alone is enough to be stored. Because s2 already has a local row, this one shows
        // which columns fall back to defaults and which are kept.
        const QByteArray second = R"({"id":"s2"})";
        const QByteArray noId = R"({"name":"Sem id","farm":"F1"})";
        // The three rows hold the same sessions in different wrappings: under "results", as a
        // plain array, and mixed with a number, a text, a null and an empty array. One set of
        // expectations fits them all because the extra elements vanish before anything is returned
        // or stored.
        QTest::newRow("page") << (R"({"count":3,"results":[)" + first + "," + second + "," + noId + "]}");
        QTest::newRow("bare list") << ("[" + first + "," + second + "," + noId + "]");
        QTest::newRow("elements that are no objects are dropped")
            << ("[" + first + R"(,5,"x",null,)" + second + ",[]," + noId + "]");
    }

    void sessionListIsReturnedAndStored()
    {
        QFETCH(QByteArray, body);
        // Seeded with the name Antiga, farm F1, a start time and a count of 4. The answer for s2
        // carries just its id, so afterwards the name and farm are empty, the start is null and
        // the count is 0, while the separation list survives.
        addSession(QStringLiteral("s2"), QStringLiteral("Antiga"));
        m_fx->server.onJson("GET", "/chute-sessions/", 200, body);

        const QList<Json> sessions = test::runTask(m_repository->listSessionsOnline());

        // The returned list and the stored rows deliberately differ: the caller gets three
        // sessions, including the one without an id, which has no key to be stored under.
        QCOMPARE(sessions.size(), 3);
        QCOMPARE(textOf(sessions.at(0), "name"), QStringLiteral("Manhã"));
        QCOMPARE(compact(sessions.at(1)), QByteArray(R"({"id":"s2"})"));
        QCOMPARE(textOf(sessions.at(2), "name"), QStringLiteral("Sem id"));
        const QList<db::ChuteSessionRow> rows = m_repository->listSessionsLocal();
        QCOMPARE(rows.size(), 2); // the session without an id is not stored
        // s1 is new to the table, so its separation columns hold the empty defaults even though
        // the row came from the server. It is expected ahead of s2, which has no start time after
        // the rewrite.
        QCOMPARE(rows.at(0), (db::ChuteSessionRow{.id = "s1",
                                                  .farmId = "F1",
                                                  .name = "Manhã",
                                                  .status = "completed",
                                                  .startedAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC),
                                                  .completedAt = QDateTime(QDate(2024, 5, 1), QTime(15, 0), Qt::UTC),
                                                  .recordCount = 12,
                                                  .separationsJson = "[]",
                                                  .assignmentsJson = "{}"}));
        // A session the server sends again is rewritten; its separation
        // columns are the local ones.
        QCOMPARE(rows.at(1), (db::ChuteSessionRow{.id = "s2",
                                                  .farmId = "",
                                                  .name = "",
                                                  .status = "active",
                                                  .startedAt = std::nullopt,
                                                  .completedAt = std::nullopt,
                                                  .recordCount = 0,
                                                  .separationsJson = kSeparations,
                                                  .assignmentsJson = "{}"}));
    }

    void emptyAnswerListsNothing()
    {
        // A 200 with no bytes at all counts as an empty list. That is a different case from an
        // HTML page or a bare number, which make the same call fail in
        // unreadableAnswersChangeNothing.
        m_fx->server.on("GET", "/chute-sessions/", ScriptedAnswer{.status = 200, .body = ""});
        QVERIFY(test::runTask(m_repository->listSessionsOnline()).isEmpty());
        QVERIFY(m_repository->listSessionsLocal().isEmpty());
    }

    void createdSessionIsSentAndStored()
    {
        m_fx->server.onJson("POST", "/chute-sessions/", 201,
                            R"({"id":"s9","farm":"F1","name":"Tarde","status":"active","record_count":0})");

        // Two ids are in play: the client makes a UUID and sends it, but the server answers with
        // s9, and the local row is stored under the answered one.
        const Json created = test::runTask(m_repository->createSession(kFarm, QStringLiteral("Tarde")));

        QCOMPARE(compact(created), QByteArray(R"({"id":"s9","farm":"F1","name":"Tarde","status":"active","record_count":0})"));
        const QList<Json> sent = requestBodies("POST", "/chute-sessions/");
        QCOMPARE(sent.size(), 1);
        const QString id = textOf(sent.first(), "id");
        QVERIFY2(kUuid4.match(id).hasMatch(), qPrintable(id));
        // The expected body is built around the id that was really sent, since that changes on
        // each run. The comparison also proves that nothing beyond id, farm and name is sent.
        QCOMPARE(compact(sent.first()), R"({"id":")" + id.toUtf8() + R"(","farm":"F1","name":"Tarde"})");
        const QList<db::ChuteSessionRow> rows = m_repository->listSessionsLocal();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id, QStringLiteral("s9"));
        QCOMPARE(rows.first().name, QStringLiteral("Tarde"));
    }

    // A session whose farm comes as an object is stored under the farm's id.
    void sessionFarmAsObjectIsStoredById()
    {
        // The second farm object has no id. The session is still stored, with an empty farm, and
        // the farm's name is not used in its place.
        m_fx->server.onJson("GET", "/chute-sessions/", 200,
                            R"([{"id":"s1","farm":{"id":"F1","name":"Boa Vista"},"name":"Manhã"},)"
                            R"({"id":"s2","farm":{"name":"Sem id"},"name":"Tarde"}])");
        test::runTask(m_repository->listSessionsOnline());
        QList<db::ChuteSessionRow> rows = m_repository->listSessionsLocal();
        // Neither session has a start time, so the test sorts by id itself instead of relying on
        // the order listSessionsLocal gives to undated rows.
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).farmId, QStringLiteral("F1"));
        QCOMPARE(rows.at(1).farmId, QString());
    }

    void createdSessionWithoutAnswerBody()
    {
        // An accepted create without a body yields an empty object to the caller. There is no id
        // in it, so no local row is written; the session turns up locally once a later listing
        // carries it.
        m_fx->server.on("POST", "/chute-sessions/", ScriptedAnswer{.status = 201, .body = ""});
        QCOMPARE(compact(test::runTask(m_repository->createSession(kFarm, QStringLiteral("Tarde")))), QByteArray("{}"));
        QVERIFY(m_repository->listSessionsLocal().isEmpty());
    }

    void completedSessionIsMarkedLocally()
    {
        addSession(kSession, QStringLiteral("Manhã"));
        m_fx->server.onJson("POST", "/chute-sessions/s1/complete/", 200, R"({"ok":true})");

        // The answer holds no session data, so the new state comes from the client: status
        // "completed" and the clock's time as completedAt. Name, start, count and separations have
        // to come through unchanged.
        test::runTask(m_repository->completeSession(kSession));

        const QList<test::RecordedRequest> requests = m_fx->server.requests();
        // One request with an empty body: completing neither sends the session's fields nor
        // fetches the session again afterwards.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().body, QByteArray());
        QCOMPARE(m_repository->listSessionsLocal(),
                 QList<db::ChuteSessionRow>{(db::ChuteSessionRow{.id = "s1",
                                                                 .farmId = "F1",
                                                                 .name = "Manhã",
                                                                 .status = "completed",
                                                                 .startedAt = kEarlier,
                                                                 .completedAt = kNow,
                                                                 .recordCount = 4,
                                                                 .separationsJson = kSeparations,
                                                                 .assignmentsJson = "{}"})});

        // A session without a local copy completes on the server alone.
        m_fx->server.onJson("POST", "/chute-sessions/s7/complete/", 200, "{}");
        test::runTask(m_repository->completeSession(QStringLiteral("s7")));
        // Still the single row for s1, so marking a session as complete updates an existing row
        // and does not create one for s7.
        QCOMPARE(m_repository->listSessionsLocal().size(), 1);
    }

    // A failed request is a SyncException with the sentence for the user,
    // and the local copies stay as they were.
    void failedSessionCallsChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("message");

        // The tasks that carry a result go through discard; completeSession already returns a task
        // without one and fits Operation as it is.
        const Operation list = [](BreteRepository &r) { return discard(r.listSessionsOnline()); };
        const Operation create = [](BreteRepository &r) { return discard(r.createSession("F1", "Nova")); };
        const Operation complete = [](BreteRepository &r) { return r.completeSession("s1"); };
        // Three calls times three replies make nine rows. The path in the table has to match the
        // one the lambda leads to, because the scripted reply is registered under it.
        const struct
        {
            const char *name;
            QByteArray method;
            QString path;
            Operation operation;
        } calls[] = {{"list", "GET", "/chute-sessions/", list},
                     {"create", "POST", "/chute-sessions/", create},
                     {"complete", "POST", "/chute-sessions/s1/complete/", complete}};
        for (const auto &call : calls) {
            // The server's own "detail" sentence reaches the user word for word. The next row has
            // a body without that key, so a general sentence with the status code is used instead.
            QTest::addRow("%s: detail", call.name)
                << call.method << call.path << call.operation
                << answer(400, R"({"detail":"Sessão já encerrada."})") << QStringLiteral("Sessão já encerrada.");
            QTest::addRow("%s: error status", call.name)
                << call.method << call.path << call.operation << answer(500, R"({"error":"x"})")
                << QStringLiteral("O servidor respondeu com o código 500.");
            QTest::addRow("%s: unreachable", call.name)
                << call.method << call.path << call.operation << unreachable() << kNoConnection;
        }
    }

    void failedSessionCallsChangeNothing()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(Operation, operation);
        QFETCH(Reply, reply);
        QFETCH(QString, message);
        // The row for s1 gives the "complete" calls something to spoil: a repository that marked
        // the session before hearing from the server would change the snapshot.
        addSession(kSession, QStringLiteral("Manhã"));
        serve(method, path, reply);
        // Taken after seeding and just before the call, so any difference found later comes from
        // the operation itself.
        const QStringList before = snapshot();

        QCOMPARE(failure(operation(*m_repository)), message);
        QCOMPARE(snapshot(), before);
    }

    void failureMessages_data()
    {
        using api::TransportError;
        // The kind travels as an int because the enum is not declared as a meta-type here; the
        // test casts it back.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("body"); // empty: no answer
        QTest::addColumn<QString>("message");
        const int connection = int(TransportError::Kind::ConnectionError);
        const int status = int(TransportError::Kind::BadResponse);
        const int unknown = int(TransportError::Kind::Unknown);
        const int timeout = int(TransportError::Kind::ReceiveTimeout);
        // The order of choice runs through these rows. A non-null "detail" comes first, and one
        // that is not text is shown as its JSON, as in ["a"]. A null detail counts as absent and
        // leaves the error's own text.
        QTest::newRow("detail") << status << "O servidor respondeu com o código 400." << QByteArray(R"({"detail":"Lote fechado."})") << "Lote fechado.";
        QTest::newRow("detail that is no text") << status << "x" << QByteArray(R"({"detail":["a"]})") << R"(["a"])";
        QTest::newRow("null detail") << status << "O servidor respondeu com o código 400." << QByteArray(R"({"detail":null})")
                                     << "O servidor respondeu com o código 400.";
        // A connection error drops the technical text for the fixed sentence, whereas a time-out
        // keeps its text because that is already written for the user. When neither a detail nor a
        // text exists, the last row's general sentence remains.
        QTest::newRow("no connection") << connection << "Connection refused" << QByteArray() << kNoConnection;
        QTest::newRow("time-out") << timeout << "Tempo esgotado aguardando a resposta do servidor." << QByteArray()
                                  << "Tempo esgotado aguardando a resposta do servidor.";
        QTest::newRow("nothing to show") << unknown << "" << QByteArray() << "Erro no Brete.";
    }

    void failureMessages()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        std::optional<api::ApiResponse> response;
        // The status is 400 in each row with a body, but the message does not read it from here:
        // the sentence with the code is already in the error's text column.
        if (!body.isEmpty())
            response = api::ApiResponse{.status = 400, .headers = {}, .raw = body, .json = parsed(body)};
        const api::TransportError error(api::TransportError::Kind(kind), text, response);
        QCOMPARE(BreteRepository::failureMessage(error), message);
    }

    // An answer that cannot be read fails with the sync failure's message and
    // writes nothing, not even the readable part of it.
    void unreadableAnswersChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("message");

        const Operation sessions = [](BreteRepository &r) { return discard(r.listSessionsOnline()); };
        const Operation records = [](BreteRepository &r) { return discard(r.listSessionRecords("s1")); };
        const Operation create = [](BreteRepository &r) { return discard(r.createSession("F1", "Nova")); };
        const QString sessionsPath = QStringLiteral("/chute-sessions/");
        const QString recordsPath = QStringLiteral("/chute-sessions/s1/records/");
        // Stands for a network's login page: the request succeeds with status 200, so it is the
        // content, not the transport, that has to be turned down.
        const QByteArray html = "<html><body>Portal Wi-Fi</body></html>";

        QTest::newRow("sessions: no JSON") << QByteArray("GET") << sessionsPath << sessions
                                           << answer(200, html, "text/html") << kNotJson;
        QTest::newRow("sessions: no list") << QByteArray("GET") << sessionsPath << sessions
                                           << answer(200, R"({"results":5})") << kBadSessionList;
        QTest::newRow("sessions: a number") << QByteArray("GET") << sessionsPath << sessions << answer(200, "42")
                                            << kBadSessionList;
        // The first session is readable and would rename the seeded s1. The second has a count
        // that is no number, and the whole answer fails because of it, so s1 must keep its name.
        // The message names the field and quotes the value.
        QTest::newRow("sessions: unreadable count")
            << QByteArray("GET") << sessionsPath << sessions
            << answer(200, R"([{"id":"s1","name":"Renomeada"},{"id":"s2","record_count":"muitos"}])")
            << QStringLiteral("Valor numérico inválido em \"record_count\": muitos");
        QTest::newRow("records: no JSON") << QByteArray("GET") << recordsPath << records
                                          << answer(200, html, "text/html") << kNotJson;
        QTest::newRow("records: no list") << QByteArray("GET") << recordsPath << records
                                          << answer(200, R"({"detail":"ok"})") << kBadRecordList;
        // A bad sequence makes the whole listing fail, and the readable r1 with weight 999 must
        // not replace the seeded 300. An unreadable weight is treated otherwise:
        // serverRecordsAreStored expects such a record to be skipped without an error.
        QTest::newRow("records: unreadable sequence")
            << QByteArray("GET") << recordsPath << records
            << answer(200, R"([{"id":"r1","cattle":"c1","weight_kg":999},)"
                           R"({"id":"r2","cattle":"c1","weight_kg":1,"sequence":"x"}])")
            << QStringLiteral("Valor numérico inválido em \"sequence\": x");
        QTest::newRow("create: no JSON") << QByteArray("POST") << sessionsPath << create
                                         << answer(201, html, "text/html") << kNotJson;
        // A list is valid JSON but not a created session. Its element reuses the seeded id s1, so
        // unwrapping and storing it would show in the snapshot.
        QTest::newRow("create: no object") << QByteArray("POST") << sessionsPath << create
                                           << answer(201, R"([{"id":"s1","name":"Renomeada"}])") << kNotObject;
    }

    void unreadableAnswersChangeNothing()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(Operation, operation);
        QFETCH(Reply, reply);
        QFETCH(QString, message);
        // The ids match those in the readable parts of the answers. Without these rows a partial
        // write would add rows; with them, an overwrite is caught as well.
        addSession(kSession, QStringLiteral("Manhã"));
        addRecord(QStringLiteral("r1"), 1, 300.0);
        serve(method, path, reply);
        const QStringList before = snapshot();

        QCOMPARE(failure(operation(*m_repository)), message);
        QCOMPARE(snapshot(), before);
    }

    // --- records -------------------------------------------------------------------

    void serverRecordsAreStored_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("stored"); // the stored row as text; empty: skipped

        // Builds the expected row as text. Pregnancy status and notes are fixed to empty because
        // none of the answers below carries them.
        const auto row = [](const QString &cattle, double weight, const QString &session, qint64 sequence,
                            const std::optional<QDateTime> &at, bool created = false) {
            return db::ChuteRecordRow{.id = "r9",
                                      .sessionId = session,
                                      .cattleId = cattle,
                                      .sequence = sequence,
                                      .weightKg = weight,
                                      .recordedAt = at,
                                      .pregnancyStatus = "",
                                      .notes = "",
                                      .wasCreated = created}
                .toString();
        };
        // The id inside the animal object wins over "cattle_id", and a weight sent as text is read
        // as a number. What is missing is filled in: the session from the request path, 0 for the
        // sequence and the clock's time for recorded_at.
        QTest::newRow("animal object, weight text, defaults")
            << QByteArray(R"({"id":"r9","cattle":{"id":"c5","uid":"U"},"cattle_id":"other","weight_kg":"412.5"})")
            << row("c5", 412.5, "s1", 0, kNow);
        // A session named in the record wins over the one asked for, so the row lands under s3
        // although s1 was listed. The sequence 7.8 is cut to 7.
        QTest::newRow("animal id, all given")
            << QByteArray(R"({"id":"r9","session":"s3","cattle":"c5","weight_kg":380,"sequence":7.8,)"
                          R"("recorded_at":"2024-05-01T10:00:00Z","was_created":true})")
            << row("c5", 380, "s3", 7, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC), true);
        // A null "cattle" falls through to "cattle_id". The time "yesterday" cannot be read and is
        // stored as null, unlike an absent time, which becomes the current one.
        QTest::newRow("cattle_id when cattle is null")
            << QByteArray(R"({"id":"r9","cattle":null,"cattle_id":"c6","weight_kg":1,"recorded_at":"yesterday"})")
            << row("c6", 1, "s1", 0, std::nullopt);
        // From here on the record is left out of the table without an error: the comma makes the
        // weight unreadable, and the other rows lack an animal, a weight or an id.
        QTest::newRow("decimal comma") << QByteArray(R"({"id":"r9","cattle":"c5","weight_kg":"412,5"})") << QString();
        QTest::newRow("no animal") << QByteArray(R"({"id":"r9","weight_kg":412})") << QString();
        // Once "cattle" is an object, its id is the one that counts: "cattle_id" is present here
        // and is still not used as a substitute.
        QTest::newRow("animal object without id") << QByteArray(R"({"id":"r9","cattle":{"uid":"U"},"cattle_id":"c6","weight_kg":412})") << QString();
        QTest::newRow("no weight") << QByteArray(R"({"id":"r9","cattle":"c5"})") << QString();
        QTest::newRow("no id") << QByteArray(R"({"cattle":"c5","weight_kg":412})") << QString();
    }

    void serverRecordsAreStored()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, stored);
        m_fx->server.onJson("GET", "/chute-sessions/s1/records/", 200, "[" + record + "]");

        const QList<Json> records = test::runTask(m_repository->listSessionRecords(kSession));

        // Skipping concerns the table alone. The caller also sees the records that could not be
        // stored, in the server's own form.
        QCOMPARE(compact(records), QList<QByteArray>{compact(parsed(record))}); // as the server sent it
        QStringList rows;
        for (const auto &row : db().select<db::ChuteRecordsLocal>().get())
            rows << row.toString();
        QCOMPARE(rows, stored.isEmpty() ? QStringList() : QStringList{stored});
    }

    void recordsFallBackToLocalCopies_data()
    {
        // Records are forgiving where sessions are not: an error status, even a refusal with 403,
        // brings the local copies instead of a SyncException. An answer with status 200 that
        // cannot be read still fails, as unreadableAnswersChangeNothing shows.
        QTest::addColumn<Reply>("reply");
        QTest::newRow("unreachable") << unreachable();
        QTest::newRow("error status") << answer(500, R"({"detail":"Erro interno."})");
        QTest::newRow("refused") << answer(403, R"({"detail":"Sem permissão."})");
    }

    void recordsFallBackToLocalCopies()
    {
        QFETCH(Reply, reply);
        // Inserted in the order 1, 3, 2 and expected back as 3, 2, 1, so the order must come from
        // the sequence and not from insertion.
        addRecord(QStringLiteral("r1"), 1, 300.0);
        addRecord(QStringLiteral("r3"), 3, 310.25);
        db().upsertChuteRecord(db::ChuteRecordsLocalCompanion{.id = "r2", .sessionId = kSession, .cattleId = "c2",
                                                              .sequence = 2, .weightKg = 290.0});
        serve("GET", "/chute-sessions/s1/records/", reply);

        const QList<Json> records = test::runTask(m_repository->listSessionRecords(kSession));

        QStringList texts;
        for (const Json &record : records)
            texts << QString::fromStdString(record.dump());
        // Local rows are dressed up as server records, so a caller can treat both alike. The
        // animal id appears under both "cattle" and "cattle_id", times are UTC with milliseconds,
        // and r2, saved with few columns, shows a null time, empty texts and false.
        QCOMPARE(texts,
                 QStringList({R"({"id":"r3","session":"s1","cattle":"c1","cattle_id":"c1","sequence":3,"weight_kg":310.25,)"
                              R"("recorded_at":"2024-04-01T12:00:00.000Z","pregnancy_status":"empty","notes":"manca","was_created":true})",
                              R"({"id":"r2","session":"s1","cattle":"c2","cattle_id":"c2","sequence":2,"weight_kg":290.0,)"
                              R"("recorded_at":null,"pregnancy_status":"","notes":"","was_created":false})",
                              R"({"id":"r1","session":"s1","cattle":"c1","cattle_id":"c1","sequence":1,"weight_kg":300.0,)"
                              R"("recorded_at":"2024-04-01T12:00:00.000Z","pregnancy_status":"empty","notes":"manca","was_created":true})"}));
    }

    // --- lookup --------------------------------------------------------------------------

    void lookupOnlineSendsItsKeys_data()
    {
        QTest::addColumn<ChuteLookupKeys>("keys");
        QTest::addColumn<QString>("query");
        // The session is part of the path, so without keys the query is empty.
        QTest::newRow("nothing but the session") << ChuteLookupKeys{} << QString();
        // The general tag is sent when no side is given. Here both are set and "visual_tag" is
        // left out.
        QTest::newRow("left tag wins over the visual tag")
            << ChuteLookupKeys{.visualTag = "K2222", .visualTagLeft = "K2222"} << "visual_tag_left=K2222";
        QTest::newRow("visual tag alone") << ChuteLookupKeys{.visualTag = "K2222"} << "visual_tag=K2222";
        // Five of the six keys go out: V is missing from the query because a left tag is present.
        // The order is fixed by the repository and differs from the order of the fields in the
        // struct, with the tattoo last.
        QTest::newRow("every key, in order")
            << ChuteLookupKeys{.uid = "BR-1", .electronicTag = "982", .tattoo = "T 1+2", .visualTag = "V",
                               .visualTagLeft = "L", .visualTagRight = "R"}
            << "uid=BR-1&electronic_tag=982&visual_tag_left=L&visual_tag_right=R&tattoo=T 1+2";
    }

    void lookupOnlineSendsItsKeys()
    {
        QFETCH(ChuteLookupKeys, keys);
        QFETCH(QString, query);
        m_fx->server.onJson("GET", "/chute-sessions/s1/lookup/", 200, R"({"found":true,"cattle":{"id":"c1"}})");

        const std::optional<Json> found = test::runTask(m_repository->lookupOnline(kSession, keys));

        QCOMPARE(compact(found), QByteArray(R"({"found":true,"cattle":{"id":"c1"}})"));
        const QList<test::RecordedRequest> requests = m_fx->server.requests();
        QCOMPARE(requests.size(), 1);
        // Compared in decoded form, so an escaped blank in the tattoo reads as a plain one.
        QCOMPARE(requests.first().query.toString(QUrl::FullyDecoded), query);
    }

    void lookupOnlineFindsNothingWhenItCannotTell_data()
    {
        QTest::addColumn<Reply>("reply");
        // The flag decides, not the presence of an animal. The next row shows that it has to be a
        // real boolean: the text "true" does not count.
        QTest::newRow("not found") << answer(200, R"({"found":false,"cattle":{"id":"c1"}})");
        QTest::newRow("found as text") << answer(200, R"({"found":"true"})");
        QTest::newRow("no body") << answer(200, "");
        QTest::newRow("no JSON") << answer(200, "<html></html>", "text/html");
        // The body claims a hit, but an error status outranks it.
        QTest::newRow("error status") << answer(500, R"({"found":true})");
        QTest::newRow("unreachable") << unreachable();
    }

    void lookupOnlineFindsNothingWhenItCannotTell()
    {
        QFETCH(Reply, reply);
        serve("GET", "/chute-sessions/s1/lookup/", reply);
        // No exception is expected in any of these rows. A failed online lookup looks the same to
        // the caller as an unknown animal, so a caller cannot tell the two apart from the result.
        QCOMPARE(compact(test::runTask(m_repository->lookupOnline(kSession, ChuteLookupKeys{.uid = "BR-1"}))), QByteArray("none"));
    }

    // The local lookup answers from an index of the identifiers in memory:
    // every write, rollback and plain statement since the last lookup shows.
    void lookupLocalFollowsEveryWrite()
    {
        db().upsertCattle(animal("c1", "BR-1"));
        db().upsertCattle(animal("c2", "BR-2"));
        // An empty text stands for "no animal", which lets hits and misses be compared in the same
        // way.
        const auto found = [this](ChuteLookupKeys keys) {
            const std::optional<db::CattleRow> row = m_repository->lookupLocal(kFarm, keys);
            return row ? row->id : QString();
        };
        // The key is trimmed and matched without regard to case: " br-2 " finds BR-2.
        QCOMPARE(found({.uid = " br-2 "}), QStringLiteral("c2"));
        QCOMPARE(found({.visualTag = "2222"}), QStringLiteral("c1")); // digits of "K-2222", first in storage order
        QCOMPARE(m_repository->lookupLocal(kFarm, {.uid = "BR-2"})->name, QStringLiteral("Mimosa")); // the whole row

        // Moves c1 from K-2222 to A-77. The old digits must then lead to c2, which still wears
        // K-2222, and no longer to c1; an index kept from the earlier lookup would give the wrong
        // animal.
        db::CattleCompanion changed = animal("c1", "BR-1");
        changed.visualTagLeft = QStringLiteral("A-77");
        db().upsertCattle(changed);
        QCOMPARE(found({.visualTag = "A77"}), QString()); // no digits rule for a key with a letter
        QCOMPARE(found({.visualTag = "77"}), QStringLiteral("c1"));
        QCOMPARE(found({.visualTag = "2222"}), QStringLiteral("c2"));

        // The row remains in the table but its status changes, and that alone takes it out of the
        // results.
        db::CattleCompanion sold = animal("c2", "BR-2");
        sold.status = QStringLiteral("sold");
        db().upsertCattle(sold);
        QCOMPARE(found({.uid = "BR-2"}), QString());

        // Inside a transaction the lookup sees its writes; after the rollback
        // they are gone again.
        try {
            // The lookups inside run on uncommitted rows and so fill the index with them. That
            // makes the checks after the rollback meaningful: BR-3 and BR-7 have to disappear from
            // memory as well as from the table.
            db().transaction([&] {
                db().upsertCattle(animal("c3", "BR-3"));
                db::CattleCompanion renamed = changed;
                renamed.uid = QStringLiteral("BR-7");
                db().upsertCattle(renamed);
                QCOMPARE(found({.uid = "BR-3"}), QStringLiteral("c3"));
                QCOMPARE(found({.uid = "BR-7"}), QStringLiteral("c1"));
                // Leaving the transaction by an exception is what rolls it back. The exception
                // then arrives at the catch below, where it has done its work.
                throw StateError(QStringLiteral("rolled back"));
            });
        } catch (const StateError &) {
        }
        QCOMPARE(found({.uid = "BR-3"}), QString());
        QCOMPARE(found({.uid = "BR-7"}), QString());
        QCOMPARE(found({.uid = "BR-1"}), QStringLiteral("c1"));

        // Raw SQL does not pass through upsertCattle, so the index cannot depend on that method
        // alone to learn about changes.
        db().customStatement(QStringLiteral("UPDATE cattle SET uid = 'BR-9' WHERE id = 'c1'"));
        QCOMPARE(found({.uid = "BR-9"}), QStringLiteral("c1"));
        db().deleteWhere<db::Cattle>(db::eq(db::Cattle::id, QStringLiteral("c1")));
        QCOMPARE(found({.uid = "BR-9"}), QString());
        QCOMPARE(found({.electronicTag = "982000111"}), QString()); // c2 is sold, c1 gone
        // c4 carries the same electronic tag as the sold c2 and the deleted c1. Finding it shows
        // that the earlier miss was not remembered.
        db().upsertCattle(animal("c4", "BR-4"));
        QCOMPARE(found({.electronicTag = "982000111"}), QStringLiteral("c4"));
        // Lookups are bound to a farm: BR-4 exists in F1 and is not found from F2.
        QCOMPARE(m_repository->lookupLocal(QStringLiteral("F2"), {.uid = "BR-4"}), std::nullopt);
    }

    // --- recording ---------------------------------------------------------------------

    // The body of the POST, the same as the queued payload.
    void recordingSendsItsPayload_data()
    {
        QTest::addColumn<ChuteRecordInput>("input");
        QTest::addColumn<QByteArray>("expected"); // "ID" and "WEIGHT" stand for the two new ids

        const QString vaccine = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
        const QString upperVaccine = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
        // Shows the clean-up before sending: tags go out in capitals, "  ab " becomes "AB", and
        // "nope" is dropped from the vaccines while the upper-case UUID keeps its case. The farm
        // id is part of the input but not of the body.
        QTest::newRow("every field")
            << ChuteRecordInput{.sessionId = "s1", .farmId = QString("F1"), .weightKg = 412.5, .uid = "BR-1",
                                .electronicTag = "982000111", .visualTagLeft = QString("k2222"),
                                .visualTagRight = QString("b-7"), .branding = "  ab ", .sex = "F",
                                .pregnancyStatus = QString("pregnant"), .notes = "manca",
                                .vaccineIds = {vaccine, "nope", upperVaccine}}
            << QByteArray(R"({"id":"ID","weight_id":"WEIGHT","session_id":"s1","weight_kg":412.5,"notes":"manca",)"
                          R"("uid":"BR-1","electronic_tag":"982000111","visual_tag_left":"K2222","visual_tag_right":"B-7",)"
                          R"("branding":"AB","sex":"F","pregnancy_status":"pregnant",)"
                          R"("vaccine_ids":["0f8fad5b-d9cb-469f-a165-70867728950e","7C9E6679-7425-40DE-944B-E07FC1F90AE7"]})");
        // Two kinds of empty are told apart. Blank tags and an empty pregnancy status are left
        // out, while branding, sex and notes are sent as empty text. With no vaccines given, the
        // key is missing altogether.
        QTest::newRow("empty values left out or sent")
            << ChuteRecordInput{.sessionId = "s1", .weightKg = 300, .visualTagLeft = QString(""),
                                .visualTagRight = std::nullopt, .branding = "   ", .sex = "",
                                .pregnancyStatus = QString("")}
            << QByteArray(R"({"id":"ID","weight_id":"WEIGHT","session_id":"s1","weight_kg":300.0,"notes":"",)"
                          R"("branding":"","sex":""})");
        // The second id is one digit short in its last group. Vaccines were given but none passes
        // the shape check, so an empty list is sent, unlike the row above where the key is absent.
        QTest::newRow("no UUID-shaped vaccine")
            << ChuteRecordInput{.sessionId = "s1", .weightKg = 300, .sex = "M",
                                .vaccineIds = {"vac-1", "0f8fad5b-d9cb-469f-a165-70867728950"}}
            << QByteArray(R"({"id":"ID","weight_id":"WEIGHT","session_id":"s1","weight_kg":300.0,"notes":"",)"
                          R"("branding":"","sex":"M","vaccine_ids":[]})");
    }

    void recordingSendsItsPayload()
    {
        QFETCH(ChuteRecordInput, input);
        QFETCH(QByteArray, expected);
        m_fx->server.onJson("POST", "/chute-sessions/s1/records/", 201, R"({"id":"server-side"})");

        QCOMPARE(test::runTask(m_repository->recordWeight(input)), QStringLiteral("online"));

        const QList<Json> bodies = requestBodies("POST", "/chute-sessions/s1/records/");
        QCOMPARE(bodies.size(), 1);
        // The ids are new on each run, so they are checked for shape and for being different, then
        // replaced by the fixed marks so that the rest of the body can be compared literally.
        const QString id = textOf(bodies.first(), "id");
        const QString weightId = textOf(bodies.first(), "weight_id");
        QVERIFY2(kUuid4.match(id).hasMatch(), qPrintable(id));
        QVERIFY2(kUuid4.match(weightId).hasMatch(), qPrintable(weightId));
        QVERIFY(id != weightId);
        QByteArray body = compact(bodies.first());
        body.replace(id.toUtf8(), "ID").replace(weightId.toUtf8(), "WEIGHT");
        QCOMPARE(body, expected);
        QVERIFY(db().pendingQueue().isEmpty());
    }

    void acceptedRecordingUpdatesTheAnimal_data()
    {
        QTest::addColumn<QString>("branding");
        QTest::addColumn<QString>("storedBranding");
        QTest::newRow("typed branding") << " ab " << "AB";
        // Blank branding is sent to the server as empty text, as recordingSendsItsPayload shows,
        // yet it does not erase the stored XY.
        QTest::newRow("blank branding keeps the stored one") << "   " << "XY";
    }

    void acceptedRecordingUpdatesTheAnimal()
    {
        QFETCH(QString, branding);
        QFETCH(QString, storedBranding);
        db().upsertCattle(animal("c1", "BR-1"));
        // The page's copy of the row is older than the stored one: the
        // creation time, map lot, paddock entry, purchase data and parents
        // stay as stored.
        db::CattleRow given = db().getCattle("c1").value();
        // Changes the stored row after "given" was copied from it, as a sync running behind an
        // open page would. Writing the whole of "given" back would undo these five columns.
        db::CattleCompanion moved = animal("c1", "BR-1");
        moved.createdAt = std::optional(kEarlier.addDays(-3));
        moved.mapLotId = std::optional<QString>(QStringLiteral("lot-9"));
        moved.paddockEnteredAt = std::optional(kNow.addDays(-1));
        moved.purchasePrice = std::optional(2600.0);
        moved.sireId = std::optional<QString>(QStringLiteral("sire-2"));
        db().upsertCattle(moved);
        m_fx->server.onJson("POST", "/chute-sessions/s1/records/", 201, "{}");

        const QString outcome = test::runTask(m_repository->recordWeight(
            ChuteRecordInput{.sessionId = "s1", .farmId = QString("F1"), .animal = given, .weightKg = 333.5,
                             .uid = "BR-1", .branding = branding, .sex = "M", .pregnancyStatus = QString("pregnant")}));

        QCOMPARE(outcome, QStringLiteral("online"));
        // Starts from the older copy and lists the differences. Branding, weight and the update
        // time come from the recording, and the last five from the stored row. The animal is not
        // dirty, because the server already has the record.
        db::CattleRow expected = given;
        expected.branding = storedBranding;
        expected.currentWeightKg = 333.5;
        expected.updatedAt = kNow;
        expected.dirty = false;
        expected.createdAt = kEarlier.addDays(-3);
        expected.mapLotId = QStringLiteral("lot-9");
        expected.paddockEnteredAt = kNow.addDays(-1);
        expected.purchasePrice = 2600.0;
        expected.sireId = QStringLiteral("sire-2");
        QCOMPARE(db().getCattle("c1").value(), expected); // sex and pregnancy as stored
        const QString id = textOf(requestBodies("POST", "/chute-sessions/s1/records/").first(), "id");
        // The answer is an empty object, so the local record keeps the id that was sent. It is the
        // session's first and gets sequence 1. Its pregnancy status stays empty although the input
        // said "pregnant".
        QCOMPARE(db().listChuteRecords(kSession),
                 QList<db::ChuteRecordRow>{(db::ChuteRecordRow{.id = id, .sessionId = "s1", .cattleId = "c1", .sequence = 1,
                                                               .weightKg = 333.5, .recordedAt = kNow, .pregnancyStatus = "",
                                                               .notes = "", .wasCreated = false})});
        QVERIFY(db().pendingQueue().isEmpty());
    }

    // An animal weighed while another change of it still waits in the
    // queue (its creation, an edit, a lot update, its photo): the record goes
    // behind that change, never to the server first, and the animal stays
    // marked. Another animal's waiting change holds nothing back.
    void recordingOfAWaitingAnimalGoesBehindItsChange_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("entityId");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("waits");
        QTest::newRow("its creation") << "cattle" << "c1" << "create" << QByteArray(R"({"id":"c1","farm":"F1"})") << true;
        QTest::newRow("its own edit") << "cattle" << "c1" << "update" << QByteArray(R"({"id":"c1","notes":"x"})") << true;
        // The queue entry's own id is u1, so the animal has to be found through the payload's
        // "cattle_ids". The photo row below is a removal, and that holds the record back too.
        QTest::newRow("a lot update that lists it") << "bulk_update" << "u1" << "create" << QByteArray(R"({"cattle_ids":["c0","c1"]})") << true;
        QTest::newRow("its photo") << "photo_upload" << "c1" << "delete" << QByteArray(R"({"cattle_id":"c1","delete":true})") << true;
        QTest::newRow("another animal's edit") << "cattle" << "c2" << "update" << QByteArray(R"({"id":"c2"})") << false;
        // c12 contains c1 as text. The list must be matched by whole ids; a plain text search
        // through the payload would hold this record back for no reason.
        QTest::newRow("a lot move of others") << "bulk_move" << "u2" << "create" << QByteArray(R"({"cattle_ids":["c12"]})") << false;
    }

    void recordingOfAWaitingAnimalGoesBehindItsChange()
    {
        QFETCH(QString, entity);
        QFETCH(QString, entityId);
        QFETCH(QString, op);
        QFETCH(QByteArray, payload);
        QFETCH(bool, waits);
        db().upsertCattle(animal("c1", "BR-1"));
        db().enqueue(kNow, entity, entityId, kFarm, op, Json::parse(payload.toStdString()));
        // The server is ready to accept, so a queued outcome comes from the waiting change and not
        // from a failed request.
        m_fx->server.onJson("POST", "/chute-sessions/s1/records/", 201, "{}");

        const QString outcome = test::runTask(m_repository->recordWeight(
            ChuteRecordInput{.sessionId = "s1", .farmId = kFarm, .animal = db().getCattle("c1"), .weightKg = 401,
                             .uid = "BR-1", .sex = "F"}));

        QCOMPARE(outcome, waits ? QStringLiteral("queued") : QStringLiteral("online"));
        QCOMPARE(requestBodies("POST", "/chute-sessions/s1/records/").size(), waits ? 0 : 1);
        // Shown at once either way.
        const db::CattleRow stored = db().getCattle("c1").value();
        QCOMPARE(stored.currentWeightKg, std::optional<double>(401));
        QCOMPARE(stored.dirty, waits);
        QCOMPARE(db().listChuteRecords(kSession).size(), 1);
        const QList<db::SyncQueueRow> queue = db().pendingQueue();
        // The waiting entry is still there in both cases. When the record waits as well, it has to
        // be last, so that the change it depends on is sent first.
        QCOMPARE(queue.size(), waits ? 2 : 1);
        QCOMPARE(queue.last().entity, waits ? QStringLiteral("chute_record") : entity);
    }

    // A local record is numbered after the session's last one, so the local
    // list (the records table offline) shows it first.
    void localRecordIsNumberedAfterTheLast()
    {
        // The sequences leave a gap on purpose. The next number is the highest plus one, 9 + 1 =
        // 10 and then 11; counting the rows would give 3.
        addRecord(QStringLiteral("r1"), 4, 300.0);
        addRecord(QStringLiteral("r2"), 9, 310.0);
        // With the server gone, both recordings take the queued path, which numbers its local
        // copies in the same table.
        m_fx->server.close();
        db().upsertCattle(db::CattleCompanion{.id = "c1", .farmId = "F1", .uid = "BR-1"});
        const db::CattleRow animal = db().getCattle("c1").value();
        for (const double weight : {320.0, 330.0})
            test::runTask(m_repository->recordWeight(ChuteRecordInput{
                .sessionId = "s1", .farmId = QString("F1"), .animal = animal, .weightKg = weight, .uid = "BR-1"}));
        QList<double> weights;
        QList<qint64> sequences;
        for (const db::ChuteRecordRow &row : db().listChuteRecords(kSession)) {
            weights << row.weightKg;
            sequences << row.sequence;
        }
        QCOMPARE(weights, (QList<double>{330.0, 320.0, 310.0, 300.0}));
        QCOMPARE(sequences, (QList<qint64>{11, 10, 9, 4}));
    }

    void failedRecordingIsQueued_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("known"); // the animal's row is given
        // A refusal with 400 is queued just like a server error or a lost connection: the
        // repository does not sort failures by cause here.
        QTest::newRow("error status") << answer(500, R"({"detail":"Erro interno."})") << true;
        QTest::newRow("refused") << answer(400, R"({"weight_kg":["inválido"]})") << true;
        QTest::newRow("unreachable") << unreachable() << true;
        // The input carries the uid BR-1, which matches the stored c1, but no row. The repository
        // does not look the animal up by itself, so the entry is queued and nothing local changes.
        QTest::newRow("unknown animal") << answer(500, "") << false;
    }

    void failedRecordingIsQueued()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, known);
        db().upsertCattle(animal("c1", "BR-1"));
        const db::CattleRow given = db().getCattle("c1").value();
        serve("POST", "/chute-sessions/s1/records/", reply);
        ChuteRecordInput input{.sessionId = "s1", .farmId = QString("F1"), .weightKg = 351.25, .uid = "BR-1",
                               .visualTagLeft = QString("k2222"), .branding = "zz", .sex = "F",
                               .vaccineIds = {"0f8fad5b-d9cb-469f-a165-70867728950e"}};
        if (known)
            input.animal = given;

        QCOMPARE(test::runTask(m_repository->recordWeight(input)), QStringLiteral("queued"));

        const QList<db::SyncQueueRow> queue = db().pendingQueue();
        QCOMPARE(queue.size(), 1);
        const db::SyncQueueRow &entry = queue.first();
        QCOMPARE(entry.entity, QStringLiteral("chute_record"));
        QCOMPARE(entry.op, QStringLiteral("create"));
        QCOMPARE(entry.farmId, std::optional<QString>(kFarm));
        QCOMPARE(entry.clientUpdatedAt, kNow);
        // The queue entry takes its id from the payload. Further down the local record is expected
        // under that same id, which ties the three together.
        const Json payload = parsed(entry.payloadJson.toUtf8());
        QCOMPARE(entry.entityId, textOf(payload, "id"));
        QCOMPARE(textOf(payload, "session_id"), QStringLiteral("s1"));
        if (!reply.unreachable) // the queued payload is the one the failed POST carried
            QCOMPARE(compact(requestBodies("POST", "/chute-sessions/s1/records/")), QList<QByteArray>{compact(payload)});

        if (!known) {
            QCOMPARE(db().getCattle("c1").value(), given);
            QVERIFY(db().listChuteRecords(kSession).isEmpty());
            return;
        }
        // Compared with an accepted recording, the difference is the dirty mark. The left tag from
        // the input travels in the payload but does not touch the row, which keeps K-2222.
        db::CattleRow expected = given;
        expected.branding = QStringLiteral("ZZ");
        expected.currentWeightKg = 351.25;
        expected.updatedAt = kNow;
        expected.dirty = true;
        QCOMPARE(db().getCattle("c1").value(), expected);
        const QList<db::ChuteRecordRow> records = db().listChuteRecords(kSession);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().id, entry.entityId);
        QCOMPARE(records.first().weightKg, 351.25);
    }

    // The local record is the server's: an answer with an id of its own
    // names it, so the server's listing rewrites it instead of adding one.
    void answeredIdNamesTheLocalRecord_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("localId"); // "SENT": the id the request carried
        // The test swaps "SENT" for the id it reads from the recorded request. Only a non-empty id
        // in the answer replaces that one.
        QTest::newRow("id of its own") << answer(201, R"({"id":"srv-1","weight_kg":333.5})") << "srv-1";
        QTest::newRow("the same id") << answer(201, R"({"ok":true})") << "SENT";
        QTest::newRow("no body") << answer(201, "") << "SENT";
        // A successful status settles the matter here, even with a body that is no JSON. Creating
        // a session is stricter: there an unreadable answer is a failure.
        QTest::newRow("no JSON") << answer(201, "created", "text/plain") << "SENT";
        QTest::newRow("empty id") << answer(201, R"({"id":""})") << "SENT";
    }

    void answeredIdNamesTheLocalRecord()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, localId);
        db().upsertCattle(animal("c1", "BR-1"));
        serve("POST", "/chute-sessions/s1/records/", reply);

        QCOMPARE(test::runTask(m_repository->recordWeight(ChuteRecordInput{
                     .sessionId = "s1", .animal = db().getCattle("c1"), .weightKg = 333.5, .sex = "F"})),
                 QStringLiteral("online"));

        const QString sent = textOf(requestBodies("POST", "/chute-sessions/s1/records/").first(), "id");
        const QString expected = localId == QLatin1String("SENT") ? sent : localId;
        QList<db::ChuteRecordRow> records = db().listChuteRecords(kSession);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().id, expected);

        // The listing uses the id the local record should have, with sequence 14 in place of the
        // local number. One row with 14 afterwards means it was rewritten in place; a wrong local
        // id would leave two.
        const QByteArray listed = q("[{'id':'") + expected.toUtf8() + q("','cattle':'c1','weight_kg':333.5,'sequence':14}]");
        m_fx->server.onJson("GET", "/chute-sessions/s1/records/", 200, listed);
        test::runTask(m_repository->listSessionRecords(kSession));
        records = db().listChuteRecords(kSession);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().sequence, 14);
    }

    // A record whose creation still waits in the queue keeps its local copy
    // when the server's listing carries it; the others are rewritten.
    void listingLeavesQueuedRecords()
    {
        // r1 gets a queue entry below and r2 does not. The server sends different weights for
        // both, so they show the two treatments side by side.
        addRecord(QStringLiteral("r1"), 0, 300.0);
        addRecord(QStringLiteral("r2"), 2, 280.0);
        db().enqueue(kNow, QStringLiteral("chute_record"), QStringLiteral("r1"), kFarm, QStringLiteral("create"),
                     parsed(R"({"id":"r1","session_id":"s1","weight_kg":300.0})"));
        // The whole row is kept as text, so a change in any of its columns would be noticed, not
        // just one in the weight.
        const QString before = db().select<db::ChuteRecordsLocal>().where(db::eq(db::ChuteRecordsLocal::id, QStringLiteral("r1"))).getSingle().toString();
        m_fx->server.onJson("GET", "/chute-sessions/s1/records/", 200,
                            R"([{"id":"r1","cattle":"c1","weight_kg":305,"sequence":9},)"
                            R"({"id":"r2","cattle":"c1","weight_kg":281,"sequence":2},)"
                            R"({"id":"r3","cattle":"c2","weight_kg":400,"sequence":1}])");

        // r1 keeps 300 and its sequence although the server says 305 and 9, r2 goes from 280 to
        // 281, and r3 is added. The returned list is not filtered in the same way and has all
        // three.
        const QList<Json> records = test::runTask(m_repository->listSessionRecords(kSession));

        QCOMPARE(records.size(), 3); // the answer as the server sent it
        QCOMPARE(db().select<db::ChuteRecordsLocal>().where(db::eq(db::ChuteRecordsLocal::id, QStringLiteral("r1"))).getSingle().toString(),
                 before);
        QCOMPARE(db().select<db::ChuteRecordsLocal>().where(db::eq(db::ChuteRecordsLocal::id, QStringLiteral("r2"))).getSingle().weightKg,
                 281.0);
        QCOMPARE(db().listChuteRecords(kSession).size(), 3);
    }

    // --- separation settings -----------------------------------------------------------

    // A listed session's separation settings are merged into the stored ones.
    void sessionSeparationsAreStored_data()
    {
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<QByteArray>("stored"); // the stored state afterwards; empty: nothing stored

        // The defaults for a session without settings: rules switched off and two groups, 1 and 2,
        // each with its fixed colour.
        const QByteArray rulesDefault = q("'immediate_separation':{'enabled':false,'groups':["
                                          "{'n':1,'color':'#e53935','rules':[]},{'n':2,'color':'#1e88e5','rules':[]}]}");
        const QByteArray defaultGroups = q("'separations':[{'n':1,'color':'#e53935'},{'n':2,'color':'#1e88e5'}]");
        // Without any separation key nothing is written, not even the defaults, so local settings
        // are left alone. A session without an id has no settings key to be stored under.
        QTest::newRow("no separation keys") << q("{'id':'s1','name':'Manhã'}") << QByteArray();
        QTest::newRow("no id") << q("{'separation_assignments':{'a':1}}") << QByteArray();
        // The text "2" is read as 2 and 7 is kept. "dois" is dropped, and so is 2.0: a number
        // written with a fraction does not count as whole here, even when its value is.
        QTest::newRow("assignments read as whole numbers")
            << q("{'id':'s1','separation_assignments':{'a':'2','b':7,'c':'dois','d':2.0}}")
            << "{" + defaultGroups + q(",'assignments':{'a':2,'b':7},") + rulesDefault + "}";
        // Groups come out sorted by number. Group 4 has no colour and gets its own default, the
        // blanks around #123456 are trimmed, and the 5 that is no object is dropped. In the rules,
        // sending group 3 alone still leaves groups 1 and 2 in front of it.
        QTest::newRow("groups and rules")
            << q("{'id':'s1','separations':[{'n':4},{'n':2,'color':' #123456 '},5],"
                 "'immediate_separation':{'enabled':true,'groups':[{'n':3}]}}")
            << q("{'separations':[{'n':2,'color':'#123456'},{'n':4,'color':'#fb8c00'}],'assignments':{},"
                 "'immediate_separation':{'enabled':true,'groups':[{'n':1,'color':'#e53935','rules':[]},"
                 "{'n':2,'color':'#1e88e5','rules':[]},{'n':3,'color':'#43a047','rules':[]}]}}");
        // The keys are present, which is enough to cause a write, but their values bring nothing,
        // so the defaults end up in the store.
        QTest::newRow("null and empty values store the defaults")
            << q("{'id':'s1','separations':[],'separation_assignments':null,'immediate_separation':null}")
            << "{" + defaultGroups + q(",'assignments':{},") + rulesDefault + "}";
    }

    void sessionSeparationsAreStored()
    {
        QFETCH(QByteArray, session);
        QFETCH(QByteArray, stored);
        m_fx->server.onJson("GET", "/chute-sessions/", 200, "[" + session + "]");

        test::runTask(m_repository->listSessionsOnline());

        const QString key = brete::BreteSepStore::key(kSession);
        // Checks for the key itself, so settings that were stored by mistake are found even if
        // they equal the defaults.
        QCOMPARE(m_fx->settings.contains(key), !stored.isEmpty());
        if (!stored.isEmpty())
            QCOMPARE(m_fx->settings.value(key).toString().toUtf8(), stored);
    }

    void storedGroupsStayWhenTheServerSendsNone()
    {
        brete::SessionSepState state;
        state.separations = {brete::SepGroup::numbered(3), brete::SepGroup::numbered(5)};
        state.assignments = {{QStringLiteral("c1"), 3}};
        brete::BreteSepStore::save(m_fx->settings, kSession, state);
        // Empty groups and empty assignments are treated differently: the first keeps the stored 3
        // and 5, while the second clears the assignment of c1.
        m_fx->server.onJson("GET", "/chute-sessions/", 200,
                            R"([{"id":"s1","separations":[],"separation_assignments":{}}])");

        test::runTask(m_repository->listSessionsOnline());

        const brete::SessionSepState after = brete::BreteSepStore::load(m_fx->settings, kSession);
        QCOMPARE(after.separations, state.separations);
        QVERIFY(after.assignments.isEmpty()); // replaced, even by nothing
    }

    void loadSeparationsMergesTheServer_data()
    {
        QTest::addColumn<Reply>("groups");
        QTest::addColumn<Reply>("rules");
        QTest::addColumn<QList<int>>("numbers"); // the groups afterwards
        QTest::addColumn<QString>("assigned");   // the group of c1 afterwards, as text
        QTest::addColumn<bool>("enabled");       // the rules afterwards

        const Reply config = answer(200, R"({"config":{"enabled":true,"groups":[{"n":2},{"n":6}]}})");
        // Both routes answer, so groups and assignments come from the first and the rules from the
        // second. The assigned group may be text: "6" is read as 6.
        QTest::newRow("both answer")
            << answer(200, R"({"ok":true,"separations":[{"n":1},{"n":6}],"assignments":{"c1":"6"}})") << config
            << QList<int>{1, 6} << "6" << true;
        // With "ok" false the whole answer is ignored, its assignments included, but the rules
        // from the other route are still taken over.
        QTest::newRow("groups refused with ok false")
            << answer(200, R"({"ok":false,"separations":[{"n":1},{"n":6}],"assignments":{"c1":6}})") << config
            << QList<int>{3, 5} << "3" << true;
        // The one group is a bare number and cannot be read, so 3 and 5 stay. The assignments are
        // judged separately and c1 moves to 4, although no group 4 is stored. A null config leaves
        // the rules off.
        QTest::newRow("no group readable")
            << answer(200, R"({"separations":[7],"assignments":{"c1":4}})") << answer(200, R"({"config":null})")
            << QList<int>{3, 5} << "4" << false;
        QTest::newRow("unreadable answers") << answer(200, "<html>", "text/html") << answer(200, "<html>", "text/html")
                                            << QList<int>{3, 5} << "3" << false;
        QTest::newRow("unreachable") << unreachable() << unreachable() << QList<int>{3, 5} << "3" << false;
        QTest::newRow("one fails, the other answers") << answer(500, "") << config << QList<int>{3, 5} << "3" << true;
    }

    void loadSeparationsMergesTheServer()
    {
        QFETCH(Reply, groups);
        QFETCH(Reply, rules);
        QFETCH(QList<int>, numbers);
        QFETCH(QString, assigned);
        QFETCH(bool, enabled);
        // Groups 3 and 5 and an assignment to 3 differ from the defaults and from the answers, so
        // the result shows which source won.
        brete::SessionSepState stored;
        stored.separations = {brete::SepGroup::numbered(3), brete::SepGroup::numbered(5)};
        stored.assignments = {{QStringLiteral("c1"), 3}};
        brete::BreteSepStore::save(m_fx->settings, kSession, stored);
        serve("GET", "/chute-sessions/s1/separations/", groups);
        serve("GET", "/chute-sessions/s1/immediate-separation/", rules);

        const brete::SessionSepState state = test::runTask(m_repository->loadSeparations(kSession));

        QList<int> found;
        for (const brete::SepGroup &group : state.separations)
            found << group.n;
        QCOMPARE(found, numbers);
        // A lost assignment would read as "0", since value() returns a default for an absent key,
        // and so could not pass for one of the expected numbers.
        QCOMPARE(QString::number(state.assignments.value(QStringLiteral("c1"))), assigned);
        QCOMPARE(state.immediate.enabled, enabled);
        QCOMPARE(brete::BreteSepStore::load(m_fx->settings, kSession), state); // stored again
    }

    void loadSeparationsWithoutAnythingStored()
    {
        m_fx->server.close();
        const brete::SessionSepState state = test::runTask(m_repository->loadSeparations(kSession));
        QCOMPARE(state, brete::SessionSepState());
        // The defaults are written to the store as well as returned, so loading leaves an entry
        // behind even when there was neither stored state nor a server.
        QVERIFY(m_fx->settings.contains(brete::BreteSepStore::key(kSession)));
    }

    void saveSeparationsStoresAndPosts_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::newRow("accepted") << answer(200, R"({"ok":true})");
        QTest::newRow("refused") << answer(400, R"({"detail":"Não."})");
        QTest::newRow("unreachable") << unreachable();
    }

    void saveSeparationsStoresAndPosts()
    {
        QFETCH(Reply, reply);
        serve("POST", "/chute-sessions/s1/separations/", reply);
        brete::SessionSepState state;
        // Unsorted, with 4 twice and a 9 that has no place in the result. After saving, 2 and 4
        // remain, in that order.
        state.separations = {brete::SepGroup::numbered(4), brete::SepGroup::numbered(2), brete::SepGroup::numbered(4),
                             brete::SepGroup::numbered(9)};
        state.assignments = {{QStringLiteral("c2"), 4}, {QStringLiteral("c1"), 2}};
        state.immediate.enabled = true;

        test::runTask(m_repository->saveSeparations(kSession, state));

        const QList<brete::SepGroup> normalized{brete::SepGroup::numbered(2), brete::SepGroup::numbered(4)};
        // saveSeparations works on the state it is handed, so the page sees the normalized groups
        // without loading them again.
        QCOMPARE(state.separations, normalized); // the caller's state
        QCOMPARE(brete::BreteSepStore::load(m_fx->settings, kSession), state);
        // The body has groups and assignments but not the rules: immediate.enabled was set above,
        // is stored locally, and has a route of its own.
        if (!reply.unreachable)
            QCOMPARE(compact(requestBodies("POST", "/chute-sessions/s1/separations/")),
                     QList<QByteArray>{q("{'separations':[{'n':2,'color':'#1e88e5'},{'n':4,'color':'#fb8c00'}],"
                                         "'assignments':{'c1':2,'c2':4}}")});
        // Separation settings do not enter the sync queue. When the server refuses or cannot be
        // reached, the call still ends normally and the local store alone holds the change.
        QVERIFY(db().pendingQueue().isEmpty());
    }

    void saveImmediateSeparationKeepsTheGroups()
    {
        brete::SessionSepState stored;
        stored.separations = {brete::SepGroup::numbered(3), brete::SepGroup::numbered(5)};
        stored.assignments = {{QStringLiteral("c1"), 3}};
        brete::BreteSepStore::save(m_fx->settings, kSession, stored);
        // A failing server on purpose: the rules must be stored locally all the same, and no
        // exception may reach the test.
        m_fx->server.onJson("POST", "/chute-sessions/s1/immediate-separation/", 500, "");
        brete::ImmConfig config;
        config.enabled = true;
        config.groups.first().rules = {brete::ImmRule{.field = "sex", .op = "eq", .value = "F", .value2 = ""}};

        test::runTask(m_repository->saveImmediateSeparation(kSession, config));

        // Just the rules differ from what was stored before. Groups 3 and 5 and the assignment of
        // c1 must survive, so the save has to load the state first and replace one part of it.
        stored.immediate = config;
        QCOMPARE(brete::BreteSepStore::load(m_fx->settings, kSession), stored);
        QCOMPARE(compact(requestBodies("POST", "/chute-sessions/s1/immediate-separation/")),
                 QList<QByteArray>{q("{'config':{'enabled':true,'groups':[{'n':1,'color':'#e53935','rules':["
                                     "{'field':'sex','op':'eq','value':'F','value2':''}]},"
                                     "{'n':2,'color':'#1e88e5','rules':[]}]}}")});
    }

    // The server took the record: a failing local copy is logged, and the
    // operator is told it went online, so it is not recorded twice.
    void acceptedRecordingSurvivesALocalFailure()
    {
        db().upsertCattle(animal("c1", "BR-1"));
        const db::CattleRow given = db().getCattle("c1").value();
        // The table is dropped while the request is being answered. By then the repository has
        // sent the record and has yet to write its copy, so the failure hits exactly between the
        // two.
        m_fx->server.setHandler("POST", "/chute-sessions/s1/records/", [this](const test::RecordedRequest &) {
            db().customStatement(QStringLiteral("DROP TABLE chute_records_local"));
            return ScriptedAnswer{.status = 201, .body = "{}"};
        });
        // This also makes the warning compulsory: Qt Test fails the test if an announced message
        // does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Brete: registro aceito pelo servidor")));

        const QString outcome = test::runTask(m_repository->recordWeight(
            ChuteRecordInput{.sessionId = "s1", .farmId = QString("F1"), .animal = given, .weightKg = 333.5, .sex = "F"}));

        QCOMPARE(outcome, QStringLiteral("online"));
        QVERIFY(db().pendingQueue().isEmpty());
        // The animal's row could have been written, as its table still exists. That it is
        // unchanged shows that both writes share a transaction and were rolled back together.
        QCOMPARE(db().getCattle("c1").value(), given); // the animal and the record went together
        QCOMPARE(m_fx->server.count("POST", "/chute-sessions/s1/records/"), 1);
    }

    // A queued record and its local copies land together: when they cannot,
    // nothing is queued and the failure reaches the caller, so recording the
    // animal again sends it once.
    void queuedRecordingIsAllOrNothing()
    {
        db().upsertCattle(animal("c1", "BR-1"));
        const db::CattleRow given = db().getCattle("c1").value();
        // Dropped before the call this time, and the server is closed, so the recording takes the
        // queued path and fails on its local copy.
        db().customStatement(QStringLiteral("DROP TABLE chute_records_local"));
        m_fx->server.close();

        bool failed = false;
        try {
            test::runTask(m_repository->recordWeight(ChuteRecordInput{
                .sessionId = "s1", .farmId = QString("F1"), .animal = given, .weightKg = 333.5, .sex = "F"}));
        } catch (const db::DatabaseException &) {
            failed = true;
        }
        QVERIFY(failed);
        // The queue table itself is intact, so an empty queue means the entry was rolled back
        // along with the failed record.
        QVERIFY(db().pendingQueue().isEmpty());
        QCOMPARE(db().getCattle("c1").value(), given);
    }
};

// Supplies main() with a QCoreApplication, which gives the server and the coroutines an event loop
// without needing a display. The moc output is included below because the Q_OBJECT class is
// defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestBreteRepository)
#include "tst_brete_repository.moc"
