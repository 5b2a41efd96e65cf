/*
 * Checks how separation groups, animal assignments and immediate-separation rules are read from
 * JSON, normalised, stored, evaluated against an animal and put into words. JSON rows run as text
 * through a parser helper, which swaps marker strings for very deep values, then through the
 * readers under test; the resulting state is flattened to a short text and compared with the row's
 * expected one. The storage checks go through a preference file in a temporary directory that is
 * made anew for each run and torn down after it. The age check depends on a fixed clock, while
 * evaluation, wording and number reading work on plain values from their tables.
 */
#include "data/brete/separation_rules.h"
#include "data/brete/separation_store.h"
#include "data/brete/separation_types.h"
#include "data/brete/separation_values.h"
#include "support/fixed_clock.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace bovira;
using namespace bovira::brete;

namespace {

// Returns JSON text, not a value: a depth of 3 gives "[[[]]]". It feeds cases where the text
// itself must be judged, such as the nesting limit of the store.
QByteArray deepArray(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Builds the value from the inside out in a loop, so making it takes no recursion however deep it
// gets. The empty array at the start is already one level, which is why the loop counts from 1: a
// depth of 3 gives [[[]]].
Json deepArrayValue(int depth)
{
    Json value = Json::array();
    for (int i = 1; i < depth; ++i) {
        Json outer = Json::array();
        // Moving matters here: a copy would duplicate the whole nested value at each step, making
        // the work grow with the square of the depth.
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// Same inside-out method as for arrays, but the start is the plain number 1, which adds no level,
// so the loop runs from 0: a depth of 2 gives {"a":{"a":1}}.
Json deepObjectValue(int depth)
{
    Json value = 1;
    for (int i = 0; i < depth; ++i) {
        Json outer = Json::object();
        outer["a"] = std::move(value);
        value = std::move(outer);
    }
    return value;
}

// Puts deeply nested values where the texts "@deep" (arrays) and "@deepobj"
// (objects) stand. Built in memory: parsing such text is refused before it
// reaches the readers (see BreteSepStore::load).
void placeDeepValues(Json &node)
{
    // Deep enough that a reader which recursed once per level would risk running out of stack, so
    // a row passing shows that the value was handled without such a walk.
    constexpr int kDepth = 200000;
    if (node.is_string()) {
        if (node.get_ref<const std::string &>() == "@deep")
            node = deepArrayValue(kDepth);
        else if (node.get_ref<const std::string &>() == "@deepobj")
            node = deepObjectValue(kDepth);
        // Leaving here keeps the freshly placed value from being walked. Without the return the
        // check below would see a container and recurse through all 200000 levels just built.
        return;
    }
    // For an object the loop visits the member values, so a marker used as a key stays as it is.
    // Recursion goes only as deep as the JSON written in the row.
    if (node.is_structured()) {
        for (Json &child : node)
            placeDeepValues(child);
    }
}

// Parses without exceptions: bad text gives a discarded value, which is neither a string nor a
// container, so the marker replacement leaves it alone and the caller can test for it.
Json parsed(const QByteArray &text)
{
    Json json = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    placeDeepValues(json);
    return json;
}

// Gives one line such as "1#e53935,3#43a047". The colour brings its own "#", which doubles as the
// separator after the number, and the list order is kept so that a sorting mistake shows up in the
// comparison.
QString groupsText(const QList<SepGroup> &groups)
{
    QStringList parts;
    for (const SepGroup &group : groups)
        parts << QString::number(group.n) + group.color;
    return parts.join(QLatin1Char(','));
}

// QMap iterates by key, so the text is "a=2,b=3" whatever order the entries were inserted in.
QString assignmentsText(const QMap<QString, int> &assignments)
{
    QStringList parts;
    for (auto it = assignments.cbegin(); it != assignments.cend(); ++it)
        parts << it.key() + QLatin1Char('=') + QString::number(it.value());
    return parts.join(QLatin1Char(','));
}

// "on|1#e53935:2,2#1e88e5:0": enabled, then each group with its rule count.
QString configText(const ImmConfig &config)
{
    QStringList parts;
    for (const ImmGroup &group : config.groups)
        parts << QString::number(group.n) + group.color + QLatin1Char(':') + QString::number(group.rules.size());
    return (config.enabled ? QStringLiteral("on|") : QStringLiteral("off|")) + parts.join(QLatin1Char(','));
}

// Turns a table cell into the value type the rules work on. Both integer widths end up as 64-bit,
// so a row may use either; a type outside the four listed becomes the empty alternative, meaning
// no value.
ImmValue immValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    default:
        return std::monostate{};
    }
}

// The two groups that come back when fewer than two usable ones were read. Rows whose input is
// unusable expect exactly this text.
const QString kDefaultSeps = QStringLiteral("1#e53935,2#1e88e5");
// The matching rule configuration: switched off, with the same two groups and no rules in them.
const QString kDefaultImm = QStringLiteral("off|1#e53935:0,2#1e88e5:0");

// The second value may be left out because it matters just for "between"; the one-bound operators
// work from the first value alone.
ImmRule rule(const QString &field, const QString &op, const QString &value, const QString &value2 = {})
{
    return ImmRule{field, op, value, value2};
}

} // namespace

// Qt Test runs the private slots, pairing a slot with the one of the same name plus "_data" that
// fills its table. The column names given there must match the QFETCH names, and the values
// streamed into a row must follow the column order and types.
class TestSeparation : public QObject
{
    Q_OBJECT

private:
    // The directory has to outlive the settings object, whose file lies inside it. Declared first,
    // it is also destroyed last if cleanup has not run.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;

private Q_SLOTS:
    // Qt Test calls this before each row as well as before each slot without a table, so nothing
    // stored by one row can be seen by the next.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // If this fails, the slot itself is skipped, so no check runs against a directory that
        // does not exist.
        QVERIFY(m_dir->isValid());
        // An explicit file in INI format keeps the checks away from the preferences of the user
        // running them.
        m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    }

    void cleanup()
    {
        // The settings go first because their destructor writes pending changes to the file. With
        // the order reversed, that write would come after the directory had been removed.
        m_settings.reset();
        m_dir.reset();
    }

