/*
 * Runs CattleRepository's local writes (create, edit, exclusion, bulk update) against a throwaway
 * database and checks the two things a write leaves behind: the animal's row and the entries of
 * the sync queue. Rows put in by addAnimal() bypass the repository, so whatever stands in the
 * queue afterwards comes from the write under test or from an explicit enqueue(). The fixture's
 * clock is set by hand, which makes time stamps exact and lets a test tell an entry queued anew
 * from an old one. Small text forms of rows and entries ("a1|F|active|...", "cattle update a1 F")
 * keep the expected values readable in the data tables. Slots ending in _data supply the rows for
 * the slot of the same name.
 */
#include "data/cattle/cattle_repository.h"
#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "support/form_changes.h"
#include "support/database_fixture.h"
#include "support/run_task.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

#include <cmath>
#include <limits>
#include <memory>

using namespace bovira;
using namespace bovira::cattle;
using namespace bovira::db;

// QTest::addColumn and QFETCH pass values through Qt's meta-type system, so a type used as a data
// column has to be known there. The macro must stand at global scope, outside the anonymous
// namespace below.
Q_DECLARE_METATYPE(bovira::cattle::BulkUpdate)
Q_DECLARE_METATYPE(bovira::cattle::BulkUpdateResult)
Q_DECLARE_METATYPE(bovira::cattle::CattleChanges)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// The fixture's clock starts at kNow while addAnimal() stamps kEarlier, so a row's updatedAt shows
// whether the repository rewrote it.
const QDateTime kNow = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
const QDateTime kEarlier = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
// A third, distinct moment: a paddock entry time overwritten with the current time, or mixed up
// with the row's own stamps, would show in the comparisons.
const QDateTime kEntered = QDateTime(QDate(2023, 12, 1), QTime(0, 0, 0), Qt::UTC);

// Closed triangles whose centroids (the mean of the four points) are round.
const QString kTriangleF = QStringLiteral(R"({"type":"Polygon","coordinates":[[[-50,-20],[-49,-20],[-50,-19],[-50,-20]]]})");
// Farm G's shape, far from those of farm F so that a transfer shows in the position. The closing
// point counts twice in the mean: longitude (-55-54-55-55)/4 = -54.75, latitude (-10-10-9-10)/4 =
// -9.75.
const QString kTriangleG = QStringLiteral(R"({"type":"Polygon","coordinates":[[[-55,-10],[-54,-10],[-55,-9],[-55,-10]]]})");
// One more level of brackets than a Polygon, to exercise the other geometry type. Its mean is
// longitude (-52-51-52-52)/4 = -51.75 and latitude (-22-22-21-22)/4 = -21.75.
const QString kTriangleF3 = QStringLiteral(R"({"type":"MultiPolygon","coordinates":[[[[-52,-22],[-51,-22],[-52,-21],[-52,-22]]]]})");

// Keeps an absent value ("-") apart from a present but empty one (""); several cases below depend
// on that difference.
QString text(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("-");
}

// A half-set position prints "?" for the missing side instead of passing as absent. Five decimals
// are needed: the pin of a new lot differs from the mean of its animals only from the fourth
// decimal on (-50.09978 against -50.1).
QString position(const std::optional<double> &lat, const std::optional<double> &lng)
{
    if (!lat && !lng)
        return QStringLiteral("-");
    return (lat ? QString::number(*lat, 'f', 5) : QStringLiteral("?")) + QLatin1Char(',')
           + (lng ? QString::number(*lng, 'f', 5) : QStringLiteral("?"));
}

// What the bulk cases look at: farm, status, brand, breed, paddock columns.
QString stateOf(const CattleRow &row)
{
    // The id must stay the first field, followed by a bar: bulkUpdate() finds the line of an
    // animal by that prefix.
    return QStringList{row.id,       row.farmId,           row.status,          row.branding,
                       row.breed,    text(row.currentPaddockId), text(row.paddockName), text(row.moduleId),
                       position(row.mapLat, row.mapLng)}
        .join(QLatin1Char('|'));
}

// Gives the keys in the order the parsed object iterates them. The expected lists are in writing
// order, not alphabetical, so the comparison relies on Json keeping that order.
QStringList keysOf(const QString &payloadJson)
{
    QStringList keys;
    const Json payload = Json::parse(payloadJson.toStdString());
    for (const auto &[key, value] : payload.items())
        keys << QString::fromStdString(key);
    return keys;
}

Json parsed(const SyncQueueRow &entry)
{
    return Json::parse(entry.payloadJson.toStdString());
}

// A text value of the payload, "-" when the key is absent.
// A text of a payload; "-" when the key is absent, "null" when it clears.
QString member(const Json &payload, const char *key)
{
    // Presence is tested first because the object is const and the lookup below cannot add a
    // missing key. Only text and null are handled; a number such as purchase_price has to be read
    // with its own type.
    if (!payload.contains(key))
        return QStringLiteral("-");
    return payload[key].is_null() ? QStringLiteral("null") : QString::fromStdString(payload[key].get<std::string>());
}

// Yields lines such as "cattle update a1 F": entity, operation, entity id, farm. An entry queued
// without a farm ends in "-".
QString summary(const SyncQueueRow &entry)
{
    return entry.entity + QLatin1Char(' ') + entry.op + QLatin1Char(' ') + entry.entityId + QLatin1Char(' ')
           + text(entry.farmId);
}

} // namespace

// Holds one slot per behaviour. QTest calls init() before and cleanup() after each slot, and again
// for each row of a data table, so cases share no animals and no queue entries, and a row can be
// run alone.
class TestCattle : public QObject
{
    Q_OBJECT

private:
    // Declared first because the database comes from it and the repository is built on the
    // database; members are destroyed in the reverse order of their declaration. cleanup() follows
    // the same order explicitly.
    std::unique_ptr<test::DatabaseFixture> m_fixture;
    std::shared_ptr<AppDatabase> m_db;
    std::shared_ptr<CattleRepository> m_repo;

    // The module is derived from the farm, "mF" and "Módulo F" for farm F, so an expected module
    // id also tells which farm the paddock belongs to.
    void addPaddock(const QString &id, const QString &farm, const QString &name, const std::optional<QString> &geometry,
                    bool active = true)
    {
        m_db->upsertPaddock(PaddocksCompanion{.id = id,
                                              .moduleId = QStringLiteral("m") + farm,
                                              .farmId = farm,
                                              .name = name,
                                              .moduleName = QStringLiteral("Módulo ") + farm,
                                              .geometryJson = geometry,
                                              .isActive = active});
    }

    // An animal written as a pull leaves it: no queue entry, not dirty.
    void addAnimal(const QString &id, const QString &farm, const QString &status,
                   const std::optional<QString> &paddock, std::optional<double> lat, std::optional<double> lng)
    {
        // The row carries copies of its paddock's name and module. They are read from the stored
        // paddock, so a paddock passed here must already have been added; the local variable hides
        // the stored() method inside this block.
        std::optional<QString> paddockName;
        std::optional<QString> module;
        if (paddock) {
            const std::optional<PaddockRow> stored = m_db->getPaddock(*paddock);
            paddockName = stored->name;
            module = stored->moduleId;
        }
        // Columns the repository must leave alone get recognisable values here (lot "old-lot",
        // locked, entry time, parents, purchase), so that an accidental reset shows. The uid is
        // the id in capitals, which is why refusals name "A2" for animal a2. Longitude comes
        // before latitude here, the reverse of the parameters, because designated initialisers
        // must follow the order in which the fields are declared.
        m_db->upsertCattle(CattleCompanion{.id = id,
                                           .farmId = farm,
                                           .uid = id.toUpper(),
                                           .name = QStringLiteral("Animal ") + id,
                                           .electronicTag = QStringLiteral("982000") + id,
                                           .visualTagLeft = QStringLiteral("L1"),
                                           .visualTagRight = QStringLiteral("R1"),
                                           .tattoo = QStringLiteral("T") + id,
                                           .branding = QStringLiteral("AB"),
                                           .sex = QStringLiteral("F"),
                                           .category = QStringLiteral("vaca"),
                                           .breed = QStringLiteral("nelore"),
                                           .birthDate = QStringLiteral("2021-03-04"),
                                           .status = status,
                                           .pregnancyStatus = QStringLiteral("pregnant"),
                                           .currentWeightKg = 410.5,
                                           .currentPaddockId = paddock,
                                           .paddockName = paddockName,
                                           .moduleId = module,
                                           .moduleName = paddock ? std::optional(QStringLiteral("Módulo ") + farm) : std::nullopt,
                                           .notes = QStringLiteral("mansa"),
                                           .photoUrl = QStringLiteral("https://cdn.example/") + id + QStringLiteral(".jpg"),
                                           .localPhotoPath = std::optional<QString>(),
                                           .mapLng = lng,
                                           .mapLat = lat,
                                           .mapLotId = QStringLiteral("old-lot"),
                                           .mapLotLocked = true,
                                           .paddockEnteredAt = std::optional(kEntered),
                                           .updatedAt = std::optional(kEarlier),
                                           .createdAt = std::optional(kEarlier),
                                           .dirty = false,
                                           .acquisitionDate = QStringLiteral("2022-02-01"),
                                           .acquisitionWeightKg = 180.0,
                                           .purchasePrice = 2500.0,
                                           .purchasePricingUnit = QStringLiteral("head"),
                                           .purchaseCurrency = QStringLiteral("BRL"),
                                           .sireId = QStringLiteral("sire-") + id,
                                           .damId = QStringLiteral("dam-") + id});
    }

