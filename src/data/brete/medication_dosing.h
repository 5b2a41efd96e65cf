#pragma once

#include "util/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The farm's medication catalogue entries and how a dose and its cost are
// worked out and written. Nothing here keeps state or fails.
namespace bovira::brete {

// The kind codes in the order the edit dialog lists them and the work page
// groups the entries, with their labels and colours (opaque ARGB).
struct MedicationKind
{
    QString code;
    QString label;
    quint32 color = 0;

    bool operator==(const MedicationKind &) const = default;
};
const QList<MedicationKind> &medicationKinds();
// The colour of a kind code; a code outside the table takes that of "other".
quint32 medicationKindColor(const QString &code);

namespace dose_basis {
inline constexpr QLatin1StringView kPerHead{"per_head"};     // "Por cabeça"
inline constexpr QLatin1StringView kPerWeight{"per_weight"}; // "Por peso"
} // namespace dose_basis
namespace cost_basis {
inline constexpr QLatin1StringView kPerApplication{"per_application"}; // "Por aplicação"
inline constexpr QLatin1StringView kPerVolume{"per_volume"};           // "Por volume"
} // namespace cost_basis

// The units offered first, in this order.
const QStringList &standardVolumeUnits();

// What the edit dialog works on: every value of an entry but its farm.
struct MedicationDraft
{
    std::optional<QString> id; // none for an entry not yet saved
    QString name;
    QString kind = QStringLiteral("vaccine");
    QString doseBasis = QStringLiteral("per_head");
    double doseAmount = 0.0;
    QString volumeUnit = QStringLiteral("ml");
    std::optional<double> weightPerDoseKg;
    QString costBasis = QStringLiteral("per_application");
    std::optional<double> costAmount;

    // From an entry map: texts with their defaults, numbers through
    // parseFlexibleDouble (the dose amount 0 when none). Never fails.
    static MedicationDraft fromMap(const Json &entry);

    bool operator==(const MedicationDraft &) const = default;
};

// What a save stores and sends.
struct MedicationFields
{
    QString id; // never empty
    QString farmId;
    QString name;
    QString kind = QStringLiteral("vaccine");
    QString doseBasis = QStringLiteral("per_head");
    double doseAmount = 0.0;
    QString volumeUnit = QStringLiteral("ml");
    std::optional<double> weightPerDoseKg;
    QString costBasis = QStringLiteral("per_application");
    std::optional<double> costAmount;
    bool isNew = false; // created rather than changed

    // What saving the draft stores for the farm: under the draft's id, or
    // under `newId` (created) when the draft has none.
    static MedicationFields fromDraft(const MedicationDraft &draft, const QString &farmId, const QString &newId);

    bool operator==(const MedicationFields &) const = default;
};

// A number from a JSON value: null and the empty text give none, a number
// itself, anything else its text with "," read as "." and blanks around
// ignored. Not-a-number, the infinities and anything else that is not a
// finite decimal number give none.
std::optional<double> parseFlexibleDouble(const Json &value);

// The dose for one animal, to 4 decimals; none without a positive amount, and
// per weight without a positive weight and kilograms per dose. Missing
// numbers count as 0; a dose too large for a double is none.
std::optional<double> computeDose(std::optional<double> doseAmount, const QString &doseBasis,
                                  std::optional<double> animalKg, std::optional<double> weightPerDoseKg);
// The cost of one application, to cents; none without a positive cost
// amount, and per volume without a positive dose.
std::optional<double> computeCost(std::optional<double> costAmount, const QString &costBasis,
                                  std::optional<double> dose);
// The dose rule: "5 ml/cab", "2 ml / 50 kg"; empty without a positive amount,
// and per weight without positive kilograms per dose.
QString formulaLabel(std::optional<double> doseAmount, const QString &doseBasis,
                     const std::optional<QString> &volumeUnit, std::optional<double> weightPerDoseKg);
// At most two decimals with a ".", whatever the interface language: 3, 2.5,
// 0.13 (for 0.125), 2 (for 1.999).
QString formatDoseAmount(double value);
// A stored number as an edit field shows it: at most four decimals with a
// ".", trailing zeros dropped (0.125 stays 0.125, 2.5 shows 2.5, 3 shows 3).
QString formatDoseInput(double value);
// A number as the user types it: blanks around it ignored, "," read as ".";
// none when the text is not a number (an empty text included).
std::optional<double> parseTypedDecimal(const QString &text);
// "12.6 ml".
QString formatDoseLabel(const std::optional<QString> &volumeUnit, double dose);
// The unit trimmed; "ml" when that is empty or there is none.
QString normalizeVolumeUnit(const std::optional<QString> &unit);
// The standard units, then the given ones normalised, each once (compared
// exactly).
QStringList mergeVolumeUnits(const QStringList &units);

} // namespace bovira::brete
