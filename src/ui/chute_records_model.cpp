/*
 * Turns the session's JSON records into table cells, one row per record. Display texts come from
 * the record, with herd codes put into words by the current catalogue, while group number, colour
 * and tint come from looking up the record's animal id in the separation state. No cell value is
 * cached, so a new catalogue or separation state needs only a dataChanged over the whole table,
 * whereas new records reset the model. The catalogue is held by pointer and must outlive the model
 * or be replaced first.
 */
#include "ui/chute_records_model.h"
#include "util/text.h"

#include "config/bovira_theme.h"
#include "data/brete/chute_records.h"
#include "data/brete/separation_edits.h"
#include "data/brete/separation_values.h"
#include "l10n/app_localizations.h"
#include "l10n/domain_labels.h"
#include "util/iso_datetime.h"
#include "util/rounding.h"

#include <QFont>
#include <QRegularExpression>

#include <initializer_list>
#include <utility>

namespace bovira {

namespace {

using brete::jsonMember;
using brete::jsonValueText;

// A grouped row is tinted with its group's colour at this opacity.
constexpr double kRowTint = 0.08;

} // namespace

ChuteRecordsModel::ChuteRecordsModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_localizations(&appLocalizationsFor(QStringLiteral("pt-BR")))
{
}

void ChuteRecordsModel::setRecords(QList<Json> records)
{
    beginResetModel();
    m_records = std::move(records);
    endResetModel();
}

void ChuteRecordsModel::setLocalizations(const AppLocalizations &localizations)
{
    // Catalogues are told apart by address, not by content.
    if (m_localizations == &localizations)
        return;
    m_localizations = &localizations;
    // With no records the last row would be -1, and there is no cell to announce.
    if (!m_records.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void ChuteRecordsModel::setSeparation(const brete::SessionSepState &state)
{
    // Only groups and assignments count here: a state that differs in nothing else is not taken
    // over, and the view is not told.
    if (state.separations == m_separation.separations && state.assignments == m_separation.assignments)
        return;
    m_separation = state;
    if (!m_records.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

int ChuteRecordsModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat, so a valid parent, which would be a cell, has no rows beneath it.
    return parent.isValid() ? 0 : int(m_records.size());
}

int ChuteRecordsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(ColumnCount);
}

// The titles stand in the order of Column, since headerData() picks them by section number; a
// change to one needs the same change in the other.
QStringList ChuteRecordsModel::columnTitles()
{
    return {QStringLiteral("Sep"),       QStringLiteral("#"),         QStringLiteral("UID"),
            QStringLiteral("Nome"),      QStringLiteral("Brinco"),    QStringLiteral("RFID"),
            QStringLiteral("Marca"),     QStringLiteral("Peso (kg)"), QStringLiteral("Sexo"),
            QStringLiteral("Categoria"), QStringLiteral("Raça"),      QStringLiteral("Prenhez"),
            QStringLiteral("Vacinas"),   QStringLiteral("Horário")};
}

QVariant ChuteRecordsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return columnTitles().at(section);
    return {};
}

std::optional<Json> ChuteRecordsModel::cattleOf(const Json &record)
{
    return brete::recordCattle(record);
}

QString ChuteRecordsModel::animalIdOf(const Json &record)
{
    return brete::recordAnimalId(record);
}

// The pattern is stricter than QColor, which also takes names and short forms: "#1A2b3C" is used
// as it stands, while "red" or "#abc" gives way to the palette colour.
QColor ChuteRecordsModel::groupColor(const brete::SepGroup &group)
{
    static const QRegularExpression sixHex(QStringLiteral("^#[0-9a-fA-F]{6}$"));
    if (sixHex.match(group.color).hasMatch())
        return QColor(group.color);
    return QColor(brete::sepPaletteColor(group.n));
}

// Goes from the record to its animal id, from the id to a group number, and from the number to the
// group. An assignment to number 3 when only groups 1 and 2 exist gives none, just like a missing
// id or assignment.
std::optional<brete::SepGroup> ChuteRecordsModel::groupOf(const Json &record) const
{
    const QString id = animalIdOf(record);
    if (id.isEmpty())
        return std::nullopt;
    const auto assigned = m_separation.assignments.constFind(id);
    if (assigned == m_separation.assignments.cend())
        return std::nullopt;
    for (const brete::SepGroup &group : m_separation.separations) {
        if (group.n == assigned.value())
            return group;
    }
    return std::nullopt;
}

// A dash counts as no uid, as it is the text that stands for a missing value.
bool ChuteRecordsModel::hasUid(const Json &record)
{
    const QString uid = brete::recordText(record, u"uid");
    return !uid.isEmpty() && uid != kDash;
}

QString ChuteRecordsModel::sessionLabel(const Json &record, QStringView key, const DomainLabels &labels)
{
    const QString text = brete::recordText(record, key);
    // A missing value leaves before the label lookups, so the dash is never treated as a herd
    // code.
    if (text == kDash)
        return kDash;
    if (key == u"sex")
        return labels.sex(text);
    if (key == u"category")
        return labels.category(text);
    if (key == u"breed")
        return labels.breed(text);
    if (key == u"pregnancy")
        return labels.pregnancy(text);
    return text;
}

QVariant ChuteRecordsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_records.size())
        return {};
    const Json &record = m_records.at(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        // Indexed by column, so the order must match Column. The first two entries are null
        // because those columns return before the table is read.
        static const char *const keys[ColumnCount] = {nullptr,    nullptr, "uid",      "name",   "tag",
                                                      "rfid",     "branding", "weight", "sex",  "category",
                                                      "breed",    "pregnancy", "vaccines", "time"};
        if (column == SepColumn) {
            const std::optional<brete::SepGroup> group = groupOf(record);
            return group ? QString::number(group->n) : kDash;
        }
        if (column == SequenceColumn) {
            const Json &sequence = jsonMember(record, "sequence");
            // Without a sequence of its own a record is numbered by its place in the list, so row
            // 0 shows 1.
            return sequence.is_null() ? QString::number(index.row() + 1) : jsonValueText(sequence);
        }
        if (column == UidColumn && !hasUid(record)) {
            // An animal the server has not named yet (a new one, its record
            // answered by id alone): its tag until a listing or a sync
            // brings the uid.
            const QString tag = brete::recordText(record, u"tag");
            // The tag comes first, then the RFID, and with neither the cell shows a dash. For tag
            // "123" the cell shows 123 and the tooltip explains that the uid is still to come; a
            // lone dash gets no such explanation.
            const QString shown = tag != kDash ? tag : brete::recordText(record, u"rfid");
            if (role == Qt::ToolTipRole && shown != kDash)
                return QStringLiteral("Brinco %1: o UID vem do servidor na próxima sincronização.").arg(shown);
            return shown;
        }
        // Made for each call from the current catalogue, so a language change leaves no old labels
        // behind.
        const DomainLabels labels(*m_localizations);
        return sessionLabel(record, QString::fromLatin1(keys[column]), labels);
    }
    case Qt::ForegroundRole:
        if (column == UidColumn)
            return hasUid(record) ? QVariant(BoviraTheme::kPrimary) : QVariant(BoviraTheme::color(ThemeColor::Muted));
        if (column == SepColumn && !groupOf(record))
            return BoviraTheme::color(ThemeColor::Muted);
        return {};
    case Qt::FontRole:
        if (column == UidColumn || column == WeightColumn) {
            QFont font;
            font.setWeight(column == UidColumn ? QFont::DemiBold : QFont::Bold);
            return font;
        }
        return {};
    case Qt::TextAlignmentRole:
        if (column == SepColumn || column == SequenceColumn)
            return int(Qt::AlignCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        // The group's colour is made nearly transparent so that the row's text stays readable. The
        // delegate asks for this same role when it paints the badge cell.
        if (const std::optional<brete::SepGroup> group = groupOf(record)) {
            QColor tint = groupColor(*group);
            tint.setAlphaF(float(kRowTint));
            return tint;
        }
        return {};
    case AnimalIdRole:
        return animalIdOf(record);
    case GroupNumberRole:
        // The invalid value for an ungrouped animal is what sends the delegate back to the
        // standard painting.
        if (const std::optional<brete::SepGroup> group = groupOf(record))
            return group->n;
        return {};
    case GroupColorRole:
        if (const std::optional<brete::SepGroup> group = groupOf(record))
            return groupColor(*group);
        return {};
    default:
        return {};
    }
}

} // namespace bovira
