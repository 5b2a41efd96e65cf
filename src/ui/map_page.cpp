#include "ui/map_page.h"

#include "config/bovira_theme.h"
#include "data/db/app_database.h"
#include "data/db/live_query.h"
#include "data/gmd/gmd_service.h"
#include "data/map/map_shapes.h"
#include "data/map/snapping.h"
#include "data/movement/movement_repository.h"
#include "data/platform/layout_breakpoints.h"
#include "providers/service_container.h"
#include "ui/lot_side_panel.h"
#include "ui/map_page_controls.h"
#include "ui/map_page_markers.h"
#include "ui/map_tile_cache.h"
#include "ui/move_cattle_sheet.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/failure_view.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/map/map_view.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "util/clock.h"
#include "util/errors.h"

#include <QAction>
#include <QActionGroup>
#include <QBoxLayout>
#include <QDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainterPath>
#include <QPushButton>
#include <QSet>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <utility>

namespace bovira {

namespace {

using map::GeoPoint;
using mapview::MapMarker;

const QString kPolygonsLayer = QStringLiteral("polygons");
const QString kLinesLayer = QStringLiteral("lines");
const QString kLabelsLayer = QStringLiteral("labels");
const QString kBadgesLayer = QStringLiteral("badges");
const QString kPointsLayer = QStringLiteral("points");
const QString kLotsLayer = QStringLiteral("lots");
const QString kLocksLayer = QStringLiteral("lotLocks");
const QString kModulePrefix = QStringLiteral("module:");
const QString kPaddockPrefix = QStringLiteral("paddock:");
const QString kAllFarmsKey = QStringLiteral("__ALL_FARMS__");


constexpr int kMapCornerRadius = 12;
constexpr int kPanelTop = 48;
constexpr int kOverlayMargin = 12;

QColor shapeColor(const QString &text, const QColor &fallback)
{
    const std::optional<quint32> argb = map::parseHexColor(text);
    return argb ? QColor::fromRgba(*argb) : fallback;
}

QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(opacity);
    return colour;
}

QString basemapLabel(map::MapBasemap basemap)
{
    switch (basemap) {
    case map::MapBasemap::googleHybrid:
        return QStringLiteral("Google Hybrid");
    case map::MapBasemap::googleSatellite:
        return QStringLiteral("Google Satélite");
    case map::MapBasemap::esri:
        return QStringLiteral("Esri (legado)");
    case map::MapBasemap::osm:
        return QStringLiteral("Ruas (OSM)");
    }
    return {};
}

QString toolWord(map::MapTool tool)
{
    switch (tool) {
    case map::MapTool::Module:
        return QStringLiteral("Módulo");
    case map::MapTool::Paddock:
        return QStringLiteral("Piquete");
    case map::MapTool::Point:
        return QStringLiteral("Ponto");
    case map::MapTool::Line:
        return QStringLiteral("Linha");
    case map::MapTool::Navigate:
        break;
    }
    return QStringLiteral("Navegar");
}

QString featureText(const Json &feature, const char *key)
{
    const auto it = feature.find(key);
    if (it == feature.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// A feature's geometry as GeoJSON text: a map is written out, a text is
// taken as it is, anything else gives nothing.
std::optional<QString> featureGeometryText(const Json &feature)
{
    const auto it = feature.find("geometry");
    if (it == feature.end())
        return std::nullopt;
    if (it->is_object())
        return QString::fromStdString(it->dump());
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return std::nullopt;
}

QToolButton *iconButton(const char *objectName, const QString &icon, const QString &tooltip)
{
    auto *button = new QToolButton;
    button->setObjectName(QLatin1String(objectName));
    button->setProperty("variant", QStringLiteral("icon"));
    button->setAutoRaise(true);
    button->setIconSize(QSize(22, 22));
    button->setIcon(MaterialIcons::themedIcon(icon, ThemeColor::OnSurface));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel *mapLabel(const char *objectName, const QString &text = {})
{
    auto *label = new QLabel(text);
    if (objectName)
        label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);
    return label;
}

ActionButton *barButton(const char *objectName, const QString &variant, const QString &label)
{
    auto *button = new ActionButton(variant);
    button->setObjectName(QLatin1String(objectName));
    button->setLabel(label);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A dialog of our own with a title, a text and the buttons given, the last
// one the default; finishes with the index of the button pressed plus one
// (0 when dismissed).
QDialog *choiceDialog(QWidget *parent, const char *objectName, const QString &title, const QString &text,
                      const QList<QPair<QString, QString>> &buttons)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QLatin1String(objectName));
    dialog->setWindowTitle(title);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(14);
    auto *heading = mapLabel("dialogTitle", title);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPixelSize(17);
    heading->setFont(bold);
    column->addWidget(heading);
    if (!text.isEmpty()) {
        auto *body = mapLabel("dialogText", text);
        body->setWordWrap(true);
        column->addWidget(body);
    }
    auto *row = new QHBoxLayout;
    row->addStretch();
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const bool last = i == buttons.size() - 1;
        auto *button = new QPushButton(buttons.at(i).second);
        button->setObjectName(buttons.at(i).first);
        button->setProperty("variant", last ? QStringLiteral("filled") : QStringLiteral("text"));
        button->setDefault(last);
        button->setCursor(Qt::PointingHandCursor);
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, i] { dialog->done(int(i) + 1); });
        row->addWidget(button);
    }
    column->addLayout(row);
    return dialog;
}

} // namespace

// ---------------------------------------------------------------- lot writes

int MapPage::pendingLotWrites() const
{
    return m_lotWrites.pending();
}

void MapPage::appendLotWrite(LotWrite write, int change)
{
    QPointer<MapPage> page(this);
    m_lotWrites.append(m_services.movementRepository(), std::move(write),
                       [page, change](LotWrite written, LotWriteOutcome outcome) {
                           return afterLotWrite(page, std::move(written), std::move(outcome), change);
                       });
}

QCoro::Task<> MapPage::afterLotWrite(QPointer<MapPage> page, LotWrite write, LotWriteOutcome outcome, int change)
{
    if (!page)
        co_return;
    if (const QString text = lotWriteMessage(write, outcome); !text.isEmpty())
        page->showMessage(text);
    // What was written arrives through the herd query (with the lot ids
    // stored); a failure shows what the database holds.
    page->endHerdChange(change, !outcome.failure);
    // A move is told once the query has given the rows as stored: the lot
    // ids later moves and merges must name.
    if (outcome.moved > 0 && page->m_herd)
        ++page->m_landedWrites;
    else
        Q_EMIT page->lotWriteFinished(!outcome.failure);
}

void MapPage::announceLandedWrites()
{
    for (; m_landedWrites > 0; --m_landedWrites)
        Q_EMIT lotWriteFinished(true);
}

// ---------------------------------------------------------------- the herd

void MapPage::watchHerd()
{
    delete m_herd;
    m_herd = nullptr;
    const std::optional<QString> filter = m_farmFilterId && !m_farmFilterId->isEmpty() ? m_farmFilterId : std::nullopt;
    m_herd = map::watchActiveCattle(*m_services.database(), filter, this);
    // The first run is read at once; a failure of it fails the load.
    std::optional<QString> failure;
    const QMetaObject::Connection first =
        connect(m_herd, &db::LiveQueryBase::failed, this, [&failure](const QString &message) { failure = message; });
    m_herd->listen([this, later = false](const QList<db::CattleRow> &rows) mutable {
        setHerd(rows, std::exchange(later, true));
    });
    disconnect(first);
    connect(m_herd, &db::LiveQueryBase::failed, this, [this](const QString &message) {
        showMessage(QStringLiteral("Falha ao atualizar o mapa: ") + message);
        announceLandedWrites();
    });
    if (failure)
        throw BoviraException(*failure);
}

void MapPage::setHerd(const QList<db::CattleRow> &rows, bool rebuild)
{
    // The changes not written yet stay shown over what is stored.
    QList<db::CattleRow> cattle = rows;
    for (const HerdChange &change : std::as_const(m_herdChanges))
        cattle = change.apply(cattle);
    m_cattle = std::move(cattle);
    if (rebuild)
        rebuildLots();
    announceLandedWrites();
}

int MapPage::beginHerdChange(HerdEdit apply)
{
    m_cattle = apply(m_cattle);
    rebuildLots();
    const int id = ++m_lastHerdChange;
    m_herdChanges.append({id, std::move(apply)});
    return id;
}

void MapPage::endHerdChange(int id, bool written)
{
    m_herdChanges.removeIf([id](const HerdChange &change) { return change.id == id; });
    // A write that landed comes back through the query; one that failed
    // leaves the stored rows as they are.
    if (!written && m_herd && m_herd->latest())
        setHerd(*m_herd->latest(), true);
}

