/*
 * Supplies the implementation side of weight records and of the per-animal bias table, from their
 * headers' lists.
 */
#include "data/db/tables/weight_tables.h"

namespace bovira::db {

BOVIRA_IMPLEMENT_TABLE(WeightRecords, WeightRecordRow, WeightRecordsCompanion, BOVIRA_WEIGHT_RECORDS_COLUMNS, WithRowid)

BOVIRA_IMPLEMENT_TABLE(CattleGmdBiases, CattleGmdBiasRow, CattleGmdBiasesCompanion, BOVIRA_CATTLE_GMD_BIASES_COLUMNS, WithRowid)

} // namespace bovira::db
