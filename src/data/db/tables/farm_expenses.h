/*
 * Declares the farm_expenses table, whose rows carry an amount with its currency, a category, a
 * date and a scope, along with optional ids for what the expense belongs to.
 */
#pragma once

#include "data/db/table_macros.h"

namespace bovira::db {

// farm_expenses
#define BOVIRA_FARM_EXPENSES_COLUMNS(X) \
    X(id,             "id",               Text,      NotNull,          none) \
    X(farmId,         "farm_id",          Text,      NotNull,          none) \
    X(category,       "category",         Text,      NotNull,          none) \
    X(amount,         "amount",           Real,      NotNull,          none) \
    X(currency,       "currency",         Text,      NotNull,          text("BRL")) \
    X(expenseDate,    "expense_date",     Text,      NotNull,          none) \
    X(scope,          "scope",            Text,      NotNull,          text("farm")) \
    X(cattleId,       "cattle_id",        Text,      Nullable,         none) \
    X(moduleId,       "module_id",        Text,      Nullable,         none) \
    X(paddockId,      "paddock_id",       Text,      Nullable,         none) \
    X(mapLotId,       "map_lot_id",       Text,      Nullable,         none) \
    X(feedSupplyId,   "feed_supply_id",   Text,      Nullable,         none) \
    X(chuteVaccineId, "chute_vaccine_id", Text,      Nullable,         none) \
    X(allocatedKg,    "allocated_kg",     Real,      Nullable,         none) \
    X(notes,          "notes",            Text,      NotNull,          text("")) \
    X(createdAt,      "created_at",       Timestamp, Nullable,         none) \
    X(updatedAt,      "updated_at",       Timestamp, Nullable,         none) \
    X(dirty,          "dirty",            Boolean,   NotNull,          boolean(false))

// An insert has to give id, farmId, category, amount and expenseDate, which are NotNull without a
// default; currency falls back to "BRL" and scope to "farm". The six ids from cattleId to
// chuteVaccineId are nullable and independent: the declaration does not tie them to scope, so the
// writing code must keep the two consistent.
BOVIRA_DECLARE_TABLE(FarmExpenses, FarmExpenseRow, FarmExpensesCompanion, "farm_expenses", BOVIRA_FARM_EXPENSES_COLUMNS, id, WithRowid)

} // namespace bovira::db
