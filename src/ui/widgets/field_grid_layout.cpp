/*
 * Arranges form fields in rows of equal columns whose number follows the width. One routine,
 * arrange(), both measures and places: heightForWidth() runs it without touching the items, and
 * setGeometry() runs it to position them, so the height asked for and the height used come from
 * the same steps.
 */
#include "ui/widgets/field_grid_layout.h"

#include <QWidget>

#include <algorithm>

namespace bovira {

FieldGridLayout::FieldGridLayout(QWidget *parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

FieldGridLayout::~FieldGridLayout()
{
    // takeAt() answers null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

int FieldGridLayout::columnsFor(int width)
{
    // A width of 500 gives 2 columns, 100 gives 0 raised to 1, and 1200 gives 5 lowered to 4.
    return std::clamp(width / kColumnWidth, 1, kMaxColumns);
}

void FieldGridLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FieldGridLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FieldGridLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FieldGridLayout::sizeHint() const
{
    // Two columns: 2 * 236 + 16 = 488, which arrange() splits back into two fields of 236.
    const int width = 2 * kColumnWidth + kColumnSpacing;
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(), heightForWidth(width));
}

QSize FieldGridLayout::minimumSize() const
{
    // One column as narrow as the narrowest its fields allow.
    int width = 0;
    for (const QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            width = std::max(width, item->minimumSize().width());
    }
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FieldGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FieldGridLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int columns = columnsFor(area.width());
    // The gaps come off before dividing: an area 700 wide has 2 columns of (700 - 16) / 2 = 342.
    const int fieldWidth = std::max(0, (area.width() - (columns - 1) * kColumnSpacing) / columns);
    int y = area.y();
    int column = 0;
    int rowHeight = 0;
    QList<QLayoutItem *> row;
    // Runs once a row is complete, because only then is the height its fields share known.
    const auto placeRow = [&] {
        if (apply) {
            for (int i = 0; i < row.size(); ++i)
                row[i]->setGeometry(QRect(area.x() + i * (fieldWidth + kColumnSpacing), y, fieldWidth, rowHeight));
        }
        y += rowHeight + kRowSpacing;
        row.clear();
        rowHeight = 0;
        column = 0;
    };
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const int height = item->hasHeightForWidth() ? item->heightForWidth(fieldWidth) : item->sizeHint().height();
        rowHeight = std::max(rowHeight, height);
        row.append(item);
        if (++column == columns)
            placeRow();
    }
    // The last row may be partly filled; its fields keep the column width and stay aligned with
    // those above.
    if (!row.isEmpty())
        placeRow();
    // Each row added a gap below it, so the last one is taken off: two rows of 60 move y by 148
    // and use 134. With no visible field y has not moved, and nothing is taken off.
    const int used = y == area.y() ? 0 : y - kRowSpacing - area.y();
    const QMargins margins = contentsMargins();
    return used + margins.top() + margins.bottom();
}

QWidget *fieldGrid(std::initializer_list<QWidget *> fields)
{
    auto *area = new QWidget;
    auto *layout = new FieldGridLayout(area);
    for (QWidget *field : fields)
        layout->addWidget(field);
    return area;
}

} // namespace bovira
