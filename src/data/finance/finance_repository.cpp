/*
 * Lists a farm's animal transactions and saves new ones. A save keeps the ticked lines, has
 * lineAmounts price them, checks their sum, and then writes the transaction, its items, the
 * changes on the animals and one queue entry in a single database transaction. Amounts are matched
 * to lines by position, so the filtered list must not be reordered between pricing and writing.
 * All refusals are thrown before the first write, and every amount written comes from that one
 * priced list.
 */
#include "data/finance/finance_repository.h"

#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "util/text.h"
#include "util/uuid.h"
#include "util/clock.h"
#include "util/number_format.h"

#include <QUuid>

#include <cmath>

namespace bovira::finance {

namespace {

// A sum of amounts may miss the total by this much (rounding of the shares).
constexpr double kTotalTolerance = 0.02;

// "yyyy-MM-dd" with the year padded to four digits.
QString isoDate(const QDate &date)
{
    // 5 March 2024 becomes "2024-03-05". The padding makes the stored texts sort in date order.
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// Keeps a missing number apart from 0: the key stays in the payload with the value null.
Json numberOrNull(const std::optional<double> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

QString differenceMessage(double sum, double total)
{
    // Both figures are shown with two decimals, so 1000 and 999.95 read as 1000.00 and 999.95.
    return QStringLiteral("A soma dos valores (%1) difere do total (%2).").arg(centsText(sum), centsText(total));
}

} // namespace

FinanceRepository::FinanceRepository(std::shared_ptr<db::AppDatabase> database)
    : m_database(std::move(database))
{
}

// Filters the local farms by role and keeps the order in which listFarms gives them.
QCoro::Task<QList<db::FarmRow>> FinanceRepository::financeFarms()
{
    const std::shared_ptr<FinanceRepository> keep = shared_from_this();
    QList<db::FarmRow> farms;
    for (const db::FarmRow &farm : m_database->listFarms()) {
        if (canManageFinance(farm.myRole))
            farms.append(farm);
    }
    co_return farms;
}

// The arguments are taken by value, as a reference held by a coroutine could outlive the caller's
// object.
QCoro::Task<QList<db::LivestockTxRow>> FinanceRepository::listTransactions(QString farmId,
                                                                                       std::optional<QString> type)
{
    const std::shared_ptr<FinanceRepository> keep = shared_from_this();
    QList<db::LivestockTxRow> rows = m_database->listLivestockTx(farmId, type);
    co_return rows;
}

QCoro::Task<qint64> FinanceRepository::countTransactions(QString farmId)
{
    const std::shared_ptr<FinanceRepository> keep = shared_from_this();
    co_return m_database->countLivestockTx(farmId);
}

// Gives one amount per line, in the order of the lines. With autoTotal each line is priced by
// itself; otherwise the typed total is spread. For a total of 1000, one line fixed at 400 and two
// free lines of 200 kg and 100 kg, 600 is left, and a proportional split gives 400, 400 and 200.
QList<double> FinanceRepository::lineAmounts(const TransactionDraft &draft,
                                                          const QList<TxLineInput> &lines)
{
    QList<double> amounts;
    amounts.reserve(lines.size());
    if (draft.autoTotal) {
        for (const TxLineInput &line : lines) {
            const LinePricing pricing = buildLinePricing(line.customAmount, draft.pricingUnit, draft.unitPrice,
                                                         line.weightKg, draft.yieldPercent);
            // There is no amount when the line has no custom value and the unit price, or a weight
            // that the unit needs, is missing.
            if (!pricing.effective)
                throw FinanceException(
                    QStringLiteral("Informe o preço da unidade ou um valor personalizado em todos os animais."));
            amounts.append(*pricing.effective);
        }
        return amounts;
    }

    // The negated comparison refuses NaN along with negative totals; a total of 0 is accepted.
    if (!draft.definedTotal || !(*draft.definedTotal >= 0))
        throw FinanceException(QStringLiteral("Informe o total definido."));
    const double definedTotal = *draft.definedTotal;
    // Lines with their own amount are fixed; the others share what is left.
    double fixedSum = 0.0;
    // Holds an entry for each free line, even one without a weight, so that the shares line up
    // with the free lines later.
    QList<std::optional<double>> freeWeights;
    for (const TxLineInput &line : lines) {
        if (line.customAmount)
            fixedSum += roundToCents(*line.customAmount);
        else
            freeWeights.append(line.weightKg);
    }
    // Rounded to drop the binary noise of the subtraction before it is compared and shared out.
    const double remaining = roundToCents(definedTotal - fixedSum);
    if (remaining < -kTotalTolerance)
        throw FinanceException(QStringLiteral("A soma dos personalizados (%1) ultrapassa o total (%2).")
                                   .arg(shortestDouble(fixedSum), shortestDouble(definedTotal)));
    // With no free line nothing can take up a difference, so the fixed amounts must meet the total
    // by themselves.
    if (freeWeights.isEmpty() && std::fabs(fixedSum - definedTotal) > kTotalTolerance)
        throw FinanceException(differenceMessage(fixedSum, definedTotal));

    const QList<double> shares = allocateDefinedTotal(draft.allocationMode, freeWeights, remaining);
    // Moves on only at a free line. It stays in range because allocateDefinedTotal gives one share
    // per weight.
    qsizetype nextShare = 0;
    for (const TxLineInput &line : lines)
        amounts.append(line.customAmount ? roundToCents(*line.customAmount) : shares.at(nextShare++));
    return amounts;
}

QCoro::Task<db::LivestockTxRow> FinanceRepository::saveTransaction(TransactionDraft draft)
{
    const std::shared_ptr<FinanceRepository> keep = shared_from_this(); // alive to the end
    // A pull may be writing in slices: the checks and the writes come after it.
    const AsyncMutex::Guard writing = co_await m_database->writeLock();

    const std::optional<db::FarmRow> farm = m_database->getFarm(draft.farmId);
    if (!farm || !canManageFinance(farm->myRole))
        throw FinanceException(QStringLiteral("Sem permissão para lançar financeiro nesta fazenda."));
    // Lines that are not ticked take no part in pricing, in the sum or in the writes.
    QList<TxLineInput> lines;
    for (const TxLineInput &line : std::as_const(draft.lines)) {
        if (line.selected)
            lines.append(line);
    }
    if (lines.isEmpty())
        throw FinanceException(QStringLiteral("Selecione ao menos um animal."));
    const QList<double> amounts = lineAmounts(draft, lines);
    double sum = 0.0;
    for (double amount : amounts)
        sum += amount;
    // This sum is what gets stored, not the typed total, so the transaction agrees with its items
    // to the cent.
    const double total = roundToCents(sum);
    // Reading definedTotal is valid here because lineAmounts has already refused a draft that
    // lacks it when autoTotal is off.
    if (!draft.autoTotal && std::fabs(total - roundToCents(*draft.definedTotal)) > kTotalTolerance)
        throw FinanceException(differenceMessage(total, *draft.definedTotal));

    const QDateTime now = Clock::current().nowUtc();
    const QString transactionId = newId();
    // The day is taken in local time: 01:30 UTC on 6 March is still 5 March at three hours behind
    // UTC.
    const QString date = isoDate(draft.occurredAt.toLocalTime().date());
    const bool sale = draft.type == txtype::kSale;
    // A purchase carries no sale status, whatever the draft says; a sale without one counts as
    // sold.
    const QString saleStatus = !sale ? QString() : draft.saleStatus.isEmpty() ? QString(kSoldStatus) : draft.saleStatus;

    // Written as one unit, so a failure at a later line does not leave a transaction with half its
    // items or animals marked as sold without one.
    m_database->transaction([&] {
        m_database->upsertLivestockTx(db::LivestockTransactionsCompanion{
            .id = transactionId,
            .farmId = draft.farmId,
            .type = draft.type,
            .occurredAt = date,
            .counterparty = draft.counterparty,
            .totalAmount = total,
            .currency = QString(kCurrencyBrl),
            .pricingUnit = draft.pricingUnit,
            .unitPrice = draft.unitPrice,
            .saleStatus = saleStatus,
            .documentRef = draft.documentRef,
            .notes = draft.notes,
            .createdAt = now,
            .updatedAt = now,
            .dirty = true});

        Json items = Json::array();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const TxLineInput &line = lines.at(i);
            // The item's id is made here and used in both the row and the payload, so the two name
            // the same item.
            const QString itemId = newId();
            m_database->upsertLivestockTxItem(db::LivestockTransactionItemsCompanion{
                .id = itemId,
                .transactionId = transactionId,
                .cattleId = line.cattle.id,
                .cattleUid = line.cattle.uid,
                .amount = amounts.at(i),
                .weightKg = line.weightKg});
            Json item = Json::object();
            item["id"] = utf8(itemId);
            item["cattle"] = utf8(line.cattle.id);
            item["amount"] = amounts.at(i);
            item["weight_kg"] = numberOrNull(line.weightKg);
            items.push_back(std::move(item));
            // Runs inside the open transaction, so the animal's price and status stand or fall
            // with the item.
            applyMirrors(line.cattle, date, draft.pricingUnit, saleStatus, draft.type, amounts.at(i), line.weightKg);
        }

        Json payload = Json::object();
        payload["id"] = utf8(transactionId);
        payload["farm"] = utf8(draft.farmId);
        payload["type"] = utf8(draft.type);
        payload["occurred_at"] = utf8(date);
        payload["counterparty"] = utf8(draft.counterparty);
        payload["total_amount"] = total;
        payload["currency"] = "BRL";
        payload["pricing_unit"] = utf8(draft.pricingUnit);
        payload["unit_price"] = numberOrNull(draft.unitPrice);
        payload["sale_status"] = utf8(saleStatus);
        payload["document_ref"] = utf8(draft.documentRef);
        payload["notes"] = utf8(draft.notes);
        // Every item carries its final amount.
        payload["split_mode"] = "custom";
        payload["items"] = std::move(items);
        m_database->enqueue(now, queue::entity::kLivestockTransaction, transactionId, draft.farmId,
                            queue::op::kCreate, payload);
    });

    const std::optional<db::LivestockTxRow> stored = m_database->getLivestockTx(transactionId);
    if (!stored)
        throw FinanceException(QStringLiteral("Erro ao salvar a transação."));
    co_return *stored;
}

// Copies the deal onto the animal's own row; types other than purchase and sale leave the animal
// alone. No separate queue entry is made for the animal, as the only one queued is that of the
// transaction.
void FinanceRepository::applyMirrors(const db::CattleRow &animal, const QString &date,
                                                  const QString &pricingUnit, const QString &saleStatus,
                                                  const QString &type, double amount, std::optional<double> weightKg)
{
    const bool purchase = type == txtype::kPurchase;
    const bool sale = type == txtype::kSale;
    if (!purchase && !sale)
        return;
    // Starts with just the keys. A field that is not assigned below stays unset in the companion,
    // which is how a missing weight is passed on.
    db::CattleCompanion mirror{.id = animal.id, .farmId = animal.farmId, .uid = animal.uid};
    mirror.updatedAt = Clock::current().nowUtc();
    if (purchase) {
        mirror.purchasePrice = amount;
        mirror.purchasePricingUnit = pricingUnit;
        mirror.purchaseCurrency = QString(kCurrencyBrl);
        if (weightKg)
            mirror.acquisitionWeightKg = *weightKg;
        // An acquisition date already known is kept, since the holding cost counts from it. The
        // test uses the animal row carried by the draft, not a fresh read.
        if (!animal.acquisitionDate || animal.acquisitionDate->isEmpty())
            mirror.acquisitionDate = date;
    } else {
        mirror.status = saleStatus.isEmpty() ? QString(kSoldStatus) : saleStatus;
        mirror.salePrice = amount;
        mirror.salePricingUnit = pricingUnit;
        mirror.saleCurrency = QString(kCurrencyBrl);
        // The sold date is also one of the dates that can end the animal's holding in the cost
        // estimate.
        mirror.soldAt = date;
        if (weightKg)
            mirror.saleWeightKg = *weightKg;
    }
    m_database->upsertCattle(mirror);
}

} // namespace bovira::finance
