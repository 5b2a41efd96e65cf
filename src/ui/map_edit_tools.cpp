#include "ui/map_edit_tools.h"

#include "data/map/map_repository.h"
#include "data/map/map_shapes.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/map/map_layers.h"
#include "ui/widgets/map/map_view.h"
#include "ui/widgets/map/shape_edit_overlay.h"
#include "ui/widgets/map_name_dialog.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/module_edit_dialog.h"
#include "ui/widgets/paddock_edit_dialog.h"
#include "util/errors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolTip>

namespace bovira {

namespace {

const QString kModule = QStringLiteral("module");
const QString kPaddock = QStringLiteral("paddock");
const QString kDefaultModuleColor = QStringLiteral("#4CAF50");
const QString kDefaultPaddockColor = QStringLiteral("#2196F3");
constexpr double kModuleEditFill = 0.35;
constexpr double kPaddockEditFill = 0.45;
const QSizeF kPinSize{32, 32};
constexpr int kPinIconSize = 28;
// The pin's tip stands on the point.
const QPointF kPinAnchor{0.5, 0.94};

QColor colourOr(const QString &text, const QString &fallback)
{
    const std::optional<quint32> argb = map::parseHexColor(text);
    return QColor::fromRgba(argb ? *argb : *map::parseHexColor(fallback));
}

QString countText(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" vértice(s)");
}

ActionButton *toolBarButton(const QString &variant, const QString &label, const char *name)
{
    auto *button = new ActionButton(variant);
    button->setObjectName(QLatin1String(name));
    button->setLabel(label);
    return button;
}

QWidget *bar(QWidget *parent, const char *name)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setProperty("card", true);
    frame->hide();
    return frame;
}

} // namespace

void MapEditHost::adoptDrawing(const map::MapDrawing &, std::optional<int>)
{
}

