#include "ui/finance_expense_page.h"

#include "data/db/app_database.h"
#include "data/db/live_query.h"
#include "data/finance/expense_repository.h"
#include "data/finance/finance_repository.h"
#include "providers/service_container.h"
#include "ui/finance_form_parts.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/date_field.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/snack_bar.h"
#include "util/clock.h"
#include "util/errors.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace bovira {

namespace {

using namespace std::chrono_literals;
using namespace financeform;

const QString kScopeFarm = QStringLiteral("farm");
const QString kScopeCattle = QStringLiteral("cattle");
const QString kDefaultCategory = QStringLiteral("other");
const QString kExcluded = QStringLiteral("excluded");
constexpr int kContentMaxWidth = 640;

// The animals of a farm as the live query gives them first, or its failure.
QList<db::CattleRow> readAnimals(db::AppDatabase &database, const QString &farmId)
{
    std::unique_ptr<db::LiveQuery<QList<db::CattleRow>>> live(
        database.watchCattleForFarm(farmId, std::nullopt, nullptr));
    std::optional<QString> failure;
    QObject::connect(live.get(), &db::LiveQueryBase::failed, live.get(),
                     [&failure](const QString &message) { failure = message; });
    std::optional<QList<db::CattleRow>> first;
    live->listen([&first](const QList<db::CattleRow> &rows) {
        if (!first)
            first = rows;
    });
    if (failure)
        throw StateError(*failure);
    if (!first)
        first = live->latest().value_or(QList<db::CattleRow>());
    QList<db::CattleRow> kept;
    for (const db::CattleRow &animal : std::as_const(*first)) {
        if (animal.status != kExcluded)
            kept.append(animal);
    }
    return kept;
}

} // namespace

const QStringList &FinanceExpensePage::categoryCodes()
{
    static const QStringList codes{QStringLiteral("feed"),  QStringLiteral("health"),  QStringLiteral("freight"),
                                   QStringLiteral("labor"), QStringLiteral("pasture"), QStringLiteral("other")};
    return codes;
}

QString FinanceExpensePage::categoryFormLabel(const QString &code)
{
    if (code == QLatin1String("feed"))
        return QStringLiteral("Alimentação / ração");
    if (code == QLatin1String("health"))
        return QStringLiteral("Sanidade");
    if (code == QLatin1String("freight"))
        return QStringLiteral("Frete");
    if (code == QLatin1String("labor"))
        return QStringLiteral("Mão de obra");
    if (code == QLatin1String("pasture"))
        return QStringLiteral("Pastagem / terra");
    return QStringLiteral("Outro");
}

QString FinanceExpensePage::animalLabel(const db::CattleRow &animal)
{
    if (animal.name.isEmpty())
        return animal.uid;
    return animal.uid + QStringLiteral(" · ") + animal.name;
}

