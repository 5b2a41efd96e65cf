#pragma once

#include "data/db/tables/farm_expenses.h"
#include "data/db/tables/livestock_tables.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class QListView;
class QScrollArea;
class QStringListModel;

namespace bovira {

class Card;
class FinanceEntryList;
class SegmentedChoice;
class ServiceContainer;
class Spinner;

// One farm's purchases, sales, death write-offs and expenses stored on this
// computer, filtered by kind, with the detail of one transaction and its
// animal lines. Opened with a transaction, it shows that one's detail. It
// only reads. Portuguese only.
//
// Its back button asks the opener to remove it (closeRequested()).
class FinanceHistoryPage : public QWidget
{
    Q_OBJECT
public:
    // The kinds of the "Tipo" filter.
    static inline const QString kAll = QStringLiteral("all");
    static inline const QString kPurchases = QStringLiteral("purchase");
    static inline const QString kSales = QStringLiteral("sale");
    static inline const QString kExpenses = QStringLiteral("expense");
    static inline const QString kWriteoffs = QStringLiteral("death_writeoff");

    FinanceHistoryPage(ServiceContainer &services, QString farmId, std::optional<QString> transactionId,
                       QWidget *parent = nullptr);
    ~FinanceHistoryPage() override;

    QString filter() const { return m_filter; }
    bool isLoading() const { return m_loading; }
    std::optional<QString> loadError() const { return m_loadError; }
    const QList<db::LivestockTxRow> &transactions() const { return m_transactions; }
    const QList<db::FarmExpenseRow> &expenses() const { return m_expenses; }
    const std::optional<db::LivestockTxRow> &selected() const { return m_selected; }
    const QList<db::LivestockTxItemRow> &selectedLines() const { return m_lines; }
    FinanceEntryList *entryList() const { return m_list; }

    // Reads the lists of the filter and the transaction given at opening.
    QCoro::Task<> reload();
    // Chooses a kind, as the "Tipo" choice does, and reads again.
    void setFilter(const QString &kind);
    // Shows one listed transaction's detail, as a tap on its card does.
    void selectTransaction(const QString &transactionId);

    // One animal line of the detail: "uid  R$ 1.234,50 · 412,5 kg".
    static QString lineText(const db::LivestockTxItemRow &item);

Q_SIGNALS:
    void closeRequested();
    // A read ended, shown or failed.
    void loaded();

private:
    Card *buildDetailCard();
    void render();
    void renderDetail();

    ServiceContainer &m_services;
    const QString m_farmId;
    const std::optional<QString> m_openingTransaction;

    QString m_filter = kAll;
    bool m_loading = true;
    bool m_loadedOnce = false;
    std::optional<QString> m_loadError;
    QList<db::LivestockTxRow> m_transactions;
    QList<db::FarmExpenseRow> m_expenses;
    std::optional<db::LivestockTxRow> m_selected;
    QList<db::LivestockTxItemRow> m_lines;
    // Each read counts one up; an older read's answer is dropped.
    int m_run = 0;

    Spinner *m_spinner = nullptr;
    QWidget *m_failureView = nullptr;
    QLabel *m_failureText = nullptr;
    QScrollArea *m_scroll = nullptr;
    SegmentedChoice *m_filterChoice = nullptr;
    Card *m_detail = nullptr;
    QLabel *m_detailTitle = nullptr;
    QLabel *m_detailLine = nullptr;
    QLabel *m_detailCounterparty = nullptr;
    QListView *m_detailLines = nullptr;
    QStringListModel *m_detailModel = nullptr;
    FinanceEntryList *m_list = nullptr;
};

} // namespace bovira
