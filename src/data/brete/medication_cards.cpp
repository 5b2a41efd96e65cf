/*
 * Prepares the medication panel's content from catalogue entries held as JSON. Each card reads its
 * fields with defaults, works out the dose for the weight given and derives the cost from that
 * dose; grouping uses the same kindOf() as the cards, so a card's kind matches its heading.
 */
#include "data/brete/medication_cards.h"

#include "data/brete/medication_dosing.h"
#include "data/brete/separation_values.h"
#include "util/rounding.h"

#include <QLocale>

namespace bovira::brete {

namespace {

// The text under `key`; none when absent, null or empty.
std::optional<QString> textOf(const Json &entry, std::string_view key)
{
    const Json &value = jsonMember(entry, key);
    if (value.is_null())
        return std::nullopt;
    const QString text = jsonValueText(value);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString kindOf(const Json &entry)
{
    return textOf(entry, "kind").value_or(QStringLiteral("other"));
}

} // namespace

MedicationCardInfo medicationCardInfo(const Json &entry, std::optional<double> weightKg)
{
    MedicationCardInfo card;
    card.id = textOf(entry, "id").value_or(QString());
    card.name = textOf(entry, "name").value_or(card.id);
    card.kind = kindOf(entry);
    card.kindColor = medicationKindColor(card.kind);

    const std::optional<double> amount = parseFlexibleDouble(jsonMember(entry, "dose_amount"));
    const QString basis = textOf(entry, "dose_basis").value_or(QString(dose_basis::kPerHead));
    const std::optional<double> perKg = parseFlexibleDouble(jsonMember(entry, "weight_per_dose_kg"));
    const QString unit = textOf(entry, "volume_unit").value_or(QStringLiteral("ml"));
    const std::optional<double> dose = computeDose(amount, basis, weightKg, perKg);
    card.formula = formulaLabel(amount, basis, unit, perKg);
    // Without a dose the rule itself is the main text, so the second line is cleared below; it is
    // cleared too when the dose reads exactly like the rule.
    card.mainText = dose ? formatDoseLabel(unit, *dose) : card.formula;
    if (!dose || card.formula == card.mainText)
        card.formula.clear();

    const std::optional<double> costAmount = parseFlexibleDouble(jsonMember(entry, "cost_amount"));
    const QString costBasis = textOf(entry, "cost_basis").value_or(QString(cost_basis::kPerApplication));
    // The cost uses the computed dose, not its label; when no cost results the text stays empty.
    if (const std::optional<double> cost = computeCost(costAmount, costBasis, dose))
        card.cost = formatBrl(*cost);
    return card;
}

QList<MedicationGroup> groupMedications(const QList<Json> &entries)
{
    QList<MedicationGroup> groups;
    // Starting from every known kind fixes the table order whatever order the entries come in;
    // kinds left without entries are removed at the end.
    for (const MedicationKind &kind : medicationKinds())
        groups.append(MedicationGroup{kind.code, kind.label.toUpper(), {}});
    for (const Json &entry : entries) {
        const QString kind = kindOf(entry);
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&kind](const MedicationGroup &candidate) { return candidate.code == kind; });
        if (group == groups.end()) {
            groups.append(MedicationGroup{kind, kind.toUpper(), {}});
            // Appending may move the list's storage, so the iterator is taken again instead of
            // reusing the old one.
            group = groups.end() - 1;
        }
        group->entries.append(entry);
    }
    groups.removeIf([](const MedicationGroup &group) { return group.entries.isEmpty(); });
    return groups;
}

QString formatBrl(double amount)
{
    // Rounding comes first, so the locale formats an amount already at two decimals.
    return QLocale(QLocale::Portuguese, QLocale::Brazil)
        .toCurrencyString(roundHalfAway(amount, 2), QStringLiteral("R$"), 2);
}

} // namespace bovira::brete
