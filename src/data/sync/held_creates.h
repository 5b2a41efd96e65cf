#pragma once

// Creates that the server may hold already: the push sent one, the server
// stored it, and its answer never came back. Such an entry leaves the queue
// only on evidence that the server has the record: a refusal on the
// record's own "id" field saying that it exists, or the record with exactly
// this id in the server's own data (a pull of its table). A free text
// ("detail", "non_field_errors") never settles anything, however it is worded.

#include "data/db/tables/sync_tables.h"
#include "util/json.h"

#include <QSet>
#include <QString>

namespace bovira::db {
class AppDatabase;
}

namespace bovira::sync {

// What becomes of a create whose record the server holds.
enum class HeldCreate {
    NotApplicable, // not a create, or its payload is not the record named by the entry
    SendAsUpdate,  // the same payload goes as the record's update
    Settled        // a record that is never changed: the server's copy is this one
};

HeldCreate heldCreateOf(const db::SyncQueueRow &entry, const Json &payload);

// Whether a message says that the record already exists, and nowhere that
// it does not ("não existe", "doesn’t exist", "inexistente" never pass). Case,
// accents in either Unicode form and typographic apostrophes do not matter.
bool saysAlreadyExists(const QString &message);

// Whether a refusal's body has an error on the record's "id" field (at its
// top or inside an "errors" object) and every message there says that the
// record already exists.
bool idRefusedAsExisting(const Json &body);

// The creates in the queue whose record a pull may show: loaded once, as
// the pull begins to write, then asked for each pulled row.
class WaitingCreates
{
public:
    void load(db::AppDatabase &database);

    // The pulled record `id` of the queue's `entity` is on the server: its
    // waiting create is settled (removed, or sent as an update from now on),
    // unless it is being sent right now (its answer settles it then).
    void settle(db::AppDatabase &database, const QString &entity, const QString &id) const;

    bool isEmpty() const { return m_waiting.isEmpty(); }

private:
    QSet<QString> m_waiting; // entity + '\n' + id
};

} // namespace bovira::sync
