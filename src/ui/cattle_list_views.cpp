/*
 * Shows one model of animals either as a table with a header or as a list of cards. Both views
 * report a height that fits their rows, so an enclosing scroll area does the up and down
 * scrolling; wheel turns and requests to bring a row into sight are passed on to it, with the
 * view's own scrolling as the fallback. The delegates read texts, selection and the pending mark
 * from the model's roles rather than from Qt's style state. The rectangles that clicks are tested
 * against come from the same functions or fonts that the painting relies on, so a change to one
 * must keep the other in step. A press on a row toggles it, while a press on its uid asks for the
 * animal's record through a signal and leaves the selection alone.
 */
#include "ui/cattle_list_views.h"

#include "config/bovira_theme.h"
#include "ui/cattle_list_model.h"
#include "ui/widgets/material_icons.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>
#include <utility>

namespace bovira {

namespace {

// Counted in the painting of a cell, in the clickable area of the uid and in the width the tag
// column needs, so the three move together when it changes.
constexpr int kCellInset = 8;
constexpr int kCheckSize = 18;
constexpr int kPendingIconSize = 16;
// Shares of the flexible columns, from the uid to the parents.
constexpr int kShares[] = {2, 1, 1, 1, 1, 1, 1, 2, 1, 1};
// Must stay the sum of kShares (2+1+1+1+1+1+1+2+1+1 = 12): layoutColumns() divides by it, and the
// widths go wrong if a share changes alone.
constexpr int kShareTotal = 12;
// The widest electronic tag the list shows whole (ISO 11784: 15 digits).
const QString kWholeTag(15, QLatin1Char('0'));

// The background of a row: the surface, or a 12 % wash of the primary
// colour over it when the animal is selected.
QColor rowBackground(bool selected)
{
    // The two colours are mixed here instead of painting with a translucent one, so the result is
    // opaque and covers whatever the row held before. A channel of 1.0 on the surface and 0.0 in
    // the primary colour comes out as 0.88.
    const QColor surface = BoviraTheme::color(ThemeColor::Surface);
    if (!selected)
        return surface;
    const QColor primary = BoviraTheme::kPrimary;
    const double a = 0.12;
    return QColor::fromRgbF(float(surface.redF() * (1 - a) + primary.redF() * a),
                            float(surface.greenF() * (1 - a) + primary.greenF() * a),
                            float(surface.blueF() * (1 - a) + primary.blueF() * a));
}

// A check box: a rounded square outlined in the muted colour, or filled
// with the primary colour and a white tick.
void paintCheck(QPainter &painter, const QRect &box, bool checked)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel is given up on each side because a pen is centred on its path: the 1.5 wide
    // outline reaches 0.75 beyond the square and would otherwise leave the box. A box of 18 leaves
    // a square of 16.
    const QRectF square = QRectF(box).adjusted(1, 1, -1, -1);
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(BoviraTheme::kPrimary);
        painter.drawRoundedRect(square, 3, 3);
        QPen tick(BoviraTheme::kOnPrimary, 2.0);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        painter.setPen(tick);
        // The tick's points are fractions of the width, used for both axes as the box is square.
        // In a square of 16 it runs from about (3.5, 8.3) down to (6.7, 11.5) and up to (12.5,
        // 4.8).
        const double w = square.width();
        QPainterPath path;
        path.moveTo(square.left() + w * 0.22, square.top() + w * 0.52);
        path.lineTo(square.left() + w * 0.42, square.top() + w * 0.72);
        path.lineTo(square.left() + w * 0.78, square.top() + w * 0.30);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    } else {
        painter.setPen(QPen(BoviraTheme::color(ThemeColor::Muted), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(square, 3, 3);
    }
    painter.restore();
}

QRect centredSquare(const QRect &area, int size)
{
    // What is left over is halved on both axes: a square of 24 in an area of 40 starts 8 pixels
    // in.
    return {area.x() + (area.width() - size) / 2, area.y() + (area.height() - size) / 2, size, size};
}


QFont withWeight(QFont font, QFont::Weight weight, int pixelSize = 0)
{
    // The font arrives by value, so the caller's own is untouched. A pixelSize of 0 keeps the size
    // of the base font, whether that was set in points or in pixels.
    font.setWeight(weight);
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    return font;
}

// Semi-bold text is usually wider than the base font, so whatever measures a uid has to measure
// with this font and not with the one of the view.
QFont linkFont(const QFont &base, int pixelSize = 0)
{
    QFont font = withWeight(base, QFont::DemiBold, pixelSize);
    font.setUnderline(true);
    return font;
}

void paintRowFrame(QPainter &painter, const QRect &rect, bool selected)
{
    painter.fillRect(rect, rowBackground(selected));
    painter.setPen(BoviraTheme::color(ThemeColor::Border));
    // bottomLeft() is the last pixel row inside the rectangle, so the divider belongs to this row
    // and the next row's background does not paint over it.
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
}

// The keyboard focus: a ring of the primary colour just inside the row,
// which reads on the surface and on a selected row in either theme.
constexpr int kHerdFocusRingWidth = 2;


// The real width of a text: a rounded QFontMetrics width can fall a
// fraction short, and the text is then cut by an ellipsis that needs not be.
int herdTextWidth(const QFont &font, const QString &text)
{
    // Rounded up, so a text of 57.2 pixels counts as 58 and a column sized with this value holds
    // it.
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// A text cut into lines no wider than `width`, character by character.
QStringList herdUidLines(const QFont &font, const QString &text, int width)
{
    const QFontMetricsF metrics(font);
    QStringList lines;
    QString line;
    for (const QChar c : text) {
        // The test for an empty line lets the first character in even when it is wider than the
        // width; without it a very small width would add empty lines to the result.
        if (!line.isEmpty() && metrics.horizontalAdvance(line + c) > width) {
            lines << line;
            line.clear();
        }
        line += c;
    }
    // An empty text still gives one empty line. CattleCardDelegate::layout() reads the last line
    // of the result, which needs at least one to be there.
    if (!line.isEmpty() || lines.isEmpty())
        lines << line;
    return lines;
}

} // namespace

namespace herdview {

// Plain clicks and Space toggle; Shift extends as an extended list does;
// nothing else changes the selection (so the arrow keys only move).
QItemSelectionModel::SelectionFlags selectionCommand(const QEvent *event, QItemSelectionModel::SelectionFlags extended)
{
    if (!event)
        return QItemSelectionModel::NoUpdate;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<const QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return QItemSelectionModel::NoUpdate;
        // Tested before the toggle, so Shift with a click gives the caller's extended command and
        // not a toggle.
        if (mouse->modifiers() & Qt::ShiftModifier)
            return extended;
        // Rows makes the toggle take the whole row, whichever column was pressed.
        return QItemSelectionModel::Toggle | QItemSelectionModel::Rows;
    }
    case QEvent::KeyPress: {
        const auto *key = static_cast<const QKeyEvent *>(event);
        // Tested before Shift, so Shift+Space toggles the row just as Space does, while Shift with
        // another key extends.
        if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Select)
            return QItemSelectionModel::Toggle | QItemSelectionModel::Rows;
        if (key->modifiers() & Qt::ShiftModifier)
            return extended;
        return QItemSelectionModel::NoUpdate;
    }
    // Mouse moves and releases end up here: the press has already toggled the row, so its release
    // must not change it again and a drag must not sweep over further rows.
    default:
        return QItemSelectionModel::NoUpdate;
    }
}

