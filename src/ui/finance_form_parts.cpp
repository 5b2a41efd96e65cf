/*
 * Formats and reads Brazilian numbers, money and dates, builds the frames of the finance pages,
 * and runs a form page's load and save. A load goes from boot() through readFinanceFarms and
 * settleFarmLoad to FarmLoadState::settle, and then the load's `show` puts the farm's data on the
 * page. The counter m_load.run, shared by boot, holdLoad and endLoad, makes the end of an older
 * load count for nothing. A save starts in beginSave and ends in finishSave. buildFrame and
 * buildFarmChoice must run before the first boot, since settling and renderFrame use the widgets
 * they create.
 */
#include "ui/finance_form_parts.h"

#include "config/bovira_theme.h"
#include "data/finance/cost_estimate.h"
#include "data/finance/finance_repository.h"
#include "data/finance/pricing.h"
#include "providers/service_container.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/app_bar.h"
#include "ui/widgets/card.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/failure_view.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "util/clock.h"
#include "util/rounding.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace bovira {

namespace financeform {

namespace {

// Closer than this to whole cents is whole cents.
constexpr double kSameCents = 1e-9;

QLocale brazilian()
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil);
}

} // namespace

const QString kInvalidNumber = QStringLiteral("Informe um número válido.");

QString moneyText(double amount, const QString &currency)
{
    // The code is trimmed and upper-cased, so " usd " shows as "USD"; one of blanks alone counts
    // as BRL.
    const QString code = currency.trimmed().isEmpty() ? QStringLiteral("BRL") : currency.trimmed().toUpper();
    const QString symbol = code == QLatin1String("BRL") ? QStringLiteral("R$") : code;
    const double cents = roundHalfAway(amount, 2);
    // 0.1 + 0.2 differs from 0.30 by far less than the tolerance and shows two decimals; 0.875
    // rounds to 0.88, differs by 0.005, and goes on to the longer form.
    if (std::abs(cents - amount) < kSameCents)
        return brazilian().toCurrencyString(cents, symbol, 2);
    // Places beyond the cents, without the noise of binary fractions.
    return brazilian().toCurrencyString(roundHalfAway(amount, 6), symbol, QLocale::FloatingPointShortest);
}

QString numberText(double value)
{
    QLocale locale = brazilian();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Infinity equals its own truncation, so it must be kept out of the whole-number form.
    if (std::isfinite(value) && std::trunc(value) == value)
        return locale.toString(value, 'f', 1);
    return locale.toString(value, 'f', QLocale::FloatingPointShortest);
}

std::optional<double> readNumber(const QString &text)
{
    return finance::parseMoney(QVariant(text));
}

bool isEmptyOrNumber(const QString &text)
{
    // For optional fields: blanks pass here, though readNumber gives none for them and beginSave
    // refuses them.
    return text.trimmed().isEmpty() || readNumber(text).has_value();
}

QString storedDateText(const QString &stored)
{
    const std::optional<QDate> date = finance::parseIsoDate(stored);
    return date ? date->toString(QStringLiteral("dd/MM/yyyy")) : stored;
}

QDate todayPlusDays(int days)
{
    // The local date is taken last, so the day is the user's and not UTC's: at 22:00 in a UTC-3
    // zone UTC is already on the next day, yet zero days gives today. Widening `days` first keeps
    // the product from overflowing an int, which it would from 24856 days on.
    return Clock::current().nowUtc().addSecs(qint64(days) * 86400).toLocalTime().date();
}

std::optional<QString> settleFarm(const QList<db::FarmRow> &farms, const std::optional<QString> &wanted)
{
    for (const db::FarmRow &farm : farms) {
        if (wanted && farm.id == *wanted)
            return farm.id;
    }
    if (farms.isEmpty())
        return std::nullopt;
    // The order of the list decides the default farm.
    return farms.first().id;
}

