/*
 * Collects what the cost calculation needs, one database read after another, and hands it to
 * estimateCattleCost; the exit date is worked out here from the animal's own transactions.
 */
#include "data/finance/cost_estimate_service.h"

#include "data/db/app_database.h"
#include "data/finance/finance_repository.h"

namespace bovira::finance {

CostEstimateService::CostEstimateService(std::shared_ptr<db::AppDatabase> database)
    : m_database(std::move(database))
{
}

std::optional<QDate> CostEstimateService::exitDate(const QString &cattleId)
{
    std::optional<QDate> latest;
    for (const db::LivestockTxItemRow &item : m_database->listLivestockTxItemsForCattle(cattleId)) {
        const std::optional<db::LivestockTxRow> transaction = m_database->getLivestockTx(item.transactionId);
        // Other types, such as a purchase, are linked to the animal too but do not end its stay.
        if (!transaction || (transaction->type != txtype::kSale && transaction->type != txtype::kDeathWriteoff))
            continue;
        const std::optional<QDate> date = parseIsoDate(transaction->occurredAt);
        // An unreadable date is skipped. A sale on 2024-03-05 and a write-off on 2024-04-01 give
        // 2024-04-01.
        if (date && (!latest || *date > *latest))
            latest = date;
    }
    return latest;
}

QCoro::Task<CattleCostEstimate> CostEstimateService::costForCattle(db::CattleRow animal)
{
    const std::shared_ptr<CostEstimateService> keep = shared_from_this();
    const QList<db::FarmExpenseRow> expenses = m_database->listFarmExpenses(animal.farmId, animal.id, kExpenseLimit);
    const QList<db::FarmCostParamsRow> params = m_database->listFarmCostParams(animal.farmId);
    const CattleCostEstimate estimate = estimateCattleCost(animal, expenses, params, exitDate(animal.id));
    co_return estimate;
}

} // namespace bovira::finance