// ---------------------------------------------------------------- building

MapPage::MapPage(ServiceContainer &services, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("mapPage"));
    setFocusPolicy(Qt::StrongFocus);

    m_loadingView = new QWidget;
    m_loadingView->setObjectName(QStringLiteral("mapLoading"));
    auto *spinner = new Spinner(32);
    spinner->setObjectName(QStringLiteral("mapSpinner"));
    auto *loadingColumn = new QVBoxLayout(m_loadingView);
    loadingColumn->addStretch();
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    loadingColumn->addStretch();

    const FailureView failure = makeFailureView("mapFailure", "mapFailureText", "mapRetry");
    m_failureView = failure.view;
    m_failureText = failure.message;
    connect(failure.retry, &QPushButton::clicked, this, [this] { load(true); });

    m_workView = buildWorkView();
    restyle();
    // The drawing and the shape editors.
    ServiceContainer *container = &m_services;
    m_tools = new MapEditTools(
        *this, [container] { return container->mapRepository(); }, m_mapView, this);
    connect(m_tools, &MapEditTools::stateChanged, this, &MapPage::onDrawingChanged);
    connect(m_tools, &MapEditTools::pointsMoved, this, [this] {
        refreshShapes();
        refreshPoints();
    });

    m_modes = new QStackedLayout(this);
    m_modes->addWidget(m_loadingView);
    m_modes->addWidget(m_failureView);
    m_modes->addWidget(m_workView);

    connect(&m_services, &ServiceContainer::databaseChanged, this, &MapPage::onDatabaseChanged);
    connect(&m_services.mapImmersive(), &StateCellBase::changed, this, &MapPage::onImmersiveChanged);
    render();
}

MapPage::~MapPage()
{
    // The shell shows its own frame again.
    if (m_fullscreen)
        m_services.mapImmersive().set(false);
}

QWidget *MapPage::buildWorkView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("mapWork"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_header = buildHeader();
    m_toolbar = buildToolbar();
    m_drawingBar = buildDrawingBar();
    m_shapeEditBar = buildShapeEditBar();
    m_selectionCard = buildSelectionCard();
    m_mapArea = buildMapArea();
    for (QWidget *part : {m_header, m_toolbar, m_drawingBar, m_shapeEditBar, m_selectionCard}) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(kMapMargin, 0, kMapMargin, 0);
        row->addWidget(part);
        column->addLayout(row);
    }
    column->addWidget(m_mapArea, 1);
    return view;
}

QWidget *MapPage::buildHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("mapHeader"));
    m_title = mapLabel("mapTitle", QStringLiteral("Mapa do Rebanho"));
    m_stockingLine = new StockingLine;
    m_refreshButton = barButton("mapRefresh", QStringLiteral("outlined"), QStringLiteral("Atualizar"));
    m_refreshButton->setLeadingIcon(MaterialIcons::themedIcon(QStringLiteral("refresh"), ThemeColor::OnSurface));
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { load(false); });
    // The stocking line stands between the title and the button, or, in a
    // compact window, on a row of its own under them.
    auto *grid = new QGridLayout(header);
    grid->setContentsMargins(0, 12, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->addWidget(m_title, 0, 0);
    grid->addWidget(m_stockingLine, 0, 1);
    grid->addWidget(m_refreshButton, 0, 2);
    grid->setColumnStretch(1, 1);
    return header;
}

QMenu *MapPage::makeMenu(MapPillButton *button)
{
    auto *menu = new QMenu(button);
    menu->setObjectName(button->objectName() + QStringLiteral("Menu"));
    button->setMenu(menu);
    return menu;
}

QWidget *MapPage::buildToolbar()
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("mapToolbar"));
    Card::markAsCard(card);
    auto *flow = new FlowLayout(card, 8);
    flow->setContentsMargins(10, 8, 10, 8);

    m_addButton = new MapPillButton("mapAddButton");
    m_addButton->setToolTip(QStringLiteral("Adicionar ao mapa"));
    QMenu *add = makeMenu(m_addButton);
    const auto addTool = [this, add](const char *name, map::MapTool tool) {
        QAction *action = add->addAction(toolWord(tool));
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [this, tool] { setTool(tool); });
        return action;
    };
    addTool("toolNavigate", map::MapTool::Navigate)->setCheckable(true);
    add->addSeparator();
    addTool("toolModule", map::MapTool::Module);
    addTool("toolPaddock", map::MapTool::Paddock);
    addTool("toolPoint", map::MapTool::Point);
    addTool("toolLine", map::MapTool::Line);

    m_magnetChip = new MapToggleChip("magnetChip");
    m_magnetChip->setToolTip(QStringLiteral("Ímã: encaixa vértices nos vizinhos"));
    connect(m_magnetChip, &QToolButton::clicked, this, [this] { setMagnet(!m_magnet); });

    m_moduleButton = new MapPillButton("modulePicker");
    m_moduleButton->setToolTip(QStringLiteral("Módulo pai do piquete"));
    m_moduleButton->setMaximumWidth(220);
    makeMenu(m_moduleButton);

    m_fullscreenButton = iconButton("fullscreenButton", QStringLiteral("fullscreen"), QStringLiteral("Tela cheia"));
    connect(m_fullscreenButton, &QToolButton::clicked, this, [this] { setMapFullscreen(true); });

    m_layersButton = new MapPillButton("layersButton");
    m_layersButton->setToolTip(QStringLiteral("Camadas do mapa"));
    QMenu *layers = makeMenu(m_layersButton);
    const std::pair<const char *, QString> layerItems[kLayerCount] = {
        {"layerModules", QStringLiteral("Módulos")},
        {"layerPaddocks", QStringLiteral("Piquetes")},
        {"layerLots", QStringLiteral("Lotes/marcadores")},
        {"layerFeatures", QStringLiteral("Pontos/linhas")},
        {"layerLabels", QStringLiteral("Rótulos")},
    };
    for (int i = 0; i < kLayerCount; ++i) {
        QAction *action = layers->addAction(layerItems[i].second);
        action->setObjectName(QLatin1String(layerItems[i].first));
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, i] {
            setLayerShown(Layer(i), !m_layers[i]);
        });
    }

    m_farmButton = new MapPillButton("farmFilter");
    m_farmButton->setToolTip(QStringLiteral("Filtrar fazenda no mapa"));
    m_farmButton->setMaximumWidth(220);
    m_farmButton->setLabelPixelSize(12);
    makeMenu(m_farmButton);

    m_basemapButton = new MapPillButton("basemapButton");
    m_basemapButton->setToolTip(QStringLiteral("Tipo de mapa"));
    m_basemapButton->setLabelPixelSize(12);
    makeMenu(m_basemapButton);

    // A caption and its pill stay together when the row wraps.
    const auto captioned = [](const QString &caption, QWidget *pill) {
        auto *pair = new QWidget;
        auto *row = new QHBoxLayout(pair);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto *label = mapLabel(nullptr, caption);
        label->setProperty("role", QStringLiteral("muted"));
        row->addWidget(label);
        row->addWidget(pill);
        return pair;
    };
    flow->addWidget(m_addButton);
    flow->addWidget(m_magnetChip);
    flow->addWidget(m_moduleButton);
    flow->addWidget(m_fullscreenButton);
    flow->addWidget(m_layersButton);
    flow->addWidget(captioned(QStringLiteral("Fazenda:"), m_farmButton));
    flow->addWidget(captioned(QStringLiteral("Mapa:"), m_basemapButton));
    return card;
}

QWidget *MapPage::buildDrawingBar()
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("drawingBar"));
    Card::markAsCard(bar);
    m_drawingCount = mapLabel("drawingCount");
    auto *undo = barButton("undoVertex", QStringLiteral("text"), QStringLiteral("Desfazer"));
    auto *cancel = barButton("cancelDrawing", QStringLiteral("text"), QStringLiteral("Cancelar"));
    m_finishDrawingButton = barButton("finishDrawing", QStringLiteral("filled"), QStringLiteral("Fechar forma"));
    connect(undo, &QPushButton::clicked, this, [this] { m_tools->undoVertex(); });
    connect(cancel, &QPushButton::clicked, this, [this] { m_tools->cancelDraw(); });
    connect(m_finishDrawingButton, &QPushButton::clicked, this, [this] { m_tools->finishPolygonOrLine(); });
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 4, 8, 4);
    row->addWidget(m_drawingCount, 1);
    row->addWidget(undo);
    row->addWidget(cancel);
    row->addWidget(m_finishDrawingButton);
    return bar;
}