    // Throws when there is no such row, so a test that expects an animal stops there instead of
    // comparing an empty one.
    CattleRow stored(const QString &id) { return m_db->getCattle(id).value(); }

    // Sorted by id, so two snapshots taken before and after a write can be compared line by line
    // whatever order the rows were written in.
    QStringList allStates()
    {
        QStringList states;
        for (const CattleRow &row : m_db->select<Cattle>().orderBy({asc(Cattle::id)}).get())
            states << stateOf(row);
        return states;
    }

    // Keeps the order of pendingQueue(), which is part of what the tests check: an animal's
    // creation has to come before changes that name it.
    QStringList queueSummary()
    {
        QStringList lines;
        for (const SyncQueueRow &entry : m_db->pendingQueue())
            lines << summary(entry);
        return lines;
    }

    // A new animal whose values each probe a rule: lower-case tags and brand that should come back
    // in capitals, a price of zero that must still count as a price, and a dam that is present but
    // empty. Tests adjust the copy they get.
    NewCattle mimosa()
    {
        NewCattle animal;
        animal.farmId = QStringLiteral("F");
        animal.name = QStringLiteral("Mimosa");
        animal.electronicTag = QStringLiteral("982000abc");
        animal.visualTagLeft = QStringLiteral("ab12");
        animal.visualTagRight = QStringLiteral("cd34");
        animal.tattoo = QStringLiteral("T1");
        animal.branding = QStringLiteral("xz");
        animal.sex = QStringLiteral("F");
        animal.category = QStringLiteral("novilha");
        animal.breed = QStringLiteral("nelore");
        animal.status = QStringLiteral("active");
        animal.birthDate = QStringLiteral("2023-01-15");
        animal.currentWeightKg = 312.5;
        animal.purchasePrice = 0.0;
        animal.currentPaddockId = QStringLiteral("pF1");
        animal.sireId = QStringLiteral("sire-1");
        animal.damId = QString();
        return animal;
    }

private Q_SLOTS:
    void init()
    {
        // The fixture is made anew for each case, with its clock set to kNow; later steps move
        // that clock through m_fixture->clock().
        m_fixture = std::make_unique<test::DatabaseFixture>(kNow, QStringLiteral("herd.sqlite"));
        // SQLite does not create missing folders, so the data folder is made before the database
        // is asked for.
        QDir().mkpath(m_fixture->root().dataFolder());
        m_db = m_fixture->database();
        m_repo = std::make_shared<CattleRepository>(m_db, media::PhotoStore());
        // Nothing here is about surviving a power cut: spare the disk syncs.
        m_db->customStatement(QStringLiteral("PRAGMA synchronous=OFF;"));
        // One paddock per geometry case: polygon, none, multipolygon, unreadable text, inactive,
        // other farm. pOff shares its polygon with pF1, so a difference between the two can only
        // come from being inactive.
        m_db->transaction([&] {
            addPaddock(QStringLiteral("pF1"), QStringLiteral("F"), QStringLiteral("Piquete 1"), kTriangleF);
            addPaddock(QStringLiteral("pF2"), QStringLiteral("F"), QStringLiteral("Piquete 2"), std::nullopt);
            addPaddock(QStringLiteral("pF3"), QStringLiteral("F"), QStringLiteral("Piquete 3"), kTriangleF3);
            addPaddock(QStringLiteral("pBad"), QStringLiteral("F"), QStringLiteral("Piquete torto"), QStringLiteral("{not json"));
            addPaddock(QStringLiteral("pOff"), QStringLiteral("F"), QStringLiteral("Piquete antigo"), kTriangleF, false);
            addPaddock(QStringLiteral("pG1"), QStringLiteral("G"), QStringLiteral("Piquete G"), kTriangleG);
        });
    }

    void cleanup()
    {
        // Released in the reverse order of init(): first the repository that uses the database,
        // then the database, closed before its pointer is dropped, and last the fixture that
        // supplied it.
        m_repo.reset();
        m_db->close();
        m_db.reset();
        m_fixture.reset();
    }

    // --- createLocal --------------------------------------------------------

    void createLocalWritesTheRowAndQueuesTheAnimal()
    {
        const CattleRow row = test::runTask(m_repo->createLocal(mimosa()));

        // The id is a random UUID in lower case without braces, and the provisional uid takes its
        // first eight digits in capitals: an id starting 3f2a91bc- gives OFF-3F2A91BC. With braces
        // the eight characters would include "{" and the pattern below would fail.
        QCOMPARE(QUuid(row.id).version(), QUuid::Random);
        QCOMPARE(row.id, row.id.toLower());
        QCOMPARE(row.uid, QStringLiteral("OFF-") + row.id.left(8).toUpper());
        QVERIFY(QRegularExpression(QStringLiteral("^OFF-[0-9A-F]{8}$")).match(row.uid).hasMatch());
        // The returned row must be what was stored, column for column, since a caller may go on
        // editing from it without reading it again.
        QCOMPARE(row, stored(row.id));
        QCOMPARE(row.farmId, QStringLiteral("F"));
        // Visual tags and brand are put in capitals ("ab12" becomes "AB12"), while the electronic
        // tag keeps the case it was typed in.
        QCOMPARE(row.visualTagLeft, QStringLiteral("AB12"));
        QCOMPARE(row.visualTagRight, QStringLiteral("CD34"));
        QCOMPARE(row.branding, QStringLiteral("XZ"));
        QCOMPARE(row.electronicTag, QStringLiteral("982000abc"));
        QCOMPARE(row.currentPaddockId, std::optional(QStringLiteral("pF1")));
        QCOMPARE(row.paddockName, std::optional(QStringLiteral("Piquete 1")));
        QCOMPARE(row.moduleId, std::optional(QStringLiteral("mF")));
        QCOMPARE(row.moduleName, std::optional(QStringLiteral("Módulo F")));
        // The animal gives no position, so it takes the mean of the polygon's four listed points:
        // longitude (-50-49-50-50)/4 = -49.75, latitude (-20-20-19-20)/4 = -19.75.
        QCOMPARE(position(row.mapLat, row.mapLng), QStringLiteral("-19.75000,-49.75000"));
        QCOMPARE(row.updatedAt, std::optional(kNow));
        QCOMPARE(row.createdAt, std::optional(kNow));
        QVERIFY(row.dirty);
        // Zero counts as a price given, and a price without a currency gets BRL. The pricing unit
        // has no such default and stays empty.
        QCOMPARE(row.purchasePrice, std::optional(0.0));
        QCOMPARE(row.purchaseCurrency, QStringLiteral("BRL"));
        QCOMPARE(row.purchasePricingUnit, QString());
        QCOMPARE(row.sireId, std::optional(QStringLiteral("sire-1")));
        // The empty dam is stored as an empty text, not as absent, although the payload below has
        // no "dam" key.
        QCOMPARE(row.damId, std::optional(QString()));
        QCOMPARE(row.photoUrl, std::nullopt);
        QCOMPARE(row.localPhotoPath, std::nullopt);
        QCOMPARE(row.mapLotId, std::nullopt);
        QVERIFY(!row.mapLotLocked);
        // Creating an animal directly in a paddock does not set the time it entered there.
        QCOMPARE(row.paddockEnteredAt, std::nullopt);

        const QList<SyncQueueRow> entries = m_db->pendingQueue();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(summary(entries.first()), QStringLiteral("cattle create ") + row.id + QStringLiteral(" F"));
        // Compared as text, so the order of the keys and the form of the numbers count too: 0.0,
        // not 0.
        QCOMPARE(entries.first().clientUpdatedAt, kNow);
        // The uid is never sent; a price of 0 is a price; an empty dam is left out.
        QCOMPARE(entries.first().payloadJson,
                 QStringLiteral(R"({"id":"%1","farm":"F","sex":"F","name":"Mimosa","electronic_tag":"982000abc",)"
                                R"("visual_tag_left":"AB12","visual_tag_right":"CD34","tattoo":"T1","branding":"XZ",)"
                                R"("category":"novilha","breed":"nelore","birth_date":"2023-01-15","status":"active",)"
                                R"("current_weight_kg":312.5,"notes":"","current_paddock":"pF1","sire":"sire-1",)"
                                R"("purchase_price":0.0,"purchase_currency":"BRL"})")
                     .arg(row.id));
    }

