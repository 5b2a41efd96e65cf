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
// Where a row of a herd view stands on the screen (the top of its rectangle
// in the view's window), and the scroll that brings it back there after the
// rows were replaced: the page (or the view, outside a page) moves by what
// the row moved, so that nothing moves under the user; a page at its top
// stays there.
int rowTopInWindow(const QAbstractItemView *view, const QModelIndex &index);
void keepRowAt(QAbstractItemView *view, const QModelIndex &index, int windowTop);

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

    // As tall as its rows (with its header): inside the herd page, the page
    // scrolls, and the keyboard and the wheel move the page.
    void setModel(QAbstractItemModel *model) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    // The first row at least partly in sight, invalid when none is.
    QModelIndex firstShownIndex() const;

    // The width the columns are laid out in for the width available.
    static int layoutWidth(int available);
    void layoutColumns();
    // Where the uid link of a row is drawn, in viewport coordinates.
    QRect uidLinkRect(const QModelIndex &index) const;
    // The ring that marks the row holding the keyboard focus, in viewport
    // coordinates; empty while the table has no focus, or while it is
    // worked with the mouse.
    QRect focusRingRect() const;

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
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void updateRow(int row);

    // The ring shows once the keyboard is used, until the next click.
    bool m_keyboardFocus = false;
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

// The cards never scroll by themselves: the view is as tall as all its cards
// and the page around it is the one scroll; bringing a card into view
// scrolls that page.
class CattleCardView : public QListView
{
    Q_OBJECT
public:
    static constexpr int kCardHeight = 84;
    static constexpr int kLongPressMs = 550;

    explicit CattleCardView(QWidget *parent = nullptr);

    void setLongPressInterval(int milliseconds) { m_longPress.setInterval(milliseconds); }
    void setModel(QAbstractItemModel *model) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    // The first card at least partly in sight, invalid when none is.
    QModelIndex firstShownIndex() const;
    // The ring that marks the card holding the keyboard focus, in viewport
    // coordinates; empty while the cards have no focus, or while they are
    // worked with the mouse.
    QRect focusRingRect() const;

Q_SIGNALS:
    void recordRequested(const QString &id);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_keyboardFocus = false;
    QTimer m_longPress;
    QPersistentModelIndex m_pressed;
    QPoint m_pressPosition;
};

class CattleCardDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // The uid link's size: as large as it fits, never below the smallest;
    // past that it goes on over more lines rather than being cut.
    static constexpr int kUidPixelSize = 16;
    static constexpr int kUidSmallestPixelSize = 12;

    // Where a card's parts go and what they say.
    struct Layout
    {
        QRect check;
        QRect chevron;
        QFont uidFont;
        QStringList uidLines; // the uid, whole, in one line or more
        QRect uid;            // the link: every line of it
        QRect pending;        // the mark after the uid; empty when not dirty
        QRect name;           // empty without a name
        QString nameText;     // cut with an ellipsis to fit
        QRect summary;
        QString summaryText; // cut with an ellipsis to fit
    };

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    static Layout layout(const QRect &card, const QString &uid, const QString &name, const QString &summary,
                         bool dirty, const QFont &font);
    static Layout layout(const QRect &card, const QModelIndex &index, const QFont &font);
    // Parts of a card, from its rectangle.
    static QRect checkRect(const QRect &card);
    static QRect chevronRect(const QRect &card);
};

} // namespace bovira
