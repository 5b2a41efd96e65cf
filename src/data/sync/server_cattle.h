#pragma once

#include "data/db/tables/cattle.h"
#include "util/json.h"

#include <optional>
#include <utility>

namespace bovira::sync {

// The local row of a server animal record: every column but the paddock
// entry time, which only movements set. `localPhotoPath` is kept as the
// row's photo file; a record without "farm" gets `farmIdFallback`. Fails with
// SyncException for a number the server sent as unreadable text.
db::CattleCompanion cattleCompanionFromJson(const Json &record, const std::optional<QString> &localPhotoPath,
                                            const QString &farmIdFallback = {});

// The text form of a key's value (see jsonText); none when absent or null.
std::optional<QString> textOf(const Json &object, const char *key);

// The (longitude, latitude) of a record's "map_point", or none.
std::optional<std::pair<double, double>> pointCoords(const Json &record);

} // namespace bovira::sync
