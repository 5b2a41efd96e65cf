/*
 * Checks the filtering, sorting and option building of CattleListFilter with Qt Test, mostly
 * against one fixed herd of ten animals. In many tests a table row carries its settings as text
 * such as "farm=F1;sex=M", which filterOf and setField turn into a filter that then runs over the
 * rows. The ids, positions or counts that come out are compared with the row's expected values.
 * Search is also compared with the query of a real SQLite database, so that the two ways of
 * finding an animal stay in step. A fixed clock is set up before each run and removed after it,
 * and the herd's times are counted from that same moment.
 */
#include "data/cattle/cattle_list_filter.h"
#include "data/db/app_database.h"
#include "support/fixed_clock.h"
#include "support/temp_data_root.h"

#include <QDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <numeric>
#include <memory>

using namespace bovira;
using namespace bovira::cattle;
using namespace bovira::db;

namespace {

// Noon, so that the local date is the same day in any zone of Brazil.
const QDateTime kFilterNow(QDate(2025, 6, 30), QTime(12, 0), Qt::UTC);

// Works from the constant and not from the clock, so the herd comes out the same in the _data
// functions, which Qt Test calls before init has set a clock.
QDateTime minutesAfterNow(int minutes)
{
    return kFilterNow.addSecs(minutes * 60);
}

// Lets the tables name just the values an animal needs. Designated initializers have to follow the
// order of declaration here, so a new field must be placed where the tables can name it in turn.
struct AnimalValues
{
    QString id{};
    QString farm{};
    QString status{};
    QString uid{};
    QString name{};
    QString sex{};
    QString breed{};
    QString category{};
    QString pregnancy{};
    // The optional fields keep "not there" apart from "there but empty": leaving out .lot gives no
    // value, while .lot = "" gives an empty text. Several cases below depend on that difference.
    std::optional<QString> module{};
    std::optional<QString> moduleName{};
    std::optional<QString> paddock{};
    std::optional<QString> paddockName{};
    std::optional<QString> lot{};
    QString branding{};
    QString electronicTag{};
    QString tagLeft{};
    QString tagRight{};
    QString tattoo{};
    std::optional<double> weight{};
    std::optional<QString> birth{};
    std::optional<QString> sire{};
    std::optional<QString> dam{};
    std::optional<QDateTime> updatedAt{};
};

// Copies field by field, so a field added to AnimalValues has no effect on the rows until it is
// copied here too.
CattleRow rowOf(const AnimalValues &a)
{
    CattleRow row;
    row.id = a.id;
    row.farmId = a.farm;
    row.status = a.status;
    row.uid = a.uid;
    row.name = a.name;
    row.sex = a.sex;
    row.breed = a.breed;
    row.category = a.category;
    row.pregnancyStatus = a.pregnancy;
    row.moduleId = a.module;
    row.moduleName = a.moduleName;
    row.currentPaddockId = a.paddock;
    row.paddockName = a.paddockName;
    row.mapLotId = a.lot;
    row.branding = a.branding;
    row.electronicTag = a.electronicTag;
    row.visualTagLeft = a.tagLeft;
    row.visualTagRight = a.tagRight;
    row.tattoo = a.tattoo;
    row.currentWeightKg = a.weight;
    row.birthDate = a.birth;
    row.sireId = a.sire;
    row.damId = a.dam;
    row.updatedAt = a.updatedAt;
    return row;
}

// A small herd over two farms that every filter has something to find in,
// listed in no particular order.
QList<CattleRow> herd()
{
    // The values sit close to the limits that the tests try. a1 weighs 80.5 and a3 80.49, a5
    // weighs 0 where a4 has no weight at all, a5 to a9 share one time, and a4 has none. The sire
    // of a10 is the sold a4, and the dam of a2 points to no row. Changing a value here shifts the
    // expected lists of several tests.
    const QList<AnimalValues> table = {
        {.id = "a1", .farm = "F1", .status = "active", .uid = "BR-001", .name = "Mimosa", .sex = "F",
         .breed = "nelore", .category = "vaca", .pregnancy = "pregnant", .module = "M1", .moduleName = "Norte",
         .paddock = "P1", .paddockName = "Piquete 1", .lot = "LOT12345XYZ", .branding = "XB",
         .electronicTag = "982000111", .tagLeft = "K100", .tagRight = "", .tattoo = "T-9", .weight = 80.5,
         .birth = "2024-01-15", .sire = "a2", .dam = "", .updatedAt = minutesAfterNow(5)},
        {.id = "a2", .farm = "F1", .status = "active", .uid = "BR-002", .name = "Trovão", .sex = "M",
         .breed = "angus", .category = "touro", .module = "M1", .moduleName = "Norte", .paddock = "P2",
         .paddockName = "Piquete 2", .lot = "", .tagLeft = "B150", .weight = 480.0, .birth = "2020-03-01",
         .dam = "zz-missing", .updatedAt = minutesAfterNow(1)},
        {.id = "a3", .farm = "F2", .status = "active", .uid = "br-003", .name = "mimosinha", .sex = "F",
         .breed = "nelore", .category = "novilha", .pregnancy = "empty", .tagLeft = "K99", .tagRight = "A1234",
         .weight = 80.49, .birth = "", .updatedAt = minutesAfterNow(3)},
        {.id = "a4", .farm = "F2", .status = "sold", .uid = "BR-004", .name = "Vendida"},
        {.id = "a5", .farm = "F1", .status = "sold_frigorifico", .uid = "BR-005", .weight = 0.0,
         .updatedAt = minutesAfterNow(2)},
        {.id = "a6", .farm = "F1", .status = "transferred", .uid = "BR-006", .updatedAt = minutesAfterNow(2)},
        {.id = "a7", .farm = "F2", .status = "missing", .uid = "BR-007", .updatedAt = minutesAfterNow(2)},
        {.id = "a8", .farm = "F1", .status = "dead", .uid = "BR-008", .updatedAt = minutesAfterNow(2)},
        {.id = "a9", .farm = "F1", .status = "excluded", .uid = "BR-009", .updatedAt = minutesAfterNow(2)},
        {.id = "a10", .farm = "F2", .status = "active", .uid = "BR-010", .name = "", .tagLeft = "SEM",
         .weight = 300.0, .birth = "2025-06-30", .sire = "a4", .updatedAt = minutesAfterNow(4)},
    };
    QList<CattleRow> rows;
    for (const AnimalValues &values : table)
        rows.append(rowOf(values));
    return rows;
}

// A template because the ids are read both from a QList and from the RowSequence that a live query
// delivers.
template <typename Rows>
QStringList idsOf(const Rows &rows)
{
    QStringList ids;
    for (const CattleRow &row : rows)
        ids << row.id;
    return ids;
}

// Sorts as text, so "a10" comes between "a1" and "a2". Expected lists that are compared through
// this function must be written in that order.
QStringList sorted(QStringList ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Sets one value of the filter by its name in the tables below.
void setField(CattleListFilter &filter, const QString &field, const QString &value)
{
    // The lambdas hold filter and value by reference, which holds up because the map lives only
    // for this one call.
    const std::map<QString, std::function<void()>> setters = {
        {"search", [&] { filter.search = value; }},
        {"farm", [&] { filter.farmId = value; }},
        {"status", [&] { filter.status = value; }},
        {"name", [&] { filter.name = value; }},
        {"sex", [&] { filter.sex = value; }},
        {"breed", [&] { filter.breed = value; }},
        {"category", [&] { filter.category = value; }},
        {"pregnancy", [&] { filter.pregnancy = value; }},
        {"module", [&] { filter.moduleId = value; }},
        {"paddock", [&] { filter.paddockId = value; }},
        {"lot", [&] { filter.mapLotId = value; }},
        {"branding", [&] { filter.branding = value; }},
        {"electronicTag", [&] { filter.electronicTag = value; }},
        {"tattoo", [&] { filter.tattoo = value; }},
        {"weightMin", [&] { filter.weightMin = value; }},
        {"weightMax", [&] { filter.weightMax = value; }},
        {"ageFrom", [&] { filter.ageFrom = value; }},
        {"ageTo", [&] { filter.ageTo = value; }},
        {"tagFrom", [&] { filter.tagFrom = value; }},
        {"tagTo", [&] { filter.tagTo = value; }},
        {"sire", [&] { filter.sire = value; }},
        {"dam", [&] { filter.dam = value; }},
        {"sort", [&] { filter.sortKey = value; }},
    };
    // at() throws std::out_of_range for an unknown name, so a misspelt field in a table stops the
    // test instead of quietly running an unfiltered list.
    setters.at(field)();
}

// "field=value;field=value" into a filter.
CattleListFilter filterOf(const QString &settings)
{
    // An empty text gives a filter with its defaults, since the empty parts are skipped.
    CattleListFilter filter;
    for (const QString &setting : settings.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = setting.indexOf(QLatin1Char('='));
        // Cuts at the first '=' and keeps the blanks of the value, so "name=  mimos  " hands the
        // filter the untrimmed text and the trimming itself is put to the test. A value cannot
        // contain ';'.
        setField(filter, setting.left(equals), setting.mid(equals + 1));
    }
    return filter;
}

} // namespace

// Qt Test runs the private slots as tests and takes the table of a test from the slot of the same
// name ending in _data. It finds them through the meta-object, which the .moc include at the end
// of the file supplies.
class TestCattleListFilter : public QObject
{
    Q_OBJECT

private:
    // Held only while a test runs: init fills it and cleanup empties it.
    std::unique_ptr<test::FixedClock> m_clock;

private Q_SLOTS:
    // Called before each row of a table and not just once for each test, so no row sees a clock
    // left over from another.
    void init()
    {
        m_clock = std::make_unique<test::FixedClock>(kFilterNow);
    }

