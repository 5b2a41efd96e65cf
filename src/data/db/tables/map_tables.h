/*
 * Describes the map's tables: modules, the paddocks that name their module by moduleId, and
 * free-standing features that belong to a farm only. A paddock also carries farmId, so it can be
 * selected by farm without a join, and copies of its module's name and color. Those copies do not
 * follow the module by themselves: code that renames or recolors a module has to update its
 * paddocks too. Geometry is JSON text, optional for modules and paddocks but required for a
 * feature.
 */
#pragma once

#include "data/db/table_macros.h"

namespace bovira::db {

// modules
#define BOVIRA_MODULES_COLUMNS(X) \
    X(id,               "id",                 Text,      NotNull,          none) \
    X(farmId,           "farm_id",            Text,      NotNull,          none) \
    X(name,             "name",               Text,      NotNull,          none) \
    X(code,             "code",               Text,      NotNull,          text("")) \
    X(color,            "color",              Text,      NotNull,          text("#4CAF50")) \
    X(areaHa,           "area_ha",            Real,      Nullable,         none) \
    X(usableAreaManual, "usable_area_manual", Boolean,   NotNull,          boolean(false)) \
    X(usableAreaHa,     "usable_area_ha",     Real,      Nullable,         none) \
    X(geometryJson,     "geometry_json",      Text,      Nullable,         none) \
    X(isActive,         "is_active",          Boolean,   NotNull,          boolean(true)) \
    X(updatedAt,        "updated_at",         Timestamp, Nullable,         none)

// A null areaHa or usableAreaHa says that no area is stored, so sums and divisions have to treat
// it apart from 0. usableAreaManual is a separate flag, and nothing in the list ties it to
// usableAreaHa: it may be true while the area is null, so a writer has to set the two together.
// The default color is the same text as the default of moduleColor in paddocks; change both, or a
// paddock created with defaults stops matching its module.
BOVIRA_DECLARE_TABLE(Modules, ModuleRow, ModulesCompanion, "modules", BOVIRA_MODULES_COLUMNS, id, WithRowid)

// paddocks
#define BOVIRA_PADDOCKS_COLUMNS(X) \
    X(id,                     "id",                        Text,      NotNull,          none) \
    X(moduleId,               "module_id",                 Text,      NotNull,          none) \
    X(farmId,                 "farm_id",                   Text,      NotNull,          none) \
    X(name,                   "name",                      Text,      NotNull,          none) \
    X(code,                   "code",                      Text,      NotNull,          text("")) \
    X(moduleName,             "module_name",               Text,      NotNull,          text("")) \
    X(moduleColor,            "module_color",              Text,      NotNull,          text("#4CAF50")) \
    X(areaHa,                 "area_ha",                   Real,      Nullable,         none) \
    X(countsInModuleStocking, "counts_in_module_stocking", Boolean,   NotNull,          boolean(true)) \
    X(geometryJson,           "geometry_json",             Text,      Nullable,         none) \
    X(isActive,               "is_active",                 Boolean,   NotNull,          boolean(true)) \
    X(updatedAt,              "updated_at",                Timestamp, Nullable,         none)

BOVIRA_DECLARE_TABLE(Paddocks, PaddockRow, PaddocksCompanion, "paddocks", BOVIRA_PADDOCKS_COLUMNS, id, WithRowid)

// map_features_local
#define BOVIRA_MAP_FEATURES_LOCAL_COLUMNS(X) \
    X(id,           "id",            Text,      NotNull,          none) \
    X(farmId,       "farm_id",       Text,      NotNull,          none) \
    X(name,         "name",          Text,      NotNull,          text("")) \
    X(featureType,  "feature_type",  Text,      NotNull,          none) \
    X(geometryJson, "geometry_json", Text,      NotNull,          none) \
    X(color,        "color",         Text,      NotNull,          text("#FF9800")) \
    X(notes,        "notes",         Text,      NotNull,          text("")) \
    X(isActive,     "is_active",     Boolean,   NotNull,          boolean(true)) \
    X(updatedAt,    "updated_at",    Timestamp, Nullable,         none)

BOVIRA_DECLARE_TABLE(MapFeaturesLocal, MapFeatureRow, MapFeaturesLocalCompanion, "map_features_local", BOVIRA_MAP_FEATURES_LOCAL_COLUMNS, id, WithRowid)

} // namespace bovira::db