// A mouse click, a window becoming active again or focus set for another reason gives false, so
// these can be told apart from Tab, Shift+Tab and a shortcut.
bool focusByKeyboard(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

QRect focusRing(const QRect &area)
{
    // One pixel more is left out at the bottom than on the other sides because the row's divider
    // is drawn there. A row of 400 by 48 gives a ring area of 398 by 45.
    return area.adjusted(1, 1, -1, -2);
}

// Opens its own painter on the viewport, so it has to be called while that viewport handles a
// paint event, and after the rows are drawn or they would cover the ring.
void paintFocusRing(QWidget *viewport, const QRect &ring)
{
    if (ring.isEmpty())
        return;
    QPainter painter(viewport);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the pen's width: the stroke reaches one pixel to either side of its path, so moving the
    // path in by one keeps the whole ring inside the given area.
    const double inset = kHerdFocusRingWidth / 2.0;
    painter.setPen(QPen(BoviraTheme::kPrimary, kHerdFocusRingWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(ring).adjusted(inset, inset, -inset, -inset), 4, 4);
}

} // namespace herdview

// --- table ---------------------------------------------------------------

namespace {

// The scroll area whose content holds the widget, if any.
QScrollArea *herdPageScroll(const QWidget *widget)
{
    // Starts at the parent and stops at the nearest scroll area. One without a content widget is
    // passed over, because the callers measure positions inside that widget.
    for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(up); area && area->widget())
            return area;
    }
    return nullptr;
}

