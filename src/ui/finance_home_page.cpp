/*
 * Shows a farm's daily cost, its counts and its latest transactions and expenses, with buttons
 * that open the other finance pages. The first show starts reload(), which has readFinanceHome()
 * collect everything for one farm, copies the result into the members and widgets, and lets
 * render() pick the one view to show. Choosing a farm, closing an opened page and the retry button
 * lead back to reload(). A change of database empties the page and makes any read under way
 * worthless, through the counter m_run. The pages themselves come from the callbacks in m_actions,
 * which open() calls with the current farm.
 */
#include "ui/finance_home_page.h"

#include "data/db/local_database.h"
#include "data/finance/expense_repository.h"
#include "data/finance/finance_repository.h"
#include "providers/service_container.h"
#include "ui/finance_entry_list.h"
#include "ui/finance_format.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/failure_view.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/spinner.h"
#include "util/attempt.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollArea>

namespace bovira {

namespace {

constexpr int kHomeSideInset = 24;
constexpr int kFarmChoiceWidth = 300;

// The range in pixels in which fitFigure() looks for a size; figures start at the upper end.
constexpr int kStatValueSize = 22;
constexpr int kStatValueSmallest = 13;

// A figure on one line, in the largest size up to the card's that fits.
void fitFigure(QLabel *label, int width)
{
    QFont font = label->font();
    // The search starts from the largest size each time, not from the label's current one, so a
    // figure that was shrunk for a long text grows again for a short one.
    int size = kStatValueSize;
    font.setPixelSize(size);
    // Goes down a pixel at a time. A text that first fits at 18 takes four steps from 22; one
    // still too wide at 14 is set to 13 without being measured again, and the label then cuts it
    // if needed.
    while (size > kStatValueSmallest && QFontMetrics(font).horizontalAdvance(label->text()) > width)
        font.setPixelSize(--size);
    label->setFont(font);
}

// Used for both the content and the view without farms, which is why the object name is passed in.
QLabel *financeHeading(const char *objectName)
{
    QLabel *title = makeTextLabel(QStringLiteral("Finanças"), 26, 700);
    title->setObjectName(QLatin1String(objectName));
    return title;
}

QLabel *financeSection(const QString &text, const char *objectName)
{
    QLabel *title = makeTextLabel(text, 16, 700);
    title->setObjectName(QLatin1String(objectName));
    return title;
}

} // namespace

// Builds the four views and leaves the reading to showEvent(), so a page that isn't shown doesn't
// touch the database. buildContent() must run before render(), which uses the lists and buttons
// made there.
FinanceHomePage::FinanceHomePage(ServiceContainer &services, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("financePage"));
    m_spinner = new Spinner(32);
    // Named apart from the shell's own controls, among which it stands.
    m_spinner->setObjectName(QStringLiteral("financeSpinner"));
    const FailureView failure = makeFailureView("financeLoadFailure", "financeLoadError", "financeRetryButton");
    m_failureView = failure.view;
    m_failureText = failure.message;
    connect(failure.retry, &QPushButton::clicked, this, [this] { reload(); });

