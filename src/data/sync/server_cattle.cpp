/*
 * Turns one animal record of the server's JSON into the row the local cattle table takes. Small
 * readers each look up one key, treating an absent key and a null alike, and
 * cattleCompanionFromJson calls them field by field. The functions share no state and write
 * nothing: the caller decides what to keep and stores the row. A number sent as unreadable text
 * throws out of the whole conversion, so a half-filled row is never returned.
 */
#include "data/sync/server_cattle.h"

#include "data/sync/sync_repository.h"
#include "util/iso_datetime.h"

namespace bovira::sync {

std::optional<QString> textOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return jsonText(*it);
}

namespace {

// The fallback stands in for an absent key or a null only. An empty text counts as a value, so an
// empty "status" does not become "active".
QString textOr(const Json &record, const char *key, const QString &fallback)
{
    return textOf(record, key).value_or(fallback);
}

// A number as the server may send it: a JSON number, or a text with a point
// or a decimal comma. None for null or the empty text.
std::optional<double> numberOf(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number())
        return value.get<double>();
    const QString raw = jsonText(value);
    if (raw.isEmpty())
        return std::nullopt;
    bool ok = false;
    // The text is copied because replace works in place and the error message needs the original.
    // "412,5" gives 412.5, but "1.234,5" becomes "1.234.5", which does not parse and throws. So
    // does a text of blanks alone, since the emptiness test runs before the trim.
    const double number = QString(raw).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
    if (!ok)
        throw SyncException(QStringLiteral("Número inválido na resposta do servidor: ") + raw);
    return number;
}

std::optional<double> numberOf(const Json &record, const char *key)
{
    const auto it = record.find(key);
    return it == record.end() ? std::nullopt : numberOf(*it);
}

std::optional<QDateTime> dateTimeOf(const Json &record, const char *key)
{
    const std::optional<QString> text = textOf(record, key);
    return text ? parseIso8601(*text) : std::nullopt;
}

} // namespace

std::optional<std::pair<double, double>> pointCoords(const Json &record)
{
    const auto point = record.find("map_point");
    if (point == record.end() || !point->is_object())
        return std::nullopt;
    const auto coordinates = point->find("coordinates");
    if (coordinates == point->end() || !coordinates->is_array() || coordinates->size() < 2)
        return std::nullopt;
    // Longitude comes first, as in GeoJSON: [-47.9, -15.8] gives lng -47.9 and lat -15.8. Further
    // elements, such as a height, are ignored.
    const std::optional<double> lng = numberOf(coordinates->at(0));
    const std::optional<double> lat = numberOf(coordinates->at(1));
    // Half a point is no point: a null in either place drops both coordinates.
    if (!lng || !lat)
        return std::nullopt;
    return std::make_pair(*lng, *lat);
}

namespace {

// The flag may come as a boolean, a number or a text. Only true, the number 1 and "true" in any
// letter case lock the animal; 2 or the text "1" do not.
bool lockedFlag(const Json &record)
{
    const auto it = record.find("map_lot_locked");
    if (it == record.end() || it->is_null())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() == 1.0;
    return jsonText(*it).toLower() == QLatin1String("true");
}

} // namespace

db::CattleCompanion cattleCompanionFromJson(const Json &record, const std::optional<QString> &localPhotoPath,
                                            const QString &farmIdFallback)
{
    db::CattleCompanion animal;
    animal.id = textOr(record, "id", QString());
    animal.farmId = textOr(record, "farm", farmIdFallback);
    animal.uid = textOr(record, "uid", QString());
    animal.name = textOr(record, "name", QString());
    animal.electronicTag = textOr(record, "electronic_tag", QString());
    animal.visualTagLeft = textOr(record, "visual_tag_left", QString());
    animal.visualTagRight = textOr(record, "visual_tag_right", QString());
    animal.tattoo = textOr(record, "tattoo", QString());
    animal.branding = textOr(record, "branding", QString());
    animal.sex = textOr(record, "sex", QString());
    animal.category = textOr(record, "category", QString());
    animal.breed = textOr(record, "breed", QString());
    animal.birthDate = textOf(record, "birth_date");
    animal.status = textOr(record, "status", QStringLiteral("active"));
    animal.pregnancyStatus = textOr(record, "pregnancy_status", QString());
    animal.currentWeightKg = numberOf(record, "current_weight_kg");
    animal.currentPaddockId = textOf(record, "current_paddock");
    animal.paddockName = textOf(record, "paddock_name");
    animal.moduleId = textOf(record, "module_id");
    animal.moduleName = textOf(record, "module_name");
    animal.notes = textOr(record, "notes", QString());
    std::optional<QString> photo = textOf(record, "photo");
    // The second key is tried only when "photo" is absent or null; an empty "photo" still wins
    // over "photo_url".
    if (!photo)
        photo = textOf(record, "photo_url");
    animal.photoUrl = photo;
    // The pull clears this field again after the call, so that its upsert leaves the stored file
    // as it is.
    animal.localPhotoPath = localPhotoPath;
    const auto point = pointCoords(record);
    animal.mapLng = point ? std::optional<double>(point->first) : std::nullopt;
    animal.mapLat = point ? std::optional<double>(point->second) : std::nullopt;
    std::optional<QString> lot = textOf(record, "map_lot_id");
    // An empty lot id means no lot, so it is stored as none and not as a lot whose id is empty.
    if (lot && lot->isEmpty())
        lot.reset();
    animal.mapLotId = lot;
    animal.mapLotLocked = lockedFlag(record);
    animal.updatedAt = dateTimeOf(record, "updated_at");
    animal.createdAt = dateTimeOf(record, "created_at");
    // The row holds what the server sent, so it carries no local change to send back.
    animal.dirty = false;
    animal.acquisitionDate = textOf(record, "acquisition_date");
    animal.acquisitionWeightKg = numberOf(record, "acquisition_weight_kg");
    animal.purchasePrice = numberOf(record, "purchase_price");
    animal.purchasePricingUnit = textOr(record, "purchase_pricing_unit", QString());
    animal.purchaseCurrency = textOr(record, "purchase_currency", QString());
    animal.salePrice = numberOf(record, "sale_price");
    animal.salePricingUnit = textOr(record, "sale_pricing_unit", QString());
    animal.saleCurrency = textOr(record, "sale_currency", QString());
    animal.soldAt = textOf(record, "sold_at");
    animal.saleWeightKg = numberOf(record, "sale_weight_kg");
    animal.sireId = textOf(record, "sire");
    animal.damId = textOf(record, "dam");
    return animal;
}


} // namespace bovira::sync