QWidget *MapPage::buildShapeEditBar()
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("shapeEditBar"));
    Card::markAsCard(bar);
    m_shapeEditCount = mapLabel("shapeEditCount");
    auto *cancel = barButton("cancelShapeEdit", QStringLiteral("text"), QStringLiteral("Cancelar"));
    m_saveShapeButton = barButton("saveShape", QStringLiteral("filled"), QStringLiteral("Salvar forma"));
    connect(cancel, &QPushButton::clicked, this, [this] { m_tools->cancelEditShape(); });
    connect(m_saveShapeButton, &QPushButton::clicked, this, [this] { m_tools->saveEditShape(); });
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 4, 8, 4);
    row->addWidget(m_shapeEditCount, 1);
    row->addWidget(cancel);
    row->addWidget(m_saveShapeButton);
    return bar;
}

QWidget *MapPage::buildSelectionCard()
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("selectionCard"));
    Card::markAsCard(card);
    m_selectionIcon = new QLabel;
    m_selectionIcon->setObjectName(QStringLiteral("selectionIcon"));
    m_selectionText = mapLabel("selectionText");
    m_selectionText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_moveAnimalsButton = iconButton("moveAnimals", QStringLiteral("open_with"), QStringLiteral("Mover animais"));
    connect(m_moveAnimalsButton, &QToolButton::clicked, this, [this] {
        for (const db::PaddockRow &paddock : std::as_const(m_paddocks)) {
            if (m_selection.isPaddock() && paddock.id == m_selection.id) {
                moveFromPaddock(paddock);
                return;
            }
        }
    });
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 4, 6, 4);
    row->setSpacing(8);
    row->addWidget(m_selectionIcon);
    row->addWidget(m_selectionText, 1);
    row->addWidget(m_moveAnimalsButton);
    return card;
}

QWidget *MapPage::buildMapArea()
{
    auto *area = new QWidget;
    area->setObjectName(QStringLiteral("mapArea"));
    area->installEventFilter(this);
    m_mapView = new mapview::MapView(area);
    m_mapView->setObjectName(QStringLiteral("mapView"));
    m_mapView->setBackgroundColor(BoviraTheme::kMapBackground);
    m_mapView->setZoomRange(kMinZoom, m_maxNativeZoom);
    m_mapView->moveTo(m_center, m_zoom);
    try {
        m_mapView->setTileCache(std::make_shared<DiskTileCache>(m_services.tileCache(),
                                                                m_services.googleTilesService()->hosts().google));
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("map/tile-cache: ") + errorText(error);
    }
    buildLayers();
    connect(m_mapView, &mapview::MapView::cameraChanged, this, &MapPage::onCameraChanged);
    connect(m_mapView, &mapview::MapView::tapped, this,
            [this](const QPointF &, const GeoPoint &point) { m_tools->onMapTap(point); });
    connect(m_mapView, &mapview::MapView::markerTapped, this, &MapPage::onMarkerTapped);
    connect(m_mapView, &mapview::MapView::markerDragStarted, this, &MapPage::onMarkerDragStarted);
    connect(m_mapView, &mapview::MapView::markerDropped, this, &MapPage::onMarkerDropped);
    connect(m_mapView, &mapview::MapView::markerDragCancelled, this, &MapPage::onMarkerDragCancelled);

    m_hintBubble = mapLabel("mapHint");
    m_hintBubble->setParent(area);
    m_exitFullscreenButton = iconButton("exitFullscreen", QStringLiteral("fullscreen_exit"),
                                        QStringLiteral("Sair da tela cheia (Esc)"));
    m_exitFullscreenButton->setParent(area);
    m_exitFullscreenButton->setFixedSize(44, 44);
    connect(m_exitFullscreenButton, &QToolButton::clicked, this, [this] { setMapFullscreen(false); });
    m_zoomControls = new MapZoomControls(area);
    connect(m_zoomControls->zoomIn(), &QToolButton::clicked, this, [this] { zoomBy(1); });
    connect(m_zoomControls->zoomOut(), &QToolButton::clicked, this, [this] { zoomBy(-1); });
    m_lotPanel = new LotSidePanel(area);
    connect(m_lotPanel, &LotSidePanel::closeRequested, this, &MapPage::closeLotPanel);
    connect(m_lotPanel, &LotSidePanel::lockRequested, this, [this](const map::HerdLot &lot) { toggleLotLock(lot); });
    connect(m_lotPanel, &LotSidePanel::editRequested, this, &MapPage::openCattleEdit);
    connect(m_lotPanel, &LotSidePanel::sheetRequested, this, &MapPage::openCattleSheet);
    m_busyCard = new QFrame(area);
    m_busyCard->setObjectName(QStringLiteral("mapBusy"));
    Card::markAsCard(m_busyCard);
    auto *busyRow = new QHBoxLayout(m_busyCard);
    busyRow->setContentsMargins(8, 8, 8, 8);
    busyRow->addWidget(new Spinner(20));
    m_busyCard->setFixedSize(38, 38);
    return area;
}

void MapPage::buildLayers()
{
    m_polygonLayer = new mapview::PolygonLayer(kPolygonsLayer);
    m_lineLayer = new mapview::PolylineLayer(kLinesLayer);
    m_labelLayer = new mapview::MarkerLayer(kLabelsLayer, mappage::paintMapLabel);
    m_labelLayer->setHoverCursor(QCursor(Qt::PointingHandCursor));
    m_badgeLayer = new mapview::MarkerLayer(kBadgesLayer, mappage::paintPaddockBadge);
    m_pointLayer = new mapview::MarkerLayer(kPointsLayer, mappage::paintPointOrHandle);
    m_pinLayer = new mapview::MarkerLayer(kLotsLayer, mappage::paintLotPin);
    m_pinLayer->setHoverCursor(QCursor(Qt::OpenHandCursor));
    m_lockLayer = new mapview::MarkerLayer(kLocksLayer, mappage::paintLotLock);
    m_lockLayer->setHoverCursor(QCursor(Qt::PointingHandCursor));
    for (mapview::MapLayer *layer : std::initializer_list<mapview::MapLayer *>{
             m_polygonLayer, m_lineLayer, m_labelLayer, m_badgeLayer, m_pointLayer, m_pinLayer, m_lockLayer})
        m_mapView->addLayer(layer);
}

// ---------------------------------------------------------------- start-up and loading

void MapPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_started) {
        m_started = true;
        initBasemapThenLoad();
    }
}

