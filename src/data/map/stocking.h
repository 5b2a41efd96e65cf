#pragma once

#include "data/db/tables/cattle.h"
#include "data/db/tables/map_tables.h"
#include "data/map/map_geometry.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace bovira::map {

// Map lots and stocking, computed from rows the caller has loaded. A map lot
// is not stored: it is the grouping of active animals that share a current
// paddock (or none) and a map-lot id, rebuilt whenever the rows change.
//
// Animal units ("UA"): an animal counts its current weight / 450, rounded to
// 2 places (0 without a positive weight); a total is the sum of the rounded
// values, rounded again. An animal counts as female when its sex is exactly
// "F", as male otherwise.

// Weight in kilograms of one animal unit.
inline constexpr double kKgPerAnimalUnit = 450.0;

// One animal of a lot.
struct HerdLotAnimal
{
    QString id;
    QString uid;
    QString name;
    QString sex;
    // The left visual tag, else the right one.
    QString tag;

    bool operator==(const HerdLotAnimal &) const = default;
};

// One map lot.
struct HerdLot
{
    // Absent for animals without a paddock.
    std::optional<QString> paddockId;
    // Absent for the paddock's default lot (no or empty map-lot id).
    std::optional<QString> lotId;
    GeoPoint position;
    int males = 0;
    int females = 0;
    int count = 0;
    double ua = 0;
    QStringList cattleIds;
    // At least one animal is locked.
    bool locked = false;
    // The paddock row's figures; absent when the paddock is not known.
    std::optional<QString> paddockName;
    std::optional<QString> moduleName;
    std::optional<double> moduleUaPerHa;
    std::optional<double> moduleUa;
    // Time since the most recent paddock entry among the animals.
    std::optional<int> days;
    std::optional<int> hours;
    QString farmId;
    QList<HerdLotAnimal> animals;

    // paddock id (or "_none"), ":", lot id (or "_default"): the lot's
    // identity across rebuilds.
    QString key() const;
    // "—", "0 h", "5 h", "2 d" or "2 d, 5 h".
    QString daysLabel() const;
    // The module's UA per hectare, else the module's UA, else the lot's UA.
    QString stockingLabel() const;

    bool operator==(const HerdLot &) const = default;
};

struct ModuleStocking
{
    std::optional<double> usableAreaHa;
    int females = 0;
    int headCount = 0;
    int males = 0;
    double ua = 0;
    std::optional<double> uaPerHa;

    bool operator==(const ModuleStocking &) const = default;
};

// The two module figures that a lot carries.
struct ModuleSummary
{
    double ua = 0;
    std::optional<double> uaPerHa;
};

// One paddock of a module as the usable-area rule sees it.
struct PaddockAreaEntry
{
    std::optional<double> areaHa;
    bool selected = false;
};

// The animals of one paddock.
struct PaddockTally
{
    int females = 0;
    int headCount = 0;
    int males = 0;
    double ua = 0;

    bool operator==(const PaddockTally &) const = default;
};

// One animal's UA.
double animalUnits(const db::CattleRow &animal);

// The map lots of the active animals, in the order their groups first occur.
// `paddockCentroids` is the caller's cache of paddock centroids and may lack
// entries; "now" for the time in paddock comes from the application clock.
QList<HerdLot> buildHerdLots(const QList<db::CattleRow> &cattle, const QList<db::ModuleRow> &modules,
                             const QHash<QString, GeoPoint> &paddockCentroids,
                             const QList<db::PaddockRow> &paddocks);

// The stocking of one module over the given animals (callers pass active ones)
// standing in its paddocks, whether or not a paddock counts in its stocking.
ModuleStocking moduleStockingLocal(const QList<db::CattleRow> &cattle, const db::ModuleRow &module,
                                   const QList<db::PaddockRow> &paddocks);

// The usable area of a module, first match: the manual area when the manual
// flag is set and it is above 0; the sum of the selected paddocks' areas above
// 0; the module's own area when it has no paddocks at all; else none.
std::optional<double> moduleUsableAreaHa(std::optional<double> moduleAreaHa,
                                         const QList<PaddockAreaEntry> &paddockAreas, bool usableAreaManual,
                                         std::optional<double> manualAreaHa = std::nullopt);

// The area of a paddock: its stored area when above 0, else its polygon's.
std::optional<double> paddockAreaHa(const db::PaddockRow &paddock);

// The head counts and UA of the given animals standing in one paddock.
PaddockTally countForPaddock(const QList<db::CattleRow> &cattle, const QString &paddockId);

// The map-lot id that animals moved into a paddock receive, first match:
// with `merge`, the requested id as it is; the one non-empty id all movers
// share; a new random id when other active animals of `farmCattle` stand in
// the target paddock; the movers' one shared value (none or empty); none.
std::optional<QString> resolveMapLotIdLocal(const QList<db::CattleRow> &farmCattle, bool merge,
                                            const QList<db::CattleRow> &movers,
                                            const std::optional<QString> &requestedLotId,
                                            const QString &targetPaddockId);

// "0" to "99", then "99+".
QString formatLotCount(int count);

// A UA figure: no decimals when whole, else exactly 2.
QString fmtUa(double value);

} // namespace bovira::map
