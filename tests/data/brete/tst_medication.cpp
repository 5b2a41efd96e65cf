/*
 * Checks the arithmetic, labels and parsing behind medication entries, then the catalogue that
 * lists, saves and deletes them against a scripted HTTP server and a real database. The
 * pure-function tests are mostly tables of input and expected output. The catalogue tests script a
 * server answer, run the catalogue's task to its end, then compare the returned JSON, the farm
 * vaccine row, the sync queue and the requests received. They share one fixture, built anew for
 * each test row, and a clock fixed at one instant so times can be compared exactly. Main runs this
 * class and a second test object in one process.
 */
#include "data/brete/medication_catalogue.h"
#include "data/brete/medication_dosing.h"
#include "data/db/app_database.h"
#include "data/db/database_error.h"
#include "data/db/queue_contract.h"
#include "data/sync/sync_repository.h"
#include "support/fixed_clock.h"
#include "support/run_task.h"
#include "support/server_fixture.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace bovira;
using namespace bovira::brete;
using bovira::test::ScriptedAnswer;

namespace {

// The instant the fixed clock is set to. Creation, update and queue times are compared with it for
// equality, so code that took the real time would fail these tests.
const QDateTime kNow(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);

// Lets a table column hold either a number or nothing: a default-built QVariant is invalid and
// becomes nullopt, while QVariant(0.0) is valid and stays 0. The tables depend on that difference
// between zero and missing.
std::optional<double> optionalOf(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    return value.toDouble();
}

// The last argument turns exceptions off, so bad text gives a discarded value instead of a throw.
// A caller that needs proof that the text was valid has to ask is_discarded().
Json parsedMedication(const QByteArray &text)
{
    return Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
}

// Comparing the serialized text also covers the order of the keys and the way numbers are written,
// such as 2.0 and not 2, which a comparison of JSON values could let through.
QByteArray dumped(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

// The entry most save tests send. The flag decides between a create (POST) and a change (PATCH);
// the other values stay the same, so one expected payload serves both.
MedicationFields aftosa(bool isNew)
{
    return MedicationFields{.id = QStringLiteral("v1"),
                            .farmId = QStringLiteral("F1"),
                            .name = QStringLiteral("Aftosa"),
                            .kind = QStringLiteral("vaccine"),
                            .doseBasis = QStringLiteral("per_weight"),
                            .doseAmount = 2.0,
                            .volumeUnit = QStringLiteral("ml"),
                            .weightPerDoseKg = 50.0,
                            .costBasis = QStringLiteral("per_volume"),
                            .costAmount = 0.5,
                            .isNew = isNew};
}

// Must be kept in step with aftosa(), value for value and in this key order. The new-entry flag
// has no key here, because it selects the request and is not part of the data sent.
const QByteArray kAftosaPayload =
    R"({"id":"v1","farm":"F1","name":"Aftosa","kind":"vaccine","dose_basis":"per_weight","dose_amount":2.0,)"
    R"("volume_unit":"ml","weight_per_dose_kg":50.0,"cost_basis":"per_volume","cost_amount":0.5})";

// Holds the database's write lock until released.
QCoro::Task<std::shared_ptr<AsyncMutex::Guard>> takeWriteLock(db::AppDatabase &database)
{
    // The guard is moved into a shared pointer so that it outlives this coroutine. The lock is
    // given back when the last copy of the pointer is reset, which lets a test choose the moment.
    AsyncMutex::Guard guard = co_await database.writeLock();
    co_return std::make_shared<AsyncMutex::Guard>(std::move(guard));
}

} // namespace

// Qt Test runs the private slots by itself: init and cleanup around each table row, and a slot
// ending in _data to fill the table of the test it is named after. The helpers stand outside the
// slots section so that they are not taken for tests.
class TestMedication : public QObject
{
    Q_OBJECT

private:
    // Holds the scripted server, the api that talks to it and the database. The catalogue is built
    // on the last two, so it is released before the fixture.
    std::unique_ptr<test::ServerFixture> m_fx;
    // Set up before the fixture and dropped after it, so that the fixture is created and destroyed
    // under the fixed time.
    std::unique_ptr<test::FixedClock> m_clock;
    std::shared_ptr<MedicationCatalogue> m_catalogue;

    // Writes a row straight to the table and leaves no queue entry, so it stands for an entry with
    // no change waiting. The columns not named here are left to their defaults.
    void addLocal(const QString &id, const QString &farmId, const QString &name, const QString &kind = "vaccine")
    {
        m_fx->db->upsertFarmVaccine(db::FarmVaccinesCompanion{.id = id, .farmId = farmId, .name = name, .kind = kind});
    }

    // An entry without an id shows as "?", which keeps it apart from one whose id is the empty
    // text. An id that is not text would throw here and fail the test.
    QStringList idsOf(const QList<Json> &entries)
    {
        QStringList ids;
        for (const Json &entry : entries)
            ids << QString::fromStdString(entry.value("id", std::string("?")));
        return ids;
    }

    // Scripts the server's reply to one method and path. It has to be called before the task that
    // sends the request is run.
    void answer(const QByteArray &method, const QString &path, int status, const QByteArray &body, bool drop)
    {
        ScriptedAnswer scripted;
        scripted.status = status;
        scripted.body = body;
        scripted.dropConnection = drop;
        m_fx->server.on(method, path, scripted);
    }

private Q_SLOTS:
    // The order matters: the clock comes first, then the fixture, then the catalogue that takes
    // its api and database from it. If the fixture is not ready, QVERIFY returns before they are
    // used.
    void init()
    {
        m_clock = std::make_unique<test::FixedClock>(kNow);
        m_fx = std::make_unique<test::ServerFixture>();
        QVERIFY(m_fx->ready());
        m_catalogue = std::make_shared<MedicationCatalogue>(m_fx->api, m_fx->db);
    }

    // Takes things down in the reverse order of init. Resetting a null pointer does nothing, so
    // this also works after an init that stopped halfway.
    void cleanup()
    {
        m_catalogue.reset();
        m_fx.reset();
        m_clock.reset();
    }

    // --- pure functions ------------------------------------------------------

    // A draft saved for a farm: a new entry takes the new id, one that has
    // an id keeps it; every value goes across.
    void fieldsFromDraft_data()
    {
        // The optional separates a draft with no id at all from one whose id is present but empty.
        // Both count as new and take n1; v1 is kept as it is.
        QTest::addColumn<std::optional<QString>>("draftId");
        QTest::addColumn<QString>("expectedId");
        QTest::addColumn<bool>("isNew");
        QTest::newRow("new") << std::optional<QString>() << QStringLiteral("n1") << true;
        QTest::newRow("empty id") << std::optional<QString>(QString()) << QStringLiteral("n1") << true;
        QTest::newRow("saved before") << std::optional<QString>(QStringLiteral("v1")) << QStringLiteral("v1") << false;
    }

    void fieldsFromDraft()
    {
        QFETCH(std::optional<QString>, draftId);
        QFETCH(QString, expectedId);
        QFETCH(bool, isNew);
        // Kind and volume unit are left unset on purpose of the comparison below: the expected
        // fields have vaccine and ml, so the test also pins those two defaults of a draft.
        MedicationDraft draft;
        draft.id = draftId;
        draft.name = QStringLiteral("Aftosa");
        draft.doseBasis = QStringLiteral("per_weight");
        draft.doseAmount = 2.0;
        draft.weightPerDoseKg = 50.0;
        draft.costBasis = QStringLiteral("per_volume");
        draft.costAmount = 0.5;
        MedicationFields expected = aftosa(isNew);
        expected.id = expectedId;
        QCOMPARE(MedicationFields::fromDraft(draft, QStringLiteral("F1"), QStringLiteral("n1")), expected);
    }

