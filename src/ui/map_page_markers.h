#pragma once

#include "data/db/tables/cattle.h"
#include "data/db/tables/map_tables.h"
#include "data/map/map_drawing.h"
#include "data/map/map_page_model.h"
#include "data/map/screen_placement.h"
#include "data/map/stocking.h"
#include "util/json.h"
#include "ui/widgets/map/map_camera.h"
#include "ui/widgets/map/map_layers.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace bovira::mapview {
class MapView;
class MarkerLayer;
class PolygonLayer;
class PolylineLayer;
} // namespace bovira::mapview

namespace bovira::mappage {

// What the farm map draws over its shapes: name labels, paddock badges, lot
// pins with their lock buttons, and point features, each painted by a
// marker layer of the map view from the data its markers carry; and where
// labels go when they would overlap, and which pin a dropped lot lands on.

// Label boxes of modules and paddocks.
inline constexpr QSizeF kModuleLabelSize{140, 40};
inline constexpr QSizeF kPaddockLabelSize{120, 36};
inline constexpr QSizeF kBadgeSize{72, 28};
// How far north of its paddock's centroid a badge stands (degrees).
inline constexpr double kBadgeNorthDegrees = 0.00015;
// The card of a pin, and the marker around it (room for its shadow).
inline constexpr QSizeF kCompactCardSize{64, 40};
inline constexpr QSizeF kFullCardSize{86, 72};
inline constexpr QSizeF kCompactPinSize{68, 48};
inline constexpr QSizeF kFullPinSize{92, 86};
inline constexpr double kLockButtonSize = 22;
inline constexpr QSizeF kPointFeatureSize{32, 32};
// A lot dropped this close (logical pixels) to another lot's pin merges.
inline constexpr double kMergeRadius = 40;
// Pin cards that would meet on the screen stand this far apart.
inline constexpr double kCardGap = 8;
// A badge moves this far at most to keep clear of pins and labels.
inline constexpr QSizeF kBadgeReach = kBadgeSize + kFullCardSize;
// Label spreading: labels closer than this overlap; at most so many passes.
inline constexpr double kLabelOverlapX = 80;
inline constexpr double kLabelOverlapY = 34;
inline constexpr int kSpreadPasses = 4;

struct MapLabelData
{
    QString title;
    QString subtitle;
    QColor borderColor;
    bool compact = false;
};

struct PaddockBadgeData
{
    int males = 0;
    int females = 0;
};

struct LotPinData
{
    int males = 0;
    int females = 0;
    QString stocking;
    QString days;
    bool locked = false;
    bool compact = true;
    bool ghost = false;
};

struct LotLockData
{
    bool locked = false;
};

// A handle of the shape being drawn or edited: a vertex (inverted while
// held) or the middle of an edge.
struct MapHandleData
{
    bool midpoint = false;
    bool held = false;
};
inline constexpr double kVertexHandleSize = 14;
inline constexpr double kMidpointHandleSize = 12;

// A badge's row of icons and counts, centred: each count's width, the
// row's width, and the badge's size, kBadgeSize or wider where the counts
// need it (both show whole).
inline constexpr int kBadgeFontPixels = 12;
inline constexpr double kBadgeIcon = 12;
inline constexpr double kBadgeIconGap = 1;
inline constexpr double kBadgeBetween = 5;
inline constexpr double kBadgePadding = 4;
struct BadgeLayout
{
    double malesWidth = 0;
    double femalesWidth = 0;
    double width = 0;
    QSizeF size = kBadgeSize;
};
BadgeLayout badgeLayout(const PaddockBadgeData &badge);

void paintMapLabel(QPainter &painter, const mapview::MapMarker &marker, const QRectF &box);
void paintPaddockBadge(QPainter &painter, const mapview::MapMarker &marker, const QRectF &box);
void paintLotPin(QPainter &painter, const mapview::MapMarker &marker, const QRectF &box);
void paintLotLock(QPainter &painter, const mapview::MapMarker &marker, const QRectF &box);
// Point features, or the handles of a shape being drawn or edited.
void paintPointOrHandle(QPainter &painter, const mapview::MapMarker &marker, const QRectF &box);

// The marker size of a pin and its card in a level of detail.
QSizeF pinMarkerSize(map::LotLod lod);
QSizeF pinCardSize(map::LotLod lod);
// The anchor that sets a lock button on the lower right corner of its pin's
// card (both centred on the lot's position).
QPointF lockButtonAnchor(map::LotLod lod);
// The box a pin takes on the screen as drawn, its card centred on
// `cardCentre`: the card with its lock button.
QRectF pinDrawnBox(const QPointF &cardCentre, map::LotLod lod);

// The markers of a lot's pin and of its lock button, drawn `offset` pixels
// from the lot's position; a look per content so that pins alike are
// painted once.
mapview::MapMarker lotPinMarker(const map::HerdLot &lot, map::LotLod lod, bool interactive, bool ghost,
                                const QPointF &offset = {});
mapview::MapMarker lotLockMarker(const map::HerdLot &lot, map::LotLod lod, bool interactive,
                                 const QPointF &offset = {});
// Where the lots' cards stand on the camera's screen, by lot key: moved
// (pixels) from their positions so that no two cards as drawn (lock buttons
// included) meet, a kCardGap apart at least; a lot whose card meets none is
// not listed (it stands on its position). The cards of the lots keyed in
// `firstKeys` are placed first, in that order, then the others in theirs: a
// card stays on its position where it meets none placed before it. Empty
// without a camera.
QHash<QString, QPointF> lotCardOffsets(const QList<map::HerdLot> &lots, const mapview::MapCamera &camera,
                                       map::LotLod lod, const QStringList &firstKeys = {});

// One label as the spreading sees it.
struct LabelPlacement
{
    bool module = false;
    map::GeoPoint point;
    // The shape the label must stay inside.
    map::Ring ring;
    // The label's box, for keeping it off the pins and points.
    QSizeF size = {kLabelOverlapX, kLabelOverlapY};
    // The label's shape among the screen shapes that place it; without one,
    // its ring alone tells where it may stand (its centre inside).
    std::optional<qsizetype> shape = std::nullopt;
};

// Whether a label may stand at the point: anywhere for a ring of fewer than
// 3 points, else inside it.
bool labelPointAllowed(const map::GeoPoint &point, const map::Ring &ring);

// The label points pushed apart on the camera's screen where two labels
// would overlap, inside their shapes, one per entry in entry order;
// unchanged without a camera.
QList<map::GeoPoint> spreadLabelPoints(const QList<LabelPlacement> &entries, const mapview::MapCamera &camera);

// Where the labels are drawn: spread apart, then, in entry order (the
// earlier the more important), each where no box of `obstacles` (the pins
// and points, in screen pixels) or label placed before it would meet its
// box; else moved to the nearest free spot beside what is there, no further
// than its own size and a card's. A label stands where its shape (of
// `shapes`) allows it (ScreenShapes::allowsMark), or, without one, with its
// centre inside its ring; it is left out (none) where no spot is free and
// allowed. The spread points without a camera.
QList<std::optional<map::GeoPoint>> placeLabels(const QList<LabelPlacement> &entries,
                                                const mapview::MapCamera &camera, const QList<QRectF> &obstacles,
                                                const map::ScreenShapes &shapes = {});

// Where a box of `size` centred at `centre` stands clear of the obstacles,
// at a spot that `allowed` takes and inside `range` where given: the centre
// itself, else the first clear spot straight above it, else the nearest
// free spot beside them, either no further than `reach` across and up and
// down; none when there is no such spot.
std::optional<QPointF> clearOfObstacles(const QPointF &centre, const QSizeF &size, const map::BoxIndex &obstacles,
                                        const QSizeF &reach,
                                        const std::function<bool(const QPointF &)> &allowed = {},
                                        const std::optional<QRectF> &range = std::nullopt);

// The modules and paddocks of the scene as drawn, on the camera's screen,
// for placing their marks (paddocks of a module are its family), and the
// index of each among them by the id of its label's marker (kModulePrefix
// or kPaddockPrefix and its id). Empty without a camera.
struct MarkShapes
{
    map::ScreenShapes shapes;
    QHash<QString, qsizetype> byMarker;
};

// The index of the lot whose card (drawn `offsets` from its position, by lot
// key) is nearest the point on the camera's screen, no further than
// kMergeRadius, leaving out the lot with `excludedKey`; the later lot wins a
// tie. None without a camera.
std::optional<qsizetype> findLotPinAt(const QList<map::HerdLot> &lots, const QHash<QString, QPointF> &offsets,
                                      const mapview::MapCamera &camera, const map::GeoPoint &point,
                                      const QString &excludedKey);

// The keys of the map page's layers, and of its shapes' markers.
inline const QString kPolygonsLayer = QStringLiteral("polygons");
inline const QString kLinesLayer = QStringLiteral("lines");
inline const QString kLabelsLayer = QStringLiteral("labels");
inline const QString kBadgesLayer = QStringLiteral("badges");
inline const QString kPointsLayer = QStringLiteral("points");
inline const QString kLotsLayer = QStringLiteral("lots");
inline const QString kLocksLayer = QStringLiteral("lotLocks");
inline const QString kModulePrefix = QStringLiteral("module:");
inline const QString kPaddockPrefix = QStringLiteral("paddock:");

// What the map page shows, as its layers read it.
struct MapScene
{
    const map::MapShapeIndex &shapes;
    const QList<Json> &features;
    const QList<db::CattleRow> &cattle;
    const QList<map::HerdLot> &lots;
    const map::MapDrawing &drawing;
    // The vertex the pointer holds while a shape is drawn or edited.
    std::optional<int> heldVertex;
    map::MapSelection selection;
    // The layers menu: modules, paddocks, lots, features, labels.
    bool showModules = true;
    bool showPaddocks = true;
    bool showLots = true;
    bool showFeatures = true;
    bool showLabels = true;
    map::LotLod lotLod = map::LotLod::compact;
    map::LabelZoom labelZoom;
    // Labels open the shape editors when tapped.
    bool editorsEnabled = true;
    // The key of the lot being dragged, empty without a drag.
    QString draggedLot;
    // Versions of the shapes and of the animals: the head counts of the
    // labels and badges are counted again only when one changes. None:
    // counted at every refresh.
    struct Versions
    {
        quint64 shapes = 0;
        quint64 cattle = 0;
        bool operator==(const Versions &) const = default;
    };
    std::optional<Versions> versions;
    // The keys of the lots whose cards are placed first, in this order (the
    // ones put down by hand, the last first): they stand where they were let
    // go, the others make room.
    QStringList placedFirst = QStringList();
};

MarkShapes markShapes(const MapScene &scene, const mapview::MapCamera &camera);

// The map page's layers over its map view (polygons, lines, labels, paddock
// badges, points or handles, lot pins, their locks), filled from a scene.
//
// The pins, labels and badges keep clear of each other in screen pixels, so
// their places hold at the zoom they were placed at: each of their layers
// draws them scaled with the map at any other zoom (see
// MarkerLayer::setPlacementZoom) until they are placed again.
class MapPageLayers
{
public:
    // Adds the layers to the view, in their painting order.
    explicit MapPageLayers(mapview::MapView *view);
    ~MapPageLayers();

