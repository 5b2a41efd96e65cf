#pragma once

#include "data/db/tables/farms.h"
#include "data/db/tables/farm_expenses.h"
#include "data/db/tables/livestock_tables.h"
#include "data/db/tables/season_tables.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QScrollArea;

namespace bovira {

class ActionButton;
class FinanceEntryList;
class ServiceContainer;
class Spinner;

// The finance and feed destination of the farm shell, for one finance farm
// at a time: the daily holding cost in force, how many transactions and
// expenses the farm has, the latest of each, and the buttons that open the
// other finance and feed pages for that farm. It only reads, when first
// shown, when another farm is chosen and whenever a page opened from here
// goes away. Portuguese only.
class FinanceHomePage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kStatWidth = 220;
    static constexpr int kRecentTransactions = 12;
    static constexpr int kRecentExpenses = 8;

    // Where the page leads; its host builds and shows the other pages.
    // Each gives the page shown, none when it could not be.
    struct Actions
    {
        // "Compra" and "Venda".
        std::function<QWidget *(bool sale, const QString &farmId)> openTransaction;
        // "Histórico" (no transaction), or a recent transaction's card.
        std::function<QWidget *(const QString &farmId, const std::optional<QString> &transactionId)> openHistory;
        // "Despesa".
        std::function<QWidget *(const QString &farmId)> openExpense;
        // "Custo diário": the daily holding-cost form.
        std::function<QWidget *(const QString &farmId)> openDailyCost;
        // "Estação / GMD": the season settings.
        std::function<QWidget *(const QString &farmId)> openSeason;
        // "Cocho": the feed products, programmes and supplies.
        std::function<QWidget *(const QString &farmId)> openCocho;
    };

    FinanceHomePage(ServiceContainer &services, Actions actions, QWidget *parent = nullptr);
    ~FinanceHomePage() override;

    bool isLoading() const { return m_loading; }
    std::optional<QString> loadError() const { return m_loadError; }
    const QList<db::FarmRow> &farms() const { return m_farms; }
    std::optional<QString> selectedFarm() const { return m_farm; }
    bool canManage() const { return m_canManage; }
    qint64 transactionCount() const { return m_transactionCount; }
    qint64 expenseCount() const { return m_expenseCount; }
    const QList<db::LivestockTxRow> &transactions() const { return m_transactions; }
    const QList<db::FarmExpenseRow> &expenses() const { return m_expenses; }

    // Reads the finance farms and the selected farm's figures.
    QCoro::Task<> reload();

Q_SIGNALS:
    // A read ended, shown or failed.
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildContent();
    QWidget *statCard(const char *objectName, const QString &label, QLabel **value, QLabel **caption);
    ActionButton *button(const char *objectName, const QString &label, const QString &variant);
    // Each card's figure in the largest size up to the card's that fits.
    void fitFigures();
    void chooseFarm(int index);
    // Takes one of the ways of the actions for the selected farm; once the
    // page it showed is gone the figures are read again.
    void open(const std::function<QWidget *(const QString &farmId)> &way);
    void onDatabaseChanged();
    void render();

    ServiceContainer &m_services;
    Actions m_actions;

    bool m_loading = true;
    bool m_loadedOnce = false;
    bool m_booted = false;
    std::optional<QString> m_loadError;
    QList<db::FarmRow> m_farms;
    std::optional<QString> m_farm;
    QList<db::LivestockTxRow> m_transactions;
    QList<db::FarmExpenseRow> m_expenses;
    qint64 m_transactionCount = 0;
    qint64 m_expenseCount = 0;
    std::optional<db::FarmCostParamsRow> m_costParams;
    bool m_canManage = false;
    int m_run = 0;
    // Set while the figures are fitted: their own font changes need no fit.
    bool m_fittingFigures = false;

    Spinner *m_spinner = nullptr;
    QWidget *m_failureView = nullptr;
    QLabel *m_failureText = nullptr;
    QWidget *m_noFarmView = nullptr;
    QScrollArea *m_scroll = nullptr;
    QComboBox *m_farmBox = nullptr;
    QLabel *m_costValue = nullptr;
    QLabel *m_costCaption = nullptr;
    QLabel *m_transactionValue = nullptr;
    QLabel *m_transactionCaption = nullptr;
    QLabel *m_expenseValue = nullptr;
    QLabel *m_expenseCaption = nullptr;
    QList<ActionButton *> m_manageButtons;
    QLabel *m_noTransactions = nullptr;
    FinanceEntryList *m_recentTransactions = nullptr;
    QLabel *m_noExpenses = nullptr;
    FinanceEntryList *m_recentExpenses = nullptr;
};

} // namespace bovira
