/*
 * Describes two tables of per-farm settings: season months with their rates and factors, and the
 * daily holding cost per head. Both are keyed by an id of their own, not by farmId, so the key
 * alone does not stop a farm from having several rows; code that expects one has to choose it. For
 * costs, effectiveFrom is required and gives such a choice something to go by.
 */
#pragma once

#include "data/db/table_macros.h"

namespace bovira::db {

// farm_season_configs
#define BOVIRA_FARM_SEASON_CONFIGS_COLUMNS(X) \
    X(id,                "id",                  Text,      NotNull,          none) \
    X(farmId,            "farm_id",             Text,      NotNull,          none) \
    X(dryStartMonth,     "dry_start_month",     Integer,   NotNull,          integer(5)) \
    X(dryEndMonth,       "dry_end_month",       Integer,   NotNull,          integer(9)) \
    X(baseGmdDry,        "base_gmd_dry",        Real,      NotNull,          real(0.15)) \
    X(baseGmdWet,        "base_gmd_wet",        Real,      NotNull,          real(0.4)) \
    X(cochoFactorActive, "cocho_factor_active", Real,      NotNull,          real(1.3)) \
    X(cochoFactorPaused, "cocho_factor_paused", Real,      NotNull,          real(1.05)) \
    X(cochoFactorNone,   "cocho_factor_none",   Real,      NotNull,          real(1.0)) \
    X(notes,             "notes",               Text,      NotNull,          text("")) \
    X(createdAt,         "created_at",          Timestamp, Nullable,         none) \
    X(updatedAt,         "updated_at",          Timestamp, Nullable,         none) \
    X(dirty,             "dirty",               Boolean,   NotNull,          boolean(false))

// The defaults are stored with the row when it is created, so changing one here leaves the values
// of existing rows as they are. The list carries no range check: a month outside 1 to 12, or a
// start after the end, has to be caught or handled by the code that uses it. With the defaults of
// 5 and 9 the start lies before the end, a case that code must not take for granted.
BOVIRA_DECLARE_TABLE(FarmSeasonConfigs, FarmSeasonConfigRow, FarmSeasonConfigsCompanion, "farm_season_configs", BOVIRA_FARM_SEASON_CONFIGS_COLUMNS, id, WithRowid)

// farm_cost_params_local
#define BOVIRA_FARM_COST_PARAMS_LOCAL_COLUMNS(X) \
    X(id,                      "id",                          Text,      NotNull,          none) \
    X(farmId,                  "farm_id",                     Text,      NotNull,          none) \
    X(dailyHoldingCostPerHead, "daily_holding_cost_per_head", Real,      NotNull,          real(0.0)) \
    X(currency,                "currency",                    Text,      NotNull,          text("BRL")) \
    X(effectiveFrom,           "effective_from",              Text,      NotNull,          none) \
    X(notes,                   "notes",                       Text,      NotNull,          text("")) \
    X(createdAt,               "created_at",                  Timestamp, Nullable,         none) \
    X(updatedAt,               "updated_at",                  Timestamp, Nullable,         none) \
    X(dirty,                   "dirty",                       Boolean,   NotNull,          boolean(false))

BOVIRA_DECLARE_TABLE(FarmCostParamsLocal, FarmCostParamsRow, FarmCostParamsLocalCompanion, "farm_cost_params_local", BOVIRA_FARM_COST_PARAMS_LOCAL_COLUMNS, id, WithRowid)

} // namespace bovira::db