MapEditTools::MapEditTools(MapEditHost &host, RepositorySource repository, mapview::MapView *view,
                           QWidget *controls, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_repository(std::move(repository))
    , m_view(view)
{
    const bool own = !m_host.holdsDrawing();
    if (own) {
        m_pointLayer = new mapview::MarkerLayer(
            QString(kPointLayerKey), [](QPainter &painter, const mapview::MapMarker &, const QRectF &box) {
                const QRect icon(int(box.center().x() - kPinIconSize / 2.0), int(box.bottom() - kPinIconSize),
                                 kPinIconSize, kPinIconSize);
                MaterialIcons::paint(painter, icon, QStringLiteral("place"), QColor(kFeatureColor));
            });
        view->addLayer(m_pointLayer);
        view->installEventFilter(this);
    } else {
        m_drawing = m_host.heldDrawing();
    }
    m_pushTimer.setSingleShot(true);
    m_pushTimer.setInterval(kPushIntervalMs);
    connect(&m_pushTimer, &QTimer::timeout, this, &MapEditTools::push);

    m_overlay = new mapview::ShapeEditOverlay(
        view, m_drawing, [this](const GeoPoint &point, const std::optional<QString> &excludeId) {
            return maybeSnap(point, excludeId);
        });
    connect(m_overlay, &mapview::ShapeEditOverlay::message, this, &MapEditTools::message);
    connect(m_overlay, &mapview::ShapeEditOverlay::changed, this, &MapEditTools::refresh);
    connect(m_overlay, &mapview::ShapeEditOverlay::aboutToHandle, this, &MapEditTools::pull);

    if (own) {
        buildBars(controls);
        buildAddMenu(controls);
    } else {
        m_overlay->setShowsDrawing(false);
        m_pushed = m_drawing;
    }
    refresh();
    refreshPins();
}

MapEditTools::~MapEditTools() = default;

void MapEditTools::buildBars(QWidget *controls)
{
    m_drawingBar = bar(controls, "drawingBar");
    m_drawingCount = new QLabel;
    m_drawingCount->setObjectName(QStringLiteral("drawingCount"));
    auto *undo = toolBarButton(QStringLiteral("text"), QStringLiteral("Desfazer"), "undoButton");
    auto *cancel = toolBarButton(QStringLiteral("text"), QStringLiteral("Cancelar"), "cancelDrawButton");
    m_finish = toolBarButton(QStringLiteral("filled"), QStringLiteral("Fechar forma"), "finishButton");
    auto *drawing = new QHBoxLayout(m_drawingBar);
    drawing->setContentsMargins(12, 6, 8, 6);
    drawing->setSpacing(8);
    drawing->addWidget(m_drawingCount);
    drawing->addStretch();
    drawing->addWidget(undo);
    drawing->addWidget(cancel);
    drawing->addWidget(m_finish);
    connect(undo, &QPushButton::clicked, this, &MapEditTools::undoVertex);
    connect(cancel, &QPushButton::clicked, this, &MapEditTools::cancelDraw);
    connect(m_finish, &QPushButton::clicked, this, [this] { finishPolygonOrLine(); });

    m_editBar = bar(controls, "editBar");
    m_editCount = new QLabel;
    m_editCount->setObjectName(QStringLiteral("editCount"));
    auto *cancelEdit = toolBarButton(QStringLiteral("text"), QStringLiteral("Cancelar"), "cancelEditButton");
    m_saveShape = toolBarButton(QStringLiteral("filled"), QStringLiteral("Salvar forma"), "saveShapeButton");
    auto *editing = new QHBoxLayout(m_editBar);
    editing->setContentsMargins(12, 6, 8, 6);
    editing->setSpacing(8);
    editing->addWidget(m_editCount);
    editing->addStretch();
    editing->addWidget(cancelEdit);
    editing->addWidget(m_saveShape);
    connect(cancelEdit, &QPushButton::clicked, this, &MapEditTools::cancelEditShape);
    connect(m_saveShape, &QPushButton::clicked, this, [this] { saveEditShape(); });
}

void MapEditTools::buildAddMenu(QWidget *controls)
{
    m_addMenu = new QMenu(controls);
    m_addMenu->setObjectName(QStringLiteral("addMenu"));
    m_addMenu->setStyleSheet(QStringLiteral("QMenu::item { padding: 14px 28px 14px 16px; }"));
    const auto add = [this](const QString &label, map::MapTool tool, const char *name) {
        QAction *action = m_addMenu->addAction(label);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [this, tool] { setTool(tool); });
        return action;
    };
    QAction *navigate = add(QStringLiteral("Navegar"), map::MapTool::Navigate, "navigateAction");
    navigate->setCheckable(true);
    m_addMenu->addSeparator();
    add(QStringLiteral("Módulo"), map::MapTool::Module, "moduleAction");
    add(QStringLiteral("Piquete"), map::MapTool::Paddock, "paddockAction");
    add(QStringLiteral("Ponto"), map::MapTool::Point, "pointAction");
    add(QStringLiteral("Linha"), map::MapTool::Line, "lineAction");
    connect(m_addMenu, &QMenu::aboutToShow, this, [this, navigate] {
        navigate->setChecked(m_drawing.tool() == map::MapTool::Navigate);
    });
}

QString MapEditTools::addPillLabel() const
{
    return map::toolPillLabel(m_drawing.tool());
}

bool MapEditTools::addPillHighlighted() const
{
    return m_drawing.tool() != map::MapTool::Navigate && !m_drawing.isEditing();
}

// ---------------------------------------------------------------- state

void MapEditTools::message(const QString &text)
{
    m_host.showMapMessage(text);
}

void MapEditTools::setBusy(bool busy)
{
    m_drawing.setBusy(busy);
    refresh();
}