// A list as tall as its rows lets the page scroll for it: the page brings
// `rect` (in the view's viewport) into sight as `hint` asks. False when the
// view stands in no page.
bool scrollPageTo(const QAbstractItemView *view, const QRect &rect, QAbstractItemView::ScrollHint hint)
{
    QScrollArea *page = herdPageScroll(view);
    if (!page)
        return false;
    // The position within the page's content, which does not depend on how far the page is
    // scrolled and can be compared with the bar's value. mapTo() needs page->widget() to be an
    // ancestor of the viewport, which the walk upwards has established.
    const int top = view->viewport()->mapTo(page->widget(), rect.topLeft()).y();
    QScrollBar *bar = page->verticalScrollBar();
    const int shown = page->viewport()->height();
    int value = bar->value();
    switch (hint) {
    case QAbstractItemView::PositionAtTop:
        value = top;
        break;
    case QAbstractItemView::PositionAtBottom:
        value = top + rect.height() - shown;
        break;
    case QAbstractItemView::PositionAtCenter:
        value = top - (shown - rect.height()) / 2;
        break;
    // Moves the page by the least that shows the row, and not at all when it is in sight. With the
    // bar at 200 and 500 pixels shown, a row at 690 of height 48 ends at 738, beyond 700, so the
    // bar goes to 690 + 48 - 500 = 238.
    case QAbstractItemView::EnsureVisible:
        if (top < value)
            value = top;
        else if (top + rect.height() > value + shown)
            value = top + rect.height() - shown;
        break;
    }
    // The bar limits the value to its own range, so the sums above may fall below its start or
    // beyond its end near the first and last rows.
    bar->setValue(value);
    return true;
}

} // namespace

// Measured against the window and not the page, so the number changes when scrolling moves the row
// and can be held against a later one in keepRowAt().
int rowTopInWindow(const QAbstractItemView *view, const QModelIndex &index)
{
    return view->viewport()->mapTo(view->window(), view->visualRect(index).topLeft()).y();
}

// Expects windowTop as rowTopInWindow() gave it before the rows changed, and an index that stands
// for the same animal afterwards. An invalid index, such as that of a removed row, leaves the
// scrolling alone.
void keepRowAt(QAbstractItemView *view, const QModelIndex &index, int windowTop)
{
    if (!index.isValid())
        return;
    // Positive when the row has sunk. A row that stood at 300 and is now at 420 gives 120; the bar
    // goes on by 120 and brings it back to 300.
    const int moved = rowTopInWindow(view, index) - windowTop;
    if (moved == 0)
        return;
    QScrollArea *page = herdPageScroll(view);
    QScrollBar *bar = page ? page->verticalScrollBar() : view->verticalScrollBar();
    // A list seen from its top stays at its top, with what came first.
    if (bar->value() == bar->minimum())
        return;
    bar->setValue(bar->value() + moved);
}

namespace {

// Nothing to scroll up and down in the view: the page scrolls. False when
// the view stands in no page.
bool wheelPage(const QAbstractItemView *view, QWheelEvent *event)
{
    QScrollArea *page = herdPageScroll(view);
    if (!page)
        return false;
    event->ignore();
    // The larger delta picks the bar, and a tie goes to the vertical one.
    if (std::abs(event->angleDelta().y()) >= std::abs(event->angleDelta().x()))
        QCoreApplication::sendEvent(page->verticalScrollBar(), event);
    else
        QCoreApplication::sendEvent(page->horizontalScrollBar(), event);
    // True even when the bar is already at its end: the turn counts as handled, and the view must
    // not scroll for it as well.
    return true;
}

// A view as tall as its rows asks for a new height at each new count of
// rows of `model` (none: nothing to follow).
void followRowCount(QAbstractItemView *view, QAbstractItemModel *model)
{
    if (!model)
        return;
    const auto ask = [view] { view->updateGeometry(); };
    // These two signals share one signature and so fit in one list; modelReset and layoutChanged
    // differ and are connected on their own. The view is the receiver of each link, which is what
    // lets setModel() drop them when the model is replaced.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        QObject::connect(model, signal, view, ask);
    QObject::connect(model, &QAbstractItemModel::modelReset, view, ask);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, view, ask);
    // Asked once right away, since the new model may already hold another number of rows than the
    // old one.
    view->updateGeometry();
}

// The first row at least partly in sight through the page, invalid when none is.
QModelIndex firstShownIn(const QAbstractItemView *view)
{
    // visibleRegion() is cut by the widgets around the view, whereas the viewport's own rectangle
    // covers rows that the page has scrolled out of sight. It is empty while the view is hidden.
    const QRect shown = view->viewport()->visibleRegion().boundingRect();
    if (shown.isEmpty())
        return {};
    return view->indexAt(shown.topLeft() + QPoint(1, 1));
}

} // namespace

