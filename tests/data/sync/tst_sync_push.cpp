/*
 * Runs pushes of the local change queue against a fake HTTP server and a real local database, and
 * checks what is left behind. A test queues entries, scripts the server's answers, runs the push
 * to its end, then compares the requests the server recorded, the queue rows with their attempts
 * and last errors, and the animal rows. HerdServer, LedgerServer and RecordServer plug stateful
 * handlers into the fake server for tests where what it stored matters from one push to the next.
 * init builds a fresh fixture for each test row and cleanup drops it. The same executable is also
 * a second process: main runs a bare push instead of the tests when an environment variable is
 * set, so that one test can kill it in the middle of a request.
 */
#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "data/cattle/cattle_repository.h"
#include "data/db/local_database.h"
#include "data/db/queue_contract.h"
#include "data/sync/held_creates.h"
#include "data/sync/sync_repository.h"
#include "support/fake_server.h"
#include "support/server_fixture.h"
#include "support/memory_secure_store.h"
#include "support/recording_sleeper.h"
#include "support/run_task.h"
#include "support/temp_data_root.h"
#include "util/bovira_paths.h"

#include <QDir>
#include <QProcess>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <functional>
#include <memory>

using namespace bovira;
using bovira::test::reply;
using namespace bovira::sync;
using bovira::test::ScriptedAnswer;

namespace {

// Compared letter for letter with the push's errors and with the lastError column, so a new
// wording in the program has to be repeated here.
const QString kNoConnection = QStringLiteral("Sem conexão — usando dados locais se existirem.");
// Expected for a 403 and for a 401 whose token refresh was refused as well: the user reads the
// same text in both cases.
const QString kSessionRefused = QStringLiteral("Sessão expirada ou sem permissão. Faça login novamente.");


// Closes the connection in place of an answer. It says nothing about whether the change took
// effect: LedgerServer returns it both before and after it has applied the request.
ScriptedAnswer dropped()
{
    ScriptedAnswer answer;
    answer.dropConnection = true;
    return answer;
}

// Throws on malformed text, which is why entries with a broken payload go into the queue through
// enqueueText and not through this. Objects keep their keys in the order written; the tests that
// compare request bodies byte for byte rely on it.
Json parsed(const QByteArray &text)
{
    return Json::parse(text.toStdString());
}

// A push whose result is kept for the test.
QCoro::Task<> pushInto(std::shared_ptr<SyncRepository> sync, PushResult &result)
{
    // The task holds its own copy of the shared pointer, so the repository lives as long as the
    // push does. The result is a reference: the caller has to declare it before the task, so that
    // it is destroyed after it.
    result = co_await sync->pushQueue(std::nullopt);
}

// The server's herd as the push meets it: a create of a known id is refused
// as the real server refuses it, a change is merged into the stored animal,
// and each answer is the animal as stored, with the uid the server gives.
// The next answer can be held back until the test releases it.
class HerdServer
{
public:
    // The handlers installed here keep a pointer to this object, so it must stay where it is for
    // as long as requests can arrive. Only the create route exists at first; changes and lot
    // updates are taken once the test asks for them.
    explicit HerdServer(test::FakeServer &server) : m_server(server)
    {
        server.setHandler("POST", QStringLiteral("/cattle/"), [this](const test::RecordedRequest &request) {
            // The refusal comes before the uid is given and before anything is stored, so a
            // repeated create leaves the stored animal as it was. It is also returned without
            // going through answer, and so does not use up a pending holdNextAnswer.
            Json animal = parsed(request.body);
            const QString id = QString::fromStdString(animal.value("id", std::string()));
            if (animals.contains(id))
                return reply(400, QStringLiteral("{\"detail\":\"bovino %1 já existe.\"}").arg(id).toUtf8());
            // The client never sends this uid. A local row that shows SRV-1 therefore proves that
            // the server's answer was read and merged.
            animal["uid"] = "SRV-1";
            animals.insert(id, animal);
            return answer(201, animal);
        });
    }

    // The animal is on the server already.
    void know(const QString &id, Json animal)
    {
        // Seeds the animal and opens its change route together, since an animal that is known but
        // has no route could not be changed.
        animals.insert(id, std::move(animal));
        acceptChanges(id);
    }

    // Changes of the animal are taken once it is there.
    void acceptChanges(const QString &id)
    {
        // The route holds the id, so each animal needs its own. The animal is looked up when the
        // request arrives and not here, so a test may call this before the create has reached the
        // server.
        m_server.setHandler("PATCH", QStringLiteral("/cattle/%1/").arg(id), [this, id](const test::RecordedRequest &request) {
            Json &stored = animals[id];
            // Merges key by key: a change that holds just the notes replaces the notes and leaves
            // the name and the rest as stored.
            stored.update(parsed(request.body));
            return answer(200, stored);
        });
    }

    // Takes lot updates of the animals it has.
    void acceptLotUpdates()
    {
        // Applies one set of fields to each listed animal. A request without cattle_ids makes the
        // lookup throw, so this route suits only updates that carry the list.
        m_server.setHandler("POST", QStringLiteral("/cattle/bulk-update/"), [this](const test::RecordedRequest &request) {
            const Json change = parsed(request.body);
            for (const Json &id : change.at("cattle_ids")) {
                Json &stored = animals[QString::fromStdString(id.get<std::string>())];
                // Copies the listed fields that the change contains. An update with breed Nelore
                // alone sets the breed and leaves status, sex and the others; fields outside this
                // list are ignored.
                for (const char *key : {"breed", "status", "sex", "category", "pregnancy_status", "branding"}) {
                    if (change.contains(key))
                        stored[key] = change.at(key);
                }
            }
            // Goes through answer although there is no animal to return, so a lot update can be
            // held back like the other changes.
            return answer(200, Json::object());
        });
    }

    // Set it just before the push under test: the first answer built after this call is the one
    // held, whichever route it belongs to.
    void holdNextAnswer() { m_holdNext = true; }

    // Read by the tests to see what the server ended up with. It is filled before an answer is
    // sent, so an id found here may belong to a create whose answer the client has not received.
    QHash<QString, Json> animals;

private:
    test::ScriptedAnswer answer(int status, const Json &animal)
    {
        test::ScriptedAnswer scripted = reply(status, QByteArray::fromStdString(animal.dump()));
        // Reading the flag clears it, so one call of holdNextAnswer holds one answer. The handler
        // has already stored the change by now: a held answer stands for work done on the server
        // that the client knows nothing of.
        scripted.held = std::exchange(m_holdNext, false);
        return scripted;
    }

    test::FakeServer &m_server;
    bool m_holdNext = false;
};

// How the server fails the first request it gets.
enum class Fault {
    Unavailable,          // 503, nothing stored
    TimedOut,             // stored, but the answer never comes in time
    DroppedBeforeStoring, // the connection closes before anything is stored
    DroppedAfterStoring,  // stored, then the connection closes
    AlreadyExists         // the create is refused: the record is there already
};

// A server that keeps its animals and the order in which their changes were
// applied, and fails the first request it gets as told.
class LedgerServer
{
public:
    // Every route passes its work to handle as a function, so that the fault decides whether the
    // work is done at all and whether the client hears of it. The handlers point to this object,
    // which must therefore outlive the requests.
    explicit LedgerServer(test::FakeServer &server)
    {
        server.setHandler("POST", QStringLiteral("/cattle/"), [this](const test::RecordedRequest &request) {
            // The request is captured by reference because handle calls the function before it
            // returns; the function must not be kept for later.
            return handle(request, [this, &request] {
                const Json animal = parsed(request.body);
                const QString id = QString::fromStdString(animal.value("id", std::string()));
                // A create of a stored animal is refused under the id field, which is how the
                // server says that it holds the record. HerdServer refuses the same thing with a
                // detail text instead.
                if (animals.contains(id))
                    return reply(400, R"({"id":["bovino com este id já existe."]})");
                animals.insert(id, animal);
                applied << QStringLiteral("create ") + id;
                return answer(201, animals.value(id));
            });
        });
        // Changes are taken for these two ids alone. A test that changes another animal through
        // this server has to add its id here first.
        for (const QString &id : {QStringLiteral("c1"), QStringLiteral("c2")}) {
            server.setHandler("PATCH", QStringLiteral("/cattle/%1/").arg(id), [this, id](const test::RecordedRequest &request) {
                return handle(request, [this, id, &request] {
                    // A change that overtakes the create of its animal gets a 404 and leaves no
                    // trace in applied, so a push that breaks the order shows up as an error.
                    if (!animals.contains(id))
                        return reply(404, R"({"detail":"Não encontrado."})");
                    Json &stored = animals[id];
                    const Json change = parsed(request.body);
                    stored.update(change);
                    // The notes are part of the line so that two changes of one animal can be told
                    // apart: a change with notes "older" is recorded as "update c1 older" and the
                    // next one as "update c1 newer".
                    applied << QStringLiteral("update ") + id + QLatin1Char(' ')
                                   + QString::fromStdString(change.value("notes", std::string()));
                    return answer(200, stored);
                });
            });
        }
        // Expects both cattle_ids and breed in the request and throws without them. The breed
        // names the update in the record, as in "lot Nelore".
        server.setHandler("POST", QStringLiteral("/cattle/bulk-update/"), [this](const test::RecordedRequest &request) {
            return handle(request, [this, &request] {
                const Json change = parsed(request.body);
                for (const Json &id : change.at("cattle_ids"))
                    animals[QString::fromStdString(id.get<std::string>())]["breed"] = change.at("breed");
                applied << QStringLiteral("lot ") + QString::fromStdString(change.at("breed").get<std::string>());
                return reply(200, "{}");
            });
        });
    }

    // For the next request, and every request of its route until the test
    // clears it (the network layer sends a request again itself when its
    // connection closes unanswered).
    std::optional<Fault> fault;
    // Keyed by id. Tests put animals here before the push to stand for records the server already
    // had; such animals do not appear in applied.
    QHash<QString, Json> animals;
    QStringList applied; // what was applied, in order

private:
    static ScriptedAnswer answer(int status, const Json &animal)
    {
        return reply(status, QByteArray::fromStdString(animal.dump()));
    }

    // Settles on the route of the first request seen under a fault and fails that route alone.
    // With the fault set and "PATCH /cattle/c1/" arriving first, a later "PATCH /cattle/c2/" is
    // applied as usual, while a repeat for c1 fails again.
    ScriptedAnswer handle(const test::RecordedRequest &request, const std::function<ScriptedAnswer()> &apply)
    {
        const QString route = QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
        // The route is forgotten at the first request after the fault was cleared, so that a fault
        // set later can settle on another route.
        if (!fault)
            m_faultRoute.clear();
        else if (m_faultRoute.isEmpty())
            m_faultRoute = route;
        // Empty for requests of other routes and when no fault is set; none of the comparisons
        // below holds then and the request is simply applied.
        const std::optional<Fault> now = route == m_faultRoute ? fault : std::nullopt;
        if (now == Fault::Unavailable)
            return reply(503, R"({"detail":"Serviço indisponível."})");
        if (now == Fault::DroppedBeforeStoring)
            return dropped();
        // A create of a known animal is refused by the handler itself.
        if (now == Fault::AlreadyExists && request.path != QLatin1String("/cattle/"))
            return reply(400, R"({"id":["bovino com este id já existe."]})");
        // From here on the change is stored. The two faults below alter only what the client
        // learns, which is the case a push must not mistake for a change that never arrived.
        ScriptedAnswer answered = apply();
        if (now == Fault::DroppedAfterStoring)
            return dropped();
        // Held until the test calls releaseHeld. The client has to give up by its own time limit,
        // so a test that uses this fault needs a short one.
        if (now == Fault::TimedOut)
            answered.held = true;
        return answered;
    }

    // Method and path joined by a space. Empty as long as no request has been seen under the
    // current fault.
    QString m_faultRoute;
};

// A server of finance, feed, chute and map records that stores a record
// only when it takes it, and answers the pull from what it stores. Its next
// create can be refused once, with the record stored first (the answer to
// an earlier create was lost) or not.
class RecordServer
{
public:
    // Describes how one kind of record is created, pulled and changed, so that the server and the
    // test work from one table. A kind added to kinds() gets its create route and its array in the
    // pull without further code.
    struct Kind
    {
        QString entity;
        QString createPath;
        std::string pullArray;
        QString updatePath; // with "%1" for the id; empty: the record is never changed
        Json payload;       // a create's payload, less its id
    };

    // The list is built once and lives until the program ends, so the references that kindOf
    // returns stay good after the call.
    static const QList<Kind> &kinds()
    {
        static const QList<Kind> all = {
            {"chute_record", "/chute-sessions/s1/records/", "chute_records", {},
             Json{{"session_id", "s1"}, {"cattle", "c1"}, {"weight_kg", 300}}},
            {"livestock_transaction", "/livestock-transactions/", "livestock_transactions", {},
             Json{{"farm", "f1"}, {"type", "purchase"}, {"occurred_at", "2026-12-01"}, {"total_amount", "100.00"},
                  {"items", Json::array()}}},
            {"farm_expense", "/farm-expenses/", "farm_expenses", {},
             Json{{"farm", "f1"}, {"category", "other"}, {"amount", "777.00"}, {"expense_date", "2026-12-01"}}},
            {"farm_cost_params", "/farm-cost-params/", "farm_cost_params", {},
             Json{{"farm", "f1"}, {"daily_holding_cost_per_head", "2.50"}, {"effective_from", "2026-12-01"}}},
            {"feed_product", "/feed-products/", "feed_products", {}, Json{{"farm", "f1"}, {"name", "Sal"}}},
            {"lot_supplement_program", "/lot-supplement-programs/", "lot_supplement_programs", {},
             Json{{"farm", "f1"}, {"product", "p1"}, {"started_on", "2026-12-01"}}},
            {"feed_supply_event", "/feed-supply-events/", "feed_supply_events", {},
             Json{{"farm", "f1"}, {"program", "g1"}, {"supply_date", "2026-12-01"}, {"quantity_kg", "40.00"}}},
            {"module", "/modules/", "modules", "/modules/%1/", Json{{"farm", "f1"}, {"name", "Módulo Sul"}}},
        };
        return all;
    }

    static const Kind &kindOf(const QString &entity)
    {
        for (const Kind &kind : kinds())
            if (kind.entity == entity)
                return kind;
        // Ends the whole test program: an entity without a row in the table is a mistake in the
        // test and not a result to report.
        qFatal("no such kind");
    }

