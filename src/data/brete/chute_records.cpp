#include "data/brete/chute_records.h"

#include "data/brete/separation_values.h"
#include "util/iso_datetime.h"
#include "util/rounding.h"
#include "util/text.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

namespace bovira::brete {

namespace {

// Where a value is looked for: the record itself or its animal map.
enum class RecordSide { Record, Animal };

using Places = std::initializer_list<std::pair<RecordSide, const char *>>;

// The first value, in the order given, that exists and is not null, and,
// when `nonEmpty`, whose text is not empty.
const Json *firstOf(const Json &record, const std::optional<Json> &animal, Places places, bool nonEmpty)
{
    for (const auto &[from, key] : places) {
        const Json *source = from == RecordSide::Record ? &record : (animal ? &*animal : nullptr);
        if (!source)
            continue;
        const Json &value = jsonMember(*source, key);
        if (!value.is_null() && (!nonEmpty || !jsonValueText(value).isEmpty()))
            return &value;
    }
    return nullptr;
}

// The first value, in the order given, that exists and is not null; an empty
// text counts as present.
const Json *firstPresentOf(const Json &record, const std::optional<Json> &animal, Places places)
{
    return firstOf(record, animal, places, false);
}

// The first value, in the order given, whose text is not empty.
const Json *firstNonEmptyOf(const Json &record, const std::optional<Json> &animal, Places places)
{
    return firstOf(record, animal, places, true);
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
    if (key == u"tag") {
        // A record or an animal without a tag in one place (an empty text)
        // may hold one in the next: the left ear's alone, say.
        return textOrDash(firstNonEmptyOf(record, animal,
                                          {{Record, "visual_tag"},
                                           {Record, "visual_tag_right"},
                                           {Animal, "visual_tag_right"},
                                           {Animal, "visual_tag_left"}}),
                          false);
    }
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
            return toFixedHalfAwayComma(*kg, 2);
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

namespace {

// The id of a record's animal: its "cattle" map's id, "cattle" itself when
// it is a plain id, else "cattle_id".
QString recordAnimalOf(const Json &record)
{
    const Json &cattle = jsonMember(record, "cattle");
    if (cattle.is_object()) {
        const Json &id = jsonMember(cattle, "id");
        return id.is_null() ? QString() : jsonValueText(id);
    }
    if (cattle.is_string() || cattle.is_number())
        return jsonValueText(cattle);
    const Json &cattleId = jsonMember(record, "cattle_id");
    return cattleId.is_null() ? QString() : jsonValueText(cattleId);
}

Json animalMapOf(const db::CattleRow &row)
{
    Json animal = Json::object();
    animal["id"] = row.id.toStdString();
    animal["uid"] = row.uid.toStdString();
    animal["name"] = row.name.toStdString();
    animal["visual_tag_left"] = row.visualTagLeft.toStdString();
    animal["visual_tag_right"] = row.visualTagRight.toStdString();
    animal["electronic_tag"] = row.electronicTag.toStdString();
    animal["branding"] = row.branding.toStdString();
    if (row.currentWeightKg)
        animal["current_weight_kg"] = *row.currentWeightKg;
    else
        animal["current_weight_kg"] = nullptr;
    animal["sex"] = row.sex.toStdString();
    animal["category"] = row.category.toStdString();
    animal["breed"] = row.breed.toStdString();
    animal["pregnancy_status"] = row.pregnancyStatus.toStdString();
    return animal;
}

// Each value `animal` lacks (absent or null) taken from `answered`, when
// both describe the same animal: ids that differ leave it as it is.
void fillAnimalGaps(Json &animal, const Json &answered)
{
    const Json &id = jsonMember(animal, "id");
    const Json &answeredId = jsonMember(answered, "id");
    if (!id.is_null() && !answeredId.is_null() && jsonValueText(id) != jsonValueText(answeredId))
        return;
    for (const auto &[key, value] : answered.items()) {
        const auto present = animal.find(key);
        if (present == animal.end() || present->is_null())
            animal[key] = value;
    }
}

} // namespace

void addMadeRecords(QList<Json> &records, const QList<Json> &made,
                    const std::function<QSet<QString>()> &queuedIds)
{
    if (made.isEmpty())
        return;
    QHash<QString, qsizetype> madeById;
    for (qsizetype i = 0; i < made.size(); ++i)
        madeById.insert(jsonValueText(jsonMember(made.at(i), "id")), i);
    QSet<qsizetype> listed;
    for (Json &record : records) {
        if (!record.is_object())
            continue;
        const auto found = madeById.constFind(jsonValueText(jsonMember(record, "id")));
        if (found == madeById.cend())
            continue;
        listed.insert(*found);
        // The animal the server answered with.
        const Json &answered = jsonMember(made.at(*found), "cattle");
        if (jsonMember(record, "cattle").is_object()) {
            // The listing may describe an animal created with this record
            // before it names it (its uid, say): what its map lacks comes
            // from the server's answer about that same animal.
            if (answered.is_object())
                fillAnimalGaps(record["cattle"], answered);
            continue;
        }
        const Json listedAnimal = jsonMember(record, "cattle");
        for (const auto &[key, value] : made.at(*found).items()) {
            const auto present = record.find(key);
            if (present == record.end() || present->is_null())
                record[key] = value;
        }
        // The answered animal, under the id it is listed by.
        if (answered.is_object() && !listedAnimal.is_null()) {
            Json animal = answered;
            if (jsonMember(animal, "id").is_null())
                animal["id"] = listedAnimal;
            record["cattle"] = std::move(animal);
        }
    }
    if (listed.size() == made.size())
        return;
    const QSet<QString> queued = queuedIds();
    QList<Json> missing;
    for (qsizetype i = made.size() - 1; i >= 0; --i) {
        if (!listed.contains(i) && queued.contains(jsonValueText(jsonMember(made.at(i), "id"))))
            missing.append(made.at(i));
    }
    if (!missing.isEmpty())
        records = missing + records;
}

void attachLocalAnimals(QList<Json> &records, const LocalAnimals &local)
{
    // The animal of each record that names it by id alone.
    std::vector<QString> animalIds(std::size_t(records.size()));
    QStringList ids;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const Json &record = records.at(i);
        if (!record.is_object() || jsonMember(record, "cattle").is_object())
            continue;
        QString id = recordAnimalOf(record);
        if (id.isEmpty())
            continue;
        ids << id;
        animalIds[std::size_t(i)] = std::move(id);
    }
    if (ids.isEmpty())
        return;
    ids.removeDuplicates();
    QHash<QString, Json> animals;
    for (const db::CattleRow &row : local(ids))
        animals.insert(row.id, animalMapOf(row));
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QString &id = animalIds[std::size_t(i)];
        if (id.isEmpty())
            continue;
        const auto found = animals.constFind(id);
        if (found != animals.cend())
            records[i]["cattle"] = *found;
    }
}

QList<qsizetype> newestFirst(const QList<Json> &records)
{
    // A missing sequence counts as 0 (as a stored copy keeps it), a missing
    // or unreadable time as the oldest.
    QList<std::pair<double, qint64>> keys;
    keys.reserve(records.size());
    for (const Json &record : records) {
        const Json &sequence = jsonMember(record, "sequence");
        const Json &at = jsonMember(record, "recorded_at");
        std::optional<QDateTime> time;
        if (at.is_string())
            time = parseIso8601(QString::fromStdString(at.get<std::string>()));
        keys.append({sequence.is_number() ? sequence.get<double>() : 0.0,
                     time ? time->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min()});
    }
    QList<qsizetype> order(records.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) { return keys.at(a) > keys.at(b); });
    return order;
}

} // namespace bovira::brete
