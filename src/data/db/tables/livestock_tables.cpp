/*
 * Supplies the implementation side of livestock transactions and their items, from the same column
 * lists that their declarations expand.
 */
#include "data/db/tables/livestock_tables.h"

namespace bovira::db {

BOVIRA_IMPLEMENT_TABLE(LivestockTransactions, LivestockTxRow, LivestockTransactionsCompanion, BOVIRA_LIVESTOCK_TRANSACTIONS_COLUMNS, WithRowid)

BOVIRA_IMPLEMENT_TABLE(LivestockTransactionItems, LivestockTxItemRow, LivestockTransactionItemsCompanion, BOVIRA_LIVESTOCK_TRANSACTION_ITEMS_COLUMNS, WithRowid)

} // namespace bovira::db