    void createLocalOptionalKeys_data()
    {
        QTest::addColumn<std::optional<double>>("price");
        QTest::addColumn<std::optional<QString>>("birthDate");
        // The currency expected in the stored row. No case sets one, so it shows the default,
        // which is filled in only when there is a price.
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QStringList>("optionalKeys");
        QTest::newRow("price given") << std::optional(1500.5) << std::optional(QStringLiteral("2023-01-15"))
                                     << QStringLiteral("BRL")
                                     << QStringList{"birth_date", "purchase_price", "purchase_currency"};
        QTest::newRow("no price") << std::optional<double>() << std::optional(QStringLiteral("2023-01-15"))
                                  << QString() << QStringList{"birth_date"};
        // The row keeps the empty text, as createLocalOptionalKeys() checks, but the key is left
        // out of the payload just as for an absent date.
        QTest::newRow("empty birth date") << std::optional<double>() << std::optional(QString()) << QString()
                                          << QStringList{};
        QTest::newRow("no birth date") << std::optional<double>() << std::optional<QString>() << QString()
                                       << QStringList{};
    }

    void createLocalOptionalKeys()
    {
        QFETCH(std::optional<double>, price);
        QFETCH(std::optional<QString>, birthDate);
        QFETCH(QString, currency);
        QFETCH(QStringList, optionalKeys);
        NewCattle animal = mimosa();
        animal.purchasePrice = price;
        animal.birthDate = birthDate;
        // Paddock, sire and weight are optional keys too. Taking them away leaves the birth date
        // and the purchase as the only keys that vary between the rows.
        animal.currentPaddockId.reset();
        animal.sireId.reset();
        animal.currentWeightKg.reset();
        const CattleRow row = test::runTask(m_repo->createLocal(animal));
        QCOMPARE(row.purchaseCurrency, currency);
        QCOMPARE(row.birthDate, birthDate);

        // Built in payload order, since the lists are compared item by item: the birth date
        // belongs between breed and status, the purchase keys at the very end. "notes" is expected
        // even though it is empty.
        QStringList expected{"id",       "farm",     "sex",   "name",  "electronic_tag", "visual_tag_left",
                             "visual_tag_right", "tattoo", "branding", "category", "breed"};
        if (optionalKeys.contains("birth_date"))
            expected << "birth_date";
        expected << "status" << "notes";
        if (optionalKeys.contains("purchase_price"))
            expected << "purchase_price" << "purchase_currency";
        QCOMPARE(keysOf(m_db->pendingQueue().first().payloadJson), expected);
    }

    void createLocalTakesThePaddocksPlace_data()
    {
        QTest::addColumn<std::optional<QString>>("paddock");
        QTest::addColumn<QString>("expected"); // paddock id | name | module | position
        QTest::newRow("polygon") << std::optional(QStringLiteral("pF1")) << "pF1|Piquete 1|mF|-19.75000,-49.75000";
        QTest::newRow("multipolygon") << std::optional(QStringLiteral("pF3")) << "pF3|Piquete 3|mF|-21.75000,-51.75000";
        QTest::newRow("no polygon") << std::optional(QStringLiteral("pF2")) << "pF2|Piquete 2|mF|-";
        // Geometry that cannot be parsed does not make the creation fail: name and module are
        // still taken, and only the position is missing.
        QTest::newRow("unreadable polygon") << std::optional(QStringLiteral("pBad")) << "pBad|Piquete torto|mF|-";
        // An inactive paddock is accepted here, whereas a bulk update refuses it as a destination.
        QTest::newRow("inactive paddock") << std::optional(QStringLiteral("pOff")) << "pOff|Piquete antigo|mF|-19.75000,-49.75000";
        // The id is kept even though no such paddock is stored; name, module and position then
        // stay absent.
        QTest::newRow("unknown paddock") << std::optional(QStringLiteral("nope")) << "nope|-|-|-";
        // An empty id is stored as an empty text, hence the nothing before the first bar; the next
        // case, with no id at all, gives "-" there.
        QTest::newRow("empty id") << std::optional(QString()) << "|-|-|-";
        QTest::newRow("none") << std::optional<QString>() << "-|-|-|-";
    }

    void createLocalTakesThePaddocksPlace()
    {
        QFETCH(std::optional<QString>, paddock);
        QFETCH(QString, expected);
        NewCattle animal = mimosa();
        animal.currentPaddockId = paddock;
        const CattleRow row = test::runTask(m_repo->createLocal(animal));
        QCOMPARE(QStringList({text(row.currentPaddockId), text(row.paddockName), text(row.moduleId),
                              position(row.mapLat, row.mapLng)})
                     .join(QLatin1Char('|')),
                 expected);
        const Json payload = parsed(m_db->pendingQueue().first());
        // The key follows the id given, not whether the paddock was found: "nope" is sent, an
        // empty or absent id is not.
        QCOMPARE(payload.contains("current_paddock"), paddock && !paddock->isEmpty());
    }

    // --- updateLocal and excludeLocal ----------------------------------------

    void updateLocalQueuesAnUpdate()
    {
        // The animal stands at -20, -50, away from the mean of pF1 at -19.75, -49.75, so a
        // needless re-centring would not go unnoticed.
        addAnimal("a1", "F", "active", QStringLiteral("pF1"), -20.0, -50.0);
        CattleChanges changes;
        changes.name = QStringLiteral("Nova");
        changes.visualTagLeft = QStringLiteral("zz9");
        changes.currentWeightKg = std::optional(400.0);
        // An empty optional assigned to a field means "named and cleared"; a field that is never
        // assigned means "not named". The first goes out as null, the second is not sent.
        changes.purchaseCurrency = std::optional<QString>();
        const CattleRow row = test::runTask(m_repo->updateLocal(stored("a1"), changes));

        QCOMPARE(row, stored("a1"));
        QCOMPARE(row.name, QStringLiteral("Nova"));
        QCOMPARE(row.visualTagLeft, QStringLiteral("ZZ9"));
        QCOMPARE(row.currentWeightKg, std::optional(400.0));
        QCOMPARE(row.purchaseCurrency, QString()); // none becomes the empty text
        // Only the time of the change moves. createdAt keeps the value that addAnimal() wrote.
        QCOMPARE(row.updatedAt, std::optional(kNow));
        QCOMPARE(row.createdAt, std::optional(kEarlier));
        QVERIFY(row.dirty);
        // A parent the edit does not name stays in the row and is also missing from the payload
        // checked below.
        QCOMPARE(row.sireId, std::optional(QStringLiteral("sire-a1")));

        const QList<SyncQueueRow> entries = m_db->pendingQueue();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(summary(entries.first()), QStringLiteral("cattle update a1 F"));
        QCOMPARE(entries.first().clientUpdatedAt, kNow);
        // The fields changed alone, the cleared one as null: the others may
        // have changed on the server since.
        QCOMPARE(entries.first().payloadJson,
                 QStringLiteral(R"({"id":"a1","farm":"F","name":"Nova","visual_tag_left":"ZZ9",)"
                                R"("current_weight_kg":400.0,"purchase_currency":null})"));
    }

