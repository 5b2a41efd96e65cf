/*
 * Reads and writes the local tables of farms, animals, queued changes, sync state and conflicts
 * through the typed statements of the Database base. Writers put an animal's row and its queue
 * entry down separately, so a caller that needs both or neither must wrap the calls in one
 * transaction. Queue entries are read back in id order, and their retry count rises before an
 * answer is known and falls again on a refusal. Two sets kept in memory beside the table tell
 * which entries are being sent and which were answered after an unanswered attempt.
 */
#include "data/db/app_database.h"

#include "data/db/schema.h"
#include "util/text.h"
#include "util/clock.h"

#include <cmath>

namespace bovira::db {

namespace {

// The free-text filter of the herd list: uid, name and tags joined by blanks.
RowSequence<CattleRow> filterCattle(RowSequence<CattleRow> rows, const QString &needle)
{
    // The needle must arrive trimmed and lower-cased, since only the row's text is lowered here.
    // An empty one hands the sequence back without building a new one.
    if (needle.isEmpty())
        return rows;
    RowSequence<CattleRow>::Builder kept;
    for (const CattleRow &row : rows) {
        // The fixed field order lets a needle span neighbours: name "Mimosa" with electronic tag
        // "982" is found by "mimosa 982" but not by "982 mimosa". The blanks keep the end of one
        // field from running into the start of the next.
        const QString joined = row.uid + QLatin1Char(' ') + row.name + QLatin1Char(' ') + row.electronicTag
                               + QLatin1Char(' ') + row.visualTagLeft + QLatin1Char(' ') + row.visualTagRight
                               + QLatin1Char(' ') + row.tattoo + QLatin1Char(' ') + row.branding;
        if (joined.toLower().contains(needle))
            kept.append(row);
    }
    return kept.finish();
}

// Accepts ASCII digits alone, and gives false for an empty text.
bool isDigitsOnly(const QString &text)
{
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return !text.isEmpty();
}

// Keeps the digits in their order, leading zeros included: "BR-01/23" gives "0123".
QString digitsOf(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    return digits;
}

// The key must be upper-cased and not empty, because every text ends with an empty one. Key "123"
// finds tag "BR-0123" by its ending; key "0123" finds "01-23" only through the digits, which must
// then be equal as a whole, so "123" does not find "01-23".
bool matchesVisualTag(const CattleRow &row, const QString &key)
{
    const QString left = row.visualTagLeft.toUpper();
    const QString right = row.visualTagRight.toUpper();
    if (left.endsWith(key) || right.endsWith(key))
        return true;
    return isDigitsOnly(key) && (digitsOf(left) == key || digitsOf(right) == key);
}

// Fails for numbers JSON cannot hold, anywhere in the document.
void requireFiniteNumbers(const Json &value)
{
    // Checked before the payload is turned into text, because dump() would write NaN or infinity
    // as null without failing, and the server would receive a cleared value.
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        throw ArgumentError(QStringLiteral("O registro tem um número inválido (NaN ou infinito) e não foi enfileirado."));
    if (value.is_structured()) {
        for (const Json &child : value)
            requireFiniteNumbers(child);
    }
}

// An entry without a farm passes the filter of each farm, so it is neither left out of a farm's
// pending list nor of its count. With no farm given, the expression is empty and sets no
// condition.
Expr queueFarmFilter(const std::optional<QString> &farmId)
{
    if (!farmId)
        return {};
    return eq(SyncQueue::farmId, *farmId) || isNull(SyncQueue::farmId);
}

} // namespace

AppDatabase::AppDatabase(PathResolver resolvePath, QObject *parent)
    : Database(std::move(resolvePath), parent)
{
}

void AppDatabase::prepareSchema(Connection &connection)
{
    // The migration comes first, so that the optional callback finds the tables in their current
    // form.
    schema::migrate(connection);
    if (m_schemaReady)
        m_schemaReady(connection);
}

// --- farms -------------------------------------------------------------------

QList<FarmRow> AppDatabase::listFarms()
{
    return select<Farms>().orderBy({asc(Farms::name)}).get();
}

std::optional<FarmRow> AppDatabase::getFarm(const QString &farmId)
{
    return select<Farms>().where(eq(Farms::id, farmId)).getSingleOrNull();
}

void AppDatabase::upsertFarm(const FarmsCompanion &farm)
{
    upsert<Farms>(farm);
}

void AppDatabase::deleteFarmCascade(const QString &farmId)
{
    // One transaction, so a failure midway leaves the farm whole. Rows that hang on a session, a
    // transaction or an animal are found through their parent's id, so those ids are read and the
    // dependent rows deleted before the parents go.
    transaction([&] {
        // Removes the entries stored under this farm; those queued without a farm stay.
        deleteWhere<SyncQueue>(eq(SyncQueue::farmId, farmId));
        const QStringList sessions = selectTexts<ChuteSessionsLocal>(ChuteSessionsLocal::id,
                                                                     eq(ChuteSessionsLocal::farmId, farmId));
        if (!sessions.isEmpty())
            deleteWhere<ChuteRecordsLocal>(isIn(ChuteRecordsLocal::sessionId, sessions));
        deleteWhere<ChuteSessionsLocal>(eq(ChuteSessionsLocal::farmId, farmId));
        deleteWhere<MapFeaturesLocal>(eq(MapFeaturesLocal::farmId, farmId));
        const QStringList transactions = selectTexts<LivestockTransactions>(
            LivestockTransactions::id, eq(LivestockTransactions::farmId, farmId));
        for (const QString &transactionId : transactions)
            deleteWhere<LivestockTransactionItems>(eq(LivestockTransactionItems::transactionId, transactionId));
        deleteWhere<LivestockTransactions>(eq(LivestockTransactions::farmId, farmId));
        deleteWhere<FarmExpenses>(eq(FarmExpenses::farmId, farmId));
        deleteWhere<FarmCostParamsLocal>(eq(FarmCostParamsLocal::farmId, farmId));
        deleteWhere<FeedSupplyEvents>(eq(FeedSupplyEvents::farmId, farmId));
        deleteWhere<LotSupplementPrograms>(eq(LotSupplementPrograms::farmId, farmId));
        deleteWhere<FeedProducts>(eq(FeedProducts::farmId, farmId));
        deleteWhere<FarmSeasonConfigs>(eq(FarmSeasonConfigs::farmId, farmId));
        // Takes the farm's animals whatever their status, so weights and biases of sold or
        // excluded ones go too.
        const QStringList animals = selectTexts<Cattle>(Cattle::id, eq(Cattle::farmId, farmId));
        if (!animals.isEmpty()) {
            deleteWhere<WeightRecords>(isIn(WeightRecords::cattleId, animals));
            deleteWhere<CattleGmdBiases>(isIn(CattleGmdBiases::cattleId, animals));
        }
        deleteWhere<Cattle>(eq(Cattle::farmId, farmId));
        deleteWhere<Paddocks>(eq(Paddocks::farmId, farmId));
        deleteWhere<Modules>(eq(Modules::farmId, farmId));
        deleteWhere<SyncMeta>(eq(SyncMeta::farmId, farmId));
        deleteWhere<Farms>(eq(Farms::id, farmId));
    });
}

// --- cattle ------------------------------------------------------------------

QList<CattleRow> AppDatabase::listActiveCattle(const QString &farmId)
{
    return select<Cattle>()
        .where(eq(Cattle::farmId, farmId) && eq(Cattle::status, QStringLiteral("active")))
        .get();
}

QList<CattleRow> AppDatabase::listAllActiveCattle()
{
    return select<Cattle>().where(eq(Cattle::status, QStringLiteral("active"))).get();
}

QList<CattleRow> AppDatabase::listCattleByIds(const QStringList &ids)
{
    // In pieces, well under SQLite's bound on the parameters of a statement.
    constexpr qsizetype kPiece = 500;
    QList<CattleRow> rows;
    // With 1,200 ids this runs three selects, of 500, 500 and 200. The rows follow the order of
    // the pieces but not that of the ids within one; an unknown id gives no row, and an id
    // repeated in two pieces gives its row twice. An empty list runs no select.
    for (qsizetype from = 0; from < ids.size(); from += kPiece)
        rows << select<Cattle>().where(isIn(Cattle::id, ids.mid(from, kPiece))).get();
    return rows;
}

QList<CattleRow> AppDatabase::listCattleWithPoints(const QString &farmId)
{
    return select<Cattle>()
        .where(eq(Cattle::farmId, farmId) && eq(Cattle::status, QStringLiteral("active"))
               && isNotNull(Cattle::mapLat) && isNotNull(Cattle::mapLng))
        .get();
}

QList<CattleRow> AppDatabase::listAllCattleWithPoints()
{
    return select<Cattle>()
        .where(eq(Cattle::status, QStringLiteral("active")) && isNotNull(Cattle::mapLat)
               && isNotNull(Cattle::mapLng))
        .get();
}

qint64 AppDatabase::countCattle(const QString &farmId)
{
    return count<Cattle>(Cattle::id, eq(Cattle::farmId, farmId) && eq(Cattle::status, QStringLiteral("active")));
}

qint64 AppDatabase::countAllActiveCattle()
{
    return count<Cattle>(Cattle::id, eq(Cattle::status, QStringLiteral("active")));
}

std::optional<CattleRow> AppDatabase::getCattle(const QString &cattleId)
{
    return select<Cattle>().where(eq(Cattle::id, cattleId)).getSingleOrNull();
}

void AppDatabase::upsertCattle(const CattleCompanion &animal)
{
    upsert<Cattle>(animal);
}

// The farm narrows the rows in SQL, while the text is matched afterwards on the rows read. Animals
// of every status are included; equal update times are ordered by uid so that the list keeps a
// stable order.
LiveQuery<RowSequence<CattleRow>> *AppDatabase::watchCattleForFarm(const std::optional<QString> &farmId,
                                                                   const std::optional<QString> &query,
                                                                   QObject *parent)
{
    auto select = this->select<Cattle>().orderBy({desc(Cattle::updatedAt), asc(Cattle::uid)});
    if (isGiven(farmId))
        select.where(eq(Cattle::farmId, *farmId));
    const QString needle = query.value_or(QString()).trimmed().toLower();
    return select.watch(parent,
                        [needle](RowSequence<CattleRow> rows) { return filterCattle(std::move(rows), needle); });
}

namespace {

// The columns of a CattleChoiceRow, read from the cattle table as a live
// select reads its rows.
struct CattleChoices
{
    using Row = CattleChoiceRow;
    static inline const TableSchema &schema = Cattle::schema;
    // The order must match read(), which takes the columns by position from `first` on.
    static QByteArray columnList() { return QByteArrayLiteral("\"id\", \"uid\", \"name\", \"status\""); }
    static void read(const Statement &statement, int first, CattleChoiceRow &row)
    {
        statement.readText(first, row.id);
        statement.readText(first + 1, row.uid);
        statement.readText(first + 2, row.name);
        statement.readText(first + 3, row.status);
    }
};

} // namespace

LiveQuery<RowSequence<CattleChoiceRow>> *AppDatabase::watchCattleChoices(const QString &farmId, ChoiceOrder order,
                                                                         QObject *parent)
{
    using Rows = RowSequence<CattleChoiceRow>;
    // Sold, dead or missing animals stay among the choices; only excluded ones are left out.
    const Expr where = eq(Cattle::farmId, farmId)
                       && detail::compare(Cattle::status.name, "!=", codec::toSql(QStringLiteral("excluded")));
    auto sql = std::make_shared<detail::LiveSelectSql>(detail::liveSelectSql(
        Cattle::schema.sqlName, CattleChoices::columnList(),
        order == ChoiceOrder::Uid ? QList<OrderTerm>{asc(Cattle::uid)}
                                  : QList<OrderTerm>{desc(Cattle::updatedAt), asc(Cattle::uid)},
        where));
    const auto whole = [](Rows rows) { return rows; };
    using Steps = detail::SelectSteps<CattleChoices, decltype(whole)>;
    auto base = std::make_shared<detail::LiveSelectBase<CattleChoiceRow>>();
    // Called to begin a run after this method has returned, so it holds the SQL, the base and the
    // arguments itself instead of referring to locals.
    LiveQuery<Rows>::StepwiseQuery begin = [this, sql, base, args = where.args, whole]()
        -> std::unique_ptr<StepwiseRead<Rows>> {
        return std::make_unique<Steps>(*this, *sql, std::nullopt, args, base, whole);
    };
    auto *live = new LiveQuery<Rows>(this, Cattle::schema.notificationBit(), std::move(begin), parent);
    live->setFirstRunInSteps();
    return live;
}

std::optional<CattleRow> AppDatabase::findCattleByIdentification(const QString &farmId,
                                                                  const CattleIdentification &keys)
{
    // Outside a transaction the index names the row and one select fetches it. Inside one the
    // active herd is read and searched below, which takes in the transaction's own uncommitted
    // rows.
    if (!inTransaction() && !inSlicedTransaction()) {
        const std::optional<qint64> rowId = m_identificationIndex.find(farmId, keys);
        if (!rowId)
            return std::nullopt;
        static const QByteArray byRowId = "SELECT " + Cattle::schema.columnListSql() + " FROM \""
                                          + QByteArray(Cattle::schema.sqlName.data(),
                                                       qsizetype(Cattle::schema.sqlName.size()))
                                          + "\" WHERE rowid = ?";
        Lease lease(statement(byRowId));
        lease->bind(1, *rowId);
        // An indexed row that is no longer in the table counts as not found.
        if (!lease->step())
            return std::nullopt;
        CattleRow row;
        Cattle::read(*lease, 0, row);
        return row;
    }
    // The keys are tried from uid over electronic and visual tag to tattoo, each across the whole
    // herd before the next. An animal that matches by uid therefore wins over another that matches
    // by electronic tag, even if that one comes earlier in the list.
    const QList<CattleRow> herd = listActiveCattle(farmId);
    const QString uidKey = keys.uid.trimmed().toUpper();
    const QString electronicKey = keys.electronicTag.trimmed();
    const QString visualKey = keys.visualTag.trimmed().toUpper();
    const QString tattooKey = keys.tattoo.trimmed().toUpper();

    const auto firstMatch = [&herd](const QString &key, auto matches) -> std::optional<CattleRow> {
        // Without this, an empty visual key would match the first animal of the herd, and an empty
        // tattoo key the first one that has no tattoo.
        if (key.isEmpty())
            return std::nullopt;
        for (const CattleRow &row : herd) {
            if (matches(row))
                return row;
        }
        return std::nullopt;
    };
    if (auto row = firstMatch(uidKey, [&](const CattleRow &r) { return r.uid.toUpper() == uidKey; }))
        return row;
    // Compared exactly, letter case included, unlike the other keys.
    if (auto row = firstMatch(electronicKey, [&](const CattleRow &r) { return r.electronicTag == electronicKey; }))
        return row;
    if (auto row = firstMatch(visualKey, [&](const CattleRow &r) { return matchesVisualTag(r, visualKey); }))
        return row;
    return firstMatch(tattooKey, [&](const CattleRow &r) { return r.tattoo.toUpper() == tattooKey; });
}

// --- change queue, sync state and conflicts ----------------------------------

namespace {

// A queue entry's payload as stored: one JSON object, compact, in its own
// key order.
QString queuedPayloadText(const Json &payload)
{
    if (!payload.is_object())
        throw ArgumentError(QStringLiteral("O conteúdo de uma alteração enfileirada deve ser um objeto JSON."));
    requireFiniteNumbers(payload);
    // dump() throws on text that is not valid UTF-8; callers get it as the same ArgumentError as
    // the other payload failures.
    try {
        return QString::fromStdString(payload.dump());
    } catch (const Json::exception &error) {
        throw ArgumentError(QStringLiteral("O registro não pôde ser enfileirado: %1").arg(QString::fromUtf8(error.what())));
    }
}

} // namespace

qint64 AppDatabase::enqueue(const QDateTime &clientUpdatedAt, const QString &entity, const QString &entityId,
                            const std::optional<QString> &farmId, const QString &op, const Json &payload)
{
    // The payload is checked while the entry is being built, so an unusable one throws before
    // anything is inserted. `clientUpdatedAt` is the caller's time of the change, `createdAt` the
    // moment of queueing.
    SyncQueueCompanion entry{.entity = entity,
                             .entityId = entityId,
                             .op = op,
                             .payloadJson = queuedPayloadText(payload),
                             .clientUpdatedAt = clientUpdatedAt,
                             .createdAt = Clock::current().nowUtc(),
                             .farmId = farmId};
    return insert<SyncQueue>(entry);
}

void AppDatabase::rewriteQueueItem(qint64 entryId, const QDateTime &clientUpdatedAt,
                                   const std::optional<QString> &farmId, const Json &payload)
{
    // An entry being sent must keep the content that went out, or the server's answer would be
    // applied to a different payload.
    if (isQueueItemInFlight(entryId))
        throw StateError(QStringLiteral("A alteração #%1 está sendo enviada e não pode ser reescrita.").arg(entryId));
    // The id stays, and with it the entry's place in the queue; operation, retry count and last
    // error are also left as they are.
    update<SyncQueue>(SyncQueueCompanion{.payloadJson = queuedPayloadText(payload),
                                         .clientUpdatedAt = clientUpdatedAt,
                                         .farmId = farmId},
                      eq(SyncQueue::id, entryId));
}

QList<SyncQueueRow> AppDatabase::pendingQueue(const std::optional<QString> &farmId)
{
    // Ascending ids give the order of queueing, so an animal's "create" comes before a later
    // "update" of it.
    return select<SyncQueue>().where(queueFarmFilter(farmId)).orderBy({asc(SyncQueue::id)}).get();
}

QSet<QString> AppDatabase::pendingEntityIds(const QString &entity)
{
    QSet<QString> ids;
    for (const SyncQueueRow &row : select<SyncQueue>().where(eq(SyncQueue::entity, entity)).get())
        ids.insert(row.entityId);
    return ids;
}

bool AppDatabase::hasPendingForEntity(const QString &entity, const QString &entityId)
{
    return !select<SyncQueue>()
                .where(eq(SyncQueue::entity, entity) && eq(SyncQueue::entityId, entityId))
                .limit(1)
                .get()
                .isEmpty();
}

void AppDatabase::bumpQueueRetry(qint64 entryId, const std::optional<QString> &error)
{
    const auto entry = select<SyncQueue>().where(eq(SyncQueue::id, entryId)).getSingleOrNull();
    if (!entry)
        return;
    // Counts the attempt and replaces the error in one update. An entry that has meanwhile left
    // the queue is skipped.
    update<SyncQueue>(SyncQueueCompanion{.retries = entry->retries + 1, .lastError = error},
                      eq(SyncQueue::id, entryId));
}

void AppDatabase::countQueueAttempt(qint64 entryId)
{
    const auto entry = select<SyncQueue>().where(eq(SyncQueue::id, entryId)).getSingleOrNull();
    if (!entry)
        return;
    // Raises the count while the outcome is still open. The mark of an earlier answer is dropped,
    // as this newest attempt has none yet.
    update<SyncQueue>(SyncQueueCompanion{.retries = entry->retries + 1}, eq(SyncQueue::id, entryId));
    m_answeredSinceUnanswered.remove(entryId);
}

void AppDatabase::setQueueError(qint64 entryId, const std::optional<QString> &error)
{
    update<SyncQueue>(SyncQueueCompanion{.lastError = error}, eq(SyncQueue::id, entryId));
}

void AppDatabase::setQueueRefusal(qint64 entryId, const QString &error)
{
    const auto entry = select<SyncQueue>().where(eq(SyncQueue::id, entryId)).getSingleOrNull();
    if (!entry)
        return;
    // A refusal is an answer, so its attempt is taken back and the count keeps only unanswered
    // ones. A first attempt that is refused goes from 0 to 1 and back to 0. If one attempt stayed
    // unanswered and the second is refused, the count goes from 2 to 1, and the entry is marked as
    // answered since.
    const qint64 unanswered = std::max<qint64>(entry->retries - 1, 0);
    update<SyncQueue>(SyncQueueCompanion{.retries = unanswered, .lastError = error}, eq(SyncQueue::id, entryId));
    if (unanswered > 0)
        m_answeredSinceUnanswered.insert(entryId);
}

void AppDatabase::deleteQueueItem(qint64 entryId)
{
    // The sender has to release its InFlightEntry before it deletes the entry it has sent.
    if (isQueueItemInFlight(entryId))
        throw StateError(QStringLiteral("A alteração #%1 está sendo enviada e não pode sair da fila.").arg(entryId));
    deleteWhere<SyncQueue>(eq(SyncQueue::id, entryId));
}

std::optional<SyncQueueRow> AppDatabase::getQueueItem(qint64 entryId)
{
    return select<SyncQueue>().where(eq(SyncQueue::id, entryId)).getSingleOrNull();
}

AppDatabase::InFlightEntry::InFlightEntry(AppDatabase &database, qint64 entryId)
    : m_database(&database)
    , m_entryId(entryId)
{
    // From here until release(), rewriting or deleting the entry throws StateError.
    database.m_inFlight.insert(entryId);
}

void AppDatabase::InFlightEntry::release()
{
    if (m_database)
        m_database->m_inFlight.remove(m_entryId);
    // Makes a second release() do nothing, so it cannot lift a mark set later for the same entry.
    m_database.clear();
}

LiveQuery<qint64> *AppDatabase::watchPendingCount(const std::optional<QString> &farmId, QObject *parent)
{
    return watchCount<SyncQueue>(SyncQueue::id, queueFarmFilter(farmId), parent);
}

std::optional<SyncMetaRow> AppDatabase::getSyncMeta(const QString &farmId)
{
    return select<SyncMeta>().where(eq(SyncMeta::farmId, farmId)).getSingleOrNull();
}

LiveQuery<std::optional<QDateTime>> *AppDatabase::watchLastSync(const QString &farmId, QObject *parent)
{
    return new LiveQuery<std::optional<QDateTime>>(
        this, SyncMeta::schema.notificationBit(),
        [this, farmId]() -> std::optional<QDateTime> {
            const std::optional<SyncMetaRow> meta = getSyncMeta(farmId);
            // None stands both for a farm without a sync row and for a row without a time.
            return meta ? meta->lastSyncAt : std::nullopt;
        },
        parent);
}

void AppDatabase::setSyncMeta(const QString &farmId, const std::optional<QDateTime> &lastSyncAt, bool lastWasFull)
{
    upsert<SyncMeta>(SyncMetaCompanion{.farmId = farmId, .lastSyncAt = lastSyncAt, .lastWasFull = lastWasFull});
}

void AppDatabase::addConflict(const QString &entity, const QString &entityId, const QString &summary)
{
    // Adds a row on each call without looking for an earlier conflict of the same record.
    insert<SyncConflicts>(SyncConflictsCompanion{
        .entity = entity, .entityId = entityId, .summary = summary, .createdAt = Clock::current().nowUtc()});
}

} // namespace bovira::db