void fillFarmChoice(QComboBox *choice, const QList<db::FarmRow> &farms)
{
    // A combo box selects the first item added to an empty list by itself. The blocker keeps that
    // silent, and renderFrame sets the right item afterwards through showFarm.
    const QSignalBlocker quiet(choice);
    choice->clear();
    for (const db::FarmRow &farm : farms) {
        choice->addItem(farm.name, farm.id);
        choice->setItemData(choice->count() - 1, farm.name, Qt::ToolTipRole);
    }
}

void showFarm(QComboBox *choice, const std::optional<QString> &farmId)
{
    const QSignalBlocker quiet(choice);
    // findData gives -1 for an id that is not in the list, so an unknown farm shows as no choice,
    // and the tooltip is then empty too.
    choice->setCurrentIndex(farmId ? choice->findData(*farmId) : -1);
    choice->setToolTip(choice->currentText());
}

QLineEdit *numberField(const char *objectName, const QString &hint)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(objectName));
    // Only a hint to on-screen keyboards: other text can still be typed, and readNumber decides
    // whether it is a number.
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    edit->setPlaceholderText(hint);
    return edit;
}

QLabel *sectionTitle(const QString &text, const char *objectName)
{
    QLabel *title = makeCardTitle(text);
    title->setObjectName(QLatin1String(objectName));
    return title;
}

QPlainTextEdit *notesField(const char *objectName)
{
    auto *notes = new QPlainTextEdit;
    notes->setObjectName(QLatin1String(objectName));
    notes->setTabChangesFocus(true);
    // The height below is worked out once, from the font of this moment: with a line spacing of 16
    // and a document margin of 4 it is 32 + 26 + 8 = 66 pixels.
    notes->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Two lines of text inside the field's padding and frame.
    notes->setFixedHeight(notes->fontMetrics().lineSpacing() * 2 + 2 * 13
                          + 2 * int(notes->document()->documentMargin()));
    return notes;
}

namespace {

// What every finance page's frame starts with: the back button ("Voltar",
// and Esc leaves) and the failed-load view, put in `head`, and the page's
// layout holding the app bar with the back button and the title (named
// `titleName`), given back.
QVBoxLayout *buildFrameHead(QWidget *page, const QString &title, const char *titleName, PageFrameHead &head)
{
    head.back = makeBackButton();
    head.back->setToolTip(QStringLiteral("Voltar"));
    QLabel *titleLabel = makeTitleLabel(title);
    titleLabel->setObjectName(QLatin1String(titleName));
    // The failure view is only handed over in `head`; the caller must place it, because the two
    // frames put it in different layouts.
    const FailureView failure = makeFailureView("loadFailure", "loadError", "retryButton");
    head.failureView = failure.view;
    head.failure = failure.message;
    head.retry = failure.retry;
    leaveOnEscape(page, head.back);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeAppBar(head.back, titleLabel));
    return layout;
}

} // namespace

