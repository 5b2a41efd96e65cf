#pragma once

#include "data/db/tables/map_tables.h"
#include "data/map/map_drawing.h"
#include "data/map/map_geometry.h"
#include "data/map/map_page_model.h"
#include "data/map/map_repository.h"
#include "data/map/snapping.h"
#include "util/json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace bovira::mapview {
class MapView;
class ShapeEditOverlay;
} // namespace bovira::mapview

namespace bovira {

enum class MapEntityEditAction;
template <typename T>
struct Attempt;

using map::GeoPoint;

using map::MapSelection;

// What the map page lends its drawing and editing tools: the shapes and
// features it shows, its selection and the parent module of new paddocks,
// the magnet and the layers, the farm a write goes to, the role rule, a
// selection by tap, its transient messages and its reload.
class MapEditHost
{
public:
    virtual ~MapEditHost() = default;

    // As loaded, by name.
    virtual QList<db::ModuleRow> mapModules() const = 0;
    virtual QList<db::PaddockRow> mapPaddocks() const = 0;
    // Feature objects as the map repository hands them out.
    virtual QList<Json> mapFeatures() const = 0;
    // A feature just created, shown at once without a reload.
    virtual void appendMapFeature(const Json &feature) = 0;

    virtual MapSelection mapSelection() const = 0;
    virtual void setMapSelection(const MapSelection &selection) = 0;
    virtual std::optional<QString> parentModuleId() const = 0;
    virtual void setParentModuleId(const std::optional<QString> &moduleId) = 0;

    // The magnet chip, and the layers whose shapes attract.
    virtual bool magnetOn() const = 0;
    virtual map::SnapLayers shownLayers() const = 0;

    // The farm a new object goes to: `preferred` when given, else the farm
    // filter's, the only farm, or the one the user picks; none to stop.
    virtual QCoro::Task<std::optional<QString>> farmIdForWrite(std::optional<QString> preferred) = 0;
    // Whether the user may rename, reshape and delete the farm's shapes.
    virtual bool canWriteGeometry(const QString &farmId) const = 0;

    // A tap with the navigate tool (already snapped): selects what is there.
    virtual void selectAt(const GeoPoint &point) = 0;
    virtual void showMapMessage(const QString &text) = 0;
    // Reloads the shapes and features (without moving the camera); the page
    // calls MapEditTools::shapesReloaded when they are in.
    virtual void reloadMap() = 0;
};

// The editing half of the map page: the drawing (tool, sketch, outline
// under edit, a write under way) and what changes it: the drawing tools
// (module, paddock, line and point), the shape overlay with its gestures,
// shape editing with save and cancel, the module and paddock dialogs and
// what follows them, and deletion. The page shows the drawing and forwards
// its buttons here. Every write goes through the map repository (server
// first, else the local row and its queue entry together). Texts are
// Portuguese only.
class MapEditTools : public QObject
{
    Q_OBJECT
public:
    // The repository of the moment (the service container makes it again
    // with each database).
    using RepositorySource = std::function<std::shared_ptr<map::MapRepository>()>;

    MapEditTools(MapEditHost &host, RepositorySource repository, mapview::MapView *view, QObject *parent = nullptr);
    ~MapEditTools() override;

    const map::MapDrawing &drawing() const { return m_drawing; }
    mapview::ShapeEditOverlay *overlay() const { return m_overlay; }
    // The vertex the pointer holds.
    std::optional<int> heldVertex() const;
    // The overlay takes the pointer (the page then hides its lot pins and
    // gives the map no taps).
    bool shapeOverlayActive() const { return m_drawing.overlayActive(); }
    // A write of a new object, an edited outline or another map write is
    // under way.
    bool isBusy() const { return m_drawing.isBusy(); }
    void setBusy(bool busy);
    // Back to the navigate tool, no sketch, no edit (another database, farm).
    void reset();

    // --- drawing
    void setTool(map::MapTool tool);
    // The map view's tap (it comes only while the overlay is inactive).
    void onMapTap(const GeoPoint &point);
    void undoVertex();
    void cancelDraw();
    QCoro::Task<> finishPolygonOrLine();
    QCoro::Task<> finishPoint(GeoPoint point);
    // The magnet over the page's shapes, `excludeId` left out.
    GeoPoint maybeSnap(const GeoPoint &point, const std::optional<QString> &excludeId) const;

    // --- selection, editors and shape editing
    // A selection by the page: a shape edit ends unsaved.
    void endEdit();
    map::Ring ringOfSelection() const;
    void startEditShape();
    void cancelEditShape();
    QCoro::Task<> saveEditShape();
    QCoro::Task<> deleteSelected();
    QCoro::Task<> openModuleEditor(db::ModuleRow module);
    QCoro::Task<> openPaddockEditor(db::PaddockRow paddock);

    // The page's shapes and features were (re)loaded: an outline under edit
    // takes its stored ring again.
    void shapesReloaded();

Q_SIGNALS:
    // The tool, the number of sketch or outline vertices, shape editing, the
    // held vertex or the busy flag changed.
    void stateChanged();
    // A vertex was dragged along: the same vertices, elsewhere.
    void pointsMoved();

private:
    // What a drawing tool creates once named.
    struct NewObject;
    void refresh();
    void message(const QString &text);
    void focus(const MapSelection &selection, const std::optional<QString> &parentId);
    std::optional<db::ModuleRow> moduleById(const QString &id) const;
    std::optional<db::PaddockRow> paddockById(const QString &id) const;
    std::optional<NewObject> newObject(GeoPoint point) const;
    QCoro::Task<> finishObject(NewObject object);
    QCoro::Task<> deleteShape(MapSelection selection);
    // Does what a module or paddock dialog asked for other than a save (the
    // deletion, or editing the outline); true for a save, which the caller
    // writes.
    QCoro::Task<bool> followEditorAction(MapEntityEditAction action);
    // The end of a dialog's save: `updated` (or the queued text) and the map
    // read again once written, else the failure.
    void reportEdit(const Attempt<QString> &written, const QString &updated);

    MapEditHost &m_host;
    RepositorySource m_repository;
    QPointer<mapview::MapView> m_view;
    map::MapDrawing m_drawing;
    mapview::ShapeEditOverlay *m_overlay = nullptr;

    // What stateChanged last announced.
    struct Shown
    {
        map::MapTool tool = map::MapTool::Navigate;
        qsizetype sketch = 0;
        qsizetype edit = 0;
        bool editing = false;
        bool busy = false;
        std::optional<int> held;

        bool operator==(const Shown &) const = default;
    };
    std::optional<Shown> m_shown;
    std::optional<map::MapDrawing> m_announced;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
};

} // namespace bovira
