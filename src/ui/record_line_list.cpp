/*
 * Shows short records as painted rows in a list view, each with an optional text button that can
 * be clicked or triggered from the keyboard. Lines go into the model, the delegate reads them back
 * through the model's roles and paints them, and the view turns mouse and key events into
 * `actionTriggered`. The buttons are not widgets: painting and hit testing both ask actionArea()
 * for the rectangle, so a change to the button's geometry belongs there. The view's height follows
 * the number of lines and has to be set again whenever the lines change.
 */
#include "ui/record_line_list.h"

#include "config/bovira_theme.h"
#include "ui/widgets/card.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace bovira {

namespace {

constexpr int kSpacing = 12;
constexpr int kActionPadding = 12;
constexpr int kActionHeight = 32;

// Sizes are in pixels, not points, so the text keeps its proportion to the fixed 60-pixel row.
QFont sizedFont(const QFont &base, int pixels, bool bold)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Where the action button of a line is: at the end, as wide as its label.
QRect actionArea(const QRect &row, const QString &action, const QFont &base)
{
    // A null rectangle stands for "no button": paint() tests it with isNull(), and in the mouse
    // handlers it contains no point.
    if (action.isEmpty())
        return {};
    // Measured with the same bold 14-pixel font that paint() draws the label with; a different
    // font here would leave the label off its button.
    const int width = QFontMetrics(sizedFont(base, 14, true)).horizontalAdvance(action) + 2 * kActionPadding;
    // QRect::right() is the last pixel inside, hence the + 1. For a row from x = 0 that is 300
    // wide and a label of 50, the width is 74 and the left edge 299 - 4 - 74 + 1 = 222, so the
    // button ends at 295, four pixels short of the row's end.
    QRect button(row.right() - RecordLineList::kInset - width + 1, 0, width, kActionHeight);
    // Centres the button: in a 60-pixel row it starts (60 - 32) / 2 = 14 pixels down.
    button.moveTop(row.top() + (row.height() - kActionHeight) / 2);
    return button;
}

class RecordLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), RecordLineList::kRowHeight};
    }

    // Lays the row out from the right: the button first, then the trailing text, and the title and
    // subtitle share what remains. The painter is shared with the other rows, so its state is
    // saved and restored around the work.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *widget = option.widget;
        const QRect row = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(BoviraTheme::borderOf(widget));
        painter->drawLine(row.bottomLeft(), row.bottomRight());

        const QString action = index.data(RecordLineModel::ActionRole).toString();
        const QRect button = actionArea(row, action, option.font);
        // `right` is the last pixel still free for text. With a button starting at 222 it is 210;
        // without one it is the row's end less the inset.
        int right = button.isNull() ? row.right() - RecordLineList::kInset : button.left() - kSpacing;

        const QString trailing = index.data(RecordLineModel::TrailingRole).toString();
        if (!trailing.isEmpty()) {
            const QFont bold = sizedFont(option.font, 14, true);
            painter->setFont(bold);
            painter->setPen(BoviraTheme::onSurfaceOf(widget));
            const int width = QFontMetrics(bold).horizontalAdvance(trailing);
            const QRect area(right - width + 1, row.top(), width, row.height());
            painter->drawText(area, int(Qt::AlignRight | Qt::AlignVCenter), trailing);
            // The trailing text is not shortened; it takes its full width and the titles give way.
            // At 40 wide and `right` = 210 it covers 171 to 210, which leaves the titles up to
            // 159.
            right = area.left() - kSpacing;
        }

        const int left = row.left() + RecordLineList::kInset;
        // Wide trailing text or a narrow row could make this negative, so it stops at zero.
        const int textWidth = qMax(0, right - left);
        const QFont titleFont = sizedFont(option.font, 14, true);
        const QFont subtitleFont = sizedFont(option.font, 12, false);
        const int titleHeight = QFontMetrics(titleFont).height();
        const int subtitleHeight = QFontMetrics(subtitleFont).height();
        // Centres the two lines of text as one block with a 2-pixel gap. With heights of 17 and 15
        // in a 60-pixel row, the title starts at 13 and ends at 29, and the subtitle starts at 32.
        const int top = row.top() + (row.height() - titleHeight - subtitleHeight - 2) / 2;
        painter->setFont(titleFont);
        painter->setPen(BoviraTheme::onSurfaceOf(widget));
        const QRect titleLine(left, top, textWidth, titleHeight);
        painter->drawText(titleLine, int(Qt::AlignLeft | Qt::AlignVCenter),
                          QFontMetrics(titleFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                             textWidth));
        painter->setFont(subtitleFont);
        painter->setPen(BoviraTheme::mutedOf(widget));
        const QRect subtitleLine(left, titleLine.bottom() + 3, textWidth, subtitleHeight);
        painter->drawText(subtitleLine, int(Qt::AlignLeft | Qt::AlignVCenter),
                          QFontMetrics(subtitleFont)
                              .elidedText(index.data(RecordLineModel::SubtitleRole).toString(), Qt::ElideRight,
                                          textWidth));

        if (!button.isNull()) {
            // The state belongs to the whole row, so the tint appears when the pointer is anywhere
            // on the line, not just over the button.
            if (option.state & QStyle::State_MouseOver) {
                QColor hover = BoviraTheme::kPrimary;
                hover.setAlphaF(0.08f);
                painter->setPen(Qt::NoPen);
                painter->setBrush(hover);
                painter->drawRoundedRect(QRectF(button), 8, 8);
            }
            painter->setFont(sizedFont(option.font, 14, true));
            painter->setPen(BoviraTheme::kPrimary);
            painter->drawText(button, int(Qt::AlignCenter), action);
        }
        painter->restore();
    }
};

} // namespace

