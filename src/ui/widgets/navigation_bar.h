#pragma once

#include <QFrame>
#include <QList>
#include <QToolButton>

class QBoxLayout;

namespace bovira {

class Badge;

// One destination of a navigation bar: a page (selectable) or an action
// (never selected), drawn as an icon with an optional count badge, in the
// colours of the theme in force when it is painted.
class NavigationItem : public QToolButton
{
    Q_OBJECT
public:
    enum class Style { Rail, Bottom };

    // `pageIndex` is -1 for an action.
    NavigationItem(Style style, int pageIndex, QString icon, QString selectedIcon, QWidget *parent = nullptr);

    int pageIndex() const { return m_pageIndex; }
    void setLabel(const QString &label);
    QString label() const { return m_label; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setBadgeCount(int count);
    Badge *badge() const { return m_badge; }
    // The colour of the icon and label: the primary colour when selected,
    // else the main text colour at 55 %.
    QColor foreground() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    static constexpr int kIconSize = 24;
    static constexpr int kRadius = 10;

    Style m_style;
    int m_pageIndex;
    QString m_icon;
    QString m_selectedIcon;
    QString m_label;
    bool m_selected = false;
    Badge *m_badge;
};

// The page navigation of the farm shell: an icon rail on the left of wide
// windows, or a bar of labelled icons under compact ones.
class NavigationBar : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kRailWidth = 64;

    explicit NavigationBar(NavigationItem::Style style, QWidget *parent = nullptr);

    NavigationItem *addPage(int pageIndex, const QString &icon, const QString &selectedIcon);
    NavigationItem *addAction(const QString &key, const QString &icon, const QString &selectedIcon = {});
    // Selects the page item of that index (limited to the pages there are).
    void setCurrentPage(int pageIndex);
    NavigationItem *pageItem(int pageIndex) const;
    NavigationItem *actionItem(const QString &key) const;
    // A flexible space before the next items (the rail's foot).
    void addStretch();

Q_SIGNALS:
    void pageChosen(int pageIndex);
    void actionTriggered(const QString &key);

private:
    NavigationItem::Style m_style;
    QBoxLayout *m_layout;
    QList<NavigationItem *> m_pages;
};

} // namespace bovira
