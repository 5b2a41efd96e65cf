#pragma once

#include "data/map/map_geometry.h"
#include "data/map/map_page_model.h"
#include "util/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace bovira::map {

// The map page's tools: navigate selects shapes; module, paddock and line
// collect a sketch (the vertices placed so far); point creates one feature
// per tap.
enum class MapTool { Navigate, Module, Paddock, Point, Line };

// The add pill's text for a tool: "Adicionar", "+ Módulo", "+ Piquete",
// "+ Ponto", "+ Linha".
QString toolPillLabel(MapTool tool);

// The fewest vertices a finished polygon and a finished line hold; a
// deletion never leaves fewer.
inline constexpr int kPolygonMinVertices = 3;
inline constexpr int kLineMinVertices = 2;

// A point feature where the map shows its pin, with the pin's tooltip: the
// feature's name, "Ponto" without one.
struct PointFeatureMark
{
    QString id;
    QString title;
    GeoPoint position;

    bool operator==(const PointFeatureMark &) const = default;
};

// The pins of the point features among `features` (feature objects as the
// map repository hands them out), in order. A "geometry" object is read as
// its JSON text, a text as it stands; anything else, or a geometry that
// holds no point, gives no pin.
QList<PointFeatureMark> pointFeatureMarks(const QList<Json> &features);

// A stored ring as an editable outline: without a last point repeating the
// first.
QList<GeoPoint> openRing(const Ring &ring);

// What the map page draws and edits: the tool, the sketch of a module,
// paddock or line being drawn, the outline of a module or paddock whose
// shape is being edited, and whether a write of either is under way. Pure
// state, without a screen: the pointer gestures (ShapeGestures) and the
// page's buttons change it through these operations.
class MapDrawing
{
public:
    // The state as a page that keeps it elsewhere holds it.
    static MapDrawing restored(MapTool tool, QList<GeoPoint> sketch, bool editing, std::optional<QString> editedId,
                               QList<GeoPoint> editPoints, bool busy);

    MapTool tool() const { return m_tool; }
    // Makes `tool` current: the sketch is emptied and a shape edit dropped
    // unsaved (choosing the current tool again also empties the sketch).
    void setTool(MapTool tool);
    // The tool collects a sketch (module, paddock or line).
    bool toolDraws() const;

    const QList<GeoPoint> &sketch() const { return m_sketch; }
    void addSketchPoint(const GeoPoint &point);
    // Removes the last sketch vertex; false when there is none. A shape
    // under edit is never touched.
    bool undoVertex();
    // Empties the sketch and returns to the navigate tool.
    void cancelDraw();
    // Why the sketch cannot be finished yet, as the message for the user;
    // none when it can. A paddock needs its parent module before anything
    // else. Only meaningful while the tool draws.
    std::optional<QString> finishProblem(bool hasParentModule) const;

    bool isEditing() const { return m_editing; }
    // The module or paddock whose outline is edited.
    std::optional<QString> editedShapeId() const { return m_editedId; }
    const QList<GeoPoint> &editPoints() const { return m_editPoints; }
    // Starts editing the outline of shape `shapeId` from its stored ring
    // (a repeated closing point dropped) with the navigate tool and no
    // sketch. Fewer than 3 points: "Sem geometria para editar." and
    // nothing changes.
    std::optional<QString> startEdit(const QString &shapeId, const Ring &storedRing);
    // Leaves shape editing; nothing is kept.
    void endEdit();
    // A reload of the page's shapes while editing: the stored ring (of at
    // least 3 points) replaces the outline; changes not saved are lost.
    void replaceEditRing(const Ring &storedRing);

    bool isBusy() const { return m_busy; }
    void setBusy(bool busy) { m_busy = busy; }

    // The overlay takes the pointer: no write under way, and a shape is
    // edited or the tool draws and the sketch holds a vertex.
    bool overlayActive() const;
    // The drawing bar shows: the tool draws, or the sketch holds vertices.
    bool showsDrawingBar() const;

    // The points the overlay works on: the edited outline while editing,
    // else the sketch.
    QList<GeoPoint> activePoints() const;
    void setActivePoints(const QList<GeoPoint> &points);
    // Whether the active points form a ring: at least 3 edit points, or a
    // sketch of at least 3 vertices with a tool other than line.
    bool activeClosed() const;
    // The fewest active points a deletion leaves: 3 while editing and for
    // module and paddock sketches, 2 for a line sketch.
    int minimumVertices() const;
    // Removes active point `index` when more than the minimum remain; else
    // gives the message for the user and changes nothing. An index out of
    // range does nothing.
    std::optional<QString> tryDeleteVertexAt(int index);

    bool operator==(const MapDrawing &) const = default;

private:
    MapTool m_tool = MapTool::Navigate;
    QList<GeoPoint> m_sketch;
    bool m_editing = false;
    std::optional<QString> m_editedId;
    QList<GeoPoint> m_editPoints;
    bool m_busy = false;
};

} // namespace bovira::map
