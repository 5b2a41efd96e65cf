/*
 * Exercises MapRepository, which reads and writes map features, modules and paddocks, against a
 * scripted server and a local database. A case names a reply, serve() puts it on the fixture's
 * server, runTask() drives the repository's coroutine to its end, and the test then compares the
 * returned mode, the local rows, the recorded requests and the sync queue. An accepted write gives
 * "online", a failed one gives "queued" with the same body kept in the queue, and a 403 throws
 * MapException and leaves the database alone. A write also queues when an older change of the same
 * row is still waiting. The tests share a clock, a fixture and a repository, which init() builds
 * afresh for each data row, so rows do not depend on each other.
 */
#include "data/api/api_client.h"
#include "data/db/app_database.h"
#include "data/db/database_error.h"
#include "data/db/queue_contract.h"
#include "data/map/map_geometry.h"
#include "data/map/map_repository.h"
#include "data/map/map_shapes.h"
#include "data/sync/sync_repository.h"
#include "support/fixed_clock.h"
#include "support/run_task.h"
#include "support/server_fixture.h"

#include <QTest>
#include <QUuid>

#include <functional>
#include <memory>

using namespace bovira;
using namespace bovira::map;
using test::ScriptedAnswer;

namespace {

// The moment the clock is fixed at. A row or queue entry written by the repository must carry
// exactly this time, so the tests can compare timestamps for equality.
const QDateTime kRepositoryNow(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
// The time on rows seeded by the tests. Because it differs from kRepositoryNow, a timestamp tells
// whether a call stamped the row or left it as it was.
const QDateTime kEarlier(QDate(2024, 4, 1), QTime(12, 0), Qt::UTC);
const QString kFarm = QStringLiteral("F1");
// The accented letters make the refusal test also check that the server's message survives the way
// from UTF-8 bytes to QString.
const QString kRefusal = QStringLiteral("Você não tem permissão para executar essa ação.");
// The square with corners (0, 0) and (0.01, 0.01): 123.9214 ha.
const QList<GeoPoint> kSquare{{0, 0}, {0, 0.01}, {0.01, 0.01}, {0.01, 0}};
constexpr double kSquareHa = 123.9214;

// How the server is reached in one case: an answer, or no server at all.
struct Reply
{
    // Applies when unreachable is false; the tests treat 200, 201 and 204 as success.
    int status = 200;
    // When this is empty, serve() leaves out the content type too, as for a 204.
    QByteArray body{};
    // Takes precedence: serve() looks at this first and then ignores status and body.
    bool unreachable = false;
};

Reply unreachable()
{
    return Reply{.unreachable = true};
}

Reply answer(int status, const QByteArray &body = {})
{
    return Reply{.status = status, .body = body};
}

// JSON written with single quotes for double ones: moc skips a file whose
// raw strings hold a colour.
QByteArray q(const char *text)
{
    // Every single quote is replaced, so the text cannot hold an apostrophe. A backslash stays
    // where it is: \' becomes \", which is how a case writes JSON nested inside a JSON string.
    return QByteArray(text).replace('\'', '\"');
}

Json parsed(const QByteArray &text)
{
    // Malformed text throws here, so a typing slip in a case ends the test instead of passing as
    // null.
    return Json::parse(text.toStdString());
}

QByteArray compact(const Json &json)
{
    // Compact text makes comparisons strict: key order counts, and so does the kind of number,
    // since a double of 7 is written 7.0 and an integer 7.
    return QByteArray::fromStdString(json.dump());
}

QString geometryText(const Json &geometry)
{
    // The same text as compact(), as a QString, because the rows keep a geometry as a string.
    return QString::fromStdString(geometry.dump());
}

// One repository call, its result dropped.
using Operation = std::function<QCoro::Task<>(MapRepository &)>;

template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    // An exception thrown by the task passes through this co_await to whoever runs the operation.
    // The refusal and rollback tests depend on that.
    co_await std::move(task);
}

db::ModuleRow moduleM1()
{
    // The area of 50 is not computed from the triangle, so a recomputed area cannot be mistaken
    // for the old one. The manual usable area of 20 is there so that a case can show it being
    // cleared or replaced.
    return db::ModuleRow{.id = "m1",
                         .farmId = kFarm,
                         .name = "Sede",
                         .code = "SEDE",
                         .color = "#4CAF50",
                         .areaHa = 50.0,
                         .usableAreaManual = true,
                         .usableAreaHa = 20.0,
                         .geometryJson = geometryText(polygonToGeoJson({{1, 1}, {1, 2}, {2, 2}})),
                         .isActive = true,
                         .updatedAt = kEarlier};
}

db::PaddockRow paddockOf(const QString &id, const QString &moduleId)
{
    // The id drives the visible fields: "p1" gives the name "Piquete p1" and the code "P1". The
    // module's name and colour are fixed, whatever moduleId is passed.
    return db::PaddockRow{.id = id,
                          .moduleId = moduleId,
                          .farmId = kFarm,
                          .name = "Piquete " + id,
                          .code = id.toUpper(),
                          .moduleName = "Sede",
                          .moduleColor = "#4CAF50",
                          .areaHa = 10.0,
                          .countsInModuleStocking = true,
                          .geometryJson = geometryText(polygonToGeoJson({{1, 1}, {1, 1.5}, {1.5, 1.5}})),
                          .isActive = true,
                          .updatedAt = kEarlier};
}

// A stored number as the rows below write it; "none" for NULL.
QString numText(std::optional<double> value)
{
    // Twelve significant digits drop trailing zeros, so 50.0 reads "50", yet they would show a
    // longer fraction. An expected "123.9214" therefore also pins the estimated area to four
    // decimals.
    return value ? QString::number(*value, 'g', 12) : QStringLiteral("none");
}

} // namespace

// Lets these types travel as test data columns through addColumn() and QFETCH. The macro has to
// stand outside every namespace.
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(ModuleChanges)
Q_DECLARE_METATYPE(PaddockChanges)

class TestMapRepository : public QObject
{
    Q_OBJECT

private:
    // The repository is not handed this clock, yet its rows must carry the clock's time, so the
    // object has to be alive during every call.
    std::unique_ptr<test::FixedClock> m_clock;
    // Holds the server, the database and the api object that the repository is built on.
    std::unique_ptr<test::ServerFixture> m_fx;
    // Built from the fixture's api and database, and released before them in cleanup().
    std::shared_ptr<MapRepository> m_repository;

    // Usable between init() and cleanup(); outside them m_fx is null and this would dereference
    // it.
    db::AppDatabase &db() { return *m_fx->db; }

    // Routes the method and path to the reply, or stops the server.
    void serve(const QByteArray &method, const QString &path, const Reply &reply)
    {
        // Closing the server makes the request itself fail, which is a different path from an
        // error status. The server need not be reopened, since init() builds a new fixture for the
        // next row.
        if (reply.unreachable) {
            m_fx->server.close();
            return;
        }
        ScriptedAnswer scripted;
        scripted.status = reply.status;
        scripted.body = reply.body;
        // An answer without a body announces no JSON, so the repository meets a truly empty answer
        // rather than JSON that fails to parse.
        scripted.contentType = reply.body.isEmpty() ? QByteArray() : QByteArray("application/json");
        m_fx->server.on(method, path, scripted);
    }

