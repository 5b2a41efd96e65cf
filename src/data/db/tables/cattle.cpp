#include "data/db/tables/cattle.h"

namespace bovira::db {

BOVIRA_IMPLEMENT_TABLE(Cattle, CattleRow, CattleCompanion, BOVIRA_CATTLE_COLUMNS, WithRowid)

} // namespace bovira::db