    // One group read from JSON: its number from "n" or "number" (1 to 6,
    // else 1) and its colour (trimmed "#" text, else the palette's).
    void sepGroupFromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("color");
        QTest::newRow("number") << QByteArray("{\"n\":3}") << 3 << "#43a047";
        QTest::newRow("number as text") << QByteArray("{\"n\":\"4\"}") << 4 << "#fb8c00";
        QTest::newRow("text with blanks") << QByteArray("{\"n\":\" 5 \"}") << 5 << "#8e24aa";
        QTest::newRow("older key, colour trimmed") << QByteArray("{\"number\":2,\"color\":\"  #abcdef  \"}") << 2 << "#abcdef";
        // A null under the newer key counts as absent, so the older key is still consulted.
        QTest::newRow("null n, older key") << QByteArray("{\"n\":null,\"number\":6}") << 6 << "#00897b";
        // A number outside the range becomes 1 and is not clamped to the nearest bound: 9 gives 1
        // rather than 6, and the colour follows the number finally chosen.
        QTest::newRow("out of range") << QByteArray("{\"n\":9}") << 1 << "#e53935";
        QTest::newRow("zero") << QByteArray("{\"n\":0}") << 1 << "#e53935";
        QTest::newRow("negative") << QByteArray("{\"n\":-2}") << 1 << "#e53935";
        // The parser stores 2.0 as a floating-point number, and that kind is not accepted even
        // when its value is whole. The same holds for the text "2.0" in the next row.
        QTest::newRow("decimal 2.0") << QByteArray("{\"n\":2.0}") << 1 << "#e53935";
        QTest::newRow("decimal text") << QByteArray("{\"n\":\"2.0\"}") << 1 << "#e53935";
        QTest::newRow("exponent") << QByteArray("{\"n\":\"2e0\"}") << 1 << "#e53935";
        QTest::newRow("word") << QByteArray("{\"n\":\"three\"}") << 1 << "#e53935";
        QTest::newRow("NaN text") << QByteArray("{\"n\":\"NaN\"}") << 1 << "#e53935";
        QTest::newRow("flag") << QByteArray("{\"n\":true}") << 1 << "#e53935";
        // The list holds a usable number, but containers are not searched for one.
        QTest::newRow("list") << QByteArray("{\"n\":[2]}") << 1 << "#e53935";
        QTest::newRow("object") << QByteArray("{\"n\":{\"n\":2}}") << 1 << "#e53935";
        QTest::newRow("huge") << QByteArray("{\"n\":1e308}") << 1 << "#e53935";
        // This is the largest unsigned 64-bit value, which the parser can still hold as an
        // integer. Converted carelessly to a signed type it would turn into -1, so the range check
        // has to cope with it.
        QTest::newRow("past 64 bits") << QByteArray("{\"n\":18446744073709551615}") << 1 << "#e53935";
        QTest::newRow("past 64 bits as text") << QByteArray("{\"n\":\"99999999999999999999\"}") << 1 << "#e53935";
        // A bad colour costs only the colour: the number 3 stands and brings its palette entry.
        QTest::newRow("colour without #") << QByteArray("{\"n\":3,\"color\":\"red\"}") << 3 << "#43a047";
        QTest::newRow("colour a number") << QByteArray("{\"n\":3,\"color\":5}") << 3 << "#43a047";
        QTest::newRow("colour a list") << QByteArray("{\"n\":3,\"color\":[\"#000000\"]}") << 3 << "#43a047";
        QTest::newRow("empty object") << QByteArray("{}") << 1 << "#e53935";
        QTest::newRow("not an object") << QByteArray("[1,2]") << 1 << "#e53935";
        // The helper replaces the marker with 200000 nested arrays before the reader sees it. The
        // number then falls back to 1 as for any other container.
        QTest::newRow("deeply nested n") << QByteArray("{\"n\":\"@deep\"}") << 1 << "#e53935";
        QTest::newRow("deeply nested colour") << QByteArray("{\"n\":2,\"color\":\"@deepobj\"}") << 2
                                              << "#1e88e5";
    }

    void sepGroupFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, n);
        QFETCH(QString, color);
        const Json object = parsed(json);
        // Guards the table itself. A typing mistake in a row's JSON would otherwise reach the
        // reader as a discarded value, and a row that expects the defaults could pass for the
        // wrong reason.
        QVERIFY(!object.is_discarded());
        // The outer parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(SepGroup::fromJson(object), (SepGroup{n, color}));
    }

    // Whole states as the store and the server hand them over: groups
    // normalised, assignments kept only from 1 to 6, rule groups read from
    // the current and the older form. Nothing here fails.
    void stateFromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("seps");
        QTest::addColumn<QString>("assignments");
        QTest::addColumn<QString>("config");

        // The second 3 is dropped as a repeat, and 9 is read as 1 by the group reader, which makes
        // it a valid group of its own. Sorting then puts 1 before 3.
        QTest::newRow("repeated and out of range") << QByteArray("{\"separations\":[{\"n\":3},{\"n\":3},{\"n\":9}]}")
                                                   << "1#e53935,3#43a047" << "" << kDefaultImm;
        // Only one group is left after dropping the repeat, so both defaults take its place; the 3
        // is not kept beside them.
        QTest::newRow("one usable group") << QByteArray("{\"separations\":[{\"n\":3},{\"n\":3}]}") << kDefaultSeps << ""
                                          << kDefaultImm;
        QTest::newRow("text number and older key")
            << QByteArray("{\"separations\":[{\"n\":\"4\"},{\"number\":2,\"color\":\" #123456 \"}]}")
            << "2#123456,4#fb8c00" << "" << kDefaultImm;
        // The limit of six counts list elements before repeats are removed. The first six are 1,
        // 2, 3, 3, 4 and 5, so five groups remain and the 6 in seventh place is not read.
        QTest::newRow("seventh never considered")
            << QByteArray("{\"separations\":[{\"n\":1},{\"n\":2},{\"n\":3},{\"n\":3},{\"n\":4},{\"n\":5},{\"n\":6}]}")
            << "1#e53935,2#1e88e5,3#43a047,4#fb8c00,5#8e24aa" << "" << kDefaultImm;
        // Elements that are not objects are skipped before the group reader is called. That reader
        // turns a non-object into group 1, which would otherwise appear in the result.
        QTest::newRow("elements that are not objects")
            << QByteArray("{\"separations\":[1,\"a\",null,[],{\"n\":2},{\"n\":3}]}") << "2#1e88e5,3#43a047" << ""
            << kDefaultImm;
        // Assignments are stricter than groups: 0, 7 and a word are dropped, not changed to 1, so
        // an animal is not moved into a group that was not asked for.
        QTest::newRow("assignments") << QByteArray("{\"assignments\":{\"a\":2,\"b\":\"3\",\"c\":0,\"d\":7,\"e\":\"word\"}}")
                                     << kDefaultSeps << "a=2,b=3" << kDefaultImm;
        // As with a group's number, null under the newer key lets the older key in. The text "6"
        // is accepted, while 2.0 is refused for being a decimal.
        QTest::newRow("older assignments key")
            << QByteArray("{\"assignments\":null,\"separation_assignments\":{\"x\":\"6\",\"y\":2.0}}") << kDefaultSeps
            << "x=6" << kDefaultImm;
        // Rule groups are filled up, not replaced: the single group 3 stays and the missing 1 and
        // 2 join it. Separations with one usable group lose it instead.
        QTest::newRow("one rule group adds 1 and 2")
            << QByteArray("{\"immediate_separation\":{\"groups\":[{\"n\":3}]}}") << kDefaultSeps << ""
            << "off|1#e53935:0,2#1e88e5:0,3#43a047:0";
        // Two groups are enough, so 1 and 2 are not added. The empty object counts as a rule
        // because each missing key of a rule has a default.
        QTest::newRow("two rule groups stand")
            << QByteArray("{\"immediate_separation\":{\"groups\":[{\"n\":4},{\"n\":3,\"rules\":[{}]}]}}") << kDefaultSeps
            << "" << "off|3#43a047:1,4#fb8c00:0";
        // The older form has no groups, just two sides: the left rules go to group 1 and the right
        // ones to group 2.
        QTest::newRow("older rules form")
            << QByteArray("{\"immediate\":{\"enabled\":true,\"left\":[{\"field\":\"sex\",\"op\":\"eq\",\"value\":\"F\"}],\"right\":[]}}")
            << kDefaultSeps << "" << "on|1#e53935:1,2#1e88e5:0";
        // The text "true" does not switch the rules on, and a side that is not a list gives no
        // rules.
        QTest::newRow("older form with wrong sides")
            << QByteArray("{\"immediate\":{\"enabled\":\"true\",\"left\":\"x\",\"right\":{\"a\":1}}}") << kDefaultSeps << ""
            << kDefaultImm;
        QTest::newRow("at most six rule groups")
            << QByteArray("{\"immediate_separation\":{\"groups\":[{\"n\":1},{\"n\":2},{\"n\":3},{\"n\":4},{\"n\":5},{\"n\":6},{\"n\":7},{\"n\":8}]}}")
            << kDefaultSeps << ""
            << "off|1#e53935:0,2#1e88e5:0,3#43a047:0,4#fb8c00:0,5#8e24aa:0,6#00897b:0";
        // A rule group without a number takes its place in the list, counted from 1 with the
        // skipped "x" included, so the black group becomes 2. The explicit 2 after it is then the
        // repeat and is dropped, and the text "1" is read as a number.
        QTest::newRow("repeated rule group dropped, place as number")
            << QByteArray("{\"immediate_separation\":{\"groups\":[\"x\",{\"color\":\"#000000\"},{\"n\":2},{\"n\":\"1\",\"rules\":\"r\"}]}}")
            << kDefaultSeps << "" << "off|1#e53935:0,2#000000:0";
        // The number 0 is unusable, so the group takes its place, 7, which may lie beyond the
        // usual range; its colour comes from the palette starting over. Being alone, it is joined
        // by 1 and 2. The six plain numbers before it do not use up the limit of six groups.
        QTest::newRow("place beyond six")
            << QByteArray("{\"immediate_separation\":{\"groups\":[1,2,3,4,5,6,{\"n\":0}]}}") << kDefaultSeps << ""
            << "off|1#e53935:0,2#1e88e5:0,7#e53935:0";
        // Of the five elements only the object becomes a rule. Its wrongly typed values do not
        // disqualify it, so group 1 counts one rule.
        QTest::newRow("rules of wrong types")
            << QByteArray("{\"immediate_separation\":{\"enabled\":true,\"groups\":[{\"n\":1,\"rules\":[5,\"x\",null,[],{\"field\":1,\"op\":true,\"value\":2.5,\"extra\":[1]}]}]}}")
            << kDefaultSeps << "" << "on|1#e53935:1,2#1e88e5:0";

        // Hostile input: wrong types at every level, huge numbers, NaN-like
        // texts, deep nesting, empty.
        QTest::newRow("empty object") << QByteArray("{}") << kDefaultSeps << "" << kDefaultImm;
        QTest::newRow("a list") << QByteArray("[]") << kDefaultSeps << "" << kDefaultImm;
        QTest::newRow("a number") << QByteArray("5") << kDefaultSeps << "" << kDefaultImm;
        QTest::newRow("null") << QByteArray("null") << kDefaultSeps << "" << kDefaultImm;
        QTest::newRow("wrong types at the top")
            << QByteArray("{\"separations\":\"x\",\"assignments\":[1],\"immediate_separation\":5}") << kDefaultSeps << ""
            << kDefaultImm;
        // The object, the list and 5.0 are each read as 1, which leaves a single group 1 next to 5
        // and 6. The "groups" entry is an object where a list is needed, so the default rule
        // groups come back, and 1 is not accepted as a true flag.
        QTest::newRow("wrong types inside")
            << QByteArray("{\"separations\":[{\"n\":{\"x\":[1]}},{\"n\":[2]},{\"n\":\"6\",\"color\":\" #ffffff\"},{\"n\":5.0},{\"n\":\"5\"}],\"assignments\":{\"a\":[2],\"b\":{\"c\":3},\"c\":null,\"d\":true},\"immediate_separation\":{\"groups\":{\"n\":1},\"enabled\":1}}")
            << "1#e53935,5#8e24aa,6#ffffff" << "" << kDefaultImm;
        // The first four numbers are each unusable and collapse into one group 1. The huge and
        // tiny assignments are dropped while the text "4" beside them survives, so a bad entry
        // does not spoil its neighbours.
        QTest::newRow("huge numbers")
            << QByteArray("{\"separations\":[{\"n\":1e308},{\"n\":123456789012345678901234567890},{\"n\":-9223372036854775808},{\"n\":18446744073709551615},{\"n\":4}],\"assignments\":{\"a\":1e308,\"b\":-1e-300,\"c\":\"4\"}}")
            << "1#e53935,4#fb8c00" << "c=4" << kDefaultImm;
        // In the assignments "+2" is a valid whole number, "-0" is no more than 0 and thus below
        // the range, and hexadecimal is not recognised.
        QTest::newRow("NaN-like texts")
            << QByteArray("{\"separations\":[{\"n\":\"NaN\"},{\"n\":\"Infinity\"},{\"n\":\"3\"}],\"assignments\":{\"a\":\"NaN\",\"b\":\"-Infinity\",\"c\":\"-0\",\"d\":\"+2\",\"e\":\"0x2\"}}")
            << "1#e53935,3#43a047" << "d=2" << kDefaultImm;
        // The rule group's number is unusable, so it takes its place, 1. Its first rule is an
        // object and counts in spite of the deep value; the second element is a bare array and is
        // skipped. Group 2 is then added.
        QTest::newRow("deep nesting in the values")
            << QByteArray("{\"separations\":[{\"n\":2,\"color\":\"@deep\"},{\"n\":3}],\"assignments\":{\"a\":\"@deepobj\","
                          "\"b\":2},\"immediate_separation\":{\"enabled\":true,\"groups\":[{\"n\":\"@deep\",\"rules\":"
                          "[{\"value\":\"@deep\",\"op\":\"eq\"},\"@deep\"]}]}}")
            << "2#1e88e5,3#43a047" << "b=2" << "on|1#e53935:1,2#1e88e5:0";
        // The whole document is the marker, and since the helper works on a reference, the root
        // itself is replaced by the deep array.
        QTest::newRow("deep nesting at the top") << QByteArray("\"@deep\"") << kDefaultSeps << "" << kDefaultImm;
        QTest::newRow("deep objects at the top") << QByteArray("\"@deepobj\"") << kDefaultSeps << "" << kDefaultImm;
    }

    void stateFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, seps);
        QFETCH(QString, assignments);
        QFETCH(QString, config);
        const Json object = parsed(json);
        QVERIFY(!object.is_discarded());
        const SessionSepState state = SessionSepState::fromJson(object);
        QCOMPARE(groupsText(state.separations), seps);
        QCOMPARE(assignmentsText(state.assignments), assignments);
        QCOMPARE(configText(state.immediate), config);
    }

    // A rule reads each of its four keys as text, with defaults for absent
    // and null ones; other keys are skipped.
    void ruleFromJson_data()
    {
        // The four results share one list column, in the order given beside it, so a failure shows
        // which position differs.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("expected"); // field, op, value, value2
        // A rule without keys is complete in form: weight, at least, with an empty value.
        // Evaluating it does not hold, since an empty value is not a number.
        QTest::newRow("no keys") << QByteArray("{}") << QStringList{"weight_kg", "gte", "", ""};
        QTest::newRow("all texts") << QByteArray("{\"field\":\"sex\",\"op\":\"neq\",\"value\":\"M\",\"value2\":\"x\"}")
                                   << QStringList{"sex", "neq", "M", "x"};
        QTest::newRow("nulls") << QByteArray("{\"field\":null,\"op\":null,\"value\":null,\"value2\":null}")
                               << QStringList{"weight_kg", "gte", "", ""};
        // The integer and the decimal stay apart: 2 gives "2" and 2.0 gives "2.0", because the
        // value is taken as written by the JSON library and not reformatted.
        QTest::newRow("numbers keep their JSON text") << QByteArray("{\"value\":2,\"value2\":2.0}")
                                                      << QStringList{"weight_kg", "gte", "2", "2.0"};
        QTest::newRow("unknown keys skipped") << QByteArray("{\"field\":\"age_months\",\"unit\":\"m\",\"weight\":[1,2]}")
                                              << QStringList{"age_months", "gte", "", ""};
        QTest::newRow("containers as JSON text") << QByteArray("{\"value\":[1,\"a\"],\"value2\":{\"b\":true}}")
                                                 << QStringList{"weight_kg", "gte", "[1,\"a\"]", "{\"b\":true}"};
        // Beyond some depth a container is no longer written out, and the value reads as empty
        // text. The row shows that 65 levels are already too many; the shallow containers of the
        // row before are still written.
        QTest::newRow("containers nested too deep") << (QByteArray("{\"value\":") + deepArray(65) + "}")
                                                    << QStringList{"weight_kg", "gte", "", ""};
        QTest::newRow("not an object") << QByteArray("\"rule\"") << QStringList{"weight_kg", "gte", "", ""};
    }

    void ruleFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, expected);
        const ImmRule read = ImmRule::fromJson(parsed(json));
        QCOMPARE((QStringList{read.field, read.op, read.value, read.value2}), expected);
    }

    void normalizeSeps_data()
    {
        QTest::addColumn<QList<int>>("numbers");
        QTest::addColumn<QList<int>>("expected");
        // Tells whether the result should be the default groups, because the numbers alone cannot:
        // a kept pair 1 and 2 looks the same as the defaults.
        QTest::addColumn<bool>("defaults");
        QTest::newRow("sorted") << QList<int>{4, 1, 3} << QList<int>{1, 3, 4} << false;
        QTest::newRow("first of a number wins") << QList<int>{2, 5, 2} << QList<int>{2, 5} << false;
        QTest::newRow("out of range dropped") << QList<int>{0, 7, -1, 3, 6} << QList<int>{3, 6} << false;
        QTest::newRow("fewer than two") << QList<int>{5} << QList<int>{1, 2} << true;
        QTest::newRow("empty") << QList<int>{} << QList<int>{1, 2} << true;
        // The six 1s use up the limit, so the 2 in seventh place is not seen and the defaults step
        // in. Had it been read, the numbers would still be 1 and 2, but group 2 would carry the
        // colour "#place6", which the colour check would catch.
        QTest::newRow("only the first six") << QList<int>{1, 1, 1, 1, 1, 1, 2} << QList<int>{1, 2} << true;
    }

    void normalizeSeps()
    {
        QFETCH(QList<int>, numbers);
        QFETCH(QList<int>, expected);
        QFETCH(bool, defaults);
        QList<SepGroup> groups;
        // Each group's colour records its position in the input, so the check can tell which of
        // several equal numbers was kept.
        for (qsizetype i = 0; i < numbers.size(); ++i)
            groups << SepGroup{numbers.at(i), QStringLiteral("#place") + QString::number(i)};
        QList<int> kept;
        for (const SepGroup &group : SessionSepState::normalizeSeps(groups)) {
            kept << group.n;
            // A kept group keeps its own colour (of its first place); the
            // defaults bring the palette's.
            const QString own = QStringLiteral("#place") + QString::number(numbers.indexOf(group.n));
            // For the input 2, 5, 2 the expected colour of group 2 is "#place0", from the first
            // match. If a later repeat won, the group would bring "#place2" and fail here.
            QCOMPARE(group.color, defaults ? sepPaletteColor(group.n) : own);
        }
        QCOMPARE(kept, expected);
    }

    // The JSON form, keys in order, and a save and load through the
    // preference store give the same state back.
    void jsonFormAndStoreRoundTrip()
    {
        SessionSepState state;
        // The groups are already in normal form: at least two, sorted, without repeats and in
        // range. Loading normalises, so anything else would not come back equal.
        state.separations = {SepGroup::numbered(1), SepGroup{4, QStringLiteral("#101010")}};
        // Inserted before "a-1" on purpose: the expected JSON lists the assignments by key, not in
        // the order they were added.
        state.assignments.insert(QStringLiteral("b-2"), 4);
        state.assignments.insert(QStringLiteral("a-1"), 1);
        state.immediate.enabled = true;
        state.immediate.groups = {ImmGroup{1, QStringLiteral("#e53935"), {rule("weight_kg", "between", "200", "300")}},
                                  ImmGroup::numbered(2)};
        // The order of the keys is part of the check: "separations" comes before "assignments", so
        // the output must keep the order of writing and not sort by name. The group without rules
        // still writes an empty list.
        const QByteArray expected =
            "{\"separations\":[{\"n\":1,\"color\":\"#e53935\"},{\"n\":4,\"color\":\"#101010\"}],\"assignments\":{\"a-1\":1,\"b-2\":4},"
            "\"immediate_separation\":{\"enabled\":true,\"groups\":[{\"n\":1,\"color\":\"#e53935\",\"rules\":[{\"field\":\"weight_kg\","
            "\"op\":\"between\",\"value\":\"200\",\"value2\":\"300\"}]},{\"n\":2,\"color\":\"#1e88e5\",\"rules\":[]}]}}";
        QCOMPARE(QByteArray::fromStdString(state.toJson().dump()), expected);

        BreteSepStore::save(*m_settings, QStringLiteral("s1"), state);
        // Compares the stored text itself, so a change to the key or the format that load and save
        // both followed would still be noticed.
        QCOMPARE(m_settings->value(QStringLiteral("brete_sep_v1_s1")).toString(), QString::fromUtf8(expected));
        QCOMPARE(BreteSepStore::load(*m_settings, QStringLiteral("s1")), state);
        // Another session has its own entry.
        QCOMPARE(BreteSepStore::load(*m_settings, QStringLiteral("s2")), SessionSepState());
    }

    // Whatever is stored under a session's key, loading gives a usable
    // state, and the stored value stays until the next save.
    void storeLoadsHostileValues_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("seps");
        QTest::newRow("nothing") << QVariant() << kDefaultSeps;
        QTest::newRow("empty text") << QVariant(QString()) << kDefaultSeps;
        QTest::newRow("not JSON") << QVariant(QStringLiteral("{\"separations\":")) << kDefaultSeps;
        QTest::newRow("NaN is not JSON") << QVariant(QStringLiteral("{\"separations\":NaN}")) << kDefaultSeps;
        // 1e400 does not fit a double, so the parser rejects the whole text and the state is the
        // default one. A number such as 1e308 does parse and spoils just its own group.
        QTest::newRow("too large a number") << QVariant(QStringLiteral("{\"separations\":[{\"n\":1e400}]}")) << kDefaultSeps;
        // Valid JSON with two usable groups, but a state must be an object, so they are not picked
        // up.
        QTest::newRow("a JSON list") << QVariant(QStringLiteral("[{\"n\":3},{\"n\":4}]")) << kDefaultSeps;
        QTest::newRow("a JSON text") << QVariant(QStringLiteral("\"x\"")) << kDefaultSeps;
        QTest::newRow("an integer preference") << QVariant(42) << kDefaultSeps;
        QTest::newRow("a list preference") << QVariant(QStringList{"a", "b"}) << kDefaultSeps;
        // The first part alone would be a good state. Text after it makes the whole value invalid;
        // there is no reading up to the error.
        QTest::newRow("trailing garbage") << QVariant(QStringLiteral("{\"separations\":[{\"n\":3},{\"n\":4}]} x"))
                                          << kDefaultSeps;
        QTest::newRow("deep nesting") << QVariant(QString::fromLatin1(deepArray(500000))) << kDefaultSeps;
        // An object member nested this deep, followed by another, is more than
        // the parser can take; such text is refused before it is parsed.
        QTest::newRow("deep member before another")
            << QVariant(QStringLiteral("{\"separations\":") + QString::fromLatin1(deepArray(200000))
                        + QStringLiteral(",\"assignments\":{}}"))
            << kDefaultSeps;
        // Brackets inside a string must not count towards the depth. A check that merely counted
        // brackets would refuse this text, although its real nesting is small.
        QTest::newRow("deep text in a string is no nesting")
            << QVariant(QStringLiteral("{\"x\":\"") + QString::fromLatin1(deepArray(200000))
                        + QStringLiteral("\",\"separations\":[{\"n\":3},{\"n\":4}]}"))
            << "3#43a047,4#fb8c00";
        // The enclosing object is one level, so the member gets one less and the total lands
        // exactly on the limit, which is still accepted.
        QTest::newRow("nested just enough")
            << QVariant(QStringLiteral("{\"separations\":[{\"n\":3},{\"n\":4}],\"x\":")
                        + QString::fromLatin1(deepArray(BreteSepStore::MaxStoredDepth - 1)) + QStringLiteral("}"))
            << "3#43a047,4#fb8c00";
        // The filler alone has the full permitted length, so the text around it pushes the total
        // over. The content is otherwise usable, which makes the length the sole reason for
        // falling back to the defaults.
        QTest::newRow("too long") << QVariant(QStringLiteral("{\"separations\":[{\"n\":3},{\"n\":4}],\"x\":\"")
                                              + QString(BreteSepStore::MaxStoredChars, QLatin1Char('a'))
                                              + QStringLiteral("\"}"))
                                  << kDefaultSeps;
        QTest::newRow("usable") << QVariant(QStringLiteral("{\"separations\":[{\"n\":3},{\"n\":4}]}"))
                                << "3#43a047,4#fb8c00";
    }

    void storeLoadsHostileValues()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, seps);
        const QString key = BreteSepStore::key(QStringLiteral("s9"));
        // Pins the literal key, because a changed key would leave states saved earlier unfound.
        QCOMPARE(key, QStringLiteral("brete_sep_v1_s9"));
        // The "nothing" row carries an invalid variant, and skipping the write leaves the key
        // absent instead of storing an empty value.
        if (stored.isValid())
            m_settings->setValue(key, stored);
        const SessionSepState state = BreteSepStore::load(*m_settings, QStringLiteral("s9"));
        QCOMPARE(groupsText(state.separations), seps);
        // No row holds any rules, so the rule part must equal a default configuration even where
        // the groups were read successfully.
        QCOMPARE(state.immediate, ImmConfig());
        // Loading must not repair or delete what it could not use. In the "nothing" row both sides
        // are invalid, which also shows that load did not create an entry.
        QCOMPARE(m_settings->value(key), stored);
    }

    // One rule against an animal's values.
    void evalRule_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("value2");
        QTest::addColumn<QVariant>("animal");
        QTest::addColumn<bool>("holds");

        // An invalid variant marks an animal that has no value for the field at all; the slot then
        // leaves the key out.
        const QVariant none;
        QTest::newRow("gte holds") << "weight_kg" << "gte" << "300" << "" << QVariant(300.0) << true;
        QTest::newRow("gte fails") << "weight_kg" << "gte" << "300" << "" << QVariant(299.9) << false;
        QTest::newRow("lte") << "weight_kg" << "lte" << "300" << "" << QVariant(300.0) << true;
        QTest::newRow("gt at the bound") << "weight_kg" << "gt" << "300" << "" << QVariant(300.0) << false;
        QTest::newRow("lt") << "weight_kg" << "lt" << "300" << "" << QVariant(12.0) << true;
        QTest::newRow("eq") << "age_months" << "eq" << "12" << "" << QVariant(qint64(12)) << true;
        QTest::newRow("unknown operator") << "weight_kg" << "ge" << "1" << "" << QVariant(300.0) << false;
        // 300 does differ from 1, but number fields do not know "neq", so it is treated as an
        // unknown operator and does not hold.
        QTest::newRow("neq on a number field") << "weight_kg" << "neq" << "1" << "" << QVariant(300.0) << false;
        // The bounds are put in order first, so "300 to 200" means 200 to 300, with both ends
        // included.
        QTest::newRow("between reversed, lower bound") << "weight_kg" << "between" << "300" << "200" << QVariant(200.0) << true;
        QTest::newRow("between reversed, inside") << "weight_kg" << "between" << "300" << "200" << QVariant(250.0) << true;
        QTest::newRow("between reversed, upper bound") << "weight_kg" << "between" << "300" << "200" << QVariant(300.0) << true;
        QTest::newRow("between, below") << "weight_kg" << "between" << "300" << "200" << QVariant(199.9) << false;
        // A missing bound makes the rule fail; it does not leave the range open at that end.
        QTest::newRow("between, empty second bound") << "weight_kg" << "between" << "200" << "" << QVariant(250.0) << false;
        QTest::newRow("decimal comma in the rule") << "weight_kg" << "gte" << "350,5" << "" << QVariant(350.5) << true;
        QTest::newRow("decimal comma on both sides") << "weight_kg" << "gte" << "350,5" << "" << QVariant(QStringLiteral("350,5")) << true;
        QTest::newRow("text value just below") << "weight_kg" << "gte" << "350,5" << "" << QVariant(QStringLiteral("350.49")) << false;
        // For number fields a missing value fails the rule, whatever the comparison. Choice fields
        // behave differently, as the rows on sex and pregnancy show.
        QTest::newRow("no value") << "weight_kg" << "lte" << "300" << "" << none << false;
        QTest::newRow("empty rule value") << "weight_kg" << "gte" << "" << "" << QVariant(300.0) << false;
        QTest::newRow("rule value not a number") << "weight_kg" << "gte" << "abc" << "" << QVariant(300.0) << false;
        QTest::newRow("animal text not a number") << "weight_kg" << "gte" << "1" << "" << QVariant(QStringLiteral("x")) << false;
        QTest::newRow("NaN rule value") << "weight_kg" << "lte" << "NaN" << "" << QVariant(1.0) << false;
        // Read as a real infinity, the comparison 1 ≤ Infinity would hold. Expecting false shows
        // that the rule value is refused; the negative and the 1e400 rows work the same way.
        QTest::newRow("Infinity rule value") << "weight_kg" << "lte" << "Infinity" << "" << QVariant(1.0) << false;
        QTest::newRow("-Infinity rule value") << "weight_kg" << "gte" << "-Infinity" << "" << QVariant(1.0) << false;
        QTest::newRow("huge rule value") << "weight_kg" << "lt" << "1e400" << "" << QVariant(1.0) << false;
        // Too small for a double is not an error, unlike too large: the value becomes 0, and 0.5 >
        // 0 holds.
        QTest::newRow("tiny rule value reads as 0") << "weight_kg" << "gt" << "1e-400" << "" << QVariant(0.5) << true;
        // If this were read as 1200.5 the animal's 2000 would pass. A text with both a point and a
        // comma is not a number here, so the rule fails.
        QTest::newRow("thousands separators") << "weight_kg" << "gte" << "1.200,5" << "" << QVariant(2000.0) << false;
        QTest::newRow("exponent") << "weight_kg" << "gte" << "3e2" << "" << QVariant(300.0) << true;
        QTest::newRow("sex eq") << "sex" << "eq" << "F" << "" << QVariant(QStringLiteral("F")) << true;
        QTest::newRow("sex eq, other case") << "sex" << "eq" << "F" << "" << QVariant(QStringLiteral("f")) << false;
        // A missing choice counts as empty text, and "" differs from "M", so the rule holds for an
        // animal whose sex is unknown.
        QTest::newRow("sex neq, no sex") << "sex" << "neq" << "M" << "" << none << true;
        QTest::newRow("sex neq, same") << "sex" << "neq" << "M" << "" << QVariant(QStringLiteral("M")) << false;
        QTest::newRow("empty pregnancy eq empty") << "pregnancy_status" << "eq" << "" << "" << none << true;
        // On a choice field anything but "neq" compares for equality, so even "gte" holds when the
        // texts match.
        QTest::newRow("choice any other op is eq") << "breed" << "gte" << "nelore" << "" << QVariant(QStringLiteral("nelore")) << true;
        // A choice compares texts, so the animal's number 12 is first written as "12".
        QTest::newRow("choice against a number") << "category" << "eq" << "12" << "" << QVariant(qint64(12)) << true;
        QTest::newRow("unknown field reads as a number under its own key")
            << "girth_cm" << "gte" << "150" << "" << QVariant(180.0) << true;
    }

    void evalRule()
    {
        QFETCH(QString, field);
        QFETCH(QString, op);
        QFETCH(QString, value);
        QFETCH(QString, value2);
        QFETCH(QVariant, animal);
        QFETCH(bool, holds);
        ImmAnimalValues values;
        // Without an entry the evaluation sees a missing key, which is the case the rows without a
        // value describe.
        if (animal.isValid())
            values.insert(field, immValue(animal));
        // A value under another key never counts.
        values.insert(QStringLiteral("other"), 300.0);
        // The full qualification is needed because this slot has the same name as the function and
        // would hide it.
        QCOMPARE(bovira::brete::evalRule(rule(field, op, value, value2), values), holds);
    }

    void describeRule_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("value2");
        QTest::addColumn<QString>("text");
        // An empty value leaves the text ending in a blank, which is part of the expected result.
        QTest::newRow("no keys") << "weight_kg" << "gte" << "" << "" << "Peso (kg) ≥ ";
        QTest::newRow("lte") << "weight_kg" << "lte" << "300" << "" << "Peso (kg) ≤ 300";
        // The typed text is repeated with its comma, though evaluation would read it as 12.5.
        QTest::newRow("gt as typed") << "age_months" << "gt" << "12,5" << "" << "Idade (meses) > 12,5";
        QTest::newRow("lt") << "age_months" << "lt" << "6" << "" << "Idade (meses) < 6";
        // Equality is worded by the kind of field: "=" for numbers here, "é" for choices in the
        // next row. The choice also shows its option's label, not the stored key.
        QTest::newRow("eq on a number") << "weight_kg" << "eq" << "400" << "" << "Peso (kg) = 400";
        QTest::newRow("eq on a choice") << "sex" << "eq" << "F" << "" << "Sexo é Fêmea";
        QTest::newRow("neq") << "sex" << "neq" << "M" << "" << "Sexo não é Macho";
        // The empty value is itself an option of this field, labelled with a dash, so the sentence
        // does not end in a gap.
        QTest::newRow("empty choice") << "pregnancy_status" << "eq" << "" << "" << "Prenhez é —";
        QTest::newRow("between") << "weight_kg" << "between" << "200" << "300" << "Peso (kg) entre 200 e 300";
        QTest::newRow("between on a choice") << "breed" << "between" << "a" << "b" << "Raça entre a e b";
        // A value that matches no option is shown as stored.
        QTest::newRow("value outside the options") << "category" << "eq" << "mestiço" << "" << "Categoria é mestiço";
        QTest::newRow("accented option") << "breed" << "eq" << "guzera" << "" << "Raça é Guzerá";
        QTest::newRow("status") << "status" << "neq" << "excluded" << "" << "Status não é Excluído";
        // The unknown operator appears as it stands, while the value is still translated to its
        // label.
        QTest::newRow("unknown operator") << "category" << "like" << "boi" << "" << "Categoria like Boi";
        // The wording falls back to the weight field for an unknown key. Evaluation still looks
        // the value up under "girth_cm", so the label alone does not tell which value is compared.
        QTest::newRow("unknown field") << "girth_cm" << "gte" << "150" << "" << "Peso (kg) ≥ 150";
    }

    void describeRule()
    {
        QFETCH(QString, field);
        QFETCH(QString, op);
        QFETCH(QString, value);
        QFETCH(QString, value2);
        QFETCH(QString, text);
        QCOMPARE(bovira::brete::describeRule(rule(field, op, value, value2)), text);
    }

    void fieldTable()
    {
        QStringList keys;
        for (const ImmFieldMeta &field : immFields())
            keys << field.key;
        // The order is checked as well as the set of keys, so adding a field means choosing its
        // place in this list.
        QCOMPARE(keys, (QStringList{"weight_kg", "age_months", "sex", "category", "breed", "pregnancy_status", "status"}));
        QCOMPARE(fieldMeta(QStringLiteral("category")).options.size(), 10);
        QCOMPARE(fieldMeta(QStringLiteral("breed")).options.size(), 8);
        QCOMPARE(fieldMeta(QStringLiteral("pregnancy_status")).options.last(), (ImmFieldOption{QStringLiteral("—"), QString()}));
        // The lookup respects case: "Sex" is not found, and an unknown key yields the weight field
        // rather than an error.
        QCOMPARE(fieldMeta(QStringLiteral("Sex")).key, QStringLiteral("weight_kg"));
        QCOMPARE(fieldMeta(QStringLiteral("age_months")).type, ImmFieldType::Number);
    }

    // Rules within a group are alternatives; groups come back by number.
    void evaluateImmediate()
    {
        ImmConfig config;
        config.enabled = true;
        // The groups are out of order on purpose, so the hits can only come back as 2 and 4 if
        // they are sorted. Group 3 has no rules and must not match.
        config.groups = {
            ImmGroup{4, sepPaletteColor(4), {rule("sex", "eq", "F"), rule("weight_kg", "gte", "500")}},
            ImmGroup{2, sepPaletteColor(2), {rule("weight_kg", "between", "200", "300"), rule("age_months", "lt", "12")}},
            ImmGroup{3, sepPaletteColor(3), {}},
            ImmGroup{1, sepPaletteColor(1), {rule("weight_kg", "lt", "100")}},
        };
        // At 250 kg, 20 months and female, group 4 matches by sex but not by weight, group 2 by
        // weight but not by age, and group 1 not at all since 250 is not below 100.
        const ImmAnimalValues animal{{QStringLiteral("weight_kg"), 250.0},
                                     {QStringLiteral("age_months"), qint64(20)},
                                     {QStringLiteral("sex"), QStringLiteral("F")}};
        const QList<ImmHit> hits = bovira::brete::evaluateImmediate(config, animal);
        QCOMPARE(hits.size(), 2);
        QCOMPARE(hits.at(0).group.n, 2);
        QCOMPARE(hits.at(0).reasons, QStringList{"Peso (kg) entre 200 e 300"});
        // The hit carries the complete group with its colour and rules, including the rule that
        // did not hold; the reasons list just the one that did.
        QCOMPARE(hits.at(1).group, config.groups.at(0));
        QCOMPARE(hits.at(1).reasons, QStringList{"Sexo é Fêmea"});

        // Both rules hold and both reasons come back, so evaluation does not stop at the first
        // match.
        const auto [matched, reasons] = groupMatches({rule("sex", "eq", "F"), rule("sex", "neq", "M")}, animal);
        QVERIFY(matched);
        QCOMPARE(reasons, (QStringList{"Sexo é Fêmea", "Sexo não é Macho"}));
        // No alternatives means no match, so an empty group does not collect each animal.
        QVERIFY(!groupMatches({}, animal).first);

        // The same configuration and animal gave two hits above, so the empty result comes from
        // the switch alone.
        config.enabled = false;
        QVERIFY(bovira::brete::evaluateImmediate(config, animal).isEmpty());
    }

    void ageMonthsFromBirth_data()
    {
        QTest::addColumn<QString>("birth");
        QTest::addColumn<int>("months"); // -1: none
        // Ages count completed months up to 15 May 2024. The calendar months differ by 12, but day
        // 16 has not been reached yet, which leaves 11.
        QTest::newRow("a year less a day") << "2023-05-16" << 11;
        QTest::newRow("a year to the day") << "2023-05-15" << 12;
        QTest::newRow("date-time") << "2023-05-15T08:30:00" << 12;
        // One o'clock on the 16th at +03:00 is 22:00 UTC on the 15th, so the full 12 months are
        // reached. Using the date as written would give 11.
        QTest::newRow("offset converted to UTC") << "2023-05-16T01:00:00+03:00" << 12;
        QTest::newRow("blanks around") << "  2024-01-15 " << 4;
        // From February 2020 to May 2024 there are 51 calendar months; the 29th lies after the
        // 15th, so one comes off.
        QTest::newRow("day later in an earlier month") << "2020-02-29" << 50;
        QTest::newRow("born today") << "2024-05-15" << 0;
        // A birth in the future gives 0, not a negative age and not "none".
        QTest::newRow("future") << "2024-06-01" << 0;
        QTest::newRow("far future") << "9999-12-31" << 0;
        QTest::newRow("long ago") << "0001-01-01" << (2023 * 12 + 4);
        QTest::newRow("not a date") << "abc" << -1;
        QTest::newRow("no such day") << "2021-02-31" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("blank") << "   " << -1;
    }

    void ageMonthsFromBirth()
    {
        QFETCH(QString, birth);
        QFETCH(int, months);
        // Midday: the same local date in every time zone within 11 hours of UTC.
        const test::FixedClock clock(QDateTime(QDate(2024, 5, 15), QTime(12, 0), Qt::UTC));
        // The function takes just the birth text and gets the present day elsewhere, so the fixed
        // clock must be in place before this call.
        const std::optional<int> age = bovira::brete::ageMonthsFromBirth(birth);
        // The -1 in the table stands for no age, which is kept apart from 0, the age of an animal
        // born today.
        QCOMPARE(age, months < 0 ? std::nullopt : std::optional<int>(months));
    }

    // How texts read as whole numbers and as decimals with a point.
    void numberReaders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("whole");
        QTest::addColumn<QVariant>("decimal");
        // Marks a text that the reader refuses; a row may expect this of one reader and a value
        // from the other.
        const QVariant none;
        QTest::newRow("digits") << "42" << QVariant(qint64(42)) << QVariant(42.0);
        QTest::newRow("signs and blanks") << " -7 " << QVariant(qint64(-7)) << QVariant(-7.0);
        QTest::newRow("plus") << "+2" << QVariant(qint64(2)) << QVariant(2.0);
        QTest::newRow("fraction") << "2.5" << none << QVariant(2.5);
        QTest::newRow("whole with a point") << "2.0" << none << QVariant(2.0);
        QTest::newRow("leading point") << ".5" << none << QVariant(0.5);
        QTest::newRow("trailing point") << "5." << none << QVariant(5.0);
        QTest::newRow("exponent") << "1e3" << none << QVariant(1000.0);
        QTest::newRow("negative exponent") << "-2.5E-1" << none << QVariant(-0.25);
        // Largest signed 64-bit integer. As a double it rounds to the same value as the number in
        // the next row, so only the whole-number reader can tell the two apart.
        QTest::newRow("64-bit limit") << "9223372036854775807" << QVariant(qint64(9223372036854775807LL))
                                      << QVariant(9223372036854775807.0);
        // One more than the limit must be refused, not wrapped round to a negative number.
        QTest::newRow("past 64 bits") << "9223372036854775808" << none << QVariant(9223372036854775808.0);
        QTest::newRow("too large") << "1e309" << none << none;
        QTest::newRow("long exponent") << "1e99999999999999999999" << none << none;
        // Too small a number reads as 0. The comparison treats -0.0 and 0.0 as equal, so the sign
        // of the zero is not checked.
        QTest::newRow("too small") << "-1e-400" << none << QVariant(0.0);
        // The comma is refused here although a rule value of "350,5" works, so accepting it is a
        // matter for rule evaluation and not for these readers.
        QTest::newRow("comma") << "2,5" << none << none;
        QTest::newRow("empty") << "" << none << none;
        QTest::newRow("sign alone") << "-" << none << none;
        QTest::newRow("point alone") << "." << none << none;
        QTest::newRow("exponent alone") << "e3" << none << none;
        QTest::newRow("exponent without digits") << "1e" << none << none;
        QTest::newRow("two signs") << "--1" << none << none;
        QTest::newRow("hexadecimal") << "0x10" << none << none;
        QTest::newRow("NaN") << "NaN" << none << none;
        QTest::newRow("Infinity") << "-Infinity" << none << none;
        QTest::newRow("inf") << "inf" << none << none;
        // These are digits in Unicode, but the readers take just 0 to 9, so a general "is a digit"
        // check would be too wide.
        QTest::newRow("digits of another script") << QStringLiteral("\u0661\u0662") << none << none;
        QTest::newRow("inner blank") << "1 2" << none << none;
    }

    void numberReaders()
    {
        QFETCH(QString, text);
        QFETCH(QVariant, whole);
        QFETCH(QVariant, decimal);
        QCOMPARE(readWholeInteger(text), whole.isValid() ? std::optional<qint64>(whole.toLongLong()) : std::nullopt);
        QCOMPARE(readPointDecimal(text), decimal.isValid() ? std::optional<double>(decimal.toDouble()) : std::nullopt);
    }

    void paletteBeyondSix()
    {
        QCOMPARE(sepPaletteColor(6), QStringLiteral("#00897b"));
        QCOMPARE(sepPaletteColor(7), QStringLiteral("#e53935"));
        // Counting down from 1 wraps to the last of the six colours. In C++ (0 - 1) % 6 is -1, so
        // a bare remainder would point before the start of the palette.
        QCOMPARE(sepPaletteColor(0), QStringLiteral("#00897b"));
        // -11 lies two full rounds of six below 1 and therefore shares its colour.
        QCOMPARE(sepPaletteColor(-11), QStringLiteral("#e53935"));
    }
};

// Gives the caller a new object as a plain QObject, so the class itself can stay in this file. It
// has no parent, so whoever calls this has to delete it.
QObject *makeSeparationTest()
{
    return new TestSeparation;
}

#include "tst_separation.moc"