    // Every row of the tables the repository writes, as text.
    QStringList snapshot()
    {
        // Taken before and after a call that must change nothing. The tables are read in a fixed
        // order and the queue is among them, so equal lists rule out a changed row as well as an
        // added entry.
        QStringList rows;
        for (const auto &row : db().select<db::Modules>().get())
            rows << row.toString();
        for (const auto &row : db().select<db::Paddocks>().get())
            rows << row.toString();
        for (const auto &row : db().select<db::MapFeaturesLocal>().get())
            rows << row.toString();
        for (const auto &row : db().select<db::SyncQueue>().get())
            rows << row.toString();
        return rows;
    }

    QList<Json> requestBodies(const QByteArray &method, const QString &path)
    {
        // Bodies come in the order the server recorded them. Most callers read value(0), which
        // yields a null Json when no request arrived, so a missing request shows up as a failed
        // comparison.
        QList<Json> bodies;
        for (const test::RecordedRequest &request : m_fx->server.requests()) {
            // An empty body becomes a null Json instead of being parsed, which would throw. It
            // still takes a place in the list, so the list's size equals the number of matching
            // requests.
            if (request.method == method && request.path == path)
                bodies << (request.body.isEmpty() ? Json() : parsed(request.body));
        }
        return bodies;
    }

    void addModule(const db::ModuleRow &module)
    {
        // Being an upsert that sets every field, this both seeds a module and puts a changed one
        // back; updateModule() uses it that way between its two passes.
        db().upsertModule(db::ModulesCompanion{.id = module.id,
                                               .farmId = module.farmId,
                                               .name = module.name,
                                               .code = module.code,
                                               .color = module.color,
                                               .areaHa = module.areaHa,
                                               .usableAreaManual = module.usableAreaManual,
                                               .usableAreaHa = module.usableAreaHa,
                                               .geometryJson = module.geometryJson,
                                               .isActive = module.isActive,
                                               .updatedAt = module.updatedAt});
    }

    void addPaddock(const db::PaddockRow &paddock)
    {
        // Like addModule(), this overwrites an existing row, which updatePaddock() needs to
        // restore p1 after each pass.
        db().upsertPaddock(db::PaddocksCompanion{.id = paddock.id,
                                                 .moduleId = paddock.moduleId,
                                                 .farmId = paddock.farmId,
                                                 .name = paddock.name,
                                                 .code = paddock.code,
                                                 .moduleName = paddock.moduleName,
                                                 .moduleColor = paddock.moduleColor,
                                                 .areaHa = paddock.areaHa,
                                                 .countsInModuleStocking = paddock.countsInModuleStocking,
                                                 .geometryJson = paddock.geometryJson,
                                                 .isActive = paddock.isActive,
                                                 .updatedAt = paddock.updatedAt});
    }

    void addFeature(const QString &id, const QString &farmId, const QString &name, const QString &geometry)
    {
        // The geometry is taken as stored text, not as Json, so a caller can store an empty one.
        db().upsertMapFeature(db::MapFeaturesLocalCompanion{.id = id,
                                                            .farmId = farmId,
                                                            .name = name,
                                                            .featureType = "point",
                                                            .geometryJson = geometry,
                                                            .updatedAt = std::optional(kEarlier)});
    }

    // The one queue entry, checked against what it must hold.
    void verifyOneEntry(const QString &entity, const QString &entityId, const QString &op, const Json &payload)
    {
        // A failed comparison returns from this helper only. The test is marked as failed, but the
        // calling test runs on.
        const QList<db::SyncQueueRow> queue = db().pendingQueue();
        QCOMPARE(queue.size(), 1);
        QCOMPARE(queue.at(0).entity, entity);
        QCOMPARE(queue.at(0).entityId, entityId);
        QCOMPARE(queue.at(0).op, op);
        QCOMPARE(queue.at(0).farmId, std::optional(kFarm));
        // The entry is stamped with the time of the write, not with the updatedAt of the row it
        // changes.
        QCOMPARE(queue.at(0).clientUpdatedAt, kRepositoryNow);
        // Compared as bytes, so the payload must have its keys in the order the expected Json was
        // built in.
        QCOMPARE(queue.at(0).payloadJson.toUtf8(), compact(payload));
    }

    // Every write the repository makes, with the request it sends.
    static void addOperations()
    {
        // The refusal test and the rollback test both take their rows from here. A new write of
        // the repository needs a row here to be held to the same two rules.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        // The row stores a function and not a started task, because the data is built before
        // init() creates the repository the operation runs on.
        QTest::newRow("create feature") << Operation([](MapRepository &r) {
            return discard(r.createMapFeature(kFarm, "point", pointToGeoJson({-16, -48}), "Cocho"));
        }) << QByteArray("POST") << "/map-features/";
        QTest::newRow("create module") << Operation([](MapRepository &r) {
            return discard(r.createModule(kFarm, polygonToGeoJson(kSquare), "Sede nova"));
        }) << QByteArray("POST") << "/modules/";
        QTest::newRow("create paddock") << Operation([](MapRepository &r) {
            return discard(r.createPaddock(NewPaddock{.farmId = kFarm,
                                                      .geometry = polygonToGeoJson(kSquare),
                                                      .moduleColor = "#4CAF50",
                                                      .moduleId = "m1",
                                                      .moduleName = "Sede",
                                                      .name = "Piquete novo"}));
        }) << QByteArray("POST") << "/paddocks/";
        // Updates and deletes aim at m1 and p1, which init() has seeded, so a change that slipped
        // through would be visible in snapshot().
        QTest::newRow("update module") << Operation([](MapRepository &r) {
            return discard(r.updateModule(moduleM1(), ModuleChanges{.name = QStringLiteral("Retiro")}));
        }) << QByteArray("PATCH") << "/modules/m1/";
        QTest::newRow("update paddock") << Operation([](MapRepository &r) {
            return discard(r.updatePaddock(paddockOf("p1", "m1"), PaddockChanges{.countsInModuleStocking = false}));
        }) << QByteArray("PATCH") << "/paddocks/p1/";
        QTest::newRow("delete module") << Operation([](MapRepository &r) {
            return discard(r.deleteModule(moduleM1()));
        }) << QByteArray("DELETE") << "/modules/m1/";
        QTest::newRow("delete paddock") << Operation([](MapRepository &r) {
            return discard(r.deletePaddock(paddockOf("p1", "m1")));
        }) << QByteArray("DELETE") << "/paddocks/p1/";
    }

private Q_SLOTS:
    // Runs before every data row, not just once per test function, so each case starts with one
    // module, three paddocks, no features and an empty queue.
    void init()
    {
        // Comes first so that whatever the fixture and the repository stamp from here on uses the
        // fixed time.
        m_clock = std::make_unique<test::FixedClock>(kRepositoryNow);
        m_fx = std::make_unique<test::ServerFixture>();
        // A failure here makes QTest skip the test function for this row, so no test runs against
        // a fixture that did not start.
        QVERIFY(m_fx->ready());
        m_repository = std::make_shared<MapRepository>(m_fx->api, m_fx->db);
        addModule(moduleM1());
        addPaddock(paddockOf("p1", "m1"));
        addPaddock(paddockOf("p2", "m1"));
        // Belongs to another module, and m2 has no row of its own. It shows that deleting m1
        // reaches just the paddocks that name m1.
        addPaddock(paddockOf("p3", "m2"));
    }

