#pragma once

#include "data/db/tables/map_tables.h"
#include "data/map/map_drawing.h"
#include "data/map/map_geometry.h"
#include "data/map/map_page_model.h"
#include "data/map/snapping.h"
#include "util/json.h"

#include <QCoroTask>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QWidget;

namespace bovira::map {
class MapRepository;
}
namespace bovira::mapview {
class MapView;
class MarkerLayer;
class ShapeEditOverlay;
} // namespace bovira::mapview

namespace bovira {

class ActionButton;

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

    // A page that keeps the tool, the sketch and the outline under edit
    // itself, and shows them (bars, handles, hint, pins, the view's overlay
    // switch), answers true: the tools then take that state before every
    // step and hand it back after, with the vertex the pointer holds.
    virtual bool holdsDrawing() const { return false; }
    virtual map::MapDrawing heldDrawing() const { return {}; }
    virtual void adoptDrawing(const map::MapDrawing &drawing, std::optional<int> heldVertex);
};

// The editing half of the farm map page: the drawing tools (module,
// paddock, line and point), the shape overlay with its gestures, shape
// editing with save and cancel, the module and paddock dialogs and what
// follows them, deletion, and the point features' pins. Every write goes
// through the map repository (server first, else the local row and its
// queue entry together). Texts are Portuguese only.
class MapEditTools : public QObject
{
    Q_OBJECT
public:
    // The pin layer's key in the map view.
    static constexpr QLatin1StringView kPointLayerKey{"pointFeatures"};
    static inline const QString kFeatureColor = QStringLiteral("#FF9800");

    // `controls`: the page widget the drawing bar, the edit bar and the add
    // menu belong to (the page lays the bars out). With a host that holds
    // the drawing there are no bars, menu or pins of the tools' own.
    // The repository of the moment (the service container makes it again
    // with each database).
    using RepositorySource = std::function<std::shared_ptr<map::MapRepository>()>;

    MapEditTools(MapEditHost &host, RepositorySource repository, mapview::MapView *view, QWidget *controls,
                 QObject *parent = nullptr);
    ~MapEditTools() override;

    const map::MapDrawing &drawing() const { return m_drawing; }
    mapview::ShapeEditOverlay *overlay() const { return m_overlay; }
    mapview::MarkerLayer *pointLayer() const { return m_pointLayer; }
    // "<n> vértice(s)", "Desfazer", "Cancelar", "Fechar forma": shown while
    // the tool draws or the sketch holds vertices.
    QWidget *drawingBar() const { return m_drawingBar; }
    // "Editando <n> vértice(s)", "Cancelar", "Salvar forma": shown while an
    // outline is edited.
    QWidget *editBar() const { return m_editBar; }
    // "Navegar", then "Módulo", "Piquete", "Ponto", "Linha".
    QMenu *addMenu() const { return m_addMenu; }
    // The add pill's text, and whether it is highlighted (a tool other than
    // navigate, and no outline under edit).
    QString addPillLabel() const;
    bool addPillHighlighted() const;
    // The overlay takes the pointer (the page then hides its lot pins and
    // gives the map no taps).
    bool shapeOverlayActive() const { return m_drawing.overlayActive(); }
    // A write of a new object or of an edited outline is under way.
    bool isBusy() const { return m_drawing.isBusy(); }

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
    // The naming dialog of a new object: the trimmed text or none.
    QCoro::Task<std::optional<QString>> askName(QString hint, QString title);

    // --- selection, editors and shape editing
    void focusModule(const db::ModuleRow &module);
    void focusPaddock(const db::PaddockRow &paddock);
    map::Ring ringOfSelection() const;
    void startEditShape();
    void cancelEditShape();
    QCoro::Task<> saveEditShape();
    QCoro::Task<> deleteSelected();
    QCoro::Task<> openModuleEditor(db::ModuleRow module);
    QCoro::Task<> openPaddockEditor(db::PaddockRow paddock);

    // The page's shapes and features were (re)loaded, or its feature layer
    // switched: an outline under edit takes its stored ring again, and the
    // pins follow the features.
    void shapesReloaded();

    // How often a vertex drag hands its points to a host that holds the
    // drawing: once a frame.
    static constexpr int kPushIntervalMs = 16;
    // A drag step waits for its frame to be handed to the host.
    bool isPushPending() const { return m_pushTimer.isActive(); }

Q_SIGNALS:
    // The tool, the number of sketch or outline vertices, shape editing, the
    // held vertex or the busy flag changed (a vertex dragged along is no
    // change: the overlay repaints it alone).
    void stateChanged();
    void overlayActiveChanged(bool active);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildBars(QWidget *controls);
    void buildAddMenu(QWidget *controls);
    void setBusy(bool busy);
    void refresh();
    // With a host that holds the drawing: takes its state when it changed
    // it (a drag step still waiting is then dropped), and hands the tools'
    // state back.
    void pull();
    void push();
    // Something not yet handed to the host.
    bool pushWaits() const;
    void refreshPins();
    void message(const QString &text);
    std::optional<db::ModuleRow> moduleById(const QString &id) const;
    std::optional<db::PaddockRow> paddockById(const QString &id) const;
    QCoro::Task<> finishModule();
    QCoro::Task<> finishPaddock();
    QCoro::Task<> finishLine();

    MapEditHost &m_host;
    RepositorySource m_repository;
    QPointer<mapview::MapView> m_view;
    map::MapDrawing m_drawing;
    mapview::ShapeEditOverlay *m_overlay = nullptr;
    mapview::MarkerLayer *m_pointLayer = nullptr;
    QList<map::PointFeatureMark> m_pins;

    QPointer<QWidget> m_drawingBar;
    QLabel *m_drawingCount = nullptr;
    ActionButton *m_finish = nullptr;
    QPointer<QWidget> m_editBar;
    QLabel *m_editCount = nullptr;
    ActionButton *m_saveShape = nullptr;
    QPointer<QMenu> m_addMenu;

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
    QTimer m_pushTimer;
    std::optional<map::MapDrawing> m_pushed;
    std::optional<int> m_pushedHeld;
    bool m_pushing = false;
    bool m_overlayWasActive = false;
    bool m_refreshing = false;
};

} // namespace bovira
