/*
 * Groups active animals into map lots, works out head counts, animal units and stocking per
 * hectare, and picks the lot id for animals moved into a paddock. buildHerdLots is the main path:
 * it groups the animals, takes the figures of each module from moduleStockingLocal, then fills one
 * lot for each group that can be given a position. moduleStockingLocal counts the animals in a
 * module's paddocks and divides their units by the area that moduleUsableAreaHa chooses. Lots,
 * modules and single paddocks are all counted through Tally, so they follow the same rules.
 */
#include "data/map/stocking.h"

#include "util/clock.h"
#include "util/rounding.h"

#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace bovira::map {

namespace {

// Key parts for an absent paddock or lot id. buildHerdLots turns them back into absent ids when it
// fills a lot, and lotKey puts them in again.
const QString kNoPaddock = QStringLiteral("_none");
const QString kDefaultLot = QStringLiteral("_default");
const QString kActive = QStringLiteral("active");
constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kSecondsPerHour = 3600;

bool isFemale(const db::CattleRow &animal)
{
    return animal.sex == QLatin1String("F");
}

// Head counts and UA of a set of animals.
struct Tally
{
    int females = 0;
    int males = 0;
    double unitsSum = 0;

    void add(const db::CattleRow &animal)
    {
        if (isFemale(animal))
            ++females;
        else
            ++males;
        // Adds the value already rounded per animal: three animals of 300 kg count 0.67 each and
        // give 2.01, not 2.
        unitsSum += animalUnits(animal);
    }
    double ua() const { return round2(unitsSum); }
};

std::optional<double> moduleAreaHa(const db::ModuleRow &module)
{
    // A stored area of 0 or less counts as not given, and the polygon is measured instead.
    if (module.areaHa && *module.areaHa > 0)
        return module.areaHa;
    return estimateAreaHa(polygonRingFromGeoJson(module.geometryJson));
}

QString lotKey(const std::optional<QString> &paddockId, const std::optional<QString> &lotId)
{
    return paddockId.value_or(kNoPaddock) + QLatin1Char(':') + lotId.value_or(kDefaultLot);
}

// The animals of one lot in list order, under their (paddock, lot) parts.
struct Group
{
    QString paddockPart;
    QString lotPart;
    QList<const db::CattleRow *> animals;
};

} // namespace

double animalUnits(const db::CattleRow &animal)
{
    // The negated test also turns a NaN weight into 0, which would otherwise spoil the sum of the
    // whole lot.
    if (!animal.currentWeightKg || !(*animal.currentWeightKg > 0))
        return 0;
    return round2(*animal.currentWeightKg / kKgPerAnimalUnit);
}

QString HerdLot::key() const
{
    return lotKey(paddockId, lotId);
}

QString HerdLot::daysLabel() const
{
    // The dash means that no entry time is known; an entry less than an hour ago has both values
    // at 0 and reads "0 h".
    if (!days && !hours)
        return QStringLiteral("—");
    const int d = days.value_or(0);
    const int h = std::clamp(hours.value_or(0), 0, 23);
    if (d == 0 && h == 0)
        return QStringLiteral("0 h");
    if (d == 0)
        return QStringLiteral("%1 h").arg(h);
    if (h == 0)
        return QStringLiteral("%1 d").arg(d);
    return QStringLiteral("%1 d, %2 h").arg(d).arg(h);
}

QString HerdLot::stockingLabel() const
{
    // The per-hectare figure is absent when the module has no usable area, and both module figures
    // are absent when the paddock or its module is not known.
    if (moduleUaPerHa)
        return fmtUa(*moduleUaPerHa) + QStringLiteral(" UA/ha");
    if (moduleUa)
        return fmtUa(*moduleUa) + QStringLiteral(" UA");
    return fmtUa(ua) + QStringLiteral(" UA");
}