FinanceExpensePage::FinanceExpensePage(ServiceContainer &services, std::optional<QString> farmId, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_farmId(std::move(farmId))
    , m_category(kDefaultCategory)
    , m_scope(kScopeFarm)
{
    setObjectName(QStringLiteral("financeExpensePage"));

    const FormPageFrame frame = buildFormPageFrame(this, QStringLiteral("Despesa"), {buildForm()}, kContentMaxWidth);
    m_back = frame.back;
    m_scroll = frame.scroll;
    m_failureView = frame.failureView;
    m_failure = frame.failure;
    m_body = frame.body;
    // Stays usable while a save runs: the save goes on without the page.
    connect(m_back, &QToolButton::clicked, this, [this] { Q_EMIT closed(false); });
    connect(frame.retry, &QPushButton::clicked, this, [this] { boot(); });
    m_snackBar = new SnackBar(this);

    render();
    boot();
}

FinanceExpensePage::~FinanceExpensePage() = default;

QWidget *FinanceExpensePage::buildForm()
{
    m_farmChoice = new DropDown("farmChoice");
    connect(m_farmChoice, &QComboBox::activated, this, &FinanceExpensePage::chooseFarm);

    const QDate today = Clock::current().todayLocal();
    m_date = new DateField(QDate(2000, 1, 1), todayPlusDays(1));
    m_date->setObjectName(QStringLiteral("expenseDate"));
    m_date->setValueText(today.toString(DateField::kDisplayFormat));
    m_date->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_categoryChoice = new DropDown("category");
    for (const QString &code : categoryCodes())
        m_categoryChoice->addItem(categoryFormLabel(code), code);
    connect(m_categoryChoice, &QComboBox::activated, this, [this](int index) {
        const QVariant code = m_categoryChoice->itemData(index);
        if (code.isValid())
            m_category = code.toString();
        render();
    });

    m_amount = numberField("amount", QStringLiteral("0,00"));

    m_scopeChoice = new SegmentedChoice;
    m_scopeChoice->setObjectName(QStringLiteral("scope"));
    m_scopeChoice->addSegment(kScopeFarm, QStringLiteral("Fazenda"));
    m_scopeChoice->addSegment(kScopeCattle, QStringLiteral("Animal"));
    connect(m_scopeChoice, &SegmentedChoice::valueChosen, this, [this](const QString &value) {
        // The chosen animal stays while the scope goes back and forth.
        m_scope = value;
        render();
    });

    m_animalChoice = new DropDown("animal");
    m_animalChoice->setPlaceholderText(QStringLiteral("Selecione o animal"));
    connect(m_animalChoice, &QComboBox::activated, this, [this](int index) {
        const QVariant id = m_animalChoice->itemData(index);
        if (id.isValid())
            m_animalId = id.toString();
        render();
    });

    m_notes = new QPlainTextEdit;
    m_notes->setObjectName(QStringLiteral("notes"));
    m_notes->setTabChangesFocus(true);
    m_notes->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Two lines of text inside the field's padding and frame.
    m_notes->setFixedHeight(m_notes->fontMetrics().lineSpacing() * 2 + 2 * 13
                            + 2 * int(m_notes->document()->documentMargin()));

    m_saveButton = new ActionButton(QStringLiteral("filled"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setLabel(QStringLiteral("Salvar despesa"));
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });

    auto *card = new Card(QMargins(20, 20, 20, 20), 14);
    card->setObjectName(QStringLiteral("formCard"));
    QVBoxLayout *form = card->content();
    form->addWidget(labelledField(QStringLiteral("Fazenda"), m_farmChoice));
    form->addWidget(labelledField(QStringLiteral("Data"), m_date));
    form->addWidget(labelledField(QStringLiteral("Categoria"), m_categoryChoice));
    form->addWidget(labelledField(QStringLiteral("Valor"), m_amount));
    form->addWidget(labelledField(QStringLiteral("Escopo"), m_scopeChoice));
    m_animalField = labelledField(QStringLiteral("Animal"), m_animalChoice);
    form->addWidget(m_animalField);
    form->addWidget(labelledField(QStringLiteral("Observações"), m_notes));
    form->addSpacing(4);
    form->addWidget(m_saveButton);
    return card;
}

QDate FinanceExpensePage::expenseDate() const
{
    return m_date->hasDate() ? m_date->date() : Clock::current().todayLocal();
}

QCoro::Task<> FinanceExpensePage::boot()
{
    const int run = ++m_loadRun;
    m_loading = true;
    render();
    QPointer<FinanceExpensePage> self(this);
    ServiceContainer &services = m_services;
    std::optional<QString> wanted = m_farmId;
    QList<db::FarmRow> farms;
    QList<db::CattleRow> animals;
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
        if (selected) {
            try {
                animals = readAnimals(*services.database(), *selected);
            } catch (const std::exception &error) {
                failure = errorText(error);
            }
        }
    }
    m_loading = false;
    if (failure) {
        // What was shown stays behind the failure; another try reads again.
        m_loadError = failure;
        render();
        Q_EMIT loaded();
        co_return;
    }
    m_loadError.reset();
    m_farms = farms;
    m_farmId = selected;
    m_animals = animals;
    fillFarmChoice(m_farmChoice, m_farms);
    {
        const QSignalBlocker quiet(m_animalChoice);
        m_animalChoice->clear();
        for (const db::CattleRow &animal : std::as_const(m_animals)) {
            m_animalChoice->addItem(animalLabel(animal), animal.id);
            m_animalChoice->setItemData(m_animalChoice->count() - 1, animalLabel(animal), Qt::ToolTipRole);
        }
    }
    render();
    Q_EMIT loaded();
}

