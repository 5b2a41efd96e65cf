#pragma once

#include "data/db/tables/cattle.h"
#include "data/db/tables/farms.h"
#include "data/db/tables/map_tables.h"
#include "data/gmd/gmd_projection.h"
#include "data/map/google_tiles_service.h"
#include "data/map/map_page_model.h"
#include "data/map/map_repository.h"
#include "data/map/stocking.h"
#include "data/movement/lot_write_queue.h"
#include "ui/map_edit_tools.h"
#include "util/json.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QStackedLayout;
class QToolButton;

namespace bovira {

namespace db {
template <typename T>
class LiveQuery;
}

class ActionButton;
class LotSidePanel;
class MapPillButton;
class MapToggleChip;
class MapZoomControls;
class ServiceContainer;
class SnackBar;
class Spinner;
class StockingLine;

namespace mapview {
class MapView;
class MarkerLayer;
class PolygonLayer;
class PolylineLayer;
class MapCamera;
} // namespace mapview

// The farm map: the modules and paddocks of the farm (or of every farm)
// over the chosen base map, with their names and head counts, the free
// point and line features, and the herd as lot pins that can be tapped
// (the lot panel), locked, dragged into another paddock or onto another
// lot (a merge, after a question). The header carries the stocking line;
// the toolbar the add menu, the magnet, the layers, the farm filter and the
// base map; a button takes the map to full screen, which Esc leaves.
//
// The page reads through the services: the rows from the local database,
// the features through the map repository, the base maps through the tile
// service; lot moves and locks go through the movement repository. What it
// shows changes at once; the moves are written one after another, in the
// order the user made them. Portuguese only.
//
// The drawing and the shape editing belong to the editing tools (the
// drawing itself, the gestures, the writes and dialogs); the page shows
// their drawing (bars, sketch, handles, hint) and forwards its buttons and
// taps to them.
class MapPage : public QWidget, private MapEditHost
{
    Q_OBJECT
public:
    // The layers of the layers menu, in its order.
    enum class Layer { modules, paddocks, lots, features, labels };
    static constexpr int kLayerCount = 5;
    // The zoom buttons keep the zoom within these.
    static constexpr double kMinZoom = 3;
    static constexpr double kMaxButtonZoom = 20;
    // The map's margin from the page's sides, outside full screen.
    static constexpr int kMapMargin = 12;

    // What the page asks of the shell: the animal's form and its record, as
    // pages of their own over the map; each calls back when it closes.
    struct Actions
    {
        std::function<void(const db::CattleRow &animal, std::function<void(bool saved)> closed)> editCattle;
        std::function<void(const QString &cattleId, std::function<void()> closed)> openCattleRecord;
    };

    MapPage(ServiceContainer &services, Actions actions, QWidget *parent = nullptr);
    ~MapPage() override;

    // ---- what the page holds
    bool isLoading() const { return m_loading; }
    bool isRefreshing() const { return m_refreshing; }
    std::optional<QString> loadError() const { return m_loadError; }
    const QList<db::FarmRow> &farms() const { return m_farms; }
    const QList<db::ModuleRow> &modules() const { return m_modules; }
    const QList<db::PaddockRow> &paddocks() const { return m_paddocks; }
    const QList<db::CattleRow> &cattle() const { return m_cattle; }
    const QList<Json> &features() const { return m_features; }
    std::optional<QString> farmFilterId() const { return m_farmFilterId; }
    // The last centre and zoom the page chose (the zoom also as the camera
    // last reported it).
    map::GeoPoint center() const { return m_center; }
    double zoom() const { return m_zoom; }
    map::MapBasemap basemap() const { return m_basemap; }
    std::optional<QString> tileUrl() const { return m_tileUrl; }
    QString attribution() const { return m_attribution; }
    int maxNativeZoom() const { return m_maxNativeZoom; }
    bool isGoogleAvailable() const { return m_googleAvailable; }
    bool isLayerShown(Layer layer) const;
    bool isMagnetOn() const { return m_magnet; }
    bool isFullscreen() const { return m_fullscreen; }
    // The drawing, as the editing tools hold it.
    MapEditTools *editTools() const { return m_tools; }
    bool isSaving() const { return m_tools->isBusy(); }
    map::MapTool tool() const { return m_tools->drawing().tool(); }
    const QList<map::GeoPoint> &drawPoints() const { return m_tools->drawing().sketch(); }
    bool isEditingShape() const { return m_tools->drawing().isEditing(); }
    const QList<map::GeoPoint> &editPoints() const { return m_tools->drawing().editPoints(); }
    map::MapSelection selection() const { return m_selection; }
    std::optional<QString> parentModuleId() const override { return m_parentModuleId; }
    const QList<map::HerdLot> &lots() const { return m_lots; }
    std::optional<map::HerdLot> selectedLot() const { return m_selectedLot; }
    // The lot being dragged, while a drag runs.
    std::optional<map::HerdLot> draggedLot() const { return m_draggedLot; }
    map::LotLod lotLod() const { return m_lotLod; }
    map::LabelZoom labelZoom() const { return m_labelZoom; }
    // Lot moves and merges written or waiting to be.
    int pendingLotWrites() const;

