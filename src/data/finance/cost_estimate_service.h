#pragma once

#include "data/finance/cost_estimate.h"

#include <QCoroTask>

#include <memory>

namespace bovira::db {
class AppDatabase;
}

namespace bovira::finance {

// Gathers one animal's cost inputs from the local database and estimates its
// cost. Reads only; asks for no permission (the caller shows the estimate
// only to those who may keep finance).
class CostEstimateService : public std::enable_shared_from_this<CostEstimateService>
{
public:
    // The animal's expenses read, the latest first; older ones are left out.
    static constexpr int kExpenseLimit = 500;

    explicit CostEstimateService(std::shared_ptr<db::AppDatabase> database);

    // The estimate over the animal's own expenses on its farm, the farm's
    // daily rates and, as the exit, the latest date of its sales and death
    // write-offs. A failed read fails the task.
    QCoro::Task<CattleCostEstimate> costForCattle(db::CattleRow animal);

    // The latest date of the animal's sale and death write-off transactions.
    std::optional<QDate> exitDate(const QString &cattleId);

private:
    std::shared_ptr<db::AppDatabase> m_database;
};

} // namespace bovira::finance
