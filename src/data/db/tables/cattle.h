/*
 * Declares the cattle table from its column list and adds two hand-written structs beside the
 * generated ones. CattleRowChanges says which fields of a loaded CattleRow to replace, and
 * copyWith turns the two into a new row in memory, without touching the database. CattleChoiceRow
 * is a narrow row of four text fields for lists of choices. A new column goes into the list alone,
 * and the row, companion, specs and bindings follow from it.
 */
#pragma once

#include "data/db/table_macros.h"

namespace bovira::db {

// cattle
#define BOVIRA_CATTLE_COLUMNS(X) \
    X(id,                  "id",                    Text,      NotNull,          none) \
    X(farmId,              "farm_id",               Text,      NotNull,          none) \
    X(uid,                 "uid",                   Text,      NotNull,          none) \
    X(name,                "name",                  Text,      NotNull,          text("")) \
    X(electronicTag,       "electronic_tag",        Text,      NotNull,          text("")) \
    X(visualTagLeft,       "visual_tag_left",       Text,      NotNull,          text("")) \
    X(visualTagRight,      "visual_tag_right",      Text,      NotNull,          text("")) \
    X(tattoo,              "tattoo",                Text,      NotNull,          text("")) \
    X(branding,            "branding",              Text,      NotNull,          text("")) \
    X(sex,                 "sex",                   Text,      NotNull,          text("")) \
    X(category,            "category",              Text,      NotNull,          text("")) \
    X(breed,               "breed",                 Text,      NotNull,          text("")) \
    X(birthDate,           "birth_date",            Text,      Nullable,         none) \
    X(status,              "status",                Text,      NotNull,          text("active")) \
    X(pregnancyStatus,     "pregnancy_status",      Text,      NotNull,          text("")) \
    X(currentWeightKg,     "current_weight_kg",     Real,      Nullable,         none) \
    X(currentPaddockId,    "current_paddock_id",    Text,      Nullable,         none) \
    X(paddockName,         "paddock_name",          Text,      Nullable,         none) \
    X(moduleId,            "module_id",             Text,      Nullable,         none) \
    X(moduleName,          "module_name",           Text,      Nullable,         none) \
    X(notes,               "notes",                 Text,      NotNull,          text("")) \
    X(photoUrl,            "photo_url",             Text,      Nullable,         none) \
    X(localPhotoPath,      "local_photo_path",      Text,      Nullable,         none) \
    X(mapLng,              "map_lng",               Real,      Nullable,         none) \
    X(mapLat,              "map_lat",               Real,      Nullable,         none) \
    X(mapLotId,            "map_lot_id",            Text,      Nullable,         none) \
    X(mapLotLocked,        "map_lot_locked",        Boolean,   NotNull,          boolean(false)) \
    X(paddockEnteredAt,    "paddock_entered_at",    Timestamp, Nullable,         none) \
    X(updatedAt,           "updated_at",            Timestamp, Nullable,         none) \
    X(createdAt,           "created_at",            Timestamp, Nullable,         none) \
    X(dirty,               "dirty",                 Boolean,   NotNull,          boolean(false)) \
    X(acquisitionDate,     "acquisition_date",      Text,      Nullable,         none) \
    X(acquisitionWeightKg, "acquisition_weight_kg", Real,      Nullable,         none) \
    X(purchasePrice,       "purchase_price",        Real,      Nullable,         none) \
    X(purchasePricingUnit, "purchase_pricing_unit", Text,      NotNull,          text("")) \
    X(purchaseCurrency,    "purchase_currency",     Text,      NotNull,          text("")) \
    X(salePrice,           "sale_price",            Real,      Nullable,         none) \
    X(salePricingUnit,     "sale_pricing_unit",     Text,      NotNull,          text("")) \
    X(saleCurrency,        "sale_currency",         Text,      NotNull,          text("")) \
    X(soldAt,              "sold_at",               Text,      Nullable,         none) \
    X(saleWeightKg,        "sale_weight_kg",        Real,      Nullable,         none) \
    X(sireId,              "sire_id",               Text,      Nullable,         none) \
    X(damId,               "dam_id",                Text,      Nullable,         none)

// The list has 43 columns, so the indexes run from id at 0 to damId at 42 and the present mask
// needs more than 32 bits. Inserting a column in the middle shifts every later index and read
// position; that is harmless as long as code uses the Idx names and not numbers. Dates such as
// birthDate and soldAt are Text columns and so strings in the row, unlike the Timestamp columns
// updatedAt and createdAt.
BOVIRA_DECLARE_TABLE(Cattle, CattleRow, CattleCompanion, "cattle", BOVIRA_CATTLE_COLUMNS, id, WithRowid)

} // namespace bovira::db

namespace bovira::db {

// What CattleRow's copyWith may change: the farm and the lock flag as plain
// values; the paddock, module, map point, lot and paddock entry as change-set
// values, where a present none clears the field.
struct CattleRowChanges
{
    // Both this column and the lock flag are NotNull, so there is no null to express and a plain
    // optional is enough: empty keeps the old value. Columns without a member here, such as
    // updatedAt and dirty, come out of copyWith as they were in the source row.
    std::optional<QString> farmId;
    std::optional<bool> mapLotLocked;
    // These columns are nullable, which takes two levels: an absent Value keeps the field, a
    // present std::nullopt empties it, and a present text replaces it. A single optional could not
    // tell the first two apart.
    Value<std::optional<QString>> currentPaddockId{};
    // Applied on its own, not looked up from the id. A change that gives only currentPaddockId
    // leaves the old paddock's name in the row, so give both; the same holds for moduleId and
    // moduleName.
    Value<std::optional<QString>> paddockName{};
    Value<std::optional<QString>> moduleId{};
    Value<std::optional<QString>> moduleName{};
    // Each coordinate is applied separately. Giving only one moves the point along one axis, and
    // clearing only one leaves half a point, so set or clear mapLng and mapLat together.
    Value<std::optional<double>> mapLng{};
    Value<std::optional<double>> mapLat{};
    Value<std::optional<QString>> mapLotId{};
    // Does not follow from a change of paddock: copyWith keeps the old time of entry unless a new
    // one is given here.
    Value<std::optional<QDateTime>> paddockEnteredAt{};
};

// A new row equal to `row` but for the changes given.
CattleRow copyWith(const CattleRow &row, const CattleRowChanges &changes);

// An animal as a list of choices offers it: its id, uid, name and status
// (see AppDatabase::watchCattleChoices).
struct CattleChoiceRow
{
    // The four fields match NotNull text columns of cattle, so none of them needs an optional. The
    // struct does not come from the table macros and has no read or map of its own.
    QString id;
    QString uid;
    QString name;
    QString status;

    // Compares all four fields, so a change of status alone makes two choices differ.
    bool operator==(const CattleChoiceRow &) const = default;
};

} // namespace bovira::db
