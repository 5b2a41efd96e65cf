/*
 * Shows finance entries as painted cards in a list view. FinanceEntryList hands the entries to its
 * model and fixes its own height from the row count; the delegate then reads the texts and the
 * kind through the model's roles and paints a card per row. A click or Enter ends in choose(),
 * which emits the id of a transaction and ignores an expense. Painting, pointer shape and choosing
 * share the test isTransaction(), so a card that lights up is one that can be pressed.
 */
#include "ui/finance_entry_list.h"

#include "config/bovira_theme.h"
#include "ui/widgets/card.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace bovira {

namespace {

// The gap under each card.
constexpr int kGap = 8;
constexpr int kPaddingX = 16;
constexpr int kRadius = 10;

// The validity check matters: off the rows the index is invalid, its data would read as 0, and 0
// is Kind::Transaction.
bool isTransaction(const QModelIndex &index)
{
    return index.isValid()
           && index.data(FinanceEntryModel::KindRole).toInt() == int(FinanceEntry::Kind::Transaction);
}

// Paints one card: the outlined surface, the title over the muted line on
// the left and the amount on the right; a pressable card lights up under
// the pointer.
class FinanceEntryDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height must stay the one setEntries() multiplies by, or the list would end too early or
    // too late for its rows.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), FinanceEntryList::kRowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *widget = option.widget;
        // Of the 70 pixels of a row the lower 8 stay free, which leaves 62 for the card. The inset
        // of half a pixel puts the 1 pixel outline on pixel centres, so antialiasing does not
        // smear it over two.
        const QRectF card = QRectF(option.rect.adjusted(0, 0, 0, -kGap)).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool lit = isTransaction(index) && (option.state & QStyle::State_MouseOver);
        painter->setPen(QPen(BoviraTheme::borderOf(widget), 1));
        painter->setBrush(lit ? BoviraTheme::surface2Of(widget) : BoviraTheme::surfaceOf(widget));
        painter->drawRoundedRect(card, kRadius, kRadius);

        const QRect inner = card.toRect().adjusted(kPaddingX, 10, -kPaddingX, -10);
        QFont amountFont = option.font;
        amountFont.setPixelSize(15);
        amountFont.setBold(true);
        const QString amount = index.data(FinanceEntryModel::AmountRole).toString();
        // The amount is measured first because it is drawn in full; the title and the line under
        // it get what is left.
        const int amountWidth = QFontMetrics(amountFont).horizontalAdvance(amount);
        painter->setFont(amountFont);
        painter->setPen(BoviraTheme::onSurfaceOf(widget));
        painter->drawText(inner, int(Qt::AlignRight | Qt::AlignVCenter), amount);

        // With 400 pixels inside and an amount of 90, the text gets 400 - 90 - 16 = 294. In a very
        // narrow list the result would be negative, so it stops at 0.
        const int textWidth = qMax(0, inner.width() - amountWidth - 16);
        QFont titleFont = option.font;
        titleFont.setPixelSize(14);
        titleFont.setBold(true);
        QFont lineFont = option.font;
        lineFont.setPixelSize(12);
        // The title takes the upper half and the line the rest, so an odd height loses no pixel:
        // 41 splits into 20 and 21.
        const QRect titleRect(inner.left(), inner.top(), textWidth, inner.height() / 2);
        const QRect lineRect(inner.left(), titleRect.bottom() + 1, textWidth, inner.height() - titleRect.height());
        painter->setFont(titleFont);
        // The title is drawn with the pen set for the amount; the muted pen comes after it.
        painter->drawText(titleRect, int(Qt::AlignLeft | Qt::AlignVCenter),
                          QFontMetrics(titleFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                             titleRect.width()));
        painter->setFont(lineFont);
        painter->setPen(BoviraTheme::mutedOf(widget));
        painter->drawText(lineRect, int(Qt::AlignLeft | Qt::AlignVCenter),
                          QFontMetrics(lineFont).elidedText(index.data(FinanceEntryModel::SubtitleRole).toString(),
                                                            Qt::ElideRight, lineRect.width()));
        painter->restore();
    }
};

} // namespace

void FinanceEntryModel::setEntries(QList<FinanceEntry> entries)
{
    // The reset tells the views to drop their indexes, so the rows may change in number and order
    // in one go.
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

int FinanceEntryModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: rows have no children, and just the invalid root reports a count.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant FinanceEntryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const FinanceEntry &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return entry.title;
    case Qt::ToolTipRole:
        // Painting cuts long texts with an ellipsis; the tooltip gives them whole.
        return QString(entry.title + QStringLiteral(" · ") + entry.subtitle);
    case IdRole:
        return entry.id;
    case KindRole:
        return int(entry.kind);
    case SubtitleRole:
        return entry.subtitle;
    case AmountRole:
        return entry.amount;
    default:
        return {};
    }
}

FinanceEntryList::FinanceEntryList(QWidget *parent)
    : QListView(parent)
    , m_model(new FinanceEntryModel(this))
{
    setModel(m_model);
    // A view does not own its delegate, so the parent passed here is what frees it.
    setItemDelegate(new FinanceEntryDelegate(this));
    setUpPaintedList(this);
    // The cards stand on the page's own background.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    // Until entries come the list takes up no room on the page.
    setFixedHeight(0);
    connect(this, &QListView::clicked, this, &FinanceEntryList::choose);
}

void FinanceEntryList::setEntries(QList<FinanceEntry> entries)
{
    m_model->setEntries(std::move(entries));
    // Three entries make 3 * 70 = 210 pixels, including the gap under the last card. An empty list
    // goes back to 0.
    setFixedHeight(m_model->rowCount() * kRowHeight);
}

QRect FinanceEntryList::cardRect(int row) const
{
    // The gap is cut off as in the delegate's paint(); the two must agree for this to be the
    // visible card.
    return visualRect(m_model->index(row)).adjusted(0, 0, 0, -kGap);
}

void FinanceEntryList::keyPressEvent(QKeyEvent *event)
{
    // Enter is used up here even on an expense, where choose() does nothing. With no current row
    // the key goes to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        choose(currentIndex());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void FinanceEntryList::mouseMoveEvent(QMouseEvent *event)
{
    QListView::mouseMoveEvent(event);
    const bool pressable = isTransaction(indexAt(event->position().toPoint()));
    viewport()->setCursor(pressable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void FinanceEntryList::choose(const QModelIndex &index)
{
    // The id is sent instead of the row, so a receiver does not depend on the order of the list.
    if (isTransaction(index))
        Q_EMIT transactionChosen(index.data(FinanceEntryModel::IdRole).toString());
}

} // namespace bovira
