#pragma once

#include "data/sync/pull_writes.h"

namespace bovira::db {
class AppDatabase;
}

namespace bovira::sync {

class PullAnswer;

// Adds the writes of a pull answer's livestock transactions with their
// lines, expenses, holding-cost rates, feed products, programmes, supply
// events, season settings and gain corrections, then its map features,
// medication catalogue, chute sessions and chute records, in that order,
// each row read from the answer when it is written. Rows whose own change
// waits in the queue keep their local version and are not read (gain
// corrections and chute rows are never queued). `answer` must outlive the
// writes.
void addRecordWrites(PullWrites &writes, db::AppDatabase &database, const PullAnswer &answer);

} // namespace bovira::sync
