/*
 * Keeps a farm's daily cost per head: one card holds the form for a new rate, a second lists the
 * rates already stored. readFarm() reads the rates from the local database and returns a step that
 * puts them on the page. save() gets the rate from beginSave(), fills a record from the fields and
 * passes the write to finishSave(). The steps share the base class's state: render() and
 * hasEntries() follow m_saving, and save() takes the farm from m_load.
 */
#include "ui/finance_cost_params_page.h"

#include "data/db/app_database.h"
#include "data/finance/expense_repository.h"
#include "providers/service_container.h"
#include "ui/finance_form_parts.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/date_field.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/snack_bar.h"
#include "util/clock.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <chrono>

namespace bovira {

namespace {

using namespace std::chrono_literals;
using namespace financeform;

constexpr int kContentMaxWidth = 640;
// A rate may take effect up to this many days ahead.
constexpr int kLatestEffectiveDays = 365;

} // namespace

// The amount is formatted in the currency stored with the row, so rates kept in different
// currencies can stand in one list.
RecordLine FinanceCostParamsPage::rateLine(const db::FarmCostParamsRow &params)
{
    RecordLine line;
    line.id = params.id;
    line.title = moneyText(params.dailyHoldingCostPerHead, params.currency) + QStringLiteral("/cab/dia");
    line.subtitle = QStringLiteral("Desde ") + storedDateText(params.effectiveFrom);
    return line;
}

FinanceCostParamsPage::FinanceCostParamsPage(ServiceContainer &services, std::optional<QString> farmId,
                                             QWidget *parent)
    : FinanceFormPage(services, std::move(farmId), parent)
{
    setObjectName(QStringLiteral("financeCostParamsPage"));
    // Building the cards sets m_ratesCard and m_saveButton, which render() uses, so this has to
    // come first. The calls stand here and not in the base constructor because the overrides of
    // this class are not yet in effect there.
    buildFrame(QStringLiteral("Custo diário"), {buildForm(), buildRates()}, kContentMaxWidth);
    render();
    boot();
}

FinanceCostParamsPage::~FinanceCostParamsPage() = default;

QWidget *FinanceCostParamsPage::buildForm()
{
    QLabel *note = makeDescription(
        QStringLiteral("Nova vigência não recalcula o passado. O relógio para na venda ou na morte."));
    note->setObjectName(QStringLiteral("note"));
    note->setWordWrap(true);

    // Kept so that hasEntries() can tell a changed date from the one the page filled in itself.
    m_startDate = Clock::current().todayLocal();
    // The upper bound is worked out once, when the form is built: on 10/05/2024 it is 10/05/2025.
    m_date = new DateField(QDate(2000, 1, 1), todayPlusDays(kLatestEffectiveDays));
    m_date->setObjectName(QStringLiteral("effectiveDate"));
    m_date->setValueText(m_startDate.toString(DateField::kDisplayFormat));
    m_date->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_rate = numberField("rate", QStringLiteral("1,25"));
    m_notes = new QLineEdit;
    m_notes->setObjectName(QStringLiteral("notes"));

    m_saveButton = new ActionButton(QStringLiteral("filled"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setLabel(QStringLiteral("Salvar vigência"));
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
    // being awaited.
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });

    auto *card = new Card(QMargins(20, 20, 20, 20), 14);
    card->setObjectName(QStringLiteral("formCard"));
    QVBoxLayout *form = card->content();
    form->addWidget(note);
    form->addWidget(labelledField(QStringLiteral("Fazenda"), buildFarmChoice()));
    form->addWidget(labelledField(QStringLiteral("Vigente a partir de"), m_date));
    form->addWidget(labelledField(QStringLiteral("R$ por cabeça / dia"), m_rate));
    form->addWidget(labelledField(QStringLiteral("Observações"), m_notes));
    form->addSpacing(4);
    form->addWidget(m_saveButton);
    return card;
}

QWidget *FinanceCostParamsPage::buildRates()
{
    auto *card = new Card(QMargins(20, 16, 20, 12), 8);
    card->setObjectName(QStringLiteral("ratesCard"));
    card->content()->addWidget(sectionTitle(QStringLiteral("Vigências locais"), "ratesTitle"));
    m_rateList = new RecordLineList("rateList");
    card->content()->addWidget(m_rateList);
    m_ratesCard = card;
    return card;
}

QDate FinanceCostParamsPage::effectiveDate() const
{
    // Today stands in when the field holds no date, so save() has a day to write.
    return m_date->hasDate() ? m_date->date() : Clock::current().todayLocal();
}

bool FinanceCostParamsPage::hasEntries() const
{
    // While a save runs, the text still in the fields does not count as unsaved.
    if (m_saving)
        return false;
    // Blank text is no entry: notes of two spaces trim to nothing.
    return !m_rate->text().trimmed().isEmpty() || !m_notes->text().trimmed().isEmpty()
        || effectiveDate() != m_startDate;
}

// The read happens now, but the page changes when the returned step runs. If the read throws, the
// rates shown stay as they are. Without a farm the step clears the list.
std::function<void()> FinanceCostParamsPage::readFarm(const std::optional<QString> &farm)
{
    QList<db::FarmCostParamsRow> rates;
    if (farm)
        rates = m_services.database()->listFarmCostParams(*farm);
    return [this, rates] {
        m_rates = rates;
        QList<RecordLine> lines;
        // m_rates still shares its data with the captured list; a non-const loop would detach it
        // and copy the rows.
        for (const db::FarmCostParamsRow &params : std::as_const(m_rates))
            lines.append(rateLine(params));
        m_rateList->setLines(lines);
    };
}

void FinanceCostParamsPage::render()
{
    renderFrame();
    // With no rates the whole card goes, so its title does not stand over nothing.
    m_ratesCard->setVisible(!m_rates.isEmpty());
    m_saveButton->setLabel(m_saving ? QStringLiteral("Salvando…") : QStringLiteral("Salvar vigência"));
    m_saveButton->setAllowed(!m_saving);
}

QCoro::Task<> FinanceCostParamsPage::save()
{
    // No value means there is nothing to save. The code below reads m_load.farmId without a check
    // of its own, so it relies on a value coming back only when a farm is selected.
    const std::optional<double> rate = beginSave(m_rate, QStringLiteral("Informe fazenda e taxa."));
    if (!rate)
        co_return;
    finance::NewCostParams params;
    params.farmId = *m_load.farmId;
    params.effectiveFrom = effectiveDate();
    params.dailyHoldingCostPerHead = *rate;
    params.notes = m_notes->text().trimmed();

    // This shared pointer lives in the coroutine's frame and keeps the repository alive while the
    // write is awaited.
    const std::shared_ptr<finance::ExpenseRepository> repository = m_services.expenseRepository();
    co_await finishSave(failureOf(repository->saveCostParams(std::move(params))),
                        QStringLiteral("Vigência salva offline. O passado não é recalculado."));
}

} // namespace bovira
