#pragma once

#include "data/finance/pricing.h"

#include <QAbstractTableModel>
#include <QList>
#include <QTableView>

namespace bovira {

// What every line of a purchase or sale is priced with.
struct TxLinePricingInputs
{
    QString unit = finance::unit::kHead;
    std::optional<double> unitPrice;
    double yieldPercent = 50.0;

    bool operator==(const TxLinePricingInputs &) const = default;
};

// The animal lines of a purchase or sale, each priced with the page's
// pricing inputs: a tick, the animal, its weight and its custom amount. The
// weight and the custom amount are typed as text and read with parseMoney
// ("412,5" and "412.5" alike); the text typed stays as typed, and a value
// loaded is shown with the decimal comma.
class FinanceTxLinesModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { CheckColumn = 0, AnimalColumn, WeightColumn, CustomColumn, ColumnCount };
    enum Role {
        // The animal column's second line: the calculated and the effective amount.
        SubtitleRole = Qt::UserRole + 1,
    };

    using QAbstractTableModel::QAbstractTableModel;

private:
    struct Line
    {
        finance::TxLineInput input;
        QString weightText;
        QString customText;
        finance::LinePricing pricing;
    };

public:
    // Lines made ready for the model a part at a time (the lines of a large
    // herd over several turns of the event loop), then put in whole, at
    // once, by setLines.
    class Prepared
    {
    public:
        void reserve(qsizetype lines) { m_lines.reserve(lines); }
        // A line whose texts start from its values, priced as the model was
        // when it prepared the lines.
        void add(finance::TxLineInput input);
        qsizetype size() const { return m_lines.size(); }

    private:
        friend class FinanceTxLinesModel;
        explicit Prepared(TxLinePricingInputs inputs) : m_inputs(std::move(inputs)) {}
        TxLinePricingInputs m_inputs;
        QList<Line> m_lines;
    };
    Prepared prepare() const { return Prepared(m_inputs); }
    // These lines, all made ready at once.
    Prepared prepare(const QList<finance::TxLineInput> &lines) const;

    // Replaces the lines; the texts start from their values.
    void setLines(const QList<finance::TxLineInput> &lines);
    // Replaces the lines with lines prepared before (priced again when the
    // pricing changed since).
    void setLines(Prepared lines);
    QList<finance::TxLineInput> lines() const;
    const finance::TxLineInput &line(int row) const { return m_lines.at(row).input; }
    const finance::LinePricing &pricing(int row) const { return m_lines.at(row).pricing; }

    // Prices every line again with new inputs.
    void setPricing(const TxLinePricingInputs &inputs);
    // Removes the custom amount of every line, ticked or not.
    void clearCustomAmounts();
    // Ticks or unticks every line.
    void setAllSelected(bool selected);
    // How many lines are ticked.
    int selectedCount() const;
    // The effective amounts of the ticked lines added up, in cents.
    double selectedTotal() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The tick (CheckStateRole on the tick column), or the text of the
    // weight or the custom amount (EditRole).
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

Q_SIGNALS:
    // The user changed a line's tick, weight or custom amount.
    void lineEdited(int row);

private:
    static void price(Line &line, const TxLinePricingInputs &inputs);
    void price(Line &line) const { price(line, m_inputs); }
    void announceRows(int column);

    QList<Line> m_lines;
    TxLinePricingInputs m_inputs;
};

// The lines as a table: the tick, the animal with its amounts, and the
// weight and custom amount, each edited in place when clicked. The table is
// as high as its rows: the page around it scrolls, never the list itself.
class FinanceTxLinesView : public QTableView
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 58;
    static constexpr int kHeaderHeight = 34;
    static constexpr int kCheckWidth = 48;
    static constexpr int kNumberWidth = 132;

    explicit FinanceTxLinesView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    // The list never scrolls itself: the page around it brings the line
    // into view (a line reached by the keyboard, an editor opened).
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    // The rectangle of a line's field (weight or custom amount), in the
    // viewport's coordinates.
    QRect fieldRect(int row, int column) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    // The list never scrolls: the wheel goes on to the page around it.
    void wheelEvent(QWheelEvent *event) override;

private:
    void fitHeight();
    void layoutColumns();
};

} // namespace bovira
