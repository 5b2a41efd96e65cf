#pragma once

#include "data/brete/separation_rules.h"
#include "data/brete/separation_types.h"
#include "util/json.h"

#include <QList>
#include <QString>

#include <optional>

// The edits that the chute work page makes to a session's separation
// settings, and the questions it asks of them. Nothing here fails.
namespace bovira::brete {

// The smallest number from 1 to 6 that none of `taken` holds; none when all are.
std::optional<int> smallestFreeGroupNumber(const QList<int> &taken);

// --- separation groups and assignments ----------------------------------------

// Adds the group with the smallest free number, coloured from the palette,
// and keeps the groups sorted by number. Gives its number; none (and nothing
// added) when the session already has 6 groups.
std::optional<int> addSepGroup(SessionSepState &state);
// The animal leaves the group when it is already in `activeN`; otherwise it
// goes to `activeN` (from no group or another one). An empty id changes
// nothing; gives whether anything changed.
bool toggleAssignment(SessionSepState &state, const QString &animalId, int activeN);
// The group with that number; none for none or a number no group has.
std::optional<SepGroup> sepByN(const SessionSepState &state, std::optional<int> n);
// The group number an animal is assigned to; none for an empty id or an
// animal in no group.
std::optional<int> cattleSepN(const SessionSepState &state, const QString &animalId);
// The animal of a session record, as the records table assigns it: the id
// of its "cattle" object, else its "cattle_id", else the empty text (a row
// that cannot be assigned).
QString recordAnimalId(const Json &record);
// How many animals are assigned to group `n`.
int sepGroupCount(const SessionSepState &state, int n);
// The colour of a group as opaque ARGB: the six hexadecimal digits after
// "#"; a colour text of another form is drawn in the palette colour of `n`.
quint32 sepColorArgb(const QString &color, int n);

// --- immediate-separation rules -----------------------------------------------

// Adds the rule group with the smallest free number, with its palette colour
// and no rules, keeping the groups sorted by number; none when every number
// is taken.
std::optional<int> addImmGroup(ImmConfig &config);
// The rule "+ Regra" appends: weight at least 0.
ImmRule newImmRule();
// Changes the rule's field; the operator becomes "gte" for a number field and
// "eq" for a choice field. A choice field whose options do not hold the
// rule's value takes its first option, so the rule holds for the choice the
// sheet shows; otherwise the values stay as they were.
void setImmRuleField(ImmRule &rule, const QString &field);
// The operators offered for a field's type: shown text and stored code.
QList<ImmFieldOption> immOperators(ImmFieldType type);

} // namespace bovira::brete
