#pragma once

#include "data/brete/brete_repository.h"
#include "data/cattle/cattle_form_rules.h"
#include "data/db/row_sequence.h"
#include "data/db/tables/cattle.h"
#include "util/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// What the operator enters at the chute, read the way the work page reads
// it: the identifiers a lookup searches by, the visual-tag boxes on show, the
// typed weight and the weight history drawn for the animal on screen.
namespace bovira::brete {

// What started a lookup: a change in one identifier field, or Enter (every
// identifier at once).
namespace LookupTrigger {
inline constexpr QLatin1StringView Uid{"uid"};
inline constexpr QLatin1StringView Rfid{"rfid"};
inline constexpr QLatin1StringView Tattoo{"tattoo"};
inline constexpr QLatin1StringView TagLeft{"tagL"};
inline constexpr QLatin1StringView TagRight{"tagR"};
inline constexpr QLatin1StringView All{"all"};
} // namespace LookupTrigger

// A visual tag as searched: trimmed, upper case, only A-Z and 0-9 kept
// ("k-2222 " gives "K2222").
QString expandVisualTag(const QString &text);
// Whether a typed visual tag is worth a lookup of its own: it holds a letter,
// or at least 3 digits.
bool visualTagReady(const QString &text);

// Which visual-tag boxes show, for the ear preference ("left", "right" or
// "both"; anything else counts as "left"), the two tag texts and whether the
// operator opened the second ear.
struct EarSlots
{
    bool showLeft = true;
    bool showPlus = false;
    bool showRight = false;

    bool operator==(const EarSlots &) const = default;
};
EarSlots earSlotsFor(const QString &earPreference, const QString &leftText, const QString &rightText,
                     bool secondEarOpen);

// The identifier fields as typed, and what the page already shows.
struct LookupFields
{
    QString uid;
    QString rfid;
    QString tattoo;
    QString tagLeft;
    QString tagRight;
    // The UID of the animal last filled in, if any.
    std::optional<QString> foundUid;
    // Whether that animal came from the local database, and its electronic tag.
    bool hasLocalAnimal = false;
    QString localElectronicTag;
};

// The keys one lookup searches by, or none when this trigger has nothing to
// search: an empty field, a visual tag not ready, or the animal already on
// screen (a field change only; Enter always searches what is typed).
std::optional<ChuteLookupKeys> lookupKeysFor(QStringView trigger, const LookupFields &fields);

// The sire and dam offered at the chute: the farm's active animals, in the
// order read (by uid), each labelled by its uid and name.
QList<cattle::form::ParentCandidate> chuteParentChoices(const db::RowSequence<db::CattleChoiceRow> &herd);

// The typed weight: blanks ignored, a comma read as the decimal point; none
// when it is not a number.
std::optional<double> parseTypedWeight(const QString &text);
// A weight rounded to whole kilograms, halves up ("351" for 350.5).
QString wholeKilograms(double kg);

// The weight chart of an animal: each weighing of `history` (a list of maps
// with "weight_kg" and "recorded_at") whose weight reads as a number, labelled
// "dd/MM" in local time (the text itself when it is no date, empty when
// missing); when none does and `currentKg` is above 0, that one weight
// labelled "atual".
struct WeightSeries
{
    QList<double> kg;
    QStringList labels;

    bool operator==(const WeightSeries &) const = default;
};
WeightSeries weightSeriesOf(const Json &history, std::optional<double> currentKg);

} // namespace bovira::brete
