/*
 * Checks the reads and writes of AppDatabase against a real SQLite file: which rows a query
 * returns, in what order, and what a partial write keeps or fills in. Each test starts on a new
 * database from init, writes rows through companions that name only the fields they care about,
 * and compares what comes back. Animal tests share the herd of addHerd, whose values are chosen so
 * that the cases collide. Live queries deliver their first result while listen runs and later ones
 * through the event loop, so those tests process events after a write.
 */
#include "data/db/app_database.h"
#include "support/schema_template.h"
#include "support/temp_data_root.h"

#include <QTest>

#include <memory>

using namespace bovira;
using namespace bovira::db;

namespace {

// Fixed to UTC, so stored and expected times agree in whatever time zone the tests run.
QDateTime at(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

// Sets just these three fields; the rest stay absent, so an insert takes the column defaults for
// them.
CattleCompanion animal(const QString &id, const QString &farm, const QString &uid)
{
    return CattleCompanion{.id = id, .farmId = farm, .uid = uid};
}

// Keeps the order of the rows, so comparing the result checks the sorting as well as the
// membership. Works for lists and for the row sequences of live queries.
template <typename Rows>
QStringList idsOf(const Rows &rows)
{
    QStringList ids;
    for (const auto &row : rows)
        ids << row.id;
    return ids;
}

template <typename Row>
QStringList namesOf(const QList<Row> &rows)
{
    QStringList names;
    for (const Row &row : rows)
        names << row.name;
    return names;
}

} // namespace

// Qt Test calls init and cleanup around each test function, and around each data row of it, so
// rows written by one case are not seen by the next.
class TestDbQueries : public QObject
{
    Q_OBJECT

private:
    // Declared before m_db because members are destroyed in reverse order: the database goes
    // first, then the directory that holds its file.
    std::unique_ptr<test::TempDataRoot> m_root;
    std::unique_ptr<AppDatabase> m_db;

    // Five animals of farm F (one sold), one of farm G.
    void addHerd()
    {
        // The dash in the left tag lets a search for 1234 prove that separators are skipped. The
        // time 100 is shared with a5 and a6, so their order depends on the uid.
        auto a1 = animal("a1", "F", "OFF-ABC12345");
        a1.electronicTag = QStringLiteral("982000111");
        a1.visualTagLeft = QStringLiteral("12-34");
        a1.tattoo = QStringLiteral("T1");
        a1.mapLat = -11.0;
        a1.mapLng = -55.0;
        a1.updatedAt = std::optional(at(100));
        auto a2 = animal("a2", "F", "B200");
        a2.name = QStringLiteral("Mimosa");
        // The trailing blank is deliberate: the identification cases rely on the stored tag
        // keeping it.
        a2.electronicTag = QStringLiteral("E2 ");
        a2.visualTagLeft = QStringLiteral("XY789");
        a2.visualTagRight = QStringLiteral("R-0034");
        a2.tattoo = QStringLiteral("t2");
        a2.mapLat = -11.0; // no longitude
        a2.updatedAt = std::optional(at(200));
        // Carries the same electronic tag as a1 but in another farm, and has no time of change,
        // which puts it last in the herd list.
        auto a3 = animal("a3", "G", "C300");
        a3.electronicTag = QStringLiteral("982000111");
        a3.mapLat = -12.0;
        a3.mapLng = -56.0;
        // The most recently changed animal, but sold: it leads the herd list, which shows every
        // status, and is missing from the lists and counts of active animals.
        auto a4 = animal("a4", "F", "D400");
        a4.status = QStringLiteral("sold");
        a4.electronicTag = QStringLiteral("982000999");
        a4.updatedAt = std::optional(at(300));
        // Its uid equals the electronic tag of a1, so a lookup with both keys shows which key is
        // tried first.
        auto a5 = animal("a5", "F", "982000111");
        a5.visualTagRight = QStringLiteral("7");
        a5.updatedAt = std::optional(at(100));
        // The lower-case uid sorts after OFF-ABC12345 and 982000111 in byte order, where digits
        // come before capitals and capitals before small letters.
        auto a6 = animal("a6", "F", "a600");
        a6.updatedAt = std::optional(at(100));
        // The insertion order matters: the plain lists are expected to return the animals in it.
        for (const auto &row : {a1, a2, a3, a4, a5, a6})
            m_db->upsertCattle(row);
    }

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<test::TempDataRoot>();
        const QString path = m_root->filePath(QStringLiteral("q.sqlite"));
        m_db = std::make_unique<AppDatabase>(test::pathFromTemplate(path));
    }

    void cleanup()
    {
        // Close the database before its directory is removed; an open file cannot be deleted on
        // every platform.
        m_db.reset();
        m_root.reset();
    }

