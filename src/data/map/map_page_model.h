#pragma once

#include "data/db/row_sequence.h"
#include "data/db/tables/cattle.h"
#include "data/db/tables/farms.h"
#include "data/db/tables/map_tables.h"
#include "data/map/map_geometry.h"
#include "data/map/stocking.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QObject;

namespace bovira::db {
class AppDatabase;
template <typename T>
class LiveQuery;
} // namespace bovira::db

namespace bovira::map {

// The rules of the farm map page that need no widget: what the zoom shows,
// who may change shapes, the stocking line, the texts of labels and of the
// lot panel, where the camera centres, and the page's own copies of animals
// after a lot is moved, merged or locked. Pure functions of rows the page
// holds.

// How much of the lot pins the zoom shows: none below 13, the head counts
// from 13, counts, stocking and time in paddock from 15.
enum class LotLod { hidden, compact, full };

// Zoom from which module labels, and from which paddock labels, are shown.
inline constexpr double kModuleLabelZoom = 13.0;
inline constexpr double kPaddockLabelZoom = 14.0;
inline constexpr double kCompactPinZoom = 13.0;
inline constexpr double kFullPinZoom = 15.0;
// With more paddocks than this the page shows no paddock labels at all.
inline constexpr int kMaxPaddockLabels = 50;
// The camera of a page with nothing to show, and of one centred on its farm.
inline constexpr double kStartLatitude = -15.78;
inline constexpr double kStartLongitude = -47.93;
inline constexpr double kStartZoom = 13.0;
inline constexpr double kCentredZoom = 14.0;
inline constexpr double kEmptyZoom = 5.0;
// Without imagery an empty page shows this zoom instead: a paddock drawn
// there has the size of one (at country scale it would cover a state).
inline constexpr double kDrawingZoom = 14.0;

// A zoom that is not a number shows full pins.
LotLod lotLodForZoom(double zoom);

// Which labels the zoom allows.
struct LabelZoom
{
    bool modules = true;
    bool paddocks = false;

    bool operator==(const LabelZoom &) const = default;
};
LabelZoom labelZoomFor(double zoom);

// Whether the user may rename, reshape and delete the modules and paddocks
// of a farm: its role, in lower case, is empty, "owner" or "manager", or the
// farm is not in the list. A hint for the interface only: the server decides.
bool canWriteGeometry(const QList<db::FarmRow> &farms, const QString &farmId);

// What is selected on the map.
struct MapSelection
{
    // "module" or "paddock"; empty for none.
    QString kind;
    QString id;