    mapview::MapView *mapView() const { return m_mapView; }
    LotSidePanel *lotPanel() const { return m_lotPanel; }

    // ---- what the page derives
    // A drawing or shape edit owns the pointer (see MapDrawing).
    bool shapeOverlayActive() const { return m_tools->shapeOverlayActive(); }
    std::optional<QString> selectionTitle() const;
    std::optional<QString> stockingPanelText() const;
    // The role rule of the shape editors (a hint; the server decides).
    bool canWriteGeometry(const QString &farmId) const override;

    // ---- what the page does
    // Reads the farms, modules, paddocks, animals and features (of the
    // filtered farm, or of all); with `centerMap` moves the camera to them.
    QCoro::Task<> load(bool centerMap = false);
    QCoro::Task<> changeBasemap(map::MapBasemap basemap);
    // None (or an empty id) shows every farm.
    QCoro::Task<> setFarmFilter(std::optional<QString> farmId);
    void setLayerShown(Layer layer, bool shown);
    void setMagnet(bool on);
    void setMapFullscreen(bool fullscreen);
    void zoomBy(double step);
    // A tap of the navigate tool: the topmost paddock, else module, under
    // the point, or no selection.
    void hitSelect(const map::GeoPoint &point);
    // No selection, and no shape edit.
    void clearSelection();
    void focusPaddock(const db::PaddockRow &paddock);
    void focusModule(const db::ModuleRow &module);
    // "Mover animais" of the selected paddock.
    QCoro::Task<> moveFromPaddock(db::PaddockRow paddock);
    void openLotPanel(const map::HerdLot &lot);
    void closeLotPanel();
    QCoro::Task<> toggleLotLock(map::HerdLot lot);
    // The animal form, and the animal's record (through the actions); the
    // map reads its rows again after a save, and after the record closes.
    void openCattleEdit(const QString &cattleId);
    void openCattleSheet(const QString &cattleId);
    // The farm a new map object goes to: `preferred`, else the filtered
    // farm, else the only farm, else the one chosen in a dialog (none when
    // it is dismissed, or with a message when there is no farm).
    QCoro::Task<std::optional<QString>> farmIdForWrite(std::optional<QString> preferred = std::nullopt) override;

    // ---- the drawing tools and shape editors
    // The add menu's drawing entries, and the labels' editors (on).
    void setDrawingToolsEnabled(bool enabled);
    bool drawingToolsEnabled() const { return m_drawingEnabled; }
    void setShapeEditorsEnabled(bool enabled);
    bool shapeEditorsEnabled() const { return m_editorsEnabled; }
    // Sets the tool, clears the drawing and any shape edit; the paddock tool
    // takes the selected module as parent, or asks for one.
    void setTool(map::MapTool tool);
    void setParentModule(const std::optional<QString> &moduleId);
    // Runs one server-first map write with the page busy: gives the
    // repository's answer; a refusal (403) or any other failure shows its
    // message, leaves the page's rows as they were and gives none.
    using MapWrite = std::function<QCoro::Task<map::MapWriteResult>(std::shared_ptr<map::MapRepository>)>;
    QCoro::Task<std::optional<map::MapWriteResult>> runMapWrite(MapWrite write);
    // Shows a message in the page's snack bar.
    void showMessage(const QString &text);
    // A feature just created, shown at once without a reload.
    void appendFeature(const Json &feature);

Q_SIGNALS:
    // A load ended, with its rows or with its error.
    void loadFinished();
    // A change of base map ended, applied or not.
    void basemapChangeFinished();
    // A lot move or merge was written (or failed); a lock likewise.
    void lotWriteFinished(bool written);
    void lockWriteFinished(bool written);
    void selectionChanged();
    void fullscreenChanged(bool fullscreen);
    void toolChanged(bovira::map::MapTool tool);

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // building
    QWidget *buildWorkView();
    QWidget *buildHeader();
    QWidget *buildToolbar();
    QWidget *buildDrawingBar();
    QWidget *buildShapeEditBar();
    QWidget *buildSelectionCard();
    QWidget *buildMapArea();
    void buildLayers();
    QMenu *makeMenu(MapPillButton *button);