    // Destroys the clock here because the assignment in init would otherwise build the next one
    // while the old one still exists.
    void cleanup()
    {
        m_clock.reset();
    }

    void eachFilter_data()
    {
        QTest::addColumn<QString>("settings");
        // Ids in text order, since eachFilter sorts the result before comparing; the order of the
        // rows is left to sortKeys.
        QTest::addColumn<QStringList>("shown");
        const QStringList active{"a1", "a10", "a2", "a3"};
        QTest::newRow("nothing chosen: active only") << "" << active;
        QTest::newRow("farm") << "farm=F1" << QStringList{"a1", "a2"};
        QTest::newRow("another farm") << "farm=F2" << QStringList{"a10", "a3"};
        QTest::newRow("status all") << "status=all"
                                    << QStringList{"a1", "a10", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"};
        // The status has to match whole: a5 with "sold_frigorifico" is not found by "sold".
        QTest::newRow("status sold") << "status=sold" << QStringList{"a4"};
        QTest::newRow("status without an entry of its own") << "status=missing" << QStringList{"a7"};
        QTest::newRow("status active chosen") << "status=active" << active;
        QTest::newRow("name ignores case") << "name=MIMO" << QStringList{"a1", "a3"};
        QTest::newRow("name trimmed") << "name=  mimos  " << QStringList{"a1", "a3"};
        // A text of blanks counts as nothing chosen and not as a search for a blank.
        QTest::newRow("blank name") << "name=   " << active;
        QTest::newRow("sex") << "sex=F" << QStringList{"a1", "a3"};
        QTest::newRow("sex exact") << "sex=f" << QStringList{};
        QTest::newRow("breed") << "breed=nelore" << QStringList{"a1", "a3"};
        QTest::newRow("category") << "category=touro" << QStringList{"a2"};
        QTest::newRow("pregnancy") << "pregnancy=empty" << QStringList{"a3"};
        QTest::newRow("module: none never passes") << "module=M1" << QStringList{"a1", "a2"};
        QTest::newRow("paddock") << "paddock=P2" << QStringList{"a2"};
        // a2 has an empty lot, a3 and a10 have none, and "_default" finds all three.
        QTest::newRow("default lot: absent or empty") << "lot=_default" << QStringList{"a10", "a2", "a3"};
        QTest::newRow("a lot") << "lot=LOT12345XYZ" << QStringList{"a1"};
        // The filter compares the whole lot key, not the eight characters that mapLotOptions puts
        // in its labels.
        QTest::newRow("a lot by its short label finds nothing") << "lot=LOT12345" << QStringList{};
        QTest::newRow("branding") << "branding= xb " << QStringList{"a1"};
        QTest::newRow("electronic tag") << "electronicTag=0001" << QStringList{"a1"};
        QTest::newRow("tattoo") << "tattoo=t-" << QStringList{"a1"};
        // The comma reads as a decimal point and the limit itself passes: a1 with 80.5 is in, a3
        // with 80.49 is out. The next row finds a1 again from the other side.
        QTest::newRow("weight minimum with a comma") << "weightMin=80,5" << QStringList{"a1", "a10", "a2"};
        QTest::newRow("weight maximum") << "weightMax= 80.5 " << QStringList{"a1", "a3"};
        // A limit that cannot be read leaves the list as it is instead of emptying it.
        QTest::newRow("weight that does not read") << "weightMin=abc" << active;
        QTest::newRow("weight range") << "weightMin=100;weightMax=400" << QStringList{"a10"};
        // Both ends pass, 100 for a1 and 150 for a2. One tag has to meet both limits: a3 has the
        // numbers 99 and 1234, of which one is under 150 and the other over 100, yet neither lies
        // between them, so a3 stays out.
        QTest::newRow("tag numbers 100 to 150") << "tagFrom=100;tagTo=150" << QStringList{"a1", "a2"};
        QTest::newRow("tag numbers from 100") << "tagFrom=100" << QStringList{"a1", "a2", "a3"};
        // a3 passes by its left tag K99, just as it passes the row above by its right tag A1234.
        // a10 has a tag without digits and fails any limit that can be read.
        QTest::newRow("tag numbers to 99: either tag") << "tagTo= 99" << QStringList{"a3"};
        QTest::newRow("tag bound that does not read") << "tagFrom=x" << active;
        // On the fixed day a1, born 2024-01-15, is 17 full months old and a2, born 2020-03-01, is
        // 63. a10 is born that same day and has age 0.
        QTest::newRow("age at least 12 months") << "ageFrom=12" << QStringList{"a1", "a2"};
        QTest::newRow("age 0 to 0: born today") << "ageFrom=0;ageTo=0" << QStringList{"a10"};
        // a3 has an empty birth date and is left out even though only an upper limit is set: an
        // unknown age does not pass as a young one.
        QTest::newRow("age at most 24 months") << "ageTo=24" << QStringList{"a1", "a10"};
        QTest::newRow("age bound that does not read") << "ageFrom=abc" << active;
        QTest::newRow("sire by the parent's name") << "sire=TROV" << QStringList{"a1"};
        // Parents are looked up among all the rows handed in, before the status filter removes
        // any. The sire a4 is sold and not shown, but its name still finds a10.
        QTest::newRow("sire found among rows not shown") << "sire=vendida" << QStringList{"a10"};
        // With no row for the parent, its id is searched instead, so "missing" is found inside
        // "zz-missing".
        QTest::newRow("dam not among the rows: its id") << "dam=missing" << QStringList{"a2"};
        // a1 has an empty dam id, which counts as no parent and does not match.
        QTest::newRow("empty parent id fails") << "dam=a" << QStringList{};
        // The text runs over the end of one identifier into the next: "mimosa" is the name and
        // "98" begins the electronic tag 982000111. It is found only while those two stay
        // neighbours, joined by one blank.
        QTest::newRow("search over the joined identifiers") << "search=mimosa 98" << QStringList{"a1"};
        // "br-00" also finds a3, whose uid is in lower case, but not a10, whose uid BR-010 has a 1
        // in that place.
        QTest::newRow("search ignores case and blanks") << "search= br-00 " << QStringList{"a1", "a2", "a3"};
        QTest::newRow("search by a visual tag") << "search=k100" << QStringList{"a1"};
        QTest::newRow("farm and sex") << "farm=F1;sex=M" << QStringList{"a2"};
        QTest::newRow("status all and farm") << "status=all;farm=F2" << QStringList{"a10", "a3", "a4", "a7"};
    }

    void eachFilter()
    {
        QFETCH(QString, settings);
        QFETCH(QStringList, shown);
        const QList<CattleRow> rows = herd();
        const QList<CattleRow> before = rows;
        const QList<CattleRow> result = filterOf(settings).filterRows(rows);
        QCOMPARE(sorted(idsOf(result)), shown);
        QCOMPARE(rows, before); // the input is left as it was
    }

    void sortKeys_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QStringList>("order");
        // The default sort. The times are 5, 4 and 3 minutes for a1, a10 and a3, then 2 for each
        // of a5 to a9, which keep their order in the herd, then 1 for a2. a4 has no time and goes
        // last.
        QTest::newRow("recent: newest first, no time last") << "status=all"
                                                            << QStringList{"a1", "a10", "a3", "a5", "a6", "a7", "a8",
                                                                           "a9", "a2", "a4"};
        QTest::newRow("unknown key sorts as recent") << "sort=size" << QStringList{"a1", "a10", "a3", "a2"};
        // Capitals have lower codes than small letters, so "br-003" comes after "BR-010".
        QTest::newRow("uid by character codes") << "sort=uid" << QStringList{"a1", "a2", "a10", "a3"};
        // An empty name sorts first, which puts a10 ahead. "mimosa" comes before "mimosinha"
        // because they first differ at 'a' and 'i'.
        QTest::newRow("name lower-cased") << "sort=name" << QStringList{"a10", "a1", "a3", "a2"};
        // A weight of 0 is a weight: a5 comes after 80.49 but before the animals with none, which
        // follow in herd order.
        QTest::newRow("weight heaviest first, none after 0") << "sort=weight;status=all"
                                                             << QStringList{"a2", "a10", "a1", "a3", "a5", "a4",
                                                                            "a6", "a7", "a8", "a9"};
    }