    bool isModule() const { return kind == QLatin1String("module") && !id.isEmpty(); }
    bool isPaddock() const { return kind == QLatin1String("paddock") && !id.isEmpty(); }
    bool operator==(const MapSelection &) const = default;
};

// The name of the selected module or paddock; none when nothing is
// selected or it is not in the lists.
std::optional<QString> selectionTitle(const MapSelection &selection, const QList<db::ModuleRow> &modules,
                                      const QList<db::PaddockRow> &paddocks);

// The stocking line of the page header: of the selected module or paddock,
// else of all the animals when there is a module; none otherwise.
std::optional<QString> stockingPanelText(const MapSelection &selection, const QList<db::ModuleRow> &modules,
                                         const QList<db::PaddockRow> &paddocks,
                                         const QList<db::CattleRow> &cattle);

// A real already rounded to 2 decimals in its shortest form with at least
// one decimal: 12.0, 12.5, 0.35.
QString shortDecimal(double value);

// Fixed two decimals with a point: 12.50.
QString twoDecimals(double value);

// The second line of a module's or paddock's label: the area with 2
// decimals and " ha", the head count and " cab", the known ones joined by
// " · " (no head count when it is 0).
QString shapeLabelSubtitle(std::optional<double> areaHa, int headCount);

// The label of the layers menu: "Camadas" with every layer on, else
// "Camadas (<n on>)".
QString layersMenuLabel(int layersOn, int layerCount);

// The point the camera centres on: the mean of the paddocks' centroids, the
// modules' centroids and the animals' map points; none without any.
std::optional<GeoPoint> centringPoint(const QList<db::PaddockRow> &paddocks, const QList<db::ModuleRow> &modules,
                                      const QList<db::CattleRow> &cattleWithPoints);

// Why the map shows no imagery, in the page's words, or none while it may:
// `hasTileLayer` false when no base map gave a tile address; otherwise
// `tilesShown` and `tilesFailed` count the tiles of the layer in force since
// it was set, `lastStatus` being the last failure's (an HTTP status, or 0
// without an answer or an image) from `host`. Only while none was shown and
// some failed is the imagery taken as missing. `googleAvailable` false adds
// that the server hands out no Google key.
struct ImageryState
{
    bool hasTileLayer = true;
    QString host;
    int tilesShown = 0;
    int tilesFailed = 0;
    int lastStatus = 0;
    bool googleAvailable = false;
};
std::optional<QString> imageryMissingText(const ImageryState &state);

// The active animals of the farm (of every farm without one), in row order,
// given again after each write of the herd.
db::LiveQuery<db::RowSequence<db::CattleRow>> *watchActiveCattle(db::AppDatabase &database,
                                                                 const std::optional<QString> &farmId,
                                                                 QObject *parent);

// The shapes of the map page as loaded, with their rings decoded once and
// the paddocks' centroids (a paddock without a usable ring has none).
struct MapShapeIndex
{
    QList<db::ModuleRow> modules;
    QList<db::PaddockRow> paddocks;
    QHash<QString, Ring> moduleRings;
    QHash<QString, Ring> paddockRings;
    QHash<QString, GeoPoint> paddockCentroids;
};
MapShapeIndex indexShapes(QList<db::ModuleRow> modules, QList<db::PaddockRow> paddocks);

// The box around every vertex of the shapes' outlines and every animal's
// map point; none without any.
struct GeoExtent
{
    GeoPoint southWest;
    GeoPoint northEast;
};
std::optional<GeoExtent> extentOf(const MapShapeIndex &shapes, const QList<db::CattleRow> &cattleWithPoints);


// The paddock containing the point, the later ones of the list first;
// rings of fewer than 3 points hold nothing. `rings` is the page's cache of
// decoded rings by paddock id; a paddock missing from it is decoded.
std::optional<db::PaddockRow> hitPaddockAt(const GeoPoint &point, const QList<db::PaddockRow> &paddocks,
                                           const QHash<QString, Ring> &rings);

// The same over modules, by their stored rings.
std::optional<db::ModuleRow> hitModuleAt(const GeoPoint &point, const QList<db::ModuleRow> &modules);

// The head counts of every paddock in one pass over the animals.
QHash<QString, PaddockTally> tallyByPaddock(const QList<db::CattleRow> &cattle);

// The page's animals with the lock of those in `ids` set to `locked`; the
// others unchanged, in the same order.
QList<db::CattleRow> withLotLocked(const QList<db::CattleRow> &cattle, const QStringList &ids, bool locked);

// The page's animals after the ones in `ids` were moved into the paddock:
// its farm, id, name and module (its module name when not empty, else the
// animal's own), the map point, the map-lot id, and the paddock entry time
// `now`, which a move inside the same paddock keeps.
QList<db::CattleRow> withLotMoved(const QList<db::CattleRow> &cattle, const QStringList &ids,
                                  const db::PaddockRow &paddock, const GeoPoint &point,
                                  const std::optional<QString> &mapLotId, const QDateTime &now, bool samePaddock);

// The middle of each edge of the points (a line's, or a ring's when
// `closed`): `afterIndex` is the edge's first vertex, after which a vertex
// inserted there goes.
struct EdgeMidpoint
{
    int afterIndex = 0;
    GeoPoint mid;

    bool operator==(const EdgeMidpoint &) const = default;
};
QList<EdgeMidpoint> edgeMidpoints(const QList<GeoPoint> &points, bool closed);

// --- the lot panel's texts ---------------------------------------------------------
// "♂ " / "♀ ", then the name (else the uid), then " · " uid when named, then
// " · " tag when tagged.
QString lotAnimalLine(const HerdLotAnimal &animal);
// "Sem piquete", or "<module or —> → <paddock>".
QString lotPlaceLine(const HerdLot &lot);
// "GMD 0.500 kg/d · seca · sem cocho".
QString lotGainLine(double gmdKgDay, const QString &season, const QString &cocho);

} // namespace bovira::map