    // A missing result is an invalid variant, never 0. The rows cover the weight formula, the
    // per-head case that returns the amount itself, and the inputs for which no dose can be given.
    void computeDose_data()
    {
        QTest::addColumn<QVariant>("amount");
        QTest::addColumn<QString>("basis");
        QTest::addColumn<QVariant>("animalKg");
        QTest::addColumn<QVariant>("kgPerDose");
        QTest::addColumn<QVariant>("dose");
        const QVariant none;
        // Amount times the animal's weight over the weight per dose: 2 * 315 / 50 = 12.6.
        QTest::newRow("per weight") << QVariant(2.0) << "per_weight" << QVariant(315.0) << QVariant(50.0) << QVariant(12.6);
        // 1 * 100 / 3 is 33.33333..., cut to four decimals by rounding. The cost table uses this
        // rounded dose as its input.
        QTest::newRow("per weight, 4 decimals") << QVariant(1.0) << "per_weight" << QVariant(100.0) << QVariant(3.0) << QVariant(33.3333);
        QTest::newRow("per weight, no weight") << QVariant(2.0) << "per_weight" << none << QVariant(50.0) << none;
        QTest::newRow("per weight, zero weight") << QVariant(2.0) << "per_weight" << QVariant(0.0) << QVariant(50.0) << none;
        QTest::newRow("per weight, no kg per dose") << QVariant(2.0) << "per_weight" << QVariant(300.0) << none << none;
        QTest::newRow("per weight, negative kg per dose") << QVariant(2.0) << "per_weight" << QVariant(300.0) << QVariant(-5.0) << none;
        QTest::newRow("per head") << QVariant(5.0) << "per_head" << none << none << QVariant(5.0);
        QTest::newRow("per head ignores the weight") << QVariant(5.0) << "per_head" << QVariant(300.0) << QVariant(50.0) << QVariant(5.0);
        // Any basis other than per_weight in this table falls back to the plain amount, so the
        // weights given here change nothing.
        QTest::newRow("unknown basis counts as per head") << QVariant(5.0) << "per_kg" << QVariant(300.0) << QVariant(50.0) << QVariant(5.0);
        QTest::newRow("zero amount") << QVariant(0.0) << "per_head" << QVariant(300.0) << none << none;
        QTest::newRow("no amount") << none << "per_head" << QVariant(300.0) << none << none;
        QTest::newRow("negative amount") << QVariant(-1.0) << "per_head" << none << none << none;
        // NaN compares false with everything, so a test written as "amount <= 0" would let it
        // through; this row holds the code to refusing it.
        QTest::newRow("NaN amount") << QVariant(std::nan("")) << "per_head" << none << none << none;
        // 0.03125 has an exact binary form, so this is a true tie at the fifth decimal. Away from
        // zero gives 0.0313, while rounding half to even would give 0.0312.
        QTest::newRow("half away at the fifth decimal") << QVariant(0.03125) << "per_head" << none << none << QVariant(0.0313);
        // Each input is finite, but 1e300 * 1e300 is beyond the range of a double. An infinite
        // result has to come back as no dose.
        QTest::newRow("too large for a double") << QVariant(1e300) << "per_weight" << QVariant(1e300) << QVariant(1e-10) << none;
    }

    void computeDose()
    {
        QFETCH(QVariant, amount);
        QFETCH(QString, basis);
        QFETCH(QVariant, animalKg);
        QFETCH(QVariant, kgPerDose);
        QFETCH(QVariant, dose);
        // The full name is needed: inside this class the bare name would find the test slot and
        // not the function under test.
        QCOMPARE(bovira::brete::computeDose(optionalOf(amount), basis, optionalOf(animalKg), optionalOf(kgPerDose)),
                 optionalOf(dose));
    }

    // Cost follows the pattern of the dose table, with two decimals in the result. Per volume
    // needs a positive dose; per application does not look at the dose at all.
    void computeCost_data()
    {
        QTest::addColumn<QVariant>("amount");
        QTest::addColumn<QString>("basis");
        QTest::addColumn<QVariant>("dose");
        QTest::addColumn<QVariant>("cost");
        const QVariant none;
        // Price per unit of volume times the dose: 0.5 * 12.6 = 6.3.
        QTest::newRow("per volume") << QVariant(0.5) << "per_volume" << QVariant(12.6) << QVariant(6.3);
        QTest::newRow("per volume, no dose") << QVariant(0.5) << "per_volume" << none << none;
        QTest::newRow("per volume, zero dose") << QVariant(0.5) << "per_volume" << QVariant(0.0) << none;
        QTest::newRow("per application") << QVariant(3.2) << "per_application" << none << QVariant(3.2);
        QTest::newRow("per application ignores the dose") << QVariant(3.2) << "per_application" << QVariant(10.0) << QVariant(3.2);
        // 0.125 is exact in binary and lies midway between 0.12 and 0.13, so the row tells half
        // away from zero from half to even.
        QTest::newRow("cents half away") << QVariant(0.125) << "per_application" << none << QVariant(0.13);
        // 1.15 * 33.3333 = 38.333295, which becomes 38.33 at two decimals.
        QTest::newRow("per volume to cents") << QVariant(1.15) << "per_volume" << QVariant(33.3333) << QVariant(38.33);
        QTest::newRow("zero cost") << QVariant(0.0) << "per_application" << QVariant(1.0) << none;
        QTest::newRow("no cost") << none << "per_volume" << QVariant(1.0) << none;
        // The product overflows a double, and that gives no cost instead of an infinite one.
        QTest::newRow("too large for a double") << QVariant(1e300) << "per_volume" << QVariant(1e300) << none;
    }

    void computeCost()
    {
        QFETCH(QVariant, amount);
        QFETCH(QString, basis);
        QFETCH(QVariant, dose);
        QFETCH(QVariant, cost);
        QCOMPARE(bovira::brete::computeCost(optionalOf(amount), basis, optionalOf(dose)), optionalOf(cost));
    }

    // At most two decimals, with trailing zeros and a bare decimal point removed: 2.5 stays "2.5",
    // and 1.999 rounds to 2.00 and prints as "2".
    void formatDoseAmount_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 3.0 << "3";
        QTest::newRow("one decimal") << 2.5 << "2.5";
        QTest::newRow("half away") << 0.125 << "0.13";
        QTest::newRow("rounds to whole") << 1.999 << "2";
        QTest::newRow("two decimals") << 33.3333 << "33.33";
        QTest::newRow("tens") << 100.0 << "100";
        QTest::newRow("zero") << 0.0 << "0";
        // Rounding -0.001 to two decimals can leave a negative zero, which would print as "-0" if
        // the sign were not dropped.
        QTest::newRow("small negative") << -0.001 << "0";
        QTest::newRow("negative") << -2.345 << "-2.35";
        // Beyond the range of a 64-bit integer, and still written in full digits without an
        // exponent. Going through an integer type would break this row.
        QTest::newRow("large") << 1e21 << "1000000000000000000000";
        QTest::newRow("not a number") << std::nan("") << "NaN";
    }

