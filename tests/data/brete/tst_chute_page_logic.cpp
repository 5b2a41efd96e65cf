// The rules behind the chute work page's panels: auto-fill from the scale,
// the scale bar's status, separation edits, immediate-separation hits and
// pick, dose texts, and the separation settings' loading and saving.

#include "data/brete/brete_repository.h"
#include "data/brete/immediate_pick.h"
#include "data/brete/medication_cards.h"
#include "data/brete/medication_dosing.h"
#include "data/brete/separation_edits.h"
#include "data/brete/separation_session.h"
#include "data/brete/separation_store.h"
#include "data/db/local_database.h"
#include "data/scale/scale_auto_fill.h"
#include "providers/service_container.h"
#include "support/app_fixture.h"
#include "support/fixed_clock.h"
#include "support/manual_timers.h"
#include "support/run_task.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace bovira;
using namespace std::chrono_literals;
using brete::ImmConfig;
using brete::ImmGroup;
using brete::ImmRule;
using brete::SepGroup;
using brete::SessionSepState;
using scale::ScaleConnectionSnapshot;
using scale::ScaleConnectionState;
using scale::ScaleWeightEvent;
using scale::WeightAutoFill;

namespace {

// The time the fixed clock is built with. The age rows of immHits lean on it: an animal born
// 2021-01-15 is 41 whole months old on this day, one born 2024-01-15 only 5, so they fall on
// either side of the rule's 24 months.
const QDateTime kLogicNow(QDate(2024, 6, 30), QTime(15, 0), Qt::UTC);
const QString kLogicSession = QStringLiteral("s1");
// Holds the same id as kLogicSession, written out. posted() compares whole paths, so a change of
// the id has to be made here and in the rules path too.
const QString kSepPath = QStringLiteral("/chute-sessions/s1/separations/");
const QString kRulesPath = QStringLiteral("/chute-sessions/s1/immediate-separation/");

// Keeps the list's own order, so comparing the result checks where a group was put as well as that
// it exists.
QList<int> numbersOf(const QList<SepGroup> &groups)
{
    QList<int> numbers;
    for (const SepGroup &group : groups)
        numbers << group.n;
    return numbers;
}

// Clears the list first because a fresh state already holds default groups, which would mix with
// the numbers asked for.
SessionSepState withGroups(const QList<int> &numbers)
{
    SessionSepState state;
    state.separations.clear();
    for (int n : numbers)
        state.separations << SepGroup::numbered(n);
    return state;
}

// QLatin1String takes each byte as one Latin-1 character, so the arguments must be plain ASCII to
// come out as written. The second value matters to "between" and stays empty for the other
// operators.
ImmRule rule(const char *field, const char *op, const char *value, const char *value2 = "")
{
    return ImmRule{QLatin1String(field), QLatin1String(op), QLatin1String(value), QLatin1String(value2)};
}

// numbered() supplies the palette colour that goes with n, which the badge test relies on; only
// the rules are replaced.
ImmGroup group(int n, const QList<ImmRule> &rules)
{
    ImmGroup made = ImmGroup::numbered(n);
    made.rules = rules;
    return made;
}

// Builds the page's values with everything fixed except what the rule tests vary. The weight is
// text, as typed, so empty or unreadable input can be tried. Without a birth date an age rule does
// not match: a male of 250 kg gets no hit from "age_months gte 24" unless a row supplies the date.
brete::ImmPageValues page(const QString &weight, const QString &sex = QStringLiteral("M"),
                          const QString &birth = QString())
{
    brete::ImmPageValues values;
    values.weightText = weight;
    values.birthText = birth;
    values.sex = sex;
    values.category = QStringLiteral("bezerro");
    values.breed = QStringLiteral("nelore");
    values.status = QStringLiteral("active");
    return values;
}

Json parsedBody(const QByteArray &body)
{
    return Json::parse(body.toStdString());
}

} // namespace

// Data tables carry their columns through Qt's meta-type system, which this macro makes the types
// known to. It specialises a Qt template, so it has to stand outside the namespaces, with the
// types complete by then.
Q_DECLARE_METATYPE(ImmConfig)
Q_DECLARE_METATYPE(brete::ImmPageValues)
Q_DECLARE_METATYPE(std::optional<ScaleWeightEvent>)

class TestChutePageLogic : public QObject
{
    Q_OBJECT

private:
    // The fixture's members are set up in this order by init() and taken down in reverse by
    // cleanup().
    std::unique_ptr<test::FixedClock> m_clock;
    std::unique_ptr<test::AppFixture> m_fx;
    // Keeps the signed-in user's database referenced for the length of one test.
    std::shared_ptr<db::AppDatabase> m_db;

    // Gives a session that has not read its settings yet. The lambda keeps a plain pointer into
    // m_fx, so a session must be gone before cleanup() resets the fixture; the tests hold it in a
    // local variable for that.
    std::unique_ptr<brete::SeparationSession> makeSession()
    {
        ServiceContainer *services = m_fx->services.get();
        auto session = std::make_unique<brete::SeparationSession>(
            [services] { return services->breteRepository(); }, kLogicSession);
        // The timing tests count in this delay, so changing it means changing their 120ms figures
        // as well.
        session->setSaveDelay(120ms);
        return session;
    }

    // A session whose stored settings have been read (the server has none).
    std::unique_ptr<brete::SeparationSession> loadedSession()
    {
        auto session = makeSession();
        // runTask() returns once the load has ended, whether the server answered well or not, so
        // the caller can edit at once.
        test::runTask(session->load());
        return session;
    }

    // Reads the copy kept in the local settings, not the session's memory and not the server, so a
    // test sees exactly what a save has written so far.
    SessionSepState stored() { return brete::BreteSepStore::load(*m_fx->settings, kLogicSession); }