QCoro::Task<> MapPage::initBasemapThenLoad()
{
    QPointer<MapPage> self(this);
    const std::shared_ptr<map::GoogleTilesService> tiles = m_services.googleTilesService();
    std::optional<map::BasemapSetup> setup;
    std::optional<QString> failure;
    try {
        setup = co_await tiles->setupBasemap(m_basemap);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (setup) {
        m_googleAvailable = setup->googleAvailable;
        m_basemap = setup->basemap;
        m_tileUrl = setup->urlTemplate.isEmpty() ? std::nullopt : std::optional<QString>(setup->urlTemplate);
        m_maxNativeZoom = setup->maxNativeZoom;
        m_attribution = setup->attribution;
        if (setup->message)
            showMessage(*setup->message);
        applyTileLayer();
    } else if (failure) {
        showMessage(QStringLiteral("Basemap: ") + *failure);
    }
    render();
    co_await load(true);
}

QCoro::Task<> MapPage::load(bool centerMap)
{
    QPointer<MapPage> self(this);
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
        QList<db::FarmRow> farms = database->listFarms();
        QList<db::PaddockRow> paddocks = filter ? database->listPaddocks(*filter) : database->listAllPaddocks();
        QList<db::ModuleRow> modules = filter ? database->listModules(*filter) : database->listAllModules();
        QList<Json> features = co_await repository->listFeaturesOnline(filter);
        if (!self)
            co_return;
        // The herd comes through its live query, read again here.
        watchHerd();
        QList<db::CattleRow> placed;
        for (const db::CattleRow &animal : std::as_const(m_cattle)) {
            if (animal.mapLat && animal.mapLng)
                placed.append(animal);
        }
        const std::optional<GeoPoint> centre = map::centringPoint(paddocks, modules, placed);

        m_farms = std::move(farms);
        m_modules = std::move(modules);
        m_paddocks = std::move(paddocks);
        m_features = std::move(features);
        if (centerMap) {
            if (centre)
                m_center = *centre;
            m_zoom = centre ? map::kCentredZoom : map::kEmptyZoom;
        }
        m_loading = false;
        m_refreshing = false;
        // The camera first: the labels are spread on its screen. The level
        // of detail is set with it, so that the layers are built once, below.
        if (centerMap) {
            m_lotLod = map::lotLodForZoom(m_zoom);
            m_labelZoom = map::labelZoomFor(m_zoom);
            m_mapView->moveTo(m_center, m_zoom);
            syncLodFromZoom(m_mapView->camera().zoom());
        }
        rebuildGeoCachesAndLots();
        // A reload gives the stored outline under edit back.
        m_tools->shapesReloaded();
        refreshShapes();
        refreshPoints();
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (failure) {
        m_loadError = failure;
        m_loading = false;
        m_refreshing = false;
        // With shapes on screen they stay, and the failure is told.
        if (!m_modules.isEmpty() || !m_paddocks.isEmpty())
            showMessage(QStringLiteral("Falha ao atualizar o mapa: ") + *failure);
    }
    render();
    Q_EMIT loadFinished();
}

void MapPage::rebuildGeoCachesAndLots()
{
    QHash<QString, map::Ring> rings;
    QHash<QString, GeoPoint> centroids;
    rings.reserve(m_paddocks.size());
    centroids.reserve(m_paddocks.size());
    for (const db::PaddockRow &paddock : std::as_const(m_paddocks)) {
        const map::Ring ring = map::polygonRingFromGeoJson(paddock.geometryJson);
        rings.insert(paddock.id, ring);
        if (const auto centre = map::centroidOf(ring))
            centroids.insert(paddock.id, *centre);
    }
    m_paddockRings = std::move(rings);
    m_paddockCentroids = std::move(centroids);
    QHash<QString, map::Ring> moduleRings;
    moduleRings.reserve(m_modules.size());
    for (const db::ModuleRow &module : std::as_const(m_modules))
        moduleRings.insert(module.id, map::polygonRingFromGeoJson(module.geometryJson));
    m_moduleRings = std::move(moduleRings);
    m_labelPoints.clear();
    rebuildLots();
}

void MapPage::rebuildLots()
{
    m_lots = map::buildHerdLots(m_cattle, m_modules, m_paddockCentroids, m_paddocks);
    if (m_selectedLot) {
        const QString key = m_selectedLot->key();
        m_selectedLot.reset();
        for (const map::HerdLot &lot : std::as_const(m_lots)) {
            if (lot.key() == key) {
                m_selectedLot = lot;
                break;
            }
        }
        if (m_selectedLot) {
            const bool sameContent = m_lotPanel->lot() && *m_lotPanel->lot() == *m_selectedLot;
            if (!sameContent) {
                m_lotPanel->setLot(*m_selectedLot);
                loadLotGain(*m_selectedLot, ++m_gainRun);
            }
        }
    }
    refreshPins();
    refreshBadges();
    refreshLabels();
    render();
}

void MapPage::syncLodFromZoom(double zoom)
{
    m_zoom = zoom;
    const map::LotLod lod = map::lotLodForZoom(zoom);
    if (lod != m_lotLod) {
        m_lotLod = lod;
        refreshPins();
        refreshBadges();
    }
    const map::LabelZoom labels = map::labelZoomFor(zoom);
    if (!(labels == m_labelZoom)) {
        m_labelZoom = labels;
        refreshLabels();
    }
}

void MapPage::onCameraChanged(const mapview::MapCamera &camera)
{
    syncLodFromZoom(camera.zoom());
    // Labels are spread on the screen: once there is one.
    if (!m_cameraLaidOut && camera.hasViewport()) {
        m_cameraLaidOut = true;
        refreshLabels();
    }
}

void MapPage::onDatabaseChanged()
{
    // What was read belongs to the database that closed.
    delete m_herd;
    m_herd = nullptr;
    m_herdChanges.clear();
    announceLandedWrites();
    m_farms.clear();
    m_modules.clear();
    m_paddocks.clear();
    m_cattle.clear();
    m_features.clear();
    m_selection = {};
    m_parentModuleId.reset();
    m_selectedLot.reset();
    m_tools->reset();
    m_loading = true;
    m_loadError.reset();
    rebuildGeoCachesAndLots();
    refreshAll();
    m_started = false;
    if (isVisible()) {
        m_started = true;
        initBasemapThenLoad();
    }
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
    return m_layers[int(layer)];
}

map::SnapLayers MapPage::shownLayers() const
{
    return {isLayerShown(Layer::modules), isLayerShown(Layer::paddocks), isLayerShown(Layer::features)};
}

std::optional<QString> MapPage::selectionTitle() const
{
    return map::selectionTitle(m_selection, m_modules, m_paddocks);
}

std::optional<QString> MapPage::stockingPanelText() const
{
    return map::stockingPanelText(m_selection, m_modules, m_paddocks, m_cattle);
}

bool MapPage::canWriteGeometry(const QString &farmId) const
{
    return map::canWriteGeometry(m_farms, farmId);
}

// ---------------------------------------------------------------- the screen

void MapPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    render();
}

bool MapPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_mapArea && event->type() == QEvent::Resize)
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

void MapPage::restyle()
{
    if (!m_hintBubble)
        return;
    const QColor hint = BoviraTheme::kMapHint;
    m_hintBubble->setStyleSheet(QStringLiteral("QLabel#mapHint { background: rgba(%1, %2, %3, %4); color: white;"
                                               " border-radius: 8px; padding: 6px 10px; font-size: 12px; }")
                                    .arg(hint.red())
                                    .arg(hint.green())
                                    .arg(hint.blue())
                                    .arg(hint.alpha()));
    m_exitFullscreenButton->setStyleSheet(QStringLiteral("QToolButton#exitFullscreen { background: %1;"
                                                         " border: 1px solid %2; border-radius: 10px; }")
                                              .arg(BoviraTheme::surfaceOf(this).name(),
                                                   BoviraTheme::borderOf(this).name()));
}

void MapPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_fullscreen) {
        setMapFullscreen(false);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MapPage::render()
{
    if (!m_modes)
        return;
    if (m_loading) {
        m_modes->setCurrentWidget(m_loadingView);
        return;
    }
    if (m_loadError && m_modules.isEmpty() && m_paddocks.isEmpty()) {
        m_failureText->setText(*m_loadError);
        m_modes->setCurrentWidget(m_failureView);
        return;
    }
    m_modes->setCurrentWidget(m_workView);
    const map::MapDrawing &drawing = m_tools->drawing();
    const bool saving = drawing.isBusy();

    const bool compact = LayoutBreakpoints::isCompact(window() ? window()->width() : width());
    QFont title = m_title->font();
    title.setPixelSize(compact ? 17 : 20);
    title.setBold(true);
    m_title->setFont(title);
    m_header->setVisible(!m_fullscreen);
    m_toolbar->setVisible(!m_fullscreen);
    if (auto *grid = qobject_cast<QGridLayout *>(m_header->layout())) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(m_stockingLine), &row, &column, &rows, &columns);
        if ((row == 1) != compact) {
            grid->removeWidget(m_stockingLine);
            if (compact)
                grid->addWidget(m_stockingLine, 1, 0, 1, 3);
            else
                grid->addWidget(m_stockingLine, 0, 1);
        }
    }

    const std::optional<QString> stocking = stockingPanelText();
    m_stockingLine->setVisible(stocking.has_value());
    m_stockingLine->setText(stocking.value_or(QString()));
    m_refreshButton->setBusy(m_refreshing);
    m_refreshButton->setAllowed(!saving && !m_refreshing);

    // The toolbar.
    m_addButton->setLabel(map::toolPillLabel(drawing.tool()));
    m_addButton->setHighlighted(drawing.tool() != map::MapTool::Navigate);
    m_magnetChip->setText(m_magnet ? QStringLiteral("Ímã ON") : QStringLiteral("Ímã"));
    m_magnetChip->setChecked(m_magnet);
    m_magnetChip->updateGeometry();
    m_moduleButton->setVisible(drawing.tool() == map::MapTool::Paddock);
    QString parentName;
    for (const db::ModuleRow &module : std::as_const(m_modules)) {
        if (m_parentModuleId && module.id == *m_parentModuleId)
            parentName = module.name;
    }
    m_moduleButton->setLabel(parentName.isEmpty() ? QStringLiteral("Módulo: escolher…")
                                                  : QStringLiteral("Módulo: ") + parentName);
    int layersOn = 0;
    for (bool shown : m_layers)
        layersOn += shown ? 1 : 0;
    m_layersButton->setLabel(map::layersMenuLabel(layersOn, kLayerCount));
    QString farmLabel = QStringLiteral("Todas as fazendas");
    if (m_farmFilterId && !m_farmFilterId->isEmpty()) {
        farmLabel = QStringLiteral("Fazenda");
        for (const db::FarmRow &farm : std::as_const(m_farms)) {
            if (farm.id == *m_farmFilterId)
                farmLabel = farm.name;
        }
    }
    m_farmButton->setLabel(farmLabel);
    m_basemapButton->setLabel(basemapLabel(m_basemap));
    renderMenus();

    // The bars and the selection.
    m_drawingBar->setVisible(drawing.showsDrawingBar());
    m_drawingCount->setText(QStringLiteral("%1 vértice(s)").arg(drawing.sketch().size()));
    m_finishDrawingButton->setAllowed(!saving);
    m_shapeEditBar->setVisible(drawing.isEditing());
    m_shapeEditCount->setText(QStringLiteral("Editando %1 vértice(s)").arg(drawing.editPoints().size()));
    m_saveShapeButton->setAllowed(!saving);
    const std::optional<QString> selected = selectionTitle();
    m_selectionCard->setVisible(selected.has_value() && !drawing.isEditing());
    if (selected) {
        const bool paddock = m_selection.isPaddock();
        m_selectionIcon->setPixmap(MaterialIcons::icon(paddock ? QStringLiteral("crop_square")
                                                               : QStringLiteral("dashboard"),
                                                       BoviraTheme::kPrimary, 20)
                                       .pixmap(20, 20));
        m_selectionText->setText((paddock ? QStringLiteral("Piquete: ") : QStringLiteral("Módulo: ")) + *selected);
        m_moveAnimalsButton->setVisible(paddock);
    }

    // The map area.
    if (auto *column = qobject_cast<QVBoxLayout *>(m_workView->layout())) {
        const int side = m_fullscreen ? 0 : kMapMargin;
        column->setContentsMargins(0, 0, 0, m_fullscreen ? 0 : kMapMargin);
        column->setSpacing(m_fullscreen ? 0 : 8);
        m_mapArea->setContentsMargins(0, 0, 0, 0);
        m_mapArea->setProperty("side", side);
    }
    const bool overlay = shapeOverlayActive();
    m_hintBubble->setVisible(overlay);
    m_hintBubble->setText(drawing.isEditing() ? QStringLiteral("Vértice · ponto branco = meio da aresta · vazio = mapa")
                                         : QStringLiteral("Clique = vértice · ponto branco = meio · vazio = mapa"));
    m_hintBubble->adjustSize();
    m_exitFullscreenButton->setVisible(m_fullscreen);
    m_lotPanel->setVisible(m_selectedLot.has_value() && !overlay);
    m_busyCard->setVisible(m_refreshing || saving);
    applyOverlayMode();
    placeOverlays();
}

