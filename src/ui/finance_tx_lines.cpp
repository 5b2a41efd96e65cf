/*
 * Shows the animals of a transaction as a table with a tick, a weight and a custom amount for
 * each, and prices every line. The delegate paints the cells and sends each typed key to the
 * model's setData(), which keeps the text, reads the number, prices the line again and announces
 * it, so the amounts under the animal's name follow. Pricing is stored with the line, so whatever
 * changes its inputs must price it before announcing it. The view is as tall as all its rows and
 * leaves scrolling to the page around it.
 */
#include "ui/finance_tx_lines.h"
#include "util/text.h"

#include "config/bovira_theme.h"
#include "ui/finance_format.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include <algorithm>

namespace bovira {

namespace {

constexpr int kFieldHeight = 40;
constexpr int kFieldInsetX = 6;
constexpr int kFieldPaddingX = 10;
constexpr int kLineCheckSize = 18;
// A line brought into view by the page keeps this much room around it.
constexpr int kLineRevealMargin = 8;

// A line without an amount shows a dash, which keeps it apart from an amount of zero.
QString amountOrDash(const std::optional<double> &amount)
{
    return amount ? financeui::money(*amount) : kDash;
}

// Must agree with the columns that flags() makes editable: the delegate, setData() and the view's
// click all ask here.
bool isField(int column)
{
    return column == FinanceTxLinesModel::WeightColumn || column == FinanceTxLinesModel::CustomColumn;
}

// The field's box inside its cell, as painted and as edited.
QRect fieldBox(const QRect &cell)
{
    // Centred in height: in a cell 120 wide and 64 high the box is 108 wide and starts 12 below
    // the cell's top.
    QRect box(cell.left() + kFieldInsetX, 0, cell.width() - 2 * kFieldInsetX, kFieldHeight);
    box.moveTop(cell.top() + (cell.height() - kFieldHeight) / 2);
    return box;
}

// Paints the rows and edits the two number fields in place; a field's text
// reaches the model at each key, so the amounts follow the typing.
class TxLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints everything itself without the base class, so no selection or focus look is drawn. The
    // painter is shared between cells, hence the save and restore around it.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *widget = option.widget;
        const QRect cell = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(BoviraTheme::borderOf(widget));
        painter->drawLine(cell.bottomLeft(), cell.bottomRight());