    // what the editing tools see of the page
    QList<db::ModuleRow> mapModules() const override { return m_modules; }
    QList<db::PaddockRow> mapPaddocks() const override { return m_paddocks; }
    QList<Json> mapFeatures() const override { return m_features; }
    void appendMapFeature(const Json &feature) override { appendFeature(feature); }
    MapSelection mapSelection() const override { return m_selection; }
    void setMapSelection(const MapSelection &selection) override;
    void setParentModuleId(const std::optional<QString> &moduleId) override { setParentModule(moduleId); }
    bool magnetOn() const override { return m_magnet; }
    map::SnapLayers shownLayers() const override;
    void selectAt(const GeoPoint &point) override { hitSelect(point); }
    void showMapMessage(const QString &text) override { showMessage(text); }
    void reloadMap() override { load(false); }
    void onDrawingChanged();

    // start-up and loading
    QCoro::Task<> initBasemapThenLoad();
    void rebuildGeoCachesAndLots();
    void rebuildLots();
    void syncLodFromZoom(double zoom);
    void onCameraChanged(const mapview::MapCamera &camera);
    void onDatabaseChanged();
    void onImmersiveChanged();

    // the screen
    void render();
    void renderMenus();
    void placeOverlays();
    void refreshShapes();
    void refreshLabels();
    void refreshBadges();
    void refreshPins();
    void refreshPoints();
    void refreshAll();
    void applyTileLayer();
    void applyOverlayMode();
    // The colours set in style sheets, from the theme in force.
    void restyle();
    SnackBar *snackBar();

    // taps and lots
    void onMarkerTapped(const QString &layer, const QString &markerId);
    void onMarkerDragStarted(const QString &layer, const QString &markerId);
    void onMarkerDropped(const QString &layer, const QString &markerId, const QPointF &position,
                         const map::GeoPoint &point);
    void onMarkerDragCancelled(const QString &layer, const QString &markerId);
    std::optional<map::HerdLot> lotByKey(const QString &key) const;
    void finishLotDrag(const map::HerdLot &lot, const map::GeoPoint &drop);
    void moveLotInto(const map::HerdLot &lot, const db::PaddockRow &paddock, const map::GeoPoint &drop);
    QCoro::Task<> confirmAndMergeLots(map::HerdLot source, map::HerdLot target);
    void appendLotWrite(LotWrite write, int change);
    static QCoro::Task<> afterLotWrite(QPointer<MapPage> page, LotWrite write, LotWriteOutcome outcome, int change);
    // The herd: its live query (made again by each load), and the page's
    // own changes shown over it until their writes end.
    using HerdEdit = std::function<QList<db::CattleRow>(const QList<db::CattleRow> &)>;
    void watchHerd();
    void setHerd(const QList<db::CattleRow> &rows, bool rebuild);
    int beginHerdChange(HerdEdit apply);
    void endHerdChange(int id, bool written);
    void announceLandedWrites();
    QCoro::Task<> loadLotGain(map::HerdLot lot, int run);

    ServiceContainer &m_services;
    Actions m_actions;