QList<HerdLot> buildHerdLots(const QList<db::CattleRow> &cattle, const QList<db::ModuleRow> &modules,
                             const QHash<QString, GeoPoint> &paddockCentroids,
                             const QList<db::PaddockRow> &paddocks)
{
    // Read once, so that all lots are measured against the same moment.
    const QDateTime now = Clock::current().nowUtc();
    // Points into the caller's list, which must stay unchanged during the call. With a repeated id
    // the last row wins.
    QHash<QString, const db::PaddockRow *> paddockById;
    paddockById.reserve(paddocks.size());
    for (const db::PaddockRow &paddock : paddocks)
        paddockById.insert(paddock.id, &paddock);

    // Group in one pass; groups keep the order of their first animal.
    QList<Group> groups;
    // Holds positions in `groups` rather than pointers, because appending can move the groups in
    // memory.
    QHash<QString, qsizetype> groupIndex;
    for (const db::CattleRow &animal : cattle) {
        if (animal.status != kActive)
            continue;
        // An animal with neither a paddock nor a full position cannot be placed on the map.
        // Dropping it here means that a group without a paddock has a position for each of its
        // animals.
        if (!animal.currentPaddockId && (!animal.mapLat || !animal.mapLng))
            continue;
        const QString paddockPart = animal.currentPaddockId.value_or(kNoPaddock);
        const QString lotPart = animal.mapLotId && !animal.mapLotId->isEmpty() ? *animal.mapLotId : kDefaultLot;
        // Must keep the format of lotKey, so that HerdLot::key() gives the same text as the key
        // grouped on here.
        const QString key = paddockPart + QLatin1Char(':') + lotPart;
        auto found = groupIndex.constFind(key);
        if (found == groupIndex.cend()) {
            // The index has to be taken before the append, while size() is still the position the
            // new group will get.
            found = groupIndex.insert(key, groups.size());
            groups.append(Group{paddockPart, lotPart, {}});
        }
        groups[*found].animals.append(&animal);
    }

    QHash<QString, ModuleSummary> moduleSummaries;
    moduleSummaries.reserve(modules.size());
    for (const db::ModuleRow &module : modules) {
        // Worked out once per module, since several lots can share one and each call goes through
        // all paddocks and possibly all animals.
        const ModuleStocking stocking = moduleStockingLocal(cattle, module, paddocks);
        moduleSummaries.insert(module.id, ModuleSummary{stocking.ua, stocking.uaPerHa});
    }

    QList<HerdLot> lots;
    lots.reserve(groups.size());
    for (const Group &group : std::as_const(groups)) {
        // Null in two cases: the group has no paddock, or its paddock id is not among the rows
        // given.
        const db::PaddockRow *paddock =
            group.paddockPart == kNoPaddock ? nullptr : paddockById.value(group.paddockPart, nullptr);

        HerdLot lot;
        if (group.paddockPart != kNoPaddock)
            lot.paddockId = group.paddockPart;
        if (group.lotPart != kDefaultLot)
            lot.lotId = group.lotPart;

        // Position: the mean of the animals' points, else the paddock's centroid.
        double latitudes = 0;
        double longitudes = 0;
        // The divisor of the mean: animals without both coordinates are left out of it, so they do
        // not pull the lot towards 0, 0.
        int placed = 0;
        for (const db::CattleRow *animal : group.animals) {
            if (animal->mapLat && animal->mapLng) {
                latitudes += *animal->mapLat;
                longitudes += *animal->mapLng;
                ++placed;
            }
        }
        if (placed > 0) {
            lot.position = GeoPoint{latitudes / placed, longitudes / placed};
        } else {
            // Only a group whose paddock row is not in the list gets here; with no point to show
            // it at, it yields no lot.
            if (!paddock)
                continue;
            std::optional<GeoPoint> centroid;
            // A cached centroid saves parsing the polygon and is used as it is, so the cache has
            // to follow changes of the geometry.
            if (const auto cached = paddockCentroids.constFind(paddock->id); cached != paddockCentroids.cend())
                centroid = *cached;
            else
                centroid = centroidOf(polygonRingFromGeoJson(paddock->geometryJson));
            if (!centroid)
                continue;
            lot.position = *centroid;
        }

        Tally tally;
        std::optional<qint64> leastElapsed;
        for (const db::CattleRow *animal : group.animals) {
            tally.add(*animal);
            lot.locked = lot.locked || animal->mapLotLocked;
            lot.cattleIds.append(animal->id);
            lot.animals.append(HerdLotAnimal{animal->id, animal->uid, animal->name, animal->sex,
                                             animal->visualTagLeft.isEmpty() ? animal->visualTagRight
                                                                             : animal->visualTagLeft});
            if (paddock && animal->paddockEnteredAt) {
                // An entry time later than now counts as 0. The smallest elapsed time is kept,
                // which belongs to the latest entry: animals in for 10 days and 1 day give 1 day.
                const qint64 elapsed = std::max<qint64>(0, animal->paddockEnteredAt->secsTo(now));
                leastElapsed = leastElapsed ? std::min(*leastElapsed, elapsed) : elapsed;
            }
        }
        lot.males = tally.males;
        lot.females = tally.females;
        lot.count = int(group.animals.size());
        lot.ua = tally.ua();
        if (leastElapsed) {
            // Whole days, then the whole hours of the rest: 183,600 s gives 2 days, and the
            // remaining 10,800 s give 3 hours.
            lot.days = int(*leastElapsed / kSecondsPerDay);
            lot.hours = int(*leastElapsed % kSecondsPerDay / kSecondsPerHour);
        }

        if (paddock) {
            if (!paddock->moduleId.isEmpty()) {
                if (const auto summary = moduleSummaries.constFind(paddock->moduleId);
                    summary != moduleSummaries.cend()) {
                    lot.moduleUa = summary->ua;
                    lot.moduleUaPerHa = summary->uaPerHa;
                }
            }
            lot.paddockName = paddock->name;
            lot.moduleName = paddock->moduleName;
            lot.farmId = paddock->farmId;
        } else {
            // first() needs a non-empty list, which holds because a group is created together with
            // its first animal.
            lot.farmId = group.animals.first()->farmId;
        }
        lots.append(std::move(lot));
    }

    return lots;
}