    // Picks the recorded POST requests to exactly this path, in the order the server lists them.
    // The size of the result is the number of saves sent, and loads are left out because they are
    // GET requests.
    QList<Json> posted(const QString &path) const
    {
        QList<Json> bodies;
        for (const test::RecordedRequest &request : m_fx->server.requests()) {
            if (request.method == "POST" && request.path == path)
                bodies << parsedBody(request.body);
        }
        return bodies;
    }

private Q_SLOTS:
    // Qt runs this before every test function and again for every data row, so no settings,
    // requests or assignments pass from one row to the next.
    void init()
    {
        // The clock is fixed before the fixture exists, so whatever the fixture builds already
        // sees the fixed time.
        m_clock = std::make_unique<test::FixedClock>(kLogicNow);
        m_fx = std::make_unique<test::AppFixture>();
        // A failed check returns from init() here, and Qt then does not run the test body against
        // a half-built fixture.
        QVERIFY(m_fx->ready());
        m_fx->storeSession(QStringLiteral("access-ana"), QStringLiteral("ana"));
        // The user name has to match the session stored on the line before, so that the database
        // and the login belong to the same user.
        m_db = test::runTask(db::LocalDatabase::openForUser(QStringLiteral("ana")));
    }

    // Goes backwards through init(): the database is let go while the services still exist, and
    // the clock stays fixed until both are gone.
    void cleanup()
    {
        m_db.reset();
        m_fx.reset();
        m_clock.reset();
    }

    // ---- numbers as the fields show and read them ---------------------------------------