void MapEditTools::refresh()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    m_overlay->sync();
    if (m_drawingBar) {
        m_drawingCount->setText(countText(m_drawing.sketch().size()));
        m_finish->setEnabled(!m_drawing.isBusy());
        m_drawingBar->setVisible(m_drawing.showsDrawingBar());
    }
    if (m_editBar) {
        m_editCount->setText(QStringLiteral("Editando ") + countText(m_drawing.editPoints().size()));
        m_saveShape->setEnabled(!m_drawing.isBusy());
        m_editBar->setVisible(m_drawing.isEditing());
    }
    const bool active = m_drawing.overlayActive();
    if (m_pointLayer)
        m_pointLayer->setVisible(m_host.shownLayers().features && !active);
    m_refreshing = false;
    const Shown shown{m_drawing.tool(),         m_drawing.sketch().size(), m_drawing.editPoints().size(),
                      m_drawing.isEditing(),    m_drawing.isBusy(),        m_overlay->gestures().heldVertex()};
    const bool changed = shown != m_shown;
    if (m_host.holdsDrawing() && pushWaits()) {
        // A change of state goes over at once, a drag step once a frame.
        if (changed)
            push();
        else if (!m_pushTimer.isActive())
            m_pushTimer.start();
    }
    if (changed) {
        m_shown = shown;
        Q_EMIT stateChanged();
    }
    if (active != m_overlayWasActive) {
        m_overlayWasActive = active;
        Q_EMIT overlayActiveChanged(active);
    }
}

void MapEditTools::pull()
{
    if (!m_host.holdsDrawing())
        return;
    const map::MapDrawing held = m_host.heldDrawing();
    // Nothing new from the page: the tools' state, with a drag step that
    // may still wait for its frame, stands.
    if (m_pushed && held == *m_pushed)
        return;
    m_pushTimer.stop();
    m_drawing = held;
    m_pushed = held;
}

bool MapEditTools::pushWaits() const
{
    return m_drawing != m_pushed || m_overlay->gestures().heldVertex() != m_pushedHeld;
}

void MapEditTools::push()
{
    m_pushTimer.stop();
    if (m_pushing || !m_host.holdsDrawing() || !pushWaits())
        return;
    // A drag step waiting for its frame is dropped when the page changed
    // the drawing meanwhile (a button, a reload).
    if (m_pushed && m_host.heldDrawing() != *m_pushed) {
        m_drawing = m_host.heldDrawing();
        m_pushed = m_drawing;
        return;
    }
    m_pushed = m_drawing;
    m_pushedHeld = m_overlay->gestures().heldVertex();
    // The page redraws; a pointer it lets go meanwhile comes back here as a
    // cancellation, which must not hand anything over in between.
    m_pushing = true;
    m_host.adoptDrawing(m_drawing, m_pushedHeld);
    m_pushing = false;
}

void MapEditTools::refreshPins()
{
    if (!m_pointLayer)
        return;
    m_pins = map::pointFeatureMarks(m_host.mapFeatures());
    QList<mapview::MapMarker> markers;
    markers.reserve(m_pins.size());
    for (const map::PointFeatureMark &pin : std::as_const(m_pins)) {
        mapview::MapMarker marker;
        marker.id = pin.id;
        marker.position = pin.position;
        marker.size = kPinSize;
        marker.anchor = kPinAnchor;
        marker.look = QStringLiteral("pin");
        // The pin lets the pointer through to the map; only its tooltip
        // reacts to it.
        marker.hitTestable = false;
        markers.append(marker);
    }
    m_pointLayer->setMarkers(markers);
    m_pointLayer->setVisible(m_host.shownLayers().features && !m_drawing.overlayActive());
}

