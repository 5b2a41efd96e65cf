#pragma once

#include "util/json.h"

namespace bovira::db {
class AppDatabase;
}

namespace bovira::sync {

// Livestock transactions with their lines, expenses, holding-cost rates,
// feed products, programmes, supply events, season settings and gain
// corrections of a pull answer. Rows whose own change waits in the queue
// keep their local version (gain corrections are never queued).
void applyFinanceAndFeedPull(db::AppDatabase &database, const Json &envelope);

// Map features (always active), the medication catalogue, chute sessions and
// chute records of a pull answer.
void applyMapAndChutePull(db::AppDatabase &database, const Json &envelope);

} // namespace bovira::sync
