/*
 * Supplies the implementation side of the three feed tables; each column list and rowid choice has
 * to be the one given to its declaration.
 */
#include "data/db/tables/feed_tables.h"

namespace bovira::db {

BOVIRA_IMPLEMENT_TABLE(FeedProducts, FeedProductRow, FeedProductsCompanion, BOVIRA_FEED_PRODUCTS_COLUMNS, WithRowid)

BOVIRA_IMPLEMENT_TABLE(LotSupplementPrograms, LotSupplementProgramRow, LotSupplementProgramsCompanion, BOVIRA_LOT_SUPPLEMENT_PROGRAMS_COLUMNS, WithRowid)

BOVIRA_IMPLEMENT_TABLE(FeedSupplyEvents, FeedSupplyEventRow, FeedSupplyEventsCompanion, BOVIRA_FEED_SUPPLY_EVENTS_COLUMNS, WithRowid)

} // namespace bovira::db
