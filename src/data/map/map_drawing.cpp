/*
 * Reads pins out of point features and holds the map page's drawing state without touching a
 * screen or a store. A sketch grows through addSketchPoint and is judged by finishProblem, while
 * startEdit loads a stored ring into a separate outline. Choosing a tool or starting an edit
 * clears the sketch, and the m_editing flag decides which of the two lists activePoints,
 * setActivePoints and the vertex rules work on. The busy flag is consulted only by overlayActive;
 * the operations that change points do not check it.
 */
#include "data/map/map_drawing.h"

namespace bovira::map {

QString toolPillLabel(MapTool tool)
{
    switch (tool) {
    case MapTool::Navigate:
        return QStringLiteral("Adicionar");
    case MapTool::Module:
        return QStringLiteral("+ Módulo");
    case MapTool::Paddock:
        return QStringLiteral("+ Piquete");
    case MapTool::Point:
        return QStringLiteral("+ Ponto");
    case MapTool::Line:
        return QStringLiteral("+ Linha");
    }
    // Reached only by a value outside the enumerators. Without a default label, a compiler can
    // warn when a new tool has no case.
    return {};
}

QList<PointFeatureMark> pointFeatureMarks(const QList<Json> &features)
{
    QList<PointFeatureMark> marks;
    for (const Json &feature : features) {
        if (!feature.is_object())
            continue;
        const auto type = feature.find("feature_type");
        if (type == feature.end() || jsonText(*type) != QLatin1String("point"))
            continue;
        const auto geometry = feature.find("geometry");
        if (geometry == feature.end())
            continue;
        QString text;
        // pointFromGeoJson takes text, so a decoded object is written back to JSON to share that
        // one reader.
        if (geometry->is_object())
            text = QString::fromStdString(geometry->dump());
        else if (geometry->is_string())
            text = jsonText(*geometry);
        else
            continue;
        const std::optional<GeoPoint> point = pointFromGeoJson(text);
        if (!point)
            continue;
        const auto id = feature.find("id");
        const auto name = feature.find("name");
        QString title = name != feature.end() && !name->is_null() ? jsonText(*name) : QString();
        if (title.isEmpty())
            title = QStringLiteral("Ponto");
        // A missing or null id does not drop the pin; it gets an empty id, so ids in the result
        // need not be unique.
        marks.append({id != feature.end() && !id->is_null() ? jsonText(*id) : QString(), title, *point});
    }
    return marks;
}

QList<GeoPoint> openRing(const Ring &ring)
{
    QList<GeoPoint> open = ring;
    // A single point is its own first and last, so without the size test it would be removed. A,
    // B, C, A becomes A, B, C.
    if (open.size() >= 2 && open.last() == open.first())
        open.removeLast();
    return open;
}

// ---------------------------------------------------------------- tools

MapDrawing MapDrawing::restored(MapTool tool, QList<GeoPoint> sketch, bool editing, std::optional<QString> editedId,
                                QList<GeoPoint> editPoints, bool busy)
{
    MapDrawing drawing;
    drawing.m_tool = tool;
    drawing.m_sketch = std::move(sketch);
    drawing.m_editing = editing;
    // Outline and id are taken over only while editing, so a state that is not editing holds
    // neither and compares equal to one that never had them.
    if (editing) {
        drawing.m_editedId = std::move(editedId);
        drawing.m_editPoints = std::move(editPoints);
    }
    drawing.m_busy = busy;
    return drawing;
}

void MapDrawing::setTool(MapTool tool)
{
    m_tool = tool;
    m_sketch.clear();
    endEdit();
}

bool MapDrawing::toolDraws() const
{
    return m_tool == MapTool::Module || m_tool == MapTool::Paddock || m_tool == MapTool::Line;
}

void MapDrawing::addSketchPoint(const GeoPoint &point)
{
    m_sketch.append(point);
}

bool MapDrawing::undoVertex()
{
    if (m_sketch.isEmpty())
        return false;
    m_sketch.removeLast();
    return true;
}

void MapDrawing::cancelDraw()
{
    m_sketch.clear();
    m_tool = MapTool::Navigate;
}

std::optional<QString> MapDrawing::finishProblem(bool hasParentModule) const
{
    const qsizetype count = m_sketch.size();
    switch (m_tool) {
    case MapTool::Module:
        if (count < kPolygonMinVertices)
            return QStringLiteral("Módulo precisa de ao menos 3 pontos.");
        break;
    case MapTool::Paddock:
        if (!hasParentModule)
            return QStringLiteral("Selecione o módulo pai primeiro.");
        if (count < kPolygonMinVertices)
            return QStringLiteral("Piquete precisa de ao menos 3 pontos.");
        break;
    case MapTool::Line:
        if (count < kLineMinVertices)
            return QStringLiteral("Linha precisa de ao menos 2 pontos.");
        break;
    case MapTool::Navigate:
    // Nothing is collected for these tools, so no problem is reported whatever the sketch holds.
    case MapTool::Point:
        break;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- shape editing

std::optional<QString> MapDrawing::startEdit(const QString &shapeId, const Ring &storedRing)
{
    // Tested before any assignment, so a refusal leaves the current tool, sketch and edit as they
    // were.
    if (storedRing.size() < kPolygonMinVertices)
        return QStringLiteral("Sem geometria para editar.");
    m_tool = MapTool::Navigate;
    m_sketch.clear();
    m_editing = true;
    m_editedId = shapeId;
    m_editPoints = openRing(storedRing);
    return std::nullopt;
}

void MapDrawing::endEdit()
{
    m_editing = false;
    m_editedId.reset();
    m_editPoints.clear();
}

void MapDrawing::replaceEditRing(const Ring &storedRing)
{
    // A ring too short to edit is ignored, so a reload cannot empty the outline in progress. The
    // edited id stays the same.
    if (m_editing && storedRing.size() >= kPolygonMinVertices)
        m_editPoints = openRing(storedRing);
}

bool MapDrawing::overlayActive() const
{
    if (m_busy)
        return false;
    if (m_editing)
        return true;
    // Unlike showsDrawingBar, this needs a first vertex: after choosing a tool the bar shows at
    // once, but the overlay waits.
    return toolDraws() && !m_sketch.isEmpty();
}

bool MapDrawing::showsDrawingBar() const
{
    return toolDraws() || !m_sketch.isEmpty();
}

QList<GeoPoint> MapDrawing::activePoints() const
{
    return m_editing ? m_editPoints : m_sketch;
}

void MapDrawing::setActivePoints(const QList<GeoPoint> &points)
{
    if (m_editing)
        m_editPoints = points;
    else
        m_sketch = points;
}

bool MapDrawing::activeClosed() const
{
    if (m_editing)
        return m_editPoints.size() >= kPolygonMinVertices;
    return m_tool != MapTool::Line && m_sketch.size() >= kPolygonMinVertices;
}

int MapDrawing::minimumVertices() const
{
    if (m_editing)
        return kPolygonMinVertices;
    return m_tool == MapTool::Line ? kLineMinVertices : kPolygonMinVertices;
}

std::optional<QString> MapDrawing::tryDeleteVertexAt(int index)
{
    // This is a copy, so the removal takes effect only through setActivePoints.
    QList<GeoPoint> points = activePoints();
    if (index < 0 || index >= points.size())
        return std::nullopt;
    const int minimum = minimumVertices();
    // Strictly more than the minimum: 4 polygon vertices may become 3, but 3 are refused. A module
    // sketch of 1 or 2 vertices is refused too; undoVertex has no such limit.
    if (points.size() > minimum) {
        points.removeAt(index);
        setActivePoints(points);
        return std::nullopt;
    }
    if (minimum == kPolygonMinVertices)
        return QStringLiteral("Polígono precisa de ao menos %1 vértices.").arg(minimum);
    return QStringLiteral("Mantenha ao menos %1 ponto(s).").arg(minimum);
}

} // namespace bovira::map
