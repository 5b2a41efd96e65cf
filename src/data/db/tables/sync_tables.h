/*
 * Describes the bookkeeping of synchronization: queued operations with their payload, the last
 * sync of each farm, and conflicts kept until dismissed. Queue entries and conflicts point at a
 * row by entity and entityId, as plain text. SyncMeta is keyed by farmId, so a farm has one row at
 * most.
 */
#pragma once

#include "data/db/table_macros.h"

namespace bovira::db {

// sync_queue
#define BOVIRA_SYNC_QUEUE_COLUMNS(X) \
    X(id,              "id",                Integer,   AutoIncrementKey, none) \
    X(entity,          "entity",            Text,      NotNull,          none) \
    X(entityId,        "entity_id",         Text,      NotNull,          none) \
    X(op,              "op",                Text,      NotNull,          none) \
    X(payloadJson,     "payload_json",      Text,      NotNull,          none) \
    X(clientUpdatedAt, "client_updated_at", Timestamp, NotNull,          none) \
    X(createdAt,       "created_at",        Timestamp, NotNull,          none) \
    X(retries,         "retries",           Integer,   NotNull,          integer(0)) \
    X(lastError,       "last_error",        Text,      Nullable,         none) \
    X(farmId,          "farm_id",           Text,      Nullable,         none)

// The list does not make entity and entityId unique, so one row may have several operations
// waiting. farmId may be null, and an SQL test for equality with a farm's id leaves such entries
// out. The order of declarations here does not set the table indexes: in BOVIRA_TABLES SyncMeta is
// 4 and SyncQueue is 5.
BOVIRA_DECLARE_TABLE(SyncQueue, SyncQueueRow, SyncQueueCompanion, "sync_queue", BOVIRA_SYNC_QUEUE_COLUMNS, id, NoRowid)

// sync_meta
#define BOVIRA_SYNC_META_COLUMNS(X) \
    X(farmId,      "farm_id",       Text,      NotNull,          none) \
    X(lastSyncAt,  "last_sync_at",  Timestamp, Nullable,         none) \
    X(lastWasFull, "last_was_full", Boolean,   NotNull,          boolean(true))

BOVIRA_DECLARE_TABLE(SyncMeta, SyncMetaRow, SyncMetaCompanion, "sync_meta", BOVIRA_SYNC_META_COLUMNS, farmId, WithRowid)

// sync_conflicts
#define BOVIRA_SYNC_CONFLICTS_COLUMNS(X) \
    X(id,        "id",         Integer,   AutoIncrementKey, none) \
    X(entity,    "entity",     Text,      NotNull,          none) \
    X(entityId,  "entity_id",  Text,      NotNull,          none) \
    X(summary,   "summary",    Text,      NotNull,          none) \
    X(createdAt, "created_at", Timestamp, NotNull,          none) \
    X(dismissed, "dismissed",  Boolean,   NotNull,          boolean(false))

BOVIRA_DECLARE_TABLE(SyncConflicts, SyncConflictRow, SyncConflictsCompanion, "sync_conflicts", BOVIRA_SYNC_CONFLICTS_COLUMNS, id, NoRowid)

} // namespace bovira::db
