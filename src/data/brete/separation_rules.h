#pragma once

#include "data/brete/separation_types.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

namespace bovira::brete {

// One of an animal's values: none, a whole number (age in months), a number
// (weight in kg) or a text (a code such as "F" or "nelore").
using ImmValue = std::variant<std::monostate, qint64, double, QString>;
// An animal's values by rule-field key; a key not present counts as none.
using ImmAnimalValues = QHash<QString, ImmValue>;

// The seven rule fields, in the order the rules sheet offers them.
const QList<ImmFieldMeta> &immFields();
// The row of `key`, compared exactly; the "weight_kg" row for any other key.
const ImmFieldMeta &fieldMeta(const QString &key);

// Whether one rule holds for the animal. Missing or unreadable values make it
// not hold; it never fails.
bool evalRule(const ImmRule &rule, const ImmAnimalValues &values);
// Whether any rule of a group holds, with the description of each rule that
// holds, in order. A group without rules never matches.
std::pair<bool, QStringList> groupMatches(const QList<ImmRule> &rules, const ImmAnimalValues &values);
// The matching groups of an enabled configuration, sorted by number; none
// when it is disabled.
QList<ImmHit> evaluateImmediate(const ImmConfig &config, const ImmAnimalValues &values);
// The rule in one line: "Peso (kg) ≥ 300", "Sexo é Fêmea",
// "Peso (kg) entre 200 e 300".
QString describeRule(const ImmRule &rule);

// Whole calendar months from an ISO 8601 birth date (or date-time) to
// today's local date; 0 for a date in the future; none for an empty text or
// one that is not a date.
std::optional<int> ageMonthsFromBirth(const QString &birthDate);

} // namespace bovira::brete
