/*
 * Describes the weighings of cattle and a bias in kg per day held for them. Both tables refer to
 * an animal by cattleId and have no farmId, so selecting by farm has to go through the cattle.
 */
#pragma once

#include "data/db/table_macros.h"

namespace bovira::db {

// weight_records
#define BOVIRA_WEIGHT_RECORDS_COLUMNS(X) \
    X(id,         "id",          Text,      NotNull,          none) \
    X(cattleId,   "cattle_id",   Text,      NotNull,          none) \
    X(weightKg,   "weight_kg",   Real,      NotNull,          none) \
    X(recordedAt, "recorded_at", Timestamp, NotNull,          none) \
    X(method,     "method",      Text,      NotNull,          text("scale")) \
    X(notes,      "notes",       Text,      NotNull,          text(""))

// In the bias table below, a row left at its defaults has bias 0.0, sampleCount 0 and a null
// lastErrorKgDay: the null tells "no error stored" from an error of zero.
BOVIRA_DECLARE_TABLE(WeightRecords, WeightRecordRow, WeightRecordsCompanion, "weight_records", BOVIRA_WEIGHT_RECORDS_COLUMNS, id, WithRowid)

// cattle_gmd_biases
#define BOVIRA_CATTLE_GMD_BIASES_COLUMNS(X) \
    X(id,             "id",                Text,      NotNull,          none) \
    X(cattleId,       "cattle_id",         Text,      NotNull,          none) \
    X(biasKgDay,      "bias_kg_day",       Real,      NotNull,          real(0.0)) \
    X(lastErrorKgDay, "last_error_kg_day", Real,      Nullable,         none) \
    X(sampleCount,    "sample_count",      Integer,   NotNull,          integer(0)) \
    X(updatedAt,      "updated_at",        Timestamp, Nullable,         none)

BOVIRA_DECLARE_TABLE(CattleGmdBiases, CattleGmdBiasRow, CattleGmdBiasesCompanion, "cattle_gmd_biases", BOVIRA_CATTLE_GMD_BIASES_COLUMNS, id, WithRowid)

} // namespace bovira::db
