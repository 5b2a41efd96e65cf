#pragma once

#include "data/db/row_sequence.h"
#include "data/db/tables/cattle.h"
#include "l10n/domain_labels.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>

#include <vector>

namespace bovira {

// Animal ids in the order they were added; adding an id already there
// keeps its place.
class IdSelection
{
public:
    bool contains(const QString &id) const { return m_order.contains(id); }
    // True when the id was not there.
    bool add(const QString &id);
    bool remove(const QString &id);
    void clear() { m_order.clear(); }
    qsizetype size() const { return m_order.size(); }
    bool isEmpty() const { return m_order.isEmpty(); }
    // In the order they were added.
    QStringList ids() const;

private:
    QHash<QString, qint64> m_order;
    qint64 m_next = 0;
};

// The herd list's rows: the shown animals, pointing into the live rows
// (which the model shares with the live query, not copies), with the
// selection by animal id. A new list of shown rows is announced as the
// smallest change the views can follow: nothing moved (contents changed),
// one animal moved, a few inserted or removed in one stretch, or else a
// reset.
class CattleListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        CheckColumn,
        UidColumn,
        NameColumn,
        ElectronicTagColumn,
        VisualTagColumn,
        BrandingColumn,
        SexColumn,
        WeightColumn,
        PaddockColumn,
        LotColumn,
        ParentsColumn,
        PendingColumn, // the mark of a change not yet sent
        ColumnCount
    };
    enum Role {
        IdRole = Qt::UserRole + 1,
        SelectedRole,
        DirtyRole,
        UidRole,
        NameRole,
        SummaryRole,    // the card's line under the name
        DefaultLotRole, // the lot is the paddock's default one
        ModuleNameRole,  // the module's name shown before the paddock's; empty when none is
        PaddockNameRole, // the paddock's own name; empty without a paddock
    };
    // How the last setRows was announced.
    enum class Change { None, Contents, Move, InsertRemove, Reset };

    // Up to this many rows inserted and removed in one stretch are announced
    // as such; more make a reset.
    static constexpr int kStretchLimit = 512;

    explicit CattleListModel(QObject *parent = nullptr);

    void setLabels(const DomainLabels &labels);

    // The live rows and the positions in them of the rows shown, in order.
    void setRows(db::RowSequence<db::CattleRow> live, std::vector<qsizetype> shown);
    const db::RowSequence<db::CattleRow> &liveRows() const { return m_live; }
    Change lastChange() const { return m_lastChange; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    const db::CattleRow &animal(int row) const { return *m_shown[std::size_t(row)]; }
    QString idAt(int row) const { return animal(row).id; }
    // The row of the animal, -1 when it is not shown.
    int rowOfId(const QString &id) const;

    // The selection; after changing it, call selectionChanged().
    IdSelection &selection() { return m_selection; }
    const IdSelection &selection() const { return m_selection; }
    void selectionChanged();
    // At least one row is shown and every shown animal is selected.
    bool allShownSelected() const;
    int shownSelectedCount() const;

    // The texts of a row.
    static QString paddockLabel(const db::CattleRow &row);
    static QString tagLabel(const db::CattleRow &row);
    static QString mapLotLabel(const db::CattleRow &row);
    // Two decimals with a decimal comma, "—" without a weight.
    static QString weightText(const db::CattleRow &row);
    QString sexLabel(const db::CattleRow &row) const;
    QString cardSummary(const db::CattleRow &row) const;

private:
    QVariant display(const db::CattleRow &row, int column) const;
    void countSelected() const;

    db::RowSequence<db::CattleRow> m_live;
    // The shown rows, in order: rows of m_live, which keeps them.
    std::vector<const db::CattleRow *> m_shown;
    IdSelection m_selection;
    DomainLabels m_labels;
    Change m_lastChange = Change::None;
    mutable int m_shownSelected = -1; // -1: to be counted
};

} // namespace bovira
