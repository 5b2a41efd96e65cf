/*
 * Builds a column or row of icon buttons and reports clicks on them by signal. A click on a page
 * item only emits pageChosen; the highlight moves when setCurrentPage is called, which updates the
 * selected flag of the page items so that they repaint. Action items stay out of m_pages, so that
 * call does not touch them. The style given at construction decides the sizes, the layout
 * direction and whether the label is drawn.
 */
#include "ui/widgets/navigation_bar.h"

#include "config/bovira_theme.h"
#include "ui/widgets/badge.h"
#include "ui/widgets/material_icons.h"

#include <QBoxLayout>
#include <QPainter>

namespace bovira {

// The fallback reads m_icon because the icon argument has already been moved from, so m_icon must
// stay declared before m_selectedIcon.
NavigationItem::NavigationItem(Style style, int pageIndex, QString icon, QString selectedIcon, QWidget *parent)
    : QToolButton(parent)
    , m_style(style)
    , m_pageIndex(pageIndex)
    , m_icon(std::move(icon))
    , m_selectedIcon(selectedIcon.isEmpty() ? m_icon : std::move(selectedIcon))
    , m_badge(new Badge(this))
{
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setIconSize(QSize(kIconSize, kIconSize));
    if (m_style == Style::Rail) {
        setFixedSize(48, 40);
        setToolButtonStyle(Qt::ToolButtonIconOnly);
    } else {
        setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setMinimumHeight(56);
    }
}

void NavigationItem::setLabel(const QString &label)
{
    m_label = label;
    setToolTip(label); // the rail shows no text; its tooltip names the item
    if (m_style == Style::Bottom)
        setText(label);
    // The bottom style's size hint depends on the label's width, so the layout has to ask for it
    // again.
    updateGeometry();
    update();
}

void NavigationItem::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void NavigationItem::setBadgeCount(int count)
{
    m_badge->setCount(count);
    m_badge->adjustSize();
    m_badge->raise();
    // A new count can change the badge's width, so it is placed again; the null event means
    // "reposition only" and skips the base class handler.
    resizeEvent(nullptr);
}

void NavigationItem::resizeEvent(QResizeEvent *event)
{
    if (event)
        QToolButton::resizeEvent(event);
    // Over the icon's top right corner.
    const int iconRight = (width() + iconSize().width()) / 2;
    // Centres the badge on the icon's right edge, but keeps it inside the item. In a 48 wide item
    // the icon ends at 36: a 16 wide badge goes to x = 28, while a 30 wide one is held at 18
    // instead of 21.
    m_badge->move(qMin(width() - m_badge->width(), iconRight - m_badge->width() / 2), 2);
}

QColor NavigationItem::foreground() const
{
    if (m_selected)
        return BoviraTheme::color(ThemeColor::Primary);
    QColor plain = BoviraTheme::color(ThemeColor::OnSurface);
    plain.setAlphaF(0.55f);
    return plain;
}

QSize NavigationItem::sizeHint() const
{
    if (m_style == Style::Rail)
        return {48, 40};
    // The icon over one line of label, 8 pixels on each side.
    const QFontMetrics metrics = fontMetrics();
    return {qMax(kIconSize, metrics.horizontalAdvance(m_label)) + 16, qMax(56, kIconSize + 4 + metrics.height() + 8)};
}

QSize NavigationItem::minimumSizeHint() const
{
    // Leaves the label out, so a narrow bar can squeeze its items below their text width;
    // paintEvent then elides the label.
    return m_style == Style::Rail ? sizeHint() : QSize(kIconSize + 16, 56);
}

// Draws everything itself without calling QToolButton's painting, so the text and button style set
// on the base class do not appear by themselves.
void NavigationItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_selected) {
        QColor background = BoviraTheme::color(ThemeColor::Primary);
        background.setAlphaF(0.15f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    }
    const QColor ink = foreground();
    const QString icon = m_selected ? m_selectedIcon : m_icon;
    if (m_style == Style::Rail) {
        const QRect box((width() - kIconSize) / 2, (height() - kIconSize) / 2, kIconSize, kIconSize);
        MaterialIcons::paint(painter, box, icon, ink);
        return;
    }
    // The icon and the label under it, centred together.
    const QFontMetrics metrics = fontMetrics();
    // At a height of 56 with 16 high text, the 44 high block starts at 6 and the label at 34.
    const int top = (height() - (kIconSize + 4 + metrics.height())) / 2;
    MaterialIcons::paint(painter, QRect((width() - kIconSize) / 2, top, kIconSize, kIconSize), icon, ink);
    const QRect line(4, top + kIconSize + 4, width() - 8, metrics.height());
    painter.setFont(font());
    painter.setPen(ink);
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter,
                     metrics.elidedText(m_label, Qt::ElideRight, line.width()));
}