void MapPage::renderMenus()
{
    // The add menu.
    for (QAction *action : m_addButton->menu()->actions()) {
        const QString name = action->objectName();
        if (name == QLatin1String("toolNavigate"))
            action->setChecked(tool() == map::MapTool::Navigate);
        else if (!name.isEmpty())
            action->setEnabled(m_drawingEnabled);
    }
    // The layers.
    const QList<QAction *> layerActions = m_layersButton->menu()->actions();
    for (int i = 0; i < kLayerCount && i < layerActions.size(); ++i)
        layerActions.at(i)->setChecked(m_layers[i]);

    // The farms.
    QMenu *farms = m_farmButton->menu();
    farms->clear();
    const bool allFarms = !m_farmFilterId || m_farmFilterId->isEmpty();
    QAction *all = farms->addAction(QStringLiteral("Todas as fazendas"));
    all->setObjectName(kAllFarmsKey);
    all->setCheckable(true);
    all->setChecked(allFarms);
    connect(all, &QAction::triggered, this, [this] { setFarmFilter(std::nullopt); });
    for (const db::FarmRow &farm : std::as_const(m_farms)) {
        QAction *action = farms->addAction(farm.name);
        action->setObjectName(QStringLiteral("farm:") + farm.id);
        action->setCheckable(true);
        action->setChecked(!allFarms && *m_farmFilterId == farm.id);
        const QString id = farm.id;
        connect(action, &QAction::triggered, this, [this, id] { setFarmFilter(id); });
    }

    // The base maps.
    QMenu *basemaps = m_basemapButton->menu();
    basemaps->clear();
    const auto addBasemap = [this, basemaps](map::MapBasemap basemap, const char *name) {
        QAction *action = basemaps->addAction(basemapLabel(basemap));
        action->setObjectName(QLatin1String(name));
        action->setCheckable(true);
        action->setChecked(basemap == m_basemap);
        connect(action, &QAction::triggered, this, [this, basemap] { changeBasemap(basemap); });
    };
    if (m_googleAvailable) {
        addBasemap(map::MapBasemap::googleHybrid, "basemapGoogleHybrid");
        addBasemap(map::MapBasemap::googleSatellite, "basemapGoogleSatellite");
    } else {
        QAction *missing = basemaps->addAction(QStringLiteral("Google: configure a API key"));
        missing->setObjectName(QStringLiteral("basemapGoogleMissing"));
        missing->setEnabled(false);
    }
    addBasemap(map::MapBasemap::esri, "basemapEsri");
    addBasemap(map::MapBasemap::osm, "basemapOsm");

    // The parent modules.
    QMenu *modules = m_moduleButton->menu();
    modules->clear();
    for (const db::ModuleRow &module : std::as_const(m_modules)) {
        QAction *action = modules->addAction(module.name);
        action->setObjectName(QStringLiteral("module:") + module.id);
        const QString id = module.id;
        connect(action, &QAction::triggered, this, [this, id] { setParentModule(id); });
    }
}

void MapPage::placeOverlays()
{
    if (!m_mapArea)
        return;
    const QRect area = m_mapArea->rect();
    const int side = m_fullscreen ? 0 : kMapMargin;
    const QRect map = area.adjusted(side, 0, -side, 0);
    m_mapView->setGeometry(map);
    // Rounded corners outside full screen.
    if (side > 0 && map.width() > 0 && map.height() > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(map), kMapCornerRadius, kMapCornerRadius);
        m_mapView->setMask(QRegion(path.toFillPolygon().toPolygon()).translated(-map.topLeft()));
    } else {
        m_mapView->clearMask();
    }
    int left = map.left() + kOverlayMargin;
    if (m_exitFullscreenButton->isVisible()) {
        m_exitFullscreenButton->move(left, map.top() + kOverlayMargin);
        m_exitFullscreenButton->raise();
        left += m_exitFullscreenButton->width() + 8;
    }
    m_hintBubble->move(left, map.top() + kOverlayMargin);
    m_hintBubble->raise();
    m_zoomControls->move(map.right() - kOverlayMargin - m_zoomControls->width() + 1,
                         map.bottom() - 28 - m_zoomControls->height() + 1);
    m_zoomControls->raise();
    const int panelWidth = std::min(LotSidePanel::kWidth, std::max(160, map.width() - 2 * kOverlayMargin));
    m_lotPanel->setFixedWidth(panelWidth);
    m_lotPanel->setGeometry(map.right() - kOverlayMargin - panelWidth + 1, map.top() + kPanelTop, panelWidth,
                            std::max(120, map.height() - kPanelTop - kOverlayMargin));
    m_lotPanel->raise();
    m_busyCard->move(map.right() - kOverlayMargin - m_busyCard->width() + 1, map.top() + kOverlayMargin);
    m_busyCard->raise();
}

void MapPage::applyOverlayMode()
{
    const bool overlay = shapeOverlayActive();
    if (m_mapView->isPointerOverlayActive() != overlay) {
        m_mapView->setPointerOverlayActive(overlay);
        refreshPins();
        refreshBadges();
        refreshLabels();
        refreshPoints();
    }
    const bool cross = isEditingShape() || tool() == map::MapTool::Module || tool() == map::MapTool::Paddock;
    m_mapView->setMapCursor(QCursor(cross ? Qt::CrossCursor : Qt::ArrowCursor));
}

void MapPage::applyTileLayer()
{
    m_mapView->setZoomRange(kMinZoom, m_maxNativeZoom);
    m_mapView->setAttribution(m_attribution);
    if (!m_tileUrl) {
        m_mapView->setTileLayer(std::nullopt);
        return;
    }
    mapview::TileLayerSpec spec;
    spec.key = QStringLiteral("tiles-") + map::basemapName(m_basemap);
    spec.urlTemplate = *m_tileUrl;
    spec.maxNativeZoom = m_maxNativeZoom;
    spec.maxZoom = m_maxNativeZoom;
    m_mapView->setTileLayer(spec);
}

void MapPage::refreshAll()
{
    refreshShapes();
    refreshLabels();
    refreshBadges();
    refreshPoints();
    refreshPins();
}