    void formatDoseInput_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("three decimals stay") << 0.125 << "0.125";
        QTest::newRow("four decimals stay") << 1.2345 << "1.2345";
        // Four places are the most that are shown, so 0.12346 becomes 0.1235, while 1.2345 above
        // passes unchanged.
        QTest::newRow("fifth decimal rounds") << 0.12346 << "0.1235";
        QTest::newRow("trailing zeros go") << 2.5 << "2.5";
        QTest::newRow("whole") << 3.0 << "3";
        QTest::newRow("hundreds") << 100.0 << "100";
        QTest::newRow("zero") << 0.0 << "0";
    }

    void formatDoseInput()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        // The check after this one allows half a unit of the fourth decimal: 0.12346 is shown as
        // 0.1235, which is 0.00004 off and still passes. It reads the parsed value without testing
        // for one, so each text in the table must be a number.
        QCOMPARE(brete::formatDoseInput(value), text);
        // What the field shows reads back as the number within the shown places.
        QVERIFY(std::abs(*brete::parseTypedDecimal(text) - value) < 0.00005);
    }

    void parseTypedDecimal_data()
    {
        QTest::addColumn<QString>("text");
        // An invalid QVariant stands for "no number", which keeps it apart from a parsed 0.
        QTest::addColumn<QVariant>("value");
        // Blanks around the number are ignored, and a comma counts as the decimal sign just as a
        // point does.
        QTest::newRow("comma") << " 12,6 " << QVariant(12.6);
        QTest::newRow("point") << "0.125" << QVariant(0.125);
        QTest::newRow("leading point") << ",5" << QVariant(0.5);
        QTest::newRow("empty") << "" << QVariant();
        QTest::newRow("letters") << "abc" << QVariant();
        // A minus sign is accepted here. Turning down a negative weight is left to the code that
        // uses it, as the medication card does for -5.
        QTest::newRow("negative") << "-5" << QVariant(-5.0);
    }

    void parseTypedDecimal()
    {
        QFETCH(QString, text);
        QFETCH(QVariant, value);
        const std::optional<double> parsed = brete::parseTypedDecimal(text);
        // Compares presence before value, so text wrongly read as a number fails here even if that
        // number is 0.
        QCOMPARE(parsed.has_value(), value.isValid());
        if (parsed)
            QCOMPARE(*parsed, value.toDouble());
    }

    // ---- the scale: what a stable reading does to the weight field --------------------------

    void formatScaleWeight_data()
    {
        QTest::addColumn<double>("kg");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 420.0 << "420";
        QTest::newRow("rounds half away") << 420.46 << "420,5";
        // The decimals are dropped only for a weight that is whole before rounding: 420.04 rounds
        // to 420,0 and keeps its zero, while 420.0 gives 420.
        QTest::newRow("one decimal kept") << 420.04 << "420,0";
        QTest::newRow("small") << 12.0 << "12";
    }

    void formatScaleWeight()
    {
        QFETCH(double, kg);
        QFETCH(QString, text);
        QCOMPARE(scale::formatScaleWeight(kg), text);
    }

    // Each row: the field's text and flags before one stable reading, and
    // what the reading does.
    void autoFill_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<bool>("fromScale");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("autoFillStable");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<double>("kg");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("fromScaleAfter");

        // The actions travel through the table as plain int, so the enum needs no meta-type of its
        // own.
        const int none = int(WeightAutoFill::Action::None);
        const int fill = int(WeightAutoFill::Action::Fill);
        const int clear = int(WeightAutoFill::Action::Clear);
        QTest::newRow("empty field takes the weight") << false << false << "" << true << true << 420.0 << fill << "420"
                                                      << true;
        QTest::newRow("a new reading replaces the scale's") << false << true << "418" << true << true << 420.46
                                                            << fill << "420,5" << true;
        // The flags decide, not the text: 350 was neither typed nor written by the scale, so a
        // stable reading may replace it.
        QTest::newRow("a lookup's weight is replaced") << false << false << "350" << true << true << 420.0 << fill
                                                       << "420" << true;
        QTest::newRow("typed weight stays") << true << false << "300" << true << true << 420.0 << none << "" << false;
        QTest::newRow("preference off") << false << false << "" << false << true << 420.0 << none << "" << false;
        QTest::newRow("read-only or saving") << false << false << "" << true << false << 420.0 << none << "" << false;
        // 12 kg lies below the default minimum, so it counts as an empty platform. The field's 420
        // came from the scale and describes an animal that has left, so it is cleared and the
        // from-scale mark goes with it.
        QTest::newRow("empty platform takes the scale's weight out")
            << false << true << "420" << true << true << 12.0 << clear << "" << false;
        // The same 12 kg, but the 350 did not come from the scale, so the scale has no claim to
        // remove it.
        QTest::newRow("empty platform leaves a lookup's weight")
            << false << false << "350" << true << true << 12.0 << none << "" << false;
        // A field holding only a blank counts as empty. There is nothing to clear, so no action is
        // reported and the from-scale mark stays set.
        QTest::newRow("empty platform, field already empty")
            << false << true << " " << true << true << 12.0 << none << "" << true;
        // The minimum itself counts as an animal: 15.0 fills, where 12.0 in the rows above does
        // not.
        QTest::newRow("at the minimum fills") << false << false << "" << true << true << 15.0 << fill << "15" << true;
    }

    void autoFill()
    {
        QFETCH(bool, typed);
        QFETCH(bool, fromScale);
        QFETCH(QString, field);
        QFETCH(bool, autoFillStable);
        QFETCH(bool, allowed);
        QFETCH(double, kg);
        QFETCH(int, action);
        QFETCH(QString, written);
        QFETCH(bool, fromScaleAfter);

        WeightAutoFill fill;
        // The from-scale mark has no setter used here; it is reached the way the page reaches it,
        // by letting an earlier reading of 400 fill an empty field. The default settings must have
        // auto-fill on for this to work.
        if (fromScale) // a reading filled the field before
            QCOMPARE(fill.onStable(400, QString(), {}, true).action, WeightAutoFill::Action::Fill);
        if (typed)
            fill.noteTyped();
        // Only the preference is varied. The minimum weight keeps its default, which the 12 and 15
        // kg rows depend on.
        scale::AutoFillSettings settings;
        settings.autoFillStable = autoFillStable;
        const WeightAutoFill::Result result = fill.onStable(kg, field, settings, allowed);
        QCOMPARE(int(result.action), action);
        QCOMPARE(result.text, written);
        QCOMPARE(fill.fromScale(), fromScaleAfter);
        // Once the scale has written or cleared the field, its content is no longer the user's, so
        // the typed mark must be off.
        if (result.action != WeightAutoFill::Action::None)
            QVERIFY(!fill.typed());
    }

    // The field's text is "300" in all three readings, so only the object's own memory of the
    // typing can explain why the last one fills.
    void typedWeightHoldsUntilReset()
    {
        WeightAutoFill fill;
        fill.noteTyped();
        QCOMPARE(fill.onStable(420, QStringLiteral("300"), {}, true).action, WeightAutoFill::Action::None);
        // 12 kg would clear a weight that came from the scale; a typed one is held against the
        // empty platform as well as against a new weight.
        QCOMPARE(fill.onStable(12, QStringLiteral("300"), {}, true).action, WeightAutoFill::Action::None);
        fill.reset();
        QCOMPARE(fill.onStable(420, QStringLiteral("300"), {}, true).text, QStringLiteral("420"));
    }

    void scaleStatusLabel_data()
    {
        QTest::addColumn<ScaleConnectionSnapshot>("snapshot");
        QTest::addColumn<std::optional<ScaleWeightEvent>>("reading");
        QTest::addColumn<QString>("text");
        using S = ScaleConnectionState;
        // Leaves out name, battery and message unless a row gives them, so each row shows what its
        // own part adds to the label. With no name the label falls back to "S3".
        const auto snap = [](S state, std::optional<QString> name = {}, std::optional<int> bat = {},
                             std::optional<QString> message = {}) {
            return ScaleConnectionSnapshot{state, QStringLiteral("id"), name, message, bat};
        };
        const auto reading = [](double kg, bool stable) {
            return std::optional<ScaleWeightEvent>(ScaleWeightEvent{kg, stable, kLogicNow, scale::ScaleSource::Mock, {}});
        };
        // A variable of the column's exact type is needed, since a bare std::nullopt streamed into
        // the row would have a different type from the column.
        const std::optional<ScaleWeightEvent> none;
        QTest::newRow("unavailable") << snap(S::Unavailable) << none << "BLE indisponível";
        QTest::newRow("disconnected") << snap(S::Disconnected) << none << "Balança desligada";
        QTest::newRow("scanning") << snap(S::Scanning) << none << "Procurando…";
        QTest::newRow("connecting") << snap(S::Connecting) << none << "Conectando…";
        // The error's own message replaces the general "Erro BLE" text, which the next row gets
        // for want of one.
        QTest::newRow("error with message") << snap(S::Error, {}, {}, QStringLiteral("Cannot find valid Bluetooth adapter."))
                                            << none << "Cannot find valid Bluetooth adapter.";
        QTest::newRow("error without message") << snap(S::Error) << none << "Erro BLE";
        QTest::newRow("connected, no reading") << snap(S::Connected) << none << "S3 conectada";
        QTest::newRow("connected with battery") << snap(S::Connected, QStringLiteral("S3-1234"), 87) << none
                                                << "S3-1234 conectada · 87%";
        QTest::newRow("stable") << snap(S::Connected, {}, 64) << reading(420.0, true) << "S3 · 420 kg (estável) · 64%";
        // One decimal with a comma, by the same pattern as the weight field: 418.24 is shown as
        // 418,2.
        QTest::newRow("live") << snap(S::Connected) << reading(418.24, false) << "S3 · 418,2 kg (ao vivo)";
        // The reading is stable, but 12 lies below the limit of 15 passed in the check, so the
        // label says empty and gives the rest as residual weight.
        QTest::newRow("empty platform") << snap(S::Connected, QStringLiteral("Tru-Test")) << reading(12.0, true)
                                        << "Tru-Test · vazio (12 kg residual)";
    }

    void scaleStatusLabel()
    {
        QFETCH(ScaleConnectionSnapshot, snapshot);
        QFETCH(std::optional<ScaleWeightEvent>, reading);
        QFETCH(QString, text);
        QCOMPARE(scale::scaleStatusLabel(snapshot, reading, true, 15), text);
    }

    // ---- separation groups and assignments ------------------------------------------------

    void addSepGroup_data()
    {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<int>("added");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QList<int>>("after");
        // The number taken is the lowest free one from 1 to 6, not the highest plus one: with 1, 2
        // and 4 in use it is 3, and the group is put between 2 and 4. The colour goes with the
        // number, not with the position in the list.
        QTest::newRow("gap filled first") << QList<int>{1, 2, 4} << 3 << "#43a047" << QList<int>{1, 2, 3, 4};
        QTest::newRow("lowest free") << QList<int>{2, 5} << 1 << "#e53935" << QList<int>{1, 2, 5};
        QTest::newRow("next") << QList<int>{1, 2} << 3 << "#43a047" << QList<int>{1, 2, 3};
        // With all six numbers in use no number is returned and the list stays as it was. The 0 in
        // the row stands for that missing number.
        QTest::newRow("six: nothing") << QList<int>{1, 2, 3, 4, 5, 6} << 0 << "" << QList<int>{1, 2, 3, 4, 5, 6};
    }

    void addSepGroup()
    {
        QFETCH(QList<int>, before);
        QFETCH(int, added);
        QFETCH(QString, color);
        QFETCH(QList<int>, after);
        SessionSepState state = withGroups(before);
        const std::optional<int> n = brete::addSepGroup(state);
        QCOMPARE(n.value_or(0), added);
        QCOMPARE(numbersOf(state.separations), after);
        if (n)
            QCOMPARE(brete::sepByN(state, n)->color, color);
    }

    // A row tap with group `active` chosen, on an animal in `before` (0: none).
    void toggleAssignment_data()
    {
        QTest::addColumn<QString>("animal");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("after");
        QTest::addColumn<QList<int>>("counts"); // groups 1 and 2 afterwards
        // The test places one other animal in each group, so the counts start at 1 and 1 before c1
        // is added; c1 joining group 1 makes them 2 and 1.
        QTest::newRow("into the active group") << "c1" << 0 << 1 << 1 << QList<int>{2, 1};
        QTest::newRow("out of the active group") << "c1" << 1 << 1 << 0 << QList<int>{1, 1};
        // An animal has one assignment at a time, so choosing group 1 takes it out of group 2: the
        // counts go from 1 and 2 to 2 and 1.
        QTest::newRow("moved from group 2") << "c1" << 2 << 1 << 1 << QList<int>{2, 1};
        // A record without an animal has an empty id. It must not become a key, or all such
        // records would share one assignment.
        QTest::newRow("empty id: nothing") << "" << 0 << 1 << 0 << QList<int>{1, 1};
    }

    void toggleAssignment()
    {
        QFETCH(QString, animal);
        QFETCH(int, before);
        QFETCH(int, active);
        QFETCH(int, after);
        QFETCH(QList<int>, counts);
        // The state keeps its default groups here, since the last check looks up groups 1 and 2 in
        // it.
        SessionSepState state;
        state.assignments.insert(QStringLiteral("other1"), 1);
        state.assignments.insert(QStringLiteral("other2"), 2);
        if (before)
            state.assignments.insert(animal, before);
        // The return value says whether the tap changed anything; taking an animal out counts as a
        // change too.
        QCOMPARE(brete::toggleAssignment(state, animal, active), !animal.isEmpty());
        QCOMPARE(brete::cattleSepN(state, animal).value_or(0), after);
        QCOMPARE((QList<int>{brete::sepGroupCount(state, 1), brete::sepGroupCount(state, 2)}), counts);
        // Only looked up when a group is expected, because without one there is no group to
        // dereference.
        if (after)
            QCOMPARE(brete::sepByN(state, brete::cattleSepN(state, animal))->n, after);
    }

    void recordAnimalId_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("id");
        // The id inside the animal object goes first; cattle_id is used when the object has no id
        // or when "cattle" is not an object at all, as the next two rows show.
        QTest::newRow("animal object") << QByteArray("{'cattle':{'id':'c1'},'cattle_id':'c2'}") << "c1";
        QTest::newRow("animal object without id") << QByteArray("{'cattle':{'uid':'9'},'cattle_id':'c2'}") << "c2";
        QTest::newRow("animal as text") << QByteArray("{'cattle':'c1','cattle_id':'c2'}") << "c2";
        // A numeric id is turned into text, because assignments are keyed by string.
        QTest::newRow("numeric id") << QByteArray("{'cattle':{'id':42}}") << "42";
        QTest::newRow("no animal: cannot be assigned") << QByteArray("{'weight_kg':300}") << "";
    }

    void recordAnimalId()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, id);
        // The rows are written with single quotes to stay readable, and these become the double
        // quotes JSON requires. No row may therefore contain an apostrophe in its data.
        QCOMPARE(brete::recordAnimalId(Json::parse(record.replace('\'', '"').toStdString())), id);
    }

    // cattleSepN() reports the stored number as it is, while sepByN() needs a group with that
    // number. Here the animal has number 5 but the state has no group 5, so callers must expect a
    // number without a group.
    void assignmentToMissingGroupShowsNoGroup()
    {
        SessionSepState state;
        state.assignments.insert(QStringLiteral("c1"), 5);
        QCOMPARE(brete::cattleSepN(state, QStringLiteral("c1")), std::optional<int>(5));
        QVERIFY(!brete::sepByN(state, 5));
        QCOMPARE(brete::sepGroupCount(state, 1) + brete::sepGroupCount(state, 2), 0);
    }

    void sepColorArgb_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<int>("n");
        QTest::addColumn<quint32>("argb");
        // The colour text carries no alpha, so full opacity is put in front: #8e24aa becomes
        // 0xFF8E24AA. The group's number plays no part while the text is a valid six-digit colour.
        QTest::newRow("six digits") << "#8e24aa" << 2 << 0xFF8E24AAu;
        QTest::newRow("upper case") << "#00897B" << 1 << 0xFF00897Bu;
        // Anything but # and six hex digits falls back to the colour of the group's number, so
        // "#fff" on group 2 gives 1E88E5, the default of that group, and not white.
        QTest::newRow("short form: palette of its number") << "#fff" << 2 << 0xFF1E88E5u;
        QTest::newRow("not hex: palette") << "#zzzzzz" << 3 << 0xFF43A047u;
    }

    void sepColorArgb()
    {
        QFETCH(QString, color);
        QFETCH(int, n);
        QFETCH(quint32, argb);
        QCOMPARE(brete::sepColorArgb(color, n), argb);
    }

    // ---- immediate-separation rules ---------------------------------------------------------

    void addImmGroup_data()
    {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<int>("added");
        QTest::addColumn<QString>("color");
        // Same numbering as for the separation groups: the lowest free number, so 3 and not 6.
        QTest::newRow("1, 2 and 5: 3") << QList<int>{1, 2, 5} << 3 << "#43a047";
        QTest::newRow("defaults: 3") << QList<int>{1, 2} << 3 << "#43a047";
        QTest::newRow("all taken") << QList<int>{1, 2, 3, 4, 5, 6} << 0 << "";
    }

    void addImmGroup()
    {
        QFETCH(QList<int>, before);
        QFETCH(int, added);
        QFETCH(QString, color);
        ImmConfig config;
        // Removes the groups a new config starts with, so that only the row's numbers are taken.
        config.groups.clear();
        for (int n : before)
            config.groups << ImmGroup::numbered(n);
        QCOMPARE(brete::addImmGroup(config).value_or(0), added);
        QList<int> numbers;
        for (const ImmGroup &g : config.groups)
            numbers << g.n;
        // The new group must be placed by number, not just appended: 1, 2, 5 has to become 1, 2,
        // 3, 5.
        QVERIFY(std::is_sorted(numbers.begin(), numbers.end()));
        if (added) {
            QCOMPARE(numbers.size(), before.size() + 1);
            const auto made = std::find_if(config.groups.cbegin(), config.groups.cend(),
                                           [added](const ImmGroup &g) { return g.n == added; });
            QCOMPARE(made->color, color);
            // A new group starts without rules, and a group without rules matches no animal, so
            // adding one changes no hits.
            QVERIFY(made->rules.isEmpty());
        }
    }

    void setImmRuleField_data()
    {
        QTest::addColumn<ImmRule>("before");
        QTest::addColumn<QString>("field");
        QTest::addColumn<ImmRule>("after");
        // Sex is chosen from a list, so "gte" gives way to "eq", and "0", which is not an option,
        // to the first option "M".
        QTest::newRow("weight to sex: é, first option")
            << rule("weight_kg", "gte", "0") << "sex" << rule("sex", "eq", "M");
        // Number fields take whatever value text is there, so "F" survives the change; only the
        // operator is set back to "gte".
        QTest::newRow("sex to age: ≥, value kept") << rule("sex", "neq", "F") << "age_months"
                                                   << rule("age_months", "gte", "F");
        // The operator is reset even when the field stays the same, but "vaca" is one of the
        // category's options and so remains.
        QTest::newRow("value among the options is kept")
            << rule("category", "neq", "vaca") << "category" << rule("category", "eq", "vaca");
        // The operator becomes "gte", yet the second bound of 300 stays stored in the rule.
        QTest::newRow("between keeps its bounds")
            << rule("weight_kg", "between", "200", "300") << "age_months" << rule("age_months", "gte", "200", "300");
    }

    void setImmRuleField()
    {
        QFETCH(ImmRule, before);
        QFETCH(QString, field);
        QFETCH(ImmRule, after);
        ImmRule edited = before;
        brete::setImmRuleField(edited, field);
        QCOMPARE(edited, after);
    }

    // Which rule groups match the animal on the page.
    void immHits_data()
    {
        QTest::addColumn<ImmConfig>("config");
        QTest::addColumn<brete::ImmPageValues>("values");
        // The key lists the numbers of the matching groups in order, joined by commas; it is empty
        // when no group matches.
        QTest::addColumn<QString>("key");

        // Group 2 has no rules and is there to show that it never joins the key in these rows.
        ImmConfig newRule{true, {group(1, {brete::newImmRule()}), group(2, {})}};
        QTest::newRow("new rule, empty weight") << newRule << page("") << "";
        // Weight 0 meets a new rule while an empty field does not, so a missing weight must never
        // be read as 0.
        QTest::newRow("new rule, weight 0") << newRule << page("0") << "1";
        QTest::newRow("new rule, text") << newRule << page("abc") << "";
        QTest::newRow("new rule, comma decimal") << newRule << page("12,5") << "1";
        // A copy, so switching it off leaves the rows already built and the original config
        // untouched.
        ImmConfig disabled = newRule;
        disabled.enabled = false;
        QTest::newRow("disabled") << disabled << page("300") << "";
        QTest::newRow("groups without rules") << ImmConfig{true, ImmConfig::defaultImmGroups()} << page("300") << "";

        // The bounds are stored the wrong way round, 300 then 200, and still mean 200 to 300 with
        // both ends included: 200 and 300 match, 199 and 300.5 do not.
        ImmConfig between{true, {group(1, {rule("weight_kg", "between", "300", "200")}), group(2, {})}};
        QTest::newRow("between reversed, 199") << between << page("199") << "";
        QTest::newRow("between reversed, 200") << between << page("200") << "1";
        QTest::newRow("between reversed, 300") << between << page("300") << "1";
        QTest::newRow("between reversed, 300.5") << between << page("300.5") << "";

        // Rules within a group are alternatives: group 3 matches below 200 kg or from 24 months
        // on. Groups are judged independently, so one animal can match several.
        ImmConfig several{true,
                          {group(1, {rule("weight_kg", "gte", "300")}), group(2, {rule("sex", "eq", "F")}),
                           group(3, {rule("weight_kg", "lt", "200"), rule("age_months", "gte", "24")})}};
        QTest::newRow("heavy male") << several << page("350") << "1";
        QTest::newRow("heavy female") << several << page("350", QStringLiteral("F")) << "1,2";
        QTest::newRow("light female") << several << page("150", QStringLiteral("F")) << "2,3";
        // At 250 kg no weight rule applies and the animal is male, so only the age of 41 months
        // can bring in group 3.
        QTest::newRow("old animal, any weight") << several << page("250", QStringLiteral("M"), QStringLiteral("2021-01-15"))
                                                << "3";
        QTest::newRow("young animal") << several << page("250", QStringLiteral("M"), QStringLiteral("2024-01-15"))
                                      << "";
    }

    void immHits()
    {
        QFETCH(ImmConfig, config);
        QFETCH(brete::ImmPageValues, values);
        QFETCH(QString, key);
        // Follows the page's own path: the typed values become a snapshot, the config is evaluated
        // against it, and the hits are reduced to the key.
        QCOMPARE(brete::immHitsKey(brete::evaluateImmediate(config, brete::immSnapshot(values))), key);
    }

    // The badge: "?" among several until a pick, which lapses with the set.
    void immBadgeFollowsThePick()
    {
        // Three weights are enough to move between the sets: 100 matches nothing, 350 only group
        // 1, and 450 groups 1 and 3.
        const ImmConfig config{true,
                               {group(1, {rule("weight_kg", "gte", "300")}), group(2, {}),
                                group(3, {rule("weight_kg", "gte", "400")})}};
        const auto hits = [&config](const char *weight) {
            return brete::evaluateImmediate(config, brete::immSnapshot(page(QLatin1String(weight))));
        };
        brete::ImmPick pick;
        QVERIFY(!pick.badgeFor(hits("100")));

        std::optional<brete::ImmBadgeInfo> badge = pick.badgeFor(hits("450"));
        // With several hits and no pick the badge shows no group's number and uses a neutral
        // colour, so that no group seems chosen.
        QCOMPARE(badge->text, QStringLiteral("?"));
        QCOMPARE(badge->color, QStringLiteral("#78909c"));
        QVERIFY(badge->several);
        QCOMPARE(badge->hits.size(), 2);

        // The pick settles the text and the colour, but "several" stays true because both groups
        // still match.
        pick.pick(3);
        badge = pick.badgeFor(hits("450"));
        QCOMPARE(badge->text, QStringLiteral("3"));
        QCOMPARE(badge->color, QStringLiteral("#43a047"));
        QVERIFY(badge->several);

        // badgeFor() does more than read: seeing the set shrink from 1 and 3 to 1 alone, it
        // forgets the pick. The order of these calls is therefore part of the test.
        badge = pick.badgeFor(hits("350"));
        QCOMPARE(badge->text, QStringLiteral("1"));
        QVERIFY(!badge->several);
        QVERIFY(!pick.picked());

        // Going back to 450 restores the set but not the pick, so the user is asked again.
        badge = pick.badgeFor(hits("450"));
        QCOMPARE(badge->text, QStringLiteral("?"));

        // A pick made among a set survives a change that keeps the set.
        pick.pick(1);
        QCOMPARE(pick.badgeFor(hits("480"))->text, QStringLiteral("1"));
        // An empty set clears it too.
        QVERIFY(!pick.badgeFor(hits("")));
        QCOMPARE(pick.badgeFor(hits("450"))->text, QStringLiteral("?"));
    }

    // ---- medication cards -------------------------------------------------------------------

    void medicationCard_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QVariant>("weight");
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("cost");
        // At 315 kg this gives 315 / 50 x 2 = 12.6 ml, and at 0.5 per ml a cost of 6.30.
        const QByteArray perWeight = "{'id':'a','name':'Ivomec','kind':'vaccine','dose_basis':'per_weight',"
                                     "'dose_amount':2,'weight_per_dose_kg':50,'volume_unit':'ml',"
                                     "'cost_basis':'per_volume','cost_amount':0.5}";
        // The amounts are text here, one of them with a comma, and the unit is null: both amounts
        // must still be read, and the unit falls back to ml. The cost is taken as it stands, with
        // no volume to multiply by.
        const QByteArray perHead = "{'id':'b','name':'Aftosa','kind':'vaccine','dose_basis':'per_head',"
                                   "'dose_amount':'5','volume_unit':null,'cost_amount':'1,20'}";
        QTest::newRow("per weight at 315") << perWeight << QVariant(315.0) << "12.6 ml" << "2 ml / 50 kg"
                                           << QStringLiteral("R$\u00a06,30");
        QTest::newRow("per head at 315") << perHead << QVariant(315.0) << "5 ml" << "5 ml/cab"
                                         << QStringLiteral("R$\u00a01,20");
        // With no weight there is no volume to show, so the formula moves up into the main text,
        // its own line stays empty, and no cost can be worked out.
        QTest::newRow("per weight without weight") << perWeight << QVariant() << "2 ml / 50 kg" << "" << "";
        // Zero and negative weights are handled like a missing one rather than giving a dose of 0
        // ml or less.
        QTest::newRow("per weight at 0") << perWeight << QVariant(0.0) << "2 ml / 50 kg" << "" << "";
        QTest::newRow("per weight, negative") << perWeight << QVariant(-5.0) << "2 ml / 50 kg" << "" << "";
        // A per-head dose needs no weight, so the card is the same as at 315 kg.
        QTest::newRow("per head without weight") << perHead << QVariant() << "5 ml" << "5 ml/cab"
                                                 << QStringLiteral("R$\u00a01,20");
        QTest::newRow("no dose at all") << QByteArray("{'id':'c','name':'Outro'}") << QVariant(300.0) << "" << ""
                                        << "";
    }

    void medicationCard()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QVariant, weight);
        QFETCH(QString, main);
        QFETCH(QString, formula);
        QFETCH(QString, cost);
        const Json parsed = Json::parse(entry.replace('\'', '"').toStdString());
        // Turns the table's invalid QVariant into an absent weight, which keeps it distinct from
        // the row with weight 0.
        const std::optional<double> kg = weight.isValid() ? std::optional<double>(weight.toDouble()) : std::nullopt;
        const brete::MedicationCardInfo card = brete::medicationCardInfo(parsed, kg);
        QCOMPARE(card.mainText, main);
        QCOMPARE(card.formula, formula);
        QCOMPARE(card.cost, cost);
    }

    void medicationGroups()
    {
        const auto entry = [](const char *id, const char *kind) {
            Json made = Json::object();
            made["id"] = id;
            // A null kind leaves the key out of the entry altogether, which is what entry 3 tests.
            if (kind)
                made["kind"] = kind;
            return made;
        };
        const QList<brete::MedicationGroup> groups = brete::groupMedications(
            {entry("1", "other"), entry("2", "antibiotic"), entry("3", nullptr), entry("4", "homeopathy"),
             entry("5", "vaccine"), entry("6", "antibiotic"), entry("7", "zinc")});
        QStringList shape;
        for (const brete::MedicationGroup &g : groups) {
            QStringList ids;
            for (const Json &e : g.entries)
                ids << QString::fromStdString(e["id"].get<std::string>());
            shape << g.heading + QLatin1Char(':') + ids.join(QLatin1Char(','));
        }
        // The known kinds come in a fixed order whatever the input order, and entries keep their
        // input order inside a group. Entry 3 without a kind joins "other", while unknown kinds
        // get groups of their own after the known ones, headed by the kind in capitals.
        QCOMPARE(shape, (QStringList{QStringLiteral("VACINAS:5"), QStringLiteral("ANTIBIÓTICOS:2,6"),
                                     QStringLiteral("OUTROS:1,3"), QStringLiteral("HOMEOPATHY:4"),
                                     QStringLiteral("ZINC:7")}));
        // Colours are coarser than headings: a missing kind and an unknown one both take the
        // colour of "other", even though the unknown kind has its own heading.
        QCOMPARE(brete::medicationCardInfo(entry("3", nullptr), {}).kindColor, brete::medicationKindColor("other"));
        QCOMPARE(brete::medicationCardInfo(entry("4", "homeopathy"), {}).kindColor,
                 brete::medicationKindColor("other"));
    }

    // ---- the separation settings of the open session ---------------------------------------------

    // Until the stored settings arrive nothing can be changed, so the load
    // cannot overwrite an edit.
    void editsWaitForTheStoredSettings()
    {
        test::ScriptedAnswer slow;
        slow.body = QByteArray("{'separations':[{'n':1,'color':'#8e24aa'},{'n':3,'color':'#43a047'}],"
                               "'assignments':{'c9':3}}")
                        .replace('\'', '"');
        // Holds the answer back long enough for the edits below to be made while the load is still
        // under way.
        slow.delayMs = 150;
        m_fx->server.on("GET", kSepPath, slow);
        auto session = makeSession();
        // The spy has to be connected before load() starts, or the signal could pass unseen and
        // the wait would time out.
        QSignalSpy loaded(session.get(), &brete::SeparationSession::loaded);
        // Not passed to runTask(), so the call comes back with the request still open, which is
        // the state under test.
        session->load();
        QVERIFY(!session->isLoaded());
        session->toggleMode();
        session->addGroup();
        session->assignToActive(QStringLiteral("c1"));
        session->setGroupColor(1, QStringLiteral("#00897b"));
        // Before the load ends there are no rules to hand out, so callers must check the pointer
        // before writing through it.
        QVERIFY(!session->editableRules());
        session->rulesEdited(true);
        QVERIFY(!session->sepMode());
        // Besides having no effect, the early edits must leave no save waiting; such a save could
        // send the defaults over the stored settings.
        QVERIFY(!session->separationSavePending());
        QVERIFY(!session->rulesSavePending());

        QVERIFY(loaded.wait(5000));
        QVERIFY(session->isLoaded());
        // Exactly the server's groups, with no trace of the early addGroup(). The checks that
        // follow show the same for the early colour and the early assignment.
        QCOMPARE(numbersOf(session->state().separations), (QList<int>{1, 3}));
        QCOMPARE(session->state().separations.first().color, QStringLiteral("#8e24aa"));
        QCOMPARE(session->state().assignments, (QMap<QString, int>{{QStringLiteral("c9"), 3}}));
        QCOMPARE(session->activeN(), 1);

        // The same calls as before the load now take effect, so it was the missing load that held
        // them back.
        session->toggleMode();
        session->assignToActive(QStringLiteral("c1"));
        QCOMPARE(session->groupOf(QStringLiteral("c1"))->n, 1);
        QVERIFY(session->editableRules());
    }

    void switchingOnStartsWithTheLowestGroup()
    {
        auto session = loadedSession();
        session->toggleMode();
        // Groups 1 and 2 are the defaults, so 3 is the next free number, and adding a group also
        // makes it the active one.
        session->addGroup(); // 3, active
        QCOMPARE(session->activeN(), 3);
        session->toggleMode();
        QVERIFY(!session->sepMode());
        // The active group is not remembered across switching off and on: it goes back from 3 to
        // 1, the lowest in the list.
        session->toggleMode();
        QCOMPARE(session->activeN(), 1);
        QVERIFY(session->separationSavePending()); // the added group, not the mode
    }

    // A burst of changes causes one save, a delay after the last of them.
    void burstOfChangesSavesOnce()
    {
        auto session = loadedSession();
        // Created after the load has finished. From here on the save delay moves only through
        // advance(), so the checks below can be exact to the millisecond.
        test::ManualTimers time;
        session->toggleMode();
        for (const char *id : {"c1", "c2", "c3"}) {
            session->assignToActive(QLatin1String(id));
            QVERIFY(session->separationSavePending());
            time.advance(30ms);
        }
        // Each change put the save off: it comes 120 ms after the last one.
        time.advance(120ms - 30ms - 1ms);
        QVERIFY(session->separationSavePending());
        // The local copy waits for the same delay as the request; nothing is written early.
        QCOMPARE(stored().assignments.size(), 0);
        time.advance(1ms);
        QVERIFY(!session->separationSavePending());
        QCOMPARE(time.pending(), 0); // nothing else is to come
        // The local copy is complete as soon as the delay runs out, while the request still has to
        // travel, so the next check polls for it.
        QCOMPARE(stored().assignments.size(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(posted(kSepPath).size(), 1, 5000);
        QCOMPARE(posted(kSepPath).first()["assignments"].size(), 3u);
        // Assignments and rules are sent to separate paths, so a burst of assignments must leave
        // the rules path alone.
        QCOMPARE(posted(kRulesPath).size(), 0);
    }

    // A change of one kind never cancels the waiting save of the other, nor
    // puts it off.
    void bothKindsOfChangeAreSaved_data()
    {
        QTest::addColumn<bool>("rulesFirst");
        QTest::newRow("assignment, then rule") << false;
        QTest::newRow("rule, then assignment") << true;
    }

    void bothKindsOfChangeAreSaved()
    {
        QFETCH(bool, rulesFirst);
        auto session = loadedSession();
        test::ManualTimers time;
        session->toggleMode();
        // The rules are changed in place through the pointer, which the session cannot notice;
        // rulesEdited() is what starts the save.
        const auto editRules = [&session] {
            ImmConfig *rules = session->editableRules();
            rules->enabled = true;
            rules->groups[0].rules.append(brete::newImmRule());
            session->rulesEdited(true);
        };
        const auto assign = [&session] { session->assignToActive(QStringLiteral("c1")); };
        const auto rulesPending = [&session] { return session->rulesSavePending(); };
        const auto separationPending = [&session] { return session->separationSavePending(); };
        // The two lambdas have different types, so one side is wrapped in std::function to give
        // the conditional a common type.
        const std::function<bool()> firstPending = rulesFirst ? std::function<bool()>(rulesPending) : separationPending;
        const std::function<bool()> secondPending = rulesFirst ? std::function<bool()>(separationPending) : rulesPending;
        if (rulesFirst)
            editRules();
        else
            assign();
        // Keeps the two changes 40 ms apart, so their saves fall due at 120 ms and 160 ms after
        // the first change.
        time.advance(40ms);
        if (rulesFirst)
            assign();
        else
            editRules();
        QVERIFY(firstPending());
        QVERIFY(secondPending());

        // The first change is saved its delay after it was made, the second
        // one its delay after that one.
        time.advance(120ms - 40ms);
        // At 120 ms the first save is done and the second has 40 ms left. One timer shared by both
        // would have moved the first save to 160 ms.
        QVERIFY(!firstPending());
        QVERIFY(secondPending());
        time.advance(40ms);
        QVERIFY(!secondPending());
        QTRY_COMPARE_WITH_TIMEOUT(posted(kSepPath).size(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(posted(kRulesPath).size(), 1, 5000);
        QCOMPARE(posted(kSepPath).first()["assignments"]["c1"].get<int>(), 1);
        QVERIFY(posted(kRulesPath).first()["config"]["enabled"].get<bool>());
        QCOMPARE(posted(kRulesPath).first()["config"]["groups"][0]["rules"].size(), 1u);
        // Both parts live in one stored state, so this also shows that the later save did not
        // write an old version of the earlier part over it.
        const SessionSepState kept = stored();
        QCOMPARE(kept.assignments.value(QStringLiteral("c1")), 1);
        QVERIFY(kept.immediate.enabled);
        QCOMPARE(kept.immediate.groups.first().rules.size(), 1);
    }

    // What is still waiting when the page closes is written before it goes.
    void closingWritesWaitingSaves_data()
    {
        QTest::addColumn<bool>("separations");
        QTest::addColumn<bool>("rules");
        QTest::newRow("assignment") << true << false;
        QTest::newRow("rule") << false << true;
        QTest::newRow("both") << true << true;
    }

    void closingWritesWaitingSaves()
    {
        QFETCH(bool, separations);
        QFETCH(bool, rules);
        auto session = loadedSession();
        // Far longer than the test runs, so the delay cannot expire by itself and every write seen
        // below comes from the closing.
        session->setSaveDelay(10s);
        if (separations) {
            session->toggleMode();
            session->setGroupColor(2, QStringLiteral("#8e24aa"));
            session->assignToActive(QStringLiteral("c7"));
        }
        if (rules) {
            session->editableRules()->enabled = true;
            session->rulesEdited(false);
        }
        QCOMPARE(session->separationSavePending(), separations);
        QCOMPARE(session->rulesSavePending(), rules);
        session.reset(); // the page closes

        // Read straight after the reset without waiting, so the local write has to be finished
        // inside the session's destruction.
        const SessionSepState kept = stored();
        QCOMPARE(kept.assignments.value(QStringLiteral("c7")), separations ? 1 : 0);
        // Without a separation change the stored state yields group 2 in its default colour.
        QCOMPARE(brete::sepByN(kept, 2)->color,
                 separations ? QStringLiteral("#8e24aa") : QStringLiteral("#1e88e5"));
        QCOMPARE(kept.immediate.enabled, rules);
        // The requests must get through although the session that started them no longer exists.
        QTRY_COMPARE_WITH_TIMEOUT(posted(kSepPath).size(), separations ? 1 : 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(posted(kRulesPath).size(), rules ? 1 : 0, 5000);
        // Where no request is expected, the polling checks above pass at once. The pause gives a
        // stray or repeated one time to arrive before the counts are taken again.
        QTest::qWait(50);
        QCOMPARE(posted(kSepPath).size(), separations ? 1 : 0);
        QCOMPARE(posted(kRulesPath).size(), rules ? 1 : 0);
    }

    void failedLoadKeepsTheDefaults()
    {
        m_fx->server.onJson("GET", kSepPath, 500, QByteArray("{\"detail\":\"x\"}"));
        auto session = loadedSession();
        // A failed load still counts as loaded. Otherwise the session would refuse all edits, as
        // it does while a load is running, and the page would stay locked after a server error.
        QVERIFY(session->isLoaded());
        QCOMPARE(session->state().separations, SessionSepState::defaultSepGroups());
        QVERIFY(session->state().assignments.isEmpty());
        QVERIFY(!session->state().immediate.enabled);
    }
};

// The test class has no header, so the runner gets it through this function as a plain QObject. It
// has no parent, so the caller owns it and has to delete it.
QObject *makeChutePageLogicTest()
{
    return new TestChutePageLogic;
}

#include "tst_chute_page_logic.moc"