    // widgets
    QStackedLayout *m_modes = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_failureView = nullptr;
    QLabel *m_failureText = nullptr;
    QWidget *m_workView = nullptr;
    QWidget *m_header = nullptr;
    QLabel *m_title = nullptr;
    StockingLine *m_stockingLine = nullptr;
    ActionButton *m_refreshButton = nullptr;
    QWidget *m_toolbar = nullptr;
    MapPillButton *m_addButton = nullptr;
    MapToggleChip *m_magnetChip = nullptr;
    MapPillButton *m_moduleButton = nullptr;
    QToolButton *m_fullscreenButton = nullptr;
    MapPillButton *m_layersButton = nullptr;
    MapPillButton *m_farmButton = nullptr;
    MapPillButton *m_basemapButton = nullptr;
    QWidget *m_drawingBar = nullptr;
    QLabel *m_drawingCount = nullptr;
    ActionButton *m_finishDrawingButton = nullptr;
    QWidget *m_shapeEditBar = nullptr;
    QLabel *m_shapeEditCount = nullptr;
    ActionButton *m_saveShapeButton = nullptr;
    QWidget *m_selectionCard = nullptr;
    QLabel *m_selectionIcon = nullptr;
    QLabel *m_selectionText = nullptr;
    QToolButton *m_moveAnimalsButton = nullptr;
    QWidget *m_mapArea = nullptr;
    mapview::MapView *m_mapView = nullptr;
    QLabel *m_hintBubble = nullptr;
    QToolButton *m_exitFullscreenButton = nullptr;
    MapZoomControls *m_zoomControls = nullptr;
    LotSidePanel *m_lotPanel = nullptr;
    QFrame *m_busyCard = nullptr;
    SnackBar *m_ownSnackBar = nullptr;

    // layers of the map view (owned by it)
    mapview::PolygonLayer *m_polygonLayer = nullptr;
    mapview::PolylineLayer *m_lineLayer = nullptr;
    mapview::MarkerLayer *m_labelLayer = nullptr;
    mapview::MarkerLayer *m_badgeLayer = nullptr;
    mapview::MarkerLayer *m_pointLayer = nullptr;
    mapview::MarkerLayer *m_pinLayer = nullptr;
    mapview::MarkerLayer *m_lockLayer = nullptr;

    // state
    bool m_started = false;
    bool m_loading = true;
    bool m_refreshing = false;
    std::optional<QString> m_loadError;
    QList<db::FarmRow> m_farms;
    QList<db::ModuleRow> m_modules;
    QList<db::PaddockRow> m_paddocks;
    QList<db::CattleRow> m_cattle;
    QList<Json> m_features;
    std::optional<QString> m_farmFilterId;
    map::GeoPoint m_center{map::kStartLatitude, map::kStartLongitude};
    double m_zoom = map::kStartZoom;
    MapEditTools *m_tools = nullptr;
    map::MapTool m_shownTool = map::MapTool::Navigate;
    map::MapSelection m_selection;
    std::optional<QString> m_parentModuleId;
    bool m_layers[kLayerCount] = {true, true, true, true, true};
    bool m_magnet = true;
    map::MapBasemap m_basemap = map::MapBasemap::esri;
    std::optional<QString> m_tileUrl;
    QString m_attribution = QStringLiteral("Esri / Earthstar");
    int m_maxNativeZoom = 19;
    bool m_googleAvailable = false;
    QList<map::HerdLot> m_lots;
    std::optional<map::HerdLot> m_selectedLot;
    std::optional<map::HerdLot> m_draggedLot;
    QHash<QString, map::GeoPoint> m_paddockCentroids;
    QHash<QString, map::Ring> m_paddockRings;
    QHash<QString, map::Ring> m_moduleRings;
    // Where each stored shape's label stands, by layer key.
    QHash<QString, std::optional<map::GeoPoint>> m_labelPoints;
    map::LotLod m_lotLod = map::LotLod::compact;
    map::LabelZoom m_labelZoom;
    bool m_fullscreen = false;
    bool m_drawingEnabled = true;
    bool m_editorsEnabled = true;
    bool m_cameraLaidOut = false;
    int m_gainRun = 0;
    LotWriteQueue m_lotWrites;
    db::LiveQuery<QList<db::CattleRow>> *m_herd = nullptr;
    struct HerdChange
    {
        int id = 0;
        HerdEdit apply;
    };
    QList<HerdChange> m_herdChanges;
    int m_lastHerdChange = 0;
    // Moves written whose rows the query has not given yet.
    int m_landedWrites = 0;
};

} // namespace bovira

Q_DECLARE_METATYPE(bovira::map::MapTool)