    // The form gives every field as it showed it: only what the user changed
    // is queued, a field emptied as null; an edit that changes nothing queues
    // nothing. Edits waiting one after another go out as one update, the
    // later winning per field, unless another change of the animal waits
    // between them.
    void updateLocalQueuesWhatTheUserChanged_data()
    {
        QTest::addColumn<QStringList>("edits");   // "field=value" each, one edit per item, "," between fields
        QTest::addColumn<bool>("somethingBetween"); // a lot update of the animal queued after the first edit
        QTest::addColumn<QStringList>("queued");  // the payloads left in the queue, in order

        // The empty item yields no field assignments, so the form is handed back exactly as it was
        // filled.
        QTest::newRow("nothing changed") << QStringList{""} << false << QStringList{};
        // "l1" is no change because tags are put in capitals before they are compared with the
        // stored "L1". The weight is compared as a number.
        QTest::newRow("the same values typed again")
            << QStringList{"name=Animal a1,weight=410.5,tag=l1"} << false << QStringList{};
        // Keys come out in the payload's own order, not in the order of the edits: the weight is
        // cleared first here but follows the birth date. The pregnancy status is given as an empty
        // text and still goes out as null.
        QTest::newRow("cleared ones are null")
            << QStringList{"weight=,paddock=,birth=,pregnancy=,sire=,acquired=,price="} << false
            << QStringList{R"({"id":"a1","farm":"F","birth_date":null,"pregnancy_status":null,"current_weight_kg":null,)"
                           R"("current_paddock":null,"sire":null,"acquisition_date":null,"purchase_price":null})"};
        // Name, unlike the fields of the previous case, has no cleared state: an empty text is
        // sent as "" and not as null.
        QTest::newRow("a text emptied is empty")
            << QStringList{"name="} << false << QStringList{R"({"id":"a1","farm":"F","name":""})"};
        QTest::newRow("another farm") << QStringList{"farm=G"} << false << QStringList{R"({"id":"a1","farm":"G"})"};
        // Weight null from the first edit is overridden by 401 from the second, while the name,
        // which the second edit leaves as it was, survives from the first.
        QTest::newRow("two edits join")
            << QStringList{"name=Nova,weight=", "weight=401,notes=brava"} << false
            << QStringList{R"({"id":"a1","farm":"F","name":"Nova","current_weight_kg":401.0,"notes":"brava"})"};
        QTest::newRow("three edits join, the last name wins")
            << QStringList{"name=Nova", "notes=brava", "name=Novíssima"} << false
            << QStringList{R"({"id":"a1","farm":"F","name":"Novíssima","notes":"brava"})"};
        // The lot update names a1, so the second edit may not be pulled ahead of it into the first
        // entry; the three entries stay in the order in which they were made.
        QTest::newRow("a change between keeps them apart")
            << QStringList{"name=Nova", "notes=brava"} << true
            << QStringList{R"({"id":"a1","farm":"F","name":"Nova"})", R"({"cattle_ids":["a1"]})",
                           R"({"id":"a1","farm":"F","notes":"brava"})"};
    }

    void updateLocalQueuesWhatTheUserChanged()
    {
        QFETCH(QStringList, edits);
        QFETCH(bool, somethingBetween);
        QFETCH(QStringList, queued);
        addAnimal("a1", "F", "active", QStringLiteral("pF1"), -20.0, -50.0);
        for (const QString &edit : edits) {
            // Read again for each edit, so the second form shows what the first one saved.
            // Starting from the original row would make the first edit look undone.
            const CattleRow shown = stored("a1");
            CattleChanges changes = test::asTheFormGives(shown);
            for (const QString &field : edit.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString name = field.section(QLatin1Char('='), 0, 0);
                const QString value = field.section(QLatin1Char('='), 1);
                // An empty value means cleared for the fields that can be absent, and is passed on
                // as an empty text for name, notes, tag, farm and pregnancy. The variable hides
                // the text() helper inside the loop.
                const std::optional<QString> text = value.isEmpty() ? std::nullopt : std::optional(value);
                const std::optional<double> number = value.isEmpty() ? std::nullopt : std::optional(value.toDouble());
                // A field name the chain does not know fails the test, so a mistyped data row
                // cannot pass as an edit without changes.
                if (name == "name")
                    changes.name = value;
                else if (name == "notes")
                    changes.notes = value;
                else if (name == "tag")
                    changes.visualTagLeft = value;
                else if (name == "farm")
                    changes.farm = value;
                else if (name == "weight")
                    changes.currentWeightKg = number;
                else if (name == "paddock")
                    changes.currentPaddock = text;
                else if (name == "birth")
                    changes.birthDate = text;
                else if (name == "pregnancy")
                    changes.pregnancyStatus = value;
                else if (name == "sire")
                    changes.sire = text;
                else if (name == "acquired")
                    changes.acquisitionDate = text;
                else if (name == "price")
                    changes.purchasePrice = number;
                else
                    QFAIL(qPrintable(name));
            }
            test::runTask(m_repo->updateLocal(shown, changes));
            // Compared by address, so that a later edit with the same text is not taken for the
            // first. The entry imitates a lot update that names a1 in its payload.
            if (somethingBetween && &edit == &edits.first())
                m_db->enqueue(kNow, queue::entity::kBulkUpdate, QStringLiteral("u1"), QStringLiteral("F"),
                              queue::op::kCreate, Json{{"cattle_ids", Json::array({"a1"})}});
        }
        QStringList payloads;
        for (const SyncQueueRow &entry : m_db->pendingQueue())
            payloads << entry.payloadJson;
        QCOMPARE(payloads, queued);
        // An edit that changes nothing must not mark the row dirty either, as there would be no
        // queue entry behind the mark.
        QCOMPARE(stored("a1").dirty, !queued.isEmpty());
    }

    void updateLocalSendsParentsOnlyWhenNamed_data()
    {
        QTest::addColumn<CattleChanges>("changes");
        QTest::addColumn<QString>("sire"); // in the payload, "-" for absent
        QTest::addColumn<QString>("dam");
        QTest::addColumn<QString>("storedSire");
        // Names something other than the parents: an edit without any change would queue nothing,
        // and the test reads the first entry of the queue.
        CattleChanges none;
        none.notes = QStringLiteral("x");
        CattleChanges sire;
        sire.sire = std::optional(QStringLiteral("sire-new"));
        CattleChanges cleared;
        cleared.sire = std::optional<QString>();
        // An empty sire and a cleared one are both sent as null, but the row keeps them apart:
        // empty text for the one, absent for the other.
        CattleChanges empty;
        empty.sire = std::optional(QString());
        empty.dam = std::optional(QStringLiteral("dam-new"));
        QTest::newRow("not named") << none << "-" << "-" << "sire-a1";
        QTest::newRow("sire given") << sire << "sire-new" << "-" << "sire-new";
        QTest::newRow("sire cleared") << cleared << "null" << "-" << "-";
        QTest::newRow("sire empty, dam given") << empty << "null" << "dam-new" << "";
    }

    void updateLocalSendsParentsOnlyWhenNamed()
    {
        QFETCH(CattleChanges, changes);
        QFETCH(QString, sire);
        QFETCH(QString, dam);
        QFETCH(QString, storedSire);
        addAnimal("a1", "F", "active", QStringLiteral("pF1"), -20.0, -50.0);
        const CattleRow row = test::runTask(m_repo->updateLocal(stored("a1"), changes));
        QCOMPARE(text(row.sireId), storedSire);
        const Json payload = parsed(m_db->pendingQueue().first());
        QCOMPARE(member(payload, "sire"), sire);
        QCOMPARE(member(payload, "dam"), dam);
    }

    // What naming a paddock does to the copies kept in the row and to the map point. The animal
    // starts in pF1 at -20, -50.
    void updateLocalPaddockRule_data()
    {
        QTest::addColumn<CattleChanges>("changes");
        QTest::addColumn<QString>("expected"); // paddock id | name | module | position
        CattleChanges absent;
        absent.name = QStringLiteral("Nova");
        // Assigns the optional itself, so passing std::nullopt gives a change that names the
        // paddock and clears it, not one that leaves it out.
        auto paddock = [](const std::optional<QString> &id) {
            CattleChanges changes;
            changes.currentPaddock = id;
            return changes;
        };
        QTest::newRow("not named") << absent << "pF1|Piquete 1|mF|-20.00000,-50.00000";
        // Naming the paddock the animal is already in is enough to put it back at the paddock's
        // centre.
        QTest::newRow("same paddock re-centres") << paddock(QStringLiteral("pF1")) << "pF1|Piquete 1|mF|-19.75000,-49.75000";
        // A known paddock without geometry removes the map point. A bulk update into the same
        // paddock keeps it instead.
        QTest::newRow("paddock without polygon") << paddock(QStringLiteral("pF2")) << "pF2|Piquete 2|mF|-";
        QTest::newRow("paddock of another farm") << paddock(QStringLiteral("pG1")) << "pG1|Piquete G|mG|-9.75000,-54.75000";
        // The new id is stored, but with no paddock to read from, the name, module and point stay
        // those of pF1.
        QTest::newRow("unknown paddock") << paddock(QStringLiteral("nope")) << "nope|Piquete 1|mF|-20.00000,-50.00000";
        // Clearing removes id, name and module together and leaves the animal where it stands on
        // the map. An empty text counts as cleared as well.
        QTest::newRow("cleared") << paddock(std::nullopt) << "-|-|-|-20.00000,-50.00000";
        QTest::newRow("cleared by empty text") << paddock(QString()) << "-|-|-|-20.00000,-50.00000";
    }