    void formatDoseAmount()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(bovira::brete::formatDoseAmount(value), text);
    }

    // The unit column has two ways of being empty: a valid variant holding empty text, and an
    // invalid one that stands for no unit. Both must give ml.
    void formulaAndLabels_data()
    {
        QTest::addColumn<QVariant>("amount");
        QTest::addColumn<QString>("basis");
        QTest::addColumn<QVariant>("unit");
        QTest::addColumn<QVariant>("kgPerDose");
        QTest::addColumn<QString>("formula");
        const QVariant none;
        QTest::newRow("per weight, empty unit") << QVariant(2.0) << "per_weight" << QVariant(QString()) << QVariant(50.0) << "2 ml / 50 kg";
        // Without a usable weight per dose there is no formula to show, so the label is empty and
        // not half filled.
        QTest::newRow("per weight, no kg") << QVariant(2.0) << "per_weight" << QVariant("ml") << none << "";
        QTest::newRow("per weight, zero kg") << QVariant(2.0) << "per_weight" << QVariant("ml") << QVariant(0.0) << "";
        QTest::newRow("per head") << QVariant(5.0) << "per_head" << QVariant("cc") << none << "5 cc/cab";
        QTest::newRow("per head, no unit") << QVariant(2.5) << "per_head" << none << none << "2.5 ml/cab";
        // The unit loses its blanks, and both numbers follow the rules of formatDoseAmount: 0.125
        // becomes 0.13, and 22.5 keeps its single decimal.
        QTest::newRow("unit trimmed, decimals") << QVariant(0.125) << "per_weight" << QVariant(" UI ") << QVariant(22.5) << "0.13 UI / 22.5 kg";
        QTest::newRow("no amount") << none << "per_head" << QVariant("ml") << none << "";
        QTest::newRow("negative amount") << QVariant(-1.0) << "per_head" << QVariant("ml") << none << "";
    }

    void formulaAndLabels()
    {
        QFETCH(QVariant, amount);
        QFETCH(QString, basis);
        QFETCH(QVariant, unit);
        QFETCH(QVariant, kgPerDose);
        QFETCH(QString, formula);
        // Converted here because optionalOf yields numbers only. An empty but valid variant stays
        // an empty text and does not turn into nullopt.
        const std::optional<QString> unitText = unit.isValid() ? std::optional<QString>(unit.toString()) : std::nullopt;
        QCOMPARE(formulaLabel(optionalOf(amount), basis, unitText, optionalOf(kgPerDose)), formula);
    }

    void unitsAndDoseLabel()
    {
        // A missing unit falls back to ml in the dose label as well, and a given one is trimmed.
        QCOMPARE(formatDoseLabel(std::nullopt, 12.6), QStringLiteral("12.6 ml"));
        QCOMPARE(formatDoseLabel(QStringLiteral("  cc "), 3.0), QStringLiteral("3 cc"));
        QCOMPARE(normalizeVolumeUnit(std::nullopt), QStringLiteral("ml"));
        QCOMPARE(normalizeVolumeUnit(QStringLiteral("   ")), QStringLiteral("ml"));
        QCOMPARE(normalizeVolumeUnit(QStringLiteral(" L ")), QStringLiteral("L"));
        // The standard units come first in their fixed order, then the others in the order they
        // were first met. " mg " and "mg" are one unit once trimmed, the empty text is dropped,
        // and ml and UI are already in the list.
        QCOMPARE(mergeVolumeUnits({QStringLiteral(" mg "), QString(), QStringLiteral("ml"), QStringLiteral("UI"),
                                   QStringLiteral("mg")}),
                 (QStringList{"ml", "cc", "L", "UI", "mg"}));
        // Units are compared with regard to case, so ML is kept as a unit of its own next to ml.
        QCOMPARE(mergeVolumeUnits({QStringLiteral("ML"), QStringLiteral("dose")}),
                 (QStringList{"ml", "cc", "L", "UI", "ML", "dose"}));
        QCOMPARE(mergeVolumeUnits({}), standardVolumeUnits());
    }

    // The codes are compared as a list, so moving a kind fails the test just as removing one does.
    void kinds()
    {
        QStringList codes;
        for (const MedicationKind &kind : medicationKinds())
            codes << kind.code;
        QCOMPARE(codes, (QStringList{"vaccine", "antibiotic", "hormone", "vitamin", "serum", "anti_inflammatory",
                                     "healing", "pour_on", "intramammary", "oral", "other"}));
        // Position 5, counted from 0, is anti_inflammatory in the list above; the label is bound
        // to that code through the index.
        QCOMPARE(medicationKinds().at(5).label, QStringLiteral("Anti-inflamatórios"));
        QCOMPARE(medicationKindColor(QStringLiteral("vaccine")), 0xFF3D9A5Cu);
        QCOMPARE(medicationKindColor(QStringLiteral("oral")), 0xFFB07D62u);
        // A code that is not in the list still gets a colour, so entries with an unknown kind can
        // be shown.
        QCOMPARE(medicationKindColor(QStringLiteral("homeopathic")), 0xFF8B9CB3u);
    }

    // The input is JSON text, so each value passes through the parser and arrives with the type it
    // would have in a server answer.
    void parseFlexibleDouble_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QVariant>("number");
        const QVariant none;
        QTest::newRow("number") << QByteArray("3") << QVariant(3.0);
        QTest::newRow("decimal") << QByteArray("2.25") << QVariant(2.25);
        // A comma is accepted as the decimal mark, so "2,5" reads as 2.5.
        QTest::newRow("comma text") << QByteArray(R"("2,5")") << QVariant(2.5);
        QTest::newRow("point text with blanks") << QByteArray(R"(" 4.5 ")") << QVariant(4.5);
        QTest::newRow("exponent text") << QByteArray(R"("1e3")") << QVariant(1000.0);
        QTest::newRow("null") << QByteArray("null") << none;
        QTest::newRow("empty text") << QByteArray(R"("")") << none;
        QTest::newRow("blank text") << QByteArray(R"("  ")") << none;
        QTest::newRow("word") << QByteArray(R"("abc")") << none;
        // With a point and a comma together the text is refused as a whole, not read up to the
        // second mark as some smaller number.
        QTest::newRow("grouped thousands") << QByteArray(R"("1.234,5")") << none;
        QTest::newRow("NaN text") << QByteArray(R"("NaN")") << none;
        QTest::newRow("Infinity text") << QByteArray(R"("Infinity")") << none;
        // The largest double is about 1.8e308, so this text has no finite value.
        QTest::newRow("too large text") << QByteArray(R"("1e400")") << none;
        // A flag is not a number, although many conversions would turn true into 1.
        QTest::newRow("flag") << QByteArray("true") << none;
        QTest::newRow("list") << QByteArray("[1]") << none;
        QTest::newRow("object") << QByteArray(R"({"v":1})") << none;
        // Too long for a 64-bit integer, so the JSON parser stores it as a double; the expected
        // value is the nearest one.
        QTest::newRow("huge integer") << QByteArray("123456789012345678901234567890") << QVariant(1.2345678901234568e29);
    }

    void parseFlexibleDouble()
    {
        QFETCH(QByteArray, json);
        QFETCH(QVariant, number);
        const Json value = parsedMedication(json);
        // Without this check, a mistyped JSON text in the table could pass unnoticed in a row that
        // expects no number.
        QVERIFY(!value.is_discarded());
        QCOMPARE(bovira::brete::parseFlexibleDouble(value), optionalOf(number));
        // A number that is no finite value never passes.
        QCOMPARE(bovira::brete::parseFlexibleDouble(Json(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
        // JSON text has no form for NaN or infinity, so these values are built in code instead of
        // coming from the table.
        QCOMPARE(bovira::brete::parseFlexibleDouble(Json(std::numeric_limits<double>::infinity())), std::nullopt);
    }

    // The texts are packed into one list to keep the rows short. Their order has to match the list
    // that the test builds from the draft.
    void draftFromMap_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QStringList>("texts"); // id ("-" none), name, kind, dose basis, unit, cost basis
        QTest::addColumn<double>("doseAmount");
        QTest::addColumn<QVariant>("kgPerDose");
        QTest::addColumn<QVariant>("cost");
        const QVariant none;
        QTest::newRow("complete")
            << QByteArray(R"({"id":"v1","name":"Aftosa","kind":"vaccine","dose_basis":"per_weight","dose_amount":"2,5","volume_unit":"cc","weight_per_dose_kg":50,"cost_basis":"per_volume","cost_amount":"0,45"})")
            << QStringList{"v1", "Aftosa", "vaccine", "per_weight", "cc", "per_volume"} << 2.5 << QVariant(50.0) << QVariant(0.45);
        QTest::newRow("empty") << QByteArray("{}") << QStringList{"-", "", "vaccine", "per_head", "ml", "per_application"}
                               << 0.0 << none << none;
        // Null and missing keys both take the default. The unreadable dose amount becomes 0, while
        // the weight and the cost become none.
        QTest::newRow("nulls and unreadable numbers")
            << QByteArray(R"({"id":null,"name":null,"dose_amount":"abc","weight_per_dose_kg":"","cost_amount":[1]})")
            << QStringList{"-", "", "vaccine", "per_head", "ml", "per_application"} << 0.0 << none << none;
        // Other types in text fields are kept as text: 7 becomes "7", and a list becomes its JSON
        // form. In number fields they count as unreadable, so a dose amount of true gives 0.
        QTest::newRow("wrong types")
            << QByteArray(R"({"id":7,"name":12.5,"kind":true,"dose_amount":true,"volume_unit":["ml"]})")
            << QStringList{"7", "12.5", "true", "per_head", R"(["ml"])", "per_application"} << 0.0 << none << none;
        // An entry that is not an object gives the same draft as an empty object and does not
        // throw.
        QTest::newRow("not an object") << QByteArray("[]")
                                       << QStringList{"-", "", "vaccine", "per_head", "ml", "per_application"} << 0.0 << none << none;
    }

    void draftFromMap()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QStringList, texts);
        QFETCH(double, doseAmount);
        QFETCH(QVariant, kgPerDose);
        QFETCH(QVariant, cost);
        const MedicationDraft draft = MedicationDraft::fromMap(parsedMedication(entry));
        // A draft without an id shows as "-", so the row can tell it from a draft with an empty
        // id.
        QCOMPARE((QStringList{draft.id.value_or(QStringLiteral("-")), draft.name, draft.kind, draft.doseBasis,
                              draft.volumeUnit, draft.costBasis}),
                 texts);
        // The dose amount is a plain number with 0 for missing, whereas the two values below are
        // optional and can say that nothing was given.
        QCOMPARE(draft.doseAmount, doseAmount);
        QCOMPARE(draft.weightPerDoseKg, optionalOf(kgPerDose));
        QCOMPARE(draft.costAmount, optionalOf(cost));
    }

    // Two shapes of the same entry: the payload sent to the server and the map made from a stored
    // row. They differ in how they show a missing weight per dose.
    void payloadAndRowMap()
    {
        QCOMPARE(dumped(MedicationCatalogue::vaccinePayload(aftosa(true))), kAftosaPayload);
        // In the payload a missing weight per dose leaves its key out, but a missing cost is sent
        // as null.
        MedicationFields bare = aftosa(false);
        bare.weightPerDoseKg.reset();
        bare.costAmount.reset();
        QCOMPARE(dumped(MedicationCatalogue::vaccinePayload(bare)),
                 QByteArray(R"({"id":"v1","farm":"F1","name":"Aftosa","kind":"vaccine","dose_basis":"per_weight",)"
                            R"("dose_amount":2.0,"volume_unit":"ml","cost_basis":"per_volume","cost_amount":null})"));

        // The weight per dose is null in the map, not left out as in the payload. The times and
        // the dirty flag are set here to show that they stay out of the map.
        const db::FarmVaccineRow row{.id = "v2", .farmId = "F1", .name = "Ivomec", .kind = "antibiotic",
                                     .doseBasis = "per_weight", .doseAmount = 1.0, .volumeUnit = "ml",
                                     .weightPerDoseKg = std::nullopt, .costBasis = "per_application",
                                     .costAmount = 3.5, .createdAt = kNow, .updatedAt = kNow, .dirty = true};
        QCOMPARE(dumped(MedicationCatalogue::vaccineRowToMap(row)),
                 QByteArray(R"({"id":"v2","farm":"F1","name":"Ivomec","kind":"antibiotic","dose_basis":"per_weight",)"
                            R"("dose_amount":1.0,"volume_unit":"ml","weight_per_dose_kg":null,)"
                            R"("cost_basis":"per_application","cost_amount":3.5})"));
    }

    // --- the catalogue against the server and a real database file -----------

    // Listing: the server's entries as sent, each stored (not dirty); the
    // farm's local rows when the server sends none or fails.
    void listVaccines_data()
    {
        // The body is sent as it stands. The last two columns are the ids handed back to the
        // caller and the ids found in the table afterwards; they differ where entries are returned
        // but not kept.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("farmId");
        QTest::addColumn<QStringList>("returned");
        QTest::addColumn<QStringList>("stored"); // new rows in the table after the call

        // L2 is an antibiotic and L1 a vaccine, so L2 comes first although its name, Ivomec, sorts
        // after Aftosa.
        const QStringList local{"L2", "L1"}; // by kind, then name
        // Entry b has no farm of its own and is still stored, because the farm passed to the call
        // fills the gap.
        QTest::newRow("array") << 200 << QByteArray(R"([{"id":"a","farm":"F1","name":"A"},{"id":"b","name":"B"}])")
                               << false << "F1" << QStringList{"a", "b"} << QStringList{"a", "b"};
        // The list may also come under an items key. The entry belongs to F2 while F1 was asked
        // for, and it is returned and stored all the same.
        QTest::newRow("items") << 200 << QByteArray(R"({"items":[{"id":"a","farm":"F2"}],"count":1})") << false << "F1"
                               << QStringList{"a"} << QStringList{"a"};
        QTest::newRow("elements that are not objects") << 200 << QByteArray(R"([1,"x",null,[],{"id":"a"}])") << false
                                                       << "F1" << QStringList{"a"} << QStringList{"a"};
        // No farm is passed, so nothing can fill a missing one. Each entry lacks a usable id or
        // farm and is not stored, but the caller still gets all four. The "?" is what idsOf shows
        // for the missing id.
        QTest::newRow("entries that cannot be stored")
            << 200 << QByteArray(R"([{"name":"no id"},{"id":"","farm":"F1"},{"id":"c","farm":""},{"id":"d","farm":null}])")
            << false << "" << QStringList{"?", "", "c", "d"} << QStringList{};
        QTest::newRow("empty array") << 200 << QByteArray("[]") << false << "F1" << local << QStringList{};
        QTest::newRow("empty items") << 200 << QByteArray(R"({"items":[]})") << false << "F1" << local << QStringList{};
        // An object without items counts as an empty answer, even when it carries entries under
        // another key.
        QTest::newRow("an object without items") << 200 << QByteArray(R"({"results":[{"id":"a"}]})") << false << "F1"
                                                 << local << QStringList{};
        QTest::newRow("no body") << 200 << QByteArray() << false << "F1" << local << QStringList{};
        // With neither server entries nor a farm to look up, the result is empty; rows of other
        // farms are not shown.
        QTest::newRow("empty array, no farm") << 200 << QByteArray("[]") << false << "" << QStringList{} << QStringList{};
        QTest::newRow("error status") << 500 << QByteArray(R"({"detail":"x"})") << false << "F1" << local << QStringList{};
        QTest::newRow("no answer") << 200 << QByteArray() << true << "F1" << local << QStringList{};
        QTest::newRow("no answer, no farm") << 200 << QByteArray() << true << "" << QStringList{} << QStringList{};
    }

    void listVaccines()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, drop);
        QFETCH(QString, farmId);
        QFETCH(QStringList, returned);
        QFETCH(QStringList, stored);
        addLocal("L1", "F1", "Aftosa", "vaccine");
        addLocal("L2", "F1", "Ivomec", "antibiotic");
        // This row belongs to another farm and appears in none of the expected lists, so a
        // fallback that forgot the farm filter would be caught.
        addLocal("L3", "F9", "Other farm");
        // The space in the session id checks that the id survives being put into a URL and arrives
        // at the server whole.
        answer("GET", "/chute-sessions/s 1/vaccines/", status, body, drop);

        const QList<Json> entries = test::runTask(m_catalogue->listVaccines(QStringLiteral("s 1"), farmId));
        QCOMPARE(idsOf(entries), returned);
        // A dropped connection may be tried again by the network layer.
        QCOMPARE(m_fx->server.count("GET", "/chute-sessions/s 1/vaccines/"), m_fx->server.requests().size());
        // Needed next to the count above, which would also hold if no request had been sent at
        // all.
        QVERIFY(m_fx->server.requests().size() >= 1);
        QStringList added;
        // Looks up the ids used in the bodies, the empty one included, in a fixed order. The ids
        // found therefore come out in the order of the expected list.
        for (const QString &id : QStringList{"a", "b", "c", "d", ""}) {
            if (m_fx->db->getFarmVaccine(id))
                added << id;
        }
        QCOMPARE(added, stored);
        // Storing what the server sent is not a change made on this device, so nothing may be
        // queued for sending.
        QCOMPARE(m_fx->db->pendingQueue().size(), 0);
    }

    // A stored server entry: defaults for missing texts, flexible numbers,
    // unreadable ones 0 or none, times read or none, not dirty; the entry
    // returned is the one the server sent.
    void listedEntriesAreStored()
    {
        // Entry a leaves out most keys or gives unreadable values, and b fills them in. The nested
        // notes list is a key the table has no column for; it has to survive in the returned
        // entry.
        const QByteArray body =
            R"([{"id":"a","name":"Aftosa","dose_amount":"2,5","weight_per_dose_kg":"","cost_amount":"abc",)"
            R"("created_at":"2024-01-02T03:04:05Z","updated_at":"yesterday","notes":[[1]]},)"
            R"({"id":"b","farm":"F2","kind":"oral","dose_basis":"per_weight","dose_amount":"x","volume_unit":"cc",)"
            R"("weight_per_dose_kg":"50","cost_basis":"per_volume","cost_amount":0.45}])";
        // A row with the same id is already there, so the listing has to replace it and not only
        // insert new ones.
        addLocal("a", "F1", "Old name");
        answer("GET", "/chute-sessions/s1/vaccines/", 200, body, false);
        const QList<Json> entries = test::runTask(m_catalogue->listVaccines(QStringLiteral("s1"), QStringLiteral("F1")));
        QCOMPARE(entries.size(), 2);
        // The returned entry still has "2,5" as text: numbers are read for the row alone, not
        // rewritten in the JSON.
        QCOMPARE(dumped(entries.at(0)), dumped(parsedMedication(body).at(0)));

        const db::FarmVaccineRow a = m_fx->db->getFarmVaccine("a").value();
        // The entry had no farm, so the row takes the one from the call. Entry b below names F2
        // and keeps it.
        QCOMPARE(a.farmId, QStringLiteral("F1"));
        QCOMPARE(a.name, QStringLiteral("Aftosa"));
        QCOMPARE(a.kind, QStringLiteral("vaccine"));
        QCOMPARE(a.doseBasis, QStringLiteral("per_head"));
        QCOMPARE(a.doseAmount, 2.5);
        QCOMPARE(a.volumeUnit, QStringLiteral("ml"));
        QCOMPARE(a.weightPerDoseKg, std::nullopt);
        QCOMPARE(a.costBasis, QStringLiteral("per_application"));
        QCOMPARE(a.costAmount, std::nullopt);
        QCOMPARE(a.createdAt, std::optional<QDateTime>(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)));
        // A time that cannot be read leaves the column empty and does not stop the entry from
        // being stored.
        QCOMPARE(a.updatedAt, std::nullopt);
        QCOMPARE(a.dirty, false);
        const db::FarmVaccineRow b = m_fx->db->getFarmVaccine("b").value();
        QCOMPARE(b.farmId, QStringLiteral("F2"));
        // "x" is unreadable and becomes 0, as the dose amount has no way to be missing. The weight
        // arrives as the text "50" and is read as a number.
        QCOMPARE(b.doseAmount, 0.0);
        QCOMPARE(b.weightPerDoseKg, std::optional<double>(50.0));
        QCOMPARE(b.costAmount, std::optional<double>(0.45));
        QCOMPARE(b.volumeUnit, QStringLiteral("cc"));
    }

    // A save writes the row (dirty) and its queue entry, sends the payload,
    // and when the server takes it stores its answer and drops the entry;
    // when the request fails for any reason the entry stays.
    void saveVaccine_data()
    {
        // Each row gives the server's reply and the state it must leave behind. The queue and the
        // dirty flag are separate columns because an accepted save can still leave a dirty row,
        // when the answer holds nothing that can be stored.
        QTest::addColumn<bool>("isNew");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("queuedOp");   // empty: nothing left queued
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QStringList>("rowIds"); // every row of the table afterwards

        // The name differs from the one sent, which shows whether the row holds the server's copy
        // or the local write.
        const QByteArray stored = R"({"id":"v1","farm":"F1","name":"Aftosa do servidor","dose_amount":"2,0","created_at":"2024-01-01T00:00:00Z"})";
        QTest::newRow("created") << true << 201 << stored << false << "" << false << "Aftosa do servidor" << QStringList{"v1"};
        QTest::newRow("changed, answer under vaccine") << false << 200 << (QByteArray(R"({"vaccine":)") + stored + "}")
                                                       << false << "" << false << "Aftosa do servidor" << QStringList{"v1"};
        // Unlike in a listing, the farm is not filled in here. The server did take the save, so
        // the queue entry goes, but the row keeps the local values and stays dirty.
        QTest::newRow("answer without farm is not stored") << true << 201 << QByteArray(R"({"id":"v1","name":"X"})")
                                                           << false << "" << true << "Aftosa" << QStringList{"v1"};
        // The server's id replaces the one sent: one row, the server's copy.
        QTest::newRow("answer with another id") << true << 201 << QByteArray(R"({"id":"v9","farm":"F1","name":"Nove"})")
                                                << false << "" << false << "Nove" << QStringList{"v9"};
        QTest::newRow("answer without a body") << false << 204 << QByteArray() << false << "" << true << "Aftosa"
                                               << QStringList{"v1"};
        QTest::newRow("answer not an object") << true << 200 << QByteArray("[1]") << false << "" << true << "Aftosa"
                                              << QStringList{"v1"};
        QTest::newRow("create, no answer") << true << 200 << QByteArray() << true << "create" << true << "Aftosa"
                                           << QStringList{"v1"};
        // An error status is handled like a lost connection: the change remains queued as an
        // update and the local row stays.
        QTest::newRow("change, error status") << false << 400 << QByteArray(R"({"detail":"Inválido"})") << false
                                              << "update" << true << "Aftosa" << QStringList{"v1"};
        QTest::newRow("create, error status") << true << 500 << QByteArray() << false << "create" << true << "Aftosa"
                                              << QStringList{"v1"};
    }

    void saveVaccine()
    {
        QFETCH(bool, isNew);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, drop);
        QFETCH(QString, queuedOp);
        QFETCH(bool, dirty);
        QFETCH(QString, storedName);
        QFETCH(QStringList, rowIds);
        // A create goes to the collection and a change to the entry's own address. The id is in
        // the payload in both cases.
        const QByteArray method = isNew ? "POST" : "PATCH";
        const QString path = isNew ? QStringLiteral("/farm-vaccines/") : QStringLiteral("/farm-vaccines/v1/");
        answer(method, path, status, body, drop);

        const Json returned = test::runTask(m_catalogue->saveVaccine(aftosa(isNew)));

        // A dropped connection may be tried again by the network layer.
        const QList<test::RecordedRequest> requests = m_fx->server.requests();
        QVERIFY(!requests.isEmpty());
        // One request exactly, unless the connection was dropped. Each request must carry the same
        // payload, repeats included.
        QVERIFY(drop || requests.size() == 1);
        for (const test::RecordedRequest &request : requests) {
            QCOMPARE(request.method, method);
            QCOMPARE(request.path, path);
            QCOMPARE(request.body, kAftosaPayload);
        }

        // What comes back is the stored row (under the server's id when it
        // answered with another).
        const QString storedId = QString::fromStdString(returned.value("id", std::string()));
        // The last column lists the rows sorted by id and has one element in each case, so its
        // first element is also the id the returned entry must have.
        QCOMPARE(storedId, rowIds.first());
        // value() throws when the row is absent, so a save that stored nothing fails here.
        const db::FarmVaccineRow row = m_fx->db->getFarmVaccine(storedId).value();
        QCOMPARE(row.name, storedName);
        QCOMPARE(row.dirty, dirty);
        if (dirty) {
            // The local write: the fields, both times now.
            QCOMPARE(row.createdAt, std::optional<QDateTime>(kNow));
            QCOMPARE(row.updatedAt, std::optional<QDateTime>(kNow));
            QCOMPARE(row.weightPerDoseKg, std::optional<double>(50.0));
            QCOMPARE(row.costAmount, std::optional<double>(0.5));
        }
        // Ties the result to the database: the caller gets what was stored, not the raw answer of
        // the server.
        QCOMPARE(dumped(returned), dumped(MedicationCatalogue::vaccineRowToMap(row)));
        QStringList ids;
        // Reads the farm's whole list, because only that shows the local v1 is gone after the
        // server answered with v9.
        for (const db::FarmVaccineRow &each : m_fx->db->listFarmVaccines("F1"))
            ids << each.id;
        ids.sort();
        QCOMPARE(ids, rowIds);

        const QList<db::SyncQueueRow> queue = m_fx->db->pendingQueue();
        if (queuedOp.isEmpty()) {
            QCOMPARE(queue.size(), 0);
            return;
        }
        QCOMPARE(queue.size(), 1);
        QCOMPARE(queue.first().entity, QStringLiteral("farm_vaccine"));
        QCOMPARE(queue.first().entityId, QStringLiteral("v1"));
        QCOMPARE(queue.first().op, queuedOp);
        QCOMPARE(queue.first().farmId, std::optional<QString>(QStringLiteral("F1")));
        QCOMPARE(queue.first().clientUpdatedAt, kNow);
        // The queued text is the same payload as the one that was sent, so sending it later
        // repeats the same change.
        QCOMPARE(queue.first().payloadJson.toUtf8(), kAftosaPayload);
    }

    // A change keeps the creation time the row had; a new entry, or a row
    // without one, takes now.
    void changeKeepsCreationTime()
    {
        const QDateTime created(QDate(2023, 5, 6), QTime(7, 8, 9), Qt::UTC);
        m_fx->db->upsertFarmVaccine(db::FarmVaccinesCompanion{
            .id = "v1", .farmId = "F1", .name = "Old", .createdAt = created, .updatedAt = created});
        // With the server closed no answer can overwrite the row, so the times checked below come
        // from the local write.
        m_fx->server.close();
        test::runTask(m_catalogue->saveVaccine(aftosa(false)));
        db::FarmVaccineRow row = m_fx->db->getFarmVaccine("v1").value();
        QCOMPARE(row.name, QStringLiteral("Aftosa"));
        QCOMPARE(row.createdAt, std::optional<QDateTime>(created));
        QCOMPARE(row.updatedAt, std::optional<QDateTime>(kNow));

        // The row still has its creation time from the first half, so none is written explicitly
        // to clear it before the second save.
        m_fx->db->upsertFarmVaccine(db::FarmVaccinesCompanion{.id = "v1", .farmId = "F1", .name = "No time", .createdAt = std::optional<QDateTime>()});
        test::runTask(m_catalogue->saveVaccine(aftosa(false)));
        row = m_fx->db->getFarmVaccine("v1").value();
        QCOMPARE(row.createdAt, std::optional<QDateTime>(kNow));
    }

    // A listing leaves alone an entry with a change of this device still
    // queued: its row stays, the list shows the local version, and an entry
    // deleted here stays out.
    void listingKeepsQueuedChanges()
    {
        // Both requests are made to fail, which is what leaves a create of v1 and a delete of v2
        // in the queue for the listing to meet.
        answer("POST", "/farm-vaccines/", 500, QByteArray(), false);
        answer("DELETE", "/farm-vaccines/v2/", 500, QByteArray(), false);
        test::runTask(m_catalogue->saveVaccine(aftosa(true))); // queued create of v1
        addLocal("v2", "F1", "Gone soon");
        test::runTask(m_catalogue->deleteVaccine(QStringLiteral("F1"), QStringLiteral("v2"))); // queued delete
        QCOMPARE(m_fx->db->pendingQueue().size(), 2);

        // The server knows nothing of the two local changes: it still has its own v1 and the
        // deleted v2. Only v3 is free of a queued change.
        answer("GET", "/chute-sessions/s1/vaccines/", 200,
               R"([{"id":"v1","farm":"F1","name":"Server v1"},{"id":"v2","farm":"F1","name":"Server v2"},)"
               R"({"id":"v3","farm":"F1","name":"Server v3"}])",
               false);
        const QList<Json> entries = test::runTask(m_catalogue->listVaccines(QStringLiteral("s1"), QStringLiteral("F1")));

        // v1 is there in its local version, v2 is left out and v3 is taken from the server.
        QCOMPARE(idsOf(entries), (QStringList{"v1", "v3"}));
        QCOMPARE(QString::fromStdString(entries.at(0).value("name", std::string())), QStringLiteral("Aftosa"));
        QCOMPARE(m_fx->db->getFarmVaccine("v1")->name, QStringLiteral("Aftosa"));
        QCOMPARE(m_fx->db->getFarmVaccine("v1")->dirty, true);
        QCOMPARE(m_fx->db->getFarmVaccine("v2"), std::nullopt);
        QCOMPARE(m_fx->db->getFarmVaccine("v3")->name, QStringLiteral("Server v3"));

        // A save while an older change of the entry waits is not sent ahead
        // of it: it queues behind it, and the row stays as written here.
        answer("PATCH", "/farm-vaccines/v1/", 200, R"({"id":"v1","farm":"F1","name":"Server answer"})", false);
        MedicationFields changed = aftosa(false);
        changed.name = QStringLiteral("Aftosa 2");
        test::runTask(m_catalogue->saveVaccine(changed));
        // The scripted answer would succeed and replace the name, so both the count of zero and
        // the name below show that nothing was sent.
        QCOMPARE(m_fx->server.count("PATCH", "/farm-vaccines/v1/"), 0);
        QCOMPARE(m_fx->db->getFarmVaccine("v1")->name, QStringLiteral("Aftosa 2"));
        QCOMPARE(m_fx->db->getFarmVaccine("v1")->dirty, true);
        const QList<db::SyncQueueRow> queue = m_fx->db->pendingQueue();
        // The create of v1, the delete of v2 and now the update of v1. The update is last, so the
        // server hears of the create before it.
        QCOMPARE(queue.size(), 3);
        QCOMPARE(queue.last().entityId, QStringLiteral("v1"));
        QCOMPARE(queue.last().op, QStringLiteral("update"));
    }

    // The entry of a save being sent is the save's own: a push meanwhile
    // leaves it (and later changes of the entry) alone instead of sending it
    // a second time.
    void pushLeavesASaveBeingSentAlone_data()
    {
        // The same course is run for a save and a delete, since both put an entry in the queue
        // before they send.
        QTest::addColumn<bool>("remove");
        QTest::newRow("save") << false;
        QTest::newRow("delete") << true;
    }

    void pushLeavesASaveBeingSentAlone()
    {
        QFETCH(bool, remove);
        const QByteArray method = remove ? "DELETE" : "POST";
        const QString path = remove ? QStringLiteral("/farm-vaccines/v1/") : QStringLiteral("/farm-vaccines/");
        test::ScriptedAnswer held;
        held.status = remove ? 204 : 201;
        held.body = remove ? QByteArray() : kAftosaPayload;
        // The server takes the request but holds back its answer, which keeps the save in progress
        // for as long as the test needs.
        held.held = true;
        m_fx->server.on(method, path, held);
        if (remove)
            addLocal("v1", "F1", "Aftosa");

        // Declared before the task that writes to it, so it is destroyed after that task.
        test::TaskEnd saveEnd;
        QCoro::Task<> saving = remove
                                   ? test::follow(m_catalogue->deleteVaccine(QStringLiteral("F1"), QStringLiteral("v1")), saveEnd)
                                   : test::follow(m_catalogue->saveVaccine(aftosa(true)), saveEnd);
        // Waits until the request has reached the server. Only then is the queue entry written and
        // being sent, which is the state the push has to meet.
        QTRY_COMPARE(m_fx->server.heldCount(), 1);

        // Uses the same api and database as the catalogue, so the push sees the queue that holds
        // the entry being sent.
        const auto sync = std::make_shared<sync::SyncRepository>(m_fx->api, m_fx->db);
        test::TaskEnd pushEnd;
        QCoro::Task<> pushing = test::follow(sync->pushQueue(std::nullopt), pushEnd);
        QTRY_VERIFY(pushEnd.ended);
        // The push has ended while the first answer is still held. A second request would mean
        // that it sent the entry too.
        QCOMPARE(m_fx->server.count(method, path), 1);

        m_fx->server.releaseHeld();
        QTRY_VERIFY(saveEnd.ended);
        // An empty text means that the save ended without an exception. The queue is empty because
        // the save itself removed its entry once the answer came.
        QCOMPARE(saveEnd.failure, QString());
        QVERIFY(m_fx->db->pendingQueue().isEmpty());
        QCOMPARE(m_fx->server.count(method, path), 1);
    }

    // Without a server at all the save is queued and returns the local row.
    void saveWithoutServer()
    {
        // Nothing is listening any more, so the request fails without an HTTP status.
        m_fx->server.close();
        MedicationFields fields = aftosa(true);
        fields.weightPerDoseKg.reset();
        fields.costAmount.reset();
        const Json returned = test::runTask(m_catalogue->saveVaccine(fields));
        // The result is the map of the local row, with null for the missing weight, while the
        // payload queued below leaves that key out.
        QCOMPARE(dumped(returned),
                 QByteArray(R"({"id":"v1","farm":"F1","name":"Aftosa","kind":"vaccine","dose_basis":"per_weight",)"
                            R"("dose_amount":2.0,"volume_unit":"ml","weight_per_dose_kg":null,"cost_basis":"per_volume",)"
                            R"("cost_amount":null})"));
        const QList<db::SyncQueueRow> queue = m_fx->db->pendingQueue();
        QCOMPARE(queue.size(), 1);
        QCOMPARE(queue.first().payloadJson.toUtf8(),
                 QByteArray(R"({"id":"v1","farm":"F1","name":"Aftosa","kind":"vaccine","dose_basis":"per_weight",)"
                            R"("dose_amount":2.0,"volume_unit":"ml","cost_basis":"per_volume","cost_amount":null})"));
    }

    // The row and its queue entry are in the database before the request
    // goes out, so a change still on its way is never lost and a pull meanwhile
    // leaves it alone.
    void localWritesComeFirst()
    {
        // Filled by the handler while the request is on its way, so they show the database as it
        // was before the server answered.
        std::optional<db::FarmVaccineRow> rowSeen;
        QList<db::SyncQueueRow> queueSeen;
        m_fx->server.setHandler("PATCH", "/farm-vaccines/v1/", [&](const test::RecordedRequest &) {
            rowSeen = m_fx->db->getFarmVaccine("v1");
            queueSeen = m_fx->db->pendingQueue();
            ScriptedAnswer empty;
            // A reply without a body gives nothing to store; the queue entry still goes because
            // the server accepted the change.
            empty.status = 204;
            return empty;
        });
        test::runTask(m_catalogue->saveVaccine(aftosa(false)));
        QVERIFY(rowSeen);
        QCOMPARE(rowSeen->dirty, true);
        QCOMPARE(queueSeen.size(), 1);
        QCOMPARE(queueSeen.first().op, QStringLiteral("update"));
        QVERIFY(m_fx->db->hasPendingForEntity("farm_vaccine", "v1") == false);

        // Starts as false, so the test also fails if the handler is never called. The entry
        // deleted here is the one saved above.
        bool rowGoneFirst = false;
        m_fx->server.setHandler("DELETE", "/farm-vaccines/v1/", [&](const test::RecordedRequest &) {
            // Both must hold at the moment the request arrives: the row is gone and the delete is
            // already queued. Either one alone would leave a gap if the app stopped there.
            rowGoneFirst = !m_fx->db->getFarmVaccine("v1") && m_fx->db->hasPendingForEntity("farm_vaccine", "v1");
            ScriptedAnswer empty;
            empty.status = 204;
            return empty;
        });
        test::runTask(m_catalogue->deleteVaccine(QStringLiteral("F1"), QStringLiteral("v1")));
        QVERIFY(rowGoneFirst);
        QCOMPARE(m_fx->db->pendingQueue().size(), 0);
    }

    // A queue entry that cannot be written takes the row with it.
    void rowAndQueueEntryInOneTransaction()
    {
        addLocal("v2", "F1", "Keep me");
        // Makes each insert into the queue fail. In SQLite, ABORT undoes just the failing
        // statement and leaves earlier ones in place, so the row change disappears only if the
        // code rolls back the whole transaction.
        m_fx->db->customStatement(QStringLiteral(
            "CREATE TRIGGER refuse_queue BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'queue refused'); END;"));
        QVERIFY_THROWS_EXCEPTION(db::DatabaseException, test::runTask(m_catalogue->saveVaccine(aftosa(true))));
        QCOMPARE(m_fx->db->getFarmVaccine("v1"), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(db::DatabaseException,
                                 test::runTask(m_catalogue->deleteVaccine(QStringLiteral("F1"), QStringLiteral("v2"))));
        // The delete had to be undone together with its failed queue entry, so the row is still
        // there.
        QVERIFY(m_fx->db->getFarmVaccine("v2"));
        // The exception has to leave the call before anything is sent; otherwise the server would
        // learn of a change that this device does not have.
        QCOMPARE(m_fx->server.requests().size(), 0);
    }

    // A save waits for the write lock (held by a pull writing in slices, say).
    void writesWaitForTheWriteLock()
    {
        // The answer has no body, so the row found at the end is the one written locally.
        answer("POST", "/farm-vaccines/", 201, QByteArray(), false);
        std::shared_ptr<AsyncMutex::Guard> held = test::runTask(takeWriteLock(*m_fx->db));
        // A QCoro task starts running when it is called and goes on until it has to wait, so the
        // save is already at the lock here.
        QCoro::Task<Json> save = m_catalogue->saveVaccine(aftosa(true));
        // It stays at the lock however many turns the event loop takes.
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
        // Not finished, no row and no request: the save must wait before its first write, not
        // merely before sending.
        QVERIFY(!save.isReady());
        QCOMPARE(m_fx->db->getFarmVaccine("v1"), std::nullopt);
        QCOMPARE(m_fx->server.requests().size(), 0);
        // Gives the lock back, after which the waiting save can go on.
        held.reset();
        test::runTask(std::move(save));
        QVERIFY(m_fx->db->getFarmVaccine("v1"));
        QCOMPARE(m_fx->server.requests().size(), 1);
    }

    // The queued column says whether the delete must still be waiting afterwards. The local row is
    // gone in all three cases.
    void deleteVaccine_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<bool>("queued");
        QTest::newRow("deleted on the server") << 204 << false << false;
        // Not found is treated as a failure like others: the delete stays queued although the
        // server has no such entry.
        QTest::newRow("not found") << 404 << false << true;
        QTest::newRow("no answer") << 200 << true << true;
    }

    void deleteVaccine()
    {
        QFETCH(int, status);
        QFETCH(bool, drop);
        QFETCH(bool, queued);
        // The space in the id has to survive in the address and in the queue entry. The second row
        // proves that only the named one is deleted.
        addLocal("v 1", "F1", "Aftosa");
        addLocal("v2", "F1", "Ivomec");
        answer("DELETE", "/farm-vaccines/v 1/", status, QByteArray(), drop);
        test::runTask(m_catalogue->deleteVaccine(QStringLiteral("F1"), QStringLiteral("v 1")));

        QCOMPARE(m_fx->server.count("DELETE", "/farm-vaccines/v 1/"), m_fx->server.requests().size());
        QVERIFY(drop || m_fx->server.requests().size() == 1);
        QCOMPARE(m_fx->db->getFarmVaccine("v 1"), std::nullopt);
        QVERIFY(m_fx->db->getFarmVaccine("v2"));
        const QList<db::SyncQueueRow> queue = m_fx->db->pendingQueue();
        QCOMPARE(queue.size(), queued ? 1 : 0);
        if (queued) {
            QCOMPARE(queue.first().entity, QStringLiteral("farm_vaccine"));
            QCOMPARE(queue.first().op, QStringLiteral("delete"));
            QCOMPARE(queue.first().entityId, QStringLiteral("v 1"));
            QCOMPARE(queue.first().farmId, std::optional<QString>(QStringLiteral("F1")));
            QCOMPARE(queue.first().clientUpdatedAt, kNow);
            // A delete needs just the id and the farm, so the payload has no other values.
            QCOMPARE(queue.first().payloadJson, QStringLiteral(R"({"id":"v 1","farm":"F1"})"));
        }
    }
};