void FinanceExpensePage::chooseFarm(int index)
{
    const QVariant id = m_farmChoice->itemData(index);
    if (!id.isValid() || (m_farmId && *m_farmId == id.toString()))
        return;
    m_farmId = id.toString();
    // An animal of the farm left behind is no choice on this one.
    m_animalId.reset();
    boot();
}

void FinanceExpensePage::render()
{
    m_body->setCurrentWidget(m_loadError ? m_failureView : static_cast<QWidget *>(m_scroll));
    showLine(m_failure, m_loadError ? QString(QStringLiteral("Não foi possível ler os dados deste aparelho.\n")
                                              + *m_loadError)
                                    : QString());

    showFarm(m_farmChoice, m_farmId);
    const QSignalBlocker quietCategory(m_categoryChoice);
    const QSignalBlocker quietAnimal(m_animalChoice);
    m_categoryChoice->setCurrentIndex(m_categoryChoice->findData(m_category));
    m_scopeChoice->setValue(m_scope);
    m_animalField->setVisible(m_scope == kScopeCattle);
    m_animalChoice->setCurrentIndex(m_animalId ? m_animalChoice->findData(*m_animalId) : -1);
    m_animalChoice->setToolTip(m_animalChoice->currentText());
    m_saveButton->setLabel(m_saving ? QStringLiteral("Salvando…") : QStringLiteral("Salvar despesa"));
    m_saveButton->setAllowed(!m_saving);
}

void FinanceExpensePage::setSaving(bool saving)
{
    m_saving = saving;
    render();
}

SnackBar *FinanceExpensePage::lastingSnackBar() const
{
    SnackBar *lasting = parentWidget() ? SnackBar::of(parentWidget()) : nullptr;
    return lasting ? lasting : m_snackBar;
}

QCoro::Task<> FinanceExpensePage::save()
{
    if (m_saving)
        co_return;
    const std::optional<double> amount = readNumber(m_amount->text());
    if (!m_farmId || m_farmId->isEmpty() || !amount) {
        m_snackBar->showMessage(QStringLiteral("Informe fazenda e valor."), 4s);
        Q_EMIT saveFinished();
        co_return;
    }
    setSaving(true);
    finance::NewExpense expense;
    expense.farmId = *m_farmId;
    expense.category = m_category;
    expense.amount = *amount;
    expense.expenseDate = expenseDate();
    expense.scope = m_scope;
    if (m_scope == kScopeCattle)
        expense.cattleId = m_animalId;
    expense.notes = m_notes->toPlainText().trimmed();

    QPointer<FinanceExpensePage> self(this);
    QPointer<SnackBar> lasting(lastingSnackBar());
    std::optional<QString> failure;
    try {
        const std::shared_ptr<finance::ExpenseRepository> repository = m_services.expenseRepository();
        co_await repository->saveExpense(std::move(expense));
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return;
    setSaving(false);
    Q_EMIT saveFinished();
    if (failure) {
        // The page stays with everything typed for another try.
        m_snackBar->showMessage(*failure);
        co_return;
    }
    if (lasting)
        lasting->showMessage(QStringLiteral("Despesa salva offline. Sincronize para enviar."), 4s);
    Q_EMIT closed(true);
}

} // namespace bovira
