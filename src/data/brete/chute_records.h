#pragma once

#include "util/json.h"

#include <QString>
#include <QStringView>

#include <optional>

// The fields of one record of a chute session as the server or the local
// copy gives them: a value is looked for on the record, then on its animal
// map, under the names either side has used.
namespace bovira::brete {

// The record's "cattle" when it is a map; none otherwise (the id of the
// record's animal is recordAnimalId(), separation_edits.h).
std::optional<Json> recordCattle(const Json &record);

// The text of one field of a record: "uid", "name", "tag", "rfid",
// "branding", "weight" (two decimals when it reads as a number), "vaccines",
// "time" ("dd/MM HH:mm" local), and the codes "sex" ("M" or "F" also for
// "Macho" and "Fêmea"), "category", "breed" and "pregnancy"; "—" for any
// other key or a missing value.
QString recordText(const Json &record, QStringView key);

} // namespace bovira::brete