        switch (index.column()) {
        case FinanceTxLinesModel::CheckColumn: {
            // The box is only drawn by the style, with no check box widget per row; editorEvent()
            // does the ticking.
            QStyleOptionButton check;
            check.rect = QRect(0, 0, kLineCheckSize, kLineCheckSize);
            check.rect.moveCenter(cell.center());
            check.state = QStyle::State_Enabled
                          | (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On
                                                                                   : QStyle::State_Off);
            check.palette = option.palette;
            const QStyle *style = widget ? widget->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, widget);
            break;
        }
        case FinanceTxLinesModel::AnimalColumn: {
            const QRect text = cell.adjusted(8, 8, -8, -8);
            QFont title = option.font;
            title.setPixelSize(14);
            title.setBold(true);
            QFont line = option.font;
            line.setPixelSize(12);
            // The upper half is rounded down and the lower takes the rest: a height of 47 gives 23
            // and 24. QRect's bottom() is the last row inside, hence the + 1 for the next.
            const QRect top(text.left(), text.top(), text.width(), text.height() / 2);
            const QRect bottom(text.left(), top.bottom() + 1, text.width(), text.height() - top.height());
            painter->setFont(title);
            painter->setPen(BoviraTheme::onSurfaceOf(widget));
            painter->drawText(top, int(Qt::AlignLeft | Qt::AlignVCenter),
                              QFontMetrics(title).elidedText(index.data().toString(), Qt::ElideRight, top.width()));
            painter->setFont(line);
            painter->setPen(BoviraTheme::mutedOf(widget));
            painter->drawText(bottom, int(Qt::AlignLeft | Qt::AlignVCenter),
                              QFontMetrics(line).elidedText(index.data(FinanceTxLinesModel::SubtitleRole).toString(),
                                                            Qt::ElideRight, bottom.width()));
            break;
        }
        // Both number columns. The text is painted as it is stored, even when it does not read as
        // a number.
        default: {
            // The look of a text field, written in by a click.
            const QRectF box = QRectF(fieldBox(cell)).adjusted(0.5, 0.5, -0.5, -0.5);
            QColor fill = BoviraTheme::surface2Of(widget);
            if (!BoviraTheme::isDarkOf(widget))
                fill.setAlphaF(0.65f);
            painter->setPen(QPen(BoviraTheme::borderOf(widget), 1));
            painter->setBrush(fill);
            // The inset of half a pixel puts the one-pixel outline on the middle of the pixels; on
            // their edges, antialiasing would spread it over two.
            painter->drawRoundedRect(box, 8, 8);
            QFont font = option.font;
            font.setPixelSize(14);
            painter->setFont(font);
            painter->setPen(BoviraTheme::onSurfaceOf(widget));
            const QRect text = box.toRect().adjusted(kFieldPaddingX, 0, -kFieldPaddingX, 0);
            painter->drawText(text, int(Qt::AlignLeft | Qt::AlignVCenter),
                              QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, text.width()));
            break;
        }
        }
        painter->restore();
    }

    // Without an editor the tick and animal columns cannot be written in, whatever triggers the
    // edit.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        if (!isField(index.column()))
            return nullptr;
        auto *editor = new QLineEdit(parent);
        editor->setObjectName(index.column() == FinanceTxLinesModel::WeightColumn ? QStringLiteral("weightEditor")
                                                                                  : QStringLiteral("customEditor"));
        editor->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        editor->setStyleSheet(QStringLiteral("QLineEdit { padding: 4px %1px; border-radius: 8px; }")
                                  .arg(kFieldPaddingX - 1));
        QFont font = editor->font();
        font.setPixelSize(14);
        editor->setFont(font);
        // This method is const but commitData is a signal that is not, so the cast is needed to
        // emit it.
        auto *self = const_cast<TxLineDelegate *>(this);
        // textEdited comes only from the user's typing, not from setText(), so filling the editor
        // in setEditorData() does not write back to the model.
        connect(editor, &QLineEdit::textEdited, self, [self, editor] { Q_EMIT self->commitData(editor); });
        return editor;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *edit = static_cast<QLineEdit *>(editor);
        const QString text = index.data(Qt::EditRole).toString();
        // Typing changes the model, and the view then refreshes the open editor through here.
        // Setting an equal text again would move the cursor to the end at each key, which would
        // spoil typing in the middle of a number.
        if (edit->text() != text)
            edit->setText(text);
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        model->setData(index, static_cast<QLineEdit *>(editor)->text(), Qt::EditRole);
    }

    // The same box as painted, so the field does not jump when its editor opens.
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        editor->setGeometry(fieldBox(option.rect));
    }

    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        // Only ticking is handled here. The whole cell takes the click, not just the small box
        // drawn in it.
        if (index.column() != FinanceTxLinesModel::CheckColumn)
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        bool toggle = false;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *release = static_cast<QMouseEvent *>(event);
            // Counts only when the left button is let go inside the cell, so a press dragged out
            // of it does not tick.
            toggle = release->button() == Qt::LeftButton && option.rect.contains(release->position().toPoint());
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            return true; // the press and release already toggled it
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            toggle = key == Qt::Key_Space || key == Qt::Key_Select;
        }
        // False tells the view that the event was not used here, such as a mouse press or another
        // key.
        if (!toggle)
            return false;
        const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        return model->setData(index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
};

} // namespace

// --- the model ---------------------------------------------------------------

