#pragma once

#include "data/db/tables/farms.h"
#include "data/db/tables/livestock_tables.h"
#include "data/finance/finance_exception.h"
#include "data/finance/pricing.h"

#include <QCoroTask>
#include <QDateTime>

#include <memory>
#include <optional>

namespace bovira::db {
class AppDatabase;
}

namespace bovira::finance {

// The transaction type codes.
namespace txtype {
inline constexpr QLatin1String kPurchase("purchase");
inline constexpr QLatin1String kSale("sale");
inline constexpr QLatin1String kDeathWriteoff("death_writeoff");
} // namespace txtype

inline constexpr QLatin1String kCurrencyBrl("BRL");
inline constexpr QLatin1String kSoldStatus("sold");

// A purchase or sale as the form hands it over.
struct TransactionDraft
{
    QString farmId;
    QString type;           // "purchase" or "sale"
    QDateTime occurredAt;   // only its local calendar date counts
    QString counterparty;
    QString pricingUnit;    // "head", "kg", "arroba" or "lb"
    QString saleStatus;     // "sold" (also when empty) or "sold_frigorifico"
    QString documentRef;
    QString notes;
    std::optional<double> unitPrice;
    double yieldPercent = 50.0;
    QList<TxLineInput> lines; // ticked or not, in the form's order
    bool autoTotal = true;    // the total is the sum of the lines
    std::optional<double> definedTotal; // the total typed, spread over the lines otherwise
    QString allocationMode = allocation::kProportional;
};

// The farm's purchases and sales of animals in the local database, written
// offline with one change-queue entry each. Made with std::make_shared: a save
// under way holds its repository, and so its database, until it ends.
class FinanceRepository : public std::enable_shared_from_this<FinanceRepository>
{
public:
    explicit FinanceRepository(std::shared_ptr<db::AppDatabase> database);

    // The local farms, by name, on which the user's role may keep finance.
    QCoro::Task<QList<db::FarmRow>> financeFarms();
    // At most 80 transactions, latest occurrence first, then latest creation;
    // an empty farm or type filters nothing.
    QCoro::Task<QList<db::LivestockTxRow>> listTransactions(QString farmId, std::optional<QString> type = std::nullopt);
    // How many transactions the farm has, all of them, not only those listed.
    QCoro::Task<qint64> countTransactions(QString farmId);

    // Prices the ticked lines, writes the transaction, one item per line, the
    // price, date and weight on each animal, and one queue entry, all in one
    // database transaction under the write lock; gives the stored row.
    // Refusals (FinanceException) come before anything is written.
    QCoro::Task<db::LivestockTxRow> saveTransaction(TransactionDraft draft);

private:
    // The amounts of the ticked lines in order, or the refusal.
    static QList<double> lineAmounts(const TransactionDraft &draft, const QList<TxLineInput> &lines);
    void applyMirrors(const db::CattleRow &animal, const QString &date, const QString &pricingUnit,
                      const QString &saleStatus, const QString &type, double amount,
                      std::optional<double> weightKg);

    std::shared_ptr<db::AppDatabase> m_database;
};

} // namespace bovira::finance
