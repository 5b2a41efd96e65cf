#pragma once

#include "data/db/tables/cattle.h"
#include "data/db/tables/farms.h"
#include "data/db/tables/map_tables.h"
#include "data/map/google_tiles_service.h"
#include "data/map/map_page_model.h"
#include "data/map/map_repository.h"
#include "data/map/stocking.h"
#include "ui/map_edit_tools.h"
#include "ui/map_page_controls.h"
#include "ui/map_page_lots.h"
#include "util/json.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace bovira {

class ServiceContainer;
class SnackBar;

namespace mapview {
class MapCamera;
} // namespace mapview

namespace mappage {
class MapPageLayers;
struct MapScene;
} // namespace mappage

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
// service. Portuguese only.
//
// The page renders and forwards: the drawing and the shape editing belong
// to the editing tools (the drawing itself, the gestures, the writes and
// dialogs), the herd and what is done with its lots to the lot controller,
// the layers are filled from the page's scene (map_page_markers) and the
// widgets built by map_page_controls.
class MapPage : public QWidget, private MapEditHost, private MapLotHost
{
    Q_OBJECT
public:
    // The layers of the layers menu, in its order.
    enum class Layer { modules, paddocks, lots, features, labels };
    static constexpr int kLayerCount = kMapLayerCount;
    // The zoom buttons keep the zoom within these.
    static constexpr double kMinZoom = 3;
    static constexpr double kMaxButtonZoom = 20;
    // The map's margin from the page's sides, outside full screen.
    static constexpr int kMapMargin = 12;
    // The room left around the shapes a centring load frames.
    static constexpr int kFramePadding = 48;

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
    const QList<db::ModuleRow> &modules() const { return m_shapes.modules; }
    const QList<db::PaddockRow> &paddocks() const { return m_shapes.paddocks; }
    const QList<db::CattleRow> &cattle() const { return m_lots->cattle(); }
    const QList<Json> &features() const { return m_features; }
    std::optional<QString> farmFilterId() const { return m_farmFilterId; }
    // The last centre and zoom the page chose (the zoom also as the camera
    // last reported it).
    map::GeoPoint center() const { return m_center; }
    double zoom() const { return m_zoom; }
    map::MapBasemap basemap() const { return m_tiles.basemap; }
    std::optional<QString> tileUrl() const;
    QString attribution() const { return m_tiles.attribution; }
    int maxNativeZoom() const { return m_tiles.maxNativeZoom; }
    bool isGoogleAvailable() const { return m_tiles.googleAvailable; }
    // Why the map shows no imagery, while it shows none.
    std::optional<QString> imageryMissing() const { return map::imageryMissingText(m_imagery); }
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
    const QList<map::HerdLot> &lots() const { return m_lots->lots(); }
    std::optional<map::HerdLot> selectedLot() const { return m_lots->selectedLot(); }
    // The lot being dragged, while a drag runs.
    std::optional<map::HerdLot> draggedLot() const { return m_lots->draggedLot(); }
    map::LotLod lotLod() const { return m_lotLod; }
    map::LabelZoom labelZoom() const { return m_labelZoom; }
    // Lot moves and merges written or waiting to be.
    int pendingLotWrites() const { return m_lots->pendingWrites(); }
    // The pins, labels and badges are being placed again, in steps of about
    // `ms` of each turn of the event loop (kMarkPlacementStepMs).
    bool isPlacingMarks() const;
    void setMarkPlacementStep(double ms) { m_markPlacementStepMs = ms; }

    mapview::MapView *mapView() const { return m_ui.mapView; }
    LotSidePanel *lotPanel() const { return m_ui.lotPanel; }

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
    void connectControls();

    // what the editing tools see of the page
    QList<db::ModuleRow> mapModules() const override { return m_shapes.modules; }
    QList<db::PaddockRow> mapPaddocks() const override { return m_shapes.paddocks; }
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

    // what the lot controller sees of the page
    const map::MapShapeIndex &lotShapes() const override { return m_shapes; }
    bool lotsInteractive() const override { return tool() == map::MapTool::Navigate; }
    const QHash<QString, QPointF> &lotCardOffsets() const override;
    void lotsChanged(LotChange change) override;

