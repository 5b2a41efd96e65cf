/*
 * Exercises moving cattle between paddocks and locking their map lots, against a SQLite database
 * set up for each test run. A test calls the repository, drives the returned coroutine to its end,
 * then reads back both sides of the write: the cattle rows and the sync queue entry describing the
 * same change. The two must agree, and neither may appear when the write fails or has nothing to
 * do. Times are compared exactly, since the fixture is given a fixed current time. Tests with a
 * _data twin run once per row of that table, starting from the herd and paddocks that init stores.
 */
#include "data/db/app_database.h"
#include "data/db/database_error.h"
#include "data/db/queue_contract.h"
#include "data/movement/movement_repository.h"
#include "support/database_fixture.h"
#include "support/run_task.h"

#include <QTest>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

using namespace bovira;
using namespace bovira::db;

namespace {

using OptionalText = std::optional<QString>;
using OptionalReal = std::optional<double>;

// Seeded entry and update time of the animals. It lies three months before kNow, so a timestamp
// left alone can be told from one that a write renewed.
const QDateTime kEntered(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC);
const QDateTime kNow(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
const QString kSquare =
    QStringLiteral("{\"type\":\"Polygon\",\"coordinates\":[[[0,0],[0.01,0],[0.01,0.01],[0,0.01]]]}");

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Parsing alone is too lenient, since QUuid also reads braces and upper case. Writing the parsed
// value back and comparing admits just the lower-case form without braces, and the version check
// rules out ids that are not random.
bool isUuid4(const QString &id)
{
    const QUuid uuid(id);
    return !uuid.isNull() && uuid.version() == QUuid::Random && uuid.toString(QUuid::WithoutBraces) == id;
}

// A running task whose result is not needed, only its end.
template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    // The task is a by-value parameter, so it lives in this coroutine's frame until the wait is
    // over. An exception from it passes on to whoever awaits the result.
    co_await std::move(task);
}

} // namespace

// Lets Qt Test keep MoveOptions in a data column and hand it back through QFETCH. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(MoveOptions)

class TestMovement : public QObject
{
    Q_OBJECT

private:
    // This and the two handles below are set by init and dropped by cleanup, so they last for one
    // test function or data row.
    std::unique_ptr<test::DatabaseFixture> m_fixture;
    std::shared_ptr<AppDatabase> m_db;
    std::shared_ptr<MovementRepository> m_repo;

    // Ends the whole test program when the row is missing, because QVERIFY can only return from a
    // void function. A missing id is a mistake in the test's setup, not a result to report.
    PaddockRow paddock(const QString &id)
    {
        const std::optional<PaddockRow> row = m_db->getPaddock(id);
        if (!row)
            qFatal("no paddock %s", qPrintable(id));
        return *row;
    }

    CattleRow animal(const QString &id)
    {
        const std::optional<CattleRow> row = m_db->getCattle(id);
        if (!row)
            qFatal("no animal %s", qPrintable(id));
        return *row;
    }

    // No order is asked for, yet callers compare whole lists and pick rows by index. They rely on
    // rows coming back in the order they were added: a, b, sold, resident, g1.
    QList<CattleRow> allCattle()
    {
        return m_db->select<Cattle>().get();
    }

    // farmId is the caller's farm, which may differ from the destination's. The paddock row is
    // read anew for each call and handed over whole. The result is the number of animals moved,
    // not the number of ids given.
    int move(const QStringList &ids, const QString &paddockId, const MoveOptions &options = {},
             const QString &farmId = QStringLiteral("F"))
    {
        return test::runTask(m_repo->moveCattleToPaddock(ids, farmId, paddock(paddockId), options));
    }