    void sortKeys()
    {
        QFETCH(QString, settings);
        QFETCH(QStringList, order);
        QCOMPARE(idsOf(filterOf(settings).filterRows(herd())), order);
    }

    // Rows that already stand in the order of the sort keep it, equal keys
    // in the order they came.
    void rowsInOrderKeepIt_data()
    {
        QTest::addColumn<QString>("settings");
        // For uid and name the number becomes part of a text and is compared as text, so those
        // rows need keys of one digit: "BR-10" would sort before "BR-2" and no longer agree with
        // the order of the numbers.
        QTest::addColumn<QList<double>>("keys"); // each row's minutes, kilograms or number
        QTest::newRow("recent, newest first") << "" << QList<double>{9, 7, 7, 3, 1};
        QTest::newRow("recent, all at one time") << "" << QList<double>{5, 5, 5};
        QTest::newRow("recent, one out of its place") << "" << QList<double>{9, 7, 8, 3};
        QTest::newRow("weight, heaviest first") << "sort=weight" << QList<double>{400, 400, 250.5, 80};
        QTest::newRow("weight, one out of its place") << "sort=weight" << QList<double>{400, 80, 250.5};
        QTest::newRow("uid, in order") << "sort=uid" << QList<double>{1, 2, 2, 3};
        QTest::newRow("uid, one out of its place") << "sort=uid" << QList<double>{1, 3, 2};
        QTest::newRow("name, in order") << "sort=name" << QList<double>{1, 1, 2};
        QTest::newRow("a single row") << "" << QList<double>{4};
        QTest::newRow("no rows") << "" << QList<double>{};
    }

