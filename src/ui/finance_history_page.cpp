/*
 * Reads one farm's stored transactions and expenses, turns them into list entries, and shows the
 * detail of a selected transaction above the list. Control runs through reload(): the constructor
 * queues the first one, and a new filter or the retry button starts another. It waits for the
 * transactions, reads the rest in one go, fills the members and calls render(), which chooses
 * between spinner, failure and content. A counter drops the answer of a read that a later one has
 * overtaken. selectTransaction() works on the rows of the last good read and replaces only the
 * detail.
 */
#include "ui/finance_history_page.h"

#include "data/db/app_database.h"
#include "data/finance/expense_repository.h"
#include "data/finance/finance_repository.h"
#include "providers/service_container.h"
#include "ui/finance_entry_list.h"
#include "ui/finance_form_parts.h"
#include "ui/finance_format.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/card.h"
#include "ui/widgets/failure_view.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/spinner.h"
#include "util/attempt.h"
#include "util/errors.h"

#include <QBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QScrollArea>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QToolButton>

namespace bovira {

namespace {

// A plain-text label of the history page, named for the tests.
QLabel *historyLabel(const QString &text, int pixelSize, int weight, const char *objectName, const char *role = nullptr)
{
    QLabel *label = makeTextLabel(text, pixelSize, weight, role);
    label->setObjectName(QLatin1String(objectName));
    return label;
}

constexpr int kHistoryMaxWidth = 860;
constexpr int kDetailLineHeight = 26;
// The detail shows this many animal lines; more scroll inside it.
constexpr int kDetailShownLines = 12;

// The detail's animal lines, one plain line each.
class DetailLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The width stays the base class's, the height is fixed: renderDetail() counts on it when it
    // sizes the view by the number of lines.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kDetailLineHeight};
    }
};

// The three transaction filters use the same text as the stored type, so the filter itself is
// returned. kAll and kExpenses give nullopt, and reload() then lists transactions without naming a
// type.
std::optional<QString> typeOfFilter(const QString &filter)
{
    if (filter == FinanceHistoryPage::kPurchases || filter == FinanceHistoryPage::kSales
        || filter == FinanceHistoryPage::kWriteoffs)
        return filter;
    return std::nullopt;
}

} // namespace