    m_noFarmView = new QWidget;
    m_noFarmView->setObjectName(QStringLiteral("noFarmView"));
    auto *noFarm = new QVBoxLayout(m_noFarmView);
    noFarm->setContentsMargins(kHomeSideInset, 20, kHomeSideInset, 20);
    noFarm->setSpacing(8);
    noFarm->addWidget(financeHeading("noFarmTitle"));
    QLabel *noFarmText = makeTextLabel(QStringLiteral("Nenhuma fazenda com acesso financeiro (owner/manager)."), 14, 400,
                                   "muted");
    noFarmText->setObjectName(QStringLiteral("noFarmText"));
    noFarm->addWidget(noFarmText);
    noFarm->addStretch();

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("financeScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(buildContent());

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // The four views share the column with the same stretch. render() shows one at a time, and a
    // hidden widget takes no room in the layout, so the visible one fills the page.
    page->addWidget(m_spinner, 1, Qt::AlignCenter);
    page->addWidget(m_failureView, 1);
    page->addWidget(m_noFarmView, 1);
    page->addWidget(m_scroll, 1);
    // The read figures are tied to the open database, so the page must hear of a change even while
    // it is hidden.
    connect(&m_services, &ServiceContainer::databaseChanged, this, &FinanceHomePage::onDatabaseChanged);
    render();
}

FinanceHomePage::~FinanceHomePage() = default;

// Makes one card and hands its two changeable labels back through value and caption. Callers pass
// the addresses of members, because fitFigures() and eventFilter() find the figures by those
// members. The labels are named after the card: "costCard" gives "costCardValue" and
// "costCardCaption".
QWidget *FinanceHomePage::statCard(const char *objectName, const QString &label, QLabel **value, QLabel **caption)
{
    auto *card = new Card(QMargins(16, 14, 16, 14), 4);
    card->setObjectName(QLatin1String(objectName));
    card->setFixedWidth(kStatWidth);
    card->content()->addWidget(makeTextLabel(label, 12, 400, "muted"));
    // A figure too long for the card even in the smallest size is cut with
    // "…", whole in its tooltip.
    auto *figure = new ElidedLabel;
    QFont figureFont = figure->font();
    figureFont.setPixelSize(kStatValueSize);
    figureFont.setWeight(QFont::Bold);
    figure->setFont(figureFont);
    *value = figure;
    (*value)->setObjectName(QLatin1String(objectName) + QStringLiteral("Value"));
    *caption = makeTextLabel(QString(), 12, 400, "muted");
    (*caption)->setObjectName(QLatin1String(objectName) + QStringLiteral("Caption"));
    card->content()->addWidget(*value);
    card->content()->addWidget(*caption);
    // A change of theme or font gives the figure the font it was made with
    // again: it is fitted anew (see eventFilter).
    figure->installEventFilter(this);
    return card;
}

// Fits the three figures to the card's width. It must run after each change of their texts, since
// the size depends on the text; reload() does so, and eventFilter() covers changes of font and
// style.
void FinanceHomePage::fitFigures()
{
    // The card's content width, less a little for the rounding of the
    // screen's text, which may draw a line a pixel or two wider than
    // measured.
    const int figureWidth = kStatWidth - 32 - 4;
    // Setting a font sends the label a font change, which comes back to eventFilter(). The flag
    // stops that from calling this method again without end, and is put back on leaving.
    const QScopedValueRollback<bool> fitting(m_fittingFigures, true);
    // The cards are made one after another, so an event that arrives while the page is being built
    // can find a later figure not made yet.
    for (QLabel *figure : {m_costValue, m_transactionValue, m_expenseValue}) {
        if (figure)
            fitFigure(figure, figureWidth);
    }
}

bool FinanceHomePage::eventFilter(QObject *watched, QEvent *event)
{
    // The style sheet puts back the font a figure was made with whenever the
    // theme changes (and a font change measures the text differently): the
    // figures are fitted again, or a fitted one would be cut until the page
    // is read again.
    const bool restyled = event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange;
    // Only the three figures count, and only when the change didn't come from fitFigures() itself.
    if (restyled && !m_fittingFigures
        && (watched == m_costValue || watched == m_transactionValue || watched == m_expenseValue))
        fitFigures();
    // The event goes on to the label, which still has to handle its own change of font or style.
    return QWidget::eventFilter(watched, event);
}

// The label must be set before the size is asked for: the minimum width is the button's wish with
// that text in it, so a narrow window can't squeeze the words.
ActionButton *FinanceHomePage::button(const char *objectName, const QString &label, const QString &variant)
{
    auto *button = new ActionButton(variant);
    button->setObjectName(QLatin1String(objectName));
    button->setLabel(label);
    button->setMinimumWidth(button->sizeHint().width());
    return button;
}

// Builds the scrolled part from top to bottom: farm choice, figures, buttons, recent entries. It
// fills the members that reload() and render() use later. It also reads m_actions while making the
// connections, so the actions must be in place before it is called.
QWidget *FinanceHomePage::buildContent()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("financeContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(kHomeSideInset, 20, kHomeSideInset, 32);
    column->setSpacing(0);
    column->addWidget(financeHeading("financeTitle"));
    column->addSpacing(4);
    column->addWidget(makeTextLabel(QStringLiteral("Compra, venda, despesas e custo diário do rebanho."), 14, 400, "muted"));
    column->addSpacing(16);

    m_farmBox = financeui::makeDropDown("farmChoice");
    m_farmBox->setFixedWidth(kFarmChoiceWidth);
    // activated comes from a choice by the user, not from code that sets the index, so refilling
    // the box in reload() doesn't start another read.
    connect(m_farmBox, &QComboBox::activated, this, &FinanceHomePage::chooseFarm);
    QLabel *farmCaption = makeCaption(QStringLiteral("Fazenda"));
    farmCaption->setBuddy(m_farmBox);
    column->addWidget(farmCaption);
    column->addSpacing(6);
    column->addWidget(m_farmBox);
    column->addSpacing(16);

    auto *stats = new QWidget;
    stats->setObjectName(QStringLiteral("statCards"));
    auto *statFlow = new FlowLayout(stats, 12);
    statFlow->addWidget(statCard("costCard", QStringLiteral("Custo diário"), &m_costValue, &m_costCaption));
    statFlow->addWidget(
        statCard("transactionsCard", QStringLiteral("Transações"), &m_transactionValue, &m_transactionCaption));
    statFlow->addWidget(statCard("expensesCard", QStringLiteral("Despesas"), &m_expenseValue, &m_expenseCaption));
    column->addWidget(stats);
    column->addSpacing(16);

    auto *buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("financeButtons"));
    auto *buttonFlow = new FlowLayout(buttons, 10);
    ActionButton *purchase = button("purchaseButton", QStringLiteral("Compra"), QStringLiteral("filled"));
    ActionButton *sale = button("saleButton", QStringLiteral("Venda"), QStringLiteral("filled"));
    ActionButton *expense = button("expenseButton", QStringLiteral("Despesa"), QStringLiteral("outlined"));
    ActionButton *dailyCost = button("dailyCostButton", QStringLiteral("Custo diário"), QStringLiteral("outlined"));
    ActionButton *season = button("seasonButton", QStringLiteral("Estação / GMD"), QStringLiteral("outlined"));
    ActionButton *cocho = button("cochoButton", QStringLiteral("Cocho"), QStringLiteral("outlined"));
    ActionButton *history = button("historyButton", QStringLiteral("Histórico"), QStringLiteral("outlined"));
    // render() hides these five from someone who may not manage the farm's finances. The other
    // two, cocho and history, stay visible.
    m_manageButtons = {purchase, sale, expense, dailyCost, season};
    for (ActionButton *each : {purchase, sale, expense, dailyCost, season, cocho, history})
        buttonFlow->addWidget(each);
    // Ties a button to a way of opening a page. The way is moved into the connection, so it lives
    // as long as the connection does, and the farm is looked up at the click, not now.
    const auto opens = [this](QPushButton *button, std::function<QWidget *(const QString &)> way) {
        connect(button, &QPushButton::clicked, this, [this, way = std::move(way)] { open(way); });
    };
    // The test is needed here because the way is wrapped in a lambda. open() skips an empty
    // function, but a lambda around one isn't empty, and calling through it would throw.
    if (m_actions.openTransaction) {
        // The first argument tells the two apart: false opens a purchase, true a sale.
        opens(purchase, [this](const QString &farmId) { return m_actions.openTransaction(false, farmId); });
        opens(sale, [this](const QString &farmId) { return m_actions.openTransaction(true, farmId); });
    }
    if (m_actions.openHistory)
        opens(history, [this](const QString &farmId) { return m_actions.openHistory(farmId, std::nullopt); });
    // These four are handed over as they are, so an action that wasn't given reaches open() as an
    // empty function and the click does nothing.
    opens(expense, m_actions.openExpense);
    opens(dailyCost, m_actions.openDailyCost);
    opens(season, m_actions.openSeason);
    opens(cocho, m_actions.openCocho);
    column->addWidget(buttons);
    column->addSpacing(24);

