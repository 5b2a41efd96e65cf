/*
 * Shows one farm's feeding programmes, deliveries and products, and lets users who may manage its
 * finances add to them. The constructor builds the widgets; reload() then reads the farms and the
 * chosen farm's rows, stores them through the function readFarm() returns, and calls render() to
 * decide what is visible. The action methods open a dialog, wait for its answer and pass a
 * repository write to finishAction(), which reloads on success. The page may be destroyed during a
 * wait, so code that goes on to use it after a co_await checks a QPointer first.
 */
#include "ui/finance_cocho_page.h"

#include "data/db/app_database.h"
#include "data/feed/cocho_repository.h"
#include "data/finance/pricing.h"
#include "providers/service_container.h"
#include "ui/feed_dialogs.h"
#include "ui/finance_form_parts.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/card.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/failure_view.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "util/errors.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace bovira {

namespace {

using namespace financeform;

const QString kActive = QStringLiteral("active");
const QString kPaused = QStringLiteral("paused");
constexpr int kContentMaxWidth = 760;

Card *sectionCard(const char *objectName)
{
    auto *card = new Card(QMargins(20, 16, 20, 12), 8);
    card->setObjectName(QLatin1String(objectName));
    return card;
}

QLabel *emptyLine(const QString &text, const char *objectName)
{
    QLabel *line = makeDescription(text);
    line->setObjectName(QLatin1String(objectName));
    return line;
}

} // namespace

// Unknown or empty modes fall into the g/cab/dia branch. The compared string has to match the item
// data in feed_dialogs.cpp.
QString FinanceCochoPage::modeLabel(const QString &mode)
{
    return mode == QLatin1String("pct_live_weight") ? QStringLiteral("% PV") : QStringLiteral("g/cab/dia");
}

// An active programme in mode fixed_per_head, whose value numberText() writes as 80 and whose lot
// id starts with a1b2c3d4, gets the subtitle "g/cab/dia 80 · ativo · lote a1b2c3d4".
RecordLine FinanceCochoPage::programLine(const db::LotSupplementProgramRow &program, bool mayManage)
{
    // Any status but active is shown as paused and offers "Retomar", which agrees with
    // toggleProgram(): it sets active unless the programme is active now.
    const bool active = program.status == kActive;
    const QString lot = program.mapLotId && !program.mapLotId->isEmpty() ? program.mapLotId->left(8)
                                                                         : QStringLiteral("padrão");
    RecordLine line;
    line.id = program.id;
    line.title = program.productName.isEmpty() ? program.productId : program.productName;
    line.subtitle = modeLabel(program.consumptionMode) + QLatin1Char(' ') + numberText(program.expectedValue)
        + QStringLiteral(" · ") + (active ? QStringLiteral("ativo") : QStringLiteral("pausado"))
        + QStringLiteral(" · lote ") + lot;
    if (mayManage)
        line.action = active ? QStringLiteral("Pausar") : QStringLiteral("Retomar");
    return line;
}

RecordLine FinanceCochoPage::supplyLine(const db::FeedSupplyEventRow &supply)
{
    RecordLine line;
    line.id = supply.id;
    line.title = (supply.productName.isEmpty() ? QStringLiteral("Produto") : supply.productName)
        + QStringLiteral(" · ") + numberText(supply.quantityKg) + QStringLiteral(" kg");
    line.subtitle = storedDateText(supply.supplyDate);
    line.trailing = moneyText(supply.totalAmount, supply.currency);
    return line;
}

RecordLine FinanceCochoPage::productLine(const db::FeedProductRow &product)
{
    RecordLine line;
    line.id = product.id;
    line.title = product.name;
    line.subtitle = moneyText(product.defaultPricePerKg) + QStringLiteral("/kg · ")
        + modeLabel(product.defaultConsumptionMode) + QLatin1Char(' ') + numberText(product.defaultExpectedValue);
    return line;
}

