/*
 * Converts the separation settings to and from JSON and repairs what it reads. Reading goes from
 * the session state down to groups and rules: numbers outside the allowed range are replaced or
 * dropped, repeated groups are skipped, and both group lists end up sorted with at least two
 * groups. Some members are looked up under two names, while writing uses one, so settings read
 * under the other name are stored in the current form at the next save.
 */
#include "data/brete/separation_types.h"

#include "data/brete/separation_values.h"

#include <algorithm>
#include <array>

namespace bovira::brete {

namespace {

constexpr std::array<const char *, kMaxSepGroups> kPalette{"#e53935", "#1e88e5", "#43a047",
                                                           "#fb8c00", "#8e24aa", "#00897b"};

// The group number that `value` gives when its text reads as an integer from
// 1 to 6.
std::optional<int> groupNumber(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    const std::optional<qint64> number = readWholeInteger(jsonValueText(value));
    // Compared as a 64-bit number before narrowing; 4294967297 would otherwise become 1 in a
    // 32-bit int.
    if (!number || *number < 1 || *number > kMaxSepGroups)
        return std::nullopt;
    return int(*number);
}

// A colour text that starts with "#", trimmed; else the palette colour of `n`.
QString groupColor(const Json &object, int n)
{
    const Json &value = jsonMember(object, "color");
    if (!value.is_null()) {
        // Only the "#" is checked here. A text such as "#zz" is kept, and sepColorArgb picks the
        // palette colour when it is drawn.
        const QString color = jsonValueText(value).trimmed();
        if (color.startsWith(QLatin1Char('#')))
            return color;
    }
    return sepPaletteColor(n);
}

QList<ImmRule> rulesOf(const Json &list)
{
    QList<ImmRule> rules;
    if (!list.is_array())
        return rules;
    // Elements that are not objects are skipped and the rest keep their order, which is also the
    // order of the reasons in groupMatches.
    for (const Json &element : list) {
        if (element.is_object())
            rules.append(ImmRule::fromJson(element));
    }
    return rules;
}

bool byNumber(int a, int b)
{
    return a < b;
}

} // namespace

QString sepPaletteColor(int n)
{
    // The second remainder keeps the index from being negative, since % keeps the sign in C++.
    // Group 7 gives index 0, the colour of group 1, and n = 0 gives -1, then 5, the last colour.
    const int index = ((n - 1) % kMaxSepGroups + kMaxSepGroups) % kMaxSepGroups;
    return QString::fromLatin1(kPalette[std::size_t(index)]);
}

// --- SepGroup ------------------------------------------------------------------

SepGroup SepGroup::numbered(int n)
{
    return SepGroup{n, sepPaletteColor(n)};
}

SepGroup SepGroup::fromJson(const Json &object)
{
    // A missing or unreadable number becomes 1. Two such groups are then duplicates for
    // normalizeSeps, which keeps one and, if no other is left, returns the default groups.
    const int n = groupNumber(jsonMemberOr(object, "n", "number")).value_or(1);
    return SepGroup{n, groupColor(object, n)};
}

Json SepGroup::toJson() const
{
    Json json = Json::object();
    json["n"] = n;
    json["color"] = color.toStdString();
    return json;
}

// --- ImmRule -------------------------------------------------------------------

ImmRule ImmRule::fromJson(const Json &object)
{
    // A new rule supplies the fallbacks, so a field that is absent keeps the default of the type.
    ImmRule rule;
    rule.field = textOr(object, "field", rule.field);
    rule.op = textOr(object, "op", rule.op);
    rule.value = textOr(object, "value", rule.value);
    rule.value2 = textOr(object, "value2", rule.value2);
    return rule;
}

Json ImmRule::toJson() const
{
    Json json = Json::object();
    json["field"] = field.toStdString();
    json["op"] = op.toStdString();
    json["value"] = value.toStdString();
    json["value2"] = value2.toStdString();
    return json;
}

// --- ImmGroup ------------------------------------------------------------------

ImmGroup ImmGroup::numbered(int n)
{
    return ImmGroup{n, sepPaletteColor(n), {}};
}

ImmGroup ImmGroup::fromJson(const Json &object, int position)
{
    // Without a readable number the group takes its place in the list, counted from 1, where a
    // separation group would take 1.
    const int n = groupNumber(jsonMemberOr(object, "n", "number")).value_or(position);
    return ImmGroup{n, groupColor(object, n), rulesOf(jsonMember(object, "rules"))};
}

Json ImmGroup::toJson() const
{
    Json json = Json::object();
    json["n"] = n;
    json["color"] = color.toStdString();
    Json list = Json::array();
    for (const ImmRule &rule : rules)
        list.push_back(rule.toJson());
    json["rules"] = std::move(list);
    return json;
}

// --- ImmConfig -----------------------------------------------------------------

QList<ImmGroup> ImmConfig::defaultImmGroups()
{
    return {ImmGroup::numbered(1), ImmGroup::numbered(2)};
}

// Reads the list of groups, or the older two-sided form when there is no such list, then fills up,
// sorts and reads the switch. A missing or unusable object passes through the same steps and gives
// groups 1 and 2, disabled.
ImmConfig ImmConfig::fromJson(const Json &object)
{
    ImmConfig config;
    // Emptied so that groups a new configuration may start with do not count as taken numbers.
    config.groups.clear();
    const Json &groups = jsonMember(object, "groups");
    if (groups.is_array()) {
        int position = 0;
        for (const Json &element : groups) {
            if (config.groups.size() >= kMaxSepGroups)
                break;
            // Counted before the element is checked, so a skipped element still uses up a place:
            // in a list of null and an unnumbered group, the group becomes 2.
            ++position;
            if (!element.is_object())
                continue;
            ImmGroup group = ImmGroup::fromJson(element, position);
            const bool taken = std::any_of(config.groups.cbegin(), config.groups.cend(),
                                           [&](const ImmGroup &g) { return g.n == group.n; });
            // The first group with a number wins. For a group numbered 2 followed by an unnumbered
            // one, the second also gets 2 and is dropped, and group 1 is added below.
            if (!taken)
                config.groups.append(std::move(group));
        }
    } else if (object.is_object() && (object.contains("left") || object.contains("right"))) {
        // The older form: two sides, each a list of rules.
        ImmGroup left = ImmGroup::numbered(1);
        // A side that is absent or not a list gives a group without rules, so this form yields two
        // groups in any case.
        left.rules = rulesOf(jsonMember(object, "left"));
        ImmGroup right = ImmGroup::numbered(2);
        right.rules = rulesOf(jsonMember(object, "right"));
        config.groups = {std::move(left), std::move(right)};
    }
    // What was read is kept and the missing ones of 1 and 2 are added: group 5 alone becomes 1, 2
    // and 5.
    if (config.groups.size() < 2) {
        for (int n : {1, 2}) {
            const bool taken = std::any_of(config.groups.cbegin(), config.groups.cend(),
                                           [n](const ImmGroup &g) { return g.n == n; });
            if (!taken)
                config.groups.append(ImmGroup::numbered(n));
        }
    }
    std::stable_sort(config.groups.begin(), config.groups.end(),
                     [](const ImmGroup &a, const ImmGroup &b) { return byNumber(a.n, b.n); });
    const Json &enabled = jsonMember(object, "enabled");
    // Only a JSON true switches the rules on; the text "true" or the number 1 leaves them off.
    config.enabled = enabled.is_boolean() && enabled.get<bool>();
    return config;
}

Json ImmConfig::toJson() const
{
    Json json = Json::object();
    json["enabled"] = enabled;
    Json list = Json::array();
    for (const ImmGroup &group : groups)
        list.push_back(group.toJson());
    json["groups"] = std::move(list);
    return json;
}

// --- SessionSepState -------------------------------------------------------------

QList<SepGroup> SessionSepState::defaultSepGroups()
{
    return {SepGroup::numbered(1), SepGroup::numbered(2)};
}

// Keeps the first group of each valid number, with its colour, and sorts the result. Unlike the
// rule groups, a list left with fewer than two is not filled up but replaced: group 5 alone
// becomes groups 1 and 2.
QList<SepGroup> SessionSepState::normalizeSeps(const QList<SepGroup> &groups)
{
    QList<SepGroup> kept;
    // The limit counts places in the input, not groups kept, so a seventh entry is ignored even
    // when an earlier one was dropped.
    for (qsizetype i = 0; i < groups.size() && i < kMaxSepGroups; ++i) {
        const SepGroup &group = groups.at(i);
        if (group.n < 1 || group.n > kMaxSepGroups)
            continue;
        const bool taken = std::any_of(kept.cbegin(), kept.cend(), [&](const SepGroup &g) { return g.n == group.n; });
        if (!taken)
            kept.append(group);
    }
    if (kept.size() < 2)
        return defaultSepGroups();
    std::stable_sort(kept.begin(), kept.end(), [](const SepGroup &a, const SepGroup &b) { return byNumber(a.n, b.n); });
    return kept;
}

SessionSepState SessionSepState::fromJson(const Json &object)
{
    SessionSepState state;
    const Json &separations = jsonMember(object, "separations");
    QList<SepGroup> groups;
    if (separations.is_array()) {
        for (const Json &element : separations) {
            if (element.is_object())
                groups.append(SepGroup::fromJson(element));
        }
    }
    // Run even when there was no list, since an empty one gives the default groups.
    state.separations = normalizeSeps(groups);

    const Json &assignments = jsonMemberOr(object, "assignments", "separation_assignments");
    if (assignments.is_object()) {
        for (auto it = assignments.begin(); it != assignments.end(); ++it) {
            // An animal whose number is unreadable or out of range is left without a group. The
            // number is not compared with the groups read above, so an assignment to 4 stays even
            // when there is no group 4.
            if (const std::optional<int> n = groupNumber(it.value()))
                state.assignments.insert(QString::fromStdString(it.key()), *n);
        }
    }

    state.immediate = ImmConfig::fromJson(jsonMemberOr(object, "immediate_separation", "immediate"));
    return state;
}

Json SessionSepState::toJson() const
{
    Json json = Json::object();
    Json groups = Json::array();
    for (const SepGroup &group : separations)
        groups.push_back(group.toJson());
    json["separations"] = std::move(groups);
    // Starts as an object so that a state without assignments is written as {} and not as null.
    Json map = Json::object();
    for (auto it = assignments.cbegin(); it != assignments.cend(); ++it)
        map[it.key().toStdString()] = it.value();
    json["assignments"] = std::move(map);
    json["immediate_separation"] = immediate.toJson();
    return json;
}

} // namespace bovira::brete