    column->addWidget(financeSection(QStringLiteral("Transações recentes"), "recentTransactionsTitle"));
    column->addSpacing(10);
    m_noTransactions = makeTextLabel(QStringLiteral("Nenhuma transação local."), 14, 400, "muted");
    m_noTransactions->setObjectName(QStringLiteral("noTransactions"));
    column->addWidget(m_noTransactions);
    m_recentTransactions = new FinanceEntryList;
    m_recentTransactions->setObjectName(QStringLiteral("recentTransactions"));
    // A tap on a recent transaction opens the history with that id, while the history button
    // passes none. The action is tested at the tap, for the same reason as for the buttons above.
    connect(m_recentTransactions, &FinanceEntryList::transactionChosen, this,
            [this](const QString &id) {
                if (m_actions.openHistory)
                    open([this, id](const QString &farmId) { return m_actions.openHistory(farmId, id); });
            });
    column->addWidget(m_recentTransactions);
    column->addSpacing(20);

    column->addWidget(financeSection(QStringLiteral("Despesas recentes"), "recentExpensesTitle"));
    column->addSpacing(10);
    m_noExpenses = makeTextLabel(QStringLiteral("Nenhuma despesa local."), 14, 400, "muted");
    m_noExpenses->setObjectName(QStringLiteral("noExpenses"));
    column->addWidget(m_noExpenses);
    m_recentExpenses = new FinanceEntryList;
    m_recentExpenses->setObjectName(QStringLiteral("recentExpenses"));
    column->addWidget(m_recentExpenses);
    column->addStretch();
    return content;
}

