/*
 * Turns taps and sketches on the map into modules, paddocks, lines and points, and reshapes,
 * updates or deletes the ones already there. Taps and the overlay's gestures change one drawing
 * state, and refresh() compares it with what was last announced to decide which signal goes out.
 * The host supplies the rows, the selection and the messages; the repository does the writes.
 * Dialogs and writes are coroutines that may outlive this object, so a QPointer to it is tested
 * after a wait before members are touched again. A create or a shape save marks the drawing busy
 * until its write has ended.
 */
#include "ui/map_edit_tools.h"

#include "config/bovira_theme.h"
#include "data/map/map_shapes.h"
#include "ui/widgets/map/map_view.h"
#include "ui/widgets/map/shape_edit_overlay.h"
#include "ui/widgets/map_name_dialog.h"
#include "ui/widgets/module_edit_dialog.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/paddock_edit_dialog.h"
#include "util/attempt.h"
#include "util/errors.h"

namespace bovira {

namespace {

// These must match the kinds the page puts in its selection: setTool() and saveEditShape() compare
// against them, and new selections are built from them.
const QString kModuleKind = QStringLiteral("module");
const QString kPaddockKind = QStringLiteral("paddock");
// Stored with a paddock whose module is not at hand.
const QString kDefaultModuleColor = BoviraTheme::kMapModule.name(QColor::HexRgb).toUpper();

// The message after a write: the first text when the server took it, the
// second when it was stored and queued.
QString writtenText(const QString &mode, const QString &online, const QString &queued)
{
    return mode == map::MapRepository::kOnline ? online : queued;
}

// A module dialog's save: the module's changes, then each changed mark of
// its paddocks, one after another in list order. Gives the module's mode.
QCoro::Task<QString> writeModuleEdit(std::shared_ptr<map::MapRepository> repository, db::ModuleRow module,
                                     QList<db::PaddockRow> paddocks, ModuleEditResult result)
{
    // The parameters are taken by value, so the coroutine frame owns them while the writes wait.
    // No member of the tools is used, so the writes can go on after the tools are gone.
    map::ModuleChanges changes;
    changes.name = result.name;
    changes.usableAreaManual = result.usableAreaManual;
    changes.usableAreaHa = result.usableAreaHa;
    // An exception here leaves the loop below unrun, so no paddock mark is sent for a module whose
    // own update failed.
    const QString mode = co_await repository->updateModule(module, changes);
    for (const db::PaddockRow &paddock : std::as_const(paddocks)) {
        // The marks are looked up by paddock id; a paddock without an entry, or whose mark is
        // unchanged, is skipped. With stored marks true, true, false and result marks false, true,
        // false, just the first paddock is written.
        const auto mark = result.counts.constFind(paddock.id);
        if (mark == result.counts.cend() || *mark == paddock.countsInModuleStocking)
            continue;
        map::PaddockChanges counts;
        counts.countsInModuleStocking = *mark;
        co_await repository->updatePaddock(paddock, counts);
    }
    co_return mode;
}

} // namespace

// What a drawing tool creates once the farm and the name are known.
struct MapEditTools::NewObject
{
    map::MapTool tool = map::MapTool::Navigate;
    // Set for a paddock whose parent module was found, so that the module's farm is the one
    // proposed for the write.
    std::optional<QString> preferredFarm;
    QString nameHint;
    QString nameTitle;
    // The point tool's point; the other tools take the sketch.
    GeoPoint point;
    // The paddock's parent module.
    QString parentId;
    // Empty when the parent id matches none of the host's modules. The paddock is then sent with
    // that id, the default colour and an empty module name.
    std::optional<db::ModuleRow> parent;
};

MapEditTools::MapEditTools(MapEditHost &host, RepositorySource repository, mapview::MapView *view, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_repository(std::move(repository))
    , m_view(view)
{
    setObjectName(QStringLiteral("mapEditTools"));
    m_overlay = new mapview::ShapeEditOverlay(
        view, m_drawing, [this](const GeoPoint &point, const std::optional<QString> &excludeId) {
            // Points from the overlay go through the same snapping as taps on the map, with the id
            // it gives to leave out.
            return maybeSnap(point, excludeId);
        });
    connect(m_overlay, &mapview::ShapeEditOverlay::message, this, &MapEditTools::message);
    connect(m_overlay, &mapview::ShapeEditOverlay::changed, this, &MapEditTools::refresh);
    // Records a first state for later refreshes to compare with. No one outside can be connected
    // yet, so the page has to read the initial state itself.
    refresh();
}

MapEditTools::~MapEditTools() = default;

std::optional<int> MapEditTools::heldVertex() const
{
    // In a const method the pointer is const but the overlay is not; as_const makes this a read
    // through the const gestures().
    return std::as_const(*m_overlay).gestures().heldVertex();
}

// ---------------------------------------------------------------- state

void MapEditTools::message(const QString &text)
{
    m_host.showMapMessage(text);
}

void MapEditTools::setBusy(bool busy)
{
    // The flag makes onMapTap() drop taps and saveEditShape() return at once. It is part of what
    // refresh() compares, so a change of it is announced as a state change.
    m_drawing.setBusy(busy);
    refresh();
}

void MapEditTools::reset()
{
    // Everything goes back to the start except the busy flag: a write still under way clears it
    // when it ends, and clearing it here would let taps in before that.
    m_drawing = map::MapDrawing::restored(map::MapTool::Navigate, {}, false, std::nullopt, {}, m_drawing.isBusy());
    m_overlay->gestures().resetGesture();
    refresh();
}

void MapEditTools::refresh()
{
    // The page redraws on each announcement; a pointer it lets go meanwhile
    // comes back here, and is announced after.
    if (m_refreshing) {
        // A nested call just leaves a note and returns; the outer call then goes round once more.
        // Signals are therefore not emitted from inside one another.
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    do {
        // Cleared before the comparison, so that a request made by a listener during this round is
        // kept and starts the next one.
        m_refreshAgain = false;
        // Must come before the snapshot below, or a vertex held in an overlay no longer active
        // would still be counted as held.
        if (!m_drawing.overlayActive())
            m_overlay->gestures().resetGesture();
        // Holds the number of points, not their positions. Dragging a vertex of a five-point
        // outline keeps the size at 5 and ends in pointsMoved(); inserting a sixth point changes
        // it and ends in stateChanged().
        const Shown shown{m_drawing.tool(),      m_drawing.sketch().size(), m_drawing.editPoints().size(),
                          m_drawing.isEditing(), m_drawing.isBusy(),        heldVertex()};
        if (shown != m_shown) {
            // Stored before the signal, so that a further round compares with what the listeners
            // have just been told and does not announce it twice.
            m_shown = shown;
            m_announced = m_drawing;
            Q_EMIT stateChanged();
        } else if (m_drawing != m_announced) {
            m_announced = m_drawing;
            Q_EMIT pointsMoved();
        }
    } while (m_refreshAgain);
    m_refreshing = false;
}

void MapEditTools::shapesReloaded()
{
    // The edited outline is replaced by the one in the reloaded rows. If the selected row is gone,
    // the ring handed over is empty.
    if (m_drawing.isEditing())
        m_drawing.replaceEditRing(ringOfSelection());
    refresh();
}

std::optional<db::ModuleRow> MapEditTools::moduleById(const QString &id) const
{
    // Gives a copy of the row, which stays valid through a later wait even when the host reloads
    // its list meanwhile.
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
    m_drawing.setTool(tool);
    m_overlay->gestures().resetGesture();
    const MapSelection selection = m_host.mapSelection();
    // The selected module becomes the parent just when none is set; a parent chosen earlier is not
    // overwritten.
    if (tool == map::MapTool::Paddock && !m_host.parentModuleId() && selection.kind == kModuleKind &&
        !selection.id.isEmpty())
        m_host.setParentModuleId(selection.id);
    // Choosing the current tool again still tells the page.
    m_shown.reset();
    refresh();
    // Asked again because the selection may have supplied the parent a moment ago. The tool stays
    // chosen without one, and finishPolygonOrLine() checks for the parent again.
    if (tool == map::MapTool::Paddock && !m_host.parentModuleId())
        message(QStringLiteral("Selecione um módulo antes de desenhar o piquete."));
}

void MapEditTools::onMapTap(const GeoPoint &point)
{
    // Taps during an edit must not reach selectAt(): saveEditShape() reads the selection to know
    // which shape the outline belongs to.
    if (m_drawing.isBusy() || m_drawing.overlayActive())
        return;
    // Snapping comes before the choice of tool, so with the magnet on a selecting tap is moved as
    // well. No shape is left out, since none is being edited here.
    const GeoPoint snapped = maybeSnap(point, std::nullopt);
    switch (m_drawing.tool()) {
    case map::MapTool::Navigate:
        m_host.selectAt(snapped);
        break;
    case map::MapTool::Module:
    case map::MapTool::Paddock:
    case map::MapTool::Line:
        // Points only gather in the sketch; nothing is written before finishPolygonOrLine().
        m_drawing.addSketchPoint(snapped);
        refresh();
        break;
    case map::MapTool::Point:
        // The task is not awaited: it starts at once and goes on after this handler returns, which
        // is why finishPoint() takes its point by value.
        finishPoint(snapped);
        break;
    }
}

void MapEditTools::undoVertex()
{
    // With nothing to undo there is no refresh, and so no signal.
    if (m_drawing.undoVertex())
        refresh();
}

void MapEditTools::cancelDraw()
{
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
    // Stays empty when there is no view or it has no camera yet; the snapping is then called
    // without a screen conversion.
    std::optional<map::ScreenConversion> camera;
    if (m_view && m_view->hasCamera()) {
        const QPointer<mapview::MapView> view = m_view;
        camera = map::ScreenConversion{[view](const GeoPoint &at) { return view->geoToScreen(at); },
                                       [view](const QPointF &at) { return view->screenToGeo(at); }};
    }
    // This is the free function in the map namespace, not a call back into this method. The magnet
    // was tested above, hence the fixed true.
    return map::maybeSnap(point, true, rings, camera);
}

std::optional<MapEditTools::NewObject> MapEditTools::newObject(GeoPoint point) const
{
    NewObject object;
    object.tool = m_drawing.tool();
    object.point = point;
    switch (object.tool) {
    case map::MapTool::Module:
        object.nameHint = QStringLiteral("Nome do módulo");
        object.nameTitle = QStringLiteral("Novo módulo");
        break;
    case map::MapTool::Paddock:
        // Without a parent the id is empty, the lookup finds no module and no farm is preferred.
        object.parentId = m_host.parentModuleId().value_or(QString());
        object.parent = moduleById(object.parentId);
        if (object.parent)
            object.preferredFarm = object.parent->farmId;
        object.nameHint = QStringLiteral("Nome do piquete");
        object.nameTitle = QStringLiteral("Novo piquete");
        break;
    case map::MapTool::Line:
        object.nameHint = QStringLiteral("Nome da linha");
        object.nameTitle = QStringLiteral("Nova linha");
        break;
    case map::MapTool::Point:
        object.nameHint = QStringLiteral("Nome do ponto (bebedouro, porteira…)");
        object.nameTitle = QStringLiteral("Novo ponto");
        break;
    case map::MapTool::Navigate:
        // Navigating creates nothing; both callers stop when they get no object.
        return std::nullopt;
    }
    return object;
}

QCoro::Task<> MapEditTools::finishPolygonOrLine()
{
    if (!m_drawing.toolDraws())
        co_return;
    const std::optional<QString> parentId = m_host.parentModuleId();
    // An empty parent id counts as no parent. When there is a problem its text is shown and the
    // sketch stays, so drawing can go on.
    if (const std::optional<QString> problem = m_drawing.finishProblem(parentId && !parentId->isEmpty())) {
        message(*problem);
        co_return;
    }
    // The sketch tools do not use the point, so a default one is enough.
    std::optional<NewObject> object = newObject({});
    if (!object)
        co_return;
    // A paddock drawn wholly outside its module is most likely a slip.
    if (object->tool == map::MapTool::Paddock && object->parent) {
        const map::Ring moduleRing = map::polygonRingFromGeoJson(object->parent->geometryJson);
        // A paddock that overlaps its module in part raises no question.
        if (map::ringsDisjoint(m_drawing.sketch(), moduleRing)) {
            QPointer<MapEditTools> self(this);
            Question question{.objectName = "paddockOutsideQuestion",
                              .title = QStringLiteral("Piquete fora do módulo"),
                              .textName = "paddockOutsideText",
                              .text = QStringLiteral("O piquete desenhado fica fora do módulo «%1». Salvar mesmo assim?")
                                          .arg(object->parent->name),
                              .cancelName = "paddockOutsideBack",
                              .cancelLabel = QStringLiteral("Voltar ao desenho"),
                              .confirmName = "paddockOutsideSave",
                              .confirmLabel = QStringLiteral("Salvar mesmo assim")};
            const bool confirmed = co_await askQuestion(m_view, std::move(question));
            // The object is tested before the answer counts. Declining leaves sketch and tool
            // untouched, so the user is back in the drawing.
            if (!self || !confirmed)
                co_return;
        }
    }
    co_await finishObject(std::move(*object));
}

QCoro::Task<> MapEditTools::finishPoint(GeoPoint point)
{
    // newObject() reads the current tool, so with another tool chosen a single tap would be taken
    // for a line or polygon.
    if (m_drawing.tool() != map::MapTool::Point)
        co_return;
    if (std::optional<NewObject> object = newObject(point))
        co_await finishObject(std::move(*object));
}

QCoro::Task<> MapEditTools::finishObject(NewObject object)
{
    QPointer<MapEditTools> self(this);
    // The farm is settled before the name is asked. Giving up at either question ends here with
    // the sketch kept and the busy flag never set.
    const std::optional<QString> farm = co_await m_host.farmIdForWrite(object.preferredFarm);
    if (!self || !farm || farm->isEmpty())
        co_return;
    const std::optional<QString> name = co_await askMapObjectName(m_view, object.nameHint, object.nameTitle);
    if (!self || !name || name->isEmpty())
        co_return;
    // Set after the last question, so that the early returns above have no flag to clear. From
    // here on, each path on which the object survives must reach setBusy(false).
    setBusy(true);
    // Built before the write is awaited, so later changes to the sketch do not alter what is sent.
    Json geometry;
    if (object.tool == map::MapTool::Point)
        geometry = map::pointToGeoJson(object.point);
    else if (object.tool == map::MapTool::Line)
        geometry = map::lineToGeoJson(m_drawing.sketch());
    else
        geometry = map::polygonToGeoJson(m_drawing.sketch());
    std::optional<QString> failure;
    try {
        // The local shared pointer keeps the repository alive during the wait, even if this object
        // goes away. Fetching it inside the try turns an exception from the source into a message
        // too.
        const std::shared_ptr<map::MapRepository> repository = m_repository();
        map::MapWriteResult created;
        switch (object.tool) {
        case map::MapTool::Module:
            created = co_await repository->createModule(*farm, geometry, *name);
            break;
        case map::MapTool::Paddock: {
            map::NewPaddock paddock;
            paddock.farmId = *farm;
            paddock.geometry = geometry;
            paddock.moduleColor = object.parent ? object.parent->color : kDefaultModuleColor;
            paddock.moduleId = object.parentId;
            paddock.moduleName = object.parent ? object.parent->name : QString();
            paddock.name = *name;
            created = co_await repository->createPaddock(paddock);
            break;
        }
        case map::MapTool::Line:
        case map::MapTool::Point:
        // Navigate is listed to complete the switch; newObject() yields no object for it.
        case map::MapTool::Navigate: {
            const QString kind = object.tool == map::MapTool::Line ? QStringLiteral("line") : QStringLiteral("point");
            created = co_await repository->createMapFeature(*farm, kind, geometry, *name);
            break;
        }
        }
        if (!self)
            co_return;
        switch (object.tool) {
        case map::MapTool::Module:
            message(writtenText(created.mode, QStringLiteral("Módulo «%1» criado. Desenhe os piquetes.").arg(*name),
                                QStringLiteral("Módulo enfileirado. Desenhe os piquetes.")));
            // The new module becomes both parent and selection, and the paddock tool is chosen, so
            // its paddocks can be drawn straight away.
            m_host.setParentModuleId(created.id);
            m_host.setMapSelection({kModuleKind, created.id});
            // Set on the drawing itself, not through setTool(), which would refresh and might show
            // a message of its own. The change is announced by setBusy(false) at the end.
            m_drawing.setTool(map::MapTool::Paddock);
            m_host.reloadMap();
            break;
        case map::MapTool::Paddock:
            message(writtenText(created.mode, QStringLiteral("Piquete «%1» criado.").arg(*name),
                                QStringLiteral("Piquete enfileirado.")));
            m_drawing.setTool(map::MapTool::Navigate);
            m_host.setMapSelection({kPaddockKind, created.id});
            m_host.reloadMap();
            break;
        case map::MapTool::Line:
        case map::MapTool::Point:
        case map::MapTool::Navigate: {
            const bool line = object.tool == map::MapTool::Line;
            message(line ? writtenText(created.mode, QStringLiteral("Linha «%1» salva.").arg(*name),
                                       QStringLiteral("Linha enfileirada."))
                         : writtenText(created.mode, QStringLiteral("Ponto «%1» salvo.").arg(*name),
                                       QStringLiteral("Ponto enfileirado offline.")));
            m_drawing.setTool(map::MapTool::Navigate);
            // Lines and points are added to the host's list directly, without a reload, so the
            // entry is put together here. toStdString() gives UTF-8, which keeps accented names
            // intact.
            Json feature = Json::object();
            feature["id"] = created.id.toStdString();
            feature["name"] = name->toStdString();
            feature["feature_type"] = line ? "line" : "point";
            feature["geometry"] = geometry;
            // Built from data and size, so it does not rely on a terminating zero.
            feature["color"] = std::string(map::MapRepository::kFeatureColor.data(),
                                          map::MapRepository::kFeatureColor.size());
            m_host.appendMapFeature(feature);
            break;
        }
        }
    } catch (const std::exception &error) {
        // Just the text is kept here, because the object may be gone by now; it is shown after the
        // test below.
        failure = errorText(error);
    }
    if (!self)
        co_return;
    // When the create call failed, the sketch and the tool are as they were, so finishing can be
    // tried again.
    if (failure)
        message(*failure);
    setBusy(false);
}

// ---------------------------------------------------------------- selection and editors

void MapEditTools::endEdit()
{
    // Returning early when nothing is edited avoids a needless gesture reset and refresh.
    if (!m_drawing.isEditing())
        return;
    m_drawing.endEdit();
    m_overlay->gestures().resetGesture();
    refresh();
}

void MapEditTools::focus(const MapSelection &selection, const std::optional<QString> &parentId)
{
    // Selection and parent are set before the edit ends, so listeners told by that refresh already
    // find the new ones.
    m_host.setMapSelection(selection);
    m_host.setParentModuleId(parentId);
    endEdit();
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
    // Reached with nothing selected, with another kind of object, or when the row is not in the
    // host's lists. startEdit() gets the empty ring and can answer with a problem.
    return {};
}

void MapEditTools::startEditShape()
{
    const MapSelection selection = m_host.mapSelection();
    if (const std::optional<QString> problem = m_drawing.startEdit(selection.id, ringOfSelection())) {
        message(*problem);
        return;
    }
    // A gesture left from before could refer to a vertex of another outline.
    m_overlay->gestures().resetGesture();
    refresh();
    message(QStringLiteral("Clique no vértice = apagar · arrastar = mover · ponto branco = inserir. Salvar forma."));
}

void MapEditTools::cancelEditShape()
{
    // Nothing has been sent during the edit, so dropping the outline is enough: the host's rows
    // still hold the stored shape.
    m_drawing.endEdit();
    m_overlay->gestures().resetGesture();
    refresh();
}

QCoro::Task<> MapEditTools::saveEditShape()
{
    QPointer<MapEditTools> self(this);
    const MapSelection selection = m_host.mapSelection();
    // A copy, because the edit ends below and a failed save puts these points back.
    const QList<GeoPoint> edited = m_drawing.editPoints();
    // Too few vertices, no selection or a write already running end the call silently, with the
    // edit left open.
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
        // Stays empty when the row was not found. That case has shown its own message and must not
        // report a result or reload.
        std::optional<QString> mode;
        if (selection.kind == kModuleKind) {
            // Looked up at saving time, not when the edit began, so the update starts from the row
            // of the latest reload.
            const std::optional<db::ModuleRow> module = moduleById(selection.id);
            if (!module) {
                message(QStringLiteral("Módulo não encontrado localmente."));
            } else {
                map::ModuleChanges changes;
                // Only the geometry is set here; the name and the other values go through the
                // editor dialogs.
                changes.geometry = geometry;
                mode = co_await repository->updateModule(*module, changes);
            }
        } else if (selection.kind == kPaddockKind) {
            const std::optional<db::PaddockRow> paddock = paddockById(selection.id);
            if (!paddock) {
                message(QStringLiteral("Piquete não encontrado localmente."));
            } else {
                map::PaddockChanges changes;
                changes.geometry = geometry;
                mode = co_await repository->updatePaddock(*paddock, changes);
            }
        } else {
            // Other kinds have no update here, so they end in the "nothing to save" message below.
            mode = QString(map::MapRepository::kNoop);
        }
        if (!self)
            co_return;
        if (mode) {
            // Tells three outcomes apart, where writtenText() knows two.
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
        message(QStringLiteral("Erro ao salvar forma: ") + *failure);
        // Nothing was written: the outline comes back as it was edited, so
        // that it can be saved again or cancelled.
        if (m_host.mapSelection() == selection)
            m_drawing.startEdit(selection.id, edited);
    }
    // Also refreshes, which announces an outline put back after a failure.
    setBusy(false);
}

QCoro::Task<> MapEditTools::deleteSelected()
{
    // One copy of the selection serves the whole deletion, so choosing something else during the
    // wait does not change what is deleted.
    const MapSelection selection = m_host.mapSelection();
    if (selection.isModule() || selection.isPaddock())
        co_await deleteShape(selection);
}

QCoro::Task<> MapEditTools::deleteShape(MapSelection selection)
{
    QPointer<MapEditTools> self(this);
    std::optional<QString> failure;
    try {
        const std::shared_ptr<map::MapRepository> repository = m_repository();
        QString text;
        if (selection.isModule()) {
            const std::optional<db::ModuleRow> module = moduleById(selection.id);
            // A row no longer in the lists ends the deletion without a message.
            if (!module)
                co_return;
            const QString mode = co_await repository->deleteModule(*module);
            text = writtenText(mode, QStringLiteral("Módulo excluído."), QStringLiteral("Exclusão enfileirada."));
        } else {
            const std::optional<db::PaddockRow> paddock = paddockById(selection.id);
            if (!paddock)
                co_return;
            const QString mode = co_await repository->deletePaddock(*paddock);
            text = writtenText(mode, QStringLiteral("Piquete excluído."), QStringLiteral("Exclusão enfileirada."));
        }
        if (!self)
            co_return;
        message(text);
        // Selection and edit are cleared only after the delete call has returned; an exception
        // leaves both as they were. Clearing comes before the reload, so the deleted shape is not
        // looked up again.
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

// Gives true just for Save, meaning that the caller still has the dialog's values to write. The
// other two actions are carried out here.
QCoro::Task<bool> MapEditTools::followEditorAction(MapEntityEditAction action)
{
    switch (action) {
    case MapEntityEditAction::Delete:
        // Works on the host's selection, which focus() set to the edited object before the dialog
        // opened; the same holds for the shape edit below.
        co_await deleteSelected();
        co_return false;
    case MapEntityEditAction::EditShape:
        startEditShape();
        co_return false;
    case MapEntityEditAction::Save:
        break;
    }
    co_return true;
}

void MapEditTools::reportEdit(const Attempt<QString> &written, const QString &updated)
{
    // No value means that the write threw. The failure text is shown and the map is not reloaded.
    if (!written.value) {
        message(written.failure.value_or(QString()));
        return;
    }
    message(writtenText(*written.value, updated, QStringLiteral("Alteração enfileirada.")));
    m_host.reloadMap();
}

QCoro::Task<> MapEditTools::openModuleEditor(db::ModuleRow module)
{
    QPointer<MapEditTools> self(this);
    // The module is made its own parent entry too, so that the paddock tool chosen next draws
    // inside it.
    focus({kModuleKind, module.id}, module.id);
    QList<db::PaddockRow> paddocks;
    // The rows are copied, so the dialog and the later write work on the same marks even if the
    // map reloads in between.
    for (const db::PaddockRow &paddock : m_host.mapPaddocks()) {
        if (paddock.moduleId == module.id)
            paddocks.append(paddock);
    }
    const bool canEdit = m_host.canWriteGeometry(module.farmId);
    const std::optional<ModuleEditResult> result = co_await showModuleEditDialog(canEdit, m_view, module, paddocks);
    if (!self || !result)
        co_return;
    const bool save = co_await followEditorAction(result->action);
    // Tested a second time, since following the action may have waited for a deletion.
    if (!save || !self)
        co_return;
    const std::shared_ptr<map::MapRepository> repository = m_repository();
    const ModuleEditResult edit = *result;
    // attempt() hands back an exception as a failure text, so no try block is needed and
    // reportEdit() treats both outcomes.
    const Attempt<QString> written = co_await attempt(writeModuleEdit(repository, module, paddocks, edit));
    if (self)
        reportEdit(written, QStringLiteral("Módulo atualizado."));
}

QCoro::Task<> MapEditTools::openPaddockEditor(db::PaddockRow paddock)
{
    QPointer<MapEditTools> self(this);
    // The paddock's own module becomes the parent, so further paddocks are drawn into the same
    // one.
    focus({kPaddockKind, paddock.id}, paddock.moduleId);
    const bool canEdit = m_host.canWriteGeometry(paddock.farmId);
    const std::optional<PaddockEditResult> result = co_await showPaddockEditDialog(canEdit, m_view, paddock);
    if (!self || !result)
        co_return;
    const bool save = co_await followEditorAction(result->action);
    if (!save || !self)
        co_return;
    map::PaddockChanges changes;
    // Just the name is sent from this dialog; the outline is saved by saveEditShape().
    changes.name = result->name;
    const std::shared_ptr<map::MapRepository> repository = m_repository();
    const Attempt<QString> written = co_await attempt(repository->updatePaddock(paddock, changes));
    // The write ends either way; the object is needed just to report it.
    if (self)
        reportEdit(written, QStringLiteral("Piquete atualizado."));
}

} // namespace bovira
