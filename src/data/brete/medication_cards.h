#pragma once

#include "util/json.h"

#include <QList>
#include <QString>

#include <optional>

// How the chute page's medication panel shows the farm's catalogue: the
// entries grouped by kind, and what each card says for the weight on the
// chute.
namespace bovira::brete {

// One card's content.
struct MedicationCardInfo
{
    QString id;       // empty for an entry without one (shown, never ticked)
    QString name;     // the id when the entry has no name
    QString kind;     // the code it is grouped under
    QString mainText; // the dose for this animal, else the dose rule (may be empty)
    QString formula;  // the dose rule, shown under a dose when it says something more
    QString cost;     // "R$ 6,30" when a cost results, else empty
    quint32 kindColor = 0;

    bool operator==(const MedicationCardInfo &) const = default;
};

// The card of one entry for an animal of `weightKg` (none when the weight
// box holds no number).
MedicationCardInfo medicationCardInfo(const Json &entry, std::optional<double> weightKg);

// One kind's entries, in list order.
struct MedicationGroup
{
    QString code;
    QString heading; // the kind's label (the code for an unknown kind) in capitals
    QList<Json> entries;
};

// The kinds of the table that have entries, in table order, then the kinds
// outside the table in the order first met. An entry without a kind is
// "other".
QList<MedicationGroup> groupMedications(const QList<Json> &entries);

// Money the Brazilian way: "R$ 1.234,50", halves away from zero.
QString formatBrl(double amount);

} // namespace bovira::brete
