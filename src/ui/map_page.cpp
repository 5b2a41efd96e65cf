/*
 * Runs the map screen: reads farms, modules, paddocks, features and herd into the page's members
 * and shows them in two ways. render brings the widgets around the map in line with the state,
 * while refresh hands a fresh scene to the layers drawn on it, so many changes call both. The
 * first show sets up the basemap and then loads; a new farm filter or database forgets the
 * selection and loads anew. Drawing and lots belong to two helper objects, which report back by
 * signals and calls into the page. Coroutines check a QPointer to the page after a wait before
 * they touch it again.
 */
#include "ui/map_page.h"

#include "config/bovira_theme.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/map/map_shapes.h"
#include "data/map/snapping.h"
#include "data/movement/movement_repository.h"
#include "data/platform/layout_breakpoints.h"
#include "providers/service_container.h"
#include "ui/lot_side_panel.h"
#include "ui/map_page_markers.h"
#include "ui/map_tile_cache.h"
#include "ui/move_cattle_sheet.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/map/map_view.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/snack_bar.h"
#include "util/errors.h"

#include <QAction>
#include <QBoxLayout>
#include <QDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace bovira {

namespace {

using map::GeoPoint;

} // namespace

// ---------------------------------------------------------------- building

MapPage::MapPage(ServiceContainer &services, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("mapPage"));
    // Keyboard focus is needed for keyPressEvent, which leaves full screen on Esc.
    setFocusPolicy(Qt::StrongFocus);
    buildMapPageWidgets(m_ui, this, kMapMargin);
    // The controls floating over the map area are positioned by hand, so eventFilter watches its
    // resizes and places them again.
    m_ui.mapArea->installEventFilter(this);
    m_ui.mapView->setBackgroundColor(BoviraTheme::kMapBackground);
    m_ui.mapView->setZoomRange(kMinZoom, m_tiles.maxNativeZoom);
    m_ui.mapView->moveTo(m_center, m_zoom);
    // A cache that cannot be made is only logged: the page is still built, with no tile cache set
    // on the view.
    try {
        m_ui.mapView->setTileCache(std::make_shared<DiskTileCache>(m_services.tileCache(),
                                                                   m_services.googleTilesService()->hosts().google));
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("map/tile-cache: ") + errorText(error);
    }
    m_layers = std::make_unique<mappage::MapPageLayers>(m_ui.mapView);
    // With an interval of zero the timer fires whenever the event loop has nothing else waiting,
    // so a long placement of marks is cut into slices with input and painting in between.
    m_placementSteps = new QTimer(this);
    m_placementSteps->setInterval(0);
    connect(m_placementSteps, &QTimer::timeout, this, &MapPage::continuePlacingMarks);
    restyle();
    // The drawing and the shape editors; the herd and its lots.
    ServiceContainer *container = &m_services;
    // Both helpers must exist before connectControls, which connects to their signals. render
    // returns at once while m_lots is null, so an event that reaches it during the building does
    // no harm.
    m_tools = new MapEditTools(
        *this, [container] { return container->mapRepository(); }, m_ui.mapView, this);
    m_lots = new MapLotController(m_services, *this, this, m_ui.mapView, m_ui.lotPanel);
    connectControls();
    render();
}

MapPage::~MapPage()
{
    // The shell shows its own frame again.
    if (m_fullscreen)
        m_services.mapImmersive().set(false);
}

void MapPage::connectControls()
{
    // Retry sits on the failure view, where no shapes are on screen, so it centres the map on what
    // it finds. Refresh leaves the camera where the user put it.
    connect(m_ui.retryButton, &QPushButton::clicked, this, [this] { load(true); });
    connect(m_ui.refreshButton, &QPushButton::clicked, this, [this] { load(false); });
    // The entries carry their tool as a number in the action's data. Separators stand for no tool
    // and are left out.
    for (QAction *action : m_ui.addButton->menu()->actions()) {
        if (!action->isSeparator())
            connect(action, &QAction::triggered, this,
                    [this, tool = map::MapTool(action->data().toInt())] { setTool(tool); });
    }
    for (QAction *action : m_ui.layersButton->menu()->actions()) {
        connect(action, &QAction::triggered, this, [this, layer = action->data().toInt()] {
            setLayerShown(Layer(layer), !m_layerShown.at(std::size_t(layer)));
        });
    }
    connect(m_ui.magnetChip, &QToolButton::clicked, this, [this] { setMagnet(!m_magnet); });
    connect(m_ui.fullscreenButton, &QToolButton::clicked, this, [this] { setMapFullscreen(true); });
    connect(m_ui.exitFullscreenButton, &QToolButton::clicked, this, [this] { setMapFullscreen(false); });
    connect(m_ui.undoVertexButton, &QPushButton::clicked, m_tools, &MapEditTools::undoVertex);
    connect(m_ui.cancelDrawingButton, &QPushButton::clicked, m_tools, &MapEditTools::cancelDraw);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs to its end
    // without anyone holding it.
    connect(m_ui.finishDrawingButton, &QPushButton::clicked, this, [this] { m_tools->finishPolygonOrLine(); });
    connect(m_ui.cancelShapeEditButton, &QPushButton::clicked, m_tools, &MapEditTools::cancelEditShape);
    connect(m_ui.saveShapeButton, &QPushButton::clicked, this, [this] { m_tools->saveEditShape(); });
    // The row is looked up at the click, since the selection keeps just an id. moveFromPaddock
    // takes it by value, because a reload may replace m_shapes while it waits for a dialog.
    connect(m_ui.moveAnimalsButton, &QToolButton::clicked, this, [this] {
        for (const db::PaddockRow &paddock : std::as_const(m_shapes.paddocks)) {
            if (m_selection.isPaddock() && paddock.id == m_selection.id) {
                moveFromPaddock(paddock);
                return;
            }
        }
    });
    connect(m_ui.editSelectionButton, &QToolButton::clicked, this, &MapPage::openSelectionEditor);
    connect(m_ui.zoomControls->zoomIn(), &QToolButton::clicked, this, [this] { zoomBy(1); });
    connect(m_ui.zoomControls->zoomOut(), &QToolButton::clicked, this, [this] { zoomBy(-1); });
    connect(m_ui.lotPanel, &LotSidePanel::editRequested, this, &MapPage::openCattleEdit);
    connect(m_ui.lotPanel, &LotSidePanel::sheetRequested, this, &MapPage::openCattleSheet);
    connect(m_ui.mapView, &mapview::MapView::cameraChanged, this, &MapPage::onCameraChanged);
    connect(m_ui.mapView->tileLoader(), &mapview::BoviraNetworkTileProvider::tileReady, this,
            [this](const QString &layer, const mapview::TileId &) { onTileResult(layer, true, 0); });
    connect(m_ui.mapView->tileLoader(), &mapview::BoviraNetworkTileProvider::tileFailed, this,
            [this](const QString &layer, const mapview::TileId &, int status) { onTileResult(layer, false, status); });
    // While the zoom moves, marks may lag by less than a half step; here they are placed for the
    // final zoom. The restart flag drops a placement still under way for an earlier zoom.
    connect(m_ui.mapView, &mapview::MapView::zoomSettled, this, [this] {
        if (m_zoom != m_placedZoom)
            placeMarks(m_ui.mapView->isZoomByFrames(), true);
    });
    connect(m_ui.mapView, &mapview::MapView::tapped, this,
            [this](const QPointF &, const GeoPoint &point) { m_tools->onMapTap(point); });
    connect(m_ui.mapView, &mapview::MapView::markerTapped, this, &MapPage::onMarkerTapped);
    // A long press on a module or paddock selects it and opens its editor.
    connect(m_ui.mapView, &mapview::MapView::longPressed, this, [this](const QPointF &, const GeoPoint &point) {
        if (shapeOverlayActive() || tool() != map::MapTool::Navigate)
            return;
        // hitSelect sets m_selection before it returns, so the editor opens for the shape just
        // hit. On empty ground the selection is cleared and openShapeEditor does nothing.
        hitSelect(point);
        openSelectionEditor();
    });
    connect(m_tools, &MapEditTools::stateChanged, this, &MapPage::onDrawingChanged);
    // Dragging a vertex repeats this often, so just the outlines and the vertex points are drawn
    // again. Pins, labels and badges wait for the next stateChanged, which refreshes everything.
    connect(m_tools, &MapEditTools::pointsMoved, this, [this] {
        refresh(Layers::shapes);
        refresh(Layers::points);
    });
    connect(m_lots, &MapLotController::writeFinished, this, &MapPage::lotWriteFinished);
    connect(m_lots, &MapLotController::lockFinished, this, &MapPage::lockWriteFinished);
    connect(&m_services, &ServiceContainer::databaseChanged, this, &MapPage::onDatabaseChanged);
    connect(&m_services.mapImmersive(), &StateCellBase::changed, this, &MapPage::onImmersiveChanged);
}

