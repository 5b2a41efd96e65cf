/*
 * Supplies the implementation side of the sync tables; NoRowid or WithRowid has to match what each
 * declaration in the header says.
 */
#include "data/db/tables/sync_tables.h"

namespace bovira::db {

BOVIRA_IMPLEMENT_TABLE(SyncQueue, SyncQueueRow, SyncQueueCompanion, BOVIRA_SYNC_QUEUE_COLUMNS, NoRowid)

BOVIRA_IMPLEMENT_TABLE(SyncMeta, SyncMetaRow, SyncMetaCompanion, BOVIRA_SYNC_META_COLUMNS, WithRowid)

BOVIRA_IMPLEMENT_TABLE(SyncConflicts, SyncConflictRow, SyncConflictsCompanion, BOVIRA_SYNC_CONFLICTS_COLUMNS, NoRowid)

} // namespace bovira::db