void FinanceTxLinesModel::Prepared::add(finance::TxLineInput input)
{
    // Priced with the inputs this Prepared holds, which may differ from the model's by the time
    // the lines are set; setLines() checks for that.
    Line line{.input = std::move(input), .weightText = {}, .customText = {}, .pricing = {}};
    // The text is made from the number only here; from then on typing sets the text and the number
    // is read from it. A missing number leaves the field empty.
    if (line.input.weightKg)
        line.weightText = financeui::decimalText(*line.input.weightKg);
    if (line.input.customAmount)
        line.customText = financeui::moneyFieldText(*line.input.customAmount);
    price(line, m_inputs);
    m_lines.append(std::move(line));
}

// Prices the lines apart from the model, which stays as it is until setLines() takes them over.
FinanceTxLinesModel::Prepared FinanceTxLinesModel::prepare(const QList<finance::TxLineInput> &lines) const
{
    Prepared prepared = prepare();
    prepared.reserve(lines.size());
    for (const finance::TxLineInput &input : lines)
        prepared.add(input);
    return prepared;
}

void FinanceTxLinesModel::setLines(const QList<finance::TxLineInput> &lines)
{
    setLines(prepare(lines));
}

void FinanceTxLinesModel::setLines(Prepared lines)
{
    beginResetModel();
    m_lines = std::move(lines.m_lines);
    // The prices were worked out with the inputs of the preparation. If the model's have changed
    // since, they are stale and every line is priced again; otherwise the work is kept.
    if (!(lines.m_inputs == m_inputs)) {
        for (Line &line : m_lines)
            price(line);
    }
    endResetModel();
}

// Gives unticked lines too; the caller tells them apart by their selected flag.
QList<finance::TxLineInput> FinanceTxLinesModel::lines() const
{
    QList<finance::TxLineInput> inputs;
    inputs.reserve(m_lines.size());
    for (const Line &line : m_lines)
        inputs.append(line.input);
    return inputs;
}

// Typed weights and custom amounts stay. Only the animal column is announced, since the amounts
// that changed are shown in its second line.
void FinanceTxLinesModel::setPricing(const TxLinePricingInputs &inputs)
{
    m_inputs = inputs;
    for (Line &line : m_lines)
        price(line);
    announceRows(AnimalColumn);
}

void FinanceTxLinesModel::clearCustomAmounts()
{
    for (Line &line : m_lines) {
        // Number and text go together: a text left behind would show an amount that no longer
        // counts. The line is then priced without a custom amount.
        line.input.customAmount.reset();
        line.customText.clear();
        price(line);
    }
    announceRows(AnimalColumn);
    announceRows(CustomColumn);
}

// A tick does not enter a line's price, so nothing is priced again. Unlike a tick through
// setData(), this does not emit lineEdited.
void FinanceTxLinesModel::setAllSelected(bool selected)
{
    if (m_lines.isEmpty())
        return;
    for (Line &line : m_lines)
        line.input.selected = selected;
    Q_EMIT dataChanged(index(0, CheckColumn), index(int(m_lines.size()) - 1, AnimalColumn));
}

int FinanceTxLinesModel::selectedCount() const
{
    return int(std::count_if(m_lines.cbegin(), m_lines.cend(), [](const Line &line) { return line.input.selected; }));
}

// Adds up the stored pricing of the ticked lines, so it is right only while each line was priced
// after its last change.
double FinanceTxLinesModel::selectedTotal() const
{
    QList<finance::LinePricing> ticked;
    ticked.reserve(m_lines.size());
    for (const Line &line : m_lines) {
        if (line.input.selected)
            ticked.append(line.pricing);
    }
    return finance::sumEffective(ticked);
}

// Must run after each change to the weight, the custom amount or the inputs, because data() and
// selectedTotal() read the stored result and do not work it out themselves.
void FinanceTxLinesModel::price(Line &line, const TxLinePricingInputs &inputs)
{
    line.pricing = finance::buildLinePricing(line.input.customAmount, inputs.unit, inputs.unitPrice,
                                             line.input.weightKg, inputs.yieldPercent);
}