ModuleStocking moduleStockingLocal(const QList<db::CattleRow> &cattle, const db::ModuleRow &module,
                                   const QList<db::PaddockRow> &paddocks)
{
    QSet<QString> paddockIds;
    QList<PaddockAreaEntry> entries;
    for (const db::PaddockRow &paddock : paddocks) {
        if (paddock.moduleId != module.id)
            continue;
        paddockIds.insert(paddock.id);
        // The id above is kept for any paddock of the module, while the flag here governs the area
        // alone. With paddocks of 10 ha (selected) and 5 ha (not selected) holding 20 UA together,
        // the result is 20 / 10 = 2 UA/ha.
        entries.append(PaddockAreaEntry{paddockAreaHa(paddock), paddock.countsInModuleStocking});
    }

    Tally tally;
    if (!paddockIds.isEmpty()) {
        for (const db::CattleRow &animal : cattle) {
            if (animal.currentPaddockId && paddockIds.contains(*animal.currentPaddockId))
                tally.add(animal);
        }
    }

    ModuleStocking stocking;
    stocking.females = tally.females;
    stocking.males = tally.males;
    stocking.headCount = tally.females + tally.males;
    stocking.ua = tally.ua();
    stocking.usableAreaHa = moduleUsableAreaHa(moduleAreaHa(module), entries, module.usableAreaManual,
                                               module.usableAreaHa);
    // Without a positive area the figure stays absent instead of becoming 0 or a division by zero.
    if (stocking.usableAreaHa && *stocking.usableAreaHa > 0)
        stocking.uaPerHa = round2(stocking.ua / *stocking.usableAreaHa);
    return stocking;
}