CattleTableView::CattleTableView(QWidget *parent)
    : HerdItemView<QTableView>(parent)
{
    // Comes before the header settings below: they apply to the header in place at that moment and
    // would be lost with the one it replaces.
    setHorizontalHeader(new CattleTableHeader(this));
    setItemDelegate(new CattleTableDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // As tall as its rows: the page around it is the one scroll.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    // The widths come from layoutColumns() alone. Fixed keeps the user from dragging them, and a
    // stretched last section would override the width given to the pending column.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    // A QHeaderView made by hand does not report clicks until this is set, and the connection
    // below depends on sectionClicked.
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setFixedHeight(38);
    // The header just passes the click on; the selection is changed by whoever listens to
    // allShownToggled. Clicks on the other columns do nothing.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (section == CattleListModel::CheckColumn)
            Q_EMIT allShownToggled();
    });
}

void CattleTableView::setModel(QAbstractItemModel *model)
{
    // Setting the same model twice would connect followRowCount() a second time, and each change
    // of rows would then ask for the height twice.
    if (model == this->model())
        return;
    // Has to be read before the base call, after which model() is already the new one.
    if (QAbstractItemModel *old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QTableView::setModel(model);
    followRowCount(this, model);
}

QSize CattleTableView::sizeHint() const
{
    const int rows = model() ? model()->rowCount() : 0;
    // A visible horizontal bar takes its height from the viewport; without adding it the last row
    // would be partly hidden, with no vertical bar to reach it.
    const int scrollBar = horizontalScrollBar()->isVisible() ? horizontalScrollBar()->height() : 0;
    return {QTableView::sizeHint().width(),
            horizontalHeader()->height() + rows * kRowHeight + scrollBar + 2 * frameWidth()};
}

// The same height as the hint, so a layout short of room cannot squeeze the table and cut off
// rows: its vertical bar is switched off.
QSize CattleTableView::minimumSizeHint() const
{
    return {QTableView::minimumSizeHint().width(), sizeHint().height()};
}

// Qt calls this when the current row moves, so the arrow keys scroll the page too. Outside a page,
// or for an invalid index, the table's own scrolling does the work.
void CattleTableView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || !scrollPageTo(this, visualRect(index), hint))
        QTableView::scrollTo(index, hint);
}

QModelIndex CattleTableView::firstShownIndex() const
{
    return firstShownIn(this);
}

void CattleTableView::wheelEvent(QWheelEvent *event)
{
    // Across, the table's own columns scroll where they are wider than it.
    const bool across = std::abs(event->angleDelta().x()) > std::abs(event->angleDelta().y());
    // The order of the conditions matters: wheelPage() scrolls the page as it is called, so it
    // must not run when the table takes the turn for its own columns.
    if ((across && horizontalScrollBar()->maximum() > 0) || !wheelPage(this, event))
        QTableView::wheelEvent(event);
}

// Below kNarrowBelow the columns stop shrinking with the viewport and keep kNarrowWidth; where
// that is wider than the viewport, the table scrolls sideways.
int CattleTableView::layoutWidth(int available)
{
    return available < kNarrowBelow ? kNarrowWidth : available;
}

void CattleTableView::layoutColumns()
{
    if (!model())
        return;
    const int total = layoutWidth(viewport()->width());
    const int flexible = total - kCheckWidth - kPendingWidth;
    horizontalHeader()->resizeSection(CattleListModel::CheckColumn, kCheckWidth);
    // An electronic tag of 15 digits shows whole: its column takes what the
    // tag needs when its share is less, and the other columns share the rest.
    constexpr int kTagIndex = CattleListModel::ElectronicTagColumn - CattleListModel::UidColumn;
    // Both cell insets are added to the text, as paint() takes them off again before it decides
    // whether to cut it, and 2 pixels are kept to spare.
    const int tagNeeds = herdTextWidth(font(), kWholeTag) + 2 * kCellInset + 2;
    // With 1200 flexible pixels and a tag share of 1, the share gives 100. If the tag needs 140,
    // the column gets 140 and 1060 are left for 11 shares: 96 for a single one, 193 for a double
    // one.
    const int tagWidth = std::max(int(std::lround(double(flexible) * kShares[kTagIndex] / kShareTotal)), tagNeeds);
    const int shared = flexible - tagWidth;
    const int sharesLeft = kShareTotal - kShares[kTagIndex];
    int used = 0;
    // Relies on the model's columns from UidColumn to ParentsColumn following each other in the
    // order of kShares; a column added between them needs its share here.
    for (int i = 0; i < int(std::size(kShares)); ++i) {
        const int column = CattleListModel::UidColumn + i;
        // The last column gets what remains instead of its rounded share, so the widths add up
        // exactly. In the example above 1102 pixels are used by then and it gets 98, not 96.
        const bool last = column == CattleListModel::ParentsColumn;
        int width = 0;
        if (i == kTagIndex)
            width = tagWidth;
        else if (last)
            width = flexible - used;
        else
            width = int(std::lround(double(shared) * kShares[i] / sharesLeft));
        horizontalHeader()->resizeSection(column, width);
        used += width;
    }
    horizontalHeader()->resizeSection(CattleListModel::PendingColumn, kPendingWidth);
}

