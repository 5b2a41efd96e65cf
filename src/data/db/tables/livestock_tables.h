/*
 * Describes livestock transactions and the items that belong to them, joined by the item's
 * transactionId. An item has no farm, timestamps or dirty flag of its own: these are found on its
 * transaction, so a query for one farm's items has to go through the parent row. The lists declare
 * no reference between the two tables, so parent and items have to be written and removed together
 * by the caller.
 */
#pragma once

#include "data/db/table_macros.h"

namespace bovira::db {

// livestock_transactions
#define BOVIRA_LIVESTOCK_TRANSACTIONS_COLUMNS(X) \
    X(id,           "id",           Text,      NotNull,          none) \
    X(farmId,       "farm_id",      Text,      NotNull,          none) \
    X(type,         "type",         Text,      NotNull,          none) \
    X(occurredAt,   "occurred_at",  Text,      NotNull,          none) \
    X(counterparty, "counterparty", Text,      NotNull,          text("")) \
    X(totalAmount,  "total_amount", Real,      NotNull,          none) \
    X(currency,     "currency",     Text,      NotNull,          text("BRL")) \
    X(pricingUnit,  "pricing_unit", Text,      NotNull,          text("head")) \
    X(unitPrice,    "unit_price",   Real,      Nullable,         none) \
    X(saleStatus,   "sale_status",  Text,      NotNull,          text("")) \
    X(documentRef,  "document_ref", Text,      NotNull,          text("")) \
    X(notes,        "notes",        Text,      NotNull,          text("")) \
    X(createdAt,    "created_at",   Timestamp, Nullable,         none) \
    X(updatedAt,    "updated_at",   Timestamp, Nullable,         none) \
    X(dirty,        "dirty",        Boolean,   NotNull,          boolean(false))

// totalAmount has no default and is stored apart from the items' amounts: for items of 3000 and
// 2500 the writer has to supply 5500 itself, and again after an item changes. unitPrice may be
// null, although pricingUnit then still reads "head" by default.
BOVIRA_DECLARE_TABLE(LivestockTransactions, LivestockTxRow, LivestockTransactionsCompanion, "livestock_transactions", BOVIRA_LIVESTOCK_TRANSACTIONS_COLUMNS, id, WithRowid)

// livestock_transaction_items
#define BOVIRA_LIVESTOCK_TRANSACTION_ITEMS_COLUMNS(X) \
    X(id,            "id",             Text,      NotNull,          none) \
    X(transactionId, "transaction_id", Text,      NotNull,          none) \
    X(cattleId,      "cattle_id",      Text,      NotNull,          none) \
    X(cattleUid,     "cattle_uid",     Text,      NotNull,          text("")) \
    X(amount,        "amount",         Real,      NotNull,          none) \
    X(weightKg,      "weight_kg",      Real,      Nullable,         none) \
    X(notes,         "notes",          Text,      NotNull,          text(""))

BOVIRA_DECLARE_TABLE(LivestockTransactionItems, LivestockTxItemRow, LivestockTransactionItemsCompanion, "livestock_transaction_items", BOVIRA_LIVESTOCK_TRANSACTION_ITEMS_COLUMNS, id, WithRowid)

} // namespace bovira::db
