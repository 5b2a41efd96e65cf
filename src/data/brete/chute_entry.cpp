/*
 * Turns what is typed or scanned at the chute into values the rest of the program can use: cleaned
 * tags, lookup keys, visible ear fields, parent choices, weights and a weight series. The
 * functions keep no state and work only on their arguments, so they can be called in any order.
 * The tag cleaning feeds the readiness check, and both feed the building of lookup keys. An empty
 * optional means there is nothing to look up or no number could be read.
 */
#include "data/brete/chute_entry.h"

#include "data/brete/separation_values.h"
#include "util/iso_datetime.h"
#include "util/rounding.h"

#include <cmath>

namespace bovira::brete {

// Keeps only A to Z and 0 to 9 after upper-casing, so " ab-12 " gives "AB12"; accented letters are
// dropped, and text of punctuation alone gives an empty result.
QString expandVisualTag(const QString &text)
{
    const QString upper = text.trimmed().toUpper();
    QString expanded;
    expanded.reserve(upper.size());
    for (const QChar c : upper) {
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            expanded.append(c);
    }
    return expanded;
}

// One letter is enough, but a tag of digits alone needs three: "A" and "123" are ready, "12" is
// not. The count is taken after cleaning, so "1-2" is not ready either.
bool visualTagReady(const QString &text)
{
    const QString expanded = expandVisualTag(text);
    if (expanded.isEmpty())
        return false;
    for (const QChar c : expanded) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            return true;
    }
    return expanded.size() >= 3;
}

// Any preference other than "both" or "right", an empty one included, puts the left ear first.
// Text in the second ear keeps its field visible even when `secondEarOpen` is false, and the plus
// shows only while that field is hidden.
EarSlots earSlotsFor(const QString &earPreference, const QString &leftText, const QString &rightText,
                     bool secondEarOpen)
{
    EarSlots slots;
    if (earPreference == QLatin1StringView("both")) {
        slots.showLeft = true;
        slots.showRight = true;
        slots.showPlus = false;
    } else if (earPreference == QLatin1StringView("right")) {
        slots.showRight = true;
        slots.showLeft = !leftText.trimmed().isEmpty() || secondEarOpen;
        slots.showPlus = !slots.showLeft;
    } else {
        slots.showLeft = true;
        slots.showRight = !rightText.trimmed().isEmpty() || secondEarOpen;
        slots.showPlus = !slots.showRight;
    }
    return slots;
}

std::optional<ChuteLookupKeys> lookupKeysFor(QStringView trigger, const LookupFields &fields)
{
    ChuteLookupKeys keys;
    if (trigger == LookupTrigger::Uid) {
        keys.uid = fields.uid.trimmed();
        if (keys.uid.isEmpty())
            return std::nullopt;
        // The animal already found under this uid is not looked up again, provided it has a local
        // row; without one the lookup is repeated.
        if (fields.foundUid && fields.hasLocalAnimal && keys.uid.compare(*fields.foundUid, Qt::CaseInsensitive) == 0)
            return std::nullopt;
    } else if (trigger == LookupTrigger::Rfid) {
        keys.electronicTag = fields.rfid.trimmed();
        if (keys.electronicTag.isEmpty())
            return std::nullopt;
        if (fields.hasLocalAnimal && fields.foundUid && !fields.localElectronicTag.isEmpty()
            && fields.localElectronicTag.compare(keys.electronicTag, Qt::CaseInsensitive) == 0)
            return std::nullopt;
    } else if (trigger == LookupTrigger::TagLeft) {
        if (!visualTagReady(fields.tagLeft))
            return std::nullopt;
        keys.visualTagLeft = expandVisualTag(fields.tagLeft);
        // The local search reads only `visualTag`, so the ear's tag is copied there too.
        keys.visualTag = keys.visualTagLeft;
    } else if (trigger == LookupTrigger::TagRight) {
        if (!visualTagReady(fields.tagRight))
            return std::nullopt;
        keys.visualTagRight = expandVisualTag(fields.tagRight);
        keys.visualTag = keys.visualTagRight;
    } else if (trigger == LookupTrigger::Tattoo) {
        keys.tattoo = fields.tattoo.trimmed();
        if (keys.tattoo.isEmpty())
            return std::nullopt;
    } else if (trigger == LookupTrigger::All) {
        keys.uid = fields.uid.trimmed();
        keys.electronicTag = fields.rfid.trimmed();
        keys.tattoo = fields.tattoo.trimmed();
        keys.visualTagLeft = expandVisualTag(fields.tagLeft);
        keys.visualTagRight = expandVisualTag(fields.tagRight);
        // The left ear wins when both are filled. `visualTag` is thus empty only when both ears
        // are, which lets the check below leave the ears out. Readiness isn't asked here, so "12"
        // counts.
        keys.visualTag = keys.visualTagLeft.isEmpty() ? keys.visualTagRight : keys.visualTagLeft;
        if (keys.uid.isEmpty() && keys.electronicTag.isEmpty() && keys.visualTag.isEmpty() && keys.tattoo.isEmpty())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    return keys;
}

QList<cattle::form::ParentCandidate> chuteParentChoices(const db::RowSequence<db::CattleChoiceRow> &herd)
{
    QList<cattle::form::ParentCandidate> choices;
    choices.reserve(herd.size());
    for (const db::CattleChoiceRow &animal : herd) {
        if (animal.status == QLatin1StringView("active"))
            choices.append({animal.id, cattle::form::cattleLabel(animal.uid, animal.name)});
    }
    return choices;
}

std::optional<double> parseTypedWeight(const QString &text)
{
    QString typed = text;
    typed.replace(QLatin1Char(','), QLatin1Char('.'));
    return readPointDecimal(typed);
}

// Halves go up: 312.5 gives "313". The value is whole after the floor, so the call only formats
// it.
QString wholeKilograms(double kg)
{
    return toFixedHalfAway(std::floor(kg + 0.5), 0);
}

// `kg` and `labels` grow in step, one label per weight, so an index fits both; an entry without a
// readable weight adds to neither.
WeightSeries weightSeriesOf(const Json &history, std::optional<double> currentKg)
{
    WeightSeries series;
    if (history.is_array()) {
        for (const Json &entry : history) {
            if (!entry.is_object())
                continue;
            const Json &weight = jsonMember(entry, "weight_kg");
            const std::optional<double> kg = weight.is_null() ? std::nullopt : readPointDecimal(jsonValueText(weight));
            if (!kg)
                continue;
            series.kg.append(*kg);
            const Json &at = jsonMember(entry, "recorded_at");
            if (at.is_null()) {
                series.labels.append(QString());
                continue;
            }
            const QString text = jsonValueText(at);
            const std::optional<QDateTime> instant = parseIso8601(text);
            // The day is the local one: 01:00 UTC on 10 March reads "09/03" at UTC-3. A date that
            // can't be parsed is shown as it came.
            series.labels.append(instant ? instant->toLocalTime().toString(QStringLiteral("dd/MM")) : text);
        }
    }
    if (series.kg.isEmpty() && currentKg && *currentKg > 0) {
        series.kg.append(*currentKg);
        series.labels.append(QStringLiteral("atual"));
    }
    return series;
}

} // namespace bovira::brete
