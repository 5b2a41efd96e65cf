#pragma once

#include "data/db/app_database.h"
#include "data/sync/held_creates.h"
#include "data/sync/pull_answer.h"
#include "data/sync/pull_values.h"
#include "data/sync/pull_writes.h"

namespace bovira::sync {

using WaitingCreatesPtr = std::shared_ptr<const WaitingCreates>;

// Adds a step for each element of the answer's array `array` that has an id,
// calling write(database, element, id), unless the row's own change waits
// in the queue as `queueEntity` (then the element is not written). A create
// of the row that waits in the queue is settled first: the server has it.
template <typename Write>
void addQueueableWrites(PullWrites &writes, db::AppDatabase &database, const PullAnswer &answer, const char *array,
                        QLatin1String queueEntity, const WaitingCreatesPtr &creates, Write write)
{
    const PullAnswer::Rows rows = answer.rows(array);
    writes.add(rows.size(), [&database, rows, queueEntity, creates, write](qsizetype i) {
        const Json object = rows.at(i);
        const std::optional<QString> id = pull::rowId(object);
        if (!id)
            return;
        creates->settle(database, queueEntity, *id);
        if (database.hasPendingForEntity(queueEntity, *id))
            return;
        write(database, object, *id);
    });
}

// The same, writing read(element, id) with write(database, row).
template <typename Read, typename Write>
void addQueueableWrites(PullWrites &writes, db::AppDatabase &database, const PullAnswer &answer, const char *array,
                        QLatin1String queueEntity, const WaitingCreatesPtr &creates, Read read, Write write)
{
    addQueueableWrites(writes, database, answer, array, queueEntity, creates,
                       [read, write](db::AppDatabase &db, const Json &object, const QString &id) {
                           write(db, read(object, id));
                       });
}

// Adds the writes of a pull answer's livestock transactions with their
// lines, expenses, holding-cost rates, feed products, programmes, supply
// events, season settings and gain corrections, then its map features,
// medication catalogue, chute sessions and chute records, in that order,
// each row read from the answer when it is written. Rows whose own change
// waits in the queue keep their local version and are not read (gain
// corrections and chute rows are never changed by the queue; a chute record's
// waiting create is settled when it is pulled). `answer` must outlive the
// writes.
void addRecordWrites(PullWrites &writes, db::AppDatabase &database, const PullAnswer &answer,
                     const WaitingCreatesPtr &creates);

} // namespace bovira::sync
