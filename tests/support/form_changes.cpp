/*
 * Copies a stored row field by field into a change set, so a save with nothing edited still
 * carries the values shown.
 */
#include "support/form_changes.h"

namespace bovira::test {

cattle::CattleChanges asTheFormGives(const db::CattleRow &shown)
{
    cattle::CattleChanges changes;
    // The row's farmId, currentPaddockId, sireId and damId go to members without the Id suffix. A
    // form field not copied here would stay as CattleChanges constructs it.
    changes.farm = shown.farmId;
    changes.name = shown.name;
    changes.electronicTag = shown.electronicTag;
    changes.visualTagLeft = shown.visualTagLeft;
    changes.visualTagRight = shown.visualTagRight;
    changes.tattoo = shown.tattoo;
    changes.branding = shown.branding;
    changes.sex = shown.sex;
    changes.category = shown.category;
    changes.breed = shown.breed;
    changes.birthDate = shown.birthDate;
    changes.status = shown.status;
    changes.pregnancyStatus = shown.pregnancyStatus;
    changes.currentWeightKg = shown.currentWeightKg;
    changes.notes = shown.notes;
    changes.currentPaddock = shown.currentPaddockId;
    changes.sire = shown.sireId;
    changes.dam = shown.damId;
    changes.acquisitionDate = shown.acquisitionDate;
    changes.acquisitionWeightKg = shown.acquisitionWeightKg;
    changes.purchasePrice = shown.purchasePrice;
    return changes;
}

} // namespace bovira::test
