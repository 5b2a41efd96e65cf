/*
 * Builds the widgets of the farm map page once and afterwards brings them up to date from the
 * state handed in. buildMapPageWidgets() must run first: it stores in MapPageWidgets the pointers
 * that the render, placing and styling functions use. State goes one way, from the page's values
 * into labels, checks and visibility, while choices in the rebuilt menus come back through the
 * MapMenuActions callbacks. What floats over the map has no layout, so placeMapOverlays() has to
 * run again whenever the map area's size or one of those widgets' visibility changes. The small
 * classes here paint themselves and measure with the same fonts they draw with.
 */
#include "ui/map_page_controls.h"

#include "config/bovira_theme.h"
#include "ui/lot_side_panel.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/failure_view.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/map/map_view.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/spinner.h"

#include <QAction>
#include <QBoxLayout>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace bovira {

namespace {

// Half the pill height, so a pill has fully round ends. The box painted in a 32 pixel pill is 31
// high, and paintEvent() then takes 15.5 as the smaller radius.
constexpr double kPillRadius = 16;
constexpr int kPillHeight = 32;
constexpr int kPillPadding = 12;
constexpr int kControlArrowSize = 18;
constexpr int kMapCornerRadius = 12;
// Measured from the map's top edge. It is the least distance for the lot panel: placeMapOverlays()
// starts the panel lower when the bars reach further down.
constexpr int kLotPanelTop = 48;
constexpr int kOverlayMargin = 12;

// Measuring and painting both go through this function, so a width worked out in sizeHint() fits
// the text drawn later. QFont takes whole pixels only: a size of 12.5 is rounded to 13.
QFont pillFont(const QFont &base, double pixels)
{
    QFont font = base;
    font.setPixelSize(int(std::round(pixels)));
    font.setWeight(QFont::DemiBold);
    return font;
}


// Navigate leaves the switch and shares the last return, so a value outside the enumeration also
// gets a word. Without a default case the compiler can warn when a new tool is not handled here.
QString mapToolWord(map::MapTool tool)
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

// The button has no parent yet: the caller must put it in a layout or set its parent, which then
// owns it. It shows an icon and no text, so the tooltip doubles as the name a screen reader gives
// it.
QToolButton *mapIconButton(const char *objectName, const QString &icon, const QString &tooltip)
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

// Plain text, because some labels show names from the data: a name holding "<b>" appears as typed
// instead of being read as markup. A null object name is allowed and leaves the label unnamed.
QLabel *mapLabel(const char *objectName, const QString &text = {})
{
    auto *label = new QLabel(text);
    if (objectName)
        label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);
    return label;
}

ActionButton *mapBarButton(const char *objectName, const QString &variant, const QString &label)
{
    auto *button = new ActionButton(variant);
    button->setObjectName(QLatin1String(objectName));
    button->setLabel(label);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The button's object name must be set before this call, since the menu's is made from it:
// "farmFilter" gives "farmFilterMenu". QToolButton::setMenu() takes no ownership, so the button is
// made the menu's parent to have it deleted along with the button. Later renders find the menu
// again through button->menu().
QMenu *mapPillMenu(MapPillButton *button)
{
    auto *menu = new QMenu(button);
    menu->setObjectName(button->objectName() + QStringLiteral("Menu"));
    button->setMenu(menu);
    return menu;
}

QFrame *mapBarCard(const char *objectName)
{
    auto *card = new QFrame;
    card->setObjectName(QLatin1String(objectName));
    Card::markAsCard(card);
    return card;
}

// The three widgets start on row 0, with the middle column taking the spare width.
// renderMapHeader() looks up the stocking line's place in this same grid and moves it between rows
// 0 and 1, so the layout must stay a QGridLayout.
QWidget *buildMapHeader(MapPageWidgets &ui)
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("mapHeader"));
    ui.title = mapLabel("mapTitle", QStringLiteral("Mapa do Rebanho"));
    ui.stockingLine = new StockingLine;
    ui.refreshButton = mapBarButton("mapRefresh", QStringLiteral("outlined"), QStringLiteral("Atualizar"));
    ui.refreshButton->setLeadingIcon(MaterialIcons::themedIcon(QStringLiteral("refresh"), ThemeColor::OnSurface));
    // The stocking line stands between the title and the button, or, in a
    // compact window, on a row of its own under them.
    auto *grid = new QGridLayout(header);
    grid->setContentsMargins(0, 12, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->addWidget(ui.title, 0, 0);
    grid->addWidget(ui.stockingLine, 0, 1);
    grid->addWidget(ui.refreshButton, 0, 2);
    grid->setColumnStretch(1, 1);
    return header;
}

