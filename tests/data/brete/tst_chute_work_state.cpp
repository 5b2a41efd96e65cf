// The chute work page's state without any widget: the entries and what an
// edit starts, the lookup and its fills, records, the previous-animal walk
// and the separation buttons' wait.

#include "data/brete/chute_records.h"
#include "data/brete/chute_work_state.h"
#include "data/brete/scan_burst.h"
#include "data/brete/separation_edits.h"
#include "data/brete/separation_session.h"
#include "data/brete/session_summaries.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/settings/app_preferences.h"
#include "providers/service_container.h"
#include "support/app_fixture.h"
#include "support/chute_fixture.h"
#include "support/fixed_clock.h"
#include "support/manual_timers.h"
#include "support/run_task.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace bovira;
using brete::ChuteField;
using brete::ChuteWorkState;
using brete::RecordOutcome;

// The data tables keep their cells by metatype, so the enum is declared here, at global scope and
// ahead of the first addColumn and QFETCH that name it.
Q_DECLARE_METATYPE(bovira::brete::ChuteField)

namespace {

using test::chute::kFarm;
using test::chute::kLookupPath;
using test::chute::kNow;
using test::chute::kRecordsPath;
using test::chute::kSession;
using test::chute::quoted;

// Given to each state as its lookup debounce: an edited identifier starts its lookup about 30 ms
// after the edit unless cancelPendingLookup comes first. It has to stay well under the 5000 ms the
// tests wait for lookupFinished.
constexpr std::chrono::milliseconds kPause{30};

} // namespace

// Drives one ChuteWorkState against a real local database and a scripted server. A test scripts
// the server's answers and stores animals first, then calls makeState and acts on the state as the
// page would. Edits made through editField count as the operator's, while setFieldText writes
// without starting anything. Tests that want one lookup at a known moment cancel the pending one
// and call lookUp; the others let the short debounce run out. QTest runs init and cleanup around
// each data row, so no row sees what another one stored.
class TestChuteWorkState : public QObject
{
    Q_OBJECT

private:
    // Made before the fixture and dropped after it, so the fixture's whole life lies within the
    // clock's.
    std::unique_ptr<test::FixedClock> m_clock;
    // Holds the services and the scripted server. The callables handed to the state keep a raw
    // pointer to these services, so the fixture has to outlive m_state.
    std::unique_ptr<test::AppFixture> m_fx;
    std::shared_ptr<db::AppDatabase> m_db;
    // The state under test. makeState replaces it, so a reference returned by an earlier call
    // dangles after the next one; recordSendsAndClears calls it twice and uses just the newer
    // reference from there on.
    std::unique_ptr<ChuteWorkState> m_state;

    // Builds the state on callables instead of on objects: each one asks the service container at
    // the moment it is called. What a test changes in the services beforehand, such as the visual
    // tag ear, is therefore what the state reads. The debounce is shortened before the reference
    // is handed out, so no edit can start with the long one.
    ChuteWorkState &makeState(bool readOnly = false)
    {
        ServiceContainer *services = m_fx->services.get();
        brete::ChuteWorkServices reads;
        reads.repository = [services] { return services->breteRepository(); };
        reads.catalogue = [services] { return services->medicationCatalogue(); };
        reads.database = [services] { return services->database(); };
        reads.visualTagEar = [services] { return services->visualTagEar().value(); };
        // The return type is spelled out because a lambda would otherwise deduce QSettings by
        // value, and a QSettings cannot be copied.
        reads.settings = [services]() -> QSettings & { return services->settings(); };
        m_state = std::make_unique<ChuteWorkState>(std::move(reads), kFarm, kSession, QStringLiteral("Pesagem"),
                                                   readOnly);
        m_state->setLookupDebounce(kPause);
        return *m_state;
    }

    // Stores animal c1 with UID BR-0001. The left tag goes in as lower-case k2222, while
    // fillsFromTheLocalAnimal expects K2222 in the box, so the change of case is part of what is
    // tested. The helper supplies the other details the tests rely on, such as the electronic tag
    // 982000111 and the right tag R55.
    void storeAnimal()
    {
        test::chute::storeAnimal(*m_db, QStringLiteral("c1"), QStringLiteral("BR-0001"), QStringLiteral("k2222"));
    }

    // Runs one lookup by this trigger to its end.
    void lookUp(ChuteWorkState &state, const QString &trigger)
    {
        // The spy is connected before the lookup starts, so a lookup that finishes at once,
        // without going to the server, is counted too.
        QSignalSpy looked(&state, &ChuteWorkState::lookupFinished);
        // Starts the lookup directly, past the debounce. A caller that used editField first
        // cancels the pending lookup, or a second one would follow about 30 ms later and mix with
        // this one.
        state.lookup(trigger);
        QTRY_VERIFY_WITH_TIMEOUT(!looked.isEmpty(), 5000);
    }

private Q_SLOTS:
    // The order matters: the clock is fixed before anything that may read the time is built, and
    // the fixture must be ready before the sign-in, which yields the database the tests write
    // their animals to.
    void init()
    {
        m_clock = std::make_unique<test::FixedClock>(kNow);
        m_fx = std::make_unique<test::AppFixture>();
        QVERIFY(m_fx->ready());
        m_db = test::chute::signInWithFarm(*m_fx, {.id = kFarm, .name = QStringLiteral("Boa Vista")});
    }

    // Takes things down in the reverse order of init. The state goes first because its callables
    // point into the fixture's services.
    void cleanup()
    {
        m_state.reset();
        // Runs the event loop briefly so that replies, timers and deferred deletions left by the
        // state are dealt with while the database and the services still exist.
        QTest::qWait(20);
        m_db.reset();
        m_fx.reset();
        m_clock.reset();
    }

    // ---- the entries ----------------------------------------------------------------

    void operatorEdits_data()
    {
        // The five identifiers start a lookup, the weight is marked as typed, and branding and
        // notes do neither. No row expects both effects.
        QTest::addColumn<ChuteField>("which");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("looksUp");
        QTest::addColumn<bool>("typedWeight");
        QTest::newRow("uid") << ChuteField::Uid << false << true << false;
        QTest::newRow("rfid") << ChuteField::Rfid << false << true << false;
        QTest::newRow("tattoo") << ChuteField::Tattoo << false << true << false;
        QTest::newRow("left tag") << ChuteField::TagLeft << false << true << false;
        QTest::newRow("right tag") << ChuteField::TagRight << false << true << false;
        QTest::newRow("weight") << ChuteField::Weight << false << false << true;
        QTest::newRow("branding") << ChuteField::Branding << false << false << false;
        QTest::newRow("notes") << ChuteField::Notes << false << false << false;
        // The same field and text as the first row, with just the read-only flag changed, so the
        // missing lookup can come from nothing else.
        QTest::newRow("uid, read-only") << ChuteField::Uid << true << false << false;
    }

    // Sets the two ways of writing a field side by side: editField, which starts what an
    // operator's entry starts, and setFieldText, which changes the text alone. The page has to
    // pick the right one, or a value the state fills in would set off a lookup of its own.
    void operatorEdits()
    {
        QFETCH(ChuteField, which);
        QFETCH(bool, readOnly);
        QFETCH(bool, looksUp);
        QFETCH(bool, typedWeight);
        ChuteWorkState &state = makeState(readOnly);
        QSignalSpy weightEdited(&state, &ChuteWorkState::weightEdited);
        // The same text goes into each field, the weight included. K2222 is no number, yet
        // weightTyped is expected to be true: the mark tells who wrote the weight, not whether it
        // can be read as one.
        state.editField(which, QStringLiteral("K2222"));
        QCOMPARE(state.field(which), QStringLiteral("K2222"));
        QCOMPARE(state.isLookupPending(), looksUp);
        QCOMPARE(state.weightTyped(), typedWeight);
        QCOMPARE(weightEdited.size(), typedWeight ? 1 : 0);

        // The state's own writes start nothing.
        state.clearAnimal();
        // The clear just before has dropped the pending lookup and the typed mark, so the checks
        // below see the effect of this write alone.
        state.setFieldText(which, QStringLiteral("BR-9"));
        QCOMPARE(state.field(which), QStringLiteral("BR-9"));
        QVERIFY(!state.isLookupPending());
        QVERIFY(!state.weightTyped());
    }

    // Follows the weight's origin from the operator to the scale and then to nobody. The typed 300
    // comes first so that the fill of 352 has a mark to remove; without it the check on
    // weightTyped would pass on a fresh state as well.
    void scaleFillsAreNotTyped()
    {
        ChuteWorkState &state = makeState();
        state.editField(ChuteField::Weight, QStringLiteral("300"));
        QVERIFY(state.weightTyped());
        state.fillWeight(QStringLiteral("352"), true);
        QCOMPARE(state.field(ChuteField::Weight), QStringLiteral("352"));
        QCOMPARE(state.weightKg(), std::optional<double>(352));
        QVERIFY(!state.weightTyped());
        QVERIFY(state.weightFromScale());
        // An empty reading clears the weight and counts as nobody's.
        state.fillWeight(QString(), true);
        QVERIFY(!state.weightFromScale());
        QCOMPARE(state.weightKg(), std::nullopt);
    }