namespace {

// What the finance home shows of a farm, read in one go.
struct FinanceHomeFigures
{
    QList<db::FarmRow> farms;
    // Stays empty when there is no farm; the figures below then keep their defaults.
    std::optional<QString> farm;
    QList<db::LivestockTxRow> transactions;
    // Counted by a query of its own, not taken from the size of the list.
    qint64 transactionCount = 0;
    QList<db::FarmExpenseRow> expenses;
    qint64 expenseCount = 0;
    std::optional<db::FarmCostParamsRow> costParams;
    // Follows from the user's role in the farm that is read, so it can change with the farm.
    bool canManage = false;
};

// The farms, then the figures of `chosen` when it is still listed, else of
// the first farm.
QCoro::Task<FinanceHomeFigures> readFinanceHome(std::shared_ptr<finance::FinanceRepository> transactionsRepository,
                                                std::shared_ptr<finance::ExpenseRepository> expenseRepository,
                                                std::optional<QString> chosen)
{
    // The repositories and the chosen id are passed by value, so the coroutine holds them itself
    // through its waits. With references they could be gone if the page were destroyed in the
    // meantime.
    FinanceHomeFigures read;
    read.farms = co_await transactionsRepository->financeFarms();
    for (const db::FarmRow &row : std::as_const(read.farms)) {
        if (chosen && row.id == *chosen) {
            read.farm = row.id;
            read.canManage = finance::canManageFinance(row.myRole);
        }
    }
    // With farms A and C listed and B chosen earlier, the loop finds nothing and A is taken. With
    // no farms at all, farm stays empty.
    if (!read.farm && !read.farms.isEmpty()) {
        read.farm = read.farms.first().id;
        read.canManage = finance::canManageFinance(read.farms.first().myRole);
    }
    // The figures are returned only at the end: if one of these reads throws, none of them reaches
    // the page, and a farm isn't shown with half its numbers.
    if (read.farm) {
        const QString farmId = *read.farm;
        read.transactions = co_await transactionsRepository->listTransactions(farmId);
        read.transactionCount = co_await transactionsRepository->countTransactions(farmId);
        read.expenses = expenseRepository->listExpenses(farmId);
        read.expenseCount = expenseRepository->countExpenses(farmId);
        read.costParams = expenseRepository->latestCostParams(farmId);
    }
    co_return read;
}

} // namespace

