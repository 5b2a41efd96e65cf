/*
 * Holds the generated function bodies of the cattle table, and copyWith, which copies a row whole
 * and then overwrites the fields that a change set gives.
 */
#include "data/db/tables/cattle.h"

namespace bovira::db {

BOVIRA_IMPLEMENT_TABLE(Cattle, CattleRow, CattleCompanion, BOVIRA_CATTLE_COLUMNS, WithRowid)

} // namespace bovira::db

namespace bovira::db {

namespace {

// T is deduced from both arguments, so a field and its change must have exactly the same type.
template <typename T>
void apply(T &field, const Value<T> &change)
{
    if (change.present())
        field = change.value();
}

} // namespace

CattleRow copyWith(const CattleRow &row, const CattleRowChanges &changes)
{
    CattleRow copy = row;
    if (changes.farmId)
        copy.farmId = *changes.farmId;
    // Tests whether a flag was given, not its value, so false unlocks.
    if (changes.mapLotLocked)
        copy.mapLotLocked = *changes.mapLotLocked;
    apply(copy.currentPaddockId, changes.currentPaddockId);
    apply(copy.paddockName, changes.paddockName);
    apply(copy.moduleId, changes.moduleId);
    apply(copy.moduleName, changes.moduleName);
    apply(copy.mapLng, changes.mapLng);
    apply(copy.mapLat, changes.mapLat);
    apply(copy.mapLotId, changes.mapLotId);
    apply(copy.paddockEnteredAt, changes.paddockEnteredAt);
    return copy;
}

} // namespace bovira::db