FinanceCochoPage::FinanceCochoPage(ServiceContainer &services, std::optional<QString> farmId, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    m_load.farmId = std::move(farmId);
    setObjectName(QStringLiteral("financeCochoPage"));

    m_back = makeBackButton();
    m_back->setToolTip(QStringLiteral("Voltar"));
    connect(m_back, &QToolButton::clicked, this, [this] { Q_EMIT closed(false); });
    leaveOnEscape(this, m_back);
    QLabel *title = makeTitleLabel(QStringLiteral("Cocho / sal"));
    title->setObjectName(QStringLiteral("appBarTitle"));

    m_spinnerView = new QWidget;
    m_spinnerView->setObjectName(QStringLiteral("loadingView"));
    m_spinner = new Spinner(32);
    m_spinner->setObjectName(QStringLiteral("loadingSpinner"));
    auto *centre = new QVBoxLayout(m_spinnerView);
    centre->addStretch();
    centre->addWidget(m_spinner, 0, Qt::AlignHCenter);
    centre->addStretch();

    const FailureView failure = makeFailureView("loadFailure", "loadError", "retryButton");
    m_failureView = failure.view;
    m_failure = failure.message;
    // A QCoro task starts running when it is called and goes on after the returned Task is
    // dropped, so the slots here do not hold on to it.
    connect(failure.retry, &QPushButton::clicked, this, [this] { reload(); });

    m_scroll = centredScroll(buildContent(), kContentMaxWidth, "feedScroll");

    m_body = new QStackedWidget;
    m_body->addWidget(m_spinnerView);
    m_body->addWidget(m_scroll);
    m_body->addWidget(m_failureView);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(makeAppBar(m_back, title));
    page->addWidget(m_body, 1);
    // Created after the layout has taken the other widgets, so it is stacked above them.
    m_snackBar = new SnackBar(this);

    render();
    reload();
}

FinanceCochoPage::~FinanceCochoPage() = default;

