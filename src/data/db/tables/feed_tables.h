/*
 * Describes three feed tables that build on each other: a product holds default price and
 * consumption values, a program applies a product with values of its own, and a supply event
 * records a quantity under a program. The links are plain text ids: the lists declare no reference
 * between tables, so code that removes a product or a program has to think of the rows that name
 * it. Each list is expanded here for the declaration and again for the implementation, so an edit
 * to it reaches both. Existing databases change only through an upgrade step of the schema.
 */
#pragma once

#include "data/db/table_macros.h"

namespace bovira::db {

// feed_products
#define BOVIRA_FEED_PRODUCTS_COLUMNS(X) \
    X(id,                     "id",                       Text,      NotNull,          none) \
    X(farmId,                 "farm_id",                  Text,      NotNull,          none) \
    X(name,                   "name",                     Text,      NotNull,          none) \
    X(defaultPricePerKg,      "default_price_per_kg",     Real,      NotNull,          real(0.0)) \
    X(defaultConsumptionMode, "default_consumption_mode", Text,      NotNull,          text("fixed_per_head")) \
    X(defaultExpectedValue,   "default_expected_value",   Real,      NotNull,          real(0.0)) \
    X(isActive,               "is_active",                Boolean,   NotNull,          boolean(true)) \
    X(notes,                  "notes",                    Text,      NotNull,          text("")) \
    X(createdAt,              "created_at",               Timestamp, Nullable,         none) \
    X(updatedAt,              "updated_at",               Timestamp, Nullable,         none) \
    X(dirty,                  "dirty",                    Boolean,   NotNull,          boolean(false))

BOVIRA_DECLARE_TABLE(FeedProducts, FeedProductRow, FeedProductsCompanion, "feed_products", BOVIRA_FEED_PRODUCTS_COLUMNS, id, WithRowid)

// lot_supplement_programs
#define BOVIRA_LOT_SUPPLEMENT_PROGRAMS_COLUMNS(X) \
    X(id,              "id",               Text,      NotNull,          none) \
    X(farmId,          "farm_id",          Text,      NotNull,          none) \
    X(productId,       "product_id",       Text,      NotNull,          none) \
    X(productName,     "product_name",     Text,      NotNull,          text("")) \
    X(mapLotId,        "map_lot_id",       Text,      Nullable,         none) \
    X(paddockId,       "paddock_id",       Text,      Nullable,         none) \
    X(consumptionMode, "consumption_mode", Text,      NotNull,          text("fixed_per_head")) \
    X(expectedValue,   "expected_value",   Real,      NotNull,          real(0.0)) \
    X(costAllocation,  "cost_allocation",  Text,      NotNull,          text("equal")) \
    X(status,          "status",           Text,      NotNull,          text("active")) \
    X(startedOn,       "started_on",       Text,      NotNull,          none) \
    X(pausedOn,        "paused_on",        Text,      Nullable,         none) \
    X(notes,           "notes",            Text,      NotNull,          text("")) \
    X(createdAt,       "created_at",       Timestamp, Nullable,         none) \
    X(updatedAt,       "updated_at",       Timestamp, Nullable,         none) \
    X(dirty,           "dirty",            Boolean,   NotNull,          boolean(false))

BOVIRA_DECLARE_TABLE(LotSupplementPrograms, LotSupplementProgramRow, LotSupplementProgramsCompanion, "lot_supplement_programs", BOVIRA_LOT_SUPPLEMENT_PROGRAMS_COLUMNS, id, WithRowid)

// feed_supply_events
#define BOVIRA_FEED_SUPPLY_EVENTS_COLUMNS(X) \
    X(id,          "id",           Text,      NotNull,          none) \
    X(farmId,      "farm_id",      Text,      NotNull,          none) \
    X(programId,   "program_id",   Text,      NotNull,          none) \
    X(productId,   "product_id",   Text,      Nullable,         none) \
    X(productName, "product_name", Text,      NotNull,          text("")) \
    X(mapLotId,    "map_lot_id",   Text,      Nullable,         none) \
    X(paddockId,   "paddock_id",   Text,      Nullable,         none) \
    X(supplyDate,  "supply_date",  Text,      NotNull,          none) \
    X(quantityKg,  "quantity_kg",  Real,      NotNull,          none) \
    X(pricePerKg,  "price_per_kg", Real,      NotNull,          real(0.0)) \
    X(totalAmount, "total_amount", Real,      NotNull,          real(0.0)) \
    X(currency,    "currency",     Text,      NotNull,          text("BRL")) \
    X(headCount,   "head_count",   Integer,   Nullable,         none) \
    X(notes,       "notes",        Text,      NotNull,          text("")) \
    X(createdAt,   "created_at",   Timestamp, Nullable,         none) \
    X(updatedAt,   "updated_at",   Timestamp, Nullable,         none) \
    X(dirty,       "dirty",        Boolean,   NotNull,          boolean(false))

BOVIRA_DECLARE_TABLE(FeedSupplyEvents, FeedSupplyEventRow, FeedSupplyEventsCompanion, "feed_supply_events", BOVIRA_FEED_SUPPLY_EVENTS_COLUMNS, id, WithRowid)

} // namespace bovira::db
