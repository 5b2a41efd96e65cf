/*
 * Feeds a table of herd animals to Qt views and keeps the selected animals by id, in the order
 * they were picked. setRows() turns positions into pointers to the rows of a sequence, compares
 * them with the rows shown and announces the difference as changed contents, one move, one
 * replaced stretch or a reset. The display and role methods read the rows through those pointers,
 * so the model has to hold the sequence as long as the pointers. The selection survives a change
 * of rows; how many shown rows are selected is counted only on demand.
 */
#include "ui/cattle_list_model.h"

#include "l10n/app_localizations.h"
#include "util/rounding.h"
#include "util/text.h"

#include <algorithm>

namespace bovira {

namespace {

// Null and empty text both count as missing, so the labels and roles below treat them alike.
bool filled(const std::optional<QString> &value)
{
    return value && !value->isEmpty();
}

// The rows at `positions` in `live`. A position in the run of rows of the
// one before (the filter's positions ascend, but for its sorts) is found
// there; any other is looked up among the runs.
std::vector<const db::CattleRow *> rowsAt(const db::RowSequence<db::CattleRow> &live,
                                          const std::vector<qsizetype> &positions)
{
    using Slice = db::RowSequence<db::CattleRow>::Slice;
    const std::vector<Slice> &slices = live.slices();
    std::vector<qsizetype> ends; // of each run, counted from the start
    ends.reserve(slices.size());
    qsizetype end = 0;
    for (const Slice &slice : slices)
        ends.push_back(end += slice.count);
    std::vector<const db::CattleRow *> rows;
    rows.reserve(positions.size());
    std::size_t at = 0;
    for (const qsizetype position : positions) {
        // Runs of 3 and 4 rows give the ends 3 and 7. Position 3 is not below 3, so upper_bound
        // finds the first end above it, 7, and with it the second run. An empty run repeats the
        // end before it and is passed over. Each position must be below the total row count, or
        // `at` ends past the last run.
        if (at >= slices.size() || position >= ends[at] || position < ends[at] - slices[at].count)
            at = std::size_t(std::upper_bound(ends.begin(), ends.end(), position) - ends.begin());
        const Slice &run = slices[at];
        // The offset counts from the start of the run: position 3 in the run ending at 7 with 4
        // rows is 3 - (7 - 4) = 0, the row at `from`. The pointer leads into the chunk; no row is
        // copied.
        rows.push_back(&(*run.chunk)[std::size_t(run.from + position - (ends[at] - run.count))]);
    }
    return rows;
}

// The same animal: most often the very row, shared by both lists.
bool sameAnimal(const db::CattleRow *a, const db::CattleRow *b)
{
    return a == b || a->id == b->id;
}

} // namespace

// False for an id already selected, which keeps its place. The numbers only rise and remove()
// gives none back, so an animal removed and added again goes to the end: after A, B, C, taking A
// out and adding it gives B, C, A.
bool IdSelection::add(const QString &id)
{
    if (m_order.contains(id))
        return false;
    m_order.insert(id, m_next++);
    return true;
}

bool IdSelection::remove(const QString &id)
{
    return m_order.remove(id);
}

QStringList IdSelection::ids() const
{
    // The map does not iterate by the number given in add(), so the pairs are sorted by it to
    // restore the order of picking.
    std::vector<std::pair<qint64, QString>> ordered;
    ordered.reserve(std::size_t(m_order.size()));
    for (auto it = m_order.cbegin(); it != m_order.cend(); ++it)
        ordered.emplace_back(it.value(), it.key());
    std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList ids;
    ids.reserve(qsizetype(ordered.size()));
    for (auto &entry : ordered)
        ids.append(std::move(entry.second));
    return ids;
}

CattleListModel::CattleListModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_labels(appLocalizationsFor(QStringLiteral("pt-BR")))
{
}

void CattleListModel::setLabels(const DomainLabels &labels)
{
    m_labels = labels;
    // With no rows there is no last row to name in the signal. Without a list of roles it covers
    // all of them, which the card summary needs too, as it contains the sex label.
    if (!m_shown.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void CattleListModel::setRows(db::RowSequence<db::CattleRow> live, std::vector<qsizetype> positions)
{
    m_shownSelected = -1;
    std::vector<const db::CattleRow *> shown = rowsAt(live, positions);
    const int oldCount = int(m_shown.size());
    const int newCount = int(shown.size());
    const auto oldRow = [this](int row) { return m_shown[std::size_t(row)]; };
    const auto newRow = [&shown](int row) { return shown[std::size_t(row)]; };

    // The stretch where the two lists differ.
    const int common = std::min(oldCount, newCount);
    int prefix = 0;
    while (prefix < common && sameAnimal(oldRow(prefix), newRow(prefix)))
        ++prefix;
    int suffix = 0;
    // Bounded by what the prefix left, so no row is counted at both ends. From A A to A the prefix
    // is 1 and the suffix must stay 0; otherwise the new stretch would be -1 rows long.
    while (suffix < common - prefix && sameAnimal(oldRow(oldCount - 1 - suffix), newRow(newCount - 1 - suffix)))
        ++suffix;
    const int oldStretch = oldCount - prefix - suffix;
    const int newStretch = newCount - prefix - suffix;
    // Rows and their sequence are replaced together, since the pointers in `shown` lead into
    // `live`. Both locals are moved from, so oldRow and newRow must not be used afterwards.
    const auto take = [&] {
        m_live = std::move(live);
        m_shown = std::move(shown);
    };
    // Rows matched by id may still carry other values, so each path that keeps rows ends by
    // refreshing them all.
    const auto contentsChanged = [this] {
        if (!m_shown.empty())
            Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    };

    if (oldStretch == 0 && newStretch == 0) {
        take();
        m_lastChange = Change::Contents;
        contentsChanged();
        return;
    }

    // One animal moved to the other end of the stretch (a write makes it
    // the most recent).
    if (oldStretch == newStretch && oldStretch >= 2) {
        const int last = prefix + oldStretch - 1;
        // Up means the last row of the stretch came first and the others slid down by one: A B C D
        // to D A B C. Down is the reverse, A B C D to B C D A. Two swapped rows fit both and are
        // taken as up.
        bool up = sameAnimal(newRow(prefix), oldRow(last));
        for (int i = 0; up && i < oldStretch - 1; ++i)
            up = sameAnimal(newRow(prefix + 1 + i), oldRow(prefix + i));
        bool down = !up && sameAnimal(newRow(last), oldRow(prefix));
        for (int i = 0; down && i < oldStretch - 1; ++i)
            down = sameAnimal(newRow(prefix + i), oldRow(prefix + 1 + i));
        if (up || down) {
            // Qt wants the destination as the row to insert before, counted before the move. A B C
            // D to B C D A therefore moves row 0 to 4, one past the last row.
            if (up)
                beginMoveRows({}, last, last, {}, prefix);
            else
                beginMoveRows({}, prefix, prefix, {}, last + 1);
            take();
            endMoveRows();
            m_lastChange = Change::Move;
            contentsChanged();
            return;
        }
    }

    // Other differences replace the whole stretch: A B C D to A X C D has prefix 1 and suffix 2,
    // so row 1 is removed and a new row 1 inserted.
    if (oldStretch + newStretch <= kStretchLimit) {
        if (oldStretch > 0) {
            beginRemoveRows({}, prefix, prefix + oldStretch - 1);
            // Only the old stretch goes here, so that rowCount() is right at endRemoveRows(). The
            // rows left still point into the old sequence, which m_live holds until take().
            m_shown.erase(m_shown.begin() + prefix, m_shown.begin() + prefix + oldStretch);
            endRemoveRows();
        }
        if (newStretch > 0) {
            beginInsertRows({}, prefix, prefix + newStretch - 1);
            take();
            endInsertRows();
        } else {
            take();
        }
        m_lastChange = Change::InsertRemove;
        contentsChanged();
        return;
    }

    // Too long a stretch is not announced row by row. A reset makes views drop their current item
    // and persistent indexes, and read everything anew.
    beginResetModel();
    take();
    endResetModel();
    m_lastChange = Change::Reset;
}

int CattleListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

int CattleListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Walks the shown rows one by one; -1 when the animal is not among them.
int CattleListModel::rowOfId(const QString &id) const
{
    for (std::size_t row = 0; row < m_shown.size(); ++row) {
        if (m_shown[row]->id == id)
            return int(row);
    }
    return -1;
}

// Has to follow a change of m_selection, which sends no signal itself. The header is told as well,
// because its check mark depends on all the shown rows.
void CattleListModel::selectionChanged()
{
    m_shownSelected = -1;
    if (!m_shown.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1),
                           {Qt::CheckStateRole, SelectedRole});
    Q_EMIT headerDataChanged(Qt::Horizontal, CheckColumn, CheckColumn);
}

void CattleListModel::countSelected() const
{
    // -1 stands for not counted yet. Selected animals outside the shown rows do not count: with 5
    // selected and 3 of them shown, the result is 3.
    if (m_shownSelected >= 0)
        return;
    int count = 0;
    if (!m_selection.isEmpty()) {
        for (const db::CattleRow *row : m_shown)
            count += m_selection.contains(row->id) ? 1 : 0;
    }
    m_shownSelected = count;
}

bool CattleListModel::allShownSelected() const
{
    countSelected();
    // An empty list is not "all selected", though 0 would equal 0.
    return !m_shown.empty() && m_shownSelected == int(m_shown.size());
}

int CattleListModel::shownSelectedCount() const
{
    countSelected();
    return m_shownSelected;
}

QString CattleListModel::paddockLabel(const db::CattleRow &row)
{
    // A module without a paddock gives the dash too; the module name appears only in front of a
    // paddock.
    if (!filled(row.paddockName))
        return kDash;
    if (filled(row.moduleName))
        return *row.moduleName + QStringLiteral(" / ") + *row.paddockName;
    return *row.paddockName;
}

QString CattleListModel::tagLabel(const db::CattleRow &row)
{
    QStringList tags;
    for (const QString *tag : {&row.visualTagLeft, &row.visualTagRight}) {
        if (!tag->isEmpty())
            tags << *tag;
    }
    return tags.isEmpty() ? kDash : tags.join(QStringLiteral(" · "));
}

QString CattleListModel::mapLotLabel(const db::CattleRow &row)
{
    if (!filled(row.mapLotId))
        return QStringLiteral("Padrão");
    return leftCodeUnits(*row.mapLotId, 8);
}

QString CattleListModel::weightText(const db::CattleRow &row)
{
    if (!row.currentWeightKg)
        return kDash;
    return toFixedHalfAway(*row.currentWeightKg, 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString CattleListModel::sexLabel(const db::CattleRow &row) const
{
    return m_labels.sex(row.sex.isEmpty() ? std::nullopt : std::optional<QString>(row.sex));
}

// Tags and paddock are left out when missing, while sex, weight and lot keep their place. An
// animal with none but a sex reads as the sex label, a dash and "Lote padrão".
QString CattleListModel::cardSummary(const db::CattleRow &row) const
{
    QStringList parts;
    if (const QString tags = tagLabel(row); tags != kDash)
        parts << tags;
    parts << sexLabel(row);
    parts << (row.currentWeightKg ? toFixedHalfAway(*row.currentWeightKg, 0) + QStringLiteral(" kg") : kDash);
    if (const QString paddock = paddockLabel(row); paddock != kDash)
        parts << paddock;
    const QString lot = mapLotLabel(row);
    parts << (filled(row.mapLotId) ? QStringLiteral("Lote ") + lot : QStringLiteral("Lote padrão"));
    return parts.join(QStringLiteral(" · "));
}

QVariant CattleListModel::display(const db::CattleRow &row, int column) const
{
    switch (column) {
    case UidColumn:
        return row.uid;
    case NameColumn:
        return row.name.isEmpty() ? kDash : row.name;
    case ElectronicTagColumn:
        return row.electronicTag.isEmpty() ? kDash : row.electronicTag;
    case VisualTagColumn:
        return tagLabel(row);
    case BrandingColumn:
        return row.branding.isEmpty() ? kDash : row.branding;
    case SexColumn:
        return sexLabel(row);
    case WeightColumn:
        return weightText(row);
    case PaddockColumn:
        return paddockLabel(row);
    case LotColumn:
        return mapLotLabel(row);
    case ParentsColumn:
        return QStringLiteral("— / —");
    default:
        return {};
    }
}

QVariant CattleListModel::data(const QModelIndex &index, int role) const
{
    // Rejects a row past the end before animal() is asked for it.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const db::CattleRow &row = animal(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return display(row, index.column());
    case Qt::ToolTipRole:
        if (index.column() == NameColumn || index.column() == PaddockColumn || index.column() == VisualTagColumn
            || index.column() == ElectronicTagColumn)
            return display(row, index.column());
        return {};
    case Qt::CheckStateRole:
        // Views draw a check box in each cell that answers this role, so the other columns must
        // return nothing.
        if (index.column() != CheckColumn)
            return {};
        return m_selection.contains(row.id) ? Qt::Checked : Qt::Unchecked;
    case IdRole:
        return row.id;
    case SelectedRole:
        return m_selection.contains(row.id);
    case DirtyRole:
        return row.dirty;
    case UidRole:
        return row.uid;
    case NameRole:
        return row.name;
    case SummaryRole:
        return cardSummary(row);
    case DefaultLotRole:
        return !filled(row.mapLotId);
    case ModuleNameRole:
        // Follows paddockLabel(): no module without a paddock. Missing names come back as empty
        // text here, not as the dash.
        return filled(row.paddockName) && filled(row.moduleName) ? *row.moduleName : QString();
    case PaddockNameRole:
        return filled(row.paddockName) ? *row.paddockName : QString();
    default:
        return {};
    }
}

QVariant CattleListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    // A partly selected list reads as unchecked; there is no third state.
    if (role == Qt::CheckStateRole && section == CheckColumn)
        return allShownSelected() ? Qt::Checked : Qt::Unchecked;
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case UidColumn:
        return QStringLiteral("UID");
    case NameColumn:
        return QStringLiteral("Nome");
    case ElectronicTagColumn:
        return QStringLiteral("Brinco E.");
    case VisualTagColumn:
        return QStringLiteral("Brinco V.");
    case BrandingColumn:
        return QStringLiteral("Marca");
    case SexColumn:
        return QStringLiteral("Sexo");
    case WeightColumn:
        return QStringLiteral("Peso (kg)");
    case PaddockColumn:
        return QStringLiteral("Piquete");
    case LotColumn:
        return QStringLiteral("Lote");
    case ParentsColumn:
        return QStringLiteral("Pai / Mãe");
    default:
        return {};
    }
}

Qt::ItemFlags CattleListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Without ItemIsUserCheckable the standard delegate does not toggle the check box on a click;
    // the mark only mirrors m_selection.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace bovira