std::optional<double> moduleUsableAreaHa(std::optional<double> moduleAreaHa,
                                         const QList<PaddockAreaEntry> &paddockAreas, bool usableAreaManual,
                                         std::optional<double> manualAreaHa)
{
    if (usableAreaManual && manualAreaHa && *manualAreaHa > 0)
        return manualAreaHa;
    double selectedSum = 0;
    bool anySelected = false;
    for (const PaddockAreaEntry &entry : paddockAreas) {
        // A selected paddock without a positive area does not set the flag, so if no other
        // qualifies the sum is not returned as 0.
        if (entry.selected && entry.areaHa && *entry.areaHa > 0) {
            selectedSum += *entry.areaHa;
            anySelected = true;
        }
    }
    if (anySelected)
        return selectedSum;
    // The module's own area is not used once it has paddocks, even if none of them is selected.
    if (paddockAreas.isEmpty() && moduleAreaHa && *moduleAreaHa > 0)
        return moduleAreaHa;
    return std::nullopt;
}

std::optional<double> paddockAreaHa(const db::PaddockRow &paddock)
{
    if (paddock.areaHa && *paddock.areaHa > 0)
        return paddock.areaHa;
    return estimateAreaHa(polygonRingFromGeoJson(paddock.geometryJson));
}

PaddockTally countForPaddock(const QList<db::CattleRow> &cattle, const QString &paddockId)
{
    Tally tally;
    for (const db::CattleRow &animal : cattle) {
        // An absent paddock id does not equal any text, not even an empty one. The status is not
        // looked at here, so the caller decides which animals are given.
        if (animal.currentPaddockId == paddockId)
            tally.add(animal);
    }
    // Positional values: the order must match the fields of PaddockTally, where the head count
    // stands between females and males. A swap of the counts would still compile.
    return PaddockTally{tally.females, tally.females + tally.males, tally.males, tally.ua()};
}

std::optional<QString> resolveMapLotIdLocal(const QList<db::CattleRow> &farmCattle, bool merge,
                                            const QList<db::CattleRow> &movers,
                                            const std::optional<QString> &requestedLotId,
                                            const QString &targetPaddockId)
{
    if (merge)
        return requestedLotId;

    // The movers' lot ids as a set in which "none" and "" are two members.
    bool anyWithoutLot = false;
    QSet<QString> lotIds;
    QSet<QString> moverIds;
    for (const db::CattleRow &mover : movers) {
        moverIds.insert(mover.id);
        if (mover.mapLotId)
            lotIds.insert(*mover.mapLotId);
        else
            anyWithoutLot = true;
    }
    // Movers with "A" and none make 1 + 1 = 2 values, so nothing is shared; two movers with ""
    // make 1. With no movers the count is 0 and nothing is shared either.
    const bool oneShared = lotIds.size() + (anyWithoutLot ? 1 : 0) == 1;
    // Reading the first element is valid because one shared value with no mover lacking an id
    // means exactly one entry in the set.
    const std::optional<QString> shared =
        oneShared && !anyWithoutLot ? std::optional<QString>(*lotIds.cbegin()) : std::nullopt;
    if (shared && !shared->isEmpty())
        return shared;

    // Movers already standing in the target paddock do not count as occupants, so moving a whole
    // paddock's animals onto itself creates no new lot.
    const bool occupied = std::any_of(farmCattle.cbegin(), farmCattle.cend(), [&](const db::CattleRow &animal) {
        return animal.currentPaddockId == targetPaddockId && animal.status == kActive
               && !moverIds.contains(animal.id);
    });
    // buildHerdLots groups by paddock and lot id, so a fresh id keeps the newcomers apart from the
    // animals already there, the default lot included.
    if (occupied)
        return QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The movers' one shared value ("" or none), else none: the default lot.
    return shared;
}

QString formatLotCount(int count)
{
    return count < 100 ? QString::number(count) : QStringLiteral("99+");
}

QString fmtUa(double value)
{
    // Wholeness is tested on the value as given: 12 reads "12" and 12.5 reads "12.50", while
    // 11.999 is not whole and reads "12.00".
    return toFixedHalfAway(value, value == std::floor(value) ? 0 : 2);
}

} // namespace bovira::map