    void rowsInOrderKeepIt()
    {
        QFETCH(QString, settings);
        QFETCH(QList<double>, keys);
        QList<CattleRow> rows;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QString key = QString::number(keys.at(i));
            // One key fills uid, name, weight and time alike, so the same rows serve whichever
            // sort the settings name. The time drops the fraction, which only a table row sorted
            // by recent would notice.
            rows << rowOf({.id = QStringLiteral("r%1").arg(i), .farm = "F1", .status = "active", .uid = "BR-" + key,
                           .name = "Nome " + key, .weight = keys.at(i),
                           .updatedAt = minutesAfterNow(int(keys.at(i)))});
        }
        // The order the keys ask for, equal keys in the order of the rows.
        QList<qsizetype> expected(keys.size());
        // Starts as the positions 0, 1, 2 and so on, and is then put in order by the keys they
        // point to. Keys 9, 7, 8, 3 give 0, 2, 1, 3.
        std::iota(expected.begin(), expected.end(), qsizetype(0));
        // Time and weight run from high to low, uid and name from low to high.
        const bool ascending = settings == "sort=uid" || settings == "sort=name";
        // The comparison must stay strict in both directions. The standard library requires it,
        // and it is what makes equal keys count as equal, so that the stable sort keeps them in
        // row order.
        std::stable_sort(expected.begin(), expected.end(), [&](qsizetype a, qsizetype b) {
            return ascending ? keys.at(a) < keys.at(b) : keys.at(a) > keys.at(b);
        });
        const std::vector<qsizetype> shown = filterOf(settings).shownPositions(rows);
        QCOMPARE(QList<qsizetype>(shown.begin(), shown.end()), expected);
    }