    explicit RecordServer(test::FakeServer &server) : m_server(server)
    {
        for (const Kind &kind : kinds()) {
            // The handler keeps its own copy of the kind. The refusal is looked at before the
            // check for duplicates, so the scripted answer is given even if the record is already
            // stored.
            server.setHandler("POST", kind.createPath, [this, kind](const test::RecordedRequest &request) {
                Json record = parsed(request.body);
                const QString id = QString::fromStdString(record.value("id", std::string()));
                if (m_refusal) {
                    // Taking the refusal out empties it, so exactly one create is refused and the
                    // next one meets the ordinary rules. With storeFirst the record is kept
                    // although the client is told no, as after a create whose answer was lost.
                    const Refusal refusal = *std::exchange(m_refusal, std::nullopt);
                    if (refusal.storeFirst)
                        store(kind, id, record);
                    return reply(refusal.status, refusal.body);
                }
                if (m_stored.contains(id))
                    return reply(400, R"({"detail":"Registro duplicado."})");
                store(kind, id, record);
                return reply(201, QByteArray::fromStdString(record.dump()));
            });
        }
        // Answers with all that was stored, whatever the client says it has seen already. The
        // arrays of all kinds are present, empty where nothing is stored, so a record's absence is
        // stated and not merely left out.
        server.setHandler("GET", "/sync/pull/", [this](const test::RecordedRequest &) {
            Json answer = Json{{"farm_id", "f1"}, {"full", false}, {"server_time", "2026-12-16T12:00:00Z"}};
            for (const Kind &kind : kinds())
                answer[kind.pullArray] = Json::array();
            // The iterator points at the stored pair and not at the id: first is the entity, which
            // chooses the array, and second is the record itself. The order within an array is
            // that of the hash and means nothing.
            for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it)
                answer[kindOf(it->first).pullArray].push_back(it->second);
            return reply(200, QByteArray::fromStdString(answer.dump()));
        });
    }

    // Replaces a refusal that is still waiting. It applies to the next create of any kind, so a
    // test should queue one create at a time.
    void refuseNextCreate(int status, const QByteArray &body, bool storeFirst)
    {
        m_refusal = Refusal{status, body, storeFirst};
    }

    // Zero for an id never stored. Two would mean that the same record was taken twice, which the
    // tests use to show that a create was not repeated.
    int timesStored(const QString &id) const { return m_times.value(id); }

private:
    struct Refusal
    {
        int status;
        QByteArray body;
        bool storeFirst;
    };

    void store(const Kind &kind, const QString &id, Json record)
    {
        if (record.contains("session_id"))
            record["session"] = record["session_id"];
        m_stored.insert(id, {kind.entity, record});
        // Counts each storing, also the one done while the create is being refused.
        ++m_times[id];
        if (kind.updatePath.isEmpty())
            return;
        // The change route appears when the record is stored. Before that, and for kinds without
        // an update path, a change finds no route and fails.
        m_server.setHandler("PATCH", kind.updatePath.arg(id), [this, id](const test::RecordedRequest &request) {
            m_stored[id].second.update(parsed(request.body));
            return reply(200, QByteArray::fromStdString(m_stored[id].second.dump()));
        });
    }

    test::FakeServer &m_server;
    std::optional<Refusal> m_refusal;
    // The entity is kept beside the record because the pull has to sort records into arrays by
    // kind.
    QHash<QString, std::pair<QString, Json>> m_stored; // id: kind and record
    QHash<QString, int> m_times;                        // id: how many times stored
};

} // namespace

