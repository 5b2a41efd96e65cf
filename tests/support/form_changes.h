#pragma once

#include "data/cattle/cattle_repository.h"

namespace bovira::test {

// What the animal form gives when it is saved: every field, as the page
// shows it, changed or not.
cattle::CattleChanges asTheFormGives(const db::CattleRow &shown);

} // namespace bovira::test