// The add and layers menus get their entries here once and later change only in checks and
// enabling. The module, farm and base map menus stay empty here, because renderMapMenus() fills
// them again from the state on each call.
QWidget *buildMapToolbar(MapPageWidgets &ui)
{
    QFrame *card = mapBarCard("mapToolbar");
    auto *flow = new FlowLayout(card, 8);
    flow->setContentsMargins(10, 8, 10, 8);

    ui.addButton = new MapPillButton("mapAddButton");
    ui.addButton->setToolTip(QStringLiteral("Adicionar no mapa"));
    QMenu *add = mapPillMenu(ui.addButton);
    // Rows a finger can hit on a touch screen.
    add->setStyleSheet(QStringLiteral("QMenu::item { height: %1px; padding: 0px 24px 0px 12px; }\n"
                                      "QMenu::item:selected { background: palette(highlight); color: palette(highlighted-text); }\n"
                                      "QMenu::item:disabled { color: palette(mid); }")
                           .arg(kMapAddMenuRowHeight));
    // The object name is what renderMapMenus() tells the entries apart by, and the tool itself
    // travels as an int in the action's data. Both have to be set for a new tool.
    const auto addTool = [add](const char *name, map::MapTool tool) {
        QAction *action = add->addAction(mapToolWord(tool));
        action->setObjectName(QLatin1String(name));
        action->setData(int(tool));
        return action;
    };
    // The only checkable entry, and the one that stays enabled when the drawing tools are off, so
    // that there is a way back to navigating.
    addTool("toolNavigate", map::MapTool::Navigate)->setCheckable(true);
    add->addSeparator();
    addTool("toolModule", map::MapTool::Module);
    addTool("toolPaddock", map::MapTool::Paddock);
    addTool("toolPoint", map::MapTool::Point);
    addTool("toolLine", map::MapTool::Line);

    ui.magnetChip = new MapToggleChip("magnetChip");
    ui.magnetChip->setToolTip(QStringLiteral("Ímã: encaixa vértices nos vizinhos"));

    ui.moduleButton = new MapPillButton("modulePicker");
    ui.moduleButton->setToolTip(QStringLiteral("Módulo pai do piquete"));
    // sizeHint() stops at this maximum and paintEvent() cuts the label with an ellipsis, so a long
    // module name cannot stretch the toolbar.
    ui.moduleButton->setMaximumWidth(220);
    mapPillMenu(ui.moduleButton);

    ui.fullscreenButton =
        mapIconButton("fullscreenButton", QStringLiteral("fullscreen"), QStringLiteral("Tela cheia"));

    ui.layersButton = new MapPillButton("layersButton");
    ui.layersButton->setToolTip(QStringLiteral("Camadas do mapa"));
    QMenu *layers = mapPillMenu(ui.layersButton);
    // The order must be that of MapPage::Layer. The index becomes the action's data, and
    // renderMapMenus() pairs the entries with layersShown by position: entry 2 is the lots layer
    // in both. An entry moved here alone would show the check of another layer.
    const std::pair<const char *, QString> layerItems[kMapLayerCount] = {
        {"layerModules", QStringLiteral("Módulos")},
        {"layerPaddocks", QStringLiteral("Piquetes")},
        {"layerLots", QStringLiteral("Lotes/marcadores")},
        {"layerFeatures", QStringLiteral("Pontos/linhas")},
        {"layerLabels", QStringLiteral("Rótulos")},
    };
    for (int i = 0; i < kMapLayerCount; ++i) {
        QAction *action = layers->addAction(layerItems[i].second);
        action->setObjectName(QLatin1String(layerItems[i].first));
        action->setCheckable(true);
        action->setData(i);
    }

    ui.farmButton = new MapPillButton("farmFilter");
    ui.farmButton->setToolTip(QStringLiteral("Filtrar fazenda no mapa"));
    ui.farmButton->setMaximumWidth(220);
    ui.farmButton->setLabelPixelSize(12);
    mapPillMenu(ui.farmButton);

    ui.basemapButton = new MapPillButton("basemapButton");
    ui.basemapButton->setToolTip(QStringLiteral("Tipo de mapa"));
    ui.basemapButton->setLabelPixelSize(12);
    mapPillMenu(ui.basemapButton);

    // A caption and its pill stay together when the row wraps.
    const auto captioned = [](const QString &caption, QWidget *pill) {
        // Adding the pill to this row's layout makes the pair its parent, so the flow layout wraps
        // and places the two as one item.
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
    // The toolbar holds still while drawing: the add pill and the magnet
    // chip are as wide as their widest label, and the module picker, shown
    // with the paddock tool only, comes last.
    int widestPill = 0;
    // sizeHint() measures the label the button holds at that moment, so each tool's label is put
    // on the pill in turn and the largest width kept. The loop ends on the line tool, hence the
    // return to the navigate label afterwards.
    for (const map::MapTool tool : {map::MapTool::Navigate, map::MapTool::Module, map::MapTool::Paddock,
                                    map::MapTool::Point, map::MapTool::Line}) {
        ui.addButton->setLabel(map::toolPillLabel(tool));
        widestPill = std::max(widestPill, ui.addButton->sizeHint().width());
    }
    ui.addButton->setLabel(map::toolPillLabel(map::MapTool::Navigate));
    ui.addButton->setMinimumWidth(widestPill);
    // The longer of the two texts that renderMapToolbar() gives the chip. Its width becomes the
    // minimum, so switching the magnet off, with the shorter text, does not move the widgets after
    // it.
    ui.magnetChip->setText(QStringLiteral("Ímã ON"));
    ui.magnetChip->setMinimumWidth(ui.magnetChip->sizeHint().width());

    flow->addWidget(ui.addButton);
    flow->addWidget(ui.magnetChip);
    flow->addWidget(ui.fullscreenButton);
    flow->addWidget(ui.layersButton);
    flow->addWidget(captioned(QStringLiteral("Fazenda:"), ui.farmButton));
    flow->addWidget(captioned(QStringLiteral("Mapa:"), ui.basemapButton));
    flow->addWidget(ui.moduleButton);
    return card;
}

// A bar of a count and its buttons, the count taking the room left.
QWidget *buildMapBar(const char *objectName, QLabel *count, std::initializer_list<QWidget *> buttons)
{
    QFrame *bar = mapBarCard(objectName);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 4, 8, 4);
    row->addWidget(count, 1);
    for (QWidget *button : buttons)
        row->addWidget(button);
    return bar;
}