// Qt Test runs each private slot as a test, once per row of the slot with the same name and
// "_data", with init before and cleanup after every row. The helpers above the slots are plain
// private methods, so they are not run as tests.
class TestSyncPush : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::ServerFixture> m_fx;
    // Shares the client and the database with the fixture. Tests that replace the database have to
    // replace this too, or it goes on using the old one.
    std::shared_ptr<SyncRepository> m_sync;

    // Parses the payload first, so it must be valid JSON. The farm is f1 unless given;
    // std::nullopt queues an entry that belongs to no farm. The id returned is what queued looks
    // for and what the push puts after "#" in its errors.
    qint64 enqueue(const QString &entity, const QString &entityId, const QString &op, const QByteArray &payload,
                   const std::optional<QString> &farmId = QStringLiteral("f1"))
    {
        return m_fx->db->enqueue(QDateTime::currentDateTimeUtc(), entity, entityId, farmId, op, parsed(payload));
    }

    // An entry as no writer of ours would store it.
    qint64 enqueueText(const QString &entity, const QString &op, const QString &payloadJson)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Writes the row straight into the table, so the payload text is stored as it is, even
        // when it is an array or cut short. The record id is c1 for every entity.
        return m_fx->db->insert<db::SyncQueue>(db::SyncQueueCompanion{.entity = entity,
                                                                  .entityId = QStringLiteral("c1"),
                                                                  .op = op,
                                                                  .payloadJson = payloadJson,
                                                                  .clientUpdatedAt = now,
                                                                  .createdAt = now,
                                                                  .farmId = std::optional<QString>(QStringLiteral("f1"))});
    }

    // Reads the queue again at each call, so it shows the entry as it stands now. No value means
    // that the entry has left the queue, whether it was sent or dropped.
    std::optional<db::SyncQueueRow> queued(qint64 id)
    {
        for (const db::SyncQueueRow &row : m_fx->db->pendingQueue())
            if (row.id == id)
                return row;
        return std::nullopt;
    }

    // Runs the push to its end before it returns. Without a farm it takes the whole queue. Tests
    // that must act while a request is under way use pushInto with test::follow instead.
    PushResult push(const std::optional<QString> &farmId = std::nullopt)
    {
        return test::runTask(m_sync->pushQueue(farmId));
    }

    // The photo address, the local photo path and the day of entry into the paddock have fixed
    // values that no scripted answer repeats. A test can thus tell a column that was kept from one
    // that was overwritten. The uid is built from the id, so c1 has uid-c1, which the weighing
    // entries refer to.
    void addAnimal(const QString &id, bool dirty = true)
    {
        m_fx->db->upsertCattle(db::CattleCompanion{.id = id,
                                               .farmId = QStringLiteral("f1"),
                                               .uid = QStringLiteral("uid-") + id,
                                               .name = QStringLiteral("Mimosa"),
                                               .photoUrl = std::optional<QString>(QStringLiteral("https://old/p.jpg")),
                                               .localPhotoPath = std::optional<QString>(QStringLiteral("/old.jpg")),
                                               .paddockEnteredAt = std::optional<QDateTime>(
                                                   QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC)),
                                               .dirty = dirty});
    }

    // A photo file inside the user's photo folder.
    QString storedPhoto(const QString &name, const QByteArray &bytes)
    {
        // The push refuses files outside this folder, so an upload that is meant to succeed has to
        // start here. Returns an empty path if the file cannot be written, which callers check.
        const QString path = QDir(db::LocalDatabase::photosDirectory()).filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(bytes);
        return path;
    }

    // A file the application did not store as a photo.
    QString outsideFile()
    {
        // The name is the one that the row with dots in its path climbs to, so that path leads to
        // a file that exists and is refused for where it lies, not for being absent.
        const QString path = QDir(m_fx->root.documents()).filePath(QStringLiteral("secret.txt"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("private");
        return path;
    }

private Q_SLOTS:
    // Runs before each data row too, so no row sees the queue or the routes of another.
    void init()
    {
        m_fx = std::make_unique<test::ServerFixture>();
        QVERIFY(m_fx->ready());
        // The access token shows up as "Bearer A1" in the requests. The refresh token lets a test
        // answer 401 and have the client ask for a new one.
        m_fx->secure.values.insert(TokenStore::kAccessKey, QStringLiteral("A1"));
        m_fx->secure.values.insert(TokenStore::kRefreshKey, QStringLiteral("R1"));
        m_fx->secure.values.insert(TokenStore::kUsernameKey, QStringLiteral("ana"));
        m_sync = std::make_shared<SyncRepository>(m_fx->api, m_fx->db);
        // Open before any photo is written, as in the application: the
        // opening removes photo files that nothing names.
        m_fx->db->listFarms();
    }

    void cleanup()
    {
        // The repository goes first because it shares the fixture's client and database; otherwise
        // it would keep them alive after the fixture is gone.
        m_sync.reset();
        m_fx.reset();
    }

    // One row per kind of entry and operation: what was queued, then the request it must turn
    // into. Bodies are compared byte by byte, so the order of keys in a row counts. A new kind of
    // entry needs a row here.
    void eachEntryBecomesItsRequest_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("entityId");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body"); // empty: no body at all

        const QByteArray animal = R"({"id":"c1","farm":"f1","sex":"F","name":"Mimosa","status":"active"})";
        QTest::newRow("cattle create") << "cattle" << "create" << "c1" << animal << QByteArray("POST") << "/cattle/" << animal;
        QTest::newRow("cattle update") << "cattle" << "update" << "c1" << animal << QByteArray("PATCH") << "/cattle/c1/" << animal;
        // An animal is not removed on the server: its deletion is sent as a change that sets the
        // status to excluded.
        QTest::newRow("cattle delete is a patch") << "cattle" << "delete" << "c1" << QByteArray(R"({"status":"excluded"})")
                                                  << QByteArray("PATCH") << "/cattle/c1/" << QByteArray(R"({"status":"excluded"})");

        const QByteArray vaccine = R"({"id":"v1","farm":"f1","name":"Aftosa","cost_amount":null})";
        QTest::newRow("vaccine create") << "farm_vaccine" << "create" << "v1" << vaccine << QByteArray("POST") << "/farm-vaccines/" << vaccine;
        QTest::newRow("vaccine update") << "farm_vaccine" << "update" << "v1" << vaccine << QByteArray("PATCH") << "/farm-vaccines/v1/" << vaccine;
        QTest::newRow("vaccine delete") << "farm_vaccine" << "delete" << "v1" << QByteArray(R"({"id":"v1","farm":"f1"})")
                                        << QByteArray("DELETE") << "/farm-vaccines/v1/" << QByteArray();

        // The session goes into the path and leaves the body; the other fields stay in their
        // order.
        QTest::newRow("chute record") << "chute_record" << "create" << "r1"
                                      << QByteArray(R"({"id":"r1","weight_id":"w1","session_id":"s1","weight_kg":350.5})")
                                      << QByteArray("POST") << "/chute-sessions/s1/records/"
                                      << QByteArray(R"({"id":"r1","weight_id":"w1","weight_kg":350.5})");

        // The queue row says c1 and the payload says c9: the animal named in the payload wins.
        QTest::newRow("photo removal") << "photo_upload" << "delete" << "c1" << QByteArray(R"({"cattle_id":"c9","delete":true})")
                                       << QByteArray("DELETE") << "/cattle/c9/photo/" << QByteArray();
        QTest::newRow("photo removal by flag") << "photo_upload" << "create" << "c1" << QByteArray(R"({"cattle_id":"c9","delete":true})")
                                               << QByteArray("DELETE") << "/cattle/c9/photo/" << QByteArray();
        // With a null cattle_id the id of the queue row is used instead, so the path has c1.
        QTest::newRow("photo removal without animal id") << "photo_upload" << "delete" << "c1" << QByteArray(R"({"cattle_id":null})")
                                                         << QByteArray("DELETE") << "/cattle/c1/photo/" << QByteArray();

        QTest::newRow("map lot lock") << "map_lot_lock" << "create" << "u1" << QByteArray(R"({"cattle_ids":["c1"],"locked":true})")
                                      << QByteArray("POST") << "/cattle/map-lot-lock/" << QByteArray(R"({"cattle_ids":["c1"],"locked":true})");
        // "moving" becomes "rotation", and the two choices that were not given are added at the
        // end, keep_map_lot as true and merge as false. The next row shows that "sale" stays, and
        // that a merge given as null counts as given and is sent as null.
        QTest::newRow("lot move settles its defaults")
            << "bulk_move" << "create" << "u2" << QByteArray(R"({"cattle_ids":["c1"],"paddock_id":"p1","reason":"moving"})")
            << QByteArray("POST") << "/cattle/bulk-move/"
            << QByteArray(R"({"cattle_ids":["c1"],"paddock_id":"p1","reason":"rotation","keep_map_lot":true,"merge":false})");
        QTest::newRow("lot move keeps given choices")
            << "bulk_move" << "create" << "u2" << QByteArray(R"({"cattle_ids":[],"reason":"sale","merge":null,"keep_map_lot":false})")
            << QByteArray("POST") << "/cattle/bulk-move/"
            << QByteArray(R"({"cattle_ids":[],"reason":"sale","merge":null,"keep_map_lot":false})");
        QTest::newRow("lot move with null reason")
            << "bulk_move" << "create" << "u2" << QByteArray(R"({"reason":null,"merge":true})")
            << QByteArray("POST") << "/cattle/bulk-move/" << QByteArray(R"({"reason":"rotation","merge":true,"keep_map_lot":true})");
        // A reason that is not text is treated like an absent one: 5 is replaced by "rotation" in
        // its place among the keys, and the given choices stay as they are.
        QTest::newRow("lot move with a number as reason")
            << "bulk_move" << "create" << "u2" << QByteArray(R"({"reason":5,"merge":true,"keep_map_lot":true})")
            << QByteArray("POST") << "/cattle/bulk-move/" << QByteArray(R"({"reason":"rotation","merge":true,"keep_map_lot":true})");
        QTest::newRow("lot update") << "bulk_update" << "create" << "u3" << QByteArray(R"({"cattle_ids":["c1"],"status":"sold"})")
                                    << QByteArray("POST") << "/cattle/bulk-update/" << QByteArray(R"({"cattle_ids":["c1"],"status":"sold"})");

        // area_ha is left out of what is sent for modules, paddocks and map features, with a
        // number or with null, while false and true values such as is_active are kept.
        QTest::newRow("module create") << "module" << "create" << "m1" << QByteArray(R"({"id":"m1","name":"A","area_ha":12.5,"is_active":true})")
                                       << QByteArray("POST") << "/modules/" << QByteArray(R"({"id":"m1","name":"A","is_active":true})");
        QTest::newRow("module update") << "module" << "update" << "m1" << QByteArray(R"({"name":"B","area_ha":3})")
                                       << QByteArray("PATCH") << "/modules/m1/" << QByteArray(R"({"name":"B"})");
        QTest::newRow("module delete") << "module" << "delete" << "m1" << QByteArray("{}") << QByteArray("DELETE") << "/modules/m1/" << QByteArray();
        QTest::newRow("paddock create") << "paddock" << "create" << "p1" << QByteArray(R"({"id":"p1","module":"m1","area_ha":1})")
                                        << QByteArray("POST") << "/paddocks/" << QByteArray(R"({"id":"p1","module":"m1"})");
        QTest::newRow("paddock update") << "paddock" << "update" << "p1" << QByteArray(R"({"counts_in_module_stocking":false})")
                                        << QByteArray("PATCH") << "/paddocks/p1/" << QByteArray(R"({"counts_in_module_stocking":false})");
        QTest::newRow("paddock delete") << "paddock" << "delete" << "p1" << QByteArray("{}") << QByteArray("DELETE") << "/paddocks/p1/" << QByteArray();
        QTest::newRow("feature create") << "map_feature" << "create" << "x1" << QByteArray("{\"id\":\"x1\",\"area_ha\":null,\"color\":\"FF9800\"}")
                                        << QByteArray("POST") << "/map-features/" << QByteArray("{\"id\":\"x1\",\"color\":\"FF9800\"}");
        QTest::newRow("feature update") << "map_feature" << "update" << "x1" << QByteArray(R"({"name":"Cerca"})")
                                        << QByteArray("PATCH") << "/map-features/x1/" << QByteArray(R"({"name":"Cerca"})");
        QTest::newRow("feature delete") << "map_feature" << "delete" << "x1" << QByteArray("{}") << QByteArray("DELETE") << "/map-features/x1/" << QByteArray();

        const QByteArray transaction = R"({"id":"t1","farm":"f1","items":[{"id":"i1","cattle":"c1","amount":10.5}]})";
        QTest::newRow("livestock transaction") << "livestock_transaction" << "create" << "t1" << transaction
                                               << QByteArray("POST") << "/livestock-transactions/" << transaction;
        // The amount is passed on as the text it was stored as: "12,50" keeps its comma and is not
        // turned into a number.
        QTest::newRow("expense") << "farm_expense" << "create" << "e1" << QByteArray(R"({"id":"e1","amount":"12,50"})")
                                 << QByteArray("POST") << "/farm-expenses/" << QByteArray(R"({"id":"e1","amount":"12,50"})");
        QTest::newRow("holding cost") << "farm_cost_params" << "create" << "k1" << QByteArray(R"({"id":"k1","notes":""})")
                                      << QByteArray("POST") << "/farm-cost-params/" << QByteArray(R"({"id":"k1","notes":""})");
        QTest::newRow("feed product") << "feed_product" << "create" << "fp1" << QByteArray(R"({"id":"fp1"})")
                                      << QByteArray("POST") << "/feed-products/" << QByteArray(R"({"id":"fp1"})");
        // Feed products have no change route here: whatever the operation, the entry is sent as a
        // create.
        QTest::newRow("feed product, any operation") << "feed_product" << "update" << "fp1" << QByteArray(R"({"id":"fp1"})")
                                                     << QByteArray("POST") << "/feed-products/" << QByteArray(R"({"id":"fp1"})");
        QTest::newRow("programme create") << "lot_supplement_program" << "create" << "lp1" << QByteArray(R"({"id":"lp1"})")
                                          << QByteArray("POST") << "/lot-supplement-programs/" << QByteArray(R"({"id":"lp1"})");
        QTest::newRow("programme pause") << "lot_supplement_program" << "pause" << "lp1" << QByteArray(R"({"notes":""})")
                                         << QByteArray("POST") << "/lot-supplement-programs/lp1/pause/" << QByteArray(R"({"notes":""})");
        QTest::newRow("programme resume") << "lot_supplement_program" << "resume" << "lp1" << QByteArray(R"({"notes":""})")
                                          << QByteArray("POST") << "/lot-supplement-programs/lp1/resume/" << QByteArray(R"({"notes":""})");
        QTest::newRow("supply") << "feed_supply_event" << "create" << "fs1" << QByteArray(R"({"id":"fs1","quantity_kg":40})")
                                << QByteArray("POST") << "/feed-supply-events/" << QByteArray(R"({"id":"fs1","quantity_kg":40})");
        QTest::newRow("season create") << "farm_season_config" << "create" << "sc1" << QByteArray(R"({"id":"sc1"})")
                                       << QByteArray("POST") << "/farm-season-configs/" << QByteArray(R"({"id":"sc1"})");
        QTest::newRow("season update") << "farm_season_config" << "update" << "sc1" << QByteArray(R"({"id":"sc1"})")
                                       << QByteArray("PATCH") << "/farm-season-configs/sc1/" << QByteArray(R"({"id":"sc1"})");

        // An id is one path segment, whatever characters it holds.
        QTest::newRow("id with slashes and dots") << "module" << "update" << "a/../b" << QByteArray(R"({"name":"B"})")
                                                  << QByteArray("PATCH") << "/modules/a/../b/" << QByteArray(R"({"name":"B"})");
        // If the id were pasted into the address as it is, "?" would begin a query and "#" would
        // cut off the rest. The test also checks that the request has no query.
        QTest::newRow("id with query characters") << "paddock" << "delete" << "p?x=1#y" << QByteArray("{}")
                                                  << QByteArray("DELETE") << "/paddocks/p?x=1#y/" << QByteArray();
        QTest::newRow("session id with slashes") << "chute_record" << "create" << "r1" << QByteArray(R"({"session_id":"../s"})")
                                                 << QByteArray("POST") << "/chute-sessions/../s/records/" << QByteArray("{}");
    }

    void eachEntryBecomesItsRequest()
    {
        QFETCH(QString, entity);
        QFETCH(QString, op);
        QFETCH(QString, entityId);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);

        // This is the only route the server has, so a request to any other path or with any other
        // method fails and shows up in the errors below.
        m_fx->server.onJson(method, path, 200, "{}");
        const qint64 id = enqueue(entity, entityId, op, payload);

        const PushResult result = push();
        QCOMPARE(result.errors, QStringList());
        QCOMPARE(result.pushed, 1);
        QCOMPARE(result.failed, 0);
        QVERIFY(!queued(id));

        const QList<test::RecordedRequest> requests = m_fx->server.requests();
        // Exactly one request: the push neither repeats the entry nor asks for anything else on
        // the way.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, method);
        QCOMPARE(requests.first().path, path);
        QVERIFY(requests.first().query.isEmpty());
        // An empty expectation means that no body may be sent, as for the deletions; the content
        // type is checked only when there is one.
        QCOMPARE(requests.first().body, body);
        QCOMPARE(requests.first().header("Authorization"), QByteArray("Bearer A1"));
        if (!body.isEmpty())
            QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/json"));
    }

    // These entries are wrong in themselves: an unknown kind, an operation its kind does not have,
    // or a payload without what the request needs. The message column is what the user reads.
    // {photos} and {outside} stand for folders that do not exist yet, because Qt Test calls this
    // function before init; the test fills them in.
    void entriesThatCannotBeSentFailAtEveryPush_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("message"); // "{path}": the payload's local_path

        QTest::newRow("unknown entity") << "herd" << "create" << QByteArray("{}") << "Entidade não suportada no push: herd";
        QTest::newRow("cattle pause") << "cattle" << "pause" << QByteArray("{}") << "Operação desconhecida: pause";
        QTest::newRow("module resume") << "module" << "resume" << QByteArray("{}") << "Operação desconhecida em module: resume";
        QTest::newRow("paddock pause") << "paddock" << "pause" << QByteArray("{}") << "Operação desconhecida em paddock: pause";
        QTest::newRow("feature archive") << "map_feature" << "archive" << QByteArray("{}")
                                         << "Operação desconhecida em map_feature: archive";
        QTest::newRow("transaction update") << "livestock_transaction" << "update" << QByteArray("{}")
                                            << "Operação não suportada em transação: update";
        QTest::newRow("expense delete") << "farm_expense" << "delete" << QByteArray("{}") << "Operação não suportada em despesa: delete";
        QTest::newRow("holding cost update") << "farm_cost_params" << "update" << QByteArray("{}")
                                             << "Operação não suportada em custo diário: update";
        // An absent session, a null one and an empty text are treated alike. An empty session
        // would otherwise give a path without an id in it.
        QTest::newRow("chute record without session") << "chute_record" << "create" << QByteArray(R"({"id":"r1"})")
                                                      << "chute_record sem session_id";
        QTest::newRow("chute record with null session") << "chute_record" << "create" << QByteArray(R"({"session_id":null})")
                                                        << "chute_record sem session_id";
        QTest::newRow("chute record with empty session") << "chute_record" << "create" << QByteArray(R"({"session_id":""})")
                                                         << "chute_record sem session_id";
        QTest::newRow("photo without path") << "photo_upload" << "create" << QByteArray(R"({"cattle_id":"c1"})")
                                            << "photo_upload sem local_path";
        QTest::newRow("photo with empty path") << "photo_upload" << "create" << QByteArray(R"({"cattle_id":"c1","local_path":""})")
                                               << "photo_upload sem local_path";
        QTest::newRow("photo outside the photo folder")
            << "photo_upload" << "create" << QByteArray(R"({"cattle_id":"c1","local_path":"{outside}"})")
            << "Foto fora da pasta de fotos do aplicativo, não enviada: {path}";
        QTest::newRow("photo escaping the folder with dots")
            << "photo_upload" << "create" << QByteArray(R"({"cattle_id":"c1","local_path":"{photos}/../../../secret.txt"})")
            << "Foto fora da pasta de fotos do aplicativo, não enviada: {path}";
        // The path itself lies in the photo folder but the link points out of it, so the check has
        // to follow links and not just compare the beginning of the path.
        QTest::newRow("photo through a link to outside")
            << "photo_upload" << "create" << QByteArray(R"({"cattle_id":"c1","local_path":"{photos}/link.jpg"})")
            << "Foto fora da pasta de fotos do aplicativo, não enviada: {path}";
        QTest::newRow("payload not an object") << "module" << "create" << QByteArray("[1]")
                                               << "Conteúdo da entrada da fila não é um objeto JSON.";
        QTest::newRow("payload not json") << "module" << "create" << QByteArray(R"({"id":)")
                                          << "Conteúdo da entrada da fila não é um JSON válido.";
    }

    void entriesThatCannotBeSentFailAtEveryPush()
    {
        QFETCH(QString, entity);
        QFETCH(QString, op);
        QFETCH(QByteArray, payload);
        QFETCH(QString, message);

        const QString photos = db::LocalDatabase::photosDirectory();
        const QString outside = outsideFile();
        // Made for all rows although one uses it: the link in the photo folder names the file
        // outside.
        QVERIFY(QFile::link(outside, QDir(photos).filePath(QStringLiteral("link.jpg"))));
        payload.replace("{photos}", photos.toUtf8()).replace("{outside}", outside.toUtf8());
        // Parses without throwing, since one row is cut short on purpose. Such a payload gives a
        // value that is no object, and the message is then left as it is.
        const Json decoded = Json::parse(payload.toStdString(), nullptr, false);
        if (decoded.is_object() && decoded.contains("local_path"))
            message.replace(QStringLiteral("{path}"), jsonText(decoded.at("local_path")));

        const qint64 id = enqueueText(entity, op, QString::fromUtf8(payload));
        // A good entry of another record behind the bad one. It must be sent in the same push, and
        // its request must be the only one the server ever sees.
        const qint64 next = enqueue(QStringLiteral("module"), QStringLiteral("m1"), QStringLiteral("delete"), "{}");
        m_fx->server.onJson("DELETE", "/modules/m1/", 204, "");

        const PushResult first = push();
        // An entry that never became a request is reported as "#id: message". One that was sent
        // and failed has the operation and the entity in between, as in "#7 update cattle:
        // message".
        QCOMPARE(first.errors, QStringList{QLatin1Char('#') + QString::number(id) + QLatin1String(": ") + message});
        QCOMPARE(first.failed, 1);
        QCOMPARE(first.pushed, 1); // the walk goes on after such an entry
        QVERIFY(!queued(next));
        QCOMPARE(queued(id)->retries, 1);
        QCOMPARE(queued(id)->lastError, std::optional<QString>(message));

        // The entry is tried and counted again at each push, so its attempts go from 1 to 2, while
        // nothing is left to be sent.
        const PushResult second = push();
        QCOMPARE(second.failed, 1);
        QCOMPARE(second.pushed, 0);
        QCOMPARE(queued(id)->retries, 2);
        // Nothing of the entry ever reached the server.
        QCOMPARE(m_fx->server.requests().size(), 1);
        QCOMPARE(m_fx->server.requests().first().path, QStringLiteral("/modules/m1/"));
    }

    // An upload whose file is gone can never be sent: the push drops it
    // instead of failing it at every push, tells why among its errors, and
    // goes on.
    void uploadOfAFileThatIsGoneLeavesTheQueue()
    {
        const QString path = QDir(db::LocalDatabase::photosDirectory()).filePath(QStringLiteral("gone.jpg"));
        const qint64 id = enqueueText(QStringLiteral("photo_upload"), QStringLiteral("create"),
                                      QStringLiteral(R"({"cattle_id":"c1","local_path":"%1"})").arg(path));
        const qint64 next = enqueue(QStringLiteral("module"), QStringLiteral("m1"), QStringLiteral("delete"), "{}");
        m_fx->server.onJson("DELETE", "/modules/m1/", 204, "");

        // Has to be announced before the push. Qt Test fails the test if the warning does not
        // come, so this also checks that the drop is logged with the entry's number and the path.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Sync: entrada #%1 descartada: "
                                                                     "Arquivo de foto não encontrado: %2")
                                                          .arg(id)
                                                          .arg(path)));
        const PushResult result = push();
        QCOMPARE(result.errors, QStringList{QStringLiteral("#%1: Arquivo de foto não encontrado: %2").arg(id).arg(path)});
        // A dropped entry counts as failed although it is no longer in the queue: the photo did
        // not reach the server and the user should learn of it.
        QCOMPARE(result.failed, 1);
        QCOMPARE(result.pushed, 1);
        QVERIFY(!queued(id));
        QVERIFY(!queued(next));
        QCOMPARE(m_fx->server.requests().size(), 1);
        QCOMPARE(m_fx->server.requests().first().path, QStringLiteral("/modules/m1/"));
    }

    // The server's answer gives the address of the photo but knows nothing of the file on this
    // device, so the local path must come from the entry and not from the answer or the old row.
    void photoUploadSendsTheFileAndKeepsItsPath()
    {
        addAnimal(QStringLiteral("c1"));
        // The length is given because the bytes are binary: 8 before the first hyphen and 7 in
        // "-bytes-" make 15. The line breaks and the byte above 127 would be damaged if the file
        // were sent as text.
        const QByteArray bytes("\x89PNG\r\n\x1a\n-bytes-", 15);
        const QString path = storedPhoto(QStringLiteral("c1_2024.jpg"), bytes);
        QVERIFY(!path.isEmpty());
        // Both photo and photo_url are given, with different values: photo comes first. The test
        // of a merged answer has a null photo, and there photo_url is taken.
        m_fx->server.onJson("POST", "/cattle/c1/photo/", 200,
                         R"({"id":"c1","farm":"f1","uid":"7","photo":"cdn/c1.jpg","photo_url":"other"})");
        const QByteArray payload = QByteArray(R"({"cattle_id":"c1","local_path":")") + path.toUtf8() + "\"}";
        const qint64 id = enqueue(QStringLiteral("photo_upload"), QStringLiteral("c1"), QStringLiteral("create"), payload);

        const PushResult result = push();
        QCOMPARE(result.errors, QStringList());
        QCOMPARE(result.pushed, 1);
        QVERIFY(!queued(id));

        const test::RecordedRequest request = m_fx->server.requests().first();
        QVERIFY(request.header("Content-Type").startsWith("multipart/form-data; boundary="));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer A1"));
        // Only the name of the file is sent, without the folders of the device.
        QVERIFY(request.body.contains(R"(Content-Disposition: form-data; name="photo"; filename="c1_2024.jpg")"));
        QVERIFY(request.body.contains(bytes));

        const db::CattleRow animal = *m_fx->db->getCattle(QStringLiteral("c1"));
        QCOMPARE(animal.photoUrl, std::optional<QString>(QStringLiteral("cdn/c1.jpg")));
        QCOMPARE(animal.localPhotoPath, std::optional<QString>(path)); // not the old "/old.jpg"
        QCOMPARE(animal.uid, QStringLiteral("7"));
        QVERIFY(!animal.dirty);
    }

    // A 204 has no animal to merge, so the push itself clears both photo columns and the dirty
    // mark. The name and the day of entry into the paddock are checked to show that the rest of
    // the row was not rewritten.
    void photoRemovalClearsThePhotoColumns()
    {
        addAnimal(QStringLiteral("c1"));
        m_fx->server.onJson("DELETE", "/cattle/c1/photo/", 204, "");
        enqueue(QStringLiteral("photo_upload"), QStringLiteral("c1"), QStringLiteral("delete"), R"({"cattle_id":"c1","delete":true})");

        QCOMPARE(push().pushed, 1);
        const db::CattleRow animal = *m_fx->db->getCattle(QStringLiteral("c1"));
        QCOMPARE(animal.photoUrl, std::optional<QString>());
        QCOMPARE(animal.localPhotoPath, std::optional<QString>());
        QVERIFY(!animal.dirty);
        QCOMPARE(animal.name, QStringLiteral("Mimosa"));
        QCOMPARE(animal.paddockEnteredAt, std::optional<QDateTime>(QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC)));
    }

    void cattleAnswerIsMergedIntoTheLocalRow()
    {
        addAnimal(QStringLiteral("c1"));
        // Values in the forms the reader has to cope with: "412,5" becomes 412.5, " 1.5e3 "
        // becomes 1500, an empty text becomes no value, "TRUE" becomes true, a null status becomes
        // active, and a date that cannot be read becomes no date instead of an error.
        m_fx->server.onJson("PATCH", "/cattle/c1/", 200, R"({
            "id": "c1", "uid": "B-12", "name": null, "status": null, "sex": "F",
            "current_weight_kg": "412,5", "acquisition_weight_kg": 180, "purchase_price": " 1.5e3 ",
            "sale_price": "", "current_paddock": "p1", "photo": null, "photo_url": "cdn/u.jpg",
            "map_point": {"type": "Point", "coordinates": [-47.9, -15.8]},
            "map_lot_id": "", "map_lot_locked": "TRUE",
            "updated_at": "2024-05-06T07:08:09Z", "created_at": "not a date", "sire": "c0"})");
        enqueue(QStringLiteral("cattle"), QStringLiteral("c1"), QStringLiteral("update"), R"({"id":"c1","name":"Mimosa"})");

        const PushResult result = push();
        QCOMPARE(result.errors, QStringList());
        QCOMPARE(result.pushed, 1);

        const db::CattleRow animal = *m_fx->db->getCattle(QStringLiteral("c1"));
        QCOMPARE(animal.uid, QStringLiteral("B-12"));
        QCOMPARE(animal.farmId, QString()); // an answer without "farm"
        QCOMPARE(animal.name, QString());
        QCOMPARE(animal.status, QStringLiteral("active"));
        QCOMPARE(animal.currentWeightKg, std::optional<double>(412.5));
        QCOMPARE(animal.acquisitionWeightKg, std::optional<double>(180));
        QCOMPARE(animal.purchasePrice, std::optional<double>(1500));
        QCOMPARE(animal.salePrice, std::optional<double>());
        QCOMPARE(animal.currentPaddockId, std::optional<QString>(QStringLiteral("p1")));
        QCOMPARE(animal.photoUrl, std::optional<QString>(QStringLiteral("cdn/u.jpg")));
        // The answer has a new photo address but says nothing of the local file, so the path
        // stored on this device stays.
        QCOMPARE(animal.localPhotoPath, std::optional<QString>(QStringLiteral("/old.jpg")));
        // The coordinates come with the longitude first: -47.9 is the longitude and -15.8 the
        // latitude.
        QCOMPARE(animal.mapLng, std::optional<double>(-47.9));
        QCOMPARE(animal.mapLat, std::optional<double>(-15.8));
        QCOMPARE(animal.mapLotId, std::optional<QString>());
        QVERIFY(animal.mapLotLocked);
        QCOMPARE(animal.updatedAt, std::optional<QDateTime>(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC)));
        QCOMPARE(animal.createdAt, std::optional<QDateTime>());
        QCOMPARE(animal.sireId, std::optional<QString>(QStringLiteral("c0")));
        // The answer has no such field, and a column that the answer does not speak of keeps its
        // local value.
        QCOMPARE(animal.paddockEnteredAt, std::optional<QDateTime>(QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC)));
        QVERIFY(!animal.dirty);
    }

    // Each accepted entry leaves the queue at once, while the live queries
    // (the herd list, the pending count) run again once for the whole push.
    void pushRunsTheLiveQueriesOnceAndEmptiesTheQueueEntryByEntry()
    {
        const QStringList ids{QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3")};
        for (const QString &id : ids)
            addAnimal(id);

        QList<qint64> queueAtRequest; // the queue's length as each request arrives
        for (const QString &id : ids) {
            // Each handler looks at the queue while its own request is under way. The entry being
            // sent is still there, hence 3, 2 and 1 and not 2, 1 and 0.
            m_fx->server.setHandler("PATCH", QStringLiteral("/cattle/%1/").arg(id),
                                    [this, id, &queueAtRequest](const test::RecordedRequest &) {
                                        queueAtRequest << m_fx->db->pendingQueue().size();
                                        Json animal = parsed(R"({"farm":"f1","uid":"1","name":"Nova"})");
                                        animal["id"] = id.toStdString();
                                        return reply(200, QByteArray::fromStdString(animal.dump()));
                                    });
            // One change for each animal, so no entry waits behind another and all three are sent
            // in one push.
            enqueue(QStringLiteral("cattle"), id, QStringLiteral("update"), R"({"name":"Nova"})");
        }
        QCoreApplication::processEvents();

        QCoreApplication::processEvents(); // the writes above are announced before the queries start
        // Each run whole, in the turn that hears of the writes.
        m_fx->db->setLiveQueryStepBudget(db::LiveQueryBase::kWholeRun);
        auto *herd = m_fx->db->watchCattleForFarm(QStringLiteral("f1"), std::nullopt, this);
        QList<QStringList> herdNames;
        // Keeps each list of names the query delivers, so the test can count the runs as well as
        // look at the last result.
        herd->listen([&herdNames](const db::RowSequence<db::CattleRow> &rows) {
            QStringList names;
            for (const db::CattleRow &row : rows)
                names << row.name;
            herdNames << names;
        });
        auto *pending = m_fx->db->watchPendingCount(std::nullopt, this);
        QList<qint64> pendingCounts;
        pending->listen([&pendingCounts](qint64 count) { pendingCounts << count; });

        // The listeners are in place before the push starts. The first delivery shows the state
        // before it and the second the state after it, with nothing in between.
        const PushResult result = push();
        QCOMPARE(result.errors, QStringList());
        QCOMPARE(result.pushed, 3);
        QCOMPARE(queueAtRequest, (QList<qint64>{3, 2, 1}));
        QVERIFY(m_fx->db->pendingQueue().isEmpty());

        // The last count arrives by way of the event loop and so is waited for. The events are
        // then processed once more, so that a run too many would have been delivered before the
        // lists are compared.
        QTRY_COMPARE(pendingCounts.last(), qint64(0));
        QCoreApplication::processEvents();
        // The count goes from 3 straight to 0. With a run after every entry it would be 3, 2, 1,
        // 0.
        QCOMPARE(pendingCounts, (QList<qint64>{3, 0}));
        const QStringList before(ids.size(), QStringLiteral("Mimosa"));
        const QStringList after(ids.size(), QStringLiteral("Nova"));
        QCOMPARE(herdNames, (QList<QStringList>{before, after}));
        // The callbacks write to lists that are local to this function. The test object is the
        // parent of the queries and would keep them alive beyond it, so they are deleted here.
        delete herd;
        delete pending;
    }

    // Three successful answers without an animal in them: no body, an object whose id is null, and
    // JSON null. The second also has another name, which must not reach the row.
    void answersWithoutAnAnimalLeaveTheRow_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("no body") << 204 << QByteArray();
        QTest::newRow("null id") << 200 << QByteArray(R"({"id":null,"name":"Outra"})");
        QTest::newRow("json null") << 201 << QByteArray("null");
    }

    void answersWithoutAnAnimalLeaveTheRow()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        addAnimal(QStringLiteral("c1"));
        const db::CattleRow before = *m_fx->db->getCattle(QStringLiteral("c1"));
        m_fx->server.onJson("POST", "/cattle/", status, answer);
        const qint64 id = enqueue(QStringLiteral("cattle"), QStringLiteral("c1"), QStringLiteral("create"), R"({"id":"c1"})");

        const PushResult result = push();
        QCOMPARE(result.pushed, 1);
        QCOMPARE(result.failed, 0);
        QVERIFY(!queued(id));
        // The whole row is compared, so the dirty mark is the only column that may have changed:
        // the server took the change even though it told nothing about the animal.
        db::CattleRow expected = before;
        expected.dirty = false;
        QCOMPARE(*m_fx->db->getCattle(QStringLiteral("c1")), expected);
    }

    // The status says success but the answer cannot be used. A single bad number spoils the whole
    // answer: the row is not to be half merged.
    void unusableCattleAnswerKeepsTheEntry_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("malformed json") << QByteArray(R"({"id":"c1","uid":)") << "Resposta do servidor não é um JSON válido.";
        QTest::newRow("array") << QByteArray(R"([{"id":"c1"}])") << "Resposta do servidor não é um objeto JSON.";
        QTest::newRow("bad number") << QByteArray(R"({"id":"c1","current_weight_kg":"abc"})")
                                    << "Número inválido na resposta do servidor: abc";
    }

    void unusableCattleAnswerKeepsTheEntry()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        addAnimal(QStringLiteral("c1"));
        const db::CattleRow before = *m_fx->db->getCattle(QStringLiteral("c1"));
        m_fx->server.onJson("POST", "/cattle/", 201, answer);
        const qint64 id = enqueue(QStringLiteral("cattle"), QStringLiteral("c1"), QStringLiteral("create"), R"({"id":"c1"})");

        // The entry stays although the server answered 201. The attempt is counted, and the animal
        // stays dirty so that its values are still known to be unsent.
        const PushResult result = push();
        QCOMPARE(result.pushed, 0);
        QCOMPARE(result.failed, 1);
        QCOMPARE(result.errors, QStringList{QLatin1Char('#') + QString::number(id) + QLatin1String(": ") + message});
        QCOMPARE(queued(id)->retries, 1);
        QCOMPARE(queued(id)->lastError, std::optional<QString>(message));
        QCOMPARE(*m_fx->db->getCattle(QStringLiteral("c1")), before); // still dirty, values untouched
    }

    // The last column names the animals that are clean after the push. An id in the list without a
    // local row is passed over, a lot update without a list cleans none, and a map lot lock leaves
    // the marks as they are.
    void acceptedAnimalsAreNoLongerDirty_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("clean");
        QTest::newRow("lot move") << "bulk_move" << QByteArray(R"({"cattle_ids":["c1","c3","missing"]})") << "/cattle/bulk-move/"
                                  << QStringList{"c1", "c3"};
        QTest::newRow("lot update") << "bulk_update" << QByteArray(R"({"cattle_ids":["c2"]})") << "/cattle/bulk-update/"
                                    << QStringList{"c2"};
        QTest::newRow("lot update without list") << "bulk_update" << QByteArray(R"({"status":"sold"})") << "/cattle/bulk-update/"
                                                 << QStringList{};
        QTest::newRow("map lot lock leaves them") << "map_lot_lock" << QByteArray(R"({"cattle_ids":["c1"]})")
                                                  << "/cattle/map-lot-lock/" << QStringList{};
    }

    void acceptedAnimalsAreNoLongerDirty()
    {
        QFETCH(QString, entity);
        QFETCH(QByteArray, payload);
        QFETCH(QString, path);
        QFETCH(QStringList, clean);
        for (const QString &id : {QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3")})
            addAnimal(id);
        m_fx->server.onJson("POST", path, 200, R"({"moved":1})");
        enqueue(entity, QStringLiteral("u1"), QStringLiteral("create"), payload);

        QCOMPARE(push().pushed, 1);
        for (const QString &id : {QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3")}) {
            const db::CattleRow animal = *m_fx->db->getCattle(id);
            // Checks all three animals, so that one cleaned by mistake is found as well as one
            // forgotten.
            QCOMPARE(animal.dirty, !clean.contains(id));
            QCOMPARE(animal.localPhotoPath, std::optional<QString>(QStringLiteral("/old.jpg")));
        }
        // Cleaning must not create a row for an id that is not known here.
        QVERIFY(!m_fx->db->getCattle(QStringLiteral("missing")));
    }

    // What the user reads depends on the answer: a detail text is shown as it is, field errors are
    // joined in the order they came, each with "; " after it, and an HTML error page is replaced
    // by a text with the status. An empty 400 gets a general text.
    void failedRequestKeepsTheEntryForTheNextPush_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("connection dropped after the request") << true << 0 << QByteArray() << kNoConnection;
        QTest::newRow("server error") << false << 500 << QByteArray("<html>boom</html>")
                                      << "Erro no servidor (500). Verifique deploy da API na VPS.";
        QTest::newRow("server detail") << false << 409 << QByteArray(R"({"detail":"Brinco já usado."})") << "Brinco já usado.";
        QTest::newRow("field errors") << false << 400 << QByteArray(R"({"uid":["Duplicado."],"sex":["Inválido."]})")
                                      << "uid: [Duplicado.]; sex: [Inválido.]; ";
        QTest::newRow("bare 400") << false << 400 << QByteArray("{}") << "Validação rejeitada pelo servidor (400).";
    }

    void failedRequestKeepsTheEntryForTheNextPush()
    {
        QFETCH(bool, drop);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, message);
        addAnimal(QStringLiteral("c1"));
        m_fx->server.on("PATCH", "/cattle/c1/", drop ? dropped() : reply(status, answer));
        m_fx->server.onJson("POST", "/farm-expenses/", 201, "{}");
        const qint64 failing = enqueue(QStringLiteral("cattle"), QStringLiteral("c1"), QStringLiteral("update"), R"({"name":"X"})");
        // An entry of another record behind the failing one; it has to go out in the same push.
        const qint64 later = enqueue(QStringLiteral("farm_expense"), QStringLiteral("e1"), QStringLiteral("create"), R"({"id":"e1"})");

        const PushResult first = push();
        QCOMPARE(first.errors, QStringList{QLatin1Char('#') + QString::number(failing) + QLatin1String(" update cattle: ") + message});
        QCOMPARE(first.failed, 1);
        QCOMPARE(first.pushed, 1);
        QVERIFY(!queued(later));
        QCOMPARE(queued(failing)->retries, 1);
        QCOMPARE(queued(failing)->lastError, std::optional<QString>(message));
        QVERIFY(m_fx->db->getCattle(QStringLiteral("c1"))->dirty);
        // Not compared with 1, since the network layer may send a request again by itself when the
        // connection closes without an answer.
        const int sentBefore = m_fx->server.count("PATCH", "/cattle/c1/");
        QVERIFY(sentBefore >= 1);

        // The server takes it at the next push.
        m_fx->server.reset();
        // The reset took away the routes and the recorded requests, so the count below and the
        // first request belong to the second push alone.
        m_fx->server.onJson("PATCH", "/cattle/c1/", 200, "{}");
        const PushResult second = push();
        QCOMPARE(second.errors, QStringList());
        QCOMPARE(second.pushed, 1);
        QCOMPARE(m_fx->server.count("PATCH", "/cattle/c1/"), 1);
        QCOMPARE(m_fx->server.requests().first().body, QByteArray(R"({"name":"X"})"));
        QVERIFY(!queued(failing));
        QVERIFY(!m_fx->db->getCattle(QStringLiteral("c1"))->dirty);
    }

    // No connection does not end the push early: each entry is tried, counted and reported. Both
    // entries are of different records, so neither waits for the other.
    void noConnectionFailsEveryEntry()
    {
        m_fx->server.close(); // nothing listens on the port any more
        const qint64 a = enqueue(QStringLiteral("module"), QStringLiteral("m1"), QStringLiteral("delete"), "{}");
        const qint64 b = enqueue(QStringLiteral("feed_product"), QStringLiteral("fp1"), QStringLiteral("create"), R"({"id":"fp1"})");
        const PushResult result = push();
        QCOMPARE(result.pushed, 0);
        QCOMPARE(result.failed, 2);
        QCOMPARE(result.errors, (QStringList{QLatin1Char('#') + QString::number(a) + QLatin1String(" delete module: ") + kNoConnection,
                                             QLatin1Char('#') + QString::number(b) + QLatin1String(" create feed_product: ") + kNoConnection}));
        QCOMPARE(queued(a)->retries, 1);
        QCOMPARE(queued(b)->retries, 1);
    }

    // The sequence is a request with A1, a 401, one refresh, and the same request with A2. It is
    // one attempt for the queue: the entry is sent and no error is reported.
    void refusedTokenIsRefreshedAndTheEntrySent()
    {
        m_fx->server.setHandler("PATCH", "/modules/m1/", [](const test::RecordedRequest &request) {
            return request.header("Authorization") == "Bearer A2" ? reply(200, "{}") : reply(401, R"({"detail":"expired"})");
        });
        m_fx->server.onJson("POST", "/auth/token/refresh/", 200, R"({"access":"A2","refresh":"R2"})");
        const qint64 id = enqueue(QStringLiteral("module"), QStringLiteral("m1"), QStringLiteral("update"), R"({"name":"N"})");

        const PushResult result = push();
        QCOMPARE(result.errors, QStringList());
        QCOMPARE(result.pushed, 1);
        QVERIFY(!queued(id));
        QCOMPARE(m_fx->server.count("POST", "/auth/token/refresh/"), 1);
        QCOMPARE(m_fx->server.count("PATCH", "/modules/m1/"), 2);
        QCOMPARE(m_fx->server.requests().last().body, QByteArray(R"({"name":"N"})"));
    }

    void refusedPhotoUploadIsSentAgainWithTheFile()
    {
        const QString path = storedPhoto(QStringLiteral("p.jpg"), "photo-bytes");
        // Refuses whatever does not carry the new token, so the file has to be sent twice. The
        // last body is checked for the bytes, as a second request could go out with an empty form.
        m_fx->server.setHandler("POST", "/cattle/c1/photo/", [](const test::RecordedRequest &request) {
            return request.header("Authorization") == "Bearer A2" ? reply(200, R"({"id":"c1","uid":"1"})")
                                                                 : reply(401, R"({"detail":"expired"})");
        });
        m_fx->server.onJson("POST", "/auth/token/refresh/", 200, R"({"access":"A2"})");
        enqueue(QStringLiteral("photo_upload"), QStringLiteral("c1"), QStringLiteral("create"),
                QByteArray(R"({"cattle_id":"c1","local_path":")") + path.toUtf8() + "\"}");

        const PushResult result = push();
        QCOMPARE(result.errors, QStringList());
        QCOMPARE(result.pushed, 1);
        QCOMPARE(m_fx->server.count("POST", "/cattle/c1/photo/"), 2);
        QVERIFY(m_fx->server.requests().last().body.contains("photo-bytes"));
        // No animal was added in this test: the row comes from the answer, and the local path is
        // written into it from the entry.
        QCOMPARE(m_fx->db->getCattle(QStringLiteral("c1"))->localPhotoPath, std::optional<QString>(path));
    }

    // Both end the push, unlike other failures, because the entries that follow would be refused
    // for the same reason.
    void refusedSessionStopsThePush_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("forbidden") << 403;
        QTest::newRow("unauthorized after a failed refresh") << 401;
    }

    void refusedSessionStopsThePush()
    {
        QFETCH(int, status);
        m_fx->server.onJson("POST", "/modules/", 201, "{}");
        m_fx->server.onJson("PATCH", "/cattle/c1/", status, "{}");
        m_fx->server.onJson("POST", "/auth/token/refresh/", 401, R"({"detail":"invalid"})");
        m_fx->server.onJson("POST", "/farm-expenses/", 201, "{}");
        const qint64 first = enqueue(QStringLiteral("module"), QStringLiteral("m1"), QStringLiteral("create"), R"({"id":"m1"})");
        const qint64 refused = enqueue(QStringLiteral("cattle"), QStringLiteral("c1"), QStringLiteral("update"), R"({"id":"c1"})");
        const qint64 later = enqueue(QStringLiteral("farm_expense"), QStringLiteral("e1"), QStringLiteral("create"), R"({"id":"e1"})");
        // Gives the last entry an attempt and an error of its own, so the test can see that the
        // stopped push left both alone and did not merely leave them empty.
        m_fx->db->bumpQueueRetry(later, QStringLiteral("antes"));

        const PushResult result = push();
        QCOMPARE(result.pushed, 1);
        // The refused entry alone counts as failed. The one behind it was not tried and is not
        // reported.
        QCOMPARE(result.failed, 1);
        QCOMPARE(result.errors, QStringList{QLatin1Char('#') + QString::number(refused) + QLatin1String(" update cattle: ") + kSessionRefused});
        QVERIFY(!queued(first));
        QCOMPARE(queued(refused)->retries, 1);
        QCOMPARE(queued(refused)->lastError, std::optional<QString>(kSessionRefused));
        QCOMPARE(queued(later)->retries, 1);
        QCOMPARE(queued(later)->lastError, std::optional<QString>(QStringLiteral("antes")));
        QCOMPARE(m_fx->server.count("POST", "/farm-expenses/"), 0);
    }

    // A request cut short by closing the client (the application quits)
    // says nothing about its entry: that entry and the ones after it wait for
    // the next push with their attempts and last errors as they were.
    void closingTheClientStopsThePushAndKeepsTheEntries()
    {
        // One minute is far longer than the test takes, so the request is certainly still open
        // when the client is closed.
        ScriptedAnswer never = reply(200, "{}");
        never.delayMs = 60000;
        m_fx->server.onJson("POST", "/modules/", 201, "{}");
        m_fx->server.on("PATCH", "/cattle/c1/", never);
        m_fx->server.onJson("POST", "/farm-expenses/", 201, "{}");
        const qint64 first = enqueue(QStringLiteral("module"), QStringLiteral("m1"), QStringLiteral("create"), R"({"id":"m1"})");
        const qint64 cut = enqueue(QStringLiteral("cattle"), QStringLiteral("c1"), QStringLiteral("update"), R"({"id":"c1"})");
        const qint64 later = enqueue(QStringLiteral("farm_expense"), QStringLiteral("e1"), QStringLiteral("create"), R"({"id":"e1"})");
        // A first attempt with its own error, so that an unchanged row can be told from a freshly
        // written one.
        m_fx->db->bumpQueueRetry(cut, QStringLiteral("antes"));

        // The task starts at once and is kept here unfinished. The next line lets events run until
        // the server has the second entry's request, so the close hits that request and not an
        // earlier one.
        QCoro::Task<PushResult> pushing = m_sync->pushQueue(std::nullopt);
        QTRY_COMPARE(m_fx->server.count("PATCH", "/cattle/c1/"), 1);
        m_fx->api->close();
        // Checked without letting events run: closing the client has to end the push before close
        // returns, because a program that is quitting has no event loop left to wait in.
        QVERIFY(pushing.isReady());
        const PushResult result = test::runTask(std::move(pushing));

        QCOMPARE(result.pushed, 1);
        QCOMPARE(result.failed, 1);
        QCOMPARE(result.errors, QStringList{QLatin1Char('#') + QString::number(cut)
                                            + QStringLiteral(" update cattle: A requisição foi cancelada.")});
        QVERIFY(!queued(first));
        // Still the one attempt made above. The push reports the entry as failed but does not
        // count the attempt.
        QCOMPARE(queued(cut)->retries, 1);
        QCOMPARE(queued(cut)->lastError, std::optional<QString>(QStringLiteral("antes")));
        QCOMPARE(queued(later)->retries, 0);
        QCOMPARE(queued(later)->lastError, std::optional<QString>());
        QCOMPARE(m_fx->server.count("POST", "/farm-expenses/"), 0);
    }

    // An edit made while the push sends the animal's entry is kept here and
    // reaches the server: the entry in flight is not replaced, the edit
    // queues after it, and the answer to the entry in flight is not written
    // over the edited columns.
    void editWhileItsEntryIsSentIsKept_data()
    {
        QTest::addColumn<bool>("created"); // the entry in flight creates the animal, or changes it
        QTest::addColumn<bool>("lot");     // the edit is a lot update, or the animal's form
        QTest::newRow("form edit, create in flight") << true << false;
        QTest::newRow("form edit, update in flight") << false << false;
        QTest::newRow("lot update, create in flight") << true << true;
        QTest::newRow("lot update, update in flight") << false << true;
    }

    // Runs in three steps: the push of the first entry is stopped at its answer, the animal is
    // edited meanwhile, and the answer is let go. The second push then has to carry the edit.
    void editWhileItsEntryIsSentIsKept()
    {
        QFETCH(bool, created);
        QFETCH(bool, lot);
        HerdServer herd(m_fx->server);
        herd.acceptLotUpdates();
        const auto cattle = std::make_shared<cattle::CattleRepository>(m_fx->db, media::PhotoStore());
        db::CattleRow animal;
        if (created) {
            // createLocal chooses the id and queues the create, so the id is known only from the
            // row it returns.
            cattle::NewCattle born;
            born.farmId = QStringLiteral("f1");
            born.name = QStringLiteral("Mimosa");
            born.sex = QStringLiteral("F");
            born.status = QStringLiteral("active");
            animal = test::runTask(cattle->createLocal(born));
        } else {
            addAnimal(QStringLiteral("c1"));
            // The animal is on both sides, here with a dirty row and on the server with an empty
            // note. The rename below is the entry that will be in flight.
            herd.know(QStringLiteral("c1"), parsed(R"({"id":"c1","farm":"f1","uid":"SRV-1","name":"Mimosa","notes":""})"));
            cattle::CattleChanges renamed;
            renamed.name = QStringLiteral("Nova");
            animal = test::runTask(cattle->updateLocal(*m_fx->db->getCattle(QStringLiteral("c1")), renamed));
        }
        const QString id = animal.id;
        // The later edit of a newly created animal is sent as a change, so its route has to be
        // there before the second push.
        herd.acceptChanges(id);

        herd.holdNextAnswer();
        test::TaskEnd firstEnd;
        PushResult firstResult;
        // The push goes on in the background while the test edits. The end mark and the result are
        // declared first because the task writes to them.
        QCoro::Task<> first = test::follow(pushInto(m_sync, firstResult), firstEnd);
        // A held answer means that the server has stored the change and the client is still
        // waiting. The edit made from here on falls exactly into that gap.
        QTRY_COMPARE(m_fx->server.heldCount(), 1);

        if (lot) {
            cattle::BulkUpdate update;
            update.cattleIds = QStringList{id};
            update.breed = QStringLiteral("Nelore");
            test::runTask(cattle->bulkUpdateLocal(update));
        } else {
            cattle::CattleChanges edit;
            edit.notes = QStringLiteral("prenhe");
            edit.currentWeightKg = std::optional<double>(412.5);
            test::runTask(cattle->updateLocal(*m_fx->db->getCattle(id), edit));
        }
        // Used after both pushes: first to show that the old answer did not overwrite the edit,
        // then that the edit's own answer did not either.
        const auto verifyEdit = [&](const db::CattleRow &row) {
            if (lot) {
                QCOMPARE(row.breed, QStringLiteral("Nelore"));
            } else {
                QCOMPARE(row.notes, QStringLiteral("prenhe"));
                QCOMPARE(row.currentWeightKg, std::optional<double>(412.5));
            }
        };

        m_fx->server.releaseHeld();
        QTRY_VERIFY(firstEnd.ended);
        QCOMPARE(firstEnd.failure, QString());
        QCOMPARE(firstResult.errors.join(QLatin1Char('\n')), QString());
        QCOMPARE(firstResult.pushed, 1);

        // The server's answer brought its uid; the edit stays on screen and
        // waits for the next push, after the entry that was in flight.
        db::CattleRow stored = *m_fx->db->getCattle(id);
        // The uid shows that the answer was merged, so the edited columns were kept out of it on
        // purpose and not because the whole answer was ignored.
        QCOMPARE(stored.uid, QStringLiteral("SRV-1"));
        verifyEdit(stored);
        QCOMPARE(stored.name, created ? QStringLiteral("Mimosa") : QStringLiteral("Nova"));
        QVERIFY(stored.dirty);
        const QList<db::SyncQueueRow> waiting = m_fx->db->pendingQueue();
        // One entry is left. None would mean that the edit was folded into the entry in flight and
        // lost with it; two would mean that the accepted entry had not left.
        QCOMPARE(waiting.size(), 1);
        QCOMPARE(waiting.first().entity, lot ? QStringLiteral("bulk_update") : QStringLiteral("cattle"));
        if (!lot)
            QCOMPARE(waiting.first().op, QStringLiteral("update"));

        const PushResult second = push();
        QCOMPARE(second.errors, QStringList());
        QCOMPARE(second.pushed, 1);
        QVERIFY(m_fx->db->pendingQueue().isEmpty());
        stored = *m_fx->db->getCattle(id);
        verifyEdit(stored);
        QVERIFY(!stored.dirty);
        const Json &onServer = herd.animals[id];
        if (lot) {
            QCOMPARE(onServer.value("breed", std::string()), std::string("Nelore"));
        } else {
            QCOMPARE(onServer.value("notes", std::string()), std::string("prenhe"));
            QCOMPARE(onServer.value("current_weight_kg", 0.0), 412.5);
        }
        // The edit must not turn into a second create of the animal.
        QCOMPARE(m_fx->server.count("POST", "/cattle/"), created ? 1 : 0);
    }

    // A photo removed while its upload is being sent: the upload is not
    // dropped from under the push, and its answer does not bring the photo
    // back; the removal follows it to the server.
    void photoRemovedWhileItsUploadIsSent()
    {
        addAnimal(QStringLiteral("c1"));
        const QString path = storedPhoto(QStringLiteral("c1.jpg"), QByteArray("\xFF\xD8 jpeg"));
        QVERIFY(!path.isEmpty());
        // Held, so that the photo can be removed after the server has it and before the client
        // knows. The answer names the photo, which is what must not come back into the row.
        ScriptedAnswer uploaded = reply(201, R"({"id":"c1","farm":"f1","uid":"uid-c1","name":"Mimosa","photo":"cdn/c1.jpg"})");
        uploaded.held = true;
        m_fx->server.on("POST", "/cattle/c1/photo/", uploaded);
        m_fx->server.on("DELETE", "/cattle/c1/photo/", reply(204, QByteArray()));
        Json upload = Json::object();
        upload["cattle_id"] = "c1";
        upload["local_path"] = path.toStdString();
        // Queued through the database because the payload is already a JSON value; built that way,
        // the path is escaped as needed.
        m_fx->db->enqueue(QDateTime::currentDateTimeUtc(), QStringLiteral("photo_upload"), QStringLiteral("c1"),
                          QStringLiteral("f1"), QStringLiteral("create"), upload);

        test::TaskEnd firstEnd;
        PushResult firstResult;
        QCoro::Task<> first = test::follow(pushInto(m_sync, firstResult), firstEnd);
        QTRY_COMPARE(m_fx->server.heldCount(), 1);
        const auto cattle = std::make_shared<cattle::CattleRepository>(m_fx->db, media::PhotoStore());
        // Clears the photo columns and queues the removal behind the upload, which is being sent
        // and so has to stay in the queue.
        test::runTask(cattle->clearLocalPhoto(*m_fx->db->getCattle(QStringLiteral("c1"))));
        m_fx->server.releaseHeld();
        QTRY_VERIFY(firstEnd.ended);
        QCOMPARE(firstResult.errors.join(QLatin1Char('\n')), QString());
        QCOMPARE(firstResult.pushed, 1);

        db::CattleRow animal = *m_fx->db->getCattle(QStringLiteral("c1"));
        QCOMPARE(animal.photoUrl, std::optional<QString>());
        QCOMPARE(animal.localPhotoPath, std::optional<QString>());
        // Still dirty: the removal is waiting and the server has the photo until it is sent.
        QVERIFY(animal.dirty);
        const QList<db::SyncQueueRow> waiting = m_fx->db->pendingQueue();
        QCOMPARE(waiting.size(), 1);
        QCOMPARE(waiting.first().op, QStringLiteral("delete"));

        const PushResult second = push();
        QCOMPARE(second.errors, QStringList());
        QCOMPARE(m_fx->server.count("DELETE", "/cattle/c1/photo/"), 1);
        QVERIFY(m_fx->db->pendingQueue().isEmpty());
        animal = *m_fx->db->getCattle(QStringLiteral("c1"));
        QCOMPARE(animal.localPhotoPath, std::optional<QString>());
        QVERIFY(!animal.dirty);
    }

    // The answer to an animal's entry is written over the local row but for
    // the columns that entries queued after it changed here: those keep the
    // local values until their own entries are sent, and the animal stays
    // dirty.
    void answerKeepsColumnsOfLaterEntries_data()
    {
        // The kept column lists which of the five columns checked hold the local value afterwards;
        // the others must show the server's. An entry is thus judged by what it changed and not by
        // its mere presence.
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("kept"); // of: notes, paddock, lock, weight, photo
        // An edit sends the fields it changed: the others take the server's.
        QTest::newRow("form edit") << "cattle" << QByteArray(R"({"id":"c1","notes":"local"})")
                                   << QStringList{"notes"};
        QTest::newRow("form edit of the paddock and weight")
            << "cattle" << QByteArray(R"({"id":"c1","current_paddock":"p-local","current_weight_kg":500})")
            << QStringList{"paddock", "weight"};
        QTest::newRow("lot move") << "bulk_move" << QByteArray(R"({"cattle_ids":["c1"],"paddock_id":"p-local"})")
                                  << QStringList{"paddock"};
        // The animal is the second in the list, so the whole list has to be searched and not just
        // its first id.
        QTest::newRow("lot update") << "bulk_update" << QByteArray(R"({"cattle_ids":["c0","c1"],"status":"active"})")
                                    << QStringList{"paddock"};
        QTest::newRow("map lot lock") << "map_lot_lock" << QByteArray(R"({"cattle_ids":["c1"],"locked":true})")
                                      << QStringList{"lock"};
        QTest::newRow("photo") << "photo_upload" << QByteArray(R"({"cattle_id":"c1","local_path":"/missing.jpg"})")
                               << QStringList{"photo"};
        // A weighing names its animal by uid and not by id: uid-c1 is the uid that addAnimal gives
        // to c1.
        QTest::newRow("chute record") << "chute_record" << QByteArray(R"({"session_id":"s1","uid":"uid-c1","weight_kg":500})")
                                      << QStringList{"weight"};
        // c12 begins with c1. A search for the bare text in the payload would take it for c1 and
        // keep columns that nobody changed.
        QTest::newRow("another animal's lot move") << "bulk_move" << QByteArray(R"({"cattle_ids":["c12"]})") << QStringList{};
        QTest::newRow("another animal's weighing") << "chute_record" << QByteArray(R"({"session_id":"s1","uid":"uid-c12"})")
                                                   << QStringList{};
    }

    void answerKeepsColumnsOfLaterEntries()
    {
        QFETCH(QString, entity);
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, kept);
        addAnimal(QStringLiteral("c1"));
        // Each of these values differs from the server's answer below, so a column shows at a
        // glance which side it was taken from.
        m_fx->db->update<db::Cattle>(db::CattleCompanion{.currentWeightKg = std::optional<double>(500),
                                                         .currentPaddockId = std::optional<QString>(QStringLiteral("p-local")),
                                                         .notes = QStringLiteral("local"),
                                                         .mapLotLocked = true},
                                     db::eq(db::Cattle::id, QStringLiteral("c1")));
        // The first answer goes to the older entry and the 503 that follows to the later one, if
        // that is a change of the animal as well.
        m_fx->server.onJson("PATCH", "/cattle/c1/", 200, R"({"id":"c1","farm":"f1","uid":"uid-c1","notes":"server",
            "current_paddock":"p-server","map_lot_locked":false,"current_weight_kg":300,"photo":"cdn/x.jpg"})");
        m_fx->server.onJson("PATCH", "/cattle/c1/", 503, "{}");
        enqueue(QStringLiteral("cattle"), QStringLiteral("c1"), QStringLiteral("update"), R"({"id":"c1"})");
        // Its request fails (the second answer, or no route): it stays queued.
        const QString laterId = entity == QLatin1String("cattle") ? QStringLiteral("c1") : QStringLiteral("e1");
        // A photo entry names a file that exists, so that its upload is
        // tried (and fails) instead of being dropped.
        QTemporaryDir files;
        QVERIFY(files.isValid());
        const QString photoPath = files.filePath(QStringLiteral("c1.jpg"));
        // The file has to have something in it and has to stay until the push is over; the folder
        // is a local variable and is deleted with its content when the test ends.
        if (payload.contains("/missing.jpg")) {
            QFile photo(photoPath);
            QVERIFY(photo.open(QIODevice::WriteOnly));
            QVERIFY(photo.write("\xFF\xD8\xFF\xD9") == 4);
            photo.close();
            payload.replace("/missing.jpg", photoPath.toUtf8());
        }
        const qint64 later = enqueue(entity, laterId, QStringLiteral("update"), payload);

        const PushResult result = push();
        QCOMPARE(result.pushed, 1);
        QVERIFY(queued(later));

        const db::CattleRow animal = *m_fx->db->getCattle(QStringLiteral("c1"));
        // With kept set to notes alone, the notes must be "local" while the paddock must be
        // "p-server", the weight 300 and the lock off.
        const auto expect = [&kept](const char *column, auto actual, auto local, auto server) {
            QCOMPARE(actual, kept.contains(QLatin1String(column)) ? local : server);
        };
        expect("notes", animal.notes, QStringLiteral("local"), QStringLiteral("server"));
        expect("paddock", animal.currentPaddockId, std::optional<QString>(QStringLiteral("p-local")),
               std::optional<QString>(QStringLiteral("p-server")));
        expect("lock", animal.mapLotLocked, true, false);
        expect("weight", animal.currentWeightKg, std::optional<double>(500), std::optional<double>(300));
        expect("photo", animal.photoUrl, std::optional<QString>(QStringLiteral("https://old/p.jpg")),
               std::optional<QString>(QStringLiteral("cdn/x.jpg")));
        // The animal is clean again only if no later entry holds a change of it.
        QCOMPARE(animal.dirty, !kept.isEmpty());
    }

    // A record's changes reach the server in the order they were made,
    // whatever goes wrong with the first of them: the later ones wait for
    // it, and a create whose answer was lost is settled, not repeated.
    void changesOfARecordKeepTheirOrder_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QByteArray>("first");  // entity, op, farm, payload of the older entry
        QTest::addColumn<QByteArray>("second"); // and of the newer one
        QTest::addColumn<QString>("farmFilter"); // empty: every farm
        QTest::addColumn<QByteArray>("expected"); // the animal's fields on the server and here

        // Each entry is written as an array of entity, operation, farm and payload, which
        // enqueueEntry reads by position. The notes "older" and "newer" are what the server's
        // record of changes is searched for afterwards.
        const QByteArray createOlder = R"(["cattle","create","A",{"id":"c1","farm":"A","name":"Mimosa","notes":"older","status":"active"}])";
        const QByteArray updateOlder = R"(["cattle","update","A",{"id":"c1","farm":"A","name":"Mimosa","notes":"older","status":"active"}])";
        const QByteArray updateNewer = R"(["cattle","update","A",{"id":"c1","farm":"A","name":"Mimosa","notes":"newer","status":"active"}])";
        const QByteArray excluded = R"(["cattle","update","A",{"id":"c1","farm":"A","name":"Mimosa","notes":"newer","status":"excluded"}])";
        const QByteArray lotUpdate = R"(["bulk_update","create","A",{"cattle_ids":["c1"],"breed":"Nelore"}])";
        // The animal moves to farm B, so its two entries belong to different farms. The push for B
        // alone has to bring the older change of farm A along.
        const QByteArray transferred = R"(["cattle","update","B",{"id":"c1","farm":"B","name":"Mimosa","notes":"newer","status":"active"}])";

        struct Sequence
        {
            const char *name;
            QByteArray first;
            QByteArray second;
            QString filter;
            QByteArray expected;
        };
        // Expected holds the fields that must be the same on the server and here at the end. Where
        // a lot update takes part, the notes and the breed are both expected, so neither change
        // may undo the other.
        const Sequence sequences[] = {
            {"create then update", createOlder, updateNewer, {}, R"({"farm":"A","notes":"newer","status":"active"})"},
            {"update then update", updateOlder, updateNewer, {}, R"({"farm":"A","notes":"newer","status":"active"})"},
            {"update then exclusion", updateNewer, excluded, {}, R"({"farm":"A","notes":"newer","status":"excluded"})"},
            {"update then lot update", updateNewer, lotUpdate, {}, R"({"notes":"newer","breed":"Nelore"})"},
            {"lot update then update", lotUpdate, updateNewer, {}, R"({"notes":"newer","breed":"Nelore"})"},
            {"edit then transfer, farm push first", updateOlder, transferred, QStringLiteral("B"),
             R"({"farm":"B","notes":"newer"})"},
        };
        // Each fault is combined with each sequence: 5 times 6 gives 30 rows.
        const std::pair<Fault, const char *> faults[] = {
            {Fault::Unavailable, "503"},
            {Fault::TimedOut, "time-out after storing"},
            {Fault::DroppedBeforeStoring, "dropped before storing"},
            {Fault::DroppedAfterStoring, "dropped after storing"},
            {Fault::AlreadyExists, "400 already exists"},
        };
        for (const auto &[fault, faultName] : faults) {
            for (const Sequence &sequence : sequences) {
                QTest::addRow("%s, %s", faultName, sequence.name)
                    << int(fault) << sequence.first << sequence.second << sequence.filter << sequence.expected;
            }
        }
    }

    // Two pushes: the first meets the fault, the second meets a healthy server. In between, the
    // entry that failed and the one behind it must both still be queued, with the newer one not
    // yet tried.
    void changesOfARecordKeepTheirOrder()
    {
        QFETCH(int, fault);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QString, farmFilter);
        QFETCH(QByteArray, expected);
        const Fault failure = Fault(fault);
        const Json older = parsed(first);
        const Json newer = parsed(second);
        const Json wanted = parsed(expected);
        // A create needs its own path through this test: the server may or may not hold the animal
        // already, and the entry is settled by a pull instead of being sent again.
        const bool creates = older.at(0) == "cattle" && older.at(1) == "create";

        LedgerServer server(m_fx->server);
        if (!creates || failure == Fault::AlreadyExists) {
            // On the server already: as stored before, or as the create
            // that reached it while its answer was lost.
            server.animals.insert(QStringLiteral("c1"),
                                  creates ? older.at(3)
                                          : parsed(R"({"id":"c1","farm":"A","name":"Mimosa","notes":"server","status":"active"})"));
        }
        server.animals.insert(QStringLiteral("c2"), parsed(R"({"id":"c2","farm":"A","notes":"server"})"));
        // The local row as the writers left it: the newest values, waiting.
        addAnimal(QStringLiteral("c1"));
        // The local row holds the final values from the start, because the writers change the row
        // when they queue the entry. The answers to older entries must not put older values back.
        db::CattleCompanion local{.notes = QString::fromStdString(wanted.value("notes", std::string())), .dirty = true};
        if (wanted.contains("farm"))
            local.farmId = QString::fromStdString(wanted.at("farm").get<std::string>());
        if (wanted.contains("status"))
            local.status = QString::fromStdString(wanted.at("status").get<std::string>());
        if (wanted.contains("breed"))
            local.breed = QString::fromStdString(wanted.at("breed").get<std::string>());
        m_fx->db->update<db::Cattle>(local, db::eq(db::Cattle::id, QStringLiteral("c1")));
        addAnimal(QStringLiteral("c2"));

        const auto enqueueEntry = [this](const Json &entry) {
            const QString entity = QString::fromStdString(entry.at(0).get<std::string>());
            // A lot update is queued under an id of its own. That it concerns c1 can be seen only
            // from the cattle_ids in its payload.
            const QString id = entity == QLatin1String("cattle") ? QStringLiteral("c1") : QStringLiteral("u1");
            return m_fx->db->enqueue(QDateTime::currentDateTimeUtc(), entity, id,
                                     QString::fromStdString(entry.at(2).get<std::string>()),
                                     QString::fromStdString(entry.at(1).get<std::string>()), entry.at(3));
        };
        const qint64 olderId = enqueueEntry(older);
        // Another animal's change, queued between them: nothing holds it.
        const qint64 other = enqueue(QStringLiteral("cattle"), QStringLiteral("c2"), QStringLiteral("update"),
                                     R"({"id":"c2","farm":"A","notes":"other"})", farmFilter.isEmpty() ? QStringLiteral("A") : QStringLiteral("B"));
        const qint64 newerId = enqueueEntry(newer);
        const std::optional<QString> filter = farmFilter.isEmpty() ? std::nullopt : std::optional<QString>(farmFilter);

        // The first push: a client that gives up quickly, for the answer
        // that never comes.
        api::ApiConfig impatient;
        impatient.baseUrl = m_fx->server.baseUrl();
        impatient.receiveTimeout = std::chrono::milliseconds(300);
        const auto quickApi = std::make_shared<api::ApiClient>(m_fx->tokens, [] {}, impatient);
        // Set after everything is queued. The oldest entry's request comes first and so decides
        // which route fails.
        server.fault = failure;
        const PushResult firstPush = test::runTask(
            std::make_shared<SyncRepository>(failure == Fault::TimedOut ? quickApi : m_fx->api, m_fx->db)->pushQueue(filter));
        // Clearing the fault is not enough to free the answer of the time-out case, which stays
        // held until releaseHeld further down.
        server.fault.reset();
        // The one that failed and the one held behind it: both stayed.
        QCOMPARE(firstPush.failed, 2);
        QCOMPARE(firstPush.pushed, 1); // the other animal
        QVERIFY(queued(olderId));
        // A create refused in words counts as never stored; any other failure
        // counts, as an attempt that may have reached the server.
        const bool refusedCreate = failure == Fault::AlreadyExists && older.at(0) == "cattle" && older.at(1) == "create";
        QCOMPARE(queued(olderId)->retries, refusedCreate ? 0 : 1);
        QVERIFY(queued(newerId));
        // No attempt: the newer change was held back here and not sent and refused, so it cannot
        // have overtaken the older one.
        QCOMPARE(queued(newerId)->retries, 0); // never sent
        QVERIFY(!queued(other));

        if (creates) {
            // A create the server may hold waits for the pull to show it.
            m_fx->server.setHandler("GET", "/sync/pull/", [&server](const test::RecordedRequest &) {
                // Shows the animals of farm A as the server has them at this moment. If the create
                // did get through, the pull contains c1 and settles the entry; if not, c1 is
                // absent and the create can be sent again.
                Json answer = Json{{"farm_id", "A"}, {"server_time", "2026-12-16T12:00:00Z"}, {"cattle", Json::array()}};
                for (const Json &animal : std::as_const(server.animals)) {
                    if (animal.value("farm", std::string()) == "A")
                        answer["cattle"].push_back(animal);
                }
                return reply(200, QByteArray::fromStdString(answer.dump()));
            });
            test::runTask(m_sync->pullFarm(QStringLiteral("A"), true));
        }
        const PushResult secondPush = push(filter);
        QCOMPARE(secondPush.errors, QStringList());
        QVERIFY(m_fx->db->pendingQueue().isEmpty());
        // Lets go of the answer that the impatient client stopped waiting for, so that it does not
        // remain open in the server.
        m_fx->server.releaseHeld();

        const Json &onServer = server.animals.value(QStringLiteral("c1"));
        const db::CattleRow here = *m_fx->db->getCattle(QStringLiteral("c1"));
        // The server's values are compared as text, with an empty one for an absent field, so
        // every expected field has to be a text.
        for (const auto &[key, value] : wanted.items())
            QCOMPARE(QString::fromStdString(onServer.value(key, std::string())), QString::fromStdString(value.get<std::string>()));
        QCOMPARE(here.notes, QString::fromStdString(wanted.at("notes").get<std::string>()));
        if (wanted.contains("farm"))
            QCOMPARE(here.farmId, QString::fromStdString(wanted.at("farm").get<std::string>()));
        if (wanted.contains("status"))
            QCOMPARE(here.status, QString::fromStdString(wanted.at("status").get<std::string>()));
        if (wanted.contains("breed"))
            QCOMPARE(here.breed, QString::fromStdString(wanted.at("breed").get<std::string>()));
        QVERIFY(!here.dirty);
        // Created once; nothing older applied after the newest change.
        QCOMPARE(server.applied.count(QStringLiteral("create c1")), creates && failure != Fault::AlreadyExists ? 1 : 0);
        // lastIndexOf gives -1 for a line that is not there, so the larger of the two is the last
        // of the newer changes. After a time-out, the lines older, other, older, newer give 2 for
        // the last older one and 3 for the newest. A repeated older change is thus allowed as long
        // as the newer one follows.
        const qsizetype newest = std::max(server.applied.lastIndexOf(QStringLiteral("update c1 newer")),
                                          server.applied.lastIndexOf(QStringLiteral("lot Nelore")));
        QVERIFY2(newest >= 0, qPrintable(server.applied.join(QLatin1String(", "))));
        QVERIFY2(server.applied.lastIndexOf(QStringLiteral("update c1 older")) < newest,
                 qPrintable(server.applied.join(QLatin1String(", "))));
    }

    // A farm's push takes a record's earlier change of another farm with
    // it, first; the other farm's changes of other records stay.
    void farmPushSendsARecordsEarlierChangeFirst_data()
    {
        // The queue holds c1 older of farm A, c1 newer of farm B and c2 other of farm A. A push
        // for B sends older and newer and leaves other; a push for A sends older and other and
        // leaves newer.
        QTest::addColumn<QString>("firstFarm");
        QTest::addColumn<QStringList>("firstSent"); // the notes sent by the first farm's push, in order
        QTest::newRow("the later change's farm first") << "B" << QStringList{"older", "newer"};
        QTest::newRow("the earlier change's farm first") << "A" << QStringList{"older", "other"};
    }

    void farmPushSendsARecordsEarlierChangeFirst()
    {
        QFETCH(QString, firstFarm);
        QFETCH(QStringList, firstSent);
        LedgerServer server(m_fx->server);
        server.animals.insert(QStringLiteral("c1"), parsed(R"({"id":"c1","farm":"A","notes":"server"})"));
        server.animals.insert(QStringLiteral("c2"), parsed(R"({"id":"c2","farm":"A","notes":"server"})"));
        addAnimal(QStringLiteral("c1"));
        addAnimal(QStringLiteral("c2"));
        enqueue(QStringLiteral("cattle"), QStringLiteral("c1"), QStringLiteral("update"), R"({"id":"c1","farm":"A","notes":"older"})",
                QStringLiteral("A"));
        enqueue(QStringLiteral("cattle"), QStringLiteral("c1"), QStringLiteral("update"), R"({"id":"c1","farm":"B","notes":"newer"})",
                QStringLiteral("B"));
        enqueue(QStringLiteral("cattle"), QStringLiteral("c2"), QStringLiteral("update"), R"({"id":"c2","farm":"A","notes":"other"})",
                QStringLiteral("A"));

        // Reads the notes of all requests so far, in the order they arrived, so the comparison
        // checks the order as well as the choice.
        const auto sentNotes = [this] {
            QStringList notes;
            for (const test::RecordedRequest &request : m_fx->server.requests())
                notes << QString::fromStdString(parsed(request.body).value("notes", std::string()));
            return notes;
        };
        const PushResult first = push(firstFarm);
        QCOMPARE(first.errors, QStringList());
        QCOMPARE(sentNotes(), firstSent);
        QCOMPARE(m_fx->db->pendingQueue().size(), 1);

        // The push for the other farm clears what is left. Whichever farm went first, the animal
        // must end up with farm B and the newer notes on both sides.
        const PushResult second = push(firstFarm == QLatin1String("A") ? QStringLiteral("B") : QStringLiteral("A"));
        QCOMPARE(second.errors, QStringList());
        QVERIFY(m_fx->db->pendingQueue().isEmpty());
        QCOMPARE(server.animals.value(QStringLiteral("c1")).value("farm", std::string()), std::string("B"));
        QCOMPARE(server.animals.value(QStringLiteral("c1")).value("notes", std::string()), std::string("newer"));
        QCOMPARE(m_fx->db->getCattle(QStringLiteral("c1"))->farmId, QStringLiteral("B"));
        QCOMPARE(m_fx->db->getCattle(QStringLiteral("c1"))->notes, QStringLiteral("newer"));
    }

    // With the server away, every entry stays, and the push counts every one
    // as failed, those held behind an earlier change of their record too:
    // the sync line agrees with the pending count.
    void everyEntryThatStaysCountsAsFailed()
    {
        // Four entries of three records. The second waits for the first and is not tried, yet it
        // has to appear in the number of failures and among the errors like the other three.
        enqueue(QStringLiteral("cattle"), QStringLiteral("c1"), QStringLiteral("create"), R"({"id":"c1","farm":"A"})");
        enqueue(QStringLiteral("cattle"), QStringLiteral("c1"), QStringLiteral("update"), R"({"id":"c1","name":"N"})");
        enqueue(QStringLiteral("cattle"), QStringLiteral("c2"), QStringLiteral("update"), R"({"id":"c2","name":"M"})");
        enqueue(QStringLiteral("farm_expense"), QStringLiteral("e1"), QStringLiteral("create"), R"({"id":"e1"})");
        m_fx->server.close();
        const PushResult result = push();
        QCOMPARE(result.pushed, 0);
        QCOMPARE(result.failed, 4);
        QCOMPARE(result.errors.size(), 4);
        QCOMPARE(m_fx->db->pendingQueue().size(), 4);
    }

    // An entry that can never become a request never reaches the server,
    // so it holds nothing back; one that was sent and failed holds its
    // record's later entries, and only those.
    void onlyASentFailureHoldsTheRecord()
    {
        // The routes would accept the change of the module and the deletion of the paddock, so a
        // deletion that does not arrive was held back by the push.
        m_fx->server.onJson("PATCH", "/modules/m1/", 200, "{}");
        m_fx->server.onJson("PATCH", "/paddocks/p1/", 503, "{}");
        m_fx->server.onJson("DELETE", "/paddocks/p1/", 204, "");
        // There is no archive operation for a module, so this entry never leaves the device, and
        // the change queued after it for the same module is free to go.
        const qint64 broken = enqueue(QStringLiteral("module"), QStringLiteral("m1"), QStringLiteral("archive"), "{}");
        const qint64 moduleChange = enqueue(QStringLiteral("module"), QStringLiteral("m1"), QStringLiteral("update"), R"({"name":"N"})");
        const qint64 failed = enqueue(QStringLiteral("paddock"), QStringLiteral("p1"), QStringLiteral("update"), R"({"name":"P"})");
        const qint64 held = enqueue(QStringLiteral("paddock"), QStringLiteral("p1"), QStringLiteral("delete"), "{}");

        const PushResult result = push();
        QCOMPARE(result.pushed, 1);
        // The broken entry, the failed one and the one held behind it.
        QCOMPARE(result.failed, 3);
        QVERIFY(queued(broken));
        QVERIFY(!queued(moduleChange));
        QCOMPARE(queued(failed)->retries, 1);
        // No attempt for the held entry: its failure is that of the change before it.
        QCOMPARE(queued(held)->retries, 0);
        QCOMPARE(m_fx->server.count("DELETE", "/paddocks/p1/"), 0);
    }

    // A create that the server refuses once, worded in any way, storing the
    // record first or not. Nothing is lost: a record the server does not hold
    // stays queued with the refusal as its error and reaches the server at a
    // later sync; one it holds leaves the queue by the end of the first full
    // sync, when the pull shows it, and is never stored twice. No refusal
    // counts as sent.
    void recordLeavesTheQueueOnlyWhenTheServerHoldsIt_data()
    {
        // The refusal column is the server's answer and stored says whether it kept the record all
        // the same. The status and the wording alone do not settle that.
        QTest::addColumn<QString>("entity");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("refusal");
        QTest::addColumn<bool>("stored");

        struct Refusal
        {
            const char *name;
            int status;
            const char *body;
            bool onTheId; // the server says under "id" that it holds the record
        };
        // The texts are chosen to mislead a search for words: several say that something exists
        // but mean another field or another record, and x1-2 and x10 contain the id x1. Only an
        // error under id says that this record is held.
        const Refusal refusals[] = {
            {"another field exists", 400, R"({"detail":"Não foi possível criar x1: já existe um registro com este brinco."})", false},
            {"something else must exist", 400, R"({"detail":"Record x1: its session must already exist."})", false},
            {"exists but a lot does not", 400, "{\"detail\":\"Record x1 already exists in the draft, but lot L2 doesn\xe2\x80\x99t exist.\"}", false},
            {"a longer id", 409, R"({"detail":"Record x1-2 already exists."})", false},
            {"an id it begins", 409, R"({"detail":"Object with id x10 already exists."})", false},
            {"naming the entry", 409, R"({"detail":"Object with id x1 already exists."})", false},
            {"non-field errors", 400, R"({"non_field_errors":["x1 already exists."]})", false},
            {"id, combining accent", 400, "{\"id\":[\"registro com este id ja\xcc\x81 existe.\"]}", true},
            {"id, nested errors", 400, R"({"errors":{"id":["registro com este id já existe."]}})", true},
            {"id, 409", 409, R"({"id":["record with this id already exists."]})", true},
        };
        // Seven of the ten refusals are tried both with and without the record stored, and the
        // three under id only with it: 17 rows for each of the 8 entities, 136 in all.
        for (const char *entity : {"chute_record", "livestock_transaction", "farm_expense", "farm_cost_params",
                                   "feed_product", "lot_supplement_program", "feed_supply_event", "module"}) {
            for (const Refusal &refusal : refusals) {
                for (const bool stored : {true, false}) {
                    // The server holds what it says under "id" it holds.
                    if (refusal.onTheId && !stored)
                        continue;
                    QTest::addRow("%s, %s, %s", entity, refusal.name, stored ? "stored" : "not stored")
                        << entity << refusal.status << QByteArray(refusal.body) << stored;
                }
            }
        }
    }

    // Follows the entry over up to three syncs, each a push and then a pull. A record that was
    // stored has to be settled by the first; one that was not is sent again by the second; the
    // last must find nothing to do.
    void recordLeavesTheQueueOnlyWhenTheServerHoldsIt()
    {
        QFETCH(QString, entity);
        QFETCH(int, status);
        QFETCH(QByteArray, refusal);
        QFETCH(bool, stored);
        RecordServer server(m_fx->server);
        server.refuseNextCreate(status, refusal, stored);
        const RecordServer::Kind &kind = RecordServer::kindOf(entity);
        Json payload = kind.payload;
        payload["id"] = "x1";
        const qint64 entry = enqueue(entity, QStringLiteral("x1"), QStringLiteral("create"),
                                     QByteArray::fromStdString(payload.dump()));
        // The expected text is made by the repository's own function from the same status and
        // body, so this test checks where the message ends up and leaves its wording to others.
        api::ApiResponse refused;
        refused.status = status;
        refused.json = parsed(refusal);
        const QString message = SyncRepository::httpErrorMessage(
            api::TransportError(api::TransportError::Kind::BadResponse, QString(), refused));

        // The push meets the refusal and the pull then shows what the server holds. Only the two
        // together can tell a lost answer from a real refusal, so the test looks at the result of
        // the whole sync.
        const FullSyncResult first = test::runTask(m_sync->syncFarm(QStringLiteral("f1")));
        // Refused, but found on the server by the pull: it counts as sent.
        QCOMPARE(first.push.pushed, stored ? 1 : 0);
        QCOMPARE(first.push.failed, stored ? 0 : 1);
        if (stored) {
            QVERIFY2(m_fx->db->pendingQueue().isEmpty(), qPrintable(first.push.errors.join(u'\n')));
            QCOMPARE(server.timesStored(QStringLiteral("x1")), 1);
            // Never sent again as an update.
            if (!kind.updatePath.isEmpty())
                QCOMPARE(m_fx->server.count("PATCH", kind.updatePath.arg(QStringLiteral("x1"))), 0);
        } else {
            QCOMPARE(server.timesStored(QStringLiteral("x1")), 0);
            const std::optional<db::SyncQueueRow> kept = queued(entry);
            QVERIFY(kept);
            // Refused, so never stored: no attempt counts as one the server
            // may hold, and an edit may still correct it.
            QCOMPARE(kept->retries, 0);
            QCOMPARE(kept->lastError, std::optional<QString>(message));
            QCOMPARE(first.push.errors, QStringList{QLatin1Char('#') + QString::number(entry) + QStringLiteral(" create ")
                                                    + entity + QStringLiteral(": ") + message});

            // The refusal was used up by the first sync, so the same create is now accepted, and
            // the count shows that it was stored once.
            const FullSyncResult second = test::runTask(m_sync->syncFarm(QStringLiteral("f1")));
            QCOMPARE(second.push.errors, QStringList());
            QCOMPARE(second.push.pushed, 1);
            QVERIFY(m_fx->db->pendingQueue().isEmpty());
            QCOMPARE(server.timesStored(QStringLiteral("x1")), 1);
        }
        // Nothing more to send, and nothing sent again.
        const int posts = m_fx->server.count("POST", kind.createPath);
        const FullSyncResult last = test::runTask(m_sync->syncFarm(QStringLiteral("f1")));
        QCOMPARE(last.push.pushed + last.push.failed, 0);
        QCOMPARE(m_fx->server.count("POST", kind.createPath), posts);
    }

    // A create refused as existing is never sent again as an update: the
    // create's refusal is what the user reads, and the entry stays.
    void heldCreateWithoutTheRecordKeepsTheRefusal()
    {
        // The text says that the module exists, but not under the id field. The change route is
        // there with a 404 so that a wrongly sent change would be counted and would replace the
        // message the user should see.
        m_fx->server.onJson("POST", "/modules/", 400, R"({"detail":"módulo com este id já existe."})");
        m_fx->server.onJson("PATCH", "/modules/x1/", 404, R"({"detail":"Não encontrado."})");
        const qint64 id = enqueue(QStringLiteral("module"), QStringLiteral("x1"), QStringLiteral("create"), R"({"id":"x1"})");

        const PushResult result = push();
        QCOMPARE(result.errors, QStringList{QLatin1Char('#') + QString::number(id)
                                            + QStringLiteral(" create module: módulo com este id já existe.")});
        QCOMPARE(queued(id)->lastError, std::optional<QString>(QStringLiteral("módulo com este id já existe.")));
        QCOMPARE(m_fx->server.count("PATCH", "/modules/x1/"), 0);
    }

    // The create reached the server and the program was killed before the
    // answer came: after a restart, an edit of the animal reaches the
    // server, and the animal is there once.
    void killedAfterTheServerStoredTheCreate()
    {
        HerdServer herd(m_fx->server);
        // The answer to the other process is held, so that process stays in the middle of its push
        // until it is killed.
        herd.holdNextAnswer();
        auto cattle = std::make_shared<cattle::CattleRepository>(m_fx->db, media::PhotoStore());
        cattle::NewCattle born;
        born.farmId = QStringLiteral("f1");
        born.name = QStringLiteral("Mimosa");
        born.sex = QStringLiteral("F");
        born.status = QStringLiteral("active");
        const QString id = test::runTask(cattle->createLocal(born)).id;
        herd.acceptChanges(id);
        // The database is closed here: the other process has it.
        cattle.reset();
        // Everything in this process that uses the database has to let go of it before
        // disposeInstance, so that the other process opens it alone.
        m_sync.reset();
        m_fx->db.reset();
        test::runTask(db::LocalDatabase::disposeInstance());

        QProcess pusher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The presence of this variable is what makes main run the push instead of the tests; its
        // value leads the other process to the same database.
        environment.insert(QStringLiteral("BOVIRA_PUSH_CHILD_DOCUMENTS"), m_fx->root.documents());
        environment.insert(QStringLiteral("BOVIRA_PUSH_CHILD_SERVER"), m_fx->server.baseUrl().toString());
        pusher.setProcessEnvironment(environment);
        pusher.setProcessChannelMode(QProcess::ForwardedChannels);
        pusher.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(pusher.waitForStarted());
        // The fake server lives in this process and answers while the wait runs the event loop.
        // The wait ends when the server has stored the animal, which is the moment to kill: the
        // create is done and its answer has not been sent.
        QTRY_VERIFY_WITH_TIMEOUT(herd.animals.contains(id), 60000);
        pusher.kill(); // SIGKILL: no answer, no clean-up
        QVERIFY(pusher.waitForFinished());
        // A normal exit would mean that the push came to an end, and the test would no longer show
        // what it is meant to show.
        QCOMPARE(pusher.exitStatus(), QProcess::CrashExit);

        // The restart: the create still waits, and the user renames the animal.
        m_fx->db = test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
        m_sync = std::make_shared<SyncRepository>(m_fx->api, m_fx->db);
        // The killed process had no chance to remove its entry, so the create is still queued
        // although the server has the animal.
        QCOMPARE(m_fx->db->pendingQueue().size(), 1);
        cattle = std::make_shared<cattle::CattleRepository>(m_fx->db, media::PhotoStore());
        cattle::CattleChanges renamed;
        renamed.name = QStringLiteral("Estrela");
        test::runTask(cattle->updateLocal(*m_fx->db->getCattle(id), renamed));

        // The create is refused as the duplicate it is and settles when the
        // pull shows the animal; the rename goes at the next sync.
        m_fx->server.setHandler("GET", "/sync/pull/", [&herd](const test::RecordedRequest &) {
            Json answer = Json{{"farm_id", "f1"}, {"server_time", "2026-12-16T12:00:00Z"}, {"cattle", Json::array()}};
            for (const Json &animal : std::as_const(herd.animals))
                answer["cattle"].push_back(animal);
            return reply(200, QByteArray::fromStdString(answer.dump()));
        });
        const FullSyncResult first = test::runTask(m_sync->syncFarm(QStringLiteral("f1")));
        // The create refused and the rename held behind it; the pull then
        // settles the create, which counts as sent.
        QCOMPARE(first.push.failed, 1);
        QCOMPARE(first.push.pushed, 1);
        // What is left is the rename, which was held behind the create during this push and is
        // free once the create is settled.
        QCOMPARE(m_fx->db->pendingQueue().size(), 1);
        const FullSyncResult second = test::runTask(m_sync->syncFarm(QStringLiteral("f1")));
        QCOMPARE(second.push.errors, QStringList());
        QCOMPARE(second.push.pushed, 1);
        QVERIFY(m_fx->db->pendingQueue().isEmpty());
        // One animal with the new name: the create was not stored a second time and the rename
        // reached the first.
        QCOMPARE(herd.animals.size(), 1);
        QCOMPARE(herd.animals.value(id).value("name", std::string()), std::string("Estrela"));
        QCOMPARE(m_fx->db->getCattle(id)->name, QStringLiteral("Estrela"));
        QVERIFY(!m_fx->db->getCattle(id)->dirty);
        // The held answer belongs to a connection whose process is gone; it is let go so that
        // nothing stays waiting in the server.
        m_fx->server.releaseHeld();
    }

    // An entry without a farm belongs to every farm's push. It keeps its place in the queue, so
    // the order sent is a1, n1, a2, and b1 of the other farm is passed over without an attempt.
    void farmPushTakesItsEntriesAndThoseWithoutFarm()
    {
        // A handler and not a single scripted answer, because the same route is used three times.
        m_fx->server.setHandler("POST", "/feed-products/", [](const test::RecordedRequest &) { return reply(201, "{}"); });
        const qint64 a1 = enqueue(QStringLiteral("feed_product"), QStringLiteral("a1"), QStringLiteral("create"), R"({"id":"a1"})", QStringLiteral("A"));
        const qint64 b1 = enqueue(QStringLiteral("feed_product"), QStringLiteral("b1"), QStringLiteral("create"), R"({"id":"b1"})", QStringLiteral("B"));
        const qint64 n1 = enqueue(QStringLiteral("feed_product"), QStringLiteral("n1"), QStringLiteral("create"), R"({"id":"n1"})", std::nullopt);
        const qint64 a2 = enqueue(QStringLiteral("feed_product"), QStringLiteral("a2"), QStringLiteral("create"), R"({"id":"a2"})", QStringLiteral("A"));

        const PushResult result = push(QStringLiteral("A"));
        QCOMPARE(result.pushed, 3);
        QStringList sent;
        for (const test::RecordedRequest &request : m_fx->server.requests())
            sent << QString::fromUtf8(request.body);
        QCOMPARE(sent, (QStringList{R"({"id":"a1"})", R"({"id":"n1"})", R"({"id":"a2"})"}));
        QVERIFY(!queued(a1) && !queued(n1) && !queued(a2));
        QVERIFY(queued(b1));
        QCOMPARE(queued(b1)->retries, 0);
    }
};

