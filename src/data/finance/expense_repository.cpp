/*
 * Reads and books a farm's expenses and daily rates. Both saves take the same path: wait for the
 * write lock, check the role and then the input, make one id, one date text and one timestamp,
 * write the row and its queue entry together, and read the row back. The row and the payload are
 * filled from the same values, so a change to one has to be weighed for the other. The checks come
 * after the lock because the farm's role could change during the wait.
 */
#include "data/finance/expense_repository.h"

#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "data/finance/pricing.h"
#include "util/uuid.h"
#include "util/clock.h"

#include <QUuid>

#include <cmath>

namespace bovira::finance {

namespace {

// Goes into both the row and the payload, so the two cannot name different currencies.
const QString kCurrency = QStringLiteral("BRL");

QString dateText(const QDate &date)
{
    return date.toString(Qt::ISODate);
}

// An amount or a rate that may be stored: finite and not negative (0 is).
bool isStorableAmount(double value)
{
    // Infinity would pass the second test, so the first one is needed to keep it out; NaN fails
    // both.
    return std::isfinite(value) && value >= 0.0;
}

// A farm that is not stored locally is refused with the same message as one where the role is too
// low. The caller words the refusal for its own action.
void requireManagedFarm(db::AppDatabase &database, const QString &farmId, const QString &refusal)
{
    const std::optional<db::FarmRow> farm = database.getFarm(farmId);
    if (!farm || !canManageFinance(farm->myRole))
        throw FinanceException(refusal);
}

// Gives the queue entry's body for a new expense. It repeats the id and date text of the local
// row, so both describe the same record.
Json expensePayload(const QString &id, const NewExpense &expense, const QString &date)
{
    Json payload = Json::object();
    payload["id"] = id.toStdString();
    payload["farm"] = expense.farmId.toStdString();
    payload["category"] = expense.category.toStdString();
    payload["amount"] = expense.amount;
    payload["currency"] = kCurrency.toStdString();
    payload["expense_date"] = date.toStdString();
    payload["scope"] = expense.scope.toStdString();
    // Without an animal the key is left out altogether instead of being sent empty.
    if (expense.cattleId && !expense.cattleId->isEmpty())
        payload["cattle"] = expense.cattleId->toStdString();
    payload["notes"] = expense.notes.toStdString();
    return payload;
}

// Counterpart of expensePayload for a rate; the date text is the first day on which the rate
// holds.
Json costParamsPayload(const QString &id, const NewCostParams &params, const QString &date)
{
    Json payload = Json::object();
    payload["id"] = id.toStdString();
    payload["farm"] = params.farmId.toStdString();
    payload["daily_holding_cost_per_head"] = params.dailyHoldingCostPerHead;
    payload["currency"] = kCurrency.toStdString();
    payload["effective_from"] = date.toStdString();
    payload["notes"] = params.notes.toStdString();
    return payload;
}

} // namespace

ExpenseRepository::ExpenseRepository(std::shared_ptr<db::AppDatabase> database)
    : m_database(std::move(database))
{
}

QList<db::FarmExpenseRow> ExpenseRepository::listExpenses(const QString &farmId) const
{
    // Passing no animal keeps the whole farm's expenses in the list, those booked against single
    // animals included.
    return m_database->listFarmExpenses(farmId, std::nullopt);
}

qint64 ExpenseRepository::countExpenses(const QString &farmId) const
{
    return m_database->countFarmExpenses(farmId);
}

std::optional<db::FarmCostParamsRow> ExpenseRepository::latestCostParams(const QString &farmId) const
{
    const QList<db::FarmCostParamsRow> params = m_database->listFarmCostParams(farmId);
    if (params.isEmpty())
        return std::nullopt;
    // Relies on listFarmCostParams giving the latest effective date first; another order there
    // would make this return the wrong rate.
    return params.first();
}

QCoro::Task<db::FarmExpenseRow> ExpenseRepository::saveExpense(NewExpense expense)
{
    const std::shared_ptr<ExpenseRepository> keep = shared_from_this(); // alive to the end
    // A pull may be writing in slices: the checks and the writes wait for its end.
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    requireManagedFarm(*m_database, expense.farmId, QStringLiteral("Sem permissão para lançar despesa nesta fazenda."));
    if (!isStorableAmount(expense.amount))
        throw FinanceException(QStringLiteral("Valor inválido."));
    // Only the scope "cattle" demands an animal. An animal given with another scope is not refused
    // and is stored as given.
    if (expense.scope == QLatin1String("cattle") && (!expense.cattleId || expense.cattleId->isEmpty()))
        throw FinanceException(QStringLiteral("Selecione o animal."));

    // One reading of the clock serves the row's creation and update times and the queue entry, so
    // they are equal.
    const QDateTime now = Clock::current().nowUtc();
    const QString id = newId();
    const QString date = dateText(expense.expenseDate);
    const db::FarmExpensesCompanion row{.id = id,
                                        .farmId = expense.farmId,
                                        .category = expense.category,
                                        .amount = expense.amount,
                                        .currency = kCurrency,
                                        .expenseDate = date,
                                        .scope = expense.scope,
                                        .cattleId = expense.cattleId,
                                        .notes = expense.notes,
                                        .createdAt = now,
                                        .updatedAt = now,
                                        .dirty = true};
    // Built before the transaction opens, so a failure in building it leaves nothing written.
    const Json payload = expensePayload(id, expense, date);
    // A row without its queue entry would stay marked dirty with nothing queued for it, and an
    // entry without its row would announce an expense that is not stored.
    m_database->transaction([&] {
        m_database->upsertFarmExpense(row);
        m_database->enqueue(now, queue::entity::kFarmExpense, id, expense.farmId, queue::op::kCreate, payload);
    });
    // The caller gets the row as the database holds it. The transaction is over by now, so this
    // error, unlike the refusals above, does not mean that nothing was written.
    std::optional<db::FarmExpenseRow> stored = m_database->getFarmExpense(id);
    if (!stored)
        throw StateError(QStringLiteral("A despesa salva não foi encontrada."));
    db::FarmExpenseRow result = *stored;
    co_return result;
}

QCoro::Task<db::FarmCostParamsRow> ExpenseRepository::saveCostParams(NewCostParams params)
{
    const std::shared_ptr<ExpenseRepository> keep = shared_from_this(); // alive to the end
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    requireManagedFarm(*m_database, params.farmId, QStringLiteral("Sem permissão para alterar custo diário."));
    // A rate of 0 is accepted, which lets a farm book days that cost nothing from a given date on.
    if (!isStorableAmount(params.dailyHoldingCostPerHead))
        throw FinanceException(QStringLiteral("Taxa inválida."));

    const QDateTime now = Clock::current().nowUtc();
    const QString id = newId();
    const QString date = dateText(params.effectiveFrom);
    const db::FarmCostParamsLocalCompanion row{.id = id,
                                               .farmId = params.farmId,
                                               .dailyHoldingCostPerHead = params.dailyHoldingCostPerHead,
                                               .currency = kCurrency,
                                               .effectiveFrom = date,
                                               .notes = params.notes,
                                               .createdAt = now,
                                               .updatedAt = now,
                                               .dirty = true};
    const Json payload = costParamsPayload(id, params, date);
    m_database->transaction([&] {
        m_database->upsertFarmCostParams(row);
        m_database->enqueue(now, queue::entity::kFarmCostParams, id, params.farmId, queue::op::kCreate, payload);
    });
    // Looks for the new id among all the farm's rates. Taking the first one would be wrong when
    // the new rate is dated before an existing one, and the date alone would not do, as two rates
    // may share it.
    for (const db::FarmCostParamsRow &stored : m_database->listFarmCostParams(params.farmId)) {
        if (stored.id == id) {
            db::FarmCostParamsRow result = stored;
            co_return result;
        }
    }
    throw StateError(QStringLiteral("O custo diário salvo não foi encontrado."));
}

} // namespace bovira::finance
