/*
 * Holds the generated function bodies of the two chute tables, each from the column list that
 * declares it.
 */
#include "data/db/tables/chute_tables.h"

namespace bovira::db {

BOVIRA_IMPLEMENT_TABLE(ChuteSessionsLocal, ChuteSessionRow, ChuteSessionsLocalCompanion, BOVIRA_CHUTE_SESSIONS_LOCAL_COLUMNS, WithRowid)

BOVIRA_IMPLEMENT_TABLE(ChuteRecordsLocal, ChuteRecordRow, ChuteRecordsLocalCompanion, BOVIRA_CHUTE_RECORDS_LOCAL_COLUMNS, WithRowid)

} // namespace bovira::db