// ---------------------------------------------------------------- start-up and loading

void MapPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Showing the page again does not load again. onDatabaseChanged clears m_started, so the next
    // show after a change of database does.
    if (!m_started) {
        m_started = true;
        initBasemapThenLoad();
    }
}

// The basemap goes first because load picks the zoom of an empty map by whether imagery is
// missing. A basemap that fails is told in a message and does not keep the shapes from loading.
QCoro::Task<> MapPage::initBasemapThenLoad()
{
    QPointer<MapPage> self(this);
    const std::shared_ptr<map::GoogleTilesService> tiles = m_services.googleTilesService();
    std::optional<map::BasemapSetup> setup;
    std::optional<QString> failure;
    try {
        setup = co_await tiles->setupBasemap(m_tiles.basemap);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (setup) {
        m_tiles = *setup;
        if (setup->message)
            showMessage(*setup->message);
        applyTileLayer();
    } else if (failure) {
        showMessage(QStringLiteral("Basemap: ") + *failure);
    }
    render();
    co_await load(true);
}

// Reads the data again and, with centerMap, also chooses the camera. The rows are gathered in
// locals first and moved into the members after the last read, so a read that throws leaves the
// previous shapes as they were.
QCoro::Task<> MapPage::load(bool centerMap)
{
    QPointer<MapPage> self(this);
    // While m_loading is set the loading view covers the page. Otherwise this is a refresh: the
    // map stays on screen and the busy card shows above it.
    if (!m_loading)
        m_refreshing = true;
    m_loadError.reset();
    render();

    std::optional<QString> failure;
    try {
        const std::shared_ptr<db::AppDatabase> database = m_services.database();
        const std::shared_ptr<map::MapRepository> repository = m_services.mapRepository();
        const std::optional<QString> filter =
            m_farmFilterId && !m_farmFilterId->isEmpty() ? m_farmFilterId : std::nullopt;
        // Farms are read without the filter, since the farm menu and the choice of a farm for a
        // new object need the others too.
        QList<db::FarmRow> farms = database->listFarms();
        QList<db::PaddockRow> paddocks = filter ? database->listPaddocks(*filter) : database->listAllPaddocks();
        QList<db::ModuleRow> modules = filter ? database->listModules(*filter) : database->listAllModules();
        // The page may be destroyed during this wait, hence the check of self before the first use
        // of a member. The filter was copied above, so a change of m_farmFilterId meanwhile does
        // not mix two farms in one load.
        QList<Json> features = co_await repository->listFeaturesOnline(filter);
        if (!self)
            co_return;
        // The herd comes through its live query, read again here.
        m_lots->watch(filter);
        // An animal counts towards the centre and the extent only with both coordinates; one alone
        // gives no point.
        QList<db::CattleRow> placed;
        for (const db::CattleRow &animal : m_lots->cattle()) {
            if (animal.mapLat && animal.mapLng)
                placed.append(animal);
        }
        // Worked out before the lists are moved into m_shapes below, after which they can no
        // longer be read.
        const std::optional<GeoPoint> centre = map::centringPoint(paddocks, modules, placed);

        m_farms = std::move(farms);
        m_shapes = map::indexShapes(std::move(modules), std::move(paddocks));
        const std::optional<map::GeoExtent> extent = map::extentOf(m_shapes, placed);
        // The number travels with each scene as the version of the shapes. It has to rise when
        // m_shapes is replaced, here and in onDatabaseChanged.
        ++m_shapesVersion;
        m_features = std::move(features);
        if (centerMap) {
            if (centre)
                m_center = *centre;
            // Without imagery, an empty map at country scale would take a
            // paddock drawn on it for one the size of a state.
            m_zoom = centre ? map::kCentredZoom : imageryMissing() ? map::kDrawingZoom : map::kEmptyZoom;
            // Remembered for onTileResult: imagery may turn out to be missing only once tiles
            // fail, and a map that opened empty is then moved to the drawing zoom.
            m_openedEmpty = !centre;
            // Framed once the map has a size: it has none until first shown.
            m_pendingFrame.reset();
            // frameOnShapes fails only while the view has no size. The extent is then kept, and
            // onCameraChanged frames it when the first size arrives.
            if (centre && extent && !frameOnShapes(*extent))
                m_pendingFrame = extent;
        }
        m_loading = false;
        m_refreshing = false;
        // The camera first: the labels are spread on its screen. The level
        // of detail is set with it, so that the layers are built once, below.
        if (centerMap) {
            m_lotLod = map::lotLodForZoom(m_zoom);
            m_labelZoom = map::labelZoomFor(m_zoom);
            m_ui.mapView->moveTo(m_center, m_zoom);
            // The zoom is read back from the camera, as the view may have held the requested one
            // within the range of the tiles.
            syncLodFromZoom(m_ui.mapView->camera().zoom());
        }
        m_layers->forgetLabelPoints();
        m_lots->rebuild();
        // A reload gives the stored outline under edit back.
        m_tools->shapesReloaded();
        refresh(Layers::shapes);
        refresh(Layers::points);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    // With no shapes loaded, m_loadError makes render show the failure view with its text. With
    // shapes the error is kept but render passes over it, so the message is the only sign of it.
    if (failure) {
        m_loadError = failure;
        m_loading = false;
        m_refreshing = false;
        // With shapes on screen they stay, and the failure is told.
        if (!m_shapes.modules.isEmpty() || !m_shapes.paddocks.isEmpty())
            showMessage(QStringLiteral("Falha ao atualizar o mapa: ") + *failure);
    }
    render();
    Q_EMIT loadFinished();
}

// Called on camera changes, pans included, so it compares before it does any placing. With marks
// placed at zoom 14.0, a zoom to 14.3 in the same level of detail leaves them alone; 14.5 places
// them again, and the next half step counts from there.
void MapPage::syncLodFromZoom(double zoom)
{
    // Set before placeMarks, which records m_zoom as the zoom of the placement.
    m_zoom = zoom;
    const map::LotLod lod = map::lotLodForZoom(zoom);
    const bool pinsChanged = lod != m_lotLod;
    m_lotLod = lod;
    const map::LabelZoom labels = map::labelZoomFor(zoom);
    const bool labelsChanged = !(labels == m_labelZoom);
    m_labelZoom = labels;
    // Pins, labels and badges keep clear of each other in screen pixels, so
    // they are placed again when the pins or labels change, after each half
    // step of zoom while it moves and where it settles, never while the map
    // only pans.
    if (pinsChanged || labelsChanged || std::abs(zoom - m_placedZoom) >= kReplaceZoomStep)
        placeMarks(m_ui.mapView->isZoomByFrames());
}

// Places pins, labels and badges, either whole in this call or in slices driven by the timer. The
// start of a placement stores its zoom in m_placedZoom, from which syncLodFromZoom measures the
// next half step.
void MapPage::placeMarks(bool inSteps, bool restart)
{
    if (!inSteps) {
        // The placement in slices is ended before the refresh, because refresh would otherwise see
        // one under way and start another instead of drawing the marks at once.
        m_placementSteps->stop();
        m_layers->cancelPlacement();
        m_placeAgain = false;
        m_placedZoom = m_zoom;
        refresh(Layers::lots);
        return;
    }
    // A zoom by frames goes on: the placement under way ends first (else
    // none would end before the zoom settles), then the next one starts.
    if (m_layers->isPlacing() && !restart) {
        // A flag is enough, however many requests come in: the follow-up takes the scene and zoom
        // of the moment it starts, not those of the request.
        m_placeAgain = true;
        return;
    }
    m_placeAgain = false;
    m_placedZoom = m_zoom;
    m_layers->beginPlacement(scene());
    m_placementSteps->start();
}

void MapPage::continuePlacingMarks()
{
    // Works for about the given number of milliseconds and returns false while marks remain, which
    // leaves the timer running for the next slice.
    if (!m_layers->continuePlacement(m_markPlacementStepMs))
        return;
    // The timer stops before placeMarks, which starts it again for the next placement; the other
    // way round, that one would never go on. A zoom that has come back to the placed value needs
    // no further round.
    m_placementSteps->stop();
    if (m_placeAgain && m_zoom != m_placedZoom)
        placeMarks(true);
    m_placeAgain = false;
}

bool MapPage::isPlacingMarks() const
{
    return m_layers->isPlacing();
}

void MapPage::onCameraChanged(const mapview::MapCamera &camera)
{
    syncLodFromZoom(camera.zoom());
    // Pins, labels and badges are placed on the screen: once there is one.
    if (!m_cameraLaidOut && camera.hasViewport()) {
        // Done once, at the first camera with a size. Later resizes do not come back here, so the
        // framing cannot pull the map away from where the user moved it.
        m_cameraLaidOut = true;
        // The centring load's framing, left for when the map had a size:
        // moved to once this change has reached everyone.
        if (const std::optional<map::GeoExtent> extent = std::exchange(m_pendingFrame, std::nullopt)) {
            const double zoomBefore = m_zoom;
            const GeoPoint centreBefore = m_center;
            // frameOnShapes also returns true when the shapes already fit, and then leaves zoom
            // and centre alone. Comparing with the earlier values avoids a move to the same place.
            if (frameOnShapes(*extent) && (m_zoom != zoomBefore || !(m_center == centreBefore))) {
                // The target is captured by value, since another camera change may overwrite
                // m_zoom before the queued call runs. The page as context object drops the call if
                // the page is destroyed first.
                QMetaObject::invokeMethod(
                    this, [this, centre = m_center, zoom = m_zoom] { m_ui.mapView->moveTo(centre, zoom); },
                    Qt::QueuedConnection);
            }
        }
        placeMarks();
    }
}

void MapPage::onDatabaseChanged()
{
    // What was read belongs to the database that closed.
    m_lots->stop(true);
    m_farms.clear();
    m_shapes = {};
    ++m_shapesVersion;
    m_features.clear();
    forgetSelection();
    // The full loading view, not a refresh: nothing read so far may stay on screen.
    m_loading = true;
    m_loadError.reset();
    m_layers->forgetLabelPoints();
    m_lots->rebuild();
    refresh(Layers::all);
    m_started = false;
    // Signed out: nothing to read, and no request to send without a
    // session; the page starts again when shown with a database.
    if (isVisible() && db::LocalDatabase::isOpen()) {
        // A page already visible gets no further showEvent to start it, so the load starts here,
        // with m_started set to keep a later show from loading twice.
        m_started = true;
        initBasemapThenLoad();
    }
}

// Sends no selectionChanged of its own; setFarmFilter emits it. The selection is emptied before
// the tools are reset, because a stateChanged from them renders the page at once.
void MapPage::forgetSelection()
{
    m_selection = {};
    m_parentModuleId.reset();
    m_tools->reset();
}

void MapPage::onImmersiveChanged()
{
    // The shell left full screen (another page was chosen).
    if (!m_services.mapImmersive().value() && m_fullscreen)
        setMapFullscreen(false);
}

// ---------------------------------------------------------------- derived

bool MapPage::isLayerShown(Layer layer) const
{
    return m_layerShown[int(layer)];
}

map::SnapLayers MapPage::shownLayers() const
{
    return {isLayerShown(Layer::modules), isLayerShown(Layer::paddocks), isLayerShown(Layer::features)};
}

std::optional<QString> MapPage::selectionTitle() const
{
    return map::selectionTitle(m_selection, m_shapes.modules, m_shapes.paddocks);
}

std::optional<QString> MapPage::stockingPanelText() const
{
    return map::stockingPanelText(m_selection, m_shapes.modules, m_shapes.paddocks, m_lots->cattle());
}

bool MapPage::canWriteGeometry(const QString &farmId) const
{
    return map::canWriteGeometry(m_farms, farmId);
}

std::optional<QString> MapPage::tileUrl() const
{
    return m_tiles.urlTemplate.isEmpty() ? std::nullopt : std::optional<QString>(m_tiles.urlTemplate);
}

// ---------------------------------------------------------------- the screen

void MapPage::restyle()
{
    // A style or palette event can come before buildMapPageWidgets has filled m_ui, hence the
    // test.
    if (m_ui.hintBubble)
        restyleMapWidgets(m_ui, this);
}

void MapPage::renderToolbar(const map::MapDrawing &drawing)
{
    const MapMenuState state{drawing.tool(), m_drawingEnabled, m_magnet, m_parentModuleId, m_layerShown, m_farms,
                             m_farmFilterId, m_tiles.basemap, m_tiles.googleAvailable, m_shapes.modules};
    QPointer<MapPage> self(this);
    renderMapToolbar(m_ui, state,
                     {[self](std::optional<QString> farmId) { self->setFarmFilter(std::move(farmId)); },
                      [self](map::MapBasemap basemap) { self->changeBasemap(basemap); },
                      [self](QString moduleId) { self->setParentModule(moduleId); }});
}

void MapPage::placeOverlays()
{
    if (m_ui.mapArea)
        placeMapOverlays(m_ui, m_fullscreen ? 0 : kMapMargin);
}

void MapPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Whether the header is compact depends on the window's width, so a resize can change which
    // controls show.
    render();
}

bool MapPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_ui.mapArea && event->type() == QEvent::Resize)
        placeOverlays();
    return QWidget::eventFilter(watched, event);
}

void MapPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A change of theme.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

void MapPage::keyPressEvent(QKeyEvent *event)
{
    // Outside full screen Esc goes to the base class, so that a parent widget can still make use
    // of it.
    if (event->key() == Qt::Key_Escape && m_fullscreen) {
        setMapFullscreen(false);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Derives the widgets from the members and may be called after any change. It does not draw the
// layers, save through applyOverlayMode when the shape overlay goes on or off; a change to what
// the map shows needs refresh as well.
void MapPage::render()
{
    // Not before the page is whole.
    if (!m_lots)
        return;
    if (m_loading) {
        m_ui.modes->setCurrentWidget(m_ui.loadingView);
        return;
    }
    // A failure takes the page over only when there is nothing to show. Stale shapes are kept in
    // preference to an error screen.
    if (m_loadError && m_shapes.modules.isEmpty() && m_shapes.paddocks.isEmpty()) {
        m_ui.failureText->setText(*m_loadError);
        m_ui.modes->setCurrentWidget(m_ui.failureView);
        return;
    }
    m_ui.modes->setCurrentWidget(m_ui.workView);
    const map::MapDrawing &drawing = m_tools->drawing();
    const bool saving = drawing.isBusy();

    // The width of the whole window decides, not that of the page, which may share the window with
    // other parts.
    const bool compact = LayoutBreakpoints::isCompact(window() ? window()->width() : width());
    m_ui.header->setVisible(!m_fullscreen);
    m_ui.toolbar->setVisible(!m_fullscreen);
    renderMapHeader(m_ui, compact, stockingPanelText(), m_refreshing, saving);
    renderToolbar(drawing);
    renderMapBars(m_ui, drawing, selectionTitle(), m_selection.isPaddock());
    m_ui.editSelectionButton->setVisible(m_editorsEnabled && !saving);

    // The map area.
    if (auto *column = qobject_cast<QVBoxLayout *>(m_ui.workView->layout())) {
        const int side = m_fullscreen ? 0 : kMapMargin;
        column->setContentsMargins(0, 0, 0, m_fullscreen ? 0 : kMapMargin);
        column->setSpacing(m_fullscreen ? 0 : 8);
        m_ui.mapArea->setContentsMargins(0, 0, 0, 0);
        m_ui.mapArea->setProperty("side", side);
    }
    const bool overlay = shapeOverlayActive();
    m_ui.hintBubble->setVisible(overlay);
    m_ui.hintBubble->setText(drawing.isEditing()
                                 ? QStringLiteral("Vértice · ponto branco = meio da aresta · vazio = mapa")
                                 : QStringLiteral("Clique = vértice · ponto branco = meio · vazio = mapa"));
    // The two texts differ in length, so the bubble gets its size before placeOverlays, at the
    // end, positions it.
    m_ui.hintBubble->adjustSize();
    m_ui.exitFullscreenButton->setVisible(m_fullscreen);
    // The panel gives way while the overlay takes the pointer, but the lot stays selected and its
    // panel comes back afterwards.
    m_ui.lotPanel->setVisible(m_lots->selectedLot().has_value() && !overlay);
    m_ui.busyCard->setVisible(m_refreshing || saving);
    const std::optional<QString> noImagery = imageryMissing();
    m_ui.imageryNotice->setVisible(noImagery.has_value());
    if (noImagery && m_ui.imageryNotice->text() != *noImagery)
        m_ui.imageryNotice->setText(*noImagery);
    applyOverlayMode();
    placeOverlays();
}

void MapPage::applyOverlayMode()
{
    const bool overlay = shapeOverlayActive();
    // render calls this often, so the layers are drawn again only when the mode really flips. The
    // view is told first and the marks are refreshed after it.
    if (m_ui.mapView->isPointerOverlayActive() != overlay) {
        m_ui.mapView->setPointerOverlayActive(overlay);
        refresh(Layers::pins);
        refresh(Layers::badges);
        refresh(Layers::labels);
        refresh(Layers::points);
    }
    // The cross marks the work on polygon vertices: the module and paddock tools and the editing
    // of an outline. Other tools keep the arrow.
    const bool cross = isEditingShape() || tool() == map::MapTool::Module || tool() == map::MapTool::Paddock;
    m_ui.mapView->setMapCursor(QCursor(cross ? Qt::CrossCursor : Qt::ArrowCursor));
}

void MapPage::applyTileLayer()
{
    m_ui.mapView->setZoomRange(kMinZoom, m_tiles.maxNativeZoom);
    m_ui.mapView->setAttribution(m_tiles.attribution);
    // The host alone: a tile address may carry a key.
    m_imagery = {!m_tiles.urlTemplate.isEmpty(), QUrl(m_tiles.urlTemplate).host(), 0, 0, 0, m_tiles.googleAvailable};
    // With no address there is nothing to fetch: the old layer is taken off, so that tiles of the
    // previous basemap do not stay under the new attribution.
    if (m_tiles.urlTemplate.isEmpty()) {
        m_ui.mapView->setTileLayer(std::nullopt);
        return;
    }
    mapview::TileLayerSpec spec;
    // The key differs by basemap, which lets onTileResult tell the tiles of this layer from late
    // ones of the layer before it.
    spec.key = QStringLiteral("tiles-") + map::basemapName(m_tiles.basemap);
    spec.urlTemplate = m_tiles.urlTemplate;
    spec.maxNativeZoom = m_tiles.maxNativeZoom;
    spec.maxZoom = m_tiles.maxNativeZoom;
    m_ui.mapView->setTileLayer(spec);
}

void MapPage::onTileResult(const QString &layer, bool shown, int status)
{
    // Requests of a replaced layer can still finish after the switch. Counting them would give a
    // wrong verdict on the imagery of the new one.
    const std::optional<mapview::TileLayerSpec> spec = m_ui.mapView->tileLayer();
    if (!spec || spec->key != layer)
        return;
    const bool wasMissing = imageryMissing().has_value();
    if (shown) {
        ++m_imagery.tilesShown;
    } else {
        ++m_imagery.tilesFailed;
        m_imagery.lastStatus = status;
    }
    const bool missing = imageryMissing().has_value();
    // Tiles come in large numbers, and most leave the verdict as it was. The page is rendered only
    // when imagery goes from present to missing or back.
    if (missing == wasMissing)
        return;
    // An empty map still where its load put it goes where a paddock can
    // be drawn.
    const mapview::MapCamera camera = m_ui.mapView->camera();
    // The comparison is nearly exact: 1e-9 of a degree of latitude is about a tenth of a
    // millimetre on the ground, so any pan or zoom by the user keeps the map where it is.
    if (missing && m_openedEmpty && !m_loading && camera.zoom() == map::kEmptyZoom
        && std::abs(camera.center().latitude - m_center.latitude) < 1e-9
        && std::abs(camera.center().longitude - m_center.longitude) < 1e-9) {
        m_zoom = map::kDrawingZoom;
        m_ui.mapView->moveTo(m_center, m_zoom);
    }
    render();
}

// Chooses m_zoom and m_center so that the extent fits with a margin, and leaves moving the view to
// the caller. Returns false, with nothing changed, while the view has no size to fit into.
bool MapPage::frameOnShapes(const map::GeoExtent &extent)
{
    const mapview::MapCamera camera = m_ui.mapView->camera();
    if (!camera.hasViewport())
        return false;
    const QMarginsF padding(kFramePadding, kFramePadding, kFramePadding, kFramePadding);
    const QRectF inside = QRectF(QPointF(0, 0), camera.size()).marginsRemoved(padding);
    // The test uses the camera as it would be at the chosen centre and zoom, since the view itself
    // may still stand elsewhere.
    const mapview::MapCamera centred = camera.withZoom(m_zoom).withCenter(m_center);
    const QPointF southWest = centred.geoToScreen(extent.southWest);
    const QPointF northEast = centred.geoToScreen(extent.northEast);
    // Two opposite corners stand for the whole extent. If both lie within the margins, the
    // centring zoom is kept.
    if (inside.contains(southWest) && inside.contains(northEast))
        return true;
    mapview::GeoBounds bounds;
    bounds.southWest = extent.southWest;
    bounds.northEast = extent.northEast;
    bounds.valid = true;
    // The exact fit is usually a fraction. A fitted zoom of 12.8 goes down to 12, which shows a
    // little more than the extent; going up to 13 would cut its edges off.
    const mapview::MapCamera fitted = camera.fittedTo(bounds, padding);
    // Whole zooms, for sharp tiles; never closer than the centring zoom.
    m_zoom = std::clamp(std::floor(fitted.zoom()), kMinZoom, map::kCentredZoom);
    m_center = fitted.center();
    return true;
}

// Gathers what the layers need into one value, taken from the members and both helpers at the time
// of the call. A change shows on the map only once a new scene is passed on.
mappage::MapScene MapPage::scene() const
{
    const map::MapDrawing &drawing = m_tools->drawing();
    const std::optional<map::HerdLot> dragged = m_lots->draggedLot();
    // The values go in by position, and the five layer flags follow one another, so two of them
    // swapped would still compile. A new field has to be added in the same place here and in
    // MapScene.
    mappage::MapScene shown{m_shapes, m_features, m_lots->cattle(), m_lots->lots(), drawing, m_tools->heldVertex(),
                            m_selection, m_layerShown[0], m_layerShown[1], m_layerShown[2], m_layerShown[3],
                            m_layerShown[4], m_lotLod, m_labelZoom, m_editorsEnabled,
                            dragged ? dragged->key() : QString(),
                            mappage::MapScene::Versions{m_shapesVersion, m_lots->cattleVersion()}};
    shown.placedFirst = m_lots->placedLots();
    return shown;
}

void MapPage::refresh(Layers which)
{
    const mappage::MapScene shown = scene();
    // Shapes alone have no part in the placement, so they take the plain path below even while one
    // is under way.
    if (m_layers->isPlacing() && which != Layers::shapes) {
        // The pins, labels and badges being placed are placed again with
        // the scene of now (they keep clear of the points).
        if (which == Layers::all)
            m_layers->refreshShapes(shown);
        if (which == Layers::points || which == Layers::all)
            m_layers->refreshPoints(shown);
        m_placedZoom = m_zoom;
        // The timer needs no start: it is still running for the placement that this one replaces.
        m_layers->beginPlacement(shown);
        return;
    }
    switch (which) {
    case Layers::shapes:
        m_layers->refreshShapes(shown);
        break;
    case Layers::labels:
        m_layers->refreshLabels(shown);
        break;
    case Layers::badges:
        m_layers->refreshBadges(shown);
        break;
    case Layers::points:
        m_layers->refreshPoints(shown);
        break;
    case Layers::pins:
        m_layers->refreshPins(shown);
        break;
    case Layers::lots:
        m_layers->refreshPins(shown);
        m_layers->refreshLabels(shown);
        m_layers->refreshBadges(shown);
        break;
    case Layers::all:
        m_layers->refreshAll(shown);
        break;
    }
}

// The bar found from the page is preferred and asked for on each call. The page makes one of its
// own only when there is none, and then keeps it.
SnackBar *MapPage::snackBar()
{
    if (SnackBar *bar = SnackBar::of(this))
        return bar;
    if (!m_ownSnackBar)
        m_ownSnackBar = new SnackBar(this);
    return m_ownSnackBar;
}

void MapPage::showMessage(const QString &text)
{
    snackBar()->showMessage(text);
}

// ---------------------------------------------------------------- toolbar actions

QCoro::Task<> MapPage::changeBasemap(map::MapBasemap basemap)
{
    // Choosing the current basemap again does something only when it has no address, so the same
    // menu entry serves as a retry.
    if (basemap == m_tiles.basemap && !m_tiles.urlTemplate.isEmpty())
        co_return;
    QPointer<MapPage> self(this);
    m_refreshing = true;
    render();
    const std::shared_ptr<map::GoogleTilesService> tiles = m_services.googleTilesService();
    std::optional<QString> failure;
    try {
        bool usable = true;
        if (map::isGoogleBasemap(basemap)) {
            // Availability is asked first so that the user learns the reason, login or server, and
            // not just that the basemap failed to load.
            const bool available = co_await tiles->isAvailable();
            if (!available) {
                usable = false;
                if (self)
                    showMessage(QStringLiteral("Google Hybrid exige login e Map Tiles no servidor (J2.6)."));
            }
        }
        if (usable) {
            const std::optional<QString> urlTemplate = co_await tiles->tileUrlTemplate(basemap);
            if (!urlTemplate) {
                if (self)
                    showMessage(QStringLiteral("Não foi possível carregar o basemap."));
            } else if (self) {
                // The fields change together and only once the address is there. A refusal or
                // failure on the way leaves the previous basemap in use, and applyTileLayer never
                // sees a mix of two.
                m_tiles.basemap = basemap;
                m_tiles.urlTemplate = *urlTemplate;
                m_tiles.maxNativeZoom = map::basemapMaxNativeZoom(basemap);
                m_tiles.attribution = map::basemapAttribution(basemap);
                applyTileLayer();
            }
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (failure)
        showMessage(QStringLiteral("Basemap: ") + *failure);
    m_refreshing = false;
    render();
    Q_EMIT basemapChangeFinished();
}

QCoro::Task<> MapPage::setFarmFilter(std::optional<QString> farmId)
{
    // An empty id means all farms, as no id does. Made alike here, the two compare equal below and
    // do not cause a needless load.
    if (farmId && farmId->isEmpty())
        farmId.reset();
    if (farmId == m_farmFilterId)
        co_return;
    // Stored before the load, which takes its filter from this member.
    m_farmFilterId = farmId;
    // The herd of the farm is watched from the load on.
    m_lots->stop(false);
    // The selected shape and the parent module may not be among the new farm's shapes, and a
    // sketch begun for the old farm is dropped with them.
    forgetSelection();
    Q_EMIT selectionChanged();
    render();
    refresh(Layers::all);
    co_await load(true);
}

void MapPage::setLayerShown(Layer layer, bool shown)
{
    if (m_layerShown[int(layer)] == shown)
        return;
    m_layerShown[int(layer)] = shown;
    render();
    refresh(Layers::all);
}

void MapPage::setMagnet(bool on)
{
    m_magnet = on;
    render();
}

void MapPage::setMapFullscreen(bool fullscreen)
{
    if (fullscreen == m_fullscreen)
        return;
    // Set before the shared cell, whose change comes back through onImmersiveChanged. On leaving,
    // that handler finds the flag already false and does nothing, so the two do not call each
    // other in turn.
    m_fullscreen = fullscreen;
    render();
    m_services.mapImmersive().set(fullscreen);
    if (fullscreen) {
        // The page takes the keys, for Esc, once it is laid out again.
        QTimer::singleShot(0, this, [this] {
            if (m_fullscreen)
                setFocus(Qt::OtherFocusReason);
        });
    }
    Q_EMIT fullscreenChanged(fullscreen);
}

void MapPage::zoomBy(double step)
{
    // Without a camera there is no zoom to step from.
    if (!m_ui.mapView->hasCamera())
        return;
    const mapview::MapCamera camera = m_ui.mapView->camera();
    const double target = std::clamp(camera.zoom() + step, kMinZoom, kMaxButtonZoom);
    // At an end of the range the clamp gives the current zoom back, and the view is not moved for
    // nothing.
    if (std::abs(target - camera.zoom()) < 0.000001)
        return;
    m_ui.mapView->moveTo(camera.center(), target);
    // The view keeps to the zooms of the tiles.
    m_zoom = m_ui.mapView->camera().zoom();
}

// ---------------------------------------------------------------- selection

void MapPage::hitSelect(const GeoPoint &point)
{
    // Paddocks are tried first, because a point in a paddock can lie in its module as well and
    // would otherwise always select the module. A hidden layer cannot be hit.
    if (isLayerShown(Layer::paddocks)) {
        if (const auto paddock = map::hitPaddockAt(point, m_shapes.paddocks, m_shapes.paddockRings)) {
            focusPaddock(*paddock);
            return;
        }
    }
    if (isLayerShown(Layer::modules)) {
        if (const auto module = map::hitModuleAt(point, m_shapes.modules)) {
            focusModule(*module);
            return;
        }
    }
    clearSelection();
}

void MapPage::clearSelection()
{
    // The parent module is kept, so a tap on empty ground does not undo the choice of where the
    // next paddock goes.
    showSelection({}, m_parentModuleId);
}

void MapPage::appendFeature(const Json &feature)
{
    // m_shapesVersion stays as it is, since features are not part of m_shapes.
    m_features.append(feature);
    refresh(Layers::shapes);
    refresh(Layers::points);
}

void MapPage::focusPaddock(const db::PaddockRow &paddock)
{
    showSelection(map::MapSelection{QStringLiteral("paddock"), paddock.id}, paddock.moduleId);
}

// Selection and parent module change together here, for modules, paddocks and the empty selection
// alike. A paddock brings its own module as parent, and a module is its own, so a paddock drawn
// next goes into it.
void MapPage::showSelection(const map::MapSelection &selection, const std::optional<QString> &parentModuleId)
{
    m_selection = selection;
    m_parentModuleId = parentModuleId;
    // Comes after the new selection is stored: if ending the edit changes the drawing,
    // stateChanged renders the page and must find the new shape.
    m_tools->endEdit();
    render();
    refresh(Layers::shapes);
    refresh(Layers::labels);
    // Emitted last, when page and layers already show the selection, so a listener that looks at
    // the page finds it up to date.
    Q_EMIT selectionChanged();
}

void MapPage::focusModule(const db::ModuleRow &module)
{
    showSelection(map::MapSelection{QStringLiteral("module"), module.id}, module.id);
}

QCoro::Task<> MapPage::moveFromPaddock(db::PaddockRow paddock)
{
    QPointer<MapPage> self(this);
    std::optional<QString> farm;
    // The paddock's own farm decides. The filter, or a question to the user, comes in only for a
    // row without one.
    if (!paddock.farmId.isEmpty())
        farm = paddock.farmId;
    else
        farm = co_await farmIdForWrite(m_farmFilterId);
    if (!self || !farm || farm->isEmpty())
        co_return;
    QList<db::CattleRow> animals;
    try {
        animals = m_services.movementRepository()->cattleInPaddock(*farm, paddock.id);
    } catch (const std::exception &error) {
        showMessage(errorText(error));
        co_return;
    }
    if (animals.isEmpty()) {
        showMessage(QStringLiteral("Nenhum animal ativo em «%1».").arg(paddock.name));
        co_return;
    }
    QStringList ids;
    for (const db::CattleRow &animal : animals)
        ids << animal.id;
    const bool moved = co_await showMoveCattleSheet(this, m_services, ids, *farm);
    // Animals have changed place, so the map is read again, with the camera kept on the paddock
    // the user was looking at.
    if (self && moved)
        co_await load(false);
}

QCoro::Task<std::optional<QString>> MapPage::farmIdForWrite(std::optional<QString> preferred)
{
    if (!preferred)
        preferred = m_farmFilterId;
    // An empty id counts as no farm and falls through to the list below.
    if (preferred && !preferred->isEmpty())
        co_return preferred;
    if (m_farms.isEmpty()) {
        showMessage(QStringLiteral("Nenhuma fazenda disponível."));
        co_return std::nullopt;
    }
    if (m_farms.size() == 1) {
        const QString only = m_farms.first().id;
        co_return only;
    }
    QPointer<MapPage> self(this);
    // A copy, because a load may replace m_farms while the dialog is open, and the answer is a
    // position in the list the buttons were made from.
    const QList<db::FarmRow> farms = m_farms;
    QList<QPair<QString, QString>> buttons;
    for (const db::FarmRow &farm : farms)
        buttons.append({QStringLiteral("farmChoice:") + farm.id, farm.name});
    QDialog *dialog = mapChoiceDialog(this, "farmChoiceDialog", QStringLiteral("Fazenda"), QString(), buttons);
    const int chosen = co_await openDialog(dialog);
    if (!self)
        co_return std::nullopt;
    dialog->deleteLater();
    // The answer counts from 1. With three farms, 2 gives farms.at(1), while 0 or 4 matches no
    // button and ends without a farm.
    if (chosen < 1 || chosen > farms.size())
        co_return std::nullopt;
    const QString id = farms.at(chosen - 1).id;
    co_return id;
}

// ---------------------------------------------------------------- lots and animals

const QHash<QString, QPointF> &MapPage::lotCardOffsets() const
{
    return m_layers->cardOffsets();
}

void MapPage::lotsChanged(LotChange change)
{
    // A drag only moves pins, so neither labels nor widgets are worked out again while it goes on.
    if (change == LotChange::drag) {
        refresh(Layers::pins);
        return;
    }
    // Other changes, such as those of the lot panel, touch just the widgets and need render alone.
    if (change == LotChange::lots)
        refresh(Layers::lots);
    render();
}

void MapPage::openLotPanel(const map::HerdLot &lot)
{
    m_lots->openPanel(lot);
}

void MapPage::closeLotPanel()
{
    m_lots->closePanel();
}

QCoro::Task<> MapPage::toggleLotLock(map::HerdLot lot)
{
    return m_lots->toggleLock(std::move(lot));
}

void MapPage::onMarkerTapped(const QString &layer, const QString &markerId)
{
    // The lots' pins and locks are the lot controller's.
    if (layer != mappage::kLabelsLayer)
        return;
    // The marker id of a label is a prefix telling the kind of shape, followed by the row's id,
    // which mid cuts out.
    if (markerId.startsWith(mappage::kModulePrefix))
        openShapeEditor(map::MapSelection{QStringLiteral("module"), markerId.mid(mappage::kModulePrefix.size())});
    else if (markerId.startsWith(mappage::kPaddockPrefix))
        openShapeEditor(map::MapSelection{QStringLiteral("paddock"), markerId.mid(mappage::kPaddockPrefix.size())});
}

void MapPage::openSelectionEditor()
{
    openShapeEditor(m_selection);
}

void MapPage::openShapeEditor(const map::MapSelection &shape)
{
    // No dialog opens while a write is under way, so a second change cannot start on a row that is
    // still being written.
    if (!m_editorsEnabled || isSaving())
        return;
    if (shape.isModule()) {
        // The dialog needs the whole row, not just its id. An id that is not in the loaded list
        // opens nothing.
        for (const db::ModuleRow &module : std::as_const(m_shapes.modules)) {
            if (module.id == shape.id)
                m_tools->openModuleEditor(module);
        }
    } else if (shape.isPaddock()) {
        for (const db::PaddockRow &paddock : std::as_const(m_shapes.paddocks)) {
            if (paddock.id == shape.id)
                m_tools->openPaddockEditor(paddock);
        }
    }
}

void MapPage::openCattleEdit(const QString &cattleId)
{
    std::optional<db::CattleRow> animal;
    try {
        // Read from the database and not from the herd in memory, so that the form starts from the
        // row as stored now.
        animal = m_services.database()->getCattle(cattleId);
    } catch (const std::exception &error) {
        showMessage(errorText(error));
        return;
    }
    if (!animal) {
        showMessage(QStringLiteral("Animal não encontrado localmente. Sincronize e tente de novo."));
        return;
    }
    if (!m_actions.editCattle)
        return;
    // The callback may run long after this call, when the page could be gone, so it holds a
    // QPointer and not a bare pointer.
    QPointer<MapPage> self(this);
    m_actions.editCattle(*animal, [self](bool saved) {
        if (self && saved)
            self->load(false);
    });
}

void MapPage::openCattleSheet(const QString &cattleId)
{
    if (!m_actions.openCattleRecord)
        return;
    QPointer<MapPage> self(this);
    // Unlike the edit form, the record does not say whether anything was saved, so the map is read
    // again each time the callback comes.
    m_actions.openCattleRecord(cattleId, [self] {
        if (self)
            self->load(false);
    });
}

// ---------------------------------------------------------------- hooks of the drawing tools

void MapPage::setDrawingToolsEnabled(bool enabled)
{
    m_drawingEnabled = enabled;
    render();
}

void MapPage::setShapeEditorsEnabled(bool enabled)
{
    m_editorsEnabled = enabled;
    // The scene carries this flag to the layers, so the labels are drawn again and not just the
    // widgets.
    refresh(Layers::labels);
    render();
}

void MapPage::setTool(map::MapTool tool)
{
    m_tools->setTool(tool);
}

void MapPage::onDrawingChanged()
{
    render();
    refresh(Layers::all);
    // stateChanged also comes for vertices, a held vertex and the busy flag. Comparing with the
    // tool last announced keeps toolChanged to real changes of tool, and storing it before the
    // signal keeps a listener from setting it off twice.
    if (tool() != m_shownTool) {
        m_shownTool = tool();
        Q_EMIT toolChanged(m_shownTool);
    }
}

void MapPage::setParentModule(const std::optional<QString> &moduleId)
{
    m_parentModuleId = moduleId;
    render();
}

void MapPage::setMapSelection(const MapSelection &selection)
{
    if (selection.isModule()) {
        // A module just created is not in the page's list before its reload.
        db::ModuleRow module;
        // Starts as a row with the id alone, which is enough to select it, and is replaced by the
        // full row when the list has it.
        module.id = selection.id;
        for (const db::ModuleRow &row : std::as_const(m_shapes.modules)) {
            if (row.id == selection.id)
                module = row;
        }
        focusModule(module);
    } else if (selection.isPaddock()) {
        db::PaddockRow paddock;
        paddock.id = selection.id;
        // A paddock not yet in the list keeps the current parent module; without this, selecting
        // it would clear the parent for the next paddock.
        paddock.moduleId = m_parentModuleId.value_or(QString());
        for (const db::PaddockRow &row : std::as_const(m_shapes.paddocks)) {
            if (row.id == selection.id)
                paddock = row;
        }
        focusPaddock(paddock);
    } else {
        clearSelection();
    }
}

// Wraps a write with the busy flag and the error message. An empty result means that it failed;
// while the page lives, the user has been told, so the caller need not report it again.
QCoro::Task<std::optional<map::MapWriteResult>> MapPage::runMapWrite(MapWrite write)
{
    QPointer<MapPage> self(this);
    m_tools->setBusy(true);
    std::optional<map::MapWriteResult> result;
    std::optional<QString> failure;
    try {
        // The local pointer keeps the repository alive through the wait, even if the container
        // makes another one meanwhile.
        const std::shared_ptr<map::MapRepository> repository = m_services.mapRepository();
        result = co_await write(repository);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // The write may have succeeded although the page is gone, so the result is still handed back.
    // The caller has to check the page for itself before using it.
    if (!self)
        co_return result;
    // Reached after a failure as well, because the exception was caught above; otherwise the page
    // would stay locked as saving.
    m_tools->setBusy(false);
    if (failure)
        showMessage(*failure);
    co_return result;
}

} // namespace bovira
