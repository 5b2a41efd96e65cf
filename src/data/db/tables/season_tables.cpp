/*
 * Supplies the implementation side of season settings and cost parameters, from the lists their
 * declarations expand.
 */
#include "data/db/tables/season_tables.h"

namespace bovira::db {

BOVIRA_IMPLEMENT_TABLE(FarmSeasonConfigs, FarmSeasonConfigRow, FarmSeasonConfigsCompanion, BOVIRA_FARM_SEASON_CONFIGS_COLUMNS, WithRowid)

BOVIRA_IMPLEMENT_TABLE(FarmCostParamsLocal, FarmCostParamsRow, FarmCostParamsLocalCompanion, BOVIRA_FARM_COST_PARAMS_LOCAL_COLUMNS, WithRowid)

} // namespace bovira::db
