#include "ui/chute_records_model.h"
#include "util/text.h"

#include "config/bovira_theme.h"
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

// Where a value is looked for: the record itself or its animal map.
enum class From { Record, Animal };

// The first value, in the order given, that exists and is not null; an empty
// text counts as present.
const Json *firstPresent(const Json &record, const std::optional<Json> &animal,
                         std::initializer_list<std::pair<From, const char *>> places)
{
    for (const auto &[from, key] : places) {
        const Json *source = from == From::Record ? &record : (animal ? &*animal : nullptr);
        if (!source)
            continue;
        const Json &value = jsonMember(*source, key);
        if (!value.is_null())
            return &value;
    }
    return nullptr;
}

// "—" when missing, and also when empty (and when "—", with `dashToo`).
QString orDash(const Json *value, bool dashToo)
{
    if (!value)
        return kDash;
    const QString text = jsonValueText(*value);
    if (text.isEmpty() || (dashToo && text == kDash))
        return kDash;
    return text;
}

QString vaccinesLabel(const Json &record)
{
    const Json &list = jsonMember(record, "vaccines");
    if (!list.is_array() || list.empty())
        return kDash;
    QStringList items;
    for (const Json &item : list) {
        if (item.is_object()) {
            const Json &name = jsonMember(item, "name");
            QString text = name.is_null() ? QString() : jsonValueText(name);
            const Json &dosage = jsonMember(item, "dosage");
            const QString dosageText = dosage.is_null() ? QString() : jsonValueText(dosage);
            if (!dosageText.isEmpty())
                text += QStringLiteral(" · ") + dosageText;
            items << text;
        } else {
            items << jsonValueText(item);
        }
    }
    return items.join(QStringLiteral(", "));
}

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
    if (m_localizations == &localizations)
        return;
    m_localizations = &localizations;
    if (!m_records.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void ChuteRecordsModel::setSeparation(const brete::SessionSepState &state)
{
    if (state.separations == m_separation.separations && state.assignments == m_separation.assignments)
        return;
    m_separation = state;
    if (!m_records.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

int ChuteRecordsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_records.size());
}

int ChuteRecordsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(ColumnCount);
}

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
    const Json &cattle = jsonMember(record, "cattle");
    if (cattle.is_object())
        return cattle;
    return std::nullopt;
}

QString ChuteRecordsModel::animalIdOf(const Json &record)
{
    const Json &cattle = jsonMember(record, "cattle");
    if (cattle.is_object()) {
        const Json &id = jsonMember(cattle, "id");
        if (!id.is_null())
            return jsonValueText(id);
    }
    const Json &cattleId = jsonMember(record, "cattle_id");
    return cattleId.is_null() ? QString() : jsonValueText(cattleId);
}

QColor ChuteRecordsModel::groupColor(const brete::SepGroup &group)
{
    static const QRegularExpression sixHex(QStringLiteral("^#[0-9a-fA-F]{6}$"));
    if (sixHex.match(group.color).hasMatch())
        return QColor(group.color);
    return QColor(brete::sepPaletteColor(group.n));
}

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

QString ChuteRecordsModel::sessionLabel(const Json &record, QStringView key, const DomainLabels &labels)
{
    const std::optional<Json> animal = cattleOf(record);
    const auto first = [&](std::initializer_list<std::pair<From, const char *>> places) {
        return firstPresent(record, animal, places);
    };
    if (key == u"uid") {
        const Json *value = first({{From::Record, "uid"}, {From::Animal, "uid"}, {From::Record, "cattle_uid"}});
        return value ? jsonValueText(*value) : kDash;
    }
    if (key == u"name")
        return orDash(first({{From::Record, "name"}, {From::Animal, "name"}}), true);
    if (key == u"tag")
        return orDash(first({{From::Record, "visual_tag"},
                             {From::Record, "visual_tag_right"},
                             {From::Animal, "visual_tag_right"},
                             {From::Animal, "visual_tag_left"}}),
                      false);
    if (key == u"rfid")
        return orDash(first({{From::Record, "rfid"}, {From::Record, "electronic_tag"}, {From::Animal, "electronic_tag"}}),
                      true);
    if (key == u"branding")
        return orDash(first({{From::Record, "branding"}, {From::Animal, "branding"}}), true);
    if (key == u"weight") {
        const Json *value = first({{From::Record, "weight_kg"}, {From::Record, "weight"},
                                   {From::Animal, "current_weight_kg"}});
        if (!value)
            return kDash;
        const QString text = jsonValueText(*value);
        if (const std::optional<double> kg = brete::readPointDecimal(text))
            return toFixedHalfAway(*kg, 2);
        return text;
    }
    if (key == u"sex") {
        QString code = orDash(first({{From::Record, "sex"}, {From::Animal, "sex"}}), false);
        if (code == kDash)
            return kDash;
        if (code == QStringLiteral("Macho"))
            code = QStringLiteral("M");
        else if (code == QStringLiteral("Fêmea"))
            code = QStringLiteral("F");
        return labels.sex(code);
    }
    if (key == u"category") {
        const QString code = orDash(first({{From::Record, "category"}, {From::Animal, "category"}}), false);
        return code == kDash ? kDash : labels.category(code);
    }
    if (key == u"breed") {
        const QString code = orDash(first({{From::Record, "breed"}, {From::Animal, "breed"}}), false);
        return code == kDash ? kDash : labels.breed(code);
    }
    if (key == u"pregnancy") {
        const QString code = orDash(first({{From::Record, "pregnancy_label"},
                                           {From::Record, "pregnancy_status"},
                                           {From::Animal, "pregnancy_status"}}),
                                    true);
        return code == kDash ? kDash : labels.pregnancy(code);
    }
    if (key == u"vaccines")
        return vaccinesLabel(record);
    if (key == u"time") {
        const Json &value = jsonMember(record, "recorded_at");
        const QString text = value.is_null() ? QString() : jsonValueText(value);
        if (text.isEmpty())
            return kDash;
        if (const std::optional<QDateTime> at = parseIso8601(text))
            return at->toLocalTime().toString(QStringLiteral("dd/MM HH:mm"));
        return text;
    }
    return kDash;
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
        static const char *const keys[ColumnCount] = {nullptr,    nullptr, "uid",      "name",   "tag",
                                                      "rfid",     "branding", "weight", "sex",  "category",
                                                      "breed",    "pregnancy", "vaccines", "time"};
        if (column == SepColumn) {
            const std::optional<brete::SepGroup> group = groupOf(record);
            return group ? QString::number(group->n) : kDash;
        }
        if (column == SequenceColumn) {
            const Json &sequence = jsonMember(record, "sequence");
            return sequence.is_null() ? QString::number(index.row() + 1) : jsonValueText(sequence);
        }
        const DomainLabels labels(*m_localizations);
        return sessionLabel(record, QString::fromLatin1(keys[column]), labels);
    }
    case Qt::ForegroundRole:
        if (column == UidColumn)
            return BoviraTheme::kPrimary;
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
        if (const std::optional<brete::SepGroup> group = groupOf(record)) {
            QColor tint = groupColor(*group);
            tint.setAlphaF(float(kRowTint));
            return tint;
        }
        return {};
    case AnimalIdRole:
        return animalIdOf(record);
    case GroupNumberRole:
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