    void refreshShapes(const MapScene &scene);
    void refreshLabels(const MapScene &scene);
    void refreshBadges(const MapScene &scene);
    void refreshPoints(const MapScene &scene);
    void refreshPins(const MapScene &scene);
    void refreshAll(const MapScene &scene);

    // Places the pins, labels and badges again for the view's camera of now
    // (refreshPins, refreshLabels and refreshBadges in turn give the same),
    // in steps: each continuePlacement works for about `budgetMs` (one
    // step at least) and the last one shows the new marks, all at once. The
    // marks placed before stay drawn meanwhile. The scene is copied; a
    // placement under way is dropped for the new one, and by any refresh of
    // the pins, labels or badges.
    void beginPlacement(const MapScene &scene);
    // True once the new marks are shown (or when no placement is under way).
    bool continuePlacement(double budgetMs);
    void cancelPlacement();
    bool isPlacing() const { return m_placement != nullptr; }
    // The stored shapes' label points are found again (after a load).
    void forgetLabelPoints() { m_labelPoints.clear(); }
    // How far each lot's card is drawn from its position, by lot key, as the
    // pins were last refreshed.
    const QHash<QString, QPointF> &cardOffsets() const { return m_cardOffsets; }

private:
    struct Placement;
    // Paints the next picture the placed marks need; false once none is left.
    bool prepareNextPicture(Placement &placing);