    void cattleListsAndCounts()
    {
        addHerd();
        // An update keeps the row's place in the scan order.
        m_db->upsertCattle(CattleCompanion{.id = "a1", .farmId = "F", .uid = "OFF-ABC12345", .name = "Estrela"});
        QCOMPARE(idsOf(m_db->listActiveCattle("F")), QStringList({"a1", "a2", "a5", "a6"}));
        QCOMPARE(idsOf(m_db->listAllActiveCattle()), QStringList({"a1", "a2", "a3", "a5", "a6"}));
        // a2 has a latitude but no longitude, so it does not count as a point.
        QCOMPARE(idsOf(m_db->listCattleWithPoints("F")), QStringList({"a1"}));
        QCOMPARE(idsOf(m_db->listAllCattleWithPoints()), QStringList({"a1", "a3"}));
        QCOMPARE(m_db->countCattle("F"), qint64(4));
        QCOMPARE(m_db->countCattle("none"), qint64(0));
        // Six animals less the sold a4.
        QCOMPARE(m_db->countAllActiveCattle(), qint64(5));
        QCOMPARE(m_db->getCattle("a1")->name, QStringLiteral("Estrela"));
        QCOMPARE(m_db->getCattle("a1")->electronicTag, QStringLiteral("982000111")); // kept
        QCOMPARE(m_db->getCattle("zz"), std::nullopt);
    }

