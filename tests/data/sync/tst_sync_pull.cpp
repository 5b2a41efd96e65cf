/*
 * Drives the pull of a farm's data from scripted answers into the local database, alone and
 * together with pushes, exports and closing. Small answers pin down how each kind of row is read
 * and which local changes outlive it. Large ones, made by herdAnswer() and applied with a slice
 * budget of zero, keep the transaction open over thousands of turns of the event loop, and
 * LoopWatch uses those turns to measure the pull or to start other work inside it. Tests of
 * failure first store a known sync time, then check that time, the rows and the transaction state
 * afterwards.
 */
#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "data/backup/backup_service.h"
#include "data/backup/zip_archive.h"
#include "data/db/local_database.h"
#include "data/db/queue_contract.h"
#include "data/db/sqlite_handle.h"
#include "data/farms/farm_repository.h"
#include "data/sync/sync_repository.h"
#include "support/fake_server.h"
#include "support/herd_answer.h"
#include "support/file_size_quota.h"
#include "support/manual_timers.h"
#include "support/server_fixture.h"
#include "support/memory_secure_store.h"
#include "support/recording_sleeper.h"
#include "support/run_task.h"
#include "support/temp_data_root.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <sys/resource.h>

using namespace bovira;
using namespace bovira::sync;

namespace {

// Whole seconds in UTC, the precision in which the tests expect sync times to be stored.
QDateTime at(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

using test::herdAnswer;

// The event loop while a pull runs: a zero-interval timer notes every turn
// it gets, those inside the pull's open transaction, and the most writes
// made between two turns while the transaction is open. `onFirstTurnInside`
// runs at the first turn inside, `onTurnInside` at every one.
class LoopWatch
{
public:
    // The callback keeps a reference to the database, so the watch must not outlive it.
    explicit LoopWatch(db::Database &database)
    {
        m_timer.callOnTimeout([this, &database] {
            ++turns;
            // The counter is a running total, so the work of one turn is its difference from the
            // turn before.
            const quint64 writes = database.writeCount(~quint32(0));
            const quint64 since = writes - m_lastWrites;
            // Updated on turns outside the transaction too, so earlier writes aren't charged to
            // the pull. The very first turn takes the whole total as its difference, so the watch
            // has to get a turn before the transaction opens.
            m_lastWrites = writes;
            if (!database.inSlicedTransaction())
                return;
            mostWritesBetweenTurns = std::max(mostWritesBetweenTurns, since);
            // The count goes up before the callback is called, so a callback that runs the loop
            // itself is not entered a second time as the first.
            if (turnsInside++ == 0 && onFirstTurnInside)
                onFirstTurnInside();
            if (onTurnInside)
                onTurnInside();
        });
        // An interval of zero fires again on each pass of the event loop, which is what makes the
        // turns countable.
        m_timer.start(0);
    }

    void stop() { m_timer.stop(); }

    std::function<void()> onFirstTurnInside;
    std::function<void()> onTurnInside;
    int turns = 0;
    int turnsInside = 0;
    quint64 mostWritesBetweenTurns = 0;

private:
    QTimer m_timer;
    quint64 m_lastWrites = 0;
};

// Runs the event loop without its timers, so that a transaction in slices
// (whose next slice waits on a timer) stays open, until `done` holds; false
// when it does not within `timeoutMs`.
bool waitWithoutTimers(const std::function<bool()> &done, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with no
    // time left.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Sockets are still served, so requests go out and answers come in while the slices stand
        // still. The call returns at once when nothing is pending, so this loop polls.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::X11ExcludeTimers);
    }
    return true;
}

// The pages this thread has had to fault in so far.
[[maybe_unused]] long threadPageFaults()
{
    // A running total for the calling thread alone: take the difference of two calls. Only the
    // test that glibc builds run uses it, hence the attribute.
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Animals in a large answer, which also holds as many weighings: about 8000 rows to write.
constexpr int kLargeHerd = 4000;
// With a row per slice, the most rows written between two turns of the loop.
constexpr quint64 kMostWritesBetweenTurns = 2;

} // namespace

class TestSyncPull : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::ServerFixture> m_fx;
    std::shared_ptr<SyncRepository> m_sync;

    // Sets the answer for the pull of farm "F" and runs that pull to its end. Exceptions pass
    // through, which the checks with QVERIFY_THROWS_EXCEPTION depend on.
    SyncResult pullWith(const QByteArray &answer, bool full = false)
    {
        m_fx->server.onJson("GET", "/sync/pull/", 200, answer);
        return test::runTask(m_sync->pullFarm(QStringLiteral("F"), full));
    }

    // For answers that must fail with a certain text: runs the same pull and gives back the
    // message of its SyncException.
    QString pullFailure(const QByteArray &answer)
    {
        m_fx->server.onJson("GET", "/sync/pull/", 200, answer);
        return test::failureOf<SyncException>(m_sync->pullFarm(QStringLiteral("F"), false));
    }

private Q_SLOTS:
    // Runs before each data row as well, so every case starts on a new fixture.
    void init()
    {
        m_fx = std::make_unique<test::ServerFixture>();
        QVERIFY(m_fx->ready());
        m_sync = std::make_shared<SyncRepository>(m_fx->api, m_fx->db);
    }

    void cleanup()
    {
        // Dropped before the fixture whose client and database it was given.
        m_sync.reset();
        m_fx.reset();
    }

    void askSinceTheLastPull()
    {
        pullWith(R"({"farm_id":"F","server_time":"2024-05-01T12:34:56.789Z","full":true})");
        QCOMPARE(m_fx->server.requests().last().query.queryItemValue("farm"), QStringLiteral("F"));
        QVERIFY(!m_fx->server.requests().last().query.hasQueryItem("since"));
        const db::SyncMetaRow meta = m_fx->db->getSyncMeta("F").value();
        // 1714566896 is 12:34:56 exactly: the .789 is cut off. The next pull therefore asks from
        // slightly earlier and may get a row again, rather than miss one.
        QCOMPARE(meta.lastSyncAt, std::optional(at(1714566896)));
        QCOMPARE(meta.lastWasFull, true);

        // "full" is the text "true" here, not a boolean, so it is stored as false.
        pullWith(R"({"farm_id":"F","server_time":"2024-05-02T00:00:00Z","full":"true"})");
        QCOMPARE(m_fx->server.requests().last().query.queryItemValue("since"), QStringLiteral("2024-05-01T12:34:56.000Z"));
        QCOMPARE(m_fx->db->getSyncMeta("F")->lastWasFull, false);

        // A full pull sends no "since", even though a time is stored.
        pullWith(R"({"farm_id":"F"})", true);
        QVERIFY(!m_fx->server.requests().last().query.hasQueryItem("since"));
        // No server time: the next pull asks from the same time again.
        QCOMPARE(m_fx->db->getSyncMeta("F")->lastSyncAt, std::optional(at(1714608000)));
    }

