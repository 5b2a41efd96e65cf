/*
 * Supplies the implementation side of modules, paddocks and local map features, from the same
 * column lists that their declarations expand.
 */
#include "data/db/tables/map_tables.h"

namespace bovira::db {

BOVIRA_IMPLEMENT_TABLE(Modules, ModuleRow, ModulesCompanion, BOVIRA_MODULES_COLUMNS, WithRowid)

BOVIRA_IMPLEMENT_TABLE(Paddocks, PaddockRow, PaddocksCompanion, BOVIRA_PADDOCKS_COLUMNS, WithRowid)

BOVIRA_IMPLEMENT_TABLE(MapFeaturesLocal, MapFeatureRow, MapFeaturesLocalCompanion, BOVIRA_MAP_FEATURES_LOCAL_COLUMNS, WithRowid)

} // namespace bovira::db