QWidget *buildMapSelectionCard(MapPageWidgets &ui)
{
    QFrame *card = mapBarCard("selectionCard");
    ui.selectionIcon = new QLabel;
    ui.selectionIcon->setObjectName(QStringLiteral("selectionIcon"));
    ui.selectionText = mapLabel("selectionText");
    // The name can be of any length. With an Ignored width the label's own size hint no longer
    // counts, so a long name cannot widen the card or push the buttons out; the label simply gets
    // the room left over.
    ui.selectionText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui.moveAnimalsButton =
        mapIconButton("moveAnimals", QStringLiteral("open_with"), QStringLiteral("Mover animais"));
    ui.editSelectionButton = mapIconButton("editSelection", QStringLiteral("edit"), QStringLiteral("Editar"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 4, 6, 4);
    row->setSpacing(8);
    row->addWidget(ui.selectionIcon);
    row->addWidget(ui.selectionText, 1);
    row->addWidget(ui.editSelectionButton);
    row->addWidget(ui.moveAnimalsButton);
    return card;
}

// The map view and what lies over it are plain children of the area, with no layout between them,
// so that they can overlap. The map view is created first and therefore lies lowest;
// placeMapOverlays() sets the positions and raises the others above it.
QWidget *buildMapArea(MapPageWidgets &ui)
{
    auto *area = new QWidget;
    area->setObjectName(QStringLiteral("mapArea"));
    ui.mapView = new mapview::MapView(area);
    ui.mapView->setObjectName(QStringLiteral("mapView"));
    ui.hintBubble = mapLabel("mapHint");
    ui.hintBubble->setParent(area);
    ui.imageryNotice = mapLabel("imageryNotice");
    ui.imageryNotice->setParent(area);
    ui.imageryNotice->setWordWrap(true);
    // Hidden explicitly, since Qt shows a child along with its parent unless it was hidden by
    // call. While hidden it takes no part in placeMapOverlays().
    ui.imageryNotice->hide();
    ui.exitFullscreenButton = mapIconButton("exitFullscreen", QStringLiteral("fullscreen_exit"),
                                            QStringLiteral("Sair da tela cheia (Esc)"));
    ui.exitFullscreenButton->setParent(area);
    // The fixed width matters to placeMapOverlays(), which moves the bars to the right by this
    // button's width plus 8 when it shows.
    ui.exitFullscreenButton->setFixedSize(44, 44);
    ui.zoomControls = new MapZoomControls(area);
    ui.lotPanel = new LotSidePanel(area);
    ui.busyCard = new QFrame(area);
    ui.busyCard->setObjectName(QStringLiteral("mapBusy"));
    Card::markAsCard(ui.busyCard);
    auto *busyRow = new QHBoxLayout(ui.busyCard);
    busyRow->setContentsMargins(8, 8, 8, 8);
    busyRow->addWidget(new Spinner(20));
    ui.busyCard->setFixedSize(38, 38);
    return area;
}

// The side margin goes to the header and toolbar rows only, while the map area is added at full
// width. The map's own inset comes from placeMapOverlays(), so full screen can take the map to the
// edges without touching this layout.
QWidget *buildMapWorkView(MapPageWidgets &ui, int margin)
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("mapWork"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    ui.header = buildMapHeader(ui);
    ui.toolbar = buildMapToolbar(ui);
    ui.drawingCount = mapLabel("drawingCount");
    ui.undoVertexButton = mapBarButton("undoVertex", QStringLiteral("text"), QStringLiteral("Desfazer"));
    ui.cancelDrawingButton = mapBarButton("cancelDrawing", QStringLiteral("text"), QStringLiteral("Cancelar"));
    ui.finishDrawingButton = mapBarButton("finishDrawing", QStringLiteral("filled"), QStringLiteral("Fechar forma"));
    ui.drawingBar = buildMapBar("drawingBar", ui.drawingCount,
                                {ui.undoVertexButton, ui.cancelDrawingButton, ui.finishDrawingButton});
    ui.shapeEditCount = mapLabel("shapeEditCount");
    ui.cancelShapeEditButton = mapBarButton("cancelShapeEdit", QStringLiteral("text"), QStringLiteral("Cancelar"));
    ui.saveShapeButton = mapBarButton("saveShape", QStringLiteral("filled"), QStringLiteral("Salvar forma"));
    ui.shapeEditBar = buildMapBar("shapeEditBar", ui.shapeEditCount, {ui.cancelShapeEditButton, ui.saveShapeButton});
    ui.selectionCard = buildMapSelectionCard(ui);
    ui.mapArea = buildMapArea(ui);
    // The drawing, shape-edit and selection bars float over the top of the
    // map, so that the map never moves under the pointer when one comes or
    // goes.
    for (QWidget *bar : {ui.drawingBar, ui.shapeEditBar, ui.selectionCard}) {
        // The map area has to exist by now, as it becomes the bars' parent. The explicit hide()
        // then keeps them from appearing together with the area before renderMapBars() has decided
        // which one is wanted.
        bar->setParent(ui.mapArea);
        bar->hide();
    }
    for (QWidget *part : {ui.header, ui.toolbar}) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(margin, 0, margin, 0);
        row->addWidget(part);
        column->addLayout(row);
    }
    column->addWidget(ui.mapArea, 1);
    return view;
}

} // namespace

