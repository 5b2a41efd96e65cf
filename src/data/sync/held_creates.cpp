#include "data/sync/held_creates.h"

#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "data/sync/server_cattle.h"

#include <algorithm>
#include <iterator>

namespace bovira::sync {

namespace {

namespace entity = queue::entity;
namespace op = queue::op;

QString keyOf(const QString &entityName, const QString &id)
{
    return entityName + QLatin1Char('\n') + id;
}

// A message made comparable: lower case, accents dropped (whether they came
// composed or as combining marks), typographic apostrophes made plain.
QString comparable(const QString &message)
{
    const QString decomposed = message.normalized(QString::NormalizationForm_D);
    QString plain;
    plain.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        if (c == QChar(0x2019) || c == QChar(0x2018) || c == QChar(0x02BC))
            plain += QLatin1Char('\'');
        else
            plain += c.toLower();
    }
    return plain;
}

bool isTextSayingExists(const Json &message)
{
    return message.is_string() && saysAlreadyExists(jsonText(message));
}

// The errors under "id": a message or a list of messages, every one saying
// that the record exists.
bool idErrorsSayExists(const Json &errors)
{
    if (errors.is_string())
        return isTextSayingExists(errors);
    return errors.is_array() && !errors.empty() && std::all_of(errors.begin(), errors.end(), isTextSayingExists);
}

// A server's errors nest under "errors" at most this deep.
constexpr int kErrorsDepth = 4;

bool idRefusedAsExistingAt(const Json &body, int depth)
{
    if (!body.is_object() || depth > kErrorsDepth)
        return false;
    if (const auto id = body.find("id"); id != body.end() && idErrorsSayExists(*id))
        return true;
    const auto errors = body.find("errors");
    return errors != body.end() && idRefusedAsExistingAt(*errors, depth + 1);
}

} // namespace

HeldCreate heldCreateOf(const db::SyncQueueRow &entry, const Json &payload)
{
    // The payload must be the record the entry names, exactly.
    if (entry.op != op::kCreate || entry.entityId.isEmpty() || textOf(payload, "id") != entry.entityId)
        return HeldCreate::NotApplicable;
    static constexpr QLatin1String kUpdatable[] = {entity::kCattle,     entity::kModule,      entity::kPaddock,
                                                   entity::kMapFeature, entity::kFarmVaccine, entity::kFarmSeasonConfig};
    static constexpr QLatin1String kRecords[] = {entity::kChuteRecord,     entity::kLivestockTransaction,
                                                 entity::kFarmExpense,     entity::kFarmCostParams,
                                                 entity::kFeedProduct,     entity::kLotSupplementProgram,
                                                 entity::kFeedSupplyEvent};
    const auto among = [&entry](const auto &names) {
        return std::any_of(std::begin(names), std::end(names),
                           [&entry](QLatin1String name) { return entry.entity == name; });
    };
    if (among(kUpdatable))
        return HeldCreate::SendAsUpdate;
    if (among(kRecords))
        return HeldCreate::Settled;
    return HeldCreate::NotApplicable;
}

bool saysAlreadyExists(const QString &message)
{
    const QString text = comparable(message);
    static const QLatin1String kExists[] = {QLatin1String("already exist"), QLatin1String("exists already"),
                                            QLatin1String("ja existe"), QLatin1String("ya existe")};
    static const QLatin1String kNegated[] = {
        QLatin1String("not exist"),       QLatin1String("n't exist"),   QLatin1String("not already"),
        QLatin1String("no longer exist"), QLatin1String("nonexist"),    QLatin1String("non-exist"),
        QLatin1String("inexist"),         QLatin1String("no existe"),   QLatin1String("nao existe"),
        QLatin1String("nao mais existe"), QLatin1String("nao ja existe")};
    const auto any = [&text](const auto &phrases) {
        return std::any_of(std::begin(phrases), std::end(phrases),
                           [&text](QLatin1String phrase) { return text.contains(phrase); });
    };
    return any(kExists) && !any(kNegated);
}

bool idRefusedAsExisting(const Json &body)
{
    return idRefusedAsExistingAt(body, 0);
}

void WaitingCreates::load(db::AppDatabase &database)
{
    m_waiting.clear();
    const QList<db::SyncQueueRow> creates =
        database.select<db::SyncQueue>().where(eq(db::SyncQueue::op, QString(op::kCreate))).get();
    for (const db::SyncQueueRow &entry : creates) {
        // Only the record's id is compared here; settle() reads the entry
        // again, with its payload, before it touches it.
        if (!entry.entityId.isEmpty())
            m_waiting.insert(keyOf(entry.entity, entry.entityId));
    }
}

void WaitingCreates::settle(db::AppDatabase &database, const QString &entityName, const QString &id) const
{
    if (!m_waiting.contains(keyOf(entityName, id)))
        return;
    const QList<db::SyncQueueRow> entries =
        database.select<db::SyncQueue>()
            .where(eq(db::SyncQueue::entity, entityName) && eq(db::SyncQueue::entityId, id)
                   && eq(db::SyncQueue::op, QString(op::kCreate)))
            .get();
    for (const db::SyncQueueRow &entry : entries) {
        if (database.isQueueItemInFlight(entry.id))
            continue;
        const QByteArray text = entry.payloadJson.toUtf8();
        const Json payload = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
        if (!payload.is_object())
            continue;
        switch (heldCreateOf(entry, payload)) {
        case HeldCreate::NotApplicable:
            break;
        case HeldCreate::Settled:
            database.deleteQueueItem(entry.id);
            break;
        case HeldCreate::SendAsUpdate:
            database.update<db::SyncQueue>(db::SyncQueueCompanion{.op = QString(op::kUpdate)},
                                           eq(db::SyncQueue::id, entry.id));
            break;
        }
    }
}

} // namespace bovira::sync
