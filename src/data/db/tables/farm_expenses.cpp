/*
 * Holds the generated function bodies of the farm_expenses table.
 */
#include "data/db/tables/farm_expenses.h"

namespace bovira::db {

BOVIRA_IMPLEMENT_TABLE(FarmExpenses, FarmExpenseRow, FarmExpensesCompanion, BOVIRA_FARM_EXPENSES_COLUMNS, WithRowid)

} // namespace bovira::db
