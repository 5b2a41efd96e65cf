#pragma once

#include <QFocusEvent>
#include <QHeaderView>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include <utility>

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

namespace herdview {
// Plain clicks and Space toggle; Shift extends as an extended list does
// (`extended`); nothing else changes the selection.
QItemSelectionModel::SelectionFlags selectionCommand(const QEvent *event, QItemSelectionModel::SelectionFlags extended);
// The keyboard brought the focus (Tab, Shift+Tab, a shortcut).
bool focusByKeyboard(Qt::FocusReason reason);
// The ring just inside an item's area, and its painting.
QRect focusRing(const QRect &area);
void paintFocusRing(QWidget *viewport, const QRect &ring);
} // namespace herdview

// What the herd's two views share: the selection by click, Space and Shift,
// and the ring that marks the current item once the keyboard is used, until
// the next click.
template <typename View>
class HerdItemView : public View
{
public:
    using View::View;

    // The ring, in viewport coordinates; empty while the view has no focus,
    // or while it is worked with the mouse.
    QRect focusRingRect() const
    {
        const QModelIndex current = this->currentIndex();
        if (!m_keyboardFocus || !this->hasFocus() || !current.isValid())
            return {};
        return herdview::focusRing(ringArea(current));
    }

protected:
    // The area the ring marks for an item: its row of the table, its card.
    virtual QRect ringArea(const QModelIndex &index) const = 0;
    // A click: no ring until the keyboard is used again.
    void endKeyboardRing()
    {
        if (std::exchange(m_keyboardFocus, false))
            updateRing(this->currentIndex());
    }

    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override
    {
        return herdview::selectionCommand(event, View::selectionCommand(index, event));
    }
    void paintEvent(QPaintEvent *event) override
    {
        View::paintEvent(event);
        herdview::paintFocusRing(this->viewport(), focusRingRect());
    }
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override
    {
        View::currentChanged(current, previous);
        updateRing(previous);
        updateRing(current);
    }
    void focusInEvent(QFocusEvent *event) override
    {
        if (herdview::focusByKeyboard(event->reason()))
            m_keyboardFocus = true;
        View::focusInEvent(event);
        updateRing(this->currentIndex());
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        View::focusOutEvent(event);
        updateRing(this->currentIndex());
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!std::exchange(m_keyboardFocus, true))
            updateRing(this->currentIndex());
        View::keyPressEvent(event);
    }

private:
    void updateRing(const QModelIndex &index)
    {
        if (index.isValid() && index.model() == this->model())
            this->viewport()->update(ringArea(index));
    }

    bool m_keyboardFocus = false;
};

class CattleTableView : public HerdItemView<QTableView>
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

Q_SIGNALS:
    void recordRequested(const QString &id);
    // The check box of the header: every shown animal.
    void allShownToggled();

protected:
    QRect ringArea(const QModelIndex &index) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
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
    // "Module / Paddock" as it fits in `width`: the module's name is cut
    // first, so that the paddock's own name shows whole; the paddock's is
    // cut only when it does not fit alone.
    static QString paddockText(const QString &module, const QString &paddock, const QFont &font, int width);
};

// The cards never scroll by themselves: the view is as tall as all its cards
// and the page around it is the one scroll; bringing a card into view
// scrolls that page.
class CattleCardView : public HerdItemView<QListView>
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

Q_SIGNALS:
    void recordRequested(const QString &id);

protected:
    QRect ringArea(const QModelIndex &index) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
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
