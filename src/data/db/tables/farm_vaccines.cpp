/*
 * Holds the generated function bodies of the farm_vaccines table.
 */
#include "data/db/tables/farm_vaccines.h"

namespace bovira::db {

BOVIRA_IMPLEMENT_TABLE(FarmVaccines, FarmVaccineRow, FarmVaccinesCompanion, BOVIRA_FARM_VACCINES_COLUMNS, WithRowid)

} // namespace bovira::db