void FinanceTxLinesModel::announceRows(int column)
{
    // With no lines the last row would be -1, and there is no valid index to announce.
    if (m_lines.isEmpty())
        return;
    Q_EMIT dataChanged(index(0, column), index(int(m_lines.size()) - 1, column));
}

// A table has no rows below a cell, so a valid parent gives 0.
int FinanceTxLinesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

int FinanceTxLinesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FinanceTxLinesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    const Line &line = m_lines.at(index.row());
    switch (index.column()) {
    case CheckColumn:
        if (role == Qt::CheckStateRole)
            return line.input.selected ? Qt::Checked : Qt::Unchecked;
        return {};
    case AnimalColumn:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
            const db::CattleRow &animal = line.input.cattle;
            // An animal with uid "A12" and name "Mimosa" reads "A12 · Mimosa"; without a name,
            // just "A12". The tooltip gives the same text in full where the cell cuts it short.
            return animal.name.isEmpty() ? animal.uid : QString(animal.uid + QStringLiteral(" · ") + animal.name);
        }
        if (role == SubtitleRole)
            return QString(QStringLiteral("Calc. ") + amountOrDash(line.pricing.calculated)
                           + QStringLiteral(" · efetivo ") + amountOrDash(line.pricing.effective));
        return {};
    case WeightColumn:
        // Gives the text as typed, not the number formatted again, so a half-written number is not
        // changed under the cursor.
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return line.weightText;
        return {};
    case CustomColumn:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return line.customText;
        return {};
    default:
        return {};
    }
}

QVariant FinanceTxLinesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case AnimalColumn:
        return QStringLiteral("Animal");
    case WeightColumn:
        return QStringLiteral("Peso kg");
    case CustomColumn:
        return QStringLiteral("Personalizado");
    default:
        return QString();
    }
}

// The fields need ItemIsEditable, or the view would refuse to open an editor on them.
Qt::ItemFlags FinanceTxLinesModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    switch (index.column()) {
    case CheckColumn:
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    case WeightColumn:
    case CustomColumn:
        return Qt::ItemIsEnabled | Qt::ItemIsEditable;
    default:
        return Qt::ItemIsEnabled;
    }
}

bool FinanceTxLinesModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return false;
    Line &line = m_lines[index.row()];
    if (index.column() == CheckColumn && role == Qt::CheckStateRole) {
        line.input.selected = value.toInt() == Qt::Checked;
        // The range runs from the tick to the animal, so the tick column has to lie left of the
        // animal column.
        Q_EMIT dataChanged(index, index.siblingAtColumn(AnimalColumn));
        Q_EMIT lineEdited(index.row());
        return true;
    }
    if (!isField(index.column()) || role != Qt::EditRole)
        return false;
    const QString text = value.toString();
    // A text that gives no number is still kept, and the line then has no weight or no custom
    // amount. Thus clearing the custom field drops the custom amount from the pricing.
    const std::optional<double> read = finance::parseMoney(text);
    if (index.column() == WeightColumn) {
        line.weightText = text;
        line.input.weightKg = read;
    } else {
        line.customText = text;
        line.input.customAmount = read;
    }
    // Before the signals, because whoever hears them reads the new amounts straight away.
    price(line);
    // Starts at the animal column, whose second line shows the new amounts; this relies on that
    // column lying left of both fields.
    Q_EMIT dataChanged(index.siblingAtColumn(AnimalColumn), index);
    Q_EMIT lineEdited(index.row());
    return true;
}

// --- the view ----------------------------------------------------------------