// The other process of killedAfterTheServerStoredTheCreate: opens the
// user's database in the folder it is given and pushes to the server it is
// given, until it is killed.
int runPusher(int argc, char **argv)
{
    // A program of its own, with its own application object, client and database, as after a real
    // start. All it shares with the test is the documents folder and the server's address.
    QCoreApplication app(argc, argv);
    // Has to come before the database is opened, which is looked up under this folder.
    BoviraPaths::setDocumentsDirectory(qEnvironmentVariable("BOVIRA_PUSH_CHILD_DOCUMENTS"));
    // Kept in the folder given, so that the settings of the account running the tests are neither
    // read nor changed.
    QSettings settings(QDir(qEnvironmentVariable("BOVIRA_PUSH_CHILD_DOCUMENTS")).filePath(QStringLiteral("child.ini")),
                       QSettings::IniFormat);
    // Starts empty, so the push goes out without the test's tokens. HerdServer does not look at
    // the authorization and takes the create all the same.
    test::MemorySecureStore secure;
    TokenStore tokens(secure, settings);
    api::ApiConfig config;
    config.baseUrl = QUrl(qEnvironmentVariable("BOVIRA_PUSH_CHILD_SERVER"));
    const auto client = std::make_shared<api::ApiClient>(tokens, [] {}, config);
    // The same user as in the test, or another database would be opened and the queue would be
    // empty.
    const auto database = test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
    // Does not come back while the server holds the answer, which is the state the test kills this
    // process in.
    test::runTask(std::make_shared<SyncRepository>(client, database)->pushQueue(std::nullopt));
    return 0;
}

int main(int argc, char **argv)
{
    // Decided before an application object is made, since runPusher makes its own and there may be
    // only one in a process.
    if (qEnvironmentVariableIsSet("BOVIRA_PUSH_CHILD_DOCUMENTS"))
        return runPusher(argc, argv);
    QCoreApplication app(argc, argv);
    TestSyncPush test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sync_push.moc"
