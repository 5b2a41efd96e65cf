/*
 * Takes one expense, for a whole farm or for one of its animals, and saves it offline. Category,
 * scope and animal live in members which the choice handlers set and render() puts back on the
 * widgets; date, amount and notes live in their fields until save() reads them. The step returned
 * by readFarm() starts reading the farm's animals and holds the load until the read ends, during
 * which render() keeps the animal choice and the save button disabled. save() needs an amount from
 * beginSave(), copies the form into a record and passes the write to finishSave().
 */
#include "ui/finance_expense_page.h"

#include "data/db/app_database.h"
#include "data/db/live_query.h"
#include "data/finance/expense_repository.h"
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
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <chrono>

namespace bovira {

namespace {

using namespace std::chrono_literals;
using namespace financeform;

// The scope and category codes go into the saved expense as they stand, so changing one changes
// what is written. The Portuguese labels are for display.
const QString kScopeFarm = QStringLiteral("farm");
const QString kScopeCattle = QStringLiteral("cattle");
const QString kDefaultCategory = QStringLiteral("other");
const QString kChooseAnimal = QStringLiteral("Selecione o animal");
const QString kReadingAnimals = QStringLiteral("Carregando animais…");
constexpr int kContentMaxWidth = 640;

} // namespace

// The order here is the order of the drop-down. A code added here also needs a label in
// categoryFormLabel(), or it shows as "Outro". The list is built on the first call and lives on,
// so the reference stays valid.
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

// Without a name the uid stands alone, with no dangling separator; uid "123" and name "Mimosa"
// give "123 · Mimosa".
QString FinanceExpensePage::animalLabel(const QString &uid, const QString &name)
{
    if (name.isEmpty())
        return uid;
    return uid + QStringLiteral(" · ") + name;
}

QString FinanceExpensePage::animalLabel(const db::CattleRow &animal)
{
    return animalLabel(animal.uid, animal.name);
}

FinanceExpensePage::FinanceExpensePage(ServiceContainer &services, std::optional<QString> farmId, QWidget *parent)
    : FinanceFormPage(services, std::move(farmId), parent)
    , m_category(kDefaultCategory)
    , m_scope(kScopeFarm)
{
    setObjectName(QStringLiteral("financeExpensePage"));
    // buildForm() creates the widgets that render() touches, so it has to run before it. The
    // category and the scope are set even earlier, in the initialiser list, because render() shows
    // them.
    buildFrame(QStringLiteral("Despesa"), {buildForm()}, kContentMaxWidth);
    render();
    boot();
}

FinanceExpensePage::~FinanceExpensePage() = default;

QWidget *FinanceExpensePage::buildForm()
{
    // Today is read once for both the field and m_startDate, so the two cannot differ when the
    // page opens around midnight.
    const QDate today = Clock::current().todayLocal();
    m_startDate = today;
    m_date = new DateField(QDate(2000, 1, 1), todayPlusDays(1));
    m_date->setObjectName(QStringLiteral("expenseDate"));
    m_date->setValueText(today.toString(DateField::kDisplayFormat));
    m_date->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_categoryChoice = new DropDown("category");
    for (const QString &code : categoryCodes())
        m_categoryChoice->addItem(categoryFormLabel(code), code);
    // activated comes from a choice by the user and not from setCurrentIndex(), so the render()
    // called here does not set it off again.
    connect(m_categoryChoice, &QComboBox::activated, this, [this](int index) {
        const QVariant code = m_categoryChoice->itemData(index);
        // An index without data leaves the category as it was, and render() puts the drop-down
        // back on it.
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
    m_animalChoice->setPlaceholderText(kChooseAnimal);
    // A farm may have tens of thousands of animals.
    m_animalList = new ChoiceListModel({}, this);
    // The combo box reads from this model, which showAnimals() refills as a whole instead of
    // adding items one by one.
    m_animalChoice->setModel(m_animalList);
    connect(m_animalChoice, &QComboBox::activated, this, [this](int index) {
        const QVariant id = m_animalChoice->itemData(index);
        if (id.isValid())
            m_animalId = id.toString();
        render();
    });

    m_notes = notesField("notes");

    m_saveButton = new ActionButton(QStringLiteral("filled"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setLabel(QStringLiteral("Salvar despesa"));
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });

    auto *card = new Card(QMargins(20, 20, 20, 20), 14);
    card->setObjectName(QStringLiteral("formCard"));
    QVBoxLayout *form = card->content();
    form->addWidget(labelledField(QStringLiteral("Fazenda"), buildFarmChoice()));
    form->addWidget(labelledField(QStringLiteral("Data"), m_date));
    form->addWidget(labelledField(QStringLiteral("Categoria"), m_categoryChoice));
    form->addWidget(labelledField(QStringLiteral("Valor"), m_amount));
    form->addWidget(labelledField(QStringLiteral("Escopo"), m_scopeChoice));
    // The label and the drop-down are kept as one widget, so render() can hide both when the scope
    // is the farm.
    m_animalField = labelledField(QStringLiteral("Animal"), m_animalChoice);
    form->addWidget(m_animalField);
    form->addWidget(labelledField(QStringLiteral("Observações"), m_notes));
    form->addSpacing(4);
    form->addWidget(m_saveButton);
    return card;
}

QDate FinanceExpensePage::expenseDate() const
{
    // With no date in the field the expense counts as today's, both for saving and for
    // hasEntries().
    return m_date->hasDate() ? m_date->date() : Clock::current().todayLocal();
}

std::function<void()> FinanceExpensePage::readFarm(const std::optional<QString> &farm)
{
    // The farm's animals are read over the next turns of the event loop:
    // the page shows the farm at once and holds its load until they come.
    return [this, farm] {
        // Deleting null does nothing, so the first load needs no check. The list is emptied in the
        // same step, so the animals of the former farm are not on offer while the new ones are
        // read.
        delete m_animalsLive;
        m_animalsLive = nullptr;
        showAnimals({});
        if (!farm)
            return;
        db::LiveQuery<db::RowSequence<db::CattleChoiceRow>> *live = nullptr;
        try {
            live = m_services.database()->watchCattleChoices(*farm, db::AppDatabase::ChoiceOrder::Recent, this);
        } catch (const std::exception &error) {
            // The read could not be started. No load has been held yet, so the error is stored and
            // there is nothing to end.
            m_load.error = errorText(error);
            return;
        }
        m_animalsLive = live;
        // The number names this load for endLoad(). Both callbacks below have to pass it back, or
        // the load would stay held and saving disabled.
        const int load = holdLoad();
        // A new read (another farm) deletes this one first: what comes is current.
        live->readOnce(
            [this, load](const db::RowSequence<db::CattleChoiceRow> &animals) {
                // The read has ended, so its pointer is cleared; otherwise the next farm's step
                // would delete it through this member. The list is filled before the load ends, so
                // whatever endLoad() sets off finds the animals in place.
                m_animalsLive = nullptr;
                showAnimals(animals);
                endLoad(load);
            },
            [this, load](const QString &message) {
                // After a failure the list stays empty, as it was left when the read began, and
                // the message goes to the load.
                m_animalsLive = nullptr;
                endLoad(load, message);
            });
    };
}

// Replaces the animals on offer but leaves m_animalId alone; render() looks up the row of that id
// again.
void FinanceExpensePage::showAnimals(const db::RowSequence<db::CattleChoiceRow> &animals)
{
    m_animals = animals;
    QList<ChoiceListModel::Choice> choices;
    choices.reserve(animals.size());
    for (const db::CattleChoiceRow &animal : animals)
        choices.append({animal.id, animalLabel(animal.uid, animal.name)});
    // New choices reset the model and with it the combo box's current index. The blocker keeps the
    // combo box from reporting this as a change.
    const QSignalBlocker quiet(m_animalChoice);
    m_animalList->setChoices(std::move(choices));
}

bool FinanceExpensePage::hasEntries() const
{
    if (m_saving)
        return false;
    // Choices count by their present value: a category changed to "feed" and back to "other" is no
    // entry. An animal still counts after the scope returns to the farm, because its id is kept.
    return !m_amount->text().trimmed().isEmpty() || !m_notes->toPlainText().trimmed().isEmpty()
        || expenseDate() != m_startDate || m_category != kDefaultCategory || m_scope != kScopeFarm
        || m_animalId.has_value();
}

void FinanceExpensePage::farmChosen()
{
    // An animal of the farm left behind is no choice on this one.
    m_animalId.reset();
    boot();
}

void FinanceExpensePage::render()
{
    renderFrame();
    // Both blockers last until the function returns, so setting the indexes below sends no change
    // signals from the two drop-downs.
    const QSignalBlocker quietCategory(m_categoryChoice);
    const QSignalBlocker quietAnimal(m_animalChoice);
    m_categoryChoice->setCurrentIndex(m_categoryChoice->findData(m_category));
    m_scopeChoice->setValue(m_scope);
    m_animalField->setVisible(m_scope == kScopeCattle);
    // Rows may move when the list is read again, so the row is found from the id. With no animal
    // chosen, -1 clears the selection and the placeholder shows.
    m_animalChoice->setCurrentIndex(m_animalId ? m_animalList->rowOf(*m_animalId) : -1);
    // Set after the index, since it copies the text of the row now current.
    m_animalChoice->setToolTip(m_animalChoice->currentText());
    // While the farm's animals are read, none can be chosen and nothing saved.
    m_animalChoice->setEnabled(!isLoading());
    m_animalChoice->setPlaceholderText(isLoading() ? kReadingAnimals : kChooseAnimal);
    m_saveButton->setLabel(m_saving ? QStringLiteral("Salvando…") : QStringLiteral("Salvar despesa"));
    m_saveButton->setAllowed(!m_saving && !isLoading());
}

QCoro::Task<> FinanceExpensePage::save()
{
    // The amount is checked before the record is built, and without one the form stays as it is.
    // Reading m_load.farmId below relies on beginSave() giving an amount only when a farm is
    // selected.
    const std::optional<double> amount = beginSave(m_amount, QStringLiteral("Informe fazenda e valor."));
    if (!amount)
        co_return;
    finance::NewExpense expense;
    expense.farmId = *m_load.farmId;
    expense.category = m_category;
    expense.amount = *amount;
    expense.expenseDate = expenseDate();
    expense.scope = m_scope;
    // An animal remembered from an earlier choice is left out when the scope is the farm, so a
    // farm expense does not carry its id.
    if (m_scope == kScopeCattle)
        expense.cattleId = m_animalId;
    expense.notes = m_notes->toPlainText().trimmed();

    // The record is complete before the wait begins, so what is typed meanwhile does not change
    // the expense being written. The local pointer keeps the repository alive until the write is
    // done.
    const std::shared_ptr<finance::ExpenseRepository> repository = m_services.expenseRepository();
    co_await finishSave(failureOf(repository->saveExpense(std::move(expense))),
                        QStringLiteral("Despesa salva offline. Sincronize para enviar."));
}

} // namespace bovira