// ---------------------------------------------------------------- pill

MapPillButton::MapPillButton(const char *objectName, QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QLatin1String(objectName));
    // A press opens the menu at once and triggers no action of the button's own, so whatever a
    // pill does must hang on the entries of its menu.
    setPopupMode(QToolButton::InstantPopup);
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Painting and measuring read m_label, not the button's text, so a label must be set through this
// method: a bare setText() would leave the old words on screen. updateGeometry() has the layout
// ask for the new size and update() repaints even when the size stays the same.
void MapPillButton::setLabel(const QString &label)
{
    m_label = label;
    setText(label);
    setAccessibleName(label);
    updateGeometry();
    update();
}

void MapPillButton::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

// The size of the letters enters sizeHint(), so the layout has to be told as well as the painting.
void MapPillButton::setLabelPixelSize(double pixels)
{
    m_pixelSize = pixels;
    updateGeometry();
    update();
}

// Text, padding on both sides and the arrow: a label 60.4 pixels wide gives 61 + 24 + 18 = 103.
// The result is capped at maximumWidth(), which is in effect no limit unless the builder set one,
// as it does with 220 for the farm and module pills.
QSize MapPillButton::sizeHint() const
{
    const QFontMetricsF metrics(pillFont(font(), m_pixelSize));
    const int width = int(std::ceil(metrics.horizontalAdvance(m_label))) + 2 * kPillPadding + kControlArrowSize;
    return {std::min(width, maximumWidth()), kPillHeight};
}

// Leaves 24 pixels for the label, 66 in all; a pill squeezed this far shows its text cut with an
// ellipsis.
QSize MapPillButton::minimumSizeHint() const
{
    return {2 * kPillPadding + kControlArrowSize + 24, kPillHeight};
}

// Draws the whole button without calling the base class, so neither the style nor a style sheet
// decides its look. A disabled pill differs only in its muted text and in not darkening under the
// mouse.
void MapPillButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts the middle of the 1 pixel pen on pixel centres, which keeps the
    // border sharp and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = m_highlighted ? BoviraTheme::kPrimary : BoviraTheme::surface2Of(this);
    const QColor border = m_highlighted ? BoviraTheme::kPrimary : BoviraTheme::borderOf(this);
    QColor text = m_highlighted ? QColor(Qt::white) : BoviraTheme::onSurfaceOf(this);
    const QColor arrow = m_highlighted ? QColor(Qt::white) : BoviraTheme::mutedOf(this);
    if (!isEnabled())
        text = BoviraTheme::mutedOf(this);
    // darker() takes a percentage, where 100 changes nothing: the highlighted fill gets 110 and
    // the plain one 104, a smaller step.
    if (underMouse() && isEnabled())
        fill = fill.darker(m_highlighted ? 110 : 104);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    const double radius = std::min(kPillRadius, box.height() / 2);
    painter.drawRoundedRect(box, radius, radius);
    const QFont font = pillFont(this->font(), m_pixelSize);
    painter.setFont(font);
    painter.setPen(text);
    // The arrow is shifted 6 pixels into the right padding and the label gains 4 of them. In a
    // pill 103 wide the label runs from 12 to 77 and the arrow from 79 to 97, so they never touch.
    // A change to one of these offsets needs the other checked.
    const QRectF label(kPillPadding, 0, width() - 2 * kPillPadding - kControlArrowSize + 4, height());
    painter.drawText(label, int(Qt::AlignLeft | Qt::AlignVCenter),
                     QFontMetricsF(font).elidedText(m_label, Qt::ElideRight, label.width()));
    const QRect arrowBox(width() - kPillPadding - kControlArrowSize + 6, (height() - kControlArrowSize) / 2, kControlArrowSize, kControlArrowSize);
    MaterialIcons::paint(painter, arrowBox, QStringLiteral("arrow_drop_down"), arrow);
}

// ---------------------------------------------------------------- chip

MapToggleChip::MapToggleChip(const char *objectName, QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QLatin1String(objectName));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Measures text() directly, as the chip has no label of its own and no arrow. The 12.5 has to
// match the size used in paintEvent(), or the text would no longer fit the width asked for.
QSize MapToggleChip::sizeHint() const
{
    const QFontMetricsF metrics(pillFont(font(), 12.5));
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 2 * kPillPadding, kPillHeight};
}

void MapToggleChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool on = isChecked();
    painter.setPen(QPen(on ? BoviraTheme::kPrimary : BoviraTheme::borderOf(this), 1));
    painter.setBrush(on ? BoviraTheme::kPrimary : BoviraTheme::surface2Of(this));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setFont(pillFont(font(), 12.5));
    painter.setPen(on ? QColor(Qt::white) : BoviraTheme::onSurfaceOf(this));
    painter.drawText(box, int(Qt::AlignCenter), text());
}

// ---------------------------------------------------------------- stocking line