    void cleanup()
    {
        // Released in the reverse order of init(): the repository uses the fixture, and the clock
        // must outlast both.
        m_repository.reset();
        m_fx.reset();
        m_clock.reset();
    }

    // --- helpers ------------------------------------------------------------------

    void num_data()
    {
        // The value is JSON text that num() parses, so a case can tell the number 12.5 from the
        // string "12.5".
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<std::optional<double>>("expected");
        QTest::newRow("null") << QByteArray("null") << std::optional<double>();
        QTest::newRow("integer") << QByteArray("12") << std::optional(12.0);
        QTest::newRow("real") << QByteArray("12.5") << std::optional(12.5);
        // A decimal comma is read like a point: "12,5" gives 12.5.
        QTest::newRow("text with a comma") << QByteArray("\"12,5\"") << std::optional(12.5);
        QTest::newRow("text with a point") << QByteArray("\"12.5\"") << std::optional(12.5);
        // Unreadable input gives no value rather than 0, so a caller can fall back to something
        // else; createModule() then keeps its own area estimate.
        QTest::newRow("unreadable text") << QByteArray("\"abc\"") << std::optional<double>();
        QTest::newRow("empty text") << QByteArray("\"\"") << std::optional<double>();
        QTest::newRow("a list") << QByteArray("[1]") << std::optional<double>();
    }

    void num()
    {
        QFETCH(QByteArray, value);
        QFETCH(std::optional<double>, expected);
        // Comparing optionals keeps "no value" apart from zero.
        QCOMPARE(MapRepository::num(parsed(value)), expected);
    }

    // --- map features -----------------------------------------------------------------

