#pragma once

#include "data/db/tables/farms.h"
#include "data/db/tables/season_tables.h"
#include "ui/record_line_list.h"

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace bovira {

class ActionButton;
class DateField;
class ServiceContainer;
class SnackBar;

// The farm's daily holding cost per head: a new rate with the day from which
// it applies, saved offline (a new row each time; the days before it keep
// their rate), over the list of the rates stored on this computer. Only the
// farms on which the user may keep finance are offered. Portuguese only.
//
// The page hands its end to whoever opened it: closed(true) after a
// successful save, closed(false) when it is left by the back button.
class FinanceCostParamsPage : public QWidget
{
    Q_OBJECT
public:
    // A stored rate as its line shows it: "R$ 1,25/cab/dia" over "Desde
    // 10/05/2024".
    static RecordLine rateLine(const db::FarmCostParamsRow &params);

    // `farmId`: the farm chosen on the finance home (may be none); the first
    // finance farm is taken when it is not one of them.
    FinanceCostParamsPage(ServiceContainer &services, std::optional<QString> farmId, QWidget *parent = nullptr);
    ~FinanceCostParamsPage() override;

    bool isLoading() const { return m_loading; }
    bool isSaving() const { return m_saving; }
    std::optional<QString> loadError() const { return m_loadError; }
    const QList<db::FarmRow> &farms() const { return m_farms; }
    std::optional<QString> selectedFarm() const { return m_farmId; }
    const QList<db::FarmCostParamsRow> &rates() const { return m_rates; }
    QDate effectiveDate() const;

    // Reads the finance farms and the selected farm's rates again.
    QCoro::Task<> boot();
    // "Salvar vigência".
    QCoro::Task<> save();

Q_SIGNALS:
    void closed(bool saved);
    void loaded();
    void saveFinished();

private:
    QWidget *buildForm();
    QWidget *buildRates();
    void chooseFarm(int index);
    void setSaving(bool saving);
    void render();

    ServiceContainer &m_services;

    QList<db::FarmRow> m_farms;
    std::optional<QString> m_farmId;
    QList<db::FarmCostParamsRow> m_rates;
    bool m_loading = true;
    bool m_saving = false;
    std::optional<QString> m_loadError;
    int m_loadRun = 0;

    QToolButton *m_back = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_failureView = nullptr;
    QLabel *m_failure = nullptr;
    QScrollArea *m_scroll = nullptr;
    QComboBox *m_farmChoice = nullptr;
    DateField *m_date = nullptr;
    QLineEdit *m_rate = nullptr;
    QLineEdit *m_notes = nullptr;
    ActionButton *m_saveButton = nullptr;
    QWidget *m_ratesCard = nullptr;
    RecordLineList *m_rateList = nullptr;
    SnackBar *m_snackBar = nullptr;
};

} // namespace bovira
