#pragma once

#include "data/db/tables/farms.h"
#include "data/db/tables/feed_tables.h"
#include "ui/finance_farm_load.h"
#include "ui/record_line_list.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace bovira {

class ServiceContainer;
class SnackBar;
class Spinner;

// The feed page ("Cocho / sal") of a farm: its lot supplement programmes,
// which may be paused and resumed, its latest supply events and its feed
// products, with the dialogs that add a product, a programme and a supply
// event. Only the farms on which the user may keep finance are offered;
// every change is written offline and reloads the page. Portuguese only.
//
// The page hands its end to whoever opened it: closed(false) when it is left
// by the back button or Esc (it never closes itself).
class FinanceCochoPage : public QWidget
{
    Q_OBJECT
public:
    // The supply events listed, of the up to 80 read.
    static constexpr int kShownSupplies = 15;

    // "% PV" for "pct_live_weight", "g/cab/dia" for anything else.
    static QString modeLabel(const QString &mode);
    // The lines as the lists show them.
    static RecordLine programLine(const db::LotSupplementProgramRow &program, bool mayManage);
    static RecordLine supplyLine(const db::FeedSupplyEventRow &supply);
    static RecordLine productLine(const db::FeedProductRow &product);

    // `farmId`: the farm chosen on the finance home (may be none); the first
    // finance farm is taken when it is not one of them.
    FinanceCochoPage(ServiceContainer &services, std::optional<QString> farmId, QWidget *parent = nullptr);
    ~FinanceCochoPage() override;

    bool isLoading() const { return m_load.loading; }
    std::optional<QString> loadError() const { return m_load.error; }
    const QList<db::FarmRow> &farms() const { return m_load.farms; }
    std::optional<QString> selectedFarm() const { return m_load.farmId; }
    bool mayManage() const { return m_mayManage; }
    const QList<db::FeedProductRow> &products() const { return m_products; }
    const QList<db::LotSupplementProgramRow> &programs() const { return m_programs; }
    const QList<db::FeedSupplyEventRow> &supplies() const { return m_supplies; }

    // Reads the finance farms and the selected farm's lists again.
    QCoro::Task<> reload();
    // The buttons "Produto", "Programa" and "Fornecimento".
    QCoro::Task<> newProduct();
    QCoro::Task<> newProgram();
    QCoro::Task<> newSupply();
    // "Pausar" on an active programme, "Retomar" on any other.
    QCoro::Task<> toggleProgram(const QString &programId);

Q_SIGNALS:
    void closed(bool saved);
    // A load ended, read or failed.
    void loaded();
    // A save from a dialog or a programme's button ended, written or not
    // (also when the dialog was cancelled).
    void actionFinished();

private:
    QWidget *buildContent();
    void chooseFarm(int index);
    void render();
    // Shows a failure of a save; the lists stay as they are.
    void showFailure(const QString &message);
    // The selected farm's products, programs and supplies.
    std::function<void()> readFarm(const std::optional<QString> &farm);
    // Awaits a write of one of the actions, then shows its failure or reads
    // the farm again; the action has finished either way.
    QCoro::Task<> finishAction(QCoro::Task<std::optional<QString>> writing);

    ServiceContainer &m_services;

    FarmLoadState m_load;
    QList<db::FeedProductRow> m_products;
    QList<db::LotSupplementProgramRow> m_programs;
    QList<db::FeedSupplyEventRow> m_supplies;
    bool m_mayManage = false;

    QToolButton *m_back = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_spinnerView = nullptr;
    Spinner *m_spinner = nullptr;
    QWidget *m_failureView = nullptr;
    QLabel *m_failure = nullptr;
    QScrollArea *m_scroll = nullptr;
    QComboBox *m_farmChoice = nullptr;
    QWidget *m_actions = nullptr;
    QLabel *m_programsEmpty = nullptr;
    RecordLineList *m_programList = nullptr;
    QLabel *m_suppliesEmpty = nullptr;
    RecordLineList *m_supplyList = nullptr;
    RecordLineList *m_productList = nullptr;
    SnackBar *m_snackBar = nullptr;
};

} // namespace bovira