// Hands over a new object: main puts it in a unique pointer and so becomes its owner.
QObject *makeSeparationTest();

namespace {

// Whether every test function named on the command line is one of `test`'s.
bool namesOnly(const QObject &test, const QStringList &functions)
{
    for (const QString &function : functions) {
        // Qt Test accepts a function with a row tag, so the part from the first colon on is cut
        // off: "computeDose:per head" becomes "computeDose()", the signature form that the meta
        // object knows.
        const QByteArray name = function.section(QLatin1Char(':'), 0, 0).toLatin1() + "()";
        if (test.metaObject()->indexOfMethod(name.constData()) < 0)
            return false;
    }
    // Also the result for an empty list, since there is no name that could be foreign to the
    // class.
    return true;
}

} // namespace

// Both test classes in one run; test functions named on the command line run
// in the class that has them.
int main(int argc, char **argv)
{
    // Has to exist before the tests run, since they wait on the event loop for the network.
    QCoreApplication app(argc, argv);
    // The arguments that are not options nor an option's value.
    const QStringList takeValue{"-o", "-maxwarnings", "-eventdelay", "-keydelay", "-mousedelay", "-seed", "-platform"};
    QStringList functions;
    // Starts at 1 to skip the program name. With "-o out.txt kinds", -o is in the list, so out.txt
    // is stepped over as its value, and kinds is the one function collected.
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (takeValue.contains(argument))
            ++i;
        else if (!argument.startsWith(QLatin1Char('-')))
            functions << argument;
    }
    std::unique_ptr<QObject> separation(makeSeparationTest());
    TestMedication medication;
    int failures = 0;
    // The cast gives both elements the type QObject *, without which the braced list would have no
    // single element type. The separation test runs first.
    for (QObject *test : {separation.get(), static_cast<QObject *>(&medication)}) {
        // Qt Test reports an error for a function that the class does not have, so a class is run
        // with names only when they are all its own.
        if (functions.isEmpty() || namesOnly(*test, functions))
            failures += QTest::qExec(test, argc, argv);
    }
    // qExec returns the number of failed tests, so the exit code is the sum over the classes that
    // ran, and 0 when none failed.
    return failures;
}

#include "tst_medication.moc"
