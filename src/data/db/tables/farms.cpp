/*
 * Supplies the implementation side of the farms table from its header's column list.
 */
#include "data/db/tables/farms.h"

namespace bovira::db {

BOVIRA_IMPLEMENT_TABLE(Farms, FarmRow, FarmsCompanion, BOVIRA_FARMS_COLUMNS, WithRowid)

} // namespace bovira::db