    // A position counts in the list handed in, not in the filtered one. Here the positions are 0,
    // 1, 9, 2, as a10 is the tenth row of the herd; counted among the four shown rows, 9 would
    // point nowhere.
    void positionsPointIntoTheRows()
    {
        const QList<CattleRow> rows = herd();
        const std::vector<qsizetype> positions = filterOf("sort=uid").shownPositions(rows);
        QStringList ids;
        for (const qsizetype position : positions)
            ids << rows.at(position).id;
        // The extra parentheses keep the macro from taking the commas inside the braces as
        // separators of its own arguments.
        QCOMPARE(ids, (QStringList{"a1", "a2", "a10", "a3"}));
    }

    // The search gives what the database's herd query gives for the same text.
    void searchMatchesTheDatabaseQuery_data()
    {
        QTest::addColumn<QString>("query");
        // Only agreement between the two sides is tested, so no expected ids are written down, and
        // a text that finds nothing, such as "zzz", is as useful as one that does.
        for (const char *query : {"", "mimo", "  BR-00 ", "mimosa 98", "k100", "a1234", "xb", "t-9", "ão", "TROVÃO",
                                  " ", "zzz", "1 mimosa", "kelvin-k", "i", "İ", "ilhan", "ß", "ss",
                                  // One identifier holds it, whole or in part, in either case.
                                  "MIMOSA", "mimosinha", "982000111", "br-k2", "trov",
                                  // Across the blank between two identifiers.
                                  "k99 a1234", "t-9 xb", "-9 x",
                                  // An identifier past ASCII, shorter than the text or not.
                                  "-k", "kk", "lhan", "KELVIN-K", "K100"})
            QTest::newRow(query) << QString::fromUtf8(query);
    }