FormPageFrame buildFormPageFrame(QWidget *page, const QString &title, const QList<QWidget *> &sections,
                                 int maxWidth)
{
    // The frame first, in its place on the page: the sections are then
    // polished once (see setCentredContent).
    FormPageFrame frame;
    QVBoxLayout *layout = buildFrameHead(page, title, "appBarTitle", frame);
    frame.body = new QStackedWidget;
    layout->addWidget(frame.body, 1);
    frame.scroll = makeCentredScroll("formScroll");
    // The first widget added to the stack becomes its current one, so the form shows until
    // renderFrame picks a view.
    frame.body->addWidget(frame.scroll);
    frame.body->addWidget(frame.failureView);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("formContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 20, 16, 32);
    column->setSpacing(16);
    for (QWidget *section : sections)
        column->addWidget(section);
    // Takes the spare height, so that a short form keeps its sections at the top.
    column->addStretch();
    setCentredContent(frame.scroll, content, maxWidth);
    return frame;
}

LoadingPageFrame buildLoadingPageFrame(QWidget *page, const QString &title, const QList<QWidget *> &views)
{
    LoadingPageFrame frame;
    QVBoxLayout *layout = buildFrameHead(page, title, "pageTitle", frame);
    frame.spinner = new Spinner(32);
    frame.spinner->setObjectName(QStringLiteral("loadingSpinner"));
    // Hidden widgets take no room in the layout. Nothing is hidden here: the page has to show one
    // of the spinner, the failure view and its own views at a time.
    layout->addWidget(frame.spinner, 1, Qt::AlignCenter);
    layout->addWidget(frame.failureView, 1);
    for (QWidget *view : views)
        layout->addWidget(view, 1);
    return frame;
}

QCoro::Task<Attempt<QList<db::FarmRow>>> readFinanceFarms(ServiceContainer &services)
{
    // Held in the coroutine's frame, so the repository lives until the awaited read has ended.
    const std::shared_ptr<finance::FinanceRepository> finance = services.financeRepository();
    co_return co_await attempt(finance->financeFarms());
}

FarmLoad settleFarmLoad(const Attempt<QList<db::FarmRow>> &read, const std::optional<QString> &wanted,
                        const FarmReader &readFarm)
{
    FarmLoad load;
    load.farms = read.value.value_or(QList<db::FarmRow>());
    load.failure = read.failure;
    if (load.failure)
        return load;
    load.selected = settleFarm(load.farms, wanted);
    // When readFarm throws, the farms and the selection are already filled in, but the failure
    // makes FarmLoadState::settle ignore them.
    try {
        load.show = readFarm(load.selected);
    } catch (const std::exception &error) {
        load.failure = errorText(error);
    }
    return load;
}

} // namespace financeform

using namespace financeform;

bool FarmLoadState::settle(const FarmLoad &load, QComboBox *choice)
{
    // Cleared before `show` runs, so that a holdLoad() called from there can set it again.
    loading = false;
    // What was shown stays behind a failure; another try reads again.
    error = load.failure;
    if (load.failure)
        return false;
    farms = load.farms;
    farmId = load.selected;
    fillFarmChoice(choice, farms);
    return true;
}

FinanceFormPage::FinanceFormPage(ServiceContainer &services, std::optional<QString> farmId, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    // Only a wish until a load has settled it among the farms read. The load is left to boot(), as
    // render() and readFarm() would not reach the page's overrides from this constructor.
    m_load.farmId = std::move(farmId);
}

FinanceFormPage::~FinanceFormPage() = default;

QCoro::Task<> FinanceFormPage::boot()
{
    // If a second boot raises the number to 2 while load 1 still reads, load 1 finds 1 != 2 on
    // resuming and leaves without touching the page or saying loaded().
    const int run = ++m_load.run;
    m_load.loading = true;
    render();
    QPointer<FinanceFormPage> self(this);
    const std::optional<QString> wanted = m_load.farmId;
    const Attempt<QList<db::FarmRow>> read = co_await readFinanceFarms(m_services);
    // The page may have been deleted during the wait, so `self` is tested before any member is
    // read.
    if (!self || run != m_load.run)
        co_return;
    const FarmLoad load =
        settleFarmLoad(read, wanted, [this](const std::optional<QString> &farm) { return readFarm(farm); });
    // Drops a hold left by an earlier load. This must come before `show`, which may take a new
    // hold that would otherwise be lost.
    m_loadHeld = false;
    if (m_load.settle(load, m_farmChoice) && load.show)
        load.show();
    render();
    // A held load says so when it ends.
    if (!m_loadHeld)
        Q_EMIT loaded();
}

std::function<void()> FinanceFormPage::readFarm(const std::optional<QString> &)
{
    // An empty function: boot() tests for it and has nothing more to put on the page.
    return {};
}

int FinanceFormPage::holdLoad()
{
    m_loadHeld = true;
    m_load.loading = true;
    return m_load.run;
}

void FinanceFormPage::endLoad(int load, const std::optional<QString> &failure)
{
    // A hold taken in load 3 is ignored once boot() has begun load 4, and a second call for the
    // same load finds the hold already gone.
    if (!m_loadHeld || load != m_load.run)
        return;
    m_loadHeld = false;
    m_load.loading = false;
    m_load.error = failure;
    render();
    Q_EMIT loaded();
}