// Joins the first and the last cell into the whole row. Scrolled sideways, the result can reach
// beyond the viewport on either side.
QRect CattleTableView::ringArea(const QModelIndex &index) const
{
    const QRect first = visualRect(index.siblingAtColumn(0));
    const QRect last = visualRect(index.siblingAtColumn(model()->columnCount() - 1));
    return first.united(last);
}

// Takes an index in whichever column and moves to the uid cell of its row, so a press elsewhere in
// the row falls outside the rectangle.
QRect CattleTableView::uidLinkRect(const QModelIndex &index) const
{
    const QModelIndex cell = index.siblingAtColumn(CattleListModel::UidColumn);
    return CattleTableDelegate::uidLinkRect(visualRect(cell), cell.data(CattleListModel::UidRole).toString(), font());
}

void CattleTableView::mousePressEvent(QMouseEvent *event)
{
    endKeyboardRing();
    const QModelIndex index = indexAt(event->position().toPoint());
    // The base class is skipped for a press on the uid, so opening a record neither toggles the
    // row nor makes it current. With Shift held the press goes on and extends the selection even
    // there.
    if (event->button() == Qt::LeftButton && index.isValid() && !(event->modifiers() & Qt::ShiftModifier)
        && uidLinkRect(index).contains(event->position().toPoint())) {
        Q_EMIT recordRequested(index.data(CattleListModel::IdRole).toString());
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

// Qt delivers a normal press first, so the row has been toggled or the uid has been answered by
// now. The double click is kept from the base class and changes the selection no further.
void CattleTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) {
        Q_EMIT recordRequested(index.data(CattleListModel::IdRole).toString());
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

void CattleTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    layoutColumns();
}

CattleTableHeader::CattleTableHeader(QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("cattleTableHeader"));
    setProperty("role", QStringLiteral("listHeader"));
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void CattleTableHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    // The base paints the section's background and so has to come first, or it would cover the
    // check box.
    QHeaderView::paintSection(painter, rect, logicalIndex);
    if (logicalIndex != CattleListModel::CheckColumn || !model())
        return;
    // A model that answers with anything but Checked, a partial state or nothing included, gets
    // the empty box.
    const bool all = model()->headerData(logicalIndex, Qt::Horizontal, Qt::CheckStateRole).toInt() == Qt::Checked;
    paintCheck(*painter, centredSquare(rect, kCheckSize), all);
}

QRect CattleTableDelegate::uidLinkRect(const QRect &cell, const QString &uid, const QFont &font)
{
    const QRect text = cell.adjusted(kCellInset, 0, -kCellInset, 0);
    // Capped at the room for text, because paint() shortens a longer uid. In a cell of 100 the
    // room is 84: a uid of 50 is clickable over 50 pixels, one of 120 over 84.
    const int width = std::min(herdTextWidth(linkFont(font), uid), text.width());
    const int height = QFontMetrics(linkFont(font)).height();
    return {text.x(), text.y() + (text.height() - height) / 2, width, height};
}

// Gives up the module before the paddock: first both whole, then the module shortened with the
// paddock intact, then the paddock alone. At a width of 100 with 60 taken by the separator and
// paddock, the module is shortened to 40.
QString CattleTableDelegate::paddockText(const QString &module, const QString &paddock, const QFont &font, int width)
{
    const QString separator = QStringLiteral(" / ");
    const QString whole = module.isEmpty() ? paddock : module + separator + paddock;
    if (herdTextWidth(font, whole) <= width)
        return whole;
    const QFontMetricsF metrics(font);
    if (!module.isEmpty()) {
        const QString tail = separator + paddock;
        const qreal room = width - metrics.horizontalAdvance(tail);
        const QString cut = room > 0 ? metrics.elidedText(module, Qt::ElideRight, room) : QString();
        // Nothing is left of the module when there is no room for it; it is then dropped with its
        // separator, and the paddock gets the full width.
        if (!cut.isEmpty())
            return cut + tail;
    }
    return metrics.elidedText(paddock, Qt::ElideRight, width);
}

void CattleTableDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    // Taken from the model and not from option.state, so the row is drawn by the model's own
    // record of the selection.
    const bool selected = index.data(CattleListModel::SelectedRole).toBool();
    paintRowFrame(*painter, option.rect, selected);
    const QRect text = option.rect.adjusted(kCellInset, 0, -kCellInset, -1);
    const int align = int(Qt::AlignVCenter | Qt::AlignLeft);
    QFont font = option.font;
    QColor color = BoviraTheme::color(ThemeColor::OnSurface);
    switch (index.column()) {
    case CattleListModel::CheckColumn:
        paintCheck(*painter, centredSquare(option.rect, kCheckSize), selected);
        // The branches that return early must undo the save() above themselves, or the painter's
        // state would leak into the cells drawn next.
        painter->restore();
        return;
    case CattleListModel::PendingColumn:
        if (index.data(CattleListModel::DirtyRole).toBool())
            MaterialIcons::paint(*painter, centredSquare(option.rect, kPendingIconSize), QStringLiteral("cloud_off"),
                                 BoviraTheme::kPendingMark);
        painter->restore();
        return;
    case CattleListModel::UidColumn:
        font = linkFont(font);
        color = BoviraTheme::kPrimary;
        break;
    case CattleListModel::WeightColumn:
        font = withWeight(font, QFont::DemiBold);
        break;
    case CattleListModel::LotColumn:
        // A default lot is muted in the normal font, and other lots appear in a fixed-width one.
        if (index.data(CattleListModel::DefaultLotRole).toBool()) {
            color = BoviraTheme::color(ThemeColor::Muted);
        } else {
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            // pixelSize() is -1 for a font whose size was set in points, in which case 13 is used.
            mono.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() : 13);
            font = mono;
        }
        break;
    default:
        break;
    }
    painter->setFont(font);
    painter->setPen(color);
    const QString value = index.data().toString();
    // Stays empty outside the paddock column and for an animal without a paddock name; both then
    // show the cell's own text, shortened at its end if needed.
    const QString paddock = index.column() == CattleListModel::PaddockColumn
                                ? index.data(CattleListModel::PaddockNameRole).toString()
                                : QString();
    QString shown = value;
    if (!paddock.isEmpty())
        shown = paddockText(index.data(CattleListModel::ModuleNameRole).toString(), paddock, font, text.width());
    else if (herdTextWidth(font, value) > text.width())
        shown = QFontMetrics(font).elidedText(value, Qt::ElideRight, text.width());
    painter->drawText(text, align, shown);
    painter->restore();
}

QSize CattleTableDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(index)
    return {option.rect.width(), CattleTableView::kRowHeight};
}

// --- cards ---------------------------------------------------------------

CattleCardView::CattleCardView(QWidget *parent)
    : HerdItemView<QListView>(parent)
{
    setItemDelegate(new CattleCardDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Lets the list measure one card and apply it to the rest, which holds because the delegate
    // gives the same height for each row.
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height is exactly what sizeHint() says, so the layout neither stretches nor squeezes the
    // cards.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        // The index is persistent and turns invalid if its row is removed while the button is
        // held; the long press then asks for nothing.
        if (m_pressed.isValid())
            Q_EMIT recordRequested(m_pressed.data(CattleListModel::IdRole).toString());
        m_pressed = QPersistentModelIndex();
    });
}

void CattleCardView::setModel(QAbstractItemModel *model)
{
    if (model == this->model())
        return;
    // The view's own links to the old model go with it below.
    if (QAbstractItemModel *old = this->model())
        disconnect(old, nullptr, this, nullptr);
    QListView::setModel(model);
    followRowCount(this, model);
}

QSize CattleCardView::sizeHint() const
{
    // Counts kCardHeight for each row, the height the delegate reports; the two have to agree, or
    // the last cards are cut or a gap remains.
    const int rows = model() ? model()->rowCount() : 0;
    return {QListView::sizeHint().width(), rows * kCardHeight + 2 * frameWidth()};
}

QSize CattleCardView::minimumSizeHint() const
{
    // No least width, since the texts of a card are shortened or wrapped to fit, but the full
    // height, as the list shows no bar of its own.
    return {0, sizeHint().height()};
}

void CattleCardView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || !scrollPageTo(this, visualRect(index), hint))
        QListView::scrollTo(index, hint);
}

