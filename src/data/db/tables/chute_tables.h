/*
 * Declares two local tables, one for chute sessions and one for the records taken in them, each
 * with its row, companion and table struct. A record names its session in sessionId and its animal
 * in cattleId, but the lists declare these as plain text with no reference, so the link is not
 * enforced by the columns themselves.
 */
#pragma once

#include "data/db/table_macros.h"

namespace bovira::db {

// chute_sessions_local
#define BOVIRA_CHUTE_SESSIONS_LOCAL_COLUMNS(X) \
    X(id,              "id",               Text,      NotNull,          none) \
    X(farmId,          "farm_id",          Text,      NotNull,          none) \
    X(name,            "name",             Text,      NotNull,          none) \
    X(status,          "status",           Text,      NotNull,          text("active")) \
    X(startedAt,       "started_at",       Timestamp, Nullable,         none) \
    X(completedAt,     "completed_at",     Timestamp, Nullable,         none) \
    X(recordCount,     "record_count",     Integer,   NotNull,          integer(0)) \
    X(separationsJson, "separations_json", Text,      NotNull,          text("[]")) \
    X(assignmentsJson, "assignments_json", Text,      NotNull,          text("{}"))

// recordCount is a stored column that starts at 0, not a count taken from the records, so code
// that adds or removes records has to keep it in step. The two JSON columns default to different
// shapes, an empty array for separations and an empty object for assignments, so a parser must
// expect each in its own form.
BOVIRA_DECLARE_TABLE(ChuteSessionsLocal, ChuteSessionRow, ChuteSessionsLocalCompanion, "chute_sessions_local", BOVIRA_CHUTE_SESSIONS_LOCAL_COLUMNS, id, WithRowid)

// chute_records_local
#define BOVIRA_CHUTE_RECORDS_LOCAL_COLUMNS(X) \
    X(id,              "id",               Text,      NotNull,          none) \
    X(sessionId,       "session_id",       Text,      NotNull,          none) \
    X(cattleId,        "cattle_id",        Text,      NotNull,          none) \
    X(sequence,        "sequence",         Integer,   NotNull,          integer(0)) \
    X(weightKg,        "weight_kg",        Real,      NotNull,          none) \
    X(recordedAt,      "recorded_at",      Timestamp, Nullable,         none) \
    X(pregnancyStatus, "pregnancy_status", Text,      NotNull,          text("")) \
    X(notes,           "notes",            Text,      NotNull,          text("")) \
    X(wasCreated,      "was_created",      Boolean,   NotNull,          boolean(false))

BOVIRA_DECLARE_TABLE(ChuteRecordsLocal, ChuteRecordRow, ChuteRecordsLocalCompanion, "chute_records_local", BOVIRA_CHUTE_RECORDS_LOCAL_COLUMNS, id, WithRowid)

} // namespace bovira::db