// Reads everything anew and shows it. The steps before the wait switch the page to loading; those
// after it run only if the page still exists and no later read or database change has come
// between.
QCoro::Task<> FinanceHomePage::reload()
{
    // Set before the wait, so that hiding and showing the page during the first read doesn't start
    // a second one.
    m_booted = true;
    // If this is read 3 and the user picks another farm meanwhile, m_run becomes 4 and this one
    // stops at the check below. onDatabaseChanged() counts up too, so an answer from the closed
    // database is dropped in the same way.
    const int run = ++m_run;
    m_loading = true;
    m_loadError.reset();
    render();
    QPointer<FinanceHomePage> self(this);
    const std::optional<QString> chosen = m_farm;
    Attempt<FinanceHomeFigures> read = co_await attempt(
        readFinanceHome(m_services.financeRepository(), m_services.expenseRepository(), chosen));
    // The guard comes first, as m_run can be read only while the page lives. On leaving here
    // m_loading is not touched: it belongs to the newer read.
    if (!self || run != m_run)
        co_return;
    m_loading = false;
    if (!read.value) {
        // What was shown stays behind the failure until a read succeeds.
        m_loadError = read.failure;
    } else {
        m_loadedOnce = true;
        // The result is a local of this coroutine, so its lists can be moved into the members
        // instead of being copied.
        FinanceHomeFigures &figures = *read.value;
        m_farms = std::move(figures.farms);
        // This may differ from the farm asked for: if that one is no longer listed, the first farm
        // takes its place, and the box below follows.
        m_farm = std::move(figures.farm);
        m_transactions = std::move(figures.transactions);
        m_transactionCount = figures.transactionCount;
        m_expenses = std::move(figures.expenses);
        m_expenseCount = figures.expenseCount;
        m_costParams = std::move(figures.costParams);
        m_canManage = figures.canManage;

        {
            // Clearing and filling the box moves its current index. The blocker keeps the box from
            // reporting those steps as changes, and ends with this block.
            const QSignalBlocker quiet(m_farmBox);
            m_farmBox->clear();
            for (const db::FarmRow &row : std::as_const(m_farms))
                m_farmBox->addItem(row.name, row.id);
            // The id is kept as the item's data, so farms with the same name stay apart. Without a
            // farm the index is -1, and the text and tooltip are empty.
            m_farmBox->setCurrentIndex(m_farm ? m_farmBox->findData(*m_farm) : -1);
            m_farmBox->setToolTip(m_farmBox->currentText());
        }
        // A daily cost of 1.25 reads "R$ 1,25/cab/dia". A farm with no stored cost shows a dash,
        // which keeps it apart from a cost of zero.
        if (m_costParams) {
            m_costValue->setText(financeui::money(m_costParams->dailyHoldingCostPerHead) + QStringLiteral("/cab/dia"));
            m_costCaption->setText(QStringLiteral("Desde ") + financeui::displayDate(m_costParams->effectiveFrom));
        } else {
            m_costValue->setText(QStringLiteral("—"));
            m_costCaption->setText(QStringLiteral("Sem vigência"));
        }
        m_transactionValue->setText(QString::number(m_transactionCount));
        m_transactionCaption->setText(QStringLiteral("Nesta fazenda"));
        m_expenseValue->setText(QString::number(m_expenseCount));
        m_expenseCaption->setText(QStringLiteral("Nesta fazenda"));
        // Only now are all three texts in place to be measured.
        fitFigures();

        QList<FinanceEntry> recentTransactions;
        // mid() takes the first rows, or the whole list when it is shorter. Which rows count as
        // recent is thus decided by the order in which listTransactions() returns them.
        for (const db::LivestockTxRow &row : m_transactions.mid(0, kRecentTransactions))
            recentTransactions.append(FinanceEntry{
                .kind = FinanceEntry::Kind::Transaction,
                .id = row.id,
                .title = financeui::transactionTypeLabel(row.type),
                .subtitle = financeui::displayDate(row.occurredAt) + QStringLiteral(" · ")
                            + (row.counterparty.isEmpty() ? QStringLiteral("—") : row.counterparty),
                .amount = financeui::money(row.totalAmount)});
        // The entries must be set before render(), which counts them to choose between the list
        // and the line that says there are none.
        m_recentTransactions->setEntries(recentTransactions);
        QList<FinanceEntry> recentExpenses;
        for (const db::FarmExpenseRow &row : m_expenses.mid(0, kRecentExpenses))
            recentExpenses.append(FinanceEntry{.kind = FinanceEntry::Kind::Expense,
                                               .id = row.id,
                                               .title = financeui::expenseCategoryLabel(row.category),
                                               .subtitle = financeui::displayDate(row.expenseDate),
                                               .amount = financeui::money(row.amount)});
        m_recentExpenses->setEntries(recentExpenses);
    }
    render();
    Q_EMIT loaded();
}

