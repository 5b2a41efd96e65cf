/*
 * Carries a medication entry from JSON to a draft, from a draft to the fields a save uses, and
 * works out and words its dose and cost. Numbers enter through parseFlexibleDouble or
 * parseTypedDecimal, which both turn a comma into a point before the same decimal reader.
 * computeDose comes before computeCost, since a cost per volume needs the dose. Each calculation
 * treats a missing number as 0 and gives none instead of a zero, negative or infinite input's
 * result. The only lasting data are two constant tables, built on first use.
 */
#include "data/brete/medication_dosing.h"

#include "data/brete/separation_values.h"
#include "util/money.h"
#include "util/rounding.h"

#include <cmath>

namespace bovira::brete {

namespace {

// False for none, zero, negatives and not-a-number alike, since a comparison with not-a-number is
// false.
bool positive(std::optional<double> value)
{
    return value && *value > 0;
}

std::optional<double> finiteOrNone(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

const QList<MedicationKind> &medicationKinds()
{
    // "other" has to stay the last entry: medicationKindColor falls back to whatever stands at the
    // end.
    static const QList<MedicationKind> kinds{
        {QStringLiteral("vaccine"), QStringLiteral("Vacinas"), 0xFF3D9A5C},
        {QStringLiteral("antibiotic"), QStringLiteral("Antibióticos"), 0xFFE05C5C},
        {QStringLiteral("hormone"), QStringLiteral("Hormônios"), 0xFF9B59B6},
        {QStringLiteral("vitamin"), QStringLiteral("Vitaminas"), 0xFFE67E22},
        {QStringLiteral("serum"), QStringLiteral("Soros"), 0xFF1ABC9C},
        {QStringLiteral("anti_inflammatory"), QStringLiteral("Anti-inflamatórios"), 0xFFC9A227},
        {QStringLiteral("healing"), QStringLiteral("Cicatrizantes"), 0xFFE84393},
        {QStringLiteral("pour_on"), QStringLiteral("Pour-on"), 0xFF16A085},
        {QStringLiteral("intramammary"), QStringLiteral("Intramamários"), 0xFF3498DB},
        {QStringLiteral("oral"), QStringLiteral("Orais"), 0xFFB07D62},
        {QStringLiteral("other"), QStringLiteral("Outros"), 0xFF8B9CB3},
    };
    return kinds;
}

quint32 medicationKindColor(const QString &code)
{
    const QList<MedicationKind> &kinds = medicationKinds();
    for (const MedicationKind &kind : kinds) {
        if (kind.code == code)
            return kind.color;
    }
    return kinds.last().color;
}

const QStringList &standardVolumeUnits()
{
    static const QStringList units{QStringLiteral("ml"), QStringLiteral("cc"), QStringLiteral("L"),
                                   QStringLiteral("UI")};
    return units;
}

MedicationDraft MedicationDraft::fromMap(const Json &entry)
{
    // The draft's own initial values serve as the fallbacks below, so the default texts are kept
    // in one place, the struct.
    MedicationDraft draft;
    const Json &id = jsonMember(entry, "id");
    if (!id.is_null())
        draft.id = jsonValueText(id);
    draft.name = textOr(entry, "name", draft.name);
    draft.kind = textOr(entry, "kind", draft.kind);
    draft.doseBasis = textOr(entry, "dose_basis", draft.doseBasis);
    // A missing amount becomes 0, which computeDose and formulaLabel take as no dose; the weight
    // and the cost stay unset instead.
    draft.doseAmount = parseFlexibleDouble(jsonMember(entry, "dose_amount")).value_or(0.0);
    draft.volumeUnit = textOr(entry, "volume_unit", draft.volumeUnit);
    draft.weightPerDoseKg = parseFlexibleDouble(jsonMember(entry, "weight_per_dose_kg"));
    draft.costBasis = textOr(entry, "cost_basis", draft.costBasis);
    draft.costAmount = parseFlexibleDouble(jsonMember(entry, "cost_amount"));
    return draft;
}

MedicationFields MedicationFields::fromDraft(const MedicationDraft &draft, const QString &farmId, const QString &newId)
{
    // An empty id counts as none, so that the fields never carry it; `newId` must therefore not be
    // empty.
    const bool created = !draft.id || draft.id->isEmpty();
    return MedicationFields{.id = created ? newId : *draft.id,
                            .farmId = farmId,
                            .name = draft.name,
                            .kind = draft.kind,
                            .doseBasis = draft.doseBasis,
                            .doseAmount = draft.doseAmount,
                            .volumeUnit = draft.volumeUnit,
                            .weightPerDoseKg = draft.weightPerDoseKg,
                            .costBasis = draft.costBasis,
                            .costAmount = draft.costAmount,
                            .isNew = created};
}

std::optional<double> parseFlexibleDouble(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number())
        return finiteOrNone(value.get<double>());
    // The type test has to come first, because get_ref throws on a value that is not a string.
    if (value.is_string() && value.get_ref<const std::string &>().empty())
        return std::nullopt;
    QString text = jsonValueText(value);
    // Every comma becomes a point, with no thousands separator: "2,5" reads as 2.5 and "1,234" as
    // 1.234.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return readPointDecimal(text);
}

std::optional<double> computeDose(std::optional<double> doseAmount, const QString &doseBasis,
                                  std::optional<double> animalKg, std::optional<double> weightPerDoseKg)
{
    const double amount = doseAmount.value_or(0.0);
    // Written as a negation so that not-a-number is turned away too, which `amount <= 0` would let
    // through.
    if (!(amount > 0))
        return std::nullopt;
    double dose = amount;
    // Any basis other than per weight gives the amount unscaled. Per weight, 2 ml per 50 kg for a
    // 315 kg animal is 2 * (315 / 50) = 12.6.
    if (doseBasis == dose_basis::kPerWeight) {
        if (!positive(animalKg) || !positive(weightPerDoseKg))
            return std::nullopt;
        dose = amount * (*animalKg / *weightPerDoseKg);
    }
    return finiteOrNone(round4(dose));
}

std::optional<double> computeCost(std::optional<double> costAmount, const QString &costBasis,
                                  std::optional<double> dose)
{
    const double amount = costAmount.value_or(0.0);
    if (!(amount > 0))
        return std::nullopt;
    double cost = amount;
    // Only a cost per volume looks at the dose: 12.6 ml at 0.35 comes to 4.41. Any other basis
    // gives the amount itself, even when there is no dose.
    if (costBasis == cost_basis::kPerVolume) {
        if (!positive(dose))
            return std::nullopt;
        cost = *dose * amount;
    }
    return finiteOrNone(roundToCents(cost));
}

QString formulaLabel(std::optional<double> doseAmount, const QString &doseBasis,
                     const std::optional<QString> &volumeUnit, std::optional<double> weightPerDoseKg)
{
    const double amount = doseAmount.value_or(0.0);
    if (!(amount > 0))
        return {};
    const QString head = formatDoseAmount(amount) + QLatin1Char(' ') + normalizeVolumeUnit(volumeUnit);
    if (doseBasis != dose_basis::kPerWeight)
        return head + QStringLiteral("/cab");
    const double kg = weightPerDoseKg.value_or(0.0);
    // No label at all rather than the head alone, which would read as a rule without its weight.
    if (!(kg > 0))
        return {};
    return head + QStringLiteral(" / ") + formatDoseAmount(kg) + QStringLiteral(" kg");
}

namespace {

// Fixed decimals, halves away from zero, without trailing zeros.
QString trimmedFixed(double value, int decimals)
{
    // `decimals` must be at least 1: the loop below relies on the point to stop it, and without
    // one "100" would shrink to "1".
    QString text = toFixedHalfAway(value, decimals);
    if (!std::isfinite(value))
        return text;
    // "2.50" -> "2.5", "3.00" -> "3".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // A small negative, such as -0.001 at two decimals, can be trimmed down to a signed zero.
    if (text == QLatin1String("-0"))
        return QStringLiteral("0");
    return text;
}

} // namespace

QString formatDoseAmount(double value)
{
    return trimmedFixed(value, 2);
}

QString formatDoseInput(double value)
{
    return trimmedFixed(value, 4);
}

std::optional<double> parseTypedDecimal(const QString &text)
{
    QString point = text;
    point.replace(QLatin1Char(','), QLatin1Char('.'));
    return readPointDecimal(point);
}

QString formatDoseLabel(const std::optional<QString> &volumeUnit, double dose)
{
    return formatDoseAmount(dose) + QLatin1Char(' ') + normalizeVolumeUnit(volumeUnit);
}

QString normalizeVolumeUnit(const std::optional<QString> &unit)
{
    // Only blanks at the ends go; the case is kept, so "ML" and "ml" remain different units.
    const QString trimmed = unit.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? QStringLiteral("ml") : trimmed;
}

QStringList mergeVolumeUnits(const QStringList &units)
{
    QStringList merged;
    const auto add = [&merged](const QString &unit) {
        const QString normalized = normalizeVolumeUnit(unit);
        // Compared after normalising, so a blank unit turns into "ml" and adds nothing: " cc ", ""
        // and "dose" give ml, cc, L, UI, dose.
        if (!merged.contains(normalized))
            merged.append(normalized);
    };
    for (const QString &unit : standardVolumeUnits())
        add(unit);
    for (const QString &unit : units)
        add(unit);
    return merged;
}

} // namespace bovira::brete
