#pragma once

#include "data/db/tables/cattle.h"
#include "data/db/tables/chute_tables.h"
#include "data/db/tables/farm_expenses.h"
#include "data/db/tables/farm_vaccines.h"
#include "data/db/tables/farms.h"
#include "data/db/tables/feed_tables.h"
#include "data/db/tables/livestock_tables.h"
#include "data/db/tables/map_tables.h"
#include "data/db/tables/saved_reports.h"
#include "data/db/tables/season_tables.h"
#include "data/db/tables/sync_tables.h"
#include "data/db/tables/weight_tables.h"