FinanceTxLinesView::FinanceTxLinesView(QWidget *parent)
    : QTableView(parent)
{
    setItemDelegate(new TxLineDelegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setShowGrid(false);
    setWordWrap(false);
    setFrameShape(QFrame::NoFrame);
    // CurrentChanged opens the editor as soon as a field becomes current, so moving with the keys
    // from field to field goes on writing.
    setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked
                    | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The view is as high as its rows and its columns are fitted to its width, so it needs no bars
    // of its own.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setProperty("role", QStringLiteral("herdList"));
    verticalHeader()->hide();
    // Rows of one fixed height are what fitHeight() counts on.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    horizontalHeader()->setProperty("role", QStringLiteral("listHeader"));
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setFixedHeight(kHeaderHeight);
    // A click on a field writes in it, also on the field already current.
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        // The press may already have opened the editor by making the field current; the state test
        // keeps it from being opened twice.
        if (isField(index.column()) && state() != QAbstractItemView::EditingState)
            edit(index);
    });
    fitHeight();
}

void FinanceTxLinesView::setModel(QAbstractItemModel *model)
{
    QTableView::setModel(model);
    if (!model)
        return;
    // Only a change in the number of rows changes the height, so dataChanged is not needed here.
    connect(model, &QAbstractItemModel::modelReset, this, &FinanceTxLinesView::fitHeight);
    connect(model, &QAbstractItemModel::rowsInserted, this, &FinanceTxLinesView::fitHeight);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &FinanceTxLinesView::fitHeight);
    // After the base class has the model, since the header has no sections to size before that.
    layoutColumns();
    fitHeight();
}

// In the viewport's coordinates, like visualRect().
QRect FinanceTxLinesView::fieldRect(int row, int column) const
{
    return fieldBox(visualRect(model()->index(row, column)));
}

void FinanceTxLinesView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    layoutColumns();
}

// The base class can only scroll inside this view, which shows all its rows already. The nearest
// scroll area above is therefore moved as well; without one nothing more happens.
void FinanceTxLinesView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    QTableView::scrollTo(index, hint);
    QScrollArea *page = nullptr;
    for (QWidget *above = parentWidget(); above && !page; above = above->parentWidget())
        page = qobject_cast<QScrollArea *>(above);
    if (!index.isValid() || !page || !page->widget())
        return;
    // Measured on the animal column whichever field is meant, so going from one field to the other
    // does not shift the page sideways.
    const QRect line = visualRect(index.siblingAtColumn(FinanceTxLinesModel::AnimalColumn));
    const QPoint centre = viewport()->mapTo(page->widget(), line.center());
    // The margin reaches from the row's centre past its edge: a row 64 high asks for 32 + 8 = 40
    // above and below.
    page->ensureVisible(centre.x(), centre.y(), 0, line.height() / 2 + kLineRevealMargin);
}

// An ignored event goes on to the parent, so the wheel scrolls the page even with the pointer over
// the table.
void FinanceTxLinesView::wheelEvent(QWheelEvent *event)
{
    event->ignore();
}

// Header plus rows: three lines give the header's height and three times kRowHeight, none or no
// model the header alone.
void FinanceTxLinesView::fitHeight()
{
    const int rows = model() ? model()->rowCount() : 0;
    setFixedHeight(kHeaderHeight + rows * kRowHeight);
}

void FinanceTxLinesView::layoutColumns()
{
    if (!model())
        return;
    const int width = viewport()->width();
    horizontalHeader()->resizeSection(FinanceTxLinesModel::CheckColumn, kCheckWidth);
    horizontalHeader()->resizeSection(FinanceTxLinesModel::WeightColumn, kNumberWidth);
    horizontalHeader()->resizeSection(FinanceTxLinesModel::CustomColumn, kNumberWidth);
    // The animal column takes what the others leave, but at least 120: with 90 left it still gets
    // 120, and the columns run 30 past the viewport.
    horizontalHeader()->resizeSection(FinanceTxLinesModel::AnimalColumn,
                                      qMax(120, width - kCheckWidth - 2 * kNumberWidth));
}

} // namespace bovira