bool MapEditTools::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::ToolTip && m_pointLayer && m_pointLayer->isVisible() &&
        m_view->hasCamera()) {
        const auto *help = static_cast<QHelpEvent *>(event);
        for (qsizetype i = m_pins.size() - 1; i >= 0; --i) {
            const QPointF at = m_view->geoToScreen(m_pins.at(i).position);
            const QRectF box(at.x() - kPinSize.width() * kPinAnchor.x(), at.y() - kPinSize.height() * kPinAnchor.y(),
                             kPinSize.width(), kPinSize.height());
            if (box.contains(help->pos())) {
                QToolTip::showText(help->globalPos(), m_pins.at(i).title, m_view);
                return true;
            }
        }
        QToolTip::hideText();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void MapEditTools::shapesReloaded()
{
    if (m_host.holdsDrawing()) {
        // The page has put the stored outline back itself.
        pull();
        return;
    }
    if (m_drawing.isEditing())
        m_drawing.replaceEditRing(ringOfSelection());
    refreshPins();
    refresh();
}

std::optional<db::ModuleRow> MapEditTools::moduleById(const QString &id) const
{
    for (const db::ModuleRow &module : m_host.mapModules()) {
        if (module.id == id)
            return module;
    }
    return std::nullopt;
}

std::optional<db::PaddockRow> MapEditTools::paddockById(const QString &id) const
{
    for (const db::PaddockRow &paddock : m_host.mapPaddocks()) {
        if (paddock.id == id)
            return paddock;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- drawing

void MapEditTools::setTool(map::MapTool tool)
{
    pull();
    m_drawing.setTool(tool);
    m_overlay->gestures().resetGesture();
    const MapSelection selection = m_host.mapSelection();
    if (tool == map::MapTool::Paddock && !m_host.parentModuleId() && selection.kind == kModule &&
        !selection.id.isEmpty())
        m_host.setParentModuleId(selection.id);
    refresh();
    if (tool == map::MapTool::Paddock && !m_host.parentModuleId())
        message(QStringLiteral("Selecione um módulo antes de desenhar o piquete."));
}

void MapEditTools::onMapTap(const GeoPoint &point)
{
    pull();
    if (m_drawing.isBusy() || m_drawing.overlayActive())
        return;
    const GeoPoint snapped = maybeSnap(point, std::nullopt);
    switch (m_drawing.tool()) {
    case map::MapTool::Navigate:
        m_host.selectAt(snapped);
        break;
    case map::MapTool::Module:
    case map::MapTool::Paddock:
    case map::MapTool::Line:
        m_drawing.addSketchPoint(snapped);
        refresh();
        break;
    case map::MapTool::Point:
        finishPoint(snapped);
        break;
    }
}

void MapEditTools::undoVertex()
{
    pull();
    if (m_drawing.undoVertex())
        refresh();
}

void MapEditTools::cancelDraw()
{
    pull();
    m_drawing.cancelDraw();
    m_overlay->gestures().resetGesture();
    refresh();
}

GeoPoint MapEditTools::maybeSnap(const GeoPoint &point, const std::optional<QString> &excludeId) const
{
    if (!m_host.magnetOn())
        return point;
    const map::SnapCandidates rings = map::allSnapRings(m_host.mapModules(), m_host.mapPaddocks(),
                                                        m_host.mapFeatures(), m_host.shownLayers(), excludeId);
    std::optional<map::ScreenConversion> camera;
    if (m_view && m_view->hasCamera()) {
        const QPointer<mapview::MapView> view = m_view;
        camera = map::ScreenConversion{[view](const GeoPoint &at) { return view->geoToScreen(at); },
                                       [view](const QPointF &at) { return view->screenToGeo(at); }};
    }
    return map::maybeSnap(point, true, rings, camera);
}

QCoro::Task<std::optional<QString>> MapEditTools::askName(QString hint, QString title)
{
    return askMapObjectName(m_view, std::move(hint), std::move(title));
}

QCoro::Task<> MapEditTools::finishPolygonOrLine()
{
    pull();
    switch (m_drawing.tool()) {
    case map::MapTool::Module:
        co_await finishModule();
        break;
    case map::MapTool::Paddock:
        co_await finishPaddock();
        break;
    case map::MapTool::Line:
        co_await finishLine();
        break;
    case map::MapTool::Navigate:
    case map::MapTool::Point:
        break;
    }
}

QCoro::Task<> MapEditTools::finishModule()
{
    QPointer<MapEditTools> self(this);
    if (const std::optional<QString> problem = m_drawing.finishProblem(true)) {
        message(*problem);
        co_return;
    }
    const std::optional<QString> farm = co_await m_host.farmIdForWrite(std::nullopt);
    if (!self || !farm || farm->isEmpty())
        co_return;
    const std::optional<QString> name = co_await askName(QStringLiteral("Nome do módulo"), QStringLiteral("Novo módulo"));
    if (!self || !name || name->isEmpty())
        co_return;
    setBusy(true);
    const Json geometry = map::polygonToGeoJson(m_drawing.sketch());
    std::optional<QString> failure;
    try {
        const std::shared_ptr<map::MapRepository> repository = m_repository();
        const map::MapWriteResult created = co_await repository->createModule(*farm, geometry, *name);
        if (!self)
            co_return;
        pull();
        message(created.mode == map::MapRepository::kOnline
                    ? QStringLiteral("Módulo «%1» criado. Desenhe os piquetes.").arg(*name)
                    : QStringLiteral("Módulo enfileirado. Desenhe os piquetes."));
        m_host.setParentModuleId(created.id);
        m_host.setMapSelection({kModule, created.id});
        m_drawing.setTool(map::MapTool::Paddock);
        m_host.reloadMap();
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (failure) {
        pull();
        message(*failure);
    }
    setBusy(false);
}

QCoro::Task<> MapEditTools::finishPaddock()
{
    QPointer<MapEditTools> self(this);
    const std::optional<QString> parentId = m_host.parentModuleId();
    const bool hasParent = parentId && !parentId->isEmpty();
    if (const std::optional<QString> problem = m_drawing.finishProblem(hasParent)) {
        message(*problem);
        co_return;
    }
    const std::optional<db::ModuleRow> parent = moduleById(*parentId);
    std::optional<QString> preferred;
    if (parent)
        preferred = parent->farmId;
    const std::optional<QString> farm = co_await m_host.farmIdForWrite(preferred);
    if (!self || !farm || farm->isEmpty())
        co_return;
    const std::optional<QString> name =
        co_await askName(QStringLiteral("Nome do piquete"), QStringLiteral("Novo piquete"));
    if (!self || !name || name->isEmpty())
        co_return;
    setBusy(true);
    map::NewPaddock paddock;
    paddock.farmId = *farm;
    paddock.geometry = map::polygonToGeoJson(m_drawing.sketch());
    paddock.moduleColor = parent ? parent->color : kDefaultModuleColor;
    paddock.moduleId = *parentId;
    paddock.moduleName = parent ? parent->name : QString();
    paddock.name = *name;
    std::optional<QString> failure;
    try {
        const std::shared_ptr<map::MapRepository> repository = m_repository();
        const map::MapWriteResult created = co_await repository->createPaddock(paddock);
        if (!self)
            co_return;
        pull();
        message(created.mode == map::MapRepository::kOnline ? QStringLiteral("Piquete «%1» criado.").arg(*name)
                                                            : QStringLiteral("Piquete enfileirado."));
        m_drawing.setTool(map::MapTool::Navigate);
        m_host.setMapSelection({kPaddock, created.id});
        m_host.reloadMap();
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (failure) {
        pull();
        message(*failure);
    }
    setBusy(false);
}

QCoro::Task<> MapEditTools::finishLine()
{
    QPointer<MapEditTools> self(this);
    if (const std::optional<QString> problem = m_drawing.finishProblem(true)) {
        message(*problem);
        co_return;
    }
    const std::optional<QString> farm = co_await m_host.farmIdForWrite(std::nullopt);
    if (!self || !farm || farm->isEmpty())
        co_return;
    const std::optional<QString> name = co_await askName(QStringLiteral("Nome da linha"), QStringLiteral("Nova linha"));
    if (!self || !name || name->isEmpty())
        co_return;
    setBusy(true);
    const Json geometry = map::lineToGeoJson(m_drawing.sketch());
    std::optional<QString> failure;
    try {
        const std::shared_ptr<map::MapRepository> repository = m_repository();
        const map::MapWriteResult created =
            co_await repository->createMapFeature(*farm, QStringLiteral("line"), geometry, *name);
        if (!self)
            co_return;
        pull();
        message(created.mode == map::MapRepository::kOnline ? QStringLiteral("Linha «%1» salva.").arg(*name)
                                                            : QStringLiteral("Linha enfileirada."));
        m_drawing.setTool(map::MapTool::Navigate);
        Json feature = Json::object();
        feature["id"] = created.id.toStdString();
        feature["name"] = name->toStdString();
        feature["feature_type"] = "line";
        feature["geometry"] = geometry;
        feature["color"] = kFeatureColor.toStdString();
        m_host.appendMapFeature(feature);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (failure) {
        pull();
        message(*failure);
    }
    setBusy(false);
}

QCoro::Task<> MapEditTools::finishPoint(GeoPoint point)
{
    QPointer<MapEditTools> self(this);
    const std::optional<QString> farm = co_await m_host.farmIdForWrite(std::nullopt);
    if (!self || !farm || farm->isEmpty())
        co_return;
    const std::optional<QString> name =
        co_await askName(QStringLiteral("Nome do ponto (bebedouro, porteira…)"), QStringLiteral("Novo ponto"));
    if (!self || !name || name->isEmpty())
        co_return;
    setBusy(true);
    const Json geometry = map::pointToGeoJson(point);
    std::optional<QString> failure;
    try {
        const std::shared_ptr<map::MapRepository> repository = m_repository();
        const map::MapWriteResult created =
            co_await repository->createMapFeature(*farm, QStringLiteral("point"), geometry, *name);
        if (!self)
            co_return;
        pull();
        message(created.mode == map::MapRepository::kOnline ? QStringLiteral("Ponto «%1» salvo.").arg(*name)
                                                            : QStringLiteral("Ponto enfileirado offline."));
        m_drawing.setTool(map::MapTool::Navigate);
        Json feature = Json::object();
        feature["id"] = created.id.toStdString();
        feature["name"] = name->toStdString();
        feature["feature_type"] = "point";
        feature["geometry"] = geometry;
        feature["color"] = kFeatureColor.toStdString();
        m_host.appendMapFeature(feature);
        refreshPins();
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (failure) {
        pull();
        message(*failure);
    }
    setBusy(false);
}

// ---------------------------------------------------------------- selection and editors

void MapEditTools::focusModule(const db::ModuleRow &module)
{
    pull();
    m_host.setMapSelection({kModule, module.id});
    m_host.setParentModuleId(module.id);
    m_drawing.endEdit();
    m_overlay->gestures().resetGesture();
    refresh();
}

void MapEditTools::focusPaddock(const db::PaddockRow &paddock)
{
    pull();
    m_host.setMapSelection({kPaddock, paddock.id});
    m_host.setParentModuleId(paddock.moduleId);
    m_drawing.endEdit();
    m_overlay->gestures().resetGesture();
    refresh();
}

map::Ring MapEditTools::ringOfSelection() const
{
    const MapSelection selection = m_host.mapSelection();
    if (selection.isModule()) {
        if (const auto module = moduleById(selection.id))
            return map::polygonRingFromGeoJson(module->geometryJson);
    } else if (selection.isPaddock()) {
        if (const auto paddock = paddockById(selection.id))
            return map::polygonRingFromGeoJson(paddock->geometryJson);
    }
    return {};
}

void MapEditTools::startEditShape()
{
    pull();
    const MapSelection selection = m_host.mapSelection();
    if (const std::optional<QString> problem = m_drawing.startEdit(selection.id, ringOfSelection())) {
        message(*problem);
        return;
    }
    if (selection.kind == kPaddock) {
        const auto paddock = paddockById(selection.id);
        m_overlay->setEditColor(colourOr(paddock ? paddock->moduleColor : QString(), kDefaultPaddockColor),
                                kPaddockEditFill);
    } else {
        const auto module = moduleById(selection.id);
        m_overlay->setEditColor(colourOr(module ? module->color : QString(), kDefaultModuleColor), kModuleEditFill);
    }
    m_overlay->gestures().resetGesture();
    refresh();
    message(QStringLiteral("Clique no vértice = apagar · arrastar = mover · ponto branco = inserir. Salvar forma."));
}

void MapEditTools::cancelEditShape()
{
    pull();
    m_drawing.endEdit();
    m_overlay->gestures().resetGesture();
    refresh();
}

QCoro::Task<> MapEditTools::saveEditShape()
{
    QPointer<MapEditTools> self(this);
    pull();
    const MapSelection selection = m_host.mapSelection();
    const QList<GeoPoint> edited = m_drawing.editPoints();
    if (edited.size() < map::kPolygonMinVertices || selection.id.isEmpty() || m_drawing.isBusy())
        co_return;
    const Json geometry = map::polygonToGeoJson(edited);
    // The edit ends before the request goes out; the selection stays.
    m_drawing.endEdit();
    m_overlay->gestures().resetGesture();
    setBusy(true);

    std::optional<QString> failure;
    try {
        const std::shared_ptr<map::MapRepository> repository = m_repository();
        std::optional<QString> mode;
        if (selection.kind == kModule) {
            const std::optional<db::ModuleRow> module = moduleById(selection.id);
            if (!module) {
                message(QStringLiteral("Módulo não encontrado localmente."));
            } else {
                map::ModuleChanges changes;
                changes.geometry = geometry;
                mode = co_await repository->updateModule(*module, changes);
            }
        } else if (selection.kind == kPaddock) {
            const std::optional<db::PaddockRow> paddock = paddockById(selection.id);
            if (!paddock) {
                message(QStringLiteral("Piquete não encontrado localmente."));
            } else {
                map::PaddockChanges changes;
                changes.geometry = geometry;
                mode = co_await repository->updatePaddock(*paddock, changes);
            }
        } else {
            mode = QString(map::MapRepository::kNoop);
        }
        if (!self)
            co_return;
        pull();
        if (mode) {
            if (*mode == map::MapRepository::kOnline)
                message(QStringLiteral("Forma salva."));
            else if (*mode == map::MapRepository::kQueued)
                message(QStringLiteral("Forma enfileirada offline."));
            else
                message(QStringLiteral("Nada a salvar."));
            m_host.reloadMap();
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    if (failure) {
        pull();
        message(QStringLiteral("Erro ao salvar forma: ") + *failure);
        // Nothing was written: the outline comes back as it was edited, so
        // that it can be saved again or cancelled.
        if (m_host.mapSelection() == selection)
            m_drawing.startEdit(selection.id, edited);
    }
    setBusy(false);
}

QCoro::Task<> MapEditTools::deleteSelected()
{
    QPointer<MapEditTools> self(this);
    pull();
    const MapSelection selection = m_host.mapSelection();
    if (!selection.isModule() && !selection.isPaddock())
        co_return;
    std::optional<QString> failure;
    try {
        const std::shared_ptr<map::MapRepository> repository = m_repository();
        QString text;
        if (selection.kind == kModule) {
            const std::optional<db::ModuleRow> module = moduleById(selection.id);
            if (!module)
                co_return;
            const QString mode = co_await repository->deleteModule(*module);
            text = mode == map::MapRepository::kOnline ? QStringLiteral("Módulo excluído.")
                                                       : QStringLiteral("Exclusão enfileirada.");
        } else if (selection.kind == kPaddock) {
            const std::optional<db::PaddockRow> paddock = paddockById(selection.id);
            if (!paddock)
                co_return;
            const QString mode = co_await repository->deletePaddock(*paddock);
            text = mode == map::MapRepository::kOnline ? QStringLiteral("Piquete excluído.")
                                                       : QStringLiteral("Exclusão enfileirada.");
        } else {
            co_return;
        }
        if (!self)
            co_return;
        pull();
        message(text);
        m_host.setMapSelection({});
        m_drawing.endEdit();
        m_overlay->gestures().resetGesture();
        refresh();
        m_host.reloadMap();
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (self && failure)
        message(*failure);
}

QCoro::Task<> MapEditTools::openModuleEditor(db::ModuleRow module)
{
    QPointer<MapEditTools> self(this);
    focusModule(module);
    QList<db::PaddockRow> paddocks;
    for (const db::PaddockRow &paddock : m_host.mapPaddocks()) {
        if (paddock.moduleId == module.id)
            paddocks.append(paddock);
    }
    const bool canEdit = m_host.canWriteGeometry(module.farmId);
    const std::optional<ModuleEditResult> result = co_await showModuleEditDialog(canEdit, m_view, module, paddocks);
    if (!self || !result)
        co_return;
    switch (result->action) {
    case MapEntityEditAction::Delete:
        co_await deleteSelected();
        co_return;
    case MapEntityEditAction::EditShape:
        startEditShape();
        co_return;
    case MapEntityEditAction::Save:
        break;
    }
    std::optional<QString> failure;
    try {
        const std::shared_ptr<map::MapRepository> repository = m_repository();
        map::ModuleChanges changes;
        changes.name = result->name;
        changes.usableAreaManual = result->usableAreaManual;
        changes.usableAreaHa = result->usableAreaHa;
        const QString mode = co_await repository->updateModule(module, changes);
        // Then each changed mark, one after another in list order.
        for (const db::PaddockRow &paddock : std::as_const(paddocks)) {
            const auto mark = result->counts.constFind(paddock.id);
            if (mark == result->counts.cend() || *mark == paddock.countsInModuleStocking)
                continue;
            map::PaddockChanges counts;
            counts.countsInModuleStocking = *mark;
            co_await repository->updatePaddock(paddock, counts);
        }
        if (!self)
            co_return;
        message(mode == map::MapRepository::kOnline ? QStringLiteral("Módulo atualizado.")
                                                    : QStringLiteral("Alteração enfileirada."));
        m_host.reloadMap();
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (self && failure)
        message(*failure);
}

QCoro::Task<> MapEditTools::openPaddockEditor(db::PaddockRow paddock)
{
    QPointer<MapEditTools> self(this);
    focusPaddock(paddock);
    const bool canEdit = m_host.canWriteGeometry(paddock.farmId);
    const std::optional<PaddockEditResult> result = co_await showPaddockEditDialog(canEdit, m_view, paddock);
    if (!self || !result)
        co_return;
    switch (result->action) {
    case MapEntityEditAction::Delete:
        co_await deleteSelected();
        co_return;
    case MapEntityEditAction::EditShape:
        startEditShape();
        co_return;
    case MapEntityEditAction::Save:
        break;
    }
    std::optional<QString> failure;
    try {
        const std::shared_ptr<map::MapRepository> repository = m_repository();
        map::PaddockChanges changes;
        changes.name = result->name;
        const QString mode = co_await repository->updatePaddock(paddock, changes);
        if (!self)
            co_return;
        message(mode == map::MapRepository::kOnline ? QStringLiteral("Piquete atualizado.")
                                                    : QStringLiteral("Alteração enfileirada."));
        m_host.reloadMap();
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (self && failure)
        message(*failure);
}

} // namespace bovira