    void updateLocalPaddockRule()
    {
        QFETCH(CattleChanges, changes);
        QFETCH(QString, expected);
        addAnimal("a1", "F", "active", QStringLiteral("pF1"), -20.0, -50.0);
        const CattleRow before = stored("a1");
        const CattleRow row = test::runTask(m_repo->updateLocal(before, changes));
        QCOMPARE(QStringList({text(row.currentPaddockId), text(row.paddockName), text(row.moduleId),
                              position(row.mapLat, row.mapLng)})
                     .join(QLatin1Char('|')),
                 expected);
        // Lot, lock, entry time, photo and sale columns are never part of an edit.
        QCOMPARE(row.mapLotId, before.mapLotId);
        QCOMPARE(row.mapLotLocked, true);
        QCOMPARE(row.paddockEnteredAt, std::optional(kEntered));
        QCOMPARE(row.photoUrl, before.photoUrl);
        QCOMPARE(row.salePrice, before.salePrice);
    }

    void excludeLocalKeepsThePlaceAndSendsNoParents()
    {
        addAnimal("a1", "F", "active", QStringLiteral("pF1"), -20.0, -50.0);
        test::runTask(m_repo->excludeLocal(stored("a1")));
        const CattleRow row = stored("a1");
        QCOMPARE(row.status, QStringLiteral("excluded"));
        // Excluding a single animal keeps its paddock, module and map point; the bulk update to
        // the same status empties the paddock.
        QCOMPARE(stateOf(row), QStringLiteral("a1|F|excluded|AB|nelore|pF1|Piquete 1|mF|-20.00000,-50.00000"));
        QCOMPARE(row.sireId, std::optional(QStringLiteral("sire-a1")));
        const QList<SyncQueueRow> entries = m_db->pendingQueue();
        QCOMPARE(entries.size(), 1);
        // Exclusion is no operation of its own in the queue: it travels as an ordinary update that
        // carries the new status.
        QCOMPARE(summary(entries.first()), QStringLiteral("cattle update a1 F"));
        const Json payload = parsed(entries.first());
        QCOMPARE(member(payload, "status"), QStringLiteral("excluded"));
        QVERIFY(!payload.contains("sire"));
        QVERIFY(!payload.contains("dam"));
    }

    // --- the create still waiting to be sent ---------------------------------

    void pendingCreateIsReplaced_data()
    {
        // As long as the creation waits in the queue, a later edit or exclusion becomes part of
        // it, so the queue holds one create for the animal instead of a create followed by an
        // update.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("sire"); // in the new create, "-" for absent
        QTest::addColumn<QString>("dam");
        QTest::addColumn<QString>("status");
        QTest::newRow("edit without parents keeps them") << "name" << "sire-1" << "dam-1" << "active";
        QTest::newRow("edit naming a sire") << "sire" << "sire-9" << "dam-1" << "active";
        // In a create a cleared sire is simply left out. An update sends null instead, because
        // there the server may hold an older value.
        QTest::newRow("edit clearing the sire") << "clear sire" << "-" << "dam-1" << "active";
        QTest::newRow("exclusion keeps them") << "exclude" << "sire-1" << "dam-1" << "excluded";
    }

    void pendingCreateIsReplaced()
    {
        QFETCH(QString, edit);
        QFETCH(QString, sire);
        QFETCH(QString, dam);
        QFETCH(QString, status);
        NewCattle animal = mimosa();
        // mimosa() has an empty dam, which is never sent; a real one is needed to see whether it
        // survives the replacement.
        animal.damId = QStringLiteral("dam-1");
        const CattleRow created = test::runTask(m_repo->createLocal(animal));
        // Another animal's entry after it: the new create goes to the end.
        m_db->enqueue(kNow, queue::entity::kCattle, QStringLiteral("other"), QStringLiteral("F"), queue::op::kUpdate,
                      Json::object());
        // Moves the clock so that the stamp checked below can only come from the edit, not from
        // the original creation.
        m_fixture->clock().advanceSecs(60);

        CattleChanges changes;
        if (edit == "name")
            changes.name = QStringLiteral("Nova");
        else if (edit == "sire")
            changes.sire = std::optional(QStringLiteral("sire-9"));
        else if (edit == "clear sire")
            changes.sire = std::optional<QString>();
        if (edit == "exclude")
            test::runTask(m_repo->excludeLocal(created));
        else
            test::runTask(m_repo->updateLocal(created, changes));

        const QList<SyncQueueRow> entries = m_db->pendingQueue();
        // Two entries, not three: the old create is gone and no separate update was added.
        QCOMPARE(entries.size(), 2);
        QCOMPARE(summary(entries.at(0)), QStringLiteral("cattle update other F"));
        QCOMPARE(summary(entries.at(1)), QStringLiteral("cattle create ") + created.id + QStringLiteral(" F"));
        QCOMPARE(entries.at(1).clientUpdatedAt, kNow.addSecs(60));
        const Json payload = parsed(entries.at(1));
        QCOMPARE(member(payload, "sire"), sire);
        QCOMPARE(member(payload, "dam"), dam);
        QCOMPARE(member(payload, "status"), status);
        QCOMPARE(member(payload, "name"),
                 edit == "name" ? QStringLiteral("Nova") : QStringLiteral("Mimosa"));
        // Still the creation's own keys, with the edit's purchase keys.
        QCOMPARE(payload["purchase_price"].get<double>(), 0.0);
        QCOMPARE(member(payload, "purchase_currency"), QStringLiteral("BRL"));
    }