FinanceHistoryPage::FinanceHistoryPage(ServiceContainer &services, QString farmId,
                                       std::optional<QString> transactionId, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_farmId(std::move(farmId))
    , m_openingTransaction(std::move(transactionId))
{
    setObjectName(QStringLiteral("financeHistoryPage"));
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("historyContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 32);
    column->setSpacing(12);
    m_filterChoice = new SegmentedChoice;
    m_filterChoice->setObjectName(QStringLiteral("kindChoice"));
    m_filterChoice->addSegment(kAll, QStringLiteral("Tudo"));
    m_filterChoice->addSegment(kPurchases, QStringLiteral("Compras"));
    m_filterChoice->addSegment(kSales, QStringLiteral("Vendas"));
    m_filterChoice->addSegment(kExpenses, QStringLiteral("Despesas"));
    m_filterChoice->addSegment(kWriteoffs, QStringLiteral("Baixas"));
    // Set before valueChosen is connected, so showing the first kind can't call setFilter() on a
    // half-built page.
    m_filterChoice->setValue(m_filter);
    connect(m_filterChoice, &SegmentedChoice::valueChosen, this, &FinanceHistoryPage::setFilter);
    QLabel *caption = makeCaption(QStringLiteral("Tipo"));
    caption->setBuddy(m_filterChoice);
    column->addWidget(caption);
    column->addWidget(m_filterChoice);
    column->addSpacing(4);
    column->addWidget(buildDetailCard());
    m_list = new FinanceEntryList;
    m_list->setObjectName(QStringLiteral("historyList"));
    connect(m_list, &FinanceEntryList::transactionChosen, this, &FinanceHistoryPage::selectTransaction);
    column->addWidget(m_list);
    column->addStretch();

    m_scroll = centredScroll(content, kHistoryMaxWidth, "historyScroll", true);

    const financeform::LoadingPageFrame frame =
        financeform::buildLoadingPageFrame(this, QStringLiteral("Histórico financeiro"), {m_scroll});
    m_spinner = frame.spinner;
    m_failureView = frame.failureView;
    m_failureText = frame.failure;
    connect(frame.back, &QToolButton::clicked, this, &FinanceHistoryPage::closeRequested);
    connect(frame.retry, &QPushButton::clicked, this, [this] { reload(); });
    // Must come after the frame and the detail card are built, since render() uses their widgets
    // without checking them. m_loading starts as true, so this shows the spinner.
    render();
    // The first read runs once the opener has connected to the page.
    QMetaObject::invokeMethod(this, [this] { reload(); }, Qt::QueuedConnection);
}

FinanceHistoryPage::~FinanceHistoryPage() = default;

// Builds the card without texts; renderDetail() fills it and shows it only while a transaction is
// selected.
Card *FinanceHistoryPage::buildDetailCard()
{
    m_detail = new Card(QMargins(18, 16, 18, 16), 6);
    m_detail->setObjectName(QStringLiteral("detailCard"));
    m_detailTitle = makeCardTitle();
    m_detailTitle->setObjectName(QStringLiteral("detailTitle"));
    m_detailLine = historyLabel(QString(), 14, 400, "detailLine");
    m_detailCounterparty = historyLabel(QString(), 14, 400, "detailCounterparty");
    // A view doesn't take ownership of its model or its delegate, so each gets a parent here: the
    // page for the model, the view for the delegate.
    m_detailModel = new QStringListModel(this);
    m_detailLines = new QListView;
    m_detailLines->setObjectName(QStringLiteral("detailLines"));
    m_detailLines->setModel(m_detailModel);
    m_detailLines->setItemDelegate(new DetailLineDelegate(m_detailLines));
    // DetailLineDelegate gives each row the same height, so the view may measure one row for all
    // of them.
    m_detailLines->setUniformItemSizes(true);
    m_detailLines->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_detailLines->setSelectionMode(QAbstractItemView::NoSelection);
    m_detailLines->setFrameShape(QFrame::NoFrame);
    m_detailLines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_detailLines->setFocusPolicy(Qt::NoFocus);
    m_detailLines->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    m_detailLines->viewport()->setAutoFillBackground(false);
    // The layout may not stretch the list: renderDetail() sets its height.
    m_detailLines->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont linesFont = m_detailLines->font();
    linesFont.setPixelSize(14);
    m_detailLines->setFont(linesFont);
    QVBoxLayout *card = m_detail->content();
    card->addWidget(m_detailTitle);
    card->addWidget(m_detailLine);
    card->addWidget(m_detailCounterparty);
    card->addSpacing(4);
    card->addWidget(m_detailLines);
    return m_detail;
}

QString FinanceHistoryPage::lineText(const db::LivestockTxItemRow &item)
{
    // The uid is used when there is one, else the id. With an amount of 1234.5 and no weight the
    // line ends after "R$ 1.234,50"; a weight of 412.5 adds " · 412,5 kg".
    QString text = (item.cattleUid.isEmpty() ? item.cattleId : item.cattleUid) + QStringLiteral("  ")
                   + financeui::money(item.amount);
    if (item.weightKg)
        text += QStringLiteral(" · ") + financeui::decimalText(*item.weightKg) + QStringLiteral(" kg");
    return text;
}

void FinanceHistoryPage::setFilter(const QString &kind)
{
    // An empty kind counts as kAll. m_filter must be set before reload(), which copies it at its
    // start; the control is set too, for calls that didn't come from it.
    m_filter = kind.isEmpty() ? kAll : kind;
    m_filterChoice->setValue(m_filter);
    reload();
}

QCoro::Task<> FinanceHistoryPage::reload()
{
    // The number of this read. If read 1 is still waiting when a filter change starts read 2,
    // m_run is 2 when read 1 resumes with run 1: it stops there and leaves m_loading and the lists
    // to read 2.
    const int run = ++m_run;
    m_loading = true;
    m_loadError.reset();
    render();
    // The page may be destroyed during the wait below. The guard and the values copied here are
    // locals of the coroutine, so they can still be used when it resumes.
    QPointer<FinanceHistoryPage> self(this);
    ServiceContainer &services = m_services;
    const QString farmId = m_farmId;
    const QString filter = m_filter;
    const std::optional<QString> type = typeOfFilter(filter);

    const std::shared_ptr<finance::FinanceRepository> repository =
        services.financeRepository();
    const Attempt<QList<db::LivestockTxRow>> listed = co_await attempt(repository->listTransactions(farmId, type));
    // The guard is tested first, because reading m_run already needs a living page. Nothing of the
    // page may be touched between the wait and this line.
    if (!self || run != m_run)
        co_return;
    // A failed read gives an empty list here, but read stays false and keeps it from reaching the
    // members.
    const QList<db::LivestockTxRow> transactions = listed.value.value_or(QList<db::LivestockTxRow>());
    QString failure = listed.failure.value_or(QString());
    bool read = listed.value.has_value();

    QList<db::FarmExpenseRow> expenses;
    std::optional<db::LivestockTxRow> selected;
    QList<db::LivestockTxItemRow> lines;
    if (read) {
        // These reads can throw after the transactions were read well. That turns the whole read
        // into a failure, so the page doesn't mix new transactions with old expenses or lines.
        try {
            if (filter == kAll || filter == kExpenses)
                expenses = services.expenseRepository()->listExpenses(farmId);
            // The transaction given at opening, listed or not.
            if (m_openingTransaction) {
                // The listed rows are searched first, which saves a query. A page opened with a
                // sale and then filtered to purchases doesn't find it there, so it is fetched by
                // its id and its detail stays in view.
                for (const db::LivestockTxRow &row : std::as_const(transactions)) {
                    if (row.id == *m_openingTransaction)
                        selected = row;
                }
                if (!selected)
                    selected = services.database()->getLivestockTx(*m_openingTransaction);
            }
            // Without an opening transaction nothing is selected here, so each good read clears a
            // selection made by tapping.
            if (selected)
                lines = services.database()->listLivestockTxItems(selected->id);
        } catch (const std::exception &error) {
            read = false;
            failure = errorText(error);
        }
    }
    m_loading = false;
    // On failure the members keep the last good read, and only the message changes.
    if (!read) {
        m_loadError = failure;
    } else {
        m_loadedOnce = true;
        m_transactions = transactions;
        m_expenses = expenses;
        m_selected = selected;
        m_lines = lines;

        QList<FinanceEntry> entries;
        // Under kExpenses the transactions were read too, without a type, but get no entries.
        // Under kAll they all come before the expenses; the two lists aren't merged by date.
        if (filter != kExpenses) {
            for (const db::LivestockTxRow &row : std::as_const(m_transactions))
                entries.append(FinanceEntry{.kind = FinanceEntry::Kind::Transaction,
                                            .id = row.id,
                                            .title = financeui::transactionTypeLabel(row.type),
                                            .subtitle = financeui::displayDate(row.occurredAt) + QStringLiteral(" · ")
                                                        + (row.counterparty.isEmpty() ? QStringLiteral("—")
                                                                                      : row.counterparty),
                                            .amount = financeui::money(row.totalAmount)});
        }
        // m_expenses is empty unless the filter is kAll or kExpenses, so no test is needed here.
        for (const db::FarmExpenseRow &row : std::as_const(m_expenses))
            entries.append(FinanceEntry{.kind = FinanceEntry::Kind::Expense,
                                        .id = row.id,
                                        .title = financeui::expenseCategoryLabel(row.category),
                                        .subtitle = financeui::displayDate(row.expenseDate),
                                        .amount = financeui::money(row.amount)});
        m_list->setEntries(entries);
    }
    render();
    Q_EMIT loaded();
}

// Looks the id up in the rows of the last good read; an id that isn't among them changes nothing.
void FinanceHistoryPage::selectTransaction(const QString &transactionId)
{
    std::optional<db::LivestockTxRow> chosen;
    for (const db::LivestockTxRow &row : std::as_const(m_transactions)) {
        if (row.id == transactionId)
            chosen = row;
    }
    if (!chosen)
        return;
    // The lines are read before m_selected changes. If the read throws, the old selection and its
    // own lines stay together, and the failure takes the place of the content until a reload
    // succeeds.
    try {
        m_lines = m_services.database()->listLivestockTxItems(chosen->id);
    } catch (const std::exception &error) {
        m_loadError = errorText(error);
        render();
        return;
    }
    m_selected = chosen;
    renderDetail();
}

void FinanceHistoryPage::render()
{
    // The first read shows the spinner alone; later ones keep the content.
    const bool failed = m_loadError.has_value();
    m_spinner->setVisible(m_loading && !m_loadedOnce);
    m_failureView->setVisible(failed && !m_loading);
    showLine(m_failureText, failed ? QString(QStringLiteral("Não foi possível ler o histórico.\n") + *m_loadError)
                                   : QString());
    // After a good read, a retry shows the old content again while it runs, as reload() has
    // cleared the error. If no read has succeeded yet, the spinner shows instead.
    m_scroll->setVisible(m_loadedOnce && !failed);
    renderDetail();
}

void FinanceHistoryPage::renderDetail()
{
    m_detail->setVisible(m_selected.has_value());
    if (!m_selected) {
        // Empties the model too, so that the lines of an earlier selection don't linger in the
        // hidden card.
        m_detailModel->setStringList({});
        return;
    }
    const db::LivestockTxRow &tx = *m_selected;
    m_detailTitle->setText(financeui::transactionTypeLabel(tx.type));
    m_detailLine->setText(financeui::displayDate(tx.occurredAt) + QStringLiteral(" · ") + financeui::money(tx.totalAmount)
                          + QStringLiteral(" ") + tx.currency);
    m_detailCounterparty->setText(tx.counterparty);
    m_detailCounterparty->setVisible(!tx.counterparty.isEmpty());
    QStringList texts;
    texts.reserve(m_lines.size());
    for (const db::LivestockTxItemRow &item : std::as_const(m_lines))
        texts.append(lineText(item));
    m_detailModel->setStringList(texts);
    m_detailLines->setVisible(!texts.isEmpty());
    // Three lines give 3 * 26 + 2 = 80 pixels; twenty are capped at twelve, 12 * 26 + 2 = 314, and
    // the rest scrolls. This holds only while the delegate's row height is the same constant.
    m_detailLines->setFixedHeight(int(qMin(texts.size(), qsizetype(kDetailShownLines))) * kDetailLineHeight + 2);
    // The bar is ruled out up to twelve lines, as they fit in the height set above.
    m_detailLines->setVerticalScrollBarPolicy(texts.size() > kDetailShownLines ? Qt::ScrollBarAsNeeded
                                                                               : Qt::ScrollBarAlwaysOff);
}

} // namespace bovira
