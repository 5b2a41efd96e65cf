/*
 * Places the items left to right in rows, each at its size hint, and starts a new row when the
 * next one would pass the right edge. One routine does both jobs: heightForWidth() runs it without
 * moving anything, and setGeometry() runs it again to place the items, so the height asked for and
 * the rows laid out agree.
 */
#include "ui/widgets/flow_layout.h"

#include <QWidget>

namespace bovira {

FlowLayout::FlowLayout(QWidget *parent, int spacing)
    : QLayout(parent)
    , m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    // Past the end this gives null, which is what ends the destructor's loop.
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        QSize size = item->sizeHint();
        if (item->hasHeightForWidth())
            size.setHeight(item->heightForWidth(size.width()));
        // QRect::right() is left + width - 1, hence the + 1. With spacing 12 and an area 100 wide,
        // items 40 wide start at 0 and 52; a third would run from 104 to 144, so it wraps. The
        // first item of a row stays there even when it is too wide, or it would leave an empty row
        // above.
        if (x > area.x() && x + size.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + m_spacing;
            rowHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + m_spacing;
        rowHeight = qMax(rowHeight, size.height());
    }
    // Measured from the top of `rect`, so the answer doesn't depend on where the layout sits.
    return y + rowHeight - rect.y() + contentsMargins().bottom();
}

} // namespace bovira