    // A change of another kind queued after an animal's creation (a move, a
    // lot update or lock, a photo, a weighing) keeps the create where it
    // stands: moved behind it, the create would reach the server after a
    // change the server refuses for an animal it does not know yet, for good.
    // A later edit, by hand or in bulk, is written into the create there. A
    // create that went out without an answer is never rewritten: the edit
    // queues after it. Another animal's change changes nothing.
    void aCreateWithAnotherChangeAfterItIsRewrittenWhereItStands_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<bool>("ofThisAnimal");
        QTest::addColumn<bool>("bulk");
        QTest::addColumn<bool>("unanswered"); // the create went out once, without an answer
        // Four kinds of change times two kinds of edit give eight rows, each with the change
        // naming this animal and a create that has not gone out yet.
        for (const char *entity : {"bulk_move", "bulk_update", "map_lot_lock", "photo_upload"}) {
            for (const bool bulk : {false, true}) {
                QTest::addRow("%s, then %s", entity, bulk ? "a bulk update" : "an edit")
                    << QString::fromLatin1(entity) << true << bulk << false;
            }
        }
        QTest::newRow("another animal's move, then an edit") << "bulk_move" << false << false << false;
        QTest::newRow("another animal's move, then a bulk update") << "bulk_move" << false << true << false;
        QTest::newRow("sent without an answer, a move, then an edit") << "bulk_move" << true << false << true;
        QTest::newRow("sent without an answer, a move, then a bulk update") << "bulk_move" << true << true << true;
    }

    void aCreateWithAnotherChangeAfterItIsRewrittenWhereItStands()
    {
        QFETCH(QString, entity);
        QFETCH(bool, ofThisAnimal);
        QFETCH(bool, bulk);
        QFETCH(bool, unanswered);
        const CattleRow created = test::runTask(m_repo->createLocal(mimosa()));
        // Counting an attempt marks the create as sent once. The server may already have it, so
        // its content must stay as it went out.
        if (unanswered)
            m_db->countQueueAttempt(m_db->pendingQueue().first().id);
        const QString named = ofThisAnimal ? created.id : QStringLiteral("other");
        Json payload = Json::object();
        // A photo names its animal both as the entry's entity id and as cattle_id. The other kinds
        // have an empty entity id here and name their animals only in the cattle_ids list, so the
        // search for later changes has to look inside payloads.
        if (entity == QLatin1String("photo_upload"))
            payload["cattle_id"] = named.toStdString();
        else
            payload["cattle_ids"] = Json::array({named.toStdString()});
        m_db->enqueue(kNow, entity, entity == QLatin1String("photo_upload") ? named : QString(), QStringLiteral("F"),
                      queue::op::kCreate, payload);
        // Entries queued so far carry kNow; what the edit queues from here on is a minute later.
        m_fixture->clock().advanceSecs(60);
        if (bulk) {
            BulkUpdate update;
            update.cattleIds = {created.id};
            update.category = QStringLiteral("vaca");
            test::runTask(m_repo->bulkUpdateLocal(update));
        } else {
            CattleChanges changes;
            changes.name = QStringLiteral("Nova");
            test::runTask(m_repo->updateLocal(created, changes));
        }
        QStringList order;
        for (const SyncQueueRow &entry : m_db->pendingQueue())
            order << entry.entity + QLatin1Char(' ') + entry.op;
        const QString other = entity + QStringLiteral(" create");
        const QString lot = QStringLiteral("bulk_update create");
        if (!ofThisAnimal) {
            // Queued anew, as before: the create carries the edit.
            QCOMPARE(order, bulk ? (QStringList{other, "cattle create", lot}) : (QStringList{other, "cattle create"}));
        } else if (unanswered) {
            // With an unanswered create, the single edit follows the move as an update of its own.
            QCOMPARE(order, bulk ? (QStringList{"cattle create", other, lot})
                                 : (QStringList{"cattle create", other, "cattle update"}));
        } else {
            // For a bulk update the order is the same as with an unanswered create. Whether the
            // create was rewritten shows only in its category, checked below.
            QCOMPARE(order, bulk ? (QStringList{"cattle create", other, lot}) : (QStringList{"cattle create", other}));
        }
        // The create is still first when the change in between concerns this animal; otherwise it
        // was queued anew and stands behind the other animal's entry.
        const SyncQueueRow create = m_db->pendingQueue().at(ofThisAnimal ? 0 : 1);
        const Json sent = parsed(create);
        // The name changes only through the single edit and the category only through the bulk
        // update, and neither reaches a create that already went out.
        QCOMPARE(member(sent, "name"), unanswered || bulk ? QStringLiteral("Mimosa") : QStringLiteral("Nova"));
        QCOMPARE(member(sent, "category"), !unanswered && bulk ? QStringLiteral("vaca") : QStringLiteral("novilha"));
        // The attempt counted before stays on the entry, since a sent create is not replaced by a
        // fresh one.
        QCOMPARE(create.retries, unanswered ? 1 : 0);
    }

    void pendingCreateOfTheFarmOrOfNoFarmOnly_data()
    {
        // The edit saves the animal under newFarm. A waiting create is taken over if it was queued
        // for that farm or for none; under another farm it stays as it is, and the edit follows as
        // an update under the new farm.
        QTest::addColumn<std::optional<QString>>("queuedFarm");
        QTest::addColumn<QString>("newFarm");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("queued without farm")
            << std::optional<QString>() << "F" << QStringList{"cattle create a1 F"};
        QTest::newRow("queued under the new farm")
            << std::optional(QStringLiteral("G")) << "G" << QStringList{"cattle create a1 G"};
        QTest::newRow("queued under the old farm")
            << std::optional(QStringLiteral("F")) << "G" << QStringList{"cattle create a1 F", "cattle update a1 G"};
    }

    void pendingCreateOfTheFarmOrOfNoFarmOnly()
    {
        QFETCH(std::optional<QString>, queuedFarm);
        QFETCH(QString, newFarm);
        QFETCH(QStringList, expected);
        // The row and its create are written directly instead of through createLocal(), so that
        // the farm on the queue entry can be chosen freely, including none.
        addAnimal("a1", "F", "active", std::nullopt, std::nullopt, std::nullopt);
        m_db->enqueue(kEarlier, queue::entity::kCattle, QStringLiteral("a1"), queuedFarm, queue::op::kCreate,
                      Json::object());
        CattleChanges changes;
        changes.farm = newFarm;
        changes.name = QStringLiteral("Nova");
        test::runTask(m_repo->updateLocal(stored("a1"), changes));
        QCOMPARE(queueSummary(), expected);
    }

    // --- every write is whole or not at all ----------------------------------

    void aWriteThatFailsLeavesNothing_data()
    {
        QTest::addColumn<bool>("create");
        QTest::newRow("create") << true;
        QTest::newRow("update") << false;
    }

    void aWriteThatFailsLeavesNothing()
    {
        QFETCH(bool, create);
        addAnimal("a1", "F", "active", QStringLiteral("pF1"), -20.0, -50.0);
        const QStringList before = allStates();
        const CattleRow a1 = stored("a1");
        // The row is written first; the queue refuses the payload's number.
        const double infinite = std::numeric_limits<double>::infinity();
        QString failure;
        if (create) {
            NewCattle animal = mimosa();
            // JSON has no way to write infinity, so the row itself can be stored but its payload
            // cannot be queued. Only a transaction around both steps leaves nothing behind.
            animal.currentWeightKg = infinite;
            failure = test::failureOf(m_repo->createLocal(animal));
        } else {
            CattleChanges changes;
            changes.name = QStringLiteral("Nova");
            changes.currentWeightKg = std::optional(infinite);
            failure = test::failureOf(m_repo->updateLocal(a1, changes));
        }
        QVERIFY(!failure.isEmpty());
        // allStates() would show an extra animal but not a changed name or weight, so the whole
        // row of a1 is compared as well.
        QCOMPARE(allStates(), before);
        QCOMPARE(stored("a1"), a1);
        QVERIFY(m_db->pendingQueue().isEmpty());
    }

    void writesWaitForTheWriteLock()
    {
        // Kept in an optional so that the lock can be given back at a chosen moment with reset().
        std::optional<AsyncMutex::Guard> held;
        // The lock is taken inside a coroutine, since writeLock() has to be awaited. The lambda
        // captures nothing, and the two references stay valid because runTask() waits until it is
        // done.
        auto take = [](AppDatabase &database, std::optional<AsyncMutex::Guard> &guard) -> QCoro::Task<> {
            AsyncMutex::Guard taken = co_await database.writeLock();
            guard.emplace(std::move(taken));
        };
        test::runTask(take(*m_db, held));
        // Started but deliberately not run to its end: waiting for it while the lock is held here
        // would never return.
        QCoro::Task<CattleRow> creating = m_repo->createLocal(mimosa());
        // Lets pending events run, so that a creation which did not wait for the lock would have
        // its chance to write before the checks.
        QCoreApplication::processEvents();
        QCOMPARE(m_db->count<Cattle>(Cattle::id), 0);
        QVERIFY(m_db->pendingQueue().isEmpty());
        held.reset();
        // With the lock free again, the creation that was held up completes; it was delayed, not
        // refused.
        const CattleRow row = test::runTask(std::move(creating));
        QCOMPARE(stored(row.id), row);
        QCOMPARE(m_db->pendingQueue().size(), 1);
    }

    // --- bulkUpdateLocal -------------------------------------------------------

    void bulkUpdate_data()
    {
        QTest::addColumn<BulkUpdate>("update");
        QTest::addColumn<QString>("error");
        // The four counts, as the cases show: animals found, animals put into a different paddock,
        // animals that changed farm, and new map lots. Leaving a paddock without a destination is
        // not counted as a move.
        QTest::addColumn<BulkUpdateResult>("result");
        QTest::addColumn<QStringList>("changed"); // states of the changed animals after
        QTest::addColumn<QString>("payload");     // "" when nothing is queued
        QTest::addColumn<QString>("entryFarm");

        auto make = [](QStringList ids) {
            BulkUpdate update;
            update.cattleIds = std::move(ids);
            return update;
        };
        const QStringList none;

        // a3 is sold, so it is found and listed in the payload but stays in its paddock: two
        // animals, one move, one transfer.
        BulkUpdate transfer = make({"a1", "a3"});
        transfer.farmId = QStringLiteral("G");
        transfer.paddockId = QStringLiteral("pG1");
        QTest::newRow("transfer into a paddock of the farm")
            << transfer << QString() << BulkUpdateResult{2, 1, 1, 0}
            << QStringList{"a1|G|active|AB|nelore|pG1|Piquete G|mG|-9.75000,-54.75000"}
            << R"({"cattle_ids":["a1","a3"],"farm_id":"G","paddock_id":"pG1"})" << "G";

        // Since pF2 belongs to farm F and the destination is G, a1 changes farm and ends up
        // without paddock or map point. The payload carries the paddock id as it was given.
        BulkUpdate transferElsewhere = make({"a1"});
        transferElsewhere.farmId = QStringLiteral("G");
        transferElsewhere.paddockId = QStringLiteral("pF2");
        QTest::newRow("transfer with a paddock of another farm")
            << transferElsewhere << QString() << BulkUpdateResult{1, 0, 1, 0}
            << QStringList{"a1|G|active|AB|nelore|-|-|-|-"}
            << R"({"cattle_ids":["a1"],"farm_id":"G","paddock_id":"pF2"})" << "G";

        // An animal that becomes sold in the same update stays on its farm and in its paddock. The
        // payload and the queue entry still name farm G.
        BulkUpdate sold = make({"a1"});
        sold.status = QStringLiteral("sold");
        sold.farmId = QStringLiteral("G");
        QTest::newRow("sold with a farm is not transferred")
            << sold << QString() << BulkUpdateResult{1, 0, 0, 0}
            << QStringList{"a1|F|sold|AB|nelore|pF1|Piquete 1|mF|-20.00000,-50.00000"}
            << R"({"cattle_ids":["a1"],"farm_id":"G","status":"sold"})" << "G";

        // The farm is taken from the paddock and added to the payload. a1 is already in pF1, so it
        // is re-centred without counting as moved; a4 comes from farm G and counts as both moved
        // and transferred; a3 is sold and stays where it is.
        BulkUpdate paddockOnly = make({"a1", "a4", "a3"});
        paddockOnly.paddockId = QStringLiteral("pF1");
        QTest::newRow("paddock without farm moves, transfers and re-centres")
            << paddockOnly << QString() << BulkUpdateResult{3, 1, 1, 0}
            << QStringList{"a1|F|active|AB|nelore|pF1|Piquete 1|mF|-19.75000,-49.75000",
                           "a4|F|active|AB|nelore|pF1|Piquete 1|mF|-19.75000,-49.75000"}
            << R"({"cattle_ids":["a1","a4","a3"],"farm_id":"F","paddock_id":"pF1"})" << "F";

        // a1 keeps its old point and a2, which had none, still has none; nothing is invented for a
        // paddock without geometry.
        BulkUpdate noPosition = make({"a1", "a2"});
        noPosition.paddockId = QStringLiteral("pF2");
        QTest::newRow("paddock without position keeps the map point")
            << noPosition << QString() << BulkUpdateResult{2, 2, 0, 0}
            << QStringList{"a1|F|active|AB|nelore|pF2|Piquete 2|mF|-20.00000,-50.00000",
                           "a2|F|active|AB|nelore|pF2|Piquete 2|mF|-"}
            << R"({"cattle_ids":["a1","a2"],"farm_id":"F","paddock_id":"pF2"})" << "F";

        // Nobody asks for the paddock to be cleared here: the status implies it, in the row as
        // well as in the payload's clear_paddock. With no farm in the update, the entry gets the
        // animal's own.
        BulkUpdate excluded = make({"a1"});
        excluded.status = QStringLiteral("excluded");
        QTest::newRow("excluded leaves the paddock")
            << excluded << QString() << BulkUpdateResult{1, 0, 0, 0}
            << QStringList{"a1|F|excluded|AB|nelore|-|-|-|-"}
            << R"({"cattle_ids":["a1"],"clear_paddock":true,"status":"excluded"})" << "F";

        // A destination cancels the request to clear, so clear_paddock is missing from the
        // payload.
        BulkUpdate clearInto = make({"a2"});
        clearInto.clearPaddock = true;
        clearInto.paddockId = QStringLiteral("pF1");
        QTest::newRow("clear with a destination: the destination wins")
            << clearInto << QString() << BulkUpdateResult{1, 1, 0, 0}
            << QStringList{"a2|F|active|AB|nelore|pF1|Piquete 1|mF|-19.75000,-49.75000"}
            << R"({"cattle_ids":["a2"],"farm_id":"F","paddock_id":"pF1"})" << "F";

        // The brand " xz " becomes "XZ", while the breed is taken as it is. A pregnancy status
        // that is set but empty counts as a change and is sent as "", unlike in a single edit,
        // where it goes out as null.
        BulkUpdate codes = make({"a2"});
        codes.branding = QStringLiteral(" xz ");
        codes.breed = QStringLiteral("angus");
        codes.pregnancyStatus = QString();
        QTest::newRow("brand trimmed and upper-cased, empty code sent")
            << codes << QString() << BulkUpdateResult{1, 0, 0, 0}
            << QStringList{"a2|F|active|XZ|angus|-|-|-|-"}
            << R"({"cattle_ids":["a2"],"breed":"angus","pregnancy_status":"","branding":"XZ"})" << "F";

        // Ids without a stored row are no error: the counts stay at zero and nothing is queued.
        BulkUpdate missing = make({"missing"});
        missing.status = QStringLiteral("sold");
        QTest::newRow("no stored animal") << missing << QString() << BulkUpdateResult{} << none << "" << "";

        BulkUpdate empty = make({});
        empty.status = QStringLiteral("sold");
        QTest::newRow("no animal selected") << empty << "Nenhum animal selecionado." << BulkUpdateResult{} << none
                                            << "" << "";

        // Blanks trimmed away leave no brand, so the update has no field to change and is refused
        // as if none had been given.
        BulkUpdate blank = make({"a1"});
        blank.branding = QStringLiteral("   ");
        QTest::newRow("blank brand only") << blank << "Selecione ao menos um campo para alterar."
                                          << BulkUpdateResult{} << none << "" << "";

        // An inactive paddock is refused with the same message as an unknown one, although its row
        // is stored.
        BulkUpdate inactive = make({"a1"});
        inactive.paddockId = QStringLiteral("pOff");
        QTest::newRow("inactive destination") << inactive << "Piquete de destino não encontrado localmente."
                                              << BulkUpdateResult{} << none << "" << "";

        BulkUpdate unknown = make({"a1"});
        unknown.paddockId = QStringLiteral("nope");
        QTest::newRow("unknown destination") << unknown << "Piquete de destino não encontrado localmente."
                                             << BulkUpdateResult{} << none << "" << "";

        // One animal without a paddock refuses the whole update: a1 could form a lot, but neither
        // its lot nor its breed is changed.
        BulkUpdate withoutPaddock = make({"a1", "a2"});
        withoutPaddock.breed = QStringLiteral("angus");
        withoutPaddock.newMapLot = true;
        QTest::newRow("new lots with an animal without paddock")
            << withoutPaddock
            << "A2 está sem piquete — defina o piquete antes de criar um lote no mapa." << BulkUpdateResult{}
            << none << "" << "";

        // The check looks at where the animal will be after the update. a1 is in pF1 now, but the
        // same update takes it out.
        BulkUpdate clearedFirst = make({"a1"});
        clearedFirst.clearPaddock = true;
        clearedFirst.newMapLot = true;
        QTest::newRow("new lots of animals taken out of their paddock")
            << clearedFirst
            << "A1 está sem piquete — defina o piquete antes de criar um lote no mapa." << BulkUpdateResult{}
            << none << "" << "";

        // A sold animal does not count for lots even though it has a paddock, and the breed given
        // alongside is not applied either.
        BulkUpdate noActive = make({"a3"});
        noActive.breed = QStringLiteral("angus");
        noActive.newMapLot = true;
        QTest::newRow("new lots without an active animal")
            << noActive << "Nenhum animal ativo com piquete para formar lote." << BulkUpdateResult{} << none << ""
            << "";

        // Asking for lots turns an unknown animal into a refusal; the same selection with only a
        // status passes quietly with zero counts.
        BulkUpdate noneStored = make({"missing"});
        noneStored.newMapLot = true;
        QTest::newRow("new lots without a stored animal")
            << noneStored << "Nenhum animal ativo com piquete para formar lote." << BulkUpdateResult{} << none << ""
            << "";
    }

    void bulkUpdate()
    {
        QFETCH(BulkUpdate, update);
        QFETCH(QString, error);
        QFETCH(BulkUpdateResult, result);
        QFETCH(QStringList, changed);
        QFETCH(QString, payload);
        QFETCH(QString, entryFarm);
        // One animal per situation: a1 in a paddock but off its centre, a2 without place or point,
        // a3 sold, a4 on the other farm.
        m_db->transaction([&] {
            addAnimal("a1", "F", "active", QStringLiteral("pF1"), -20.0, -50.0);
            addAnimal("a2", "F", "active", std::nullopt, std::nullopt, std::nullopt);
            addAnimal("a3", "F", "sold", QStringLiteral("pF1"), -19.75, -49.75);
            addAnimal("a4", "G", "active", QStringLiteral("pG1"), -9.75, -54.75);
        });
        const QStringList before = allStates();
        // Whole rows as well as their short forms: a refusal must not have touched a column that
        // stateOf() leaves out, such as the time stamp or the dirty mark.
        const QList<CattleRow> rowsBefore = m_db->select<Cattle>().orderBy({asc(Cattle::id)}).get();

        if (!error.isEmpty()) {
            QCOMPARE(test::failureOf(m_repo->bulkUpdateLocal(update)), error);
            QCOMPARE(m_db->select<Cattle>().orderBy({asc(Cattle::id)}).get(), rowsBefore);
            QVERIFY(m_db->pendingQueue().isEmpty());
            return;
        }
        QCOMPARE(test::runTask(m_repo->bulkUpdateLocal(update)), result);

        // The changed animals as listed, every other one as it was.
        QStringList expected = before;
        for (const QString &state : changed) {
            const QString id = state.section(QLatin1Char('|'), 0, 0);
            for (QString &line : expected) {
                // The bar belongs to the prefix, so that an id which merely starts with another,
                // such as a10 and a1, would not match.
                if (line.startsWith(id + QLatin1Char('|')))
                    line = state;
            }
        }
        QCOMPARE(allStates(), expected);

        const QList<SyncQueueRow> entries = m_db->pendingQueue();
        if (payload.isEmpty()) {
            QVERIFY(entries.isEmpty());
            return;
        }
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().entity, QStringLiteral("bulk_update"));
        QCOMPARE(entries.first().op, QStringLiteral("create"));
        // A bulk update concerns several animals, so its entry gets a random id of its own and the
        // animals are named only in the payload.
        QCOMPARE(QUuid(entries.first().entityId).version(), QUuid::Random);
        QCOMPARE(entries.first().farmId, std::optional(entryFarm));
        QCOMPARE(entries.first().clientUpdatedAt, kNow);
        QCOMPARE(entries.first().payloadJson, payload);
        // Rewritten rows are stamped and dirty; lot, lock, entry time, parents
        // and purchase stay.
        for (const QString &id : std::as_const(update.cattleIds)) {
            const std::optional<CattleRow> row = m_db->getCattle(id);
            if (!row)
                continue;
            // Also holds for an animal that was found but kept its place, such as the sold a3 in
            // the transfer.
            QCOMPARE(row->updatedAt, std::optional(kNow));
            QVERIFY(row->dirty);
            QCOMPARE(row->mapLotId, std::optional(QStringLiteral("old-lot")));
            QVERIFY(row->mapLotLocked);
            QCOMPARE(row->paddockEnteredAt, std::optional(kEntered));
            QCOMPARE(row->sireId, std::optional(QStringLiteral("sire-") + id));
            QCOMPARE(row->purchasePrice, std::optional(2500.0));
        }
    }

    void bulkNewMapLotsArePinnedBesideTheirAnimals()
    {
        m_db->transaction([&] {
            addAnimal("a1", "F", "active", QStringLiteral("pF1"), -20.0, -50.0);
            addAnimal("a2", "F", "active", QStringLiteral("pF1"), -20.2, -50.2);
            addAnimal("a3", "F", "active", QStringLiteral("pF3"), std::nullopt, std::nullopt);
            addAnimal("a4", "F", "active", QStringLiteral("pF2"), std::nullopt, std::nullopt);
            addAnimal("a5", "F", "sold", QStringLiteral("pF1"), -30.0, -60.0);
        });
        BulkUpdate update;
        // The order is mixed on purpose and a5 is sold: the lots must not depend on the
        // selection's order, and a5 must not pull the mean towards -30, -60.
        update.cattleIds = {"a3", "a1", "a5", "a4", "a2"};
        update.newMapLot = true;
        // Five animals found, nobody moved, and one lot for each of the three paddocks that hold
        // an active animal: pF1, pF2 and pF3.
        QCOMPARE(test::runTask(m_repo->bulkUpdateLocal(update)), (BulkUpdateResult{5, 0, 0, 3}));

        const CattleRow a1 = stored("a1");
        const CattleRow a2 = stored("a2");
        const CattleRow a3 = stored("a3");
        const CattleRow a4 = stored("a4");
        // a1 and a2 share a paddock and therefore one new lot id, a random UUID; a3 and a4 each
        // get a lot of their own.
        QCOMPARE(a1.mapLotId, a2.mapLotId);
        QCOMPARE(QUuid(a1.mapLotId.value()).version(), QUuid::Random);
        QVERIFY(a3.mapLotId != a1.mapLotId && a4.mapLotId != a1.mapLotId && a3.mapLotId != a4.mapLotId);
        QCOMPARE(stored("a5").mapLotId, std::optional(QStringLiteral("old-lot"))); // not active
        // The mean of the members' points, shifted east; the paddock's centroid
        // shifted east for members without points; no pin without a position.
        QCOMPARE(position(a1.mapLat, a1.mapLng), QStringLiteral("-20.10000,-50.09978"));
        QCOMPARE(position(a2.mapLat, a2.mapLng), QStringLiteral("-20.10000,-50.09978"));
        QCOMPARE(position(a3.mapLat, a3.mapLng), QStringLiteral("-21.75000,-51.74978"));
        QCOMPARE(position(a4.mapLat, a4.mapLng), QStringLiteral("-"));
        QVERIFY(a1.mapLotLocked);
        // A new lot is not a new paddock, so the time of entry stays.
        QCOMPARE(a1.paddockEnteredAt, std::optional(kEntered));

        const QList<SyncQueueRow> entries = m_db->pendingQueue();
        QCOMPARE(entries.size(), 1);
        // The ids go out in the order of the selection, the sold a5 included. Neither the new lot
        // ids nor the pin positions are part of the payload.
        QCOMPARE(entries.first().payloadJson,
                 QStringLiteral(R"({"cattle_ids":["a3","a1","a5","a4","a2"],"new_map_lot":true})"));
        QCOMPARE(entries.first().farmId, std::optional(QStringLiteral("F")));
    }

    void bulkUpdateReplacesPendingCreates()
    {
        NewCattle animal = mimosa();
        animal.damId = QStringLiteral("dam-1");
        const CattleRow created = test::runTask(m_repo->createLocal(animal));
        addAnimal("a1", "F", "active", QStringLiteral("pF1"), -20.0, -50.0);
        // Separates the creation's stamp from that of the bulk update, to prove that the create
        // was queued anew.
        m_fixture->clock().advanceSecs(30);

        BulkUpdate update;
        // One animal the server does not know yet and one it does. Both go from pF1 on farm F to
        // pG1 on farm G, hence two moves and two transfers.
        update.cattleIds = {created.id, "a1"};
        update.farmId = QStringLiteral("G");
        update.paddockId = QStringLiteral("pG1");
        update.category = QStringLiteral("vaca");
        QCOMPARE(test::runTask(m_repo->bulkUpdateLocal(update)), (BulkUpdateResult{2, 2, 2, 0}));

        const QList<SyncQueueRow> entries = m_db->pendingQueue();
        QCOMPARE(entries.size(), 2);
        // The create now stands under farm G, although it was queued under F: a bulk transfer
        // takes it along, whereas a single edit to another farm leaves it and adds an update. It
        // comes before the lot update, which must not reach the server ahead of the animal.
        QCOMPARE(summary(entries.at(0)), QStringLiteral("cattle create ") + created.id + QStringLiteral(" G"));
        QCOMPARE(entries.at(0).clientUpdatedAt, kNow.addSecs(30));
        QCOMPARE(entries.at(1).entity, QStringLiteral("bulk_update"));
        // The new create carries the bulk change and keeps the parents.
        QCOMPARE(entries.at(0).payloadJson,
                 QStringLiteral(R"({"id":"%1","farm":"G","sex":"F","name":"Mimosa","electronic_tag":"982000abc",)"
                                R"("visual_tag_left":"AB12","visual_tag_right":"CD34","tattoo":"T1","branding":"XZ",)"
                                R"("category":"vaca","breed":"nelore","birth_date":"2023-01-15","status":"active",)"
                                R"("current_weight_kg":312.5,"notes":"","current_paddock":"pG1","sire":"sire-1",)"
                                R"("dam":"dam-1","purchase_price":0.0,"purchase_currency":"BRL"})")
                     .arg(created.id));
    }
};

// Lets a shared test program run this class with the usual QTest arguments. The result is zero
// when all tests pass. The moc output is included below because a class with Q_OBJECT is declared
// in this source file.
int runCattleTests(int argc, char **argv)
{
    TestCattle test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cattle.moc"