StockingLine::StockingLine(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("stockingLine"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The one font for measuring, wrapping and painting; with different fonts shownLines() would break
// the text where the painted line does not end.
QFont StockingLine::textFont() const
{
    QFont font = this->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

// The tooltip keeps the whole text, because shownLines() may cut the end of it.
void StockingLine::setText(const QString &text)
{
    m_text = text;
    setToolTip(text);
    updateGeometry();
    update();
}

// Works out the lines anew from the current width on each call, so a resize needs no stored state
// to be refreshed. It gives at most two lines, and their text has already been cut to fit.
QStringList StockingLine::shownLines() const
{
    const QFont font = textFont();
    const QFontMetricsF metrics(font);
    // The 16 are the 8 pixels that paintEvent() leaves on either side. The floor of 10 keeps the
    // width positive while the widget is still very narrow.
    const double width = std::max(10, this->width() - 16);
    QTextLayout layout(m_text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A line's length is known only once its width is set, and the next createLine() starts
        // where that length ends, so this must come before textLength() is read. With 100
        // characters of which 60 fit the first line, the second starts at 60 and everything from
        // there goes to elidedText().
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line takes the rest, cut with an ellipsis.
            lines << metrics.elidedText(m_text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        // The space at the break belongs to the first line; trimming drops it, as it has no place
        // in right-aligned text.
        lines << m_text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// Asks for the width of the text on one line but always for the height of two, so the header does
// not grow or shrink when the text begins to wrap.
QSize StockingLine::sizeHint() const
{
    const QFontMetricsF metrics(textFont());
    return {int(std::ceil(metrics.horizontalAdvance(m_text))) + 16, int(std::ceil(metrics.lineSpacing() * 2)) + 10};
}

// One line high and 80 wide, far less than the hint, so that a narrow window can shrink the line
// instead of being held open by its text.
QSize StockingLine::minimumSizeHint() const
{
    const QFontMetricsF metrics(textFont());
    return {80, int(std::ceil(metrics.lineSpacing())) + 10};
}

void StockingLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(BoviraTheme::borderOf(this), 1));
    painter.setBrush(BoviraTheme::railSelectedBgOf(this));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QFont font = textFont();
    painter.setFont(font);
    painter.setPen(BoviraTheme::onRailSelectedOf(this));
    const QStringList lines = shownLines();
    const double spacing = QFontMetricsF(font).lineSpacing();
    // Centres the block of lines in the height. With a spacing of 16 and a height of 42, one line
    // starts at 13 and two lines start at 5.
    double top = (height() - spacing * lines.size()) / 2;
    for (const QString &line : lines) {
        painter.drawText(QRectF(8, top, width() - 16, spacing), int(Qt::AlignRight | Qt::AlignVCenter), line);
        top += spacing;
    }
}

// ---------------------------------------------------------------- zoom

MapZoomControls::MapZoomControls(QWidget *parent)
    : QFrame(parent)
    , m_zoomIn(new QToolButton)
    , m_zoomOut(new QToolButton)
{
    setObjectName(QStringLiteral("zoomControls"));
    const auto setUp = [](QToolButton *button, const char *name, const QString &icon, const QString &tip) {
        button->setObjectName(QLatin1String(name));
        button->setProperty("variant", QStringLiteral("icon"));
        button->setAutoRaise(true);
        button->setFixedSize(kButtonSize, kButtonSize);
        button->setIconSize(QSize(22, 22));
        button->setIcon(MaterialIcons::themedIcon(icon, ThemeColor::OnSurface));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setCursor(Qt::PointingHandCursor);
    };
    setUp(m_zoomIn, "zoomIn", QStringLiteral("add"), QStringLiteral("Aproximar"));
    setUp(m_zoomOut, "zoomOut", QStringLiteral("remove"), QStringLiteral("Afastar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(0);
    column->addWidget(m_zoomIn);
    column->addWidget(m_zoomOut);
    // The buttons have a fixed size, the layout has no spacing and its margins are 2 on each side,
    // hence the 4 added each way. Half the height is then exactly where the buttons meet, and
    // paintEvent() draws the dividing line there.
    setFixedSize(kButtonSize + 4, 2 * kButtonSize + 4);
}

void MapZoomControls::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(BoviraTheme::borderOf(this), 1));
    painter.setBrush(BoviraTheme::surfaceOf(this));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.drawLine(QPointF(6, height() / 2.0), QPointF(width() - 6, height() / 2.0));
}

// ---------------------------------------------------------------- the page's widgets

void buildMapPageWidgets(MapPageWidgets &ui, QWidget *page, int margin)
{
    // Meant to run once for a page, since it installs the page's layout. The loading, failure and
    // work views share one stacked layout, which shows its first widget until told otherwise; that
    // makes the loading view the one a new page opens with.
    ui.loadingView = new QWidget;
    ui.loadingView->setObjectName(QStringLiteral("mapLoading"));
    auto *spinner = new Spinner(32);
    spinner->setObjectName(QStringLiteral("mapSpinner"));
    auto *loadingColumn = new QVBoxLayout(ui.loadingView);
    loadingColumn->addStretch();
    loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
    loadingColumn->addStretch();

    const FailureView failure = makeFailureView("mapFailure", "mapFailureText", "mapRetry");
    ui.failureView = failure.view;
    ui.failureText = failure.message;
    ui.retryButton = failure.retry;

    ui.workView = buildMapWorkView(ui, margin);
    ui.modes = new QStackedLayout(page);
    ui.modes->addWidget(ui.loadingView);
    ui.modes->addWidget(ui.failureView);
    ui.modes->addWidget(ui.workView);
}

// Sets each label and check from the state alone and remembers nothing, so it can be called as
// often as the state changes. The const reference protects only the pointers in `ui`; the widgets
// behind them do change. The menus are brought up to date last, by renderMapMenus().
void renderMapToolbar(const MapPageWidgets &ui, const MapMenuState &state, const MapMenuActions &actions)
{
    ui.addButton->setLabel(map::toolPillLabel(state.tool));
    ui.addButton->setHighlighted(state.tool != map::MapTool::Navigate);
    ui.magnetChip->setText(state.magnet ? QStringLiteral("Ímã ON") : QStringLiteral("Ímã"));
    ui.magnetChip->setChecked(state.magnet);
    ui.magnetChip->updateGeometry();
    ui.moduleButton->setVisible(state.tool == map::MapTool::Paddock);
    // Stays empty when there is no parent, or when its id is not among the modules of the state;
    // in both cases the pill asks for a module instead of showing a stale name.
    QString parentName;
    for (const db::ModuleRow &module : state.modules) {
        if (state.parentModuleId && module.id == *state.parentModuleId)
            parentName = module.name;
    }
    ui.moduleButton->setLabel(parentName.isEmpty() ? QStringLiteral("Módulo: escolher…")
                                                  : QStringLiteral("Módulo: ") + parentName);
    int layersOn = 0;
    for (bool shown : state.layersShown)
        layersOn += shown ? 1 : 0;
    ui.layersButton->setLabel(map::layersMenuLabel(layersOn, kMapLayerCount));
    QString farmLabel = QStringLiteral("Todas as fazendas");
    // An empty id counts as no filter, just as in renderMapMenus(). An id that none of the farms
    // has keeps the general word "Fazenda", so the pill still tells that a filter is on.
    if (state.farmFilterId && !state.farmFilterId->isEmpty()) {
        farmLabel = QStringLiteral("Fazenda");
        for (const db::FarmRow &farm : state.farms) {
            if (farm.id == *state.farmFilterId)
                farmLabel = farm.name;
        }
    }
    ui.farmButton->setLabel(farmLabel);
    ui.basemapButton->setLabel(basemapLabel(state.basemap));
    renderMapMenus(ui, state, actions);
}

void renderMapHeader(const MapPageWidgets &ui, bool compact, const std::optional<QString> &stocking, bool refreshing,
                     bool saving)
{
    // In the title's own style sheet: a font set on the label is lost when a
    // change of theme polishes it again.
    const QString titleSheet =
        QStringLiteral("QLabel#mapTitle { font-size: %1px; font-weight: 700; }").arg(compact ? 17 : 20);
    // Setting a style sheet makes Qt polish the label again even when the text is the same, so it
    // is done only when the size really changes.
    if (ui.title->styleSheet() != titleSheet)
        ui.title->setStyleSheet(titleSheet);
    if (auto *grid = qobject_cast<QGridLayout *>(ui.header->layout())) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(ui.stockingLine), &row, &column, &rows, &columns);
        // The line is on row 0 in a wide window and on row 1 in a compact one, so it moves only
        // when its row and `compact` disagree. It is taken out first, because a widget must not
        // stand in the grid twice. On row 1 it spans all three columns.
        if ((row == 1) != compact) {
            grid->removeWidget(ui.stockingLine);
            if (compact)
                grid->addWidget(ui.stockingLine, 1, 0, 1, 3);
            else
                grid->addWidget(ui.stockingLine, 0, 1);
        }
    }

    ui.stockingLine->setVisible(stocking.has_value());
    ui.stockingLine->setText(stocking.value_or(QString()));
    ui.refreshButton->setBusy(refreshing);
    // A save bars the refresh as well, though only a refresh shows the button as busy.
    ui.refreshButton->setAllowed(!saving && !refreshing);
}

// Decides which bars show and what they say, but not where they are: that is up to
// placeMapOverlays(), which reads the visibility set here and so has to run after it.
void renderMapBars(const MapPageWidgets &ui, const map::MapDrawing &drawing, const std::optional<QString> &selected,
                   bool paddockSelected)
{
    ui.drawingBar->setVisible(drawing.showsDrawingBar());
    ui.drawingCount->setText(QStringLiteral("%1 vértice(s)").arg(drawing.sketch().size()));
    const bool saving = drawing.isBusy();
    ui.finishDrawingButton->setAllowed(!saving);
    ui.shapeEditBar->setVisible(drawing.isEditing());
    ui.shapeEditCount->setText(QStringLiteral("Editando %1 vértice(s)").arg(drawing.editPoints().size()));
    ui.saveShapeButton->setAllowed(!saving);
    // While a shape is being edited its own bar takes the place of this card, even though the
    // selection stays. Without a selection the card keeps its former text and icon, which do not
    // matter while it is hidden.
    ui.selectionCard->setVisible(selected.has_value() && !drawing.isEditing());
    if (selected) {
        const QString icon = paddockSelected ? QStringLiteral("crop_square") : QStringLiteral("dashboard");
        ui.selectionIcon->setPixmap(MaterialIcons::icon(icon, BoviraTheme::kPrimary, 20).pixmap(20, 20));
        ui.selectionText->setText((paddockSelected ? QStringLiteral("Piquete: ") : QStringLiteral("Módulo: "))
                                  + *selected);
        ui.moveAnimalsButton->setVisible(paddockSelected);
    }
}

// Works from the top down: `left` moves past the exit button, `top` moves past each bar shown, and
// the hint, notice, lot panel and busy card are then placed from these two. The order of the
// blocks therefore matters, and visibility must be settled before the call. `side` is the map's
// inset, 0 in full screen.
void placeMapOverlays(const MapPageWidgets &ui, int side)
{
    const QRect area = ui.mapArea->rect();
    const QRect map = area.adjusted(side, 0, -side, 0);
    ui.mapView->setGeometry(map);
    // Rounded corners outside full screen.
    ui.mapView->setCornerRadius(side > 0 ? kMapCornerRadius : 0);
    int left = map.left() + kOverlayMargin;
    if (ui.exitFullscreenButton->isVisible()) {
        ui.exitFullscreenButton->move(left, map.top() + kOverlayMargin);
        ui.exitFullscreenButton->raise();
        // With the button 44 wide the bars start 64 pixels from the map's left edge instead of 12.
        left += ui.exitFullscreenButton->width() + 8;
    }
    // The bars, one under the other, then the hint under them.
    int top = map.top() + kOverlayMargin;
    // QRect::right() is the last pixel inside, hence the 1 added: on a map 800 wide starting at 0
    // the bar gets 799 - 12 - 12 + 1 = 776, with 12 left free on either side. The same 1 returns
    // in the positions below.
    const int barWidth = std::max(120, map.right() - kOverlayMargin - left + 1);
    for (QWidget *bar : {ui.drawingBar, ui.shapeEditBar, ui.selectionCard}) {
        // isHidden() tells whether the bar itself was hidden, not whether it is on screen, so a
        // bar that is wanted gets its place even before the window shows.
        if (bar->isHidden())
            continue;
        // heightForWidth() gives -1 when a bar's height does not depend on its width; the size
        // hint serves then.
        const int height = bar->heightForWidth(barWidth) > 0 ? bar->heightForWidth(barWidth) : bar->sizeHint().height();
        bar->setGeometry(left, top, barWidth, height);
        bar->raise();
        top += height + 8;
    }
    ui.hintBubble->move(left, top);
    ui.hintBubble->raise();
    if (ui.imageryNotice->isVisible()) {
        const int noticeTop = ui.hintBubble->isVisible() ? top + ui.hintBubble->height() + 8 : top;
        // Clear of the busy card on the right.
        const int width = std::clamp(map.right() - kOverlayMargin - left - 56, 160, 460);
        // The 56 kept free hold the busy card, 38 wide, and a gap. On a map 800 wide, with `left`
        // at 12, 719 pixels remain and are cut to 460; on one 400 wide the 319 that remain are all
        // used. The height follows from the width, as the text wraps.
        ui.imageryNotice->setGeometry(left, noticeTop, width, ui.imageryNotice->heightForWidth(width));
        ui.imageryNotice->raise();
    }
    // One bar 44 high moves `top` from 12 to 64, which is past the 48, so the panel starts at 64.
    // Without a bar it starts at 48.
    const int panelTop = std::max(map.top() + kLotPanelTop, top);
    ui.zoomControls->move(map.right() - kOverlayMargin - ui.zoomControls->width() + 1,
                         map.bottom() - 28 - ui.zoomControls->height() + 1);
    ui.zoomControls->raise();
    const int panelWidth = std::min(LotSidePanel::kWidth, std::max(160, map.width() - 2 * kOverlayMargin));
    // setGeometry() cannot go outside a widget's minimum and maximum size, so the fixed width has
    // to change before the geometry is set; otherwise the width of the previous call would hold.
    ui.lotPanel->setFixedWidth(panelWidth);
    ui.lotPanel->setGeometry(map.right() - kOverlayMargin - panelWidth + 1, panelTop, panelWidth,
                            std::max(120, map.bottom() + 1 - panelTop - kOverlayMargin));
    ui.lotPanel->raise();
    // Beside the hint, on the first row free under the bars. It is raised last and so stays above
    // the lot panel where the two meet.
    ui.busyCard->move(map.right() - kOverlayMargin - ui.busyCard->width() + 1,
                      top > map.top() + kOverlayMargin ? top : map.top() + kOverlayMargin);
    ui.busyCard->raise();
}

// The colours are written into the style sheets as text and do not follow the theme by themselves,
// so this has to run again when the theme changes. The selectors use the object names set in
// buildMapArea(); renaming a widget there would silently leave it unstyled.
void restyleMapWidgets(const MapPageWidgets &ui, const QWidget *page)
{
    // This colour carries its alpha, which QColor::name() leaves out by default, so its four
    // channels are written separately as rgba().
    const QColor hint = BoviraTheme::kMapHint;
    ui.hintBubble->setStyleSheet(QStringLiteral("QLabel#mapHint { background: rgba(%1, %2, %3, %4); color: white;"
                                               " border-radius: 8px; padding: 6px 10px; font-size: 12px; }")
                                    .arg(hint.red())
                                    .arg(hint.green())
                                    .arg(hint.blue())
                                    .arg(hint.alpha()));
    ui.imageryNotice->setStyleSheet(QStringLiteral("QLabel#imageryNotice { background: %1; color: %2;"
                                                  " border: 1px solid %3; border-radius: 8px; padding: 8px 10px;"
                                                  " font-size: 12px; }")
                                       .arg(BoviraTheme::surfaceOf(page).name(), BoviraTheme::onSurfaceOf(page).name(),
                                            BoviraTheme::kWarning.name()));
    ui.exitFullscreenButton->setStyleSheet(QStringLiteral("QToolButton#exitFullscreen { background: %1;"
                                                         " border: 1px solid %2; border-radius: 10px; }")
                                              .arg(BoviraTheme::surfaceOf(page).name(),
                                                   BoviraTheme::borderOf(page).name()));
}

// The add and layers menus are updated in place, while the farm, base map and module menus are
// emptied and built again. Actions of these three therefore last only until the next call and must
// not be kept elsewhere.
void renderMapMenus(const MapPageWidgets &ui, const MapMenuState &state, const MapMenuActions &actions)
{
    // The add menu.
    for (QAction *action : ui.addButton->menu()->actions()) {
        // The separator is an action too, with an empty name, and is passed over for that reason.
        const QString name = action->objectName();
        if (name == QLatin1String("toolNavigate"))
            action->setChecked(state.tool == map::MapTool::Navigate);
        else if (!name.isEmpty())
            action->setEnabled(state.drawingEnabled);
    }
    // The layers.
    const QList<QAction *> layerActions = ui.layersButton->menu()->actions();
    // Goes by position, with both bounds checked. setChecked() emits toggled() but not
    // triggered(), so bringing the checks up to date does not look like a choice made by the user.
    for (int i = 0; i < kMapLayerCount && i < layerActions.size(); ++i)
        layerActions.at(i)->setChecked(state.layersShown.at(std::size_t(i)));

    // The farms.
    QMenu *farms = ui.farmButton->menu();
    // Deletes the old actions, which the menu owns, and their connections with them, so repeated
    // renders do not pile up handlers.
    farms->clear();
    const bool allFarms = !state.farmFilterId || state.farmFilterId->isEmpty();
    QAction *all = farms->addAction(QStringLiteral("Todas as fazendas"));
    all->setObjectName(QStringLiteral("__ALL_FARMS__"));
    all->setCheckable(true);
    all->setChecked(allFarms);
    // The handler keeps its own copy of the callback, since it runs long after `actions` may be
    // gone. The callback must be set by then: calling an empty std::function throws. No value
    // stands for all farms.
    QObject::connect(all, &QAction::triggered, farms, [choose = actions.chooseFarm] { choose(std::nullopt); });
    for (const db::FarmRow &farm : state.farms) {
        QAction *action = farms->addAction(farm.name);
        action->setObjectName(QStringLiteral("farm:") + farm.id);
        action->setCheckable(true);
        // The test of allFarms comes first because it also guards the dereference: when it is
        // false, the filter id has a value.
        action->setChecked(!allFarms && *state.farmFilterId == farm.id);
        QObject::connect(action, &QAction::triggered, farms,
                         [choose = actions.chooseFarm, id = farm.id] { choose(id); });
    }

    // The base maps.
    QMenu *basemaps = ui.basemapButton->menu();
    basemaps->clear();
    // The lambda itself may capture by reference, as it is used only within this call; the handler
    // it connects outlives the call and so takes copies.
    const auto addBasemap = [&](map::MapBasemap basemap, const char *name) {
        QAction *action = basemaps->addAction(basemapLabel(basemap));
        action->setObjectName(QLatin1String(name));
        action->setCheckable(true);
        action->setChecked(basemap == state.basemap);
        QObject::connect(action, &QAction::triggered, basemaps,
                         [choose = actions.chooseBasemap, basemap] { choose(basemap); });
    };
    // Without Google a disabled entry explains why its two maps are absent, instead of the menu
    // just being shorter.
    if (state.googleAvailable) {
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
    QMenu *modules = ui.moduleButton->menu();
    modules->clear();
    // These entries carry no check; the chosen module shows in the pill's label, which
    // renderMapToolbar() sets.
    for (const db::ModuleRow &module : state.modules) {
        QAction *action = modules->addAction(module.name);
        action->setObjectName(QStringLiteral("module:") + module.id);
        QObject::connect(action, &QAction::triggered, modules,
                         [choose = actions.chooseModule, id = module.id] { choose(id); });
    }
}

// Used for both the pill and the menu entries, so the two always read the same. The empty string
// after the switch is reached only by a value outside the enumeration.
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

// Each pair holds a button's object name and then its label. The dialog is returned without being
// shown, and the caller runs it and reads the number of the chosen button from its result. An
// empty `text` leaves out the body.
QDialog *mapChoiceDialog(QWidget *parent, const char *objectName, const QString &title, const QString &text,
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
        // The last button is the main one, filled and the default for Enter, so the order of the
        // list carries meaning.
        const bool last = i == buttons.size() - 1;
        auto *button = new QPushButton(buttons.at(i).second);
        button->setObjectName(buttons.at(i).first);
        button->setProperty("variant", last ? QStringLiteral("filled") : QStringLiteral("text"));
        button->setDefault(last);
        button->setCursor(Qt::PointingHandCursor);
        // Results count from 1, because 0 is QDialog::Rejected, the result of closing with Esc: of
        // two buttons the first gives 1 and the second 2. As 1 is also QDialog::Accepted,
        // accepted() is emitted for the first button whatever it means, so callers should go by
        // the number.
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, i] { dialog->done(int(i) + 1); });
        row->addWidget(button);
    }
    column->addLayout(row);
    return dialog;
}

} // namespace bovira
