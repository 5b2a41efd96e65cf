#pragma once

#include "data/db/tables/farm_expenses.h"
#include "data/db/tables/season_tables.h"
#include "data/finance/finance_exception.h"

#include <QCoroTask>
#include <QDate>

#include <memory>
#include <optional>

namespace bovira::db {
class AppDatabase;
}

namespace bovira::finance {

// An expense as the expense form gives it.
struct NewExpense
{
    QString farmId{};
    QString category{};                // "feed", "health", "freight", "labor", "pasture", "other"
    double amount = 0.0;             // 0 or more
    QDate expenseDate{};               // only the calendar day counts
    QString scope{};                   // "farm" or "cattle"
    std::optional<QString> cattleId{}; // required for the scope "cattle"
    QString notes{};
};

// A daily holding cost per head, in force from its date on.
struct NewCostParams
{
    QString farmId{};
    QDate effectiveFrom{};
    double dailyHoldingCostPerHead = 0.0; // 0 or more
    QString notes{};
};

// Expenses and the daily holding cost per head of the farms, kept offline:
// each save writes its row with `dirty` set and its change-queue entry in one
// transaction. Nothing is ever edited or deleted here; a new rate is a new
// row. Made with std::make_shared: a save under way holds its repository,
// and so the database it started on, until it ends.
class ExpenseRepository : public std::enable_shared_from_this<ExpenseRepository>
{
public:
    explicit ExpenseRepository(std::shared_ptr<db::AppDatabase> database);

    // The farm's latest expenses (at most 80), latest date first, then the
    // latest booked.
    QList<db::FarmExpenseRow> listExpenses(const QString &farmId) const;
    // How many expenses the farm has, all of them, not only those listed.
    qint64 countExpenses(const QString &farmId) const;
    // The farm's rate with the latest effective date (it may lie ahead), or
    // none.
    std::optional<db::FarmCostParamsRow> latestCostParams(const QString &farmId) const;

    // Books an expense and gives the stored row. Fails with FinanceException
    // before writing anything when the farm may not be managed or the input
    // is refused.
    QCoro::Task<db::FarmExpenseRow> saveExpense(NewExpense expense);
    // Adds a rate and gives the stored row; fails like saveExpense.
    QCoro::Task<db::FarmCostParamsRow> saveCostParams(NewCostParams params);

private:
    std::shared_ptr<db::AppDatabase> m_database;
};

} // namespace bovira::finance