QWidget *FinanceCochoPage::buildContent()
{
    m_farmChoice = new DropDown("farmChoice");
    // activated reports the user's choice only, so moving the list's index from code, as when the
    // page is rendered, does not start another reload.
    connect(m_farmChoice, &QComboBox::activated, this, &FinanceCochoPage::chooseFarm);

    auto *productButton = new ActionButton(QStringLiteral("outlined"));
    productButton->setObjectName(QStringLiteral("productButton"));
    productButton->setLabel(QStringLiteral("Produto"));
    connect(productButton, &QPushButton::clicked, this, [this] { newProduct(); });
    auto *programButton = new ActionButton(QStringLiteral("outlined"));
    programButton->setObjectName(QStringLiteral("programButton"));
    programButton->setLabel(QStringLiteral("Programa"));
    connect(programButton, &QPushButton::clicked, this, [this] { newProgram(); });
    auto *supplyButton = new ActionButton(QStringLiteral("filled"));
    supplyButton->setObjectName(QStringLiteral("supplyButton"));
    supplyButton->setLabel(QStringLiteral("Fornecimento"));
    connect(supplyButton, &QPushButton::clicked, this, [this] { newSupply(); });
    m_actions = new QWidget;
    m_actions->setObjectName(QStringLiteral("actions"));
    auto *actions = new FlowLayout(m_actions, 10);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->addWidget(productButton);
    actions->addWidget(programButton);
    actions->addWidget(supplyButton);

    Card *programs = sectionCard("programsCard");
    programs->content()->addWidget(sectionTitle(QStringLiteral("Programas"), "programsTitle"));
    m_programsEmpty = emptyLine(QStringLiteral("Nenhum programa nesta fazenda."), "programsEmpty");
    m_programList = new RecordLineList("programList");
    // The programme is named by its id and not by the row, which may belong to another programme
    // after a reload.
    connect(m_programList, &RecordLineList::actionTriggered, this,
            [this](int, const QString &id) { toggleProgram(id); });
    programs->content()->addWidget(m_programsEmpty);
    programs->content()->addWidget(m_programList);

    Card *supplies = sectionCard("suppliesCard");
    supplies->content()->addWidget(sectionTitle(QStringLiteral("Fornecimentos recentes"), "suppliesTitle"));
    m_suppliesEmpty = emptyLine(QStringLiteral("Nenhum lançamento."), "suppliesEmpty");
    m_supplyList = new RecordLineList("supplyList");
    supplies->content()->addWidget(m_suppliesEmpty);
    supplies->content()->addWidget(m_supplyList);

    Card *products = sectionCard("productsCard");
    products->content()->addWidget(sectionTitle(QStringLiteral("Produtos"), "productsTitle"));
    m_productList = new RecordLineList("productList");
    products->content()->addWidget(m_productList);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("feedContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 20, 16, 32);
    column->setSpacing(16);
    column->addWidget(labelledField(QStringLiteral("Fazenda"), m_farmChoice));
    column->addWidget(m_actions);
    column->addWidget(programs);
    column->addWidget(supplies);
    column->addWidget(products);
    column->addStretch();
    return content;
}

// Reads the farms and the chosen farm's rows and shows them. Each call takes a new run number and
// gives up after the wait if a later call has taken another: when run 1 is still reading farm A
// and farm B is chosen, run 2 starts, and run 1 finds 1 != 2 and returns without render() or
// loaded().
QCoro::Task<> FinanceCochoPage::reload()
{
    const int run = ++m_load.run;
    // Without an earlier error the present view stays on screen while the new rows are read.
    if (m_load.error) {
        // Another try after a failure: the spinner until it ends.
        m_load.error.reset();
        m_load.loading = true;
        render();
    }
    QPointer<FinanceCochoPage> self(this);
    ServiceContainer &services = m_services;
    const std::optional<QString> wanted = m_load.farmId;
    const Attempt<QList<db::FarmRow>> read = co_await readFinanceFarms(services);
    if (!self || run != m_load.run)
        co_return;
    const FarmLoad load =
        settleFarmLoad(read, wanted, [this](const std::optional<QString> &farm) { return readFarm(farm); });
    // The rows are put in place only when settle() accepts the load. render() and loaded() follow
    // either way, so loaded() marks the end of a failed read too.
    if (m_load.settle(load, m_farmChoice))
        load.show();
    render();
    Q_EMIT loaded();
}

// Does the reading at once but returns the changes to the page as a function. If a repository call
// throws, no member has been touched yet and the page still holds the rows of its last good load.
// Without a farm the lists stay empty, so running the function clears the page.
std::function<void()> FinanceCochoPage::readFarm(const std::optional<QString> &farm)
{
    QList<db::FeedProductRow> products;
    QList<db::LotSupplementProgramRow> programs;
    QList<db::FeedSupplyEventRow> supplies;
    if (farm) {
        const std::shared_ptr<feed::CochoRepository> cocho = m_services.cochoRepository();
        products = cocho->products(*farm);
        programs = cocho->programs(*farm);
        supplies = cocho->supplies(*farm);
    }
    return [this, products, programs, supplies] {
        m_products = products;
        m_programs = programs;
        m_supplies = supplies;
        // m_load is looked at when the function runs, not when it is made, and reload() runs it
        // after settle(). No chosen farm, or one that is not in the list, leaves managing off.
        // This has to be settled before the lines are built, because programLine() takes it.
        m_mayManage = false;
        for (const db::FarmRow &farm : std::as_const(m_load.farms)) {
            if (m_load.farmId && farm.id == *m_load.farmId)
                m_mayManage = finance::canManageFinance(farm.myRole);
        }

        QList<RecordLine> lines;
        for (const db::LotSupplementProgramRow &program : std::as_const(m_programs))
            lines.append(programLine(program, m_mayManage));
        m_programList->setLines(lines);
        lines.clear();
        // mid() stops at the end of a shorter list. m_supplies keeps all the rows read, also those
        // beyond the ones shown.
        for (const db::FeedSupplyEventRow &supply : m_supplies.mid(0, kShownSupplies))
            lines.append(supplyLine(supply));
        m_supplyList->setLines(lines);
        lines.clear();
        for (const db::FeedProductRow &product : std::as_const(m_products))
            lines.append(productLine(product));
        m_productList->setLines(lines);
    };
}

void FinanceCochoPage::chooseFarm(int index)
{
    const QVariant id = m_farmChoice->itemData(index);
    // Picking the farm already chosen does nothing. Otherwise the id has to be stored before
    // reload(), which copies it ahead of its first wait.
    if (!id.isValid() || (m_load.farmId && *m_load.farmId == id.toString()))
        return;
    m_load.farmId = id.toString();
    reload();
}

void FinanceCochoPage::render()
{
    QWidget *shown = m_scroll;
    // An error wins over loading, and both win over the content, so one of the three views is
    // current whatever the flags say.
    if (m_load.error)
        shown = m_failureView;
    else if (m_load.loading)
        shown = m_spinnerView;
    m_body->setCurrentWidget(shown);
    m_spinner->setVisible(shown == m_spinnerView);
    showLine(m_failure, m_load.error ? QString(QStringLiteral("Não foi possível ler os dados de cocho deste aparelho.\n")
                                               + *m_load.error)
                                     : QString());
    showFarm(m_farmChoice, m_load.farmId);
    // Hides the three buttons from users who may not manage; programLine() leaves out the row's
    // action for them as well.
    m_actions->setVisible(m_mayManage);
    m_programsEmpty->setVisible(m_programs.isEmpty());
    m_programList->setVisible(!m_programs.isEmpty());
    m_suppliesEmpty->setVisible(m_supplies.isEmpty());
    m_supplyList->setVisible(!m_supplies.isEmpty());
    m_productList->setVisible(!m_products.isEmpty());
}

void FinanceCochoPage::showFailure(const QString &message)
{
    m_snackBar->showMessage(message);
}

// The shared end of the four actions. The write yields no text on success, and then reload() is
// awaited before actionFinished() is emitted; on failure the message is shown and the rows stay as
// they were. The page is checked again after the reload, which is a further wait in which it may
// be destroyed.
QCoro::Task<> FinanceCochoPage::finishAction(QCoro::Task<std::optional<QString>> writing)
{
    QPointer<FinanceCochoPage> self(this);
    const std::optional<QString> failure = co_await std::move(writing);
    if (!self)
        co_return;
    if (failure)
        showFailure(*failure);
    else
        co_await reload();
    if (self)
        Q_EMIT actionFinished();
}

QCoro::Task<> FinanceCochoPage::newProduct()
{
    // Each way out emits actionFinished() as long as the page exists, even here where nothing was
    // started.
    if (!m_load.farmId) {
        Q_EMIT actionFinished();
        co_return;
    }
    // Copied now, so the product goes to the farm that was chosen when the dialog opened, whatever
    // m_load holds by the time it closes.
    const QString farmId = *m_load.farmId;
    QPointer<FinanceCochoPage> self(this);
    QPointer<FeedProductDialog> dialog = new FeedProductDialog(this);
    const auto read = [farmId](FeedProductDialog &shown) { return shown.product(farmId); };
    std::optional<feed::NewFeedProduct> product = co_await takeAnswer(dialog, read);
    if (!self)
        co_return;
    if (!product) {
        Q_EMIT actionFinished();
        co_return;
    }
    const std::shared_ptr<feed::CochoRepository> cocho = m_services.cochoRepository();
    co_await finishAction(failureOf(cocho->saveProduct(std::move(*product))));
}

QCoro::Task<> FinanceCochoPage::newProgram()
{
    if (!m_load.farmId) {
        Q_EMIT actionFinished();
        co_return;
    }
    if (m_products.isEmpty()) {
        m_snackBar->showMessage(QStringLiteral("Cadastre um produto primeiro."));
        Q_EMIT actionFinished();
        co_return;
    }
    const QString farmId = *m_load.farmId;
    QList<db::PaddockRow> paddocks;
    QStringList mapLots;
    try {
        const std::shared_ptr<db::AppDatabase> database = m_services.database();
        paddocks = database->listPaddocks(farmId);
        QSet<QString> seen;
        // Collects each map lot once, in the order first met: animals in lots B, A, B and none
        // give B, A. The set serves only for the lookup, since it keeps no order.
        for (const db::CattleRow &animal : database->listActiveCattle(farmId)) {
            if (animal.mapLotId && !animal.mapLotId->isEmpty() && !seen.contains(*animal.mapLotId)) {
                seen.insert(*animal.mapLotId);
                mapLots.append(*animal.mapLotId);
            }
        }
    } catch (const std::exception &error) {
        showFailure(errorText(error));
        Q_EMIT actionFinished();
        co_return;
    }
    QPointer<FinanceCochoPage> self(this);
    QPointer<FeedProgramDialog> dialog = new FeedProgramDialog(m_products, paddocks, mapLots, this);
    const auto read = [farmId](FeedProgramDialog &shown) { return shown.program(farmId); };
    std::optional<feed::NewLotProgram> program = co_await takeAnswer(dialog, read);
    if (!self)
        co_return;
    if (!program) {
        Q_EMIT actionFinished();
        co_return;
    }
    const std::shared_ptr<feed::CochoRepository> cocho = m_services.cochoRepository();
    co_await finishAction(failureOf(cocho->saveProgram(std::move(*program))));
}

QCoro::Task<> FinanceCochoPage::newSupply()
{
    // No check for a farm is needed here: without one readFarm() leaves m_programs empty, and the
    // user is told that there is no active programme.
    QList<db::LotSupplementProgramRow> active;
    for (const db::LotSupplementProgramRow &program : std::as_const(m_programs)) {
        if (program.status == kActive)
            active.append(program);
    }
    if (active.isEmpty()) {
        m_snackBar->showMessage(QStringLiteral("Nenhum programa ativo."));
        Q_EMIT actionFinished();
        co_return;
    }
    QPointer<FinanceCochoPage> self(this);
    // Takes the four answers out of the dialog as one value, so the write after the wait does not
    // depend on the dialog.
    struct Supply
    {
        QString programId;
        QDate date;
        double quantity = 0.0;
        std::optional<double> price;
    };
    QPointer<FeedSupplyDialog> dialog = new FeedSupplyDialog(active, this);
    const auto read = [](FeedSupplyDialog &shown) {
        return Supply{shown.programId(), shown.supplyDate(), shown.quantityKg(), shown.pricePerKg()};
    };
    const std::optional<Supply> supply = co_await takeAnswer(dialog, read);
    if (!self)
        co_return;
    if (!supply) {
        Q_EMIT actionFinished();
        co_return;
    }
    const std::shared_ptr<feed::CochoRepository> cocho = m_services.cochoRepository();
    // An absent price is passed on as absent and not as 0, which leaves the choice of price to the
    // repository.
    co_await finishAction(
        failureOf(cocho->recordSupply(supply->programId, supply->date, supply->quantity, supply->price)));
}

QCoro::Task<> FinanceCochoPage::toggleProgram(const QString &programId)
{
    // Paused turns into active and active into paused, judged by the rows last loaded. An id not
    // found among them also ends up as active.
    QString status = kActive;
    for (const db::LotSupplementProgramRow &program : std::as_const(m_programs)) {
        if (program.id == programId && program.status == kActive)
            status = kPaused;
    }
    const std::shared_ptr<feed::CochoRepository> cocho = m_services.cochoRepository();
    co_await finishAction(failureOf(cocho->setProgramStatus(programId, status)));
}

} // namespace bovira
