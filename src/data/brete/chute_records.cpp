#include "data/brete/chute_records.h"

#include "data/brete/separation_values.h"
#include "util/iso_datetime.h"
#include "util/rounding.h"
#include "util/text.h"

#include <QStringList>

#include <initializer_list>
#include <utility>

namespace bovira::brete {

namespace {

// Where a value is looked for: the record itself or its animal map.
enum class RecordSide { Record, Animal };

// The first value, in the order given, that exists and is not null; an empty
// text counts as present.
const Json *firstPresentOf(const Json &record, const std::optional<Json> &animal,
                           std::initializer_list<std::pair<RecordSide, const char *>> places)
{
    for (const auto &[from, key] : places) {
        const Json *source = from == RecordSide::Record ? &record : (animal ? &*animal : nullptr);
        if (!source)
            continue;
        const Json &value = jsonMember(*source, key);
        if (!value.is_null())
            return &value;
    }
    return nullptr;
}

// "—" when missing, and also when empty (and when "—", with `dashToo`).
QString textOrDash(const Json *value, bool dashToo)
{
    if (!value)
        return kDash;
    const QString text = jsonValueText(*value);
    if (text.isEmpty() || (dashToo && text == kDash))
        return kDash;
    return text;
}

QString recordVaccinesText(const Json &record)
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

std::optional<Json> recordCattle(const Json &record)
{
    const Json &cattle = jsonMember(record, "cattle");
    if (cattle.is_object())
        return cattle;
    return std::nullopt;
}

QString recordText(const Json &record, QStringView key)
{
    using enum RecordSide;
    const std::optional<Json> animal = recordCattle(record);
    const auto first = [&](std::initializer_list<std::pair<RecordSide, const char *>> places) {
        return firstPresentOf(record, animal, places);
    };
    if (key == u"uid") {
        const Json *value = first({{Record, "uid"}, {Animal, "uid"}, {Record, "cattle_uid"}});
        return value ? jsonValueText(*value) : kDash;
    }
    if (key == u"name")
        return textOrDash(first({{Record, "name"}, {Animal, "name"}}), true);
    if (key == u"tag")
        return textOrDash(first({{Record, "visual_tag"},
                                 {Record, "visual_tag_right"},
                                 {Animal, "visual_tag_right"},
                                 {Animal, "visual_tag_left"}}),
                          false);
    if (key == u"rfid")
        return textOrDash(first({{Record, "rfid"}, {Record, "electronic_tag"}, {Animal, "electronic_tag"}}), true);
    if (key == u"branding")
        return textOrDash(first({{Record, "branding"}, {Animal, "branding"}}), true);
    if (key == u"weight") {
        const Json *value = first({{Record, "weight_kg"}, {Record, "weight"}, {Animal, "current_weight_kg"}});
        if (!value)
            return kDash;
        const QString text = jsonValueText(*value);
        if (const std::optional<double> kg = readPointDecimal(text))
            return toFixedHalfAway(*kg, 2);
        return text;
    }
    if (key == u"sex") {
        const QString code = textOrDash(first({{Record, "sex"}, {Animal, "sex"}}), false);
        if (code == QStringLiteral("Macho"))
            return QStringLiteral("M");
        if (code == QStringLiteral("Fêmea"))
            return QStringLiteral("F");
        return code;
    }
    if (key == u"category")
        return textOrDash(first({{Record, "category"}, {Animal, "category"}}), false);
    if (key == u"breed")
        return textOrDash(first({{Record, "breed"}, {Animal, "breed"}}), false);
    if (key == u"pregnancy")
        return textOrDash(
            first({{Record, "pregnancy_label"}, {Record, "pregnancy_status"}, {Animal, "pregnancy_status"}}), true);
    if (key == u"vaccines")
        return recordVaccinesText(record);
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

} // namespace bovira::brete
