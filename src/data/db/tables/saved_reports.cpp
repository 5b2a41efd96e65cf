/*
 * Supplies the implementation side of the saved reports table.
 */
#include "data/db/tables/saved_reports.h"

namespace bovira::db {

BOVIRA_IMPLEMENT_TABLE(SavedReports, SavedReportRow, SavedReportsCompanion, BOVIRA_SAVED_REPORTS_COLUMNS, WithRowid)

} // namespace bovira::db