    // start-up and loading
    QCoro::Task<> initBasemapThenLoad();
    void syncLodFromZoom(double zoom);
    // Places the pins, labels and badges again for the zoom shown: at once,
    // or in steps during a zoom by frames (the wheel, a pinch, an animation),
    // the placement before drawn scaled with the map until the new one is
    // whole. A placement in steps under way ends first, unless `restart`.
    void placeMarks(bool inSteps = false, bool restart = false);
    void continuePlacingMarks();
    void onCameraChanged(const mapview::MapCamera &camera);
    void onDatabaseChanged();
    void onImmersiveChanged();
    // Another farm or database: no selection, no drawing.
    void forgetSelection();
    void showSelection(const map::MapSelection &selection, const std::optional<QString> &parentModuleId);

    // the screen
    void render();
    void renderToolbar(const map::MapDrawing &drawing);
    void placeOverlays();
    // What the layers are filled from.
    mappage::MapScene scene() const;
    enum class Layers { shapes, labels, badges, points, pins, lots, all };
    void refresh(Layers which);
    void applyTileLayer();
    // A tile of the layer in force came, or could not be had.
    void onTileResult(const QString &layer, bool shown, int status);
    // The camera of a centring load: framed on the shapes when they do not
    // fit at the centring zoom around their centre. False while the map has
    // no size.
    bool frameOnShapes(const map::GeoExtent &extent);
    void applyOverlayMode();
    // The colours set in style sheets, from the theme in force.
    void restyle();
    SnackBar *snackBar();
    void onMarkerTapped(const QString &layer, const QString &markerId);
    // Opens the module or paddock dialog of the shape (none while saving or
    // without the right to edit).
    void openShapeEditor(const map::MapSelection &shape);
    void openSelectionEditor();

    ServiceContainer &m_services;
    Actions m_actions;
    MapPageWidgets m_ui;
    std::unique_ptr<mappage::MapPageLayers> m_layers;
    MapEditTools *m_tools = nullptr;
    MapLotController *m_lots = nullptr;
    SnackBar *m_ownSnackBar = nullptr;

    // state
    bool m_started = false;
    bool m_loading = true;
    bool m_refreshing = false;
    std::optional<QString> m_loadError;
    QList<db::FarmRow> m_farms;
    map::MapShapeIndex m_shapes;
    // Goes up whenever the shapes above are replaced.
    quint64 m_shapesVersion = 1;
    QList<Json> m_features;
    std::optional<QString> m_farmFilterId;
    map::GeoPoint m_center{map::kStartLatitude, map::kStartLongitude};
    double m_zoom = map::kStartZoom;
    // The zoom at which the labels and badges were last placed (or are being
    // placed).
    double m_placedZoom = map::kStartZoom;
    static constexpr double kReplaceZoomStep = 0.5;
    // Placing in steps: each turn of the event loop a step of about this
    // long, so that the frames go on meanwhile; and whether the zoom moved
    // on to where the marks are to be placed again once the placement under
    // way ends.
    static constexpr double kMarkPlacementStepMs = 6;
    QTimer *m_placementSteps = nullptr;
    double m_markPlacementStepMs = kMarkPlacementStepMs;
    bool m_placeAgain = false;
    map::MapTool m_shownTool = map::MapTool::Navigate;
    map::MapSelection m_selection;
    std::optional<QString> m_parentModuleId;
    std::array<bool, kLayerCount> m_layerShown{true, true, true, true, true};
    bool m_magnet = true;
    // The base map in force (its message aside).
    map::BasemapSetup m_tiles{map::MapBasemap::esri, QString(), 19, QStringLiteral("Esri / Earthstar"), false, {}};
    map::LotLod m_lotLod = map::LotLod::compact;
    map::LabelZoom m_labelZoom;
    bool m_fullscreen = false;
    bool m_drawingEnabled = true;
    bool m_editorsEnabled = true;
    bool m_cameraLaidOut = false;
    // How the tiles of the layer in force fare.
    map::ImageryState m_imagery;
    // The last centring load had nothing to centre on: without imagery the
    // page then goes to a zoom where a paddock can be drawn.
    bool m_openedEmpty = false;
    std::optional<map::GeoExtent> m_pendingFrame;
};

} // namespace bovira

Q_DECLARE_METATYPE(bovira::map::MapTool)