    mapview::MapView *m_view;
    mapview::PolygonLayer *m_polygons;
    mapview::PolylineLayer *m_lines;
    mapview::MarkerLayer *m_labels;
    mapview::MarkerLayer *m_badges;
    mapview::MarkerLayer *m_points;
    mapview::MarkerLayer *m_pins;
    mapview::MarkerLayer *m_locks;
    // The screen boxes that labels and badges keep clear of: the pins (their
    // cards drawn `offsets` from their positions) and points, and for badges
    // the labels too.
    static QList<QRectF> pinAndPointBoxes(const MapScene &scene, const mapview::MapCamera &camera,
                                          const QHash<QString, QPointF> &offsets);
    static QList<QRectF> labelBoxes(const QList<mapview::MapMarker> &labels, const mapview::MapCamera &camera);
    // The labels of the scene placed on the camera's screen, clear of
    // `obstacles`, in `marks` (its shapes there).
    QList<mapview::MapMarker> placedLabels(const MapScene &scene, const mapview::MapCamera &camera,
                                           const MarkShapes &marks, const QList<QRectF> &obstacles);
    // The zoom the marks are placed at on the view's camera, none without one.
    std::optional<double> placementZoom() const;

    // Where each stored shape's label stands, by marker id.
    QHash<QString, std::optional<map::GeoPoint>> m_labelPoints;
    // The head counts of the modules' labels and the paddocks' tallies, for
    // the scene's versions.
    struct HeadCounts
    {
        std::optional<MapScene::Versions> versions;
        QHash<QString, int> modules;
        QHash<QString, map::PaddockTally> paddocks;
    };
    const HeadCounts &headCounts(const MapScene &scene);
    HeadCounts m_headCounts;
    QHash<QString, QPointF> m_cardOffsets;
    std::unique_ptr<Placement> m_placement;
};

} // namespace bovira::mappage

Q_DECLARE_METATYPE(bovira::mappage::MapLabelData)
Q_DECLARE_METATYPE(bovira::mappage::PaddockBadgeData)
Q_DECLARE_METATYPE(bovira::mappage::LotPinData)
Q_DECLARE_METATYPE(bovira::mappage::LotLockData)
Q_DECLARE_METATYPE(bovira::mappage::MapHandleData)
