/*
 * Changes and queries a session's separation state and its immediate rules in memory; saving and
 * signalling are left to the caller. Adding a group of either kind collects the numbers in use,
 * picks the smallest free one, appends a group with it and sorts the list again. Animals are tied
 * to groups by number alone, so a lookup goes from animal id to number and then from number to
 * group. Colour texts and rule values that do not fit fall back to the palette and to the field
 * table.
 */
#include "data/brete/separation_edits.h"

#include "data/brete/separation_values.h"

#include <algorithm>

namespace bovira::brete {

namespace {

template <typename Group>
QList<int> numbersOf(const QList<Group> &groups)
{
    QList<int> numbers;
    numbers.reserve(groups.size());
    for (const Group &group : groups)
        numbers.append(group.n);
    return numbers;
}

template <typename Group>
void sortByNumber(QList<Group> &groups)
{
    std::stable_sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) { return a.n < b.n; });
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Builds the value one digit at a time, so "#0000ff" gives 255. The length must be exactly seven,
// so a short form such as "#fff" gives none and sepColorArgb turns to the palette.
std::optional<quint32> sixHexDigits(const QString &color)
{
    if (color.size() != 7 || color.at(0) != QLatin1Char('#'))
        return std::nullopt;
    quint32 rgb = 0;
    for (qsizetype i = 1; i < color.size(); ++i) {
        const int digit = hexDigit(color.at(i));
        if (digit < 0)
            return std::nullopt;
        rgb = rgb * 16 + quint32(digit);
    }
    return rgb;
}

} // namespace

std::optional<int> smallestFreeGroupNumber(const QList<int> &taken)
{
    for (int n = 1; n <= kMaxSepGroups; ++n) {
        if (!taken.contains(n))
            return n;
    }
    return std::nullopt;
}

std::optional<int> addSepGroup(SessionSepState &state)
{
    // Checked apart from the free number: a list with repeated numbers can be full while a number
    // is still free.
    if (state.separations.size() >= kMaxSepGroups)
        return std::nullopt;
    const std::optional<int> n = smallestFreeGroupNumber(numbersOf(state.separations));
    if (!n)
        return std::nullopt;
    state.separations.append(SepGroup::numbered(*n));
    // The new number may fill a gap: with groups 1 and 3 it is 2, which was appended last and has
    // to move between them.
    sortByNumber(state.separations);
    return n;
}

bool toggleAssignment(SessionSepState &state, const QString &animalId, int activeN)
{
    if (animalId.isEmpty())
        return false;
    const auto found = state.assignments.constFind(animalId);
    // With group 2 active, an animal in 2 is removed and one in 1 is overwritten with 2. The
    // number is stored without checking that such a group exists; sepByN gives none for one that
    // does not.
    if (found != state.assignments.cend() && found.value() == activeN)
        state.assignments.remove(animalId);
    else
        state.assignments.insert(animalId, activeN);
    return true;
}

std::optional<SepGroup> sepByN(const SessionSepState &state, std::optional<int> n)
{
    if (!n)
        return std::nullopt;
    for (const SepGroup &group : state.separations) {
        if (group.n == *n)
            return group;
    }
    return std::nullopt;
}

std::optional<int> cattleSepN(const SessionSepState &state, const QString &animalId)
{
    if (animalId.isEmpty())
        return std::nullopt;
    const auto found = state.assignments.constFind(animalId);
    if (found == state.assignments.cend())
        return std::nullopt;
    return found.value();
}

QString recordAnimalId(const Json &record)
{
    const Json &cattle = jsonMember(record, "cattle");
    if (cattle.is_object()) {
        const Json &id = jsonMember(cattle, "id");
        // A "cattle" object whose id is null does not end the search; "cattle_id" is tried next.
        if (!id.is_null())
            return jsonValueText(id);
    }
    const Json &cattleId = jsonMember(record, "cattle_id");
    return cattleId.is_null() ? QString() : jsonValueText(cattleId);
}

int sepGroupCount(const SessionSepState &state, int n)
{
    return int(std::count(state.assignments.cbegin(), state.assignments.cend(), n));
}

quint32 sepColorArgb(const QString &color, int n)
{
    std::optional<quint32> rgb = sixHexDigits(color);
    if (!rgb)
        rgb = sixHexDigits(sepPaletteColor(n));
    // The top byte makes the colour opaque. The text "red" for group 3 takes the palette's
    // "#43a047" and gives 0xFF43A047.
    return 0xFF000000u | rgb.value_or(0);
}

std::optional<int> addImmGroup(ImmConfig &config)
{
    const std::optional<int> n = smallestFreeGroupNumber(numbersOf(config.groups));
    if (!n)
        return std::nullopt;
    config.groups.append(ImmGroup::numbered(*n));
    sortByNumber(config.groups);
    return n;
}

ImmRule newImmRule()
{
    return ImmRule{QStringLiteral("weight_kg"), QStringLiteral("gte"), QStringLiteral("0"), QString()};
}

void setImmRuleField(ImmRule &rule, const QString &field)
{
    rule.field = field;
    const ImmFieldMeta &meta = fieldMeta(field);
    if (meta.type == ImmFieldType::Number) {
        // The value is left alone here, even when it was the code of a choice field.
        rule.op = QStringLiteral("gte");
        return;
    }
    rule.op = QStringLiteral("eq");
    // Going from category to breed keeps "outro", which both fields offer; going from weight "0"
    // to sex replaces it with "M".
    const bool offered = std::any_of(meta.options.cbegin(), meta.options.cend(),
                                     [&rule](const ImmFieldOption &option) { return option.value == rule.value; });
    if (!offered && !meta.options.isEmpty())
        rule.value = meta.options.first().value;
}

QList<ImmFieldOption> immOperators(ImmFieldType type)
{
    // The second text of each pair is the code stored in the rule, and must be one that evalRule
    // and describeRule compare against.
    if (type == ImmFieldType::Choice)
        return {{QStringLiteral("é"), QStringLiteral("eq")}, {QStringLiteral("não é"), QStringLiteral("neq")}};
    return {{QStringLiteral("≥"), QStringLiteral("gte")}, {QStringLiteral("≤"), QStringLiteral("lte")},
            {QStringLiteral(">"), QStringLiteral("gt")},  {QStringLiteral("<"), QStringLiteral("lt")},
            {QStringLiteral("="), QStringLiteral("eq")},  {QStringLiteral("entre"), QStringLiteral("between")}};
}

} // namespace bovira::brete