    // "Velho" is the name of no stored paddock and both times are kEntered, so the columns a move
    // rewrites start out different from their expected values. Without a lot argument the animal
    // is in the default lot, stored as null.
    void addAnimal(const QString &id, const QString &farm, const QString &status, const OptionalText &paddockId,
                   const OptionalText &lot = {})
    {
        m_db->upsertCattle(CattleCompanion{.id = id,
                                           .farmId = farm,
                                           .uid = QStringLiteral("U-") + id,
                                           .status = status,
                                           .currentPaddockId = paddockId,
                                           .paddockName = OptionalText(QStringLiteral("Velho")),
                                           .mapLotId = lot,
                                           .paddockEnteredAt = std::optional<QDateTime>(kEntered),
                                           .updatedAt = std::optional<QDateTime>(kEntered)});
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so a row may
    // change the herd without regard to the next one.
    void init()
    {
        m_fixture = std::make_unique<test::DatabaseFixture>(kNow, QStringLiteral("movement.sqlite"));
        m_db = m_fixture->database();
        m_repo = std::make_shared<MovementRepository>(m_db);

        // Owners go in before what refers to them: farms, module, paddocks, animals. PG names a
        // module that is never stored and PX has an empty farm id, so the schema has to accept
        // such references.
        m_db->transaction([&] {
            m_db->upsertFarm(FarmsCompanion{.id = QStringLiteral("F"), .name = QStringLiteral("Boa Vista")});
            m_db->upsertFarm(FarmsCompanion{.id = QStringLiteral("G"), .name = QStringLiteral("Santa Fé")});
            m_db->upsertModule(ModulesCompanion{.id = QStringLiteral("M"), .farmId = QStringLiteral("F"),
                                                .name = text("Módulo Norte")});
            // P0: where the herd stands; P1: square, one resident; P2: square,
            // empty, module name left to the modules table; PB: no polygon;
            // PG: farm G, module not stored; PX: no farm.
            const auto addPaddock = [&](const char *id, const char *farm, const char *module,
                                        const char *moduleName, const OptionalText &geometry) {
                m_db->upsertPaddock(PaddocksCompanion{.id = QString::fromUtf8(id),
                                                      .moduleId = QString::fromUtf8(module),
                                                      .farmId = QString::fromUtf8(farm),
                                                      .name = QStringLiteral("Piquete ") + QString::fromUtf8(id),
                                                      .moduleName = QString::fromUtf8(moduleName),
                                                      .geometryJson = geometry});
            };
            addPaddock("P0", "F", "M", "Módulo Norte", kSquare);
            addPaddock("P1", "F", "M", "Módulo Norte", kSquare);
            addPaddock("P2", "F", "M", "", kSquare);
            addPaddock("PB", "F", "M", "Módulo Norte", std::nullopt);
            addPaddock("PG", "G", "M-gone", "", kSquare);
            addPaddock("PX", "", "M", "Módulo Norte", kSquare);

            // a and b are the usual movers. sold shares P0 with them to show that a move leaves
            // inactive animals behind, and resident makes P1 an occupied destination.
            addAnimal("a", "F", "active", QStringLiteral("P0"));
            addAnimal("b", "F", "active", QStringLiteral("P0"));
            addAnimal("sold", "F", "sold", QStringLiteral("P0"));
            addAnimal("resident", "F", "active", QStringLiteral("P1"), QStringLiteral("R1"));
            addAnimal("g1", "G", "active", QStringLiteral("PG"));
        });
    }

    void cleanup()
    {
        // The repository and the database handle go before the fixture that supplied the database,
        // so nothing held here still uses it when the fixture is destroyed.
        m_repo.reset();
        m_db.reset();
        m_fixture.reset();
    }

    void moveRewritesTheAnimalsAndQueuesOneEntry()
    {
        // Read before the lock flag is set on the next line, which is why that flag must be copied
        // over before the rows are compared as a whole.
        CattleRow before = animal(QStringLiteral("a"));
        // b stays unlocked, so the loop below sees both values of the flag survive a move.
        m_db->update<Cattle>(CattleCompanion{.mapLotLocked = true}, eq(Cattle::id, QStringLiteral("a")));

        QCOMPARE(move({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("P2")), 2);

        for (const char *id : {"a", "b"}) {
            const CattleRow row = animal(QString::fromLatin1(id));
            QCOMPARE(row.farmId, QStringLiteral("F"));
            QCOMPARE(row.currentPaddockId, OptionalText("P2"));
            QCOMPARE(row.paddockName, OptionalText("Piquete P2"));
            QCOMPARE(row.moduleId, OptionalText("M"));
            QCOMPARE(row.moduleName, OptionalText(text("Módulo Norte"))); // from the modules table
            QCOMPARE(row.mapLat, OptionalReal(0.005));
            QCOMPARE(row.mapLng, OptionalReal(0.005));
            QCOMPARE(row.mapLotId, OptionalText());
            QCOMPARE(row.paddockEnteredAt, std::optional<QDateTime>(kNow));
            QCOMPARE(row.updatedAt, std::optional<QDateTime>(kNow));
            QCOMPARE(row.dirty, true);
            QCOMPARE(row.mapLotLocked, QByteArray(id) == "a"); // left as it was
        }
        // No other column changed.
        CattleRow after = animal(QStringLiteral("a"));
        // Copying the columns a move rewrites leaves the final comparison to cover the rest, such
        // as uid, status and mapLotId. If a move starts to rewrite a further column, it must be
        // added here or the comparison fails.
        before.currentPaddockId = after.currentPaddockId;
        before.paddockName = after.paddockName;
        before.moduleId = after.moduleId;
        before.moduleName = after.moduleName;
        before.mapLat = after.mapLat;
        before.mapLng = after.mapLng;
        before.paddockEnteredAt = after.paddockEnteredAt;
        before.updatedAt = after.updatedAt;
        before.dirty = after.dirty;
        before.mapLotLocked = after.mapLotLocked;
        QCOMPARE(after, before);

        const QList<SyncQueueRow> queue = m_db->pendingQueue();
        QCOMPARE(queue.size(), 1);
        const SyncQueueRow &entry = queue.first();
        QCOMPARE(entry.entity, QStringLiteral("bulk_move"));
        QCOMPARE(entry.op, QStringLiteral("create"));
        QVERIFY2(isUuid4(entry.entityId), qPrintable(entry.entityId));
        QCOMPARE(entry.farmId, OptionalText("F"));
        QCOMPARE(entry.clientUpdatedAt, kNow);
        // Compared as text, so the order of the keys counts too. The map_lot_id key is absent
        // because the movers are in the default lot and P2 is empty.
        QCOMPARE(entry.payloadJson,
                 QStringLiteral("{\"cattle_ids\":[\"a\",\"b\"],\"paddock_id\":\"P2\",\"reason\":\"rotation\",\"notes\":\"\","
                                "\"latitude\":0.005,\"longitude\":0.005,\"merge\":false,\"keep_map_lot\":true}"));

        // Each move is an entry of its own, with its own id.
        QCOMPARE(move({QStringLiteral("a")}, QStringLiteral("P1")), 1);
        // Kept in a second list because entry still refers into the first one and is needed for
        // the comparison of ids.
        const QList<SyncQueueRow> two = m_db->pendingQueue();
        QCOMPARE(two.size(), 2);
        QVERIFY(two.at(1).entityId != entry.entityId);
    }

    void movePayload_data()
    {
        QTest::addColumn<QString>("paddockId");
        QTest::addColumn<OptionalText>("moversLot");
        QTest::addColumn<MoveOptions>("options");
        QTest::addColumn<QString>("payload"); // "<uuid>" stands for a new random lot id
        QTest::addColumn<OptionalReal>("latitude");
        QTest::addColumn<OptionalReal>("longitude");
        QTest::addColumn<OptionalText>("lotId"); // "<uuid>" likewise

        const QString head = QStringLiteral("{\"cattle_ids\":[\"a\",\"b\"],\"paddock_id\":\"");
        // movePayload first gives the movers a point at -15, -47, so the empty result shows that
        // the old point is cleared, not kept. The payload leaves both keys out instead of sending
        // null.
        QTest::newRow("no polygon and no position: no map point")
            << "PB" << OptionalText() << MoveOptions{}
            << head + "PB\",\"reason\":\"rotation\",\"notes\":\"\",\"merge\":false,\"keep_map_lot\":true}"
            << OptionalReal() << OptionalReal() << OptionalText();
        // Each coordinate falls back separately: -16.5 is taken as given, while the missing
        // longitude becomes the centroid's 0.005.
        QTest::newRow("latitude given, longitude from the centroid")
            << "P2" << OptionalText() << MoveOptions{.latitude = -16.5}
            << head + "P2\",\"reason\":\"rotation\",\"notes\":\"\",\"latitude\":-16.5,\"longitude\":0.005,\"merge\":false,"
                      "\"keep_map_lot\":true}"
            << OptionalReal(-16.5) << OptionalReal(0.005) << OptionalText();
        QTest::newRow("drop point and note")
            << "PB" << OptionalText() << MoveOptions{.latitude = -16.5, .longitude = -48.25, .notes = text("Seca")}
            << head + "PB\",\"reason\":\"rotation\",\"notes\":\"Seca\",\"latitude\":-16.5,\"longitude\":-48.25,\"merge\":false,"
                      "\"keep_map_lot\":true}"
            << OptionalReal(-16.5) << OptionalReal(-48.25) << OptionalText();
        QTest::newRow("merge into a lot")
            << "P1" << OptionalText() << MoveOptions{.mapLotId = QStringLiteral("R1"), .merge = true}
            << head + "P1\",\"reason\":\"rotation\",\"notes\":\"\",\"latitude\":0.005,\"longitude\":0.005,\"merge\":true,"
                      "\"keep_map_lot\":true,\"map_lot_id\":\"R1\"}"
            << OptionalReal(0.005) << OptionalReal(0.005) << OptionalText("R1");
        // Merging without a lot id targets the default lot. The movers lose L1, and the key is
        // sent as an explicit null, whereas a move that involves no lot leaves the key out.
        QTest::newRow("merge into a default lot sends a null lot")
            << "P1" << OptionalText("L1") << MoveOptions{.merge = true}
            << head + "P1\",\"reason\":\"rotation\",\"notes\":\"\",\"latitude\":0.005,\"longitude\":0.005,\"merge\":true,"
                      "\"keep_map_lot\":true,\"map_lot_id\":null}"
            << OptionalReal(0.005) << OptionalReal(0.005) << OptionalText();
        // a and b are all the animals of L1, so the lot moves entire and keeps its id although P1
        // is occupied.
        QTest::newRow("a whole lot keeps its id")
            << "P1" << OptionalText("L1") << MoveOptions{}
            << head + "P1\",\"reason\":\"rotation\",\"notes\":\"\",\"latitude\":0.005,\"longitude\":0.005,\"merge\":false,"
                      "\"keep_map_lot\":true,\"map_lot_id\":\"L1\"}"
            << OptionalReal(0.005) << OptionalReal(0.005) << OptionalText("L1");
        // The movers get a random lot id that keeps them apart from the animals already in P1.
        // resident is in R1, so an occupant of a named lot is enough to cause this. In the empty
        // P2 the movers would stay in the default lot.
        QTest::newRow("default lot beside other animals: a new lot")
            << "P1" << OptionalText() << MoveOptions{}
            << head + "P1\",\"reason\":\"rotation\",\"notes\":\"\",\"latitude\":0.005,\"longitude\":0.005,\"merge\":false,"
                      "\"keep_map_lot\":true,\"map_lot_id\":\"<uuid>\"}"
            << OptionalReal(0.005) << OptionalReal(0.005) << OptionalText("<uuid>");
        // P2 is empty, so without merge the movers get neither R1 nor a new lot.
        QTest::newRow("a merge id is ignored without merge")
            << "P2" << OptionalText() << MoveOptions{.mapLotId = QStringLiteral("R1")}
            << head + "P2\",\"reason\":\"rotation\",\"notes\":\"\",\"latitude\":0.005,\"longitude\":0.005,\"merge\":false,"
                      "\"keep_map_lot\":true}"
            << OptionalReal(0.005) << OptionalReal(0.005) << OptionalText();
    }

    void movePayload()
    {
        QFETCH(QString, paddockId);
        QFETCH(OptionalText, moversLot);
        QFETCH(MoveOptions, options);
        QFETCH(QString, payload);
        QFETCH(OptionalReal, latitude);
        QFETCH(OptionalReal, longitude);
        QFETCH(OptionalText, lotId);
        m_db->update<Cattle>(CattleCompanion{.mapLng = OptionalReal(-47.0), .mapLat = OptionalReal(-15.0),
                                             .mapLotId = moversLot},
                             isIn(Cattle::id, QStringList{"a", "b"}));

        QCOMPARE(move({QStringLiteral("a"), QStringLiteral("b")}, paddockId, options), 2);

        const CattleRow a = animal(QStringLiteral("a"));
        // A move makes one lot for the group, not one per animal, so both ids must match even when
        // the id is random.
        QCOMPARE(animal(QStringLiteral("b")).mapLotId, a.mapLotId);
        QCOMPARE(a.mapLat, latitude);
        QCOMPARE(a.mapLng, longitude);
        QString expectedPayload = payload;
        // An empty optional does not equal the marker, so rows that expect no lot take the other
        // branch.
        if (lotId == QLatin1String("<uuid>")) {
            QVERIFY(a.mapLotId && isUuid4(*a.mapLotId));
            QVERIFY(a.mapLotId != OptionalText("R1"));
            // The random id cannot be known beforehand, so the one found on the animal is put into
            // the expected text. The comparison then proves that row and queue entry carry the
            // same id.
            expectedPayload.replace(QStringLiteral("<uuid>"), *a.mapLotId);
        } else {
            QCOMPARE(a.mapLotId, lotId);
        }
        const QList<SyncQueueRow> queue = m_db->pendingQueue();
        QCOMPARE(queue.size(), 1);
        QCOMPARE(queue.first().payloadJson, expectedPayload);
    }

    void paddockEntryTime_data()
    {
        QTest::addColumn<QStringList>("alreadyThere"); // of a and b, moved into P2
        QTest::addColumn<bool>("entered");
        QTest::newRow("none there") << QStringList{} << true;
        // The group is judged as a whole: with a in P2 and b still in P0, both get kNow, and a
        // loses its earlier entry time. kEntered stays when all movers are already there.
        QTest::newRow("some there") << QStringList{"a"} << true;
        QTest::newRow("all there") << QStringList{"a", "b"} << false;
    }

    void paddockEntryTime()
    {
        QFETCH(QStringList, alreadyThere);
        QFETCH(bool, entered);
        if (!alreadyThere.isEmpty()) {
            // Changes the paddock alone. paddockEnteredAt stays at kEntered, the value expected
            // when nobody enters.
            m_db->update<Cattle>(CattleCompanion{.currentPaddockId = OptionalText("P2")},
                                 isIn(Cattle::id, alreadyThere));
        }

        QCOMPARE(move({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("P2")), 2);

        const std::optional<QDateTime> expected(entered ? kNow : kEntered);
        for (const char *id : {"a", "b"}) {
            const CattleRow row = animal(QString::fromLatin1(id));
            QCOMPARE(row.paddockEnteredAt, expected);
            QCOMPARE(row.updatedAt, std::optional<QDateTime>(kNow)); // rewritten all the same
            QCOMPARE(row.dirty, true);
        }
        // A move within the same paddock is queued like any other.
        QCOMPARE(m_db->pendingQueue().size(), 1);
    }

    void movesOnlyActiveAnimalsOnce_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("moved");
        QTest::addColumn<QString>("cattleIds"); // in the queue entry; empty: no entry
        QTest::newRow("no ids") << QStringList{} << 0 << QString();
        QTest::newRow("unknown ids") << QStringList{"x", "y"} << 0 << QString();
        QTest::newRow("only an inactive animal") << QStringList{"sold"} << 0 << QString();
        // Four names give one move: b counts once, sold is inactive and x is unknown. The ids left
        // out cause no error.
        QTest::newRow("named twice, with strangers") << QStringList{"b", "sold", "x", "b"} << 1 << "[\"b\"]";
        // The payload follows the order of the table, not that of the argument.
        QTest::newRow("storage order") << QStringList{"b", "a"} << 2 << "[\"a\",\"b\"]";
    }

    void movesOnlyActiveAnimalsOnce()
    {
        QFETCH(QStringList, ids);
        QFETCH(int, moved);
        QFETCH(QString, cattleIds);
        const QList<CattleRow> before = allCattle();

        QCOMPARE(move(ids, QStringLiteral("P2")), moved);

        const QList<SyncQueueRow> queue = m_db->pendingQueue();
        if (cattleIds.isEmpty()) {
            QCOMPARE(allCattle(), before);
            QVERIFY(queue.isEmpty());
            return;
        }
        QCOMPARE(queue.size(), 1);
        // Checks the id list alone; movePayload covers the rest of the text.
        QVERIFY2(queue.first().payloadJson.startsWith(QStringLiteral("{\"cattle_ids\":") + cattleIds + ","),
                 qPrintable(queue.first().payloadJson));
        // Index 2 is sold, the third animal that init adds.
        QCOMPARE(animal(QStringLiteral("sold")), before.at(2)); // never touched
    }

    void moduleNameOfTheDestination_data()
    {
        QTest::addColumn<QString>("paddockId");
        QTest::addColumn<QString>("moduleName");
        QTest::newRow("the paddock's own") << "P1" << text("Módulo Norte");
        QTest::newRow("from the modules table") << "P2" << text("Módulo Norte");
        // Neither PG nor the modules table has a name for M-gone, so the expected name is empty.
        QTest::newRow("module not stored") << "PG" << QString();
    }

    void moduleNameOfTheDestination()
    {
        QFETCH(QString, paddockId);
        QFETCH(QString, moduleName);
        m_db->upsertModule(ModulesCompanion{.id = QStringLiteral("M"), .farmId = QStringLiteral("F"),
                                            .name = text("Módulo Norte")});
        QCOMPARE(move({QStringLiteral("a")}, paddockId), 1);
        const OptionalText stored = animal(QStringLiteral("a")).moduleName;
        // An unresolved name has to be stored as empty text and not as null, hence this check
        // apart from the comparison.
        QVERIFY(stored.has_value());
        QCOMPARE(*stored, moduleName);
    }

    void moveToAnotherFarm_data()
    {
        QTest::addColumn<QString>("paddockId");
        QTest::addColumn<QString>("animalFarm");
        QTest::addColumn<QString>("queueFarm");
        // move passes F as the caller's farm, yet the destination's farm wins for the animal and
        // for the queue entry.
        QTest::newRow("into farm G") << "PG" << "G" << "G";
        // A paddock without a farm keeps the animals' farm; the entry goes
        // under the caller's farm.
        QTest::newRow("paddock without a farm") << "PX" << "F" << "F";
    }

    void moveToAnotherFarm()
    {
        QFETCH(QString, paddockId);
        QFETCH(QString, animalFarm);
        QFETCH(QString, queueFarm);
        QCOMPARE(move({QStringLiteral("a")}, paddockId), 1);
        QCOMPARE(animal(QStringLiteral("a")).farmId, animalFarm);
        QCOMPARE(m_db->pendingQueue().first().farmId, OptionalText(queueFarm));
    }

    void cattleInPaddock()
    {
        // Together with resident, P1 now holds four animals. g2 fails on the farm and gone on the
        // status, which leaves resident and c in the order they were added.
        addAnimal(QStringLiteral("c"), QStringLiteral("F"), QStringLiteral("active"), QStringLiteral("P1"));
        addAnimal(QStringLiteral("g2"), QStringLiteral("G"), QStringLiteral("active"), QStringLiteral("P1"));
        addAnimal(QStringLiteral("gone"), QStringLiteral("F"), QStringLiteral("dead"), QStringLiteral("P1"));
        QStringList ids;
        for (const CattleRow &row : m_repo->cattleInPaddock(QStringLiteral("F"), QStringLiteral("P1")))
            ids << row.id;
        QCOMPARE(ids, (QStringList{"resident", "c"}));
        QVERIFY(m_repo->cattleInPaddock(QStringLiteral("F"), QStringLiteral("P9")).isEmpty());
    }

    void mapLotLock_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<OptionalText>("farmId");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("payload"); // empty: nothing written
        // Unlike a move, locking accepts inactive animals. Repeated ids still collapse: a, sold, a
        // becomes a, sold.
        QTest::newRow("lock, an inactive animal too, named twice")
            << QStringList{"a", "sold", "a"} << OptionalText("F") << true
            << "{\"cattle_ids\":[\"a\",\"sold\"],\"locked\":true}";
        // The missing farm is passed on, so the queue entry has a null farm as well.
        QTest::newRow("unlock without a farm") << QStringList{"a"} << OptionalText() << false
                                               << "{\"cattle_ids\":[\"a\"],\"locked\":false}";
        QTest::newRow("no ids") << QStringList{} << OptionalText("F") << true << QString();
    }

    void mapLotLock()
    {
        QFETCH(QStringList, ids);
        QFETCH(OptionalText, farmId);
        QFETCH(bool, locked);
        QFETCH(QString, payload);
        // The three animals start in the opposite state, so a change is visible. No data row names
        // b, which shows that animals outside the list keep their flag.
        m_db->update<Cattle>(CattleCompanion{.mapLotLocked = !locked}, isIn(Cattle::id, QStringList{"a", "b", "sold"}));
        const QList<CattleRow> before = allCattle();

        test::runTask(m_repo->setMapLotLocked(ids, farmId, locked));

        const QList<SyncQueueRow> queue = m_db->pendingQueue();
        if (payload.isEmpty()) {
            QCOMPARE(allCattle(), before);
            QVERIFY(queue.isEmpty());
            return;
        }
        for (const CattleRow &row : allCattle()) {
            // Locking adds and removes no rows, so the position in the current table finds the
            // same animal's earlier row. The expected row is built from that one, and any further
            // changed column fails the comparison.
            CattleRow expected = before.at(allCattle().indexOf(row));
            if (ids.contains(row.id)) {
                expected.mapLotLocked = locked;
                expected.updatedAt = kNow;
                expected.dirty = true;
            }
            QCOMPARE(row, expected);
        }
        QCOMPARE(queue.size(), 1);
        QCOMPARE(queue.first().entity, QStringLiteral("map_lot_lock"));
        QCOMPARE(queue.first().op, QStringLiteral("create"));
        QVERIFY(isUuid4(queue.first().entityId));
        QCOMPARE(queue.first().farmId, farmId);
        QCOMPARE(queue.first().clientUpdatedAt, kNow);
        QCOMPARE(queue.first().payloadJson, payload);
    }

    // The queue refuses the entry: the rows written before it roll back and
    // the failure reaches the caller.
    void failureLeavesNothing_data()
    {
        QTest::addColumn<bool>("lock");
        QTest::newRow("move") << false;
        QTest::newRow("lock") << true;
    }

    void failureLeavesNothing()
    {
        QFETCH(bool, lock);
        // In SQLite, RAISE(ABORT) undoes the failing insert but not earlier statements of the same
        // transaction. Cattle rows already written therefore go back only if the repository's
        // transaction is rolled back.
        m_db->customStatement(QStringLiteral("CREATE TRIGGER refuse_queue BEFORE INSERT ON sync_queue "
                                             "BEGIN SELECT RAISE(ABORT, 'queue refused'); END"));
        const QList<CattleRow> before = allCattle();

        const QString failure =
            lock ? test::failureOf<DatabaseException>(m_repo->setMapLotLocked({QStringLiteral("a")}, {}, true))
                 : test::failureOf<DatabaseException>(
                       m_repo->moveCattleToPaddock({QStringLiteral("a")}, QStringLiteral("F"), paddock("P2")));

        // Looks for the trigger's own message, so that some other database error does not pass for
        // the expected one.
        QVERIFY2(failure.contains(QStringLiteral("queue refused")), qPrintable(failure));
        QCOMPARE(allCattle(), before);
        QVERIFY(m_db->pendingQueue().isEmpty());
    }

    // While another writer holds the write lock (a pull writing in slices),
    // a move waits for its end instead of writing into it.
    void writesWaitForTheWriteLock_data()
    {
        QTest::addColumn<bool>("lock");
        QTest::newRow("move") << false;
        QTest::newRow("lock") << true;
    }

    void writesWaitForTheWriteLock()
    {
        QFETCH(bool, lock);
        bool release = false;
        // While the callback returns true there is more to do, so the transaction stays open until
        // release is set. The lambda refers to the local flag, which must outlive the task.
        QCoro::Task<> slices = m_db->transactionInSlices([&] { return !release; }, std::chrono::microseconds(0));
        // The task starts on the call and must already hold the lock here, or the waiting checked
        // below would prove nothing.
        QVERIFY(m_db->isWriteLocked());

        const QStringList ids{QStringLiteral("a")};
        // The write also starts on the call and stops at the lock. Both branches need one type, so
        // discard strips the count from the move.
        QCoro::Task<> write = lock ? m_repo->setMapLotLocked(ids, QStringLiteral("F"), true)
                                   : discard(m_repo->moveCattleToPaddock(ids, QStringLiteral("F"), paddock("P2")));
        // A write that is resumed from the event loop would not show right after the call, so the
        // loop gets several rounds before the check.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QVERIFY(!write.isReady());
        QVERIFY(m_db->pendingQueue().isEmpty());

        // Must come before slices is driven, or the callback would keep asking for more and
        // runTask would not return. slices ends first because write needs the lock it holds.
        release = true;
        test::runTask(std::move(slices));
        test::runTask(std::move(write));
        // One entry shows that the wait delayed the write and neither dropped nor repeated it.
        QCOMPARE(m_db->pendingQueue().size(), 1);
        QCOMPARE(animal(QStringLiteral("a")).dirty, true);
    }
};

// Needs no display, but supplies the QCoreApplication whose event loop processEvents runs. The moc
// output is included after it because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestMovement)
#include "tst_movement.moc"
