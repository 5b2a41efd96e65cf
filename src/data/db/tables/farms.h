/*
 * Describes the farms table once, as a list of columns that the declaration and the implementation
 * both expand, so that the two cannot drift apart.
 */
#pragma once

#include "data/db/table_macros.h"

namespace bovira::db {

// farms
#define BOVIRA_FARMS_COLUMNS(X) \
    X(id,        "id",         Text,      NotNull,          none) \
    X(name,      "name",       Text,      NotNull,          none) \
    X(code,      "code",       Text,      NotNull,          text("")) \
    X(state,     "state",      Text,      NotNull,          text("")) \
    X(city,      "city",       Text,      NotNull,          text("")) \
    X(isActive,  "is_active",  Boolean,   NotNull,          boolean(true)) \
    X(updatedAt, "updated_at", Timestamp, Nullable,         none) \
    X(myRole,    "my_role",    Text,      NotNull,          text(""))

// A new row has to bring only its id, the key, and its name: the other columns have a default or,
// for updatedAt, accept null.
BOVIRA_DECLARE_TABLE(Farms, FarmRow, FarmsCompanion, "farms", BOVIRA_FARMS_COLUMNS, id, WithRowid)

} // namespace bovira::db