void RecordLineModel::setLines(QList<RecordLine> lines)
{
    // A full reset: views drop their current index and selection, even when the new lines equal
    // the old ones.
    beginResetModel();
    m_lines = std::move(lines);
    endResetModel();
}

int RecordLineModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is one of the lines, and lines have no children.
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant RecordLineModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    const RecordLine &line = m_lines.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return line.title;
    case IdRole:
        return line.id;
    case SubtitleRole:
        return line.subtitle;
    case TrailingRole:
        return line.trailing;
    case ActionRole:
        return line.action;
    default:
        return {};
    }
}

RecordLineList::RecordLineList(const char *objectName, QWidget *parent)
    : QListView(parent)
    , m_model(new RecordLineModel(this))
{
    setObjectName(QLatin1String(objectName));
    setModel(m_model);
    setItemDelegate(new RecordLineDelegate(this));
    setUpPaintedList(this);
    // An empty list takes no height until setLines() gives it rows.
    setFixedHeight(0);
}

void RecordLineList::setLines(QList<RecordLine> lines)
{
    // Counted before the move, which may leave `lines` empty. Three lines make a height of 180.
    const int rows = int(lines.size());
    m_model->setLines(std::move(lines));
    setFixedHeight(rows * kRowHeight);
}

QRect RecordLineList::actionRect(int row) const
{
    const QModelIndex index = m_model->index(row, 0);
    if (!index.isValid())
        return {};
    // visualRect() is in viewport coordinates, as are the mouse positions the handlers compare it
    // with.
    return actionArea(visualRect(index), index.data(RecordLineModel::ActionRole).toString(), font());
}

void RecordLineList::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Forgets an earlier press first, so a press elsewhere or with another button can't complete
    // an old one.
    m_pressedAction = -1;
    if (event->button() == Qt::LeftButton && index.isValid()
        && actionRect(index.row()).contains(event->position().toPoint()))
        m_pressedAction = index.row();
    QListView::mousePressEvent(event);
}

void RecordLineList::mouseReleaseEvent(QMouseEvent *event)
{
    // Taken and cleared before the base class runs, since its signals may lead to code that
    // changes the list. The button's place is worked out again afterwards; if the row has gone,
    // the rectangle is null and no action is sent.
    const int pressed = m_pressedAction;
    m_pressedAction = -1;
    QListView::mouseReleaseEvent(event);
    if (pressed >= 0 && event->button() == Qt::LeftButton && actionRect(pressed).contains(event->position().toPoint()))
        Q_EMIT actionTriggered(pressed, m_model->index(pressed, 0).data(RecordLineModel::IdRole).toString());
}

void RecordLineList::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // Enter is used up here just when the current line has an action; otherwise the base class
    // handles the key as usual.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && current.isValid()
        && !current.data(RecordLineModel::ActionRole).toString().isEmpty()) {
        Q_EMIT actionTriggered(current.row(), current.data(RecordLineModel::IdRole).toString());
        return;
    }
    QListView::keyPressEvent(event);
}

} // namespace bovira
