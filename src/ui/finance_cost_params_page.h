#pragma once

#include "data/db/tables/season_tables.h"
#include "ui/finance_form_parts.h"
#include "ui/record_line_list.h"

#include <QList>

class QLineEdit;

namespace bovira {

class DateField;

// The farm's daily holding cost per head: a new rate with the day from which
// it applies, saved offline (a new row each time; the days before it keep
// their rate), over the list of the rates stored on this computer. Only the
// farms on which the user may keep finance are offered. Portuguese only.
class FinanceCostParamsPage : public FinanceFormPage
{
    Q_OBJECT
public:
    // A stored rate as its line shows it: "R$ 1,25/cab/dia" over "Desde
    // 10/05/2024".
    static RecordLine rateLine(const db::FarmCostParamsRow &params);

    FinanceCostParamsPage(ServiceContainer &services, std::optional<QString> farmId, QWidget *parent = nullptr);
    ~FinanceCostParamsPage() override;

    const QList<db::FarmCostParamsRow> &rates() const { return m_rates; }
    QDate effectiveDate() const;

    // "Salvar vigência".
    QCoro::Task<> save();

    // A rate or notes typed, or the date changed.
    bool hasEntries() const override;

private:
    QWidget *buildForm();
    QWidget *buildRates();
    // The selected farm's rates.
    std::function<void()> readFarm(const std::optional<QString> &farm) override;
    void render() override;

    QList<db::FarmCostParamsRow> m_rates;
    // The date the page opened with.
    QDate m_startDate;

    DateField *m_date = nullptr;
    QLineEdit *m_rate = nullptr;
    QLineEdit *m_notes = nullptr;
    ActionButton *m_saveButton = nullptr;
    QWidget *m_ratesCard = nullptr;
    RecordLineList *m_rateList = nullptr;
};

} // namespace bovira