    void searchMatchesTheDatabaseQuery()
    {
        QFETCH(QString, query);
        test::TempDataRoot root;
        QDir().mkpath(root.dataFolder());
        const QString path = root.filePath(QStringLiteral("herd.sqlite"));
        // The database gets a function that returns the path, with the path copied into it. Each
        // query text has a file of its own, so no rows carry over from one to the next.
        auto database = std::make_shared<AppDatabase>([path] { return path; });
        // Letters whose lower case is another letter of ASCII, or longer.
        QList<CattleRow> rows = herd();
        // U+212A is the Kelvin sign, whose Unicode lower case is the plain letter k. A comparison
        // that lower-cases only ASCII would treat it differently from one that follows Unicode.
        CattleRow kelvin = rowOf({.id = "k1", .farm = "F1", .status = "active", .uid = QString::fromUtf8("KELVIN-\u212A")});
        CattleRow dotted = rowOf({.id = "k2", .farm = "F1", .status = "active", .uid = "BR-K2",
                                  .name = QString::fromUtf8("İlhan Straße")});
        // Found only past a short tag past ASCII.
        CattleRow shortTag = rowOf({.id = "k3", .farm = "F1", .status = "active", .uid = "BR-K3",
                                    .tagLeft = QString::fromUtf8("KK")});
        rows << kelvin << dotted << shortTag;
        for (const CattleRow &row : rows) {
            // Stores the identifiers that a search may look at, plus farm, status and time.
            // Weight, sex, birth and parents are not stored, so this test cannot be extended to
            // those filters without adding them here.
            database->upsertCattle(CattleCompanion{.id = row.id,
                                                   .farmId = row.farmId,
                                                   .uid = row.uid,
                                                   .name = row.name,
                                                   .electronicTag = row.electronicTag,
                                                   .visualTagLeft = row.visualTagLeft,
                                                   .visualTagRight = row.visualTagRight,
                                                   .tattoo = row.tattoo,
                                                   .branding = row.branding,
                                                   .status = row.status,
                                                   .updatedAt = row.updatedAt});
        }
        // Declared after root and database, so it is destroyed before both of them.
        QObject owner;
        LiveQuery<RowSequence<CattleRow>> *watched = database->watchCattleForFarm(std::nullopt, query, &owner);
        QStringList fromDatabase;
        watched->listen([&](const RowSequence<CattleRow> &rows) { fromDatabase = idsOf(rows); });
        // No event loop runs in this test, so the first result has to be there by now. Without
        // this check, a query that had not answered yet would look like one that found nothing.
        QVERIFY(watched->latest().has_value());

        QList<CattleRow> all;
        // The same query without a search text. The filter works on these rows, as read back from
        // the database, and not on the ones built above, so a difference in the result comes from
        // the search and not from how values are stored.
        LiveQuery<RowSequence<CattleRow>> *everything = database->watchCattleForFarm(std::nullopt, std::nullopt, &owner);
        everything->listen([&](const RowSequence<CattleRow> &rows) { all = rows.toList(); });
        CattleListFilter filter;
        filter.search = query.trimmed();
        // Needed because the filter shows only active animals by default, while the database query
        // is given no status.
        filter.status = CattleListFilter::kAllStatuses;
        QStringList fromFilter;
        for (const qsizetype position : filter.shownPositions(all))
            fromFilter << all.at(position).id;
        // Only which animals are found is compared, not their order.
        QCOMPARE(sorted(fromFilter), sorted(fromDatabase));
        database->close();
    }

    void numbersAsTyped_data()
    {
        QTest::addColumn<QString>("text");
        // "-" in either column stands for no value; "-3" remains a number.
        QTest::addColumn<QString>("decimal");
        QTest::addColumn<QString>("whole");
        QTest::newRow("comma") << "80,5" << "80.5" << "-";
        QTest::newRow("blanks") << "  12  " << "12" << "12";
        QTest::newRow("negative") << "-3" << "-3" << "-3";
        QTest::newRow("letters") << "abc" << "-" << "-";
        QTest::newRow("empty") << "" << "-" << "-";
        // Qt's own conversion accepts "nan" and "inf" as numbers, so the reader has to turn them
        // away itself. A limit that is not a number would compare false with every weight.
        QTest::newRow("not a number") << "nan" << "-" << "-";
        QTest::newRow("infinite") << "inf" << "-" << "-";
        QTest::newRow("fraction is no whole number") << "1.5" << "1.5" << "-";
    }

    void numbersAsTyped()
    {
        QFETCH(QString, text);
        QFETCH(QString, decimal);
        QFETCH(QString, whole);
        const std::optional<double> d = CattleListFilter::readDecimal(text);
        const std::optional<qint64> w = CattleListFilter::readWholeNumber(text);
        QCOMPARE(d ? QString::number(*d) : QStringLiteral("-"), decimal);
        QCOMPARE(w ? QString::number(*w) : QStringLiteral("-"), whole);
    }

