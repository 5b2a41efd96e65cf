/*
 * Keeps the farm's medications usable with and without the server. Listing asks the server first,
 * stores what it answers and falls back to the local rows. Saving and deleting write the local row
 * and a queue entry together, then try to send at once; the queue entry goes only after the
 * request got through, and otherwise stays for the push. Database writes happen under the write
 * lock, which is released before a request to the server. A local change still queued takes
 * precedence over the server's copy throughout.
 */
#include "data/brete/medication_catalogue.h"

#include "data/api/api_client.h"
#include "data/brete/separation_values.h"
#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "util/text.h"
#include "util/clock.h"
#include "util/iso_datetime.h"

#include <QUrl>

namespace bovira::brete {

namespace {

std::optional<QDateTime> timeOf(const Json &object, std::string_view key)
{
    const Json &value = jsonMember(object, key);
    if (value.is_null())
        return std::nullopt;
    return parseIso8601(jsonValueText(value));
}

// None becomes a JSON null, so the key stays in the object instead of disappearing.
Json optionalNumber(const std::optional<double> &value)
{
    return value ? Json(*value) : Json();
}

// The entries of a listing answer, moved out of it: the object elements of an
// array, or of the array under "items".
QList<Json> collectEntries(Json &body)
{
    QList<Json> entries;
    Json *list = nullptr;
    if (body.is_array())
        list = &body;
    else if (body.is_object()) {
        const auto items = body.find("items");
        if (items != body.end() && items->is_array())
            list = &*items;
    }
    if (!list)
        return entries;
    for (Json &element : *list) {
        // Elements that are not objects are skipped: {"items": [{"id": "a"}, 5]} gives one entry.
        // The body is left with moved-from elements and must not be read for them again.
        if (element.is_object())
            entries.append(std::move(element));
    }
    return entries;
}

void cacheVaccine(db::AppDatabase &database, const Json &entry, const std::optional<QString> &farmId)
{
    // An entry without an id, or without a farm when no fallback is given either, is not stored;
    // listVaccines() still shows it.
    if (const std::optional<db::FarmVaccinesCompanion> row = MedicationCatalogue::vaccineCompanionFromMap(entry, farmId))
        database.upsertFarmVaccine(*row);
}

} // namespace

MedicationCatalogue::MedicationCatalogue(std::shared_ptr<api::ApiClient> api, std::shared_ptr<db::AppDatabase> database)
    : m_api(std::move(api))
    , m_database(std::move(database))
{
}

Json MedicationCatalogue::vaccineRowToMap(const db::FarmVaccineRow &row)
{
    // Uses the key names vaccineCompanionFromMap() reads, so callers handle local rows and server
    // entries alike. The times and the dirty mark are left out.
    Json entry = Json::object();
    entry["id"] = row.id.toStdString();
    entry["farm"] = row.farmId.toStdString();
    entry["name"] = row.name.toStdString();
    entry["kind"] = row.kind.toStdString();
    entry["dose_basis"] = row.doseBasis.toStdString();
    entry["dose_amount"] = row.doseAmount;
    entry["volume_unit"] = row.volumeUnit.toStdString();
    entry["weight_per_dose_kg"] = optionalNumber(row.weightPerDoseKg);
    entry["cost_basis"] = row.costBasis.toStdString();
    entry["cost_amount"] = optionalNumber(row.costAmount);
    return entry;
}

QList<Json> MedicationCatalogue::vaccinesAsMaps(const QList<db::FarmVaccineRow> &rows)
{
    QList<Json> entries;
    entries.reserve(rows.size());
    for (const db::FarmVaccineRow &row : rows)
        entries.append(vaccineRowToMap(row));
    return entries;
}

std::optional<db::FarmVaccinesCompanion> MedicationCatalogue::vaccineCompanionFromMap(
    const Json &entry, const std::optional<QString> &farmId)
{
    const QString id = textOr(entry, "id", QString());
    if (id.isEmpty())
        return std::nullopt;
    const Json &farmValue = jsonMember(entry, "farm");
    // The farm named by the entry wins; the fallback serves only when the entry names none.
    const QString farm = farmValue.is_null() ? farmId.value_or(QString()) : jsonValueText(farmValue);
    if (farm.isEmpty())
        return std::nullopt;
    // A dose amount that cannot be read is stored as 0, while the weight per dose and the cost
    // stay none. The row is not dirty because it mirrors the server; saveVaccine() writes its own
    // row as dirty.
    return db::FarmVaccinesCompanion{
        .id = id,
        .farmId = farm,
        .name = textOr(entry, "name", QString()),
        .kind = textOr(entry, "kind", QStringLiteral("vaccine")),
        .doseBasis = textOr(entry, "dose_basis", QStringLiteral("per_head")),
        .doseAmount = parseFlexibleDouble(jsonMember(entry, "dose_amount")).value_or(0.0),
        .volumeUnit = textOr(entry, "volume_unit", QStringLiteral("ml")),
        .weightPerDoseKg = parseFlexibleDouble(jsonMember(entry, "weight_per_dose_kg")),
        .costBasis = textOr(entry, "cost_basis", QStringLiteral("per_application")),
        .costAmount = parseFlexibleDouble(jsonMember(entry, "cost_amount")),
        .createdAt = timeOf(entry, "created_at"),
        .updatedAt = timeOf(entry, "updated_at"),
        .dirty = false,
    };
}

Json MedicationCatalogue::vaccinePayload(const MedicationFields &fields)
{
    Json payload = Json::object();
    payload["id"] = fields.id.toStdString();
    payload["farm"] = fields.farmId.toStdString();
    payload["name"] = fields.name.toStdString();
    payload["kind"] = fields.kind.toStdString();
    payload["dose_basis"] = fields.doseBasis.toStdString();
    payload["dose_amount"] = fields.doseAmount;
    payload["volume_unit"] = fields.volumeUnit.toStdString();
    if (fields.weightPerDoseKg)
        payload["weight_per_dose_kg"] = *fields.weightPerDoseKg;
    payload["cost_basis"] = fields.costBasis.toStdString();
    payload["cost_amount"] = optionalNumber(fields.costAmount);
    return payload;
}

QCoro::Task<QList<Json>> MedicationCatalogue::listVaccines(QString sessionId, QString farmId)
{
    const std::shared_ptr<MedicationCatalogue> keep = shared_from_this(); // alive to the end
    std::optional<api::ApiResponse> response;
    try {
        const QString path = QStringLiteral("/chute-sessions/") + pathSegment(sessionId) + QStringLiteral("/vaccines/");
        response = co_await m_api->get(path);
    } catch (const api::TransportError &) {
        // A failed request is not reported to the caller: the list then comes from the local rows.
        response.reset();
    }

    QList<Json> entries;
    if (response && response->json)
        entries = collectEntries(*response->json);
    // An answer without entries, or without JSON, is treated like a failed request and leads to
    // the local rows below.
    if (!entries.isEmpty()) {
        const std::optional<QString> fallbackFarm(farmId);
        // A pull may be writing in slices: the rows wait for its end.
        const AsyncMutex::Guard writing = co_await m_database->writeLock();
        QList<Json> shown;
        shown.reserve(entries.size());
        // The pending check and the store of each entry run under one lock and in one transaction,
        // so no local change can be queued between them and then be overwritten.
        m_database->transaction([&] {
            for (Json &entry : entries) {
                // A change of this device still waiting to be sent wins over
                // the server's copy: the row stays, and the list shows it (or
                // leaves out an entry deleted here).
                const QString id = textOr(entry, "id", QString());
                if (!id.isEmpty() && m_database->hasPendingForEntity(queue::entity::kFarmVaccine, id)) {
                    if (const std::optional<db::FarmVaccineRow> local = m_database->getFarmVaccine(id))
                        shown.append(vaccineRowToMap(*local));
                    // Skipped before cacheVaccine(), which would replace the unsent local row with
                    // the server's older values.
                    continue;
                }
                cacheVaccine(*m_database, entry, fallbackFarm);
                // Moved only after it was cached, since the move empties the entry.
                shown.append(std::move(entry));
            }
        });
        co_return shown;
    }
    // Without a farm there are no local rows to choose from, so the list is empty.
    if (farmId.isEmpty())
        co_return QList<Json>();
    QList<Json> local = vaccinesAsMaps(m_database->listFarmVaccines(farmId));
    co_return local;
}

// Works in three steps: the row and its queue entry are written under the lock, the change is sent
// without the lock, and the answer is settled under the lock again. A failed request is no error
// here: the caller gets the local row and the push sends the change later.
QCoro::Task<Json> MedicationCatalogue::saveVaccine(MedicationFields fields)
{
    const std::shared_ptr<MedicationCatalogue> keep = shared_from_this(); // alive to the end
    const Json payload = vaccinePayload(fields);
    // One instant serves the creation time, the update time and the queue entry, so they agree.
    const QDateTime now = Clock::current().nowUtc();

    qint64 queued = 0;
    bool olderWaiting = false;
    std::optional<db::AppDatabase::InFlightEntry> sending;
    {
        const AsyncMutex::Guard writing = co_await m_database->writeLock();
        // A change keeps the entry's creation time.
        std::optional<QDateTime> createdAt(now);
        // An entry that is missing locally, or has no creation time, takes the present time
        // instead.
        if (!fields.isNew) {
            if (const std::optional<db::FarmVaccineRow> existing = m_database->getFarmVaccine(fields.id);
                existing && existing->createdAt)
                createdAt = existing->createdAt;
        }
        const db::FarmVaccinesCompanion row{
            .id = fields.id,
            .farmId = fields.farmId,
            .name = fields.name,
            .kind = fields.kind,
            .doseBasis = fields.doseBasis,
            .doseAmount = fields.doseAmount,
            .volumeUnit = fields.volumeUnit,
            .weightPerDoseKg = fields.weightPerDoseKg,
            .costBasis = fields.costBasis,
            .costAmount = fields.costAmount,
            .createdAt = createdAt,
            .updatedAt = std::optional<QDateTime>(now),
            .dirty = true,
        };
        const QLatin1String op = fields.isNew ? queue::op::kCreate : queue::op::kUpdate;
        // Row and queue entry are written in one transaction, so an edit is not kept without its
        // queue entry. The pending check must come before enqueue(): afterwards this change would
        // itself count as waiting and would not be sent at once.
        queued = m_database->transaction([&] {
            olderWaiting = m_database->hasPendingForEntity(queue::entity::kFarmVaccine, fields.id);
            m_database->upsertFarmVaccine(row);
            return m_database->enqueue(now, queue::entity::kFarmVaccine, fields.id, fields.farmId, op, payload);
        });
        // An older change of the entry still waits: this one is sent after
        // it, by the push, never before it. Otherwise it is sent now, and the
        // push leaves it alone meanwhile.
        if (!olderWaiting)
            sending.emplace(*m_database, queued);
    }

    std::optional<api::ApiResponse> response;
    // The lock ended with the block above, so a slow request does not hold up other writers. When
    // an older change waits, the request is skipped and the local row is returned.
    if (sending) {
        try {
            if (fields.isNew) {
                response = co_await m_api->post(QStringLiteral("/farm-vaccines/"), payload);
            } else {
                const QString path = QStringLiteral("/farm-vaccines/") + pathSegment(fields.id) + QLatin1Char('/');
                response = co_await m_api->patch(path, payload);
            }
        } catch (const api::TransportError &) {
            response.reset();
        }
        // Unsent, the entry waits for the push; sent, it stays in flight
        // until it leaves the queue below.
        if (!response)
            sending.reset();
    }

    std::optional<Json> answered;
    QString storedId = fields.id;
    if (response) {
        // The server has the change: its queue entry goes, and its answer is
        // stored as the server's row.
        if (response->json && response->json->is_object()) {
            Json &body = *response->json;
            const auto vaccine = body.find("vaccine");
            // The entry may come wrapped or bare: {"vaccine": {"id": "b"}} and {"id": "b"} both
            // give the object with id "b".
            answered = vaccine != body.end() && vaccine->is_object() ? std::move(*vaccine) : std::move(body);
        }
        const AsyncMutex::Guard writing = co_await m_database->writeLock();
        m_database->transaction([&] {
            // Nothing suspends between dropping the in-flight mark and deleting the queue entry,
            // so no other coroutine of this thread finds the entry unmarked but still queued.
            sending.reset();
            // This must precede the pending checks below, or the change just sent would count as
            // waiting and its answer would not be stored.
            m_database->deleteQueueItem(queued);
            if (!answered)
                return;
            // No fallback farm is given: an answer that names no farm yields no row, and the local
            // one stays as it was written.
            const std::optional<db::FarmVaccinesCompanion> copy = vaccineCompanionFromMap(*answered, std::nullopt);
            // An older change of this entry still waiting in the queue keeps
            // the local row as this device last wrote it.
            if (!copy || m_database->hasPendingForEntity(queue::entity::kFarmVaccine, fields.id)
                || m_database->hasPendingForEntity(queue::entity::kFarmVaccine, copy->id.value()))
                return;
            // The server keeps the entry under the id it answers with; the
            // row under the id sent would be a second copy of it.
            if (copy->id.value() != fields.id) {
                // If "a" was sent and "b" comes back, row "a" is deleted, "b" is stored, and the
                // read after the transaction looks for "b".
                m_database->deleteFarmVaccine(fields.id);
                storedId = copy->id.value();
            }
            m_database->upsertFarmVaccine(*copy);
        });
    }

    // The stored row comes first because it reflects whichever change won. Without one, the
    // server's answer is returned, and failing that the payload as sent.
    if (const std::optional<db::FarmVaccineRow> stored = m_database->getFarmVaccine(storedId))
        co_return vaccineRowToMap(*stored);
    if (answered) {
        Json entry = std::move(*answered);
        co_return entry;
    }
    Json sent = payload;
    co_return sent;
}

// The local row goes at once, even offline. While the deletion waits in the queue, listVaccines()
// finds it pending with no local row and leaves the entry out, so the server's copy does not bring
// it back.
QCoro::Task<> MedicationCatalogue::deleteVaccine(QString farmId, QString id)
{
    const std::shared_ptr<MedicationCatalogue> keep = shared_from_this(); // alive to the end
    qint64 queued = 0;
    std::optional<db::AppDatabase::InFlightEntry> sending;
    {
        const AsyncMutex::Guard writing = co_await m_database->writeLock();
        Json payload = Json::object();
        payload["id"] = id.toStdString();
        payload["farm"] = farmId.toStdString();
        const QDateTime now = Clock::current().nowUtc();
        bool olderWaiting = false;
        // The pending check comes before enqueue() here too, so that this deletion is not taken
        // for an older change.
        queued = m_database->transaction([&] {
            olderWaiting = m_database->hasPendingForEntity(queue::entity::kFarmVaccine, id);
            m_database->deleteFarmVaccine(id);
            return m_database->enqueue(now, queue::entity::kFarmVaccine, id, farmId, queue::op::kDelete, payload);
        });
        // As for a save: after an older change of the entry, only the push.
        if (!olderWaiting)
            sending.emplace(*m_database, queued);
    }

    bool sent = false;
    if (sending) {
        try {
            co_await m_api->deleteResource(QStringLiteral("/farm-vaccines/") + pathSegment(id) + QLatin1Char('/'));
            sent = true;
        } catch (const api::TransportError &) {
            sent = false;
        }
        // Giving up the in-flight mark hands the deletion back to the push.
        if (!sent)
            sending.reset();
    }
    // Unsent, the queue entry stays, as it is the only record left of the deletion.
    if (sent) {
        const AsyncMutex::Guard writing = co_await m_database->writeLock();
        sending.reset();
        m_database->deleteQueueItem(queued);
    }
}

} // namespace bovira::brete
