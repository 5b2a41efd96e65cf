/*
 * Narrows and orders a herd list in memory, and works out which modules, paddocks and map lots can
 * be chosen to narrow it. A filtering run reads the typed texts into needles and bounds once,
 * walks the rows to collect the positions that pass, then sorts those positions by a key;
 * filterRows turns them into row copies. Positions index the very sequence handed in, so they mean
 * nothing for another list or after rows are added or removed. Filtering leaves the filter itself
 * unchanged; chooseFarm and chooseModule alter it, dropping dependent choices that no longer fit,
 * and the next run sees the result.
 */
#include "data/cattle/cattle_list_filter.h"

#include "data/cattle/age_filter.h"
#include "util/text.h"

#include <QHash>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace bovira::cattle {

namespace {

// Looks only at whether a value is there: a choice holding the empty text still counts as given,
// unlike in present().
bool given(const std::optional<QString> &value)
{
    return value.has_value();
}

bool present(const std::optional<QString> &value)
{
    return value && !value->isEmpty();
}

// The filter's texts as they are tested: trimmed, lower-cased.
QString needleOf(const QString &text)
{
    return text.trimmed().toLower();
}

// A range of whole numbers, either side open.
struct Range
{
    std::optional<qint64> from;
    std::optional<qint64> to;
    bool inForce() const { return from || to; }
    // Both ends are included: 5 to 10 holds 5 and 10. A range typed the wrong way round, 10 to 5,
    // holds no number.
    bool contains(qint64 n) const { return (!from || *from <= n) && (!to || n <= *to); }
};

// Narrows to int only when the value fits. 3000000000 gives none, where a bare cast would turn it
// into some other number of months.
std::optional<int> asMonths(const std::optional<qint64> &value)
{
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

// The id index a parent search looks in: every row handed to the filter,
// the last of equal ids winning.
QHash<QString, qsizetype> idIndex(const db::RowSequence<db::CattleRow> &rows)
{
    QHash<QString, qsizetype> index;
    index.reserve(rows.size());
    qsizetype i = 0;
    // The stored number is the row's position, so the index may be used only with the same
    // sequence. Inserting an id again overwrites its position, which is how the last of equal ids
    // wins.
    for (const db::CattleRow &row : rows)
        index.insert(row.id, i++);
    return index;
}

// Looks the parent up among the rows and tests its identifiers. A parent that is not among them is
// tested by its id text instead, so part of the id finds its offspring; an animal without a parent
// never matches.
bool parentMatches(const std::optional<QString> &parentId, const QString &needle,
                   const db::RowSequence<db::CattleRow> &rows,
                   const QHash<QString, qsizetype> &index)
{
    if (!present(parentId))
        return false;
    const auto found = index.constFind(*parentId);
    if (found != index.constEnd())
        return CattleListFilter::parentHay(rows.at(*found)).contains(needle);
    return parentId->toLower().contains(needle);
}

// The identifiers the search looks in, in the order they are joined.
std::array<const QString *, 7> searchedFields(const db::CattleRow &row)
{
    return {&row.uid, &row.name, &row.electronicTag, &row.visualTagLeft, &row.visualTagRight, &row.tattoo,
            &row.branding};
}

// The identifiers joined by blanks and lowered hold the needle: the
// database's rule, taken literally.
bool joinedHolds(const db::CattleRow &row, const QString &needle)
{
    // Most animals are written in ASCII, which lowers letter by letter: the
    // joined text is lowered into a buffer on the stack. Any other text takes
    // QString's own lowering, which may change its length.
    QVarLengthArray<char16_t, 256> lowered;
    bool ascii = true;
    for (const QString *field : searchedFields(row)) {
        // Blanks before the first non-empty identifier are left out, unlike in the QString branch
        // below. The answer is the same, because a trimmed needle cannot start with a blank. Later
        // empty identifiers do add theirs: uid "A1", no name and tag "77" give "a1  77" with two
        // blanks.
        if (!lowered.isEmpty())
            lowered.append(u' ');
        for (const QChar c : *field) {
            const char16_t unit = c.unicode();
            if (unit >= 0x80) {
                ascii = false;
                break;
            }
            lowered.append(unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit);
        }
        // The break above leaves only the inner loop; this one stops the remaining identifiers
        // from being read once the buffer is no longer going to be used.
        if (!ascii)
            break;
    }
    if (ascii)
        return QStringView(lowered.constData(), lowered.size()).contains(needle);
    const QChar blank(QLatin1Char(' '));
    const QString joined = row.uid + blank + row.name + blank + row.electronicTag + blank + row.visualTagLeft + blank
                           + row.visualTagRight + blank + row.tattoo + blank + row.branding;
    return joined.toLower().contains(needle);
}

// A needle of ASCII without a blank can be looked for in each identifier on
// its own: it cannot reach across the blank that joins two of them.
bool searchableByField(QStringView needle)
{
    return std::none_of(needle.begin(), needle.end(), [](QChar c) { return c.unicode() >= 0x80 || c == u' '; });
}

enum class FieldMatch { Found, NotFound, NotAscii };

// Whether `field`, lowered letter by letter, holds `needle` (lower-case
// ASCII); NotAscii for a field with a code unit past ASCII, whose lowering
// is QString's.
FieldMatch findInField(QStringView field, QStringView needle)
{
    const char16_t *text = field.utf16();
    const char16_t *wanted = needle.utf16();
    const qsizetype size = field.size();
    const qsizetype length = needle.size();
    // Negative when the field is shorter than the needle; then no position is tried and the loop
    // only checks for code units past ASCII.
    const qsizetype lastStart = size - length;
    const auto lower = [](char16_t unit) {
        // One comparison covers both ends of A to Z: "A" gives 0 and "Z" 25, while a unit below
        // "A", such as "0" (48 - 65 = -17), wraps to a huge unsigned number and stays as it is.
        return unsigned(unit - u'A') < 26u ? char16_t(unit + (u'a' - u'A')) : unit;
    };
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i];
        if (unit >= 0x80)
            return FieldMatch::NotAscii;
        // Goes on instead of leaving the loop: the tail is too short for a match but may still
        // hold a code unit past ASCII, which changes the answer to NotAscii.
        if (i > lastStart || lower(unit) != wanted[0])
            continue;
        qsizetype matched = 1;
        // Stays inside the field, because i is at most size - length and matched is below length.
        // A unit past ASCII met here equals nothing in the needle, and the outer loop reports it
        // when it gets there.
        while (matched < length && lower(text[i + matched]) == wanted[matched])
            ++matched;
        if (matched == length)
            return FieldMatch::Found;
    }
    return FieldMatch::NotFound;
}

