#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QString>

namespace bovira {

// One card of a finance list: a purchase, sale or write-off, or an expense.
struct FinanceEntry
{
    enum class Kind { Transaction, Expense };

    Kind kind = Kind::Transaction;
    QString id;
    QString title;
    QString subtitle;
    // The amount as shown on the right.
    QString amount;
};

// The cards of a finance list, in the order given.
class FinanceEntryModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        KindRole,
        SubtitleRole,
        AmountRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setEntries(QList<FinanceEntry> entries);
    const QList<FinanceEntry> &entries() const { return m_entries; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<FinanceEntry> m_entries;
};

// A column of finance cards as tall as its rows (the page around it
// scrolls): the title and a muted line under it on the left, the amount on
// the right. A transaction's card can be pressed; an expense's cannot.
class FinanceEntryList : public QListView
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 70;

    explicit FinanceEntryList(QWidget *parent = nullptr);

    void setEntries(QList<FinanceEntry> entries);
    const FinanceEntryModel &entries() const { return *m_model; }
    // Where the card of that row stands, in the list's coordinates.
    QRect cardRect(int row) const;

Q_SIGNALS:
    // A transaction's card was pressed (clicked, or Enter on it).
    void transactionChosen(const QString &transactionId);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void choose(const QModelIndex &index);

    FinanceEntryModel *m_model;
};

} // namespace bovira
