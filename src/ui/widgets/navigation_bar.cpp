#include "ui/widgets/navigation_bar.h"

#include "config/bovira_theme.h"
#include "ui/widgets/badge.h"
#include "ui/widgets/material_icons.h"

#include <QBoxLayout>
#include <QEvent>
#include <QScopedValueRollback>

namespace bovira {

namespace {

QString rgba(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 2);
}

} // namespace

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
    if (m_style == Style::Rail) {
        setFixedSize(48, 40);
        setIconSize(QSize(24, 24));
        setToolButtonStyle(Qt::ToolButtonIconOnly);
    } else {
        setIconSize(QSize(24, 24));
        setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setMinimumHeight(56);
    }
    render();
}

void NavigationItem::setLabel(const QString &label)
{
    m_label = label;
    setToolTip(label); // the rail shows no text; its tooltip names the item
    if (m_style == Style::Bottom)
        setText(label);
}

void NavigationItem::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    render();
}

void NavigationItem::setBadgeCount(int count)
{
    m_badge->setCount(count);
    m_badge->adjustSize();
    m_badge->raise();
    resizeEvent(nullptr);
}

void NavigationItem::resizeEvent(QResizeEvent *event)
{
    if (event)
        QToolButton::resizeEvent(event);
    // Over the icon's top right corner.
    const int iconRight = (width() + iconSize().width()) / 2;
    m_badge->move(qMin(width() - m_badge->width(), iconRight - m_badge->width() / 2), 2);
}

void NavigationItem::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    // A new theme recolours the icon; our own style sheet change must not
    // start another round.
    if (!m_rendering && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        render();
}

void NavigationItem::render()
{
    const QScopedValueRollback<bool> rendering(m_rendering, true);
    QColor plain = BoviraTheme::onSurfaceOf(this);
    plain.setAlphaF(0.55f);
    const QColor color = m_selected ? BoviraTheme::kPrimary : plain;
    setIcon(MaterialIcons::icon(m_selected ? m_selectedIcon : m_icon, color, 24));
    const QString background = m_selected ? rgba(BoviraTheme::kPrimary, 0.15) : QStringLiteral("transparent");
    setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 10px; background: %1; color: %2;"
                                 " padding: 2px 8px; }")
                      .arg(background, m_selected ? BoviraTheme::kPrimary.name() : rgba(plain, 0.55)));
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
    const QString edge = rail ? QStringLiteral("border-right") : QStringLiteral("border-top");
    setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; %3: 1px solid %4; }")
                      .arg(objectName(), BoviraTheme::surfaceOf(this).name(), edge,
                           BoviraTheme::borderOf(this).name()));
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
    auto *item = new NavigationItem(m_style, pageIndex, icon, selectedIcon);
    item->setObjectName(QStringLiteral("navPage%1").arg(pageIndex));
    connect(item, &QToolButton::clicked, this, [this, pageIndex] { Q_EMIT pageChosen(pageIndex); });
    m_layout->addWidget(item, 0, m_style == NavigationItem::Style::Rail ? Qt::AlignHCenter : Qt::Alignment());
    m_pages.append(item);
    return item;
}

NavigationItem *NavigationBar::addAction(const QString &key, const QString &icon, const QString &selectedIcon)
{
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
    return findChild<NavigationItem *>(QStringLiteral("navAction_") + key);
}

} // namespace bovira
