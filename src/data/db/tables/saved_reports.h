/*
 * Describes saved reports, each of which keeps its content as JSON text together with the farm's
 * name, so a later renaming of the farm does not reach a saved row.
 */
#pragma once

#include "data/db/table_macros.h"

namespace bovira::db {

// saved_reports
#define BOVIRA_SAVED_REPORTS_COLUMNS(X) \
    X(id,            "id",             Text,      NotNull,          none) \
    X(farmId,        "farm_id",        Text,      NotNull,          none) \
    X(farmName,      "farm_name",      Text,      NotNull,          text("")) \
    X(name,          "name",           Text,      NotNull,          none) \
    X(reportType,    "report_type",    Text,      NotNull,          text("oeda_herd")) \
    X(referenceDate, "reference_date", Text,      NotNull,          none) \
    X(payloadJson,   "payload_json",   Text,      NotNull,          none) \
    X(createdBy,     "created_by",     Text,      NotNull,          text("")) \
    X(createdAt,     "created_at",     Timestamp, NotNull,          none)

// Unlike in the tables that let it be null, createdAt is required here and has no default, so the
// writer has to supply it.
BOVIRA_DECLARE_TABLE(SavedReports, SavedReportRow, SavedReportsCompanion, "saved_reports", BOVIRA_SAVED_REPORTS_COLUMNS, id, WithRowid)

} // namespace bovira::db
