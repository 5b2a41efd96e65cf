#pragma once

#include "data/brete/medication_dosing.h"
#include "data/db/tables/farm_vaccines.h"
#include "util/json.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace bovira::db {
class AppDatabase;
}
namespace bovira::api {
class ApiClient;
}

namespace bovira::brete {

// A farm's medication catalogue: read from the server with the local table
// as fallback; saved and deleted locally first, then sent. A save or delete
// writes its row and its change-queue entry in one transaction under the
// database's write lock before the request goes out; when the server takes
// the change the entry is removed again, otherwise it stays for the sync
// push. So a change that was never sent is always in the queue, even when
// the program ends while the request runs.
// Entries are JSON objects with the keys "id", "farm", "name", "kind",
// "dose_basis", "dose_amount", "volume_unit", "weight_per_dose_kg",
// "cost_basis" and "cost_amount". Made with
// std::make_shared: an operation under way holds its catalogue, and so the
// database and the API client it started on, until it ends.
class MedicationCatalogue : public std::enable_shared_from_this<MedicationCatalogue>
{
public:
    MedicationCatalogue(std::shared_ptr<api::ApiClient> api, std::shared_ptr<db::AppDatabase> database);

    // The catalogue for a chute session: the server's entries (each stored
    // locally first) when it sends any; else, and when the request fails, the
    // farm's local rows by kind and name, or nothing for an empty farm id.
    QCoro::Task<QList<Json>> listVaccines(QString sessionId, QString farmId);
    // Stores and sends one entry; gives the stored entry (the local row with
    // the fields' id, else the server's answer, else the payload sent). A
    // failed request leaves the change queued and is not reported. While an
    // older change of the entry waits in the queue, nothing is sent: the
    // change queues behind it for the push.
    QCoro::Task<Json> saveVaccine(MedicationFields fields);
    // Deletes one entry locally and on the server; a failed request leaves
    // the delete queued and is not reported. Queued only, as a save, behind
    // an older change of the entry.
    QCoro::Task<> deleteVaccine(QString farmId, QString id);

    // The entry of a local row: the ten keys, the two optional numbers null
    // when not set.
    static Json vaccineRowToMap(const db::FarmVaccineRow &row);
    static QList<Json> vaccinesAsMaps(const QList<db::FarmVaccineRow> &rows);
    // The row of a server entry (not dirty), or none when it has no id or no
    // farm: "farm" when it holds a value, else `farmId`.
    static std::optional<db::FarmVaccinesCompanion> vaccineCompanionFromMap(const Json &entry,
                                                                            const std::optional<QString> &farmId);
    // The body of a save: "weight_per_dose_kg" only when set, "cost_amount"
    // always (null when not set).
    static Json vaccinePayload(const MedicationFields &fields);

private:
    std::shared_ptr<api::ApiClient> m_api;
    std::shared_ptr<db::AppDatabase> m_database;
};

} // namespace bovira::brete
