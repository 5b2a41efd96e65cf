/*
 * Declares the farm_vaccines table, whose rows describe a product by its kind, how its dose is
 * measured and how its cost is counted.
 */
#pragma once

#include "data/db/table_macros.h"

namespace bovira::db {

// farm_vaccines
#define BOVIRA_FARM_VACCINES_COLUMNS(X) \
    X(id,              "id",                 Text,      NotNull,          none) \
    X(farmId,          "farm_id",            Text,      NotNull,          none) \
    X(name,            "name",               Text,      NotNull,          none) \
    X(kind,            "kind",               Text,      NotNull,          text("vaccine")) \
    X(doseBasis,       "dose_basis",         Text,      NotNull,          text("per_head")) \
    X(doseAmount,      "dose_amount",        Real,      NotNull,          real(0.0)) \
    X(volumeUnit,      "volume_unit",        Text,      NotNull,          text("ml")) \
    X(weightPerDoseKg, "weight_per_dose_kg", Real,      Nullable,         none) \
    X(costBasis,       "cost_basis",         Text,      NotNull,          text("per_application")) \
    X(costAmount,      "cost_amount",        Real,      Nullable,         none) \
    X(createdAt,       "created_at",         Timestamp, Nullable,         none) \
    X(updatedAt,       "updated_at",         Timestamp, Nullable,         none) \
    X(dirty,           "dirty",              Boolean,   NotNull,          boolean(false))

// A dose left out is stored as 0.0, so a missing amount and a real zero look the same.
// weightPerDoseKg and costAmount are nullable instead: test them for none before calculating with
// them, as none is not the same as a cost of 0.
BOVIRA_DECLARE_TABLE(FarmVaccines, FarmVaccineRow, FarmVaccinesCompanion, "farm_vaccines", BOVIRA_FARM_VACCINES_COLUMNS, id, WithRowid)

} // namespace bovira::db