// The search rule (`needle` trimmed, lowered, not empty). With `byField`
// (see searchableByField) each identifier is looked in on its own, in
// place, and those shorter than the needle not at all: lowering makes no
// text longer in ASCII letters, so they cannot hold it. An animal with a
// text past ASCII is judged on the joined text.
bool holdsSearch(const db::CattleRow &row, const QString &needle, bool byField)
{
    if (!byField)
        return joinedHolds(row, needle);
    for (const QString *field : searchedFields(row)) {
        if (field->size() < needle.size())
            continue;
        switch (findInField(*field, needle)) {
        case FieldMatch::Found:
            return true;
        case FieldMatch::NotAscii:
            // Settles the whole animal at once, as the joined text also covers the identifiers
            // before and after this one. Lowering can bring a letter past ASCII into ASCII (the
            // Kelvin sign becomes "k"), so a letter-by-letter search could miss a match.
            return joinedHolds(row, needle);
        case FieldMatch::NotFound:
            break;
        }
    }
    return false;
}

} // namespace

// For testing a single animal. shownPositions calls holdsSearch directly, so that the needle is
// inspected once and not for each row.
bool CattleListFilter::matchesSearch(const db::CattleRow &row, const QString &needle)
{
    if (needle.isEmpty())
        return true;
    return holdsSearch(row, needle, searchableByField(needle));
}