    // The server's features are cached, then the local ones of the farm are
    // listed by name; without a usable answer, the local ones alone.
    void listFeatures_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<std::optional<QString>>("farm");
        QTest::addColumn<QStringList>("names");
        // The query string the server must have received; it is not checked when the server is
        // closed.
        QTest::addColumn<QString>("query");
        const QByteArray cocho = q("{'id':'f-cocho','farm':'F1','name':'Cocho','feature_type':'point'}");
        const QByteArray aguada = q("{'id':'f-aguada','farm':'F1','name':'Aguada','feature_type':'line'}");
        // Has no farm key. It is still cached, but a listing for F1 must not claim it.
        const QByteArray withoutFarm = q("{'id':'f-sem','name':'Sem fazenda'}");
        const std::optional<QString> f1(kFarm);
        // The 5 in the list is skipped without losing its neighbours. The server sends Cocho
        // before Aguada, and the local Bebedouro lands between them, so the expected order proves
        // the sorting by name. Porteira belongs to F2 and stays out.
        QTest::newRow("results with a number among them")
            << answer(200, "{\"results\":[" + cocho + ",5," + aguada + "]}") << f1
            << QStringList{"Aguada", "Bebedouro", "Cocho"} << "farm=F1";
        // The list may also come without the "results" wrapper. With no farm given, no query is
        // sent and the features of F2 are listed too.
        QTest::newRow("bare list, every farm") << answer(200, "[" + cocho + "]") << std::optional<QString>()
                                               << QStringList{"Bebedouro", "Cocho", "Porteira"} << "";
        // An empty string must behave like no farm at all; used as a filter it would match neither
        // F1 nor F2.
        QTest::newRow("empty farm id is every farm") << answer(200, "[]") << std::optional<QString>(QString())
                                                     << QStringList{"Bebedouro", "Porteira"} << "";
        // Status 200 with valid JSON of the wrong shape is treated like no answer: no exception,
        // just the local features.
        QTest::newRow("answer is a text") << answer(200, "\"oops\"") << f1 << QStringList{"Bebedouro"} << "farm=F1";
        QTest::newRow("answer is a number") << answer(200, "5") << f1 << QStringList{"Bebedouro"} << "farm=F1";
        QTest::newRow("error status") << answer(500, "{}") << f1 << QStringList{"Bebedouro"} << "farm=F1";
        // Reading differs from writing here: a 403 does not throw but falls back to the local
        // features.
        QTest::newRow("refused") << answer(403, "{}") << f1 << QStringList{"Bebedouro"} << "farm=F1";
        QTest::newRow("server unreachable") << unreachable() << f1 << QStringList{"Bebedouro"} << "";
        QTest::newRow("feature without farm, farm listed") << answer(200, "[" + withoutFarm + "]") << f1
                                                           << QStringList{"Bebedouro"} << "farm=F1";
        QTest::newRow("feature without farm, every farm")
            << answer(200, "[" + withoutFarm + "]") << std::optional<QString>()
            << QStringList{"Bebedouro", "Porteira", "Sem fazenda"} << "";
    }

    void listFeatures()
    {
        QFETCH(Reply, reply);
        QFETCH(std::optional<QString>, farm);
        QFETCH(QStringList, names);
        QFETCH(QString, query);
        // One local feature in each of two farms, so that every case shows whether the farm filter
        // was applied.
        addFeature("local-1", kFarm, "Bebedouro", "");
        addFeature("local-2", "F2", "Porteira", "");
        serve("GET", "/map-features/", reply);

        const QList<Json> features = test::runTask(m_repository->listFeaturesOnline(farm));

        QStringList listed;
        // at() throws when the key is absent, so each listed feature has to carry a name.
        for (const Json &feature : features)
            listed << QString::fromStdString(feature.at("name").get<std::string>());
        QCOMPARE(listed, names);
        // A closed server has no request to look at. Otherwise exactly one request is allowed,
        // which rules out a retry after an error.
        if (!reply.unreachable) {
            QCOMPARE(m_fx->server.requests().size(), 1);
            QCOMPARE(m_fx->server.requests().at(0).query.toString(), query);
        }
    }

    // A feature's geometry as the server sends it, stored, then handed out.
    void featureGeometry_data()
    {
        QTest::addColumn<QByteArray>("geometry"); // the JSON of "geometry"; empty: no key
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("listed"); // the JSON handed out
        // GeoJSON puts longitude before latitude, so this point lies at longitude -48 and latitude
        // -16.
        const QByteArray point = q("{'type':'Point','coordinates':[-48,-16]}");
        QTest::newRow("object") << point << point << point;
        // The server may send the geometry as a string holding JSON. It is stored without the
        // outer quotes and escapes, so it ends up the same as the plain object of the row above.
        QTest::newRow("text of an object") << q("'{\\'type\\':\\'Point\\',\\'coordinates\\':[-48,-16]}'") << point
                                           << point;
        // Text that does not parse is kept as it came: the row stores ponto without quotes, and
        // the listing hands it back as a JSON string.
        QTest::newRow("text that is not JSON") << QByteArray("\"ponto\"") << QByteArray("ponto")
                                               << QByteArray("\"ponto\"");
        // Empty text, null and a missing key all end as an empty stored string, and all three are
        // handed out as null.
        QTest::newRow("empty text") << QByteArray("\"\"") << QByteArray() << QByteArray("null");
        QTest::newRow("null") << QByteArray("null") << QByteArray() << QByteArray("null");
        QTest::newRow("missing") << QByteArray() << QByteArray() << QByteArray("null");
    }

    void featureGeometry()
    {
        QFETCH(QByteArray, geometry);
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, listed);
        // The closing brace is left off so that the geometry key can be appended; serve() below
        // gets the text with the brace and the list's end added.
        QByteArray feature = q("{'id':'f1','farm':'F1','name':'Cocho','feature_type':'point'");
        if (!geometry.isEmpty())
            feature += ",\"geometry\":" + geometry;
        serve("GET", "/map-features/", answer(200, "[" + feature + "}]"));

        const QList<Json> features = test::runTask(m_repository->listFeaturesOnline(kFarm));

        QCOMPARE(features.size(), 1);
        // The feature is rebuilt from the stored row, so it has a fixed key order and carries a
        // colour and empty notes that the server did not send.
        QCOMPARE(compact(features.at(0)),
                 q("{'id':'f1','farm':'F1','name':'Cocho','feature_type':'point','geometry':") + listed
                     + q(",'color':'#FF9800','notes':''}"));
        const QList<db::MapFeatureRow> rows = db().listMapFeatures(kFarm);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).geometryJson.toUtf8(), stored);
        // The answer holds no time of its own, and the row takes the clock's.
        QCOMPARE(rows.at(0).updatedAt, std::optional(kRepositoryNow));
    }

    // A geometry of another kind ends the listing with the error.
    void featureGeometryOfAnotherKind()
    {
        // A number in place of the geometry throws, whereas a number in place of a whole feature
        // is skipped, as listFeatures_data() shows.
        serve("GET", "/map-features/", answer(200, q("[{'id':'f1','farm':'F1','geometry':5}]")));
        QVERIFY_THROWS_EXCEPTION(TypeError, test::runTask(m_repository->listFeaturesOnline(kFarm)));
    }

    void createFeature_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("serverId"); // the result and the row take the server's id
        QTest::newRow("online with the server's id")
            << answer(201, q("{'id':'srv-1','farm':'F1','name':'Cocho','feature_type':'point','color':'#FF9800'}"))
            << "online" << true;
        // A 204 counts as success even without a body. There is no id to adopt, so the id the
        // client made stays.
        QTest::newRow("online without a body") << answer(204) << "online" << false;
        QTest::newRow("error status") << answer(500, "{}") << "queued" << false;
        // A validation error is queued like a server failure; among the statuses tested here, 403
        // is the one that is not.
        QTest::newRow("validation error") << answer(400, q("{'name':['inválido']}")) << "queued" << false;
        QTest::newRow("server unreachable") << unreachable() << "queued" << false;
    }

    void createFeature()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, mode);
        QFETCH(bool, serverId);
        serve("POST", "/map-features/", reply);

        // The padded name checks the trimming: the row, the request and the queue entry must all
        // say "Cocho".
        const MapWriteResult result = test::runTask(
            m_repository->createMapFeature(kFarm, "point", pointToGeoJson({-16, -48}), "  Cocho  "));

        QCOMPARE(result.mode, mode);
        const QList<db::MapFeatureRow> rows = db().listMapFeatures(kFarm);
        QCOMPARE(rows.size(), 1);
        // Whichever id the result reports, the single row must be stored under it, so a caller can
        // look the feature up at once.
        QCOMPARE(rows.at(0).id, result.id);
        QCOMPARE(rows.at(0).name, QStringLiteral("Cocho"));
        QCOMPARE(result.id == QLatin1String("srv-1"), serverId);
        // fromString() gives a null QUuid for anything that is not a UUID, so this proves the id
        // was generated in that form.
        if (!serverId)
            QVERIFY(!QUuid::fromString(result.id).isNull());

        // The keys are added in the order the repository writes them, because the comparison is
        // made on the text.
        Json body = Json::object();
        body["id"] = result.id.toStdString();
        body["farm"] = "F1";
        body["name"] = "Cocho";
        body["feature_type"] = "point";
        body["geometry"] = pointToGeoJson({-16, -48});
        body["color"] = "#FF9800";
        // Skipped when the server gave its own id: the request carried the client's id, which the
        // result no longer holds, so the expected body cannot be built from it.
        if (!reply.unreachable && !serverId)
            QCOMPARE(compact(requestBodies("POST", "/map-features/").value(0)), compact(body));
        if (mode == QLatin1String("queued")) {
            // The queued payload equals the body that was posted, id included, so a later push
            // repeats the same create and the local row keeps its id.
            verifyOneEntry("map_feature", result.id, "create", body);
            QCOMPARE(rows.at(0).geometryJson.toUtf8(), compact(pointToGeoJson({-16, -48})));
        } else {
            QVERIFY(db().pendingQueue().isEmpty());
        }
    }

    // --- modules --------------------------------------------------------------------

    void createModule_data()
    {
        // A rowText lists farm, name, code, colour, area, manual flag, usable area, geometry and
        // active flag, joined with bars as createModule() joins them.
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("id");      // "client" for the client's id
        QTest::addColumn<QString>("rowText"); // the row's fields after the id; empty: no row
        const QString client = QStringLiteral("client");
        const QString geometry = geometryText(polygonToGeoJson(kSquare));
        // What the client fills in by itself. The code is the name in capitals without spaces,
        // "Sede Nova" to SEDENOVA, the colour is a default, and the area is the estimate for the
        // square.
        const QString local = "F1|Sede Nova|SEDENOVA|#4CAF50|123.9214|false|none|" + geometry + "|true";
        // Each readable field of the answer wins over the client's value, even the farm, and the
        // area "12,5" becomes 12.5. The geometry is the exception: the row keeps the drawn square,
        // not the answer's point.
        QTest::newRow("online, the answer's row")
            << answer(201, q("{'id':'srv-m','farm':'F9','name':'Sede N','code':'SN','color':'#123456',"
                             "'area_ha':'12,5','usable_area_manual':true,'usable_area_ha':3,'is_active':false,"
                             "'geometry':{'type':'Point','coordinates':[0,0]}}"))
            << "online" << "srv-m" << "F9|Sede N|SN|#123456|12.5|true|3|" + geometry + "|false";
        // What the answer leaves out falls back field by field: farm, colour and active flag to
        // the client's values, name and code to empty text. The manual flag sent as the string
        // "true" is not a boolean and counts as false.
        QTest::newRow("online, unreadable area gives the estimate")
            << answer(201, q("{'id':'srv-m','area_ha':'abc','usable_area_manual':'true'}")) << "online" << "srv-m"
            << "F1|||#4CAF50|123.9214|false|none|" + geometry + "|true";
        // The mode is still "online" and the result holds the client's id, but no module row is
        // stored under it.
        QTest::newRow("online, answer without id writes nothing") << answer(201, q("{'name':'Sede'}")) << "online"
                                                                 << client << "";
        QTest::newRow("online without a body") << answer(204) << "online" << client << local;
        QTest::newRow("error status") << answer(500, "{}") << "queued" << client << local;
        QTest::newRow("server unreachable") << unreachable() << "queued" << client << local;
    }

    void createModule()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, mode);
        QFETCH(QString, id);
        QFETCH(QString, rowText);
        serve("POST", "/modules/", reply);

        const MapWriteResult result =
            test::runTask(m_repository->createModule(kFarm, polygonToGeoJson(kSquare), " Sede Nova "));

        QCOMPARE(result.mode, mode);
        // "client" stands for an id that cannot be known beforehand, so its form is checked
        // instead of its value.
        if (id != QLatin1String("client"))
            QCOMPARE(result.id, id);
        else
            QVERIFY(!QUuid::fromString(result.id).isNull());
        const std::optional<db::ModuleRow> row = db().getModule(result.id);
        // An empty rowText asks for the absence of a row, so the row is looked up without assuming
        // it exists.
        QCOMPARE(row.has_value(), !rowText.isEmpty());
        if (row) {
            const QString text = QStringList{row->farmId, row->name, row->code, row->color,
                                             numText(row->areaHa),
                                             row->usableAreaManual ? "true" : "false",
                                             numText(row->usableAreaHa),
                                             row->geometryJson.value_or("none"), row->isActive ? "true" : "false"}
                                     .join('|');
            QCOMPARE(text, rowText);
            QCOMPARE(row->updatedAt, std::optional(kRepositoryNow));
        }

        // The body carries no area: the estimate goes to the local row and is not sent.
        Json body = Json::object();
        body["id"] = result.id.toStdString();
        body["farm"] = "F1";
        body["name"] = "Sede Nova";
        body["code"] = "SEDENOVA";
        body["geometry"] = polygonToGeoJson(kSquare);
        body["color"] = "#4CAF50";
        body["is_active"] = true;
        // As with features, the posted body can be rebuilt from the result only while the result
        // still holds the id that was sent.
        if (id == QLatin1String("client") && !reply.unreachable)
            QCOMPARE(compact(requestBodies("POST", "/modules/").value(0)), compact(body));
        if (mode == QLatin1String("queued"))
            verifyOneEntry("module", result.id, "create", body);
        else
            QVERIFY(db().pendingQueue().isEmpty());
    }

    // The PATCH carries only what is given, in a fixed order; the local row
    // takes it in either case, and a failed request queues the same body.
    void updateModule_data()
    {
        QTest::addColumn<ModuleChanges>("changes");
        QTest::addColumn<QByteArray>("body"); // empty: nothing to send
        QTest::addColumn<QString>("rowText"); // name|area|manual|usable|geometry
        // A ring of two points encloses nothing, so no area can be worked out from it.
        const Json two = parsed("{\"type\":\"Polygon\",\"coordinates\":[[[5,5],[6,5]]]}");
        const QString oldGeometry = moduleM1().geometryJson.value();
        const QString unchanged = "Sede|50|true|20|" + oldGeometry;
        QTest::newRow("nothing given") << ModuleChanges{} << QByteArray() << unchanged;
        // The usable area is sent only along with the manual flag; given alone it changes nothing
        // and makes no request.
        QTest::newRow("usable area alone") << ModuleChanges{.usableAreaHa = 12.5} << QByteArray() << unchanged;
        // The name is trimmed before it is sent and stored.
        QTest::newRow("name") << ModuleChanges{.name = QStringLiteral("  Retiro ")} << q("{'name':'Retiro'}")
                              << "Retiro|50|true|20|" + oldGeometry;
        // Turning the flag off sends an explicit null and clears the stored value, even though
        // 12.5 was given with it.
        QTest::newRow("manual off drops the usable area")
            << ModuleChanges{.usableAreaHa = 12.5, .usableAreaManual = false}
            << q("{'usable_area_manual':false,'usable_area_ha':null}") << "Sede|50|false|none|" + oldGeometry;
        QTest::newRow("manual on with an area") << ModuleChanges{.usableAreaHa = 12.5, .usableAreaManual = true}
                                                << q("{'usable_area_manual':true,'usable_area_ha':12.5}")
                                                << "Sede|50|true|12.5|" + oldGeometry;
        // The old usable area of 20 is not kept: switching the flag on without a value sends null
        // and empties the field.
        QTest::newRow("manual on without an area") << ModuleChanges{.usableAreaManual = true}
                                                   << q("{'usable_area_manual':true,'usable_area_ha':null}")
                                                   << "Sede|50|true|none|" + oldGeometry;
        // The new geometry is sent and stored, while the area stays at 50 instead of dropping to
        // zero.
        QTest::newRow("geometry of two points keeps the area")
            << ModuleChanges{.geometry = two} << "{\"geometry\":" + compact(two) + "}"
            << "Sede|50|true|20|" + geometryText(two);
        // The body follows the order name, geometry, manual flag, usable area, not the order of
        // the initialiser. The usable area is 7.0 in the JSON and "7" in the row text, because
        // numText() drops the zero.
        QTest::newRow("everything, in order")
            << ModuleChanges{.geometry = polygonToGeoJson(kSquare), .name = QStringLiteral("Retiro"),
                             .usableAreaHa = 7.0, .usableAreaManual = true}
            << "{\"name\":\"Retiro\",\"geometry\":" + compact(polygonToGeoJson(kSquare))
                   + ",\"usable_area_manual\":true,\"usable_area_ha\":7.0}"
            << "Retiro|123.9214|true|7|" + geometryText(polygonToGeoJson(kSquare));
    }

    void updateModule()
    {
        QFETCH(ModuleChanges, changes);
        QFETCH(QByteArray, body);
        QFETCH(QString, rowText);
        // Each change runs twice, accepted and then failed, since the local row must come out the
        // same both ways.
        for (const Reply &reply : {answer(200, "{}"), answer(500, "{}")}) {
            const bool online = reply.status == 200;
            // Requests, queue and module are all put back before each pass. Without this the
            // second pass would count the first one's request and start from an already changed
            // row.
            m_fx->server.reset();
            db().customStatement("DELETE FROM sync_queue");
            addModule(moduleM1());
            serve("PATCH", "/modules/m1/", reply);

            const QString mode = test::runTask(m_repository->updateModule(moduleM1(), changes));

            const db::ModuleRow row = db().getModule("m1").value();
            const QString text = QStringList{row.name, numText(row.areaHa),
                                             row.usableAreaManual ? "true" : "false",
                                             numText(row.usableAreaHa),
                                             row.geometryJson.value_or("none")}
                                     .join('|');
            QCOMPARE(text, rowText);
            // Renaming leaves the code alone, although createModule() derives it from the name.
            QCOMPARE(row.code, QStringLiteral("SEDE"));
            // With nothing to send the call is a "noop": no request, no queue entry, and the row
            // keeps its old timestamp.
            if (body.isEmpty()) {
                QCOMPARE(mode, QStringLiteral("noop"));
                QVERIFY(m_fx->server.requests().isEmpty());
                QCOMPARE(row.updatedAt, std::optional(kEarlier));
                QVERIFY(db().pendingQueue().isEmpty());
                continue;
            }
            // Checked before at(0) below, which must not be used on an empty list.
            QCOMPARE(requestBodies("PATCH", "/modules/m1/").size(), 1);
            QCOMPARE(compact(requestBodies("PATCH", "/modules/m1/").at(0)), body);
            QCOMPARE(row.updatedAt, std::optional(kRepositoryNow));
            QCOMPARE(mode, online ? QStringLiteral("online") : QStringLiteral("queued"));
            if (online)
                QVERIFY(db().pendingQueue().isEmpty());
            else
                verifyOneEntry("module", "m1", "update", parsed(body));
        }
    }

    void deleteModule_data()
    {
        // deletePaddock_data() uses these rows as well, so a change here alters both tests.
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("mode");
        QTest::newRow("online") << answer(204) << "online";
        QTest::newRow("error status") << answer(500, "{}") << "queued";
        QTest::newRow("server unreachable") << unreachable() << "queued";
    }

    // The module and its paddocks go inactive, nothing else changes; only
    // the module's delete is queued.
    void deleteModule()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, mode);
        serve("DELETE", "/modules/m1/", reply);

        QCOMPARE(test::runTask(m_repository->deleteModule(moduleM1())), mode);

        // The listing leaves out inactive modules; the row itself is still there, as getModule()
        // shows further down.
        QVERIFY(db().listModules(kFarm).isEmpty());
        QStringList active;
        for (const db::PaddockRow &paddock : db().listPaddocks(kFarm))
            active << paddock.id;
        // p1 and p2 went inactive with m1, while p3 of module m2 is untouched.
        QCOMPARE(active, QStringList{"p3"});
        // Deactivating does not stamp the rows: both keep the time they were seeded with.
        QCOMPARE(db().getModule("m1")->updatedAt, std::optional(kEarlier));
        QCOMPARE(db().getPaddock("p1")->updatedAt, std::optional(kEarlier));
        // One entry is expected although three rows changed, so the paddocks must not add deletes
        // of their own.
        if (mode == QLatin1String("queued"))
            verifyOneEntry("module", "m1", "delete", Json::object());
        else
            QVERIFY(db().pendingQueue().isEmpty());
    }

    // --- paddocks -------------------------------------------------------------------

    void createPaddock_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("rowText"); // name|code|area
        // The name, code and area come from the answer, with "7,25" read as 7.25. Its farm F9 is
        // not taken: the test expects the row to stay with F1.
        QTest::newRow("online, the answer's row") << answer(201, q("{'id':'srv-p','name':'P 1','code':'P1',"
                                                                   "'area_ha':'7,25','farm':'F9'}"))
                                                  << "online" << "srv-p" << "P 1|P1|7.25";
        // Unlike a module, a paddock is stored even when the answer has no id. The client's id is
        // used, the answer's area of 3 is taken, and the name and code fall back to the client's.
        QTest::newRow("online, answer without id") << answer(201, q("{'area_ha':3}")) << "online" << "client"
                                                   << "Piquete Novo|PIQUETENOVO|3";
        QTest::newRow("online without a body") << answer(204) << "online" << "client"
                                               << "Piquete Novo|PIQUETENOVO|123.9214";
        QTest::newRow("error status") << answer(502, "{}") << "queued" << "client"
                                      << "Piquete Novo|PIQUETENOVO|123.9214";
        QTest::newRow("server unreachable") << unreachable() << "queued" << "client"
                                            << "Piquete Novo|PIQUETENOVO|123.9214";
    }

    void createPaddock()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, mode);
        QFETCH(QString, id);
        QFETCH(QString, rowText);
        serve("POST", "/paddocks/", reply);

        const MapWriteResult result = test::runTask(m_repository->createPaddock(
            NewPaddock{.farmId = kFarm,
                       .geometry = polygonToGeoJson(kSquare),
                       .moduleColor = "#123456",
                       .moduleId = "m1",
                       .moduleName = "Sede",
                       .name = " Piquete Novo "}));

        QCOMPARE(result.mode, mode);
        if (id != QLatin1String("client"))
            QCOMPARE(result.id, id);
        // value() throws when there is no row, so every reply in the table has to leave a paddock
        // behind.
        const db::PaddockRow row = db().getPaddock(result.id).value();
        QCOMPARE(QStringList({row.name, row.code, numText(row.areaHa)}).join('|'), rowText);
        QCOMPARE(row.moduleId, QStringLiteral("m1"));
        QCOMPARE(row.farmId, kFarm);
        QCOMPARE(row.moduleName, QStringLiteral("Sede"));
        // The colour is the one passed in, not the #4CAF50 of the stored module m1.
        QCOMPARE(row.moduleColor, QStringLiteral("#123456"));
        // A new paddock counts towards its module's stocking by default, though the request does
        // not mention it.
        QVERIFY(row.countsInModuleStocking);
        QVERIFY(row.isActive);
        QCOMPARE(row.geometryJson, std::optional(geometryText(polygonToGeoJson(kSquare))));

        // The request names the module but neither the farm nor the module's name and colour;
        // those are kept in the local row alone.
        Json body = Json::object();
        body["id"] = result.id.toStdString();
        body["module"] = "m1";
        body["name"] = "Piquete Novo";
        body["code"] = "PIQUETENOVO";
        body["geometry"] = polygonToGeoJson(kSquare);
        body["is_active"] = true;
        if (id == QLatin1String("client") && !reply.unreachable)
            QCOMPARE(compact(requestBodies("POST", "/paddocks/").value(0)), compact(body));
        if (mode == QLatin1String("queued"))
            verifyOneEntry("paddock", result.id, "create", body);
        else
            QVERIFY(db().pendingQueue().isEmpty());
    }

    void updatePaddock_data()
    {
        QTest::addColumn<PaddockChanges>("changes");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("rowText"); // name|area|counts|geometry
        const QString oldGeometry = paddockOf("p1", "m1").geometryJson.value();
        QTest::newRow("nothing given") << PaddockChanges{} << QByteArray() << "Piquete p1|10|true|" + oldGeometry;
        QTest::newRow("counts out of the module")
            << PaddockChanges{.countsInModuleStocking = false} << q("{'counts_in_module_stocking':false}")
            << "Piquete p1|10|false|" + oldGeometry;
        // As with modules, the body has a fixed order, here name, geometry, counts flag. The new
        // square also replaces the area of 10 with the estimate.
        QTest::newRow("everything, in order")
            << PaddockChanges{.countsInModuleStocking = true, .geometry = polygonToGeoJson(kSquare),
                              .name = QStringLiteral(" P1 ")}
            << "{\"name\":\"P1\",\"geometry\":" + compact(polygonToGeoJson(kSquare))
                   + ",\"counts_in_module_stocking\":true}"
            << "P1|123.9214|true|" + geometryText(polygonToGeoJson(kSquare));
    }

    void updatePaddock()
    {
        QFETCH(PaddockChanges, changes);
        QFETCH(QByteArray, body);
        QFETCH(QString, rowText);
        // Both outcomes must leave the same local row, so each change is run once accepted and
        // once failed.
        for (const Reply &reply : {answer(200, "{}"), answer(500, "{}")}) {
            const bool online = reply.status == 200;
            m_fx->server.reset();
            db().customStatement("DELETE FROM sync_queue");
            serve("PATCH", "/paddocks/p1/", reply);

            const QString mode = test::runTask(m_repository->updatePaddock(paddockOf("p1", "m1"), changes));

            const db::PaddockRow row = db().getPaddock("p1").value();
            const QString text = QStringList{row.name, numText(row.areaHa),
                                             row.countsInModuleStocking ? "true" : "false",
                                             row.geometryJson.value_or("none")}
                                     .join('|');
            QCOMPARE(text, rowText);
            QCOMPARE(row.moduleName, QStringLiteral("Sede"));
            // An empty expected body marks the case without changes, in which neither the server
            // nor the queue may see anything.
            if (body.isEmpty()) {
                QCOMPARE(mode, QStringLiteral("noop"));
                QVERIFY(m_fx->server.requests().isEmpty());
                QVERIFY(db().pendingQueue().isEmpty());
            } else if (online) {
                QCOMPARE(mode, QStringLiteral("online"));
                QCOMPARE(compact(requestBodies("PATCH", "/paddocks/p1/").value(0)), body);
                QVERIFY(db().pendingQueue().isEmpty());
            } else {
                QCOMPARE(mode, QStringLiteral("queued"));
                verifyOneEntry("paddock", "p1", "update", parsed(body));
            }
            // p1 is restored at the end of a pass, because the first pass starts from the row that
            // init() stored.
            addPaddock(paddockOf("p1", "m1"));
        }
    }

    void deletePaddock_data()
    {
        deleteModule_data();
    }

    void deletePaddock()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, mode);
        serve("DELETE", "/paddocks/p1/", reply);

        QCOMPARE(test::runTask(m_repository->deletePaddock(paddockOf("p1", "m1"))), mode);

        QStringList active;
        for (const db::PaddockRow &paddock : db().listPaddocks(kFarm))
            active << paddock.id;
        // The extra parentheses keep the comma inside the braces from being read as a separator of
        // macro arguments.
        QCOMPARE(active, (QStringList{"p2", "p3"}));
        // Deleting a paddock leaves its module active.
        QCOMPARE(db().listModules(kFarm).size(), 1);
        if (mode == QLatin1String("queued"))
            verifyOneEntry("paddock", "p1", "delete", Json::object());
        else
            QVERIFY(db().pendingQueue().isEmpty());
    }

    // --- what every write shares ----------------------------------------------------

    // A refusal for lack of permission is shown, not queued: the push would
    // stop at it on every sync. Nothing local changes either.
    void refusalIsNotQueued_data()
    {
        addOperations();
    }

    void refusalIsNotQueued()
    {
        QFETCH(Operation, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // The detail text of the answer has to come back word for word as the exception's message.
        serve(method, path, answer(403, "{\"detail\":\"" + kRefusal.toUtf8() + "\"}"));
        // Taken after the route is set and before the call, so any difference later can come only
        // from the operation.
        const QStringList before = snapshot();

        QCOMPARE(test::failureOf<MapException>(operation(*m_repository)), kRefusal);

        // Exactly one request: the write reached the server, and the refusal did not cause a
        // second attempt.
        QCOMPARE(m_fx->server.count(method, path), 1);
        QCOMPARE(snapshot(), before);
        QVERIFY(db().pendingQueue().isEmpty());
    }

    void refusalWithoutDetail()
    {
        // Without a body there is no detail to show, so the repository's own message is expected
        // instead.
        serve("POST", "/modules/", answer(403));
        QCOMPARE(test::failureOf<MapException>(
                     discard(m_repository->createModule(kFarm, polygonToGeoJson(kSquare), "Sede"))),
                 QStringLiteral("Sem permissão para alterar o mapa desta fazenda."));
        QVERIFY(db().pendingQueue().isEmpty());
    }

    // The local row and its queue entry are written together: when the
    // entry cannot be added, the row is not changed either.
    // A change of a row whose older change still waits in the queue goes
    // behind it instead of to the server at once: sent first, it would be
    // overwritten there by the older change at the next push.
    void changeOfARowWithAQueuedChangeGoesBehindIt_data()
    {
        // The entity, id and op describe the entry that must end up second in the queue; the
        // method and path describe the request the push makes of it.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("entityId");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("update module") << Operation([](MapRepository &r) {
            return discard(r.updateModule(moduleM1(), ModuleChanges{.name = QStringLiteral("Retiro")}));
        }) << "module" << "m1" << "update" << QByteArray("PATCH") << "/modules/m1/";
        QTest::newRow("delete module") << Operation([](MapRepository &r) {
            return discard(r.deleteModule(moduleM1()));
        }) << "module" << "m1" << "delete" << QByteArray("DELETE") << "/modules/m1/";
        QTest::newRow("update paddock") << Operation([](MapRepository &r) {
            return discard(r.updatePaddock(paddockOf("p1", "m1"), PaddockChanges{.name = QStringLiteral("Baixada")}));
        }) << "paddock" << "p1" << "update" << QByteArray("PATCH") << "/paddocks/p1/";
        QTest::newRow("delete paddock") << Operation([](MapRepository &r) {
            return discard(r.deletePaddock(paddockOf("p1", "m1")));
        }) << "paddock" << "p1" << "delete" << QByteArray("DELETE") << "/paddocks/p1/";
    }

    void changeOfARowWithAQueuedChangeGoesBehindIt()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, entity);
        QFETCH(QString, entityId);
        QFETCH(QString, op);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        const QByteArray older = q("{'name':'Antigo'}");
        // The waiting change is an update even when the operation is a delete, and its time is
        // earlier. The returned id identifies it in the queue later.
        const qint64 olderEntry = db().enqueue(kEarlier, entity, entityId, kFarm, "update", parsed(older));
        // Both routes answer with success, so a write sent straight away would work and be
        // recorded. The empty request list below therefore shows a choice to queue, not a failure.
        // The PATCH route is needed for the older update in the delete cases too.
        serve("PATCH", path, answer(200, "{}"));
        if (method != "PATCH")
            serve(method, path, answer(204));

        test::runTask(operation(*m_repository));

        QVERIFY(m_fx->server.requests().isEmpty());
        const QList<db::SyncQueueRow> queue = db().pendingQueue();
        QCOMPARE(queue.size(), 2);
        // The older entry keeps its place and its payload; the new change is appended and not
        // merged into it.
        QCOMPARE(queue.at(0).id, olderEntry);
        QCOMPARE(queue.at(1).entity, entity);
        QCOMPARE(queue.at(1).entityId, entityId);
        QCOMPARE(queue.at(1).op, op);

        // The push sends them in order: the server ends with the newer one.
        const auto sync = std::make_shared<sync::SyncRepository>(m_fx->api, m_fx->db);
        // Runs the real push on the same api and database, so the order is also checked at the
        // server and not just in the queue.
        const sync::PushResult pushed = test::runTask(sync->pushQueue(std::nullopt));
        QCOMPARE(pushed.errors, QStringList());
        QCOMPARE(pushed.pushed, 2);
        const QList<test::RecordedRequest> sent = m_fx->server.requests();
        QCOMPARE(sent.size(), 2);
        // The older body arrives unchanged, byte for byte, and comes first.
        QCOMPARE(sent.at(0).body, older);
        QCOMPARE(sent.at(1).method, method);
        QVERIFY(sent.at(1).body != older);
    }

    // Two writes of one row: the second waits for the first to land, and
    // when the first lands in the queue, the second queues behind it.
    void writesOfOneRowTakeTurns()
    {
        // A held answer keeps the first write open at the server, which gives the second one time
        // to start while the first is undecided.
        ScriptedAnswer failing;
        failing.status = 500;
        failing.body = "{}";
        failing.held = true;
        m_fx->server.on("PATCH", "/modules/m1/", failing);

        test::TaskEnd firstEnd;
        QCoro::Task<> first =
            test::follow(m_repository->updateModule(moduleM1(), ModuleChanges{.name = QStringLiteral("Retiro")}), firstEnd);
        // Waits until the first request has arrived. Starting the second write sooner would not
        // prove that it found the first one under way.
        QTRY_COMPARE(m_fx->server.heldCount(), 1);
        test::TaskEnd secondEnd;
        QCoro::Task<> second =
            test::follow(m_repository->updateModule(moduleM1(), ModuleChanges{.name = QStringLiteral("Baixio")}), secondEnd);
        // Now the first write gets its 500 and goes to the queue. The second can then continue and
        // finds that entry waiting.
        m_fx->server.releaseHeld();
        // Both must finish; a second write that waited for ever would fail here by timeout.
        QTRY_VERIFY(firstEnd.ended && secondEnd.ended);
        QCOMPARE(firstEnd.failure, QString());
        QCOMPARE(secondEnd.failure, QString());

        // A single PATCH proves that the second write never went to the server, although it began
        // before the first had failed.
        QCOMPARE(m_fx->server.count("PATCH", "/modules/m1/"), 1);
        const QList<db::SyncQueueRow> queue = db().pendingQueue();
        QCOMPARE(queue.size(), 2);
        QCOMPARE(queue.at(0).payloadJson, QStringLiteral("{\"name\":\"Retiro\"}"));
        QCOMPARE(queue.at(1).payloadJson, QStringLiteral("{\"name\":\"Baixio\"}"));
        // The local row shows the later change, in agreement with the last entry of the queue.
        QCOMPARE(db().getModule("m1")->name, QStringLiteral("Baixio"));
    }

    // Without a change waiting, the write goes to the server at once.
    void changeOfAnotherRowIsSentAtOnce()
    {
        // The waiting change belongs to p2, of the same entity and farm as p1, so only the row's
        // id sets the two apart.
        db().enqueue(kEarlier, "paddock", "p2", kFarm, "update", parsed(q("{'name':'Antigo'}")));
        serve("PATCH", "/paddocks/p1/", answer(200, "{}"));

        const QString mode = test::runTask(
            m_repository->updatePaddock(paddockOf("p1", "m1"), PaddockChanges{.name = QStringLiteral("Baixada")}));

        QCOMPARE(mode, QStringLiteral("online"));
        QCOMPARE(m_fx->server.count("PATCH", "/paddocks/p1/"), 1);
        // The one entry left is that of p2, which the write to p1 neither sent nor removed.
        QCOMPARE(db().pendingQueue().size(), 1);
    }

    void rowAndQueueEntryLandTogether_data()
    {
        addOperations();
    }

    void rowAndQueueEntryLandTogether()
    {
        QFETCH(Operation, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // A 503 sends every operation down the queueing path, where the row and the entry are both
        // written.
        serve(method, path, answer(503, "{}"));
        // The trigger makes each insert into the queue fail. ABORT undoes just the failing
        // statement, so a row changed before it returns to its old state only if both writes share
        // a transaction that is rolled back.
        db().customStatement(
            "CREATE TEMP TRIGGER refuse_queue BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'fila cheia'); END");
        const QStringList before = snapshot();

        // The database error must reach the caller; a "queued" result would promise an entry that
        // does not exist.
        QVERIFY_THROWS_EXCEPTION(db::DatabaseException, test::runTask(operation(*m_repository)));

        QCOMPARE(snapshot(), before);
        db().customStatement("DROP TRIGGER refuse_queue");
    }

    // The server took the write: a local row that cannot be written fails the
    // call, and nothing is queued.
    void failedLocalWriteAfterTheServerTookIt()
    {
        // The answer needs no more than an id for the repository to go on to write the row, which
        // is where the trigger below stops it.
        serve("POST", "/modules/", answer(201, q("{'id':'srv-m'}")));
        db().customStatement(
            "CREATE TEMP TRIGGER refuse_module BEFORE INSERT ON modules BEGIN SELECT RAISE(ABORT, 'disco cheio'); END");

        QVERIFY_THROWS_EXCEPTION(db::DatabaseException,
                                 test::runTask(m_repository->createModule(kFarm, polygonToGeoJson(kSquare), "Sede")));

        QVERIFY(!db().getModule("srv-m"));
        // The server already holds this module, so an entry here would make the next push create
        // it a second time.
        QVERIFY(db().pendingQueue().isEmpty());
        db().customStatement("DROP TRIGGER refuse_module");
    }
};

// Returns QTest's result, which is zero when every test passed. The test class is declared in a
// source file, so the moc output has to be included at the end for its slots to be found.
int runMapRepositoryTests(int argc, char **argv)
{
    TestMapRepository test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_map_repository.moc"