    // Texts are stored as the same UTF-8 whatever their length, read back
    // whole, and found by a filter that binds them.
    void textsKeepEveryCharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("plain") << QStringLiteral("Mimosa");
        QTest::newRow("accents") << QStringLiteral("Estrela da Conceição, São João");
        // The first character must be a single code unit: the test also stores text.left(1), which
        // would cut a leading animal sign into half a surrogate pair.
        QTest::newRow("outside the basic plane") << QStringLiteral("boi \U0001F402 e vaca \U0001F404");
        // The zero must not end the text: a, zero, b has to be stored as the bytes 610062.
        QTest::newRow("a zero inside") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        QTest::newRow("a literal") << QStringLiteral("nelore");
        // The letter é takes two bytes in UTF-8, so this is 8192 bytes; the next row is 8194 and
        // four more for the last character, 8198 in all.
        QTest::newRow("long, at the converted length") << QString(4096, QChar(0x00E9));
        QTest::newRow("longer than that") << QString(4097, QChar(0x00E9)) + QStringLiteral("\U0001F402");
    }

    void textsKeepEveryCharacter()
    {
        QFETCH(QString, text);
        // Twice: a shorter text after a longer one in the same statement
        // keeps nothing of it.
        for (const QString &name : {text, text.left(1)}) {
            // The same id each time, so the second pass updates the row and must replace both
            // texts completely.
            m_db->upsertCattle(CattleCompanion{.id = "a1", .farmId = "F", .uid = "U", .name = name, .notes = name});
            const CattleRow row = m_db->getCattle("a1").value();
            QCOMPARE(row.name, name);
            QCOMPARE(row.notes, name);
            // hex() shows the bytes as SQLite holds them. Reading the name back alone would not
            // notice a write and a read that err in the same way.
            const QList<SqlRow> stored = m_db->customSelect(QStringLiteral("SELECT hex(\"name\") FROM \"cattle\""));
            // SQLite writes hex digits in capitals and toHex in small letters, hence toUpper.
            QCOMPARE(std::get<QString>(stored.first().values.front()),
                     QString::fromLatin1(name.toUtf8().toHex().toUpper()));
            QCOMPARE(idsOf(m_db->select<Cattle>().where(eq(Cattle::name, name)).get()), QStringList({"a1"}));
        }
    }

    // Half a surrogate pair is not valid text: it is stored as a
    // replacement character, and nothing after or before it is lost.
    void halfASurrogatePairBecomesAReplacement_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        // The two halves of U+1F402. Each row uses just one of them, which has no UTF-8 form by
        // itself.
        const QChar high(0xD83D), low(0xDC02);
        QTest::newRow("at the end") << QStringLiteral("boi ") + high << QStringLiteral("boi \uFFFD");
        QTest::newRow("inside") << QStringLiteral("a") + low + QStringLiteral("b") << QStringLiteral("a\uFFFDb");
    }

    void halfASurrogatePairBecomesAReplacement()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        m_db->upsertCattle(CattleCompanion{.id = "a1", .farmId = "F", .uid = "U", .name = text});
        QCOMPARE(m_db->getCattle("a1").value().name, stored);
    }

    void copyWithChangesOnlyWhatIsGiven()
    {
        addHerd();
        const CattleRow row = m_db->getCattle("a1").value();
        // An empty set of changes must give back an equal row.
        QCOMPARE(copyWith(row, {}), row);
        // A nullable field has three cases here: left out, given as none, and given with a value.
        // The row starts with latitude -11.0 and longitude -55.0, so the cleared latitude and the
        // untouched longitude tell the first two apart.
        const CattleRow moved = copyWith(row, {.farmId = QStringLiteral("G"),
                                               .mapLotLocked = true,
                                               .currentPaddockId = std::optional<QString>("p9"),
                                               .mapLat = std::nullopt,
                                               .paddockEnteredAt = std::optional(at(7))});
        QCOMPARE(moved.farmId, QStringLiteral("G"));
        QCOMPARE(moved.mapLotLocked, true);
        QCOMPARE(moved.currentPaddockId, std::optional<QString>("p9"));
        QCOMPARE(moved.mapLat, std::nullopt);           // a present none clears
        QCOMPARE(moved.mapLng, row.mapLng);             // absent keeps
        QCOMPARE(moved.paddockEnteredAt, std::optional(at(7)));
        QCOMPARE(moved.uid, row.uid);
    }

    void herdListFiltersOrdersAndFollowsWrites_data()
    {
        QTest::addColumn<QString>("farm");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        // Newest first; equal times by uid in byte order; no time last.
        QTest::newRow("all farms") << QString() << QString() << QStringList({"a4", "a2", "a5", "a1", "a6", "a3"});
        // Empty but not null, so it reaches the query as a farm id, unlike the row above, which
        // passes no farm. Both must list every farm.
        QTest::newRow("empty farm id") << QStringLiteral("") << QString() << QStringList({"a4", "a2", "a5", "a1", "a6", "a3"});
        QTest::newRow("one farm, every status") << "F" << QString() << QStringList({"a4", "a2", "a5", "a1", "a6"});
        QTest::newRow("blank query") << "F" << QStringLiteral("   ") << QStringList({"a4", "a2", "a5", "a1", "a6"});
        // a600 is stored in small letters and XY789 in capitals; this row and the tag row search
        // each in the opposite case.
        QTest::newRow("upper-case query") << QString() << QStringLiteral("A600") << QStringList({"a6"});
        // The text joins the end of uid B200 with the start of the name Mimosa, so neither field
        // alone contains it.
        QTest::newRow("across uid and name") << QString() << QStringLiteral("200 mim") << QStringList({"a2"});
        QTest::newRow("tag") << QString() << QStringLiteral("xy7") << QStringList({"a2"});
        QTest::newRow("no match") << QString() << QStringLiteral("zzz") << QStringList();
    }

    void herdListFiltersOrdersAndFollowsWrites()
    {
        QFETCH(QString, farm);
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        addHerd();
        // Deliver what the herd's writes may have queued before the query exists, so that it
        // cannot add to the emissions counted below.
        QCoreApplication::processEvents();
        // Each run whole, in the turn that hears of the write.
        m_db->setLiveQueryStepBudget(LiveQueryBase::kWholeRun);
        // Only a null farm becomes "no farm"; an empty one is passed on as a value.
        const std::optional<QString> farmArg = farm.isNull() ? std::nullopt : std::optional(farm);
        auto *live = m_db->watchCattleForFarm(farmArg, query, this);
        QList<QStringList> emitted;
        // The first result has to arrive before listen returns, as no events are processed before
        // the next check.
        live->listen([&](const RowSequence<CattleRow> &rows) { emitted << idsOf(rows); });
        QCOMPARE(emitted, QList<QStringList>({ids}));

        // Another write re-runs the query with the same filter.
        m_db->upsertCattle(CattleCompanion{.id = "a6", .farmId = "F", .uid = "a600", .updatedAt = std::optional(at(50))});
        QCoreApplication::processEvents();
        // Two emissions are expected for every data row, even where a6 does not match the filter:
        // a re-run reports its result although the rows are the same.
        QCOMPARE(emitted.size(), 2);
        QCOMPARE(emitted.last().size(), ids.size());
        // The listener refers to the local emitted, so the query has to be gone before this
        // function returns.
        delete live;
    }

    void identification_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("electronic");
        QTest::addColumn<QString>("visual");
        QTest::addColumn<QString>("tattoo");
        QTest::addColumn<QString>("found");
        QTest::newRow("uid in lower case") << "off-abc12345" << "" << "" << "" << "a1";
        QTest::newRow("electronic with blanks") << "" << " 982000111 " << "" << "" << "a1";
        // The search key is trimmed, as the row above shows, but the stored tag is compared as it
        // stands: E2 does not equal the stored E2 with its blank.
        QTest::newRow("electronic stored with a trailing blank") << "" << "E2" << "" << "" << "";
        QTest::newRow("electronic in another case") << "" << "e2 " << "" << "" << "";
        // Visual tags match by their ending: 789 finds XY789.
        QTest::newRow("visual ending") << "" << "" << "789" << "" << "a2";
        // The tag 12-34 is reduced to 1234 before comparing.
        QTest::newRow("visual digits across separators") << "" << "" << "1234" << "" << "a1";
        // 034 is the end of R-0034 but not of 12-34, so it must find a2 and not a1, which comes
        // earlier.
        QTest::newRow("visual ending with zeros") << "" << "" << "034" << "" << "a2";
        // a5 has the right tag 7. Zeros in the key are not dropped, so 007 does not match it.
        QTest::newRow("leading zeros count") << "" << "" << "007" << "" << "";
        QTest::newRow("key longer than the tag") << "" << "" << "XXY789" << "" << "";
        QTest::newRow("tattoo ignores case") << "" << "" << "" << "T2" << "a2";
        // C300 exists, but in farm G, while the search runs in farm F.
        QTest::newRow("other farm") << "C300" << "" << "" << "" << "";
        // Both keys belong to a4, which is sold.
        QTest::newRow("not active") << "D400" << "982000999" << "" << "" << "";
        // Blank keys are skipped. Otherwise they would match a6, which has no tags at all.
        QTest::newRow("nothing given") << "" << "" << "" << "" << "";
        // By tag alone this would be a1, which was also inserted earlier; the uid is tried first
        // and gives a5.
        QTest::newRow("uid before an earlier tag") << "982000111" << "982000111" << "" << "" << "a5";
        // A key without a match does not end the search: the uid fails and the tattoo then finds
        // T1.
        QTest::newRow("unmatched key passes on") << "NOPE" << "" << "" << "t1" << "a1";
    }

    void identification()
    {
        QFETCH(QString, uid);
        QFETCH(QString, electronic);
        QFETCH(QString, visual);
        QFETCH(QString, tattoo);
        QFETCH(QString, found);
        addHerd();
        const auto row = m_db->findCattleByIdentification("F", {uid, electronic, visual, tattoo});
        // No row becomes a null text, which QCOMPARE treats as equal to the empty text in the
        // data.
        QCOMPARE(row ? row->id : QString(), found);
    }

    void modulesPaddocksAndFeatures()
    {
        for (const char *name : {"Piquete 2", "Piquete 10", "Água", "alto", "Zona"})
            m_db->upsertModule(ModulesCompanion{.id = QString::fromUtf8(name), .farmId = "F", .name = QString::fromUtf8(name),
                                                .updatedAt = std::optional(at(10))});
        m_db->upsertModule(ModulesCompanion{.id = "g", .farmId = "G", .name = "Outra"});
        // Names sort by their bytes, not as a person would: 10 before 2 because 1 is less than 2,
        // capitals before small letters, and Á last because its UTF-8 form starts above all ASCII.
        QCOMPARE(namesOf(m_db->listModules("F")), QStringList({"Piquete 10", "Piquete 2", "Zona", "alto", "Água"}));
        QVERIFY(m_db->listModules("none").isEmpty());

        // Written with id, farm and name alone, so the rest shows the defaults.
        const ModuleRow fresh = m_db->getModule("g").value();
        QCOMPARE(fresh.usableAreaManual, false);
        QCOMPARE(fresh.usableAreaHa, std::nullopt);
        QCOMPARE(fresh.color, QStringLiteral("#4CAF50"));

        m_db->upsertPaddock(PaddocksCompanion{.id = "p1", .moduleId = "Zona", .farmId = "F", .name = "P1"});
        m_db->upsertPaddock(PaddocksCompanion{.id = "p2", .moduleId = "x", .farmId = "", .name = "Sem fazenda"});
        m_db->softDeleteModule("Zona");
        // An unknown id is accepted and changes nothing.
        m_db->softDeleteModule("missing");
        QCOMPARE(namesOf(m_db->listModules("F")), QStringList({"Piquete 10", "Piquete 2", "alto", "Água"}));
        // Six modules were written; the deleted one is left out here too, though getModule still
        // finds it.
        QCOMPARE(m_db->listAllModules().size(), 5);
        const ModuleRow deleted = m_db->getModule("Zona").value();
        QCOMPARE(deleted.isActive, false);
        // The soft delete clears the active flag and leaves the time of change alone.
        QCOMPARE(deleted.updatedAt, std::optional(at(10)));
        // p1 belongs to the deleted module Zona and is still listed: deleting a module does not
        // reach its paddocks.
        QCOMPARE(idsOf(m_db->listPaddocks("F")), QStringList({"p1"}));
        // Here an empty farm id is an ordinary value that matches rows without a farm, whereas in
        // the herd list it means all farms.
        QCOMPARE(idsOf(m_db->listPaddocks("")), QStringList({"p2"}));
        QCOMPARE(m_db->getPaddock("p1")->countsInModuleStocking, true);

        m_db->upsertPaddock(PaddocksCompanion{.id = "p1", .moduleId = "Zona", .farmId = "F", .name = "P1",
                                              .countsInModuleStocking = false});
        // The flag is left out this time. The update must keep the stored false and not fall back
        // to the default true.
        m_db->upsertPaddock(PaddocksCompanion{.id = "p1", .moduleId = "Zona", .farmId = "F", .name = "P1b"});
        QCOMPARE(m_db->getPaddock("p1")->countsInModuleStocking, false);
        m_db->softDeletePaddock("p1");
        // Only p2 is left, as p1 has just been deleted.
        QCOMPARE(m_db->listAllPaddocks().size(), 1);

        m_db->upsertMapFeature(MapFeaturesLocalCompanion{.id = "m1", .farmId = "F", .featureType = "point", .geometryJson = "{}"});
        m_db->upsertMapFeature(MapFeaturesLocalCompanion{.id = "m2", .farmId = "G", .name = "Cocho", .featureType = "line", .geometryJson = "{}"});
        m_db->upsertMapFeature(MapFeaturesLocalCompanion{.id = "m3", .farmId = "G", .featureType = "line", .geometryJson = "{}", .isActive = false});
        // m3 is inactive and stays out. Leaving out the farm and passing a null one both mean all
        // farms.
        QCOMPARE(idsOf(m_db->listMapFeatures()), QStringList({"m1", "m2"}));
        QCOMPARE(idsOf(m_db->listMapFeatures(QString())), QStringList({"m1", "m2"}));
        QCOMPARE(idsOf(m_db->listMapFeatures("G")), QStringList({"m2"}));
        const MapFeatureRow feature = m_db->listMapFeatures("F").first();
        QCOMPARE(feature.name, QString());
        QCOMPARE(feature.color, QStringLiteral("#FF9800"));
    }

    void chuteSessionsAndRecords()
    {
        // Inserted out of order: the list must put the latest start first and the session without
        // a start last.
        m_db->upsertChuteSession(ChuteSessionsLocalCompanion{.id = "morning", .farmId = "F", .name = "M", .startedAt = std::optional(at(8 * 3600))});
        m_db->upsertChuteSession(ChuteSessionsLocalCompanion{.id = "none", .farmId = "F", .name = "N"});
        m_db->upsertChuteSession(ChuteSessionsLocalCompanion{.id = "afternoon", .farmId = "F", .name = "A", .startedAt = std::optional(at(14 * 3600))});
        m_db->upsertChuteSession(ChuteSessionsLocalCompanion{.id = "other", .farmId = "G", .name = "O", .startedAt = std::optional(at(1))});
        QCOMPARE(idsOf(m_db->listChuteSessions("F")), QStringList({"afternoon", "morning", "none"}));
        QCOMPARE(m_db->listAllChuteSessions().size(), 4);
        const ChuteSessionRow session = m_db->listChuteSessions("G").first();
        QCOMPARE(session.separationsJson, QStringLiteral("[]"));
        QCOMPARE(session.assignmentsJson, QStringLiteral("{}"));
        QVERIFY(m_db->listChuteSessions("none").isEmpty());

        // The first pair is spelled out so that the list has an element type; the others convert
        // to it. The sequences are shuffled so that insertion order cannot pass for the expected
        // descending one.
        for (const auto &[id, sequence] : {std::pair{"r3", 3}, {"r1", 1}, {"r0", 0}, {"r2", 2}})
            m_db->upsertChuteRecord(ChuteRecordsLocalCompanion{.id = id, .sessionId = "morning", .cattleId = "x",
                                                               .sequence = qint64(sequence), .weightKg = 300.0});
        QCOMPARE(idsOf(m_db->listChuteRecords("morning")), QStringList({"r3", "r2", "r1", "r0"}));
        QVERIFY(m_db->listChuteRecords("afternoon").isEmpty());
        // The record gives neither sequence nor weight. A required value that is missing must
        // raise an error instead of storing a made-up one.
        QVERIFY_THROWS_EXCEPTION(InvalidDataException,
                                 m_db->upsertChuteRecord(ChuteRecordsLocalCompanion{.id = "r9", .sessionId = "s", .cattleId = "c"}));
    }

    void medicationCatalogue()
    {
        const QList<std::pair<QString, QString>> entries{{"vaccine", "aftosa"}, {"antibiotic", "b"},
                                                         {"other", "x"}, {"vaccine", "Brucelose"}};
        int n = 0;
        for (const auto &[kind, name] : entries)
            m_db->upsertFarmVaccine(FarmVaccinesCompanion{.id = QString::number(++n), .farmId = "F", .name = name, .kind = kind});
        // Sorted by kind, then by name in byte order, which puts Brucelose before aftosa.
        QCOMPARE(namesOf(m_db->listFarmVaccines("F")), QStringList({"b", "x", "Brucelose", "aftosa"}));
        QCOMPARE(m_db->getFarmVaccine("1")->doseBasis, QStringLiteral("per_head"));
        // The result is the number of rows removed, so a second delete of the same id gives 0.
        QCOMPARE(m_db->deleteFarmVaccine("1"), 1);
        QCOMPARE(m_db->deleteFarmVaccine("1"), 0);
        QCOMPARE(m_db->getFarmVaccine("1"), std::nullopt);
    }

    void livestockTransactions()
    {
        // One transaction for the whole loop spares SQLite a commit for every row.
        m_db->transaction([&] {
            // One row more than the 80 the list returns by default. Each is a day later than the
            // one before, so t80 comes first and t0, the oldest, falls off the end.
            for (int i = 0; i < 81; ++i) {
                m_db->upsertLivestockTx(LivestockTransactionsCompanion{
                    .id = QStringLiteral("t%1").arg(i), .farmId = "F", .type = i % 2 ? "sale" : "purchase",
                    .occurredAt = QDate(2024, 1, 1).addDays(i).toString(Qt::ISODate), .totalAmount = 10.0,
                    .createdAt = std::optional(at(i))});
            }
        });
        const QList<LivestockTxRow> listed = m_db->listLivestockTx("F");
        QCOMPARE(listed.size(), 80);
        QCOMPARE(listed.first().id, QStringLiteral("t80"));
        // The count sees every row, not only the listed ones.
        QCOMPARE(m_db->countLivestockTx("F"), qint64(81));
        QCOMPARE(m_db->countLivestockTx("G"), qint64(0));
        QVERIFY(!idsOf(listed).contains("t0"));
        QVERIFY(m_db->getLivestockTx("t0"));
        QCOMPARE(m_db->listLivestockTx("F", QString()).size(), 80);
        // Odd numbers are sales: 1 to 79 gives 40. The null type in the line before does not
        // filter.
        QCOMPARE(m_db->listLivestockTx("F", QStringLiteral("sale")).size(), 40);
        QCOMPARE(m_db->listLivestockTx(QString(), QStringLiteral("death_writeoff")).size(), 0);
        QCOMPARE(m_db->getLivestockTx("t1")->currency, QStringLiteral("BRL"));
        QCOMPARE(m_db->getLivestockTx("t1")->pricingUnit, QStringLiteral("head"));

        // Same date: later creation first, none last.
        for (const auto &[id, created] : {std::pair{"early", 1}, {"none", -1}, {"late", 2}}) {
            LivestockTransactionsCompanion tx{.id = id, .farmId = "G", .type = "sale", .occurredAt = "2030-01-01", .totalAmount = 1.0};
            if (created >= 0)
                tx.createdAt = std::optional(at(created));
            m_db->upsertLivestockTx(tx);
        }
        QCOMPARE(idsOf(m_db->listLivestockTx("G")), QStringList({"late", "early", "none"}));

        for (const auto &[id, uid] : {std::pair{"i1", "9"}, {"i2", ""}, {"i3", "10"}})
            m_db->upsertLivestockTxItem(LivestockTransactionItemsCompanion{.id = id, .transactionId = "late", .cattleId = "c", .cattleUid = uid, .amount = 1.0});
        // The uids sort as text: empty, then 10, then 9, because 1 is less than 9.
        QCOMPARE(idsOf(m_db->listLivestockTxItems("late")), QStringList({"i2", "i3", "i1"}));
        QCOMPARE(m_db->listLivestockTxItemsForCattle("c").size(), 3);
        QVERIFY(m_db->listLivestockTxItemsForCattle("none").isEmpty());
        // This transaction has no items; deleting them must be harmless.
        m_db->deleteLivestockTxItems("early");
        m_db->deleteLivestockTxItems("late");
        QVERIFY(m_db->listLivestockTxItems("late").isEmpty());
    }

    void farmExpenses()
    {
        m_db->transaction([&] {
            for (int i = 0; i < 81; ++i)
                m_db->upsertFarmExpense(FarmExpensesCompanion{
                    .id = QStringLiteral("e%1").arg(i), .farmId = "F", .category = "feed", .amount = 1.0,
                    .expenseDate = QDate(2024, 1, 1).addDays(i).toString(Qt::ISODate),
                    .cattleId = i < 3 ? std::optional<QString>("c1") : std::nullopt});
        });
        m_db->upsertFarmExpense(FarmExpensesCompanion{.id = "g1", .farmId = "G", .category = "x", .amount = 2.0,
                                                      .expenseDate = "2024-01-01", .cattleId = std::optional<QString>("c1")});
        QCOMPARE(m_db->listFarmExpenses("F").size(), 80);
        QCOMPARE(m_db->countFarmExpenses("F"), qint64(81));
        QCOMPARE(m_db->countFarmExpenses("G"), qint64(1));
        QCOMPARE(m_db->countFarmExpenses("none"), qint64(0));
        QCOMPARE(m_db->listFarmExpenses("F").first().id, QStringLiteral("e80"));
        QVERIFY(m_db->getFarmExpense("e0"));
        // The last argument raises the limit from the default 80. It matters two lines below,
        // where all 81 rows of the farm come back.
        QCOMPARE(idsOf(m_db->listFarmExpenses("F", QStringLiteral("c1"), 500)), QStringList({"e2", "e1", "e0"}));
        // A null farm looks across farms and so adds g1 to the three of farm F.
        QCOMPARE(m_db->listFarmExpenses(QString(), QStringLiteral("c1"), 500).size(), 4);
        QCOMPARE(m_db->listFarmExpenses("F", QString(), 500).size(), 81);
        QCOMPARE(m_db->getFarmExpense("g1")->scope, QStringLiteral("farm"));
    }

    void feed()
    {
        m_db->upsertFeedProduct(FeedProductsCompanion{.id = "p1", .farmId = "F", .name = "milho"});
        m_db->upsertFeedProduct(FeedProductsCompanion{.id = "p2", .farmId = "F", .name = "Sal", .isActive = false});
        // The inactive Sal is listed as well, and comes first because capitals sort before small
        // letters.
        QCOMPARE(namesOf(m_db->listFeedProducts("F")), QStringList({"Sal", "milho"}));
        QCOMPARE(m_db->getFeedProduct("p1")->defaultConsumptionMode, QStringLiteral("fixed_per_head"));
        QCOMPARE(m_db->getFeedProduct("zz"), std::nullopt);

        m_db->upsertLotProgram(LotSupplementProgramsCompanion{.id = "old", .farmId = "F", .productId = "p1", .status = "paused",
                                                              .startedOn = "2024-01-01", .createdAt = std::optional(at(5))});
        m_db->upsertLotProgram(LotSupplementProgramsCompanion{.id = "new", .farmId = "F", .productId = "p1", .startedOn = "2024-06-01"});
        // The later start comes first, even though that programme has no creation time; a paused
        // programme is not hidden.
        QCOMPARE(idsOf(m_db->listLotPrograms("F")), QStringList({"new", "old"}));
        // Writes old again without a creation time, which has to stay as first stored while the
        // product changes.
        m_db->upsertLotProgram(LotSupplementProgramsCompanion{.id = "old", .farmId = "F", .productId = "p2", .startedOn = "2024-01-02"});
        QCOMPARE(m_db->getLotProgram("old")->createdAt, std::optional(at(5)));
        QCOMPARE(m_db->getLotProgram("old")->productId, QStringLiteral("p2"));

        m_db->transaction([&] {
            // s0 to s82 go to farm F and s83 and s84 to farm G, so the newest of F is s82 and the
            // newest of all farms s84.
            for (int i = 0; i < 85; ++i)
                m_db->upsertFeedSupply(FeedSupplyEventsCompanion{
                    .id = QStringLiteral("s%1").arg(i), .farmId = i < 83 ? "F" : "G", .programId = "new",
                    .supplyDate = QDate(2024, 9, 1).addDays(i).toString(Qt::ISODate), .quantityKg = 1.0});
        });
        const QList<FeedSupplyEventRow> farm = m_db->listFeedSupplies("F");
        QCOMPARE(farm.size(), 80);
        QCOMPARE(farm.first().id, QStringLiteral("s82"));
        QCOMPARE(farm.first().headCount, std::nullopt);
        QCOMPARE(farm.first().currency, QStringLiteral("BRL"));
        QCOMPARE(m_db->listFeedSupplies(QString()).first().id, QStringLiteral("s84"));
        // The quantity is missing and has no default, so the write must throw.
        QVERIFY_THROWS_EXCEPTION(InvalidDataException, m_db->upsertFeedSupply(FeedSupplyEventsCompanion{
            .id = "bad", .farmId = "F", .programId = "new", .supplyDate = "2024-01-01"}));
        QVERIFY(!idsOf(m_db->listFeedSupplies(QString())).contains("bad"));
    }

    void seasonRowOfAFarm()
    {
        QCOMPARE(m_db->getSeasonConfig("F"), std::nullopt);
        m_db->upsertSeasonConfig(FarmSeasonConfigsCompanion{.id = "s1", .farmId = "F", .updatedAt = std::optional(at(100))});
        const FarmSeasonConfigRow row = m_db->getSeasonConfig("F").value();
        QCOMPARE(row.dryStartMonth, qint64(5));
        QCOMPARE(row.baseGmdDry, 0.15);
        QCOMPARE(row.cochoFactorNone, 1.0);

        // A pull from two devices left a second row: the latest changed wins,
        // then the greatest id; a row without a time loses.
        m_db->upsertSeasonConfig(FarmSeasonConfigsCompanion{.id = "s0", .farmId = "F", .dryStartMonth = qint64(6),
                                                            .updatedAt = std::optional(at(200))});
        // Has the greatest id of the three but no time, so it must not win over s0.
        m_db->upsertSeasonConfig(FarmSeasonConfigsCompanion{.id = "s9", .farmId = "F", .dryStartMonth = qint64(7)});
        QCOMPARE(m_db->getSeasonConfig("F")->id, QStringLiteral("s0"));
        // Moves s1 from 100 to 200, level with s0, so the ids decide and s1 is greater.
        m_db->upsertSeasonConfig(FarmSeasonConfigsCompanion{.id = "s1", .farmId = "F", .updatedAt = std::optional(at(200))});
        QCOMPARE(m_db->getSeasonConfig("F")->id, QStringLiteral("s1"));
    }

    void holdingCostRates()
    {
        int n = 0;
        for (const char *date : {"2024-03-01", "", "2023-12-31", "2024-01-10"})
            m_db->upsertFarmCostParams(FarmCostParamsLocalCompanion{.id = QString::number(++n), .farmId = "F",
                                                                    .effectiveFrom = QString::fromLatin1(date)});
        QStringList dates;
        for (const FarmCostParamsRow &row : m_db->listFarmCostParams("F"))
            dates << row.effectiveFrom;
        // ISO dates sort correctly as text, here newest first; the empty date is less than any
        // other and comes last.
        QCOMPARE(dates, QStringList({"2024-03-01", "2024-01-10", "2023-12-31", ""}));
        QVERIFY(m_db->listFarmCostParams("G").isEmpty());
    }

    void weighingsAndCorrections_data()
    {
        QTest::addColumn<int>("animals");
        // SQLite limits how many values one statement can bind, so the lookup by a list of ids is
        // run with a short and a long list.
        QTest::newRow("short id list") << 3;
        QTest::newRow("long id list") << 1000;
    }

    void weighingsAndCorrections()
    {
        QFETCH(int, animals);
        m_db->transaction([&] {
            for (int i = 0; i < animals; ++i) {
                const QString cattle = QStringLiteral("c%1").arg(i);
                // The later weighing is stored first, so insertion order would give the wrong
                // result. With 1000 animals the early times run from 1000 to 1999 and the late
                // ones from 2000 to 2999: no ties, and every early record precedes every late one.
                m_db->upsertWeightRecord(WeightRecordsCompanion{.id = cattle + "-late", .cattleId = cattle, .weightKg = 300.0, .recordedAt = at(2000 + i)});
                m_db->upsertWeightRecord(WeightRecordsCompanion{.id = cattle + "-early", .cattleId = cattle, .weightKg = 0.0, .recordedAt = at(1000 + i)});
            }
        });
        QCOMPARE(idsOf(m_db->listWeightRecordsForCattle("c1")), QStringList({"c1-early", "c1-late"}));
        QVERIFY(m_db->listWeightRecordsForCattle("none").isEmpty());
        // An empty list of ids means no records, not all of them.
        QVERIFY(m_db->listWeightRecordsForCattleIds({}).isEmpty());

        QStringList all;
        for (int i = 0; i < animals; ++i)
            all << QStringLiteral("c%1").arg(i);
        const QList<WeightRecordRow> mixed = m_db->listWeightRecordsForCattleIds(all);
        QCOMPARE(mixed.size(), 2 * animals);
        // Sorted by time across animals, not animal by animal. With three animals the times are
        // 1000, 1001, 1002, 2000, 2001, 2002.
        QCOMPARE(mixed.first().id, QStringLiteral("c0-early"));
        QCOMPARE(mixed.last().id, QStringLiteral("c%1-late").arg(animals - 1));
        // Checks the whole list, so the order must also hold where results for different ids meet.
        QVERIFY(std::is_sorted(mixed.begin(), mixed.end(),
                               [](const WeightRecordRow &a, const WeightRecordRow &b) { return a.recordedAt < b.recordedAt; }));
        // The unknown id adds nothing and does not disturb the two records of c1.
        QCOMPARE(m_db->listWeightRecordsForCattleIds({"c1", "none"}).size(), 2);

        QCOMPARE(m_db->getGmdBias("c1"), std::nullopt);
        m_db->upsertGmdBias(CattleGmdBiasesCompanion{.id = "b1", .cattleId = "c1", .biasKgDay = 0.1, .updatedAt = std::optional(at(5))});
        m_db->upsertGmdBias(CattleGmdBiasesCompanion{.id = "b2", .cattleId = "c1", .biasKgDay = 0.2, .updatedAt = std::optional(at(9))});
        // Two corrections exist for c1; the one changed last, at 9, is returned.
        QCOMPARE(m_db->getGmdBias("c1")->biasKgDay, 0.2);
        QCOMPARE(m_db->getGmdBias("c1")->sampleCount, qint64(0));
    }

    void savedReports()
    {
        // Each run whole, in the turn that hears of the write.
        m_db->setLiveQueryStepBudget(LiveQueryBase::kWholeRun);
        auto *live = m_db->watchSavedReports(this);
        QList<QStringList> emitted;
        live->listen([&](const RowSequence<SavedReportRow> &rows) { emitted << idsOf(rows); });
        // An empty table also gives a first emission, with no rows.
        QCOMPARE(emitted, QList<QStringList>({QStringList()}));

        m_db->upsertSavedReport(SavedReportsCompanion{.id = "r1", .farmId = "F", .name = "Um", .referenceDate = "2024-01-01",
                                                      .payloadJson = "{}", .createdAt = at(10)});
        m_db->upsertSavedReport(SavedReportsCompanion{.id = "r2", .farmId = "G", .name = "Dois", .referenceDate = "2024-01-01",
                                                      .payloadJson = "{}", .createdAt = at(20)});
        QCoreApplication::processEvents();
        // Only the last emission is compared, so it does not matter whether the two writes were
        // reported together or one by one. The newest report comes first, whatever its farm.
        QCOMPARE(emitted.last(), QStringList({"r2", "r1"}));
        QCOMPARE(m_db->getSavedReport("r1")->reportType, QStringLiteral("oeda_herd"));
        QCOMPARE(m_db->deleteSavedReport("r1"), 1);
        QCOMPARE(m_db->deleteSavedReport("r1"), 0);
        QCoreApplication::processEvents();
        QCOMPARE(emitted.last(), QStringList({"r2"}));
        // As with the herd list, the listener writes to a local list and must end before it does.
        delete live;
    }
};

// Gives the tests a QCoreApplication, which the event processing above needs, without a display.
// The moc output is included below because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestDbQueries)
#include "tst_db_queries.moc"
