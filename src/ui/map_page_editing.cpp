/*
 * Joins the farm map page and the edit tools in both directions. The page's request signals go to
 * MapEditTools, and the tools read and change the page through the host methods here. No drawing
 * state is kept on this side: heldDrawing() puts a MapDrawing together from the page's tool,
 * points and flags, and adoptDrawing() writes a changed one back.
 */
#include "ui/map_page_editing.h"

#include "providers/service_container.h"
#include "ui/farm_map_page.h"

namespace bovira {

namespace {

// Pairs the page's tool enum with the drawing model's. The switch has no default label, so a
// compiler that checks enums can point out a tool added later; a value outside the list falls to
// Navigate.
map::MapTool toolOf(FarmMapPage::Tool tool)
{
    switch (tool) {
    case FarmMapPage::Tool::navigate:
        return map::MapTool::Navigate;
    case FarmMapPage::Tool::module:
        return map::MapTool::Module;
    case FarmMapPage::Tool::paddock:
        return map::MapTool::Paddock;
    case FarmMapPage::Tool::point:
        return map::MapTool::Point;
    case FarmMapPage::Tool::line:
        return map::MapTool::Line;
    }
    return map::MapTool::Navigate;
}

// The inverse of toolOf(). adoptDrawing() compares the result with the page's tool, so a pair that
// did not match both ways would switch the tool for a drawing that never changed it.
FarmMapPage::Tool pageTool(map::MapTool tool)
{
    switch (tool) {
    case map::MapTool::Navigate:
        return FarmMapPage::Tool::navigate;
    case map::MapTool::Module:
        return FarmMapPage::Tool::module;
    case map::MapTool::Paddock:
        return FarmMapPage::Tool::paddock;
    case map::MapTool::Point:
        return FarmMapPage::Tool::point;
    case map::MapTool::Line:
        return FarmMapPage::Tool::line;
    }
    return FarmMapPage::Tool::navigate;
}

} // namespace

MapPageEditing::MapPageEditing(FarmMapPage &page, ServiceContainer &services)
    : QObject(&page)
    , m_page(page)
{
    setObjectName(QStringLiteral("mapPageEditing"));
    ServiceContainer *container = &services;
    // The repository is fetched through a callable when the tools ask, not once here. The callable
    // holds a pointer to the container, which must outlive the tools.
    m_tools = new MapEditTools(
        *this, [container] { return container->mapRepository(); }, page.mapView(), nullptr, this);

    connect(&page, &FarmMapPage::finishDrawingRequested, m_tools, [this] { m_tools->finishPolygonOrLine(); });
    connect(&page, &FarmMapPage::saveShapeRequested, m_tools, [this] { m_tools->saveEditShape(); });
    connect(&page, &FarmMapPage::pointRequested, m_tools,
            [this](const map::GeoPoint &point) { m_tools->finishPoint(point); });
    connect(&page, &FarmMapPage::moduleEditorRequested, m_tools,
            [this](const db::ModuleRow &module) { m_tools->openModuleEditor(module); });
    connect(&page, &FarmMapPage::paddockEditorRequested, m_tools,
            [this](const db::PaddockRow &paddock) { m_tools->openPaddockEditor(paddock); });
    connect(&page, &FarmMapPage::loadFinished, m_tools, &MapEditTools::shapesReloaded);
    // Switched on last, once the requests above have their receivers.
    page.setDrawingToolsEnabled(true);
    page.setShapeEditorsEnabled(true);
}

MapPageEditing::~MapPageEditing() = default;

QList<db::ModuleRow> MapPageEditing::mapModules() const
{
    return m_page.modules();
}

QList<db::PaddockRow> MapPageEditing::mapPaddocks() const
{
    return m_page.paddocks();
}

QList<Json> MapPageEditing::mapFeatures() const
{
    return m_page.features();
}

void MapPageEditing::appendMapFeature(const Json &feature)
{
    m_page.appendFeature(feature);
}

MapSelection MapPageEditing::mapSelection() const
{
    return m_page.selection();
}

// The page focuses whole rows, so the selection's id is looked up in its lists. An id not listed
// goes on as a row with little else filled in.
void MapPageEditing::setMapSelection(const MapSelection &selection)
{
    if (selection.isModule()) {
        // A module just created is not in the page's list before its reload.
        db::ModuleRow module;
        module.id = selection.id;
        for (const db::ModuleRow &row : m_page.modules()) {
            if (row.id == selection.id)
                module = row;
        }
        m_page.focusModule(module);
    } else if (selection.isPaddock()) {
        db::PaddockRow paddock;
        paddock.id = selection.id;
        // Holds only until a listed row replaces the whole paddock, this field included.
        paddock.moduleId = m_page.parentModuleId().value_or(QString());
        for (const db::PaddockRow &row : m_page.paddocks()) {
            if (row.id == selection.id)
                paddock = row;
        }
        m_page.focusPaddock(paddock);
    } else {
        m_page.clearSelection();
    }
}

std::optional<QString> MapPageEditing::parentModuleId() const
{
    return m_page.parentModuleId();
}

void MapPageEditing::setParentModuleId(const std::optional<QString> &moduleId)
{
    m_page.setParentModule(moduleId);
}

bool MapPageEditing::magnetOn() const
{
    return m_page.isMagnetOn();
}

map::SnapLayers MapPageEditing::shownLayers() const
{
    return {m_page.isLayerShown(FarmMapPage::Layer::modules), m_page.isLayerShown(FarmMapPage::Layer::paddocks),
            m_page.isLayerShown(FarmMapPage::Layer::features)};
}

QCoro::Task<std::optional<QString>> MapPageEditing::farmIdForWrite(std::optional<QString> preferred)
{
    return m_page.farmIdForWrite(std::move(preferred));
}

bool MapPageEditing::canWriteGeometry(const QString &farmId) const
{
    return m_page.canWriteGeometry(farmId);
}

void MapPageEditing::selectAt(const GeoPoint &point)
{
    m_page.hitSelect(point);
}

void MapPageEditing::showMapMessage(const QString &text)
{
    m_page.showMessage(text);
}

void MapPageEditing::reloadMap()
{
    m_page.load(false);
}

map::MapDrawing MapPageEditing::heldDrawing() const
{
    const bool editing = m_page.isEditingShape();
    std::optional<QString> edited;
    // The shape under edit is the page's selection. Outside an edit the id stays empty, so a shape
    // that is merely selected is not taken for one being edited.
    if (editing)
        edited = m_page.selection().id;
    return map::MapDrawing::restored(toolOf(m_page.tool()), m_page.drawPoints(), editing, edited,
                                     m_page.editPoints(), m_page.isSaving());
}

// Writes back only what differs, so moving one sketch point leaves the saving flag, the tool and
// the shape edit alone. Each comparison reads the page again after the setters before it, so
// points changed by setTool() would still be brought to the drawing's.
void MapPageEditing::adoptDrawing(const map::MapDrawing &drawing, std::optional<int> heldVertex)
{
    if (drawing.isBusy() != m_page.isSaving())
        m_page.setSaving(drawing.isBusy());
    if (pageTool(drawing.tool()) != m_page.tool())
        m_page.setTool(pageTool(drawing.tool()));
    // The flag and the points travel together: a change in either sends both.
    if (drawing.isEditing() != m_page.isEditingShape() || drawing.editPoints() != m_page.editPoints())
        m_page.setShapeEdit(drawing.isEditing(), drawing.editPoints());
    if (drawing.sketch() != m_page.drawPoints())
        m_page.setDrawPoints(drawing.sketch());
    // Sent on each call without a comparison, so a call with no held vertex also replaces an
    // earlier grab.
    m_page.setVertexGrab(heldVertex, heldVertex ? std::optional<bool>(true) : std::nullopt);
}

} // namespace bovira