std::optional<double> FinanceFormPage::beginSave(const QLineEdit *field, const QString &missing)
{
    using namespace std::chrono_literals;
    // Refused silently, without saveFinished(): a running save says that itself when it ends.
    if (m_saving || m_load.loading)
        return std::nullopt;
    const std::optional<double> number = readNumber(field->text());
    if (!m_load.farmId || m_load.farmId->isEmpty() || !number) {
        m_snackBar->showMessage(missing, 4s);
        Q_EMIT saveFinished();
        return std::nullopt;
    }
    // From here the caller must go on to finishSave, which clears the flag; otherwise the page
    // refuses every later save.
    setSaving(true);
    return number;
}

void FinanceFormPage::buildFrame(const QString &title, const QList<QWidget *> &sections, int maxWidth)
{
    const FormPageFrame frame = buildFormPageFrame(this, title, sections, maxWidth);
    m_back = frame.back;
    m_scroll = frame.scroll;
    m_failureView = frame.failureView;
    m_failure = frame.failure;
    m_body = frame.body;
    connect(m_back, &QToolButton::clicked, this, &FinanceFormPage::leave);
    // The returned task is not kept: boot() runs on by itself and guards against the page's
    // deletion.
    connect(frame.retry, &QPushButton::clicked, this, [this] { boot(); });
    m_snackBar = new SnackBar(this);
}

bool FinanceFormPage::hasEntries() const
{
    return false;
}

void FinanceFormPage::leave()
{
    leaveAfterAsking(this, hasEntries(), [this] { Q_EMIT closed(false); });
}

QComboBox *FinanceFormPage::buildFarmChoice()
{
    m_farmChoice = new DropDown("farmChoice");
    // `activated` comes only from the user, not from fillFarmChoice or showFarm, but also when the
    // item already shown is picked again; the comparison below stops a needless load then.
    connect(m_farmChoice, &QComboBox::activated, this, [this](int index) {
        const QVariant id = m_farmChoice->itemData(index);
        if (!id.isValid() || (m_load.farmId && *m_load.farmId == id.toString()))
            return;
        // Stored before farmChosen(), because boot() takes it as the wanted farm.
        m_load.farmId = id.toString();
        farmChosen();
    });
    return m_farmChoice;
}

void FinanceFormPage::farmChosen()
{
    // Reads the list of farms again too, and its new number retires a load still running.
    boot();
}

void FinanceFormPage::renderFrame()
{
    // boot() leaves the old error in place, so during another try the failure view stays until
    // that load is settled.
    m_body->setCurrentWidget(m_load.error ? m_failureView : static_cast<QWidget *>(m_scroll));
    showLine(m_failure, m_load.error ? QString(QStringLiteral("Não foi possível ler os dados deste aparelho.\n")
                                               + *m_load.error)
                                     : QString());
    showFarm(m_farmChoice, m_load.farmId);
}

void FinanceFormPage::setSaving(bool saving)
{
    m_saving = saving;
    render();
}

SnackBar *FinanceFormPage::lastingSnackBar() const
{
    SnackBar *lasting = parentWidget() ? SnackBar::of(parentWidget()) : nullptr;
    return lasting ? lasting : m_snackBar;
}

QCoro::Task<> FinanceFormPage::finishSave(QCoro::Task<std::optional<QString>> saving, QString savedText)
{
    using namespace std::chrono_literals;
    QPointer<FinanceFormPage> self(this);
    // Looked up before the wait, while the page and its parent are known to exist; the pointer
    // turns null if the snack bar goes away meanwhile.
    QPointer<SnackBar> lasting(lastingSnackBar());
    const std::optional<QString> failure = co_await std::move(saving);
    if (!self)
        co_return;
    // Before the signal, so that whoever hears saveFinished() finds the page ready for another
    // save.
    setSaving(false);
    Q_EMIT saveFinished();
    if (failure) {
        m_snackBar->showMessage(*failure);
        co_return;
    }
    if (lasting)
        lasting->showMessage(savedText, 4s);
    // Comes last, because the receiver may dispose of the page; no member is used after it.
    Q_EMIT closed(true);
}

} // namespace bovira