NavigationBar::NavigationBar(NavigationItem::Style style, QWidget *parent)
    : QFrame(parent)
    , m_style(style)
    , m_layout(style == NavigationItem::Style::Rail ? static_cast<QBoxLayout *>(new QVBoxLayout(this))
                                                    : static_cast<QBoxLayout *>(new QHBoxLayout(this)))
{
    const bool rail = style == NavigationItem::Style::Rail;
    setObjectName(rail ? QStringLiteral("navigationRail") : QStringLiteral("bottomNavigation"));
    setAttribute(Qt::WA_StyledBackground);
    if (rail) {
        setFixedWidth(kRailWidth);
        m_layout->setContentsMargins(0, 10, 0, 8);
        m_layout->setSpacing(4);
        m_layout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    } else {
        m_layout->setContentsMargins(4, 4, 4, 4);
        m_layout->setSpacing(0);
    }
}

NavigationItem *NavigationBar::addPage(int pageIndex, const QString &icon, const QString &selectedIcon)
{
    // Created without a parent; adding it to the layout below makes the bar its owner.
    auto *item = new NavigationItem(m_style, pageIndex, icon, selectedIcon);
    item->setObjectName(QStringLiteral("navPage%1").arg(pageIndex));
    connect(item, &QToolButton::clicked, this, [this, pageIndex] { Q_EMIT pageChosen(pageIndex); });
    // The empty alignment lets a bottom item fill its cell, so the expanding items share the bar's
    // width.
    m_layout->addWidget(item, 0, m_style == NavigationItem::Style::Rail ? Qt::AlignHCenter : Qt::Alignment());
    m_pages.append(item);
    return item;
}

NavigationItem *NavigationBar::addAction(const QString &key, const QString &icon, const QString &selectedIcon)
{
    // The index -1 marks an action, and the item is not appended to m_pages, so it can neither be
    // selected nor shift the page range used by setCurrentPage.
    auto *item = new NavigationItem(m_style, -1, icon, selectedIcon);
    item->setObjectName(QStringLiteral("navAction_") + key);
    connect(item, &QToolButton::clicked, this, [this, key] { Q_EMIT actionTriggered(key); });
    m_layout->addWidget(item, 0, m_style == NavigationItem::Style::Rail ? Qt::AlignHCenter : Qt::Alignment());
    return item;
}

void NavigationBar::addStretch()
{
    m_layout->addStretch();
}

void NavigationBar::setCurrentPage(int pageIndex)
{
    if (m_pages.isEmpty())
        return;
    const int first = m_pages.first()->pageIndex();
    const int last = m_pages.last()->pageIndex();
    // The first and last items serve as the bounds, so pages must be added in ascending index
    // order. With pages 0 to 4, index 7 selects 4 and -1 selects 0; an index that falls in a gap
    // between pages leaves no page selected.
    const int selected = qBound(first, pageIndex, last);
    for (NavigationItem *item : std::as_const(m_pages))
        item->setSelected(item->pageIndex() == selected);
}

NavigationItem *NavigationBar::pageItem(int pageIndex) const
{
    for (NavigationItem *item : m_pages) {
        if (item->pageIndex() == pageIndex)
            return item;
    }
    return nullptr;
}

NavigationItem *NavigationBar::actionItem(const QString &key) const
{
    // Found by the object name given in addAction, so both must build it alike; null when no
    // action has that key.
    return findChild<NavigationItem *>(QStringLiteral("navAction_") + key);
}

} // namespace bovira