// Picking the farm already shown reads nothing. m_farm is set before reload(), which copies it as
// the farm to ask for; if that read fails, the new choice is kept and the retry button asks for it
// again.
void FinanceHomePage::chooseFarm(int index)
{
    const QString id = m_farmBox->itemData(index).toString();
    if (id.isEmpty() || m_farm == id)
        return;
    m_farm = id;
    reload();
}

// Calls one of the actions with the current farm; without a farm or an action it does nothing. The
// way may return null, and then there is no page to wait for. The connection has this page as its
// context, so it ends with it if the opened page lives longer.
void FinanceHomePage::open(const std::function<QWidget *(const QString &farmId)> &way)
{
    if (!m_farm || !way)
        return;
    QWidget *page = way(*m_farm);
    // Whatever the page did, the figures are read again once it is gone.
    if (page)
        connect(page, &QObject::destroyed, this, [this] { reload(); });
}

// Brings the page back to its state before the first read. The farm is forgotten too, so the next
// read begins with the first one listed. A visible page may read again at once; a hidden one waits
// for showEvent().
void FinanceHomePage::onDatabaseChanged()
{
    // What was read belongs to the database that closed.
    ++m_run;
    // Lets showEvent() start a read the next time the page is shown, in case none starts below.
    m_booted = false;
    m_loadedOnce = false;
    // Together with m_loadedOnce being false, this makes render() show the spinner and neither the
    // old figures nor the view without farms.
    m_loading = true;
    m_loadError.reset();
    m_farms.clear();
    m_farm.reset();
    m_transactions.clear();
    m_expenses.clear();
    // The widgets hold entries of their own, so clearing the members isn't enough.
    m_recentTransactions->setEntries({});
    m_recentExpenses->setEntries({});
    render();
    // After a sign-out the closed database is not opened again.
    if (isVisible() && db::LocalDatabase::isOpen())
        reload();
}

void FinanceHomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // True on the first show and after a change of database; otherwise the figures already read
    // are shown again as they are.
    if (!m_booted)
        reload();
}

// Sets the visibility of everything from the members alone, so it can be called after any change
// of state. The spinner is for reads with nothing to show yet; a later read leaves the old content
// in view until its answer comes.
void FinanceHomePage::render()
{
    const bool failed = m_loadError.has_value();
    m_spinner->setVisible(m_loading && !m_loadedOnce);
    m_failureView->setVisible(failed && !m_loading);
    showLine(m_failureText, failed ? QString(QStringLiteral("Não foi possível ler as finanças deste aparelho.\n")
                                             + *m_loadError)
                                   : QString());
    // An empty list of farms means something only after a good read. Before that, or after a
    // failure, it must not bring up the view without farms.
    const bool shown = m_loadedOnce && !failed;
    m_noFarmView->setVisible(shown && m_farms.isEmpty());
    m_scroll->setVisible(shown && !m_farms.isEmpty());
    // Hidden, not just disabled, and set on each call, because another farm may come with another
    // role.
    for (ActionButton *each : std::as_const(m_manageButtons))
        each->setVisible(m_canManage);
    // Each list and its "nothing here" line are shown in turn, by the number of entries the list
    // holds now.
    m_noTransactions->setVisible(m_recentTransactions->entries().rowCount() == 0);
    m_recentTransactions->setVisible(m_recentTransactions->entries().rowCount() > 0);
    m_noExpenses->setVisible(m_recentExpenses->entries().rowCount() == 0);
    m_recentExpenses->setVisible(m_recentExpenses->entries().rowCount() > 0);
}

} // namespace bovira
