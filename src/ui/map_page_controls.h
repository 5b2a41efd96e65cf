#pragma once

#include "data/db/tables/farms.h"
#include "data/db/tables/map_tables.h"
#include "data/map/google_tiles_service.h"
#include "data/map/map_drawing.h"
#include "data/map/map_page_model.h"

#include <QFrame>
#include <QList>
#include <QPair>
#include <QString>
#include <QToolButton>

#include <array>
#include <functional>
#include <optional>

class QDialog;
class QLabel;
class QMenu;
class QStackedLayout;

namespace bovira {

class ActionButton;
class LotSidePanel;
class MapPillButton;
class MapToggleChip;
class MapZoomControls;
class StockingLine;

namespace mapview {
class MapView;
}

// The farm map's small controls, painted from the theme in force.

// A drop-down pill of the map toolbar: a rounded box (radius 16, at least
// 32 high) with its label in 12.5 px semi-bold and a drop-down arrow; plain
// on the theme's second surface, or highlighted in green with white text.
// A long label ends with an ellipsis when a maximum width is set.
class MapPillButton : public QToolButton
{
    Q_OBJECT
public:
    explicit MapPillButton(const char *objectName, QWidget *parent = nullptr);

    void setLabel(const QString &label);
    QString label() const { return m_label; }
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    void setLabelPixelSize(double pixels);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    bool m_highlighted = false;
    double m_pixelSize = 12.5;
};

// A pill-shaped toggle: filled green while on, outlined while off.
class MapToggleChip : public QToolButton
{
    Q_OBJECT
public:
    explicit MapToggleChip(const char *objectName, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Text of at most two lines, right-aligned and cut with an ellipsis, in
// green on a box of the theme's selected background: the page header's
// stocking line.
class StockingLine : public QFrame
{
    Q_OBJECT
public:
    explicit StockingLine(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    // The lines as drawn in the current width.
    QStringList shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont textFont() const;

    QString m_text;
};

// The two zoom buttons on a bordered card ("Aproximar", "Afastar").
class MapZoomControls : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kButtonSize = 44;

    explicit MapZoomControls(QWidget *parent = nullptr);

    QToolButton *zoomIn() const { return m_zoomIn; }
    QToolButton *zoomOut() const { return m_zoomOut; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QToolButton *m_zoomIn;
    QToolButton *m_zoomOut;
};

// The widgets of the map page, as built below; the page connects and
// renders them.
struct MapPageWidgets
{
    QStackedLayout *modes = nullptr;
    QWidget *loadingView = nullptr;
    QWidget *failureView = nullptr;
    QLabel *failureText = nullptr;
    QPushButton *retryButton = nullptr;
    QWidget *workView = nullptr;
    // The header.
    QWidget *header = nullptr;
    QLabel *title = nullptr;
    StockingLine *stockingLine = nullptr;
    ActionButton *refreshButton = nullptr;
    // The toolbar: the add menu's actions carry their tool, the layers
    // menu's their layer's index, as data.
    QWidget *toolbar = nullptr;
    MapPillButton *addButton = nullptr;
    MapToggleChip *magnetChip = nullptr;
    MapPillButton *moduleButton = nullptr;
    QToolButton *fullscreenButton = nullptr;
    MapPillButton *layersButton = nullptr;
    MapPillButton *farmButton = nullptr;
    MapPillButton *basemapButton = nullptr;
    // The drawing and shape edit bars.
    QWidget *drawingBar = nullptr;
    QLabel *drawingCount = nullptr;
    ActionButton *undoVertexButton = nullptr;
    ActionButton *cancelDrawingButton = nullptr;
    ActionButton *finishDrawingButton = nullptr;
    QWidget *shapeEditBar = nullptr;
    QLabel *shapeEditCount = nullptr;
    ActionButton *cancelShapeEditButton = nullptr;
    ActionButton *saveShapeButton = nullptr;
    // The selected shape.
    QWidget *selectionCard = nullptr;
    QLabel *selectionIcon = nullptr;
    QLabel *selectionText = nullptr;
    QToolButton *moveAnimalsButton = nullptr;
    QToolButton *editSelectionButton = nullptr;
    // The map and what floats over it.
    QWidget *mapArea = nullptr;
    mapview::MapView *mapView = nullptr;
    QLabel *hintBubble = nullptr;
    // Why the map shows no imagery, while it shows none.
    QLabel *imageryNotice = nullptr;
    QToolButton *exitFullscreenButton = nullptr;
    MapZoomControls *zoomControls = nullptr;
    LotSidePanel *lotPanel = nullptr;
    QFrame *busyCard = nullptr;
};

// The layers menu's entries, in its order.
inline constexpr int kMapLayerCount = 5;
// The height of each row of the add menu, in logical pixels.
inline constexpr int kMapAddMenuRowHeight = 48;

// Builds the page's widgets into `ui`: the loading, failure and work views
// in `page`'s stacked layout, the work view's parts `margin` from the sides.
void buildMapPageWidgets(MapPageWidgets &ui, QWidget *page, int margin);

// What the menus of the toolbar show, and what their entries do.
struct MapMenuState
{
    map::MapTool tool = map::MapTool::Navigate;
    bool drawingEnabled = true;
    bool magnet = true;
    std::optional<QString> parentModuleId;
    std::array<bool, kMapLayerCount> layersShown{};
    QList<db::FarmRow> farms;
    std::optional<QString> farmFilterId;
    map::MapBasemap basemap = map::MapBasemap::esri;
    bool googleAvailable = false;
    QList<db::ModuleRow> modules;
};
struct MapMenuActions
{
    std::function<void(std::optional<QString> farmId)> chooseFarm;
    std::function<void(map::MapBasemap basemap)> chooseBasemap;
    std::function<void(QString moduleId)> chooseModule;
};
// The header: the title's size, the stocking line beside it or, in a
// compact window, under it, and the refresh button.
void renderMapHeader(const MapPageWidgets &ui, bool compact, const std::optional<QString> &stocking, bool refreshing,
                     bool saving);
// The drawing and shape edit bars, and the card of the selected shape.
void renderMapBars(const MapPageWidgets &ui, const map::MapDrawing &drawing, const std::optional<QString> &selected,
                   bool paddockSelected);
// The toolbar's pills and their menus.
void renderMapToolbar(const MapPageWidgets &ui, const MapMenuState &state, const MapMenuActions &actions);
void renderMapMenus(const MapPageWidgets &ui, const MapMenuState &state, const MapMenuActions &actions);
// The map view `side` pixels from the area's sides (rounded when inset),
// and what floats over it in its place.
void placeMapOverlays(const MapPageWidgets &ui, int side);
// The colours set in style sheets, from the theme in force.
void restyleMapWidgets(const MapPageWidgets &ui, const QWidget *page);

QString basemapLabel(map::MapBasemap basemap);

// A dialog of our own with a title, a text and the buttons given (object
// name, text), the last one the default; finishes with the index of the
// button pressed plus one (0 when dismissed).
QDialog *mapChoiceDialog(QWidget *parent, const char *objectName, const QString &title, const QString &text,
                         const QList<QPair<QString, QString>> &buttons);

} // namespace bovira