    void unusableAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // No body and a JSON null give the same message; the rows after them separate text that is
        // no JSON from JSON of the wrong kind.
        QTest::newRow("empty body") << 200 << QByteArray() << "Resposta de sync vazia.";
        QTest::newRow("null") << 200 << QByteArray("null") << "Resposta de sync vazia.";
        QTest::newRow("not json") << 200 << QByteArray("<html>oops</html>") << "Resposta de sync inválida: o servidor não enviou JSON.";
        QTest::newRow("array") << 200 << QByteArray("[]") << "Resposta de sync inválida: o servidor não enviou um objeto JSON.";
        QTest::newRow("server error") << 500 << QByteArray("{}") << "Erro no servidor (500). Verifique deploy da API na VPS.";
        QTest::newRow("a refusal explained") << 400 << QByteArray(R"({"detail":"Fazenda inexistente."})")
                                             << "Fazenda inexistente.";
    }

    void unusableAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        test::ScriptedAnswer answer;
        answer.status = status;
        answer.body = body;
        m_fx->server.on("GET", "/sync/pull/", answer);
        try {
            test::runTask(m_sync->pullFarm(QStringLiteral("F"), false));
            // Leaves the test when no exception came, so a pull that wrongly succeeds can't pass.
            QFAIL("the pull should fail");
        } catch (const SyncException &error) {
            QCOMPARE(error.message(), message);
        }
        // With no sync row stored, the next pull still asks for everything.
        QCOMPARE(m_fx->db->getSyncMeta("F"), std::nullopt);
    }

    void modulesAndPaddocksFollowTheReadingRules()
    {
        // A local module that the first answer must leave alone and the second must overwrite.
        m_fx->db->upsertModule(db::ModulesCompanion{.id = "m1", .farmId = "F", .name = "Local", .color = "#000000"});
        // One answer for several rules: "modules" is an object and so no list, p1 names no farm
        // and takes the answer's, p2 brings its own, and the paddock with an empty id is dropped.
        pullWith(R"({"farm_id":"F","farms":[{"name":"sem id"}],"modules":{"id":"ignored"},"paddocks":[{"id":"p1","module":"m1","area_ha":"12,5","counts_in_module_stocking":null,"geometry":{"type":"Polygon","coordinates":[]}},{"id":"","name":"skipped"},{"id":"p2","farm_id":"G","area_ha":"","geometry":"POLYGON EMPTY"}]})");
        QVERIFY(m_fx->db->getFarm(QString())); // a farm without an id is written under the empty id
        QCOMPARE(m_fx->db->getModule("m1")->color, QStringLiteral("#000000")); // "modules" was no array
        const db::PaddockRow p1 = m_fx->db->getPaddock("p1").value();
        QCOMPARE(p1.farmId, QStringLiteral("F"));
        QCOMPARE(p1.areaHa, std::optional(12.5));
        QCOMPARE(p1.countsInModuleStocking, true);
        QCOMPARE(p1.moduleColor, QStringLiteral("#4CAF50"));
        QCOMPARE(p1.geometryJson, std::optional<QString>(R"({"type":"Polygon","coordinates":[]})"));
        const db::PaddockRow p2 = m_fx->db->getPaddock("p2").value();
        QCOMPARE(p2.farmId, QStringLiteral("G"));
        // Empty text is no area at all, not an area of zero.
        QCOMPARE(p2.areaHa, std::nullopt);
        QCOMPARE(p2.geometryJson, std::optional<QString>("POLYGON EMPTY"));

        // Sends m1 with little more than its id: the pull writes a whole row and doesn't merge, so
        // the local name is emptied as well. The flag arrives as text and is read as false.
        pullWith(R"({"farm_id":"F","modules":[{"id":"m1","usable_area_manual":"true"}]})");
        const db::ModuleRow m1 = m_fx->db->getModule("m1").value();
        QCOMPARE(m1.color, QStringLiteral("#4CAF50")); // a key left out writes its default
        QCOMPARE(m1.usableAreaManual, false);
        QCOMPARE(m1.name, QString());
    }

    void queuedMapChangesKeepTheirRows()
    {
        m_fx->db->upsertModule(db::ModulesCompanion{.id = "m1", .farmId = "F", .name = "Editado"});
        // A waiting change to a module shields its whole row. Cattle are handled more finely:
        // there only the fields that the change sends are kept.
        m_fx->db->enqueue(at(1), queue::entity::kModule, "m1", QStringLiteral("F"), queue::op::kUpdate, Json::object());
        pullWith(R"({"farm_id":"F","modules":[{"id":"m1","name":"Do servidor"}]})");
        QCOMPARE(m_fx->db->getModule("m1")->name, QStringLiteral("Editado"));
    }

    void anUnreadableNumberWritesNothing()
    {
        // Leaves a known sync time, 1704067200, that the failing pull must not move.
        pullWith(R"({"farm_id":"F","server_time":"2024-01-01T00:00:00Z"})");
        // The farm "new" is readable and the fault lies in a module, so finding no such farm
        // afterwards shows that the pull is undone as a whole.
        QVERIFY_THROWS_EXCEPTION(SyncException,
                                 pullWith(R"({"farm_id":"F","server_time":"2024-02-01T00:00:00Z","farms":[{"id":"new"}],"modules":[{"id":"m9","area_ha":"abc"}]})"));
        QCOMPARE(m_fx->db->getFarm("new"), std::nullopt);
        QCOMPARE(m_fx->db->getSyncMeta("F")->lastSyncAt, std::optional(at(1704067200)));
    }

    void answerWithoutFarm()
    {
        // The pull asked for "F", but the answer names no farm: the animals go under the empty
        // farm id and no sync row is written for it. The "x" isn't counted.
        const SyncResult result = pullWith(R"({"cattle":[{"id":"c1","uid":"1"},{"id":"c2","uid":"2","status":"sold"},"x"]})");
        QCOMPARE(result.pulled, 2);
        QCOMPARE(result.active, 2);
        QCOMPARE(m_fx->db->getSyncMeta(QString()), std::nullopt);
        QCOMPARE(m_fx->db->getCattle("c1")->farmId, QString());
    }

    // The answer is read member by member and row by row: what it stores is
    // what the whole decoded object says, whatever the order of its members.
    void answersReadAsOneObject_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("animals"); // id:farm of each stored animal, by id
        QTest::addColumn<int>("pulled");
        // The farm id comes after the rows that need it, so it can't be fixed while the first
        // array is being read.
        QTest::newRow("farm id after the arrays")
            << QByteArray(R"({"cattle":[{"id":"a1","uid":"1"}],"farm_id":"F","server_time":"2024-05-01T00:00:00Z"})")
            << QStringList{"a1:F"} << 1;
        // Both repeated members are replaced: a1 and the farm G leave no trace, nor is a1 counted.
        QTest::newRow("a member given twice counts with its last value")
            << QByteArray(R"({"farm_id":"G","cattle":[{"id":"a1","uid":"1"}],"farm_id":"F","cattle":[{"id":"a2","uid":"2"}]})")
            << QStringList{"a2:F"} << 1;
        // Only members of the outermost object count, so the "cattle" inside "extra" and "more"
        // must not be mistaken for the herd.
        QTest::newRow("empty and absent arrays, unknown members holding the same keys")
            << QByteArray(R"({"farm_id":"F","extra":{"cattle":[{"id":"x"}]},"more":[{"cattle":[]}],"weights":[],"cattle":[{"id":"a1","uid":"1"}]})")
            << QStringList{"a1:F"} << 1;
        // An array holding an object is no object either, so "n" isn't stored. The animal's own
        // "farm" wins over the answer's farm id.
        QTest::newRow("elements that are no objects are passed over")
            << QByteArray(R"({"farm_id":"F","cattle":["x",5,null,[{"id":"n"}],{"id":"a1","farm":"G"},true]})")
            << QStringList{"a1:G"} << 1;
        // Two animals are counted but one is stored: the object with the empty id counts as pulled
        // and is then skipped.
        QTest::newRow("escaped key, byte order mark and white space")
            << QByteArray("\xEF\xBB\xBF \r\n{ \"farm_id\" : \"F\" ,\n\t\"catt\\u006ce\" : [ {\"id\":\"a\\u00e9\"} , {\"id\":\"\"} ] }\n")
            << QStringList{QStringLiteral("a\u00e9:F")} << 2;
        QTest::newRow("an empty object") << QByteArray("{}") << QStringList{} << 0;
    }

    void answersReadAsOneObject()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, animals);
        QFETCH(int, pulled);
        const SyncResult result = pullWith(answer);
        QCOMPARE(result.pulled, pulled);
        QStringList stored;
        // Sorted by id, so the comparison doesn't depend on the order of writing.
        for (const db::CattleRow &row : m_fx->db->select<db::Cattle>().orderBy({db::asc(db::Cattle::id)}).get())
            stored << row.id + QLatin1Char(':') + row.farmId;
        QCOMPARE(stored, animals);
    }

    // An answer that is no JSON anywhere in it fails as such and leaves the
    // database as it was, even when a row before the fault could not be read.
    void malformedAnswersWriteNothing_data()
    {
        QTest::addColumn<QByteArray>("answer");
        const QByteArray herd = herdAnswer(3, "2024-05-01T00:00:00Z");
        QTest::newRow("an element broken in the middle of the cattle")
            << QByteArray(R"({"farm_id":"F","cattle":[{"id":"a1","uid":"1"},{"id":"a2",},{"id":"a3","uid":"3"}]})");
        QTest::newRow("a comma missing between elements")
            << QByteArray(R"({"farm_id":"F","cattle":[{"id":"a1","uid":"1"} {"id":"a2","uid":"2"}]})");
        QTest::newRow("the last array left open") << herd.left(herd.size() - 2);
        QTest::newRow("text after the object") << herd + " []";
        // Works on a copy, as insert() changes the array it is called on. Position 1 is just
        // behind the opening brace, so the fault comes before the herd.
        QTest::newRow("a broken value under an unknown key") << QByteArray(herd).insert(1, R"("extra":[1,{"a":tru}],)");
        // The second "cattle" would replace the broken one, but the text as a whole is still no
        // JSON.
        QTest::newRow("a broken value that a later member overwrites")
            << QByteArray(R"({"farm_id":"F","cattle":[{"id":"a1",]],"cattle":[{"id":"a2","uid":"2"}]})");
        // "pesado" alone would fail with a message about the number. The broken element comes
        // later and still has to decide the message.
        QTest::newRow("an unreadable number before a broken element")
            << QByteArray(R"({"farm_id":"F","farms":[{"id":"new"}],"weights":[{"id":"w1","weight_kg":"pesado"}],"chute_records":[{"id":"r1",}]})");
        QTest::newRow("a member without its value") << QByteArray(R"({"farm_id":"F","cattle":,"weights":[]})");
        // JSON knows no escape \x.
        QTest::newRow("a broken key") << QByteArray("{\"farm_id\":\"F\",\"cat\\xle\":[]}");
        // A value that only a reading of part of the text takes for JSON.
        QTest::newRow("a number followed by NUL bytes and garbage")
            << QByteArray("{\"farm_id\":\"F\",\"farms\":[{\"id\":\"new\"}],\"server_time\":66666666666\0\0\x01\x7fgarbage}", 75);
        // The length is passed because the text holds a NUL: taken as a C string it would end
        // there. It counts every byte, so it must change along with the text.
        QTest::newRow("a number in floating point followed by a NUL")
            << QByteArray("{\"farms\":[{\"id\":\"new\"}],\"farm_id\":6.67e31\0\x02]]}", 46);
        QTest::newRow("a literal followed by a NUL") << QByteArray("{\"farms\":[{\"id\":\"new\"}],\"x\":true\0}", 34);
        QTest::newRow("a NUL after the object") << herd + QByteArray("\0garbage", 8);
        QTest::newRow("letters after a number") << QByteArray(R"({"farm_id":"F","farms":[{"id":"new"}],"x":6.67e31abc})");
        // The 250 brackets are closed again, so the syntax is right and only the depth can be the
        // reason for refusing it.
        QTest::newRow("nesting too deep inside an element")
            << QByteArray(R"({"farm_id":"F","cattle":[{"id":"a1","notes":)" + QByteArray(250, '[') + QByteArray(250, ']') + "}]}");
    }

    void malformedAnswersWriteNothing()
    {
        // A good pull first, so that there is a stored time to compare with after the bad one.
        pullWith(R"({"farm_id":"F","server_time":"2024-01-01T00:00:00Z"})");
        QFETCH(QByteArray, answer);
        QCOMPARE(pullFailure(answer), QStringLiteral("Resposta de sync inválida: o servidor não enviou JSON."));
        QCOMPARE(m_fx->db->count<db::Cattle>(db::Cattle::id), qint64(0));
        QCOMPARE(m_fx->db->count<db::WeightRecords>(db::WeightRecords::id), qint64(0));
        QCOMPARE(m_fx->db->getFarm("new"), std::nullopt);
        QCOMPARE(m_fx->db->getSyncMeta("F")->lastSyncAt, std::optional(at(1704067200)));
        // A transaction left open by the failure would hold up later writes.
        QVERIFY(!m_fx->db->inTransaction());
    }

    void movementsSetPaddockEntryTimes()
    {
        // Animal a is in p1 with no entry time, and has a local change and an old update time,
        // neither of which the movements may touch.
        m_fx->db->upsertCattle(db::CattleCompanion{.id = "a", .farmId = "F", .uid = "1", .currentPaddockId = std::optional<QString>("p1"),
                                               .updatedAt = std::optional(at(5)), .dirty = true});
        m_fx->db->upsertCattle(db::CattleCompanion{.id = "b", .farmId = "F", .uid = "2", .currentPaddockId = std::optional<QString>("p1")});
        // Animal c already has an entry time, so the test can see that it is left alone.
        m_fx->db->upsertCattle(db::CattleCompanion{.id = "c", .farmId = "F", .uid = "3", .currentPaddockId = std::optional<QString>("p2"),
                                               .paddockEnteredAt = std::optional(at(1))});
        QByteArray moves = "[";
        moves += R"({"cattle":"a","to_paddock":"p1","moved_at":"2024-01-02T00:00:00Z"},)";
        moves += R"({"cattle":"a","from_paddock":"p0","to_paddock":"p9","moved_at":"2024-01-02T00:00:00Z"},)";
        // From p1 to p1 is no entry. Although it is the latest move of b, the one below it counts.
        moves += R"({"cattle":"b","from_paddock":"p1","to_paddock":"p1","moved_at":"2024-03-01T00:00:00Z"},)";
        moves += R"({"cattle":"b","to_paddock":"p1","moved_at":"2024-02-01T00:00:00Z"},)";
        moves += R"({"cattle":"c","to_paddock":"p2","moved_at":"2024-01-01T00:00:00Z"},)";
        moves += R"({"cattle":"c","to_paddock":"p3","moved_at":"2024-01-05T00:00:00Z"},)";
        moves += R"({"cattle":"ghost","to_paddock":"p1","moved_at":"2024-01-01T00:00:00Z"},)";
        moves += R"({"cattle":"a","to_paddock":"p1","moved_at":"ontem"}])";
        pullWith("{\"farm_id\":\"F\",\"movements\":" + moves + "}");
        const db::CattleRow a = m_fx->db->getCattle("a").value();
        QCOMPARE(a.paddockEnteredAt, std::optional(at(1704153600))); // equal times: the first move decides
        QCOMPARE(a.dirty, true);                                      // nothing else written
        QCOMPARE(a.updatedAt, std::optional(at(5)));
        // 1706745600 is 1 February, the last time b really came into p1, and not 1 March.
        QCOMPARE(m_fx->db->getCattle("b")->paddockEnteredAt, std::optional(at(1706745600)));
        QCOMPARE(m_fx->db->getCattle("c")->paddockEnteredAt, std::optional(at(1))); // latest move led elsewhere
        // A move of an unknown animal doesn't create that animal.
        QCOMPARE(m_fx->db->getCattle("ghost"), std::nullopt);
    }

    void weighings()
    {
        // Five rows, two stored: w2 has no time, w3 no animal and w4 no weight. w1 stays although
        // its animal isn't in the database, and w5 stays because a weight of 0 is a value.
        QByteArray weights = "[";
        weights += R"({"id":"w1","cattle":"unknown","weight_kg":"412,5","recorded_at":"2024-01-01T00:00:00Z"},)";
        weights += R"({"id":"w2","cattle":"a","weight_kg":300},)";
        weights += R"({"id":"w3","cattle":"","weight_kg":300,"recorded_at":"2024-01-01T00:00:00Z"},)";
        weights += R"({"id":"w4","cattle":"a","weight_kg":"","recorded_at":"2024-01-01T00:00:00Z"},)";
        weights += R"({"id":"w5","cattle":"a","weight_kg":0,"recorded_at":"2024-01-01","method":"manual","notes":"x"}])";
        pullWith("{\"farm_id\":\"F\",\"weights\":" + weights + "}");
        const QList<db::WeightRecordRow> rows = m_fx->db->select<db::WeightRecords>().orderBy({db::asc(db::WeightRecords::id)}).get();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).weightKg, 412.5);
        // No method was sent, so the default is written.
        QCOMPARE(rows.at(0).method, QStringLiteral("scale"));
        QCOMPARE(rows.at(1).id, QStringLiteral("w5"));
        QCOMPARE(rows.at(1).method, QStringLiteral("manual"));
        // This row has neither animal nor time and would be dropped, yet its unreadable weight
        // still fails the pull.
        QVERIFY_THROWS_EXCEPTION(SyncException,
                                 pullWith(R"({"farm_id":"F","weights":[{"id":"w9","weight_kg":"pesado"}]})"));
    }

    void financeAndFeedRows()
    {
        // A sale with a waiting entry of its own: neither its total nor its line may change,
        // though the server sends it with 999.
        m_fx->db->upsertLivestockTx(db::LivestockTransactionsCompanion{.id = "kept", .farmId = "F", .type = "sale", .occurredAt = "2024-01-01",
                                                                   .totalAmount = 5.0, .dirty = true});
        m_fx->db->upsertLivestockTxItem(db::LivestockTransactionItemsCompanion{.id = "kept-line", .transactionId = "kept", .cattleId = "a", .amount = 5.0});
        // A line the server no longer lists under t1. It has to go when the pull replaces the
        // lines of that sale.
        m_fx->db->upsertLivestockTxItem(db::LivestockTransactionItemsCompanion{.id = "old-line", .transactionId = "t1", .cattleId = "a", .amount = 1.0});
        m_fx->db->enqueue(at(1), queue::entity::kLivestockTransaction, "kept", QStringLiteral("F"), queue::op::kCreate, Json::object());
        m_fx->db->enqueue(at(1), queue::entity::kCattle, "a", QStringLiteral("F"), queue::op::kUpdate, Json::object());

        QByteArray answer = R"({"farm_id":"F",)";
        answer += R"("livestock_transactions":[{"id":"kept","total_amount":999},)";
        // The second line has no id and is dropped, so t1 ends with l1 alone.
        answer += R"({"id":"t1","total_amount":"1234,5","items":[{"id":"l1","cattle":"a","amount":"10,5"},{"cattle":"b","amount":1}]},)";
        // "items" is an object here instead of a list: the sale is stored, without lines.
        answer += R"({"id":"t2","items":{"id":"x"}}],)";
        answer += R"("farm_expenses":[{"id":"e1","amount":"12,5"}],)";
        // The month is a whole-number field, so 6.7 becomes 6, while the gain takes text with a
        // decimal comma, "0,2" giving 0.2.
        answer += R"("farm_season_configs":[{"id":"s1","dry_start_month":6.7,"base_gmd_dry":"0,2"}],)";
        answer += R"("feed_products":[{"id":"p1","is_active":null},{"id":"p2","is_active":false}],)";
        answer += R"("cattle_gmd_biases":[{"id":"b1","cattle":"a","bias_kg_day":0.1},{"id":"b2","cattle":""}]})";
        pullWith(answer);

        QCOMPARE(m_fx->db->getLivestockTx("kept")->totalAmount, 5.0);
        QCOMPARE(m_fx->db->listLivestockTxItems("kept").size(), 1);
        const db::LivestockTxRow t1 = m_fx->db->getLivestockTx("t1").value();
        QCOMPARE(t1.totalAmount, 1234.5);
        QCOMPARE(t1.currency, QStringLiteral("BRL"));
        QCOMPARE(t1.pricingUnit, QStringLiteral("head"));
        QCOMPARE(t1.farmId, QString()); // no "farm": the empty farm id, not the answer's
        QCOMPARE(t1.dirty, false);
        const QList<db::LivestockTxItemRow> lines = m_fx->db->listLivestockTxItems("t1");
        // One line left means two things: old-line was removed and the line without an id was not
        // added.
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().id, QStringLiteral("l1"));
        QCOMPARE(lines.first().amount, 10.5);
        QVERIFY(m_fx->db->listLivestockTxItems("t2").isEmpty());

        const db::FarmExpenseRow expense = m_fx->db->getFarmExpense("e1").value();
        QCOMPARE(expense.amount, 12.5);
        QCOMPARE(expense.category, QStringLiteral("other"));
        QCOMPARE(expense.scope, QStringLiteral("farm"));
        QCOMPARE(expense.allocatedKg, std::nullopt);

        const db::FarmSeasonConfigRow season = m_fx->db->select<db::FarmSeasonConfigs>().getSingle();
        QCOMPARE(season.dryStartMonth, qint64(6));
        // Not in the answer, so the default month is written.
        QCOMPARE(season.dryEndMonth, qint64(9));
        QCOMPARE(season.baseGmdDry, 0.2);
        QCOMPARE(season.cochoFactorPaused, 1.05);
        QCOMPARE(m_fx->db->getFeedProduct("p1")->isActive, true);
        QCOMPARE(m_fx->db->getFeedProduct("p2")->isActive, false);
        QCOMPARE(m_fx->db->getGmdBias("a")->biasKgDay, 0.1); // written although the animal has a queued change
        // The second bias names no animal and is not stored.
        QCOMPARE(m_fx->db->select<db::CattleGmdBiases>().get().size(), 1);

        // Whole-number fields refuse text, even a plain "6", unlike the amounts above.
        QVERIFY_THROWS_EXCEPTION(SyncException,
                                 pullWith(R"({"farm_id":"F","farm_season_configs":[{"id":"s2","dry_start_month":"6"}]})"));
    }

    void mapFeaturesMedicationAndChute()
    {
        // A local feature whose creation still waits to be pushed, so the server's version must
        // not replace it.
        m_fx->db->upsertMapFeature(db::MapFeaturesLocalCompanion{.id = "kept", .farmId = "F", .name = "Local", .featureType = "line",
                                                             .geometryJson = "{}"});
        m_fx->db->enqueue(at(1), queue::entity::kMapFeature, "kept", QStringLiteral("F"), queue::op::kCreate, Json::object());
        QByteArray answer = R"({"farm_id":"F",)";
        answer += R"("map_features":[{"id":"kept","name":"Servidor"},{"id":"f1","is_active":false},)";
        answer += R"({"id":"f2","geometry":{"type":"Point","coordinates":[1,2]},"feature_type":"point"}],)";
        answer += R"("farm_vaccines":[{"id":"v1"},{"id":"v2","farm":"F","name":"Aftosa"}],)";
        answer += R"("chute_sessions":[{"id":"s1"},{"id":"s2","separations":[{"name":"Lote A"}],"separation_assignments":{"a":1}}],)";
        answer += R"("chute_records":[{"id":"r1","session":"s1","cattle":"a"},)";
        answer += R"({"id":"r2","session":"s1","cattle":"a","weight_kg":"300,5","was_created":"true","sequence":2}]})";
        pullWith(answer);

        QCOMPARE(m_fx->db->listMapFeatures("F").first().name, QStringLiteral("Local"));
        // With an empty farm id all three features come back, the kept one of farm F included, so
        // that id doesn't narrow the list to a single farm.
        const QList<db::MapFeatureRow> features = m_fx->db->listMapFeatures(QString());
        QCOMPARE(features.size(), 3); // the server's inactive one is stored active
        // Looked up by id, so the check doesn't depend on the order of the list.
        const auto f1 = std::find_if(features.begin(), features.end(), [](const db::MapFeatureRow &f) { return f.id == "f1"; });
        QCOMPARE(f1->geometryJson, QString());
        QCOMPARE(f1->featureType, QStringLiteral("point"));
        QCOMPARE(f1->color, QStringLiteral("#FF9800"));

        // The row with nothing but an id is left out, and the answer's farm isn't filled in for
        // it.
        QCOMPARE(m_fx->db->getFarmVaccine("v1"), std::nullopt);
        const db::FarmVaccineRow vaccine = m_fx->db->getFarmVaccine("v2").value();
        QCOMPARE(vaccine.kind, QStringLiteral("vaccine"));
        QCOMPARE(vaccine.costBasis, QStringLiteral("per_application"));

        const QList<db::ChuteSessionRow> sessions = m_fx->db->listAllChuteSessions();
        QCOMPARE(sessions.size(), 2);
        for (const db::ChuteSessionRow &session : sessions) {
            if (session.id == QLatin1String("s1")) {
                // Absent lists are stored as empty JSON of the right kind, an array here and an
                // object for the assignments, so that a reader can parse both.
                QCOMPARE(session.separationsJson, QStringLiteral("[]"));
                QCOMPARE(session.assignmentsJson, QStringLiteral("{}"));
            } else {
                QCOMPARE(session.separationsJson, QString::fromUtf8(R"([{"name":"Lote A"}])"));
            }
        }
        const QList<db::ChuteRecordRow> records = m_fx->db->listChuteRecords("s1");
        // Two rows came for the same session and animal, and only r2, the one with a weight, is
        // stored.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().weightKg, 300.5);
        // "was_created" came as text, which doesn't count as true.
        QCOMPARE(records.first().wasCreated, false);
        QCOMPARE(records.first().sequence, qint64(2));
    }

    void syncAllGoesOnPastAFailedFarm()
    {
        m_fx->server.onJson("GET", "/farms/", 200, R"([{"id":"A","name":"Alfa"},{"id":"B","name":"Beta"},{"id":"C","name":"Gama"}])");
        m_fx->server.setHandler("GET", "/sync/pull/", [](const test::RecordedRequest &request) {
            const QString farm = request.query.queryItemValue(QStringLiteral("farm"));
            test::ScriptedAnswer answer;
            if (farm == QLatin1String("B")) {
                // Cuts the connection for farm B only; the list and the other two farms are
                // answered.
                answer.dropConnection = true;
                return answer;
            }
            answer.body = "{\"farm_id\":\"" + farm.toUtf8() + "\",\"cattle\":[{\"id\":\"c" + farm.toUtf8()
                          + "\",\"uid\":\"1\"}]}";
            return answer;
        });
        // An entry of a kind the push doesn't know. It has to count as failed without keeping the
        // pulls from starting.
        m_fx->db->enqueue(at(1), QStringLiteral("unknown_entity"), "x", std::nullopt, queue::op::kCreate, Json::object());

        const AllFarmsSyncResult result = test::runTask(m_sync->syncAll(false));
        QCOMPARE(result.push.failed, 1);
        QCOMPARE(result.farmCount, 3);
        QCOMPARE(result.pulled, 2);
        QCOMPARE(result.active, 2);
        // One error for the push entry and one for Beta. The push runs before the pulls, so Beta's
        // stands last.
        QCOMPARE(result.errors.size(), 2);
        QCOMPARE(result.errors.last(), QStringLiteral("Beta: Sem conexão — usando dados locais se existirem."));
        // One broken connection isn't enough to call the server out of reach, as A and C were
        // pulled.
        QVERIFY(!result.unreachable);
        QVERIFY(m_fx->db->getCattle("cA"));
        QVERIFY(m_fx->db->getCattle("cC"));
    }

    // Without the server, the farms stored here are not pulled: the result
    // says the server was not reached rather than counting an empty herd.
    void syncAllWithoutTheServerSaysSo()
    {
        m_fx->db->upsertFarm(db::FarmsCompanion{.id = "A", .name = "Alfa"});
        m_fx->db->upsertFarm(db::FarmsCompanion{.id = "B", .name = "Beta"});
        // Closed only after the farms are stored, so the list request fails and the sync falls
        // back on the two local farms.
        m_fx->server.close();
        const AllFarmsSyncResult result = test::runTask(m_sync->syncAll(false));
        QCOMPARE(result.farmCount, 2);
        QCOMPARE(result.active, 0);
        QVERIFY(result.unreachable);
        QCOMPARE(allFarmsSyncText(result, true), QStringLiteral("Push 0 ok · Sem conexão — usando dados locais se existirem."));
    }

    void syncAllWithoutFarmsOrList()
    {
        // The list fails and no farm is stored either, so there is nothing to pull: the result is
        // empty and carries no error.
        m_fx->server.onJson("GET", "/farms/", 500, "{}");
        const AllFarmsSyncResult result = test::runTask(m_sync->syncAll(true));
        QCOMPARE(result.farmCount, 0);
        QCOMPARE(result.pulled, 0);
        QVERIFY(result.errors.isEmpty());
        QCOMPARE(m_fx->server.count("GET", "/sync/pull/"), 0);
    }

    void syncFarmPassesThePullFailureOn()
    {
        m_fx->db->enqueue(at(1), queue::entity::kFarmExpense, "e1", QStringLiteral("F"), queue::op::kCreate,
                      Json::parse(R"({"id":"e1","farm":"F","category":"x","amount":1})"));
        m_fx->server.onJson("POST", "/farm-expenses/", 201, "{}");
        m_fx->server.onJson("GET", "/sync/pull/", 500, "{}");
        // Syncing one farm throws its pull failure, where syncAll() collects failures and goes on.
        QVERIFY_THROWS_EXCEPTION(SyncException, test::runTask(m_sync->syncFarm(QStringLiteral("F"), false)));
        QVERIFY(m_fx->db->pendingQueue().isEmpty()); // the push went through before the pull failed
    }

    void oneSyncAtATime()
    {
        m_fx->server.onJson("GET", "/farms/", 200, R"([{"id":"A","name":"Alfa"}])");
        test::ScriptedAnswer slowPull;
        slowPull.body = R"({"farm_id":"A"})";
        // Long enough for the second sync to be asked for while the first is still at work.
        slowPull.delayMs = 100;
        m_fx->server.on("GET", "/sync/pull/", slowPull);
        QVERIFY(!SyncRepository::isRunning());
        auto first = m_sync->syncAll(false);
        // The task starts as soon as it is called, before anything waits for it, so the flag is
        // already up.
        QVERIFY(SyncRepository::isRunning());
        auto second = m_sync->syncAll(false);
        // Tasks can't be copied and are handed over to be run. The second sync starts its own
        // requests only after the first is through.
        test::runTask(std::move(first));
        QVERIFY(SyncRepository::isRunning()); // the second one now
        test::runTask(std::move(second));
        QVERIFY(!SyncRepository::isRunning());
        QStringList order;
        for (const test::RecordedRequest &request : m_fx->server.requests())
            order << request.path;
        // Each list request is followed by its own pull. Two syncs running at once would have put
        // both "/farms/" requests first.
        QCOMPARE(order, QStringList({"/farms/", "/sync/pull/", "/farms/", "/sync/pull/"}));
    }

    void largePullKeepsTheLoopRunning_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QString>("failure");
        QTest::newRow("the pull commits") << QByteArray() << QString();
        // Expenses that can't be read, so the failure comes with the herd already written inside
        // the transaction.
        QTest::newRow("a failure in a late slice rolls everything back")
            << QByteArray(R"(,"farm_expenses":[{"id":"e1","amount":"muito"}])")
            << QStringLiteral("Valor numérico inválido em \"amount\": muito");
    }

    void largePullKeepsTheLoopRunning()
    {
        QFETCH(QByteArray, extra);
        QFETCH(QString, failure);
        // The time the failing case has to be found at again afterwards.
        pullWith(R"({"farm_id":"F","server_time":"2024-01-01T00:00:00Z"})");
        m_fx->server.onJson("GET", "/sync/pull/", 200, herdAnswer(kLargeHerd, "2024-05-01T00:00:00Z", extra));
        // A row per slice, whatever the speed of the machine.
        m_sync->setPullSliceBudget(std::chrono::microseconds(0));

        LoopWatch watch(*m_fx->db);
        // An empty message stands for a pull that went through, so one comparison serves both rows
        // of the table.
        const QString message = test::failureOf<SyncException>(m_sync->pullFarm(QStringLiteral("F"), false));
        watch.stop();

        QCOMPARE(message, failure);
        // The loop ran between the slices of the transaction all along: never
        // more than a row or two written between two of its turns.
        QVERIFY2(watch.mostWritesBetweenTurns <= kMostWritesBetweenTurns,
                 qPrintable(QString::number(watch.mostWritesBetweenTurns)));
        // 4000 animals and 4000 weighings make 8000 writes. With at most 2 between turns, that
        // takes at least 8000 / 2 = 4000 turns.
        QVERIFY2(watch.turnsInside >= 2 * kLargeHerd / int(kMostWritesBetweenTurns),
                 qPrintable(QString::number(watch.turnsInside)));
        QCOMPARE(m_fx->db->count<db::Cattle>(db::Cattle::id), qint64(failure.isEmpty() ? kLargeHerd : 0));
        QCOMPARE(m_fx->db->count<db::WeightRecords>(db::WeightRecords::id), qint64(failure.isEmpty() ? kLargeHerd : 0));
        QCOMPARE(m_fx->db->getSyncMeta("F")->lastSyncAt, std::optional(at(failure.isEmpty() ? 1714521600 : 1704067200)));
        QVERIFY(!m_fx->db->inTransaction());
        // A lock kept after the pull, committed or not, would leave later writers waiting.
        QVERIFY(!m_fx->db->isWriteLocked());
    }

    // A disk that fills up at any step of a pull (as its slices go into the
    // log, at its commit) fails it in words, never with a message of
    // no error, and leaves what was there.
    void aFullDiskDuringAPullIsToldInWords()
    {
        pullWith(R"({"farm_id":"F","server_time":"2024-01-01T00:00:00Z"})");
        m_fx->server.onJson("GET", "/sync/pull/", 200, herdAnswer(kLargeHerd, "2024-05-01T00:00:00Z"));
        m_sync->setPullSliceBudget(std::chrono::microseconds(0));
        const QString file = db::LocalDatabase::currentDatabaseFile();
        // The limit applies to each file by itself, so it is reckoned from the larger of the
        // database and its write-ahead log.
        const qint64 written = std::max(QFileInfo(file).size(), QFileInfo(file + QStringLiteral("-wal")).size());
        QString message;
        {
            // 256 KiB above what is there lets the pull begin but not finish. The block ends the
            // limit before the checks below use the database.
            const test::FileSizeQuota quota(rlim_t(written + 256 * 1024));
            // Caught by the base type, as this failure comes from the database and not from the
            // sync code.
            message = test::failureOf<BoviraException>(m_sync->pullFarm(QStringLiteral("F"), false));
        }
        QVERIFY2(message.startsWith(QStringLiteral("Erro no banco local: o arquivo passou do tamanho que o sistema permite")),
                 qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("not an error")), qPrintable(message));
        QCOMPARE(m_fx->db->count<db::Cattle>(db::Cattle::id), qint64(0));
        QVERIFY(!m_fx->db->inTransaction());
    }

    // Pulls one after another (a sync of every farm, a sync started again)
    // take the memory the pull before left free: the large blocks of an
    // answer (its text as read, the reply's buffers) are not mapped afresh,
    // a page fault for every page, at each pull.
    void pullsInARowReuseTheirMemory()
    {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
        // The figures hold only for glibc's allocator, and the address sanitizer puts its own in
        // its place.
        QSKIP("Counts how the C library reuses the pages of freed blocks.");
#else
        // The heap is not trimmed between the pulls: none of them waits for quiet.
        test::ManualTimers time;
        const QByteArray answer = herdAnswer(kLargeHerd, "2024-05-01T00:00:00Z");
        m_fx->server.onJson("GET", "/sync/pull/", 200, answer);
        // The first pulls grow the heap to what the work needs.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(test::runTask(m_sync->pullFarm(QStringLiteral("F"), true)).pulled, kLargeHerd);
        // Taken after two pulls, so that only what a further pull of the same size adds is
        // counted.
        const long before = threadPageFaults();
        QCOMPARE(test::runTask(m_sync->pullFarm(QStringLiteral("F"), true)).pulled, kLargeHerd);
        const long faults = threadPageFaults() - before;
        // Mapped afresh, the answer alone would fault in all its pages at
        // least twice (the server's copy and the one read from the reply).
        const long answerPages = long(answer.size() / 4096);
        // Fewer faults than the answer has pages is under half of what two fresh copies would
        // cost, so the test doesn't hang on an exact count.
        QVERIFY2(faults < answerPages, qPrintable(QStringLiteral("%1 page faults, the answer has %2 pages")
                                                      .arg(faults)
                                                      .arg(answerPages)));
#endif
    }

    void writersWaitForThePull()
    {
        // The first entry is refused, the second accepted. (A create would
        // not go out before the pull ends: it is counted as tried first.)
        for (const char *id : {"e1", "e2"})
            m_fx->db->enqueue(at(1), queue::entity::kFarmVaccine, id, QStringLiteral("F"), queue::op::kUpdate,
                              Json::parse(R"({"farm":"F","name":"Aftosa"})"));
        m_fx->server.onJson("PATCH", "/farm-vaccines/e1/", 400, R"({"detail":"recusado"})");
        m_fx->server.onJson("PATCH", "/farm-vaccines/e2/", 200, "{}");
        m_fx->server.onJson("POST", "/farms/", 201, R"({"id":"N1","name":"Nova"})");
        // Lists the new farm as well, so the list keeps N1 whether it is applied before or after
        // the creation is stored.
        m_fx->server.onJson("GET", "/farms/", 200, R"([{"id":"F","name":"Fazenda"},{"id":"N1","name":"Nova"}])");
        m_fx->server.onJson("GET", "/sync/pull/", 200, herdAnswer(kLargeHerd, "2024-05-01T00:00:00Z"));
        // Shares the database with the pull, so its write has to wait for the same transaction.
        auto farms = std::make_shared<FarmRepository>(m_fx->api, m_fx->db);
        m_sync->setPullSliceBudget(std::chrono::microseconds(0));

        QString refused;
        // The three tasks are started inside a callback and awaited after the pull, so they are
        // kept out here in the meantime.
        std::optional<QCoro::Task<PushResult>> push;
        std::optional<QCoro::Task<db::FarmRow>> created;
        std::optional<QCoro::Task<QList<db::FarmRow>>> listed;
        bool answeredInside = false;
        LoopWatch watch(*m_fx->db);
        // The pull goes on once the three requests have their answers: they
        // come while its transaction is open.
        watch.onTurnInside = [&] {
            // At the first turn inside, onFirstTurnInside has run just before this and filled in
            // the push. Once all three answers are in, later turns pass straight through.
            if (answeredInside || !push)
                return;
            // The pull's next slice waits on a timer, and timers are held back here, so the
            // transaction is surely open when the answers arrive.
            answeredInside = waitWithoutTimers([&] {
                return m_fx->server.count("POST", "/farms/") == 1 && m_fx->server.count("PATCH", "/farm-vaccines/e1/") == 1
                       && m_fx->server.count("GET", "/farms/") == 1;
            });
        };
        watch.onFirstTurnInside = [&] {
            try {
                // A plain write during the pull is refused. Let in, it would become part of the
                // pull's transaction and share its fate.
                m_fx->db->upsertFarm(db::FarmsCompanion{.id = "stray", .name = "Stray"});
            } catch (const db::DatabaseException &error) {
                refused = error.message();
            }
            // These go through the repositories, which send their requests now and hold back their
            // writes until the pull is done.
            push.emplace(m_sync->pushQueue(std::nullopt));
            created.emplace(farms->createFarm(QString(), QStringLiteral("Nova"), QStringLiteral("MT")));
            listed.emplace(m_sync->bootstrapFarms());
        };
        const SyncResult result = test::runTask(m_sync->pullFarm(QStringLiteral("F"), false));
        QCOMPARE(result.pulled, kLargeHerd);
        // Makes sure the callback ran, as the optionals are dereferenced next.
        QVERIFY(push && created && listed);
        const PushResult pushed = test::runTask(std::move(*push));
        QCOMPARE(pushed.pushed, 1);
        QCOMPARE(pushed.failed, 1);
        QCOMPARE(test::runTask(std::move(*created)).id, QStringLiteral("N1"));
        QCOMPARE(test::runTask(std::move(*listed)).size(), 2);
        // The name comes from the list, so the farms were written once the pull had let go of the
        // database.
        QCOMPARE(m_fx->db->getFarm("F")->name, QStringLiteral("Fazenda"));
        watch.stop();

        QVERIFY(answeredInside);
        QVERIFY2(refused.startsWith(QStringLiteral("A write reached the database")), qPrintable(refused));
        QCOMPARE(m_fx->db->getFarm("stray"), std::nullopt);
        const QList<db::SyncQueueRow> left = m_fx->db->pendingQueue();
        // The accepted e2 has left the queue, while the refused e1 stays with one try counted and
        // the server's reason.
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().entityId, QStringLiteral("e1"));
        QCOMPARE(left.first().retries, qint64(1));
        QCOMPARE(left.first().lastError, std::optional<QString>(QStringLiteral("recusado")));
        QCOMPARE(m_fx->db->count<db::Cattle>(db::Cattle::id), qint64(kLargeHerd));
    }

    void closingDuringAPull_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("the database closes: the pull fails, nothing written") << false;
        QTest::newRow("signing out waits for the pull to commit") << true;
    }

    void closingDuringAPull()
    {
        QFETCH(bool, signOut);
        // Gives the database a sync time to fall back to when it is closed in mid-pull.
        pullWith(R"({"farm_id":"F","server_time":"2024-01-01T00:00:00Z"})");
        m_fx->server.onJson("GET", "/sync/pull/", 200, herdAnswer(kLargeHerd, "2024-05-01T00:00:00Z"));
        // A row per slice: the loop surely turns while the pull is open.
        m_sync->setPullSliceBudget(std::chrono::microseconds(0));
        std::optional<QCoro::Task<>> disposing;
        LoopWatch watch(*m_fx->db);
        watch.onFirstTurnInside = [&] {
            if (signOut)
                disposing.emplace(db::LocalDatabase::disposeInstance());
            else
                m_fx->db->close();
        };
        // Closing surfaces as a database error, not a SyncException. When signing out, no error is
        // expected and the message is empty.
        const QString failure = test::failureOf<db::DatabaseException>(m_sync->pullFarm(QStringLiteral("F"), false));
        watch.stop();
        // Without a turn inside, nothing would have been closed during the pull and the checks
        // below would prove nothing.
        QVERIFY(watch.turnsInside > 0);
        if (disposing)
            test::runTask(std::move(*disposing));
        QVERIFY(m_fx->db->isClosed());

        // Opened again from the file, so the counts show what was really committed.
        const auto reopened = test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana"), true));
        if (signOut) {
            QCOMPARE(failure, QString());
            QCOMPARE(reopened->count<db::Cattle>(db::Cattle::id), qint64(kLargeHerd));
            QCOMPARE(reopened->getSyncMeta("F")->lastSyncAt, std::optional(at(1714521600)));
        } else {
            QCOMPARE(failure, QStringLiteral("The database was closed while a transaction was applied."));
            QCOMPARE(reopened->count<db::Cattle>(db::Cattle::id), qint64(0));
            QCOMPARE(reopened->count<db::WeightRecords>(db::WeightRecords::id), qint64(0));
            QCOMPARE(reopened->getSyncMeta("F")->lastSyncAt, std::optional(at(1704067200)));
        }
    }

    void exportDuringAPullArchivesItsEnd()
    {
        pullWith(R"({"farm_id":"F","server_time":"2024-01-01T00:00:00Z"})");
        m_fx->server.onJson("GET", "/sync/pull/", 200, herdAnswer(kLargeHerd, "2024-05-01T00:00:00Z"));
        const QString archive = QDir(m_fx->root.documents()).filePath(QStringLiteral("during.hbx"));
        // The service gets a pause that returns at once, so the export doesn't spend real time
        // waiting.
        backup::BackupService service([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        // Four pages at a time spread the copy over many small steps, which gives it every chance
        // to meet a database in the middle of a change.
        service.setCopyPagesPerStep(4);
        // A row per slice: the loop surely turns while the pull is open.
        m_sync->setPullSliceBudget(std::chrono::microseconds(0));
        std::optional<QCoro::Task<QString>> exporting;
        LoopWatch watch(*m_fx->db);
        // The export begins while the transaction is open, but must archive the state after the
        // commit and not half a herd.
        watch.onFirstTurnInside = [&] { exporting.emplace(service.exportHbx(m_fx->db, archive, QStringLiteral("ana"))); };
        test::runTask(m_sync->pullFarm(QStringLiteral("F"), false));
        QVERIFY(exporting);
        QCOMPARE(test::runTask(std::move(*exporting)), archive);
        watch.stop();

        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        backup::ZipReader reader(&file);
        QByteArray manifest;
        QByteArray database;
        // Entries are found by name, whatever their order. The limits are 1 MiB for the manifest
        // and 1 GiB for the database.
        for (const backup::ZipEntry &entry : reader.entries()) {
            if (entry.name == QLatin1String("manifest.json"))
                manifest = reader.readAll(entry, 1 << 20);
            else if (entry.name == QLatin1String("database.sqlite"))
                database = reader.readAll(entry, 1 << 30);
        }
        // Declared before the database that opens a file in it, so the directory is removed after
        // that database is gone.
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("archived.sqlite"));
        QFile out(copy);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(database);
        // Closing writes out what is still buffered; SQLite would otherwise open a file cut short.
        out.close();
        db::AppDatabase archived([copy] { return copy; });
        // SQLite answers with a single "ok" when the file is sound, and with a description of the
        // damage otherwise.
        QCOMPARE(archived.customSelect(QStringLiteral("PRAGMA integrity_check;")).first().values.front(),
                 db::SqlValue(QStringLiteral("ok")));
        // The state after the pull, whole: its animals, weighings and time.
        QCOMPARE(archived.count<db::Cattle>(db::Cattle::id), qint64(kLargeHerd));
        QCOMPARE(archived.count<db::WeightRecords>(db::WeightRecords::id), qint64(kLargeHerd));
        QCOMPARE(archived.getSyncMeta("F")->lastSyncAt, std::optional(at(1714521600)));
        // The manifest has to count the same herd as the archived file, so it can't have been
        // written from the state before the pull.
        QCOMPARE(Json::parse(manifest.toStdString()).at("cattle_count").get<qint64>(), qint64(kLargeHerd));
    }

    // A pulled animal that a waiting change names takes the server's values
    // but for the fields that change sends, whatever the two clocks say:
    // the push sends them next, and the log says that the local version was
    // kept. A lot change protects its animals as an animal's own edit does.
    void cattleConflicts_data()
    {
        QTest::addColumn<QString>("queued");     // entity of the waiting entry, "" for none
        QTest::addColumn<QByteArray>("payload"); // its payload
        QTest::addColumn<bool>("localRow");
        QTest::addColumn<qint64>("localTime");   // 0: none
        QTest::addColumn<QString>("serverTime");
        QTest::addColumn<int>("conflicts");
        QTest::addColumn<QString>("name");       // after the pull
        QTest::addColumn<QString>("category");   // after the pull
        QTest::addColumn<bool>("dirty");         // after the pull
        // Sends the name and not the category, so after the pull the name is local and the
        // category the server's "vaca", though the local row says "novilha".
        const QByteArray renamed = R"({"id":"c1","farm":"F","name":"Local"})";
        const QByteArray lot = R"({"cattle_ids":["c0","c1"],"category":"novilha"})";
        QTest::newRow("edit, same time") << "cattle" << renamed << true << qint64(1704067200) << "2024-01-01T00:00:00Z"
                                         << 1 << "Local" << "vaca" << true;
        QTest::newRow("edit, local later") << "cattle" << renamed << true << qint64(1704067300)
                                           << "2024-01-01T00:00:00Z" << 1 << "Local" << "vaca" << true;
        // The server's time is five minutes later, yet the outcome is that of the first row: the
        // times don't decide who wins.
        QTest::newRow("edit, the server's clock ahead")
            << "cattle" << renamed << true << qint64(1704067200) << "2024-01-01T00:05:00Z" << 1 << "Local" << "vaca"
            << true;
        QTest::newRow("edit, local without time") << "cattle" << renamed << true << qint64(0) << "2024-01-01T00:00:00Z"
                                                  << 1 << "Local" << "vaca" << true;
        // With no local row there is nothing to keep: the server's row is written whole and no
        // conflict is logged, although an edit waits.
        QTest::newRow("edit queued but no local row") << "cattle" << renamed << false << qint64(0)
                                                      << "2024-01-01T00:00:00Z" << 0 << "Servidor" << "vaca" << false;
        // The lot sends only a category, so that stays "novilha" while the name becomes the
        // server's.
        QTest::newRow("a lot update that lists it") << "bulk_update" << lot << true << qint64(1704067300)
                                                    << "2024-01-01T00:05:00Z" << 1 << "Servidor" << "novilha" << true;
        // A lock sends neither name nor category, so both come from the server. The animal still
        // counts as a conflict and stays dirty.
        QTest::newRow("a lot lock that lists it")
            << "map_lot_lock" << QByteArray(R"({"cattle_ids":["c1"],"locked":true})") << true << qint64(1704067300)
            << "2024-01-01T00:00:00Z" << 1 << "Servidor" << "vaca" << true;
        // The lot lists c2 alone, so c1 is free to take the server's row and its dirty mark is
        // cleared.
        QTest::newRow("another animal's lot update")
            << "bulk_update" << QByteArray(R"({"cattle_ids":["c2"],"category":"novilha"})") << true
            << qint64(1704067300) << "2024-01-01T00:00:00Z" << 0 << "Servidor" << "vaca" << false;
        // The local row is marked dirty here too. It is the waiting entry that protects an animal,
        // not the mark.
        QTest::newRow("nothing waits") << "" << QByteArray() << true << qint64(1704067300) << "2024-01-01T00:00:00Z" << 0
                                       << "Servidor" << "vaca" << false;
    }

    void cattleConflicts()
    {
        QFETCH(QString, queued);
        QFETCH(QByteArray, payload);
        QFETCH(bool, localRow);
        QFETCH(qint64, localTime);
        QFETCH(QString, serverTime);
        QFETCH(int, conflicts);
        QFETCH(QString, name);
        QFETCH(QString, category);
        QFETCH(bool, dirty);
        if (localRow) {
            db::CattleCompanion local{.id = "c1", .farmId = "F", .uid = "A1", .name = "Local", .category = "novilha",
                                      .localPhotoPath = std::optional<QString>("/photos/c1.jpg"), .dirty = true};
            // Zero leaves the update time unset, for the case of a local row without one.
            if (localTime)
                local.updatedAt = std::optional(at(localTime));
            m_fx->db->upsertCattle(local);
        }
        if (!queued.isEmpty()) {
            // An animal's own edit is queued under the animal's id. A lot change has an id of its
            // own and names its animals only in "cattle_ids", so the pull has to look into the
            // payload.
            const QString id = queued == QLatin1String("cattle") ? QStringLiteral("c1") : QStringLiteral("u1");
            const QString op = queued == QLatin1String("cattle") ? queue::op::kUpdate : queue::op::kCreate;
            m_fx->db->enqueue(at(1), queued, id, QStringLiteral("F"), op, Json::parse(payload.toStdString()));
        }

        const QByteArray answer = "{\"farm_id\":\"F\",\"cattle\":[{\"id\":\"c1\",\"uid\":\"A1\",\"name\":\"Servidor\","
                                  "\"category\":\"vaca\",\"updated_at\":\"" + serverTime.toUtf8() + "\"}]}";
        const SyncResult result = pullWith(answer);
        QCOMPARE(result.conflicts, conflicts);
        const db::CattleRow row = m_fx->db->getCattle("c1").value();
        QCOMPARE(row.name, name);
        QCOMPARE(row.category, category);
        QCOMPARE(row.dirty, dirty);
        // The photo path isn't in the server's answer and must outlive the pull even where the
        // server's values win.
        QCOMPARE(row.localPhotoPath, localRow ? std::optional<QString>("/photos/c1.jpg") : std::nullopt);
        // The pull removes nothing from the queue.
        QCOMPARE(m_fx->db->pendingQueue().size(), queued.isEmpty() ? 0 : 1);
        const QList<db::SyncConflictRow> logged = m_fx->db->select<db::SyncConflicts>().get();
        QCOMPARE(logged.size(), conflicts);
        // The summary names the animal by its uid, A1, and not by its id, c1.
        if (conflicts)
            QCOMPARE(logged.first().summary, QStringLiteral("Conflito LWW em A1: mantida versão local (pendente de push)."));
    }
};

// The pull runs on an event loop with timers and sockets but needs no display, so a
// QCoreApplication is enough. The moc output follows because the class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestSyncPull)
#include "tst_sync_pull.moc"
