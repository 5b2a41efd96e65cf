#include "ui/finance_cost_params_page.h"

#include "data/db/app_database.h"
#include "data/finance/expense_repository.h"
#include "data/finance/finance_repository.h"
#include "providers/service_container.h"
#include "ui/finance_form_parts.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/date_field.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/snack_bar.h"
#include "util/clock.h"
#include "util/errors.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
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
    : QWidget(parent)
    , m_services(services)
    , m_farmId(std::move(farmId))
{
    setObjectName(QStringLiteral("financeCostParamsPage"));

    const FormPageFrame frame = buildFormPageFrame(this, QStringLiteral("Custo diário"), {buildForm(), buildRates()}, kContentMaxWidth);
    m_back = frame.back;
    m_scroll = frame.scroll;
    m_failureView = frame.failureView;
    m_failure = frame.failure;
    m_body = frame.body;
    connect(m_back, &QToolButton::clicked, this, [this] { Q_EMIT closed(false); });
    connect(frame.retry, &QPushButton::clicked, this, [this] { boot(); });
    m_snackBar = new SnackBar(this);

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

    m_farmChoice = new DropDown("farmChoice");
    connect(m_farmChoice, &QComboBox::activated, this, &FinanceCostParamsPage::chooseFarm);

    m_date = new DateField(QDate(2000, 1, 1), todayPlusDays(kLatestEffectiveDays));
    m_date->setObjectName(QStringLiteral("effectiveDate"));
    m_date->setValueText(Clock::current().todayLocal().toString(DateField::kDisplayFormat));
    m_date->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_rate = numberField("rate", QStringLiteral("1,25"));
    m_notes = new QLineEdit;
    m_notes->setObjectName(QStringLiteral("notes"));

    m_saveButton = new ActionButton(QStringLiteral("filled"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setLabel(QStringLiteral("Salvar vigência"));
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });

    auto *card = new Card(QMargins(20, 20, 20, 20), 14);
    card->setObjectName(QStringLiteral("formCard"));
    QVBoxLayout *form = card->content();
    form->addWidget(note);
    form->addWidget(labelledField(QStringLiteral("Fazenda"), m_farmChoice));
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
    return m_date->hasDate() ? m_date->date() : Clock::current().todayLocal();
}

QCoro::Task<> FinanceCostParamsPage::boot()
{
    const int run = ++m_loadRun;
    m_loading = true;
    render();
    QPointer<FinanceCostParamsPage> self(this);
    ServiceContainer &services = m_services;
    const std::optional<QString> wanted = m_farmId;
    QList<db::FarmRow> farms;
    QList<db::FarmCostParamsRow> rates;
    std::optional<QString> failure;
    try {
        const std::shared_ptr<finance::FinanceRepository> finance =
            services.financeRepository();
        farms = co_await finance->financeFarms();
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self || run != m_loadRun)
        co_return;
    std::optional<QString> selected;
    if (!failure) {
        selected = settleFarm(farms, wanted);
        try {
            if (selected)
                rates = services.database()->listFarmCostParams(*selected);
        } catch (const std::exception &error) {
            failure = errorText(error);
        }
    }
    m_loading = false;
    if (failure) {
        m_loadError = failure;
        render();
        Q_EMIT loaded();
        co_return;
    }
    m_loadError.reset();
    m_farms = farms;
    m_farmId = selected;
    m_rates = rates;
    fillFarmChoice(m_farmChoice, m_farms);
    QList<RecordLine> lines;
    for (const db::FarmCostParamsRow &params : std::as_const(m_rates))
        lines.append(rateLine(params));
    m_rateList->setLines(lines);
    render();
    Q_EMIT loaded();
}

void FinanceCostParamsPage::chooseFarm(int index)
{
    const QVariant id = m_farmChoice->itemData(index);
    if (!id.isValid() || (m_farmId && *m_farmId == id.toString()))
        return;
    m_farmId = id.toString();
    boot();
}

void FinanceCostParamsPage::render()
{
    m_body->setCurrentWidget(m_loadError ? m_failureView : static_cast<QWidget *>(m_scroll));
    showLine(m_failure, m_loadError ? QString(QStringLiteral("Não foi possível ler os dados deste aparelho.\n")
                                              + *m_loadError)
                                    : QString());
    showFarm(m_farmChoice, m_farmId);
    m_ratesCard->setVisible(!m_rates.isEmpty());
    m_saveButton->setLabel(m_saving ? QStringLiteral("Salvando…") : QStringLiteral("Salvar vigência"));
    m_saveButton->setAllowed(!m_saving);
}

void FinanceCostParamsPage::setSaving(bool saving)
{
    m_saving = saving;
    render();
}

QCoro::Task<> FinanceCostParamsPage::save()
{
    if (m_saving)
        co_return;
    const std::optional<double> rate = readNumber(m_rate->text());
    if (!m_farmId || m_farmId->isEmpty() || !rate) {
        m_snackBar->showMessage(QStringLiteral("Informe fazenda e taxa."), 4s);
        Q_EMIT saveFinished();
        co_return;
    }
    setSaving(true);
    finance::NewCostParams params;
    params.farmId = *m_farmId;
    params.effectiveFrom = effectiveDate();
    params.dailyHoldingCostPerHead = *rate;
    params.notes = m_notes->text().trimmed();

    QPointer<FinanceCostParamsPage> self(this);
    SnackBar *above = parentWidget() ? SnackBar::of(parentWidget()) : nullptr;
    QPointer<SnackBar> lasting(above ? above : m_snackBar);
    std::optional<QString> failure;
    try {
        const std::shared_ptr<finance::ExpenseRepository> repository = m_services.expenseRepository();
        co_await repository->saveCostParams(std::move(params));
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    setSaving(false);
    Q_EMIT saveFinished();
    if (failure) {
        m_snackBar->showMessage(*failure);
        co_return;
    }
    if (lasting)
        lasting->showMessage(QStringLiteral("Vigência salva offline. O passado não é recalculado."), 4s);
    Q_EMIT closed(true);
}

} // namespace bovira