// Holds four of the seven searched identifiers: a sire or dam is not found by electronic tag,
// tattoo or branding.
QString CattleListFilter::parentHay(const db::CattleRow &row)
{
    const QChar blank(QLatin1Char(' '));
    return (row.uid + blank + row.name + blank + row.visualTagLeft + blank + row.visualTagRight).toLower();
}

// Skips to the first digit and stops at the next other character: "BR-0123A" gives 123, "A12B34"
// gives 12. A minus sign is passed over like any other character, so the result is never negative.
std::optional<qint64> CattleListFilter::tagNumber(const QString &tag)
{
    qsizetype start = 0;
    while (start < tag.size() && (tag.at(start) < QLatin1Char('0') || tag.at(start) > QLatin1Char('9')))
        ++start;
    if (start == tag.size())
        return std::nullopt;
    qsizetype end = start;
    while (end < tag.size() && tag.at(end) >= QLatin1Char('0') && tag.at(end) <= QLatin1Char('9'))
        ++end;
    bool ok = false;
    const qint64 number = QStringView(tag).mid(start, end - start).toLongLong(&ok);
    if (!ok)
        return std::nullopt; // too long to be a number
    return number;
}

// "352,5" and " 352.5 " both give 352.5. With grouped thousands there are two points after the
// replacement ("1.234,5" becomes "1.234.5"), which does not read. The finite check turns away a
// typed "inf" or "nan".
std::optional<double> CattleListFilter::readDecimal(const QString &text)
{
    QString dotted = text;
    dotted.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = dotted.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Accepts a sign but no fraction or grouping: "-3" reads, "12,5" and "1.000" give none.
std::optional<qint64> CattleListFilter::readWholeNumber(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::vector<qsizetype> CattleListFilter::shownPositions(const QList<db::CattleRow> &rows) const
{
    return shownPositions(db::RowSequence<db::CattleRow>(rows));
}

// The rows are walked once for the tests, which leaves the positions ascending; the order check
// and the stable sort further down both depend on that.
std::vector<qsizetype> CattleListFilter::shownPositions(const db::RowSequence<db::CattleRow> &rows) const
{
    // What each test needs, worked out once.
    const QString searchNeedle = needleOf(search);
    const bool searchByField = searchableByField(searchNeedle);
    const QString nameNeedle = needleOf(name);
    const QString brandingNeedle = needleOf(branding);
    const QString electronicNeedle = needleOf(electronicTag);
    const QString tattooNeedle = needleOf(tattoo);
    const QString sireNeedle = needleOf(sire);
    const QString damNeedle = needleOf(dam);
    const std::optional<double> minWeight = readDecimal(weightMin);
    const std::optional<double> maxWeight = readDecimal(weightMax);
    const std::optional<qint64> ageMin = readWholeNumber(ageFrom);
    const std::optional<qint64> ageMax = readWholeNumber(ageTo);
    // Taken from the numbers as typed, before they are narrowed to int. A bound too large for int
    // therefore keeps the age test in force, with that side open.
    const bool ageInForce = ageMin || ageMax;
    const std::optional<int> minMonths = asMonths(ageMin);
    const std::optional<int> maxMonths = asMonths(ageMax);
    const Range tags{readWholeNumber(tagFrom), readWholeNumber(tagTo)};
    QHash<QString, qsizetype> parents;
    // Built from all rows, not just those that pass, so a parent hidden by the other filters is
    // still found. Without a parent search the index stays empty and its cost is saved.
    if (!sireNeedle.isEmpty() || !damNeedle.isEmpty())
        parents = idIndex(rows);

    const auto passes = [&](const db::CattleRow &row) {
        if (farmId && row.farmId != *farmId)
            return false;
        // An empty status is not "no filter": it limits the list to active animals. Only "all"
        // lifts the test.
        if (status.isEmpty()) {
            if (row.status != QLatin1StringView("active"))
                return false;
        } else if (status != kAllStatuses && row.status != status) {
            return false;
        }
        if (!searchNeedle.isEmpty() && !holdsSearch(row, searchNeedle, searchByField))
            return false;
        if (!nameNeedle.isEmpty() && !row.name.toLower().contains(nameNeedle))
            return false;
        if (!sex.isEmpty() && row.sex != sex)
            return false;
        if (!breed.isEmpty() && row.breed != breed)
            return false;
        if (!category.isEmpty() && row.category != category)
            return false;
        if (!pregnancy.isEmpty() && row.pregnancyStatus != pregnancy)
            return false;
        // An animal with no module fails as soon as a module is chosen; the paddock test below
        // works alike.
        if (moduleId && (!row.moduleId || *row.moduleId != *moduleId))
            return false;
        if (paddockId && (!row.currentPaddockId || *row.currentPaddockId != *paddockId))
            return false;
        if (mapLotId) {
            if (*mapLotId == kDefaultLot) {
                // No lot and an empty lot text both mean the default lot, the same grouping that
                // mapLotOptions uses for its entries.
                if (present(row.mapLotId))
                    return false;
            } else if (!row.mapLotId || *row.mapLotId != *mapLotId) {
                return false;
            }
        }
        if (!brandingNeedle.isEmpty() && !row.branding.toLower().contains(brandingNeedle))
            return false;
        if (!electronicNeedle.isEmpty() && !row.electronicTag.toLower().contains(electronicNeedle))
            return false;
        if (!tattooNeedle.isEmpty() && !row.tattoo.toLower().contains(tattooNeedle))
            return false;
        // Bounds are inclusive, and an animal without a weight fails when either one is set.
        if (minWeight && (!row.currentWeightKg || *row.currentWeightKg < *minWeight))
            return false;
        if (maxWeight && (!row.currentWeightKg || *row.currentWeightKg > *maxWeight))
            return false;
        if (ageInForce && !cattleMatchesAge(minMonths, maxMonths, row.birthDate))
            return false;
        if (tags.inForce()) {
            const std::optional<qint64> left = tagNumber(row.visualTagLeft);
            const std::optional<qint64> right = tagNumber(row.visualTagRight);
            // One tag in range is enough. With 100 to 200, left "BR-150" and an empty right tag
            // pass; an animal with no digits in either tag fails.
            if (!(left && tags.contains(*left)) && !(right && tags.contains(*right)))
                return false;
        }
        if (!sireNeedle.isEmpty() && !parentMatches(row.sireId, sireNeedle, rows, parents))
            return false;
        if (!damNeedle.isEmpty() && !parentMatches(row.damId, damNeedle, rows, parents))
            return false;
        return true;
    };

    std::vector<qsizetype> shown;
    shown.reserve(std::size_t(rows.size()));
    qsizetype position = 0;
    for (const db::CattleRow &row : rows) {
        if (passes(row))
            shown.push_back(position);
        // Counts rows that fail as well, since the result refers to places in the full sequence.
        ++position;
    }

    // The sort, by keys worked out once per shown animal. Rows that already
    // stand in its order keep it as they are: the live rows come newest
    // first, so the recent order is most often there from the start.
    const auto inOrder = [&](auto keyOf, auto before) {
        using Key = decltype(keyOf(std::declval<const db::CattleRow &>()));
        // The shown positions still ascend: the rows are walked once.
        std::optional<Key> previous;
        std::size_t next = 0;
        qsizetype at = 0;
        // Walks forward and compares only at shown positions, with no lookup by position. It ends
        // at the last shown one, so the iterator does not pass the end as long as the positions
        // ascend.
        for (auto it = rows.begin(); next < shown.size(); ++it, ++at) {
            if (at != shown[next])
                continue;
            ++next;
            Key key = keyOf(*it);
            // Only a strict step backwards breaks the order; equal keys are fine, as the stable
            // sort would leave them alone too. By weight, 300, 300, 250 is kept, while 250, 300
            // needs sorting.
            if (previous && before(key, *previous))
                return false;
            previous = std::move(key);
        }
        return true;
    };
    const auto sortBy = [&](auto keyOf, auto before) {
        if (inOrder(keyOf, before))
            return;
        using Key = decltype(keyOf(std::declval<const db::CattleRow &>()));
        std::vector<std::pair<Key, qsizetype>> keyed;
        keyed.reserve(shown.size());
        for (const qsizetype position : shown)
            keyed.emplace_back(keyOf(rows.at(position)), position);
        // Must be stable: the pairs start in row order, and that is what keeps animals with equal
        // keys in the order of the rows.
        std::stable_sort(keyed.begin(), keyed.end(),
                         [&before](const auto &a, const auto &b) { return before(a.first, b.first); });
        for (std::size_t i = 0; i < keyed.size(); ++i)
            shown[i] = keyed[i].second;
    };
    if (sortKey == kSortUid) {
        // Compared by code unit with case kept, so "B2" comes before "a1"; the name order below
        // ignores case.
        sortBy([](const db::CattleRow &row) { return row.uid; },
               [](const QString &a, const QString &b) { return a < b; });
    } else if (sortKey == kSortName) {
        sortBy([](const db::CattleRow &row) { return row.name.toLower(); },
               [](const QString &a, const QString &b) { return a < b; });
    } else if (sortKey == kSortWeight) {
        sortBy(
            [](const db::CattleRow &row) {
                const std::optional<double> &kg = row.currentWeightKg;
                // Puts animals without a usable weight after those weighing zero or more. A
                // not-a-number must not reach the comparison, which would stop being a consistent
                // order.
                return kg && !std::isnan(*kg) ? *kg : -1.0;
            },
            [](double a, double b) { return a > b; });
    } else {
        // Also the order for any sort key not named above. A missing or invalid time counts as
        // 1970, which places it after later ones.
        sortBy(
            [](const db::CattleRow &row) {
                const std::optional<QDateTime> &at = row.updatedAt;
                return at && at->isValid() ? at->toMSecsSinceEpoch() : qint64(0);
            },
            [](qint64 a, qint64 b) { return a > b; });
    }
    return shown;
}

QList<db::CattleRow> CattleListFilter::filterRows(const QList<db::CattleRow> &rows) const
{
    QList<db::CattleRow> shown;
    const std::vector<qsizetype> positions = shownPositions(rows);
    shown.reserve(qsizetype(positions.size()));
    for (const qsizetype position : positions)
        shown.append(rows.at(position));
    return shown;
}

// Works on the stored texts, not on what they read as: a weight of "abc" counts as one although it
// sets no bound. The top is 22: farm, name, 5 choices, module, paddock, lot, 11 texts and the
// sort.
int CattleListFilter::activeFilterCount() const
{
    int count = 0;
    const auto countIf = [&count](bool inForce) { count += inForce ? 1 : 0; };
    countIf(given(farmId));
    countIf(!name.trimmed().isEmpty());
    for (const QString *choice : {&sex, &breed, &category, &status, &pregnancy})
        countIf(!choice->isEmpty());
    countIf(given(moduleId));
    countIf(given(paddockId));
    countIf(given(mapLotId));
    for (const QString *text : {&branding, &electronicTag, &tattoo, &weightMin, &weightMax, &tagFrom, &tagTo, &ageFrom,
                                &ageTo, &sire, &dam})
        countIf(!text->trimmed().isEmpty());
    countIf(sortKey != kSortRecent);
    return count;
}

void CattleListFilter::chooseFarm(const std::optional<QString> &farm, const QList<db::ModuleRow> &modules,
                                  const QList<db::PaddockRow> &paddocks)
{
    farmId = farm;
    if (!farm)
        return;
    // A module missing from the list is dropped like one of another farm. The paddock is checked
    // against the farm alone, so it can stay when the module goes. The lot choice is not touched.
    if (moduleId) {
        const bool ofFarm = std::any_of(modules.begin(), modules.end(), [&](const db::ModuleRow &module) {
            return module.id == *moduleId && module.farmId == *farm;
        });
        if (!ofFarm)
            moduleId.reset();
    }
    if (paddockId) {
        const bool ofFarm = std::any_of(paddocks.begin(), paddocks.end(), [&](const db::PaddockRow &paddock) {
            return paddock.id == *paddockId && paddock.farmId == *farm;
        });
        if (!ofFarm)
            paddockId.reset();
    }
}

void CattleListFilter::chooseModule(const std::optional<QString> &module, const QList<db::PaddockRow> &paddocks)
{
    // Must come before the assignment below, since offeredPaddocks reads the current module. Going
    // from module A to B, only paddocks of A are offered, so the paddock choice is dropped; going
    // from no module to A keeps a paddock of A.
    const QList<db::PaddockRow> offered = offeredPaddocks(paddocks);
    moduleId = module;
    if (!paddockId)
        return;
    // Clearing the module makes this false, so the paddock choice goes with it.
    const bool stays = module && std::any_of(offered.begin(), offered.end(), [&](const db::PaddockRow &paddock) {
                           return paddock.id == *paddockId && paddock.moduleId == *module;
                       });
    if (!stays)
        paddockId.reset();
}

QList<db::ModuleRow> CattleListFilter::offeredModules(const QList<db::ModuleRow> &modules) const
{
    if (!farmId)
        return modules;
    QList<db::ModuleRow> offered;
    for (const db::ModuleRow &module : modules) {
        if (module.farmId == *farmId)
            offered.append(module);
    }
    return offered;
}

QList<db::PaddockRow> CattleListFilter::offeredPaddocks(const QList<db::PaddockRow> &paddocks) const
{
    QList<db::PaddockRow> offered;
    for (const db::PaddockRow &paddock : paddocks) {
        if (farmId && paddock.farmId != *farmId)
            continue;
        // Applies without a chosen farm too: a module alone is enough to narrow the paddocks.
        if (moduleId && paddock.moduleId != *moduleId)
            continue;
        offered.append(paddock);
    }
    return offered;
}

QList<MapLotOption> CattleListFilter::mapLotOptions(const QList<db::CattleRow> &rows)
{
    return mapLotOptions(db::RowSequence<db::CattleRow>(rows));
}

QList<MapLotOption> CattleListFilter::mapLotOptions(const db::RowSequence<db::CattleRow> &rows)
{
    struct Group
    {
        int count = 0;
        QString moduleName;
        QString paddockName;
    };
    // Keyed in code-unit order, the order of equal counts.
    std::map<QString, Group> groups;
    for (const db::CattleRow &row : rows) {
        if (row.status != QLatin1StringView("active") || !present(row.currentPaddockId))
            continue;
        Group &group = groups[present(row.mapLotId) ? *row.mapLotId : kDefaultLot];
        ++group.count;
        // Overwritten by each animal of the lot, so the label shows the place of the last one in
        // row order, even if the lot is spread over several paddocks.
        group.moduleName = row.moduleName.value_or(QString());
        group.paddockName = row.paddockName.value_or(QString());
    }
    std::vector<std::pair<QString, Group>> ordered(groups.begin(), groups.end());
    // Stable, so the map's key order survives among equal counts: a with 2, b with 5 and c with 2
    // come out as b, a, c.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto &a, const auto &b) { return a.second.count > b.second.count; });

    QList<MapLotOption> options;
    options.reserve(qsizetype(ordered.size()));
    for (const auto &[key, group] : ordered) {
        // Joined, not formatted: a key may hold "%1".
        const QString name = key == kDefaultLot ? QStringLiteral("Padrão") : QStringLiteral("Lote ") + leftCodeUnits(key, 8);
        // Twelve animals of the default lot in module M1 and paddock P3 read "Padrão · 12 cab. ·
        // M1 / P3". When just one of the two names is known, the last branch can join both without
        // a slash, because the other is empty.
        QString label = name + QStringLiteral(" · ") + QString::number(group.count) + QStringLiteral(" cab.");
        if (!group.moduleName.isEmpty() && !group.paddockName.isEmpty())
            label += QStringLiteral(" · ") + group.moduleName + QStringLiteral(" / ") + group.paddockName;
        else if (!group.moduleName.isEmpty() || !group.paddockName.isEmpty())
            label += QStringLiteral(" · ") + group.moduleName + group.paddockName;
        // The value is the full key, not the shortened name, because mapLotId is compared with it
        // as it stands.
        options.append({key, label});
    }
    return options;
}

} // namespace bovira::cattle
