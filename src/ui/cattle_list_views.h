#pragma once

#include <QHeaderView>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

namespace bovira {

// The herd list's two views over one CattleListModel: a table on wide
// windows and painted cards on compact ones, never a widget per animal.
// A plain click (or Space) toggles an animal, Shift extends a range from the
// current row, Ctrl+A selects every shown row; the arrow keys only move the
// current row. The uid link, a double click on a table row, the card's
// chevron and a long press on a card ask for the animal's record.

// The table's columns: widths as shares of the width available, laid out
// 1100 wide (scrolling sideways) when less than 1000 is available.
class CattleTableView : public QTableView
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 44;
    static constexpr int kCheckWidth = 40;
    static constexpr int kPendingWidth = 32;
    static constexpr int kNarrowBelow = 1000;
    static constexpr int kNarrowWidth = 1100;

    explicit CattleTableView(QWidget *parent = nullptr);

    // The width the columns are laid out in for the width available.
    static int layoutWidth(int available);
    void layoutColumns();
    // Where the uid link of a row is drawn, in viewport coordinates.
    QRect uidLinkRect(const QModelIndex &index) const;

Q_SIGNALS:
    void recordRequested(const QString &id);
    // The check box of the header: every shown animal.
    void allShownToggled();

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};

// The header of the table, with the check box for every shown row.
class CattleTableHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit CattleTableHeader(QWidget *parent = nullptr);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
};

class CattleTableDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The uid link's rectangle inside a cell of the uid column.
    static QRect uidLinkRect(const QRect &cell, const QString &uid, const QFont &font);
};

class CattleCardView : public QListView
{
    Q_OBJECT
public:
    static constexpr int kCardHeight = 84;
    static constexpr int kLongPressMs = 550;

    explicit CattleCardView(QWidget *parent = nullptr);

    void setLongPressInterval(int milliseconds) { m_longPress.setInterval(milliseconds); }

Q_SIGNALS:
    void recordRequested(const QString &id);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QTimer m_longPress;
    QPersistentModelIndex m_pressed;
    QPoint m_pressPosition;
};

class CattleCardDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Parts of a card, from its rectangle.
    static QRect checkRect(const QRect &card);
    static QRect chevronRect(const QRect &card);
    static QRect uidRect(const QRect &card, const QString &uid, const QFont &font);
};

} // namespace bovira
