/*
 * Keeps feed products, supplement programmes, supply events and season settings in the local
 * database and queues each change. The writes share one path: take the write lock, check the role
 * and the input, build the row and its JSON payload, then store the row and the queue entry in one
 * transaction. The lock comes before the first read, so what the checks saw still holds when the
 * row is written. Programmes refer to a product, and supplies copy their farm, product and place
 * from the programme. Reads go straight to the database without the lock.
 */
#include "data/feed/cocho_repository.h"

#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "data/finance/pricing.h"
#include "util/text.h"
#include "util/uuid.h"
#include "util/clock.h"
#include "util/money.h"

#include <QUuid>

#include <cmath>

namespace bovira::feed {

namespace {

// Gives the yyyy-MM-dd form used both in the rows and in the payloads. An invalid date becomes an
// empty string.
QString dateText(const QDate &date)
{
    return date.toString(Qt::ISODate);
}

// An unknown farm and a role without finance rights are refused with the same text, which the
// caller picks to suit its action. Call it with the write lock held, so that the role cannot
// change before the write.
void requireManagedFarm(db::AppDatabase &database, const QString &farmId, const QString &refusal)
{
    const std::optional<db::FarmRow> farm = database.getFarm(farmId);
    if (!farm || !finance::canManageFinance(farm->myRole))
        throw CochoException(refusal);
}

// Returns a copy of the row or throws, so callers can use the programme without testing for
// absence.
db::LotSupplementProgramRow requireProgram(db::AppDatabase &database, const QString &programId)
{
    std::optional<db::LotSupplementProgramRow> program = database.getLotProgram(programId);
    if (!program)
        throw CochoException(QStringLiteral("Programa não encontrado."));
    return *program;
}

// The name comes as its own argument because `product.name` is still untrimmed; the payload must
// carry the same name as the row.
Json productPayload(const QString &id, const NewFeedProduct &product, const QString &name)
{
    Json payload = Json::object();
    payload["id"] = id.toStdString();
    payload["farm"] = product.farmId.toStdString();
    payload["name"] = name.toStdString();
    payload["default_price_per_kg"] = product.defaultPricePerKg;
    payload["default_consumption_mode"] = product.defaultConsumptionMode.toStdString();
    payload["default_expected_value"] = product.defaultExpectedValue;
    payload["notes"] = "";
    return payload;
}

Json programPayload(const QString &id, const NewLotProgram &program, const QString &startedOn)
{
    Json payload = Json::object();
    payload["id"] = id.toStdString();
    payload["farm"] = program.farmId.toStdString();
    payload["product"] = program.productId.toStdString();
    // The map lot and the paddock are optional: when one is not given its key is left out, not
    // sent as null.
    if (isGiven(program.mapLotId))
        payload["map_lot_id"] = program.mapLotId->toStdString();
    if (isGiven(program.paddockId))
        payload["paddock"] = program.paddockId->toStdString();
    payload["consumption_mode"] = program.consumptionMode.toStdString();
    payload["expected_value"] = program.expectedValue;
    payload["cost_allocation"] = program.costAllocation.toStdString();
    payload["started_on"] = startedOn.toStdString();
    payload["notes"] = "";
    return payload;
}

Json supplyPayload(const QString &id, const QString &programId, double quantityKg, const QString &supplyDate,
                   const std::optional<double> &givenPrice)
{
    Json payload = Json::object();
    payload["id"] = id.toStdString();
    payload["program"] = programId.toStdString();
    payload["quantity_kg"] = quantityKg;
    payload["supply_date"] = supplyDate.toStdString();
    // Sent only when the caller gave a price. A default taken from the product appears in the
    // local row but not here, so the entry still shows that no price was entered.
    if (givenPrice)
        payload["price_per_kg_input"] = *givenPrice;
    payload["notes"] = "";
    return payload;
}

// Carries the full settings for a create as well as an update, so one builder serves both
// operations.
Json seasonPayload(const QString &id, const SeasonSettings &season)
{
    Json payload = Json::object();
    payload["id"] = id.toStdString();
    payload["farm"] = season.farmId.toStdString();
    payload["dry_start_month"] = season.dryStartMonth;
    payload["dry_end_month"] = season.dryEndMonth;
    payload["base_gmd_dry"] = season.baseGmdDry;
    payload["base_gmd_wet"] = season.baseGmdWet;
    payload["cocho_factor_active"] = season.cochoFactorActive;
    payload["cocho_factor_paused"] = season.cochoFactorPaused;
    payload["cocho_factor_none"] = season.cochoFactorNone;
    payload["notes"] = "";
    return payload;
}

} // namespace

CochoRepository::CochoRepository(std::shared_ptr<db::AppDatabase> database)
    : m_database(std::move(database))
{
}

QList<db::FeedProductRow> CochoRepository::products(const QString &farmId) const
{
    return m_database->listFeedProducts(farmId);
}

QList<db::LotSupplementProgramRow> CochoRepository::programs(const QString &farmId) const
{
    return m_database->listLotPrograms(farmId);
}

QList<db::FeedSupplyEventRow> CochoRepository::supplies(const QString &farmId) const
{
    return m_database->listFeedSupplies(farmId);
}

// The form and saveProduct share this check. It trims for itself, so a name made only of spaces is
// refused even when the caller passes raw input.
std::optional<QString> productNameRefusal(const QString &name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("Informe o nome do produto.");
    return std::nullopt;
}

std::optional<QString> pricePerKgRefusal(double pricePerKg)
{
    // Zero is an accepted price. NaN needs the finite test, because comparing it with `< 0.0` is
    // false and would let it through.
    if (!std::isfinite(pricePerKg) || pricePerKg < 0.0)
        return QStringLiteral("Preço inválido.");
    return std::nullopt;
}

std::optional<QString> supplyQuantityRefusal(double quantityKg)
{
    // Unlike a price, a quantity of zero is refused: 0.5 passes, while 0, -1 and NaN do not.
    if (!std::isfinite(quantityKg) || !(quantityKg > 0.0))
        return QStringLiteral("Informe os kg fornecidos.");
    return std::nullopt;
}

QCoro::Task<db::FeedProductRow> CochoRepository::saveProduct(NewFeedProduct product)
{
    const std::shared_ptr<CochoRepository> keep = shared_from_this(); // alive to the end
    // A pull may be writing in slices: the checks and the writes wait for its end.
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    // The role is checked before the input, so a user without rights gets the permission message
    // even when the name is also empty.
    requireManagedFarm(*m_database, product.farmId, QStringLiteral("Sem permissão para cadastrar produto."));
    const QString name = product.name.trimmed();
    if (const std::optional<QString> refusal = productNameRefusal(name))
        throw CochoException(*refusal);
    if (const std::optional<QString> refusal = pricePerKgRefusal(product.defaultPricePerKg))
        throw CochoException(*refusal);
    if (!std::isfinite(product.defaultExpectedValue))
        throw CochoException(QStringLiteral("Valor esperado inválido."));

    // One instant serves the creation time, the update time and the queue entry, so the three
    // agree exactly.
    const QDateTime now = Clock::current().nowUtc();
    // The id is made here, not by the server, so the row and its queue entry can name the same
    // record while offline.
    const QString id = newId();
    const db::FeedProductsCompanion row{.id = id,
                                        .farmId = product.farmId,
                                        .name = name,
                                        .defaultPricePerKg = product.defaultPricePerKg,
                                        .defaultConsumptionMode = product.defaultConsumptionMode,
                                        .defaultExpectedValue = product.defaultExpectedValue,
                                        .notes = QString(),
                                        .createdAt = now,
                                        .updatedAt = now,
                                        .dirty = true};
    const Json payload = productPayload(id, product, name);
    // The row and its queue entry are committed together or not at all. Split apart, a failure
    // between them could leave a dirty row with no queued change, or a queued change with no row.
    m_database->transaction([&] {
        m_database->upsertFeedProduct(row);
        m_database->enqueue(now, queue::entity::kFeedProduct, id, product.farmId, queue::op::kCreate, payload);
    });
    // Reads the row back so that the caller gets it as the database holds it, including columns
    // not set above.
    const std::optional<db::FeedProductRow> stored = m_database->getFeedProduct(id);
    if (!stored)
        throw StateError(QStringLiteral("O produto salvo não foi encontrado."));
    db::FeedProductRow result = *stored;
    co_return result;
}

QCoro::Task<db::LotSupplementProgramRow> CochoRepository::saveProgram(NewLotProgram program)
{
    const std::shared_ptr<CochoRepository> keep = shared_from_this(); // alive to the end
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    requireManagedFarm(*m_database, program.farmId, QStringLiteral("Sem permissão para criar programa."));
    // The product must exist locally, because its name is copied into the programme row below.
    const std::optional<db::FeedProductRow> product = m_database->getFeedProduct(program.productId);
    if (!product)
        throw CochoException(QStringLiteral("Produto não encontrado."));
    if (!std::isfinite(program.expectedValue))
        throw CochoException(QStringLiteral("Valor esperado inválido."));

    const QDateTime now = Clock::current().nowUtc();
    const QString id = newId();
    const QString startedOn = dateText(program.startedOn);
    // A new programme starts as active. The product's name is stored beside its id, and
    // recordSupply later copies that name into each event without needing the product row.
    const db::LotSupplementProgramsCompanion row{.id = id,
                                                 .farmId = program.farmId,
                                                 .productId = program.productId,
                                                 .productName = product->name,
                                                 .mapLotId = program.mapLotId,
                                                 .paddockId = program.paddockId,
                                                 .consumptionMode = program.consumptionMode,
                                                 .expectedValue = program.expectedValue,
                                                 .costAllocation = program.costAllocation,
                                                 .status = kStatusActive,
                                                 .startedOn = startedOn,
                                                 .notes = QString(),
                                                 .createdAt = now,
                                                 .updatedAt = now,
                                                 .dirty = true};
    // The payload has no product name or status; those two are set only in the local row. The
    // start date is the same text in both.
    const Json payload = programPayload(id, program, startedOn);
    m_database->transaction([&] {
        m_database->upsertLotProgram(row);
        m_database->enqueue(now, queue::entity::kLotSupplementProgram, id, program.farmId, queue::op::kCreate,
                            payload);
    });
    const std::optional<db::LotSupplementProgramRow> stored = m_database->getLotProgram(id);
    if (!stored)
        throw StateError(QStringLiteral("O programa salvo não foi encontrado."));
    db::LotSupplementProgramRow result = *stored;
    co_return result;
}

QCoro::Task<> CochoRepository::setProgramStatus(QString programId, QString status)
{
    const std::shared_ptr<CochoRepository> keep = shared_from_this(); // alive to the end
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    // The programme is read first because it tells which farm's role to check. A missing programme
    // is therefore reported before any lack of permission.
    const db::LotSupplementProgramRow program = requireProgram(*m_database, programId);
    requireManagedFarm(*m_database, program.farmId, QStringLiteral("Sem permissão."));

    const Clock &clock = Clock::current();
    const QDateTime now = clock.nowUtc();
    // This one flag decides both the pause date and the queued operation, so the two cannot
    // disagree. A status other than "paused" is stored as given and queued as a resume.
    const bool pausing = status == kStatusPaused;
    // The day of the pause is the farm's calendar day, not the UTC one.
    const std::optional<QString> pausedOn = pausing ? std::optional(dateText(clock.todayLocal())) : std::nullopt;
    // Only these columns change; the others, `created_at` among them, keep
    // what was read under the same lock.
    const db::LotSupplementProgramsCompanion change{.status = status,
                                                    .pausedOn = pausedOn,
                                                    .updatedAt = now,
                                                    .dirty = true};
    // The operation name tells what changed; the payload holds neither the status nor the pause
    // date.
    Json payload = Json::object();
    payload["notes"] = "";
    const QString op = pausing ? QString(queue::op::kPause) : QString(queue::op::kResume);
    m_database->transaction([&] {
        // An update by id touches the one programme, and the transaction ties it to the queue
        // entry as in the other writes.
        m_database->update<db::LotSupplementPrograms>(change, db::eq(db::LotSupplementPrograms::id, program.id));
        m_database->enqueue(now, queue::entity::kLotSupplementProgram, program.id, program.farmId, op, payload);
    });
}

QCoro::Task<> CochoRepository::recordSupply(QString programId, QDate supplyDate, double quantityKg,
                                            std::optional<double> pricePerKg)
{
    const std::shared_ptr<CochoRepository> keep = shared_from_this(); // alive to the end
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    const db::LotSupplementProgramRow program = requireProgram(*m_database, programId);
    // Only the exact active status accepts supplies. This comes before the role check, so a paused
    // programme gives this message to every user.
    if (program.status != kStatusActive)
        throw CochoException(QStringLiteral("Programa pausado — retome para lançar."));
    requireManagedFarm(*m_database, program.farmId, QStringLiteral("Sem permissão."));
    if (const std::optional<QString> refusal = supplyQuantityRefusal(quantityKg))
        throw CochoException(*refusal);
    // Only a given price needs this test here; an absent one is filled in below.
    if (pricePerKg && !std::isfinite(*pricePerKg))
        throw CochoException(QStringLiteral("Preço inválido."));

    const std::optional<db::FeedProductRow> product = m_database->getFeedProduct(program.productId);
    // A given price wins even when it is 0. With a default of 2.50 and 40 kg, no price gives a
    // total of 100.00, while a given 0 gives 0.00.
    const double price = pricePerKg ? *pricePerKg : (product ? product->defaultPricePerKg : 0.0);
    const double total = roundToCents(price * quantityKg);
    // Finite factors can still overflow when multiplied: 1e200 times 1e200 is infinite. The
    // separate checks on price and quantity cannot catch that.
    if (!std::isfinite(total))
        throw CochoException(QStringLiteral("Valor total inválido."));

    const QDateTime now = Clock::current().nowUtc();
    const QString id = newId();
    const QString date = dateText(supplyDate);
    // The event keeps its own copy of the lot, the paddock, the product name and the price used,
    // so a later change to the programme or the product's default price does not alter this row.
    const db::FeedSupplyEventsCompanion row{.id = id,
                                            .farmId = program.farmId,
                                            .programId = program.id,
                                            .productId = std::optional(program.productId),
                                            .productName = program.productName,
                                            .mapLotId = program.mapLotId,
                                            .paddockId = program.paddockId,
                                            .supplyDate = date,
                                            .quantityKg = quantityKg,
                                            .pricePerKg = price,
                                            .totalAmount = total,
                                            .notes = QString(),
                                            .createdAt = now,
                                            .updatedAt = now,
                                            .dirty = true};
    // Passes the optional `pricePerKg`, not the resolved `price`; passing the latter would make a
    // default look like an entered price.
    const Json payload = supplyPayload(id, program.id, quantityKg, date, pricePerKg);
    m_database->transaction([&] {
        m_database->upsertFeedSupply(row);
        m_database->enqueue(now, queue::entity::kFeedSupplyEvent, id, program.farmId, queue::op::kCreate, payload);
    });
}

QCoro::Task<db::FarmSeasonConfigRow> CochoRepository::saveSeason(SeasonSettings season)
{
    const std::shared_ptr<CochoRepository> keep = shared_from_this(); // alive to the end
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    requireManagedFarm(*m_database, season.farmId, QStringLiteral("Sem permissão para alterar estação."));
    // All five decimal settings share one check and one message. It runs before anything is
    // written, so a single NaN or infinity leaves the stored season as it was.
    for (const double value : {season.baseGmdDry, season.baseGmdWet, season.cochoFactorActive,
                               season.cochoFactorPaused, season.cochoFactorNone}) {
        if (!std::isfinite(value))
            throw CochoException(QStringLiteral("Valores da estação inválidos."));
    }

    // An existing row gives its id and creation time to the new one, so saving twice updates one
    // record instead of adding a second. A row without a creation time gets the current instant.
    const std::optional<db::FarmSeasonConfigRow> existing = m_database->getSeasonConfig(season.farmId);
    const QDateTime now = Clock::current().nowUtc();
    const QString id = existing ? existing->id : newId();
    const QDateTime createdAt = existing && existing->createdAt ? *existing->createdAt : now;
    const db::FarmSeasonConfigsCompanion row{.id = id,
                                             .farmId = season.farmId,
                                             .dryStartMonth = qint64(season.dryStartMonth),
                                             .dryEndMonth = qint64(season.dryEndMonth),
                                             .baseGmdDry = season.baseGmdDry,
                                             .baseGmdWet = season.baseGmdWet,
                                             .cochoFactorActive = season.cochoFactorActive,
                                             .cochoFactorPaused = season.cochoFactorPaused,
                                             .cochoFactorNone = season.cochoFactorNone,
                                             .notes = QString(),
                                             .createdAt = createdAt,
                                             .updatedAt = now,
                                             .dirty = true};
    const Json payload = seasonPayload(id, season);
    // Decided by the same lookup as the id: a reused id is queued as an update, a new one as a
    // create.
    const QString op = existing ? QString(queue::op::kUpdate) : QString(queue::op::kCreate);
    m_database->transaction([&] {
        m_database->upsertSeasonConfig(row);
        m_database->enqueue(now, queue::entity::kFarmSeasonConfig, id, season.farmId, op, payload);
    });
    // Read back by id: a pull may have left the farm another row as well.
    const std::optional<db::FarmSeasonConfigRow> stored =
        m_database->select<db::FarmSeasonConfigs>().where(db::eq(db::FarmSeasonConfigs::id, id)).getSingleOrNull();
    if (!stored)
        throw StateError(QStringLiteral("A estação salva não foi encontrada."));
    db::FarmSeasonConfigRow result = *stored;
    co_return result;
}

} // namespace bovira::feed