    // Covers the dependent choices. Changing the sex to M drops the pregnancy status set under F,
    // an empty sex is ignored and leaves M in place, and choosing an empty paddock gives nullopt
    // instead of an empty id.
    void sexAndChoices()
    {
        ChuteWorkState &state = makeState();
        state.setSex(QStringLiteral("F"));
        state.setPregnancyStatus(QStringLiteral("pregnant"));
        QCOMPARE(state.pregnancyStatus(), QStringLiteral("pregnant"));
        state.setSex(QStringLiteral("M"));
        QCOMPARE(state.pregnancyStatus(), QString());
        state.setSex(QString());
        QCOMPARE(state.sex(), QStringLiteral("M"));

        state.choose(brete::ChuteChoice::Paddock, QStringLiteral("p1"));
        state.choose(brete::ChuteChoice::Breed, QStringLiteral("angus"));
        QCOMPARE(state.paddockId(), std::optional<QString>(QStringLiteral("p1")));
        QCOMPARE(state.breed(), QStringLiteral("angus"));
        state.choose(brete::ChuteChoice::Paddock, QString());
        QCOMPARE(state.paddockId(), std::nullopt);
    }

    // ---- lookups -------------------------------------------------------------------

    void fillsFromTheLocalAnimal()
    {
        storeAnimal();
        // The server knows nothing, so what fills the boxes below can come from the local database
        // alone. It also shows that a local match outweighs the server's "not found": the status
        // still reads Encontrado.
        m_fx->server.onJson("GET", kLookupPath, 200, quoted("{'found':false}"));
        ChuteWorkState &state = makeState();
        state.editField(ChuteField::Uid, QStringLiteral("BR-0001"));
        // Connecting after the edit loses nothing, because the lookup waits for the debounce timer
        // and that needs the event loop, which first runs in the wait below.
        QSignalSpy looked(&state, &ChuteWorkState::lookupFinished);
        QTRY_VERIFY_WITH_TIMEOUT(!looked.isEmpty(), 5000);

        QCOMPARE(state.lookupStatus(), std::optional<QString>(QStringLiteral("Encontrado: BR-0001")));
        QCOMPARE(state.currentCattleId(), std::optional<QString>(QStringLiteral("c1")));
        QCOMPARE(state.field(ChuteField::Rfid), QStringLiteral("982000111"));
        QCOMPARE(state.field(ChuteField::Tattoo), QStringLiteral("T77"));
        QCOMPARE(state.field(ChuteField::Name), QStringLiteral("Estrela"));
        QCOMPARE(state.field(ChuteField::TagLeft), QStringLiteral("K2222"));
        QCOMPARE(state.field(ChuteField::TagRight), QStringLiteral("R55"));
        QVERIFY(state.secondEarOpen());
        // The box takes whole kilograms, so the stored 350.5 shows as 351, while the chart further
        // down keeps 350.5. The fill does not count as typed, so a later change of animal may drop
        // it.
        QCOMPARE(state.field(ChuteField::Weight), QStringLiteral("351"));
        QVERIFY(!state.weightTyped());
        QCOMPARE(state.sex(), QStringLiteral("F"));
        QCOMPARE(state.pregnancyStatus(), QStringLiteral("pregnant"));
        QCOMPARE(state.category(), QStringLiteral("novilha"));
        QCOMPARE(state.chartKg(), QList<double>{350.5});
        // The animal on screen is not searched again for its own identifiers.
        state.editField(ChuteField::Uid, QStringLiteral("BR-0001"));
        // The spy still holds the first lookup's signal. Emptying it makes the wait below stand
        // for the second lookup.
        looked.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!looked.isEmpty(), 5000);
        // The second lookup finished, as the signal shows, yet the count of requests stays at one:
        // it ended without asking the server.
        QCOMPARE(m_fx->server.count("GET", kLookupPath), 1);
    }

    void newAnimalDropsTheOtherIdentifiers_data()
    {
        // Columns in order: the trigger passed to lookup, the field holding the new value, the
        // identifiers that must be empty afterwards and those that must still hold something. UID
        // and electronic tag drop each other, a visual tag drops both, and the tattoo neither
        // drops another identifier nor is dropped.
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<ChuteField>("typed");
        QTest::addColumn<QList<ChuteField>>("cleared");
        QTest::addColumn<QList<ChuteField>>("kept");
        const QList<ChuteField> ids{ChuteField::Uid, ChuteField::Rfid, ChuteField::Tattoo};
        QTest::newRow("uid") << QStringLiteral("uid") << ChuteField::Uid << QList{ChuteField::Rfid}
                             << QList{ChuteField::Uid, ChuteField::Tattoo};
        QTest::newRow("rfid") << QStringLiteral("rfid") << ChuteField::Rfid << QList{ChuteField::Uid}
                              << QList{ChuteField::Rfid, ChuteField::Tattoo};
        QTest::newRow("tattoo") << QStringLiteral("tattoo") << ChuteField::Tattoo << QList<ChuteField>{} << ids;
        QTest::newRow("left tag") << QStringLiteral("tagL") << ChuteField::TagLeft
                                  << QList{ChuteField::Uid, ChuteField::Rfid} << QList{ChuteField::Tattoo};
    }

    // Fills the three identifiers with OLD, puts K9999 in the one typed and looks it up. In the
    // "uid" row the fields go from K9999, OLD, OLD to K9999, empty, OLD: the electronic tag
    // belonged to someone else and the tattoo stays.
    void newAnimalDropsTheOtherIdentifiers()
    {
        QFETCH(QString, trigger);
        QFETCH(ChuteField, typed);
        QFETCH(QList<ChuteField>, cleared);
        QFETCH(QList<ChuteField>, kept);
        m_fx->server.onJson("GET", kLookupPath, 200, quoted("{'found':false}"));
        ChuteWorkState &state = makeState();
        // Written with setFieldText on purpose. editField would release the old identifiers at the
        // edit, and the lookup's own cleaning, which is what this test is about, would find
        // nothing left to drop.
        for (const ChuteField which : {ChuteField::Uid, ChuteField::Rfid, ChuteField::Tattoo})
            state.setFieldText(which, QStringLiteral("OLD"));
        state.setFieldText(typed, QStringLiteral("K9999"));
        lookUp(state, trigger);
        QCOMPARE(state.lookupStatus(), std::optional<QString>(QStringLiteral("Novo animal")));
        for (const ChuteField which : cleared)
            QVERIFY2(state.field(which).isEmpty(), qPrintable(state.field(which)));
        for (const ChuteField which : kept)
            QVERIFY(!state.field(which).isEmpty());
        QVERIFY(state.chartKg().isEmpty());
    }

    // A changed identifier starts another animal: what the animal on screen
    // brought goes before anything is looked up (its other identifiers, its
    // branding and details, the weight filled from it); what the operator
    // entered stays (a weight typed or read from the scale, the notes, the
    // medications ticked).
    void changedIdentifierReleasesTheAnimal_data()
    {
        QTest::addColumn<ChuteField>("edited");
        QTest::addColumn<QString>("weightFrom"); // "animal", "typed" or "scale"
        QTest::addColumn<QString>("weightAfter");
        // An empty weightAfter means the weight must go, which is expected just where the animal
        // brought it. The typed 455 and the scale's 398,5 replace the animal's 420 and so survive
        // the change of identifier.
        QTest::newRow("rfid, the animal's weight") << ChuteField::Rfid << "animal" << "";
        QTest::newRow("uid, a typed weight") << ChuteField::Uid << "typed" << "455";
        QTest::newRow("tattoo, the scale's weight") << ChuteField::Tattoo << "scale" << "398,5";
        QTest::newRow("left tag") << ChuteField::TagLeft << "animal" << "";
        QTest::newRow("right tag") << ChuteField::TagRight << "animal" << "";
    }

    // Finds an animal, lets the operator or the scale take over the weight where the row says so,
    // then changes one identifier to X. The state is checked twice: right after the edit, before
    // any lookup can have run, and again when the lookup of X has ended.
    void changedIdentifierReleasesTheAnimal()
    {
        QFETCH(ChuteField, edited);
        QFETCH(QString, weightFrom);
        QFETCH(QString, weightAfter);
        // Sex, category and breed are stored with values other than the defaults (F, novilha and
        // angus against M, bezerro and nelore). The checks after the edit therefore prove a reset
        // and not a value that happened to match. The weight 420 is whole, so rounding plays no
        // part here.
        m_db->upsertCattle(db::CattleCompanion{.id = QStringLiteral("c1"),
                                               .farmId = kFarm,
                                               .uid = QStringLiteral("BR-0001"),
                                               .name = QStringLiteral("Estrela"),
                                               .electronicTag = QStringLiteral("982000111"),
                                               .visualTagLeft = QStringLiteral("K2222"),
                                               .visualTagRight = QStringLiteral("R55"),
                                               .tattoo = QStringLiteral("T77"),
                                               .branding = QStringLiteral("AB"),
                                               .sex = QStringLiteral("F"),
                                               .category = QStringLiteral("novilha"),
                                               .breed = QStringLiteral("angus"),
                                               .birthDate = QStringLiteral("2022-03-01"),
                                               .status = QStringLiteral("active"),
                                               .pregnancyStatus = QStringLiteral("pregnant"),
                                               .currentWeightKg = 420.0});
        ChuteWorkState &state = makeState();
        // The operator's notes come first; the animal is found by its UID.
        state.editField(ChuteField::Notes, QStringLiteral("manca"));
        state.editField(ChuteField::Uid, QStringLiteral("BR-0001"));
        state.cancelPendingLookup();
        lookUp(state, QStringLiteral("uid"));
        QCOMPARE(state.lookupStatus(), std::optional<QString>(QStringLiteral("Encontrado: BR-0001")));
        QCOMPARE(state.field(ChuteField::Weight), QStringLiteral("420"));
        // This mark decides what a later change of identifier takes away. The weight carries it
        // after the fill and the notes, written by the operator, do not.
        QVERIFY(state.isFromAnimal(ChuteField::Weight));
        QVERIFY(!state.isFromAnimal(ChuteField::Notes));
        if (weightFrom == QLatin1String("typed"))
            state.editField(ChuteField::Weight, QStringLiteral("455"));
        else if (weightFrom == QLatin1String("scale"))
            state.fillWeight(QStringLiteral("398,5"), true);
        state.setSelectedVaccines({QStringLiteral("v1")});

        // Connected after the first lookup has ended, so the wait further down can be satisfied by
        // the lookup of X alone.
        QSignalSpy looked(&state, &ChuteWorkState::lookupFinished);
        state.editField(edited, QStringLiteral("X"));
        // Before any lookup: only what the operator entered is left.
        const QList<ChuteField> identifiers{ChuteField::Uid, ChuteField::Rfid, ChuteField::Tattoo, ChuteField::TagLeft,
                                            ChuteField::TagRight};
        // The edited field holds X and the other four are empty. Any identifier left over would be
        // sent along with X and could find the old animal again.
        for (const ChuteField which : identifiers)
            QCOMPARE(state.field(which), which == edited ? QStringLiteral("X") : QString());
        for (const ChuteField which : {ChuteField::Branding, ChuteField::Name, ChuteField::Birth})
            QVERIFY2(state.field(which).isEmpty(), qPrintable(state.field(which)));
        QCOMPARE(state.field(ChuteField::Notes), QStringLiteral("manca"));
        QCOMPARE(state.field(ChuteField::Weight), weightAfter);
        QCOMPARE(state.selectedVaccines(), QStringList{QStringLiteral("v1")});
        QCOMPARE(state.localCattle().has_value(), false);
        QCOMPARE(state.currentCattleId(), std::nullopt);
        QCOMPARE(state.foundUid(), std::nullopt);
        QCOMPARE(state.lookupStatus(), std::nullopt);
        // The defaults come back, the same ones clearAnimal restores, yet the status line is empty
        // here instead of "Novo animal": nothing has been looked up for X so far.
        QCOMPARE(state.sex(), QStringLiteral("M"));
        QCOMPARE(state.pregnancyStatus(), QString());
        QCOMPARE(state.category(), QStringLiteral("bezerro"));
        QCOMPARE(state.breed(), QStringLiteral("nelore"));
        QVERIFY(state.chartKg().isEmpty());
        QVERIFY(state.isLookupPending());
        // The pause ends in a lookup of what was typed alone.
        QTRY_VERIFY_WITH_TIMEOUT(!looked.isEmpty(), 5000);
        QCOMPARE(state.lookupStatus(), std::optional<QString>(QStringLiteral("Novo animal")));
        QCOMPARE(state.field(edited), QStringLiteral("X"));
        // One query item means X was sent by itself, without an identifier of the animal that
        // left. The check reads the last request of all, so it holds as long as nothing else is
        // sent after the lookup.
        QCOMPARE(m_fx->server.requests().last().query.queryItems().size(), 1);
    }

    // An answer that was asked for identifiers the operator has since
    // changed is not applied: it would bring back the animal shown before.
    void changedIdentifierDropsTheAnswerOnItsWay()
    {
        // BR-0001 is stored locally, so an answer wrongly applied would show: it would bring back
        // 982000111 as the electronic tag and c1 as the current animal. With an empty database the
        // test could not tell the two cases apart.
        storeAnimal();
        test::ScriptedAnswer slow;
        slow.body = quoted("{'found':false}");
        // The 150 ms keep the answer on its way while the lines below change the UID. They run
        // without returning to the event loop, so the change comes before the answer.
        slow.delayMs = 150;
        m_fx->server.on("GET", kLookupPath, slow);
        ChuteWorkState &state = makeState();
        state.setFieldText(ChuteField::Uid, QStringLiteral("BR-0001"));
        QSignalSpy looked(&state, &ChuteWorkState::lookupFinished);
        state.lookup(QStringLiteral("all"));
        state.editField(ChuteField::Uid, QStringLiteral("BR-0002"));
        // Without this the debounce would start a lookup for BR-0002, and the signal awaited next
        // might be that one's. As it is, lookupFinished still comes for the first lookup, though
        // its answer is not applied.
        state.cancelPendingLookup();
        QTRY_VERIFY_WITH_TIMEOUT(!looked.isEmpty(), 5000);
        QCOMPARE(state.field(ChuteField::Uid), QStringLiteral("BR-0002"));
        QCOMPARE(state.field(ChuteField::Rfid), QString());
        QCOMPARE(state.currentCattleId(), std::nullopt);
    }

    // The weight box shows a weight in one form whoever writes it: whole
    // kilograms from a lookup, the recorded weight from a record loaded,
    // both without padding decimals and with the decimal comma.
    void weightShowsInOneForm_data()
    {
        QTest::addColumn<QByteArray>("weight"); // the record's "weight_kg" as JSON
        QTest::addColumn<QString>("shown");
        // The rows give the number as JSON may carry it: a whole number, one with a zero decimal,
        // a text and true decimals. 441, 441.0 and '441.00' all show as 441, while 412.25 keeps
        // both decimals as 412,25.
        QTest::newRow("a whole number") << QByteArray("441") << "441";
        QTest::newRow("a whole number with decimals") << QByteArray("441.0") << "441";
        QTest::newRow("a text with two decimals") << QByteArray("'441.00'") << "441";
        QTest::newRow("a half") << QByteArray("350.5") << "350,5";
        QTest::newRow("two decimals") << QByteArray("412.25") << "412,25";
    }

    // Checks both writers of the weight box in one go. A record loaded by prevAnimal keeps its
    // decimals, so 350.5 shows as 350,5. A lookup rounds, so the stored 350.5 of the local animal
    // shows as 351.
    void weightShowsInOneForm()
    {
        QFETCH(QByteArray, weight);
        QFETCH(QString, shown);
        // The weight is pasted in unquoted, so the row decides whether the record carries a JSON
        // number or a text. The record has no UID, so loading it leaves no lookup behind to
        // disturb the second half.
        m_fx->server.onJson("GET", kRecordsPath, 200,
                            quoted(QByteArray("[{'id':'r1','weight_kg':" + weight + ",'sex':'F'}]").constData()));
        ChuteWorkState &state = makeState();
        test::runTask(state.loadSessionAnimals());
        state.prevAnimal();
        QCOMPARE(state.field(ChuteField::Weight), shown);
        // A lookup writes its weight in the same form.
        state.clearAnimal();
        storeAnimal();
        state.editField(ChuteField::Uid, QStringLiteral("BR-0001"));
        state.cancelPendingLookup();
        lookUp(state, QStringLiteral("uid"));
        QCOMPARE(state.field(ChuteField::Weight), QStringLiteral("351"));
    }

    // The same race as an edit during a lookup, with the whole page cleared instead. The answer
    // for BR-0001 arrives after the clear and must neither refill the boxes nor replace the
    // status.
    void clearOvertakesALookupInFlight()
    {
        storeAnimal();
        test::ScriptedAnswer slow;
        slow.body = quoted("{'found':false}");
        slow.delayMs = 150;
        m_fx->server.on("GET", kLookupPath, slow);
        ChuteWorkState &state = makeState();
        state.setFieldText(ChuteField::Uid, QStringLiteral("BR-0001"));
        QSignalSpy looked(&state, &ChuteWorkState::lookupFinished);
        state.lookup(QStringLiteral("all"));
        // The text passed becomes the status line. It differs from what either lookup result would
        // write, so finding it unchanged at the end shows that the late answer was dropped.
        state.clearAnimal(QStringLiteral("OK online"));
        QTRY_VERIFY_WITH_TIMEOUT(!looked.isEmpty(), 5000);
        // The late answer fills nothing.
        QCOMPARE(state.field(ChuteField::Uid), QString());
        QCOMPARE(state.lookupStatus(), std::optional<QString>(QStringLiteral("OK online")));
        QCOMPARE(state.currentCattleId(), std::nullopt);
    }

    void clearRestoresTheDefaults()
    {
        ChuteWorkState &state = makeState();
        // Walks the fields by index, so the enum's values must run from 0 to kChuteFieldCount - 1
        // without gaps. A field added to the enum and counted there is covered here and in the
        // check below with no change to this test.
        for (int i = 0; i < brete::kChuteFieldCount; ++i)
            state.editField(ChuteField(i), QStringLiteral("x"));
        state.setSex(QStringLiteral("F"));
        state.setPregnancyStatus(QStringLiteral("pregnant"));
        state.choose(brete::ChuteChoice::Category, QStringLiteral("vaca"));
        state.choose(brete::ChuteChoice::Status, QStringLiteral("sold"));
        state.choose(brete::ChuteChoice::Sire, QStringLiteral("c9"));
        state.setSelectedVaccines({QStringLiteral("v1")});
        QVERIFY(state.openSecondEar());
        state.clearAnimal();
        for (int i = 0; i < brete::kChuteFieldCount; ++i)
            QCOMPARE(state.field(ChuteField(i)), QString());
        // The edits in the loop touched the identifiers and so left a lookup waiting. The clear
        // must cancel it, or it would start for a page that is already empty.
        QVERIFY(!state.isLookupPending());
        QCOMPARE(state.lookupStatus(), std::optional<QString>(QStringLiteral("Novo animal")));
        QCOMPARE(state.sex(), QStringLiteral("M"));
        QCOMPARE(state.pregnancyStatus(), QString());
        QCOMPARE(state.category(), QStringLiteral("bezerro"));
        QCOMPARE(state.breed(), QStringLiteral("nelore"));
        QCOMPARE(state.status(), QStringLiteral("active"));
        QCOMPARE(state.sireId(), std::nullopt);
        QVERIFY(state.selectedVaccines().isEmpty());
        QVERIFY(!state.secondEarOpen());
        QVERIFY(!state.weightTyped());
        // -1 means that no record is being shown. The first prevAnimal after a clear moves to
        // index 0.
        QCOMPARE(state.recordIndex(), -1);
    }

    // ---- scans ------------------------------------------------------------------------

    // Keys typed before the run (`before`, `beforeGap` apart, and `pause`
    // before the run), then the run with its gap between characters, then Enter after
    // `enterGap`: what was read, as the run and the digits just before it.
    void scanBurst_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("beforeGap");
        QTest::addColumn<int>("pause");
        QTest::addColumn<QString>("run");
        QTest::addColumn<int>("gap");
        QTest::addColumn<int>("enterGap");
        QTest::addColumn<QString>("scan"); // "run/before"; empty: no scan
        // Takes the columns in order, with gaps and pauses in milliseconds. The expected scan is
        // the run, a slash and the digits before it, so "982000000411001/" is a scan with nothing
        // before it, while an empty text is no scan at all.
        const auto row = [](const char *name, const char *before, int beforeGap, int pause, const char *run, int gap,
                            int enterGap, const char *scan) {
            QTest::newRow(name) << QString::fromUtf8(before) << beforeGap << pause << QString::fromUtf8(run) << gap
                                << enterGap << QString::fromUtf8(scan);
        };
        row("a reader's tag", "", 0, 0, "982000000411001", 12, 12, "982000000411001/");
        row("just within the bound", "", 0, 0, "982000000411001", 39, 39, "982000000411001/");
        // One millisecond more than the row above and each digit starts a run of its own. The last
        // run is the single digit 1, and the digits before it came just as slowly, so Enter after
        // 12 ms finds no read.
        row("at the bound", "", 0, 0, "982000000411001", 40, 12, "");
        // Enter is allowed more time than a digit: at 70 ms the read still counts, though a digit
        // after 70 ms would have begun a new run. At 500 ms, in the next row, it no longer does.
        row("Enter late", "", 0, 0, "982000000411001", 12, 70, "982000000411001/");
        row("Enter after a reader's pause", "", 0, 0, "982000000411001", 12, 500, "");
        row("a person's pace", "", 0, 0, "982000000411001", 150, 150, "");
        row("a weight typed fast", "", 0, 0, "470", 12, 12, "");
        // Four digits are enough for a read, whereas the three of 470 in the row above are not.
        // This keeps a quickly typed weight below 1000 from passing as a tag.
        row("the fewest digits", "", 0, 0, "4702", 12, 12, "4702/");
        row("a weight with a comma, typed fast", "", 0, 0, "412,5", 30, 30, "");
        // The four digits 2222 alone would be enough, as the row for the fewest digits shows. The
        // letter in the same quick run rules the whole run out.
        row("letters", "", 0, 0, "K2222", 12, 12, "");
        row("a weight typed by hand before", "45", 150, 150, "982000000411002", 12, 12, "982000000411002/45");
        row("the first digit late", "9", 0, 60, "82000000411002", 12, 12, "82000000411002/9");
        row("a pause in the middle", "9820000", 12, 60, "00411002", 12, 12, "00411002/9820000");
        // The same keys as in the row for a weight typed by hand, but with 600 ms instead of 150
        // ms before the run. After such a pause the 45 belongs to something else and is not
        // reported with the read.
        row("a pause of a person before", "45", 150, 600, "982000000411002", 12, 12, "982000000411002/");
        // The letter cuts the digits before the run: of A5 just the 5 is reported.
        row("a letter before", "A5", 60, 60, "82000000411002", 12, 12, "82000000411002/5");
        // One of a read's last keys late: the rest of the read goes with it.
        row("the last three digits late", "982000000411", 12, 60, "002", 12, 12, "002/982000000411");
        // The run is one digit long, far below the four needed, yet it counts because the 14
        // digits before it came at 12 ms each and were themselves a read. The late digit is then
        // its tail.
        row("the last digit late", "98200000041100", 12, 45, "2", 12, 12, "2/98200000041100");
        row("the last digit late, Enter late too", "98200000041100", 12, 45, "2", 12, 70, "2/98200000041100");
        row("a late key in a read a digit short", "9820000004110", 12, 60, "0", 12, 12, "0/9820000004110");
        // Here the quick digits before the late one are just three, too few to have been a read,
        // so the 5 is not taken as the end of one. The row below fails for another reason: 46 was
        // typed at 150 ms a key.
        row("digits by hand after a weight typed fast", "470", 12, 60, "5", 12, 12, "");
        row("a person's digits", "46", 150, 150, "0", 12, 12, "");
        row("a letter between", "98200000041A", 12, 60, "002", 12, 12, "");
    }

    // Plays the keys on a made-up time line, so nothing waits and gaps of a single millisecond can
    // be tested. It also checks what type() reports for each key of the run, which tells the
    // caller where a run or a whole new stretch of typing begins.
    void scanBurst()
    {
        QFETCH(QString, before);
        QFETCH(int, beforeGap);
        QFETCH(int, pause);
        QFETCH(QString, run);
        QFETCH(int, gap);
        QFETCH(int, enterGap);
        QFETCH(QString, scan);
        using std::chrono::milliseconds;
        using Start = brete::ScanBurst::Start;
        brete::ScanBurst burst;
        milliseconds at{1000};
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (i > 0)
                at += milliseconds(beforeGap);
            burst.type(before.at(i), at);
        }
        // With nothing typed before, the run starts right at the first moment and the row's pause
        // plays no part.
        at += milliseconds(before.isEmpty() ? 0 : pause);
        for (qsizetype i = 0; i < run.size(); ++i) {
            const Start start = burst.type(run.at(i), at);
            if (i == 0) {
                // The first key of the run begins a new run in the same stretch when the pause is
                // shorter than a reader's pause, as with 60 ms. After 600 ms, or with nothing
                // before it, it begins a new stretch.
                const bool sameStretch = !before.isEmpty() && pause < brete::ScanBurst::kReaderPause.count();
                QCOMPARE(start, sameStretch ? Start::Run : Start::Stretch);
            } else {
                // A later key starts nothing as long as the gap stays below the bound. At 40 or
                // 150 ms each key is the start of another run, which is why those rows give no
                // scan.
                QCOMPARE(start == Start::None, gap < brete::ScanBurst::kMaxGap.count());
            }
            at += milliseconds(gap);
        }
        // The loop has already moved one gap past the last character, so this corrects the time to
        // enterGap after that character. With a gap of 12 and Enter after 70 it adds 58; with 40
        // and 12 it goes back by 28.
        at += milliseconds(enterGap - gap);
        const std::optional<brete::ScanRead> read = burst.enter(at);
        QCOMPARE(read ? read->run + QLatin1Char('/') + read->before : QString(), scan);
        // The run ends with Enter: a second Enter finds none.
        QVERIFY(!burst.enter(at + milliseconds(1)));
        // A key that is no character ends the run.
        for (const QChar c : run)
            burst.type(c, at += milliseconds(5));
        // The keys above came 5 ms apart, so in the rows with a long run of digits Enter would
        // have found a read. The interruption is what must prevent it.
        burst.interrupt();
        QVERIFY(!burst.enter(at + milliseconds(5)));
    }

    // The tag a read gives on a farm whose tags have `length` digits: whole,
    // completed by the digits just before it, an animal's own shorter tag,
    // or nothing (a partial read is never a new animal).
    void tagOfScan_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("tag"); // empty: none
        // Where the row has 15 digits, a shorter run needs the digits just before it.
        // 82000000411002 has 14 and lacks one; 00411002 has 8 and lacks 7, which 9820000 supplies
        // exactly.
        QTest::newRow("whole") << "982000000411002" << "" << 15 << "982000000411002";
        QTest::newRow("whole, digits typed before left alone") << "982000000411002" << "45" << 15 << "982000000411002";
        QTest::newRow("longer than the farm's") << "9820000004110021" << "" << 15 << "9820000004110021";
        QTest::newRow("its first digit late") << "82000000411002" << "9" << 15 << "982000000411002";
        QTest::newRow("split in the middle") << "00411002" << "9820000" << 15 << "982000000411002";
        // Just the one missing digit is taken, from the end: of 459 the 9 completes the tag and
        // the 45, probably a weight, is left out.
        QTest::newRow("completed by the last digits before it") << "82000000411002" << "459" << 15 << "982000000411002";
        QTest::newRow("the tail of a tag") << "82000000411002" << "" << 15 << "";
        // The run has 9 digits and lacks 6, but there are 5 before it. Joining them would give a
        // 14-digit number that belongs to no animal, so the result is none.
        QTest::newRow("too few before it") << "000411002" << "98200" << 15 << "";
        QTest::newRow("an animal's own short tag") << "77001" << "" << 15 << "77001";
        QTest::newRow("a farm of 12-digit tags") << "982000411002" << "" << 12 << "982000411002";
        QTest::newRow("not digits") << "412,5" << "" << 15 << "";
    }

    void tagOfScan()
    {
        QFETCH(QString, run);
        QFETCH(QString, before);
        QFETCH(int, length);
        QFETCH(QString, tag);
        // Stands in for the check whether an animal carries this tag. It accepts 77001 alone, so
        // each other row has to get its tag from the length rule.
        const auto known = [](const QString &text) { return text == QLatin1String("77001"); };
        QCOMPARE(brete::tagOfScan(brete::ScanRead{run, before}, length, known).value_or(QString()), tag);
    }

    // Which typed numbers are tags, and which can be weights (typed right or
    // with a slip); a visual tag is neither.
    void tagNotWeight_data()
    {
        // The two answers are asked for separately because both may be false: K2222, an empty text
        // and a number with two commas are neither. No row expects both to be true.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("tag");
        QTest::addColumn<bool>("weight");
        QTest::newRow("an electronic tag") << "982000000411001" << true << false;
        QTest::newRow("with blanks around") << " 982000000411001 " << true << false;
        // The border lies between seven and eight digits. 12345678 is a tag, while 4200455 is
        // still treated as a weight typed with a slip. A comma rules a tag out however long the
        // number, as 4200000,5 shows.
        QTest::newRow("eight digits") << "12345678" << true << false;
        QTest::newRow("seven digits: a slip") << "4200455" << false << true;
        QTest::newRow("a weight") << "2000" << false << true;
        QTest::newRow("a weight with decimals") << "412,5" << false << true;
        QTest::newRow("a long number with a comma") << "4200000,5" << false << true;
        QTest::newRow("two commas") << "41,2,5" << false << false;
        QTest::newRow("a letter") << "98200000041100A" << false << false;
        QTest::newRow("a visual tag") << "K2222" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }

    void tagNotWeight()
    {
        QFETCH(QString, typed);
        QFETCH(bool, tag);
        QFETCH(bool, weight);
        QCOMPARE(brete::isTagNotWeight(typed), tag);
        QCOMPARE(brete::couldBeWeight(typed), weight);
    }

    void recordableWeight_data()
    {
        QTest::addColumn<QString>("typed");
        // 0 can mark "none" without ambiguity because a weight of zero is itself not recordable,
        // as a row below checks.
        QTest::addColumn<double>("kg"); // 0: none
        QTest::newRow("a weight") << "350,5" << 350.5;
        // The limit is inclusive: 2000 can be recorded and 2000,5 cannot.
        QTest::newRow("the most") << "2000" << 2000.0;
        QTest::newRow("above the most") << "2000,5" << 0.0;
        QTest::newRow("a tag") << "982000000411001" << 0.0;
        QTest::newRow("zero") << "0" << 0.0;
        QTest::newRow("not a number") << "abc" << 0.0;
    }

    void recordableWeight()
    {
        QFETCH(QString, typed);
        QFETCH(double, kg);
        ChuteWorkState &state = makeState();
        state.editField(ChuteField::Weight, typed);
        QCOMPARE(state.recordableWeightKg().value_or(0.0), kg);
    }

    // What a fast run of keys typed before it turned out to be a scan is
    // undone; the tag read replaces the electronic tag's whole text and is
    // looked up, and the animal on screen goes.
    void scanUndoesWhatTheRunTyped_data()
    {
        QTest::addColumn<ChuteField>("typedInto");
        QTest::newRow("the weight box") << ChuteField::Weight;
        QTest::newRow("the tag on show") << ChuteField::Rfid;
        QTest::newRow("the UID") << ChuteField::Uid;
        QTest::newRow("the name") << ChuteField::Name;
    }

    // Brings an animal on screen, marks the start of a run of keys, types the first six digits of
    // a tag into the row's field and then hands over the whole scan. The result must be the same
    // whichever field the keys landed in.
    void scanUndoesWhatTheRunTyped()
    {
        QFETCH(ChuteField, typedInto);
        storeAnimal();
        ChuteWorkState &state = makeState();
        state.editField(ChuteField::Uid, QStringLiteral("BR-0001"));
        state.cancelPendingLookup();
        lookUp(state, QStringLiteral("uid"));
        QCOMPARE(state.field(ChuteField::Weight), QStringLiteral("351"));
        state.editField(ChuteField::Notes, QStringLiteral("manca"));

        // Has to come before the keys: takeScan can undo just what was typed after this point.
        state.beginKeyRun(true);
        const QString tag = QStringLiteral("982000000411009");
        // Appends to what the box holds, as keys would. In the weight row 351 becomes 351982000.
        // In the rows for the two identifiers the edit also releases the animal and leaves a
        // lookup waiting, which the scan has to replace with its own.
        state.editField(typedInto, state.field(typedInto) + tag.left(6));
        QSignalSpy taken(&state, &ChuteWorkState::scanTaken);
        QSignalSpy looked(&state, &ChuteWorkState::lookupFinished);
        state.takeScan(brete::ScanRead{tag, {}});
        QCOMPARE(taken.size(), 1);
        QCOMPARE(state.field(ChuteField::Rfid), tag);
        // The animal shown went, and what it brought with it; what the
        // operator entered stays.
        for (const ChuteField which : {ChuteField::Uid, ChuteField::Weight, ChuteField::Name})
            QCOMPARE(state.field(which), QString());
        QCOMPARE(state.field(ChuteField::Notes), QStringLiteral("manca"));
        QVERIFY(!state.weightTyped());
        // The scan's lookup starts at once instead of waiting for the debounce, so nothing is
        // pending, though a lookup is under way.
        QVERIFY(!state.isLookupPending());
        QTRY_VERIFY_WITH_TIMEOUT(!looked.isEmpty(), 5000);
        // The tag ends in 009 and belongs to no stored animal, so the status below is that of a
        // new one. The query must carry the whole tag and not the six digits typed first.
        QCOMPARE(m_fx->server.requests().last().query.queryItemValue(QStringLiteral("electronic_tag")), tag);
        QCOMPARE(state.lookupStatus(), std::optional<QString>(QStringLiteral("Novo animal")));
    }

    // A scan while a record is being sent is the next animal: taken once the
    // record is in, never typed into the one being recorded.
    void scanWhileRecording()
    {
        test::ScriptedAnswer held;
        held.status = 201;
        held.body = quoted("{'id':'srv-r1'}");
        // The server keeps this answer back until releaseHeld, so the state stays in the middle of
        // sending for as long as the test needs.
        held.held = true;
        m_fx->server.on("POST", kRecordsPath, held);
        ChuteWorkState &state = makeState();
        state.editField(ChuteField::Rfid, QStringLiteral("982000000411001"));
        state.cancelPendingLookup();
        state.editField(ChuteField::Weight, QStringLiteral("450"));
        QSignalSpy taken(&state, &ChuteWorkState::scanTaken);
        // record() runs up to its first wait before it returns the task, so isSaving is already
        // true on the next line. The task is kept and finished with runTask further down.
        auto recording = state.record();
        QVERIFY(state.isSaving());
        state.beginKeyRun(true);
        state.takeScan(brete::ScanRead{QStringLiteral("982000000411002"), {}});
        QCOMPARE(state.pendingScan(), std::optional<QString>(QStringLiteral("982000000411002")));
        QCOMPARE(state.field(ChuteField::Rfid), QStringLiteral("982000000411001"));
        // Waits until the request has reached the server. Releasing earlier would find nothing
        // held, and the answer would then be kept back with nobody to release it.
        QTRY_COMPARE_WITH_TIMEOUT(m_fx->server.heldCount(), 1, 5000);
        m_fx->server.releaseHeld();
        QCOMPARE(test::runTask(std::move(recording)), RecordOutcome::Saved);
        QCOMPARE(taken.size(), 1);
        // By now the first record is in and the page was cleared for the next animal: the waiting
        // tag has moved into its box and the weight 450 is gone.
        QCOMPARE(state.field(ChuteField::Rfid), QStringLiteral("982000000411002"));
        QCOMPARE(state.field(ChuteField::Weight), QString());
        QVERIFY(!state.pendingScan());
        QByteArray body;
        // Other requests, such as the lookup of the second tag, may be in the list as well, so the
        // body is picked by method and path. It must hold the tag that ends in 001, the animal on
        // the scale when the record was made.
        for (const test::RecordedRequest &request : m_fx->server.requests()) {
            if (request.method == "POST" && request.path == kRecordsPath)
                body = request.body;
        }
        const Json sent = Json::parse(body.toStdString());
        QCOMPARE(sent.value("electronic_tag", std::string()), std::string("982000000411001"));
        QCOMPARE(sent.value("weight_kg", 0.0), 450.0);
    }

    // A tag typed into the weight box identifies the animal instead of
    // being refused as a weight.
    void weightBoxTagIsAScan()
    {
        ChuteWorkState &state = makeState();
        state.editField(ChuteField::Weight, QStringLiteral("982000000411005"));
        QSignalSpy taken(&state, &ChuteWorkState::scanTaken);
        QSignalSpy messages(&state, &ChuteWorkState::message);
        QCOMPARE(test::runTask(state.record()), RecordOutcome::TakenAsTag);
        QCOMPARE(taken.size(), 1);
        QCOMPARE(messages.size(), 0);
        QCOMPARE(state.field(ChuteField::Rfid), QStringLiteral("982000000411005"));
        QCOMPARE(state.field(ChuteField::Weight), QString());
        QCOMPARE(m_fx->server.count("POST", kRecordsPath), 0);
    }

    // ---- records --------------------------------------------------------------------

    void recordNeedsAWeight_data()
    {
        QTest::addColumn<QString>("weight");
        QTest::newRow("empty") << QString();
        QTest::newRow("zero") << QStringLiteral("0");
        QTest::newRow("not a number") << QStringLiteral("abc");
        QTest::newRow("negative") << QStringLiteral("-5");
    }

    // None of these texts gives a weight above zero, so record() stops before anything is sent,
    // tells the operator once and leaves the saving flag off, so that a corrected weight can be
    // recorded right away.
    void recordNeedsAWeight()
    {
        QFETCH(QString, weight);
        ChuteWorkState &state = makeState();
        state.editField(ChuteField::Weight, weight);
        QSignalSpy messages(&state, &ChuteWorkState::message);
        QCOMPARE(test::runTask(state.record()), RecordOutcome::NoWeight);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), QStringLiteral("Informe o peso (kg)."));
        QVERIFY(!state.isSaving());
        QCOMPARE(m_fx->server.count("POST", kRecordsPath), 0);
    }

    // REC while the animal is still being looked up waits for the answer,
    // then reads the weight: a reading that came meanwhile is recorded. A
    // server that does not answer is waited for a few seconds at most; then
    // the local copy's animal is recorded, and the late answer changes
    // nothing.
    void recordWaitsForTheLookupThenTheWeight_data()
    {
        QTest::addColumn<bool>("serverAnswers");
        QTest::addColumn<bool>("known"); // the local copy knows the tag
        QTest::newRow("the server answers") << true << true;
        QTest::newRow("the server never answers, the animal known here") << false << true;
        QTest::newRow("the server never answers, a new animal") << false << false;
        QTest::newRow("the server answers, a new animal") << true << false;
    }

    void recordWaitsForTheLookupThenTheWeight()
    {
        QFETCH(bool, serverAnswers);
        QFETCH(bool, known);
        storeAnimal();
        // 982000111 is the tag storeAnimal gives to c1. The other tag is stored nowhere, so the
        // local copy cannot identify it.
        const QString tag = known ? QStringLiteral("982000111") : QStringLiteral("982000000411009");
        test::ScriptedAnswer lookup;
        lookup.body = quoted("{'found':false}");
        lookup.held = true;
        m_fx->server.on("GET", kLookupPath, lookup);
        m_fx->server.onJson("POST", kRecordsPath, 201, quoted("{'id':'srv-r1'}"));
        m_fx->server.onJson("GET", kRecordsPath, 200, "[]");
        // Made before the state, so the limit on the wait is reached through advance() and the
        // test does not sit through it in real time.
        test::ManualTimers timers;
        ChuteWorkState &state = makeState();
        QSignalSpy messages(&state, &ChuteWorkState::message);
        state.editField(ChuteField::Rfid, tag);
        state.cancelPendingLookup();
        state.lookup(QStringLiteral("rfid"));
        QTRY_COMPARE_WITH_TIMEOUT(m_fx->server.heldCount(), 1, 5000);

        // Enter with the weight box empty: nothing refused yet.
        auto recording = state.record();
        // With the weight box empty an ordinary record would end in NoWeight at once. Here it
        // counts as saving and waits, because the weight is not read until the lookup is settled.
        QVERIFY(state.isSaving());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.last().first().toString(), QStringLiteral("Aguardando o servidor identificar o animal…"));
        state.fillWeight(QStringLiteral("412,5"), true);
        if (serverAnswers) {
            m_fx->server.releaseHeld();
        } else {
            // Stops one millisecond short of the limit to show that the record is still waiting;
            // the last millisecond then lets it go on without the server.
            timers.advance(ChuteWorkState::kRecordLookupWait - std::chrono::milliseconds(1));
            QVERIFY(state.isSaving());
            timers.advance(std::chrono::milliseconds(1));
        }
        QCOMPARE(test::runTask(std::move(recording)), RecordOutcome::Saved);
        QCOMPARE(m_fx->server.count("POST", kRecordsPath), 1);
        QByteArray body;
        for (const test::RecordedRequest &request : m_fx->server.requests()) {
            if (request.method == "POST" && request.path == kRecordsPath)
                body = request.body;
        }
        const Json sent = Json::parse(body.toStdString());
        // 412,5 was filled in while the record was waiting, so finding it in the body proves that
        // the weight was read after the wait and not when record() was called.
        QCOMPARE(sent.value("weight_kg", 0.0), 412.5);
        QCOMPARE(sent.value("electronic_tag", std::string()), tag.toStdString());
        // The local copy's animal, or one nobody has identified: its record
        // asserts nothing the operator did not give (no default sex), and
        // the page says so.
        if (known) {
            QCOMPARE(sent.value("uid", std::string()), std::string("BR-0001"));
            QVERIFY(!sent.value("sex", std::string()).empty());
        } else {
            QVERIFY(!sent.contains("uid"));
            // When the server has said "not found" the animal counts as new, and the form's
            // default M is sent. When it never answered, sex must be present but empty: the "?"
            // fallback would show up if the key were missing.
            QCOMPARE(sent.value("sex", std::string("?")), std::string(serverAnswers ? "M" : ""));
            QVERIFY(!sent.contains("pregnancy_status"));
        }
        const bool unidentified = !known && !serverAnswers;
        // The warning closes the final message in exactly one of the four rows, the one where
        // neither the local copy nor the server has named the animal.
        QCOMPARE(messages.last().first().toString().endsWith(QStringLiteral("O animal ainda não foi identificado pelo servidor.")),
                 unidentified);
        QVERIFY(!state.isSaving());
        QVERIFY(!state.isLookingUp());

        // The answer that comes late leaves the next animal alone.
        state.editField(ChuteField::Uid, QStringLiteral("BR-0002"));
        state.cancelPendingLookup();
        // In the rows where the server stayed silent, its answer is let go now, after the record
        // has ended and the next UID has been entered. The 50 ms below give it time to arrive and
        // do harm if it were still applied.
        if (!serverAnswers)
            m_fx->server.releaseHeld();
        QTest::qWait(50);
        QCOMPARE(state.field(ChuteField::Uid), QStringLiteral("BR-0002"));
        QCOMPARE(state.field(ChuteField::Rfid), QString());
    }

    // A tag field holding more digits than any tag (a read joined to the
    // next) records nothing and says why.
    void recordRefusesATagNoTagCanBe()
    {
        ChuteWorkState &state = makeState();
        // 27 digits: a full tag of 15 followed by the first 12 of the next read. The weight of 450
        // is valid, so the refusal can come from the tag alone.
        state.editField(ChuteField::Rfid, QStringLiteral("982000000411001982000000411"));
        state.cancelPendingLookup();
        state.editField(ChuteField::Weight, QStringLiteral("450"));
        QSignalSpy messages(&state, &ChuteWorkState::message);
        QCOMPARE(test::runTask(state.record()), RecordOutcome::BadTag);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(),
                 QStringLiteral("Brinco eletrônico com 27 dígitos: um brinco tem no máximo 15. Leia o brinco de novo."));
        QVERIFY(!state.isSaving());
        QCOMPARE(m_fx->server.count("POST", kRecordsPath), 0);
        // The refused record must not be kept for later sending either, or it would reach the
        // server with the next synchronisation.
        QCOMPARE(m_db->pendingQueue().size(), 0);
    }

    // A record that goes through is sent, the session's list is read again and the page is
    // cleared: the UID is empty, the sex is back to M and the status left by the clear says that
    // the server has the record.
    void recordSendsAndClears()
    {
        m_fx->server.onJson("POST", kRecordsPath, 201, quoted("{'id':'srv-r1'}"));
        m_fx->server.onJson("GET", kRecordsPath, 200,
                            quoted("[{'id':'srv-r1','uid':'BR-7','weight_kg':300,'sex':'F'}]"));
        ChuteWorkState &state = makeState();
        state.editField(ChuteField::Uid, QStringLiteral("BR-7"));
        state.cancelPendingLookup();
        state.editField(ChuteField::Weight, QStringLiteral("300"));
        state.setSex(QStringLiteral("F"));
        QSignalSpy messages(&state, &ChuteWorkState::message);
        QCOMPARE(test::runTask(state.record()), RecordOutcome::Saved);
        QCOMPARE(messages.first().first().toString(), QStringLiteral("Registrado no servidor (300 kg)."));
        QCOMPARE(state.sessionRecords().size(), 1);
        QCOMPARE(state.lookupStatus(), std::optional<QString>(QStringLiteral("OK online")));
        QCOMPARE(state.field(ChuteField::Uid), QString());
        QCOMPARE(state.sex(), QStringLiteral("M"));
        QVERIFY(!state.isSaving());
        // A read-only session records nothing.
        ChuteWorkState &readOnly = makeState(true);
        // A valid weight is entered so that Refused can come from the read-only session and not
        // from a missing weight.
        readOnly.editField(ChuteField::Weight, QStringLiteral("300"));
        QCOMPARE(test::runTask(readOnly.record()), RecordOutcome::Refused);
    }

    // An animal created at the chute is named in the session's records at
    // once: by what its record carried and the server's answer, online; by
    // the record waiting in the queue, offline; until the animal is stored.
    // The listing that follows may name the new animal by its id alone, or by
    // a map that does not name its uid yet: the animal the server answered
    // with fills what that map lacks; what the map names stays.
    void newAnimalIsNamedInTheRecords_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("listed"); // the listing's record of the one made
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("category");
        // The listing gives the animal as a bare id here. Its labels then have to come from the
        // record made on this page and from the answer to it.
        const QByteArray byId = quoted("{'id':'srv-r1','cattle':'new-1','weight_kg':300,'sequence':1}");
        const QByteArray created =
            quoted("{'id':'srv-r1','session':'s1','sequence':1,'weight_kg':'300.00','was_created':true,"
                   "'cattle':{'id':'new-1','uid':'BR-10000032','electronic_tag':'982000000499999','sex':'F',"
                   "'category':'novilha'}}");
        // The listing has no names, so BR-77 and garrote come from the server's answer to the
        // record.
        QTest::newRow("online, the server names the animal")
            << true << quoted("{'id':'srv-r1','cattle':{'id':'new-1','uid':'BR-77','category':'garrote'}}") << byId
            << "BR-77" << "garrote";
        // Nobody has named the animal yet, so UID and category show dashes, while the tag and the
        // sex are still shown because the record itself carried them.
        QTest::newRow("online, an answer with the id alone")
            << true << quoted("{'id':'srv-r1'}") << byId << "—" << "—";
        QTest::newRow("online, listed with the animal's id in a map")
            << true << created << quoted("{'id':'srv-r1','cattle':{'id':'new-1'},'weight_kg':300,'sequence':1}")
            << "BR-10000032" << "novilha";
        // Filling works value by value. The null UID is taken from the answer, but garrote, which
        // the listing does name, stays, though the answer said novilha.
        QTest::newRow("online, listed with a map whose uid is null")
            << true << created
            << quoted("{'id':'srv-r1','uid':null,'cattle_uid':null,'cattle':{'id':'new-1','uid':null,"
                      "'electronic_tag':'982000000499999','sex':'F','category':'garrote'},'weight_kg':300,"
                      "'sequence':1}")
            << "BR-10000032" << "garrote";
        QTest::newRow("online, the listing names the uid")
            << true << created
            << quoted("{'id':'srv-r1','cattle':{'id':'new-1','uid':'BR-10000033'},'weight_kg':300,'sequence':1}")
            << "BR-10000033" << "novilha";
        QTest::newRow("offline") << false << QByteArray() << QByteArray() << "—" << "—";
    }

    void newAnimalIsNamedInTheRecords()
    {
        QFETCH(bool, online);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, listed);
        QFETCH(QString, uid);
        QFETCH(QString, category);
        if (online) {
            m_fx->server.onJson("POST", kRecordsPath, 201, answer);
            // The new animal is not stored here before a sync.
            m_fx->server.onJson("GET", kRecordsPath, 200,
                                "[" + listed + ","
                                    + quoted("{'id':'srv-r0','cattle':'old-1','weight_kg':280,'sequence':0}]"));
        } else {
            // With the server closed the record cannot be sent and waits in the queue. The outcome
            // is still Saved, and the list then holds this one record alone.
            m_fx->server.close();
        }
        ChuteWorkState &state = makeState();
        state.editField(ChuteField::Rfid, QStringLiteral("982000000499999"));
        state.cancelPendingLookup();
        state.setSex(QStringLiteral("F"));
        state.editField(ChuteField::Weight, QStringLiteral("300"));
        QCOMPARE(test::runTask(state.record()), RecordOutcome::Saved);
        const QList<Json> &records = state.sessionRecords();
        QCOMPARE(records.size(), online ? 2 : 1);
        const Json &made = records.first();
        QCOMPARE(brete::recordText(made, u"rfid"), QStringLiteral("982000000499999"));
        QCOMPARE(brete::recordText(made, u"sex"), QStringLiteral("F"));
        // The table shows weights with two decimals, unlike the weight box, where the same record
        // would read 300.
        QCOMPARE(brete::recordText(made, u"weight"), QStringLiteral("300,00"));
        QCOMPARE(brete::recordText(made, u"uid"), uid);
        QCOMPARE(brete::recordText(made, u"category"), category);
        // A record the page did not make stays as listed.
        if (online)
            QCOMPARE(brete::recordText(records.last(), u"rfid"), QStringLiteral("—"));
    }

    // Records made here fill what a listed record of theirs lacks, unless
    // its animal is known; a record still queued and not listed is shown
    // first; one sent and not listed is the server's to list.
    void madeRecordsFillTheListing()
    {
        const Json made0 = Json::parse(R"({"id":"r0","uid":"BR-1","electronic_tag":"9820","sex":"M"})");
        const Json made1 = Json::parse(R"({"id":"r1","electronic_tag":"9821","sex":"F"})");
        const Json made2 = Json::parse(R"({"id":"r2","electronic_tag":"9822","sex":"F"})");
        QList<Json> records = {Json::parse(R"({"id":"r0","uid":"","sex":null,"cattle":"c9"})"),
                               Json::parse(R"({"id":"x","cattle":{"id":"c1","uid":"BR-5"}})")};
        QList<Json> known = {Json::parse(R"({"id":"r1","cattle":{"id":"c2","uid":"BR-6"}})"),
                             Json::parse(R"({"id":"r3","cattle":{"id":"c4"}})")};
        // The server answered r3 with another animal than the one it lists.
        const Json made3 = Json::parse(R"({"id":"r3","cattle":{"id":"c3","uid":"BR-9"}})");
        // Goes through both cases at once. r1 and r2 are queued and not listed, so they are put in
        // front; r0 is listed, so its record fills that entry. The list ends as r2, r1, r0, x.
        brete::addMadeRecords(records, {made0, made1, made2},
                              [] { return QSet<QString>{QStringLiteral("r1"), QStringLiteral("r2")}; });
        // r1 and r2 wait in the queue and are not listed: first, newest
        // first; r0 is listed.
        QCOMPARE(records.size(), 4);
        QCOMPARE(brete::recordText(records.at(0), u"rfid"), QStringLiteral("9822"));
        QCOMPARE(brete::recordText(records.at(1), u"rfid"), QStringLiteral("9821"));
        // A present value, even empty, stays; a null one is filled.
        QCOMPARE(brete::recordText(records.at(2), u"uid"), QString());
        // r0 was listed with a null sex and no tag, so M and 9820 come from the record made here.
        // Its UID was an empty text, which counts as a value, so BR-1 is not put in.
        QCOMPARE(brete::recordText(records.at(2), u"sex"), QStringLiteral("M"));
        QCOMPARE(brete::recordText(records.at(2), u"rfid"), QStringLiteral("9820"));
        QVERIFY(records.at(3) == Json::parse(R"({"id":"x","cattle":{"id":"c1","uid":"BR-5"}})"));
        // A listed record whose animal is stored keeps its animal's labels.
        // Every record made is listed: the queue is not asked.
        brete::addMadeRecords(known, {made1, made3}, []() -> QSet<QString> {
            QTest::qFail("the queue was asked", __FILE__, __LINE__);
            return {};
        });
        // Nothing was added, as both records are listed already. r1 keeps its dash for the tag,
        // though the record made here had 9821, because the listing names its animal.
        QCOMPARE(known.size(), 2);
        QCOMPARE(brete::recordText(known.first(), u"rfid"), QStringLiteral("—"));
        QCOMPARE(brete::recordText(known.first(), u"uid"), QStringLiteral("BR-6"));
        // The listing says c4 while the answer spoke of c3. BR-9 belongs to c3, so it must not
        // appear on this record.
        QCOMPARE(brete::recordText(known.last(), u"uid"), QStringLiteral("—"));
    }

    void previousAnimalWalksTheRecords_data()
    {
        QTest::addColumn<QString>("ear");
        QTest::addColumn<ChuteField>("tagField");
        QTest::newRow("left ear") << QStringLiteral("left") << ChuteField::TagLeft;
        QTest::newRow("right ear") << QStringLiteral("right") << ChuteField::TagRight;
    }

    void previousAnimalWalksTheRecords()
    {
        QFETCH(QString, ear);
        QFETCH(ChuteField, tagField);
        // The record carries one visual tag without saying which ear it hangs in; the setting
        // decides which box it goes to. It is set before the state is made.
        m_fx->services->visualTagEar().set(ear);
        m_fx->server.onJson("GET", kRecordsPath, 200,
                            quoted("[{'id':'r2','uid':'BR-2','visual_tag':'T2','weight_kg':320,'sex':'F'},"
                                   "{'id':'r1','weight_kg':310,'cattle':{'id':'c-1','sex':'F'}}]"));
        m_fx->server.onJson("GET", kLookupPath, 200, quoted("{'found':false}"));
        ChuteWorkState &state = makeState();
        test::runTask(state.loadSessionAnimals());
        QCOMPARE(state.sessionRecords().size(), 2);

        // The first step shows index 0. These records have neither sequence nor time, so the order
        // of the listing stands and r2 comes first.
        state.prevAnimal();
        QCOMPARE(state.recordIndex(), 0);
        QCOMPARE(state.field(ChuteField::Uid), QStringLiteral("BR-2"));
        QCOMPARE(state.field(tagField), QStringLiteral("T2"));
        QCOMPARE(state.field(ChuteField::Weight), QStringLiteral("320"));
        QCOMPARE(state.sex(), QStringLiteral("F"));
        QCOMPARE(state.lookupStatus(), std::optional<QString>(QStringLiteral("Encontrado: BR-2")));
        QCOMPARE(state.chartKg(), QList<double>{320});

        // The older record has no uid: nothing is looked up, the status goes.
        state.prevAnimal();
        QCOMPARE(state.recordIndex(), 1);
        QCOMPARE(state.field(ChuteField::Uid), QString());
        // The older record has no sex of its own; F is taken from the animal's map inside it.
        QCOMPARE(state.sex(), QStringLiteral("F"));
        QCOMPARE(state.lookupStatus(), std::nullopt);
        // There is none older.
        state.prevAnimal();
        QCOMPARE(state.recordIndex(), 1);
    }

    // The server lists the oldest first: the previous animal is still the
    // one weighed last, by sequence (or time when the sequences tie).
    void previousAnimalFollowsTheSequence()
    {
        m_fx->server.onJson("GET", kRecordsPath, 200,
                            quoted("[{'id':'r1','uid':'BR-1','weight_kg':300,'sequence':1},"
                                   "{'id':'r2','uid':'BR-2','weight_kg':310,'sequence':2},"
                                   "{'id':'r4','uid':'BR-4','weight_kg':330,'sequence':3,"
                                   "'recorded_at':'2024-06-30T14:10:00Z'},"
                                   "{'id':'r3','uid':'BR-3','weight_kg':320,'sequence':3,"
                                   "'recorded_at':'2024-06-30T14:00:00Z'}]"));
        m_fx->server.onJson("GET", kLookupPath, 200, quoted("{'found':false}"));
        ChuteWorkState &state = makeState();
        test::runTask(state.loadSessionAnimals());
        QStringList walked;
        // Five steps over four records. The two with sequence 3 are told apart by time, 14:10
        // before 14:00, so BR-4 precedes BR-3, and the fifth step stays on the oldest.
        for (int i = 0; i < 5; ++i) {
            state.prevAnimal();
            walked << state.field(ChuteField::Uid);
        }
        QCOMPARE(walked, (QStringList{"BR-4", "BR-3", "BR-2", "BR-1", "BR-1"}));
    }

    // A record that names its animal by id alone shows the local animal's
    // labels; one whose animal is not stored here keeps its dashes.
    void recordsShowTheLocalAnimal()
    {
        storeAnimal();
        // The first two records name the same animal under different keys, cattle and cattle_id.
        // Both have to lead to the stored c1, while the third id matches nothing.
        m_fx->server.onJson("GET", kRecordsPath, 200,
                            quoted("[{'id':'r1','cattle':'c1','weight_kg':401,'sequence':1},"
                                   "{'id':'r2','cattle_id':'c1','weight_kg':402,'sequence':2},"
                                   "{'id':'r3','cattle':'elsewhere','weight_kg':403,'sequence':3}]"));
        ChuteWorkState &state = makeState();
        test::runTask(state.loadSessionAnimals());
        const QList<Json> &records = state.sessionRecords();
        QCOMPARE(records.size(), 3);
        for (int i : {0, 1}) {
            QCOMPARE(brete::recordText(records.at(i), u"uid"), QStringLiteral("BR-0001"));
            QCOMPARE(brete::recordText(records.at(i), u"name"), QStringLiteral("Estrela"));
            QCOMPARE(brete::recordText(records.at(i), u"tag"), QStringLiteral("R55"));
            QCOMPARE(brete::recordText(records.at(i), u"sex"), QStringLiteral("F"));
            QCOMPARE(brete::recordText(records.at(i), u"category"), QStringLiteral("novilha"));
            QCOMPARE(brete::recordAnimalId(records.at(i)), QStringLiteral("c1"));
        }
        // 402 at index 1 shows that the list keeps the server's order. Walking back by sequence,
        // as prevAnimal does, is separate from the order shown here.
        QCOMPARE(brete::recordText(records.at(1), u"weight"), QStringLiteral("402,00"));
        QCOMPARE(brete::recordText(records.at(2), u"uid"), QStringLiteral("—"));
        QCOMPARE(brete::recordText(records.at(2), u"name"), QStringLiteral("—"));
    }

    // The "Brinco" column: the record's own tag, else its animal's (the
    // stored animal where the record names it by id); an empty tag is no
    // tag, so the other ear's shows.
    void recordTagLabel_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("name");
        QTest::newRow("a local record, the left ear's tag alone")
            << quoted("{'id':'r1','cattle':'c1','cattle_id':'c1','weight_kg':401,'sequence':1}") << "K1001" << ""
            << "K1001" << "Estrela";
        QTest::newRow("by cattle_id, both ears") << quoted("{'id':'r1','cattle_id':'c1','weight_kg':401}") << "K1001"
                                                << "R55" << "R55" << "Estrela";
        // The right tag is empty, so the left one, K7, is shown. The stored animal's R55 is not
        // mixed in, and the name Lua from the server's map goes before the stored Estrela.
        QTest::newRow("the server's map, the right ear's tag empty")
            << quoted("{'id':'r1','cattle':{'id':'c1','visual_tag_left':'K7','visual_tag_right':'','name':'Lua'},"
                      "'weight_kg':401}")
            << "K1001" << "R55" << "K7" << "Lua";
        // The record's tag V9 wins over both stored ones, yet the name still comes from the stored
        // animal: each label is resolved by itself.
        QTest::newRow("the record's own tag first")
            << quoted("{'id':'r1','visual_tag':'V9','cattle':'c1','weight_kg':401}") << "K1001" << "R55" << "V9"
            << "Estrela";
        QTest::newRow("an animal not stored here")
            << quoted("{'id':'r1','cattle':'elsewhere','weight_kg':401}") << "K1001" << "" << "—" << "—";
    }

    // The same animal c1 is stored in each row, with just its two visual tags taken from the row.
    // The row for an animal not stored here therefore shows that the labels are matched by id and
    // not borrowed from whatever animal is at hand.
    void recordTagLabel()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(QString, tag);
        QFETCH(QString, name);
        m_db->upsertCattle(db::CattleCompanion{.id = QStringLiteral("c1"),
                                               .farmId = kFarm,
                                               .uid = QStringLiteral("BR-0001"),
                                               .name = QStringLiteral("Estrela"),
                                               .visualTagLeft = left,
                                               .visualTagRight = right,
                                               .status = QStringLiteral("active")});
        m_fx->server.onJson("GET", kRecordsPath, 200, "[" + record + "]");
        ChuteWorkState &state = makeState();
        test::runTask(state.loadSessionAnimals());
        QCOMPARE(state.sessionRecords().size(), 1);
        QCOMPARE(brete::recordText(state.sessionRecords().first(), u"tag"), tag);
        QCOMPARE(brete::recordText(state.sessionRecords().first(), u"name"), name);
    }

    // ---- separation ------------------------------------------------------------------

    void separationButtonsWaitForTheSettings()
    {
        // An empty object is a complete answer: the session counts as loaded without a single rule
        // in it.
        m_fx->server.onJson("GET", QStringLiteral("/chute-sessions/s1/separations/"), 200, quoted("{}"));
        ChuteWorkState &state = makeState();
        QVERIFY(!state.separationButtonsEnabled());
        QSignalSpy loaded(&state.separation(), &brete::SeparationSession::loaded);
        state.start();
        QTRY_VERIFY_WITH_TIMEOUT(state.separation().isLoaded(), 5000);
        QVERIFY(state.separationButtonsEnabled());
        state.setRulesOpen(true);
        QVERIFY(!state.separationButtonsEnabled());
        state.setRulesOpen(false);
        QVERIFY(state.separationButtonsEnabled());
        // The start also remembers the session and reads the farm's name.
        brete::LastChuteSession last;
        last.read(*m_fx->settings);
        QCOMPARE(last.id, std::optional<QString>(kSession));
        QCOMPARE(state.subtitle(), QStringLiteral("Boa Vista · 0 registros"));
    }
};

// No widget is created here, so a core application without a GUI is enough; it provides the event
// loop the timers and replies need. The moc file has to be included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestChuteWorkState)
#include "tst_chute_work_state.moc"
