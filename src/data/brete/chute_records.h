#pragma once

#include "data/db/tables/cattle.h"
#include "util/json.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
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

// Gives a record whose animal comes as an id only ("cattle" as a plain id, or
// "cattle_id") that animal's local row, as an animal map in its "cattle", so
// that its labels show; a record whose animal is not stored stays as it is.
// `local` gives the stored rows of the ids asked for, read at once.
using LocalAnimals = std::function<QList<db::CattleRow>(const QStringList &ids)>;
void attachLocalAnimals(QList<Json> &records, const LocalAnimals &local);

// Records made at the chute (as BreteRepository::recordWeight gives them, oldest
// first) name their animal by what they carried until the animal is stored
// here: a listed record of the same id whose animal is no map takes each
// value it lacks from the record made; one whose animal is a map takes only
// what that map lacks (its uid, say) from the animal the server answered
// with, when it is the same animal. A record made that the listing lacks
// and that still waits in the change queue (`queuedIds`, asked only then:
// sent, it is the server's to list) comes first, newest first.
void addMadeRecords(QList<Json> &records, const QList<Json> &made,
                    const std::function<QSet<QString>()> &queuedIds);

// The positions of `records` from the newest to the oldest: the highest
// "sequence" first, then the latest "recorded_at"; records that tell
// neither apart keep their order.
QList<qsizetype> newestFirst(const QList<Json> &records);

} // namespace bovira::brete
