/*
 * Turns rows the map page already holds into what it shows: zoom levels, texts, camera targets,
 * hit tests and edited copies of the herd. Apart from watchActiveCattle, which opens a live query
 * on the database, the functions work from their arguments alone and keep nothing between calls.
 * indexShapes decodes the stored outlines once; its paddock rings then serve hitPaddockAt, and the
 * whole index serves extentOf. Missing data travels as an empty optional or ends as a dash in a
 * text, so callers have to expect a result without a value. The text builders share shortDecimal,
 * twoDecimals and areaText for their numbers.
 */
#include "data/map/map_page_model.h"

#include "data/db/app_database.h"
#include "util/text.h"

#include "util/rounding.h"

#include <QSet>

#include <cmath>

namespace bovira::map {

namespace {

// An unknown area still yields a text, with a dash in place of the number, so the stocking lines
// keep the same layout whether or not the area is known.
QString areaText(std::optional<double> areaHa)
{
    return areaHa ? twoDecimals(*areaHa) + QStringLiteral(" ha") : kDash + QStringLiteral(" ha");
}

} // namespace

LotLod lotLodForZoom(double zoom)
{
    if (std::isnan(zoom))
        return LotLod::full;
    // The thresholds are tested from the lowest up, and a zoom equal to one already belongs to the
    // next level: 12.9 is hidden, 13.0 is compact, 14.9 is compact and 15.0 is full.
    if (zoom < kCompactPinZoom)
        return LotLod::hidden;
    if (zoom < kFullPinZoom)
        return LotLod::compact;
    return LotLod::full;
}

LabelZoom labelZoomFor(double zoom)
{
    // Both limits are inclusive, so zoom 13.5 shows module labels only and 14.0 shows both. NaN
    // fails both comparisons and shows no labels, although lotLodForZoom answers full pins for it.
    return LabelZoom{zoom >= kModuleLabelZoom, zoom >= kPaddockLabelZoom};
}

bool canWriteGeometry(const QList<db::FarmRow> &farms, const QString &farmId)
{
    // Stays empty when no row matches, so a farm missing from the list ends in the same branch as
    // one with an empty role, and the answer is yes.
    QString role;
    for (const db::FarmRow &farm : farms) {
        if (farm.id == farmId) {
            role = farm.myRole.toLower();
            break;
        }
    }
    return role.isEmpty() || role == QLatin1String("owner") || role == QLatin1String("manager");
}

std::optional<QString> selectionTitle(const MapSelection &selection, const QList<db::ModuleRow> &modules,
                                      const QList<db::PaddockRow> &paddocks)
{
    // isModule and isPaddock are false for an empty id, so a kind without an id skips both loops
    // instead of matching a row whose id is empty.
    if (selection.isModule()) {
        for (const db::ModuleRow &module : modules) {
            if (module.id == selection.id)
                return module.name;
        }
    } else if (selection.isPaddock()) {
        for (const db::PaddockRow &paddock : paddocks) {
            if (paddock.id == selection.id)
                return paddock.name;
        }
    }
    return std::nullopt;
}

std::optional<QString> stockingPanelText(const MapSelection &selection, const QList<db::ModuleRow> &modules,
                                         const QList<db::PaddockRow> &paddocks,
                                         const QList<db::CattleRow> &cattle)
{
    // A selection that is set but not found in its list returns nothing. It does not fall through
    // to the farm total below, which would show the whole herd's numbers as if they belonged to
    // the selected shape.
    if (selection.isModule()) {
        for (const db::ModuleRow &module : modules) {
            if (module.id != selection.id)
                continue;
            const ModuleStocking stocking = moduleStockingLocal(cattle, module, paddocks);
            // The density is absent when the helper could not give one; the dash then replaces the
            // number alone and the rest of the line stays.
            const QString density = stocking.uaPerHa ? shortDecimal(*stocking.uaPerHa) + QStringLiteral(" UA/ha")
                                                     : kDash + QStringLiteral(" UA/ha");
            return QStringLiteral("Lotação: ") + module.name + QStringLiteral(": ") + areaText(stocking.usableAreaHa)
                   + QStringLiteral(" — ") + shortDecimal(stocking.ua) + QStringLiteral(" UA (") + density
                   + QStringLiteral(") — ") + QString::number(stocking.headCount) + QStringLiteral(" cabeça(s)");
        }
        return std::nullopt;
    }
    if (selection.isPaddock()) {
        for (const db::PaddockRow &paddock : paddocks) {
            if (paddock.id != selection.id)
                continue;
            const PaddockTally tally = countForPaddock(cattle, paddock.id);
            std::optional<double> area = paddock.areaHa;
            // The outline is measured only when no area is stored. A stored area of 0 counts as
            // known: it is shown as 0.00 ha and the density below becomes a dash.
            if (!area)
                area = estimateAreaHa(polygonRingFromGeoJson(paddock.geometryJson));
            // The test for a positive area keeps the division from producing infinity or NaN. With
            // 12.5 UA on 5 ha the density reads "2.50 UA/ha"; the module line above uses
            // shortDecimal for its density and would print "2.5".
            const QString density = area && *area > 0
                                        ? twoDecimals(tally.ua / *area) + QStringLiteral(" UA/ha")
                                        : kDash + QStringLiteral(" UA/ha");
            return QStringLiteral("Lotação: ") + paddock.name + QStringLiteral(": ") + areaText(area)
                   + QStringLiteral(" — ") + shortDecimal(tally.ua) + QStringLiteral(" UA (") + density
                   + QStringLiteral(") — ") + QString::number(tally.headCount) + QStringLiteral(" cabeça(s)");
        }
        return std::nullopt;
    }
    // Reached only without a usable selection. The farm total needs at least one module, so a farm
    // with animals but no modules shows no line.
    if (modules.isEmpty())
        return std::nullopt;
    // The units are added unrounded and rounded once at the end. Three animals of 0.333 make 0.999
    // and print as "1.00"; rounding each one first would give 0.99.
    double units = 0;
    for (const db::CattleRow &animal : cattle)
        units += animalUnits(animal);
    return QStringLiteral("Lotação fazenda: ") + twoDecimals(round2(units)) + QStringLiteral(" UA — ")
           + QString::number(cattle.size())
           + QStringLiteral(" cabeça(s) · toque módulo/piquete p/ detalhe");
}

QString shortDecimal(double value)
{
    // The text starts with two decimals and loses at most one trailing zero, so one decimal
    // remains: "12.00" becomes "12.0", "12.50" becomes "12.5" and "0.35" is left alone.
    QString text = toFixedHalfAway(value, 2);
    if (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text;
}

QString twoDecimals(double value)
{
    return toFixedHalfAway(value, 2);
}

QString shapeLabelSubtitle(std::optional<double> areaHa, int headCount)
{
    // Joining a list puts the separator only between parts that exist. With neither an area nor
    // animals the list is empty and so is the subtitle.
    QStringList parts;
    if (areaHa)
        parts << twoDecimals(*areaHa) + QStringLiteral(" ha");
    if (headCount > 0)
        parts << QString::number(headCount) + QStringLiteral(" cab");
    return parts.join(QStringLiteral(" · "));
}

QString layersMenuLabel(int layersOn, int layerCount)
{
    if (layersOn == layerCount)
        return QStringLiteral("Camadas");
    return QStringLiteral("Camadas (%1)").arg(layersOn);
}

std::optional<GeoPoint> centringPoint(const QList<db::PaddockRow> &paddocks, const QList<db::ModuleRow> &modules,
                                      const QList<db::CattleRow> &cattleWithPoints)
{
    // Each centroid and each animal's point weighs the same in the mean, whatever the size of the
    // shape. One paddock centred at latitude -15 and three animals at -16 give -63 / 4 = -15.75,
    // so a large herd pulls the camera towards itself.
    double latitudes = 0;
    double longitudes = 0;
    qsizetype count = 0;
    const auto add = [&](const GeoPoint &point) {
        latitudes += point.latitude;
        longitudes += point.longitude;
        ++count;
    };
    for (const db::PaddockRow &paddock : paddocks) {
        // An outline that yields no centroid is left out of both the sums and the count, so it
        // does not drag the mean towards 0,0.
        if (const auto centre = centroidOf(polygonRingFromGeoJson(paddock.geometryJson)))
            add(*centre);
    }
    for (const db::ModuleRow &module : modules) {
        if (const auto centre = centroidOf(polygonRingFromGeoJson(module.geometryJson)))
            add(*centre);
    }
    for (const db::CattleRow &animal : cattleWithPoints) {
        // Both coordinates are needed; an animal with only one of them is skipped here, as in
        // extentOf.
        if (animal.mapLat && animal.mapLng)
            add(GeoPoint{*animal.mapLat, *animal.mapLng});
    }
    // This also guards the divisions below against a count of zero.
    if (count == 0)
        return std::nullopt;
    return GeoPoint{latitudes / double(count), longitudes / double(count)};
}

std::optional<GeoExtent> extentOf(const MapShapeIndex &shapes, const QList<db::CattleRow> &cattleWithPoints)
{
    std::optional<GeoExtent> extent;
    const auto add = [&](const GeoPoint &point) {
        // A NaN taken as the first corner would stay there, since each later comparison with it is
        // false, and an infinite value would stretch the box without limit. Such points are
        // dropped before they reach the box.
        if (!std::isfinite(point.latitude) || !std::isfinite(point.longitude))
            return;
        // The first point opens a box of no size, with both corners equal. A caller has to expect
        // that result when there is just one point, or when all points coincide.
        if (!extent) {
            extent = GeoExtent{point, point};
            return;
        }
        extent->southWest.latitude = std::min(extent->southWest.latitude, point.latitude);
        extent->southWest.longitude = std::min(extent->southWest.longitude, point.longitude);
        extent->northEast.latitude = std::max(extent->northEast.latitude, point.latitude);
        extent->northEast.longitude = std::max(extent->northEast.longitude, point.longitude);
    };
    // The list holds pointers so that neither hash is copied. The hashes have no fixed order,
    // which does not matter for a minimum and a maximum.
    for (const QHash<QString, Ring> *rings : {&shapes.paddockRings, &shapes.moduleRings}) {
        for (const Ring &ring : *rings) {
            for (const GeoPoint &point : ring)
                add(point);
        }
    }
    for (const db::CattleRow &animal : cattleWithPoints) {
        if (animal.mapLat && animal.mapLng)
            add(GeoPoint{*animal.mapLat, *animal.mapLng});
    }
    return extent;
}

std::optional<QString> imageryMissingText(const ImageryState &state)
{
    QStringList reasons;
    if (!state.hasTileLayer) {
        reasons << QStringLiteral("nenhuma fonte de imagens está disponível");
    } else {
        // One tile shown is enough to count as working imagery, even if others failed. No failures
        // and no tiles means loading may still be under way, so nothing is reported yet.
        if (state.tilesShown > 0 || state.tilesFailed == 0)
            return std::nullopt;
        const QString host = state.host.isEmpty() ? QStringLiteral("o servidor de imagens") : state.host;
        reasons << (state.lastStatus > 0
                        ? QStringLiteral("%1 recusou as imagens (código %2)").arg(host).arg(state.lastStatus)
                        : QStringLiteral("sem resposta de %1 (sem conexão?)").arg(host));
    }
    // Added only once the imagery is already known to be missing, because the early return above
    // has passed; a missing Google key alone produces no message.
    if (!state.googleAvailable)
        reasons << QStringLiteral("o servidor não fornece a chave do Google Maps");
    return QStringLiteral("Imagens do mapa indisponíveis: %1. Dá para desenhar sobre o fundo liso; "
                          "confira a posição quando as imagens voltarem.")
        .arg(reasons.join(QStringLiteral("; ")));
}

db::LiveQuery<db::RowSequence<db::CattleRow>> *watchActiveCattle(db::AppDatabase &database,
                                                                 const std::optional<QString> &farmId,
                                                                 QObject *parent)
{
    const db::Expr active = db::eq(db::Cattle::status, QStringLiteral("active"));
    auto select = database.select<db::Cattle>();
    // An empty farm id is treated like none. Comparing against it instead would select only rows
    // whose farm id is empty.
    if (farmId && !farmId->isEmpty())
        select.where(db::eq(db::Cattle::farmId, *farmId) && active);
    else
        select.where(active);
    return select.watch(parent);
}

MapShapeIndex indexShapes(QList<db::ModuleRow> modules, QList<db::PaddockRow> paddocks)
{
    MapShapeIndex index;
    index.paddockRings.reserve(paddocks.size());
    index.paddockCentroids.reserve(paddocks.size());
    // as_const keeps the range loop from detaching the list, which would copy the rows if their
    // storage is shared.
    for (const db::PaddockRow &paddock : std::as_const(paddocks)) {
        const Ring ring = polygonRingFromGeoJson(paddock.geometryJson);
        // The ring is stored even when it is empty. hitPaddockAt then finds an entry for the
        // paddock and does not decode the same geometry again on every hit test.
        index.paddockRings.insert(paddock.id, ring);
        if (const auto centre = centroidOf(ring))
            index.paddockCentroids.insert(paddock.id, *centre);
    }
    index.moduleRings.reserve(modules.size());
    for (const db::ModuleRow &module : std::as_const(modules))
        index.moduleRings.insert(module.id, polygonRingFromGeoJson(module.geometryJson));
    // The lists are moved into the index last, because both loops above still read from them.
    index.modules = std::move(modules);
    index.paddocks = std::move(paddocks);
    return index;
}

std::optional<db::PaddockRow> hitPaddockAt(const GeoPoint &point, const QList<db::PaddockRow> &paddocks,
                                           const QHash<QString, Ring> &rings)
{
    // The index is signed, so an empty list starts at -1 and the loop does not run. Going
    // backwards makes the last paddock win where two overlap.
    for (qsizetype i = paddocks.size() - 1; i >= 0; --i) {
        const db::PaddockRow &paddock = paddocks.at(i);
        const auto cached = rings.constFind(paddock.id);
        const Ring ring = cached != rings.cend() ? *cached : polygonRingFromGeoJson(paddock.geometryJson);
        if (ring.size() >= 3 && pointInPolygon(point, ring))
            return paddock;
    }
    return std::nullopt;
}

std::optional<db::ModuleRow> hitModuleAt(const GeoPoint &point, const QList<db::ModuleRow> &modules)
{
    for (qsizetype i = modules.size() - 1; i >= 0; --i) {
        // Unlike hitPaddockAt, this takes no ring cache and decodes each module's geometry on
        // every call, until one contains the point.
        const Ring ring = polygonRingFromGeoJson(modules.at(i).geometryJson);
        if (ring.size() >= 3 && pointInPolygon(point, ring))
            return modules.at(i);
    }
    return std::nullopt;
}

QHash<QString, PaddockTally> tallyByPaddock(const QList<db::CattleRow> &cattle)
{
    // Raw units are collected apart from the tallies, so each paddock's sum is rounded once, in
    // the last loop, and not after every animal.
    QHash<QString, double> units;
    QHash<QString, PaddockTally> tallies;
    for (const db::CattleRow &animal : cattle) {
        if (!animal.currentPaddockId)
            continue;
        PaddockTally &tally = tallies[*animal.currentPaddockId];
        // A sex other than exactly "F", an empty one included, is counted with the males. Females
        // and males therefore add up to headCount.
        if (animal.sex == QLatin1String("F"))
            ++tally.females;
        else
            ++tally.males;
        ++tally.headCount;
        units[*animal.currentPaddockId] += animalUnits(animal);
    }
    for (auto it = tallies.begin(); it != tallies.end(); ++it)
        it->ua = round2(units.value(it.key()));
    return tallies;
}

QList<db::CattleRow> withLotLocked(const QList<db::CattleRow> &cattle, const QStringList &ids, bool locked)
{
    // A set keeps the lookup cheap for large herds. Repeated ids have no further effect, and ids
    // without an animal in the list are ignored.
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    QList<db::CattleRow> result;
    result.reserve(cattle.size());
    for (const db::CattleRow &animal : cattle) {
        if (wanted.contains(animal.id)) {
            db::CattleRowChanges changes;
            changes.mapLotLocked = locked;
            result.append(db::copyWith(animal, changes));
        } else {
            result.append(animal);
        }
    }
    return result;
}

QList<db::CattleRow> withLotMoved(const QList<db::CattleRow> &cattle, const QStringList &ids,
                                  const db::PaddockRow &paddock, const GeoPoint &point,
                                  const std::optional<QString> &mapLotId, const QDateTime &now, bool samePaddock)
{
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    QList<db::CattleRow> result;
    result.reserve(cattle.size());
    for (const db::CattleRow &animal : cattle) {
        if (!wanted.contains(animal.id)) {
            result.append(animal);
            continue;
        }
        db::CattleRowChanges changes;
        changes.farmId = paddock.farmId;
        changes.currentPaddockId = std::optional<QString>(paddock.id);
        changes.paddockName = std::optional<QString>(paddock.name);
        changes.moduleId = std::optional<QString>(paddock.moduleId);
        // A paddock row without a module name leaves the animal's own module name in place, though
        // its module id is still replaced by the paddock's.
        changes.moduleName = paddock.moduleName.isEmpty() ? animal.moduleName
                                                          : std::optional<QString>(paddock.moduleName);
        changes.mapLat = std::optional<double>(point.latitude);
        changes.mapLng = std::optional<double>(point.longitude);
        changes.mapLotId = mapLotId;
        // Left unset for a move inside the same paddock, so the time already spent there goes on
        // counting from the original entry.
        if (!samePaddock)
            changes.paddockEnteredAt = std::optional<QDateTime>(now);
        result.append(db::copyWith(animal, changes));
    }
    return result;
}

QList<EdgeMidpoint> edgeMidpoints(const QList<GeoPoint> &points, bool closed)
{
    QList<EdgeMidpoint> mids;
    const qsizetype n = points.size();
    if (n < 2)
        return mids;
    const auto middle = [](const GeoPoint &a, const GeoPoint &b) {
        return GeoPoint{(a.latitude + b.latitude) / 2, (a.longitude + b.longitude) / 2};
    };
    // Three points give midpoints with afterIndex 0 and 1; when closed, the edge from the last
    // point back to the first adds afterIndex 2, so a vertex inserted there goes at the end of the
    // list. Two points have a single edge, and closing them would only give its midpoint twice,
    // hence the test for three.
    for (qsizetype i = 0; i + 1 < n; ++i)
        mids.append(EdgeMidpoint{int(i), middle(points.at(i), points.at(i + 1))});
    if (closed && n >= 3)
        mids.append(EdgeMidpoint{int(n - 1), middle(points.last(), points.first())});
    return mids;
}

QString lotAnimalLine(const HerdLotAnimal &animal)
{
    QString line;
    if (animal.sex == QLatin1String("M"))
        line += QStringLiteral("♂ ");
    else if (animal.sex == QLatin1String("F"))
        line += QStringLiteral("♀ ");
    // The uid stands in for an empty name and is then not repeated after it. A sex other than "M"
    // or "F" simply puts no sign in front.
    line += animal.name.isEmpty() ? animal.uid : animal.name;
    if (!animal.name.isEmpty())
        line += QStringLiteral(" · ") + animal.uid;
    if (!animal.tag.isEmpty())
        line += QStringLiteral(" · ") + animal.tag;
    return line;
}

QString lotPlaceLine(const HerdLot &lot)
{
    if (!lot.paddockName)
        return QStringLiteral("Sem piquete");
    // A module name that is absent and one that is empty both become the dash.
    const QString module = lot.moduleName && !lot.moduleName->isEmpty() ? *lot.moduleName : kDash;
    return module + QStringLiteral(" → ") + *lot.paddockName;
}

QString lotGainLine(double gmdKgDay, const QString &season, const QString &cocho)
{
    return QStringLiteral("GMD ") + toFixedHalfAway(gmdKgDay, 3) + QStringLiteral(" kg/d · ") + season
           + QStringLiteral(" · ") + cocho;
}

} // namespace bovira::map