void CattleCardView::wheelEvent(QWheelEvent *event)
{
    if (!wheelPage(this, event))
        QListView::wheelEvent(event);
}

QRect CattleCardView::ringArea(const QModelIndex &index) const
{
    return visualRect(index);
}

QModelIndex CattleCardView::firstShownIndex() const
{
    return firstShownIn(this);
}

void CattleCardView::mousePressEvent(QMouseEvent *event)
{
    endKeyboardRing();
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    if (event->button() == Qt::LeftButton && index.isValid() && !(event->modifiers() & Qt::ShiftModifier)) {
        const QRect card = visualRect(index);
        // The arrow and the uid ask for the record and stop there, leaving the selection as it
        // was. Elsewhere the press starts the long-press timer and goes on to the base class,
        // which handles the selection.
        if (CattleCardDelegate::chevronRect(card).contains(position)
            || CattleCardDelegate::layout(card, index, font()).uid.contains(position)) {
            Q_EMIT recordRequested(index.data(CattleListModel::IdRole).toString());
            event->accept();
            return;
        }
        m_pressed = index;
        m_pressPosition = position;
        m_longPress.start();
    }
    QListView::mousePressEvent(event);
}

void CattleCardView::mouseMoveEvent(QMouseEvent *event)
{
    // A pointer that wanders is not a long press. With a drag distance of 10, a move of 6 across
    // and 5 down makes 11 and stops the timer.
    if (m_longPress.isActive()
        && (event->position().toPoint() - m_pressPosition).manhattanLength() > QApplication::startDragDistance())
        m_longPress.stop();
    QListView::mouseMoveEvent(event);
}

void CattleCardView::mouseReleaseEvent(QMouseEvent *event)
{
    // A button let go before the time is up ends the wait, so a short press does not open the
    // record.
    m_longPress.stop();
    m_pressed = QPersistentModelIndex();
    QListView::mouseReleaseEvent(event);
}

QRect CattleCardDelegate::checkRect(const QRect &card)
{
    // The box ends 34 pixels from the card's left edge, 16 before the texts, which layout() starts
    // at 50.
    return {card.x() + 16, card.y() + (card.height() - kCheckSize) / 2, kCheckSize, kCheckSize};
}

QRect CattleCardDelegate::chevronRect(const QRect &card)
{
    // Larger than the icon of 24 drawn in its middle, which gives the press 8 more pixels on each
    // side.
    const int size = 40;
    return {card.right() - 8 - size, card.y() + (card.height() - size) / 2, size, size};
}

// Works out places, fonts and cut texts without drawing, so that paint() and the press test get
// the same answer for the same card, contents and font.
CattleCardDelegate::Layout CattleCardDelegate::layout(const QRect &card, const QString &uid, const QString &name,
                                                      const QString &summary, bool dirty, const QFont &font)
{
    Layout parts;
    parts.check = checkRect(card);
    parts.chevron = chevronRect(card);
    const int left = card.x() + 50;
    // On a card 360 wide starting at 0 the arrow begins at 311, which leaves 311 - 8 - 50 = 253
    // for the texts. A pending mark takes 22 of these from the uid. The minimum of 1 keeps the
    // widths positive on a very narrow card.
    const int width = std::max(1, parts.chevron.left() - 8 - left);
    const int pendingRoom = dirty ? kPendingIconSize + 6 : 0;
    const int uidWidth = std::max(1, width - pendingRoom);

    // The uid whole: as large as it fits, else on more lines.
    int pixels = kUidPixelSize;
    parts.uidFont = linkFont(font, pixels);
    // Shrinks one pixel at a time and stops at the first size that fits, or at the smallest
    // allowed; a uid still too wide there is broken into lines below.
    while (pixels > kUidSmallestPixelSize && herdTextWidth(parts.uidFont, uid) > uidWidth)
        parts.uidFont = linkFont(font, --pixels);
    parts.uidLines = herdUidLines(parts.uidFont, uid, uidWidth);
    const QFontMetrics uidMetrics(parts.uidFont);
    // The widest line sets the width of the clickable area, so the empty space to the right of a
    // short uid still toggles the card.
    int uidRight = 0;
    for (const QString &line : std::as_const(parts.uidLines))
        uidRight = std::max(uidRight, herdTextWidth(parts.uidFont, line));

    QFont nameFont = font;
    nameFont.setPixelSize(14);
    const QFontMetrics nameMetrics(nameFont);
    QFont summaryFont = font;
    summaryFont.setPixelSize(12);
    const QFontMetrics summaryMetrics(summaryFont);

    // The column of texts, centred in the card.
    const int uidHeight = uidMetrics.height() * int(parts.uidLines.size());
    // The gap of 2 belongs to the name, so a card without one closes up and its other texts are
    // centred anew.
    const int nameHeight = name.isEmpty() ? 0 : nameMetrics.height() + 2;
    const int total = uidHeight + 3 + nameHeight + summaryMetrics.height();
    // Centred, but at least 4 pixels from the top. In a card of 80, texts of 60 start at 10; texts
    // of 78 would start at 1 and are moved to 4.
    int top = card.y() + std::max(4, (card.height() - total) / 2);
    parts.uid = QRect(left, top, std::min(uidRight, uidWidth), uidHeight);
    if (dirty) {
        // The mark follows the last line and not the widest one, and is centred on that line's
        // height.
        const int lastWidth = herdTextWidth(parts.uidFont, parts.uidLines.constLast());
        const int lastTop = top + uidHeight - uidMetrics.height();
        parts.pending = QRect(left + lastWidth + 6, lastTop + (uidMetrics.height() - kPendingIconSize) / 2,
                              kPendingIconSize, kPendingIconSize);
    }
    top += uidHeight + 3;
    // Without a name its rectangle stays empty, which is what paint() tests before drawing it.
    if (!name.isEmpty()) {
        parts.name = QRect(left, top, width, nameMetrics.height());
        parts.nameText = nameMetrics.elidedText(name, Qt::ElideRight, width);
        top += nameHeight;
    }
    parts.summary = QRect(left, top, width, summaryMetrics.height());
    parts.summaryText =
        herdTextWidth(summaryFont, summary) <= width ? summary : summaryMetrics.elidedText(summary, Qt::ElideRight, width);
    return parts;
}