void MapPage::refreshShapes()
{
    const map::MapDrawing &drawing = m_tools->drawing();
    QList<mapview::MapPolygon> polygons;
    const auto addShape = [&](const QString &id, const map::Ring &stored, bool selected, const QColor &colour,
                              double selectedFill, double fill) {
        QList<GeoPoint> points = stored;
        if (selected && drawing.isEditing() && drawing.editPoints().size() >= 3)
            points = drawing.editPoints();
        if (points.size() < 3)
            return;
        mapview::MapPolygon polygon;
        polygon.id = id;
        polygon.points = points;
        polygon.fillColor = withOpacity(colour, selected ? selectedFill : fill);
        polygon.strokeColor = selected ? QColor(Qt::white) : colour;
        polygon.strokeWidth = selected ? 3.5 : 2;
        polygons.append(polygon);
    };
    if (isLayerShown(Layer::modules)) {
        for (const db::ModuleRow &module : std::as_const(m_modules))
            addShape(kModulePrefix + module.id, m_moduleRings.value(module.id),
                     m_selection.isModule() && m_selection.id == module.id,
                     shapeColor(module.color, BoviraTheme::kMapModule), 0.35, 0.12);
    }
    if (isLayerShown(Layer::paddocks)) {
        for (const db::PaddockRow &paddock : std::as_const(m_paddocks))
            addShape(kPaddockPrefix + paddock.id, m_paddockRings.value(paddock.id),
                     m_selection.isPaddock() && m_selection.id == paddock.id,
                     shapeColor(paddock.moduleColor, BoviraTheme::kMapPaddock), 0.45, 0.25);
    }
    const bool polygonTool = drawing.tool() == map::MapTool::Module || drawing.tool() == map::MapTool::Paddock;
    if (drawing.sketch().size() >= 2 && polygonTool) {
        const QColor colour = drawing.tool() == map::MapTool::Module ? BoviraTheme::kMapModule : BoviraTheme::kMapPaddock;
        mapview::MapPolygon sketch;
        sketch.id = QStringLiteral("sketch");
        sketch.points = drawing.sketch();
        sketch.fillColor = withOpacity(colour, 0.2);
        sketch.strokeColor = colour;
        sketch.strokeWidth = 2;
        polygons.append(sketch);
    }
    m_polygonLayer->setPolygons(polygons);

    QList<mapview::MapPolyline> lines;
    if (isLayerShown(Layer::features)) {
        for (const Json &feature : std::as_const(m_features)) {
            if (featureText(feature, "feature_type") != QLatin1String("line"))
                continue;
            const std::optional<QString> geometry = featureGeometryText(feature);
            if (!geometry)
                continue;
            const QList<GeoPoint> points = map::lineFromGeoJson(*geometry);
            if (points.size() < 2)
                continue;
            mapview::MapPolyline line;
            line.id = featureText(feature, "id");
            line.points = points;
            line.color = shapeColor(featureText(feature, "color"), BoviraTheme::kMapFeature);
            line.width = 3;
            lines.append(line);
        }
    }
    if (drawing.tool() == map::MapTool::Line && drawing.sketch().size() >= 2) {
        mapview::MapPolyline sketch;
        sketch.id = QStringLiteral("sketch");
        sketch.points = drawing.sketch();
        sketch.color = BoviraTheme::kMapFeature;
        sketch.width = 3;
        lines.append(sketch);
    }
    m_lineLayer->setPolylines(lines);
}

void MapPage::refreshLabels()
{
    QList<MapMarker> markers;
    const map::MapDrawing &drawing = m_tools->drawing();
    const bool hidden = !isLayerShown(Layer::labels) || (shapeOverlayActive() && m_tools->heldVertex());
    if (!hidden) {
        QList<mappage::LabelPlacement> placements;
        QList<MapMarker> made;
        const bool tappable = m_editorsEnabled && !drawing.isBusy();
        const auto add = [&](bool module, const QString &id, const map::Ring &stored, const QString &name,
                             std::optional<double> storedArea, int headCount, const QColor &border) {
            const bool edited = drawing.isEditing() && m_selection.id == id
                                && (module ? m_selection.isModule() : m_selection.isPaddock());
            const map::Ring labelRing = edited ? drawing.editPoints() : stored;
            // The stored shapes' label points are found once per load.
            const QString key = (module ? kModulePrefix : kPaddockPrefix) + id;
            std::optional<GeoPoint> point;
            if (edited) {
                point = map::labelInteriorPoint(labelRing);
            } else {
                auto cached = m_labelPoints.constFind(key);
                if (cached == m_labelPoints.cend())
                    cached = m_labelPoints.insert(key, map::labelInteriorPoint(labelRing));
                point = *cached;
            }
            if (!point)
                return;
            const std::optional<double> area = storedArea ? storedArea : map::estimateAreaHa(stored);
            MapMarker marker;
            marker.id = key;
            marker.size = module ? mappage::kModuleLabelSize : mappage::kPaddockLabelSize;
            marker.hitTestable = tappable;
            mappage::MapLabelData label{name, map::shapeLabelSubtitle(area, headCount), border, !module};
            marker.look = marker.id + QLatin1Char('|') + label.title + QLatin1Char('|') + label.subtitle;
            marker.data = QVariant::fromValue(label);
            made.append(marker);
            placements.append(mappage::LabelPlacement{module, *point, labelRing});
        };
        if (isLayerShown(Layer::modules) && m_labelZoom.modules) {
            for (const db::ModuleRow &module : std::as_const(m_modules)) {
                const map::ModuleStocking stocking = map::moduleStockingLocal(m_cattle, module, m_paddocks);
                add(true, module.id, m_moduleRings.value(module.id), module.name, module.areaHa, stocking.headCount,
                    shapeColor(module.color, BoviraTheme::kMapModule));
            }
        }
        if (isLayerShown(Layer::paddocks) && m_labelZoom.paddocks && m_paddocks.size() <= map::kMaxPaddockLabels) {
            const QHash<QString, map::PaddockTally> tallies = map::tallyByPaddock(m_cattle);
            for (const db::PaddockRow &paddock : std::as_const(m_paddocks))
                add(false, paddock.id, m_paddockRings.value(paddock.id), paddock.name, paddock.areaHa,
                    tallies.value(paddock.id).headCount, BoviraTheme::kMapPaleBlue);
        }
        const QList<GeoPoint> spread = mappage::spreadLabelPoints(placements, m_mapView->camera());
        for (qsizetype i = 0; i < made.size(); ++i) {
            made[i].position = spread.at(i);
            markers.append(made.at(i));
        }
    }
    m_labelLayer->setMarkers(markers);
}

void MapPage::refreshBadges()
{
    QList<MapMarker> markers;
    const bool hidden = m_lotLod == map::LotLod::hidden || !isLayerShown(Layer::lots)
                        || !isLayerShown(Layer::paddocks) || shapeOverlayActive();
    if (!hidden) {
        const QHash<QString, map::PaddockTally> tallies = map::tallyByPaddock(m_cattle);
        for (const db::PaddockRow &paddock : std::as_const(m_paddocks)) {
            const map::PaddockTally tally = tallies.value(paddock.id);
            if (tally.headCount == 0)
                continue;
            const auto centre = m_paddockCentroids.constFind(paddock.id);
            if (centre == m_paddockCentroids.cend())
                continue;
            MapMarker marker;
            marker.id = paddock.id;
            marker.position = GeoPoint{centre->latitude + mappage::kBadgeNorthDegrees, centre->longitude};
            marker.size = mappage::kBadgeSize;
            marker.hitTestable = false;
            marker.look = QStringLiteral("%1|%2").arg(tally.males).arg(tally.females);
            marker.data = QVariant::fromValue(mappage::PaddockBadgeData{tally.males, tally.females});
            markers.append(marker);
        }
    }
    m_badgeLayer->setMarkers(markers);
}

void MapPage::refreshPoints()
{
    QList<MapMarker> markers;
    const bool overlay = shapeOverlayActive();
    if (!overlay) {
        if (isLayerShown(Layer::features)) {
            for (const map::PointFeatureMark &point : map::pointFeatureMarks(m_features)) {
                MapMarker marker;
                marker.id = point.id;
                marker.position = point.position;
                marker.size = mappage::kPointFeatureSize;
                marker.hitTestable = false;
                marker.look = QStringLiteral("point");
                markers.append(marker);
            }
        }
    } else {
        const map::MapDrawing &drawing = m_tools->drawing();
        const QList<GeoPoint> vertices = drawing.activePoints();
        const std::optional<int> heldVertex = m_tools->heldVertex();
        const bool held = heldVertex.has_value();
        for (qsizetype i = 0; i < vertices.size(); ++i) {
            const bool inverted = held && *heldVertex == i;
            MapMarker marker;
            marker.id = QStringLiteral("vertex:%1").arg(i);
            marker.position = vertices.at(i);
            marker.size = QSizeF(mappage::kVertexHandleSize, mappage::kVertexHandleSize);
            marker.hitTestable = false;
            marker.look = inverted ? QStringLiteral("held") : QStringLiteral("vertex");
            marker.data = QVariant::fromValue(mappage::MapHandleData{false, inverted});
            markers.append(marker);
        }
        if (!held) {
            for (const map::EdgeMidpoint &mid : map::edgeMidpoints(vertices, drawing.activeClosed())) {
                MapMarker marker;
                marker.id = QStringLiteral("mid:%1").arg(mid.afterIndex);
                marker.position = mid.mid;
                marker.size = QSizeF(mappage::kMidpointHandleSize, mappage::kMidpointHandleSize);
                marker.hitTestable = false;
                marker.look = QStringLiteral("mid");
                marker.data = QVariant::fromValue(mappage::MapHandleData{true, false});
                markers.append(marker);
            }
        }
    }
    m_pointLayer->setMarkers(markers);
}