    // The number is the first run of the digits 0 to 9. "BR12-34" gives 12, neither 1234 nor 34.
    void tagNumbers_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<qint64>("number"); // -1: none
        QTest::newRow("prefix") << "K100" << qint64(100);
        QTest::newRow("first run only") << "BR12-34" << qint64(12);
        QTest::newRow("leading zeros") << "007" << qint64(7);
        QTest::newRow("no digits") << "SEM" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        // Unicode counts these characters as digits too, so a check such as QChar::isDigit would
        // let them in.
        QTest::newRow("other digits are not 0 to 9") << QString::fromUtf8("٣٤") << qint64(-1);
        // 24 digits do not fit into 64 bits. The answer is no number at all, not one that has
        // wrapped around or been cut short.
        QTest::newRow("too long for a number") << "A123456789012345678901234" << qint64(-1);
    }

    void tagNumbers()
    {
        QFETCH(QString, tag);
        QFETCH(qint64, number);
        QCOMPARE(CattleListFilter::tagNumber(tag).value_or(-1), number);
    }

    void parentHay()
    {
        CattleRow row;
        row.uid = "BR-1";
        row.name = "Trovão";
        row.visualTagLeft = "K1";
        row.visualTagRight = "";
        row.electronicTag = "999"; // not part of it
        // Uid, name, left tag and right tag in lower case, joined by blanks. The empty right tag
        // still gets its separator, hence the blank at the end.
        QCOMPARE(CattleListFilter::parentHay(row), QStringLiteral("br-1 trovão k1 "));
    }

    void mapLotOptions_data()
    {
        QTest::addColumn<QList<CattleRow>>("rows");
        QTest::addColumn<QStringList>("options"); // "value=label"
        // The defaults describe an animal that is counted, so each case spells out only what it
        // changes.
        const auto animal = [](const QString &lot, const QString &status = "active",
                               const std::optional<QString> &paddock = QString("P1"),
                               const std::optional<QString> &module = QString("Norte"),
                               const std::optional<QString> &paddockName = QString("Piquete 1")) {
            CattleRow row;
            row.status = status;
            row.currentPaddockId = paddock;
            row.moduleName = module;
            row.paddockName = paddockName;
            // "-" stands for no lot at all, while "" is a lot that is present but empty. Both must
            // land under "_default".
            row.mapLotId = lot == "-" ? std::optional<QString>() : std::optional<QString>(lot);
            return row;
        };
        QTest::newRow("none") << QList<CattleRow>{} << QStringList{};
        // Each of the three lots has two animals, so the key decides. "_default" leads only
        // because '_' has a lower code than 'a'; it has no fixed place at the top.
        QTest::newRow("largest first, then by key, default by its key")
            << QList<CattleRow>{animal("b"), animal("-"), animal("a"), animal("a"), animal(""), animal("b")}
            << QStringList{"_default=Padrão · 2 cab. · Norte / Piquete 1", "a=Lote a · 2 cab. · Norte / Piquete 1",
                           "b=Lote b · 2 cab. · Norte / Piquete 1"};
        // Both lots end up with the same label text, and only the value, which keeps the whole
        // key, tells them apart. The longer key comes first because it has two animals against
        // one.
        QTest::newRow("8 characters whole, 9 cut")
            << QList<CattleRow>{animal("12345678"), animal("123456789"), animal("123456789")}
            << QStringList{"123456789=Lote 12345678 · 2 cab. · Norte / Piquete 1",
                           "12345678=Lote 12345678 · 1 cab. · Norte / Piquete 1"};
        QTest::newRow("inactive or without paddock left out")
            << QList<CattleRow>{animal("x", "sold"), animal("y", "active", std::nullopt), animal("z", "active", ""),
                                animal("w")}
            << QStringList{"w=Lote w · 1 cab. · Norte / Piquete 1"};
        // The names are taken together from the last animal: it has no module name, so the "Norte"
        // of the first is not kept and only "Piquete 2" is shown.
        QTest::newRow("names of the last animal met; one name alone")
            << QList<CattleRow>{animal("x"), animal("x", "active", "P2", std::nullopt, "Piquete 2")}
            << QStringList{"x=Lote x · 2 cab. · Piquete 2"};
        QTest::newRow("module alone") << QList<CattleRow>{animal("x", "active", "P2", "Sul", std::nullopt)}
                                      << QStringList{"x=Lote x · 1 cab. · Sul"};
        // An empty name is treated like an absent one, and the separator before the names goes
        // with them.
        QTest::newRow("no names") << QList<CattleRow>{animal("x", "active", "P2", "", std::nullopt)}
                                  << QStringList{"x=Lote x · 1 cab."};
        // Filling the label through chained QString::arg calls would replace the "%1" inside the
        // key as well. The key has to come through unchanged.
        QTest::newRow("a key that looks like a placeholder")
            << QList<CattleRow>{animal("%1%2"), animal("%1%2")} << QStringList{"%1%2=Lote %1%2 · 2 cab. · Norte / Piquete 1"};
    }

    void mapLotOptions()
    {
        QFETCH(QList<CattleRow>, rows);
        QFETCH(QStringList, options);
        QStringList shown;
        for (const MapLotOption &option : CattleListFilter::mapLotOptions(rows))
            shown << option.value + QLatin1Char('=') + option.label;
        QCOMPARE(shown, options);
    }

    void activeFilterCount_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("count");
        QTest::newRow("nothing") << "" << 0;
        QTest::newRow("search does not count") << "search=mimosa" << 0;
        QTest::newRow("farm") << "farm=F1" << 1;
        QTest::newRow("blank name") << "name=   " << 0;
        // Counts although it shows the same rows as choosing nothing: the count goes by what is
        // set, not by its effect. The unreadable weight in the next row counts for the same
        // reason.
        QTest::newRow("status active chosen counts") << "status=active" << 1;
        QTest::newRow("text that does not read counts") << "weightMin=abc" << 1;
        QTest::newRow("sort other than recent") << "sort=uid" << 1;
        QTest::newRow("sort recent") << "sort=recent" << 0;
        // Every field that setField knows except search, which makes 22. The two ends of a range
        // count one each, so weight, tag and age add two apiece. A new filter field belongs in
        // this text too.
        QTest::newRow("every one")
            << "farm=F1;name=a;sex=F;breed=nelore;category=vaca;status=all;pregnancy=empty;module=M;paddock=P;"
               "lot=_default;branding=a;electronicTag=a;tattoo=a;weightMin=1;weightMax=2;tagFrom=1;tagTo=2;"
               "ageFrom=1;ageTo=2;sire=a;dam=a;sort=weight"
            << 22;
    }

    void activeFilterCount()
    {
        QFETCH(QString, settings);
        QFETCH(int, count);
        QCOMPARE(filterOf(settings).activeFilterCount(), count);
    }

    void farmAndModuleChoices_data()
    {
        QTest::addColumn<QString>("settings");
        // "-" after the colon means that the choice is cleared, and in the two columns that follow
        // it means that nothing is left chosen.
        QTest::addColumn<QString>("action"); // "farm:<id or ->" or "module:<id or ->"
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("paddock");
        QTest::newRow("farm keeps its own module and paddock") << "module=M1;paddock=P1" << "farm:F1" << "M1" << "P1";
        QTest::newRow("farm drops another farm's") << "module=M1;paddock=P1" << "farm:F2" << "-" << "-";
        // Clearing the farm keeps the module and the paddock, whereas clearing the module, tested
        // further down, drops the paddock.
        QTest::newRow("all farms keeps both") << "farm=F2;module=M1;paddock=P1" << "farm:-" << "M1" << "P1";
        // Module and paddock are each checked against the farm on their own. M9 is in no list and
        // goes, while P3 belongs to F2 and stays without its module.
        QTest::newRow("farm drops an unknown module") << "module=M9;paddock=P3" << "farm:F2" << "-" << "P3";
        QTest::newRow("module keeps a paddock of its own") << "paddock=P1" << "module:M1" << "M1" << "P1";
        QTest::newRow("module drops a paddock of another") << "paddock=P3" << "module:M1" << "M1" << "-";
        QTest::newRow("all modules drops the paddock") << "module=M1;paddock=P1" << "module:-" << "-" << "-";
        // P1 does belong to M1, but its farm is F1 and the filter stands at F2. Belonging to the
        // chosen module is not enough; the paddock must fit the farm as well.
        QTest::newRow("module drops a paddock that was not offered")
            << "farm=F2;paddock=P1" << "module:M1" << "M1" << "-";
    }

    void farmAndModuleChoices()
    {
        QFETCH(QString, settings);
        QFETCH(QString, action);
        QFETCH(QString, module);
        QFETCH(QString, paddock);
        // M1 with P1 and P2 belongs to farm F1, M2 with P3 to farm F2.
        const QList<ModuleRow> modules{ModuleRow{.id = "M1", .farmId = "F1", .name = "Norte"},
                                       ModuleRow{.id = "M2", .farmId = "F2", .name = "Sul"}};
        const QList<PaddockRow> paddocks{PaddockRow{.id = "P1", .moduleId = "M1", .farmId = "F1", .name = "Um"},
                                         PaddockRow{.id = "P2", .moduleId = "M1", .farmId = "F1", .name = "Dois"},
                                         PaddockRow{.id = "P3", .moduleId = "M2", .farmId = "F2", .name = "Três"}};
        CattleListFilter filter = filterOf(settings);
        // Takes what follows the colon, so "farm:F2" gives "F2".
        const QString value = action.section(QLatin1Char(':'), 1);
        const std::optional<QString> chosen = value == "-" ? std::optional<QString>() : std::optional<QString>(value);
        if (action.startsWith("farm"))
            filter.chooseFarm(chosen, modules, paddocks);
        else
            filter.chooseModule(chosen, paddocks);
        QCOMPARE(filter.moduleId.value_or("-"), module);
        QCOMPARE(filter.paddockId.value_or("-"), paddock);
    }

    // Narrows one filter step by step, so the order of the assignments matters: no farm, then F1,
    // then F1 with M1.
    void offeredModulesAndPaddocks()
    {
        const QList<ModuleRow> modules{ModuleRow{.id = "M1", .farmId = "F1"}, ModuleRow{.id = "M2", .farmId = "F2"}};
        const QList<PaddockRow> paddocks{PaddockRow{.id = "P1", .moduleId = "M1", .farmId = "F1"},
                                         PaddockRow{.id = "P2", .moduleId = "M9", .farmId = "F1"},
                                         PaddockRow{.id = "P3", .moduleId = "M2", .farmId = "F2"}};
        CattleListFilter filter;
        QCOMPARE(filter.offeredModules(modules).size(), 2);
        QCOMPARE(filter.offeredPaddocks(paddocks).size(), 3);
        filter.farmId = "F1";
        QCOMPARE(filter.offeredModules(modules).size(), 1);
        // P2 is offered although its module M9 is not in the list of modules: as long as no module
        // is chosen, only the farm decides. Choosing M1 then leaves P1 alone.
        QCOMPARE(filter.offeredPaddocks(paddocks).size(), 2);
        filter.moduleId = "M1";
        QCOMPARE(filter.offeredPaddocks(paddocks).size(), 1);
        QCOMPARE(filter.offeredPaddocks(paddocks).first().id, QStringLiteral("P1"));
    }
};

// Lets a main function elsewhere run these tests along with others. qExec returns 0 when
// everything passed and another value when something failed, so the result must be handed on.
int runCattleListFilterTests(int argc, char **argv)
{
    TestCattleListFilter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cattle_list_filter.moc"