CattleCardDelegate::Layout CattleCardDelegate::layout(const QRect &card, const QModelIndex &index, const QFont &font)
{
    return layout(card, index.data(CattleListModel::UidRole).toString(),
                  index.data(CattleListModel::NameRole).toString(),
                  index.data(CattleListModel::SummaryRole).toString(),
                  index.data(CattleListModel::DirtyRole).toBool(), font);
}

void CattleCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    const QRect card = option.rect;
    const bool selected = index.data(CattleListModel::SelectedRole).toBool();
    const Layout parts = layout(card, index, option.font);
    // Fills the whole card, so it has to come before everything else that is drawn on it.
    paintRowFrame(*painter, card, selected);
    paintCheck(*painter, parts.check, selected);
    MaterialIcons::paint(*painter, centredSquare(parts.chevron, 24), QStringLiteral("chevron_right"),
                         BoviraTheme::color(ThemeColor::Muted));

    // The uid as a link, never cut; the pending mark after it.
    painter->setFont(parts.uidFont);
    painter->setPen(BoviraTheme::kPrimary);
    // The same line height that layout() multiplied to get the uid's height, so the lines fill
    // parts.uid exactly.
    const int lineHeight = QFontMetrics(parts.uidFont).height();
    for (qsizetype i = 0; i < parts.uidLines.size(); ++i) {
        const QRect line(parts.uid.x(), parts.uid.y() + int(i) * lineHeight,
                         herdTextWidth(parts.uidFont, parts.uidLines.at(i)), lineHeight);
        painter->drawText(line, int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip), parts.uidLines.at(i));
    }
    if (!parts.pending.isEmpty())
        MaterialIcons::paint(*painter, parts.pending, QStringLiteral("cloud_off"), BoviraTheme::kPendingMark);

    // The name when there is one, then the summary.
    if (!parts.name.isEmpty()) {
        // The layout carries the font of the uid but not of the name or summary, so 14 here and 12
        // below must match the sizes layout() measured with.
        QFont nameFont = option.font;
        nameFont.setPixelSize(14);
        painter->setFont(nameFont);
        painter->setPen(BoviraTheme::color(ThemeColor::OnSurface));
        painter->drawText(parts.name, int(Qt::AlignLeft | Qt::AlignVCenter), parts.nameText);
    }
    QFont summaryFont = option.font;
    summaryFont.setPixelSize(12);
    painter->setFont(summaryFont);
    painter->setPen(BoviraTheme::color(ThemeColor::Muted));
    painter->drawText(parts.summary, int(Qt::AlignLeft | Qt::AlignVCenter), parts.summaryText);
    painter->restore();
}

QSize CattleCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(index)
    return {option.rect.width(), CattleCardView::kCardHeight};
}

} // namespace bovira