void MapPage::refreshPins()
{
    QList<MapMarker> pins;
    QList<MapMarker> locks;
    if (m_lotLod != map::LotLod::hidden && isLayerShown(Layer::lots) && !shapeOverlayActive()) {
        const bool interactive = tool() == map::MapTool::Navigate;
        const QString dragged = m_draggedLot ? m_draggedLot->key() : QString();
        pins.reserve(m_lots.size());
        locks.reserve(m_lots.size());
        for (const map::HerdLot &lot : std::as_const(m_lots)) {
            const bool ghost = !dragged.isEmpty() && lot.key() == dragged;
            pins.append(mappage::lotPinMarker(lot, m_lotLod, interactive, ghost));
            if (!ghost)
                locks.append(mappage::lotLockMarker(lot, m_lotLod, interactive));
        }
        // The dragged lot stays on top of the others.
        if (!dragged.isEmpty()) {
            for (qsizetype i = 0; i < pins.size(); ++i) {
                if (pins.at(i).id == dragged) {
                    pins.move(i, pins.size() - 1);
                    break;
                }
            }
        }
    }
    m_pinLayer->setMarkers(pins);
    m_lockLayer->setMarkers(locks);
}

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
    if (basemap == m_basemap && m_tileUrl)
        co_return;
    QPointer<MapPage> self(this);
    m_refreshing = true;
    render();
    const std::shared_ptr<map::GoogleTilesService> tiles = m_services.googleTilesService();
    std::optional<QString> failure;
    try {
        bool usable = true;
        if (map::isGoogleBasemap(basemap)) {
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
                m_basemap = basemap;
                m_tileUrl = *urlTemplate;
                m_maxNativeZoom = map::basemapMaxNativeZoom(basemap);
                m_attribution = map::basemapAttribution(basemap);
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
    if (farmId && farmId->isEmpty())
        farmId.reset();
    if (farmId == m_farmFilterId)
        co_return;
    m_farmFilterId = farmId;
    delete m_herd;
    m_herd = nullptr;
    announceLandedWrites();
    m_selection = {};
    m_parentModuleId.reset();
    m_selectedLot.reset();
    m_tools->reset();
    Q_EMIT selectionChanged();
    render();
    refreshAll();
    co_await load(true);
}

void MapPage::setLayerShown(Layer layer, bool shown)
{
    if (m_layers[int(layer)] == shown)
        return;
    m_layers[int(layer)] = shown;
    render();
    refreshAll();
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
    if (!m_mapView->hasCamera())
        return;
    const mapview::MapCamera camera = m_mapView->camera();
    const double target = std::clamp(camera.zoom() + step, kMinZoom, kMaxButtonZoom);
    if (std::abs(target - camera.zoom()) < 0.000001)
        return;
    m_mapView->moveTo(camera.center(), target);
    // The view keeps to the zooms of the tiles.
    m_zoom = m_mapView->camera().zoom();
}

// ---------------------------------------------------------------- selection

void MapPage::hitSelect(const GeoPoint &point)
{
    if (isLayerShown(Layer::paddocks)) {
        if (const auto paddock = map::hitPaddockAt(point, m_paddocks, m_paddockRings)) {
            focusPaddock(*paddock);
            return;
        }
    }
    if (isLayerShown(Layer::modules)) {
        if (const auto module = map::hitModuleAt(point, m_modules)) {
            focusModule(*module);
            return;
        }
    }
    clearSelection();
}

void MapPage::clearSelection()
{
    m_selection = {};
    m_tools->endEdit();
    render();
    refreshShapes();
    refreshLabels();
    Q_EMIT selectionChanged();
}

void MapPage::appendFeature(const Json &feature)
{
    m_features.append(feature);
    refreshShapes();
    refreshPoints();
}

void MapPage::focusPaddock(const db::PaddockRow &paddock)
{
    m_selection = map::MapSelection{QStringLiteral("paddock"), paddock.id};
    m_parentModuleId = paddock.moduleId;
    m_tools->endEdit();
    render();
    refreshShapes();
    refreshLabels();
    Q_EMIT selectionChanged();
}

void MapPage::focusModule(const db::ModuleRow &module)
{
    m_selection = map::MapSelection{QStringLiteral("module"), module.id};
    m_parentModuleId = module.id;
    m_tools->endEdit();
    render();
    refreshShapes();
    refreshLabels();
    Q_EMIT selectionChanged();
}

QCoro::Task<> MapPage::moveFromPaddock(db::PaddockRow paddock)
{
    QPointer<MapPage> self(this);
    std::optional<QString> farm;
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
    if (self && moved)
        co_await load(false);
}

QCoro::Task<std::optional<QString>> MapPage::farmIdForWrite(std::optional<QString> preferred)
{
    if (!preferred)
        preferred = m_farmFilterId;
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
    const QList<db::FarmRow> farms = m_farms;
    QList<QPair<QString, QString>> buttons;
    for (const db::FarmRow &farm : farms)
        buttons.append({QStringLiteral("farmChoice:") + farm.id, farm.name});
    QDialog *dialog = choiceDialog(this, "farmChoiceDialog", QStringLiteral("Fazenda"), QString(), buttons);
    const int chosen = co_await openDialog(dialog);
    if (!self)
        co_return std::nullopt;
    dialog->deleteLater();
    if (chosen < 1 || chosen > farms.size())
        co_return std::nullopt;
    const QString id = farms.at(chosen - 1).id;
    co_return id;
}

// ---------------------------------------------------------------- lots

std::optional<map::HerdLot> MapPage::lotByKey(const QString &key) const
{
    for (const map::HerdLot &lot : m_lots) {
        if (lot.key() == key)
            return lot;
    }
    return std::nullopt;
}

void MapPage::onMarkerTapped(const QString &layer, const QString &markerId)
{
    if (layer == kLotsLayer) {
        if (tool() != map::MapTool::Navigate)
            return;
        if (const auto lot = lotByKey(markerId))
            openLotPanel(*lot);
    } else if (layer == kLocksLayer) {
        if (tool() != map::MapTool::Navigate)
            return;
        if (const auto lot = lotByKey(markerId))
            toggleLotLock(*lot);
    } else if (layer == kLabelsLayer) {
        if (!m_editorsEnabled || isSaving())
            return;
        if (markerId.startsWith(kModulePrefix)) {
            const QString id = markerId.mid(kModulePrefix.size());
            for (const db::ModuleRow &module : std::as_const(m_modules)) {
                if (module.id == id)
                    m_tools->openModuleEditor(module);
            }
        } else if (markerId.startsWith(kPaddockPrefix)) {
            const QString id = markerId.mid(kPaddockPrefix.size());
            for (const db::PaddockRow &paddock : std::as_const(m_paddocks)) {
                if (paddock.id == id)
                    m_tools->openPaddockEditor(paddock);
            }
        }
    }
}

void MapPage::onMarkerDragStarted(const QString &layer, const QString &markerId)
{
    if (layer != kLotsLayer)
        return;
    m_draggedLot = lotByKey(markerId);
    // The pin becomes the ghost that follows the pointer; its lock goes.
    refreshPins();
}

void MapPage::onMarkerDropped(const QString &layer, const QString &markerId, const QPointF &,
                                  const GeoPoint &point)
{
    if (layer != kLotsLayer)
        return;
    std::optional<map::HerdLot> lot = m_draggedLot;
    m_draggedLot.reset();
    if (!lot || lot->key() != markerId)
        lot = lotByKey(markerId);
    if (!lot) {
        rebuildLots();
        return;
    }
    finishLotDrag(*lot, point);
}

void MapPage::onMarkerDragCancelled(const QString &layer, const QString &)
{
    if (layer != kLotsLayer)
        return;
    m_draggedLot.reset();
    rebuildLots();
}

void MapPage::finishLotDrag(const map::HerdLot &lot, const GeoPoint &drop)
{
    if (!m_mapView->hasCamera()) {
        rebuildLots();
        showMessage(QStringLiteral("Não foi possível soltar o lote."));
        return;
    }
    if (const auto target = mappage::findLotPinAt(m_lots, m_mapView->camera(), drop, lot.key())) {
        const map::HerdLot other = m_lots.at(*target);
        if (!other.paddockId) {
            rebuildLots();
            showMessage(QStringLiteral("Solte o lote dentro de um piquete."));
            return;
        }
        if (lot.locked || other.locked) {
            rebuildLots();
            showMessage(QStringLiteral("Lote bloqueado (cadeado). Desbloqueie para unir."));
            return;
        }
        confirmAndMergeLots(lot, other);
        return;
    }
    const std::optional<db::PaddockRow> paddock = map::hitPaddockAt(drop, m_paddocks, m_paddockRings);
    if (!paddock) {
        rebuildLots();
        showMessage(QStringLiteral("Solte o lote dentro de um piquete."));
        return;
    }
    moveLotInto(lot, *paddock, drop);
}

void MapPage::moveLotInto(const map::HerdLot &lot, const db::PaddockRow &paddock, const GeoPoint &drop)
{
    const bool reposition = lot.paddockId && *lot.paddockId == paddock.id;
    const QSet<QString> ids(lot.cattleIds.cbegin(), lot.cattleIds.cend());
    QList<db::CattleRow> movers;
    for (const db::CattleRow &animal : std::as_const(m_cattle)) {
        if (ids.contains(animal.id))
            movers.append(animal);
    }
    const std::optional<QString> lotId = map::resolveMapLotIdLocal(m_cattle, false, movers, std::nullopt, paddock.id);
    const int change = beginHerdChange([ids = lot.cattleIds, paddock, drop, lotId, now = Clock::current().nowUtc(),
                                        reposition](const QList<db::CattleRow> &cattle) {
        return map::withLotMoved(cattle, ids, paddock, drop, lotId, now, reposition);
    });
    showMessage(reposition ? QStringLiteral("Reposicionando %1 cab. em %2…").arg(lot.count).arg(paddock.name)
                           : QStringLiteral("Movendo %1 cab. → %2…").arg(lot.count).arg(paddock.name));

    LotWrite write;
    write.reposition = reposition;
    write.otherFarm = paddock.farmId != lot.farmId;
    write.cattleIds = lot.cattleIds;
    write.farmId = lot.farmId;
    write.paddock = paddock;
    write.options.latitude = drop.latitude;
    write.options.longitude = drop.longitude;
    write.options.notes = reposition ? QStringLiteral("Reposicionamento de lote no mapa")
                                     : QStringLiteral("Arraste de lote no mapa");
    write.guessedLotId = lotId;
    appendLotWrite(std::move(write), change);
}

QCoro::Task<> MapPage::confirmAndMergeLots(map::HerdLot source, map::HerdLot target)
{
    if (!target.paddockId) {
        rebuildLots();
        co_return;
    }
    std::optional<db::PaddockRow> paddock;
    for (const db::PaddockRow &row : std::as_const(m_paddocks)) {
        if (row.id == *target.paddockId)
            paddock = row;
    }
    if (!paddock) {
        rebuildLots();
        showMessage(QStringLiteral("Piquete de destino não encontrado."));
        co_return;
    }
    QPointer<MapPage> self(this);
    const QString text = QStringLiteral("Unir %1 cabeças ao lote de %2 (%3 cab.)?")
                             .arg(source.count)
                             .arg(target.paddockName.value_or(QStringLiteral("destino")))
                             .arg(target.count);
    QDialog *dialog = choiceDialog(this, "mergeDialog", QStringLiteral("Unir lotes?"), text,
                                   {{QStringLiteral("mergeCancel"), QStringLiteral("Cancelar")},
                                    {QStringLiteral("mergeConfirm"), QStringLiteral("Unir")}});
    const int answer = co_await openDialog(dialog);
    if (!self)
        co_return;
    dialog->deleteLater();
    if (answer != 2) {
        rebuildLots();
        co_return;
    }
    const GeoPoint point = target.position;
    const bool samePaddock = source.paddockId && *source.paddockId == paddock->id;
    const int change = beginHerdChange([ids = source.cattleIds, paddock = *paddock, point, lotId = target.lotId,
                                        now = Clock::current().nowUtc(), samePaddock](const QList<db::CattleRow> &cattle) {
        return map::withLotMoved(cattle, ids, paddock, point, lotId, now, samePaddock);
    });
    showMessage(QStringLiteral("Unindo %1 cab. → %2…").arg(source.count).arg(paddock->name));

    LotWrite write;
    write.merge = true;
    write.cattleIds = source.cattleIds;
    write.farmId = source.farmId;
    write.paddock = *paddock;
    write.options.latitude = point.latitude;
    write.options.longitude = point.longitude;
    write.options.merge = true;
    write.options.mapLotId = target.lotId;
    write.options.notes = QStringLiteral("União de lotes no mapa");
    write.guessedLotId = target.lotId;
    appendLotWrite(std::move(write), change);
}

void MapPage::openLotPanel(const map::HerdLot &lot)
{
    m_selectedLot = lot;
    m_lotPanel->setLot(lot);
    m_lotPanel->setGain(std::nullopt);
    loadLotGain(lot, ++m_gainRun);
    render();
}

void MapPage::closeLotPanel()
{
    m_selectedLot.reset();
    ++m_gainRun;
    render();
}

QCoro::Task<> MapPage::loadLotGain(map::HerdLot lot, int run)
{
    m_lotPanel->setGain(std::nullopt);
    if (lot.farmId.isEmpty())
        co_return;
    QPointer<MapPage> self(this);
    std::optional<gmd::GmdProjection> projection;
    try {
        const std::shared_ptr<gmd::GmdService> gain = m_services.gmdService();
        projection = co_await gain->forLot(lot.cattleIds, lot.farmId, lot.lotId, lot.paddockId);
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("map/lot-gain: ") + errorText(error);
    }
    if (!self || run != m_gainRun)
        co_return;
    m_lotPanel->setGain(projection);
}

QCoro::Task<> MapPage::toggleLotLock(map::HerdLot lot)
{
    QPointer<MapPage> self(this);
    const bool locked = !lot.locked;
    const int change = beginHerdChange([ids = lot.cattleIds, locked](const QList<db::CattleRow> &cattle) {
        return map::withLotLocked(cattle, ids, locked);
    });
    std::optional<QString> failure;
    try {
        const std::shared_ptr<MovementRepository> movement = m_services.movementRepository();
        const std::optional<QString> farm = lot.farmId.isEmpty() ? std::nullopt : std::optional<QString>(lot.farmId);
        co_await movement->setMapLotLocked(lot.cattleIds, farm, locked);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    endHerdChange(change, !failure);
    if (failure) {
        showMessage(QStringLiteral("Falha no cadeado: ") + *failure);
        Q_EMIT lockWriteFinished(false);
        co_return;
    }
    showMessage(locked ? QStringLiteral("Lote bloqueado.") : QStringLiteral("Lote desbloqueado."));
    Q_EMIT lockWriteFinished(true);
}

void MapPage::openCattleEdit(const QString &cattleId)
{
    std::optional<db::CattleRow> animal;
    try {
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
    refreshLabels();
}

void MapPage::setTool(map::MapTool tool)
{
    m_tools->setTool(tool);
}

void MapPage::onDrawingChanged()
{
    render();
    refreshAll();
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
        module.id = selection.id;
        for (const db::ModuleRow &row : std::as_const(m_modules)) {
            if (row.id == selection.id)
                module = row;
        }
        focusModule(module);
    } else if (selection.isPaddock()) {
        db::PaddockRow paddock;
        paddock.id = selection.id;
        paddock.moduleId = m_parentModuleId.value_or(QString());
        for (const db::PaddockRow &row : std::as_const(m_paddocks)) {
            if (row.id == selection.id)
                paddock = row;
        }
        focusPaddock(paddock);
    } else {
        clearSelection();
    }
}

QCoro::Task<std::optional<map::MapWriteResult>> MapPage::runMapWrite(MapWrite write)
{
    QPointer<MapPage> self(this);
    m_tools->setBusy(true);
    std::optional<map::MapWriteResult> result;
    std::optional<QString> failure;
    try {
        const std::shared_ptr<map::MapRepository> repository = m_services.mapRepository();
        result = co_await write(repository);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return result;
    m_tools->setBusy(false);
    if (failure)
        showMessage(*failure);
    co_return result;
}

} // namespace bovira
